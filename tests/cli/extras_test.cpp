// The extra tools installer, run by `rvl update` (no refresh) and `rvl --finish-install`
// (refresh): FFmpeg from the system's packages, yt-dlp pinned by the release manifest, and
// archives unpacked only when every member is harmless.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/os_name.hpp"
#include "support/install_sandbox.hpp"
#include "support/release_server.hpp"
#include "support/tar_fixture.hpp"

namespace kiln {
namespace {

namespace fs = std::filesystem;
using test::InstallSandbox;
using test::ReleaseServer;
using test::TarMember;

// Returns exactly `size` bytes. It starts with a 22-byte shell header and is padded with '#', so
// tool_of_size(1024) holds the header plus 1002 padding bytes. A size below 22 would cut into the
// header.
std::string tool_of_size(std::size_t size) {
    std::string content = "#!/bin/sh\necho yt-dlp\n";
    content.resize(size, '#');
    return content;
}

// Masks with 0777 so only the permission bits are compared. A path that cannot be stat'ed gives
// -1, which never equals a real mode such as 0755.
int mode_of(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

// Each test gets a fresh sandbox and release server. SetUp stops the test when the server did not
// start, and allows the system tar program, which the archive cases rely on.
class ExtrasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.started());
        box_.allow_system_program("tar");
    }

    // Serves `content` as yt-dlp, pinned with `pinned_sha` (its own hash when empty) and
    // `pinned_size` (its own size when negative).
    void offer(const std::string& content, std::string pinned_sha = {},
               std::int64_t pinned_size = -1, bool archive = false) {
        // Each call replaces both the route and the manifest, so a later offer overrides the
        // earlier pin completely.
        server_.set_route("/tools/yt-dlp", Json(JsonObject{{"body", content}}));
        Json entry = Json::object();
        entry["url"] = "/tools/yt-dlp";
        entry["version"] = "2024.08.06";
        // Worked case: offer(tool_of_size(2048), "", 3000) serves 2048 bytes with the correct hash
        // but pins 3000 bytes, which the "shorter than pinned" case expects to be rejected.
        entry["sha256"] = pinned_sha.empty() ? test::reference_sha256(content) : pinned_sha;
        entry["size"] = pinned_size < 0 ? static_cast<std::int64_t>(content.size()) : pinned_size;
        // The key is written only for archives, so plain downloads carry no "archive" field at
        // all.
        if (archive) {
            entry["archive"] = true;
        }
        Json manifest = Json::object();
        // "latest" equals the installed version, which is why update prints "Already up to date
        // (1.2.5)" and goes straight to the extras.
        manifest["latest"] = "1.2.5";
        // Keyed by the running platform's release name so the installer finds the entry. A
        // manifest without this path is what the no-component test uses.
        manifest["components"]["yt-dlp"][platform::release_platform()] = entry;
        server_.set_manifest(manifest);
    }

    // `rvl update` with nothing newer: only the extras are installed (no refresh).
    test::ProcessResult update() {
        // RAVELIN_UPDATE_API points the program at the local release server instead of any real
        // one.
        return box_.rvl({"update"}, {{"RAVELIN_UPDATE_API", server_.api()}});
    }
    // `rvl --finish-install`: the runtime, then the extras with refresh.
    test::ProcessResult finish_install() {
        return box_.rvl({"--finish-install"}, {{"RAVELIN_UPDATE_API", server_.api()}});
    }

    std::string tool() const { return box_.under_root("tools/yt-dlp"); }
    // Counts the requests the server recorded for the yt-dlp route; `expected` is passed through
    // to the server's query unchanged.
    std::size_t downloads(std::size_t expected = 0) const {
        return server_.requests("/tools/yt-dlp", expected).size();
    }
    // Yields an empty list when the tools folder is absent. Tests can therefore assert that a
    // failed install left no file there, temporary ones included.
    std::vector<std::string> tools_folder() const {
        std::vector<std::string> names;
        if (fs::exists(box_.under_root("tools"))) {
            for (const auto& entry : fs::directory_iterator(box_.under_root("tools"))) {
                names.push_back(entry.path().filename().string());
            }
        }
        // Sorting makes comparisons independent of the order directory_iterator happens to return
        // entries.
        std::sort(names.begin(), names.end());
        return names;
    }

    InstallSandbox box_;
    ReleaseServer server_;
};

// Expected start of update's output when nothing newer exists: the version line, a blank line,
// then the extras section.
const std::string kHeader = "Already up to date (1.2.5).\n\nExtra components\n";
const std::string kFfmpegPresent = "  [1/2] FFmpeg\n        Already installed.\n";

// Without a refresh, an existing yt-dlp is kept even though the offered copy differs. No request
// reaches the server and the old bytes stay in place.
TEST_F(ExtrasTest, PresentToolsAreLeftAloneWithoutRefresh) {
    box_.add_program("ffmpeg", "#!/bin/sh\n");
    InstallSandbox::write(tool(), "old copy", 0755);
    offer(tool_of_size(4096));
    const auto result = update();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              kHeader + kFfmpegPresent + "  [2/2] yt-dlp\n        Already installed.\n");
    EXPECT_EQ(downloads(), 0u);
    EXPECT_EQ(InstallSandbox::read(tool()), "old copy");
}

