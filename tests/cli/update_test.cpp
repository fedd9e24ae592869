// `rvl check-update` and `rvl update` against a fake release server: reading the manifest,
// verifying the download before anything runs, and the whole self-update.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/os_name.hpp"
#include "support/install_sandbox.hpp"
#include "support/release_server.hpp"

namespace kiln {
namespace {

namespace fs = std::filesystem;
using test::InstallSandbox;
using test::ReleaseServer;

// A stand-in for a downloaded release: reports how it was started.
const std::string kRelease = "#!/bin/sh\necho \"release ran with $*\"\nexit ${RELEASE_EXIT:-0}\n";

// Builds the error block the CLI prints at the end of stderr for a failed command. Callers compare
// with ends_with, so earlier stderr text is allowed, but the block, including its two trailing
// newlines, must close the stream.
std::string error_block(const std::string& module, const std::string& function,
                        const std::string& message) {
    return "Runtime Error\n\nModule: " + module + "\nFunction: " + function + "\n\nError:\n" +
           message + "\n\n";
}

// Upper-cases ASCII letters only, so a hex digest like "ab12" becomes "AB12". The "upper-case
// hash" case uses it to show that the digest comparison ignores letter case.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// Returns bare file names, not paths, in the order directory_iterator gives. A folder that does
// not exist gives an empty vector instead of throwing, so a failed update that never created
// cache/ still equals {}.
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// The fields of a manifest case; the download is served at /files/release.bin.
struct ManifestCase {
    const char* label;
    Json manifest;        // "download_url" "@" stands for the absolute URL of the download
    Json download_route;  // how /files/release.bin answers
    std::string out;      // expected standard output ("" when the case fails)
    std::string error;    // expected error message ("" when the case succeeds)
    // The "Function:" line expected in the error block. Manifest errors about the latest version
    // are reported under "check-update" even though the command run is `update`.
    const char* function = "update";
    // The number of new requests to /files/release.bin the case must cause. It is 0 for manifests
    // rejected before any download, and 3 for the empty and cut-off bodies, where the client asks
    // three times before failing.
    std::size_t download_requests = 1;
};

// A route that answers with `body`. The other route shapes in this file add a status, headers, a
// file to stream, or hangUpAfter.
Json route_body(const std::string& body) {
    return Json(JsonObject{{"body", body}});
}

// A redirect to `location`; the client resolves it against the URL it asked for.
Json redirect_to(const std::string& location) {
    return Json(JsonObject{{"status", 302}, {"headers", JsonObject{{"Location", location}}}});
}

// Wraps brace-initialised members in a Json object so the case tables read like literal manifests.
// A key left out here is absent from the manifest.
Json manifest_with(std::initializer_list<JsonObject::value_type> members) {
    return Json(JsonObject(members));
}

// One ReleaseServer serves every test of this fixture. Each test sets the manifest and routes it
// relies on before running the CLI.
class UpdateManifestTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.started()); }

    // Runs `rvl update` with RAVELIN_UPDATE_API pointed at this fixture's server, which is plain
    // http on loopback.
    test::ProcessResult update(const InstallSandbox& box) {
        return box.rvl({"update"}, {{"RAVELIN_UPDATE_API", server_.api()}});
    }

    ReleaseServer server_;
};