// finish_install refreshes, so yt-dlp is downloaded again and the URL is printed. Afterwards two
// broken responses must each keep the freshly installed copy.
TEST_F(ExtrasTest, RefreshFetchesYtDlpAgainAndAFailedRefreshKeepsTheOldCopy) {
    box_.add_program("ffmpeg", "#!/bin/sh\n");
    InstallSandbox::write(tool(), "old copy", 0755);
    const std::string fresh = tool_of_size(4096);
    offer(fresh);
    auto result = finish_install();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(result.out.ends_with(kFfmpegPresent + "  [2/2] yt-dlp\n        " +
                                     server_.url("/tools/yt-dlp") + "\n        Installed.\n"))
        << result.out;
    EXPECT_EQ(InstallSandbox::read(tool()), fresh);
    // One request is expected here, not zero, because the refresh ignores the existing copy.
    EXPECT_EQ(downloads(1), 1u);

    // The first response fails at HTTP level (status 500). The second succeeds, but its body does
    // not match the hash still pinned in the manifest from the earlier offer.
    for (const Json& broken : {Json(JsonObject{{"status", 500}, {"body", "down"}}),
                               Json(JsonObject{{"body", "not what was pinned"}})}) {
        server_.set_route("/tools/yt-dlp", broken);
        result = finish_install();
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(result.out.ends_with("        Refresh failed; existing copy kept.\n"))
            << result.out;
        EXPECT_EQ(InstallSandbox::read(tool()), fresh);
        // Only yt-dlp remains after each failed refresh, so no partial or temporary file is left
        // beside it.
        EXPECT_EQ(tools_folder(), (std::vector<std::string>{"yt-dlp"}));
    }
}

TEST_F(ExtrasTest, DownloadsAreCheckedAgainstThePinnedEntry) {
    struct Case {
        const char* label;
        std::string content;
        std::string pinned_sha;
        std::int64_t pinned_size;
        std::string error;  // "" when the download is installed
    };
    // Any '@' in an expected error is swapped for the server's yt-dlp URL before comparing,
    // because that URL is only known once the server runs.
    const std::string url_placeholder = "@";
    // The first two rows put the size threshold between 1023 and 1024 bytes. A pinned size of 0 is
    // reported as having no verified download, not as a size mismatch. When the body exceeds the
    // pin, the message says only "got more"; when it falls short, it gives the real count.
    const Case cases[] = {
        {"1024 bytes", tool_of_size(1024), "", -1, ""},
        {"1023 bytes", tool_of_size(1023), "", -1, "Download from @ was too small"},
        {"wrong hash", tool_of_size(2048), test::reference_sha256("x"), -1,
         "SHA-256 mismatch; download rejected"},
        {"longer than pinned", tool_of_size(2048), "", 2000,
         "Download size mismatch (expected 2000, got more)"},
        {"shorter than pinned", tool_of_size(2048), "", 3000,
         "Download size mismatch (expected 3000, got 2048)"},
        {"no size pinned", tool_of_size(2048), "", 0,
         "Release manifest has no verified yt-dlp download for " + platform::release_platform()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        // Clearing tools each round keeps an earlier successful case from turning the next one
        // into "Already installed".
        fs::remove_all(box_.under_root("tools"));
        box_.add_program("ffmpeg", "#!/bin/sh\n");
        offer(test.content, test.pinned_sha, test.pinned_size);
        const auto result = update();
        if (test.error.empty()) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_EQ(InstallSandbox::read(tool()), test.content);
            // The installed file must be executable (0755) whatever mode the download had.
            EXPECT_EQ(mode_of(tool()), 0755);
        } else {
            std::string error = test.error;
            // Only the first '@' is replaced; each expected message contains at most one.
            if (error.find('@') != std::string::npos) {
                error.replace(error.find('@'), 1, server_.url("/tools/yt-dlp"));
            }
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_TRUE(result.out.ends_with("        Failed.\n")) << result.out;
            // rfind(text, 0) == 0 checks that stderr begins with this text. Whatever follows
            // "installExtras" is not compared.
            EXPECT_EQ(
                result.err.rfind("        yt-dlp failed: " + error +
                                     "\n"
                                     "        Runtime is installed. Run `rvl update` again to "
                                     "finish this component.\n"
                                     "Runtime Error\n\nModule: setup\nFunction: installExtras\n",
                                 0),
                0u)
                << result.err;
            // A rejected download leaves the tools folder empty, not merely without yt-dlp.
            EXPECT_EQ(tools_folder(), std::vector<std::string>{});
        }
    }
}