TEST_F(UpdateManifestTest, TheDownloadIsVerifiedBeforeItRuns) {
    // Every success case expects the cache file to equal kRelease byte for byte, so the digest is
    // computed from that same text.
    const std::string sha = test::reference_sha256(kRelease);
    const auto size = static_cast<std::int64_t>(kRelease.size());
    const std::string ran =
        "Updating 1.2.5 -> 1.3.0\n        Downloaded.\nrelease ran with --finish-install\n";
    // "latest" is echoed as written ("v1.3.0" keeps its v), yet the cache file checked below is
    // still ravelin-1.3.0.bin. The downloaded program is run with --finish-install.
    const std::string v130 =
        "Updating 1.2.5 -> v1.3.0\n        Downloaded.\nrelease ran with --finish-install\n";
    const Json served = route_body(kRelease);
    // Key outcomes of this table: a size of 0 skips the size check; size+1 reports the real size;
    // size-1 reports "got more" because reading stops once past the expected length; a relative
    // URL without a leading slash and a "download" key both work; a plain-http URL is accepted
    // only on loopback, and a redirect target is checked again.
    std::vector<ManifestCase> cases = {
        {"latest with a v",
         manifest_with(
             {{"latest", "v1.3.0"}, {"download_url", "/files/release.bin"}, {"sha256", sha}}),
         served, v130, ""},
        {"only version, relative url",
         manifest_with({{"version", "1.3.0"},
                        {"download", "files/release.bin"},
                        {"sha256", sha},
                        {"size", size}}),
         served, ran, ""},
        {"absolute url",
         manifest_with({{"latest", "1.3.0"}, {"download_url", "@"}, {"sha256", sha}}), served, ran,
         ""},
        {"upper-case hash",
         manifest_with({{"latest", "1.3.0"},
                        {"download_url", "/files/release.bin"},
                        {"sha256", upper(sha)},
                        {"size", size}}),
         served, ran, ""},
        {"size 0 is not checked",
         manifest_with({{"latest", "1.3.0"},
                        {"download_url", "/files/release.bin"},
                        {"sha256", sha},
                        {"size", 0}}),
         served, ran, ""},
        {"latest beta", manifest_with({{"latest", "beta"}, {"download_url", "/files/release.bin"}}),
         served, "", "Update API did not include a valid latest version", "check-update", 0},
        {"no latest", manifest_with({{"download_url", "/files/release.bin"}}), served, "",
         "Update API did not include a valid latest version", "check-update", 0},
        {"no download url", manifest_with({{"latest", "1.3.0"}, {"sha256", sha}}), served, "",
         "Release manifest has no download_url", "update", 0},
        {"wrong hash",
         manifest_with({{"latest", "1.3.0"},
                        {"download_url", "/files/release.bin"},
                        {"sha256", test::reference_sha256("other")}}),
         served, "", "SHA-256 mismatch; download rejected"},
        {"no hash, even from loopback",
         manifest_with({{"latest", "1.3.0"}, {"download_url", "/files/release.bin"}}), served, "",
         "Release manifest is missing SHA-256", "update", 0},
        {"size too large",
         manifest_with({{"latest", "1.3.0"},
                        {"download_url", "/files/release.bin"},
                        {"sha256", sha},
                        {"size", size + 1}}),
         served, "",
         "Download size mismatch (expected " + std::to_string(size + 1) + ", got " +
             std::to_string(size) + ")"},
        {"size too small",
         manifest_with({{"latest", "1.3.0"},
                        {"download_url", "/files/release.bin"},
                        {"sha256", sha},
                        {"size", size - 1}}),
         served, "",
         "Download size mismatch (expected " + std::to_string(size - 1) + ", got more)"},
        {"empty body",
         manifest_with({{"latest", "1.3.0"},
                        {"download_url", "/files/release.bin"},
                        {"sha256", sha},
                        {"size", size}}),
         route_body(""), "",
         "Download size mismatch (expected " + std::to_string(size) + ", got 0)", "update", 3},
        {"not found",
         manifest_with(
             {{"latest", "1.3.0"}, {"download_url", "/files/release.bin"}, {"sha256", sha}}),
         Json(JsonObject{{"status", 404}, {"body", "missing"}}), "",
         "Download failed with HTTP 404"},
        {"cut off",
         manifest_with(
             {{"latest", "1.3.0"}, {"download_url", "/files/release.bin"}, {"sha256", sha}}),
         Json(JsonObject{{"body", kRelease}, {"hangUpAfter", 10}}), "",
         "Truncated HTTP body (expected " + std::to_string(size) + ", got 10)", "update", 3},
        {"plain http elsewhere",
         manifest_with(
             {{"latest", "1.3.0"}, {"download_url", "http://ravelin.dev/r.bin"}, {"sha256", sha}}),
         served, "", "Downloads must use HTTPS", "update", 0},
        {"hostile local name",
         manifest_with({{"latest", "1.3.0"},
                        {"download_url", "http://localhost.evil.example/r.bin"},
                        {"sha256", sha}}),
         served, "", "Downloads must use HTTPS", "update", 0},
        {"hostile local query",
         manifest_with(
             {{"latest", "1.3.0"}, {"download_url", "http://x/?://127.0.0.1"}, {"sha256", sha}}),
         served, "", "Downloads must use HTTPS", "update", 0},
        {"redirected on loopback",
         manifest_with(
             {{"latest", "1.3.0"}, {"download_url", "/files/release.bin"}, {"sha256", sha}}),
         redirect_to("/files/moved.bin"), ran, ""},
        {"redirected to plain http elsewhere",
         manifest_with(
             {{"latest", "1.3.0"}, {"download_url", "/files/release.bin"}, {"sha256", sha}}),
         redirect_to("http://ravelin.dev/r.bin"), "",
         "Downloads must use HTTPS (redirected to http://ravelin.dev/r.bin)"},
        {"redirected to a hostile local name",
         manifest_with(
             {{"latest", "1.3.0"}, {"download_url", "/files/release.bin"}, {"sha256", sha}}),
         redirect_to("http://localhost.evil.example/r.bin"), "",
         "Downloads must use HTTPS (redirected to http://localhost.evil.example/r.bin)"},
    };
    // Set once, outside the loop. The relative redirect in "redirected on loopback" is resolved
    // against the request URL and lands here, which serves kRelease.
    server_.set_route("/files/moved.bin", served);
    // The loop takes cases by non-const reference because the "@" URL is written into the manifest
    // in place. Each case gets a fresh sandbox, so a cache file from one case cannot satisfy
    // another.
    for (auto& test : cases) {
        SCOPED_TRACE(test.label);
        InstallSandbox box;
        // The absolute URL depends on the server's port, which is only known at run time.
        if (test.manifest.get_string("download_url", "") == "@") {
            test.manifest["download_url"] = server_.url("/files/release.bin");
        }
        // The same route is reused by every case, so requests from earlier cases are counted first
        // and subtracted.
        const std::size_t before = server_.requests("/files/release.bin").size();
        server_.set_route("/files/release.bin", test.download_route);
        server_.set_manifest(test.manifest);
        const auto result = update(box);
        // On success the exit code is 0, stdout matches exactly and stderr is empty. The cached
        // release must match the served bytes and carry the owner-exec bit.
        if (test.error.empty()) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_EQ(result.out, test.out);
            EXPECT_EQ(result.err, "");
            const std::string file = box.under_root("cache/ravelin-1.3.0.bin");
            EXPECT_EQ(InstallSandbox::read(file), kRelease);
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_exec,
                      fs::perms::owner_exec);
        } else {
            // On failure the exit code is 1 and the error block ends stderr. The release never
            // ran, and nothing is left in cache/, so a rejected download leaves no file behind.
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_TRUE(result.err.ends_with(error_block("update", test.function, test.error)))
                << result.err;
            EXPECT_EQ(result.out.find("release ran"), std::string::npos);
            EXPECT_EQ(files_in(box.under_root("cache")), std::vector<std::string>{});
        }
        // The difference from `before` must equal download_requests exactly, so both too few and
        // too many requests fail the case.
        EXPECT_EQ(
            server_.requests("/files/release.bin", before + test.download_requests).size() - before,
            test.download_requests);
    }
}

// A "latest" value containing "/../" segments still produces exactly one cache file, named as for
// version 1.3.0. No escaped.bin appears in the data or base folders.
TEST_F(UpdateManifestTest, AVersionThatLooksLikeAPathNamesNoOtherFile) {
    InstallSandbox box;
    server_.set_route("/files/release.bin", route_body(kRelease));
    server_.set_manifest(manifest_with({{"latest", "1.3.0/../../../escaped"},
                                        {"download_url", "/files/release.bin"},
                                        {"sha256", test::reference_sha256(kRelease)}}));
    const auto result = update(box);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(files_in(box.under_root("cache")), std::vector<std::string>{"ravelin-1.3.0.bin"});
    EXPECT_FALSE(fs::exists(box.data() + "/escaped.bin"));
    EXPECT_FALSE(fs::exists(box.base() + "/escaped.bin"));
}

// The release script exits with $RELEASE_EXIT, which rvl passes on to it. An exit code of 4 from
// `rvl update` therefore shows that the finishing program's status becomes the command's result.
TEST_F(UpdateManifestTest, TheExitCodeOfTheFinishingProgramIsTheResult) {
    InstallSandbox box;
    server_.set_route("/files/release.bin", route_body(kRelease));
    server_.set_manifest(manifest_with({{"latest", "1.3.0"},
                                        {"download_url", "/files/release.bin"},
                                        {"sha256", test::reference_sha256(kRelease)}}));
    const auto result =
        box.rvl({"update"}, {{"RAVELIN_UPDATE_API", server_.api()}, {"RELEASE_EXIT", "4"}});
    EXPECT_EQ(result.exit_code, 4);
}