// A manifest lacking "components" gives the same error text as a size of 0, and nothing is
// requested.
TEST_F(ExtrasTest, NoComponentInTheManifestMeansNoDownload) {
    box_.add_program("ffmpeg", "#!/bin/sh\n");
    Json manifest = Json::object();
    manifest["latest"] = "1.2.5";
    server_.set_manifest(manifest);
    const auto result = update();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(
        result.err.find("yt-dlp failed: Release manifest has no verified yt-dlp download for " +
                        platform::release_platform()),
        std::string::npos)
        << result.err;
    EXPECT_EQ(downloads(), 0u);
}

// With no ffmpeg in the sandbox, the FFmpeg step fails with a package hint, but the yt-dlp step
// still runs and installs. The overall exit code is 1.
TEST_F(ExtrasTest, AMissingFfmpegIsNamedWithItsPackageAndYtDlpIsStillInstalled) {
    const std::string content = tool_of_size(1500);
    offer(content);
    const auto result = update();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, kHeader +
                              "  [1/2] FFmpeg\n        No automatic download for this platform.\n"
                              "  [2/2] yt-dlp\n        " +
                              server_.url("/tools/yt-dlp") + "\n        Installed.\n");
    const std::string message =
        "FFmpeg must be installed manually on this platform: sudo apt install ffmpeg";
    // stderr is compared in full: the per-step message and retry hint, then the runtime error
    // block that repeats the message.
    EXPECT_EQ(result.err,
              "        FFmpeg failed: " + message +
                  "\n        Runtime is installed. Install it with `sudo apt install ffmpeg`, then "
                  "run `rvl doctor` to check.\n"
                  "Runtime Error\n\nModule: setup\nFunction: installExtras\n\nError:\n" +
                  message + "\n\n");
    EXPECT_EQ(InstallSandbox::read(tool()), content);
}

TEST_F(ExtrasTest, ArchivesAreUnpackedOnlyWhenEveryMemberIsHarmless) {
    box_.add_program("ffmpeg", "#!/bin/sh\n");
    const std::string program = tool_of_size(1200);
    // The program sits in a subfolder with mode 0644 inside the archive, yet it must come out as
    // 0755 at tools/yt-dlp.
    const TarMember good_folder{"yt-dlp-linux/", TarMember::Kind::Folder, "", "", 0755};
    const TarMember good_file{"yt-dlp-linux/yt-dlp", TarMember::Kind::File, program, "", 0644};
    struct Case {
        const char* label;
        std::vector<TarMember> members;
        bool installed;
    };
    // Every refused case tries to reach a path outside the extract folder or to create a link.
    // Even where a harmless member comes first, the whole archive must be refused.
    const Case cases[] = {
        {"plain files", {good_folder, good_file}, true},
        {"absolute member",
         {good_file, {box_.base() + "/escaped", TarMember::Kind::File, "x", "", 0644}},
         false},
        {"parent steps",
         {good_file, {"yt-dlp-linux/../../../../escaped", TarMember::Kind::File, "x", "", 0644}},
         false},
        {"symbolic link", {{"yt-dlp", TarMember::Kind::SymbolicLink, "", "/bin/sh", 0777}}, false},
        {"link then file through it",
         {{"dir", TarMember::Kind::SymbolicLink, "", box_.base(), 0777},
          {"dir/escaped", TarMember::Kind::File, "x", "", 0644}},
         false},
        {"hard link",
         {good_file, {"yt-dlp", TarMember::Kind::HardLink, "", "/etc/passwd", 0644}},
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        // Tools and cache are both cleared so each case starts without an installed copy or
        // leftover extraction.
        fs::remove_all(box_.under_root("tools"));
        fs::remove_all(box_.under_root("cache"));
        std::string archive = test::make_tar(test.members);
        // The archive is pinned to its own hash and size, so any refusal comes from the member
        // checks, not from download verification.
        offer(archive, "", -1, true);
        const auto result = update();
        if (test.installed) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_EQ(InstallSandbox::read(tool()), program);
            EXPECT_EQ(mode_of(tool()), 0755);
        } else {
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_NE(result.err.find("The downloaded archive was refused: member \""),
                      std::string::npos)
                << result.err;
            EXPECT_FALSE(fs::exists(tool()));
        }
        // Checked for the accepted case too: no member may have been written outside the install
        // root.
        EXPECT_FALSE(InstallSandbox::exists(box_.base() + "/escaped"));
        // The extraction folder must be removed after both success and refusal.
        EXPECT_FALSE(fs::exists(box_.under_root("cache/extras/yt-dlp/extract")));
    }

    // Something tar cannot read at all.
    fs::remove_all(box_.under_root("tools"));
    // A plain script flagged as an archive reaches tar, which exits with code 2; the error quotes
    // that code.
    offer(tool_of_size(3000), "", -1, true);
    auto result = update();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("yt-dlp failed: tar failed on the downloaded archive (exit code 2)"),
              std::string::npos)
        << result.err;

    // An archive without the program.
    offer(test::make_tar({{"other", TarMember::Kind::File, "x", "", 0644}}), "", -1, true);
    result = update();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("yt-dlp failed: yt-dlp was not inside the downloaded archive"),
              std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace kiln