// An API URL is rejected when it is not HTTPS and not loopback, even for a host name beginning
// with "localhost". Other schemes are rejected even on 127.0.0.1. Both commands report under
// "check-update" and print nothing to stdout.
TEST_F(UpdateManifestTest, TheApiItselfMustBeSecureOrLocal) {
    InstallSandbox box;
    Json manifest = manifest_with({{"latest", "1.3.0"}});
    server_.set_manifest(manifest);
    struct Case {
        std::string api;
        std::string error;
    };
    const Case cases[] = {
        {"http://ravelin.dev/api/ravelin/version", "The update API must use HTTPS"},
        {"http://localhost.evil.example/api", "The update API must use HTTPS"},
        {"ftp://127.0.0.1/api", "The update API must use HTTPS"},
        {server_.url("/missing"), "Update API returned HTTP 404"},
        {server_.url("/api/moved"),
         "The update API must use HTTPS (redirected to http://ravelin.dev/api/ravelin/version)"},
    };
    // Following the redirect leads to a plain-http, non-loopback URL. It is refused after the
    // redirect, and the error names the target.
    server_.set_route("/api/moved", redirect_to("http://ravelin.dev/api/ravelin/version"));
    for (const auto& test : cases) {
        for (const char* command : {"check-update", "update"}) {
            const auto result = box.rvl({command}, {{"RAVELIN_UPDATE_API", test.api}});
            EXPECT_EQ(result.exit_code, 1) << test.api;
            EXPECT_TRUE(result.err.ends_with(error_block("update", "check-update", test.error)))
                << test.api << "\n"
                << result.err;
            EXPECT_EQ(result.out, "");
        }
    }
}

TEST_F(UpdateManifestTest, AnUnreachableServerIsAnErrorBlock) {
    InstallSandbox box;
    // A port that was just free: nothing listens there.
    std::string api;
    {
        // The server is destroyed at the end of this block, so its port no longer listens. Only
        // the start of the error block is checked, because the connection error text varies by
        // system.
        ReleaseServer gone;
        api = gone.api();
    }
    const auto result = box.rvl({"check-update"}, {{"RAVELIN_UPDATE_API", api}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("Runtime Error\n\nModule: update\nFunction: check-update\n", 0), 0u)
        << result.err;
}

// With no install.json the installed version is reported as 1.2.5. An installed version newer than
// "latest" is still reported as up to date.
TEST_F(UpdateManifestTest, CheckUpdateComparesTheInstalledRelease) {
    struct Case {
        const char* installed;  // the manifest's "version"; null: nothing installed
        const char* latest;
        std::string out;
    };
    const Case cases[] = {
        {nullptr, "1.3.0",
         "Installed: 1.2.5\nLatest:    1.3.0\n\nRavelin 1.3.0 is available.\nRun: rvl update\n"
         "Docs: https://ravelin.dev/docs/\n"},
        {nullptr, "1.2.5",
         "Installed: 1.2.5\nLatest:    1.2.5\n\nYou are on the latest version.\n"},
        {"1.4.0", "1.3.0",
         "Installed: 1.4.0\nLatest:    1.3.0\n\nYou are on the latest version.\n"},
    };
    for (const auto& test : cases) {
        InstallSandbox box;
        // When given, the version in install.json replaces the default installed version in the
        // output.
        if (test.installed != nullptr) {
            InstallSandbox::write(
                box.under_root("config/install.json"),
                std::string(R"({"installer":"1.1.0","version":")") + test.installed + "\"}");
        }
        server_.set_manifest(manifest_with({{"latest", test.latest}}));
        const auto result = box.rvl({"check-update"}, {{"RAVELIN_UPDATE_API", server_.api()}});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, test.out);
    }
    // A relative "docs" value is resolved against the API server's URL.
    server_.set_manifest(manifest_with({{"latest", "2.0.0"}, {"docs", "/handbook"}}));
    InstallSandbox box;
    const auto docs = box.rvl({"check-update"}, {{"RAVELIN_UPDATE_API", server_.api()}});
    EXPECT_NE(docs.out.find("Docs: " + server_.url("/handbook") + "\n"), std::string::npos);
    // The recorded API request is searched for its Accept header and User-Agent prefix.
    const auto requests = server_.requests("/api/version", 1);
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().find("\"accept\":\"application/json\""), std::string::npos);
    EXPECT_NE(requests.back().find("\"userAgent\":\"DiscordBot ("), std::string::npos);
}

// The whole road, over HTTPS: the running program downloads the new release, which installs
// itself and the extra tools; then the installed program updates itself the same way.
TEST(SelfUpdate, TheDownloadedProgramFinishesTheInstall) {
    InstallSandbox box;
    // The server uses TLS, so both the manifest and the downloads go over HTTPS.
    ReleaseServer server(/*tls=*/true);
    ASSERT_TRUE(server.started());
    // The served release is the built rvl binary itself. The downloaded program is therefore a
    // real rvl that finishes the install.
    const std::string program = InstallSandbox::read(KILN_RVL_PATH);
    const std::string release_file = box.base() + "/served/rvl-1.3.0";
    // The release is written with mode 0644, so the exec bit on the cached copy must be set by the
    // updater.
    InstallSandbox::write(release_file, program, 0644);
    server.set_route("/files/rvl-1.3.0", Json(JsonObject{{"file", release_file}}));
    // The tool body is a shell script followed by 2000 '#' characters. Its digest and size go into
    // the component entry below.
    const std::string yt_dlp = "#!/bin/sh\necho yt-dlp\n" + std::string(2000, '#') + "\n";
    server.set_route("/tools/yt-dlp", route_body(yt_dlp));
    Json entry = Json::object();
    entry["url"] = "/tools/yt-dlp";
    entry["version"] = "2024.08.06";
    entry["sha256"] = test::reference_sha256(yt_dlp);
    entry["size"] = static_cast<std::int64_t>(yt_dlp.size());
    Json manifest = manifest_with({{"latest", "1.3.0"},
                                   {"download_url", "/files/rvl-1.3.0"},
                                   {"sha256", test::reference_sha256(program)},
                                   {"size", static_cast<std::int64_t>(program.size())}});
    // Components are keyed by tool name and then by release_platform(), so the entry matches the
    // platform running the test.
    manifest["components"]["yt-dlp"][platform::release_platform()] = entry;
    server.set_manifest(manifest);
    // Adds an ffmpeg program to the sandbox whose script does nothing.
    box.add_program("ffmpeg", "#!/bin/sh\n");

    const std::map<std::string, std::string> env = {{"RAVELIN_UPDATE_API", server.api()}};
    const auto first = box.rvl({"update"}, env);
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    // The first lines come from the running rvl. "Copying runtime" and the rest come from the
    // downloaded binary, which reports 1.2.5 because it is this same build. The yt-dlp step,
    // [2/2], ends the output.
    EXPECT_EQ(
        first.out.rfind("Updating 1.2.5 -> 1.3.0\n        Downloaded.\n  Copying runtime\n", 0), 0u)
        << first.out;
    EXPECT_NE(first.out.find("Updated to Ravelin 1.2.5\n\nExtra components\n"), std::string::npos);
    EXPECT_TRUE(first.out.ends_with("  [2/2] yt-dlp\n        " + server.url("/tools/yt-dlp") +
                                    "\n        Installed.\n"))
        << first.out;
    // The installed binary, the tool and the cached release each hold exactly the served bytes.
    EXPECT_EQ(InstallSandbox::read(box.under_root("bin/rvl")), program);
    EXPECT_EQ(InstallSandbox::read(box.under_root("tools/yt-dlp")), yt_dlp);
    EXPECT_EQ(InstallSandbox::read(box.under_root("cache/ravelin-1.3.0.bin")), program);
    const auto release_requests = server.requests("/files/rvl-1.3.0", 1);
    ASSERT_EQ(release_requests.size(), 1u);
    EXPECT_NE(release_requests[0].find("\"userAgent\":\"DiscordBot ("), std::string::npos);

    // The installed copy (the same file that is running) updates itself.
    const auto second = test::run_process(box.under_root("bin/rvl"), {"update"}, box.options(env));
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_EQ(InstallSandbox::read(box.under_root("versions/previous.txt")), "1.2.5");
    EXPECT_EQ(InstallSandbox::read(box.under_root("bin/rvl")), program);
    EXPECT_EQ(server.requests("/files/rvl-1.3.0", 2).size(), 2u);
}

}  // namespace
}  // namespace kiln
