// Installing the running program (`rvl --finish-install`): the install folder, its manifest and
// backups, the command links and PATH hint, replacing a program that is running, the launcher
// gate, doctor and audit.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// 1528 bytes in all (10 + 17 header bytes, 1500 '#', newline), above the 1024 bytes the extras
// tests show is the smallest accepted download. The script echoes its arguments.
const std::string kFakeYtDlp = "#!/bin/sh\necho yt-dlp \"$@\"\n" + std::string(1500, '#') + "\n";

// Installed copies are compared byte for byte with this build output.
std::string built_program() {
    return InstallSandbox::read(KILN_RVL_PATH);
}

// Permission bits only; -1 when the path cannot be stat'ed.
int mode_of(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

// Files under `folder` whose names end with one of the leftovers of an interrupted write.
std::vector<std::string> leftovers(const std::string& folder) {
    // The existence check comes first because recursive_directory_iterator throws on a missing
    // folder. Matches are returned as full paths.
    std::vector<std::string> found;
    if (!fs::exists(folder)) {
        return found;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp") || name.ends_with(".new") || name.ends_with(".old")) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// A release server offering the fake yt-dlp for this platform.
void offer_yt_dlp(ReleaseServer& server, const std::string& content = kFakeYtDlp) {
    // Pins the content to its own hash and size. With "latest" at 1.2.5, the install reports that
    // version and only the extras depend on the server.
    server.set_route("/tools/yt-dlp", Json(JsonObject{{"body", content}}));
    Json entry = Json::object();
    entry["url"] = "/tools/yt-dlp";
    entry["version"] = "2024.08.06";
    entry["sha256"] = test::reference_sha256(content);
    entry["size"] = static_cast<std::int64_t>(content.size());
    Json manifest = Json::object();
    manifest["latest"] = "1.2.5";
    manifest["components"]["yt-dlp"][platform::release_platform()] = entry;
    server.set_manifest(manifest);
}

// A copy of the built program outside the build folder, as a user would download it.
std::string downloaded_copy(const InstallSandbox& box) {
    // The copy lives under the sandbox base, outside the install root, so the installer copies
    // from a path other than its destination.
    const std::string path = box.base() + "/download/rvl";
    InstallSandbox::write(path, built_program(), 0755);
    return path;
}

// The timeout is raised to 60 s for a full install run, which includes the yt-dlp download.
test::ProcessResult finish_install(const InstallSandbox& box, const std::string& program,
                                   const std::string& api) {
    auto options = box.options({{"RAVELIN_UPDATE_API", api}});
    options.timeout_ms = 60000;
    return test::run_process(program, {"--finish-install"}, options);
}

// Every test starts with yt-dlp offered and a fake ffmpeg that exits 0, so the FFmpeg step prints
// "Already installed".
class InstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.started());
        offer_yt_dlp(server_);
        box_.add_program("ffmpeg", "#!/bin/sh\nexit 0\n");
    }

    InstallSandbox box_;
    ReleaseServer server_;
};

TEST_F(InstallTest, FirstInstallLaysOutTheFolderAndLinksTheCommands) {
    const std::string program = downloaded_copy(box_);
    const auto result = finish_install(box_, program, server_.api());
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    const std::string links = box_.home() + "/.local/bin";
    // The full stdout is fixed. The PATH hint appears because the sandbox's PATH does not include
    // ~/.local/bin.
    EXPECT_EQ(result.out,
              "  Copying runtime\n"
              "  Installing CLI alias\n"
              "  Writing Discord module\n"
              "  Updating PATH\n"
              "  " +
                  links +
                  " is not on your PATH. Add this line to ~/.profile (or your shell's "
                  "start-up file) and open a new terminal:\n"
                  "    export PATH=\"$HOME/.local/bin:$PATH\"\n"
                  "  Writing install manifest\n"
                  "Updated to Ravelin 1.2.5\n"
                  "\nExtra components\n"
                  "  [1/2] FFmpeg\n"
                  "        Already installed.\n"
                  "  [2/2] yt-dlp\n"
                  "        " +
                  server_.url("/tools/yt-dlp") +
                  "\n"
                  "        Installed.\n");
    EXPECT_EQ(result.err, "");

    const std::string bytes = built_program();
    // The command under both names and the versioned copy must all be exact copies of the build,
    // each with mode 0755.
    for (const char* name : {"bin/rvl", "bin/ravelin", "versions/1.2.5/rvl"}) {
        EXPECT_EQ(InstallSandbox::read(box_.under_root(name)), bytes) << name;
        EXPECT_EQ(mode_of(box_.under_root(name)), 0755) << name;
    }
    // The shipped module comes from the source tree next to the tests folder and lands both in
    // modules/ and in the versioned folder.
    const std::string init_source = InstallSandbox::read(KILN_TESTS_DIR "/../lua/discord/init.lua");
    EXPECT_EQ(InstallSandbox::read(box_.under_root("modules/discord/init.lua")), init_source);
    EXPECT_EQ(InstallSandbox::read(box_.under_root("versions/1.2.5/modules/discord/init.lua")),
              init_source);
    for (const char* folder : {"cache", "logs", "config"}) {
        EXPECT_TRUE(fs::is_directory(box_.under_root(folder))) << folder;
    }
    // No previous version exists on a first install; the reinstall test shows this file being
    // written.
    EXPECT_FALSE(InstallSandbox::exists(box_.under_root("versions/previous.txt")));

    Error error;
    const std::string manifest_text = InstallSandbox::read(box_.under_root("config/install.json"));
    const Json manifest = Json::parse(manifest_text, error);
    ASSERT_FALSE(error) << manifest_text;
    // The file text must equal the pretty dump of its own parse, so the manifest is written in
    // exactly that layout.
    EXPECT_EQ(manifest_text, manifest.dump(true));
    std::vector<std::string> keys;
    for (const auto& [key, value] : manifest.as_object()) {
        keys.push_back(key);
    }
    // The expected keys are alphabetical, so this also fixes the order in which as_object yields
    // them.
    EXPECT_EQ(keys, (std::vector<std::string>{"cli", "installed_at", "installer", "module",
                                              "runtime", "version"}));
    EXPECT_EQ(manifest.get_string("cli", ""), "1.1.0");
    EXPECT_EQ(manifest.get_string("installer", ""), "1.1.0");
    EXPECT_EQ(manifest.get_string("module", ""), "1.2.4");
    EXPECT_EQ(manifest.get_string("runtime", ""), "1.0.0");
    EXPECT_EQ(manifest.get_string("version", ""), "1.2.5");
    // Only the length of installed_at is checked, because its value depends on when the test runs.
    EXPECT_EQ(manifest.get_string("installed_at", "").size(), 19u);

    for (const char* name : {"rvl", "ravelin"}) {
        // Each link points at the bin/ entry of the same name under the install root.
        EXPECT_EQ(fs::read_symlink(links + "/" + name).string(), box_.under_root("bin/") + name);
    }
    EXPECT_EQ(InstallSandbox::read(box_.under_root("tools/yt-dlp")), kFakeYtDlp);
    EXPECT_EQ(mode_of(box_.under_root("tools/yt-dlp")), 0755);
    // No .tmp, .new or .old file may remain anywhere in the install root.
    EXPECT_EQ(leftovers(box_.root()), std::vector<std::string>{});

    const auto downloads = server_.requests("/tools/yt-dlp", 1);
    ASSERT_EQ(downloads.size(), 1u);
    // Recorded requests are text holding the request's header fields as JSON. The user agent names
    // the version being installed.
    EXPECT_NE(downloads[0].find("\"accept\":\"*/*\""), std::string::npos) << downloads[0];
    EXPECT_NE(downloads[0].find("\"userAgent\":\"Ravelin-Setup/1.2.5\""), std::string::npos)
        << downloads[0];
    // Exactly one manifest request is made, asking for JSON.
    const auto manifests = server_.requests("/api/version", 1);
    ASSERT_EQ(manifests.size(), 1u);
    EXPECT_NE(manifests[0].find("\"accept\":\"application/json\""), std::string::npos);

    // The installed commands run from the links, with the installed library.
    auto run = box_.options();
    // Runs through the link, not the install folder, so the link itself must resolve to a working
    // program.
    const auto version = test::run_process(links + "/ravelin", {"version"}, run);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("Ravelin Runtime\nVersion 1.0.0\n", 0), 0u);
}

// The user's regular file named ravelin must survive and be reported. The rvl link that points at
// another folder is replaced with one into this install.
TEST_F(InstallTest, ReinstallKeepsABackupAndOnlyReplacesItsOwnLinks) {
    const std::string program = downloaded_copy(box_);
    ASSERT_EQ(finish_install(box_, program, server_.api()).exit_code, 0);
    const std::string links = box_.home() + "/.local/bin";
    // A file of the user's own, and a link left by an install that lived elsewhere.
    fs::remove(links + "/ravelin");
    InstallSandbox::write(links + "/ravelin", "#!/bin/sh\necho mine\n", 0755);
    fs::remove(links + "/rvl");
    fs::create_symlink("/old/place/Ravelin/bin/rvl", links + "/rvl");
    // An edited library file is brought back to the shipped state.
    InstallSandbox::write(box_.under_root("modules/discord/init.lua"), "edited");

    // The links folder is on PATH with a trailing slash, and the PATH hint must still be missing.
    // The PATH comparison therefore accepts that form.
    auto options = box_.options(
        {{"RAVELIN_UPDATE_API", server_.api()}, {"PATH", box_.path() + ":" + links + "/"}});
    const auto result = test::run_process(program, {"--finish-install"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("  Updating PATH\n  Left " + links +
                              "/ravelin unchanged: it is not a link made by Ravelin\n"
                              "  Writing install manifest\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("is not on your PATH"), std::string::npos) << result.out;
    EXPECT_EQ(InstallSandbox::read(links + "/ravelin"), "#!/bin/sh\necho mine\n");
    EXPECT_EQ(fs::read_symlink(links + "/rvl").string(), box_.under_root("bin/rvl"));
    // previous.txt records 1.2.5, the version that was installed before this run.
    EXPECT_EQ(InstallSandbox::read(box_.under_root("versions/previous.txt")), "1.2.5");
    EXPECT_EQ(InstallSandbox::read(box_.under_root("versions/1.2.5/rvl")), built_program());
    EXPECT_NE(InstallSandbox::read(box_.under_root("modules/discord/init.lua")), "edited");
    // The refresh fetched yt-dlp again.
    EXPECT_EQ(server_.requests("/tools/yt-dlp", 2).size(), 2u);
    EXPECT_EQ(leftovers(box_.root()), std::vector<std::string>{});
}

// Runs the installed program with a bot that waits for a line on standard input.
class RunningBot {
  public:
    // Starts the program with `run <script>`, with its stdin and stdout on pipes. The destructor
    // kills and reaps a child that is still running.
    RunningBot(const InstallSandbox& box, const std::string& program, const std::string& script) {
        // A bot that ended early must fail the test, not kill it on the next write.
        signal(SIGPIPE, SIG_IGN);
        int in[2];
        int out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        auto options = box.options();
        pid_ = fork();
        if (pid_ == 0) {
            // The child maps the pipes onto fds 0 and 1 and closes the ends the parent keeps.
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            // Exit codes 126 and 127 tell a failed chdir apart from a failed exec when wait()
            // reports the status.
            if (chdir(options.cwd.c_str()) != 0) {
                _exit(126);
            }
            for (const auto& [name, value] : options.env) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            // LOCALAPPDATA is removed after the options' variables are set, so the child never
            // sees it.
            unsetenv("LOCALAPPDATA");
            execl(program.c_str(), program.c_str(), "run", script.c_str(), nullptr);
            _exit(127);
        }
        // The parent closes the child's ends. Without closing out[1], read() could never see end
        // of output once the child exits, and read_until would block.
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~RunningBot() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(input_);
        close(output_);
    }

    // Reads until `text` has arrived (or the output ends).
    std::string read_until(const std::string& text) {
        // seen_ accumulates across calls, and the whole text is returned, not just the new part. A
        // read of 0 or an error ends the loop early.
        while (seen_.find(text) == std::string::npos) {
            char buffer[256];
            const ssize_t n = read(output_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
        return seen_;
    }
    void send(const std::string& line) {
        EXPECT_EQ(write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Resetting pid_ keeps the destructor from killing or reaping a process that has already been
    // waited on. Death by a signal gives -1.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string seen_;
};

// setInterval keeps the bot alive while the installer replaces the very file the bot runs. The bot
// must then still answer input and exit 0.
TEST_F(InstallTest, InstallingOverARunningBotLeavesItRunning) {
    const std::string program = downloaded_copy(box_);
    ASSERT_EQ(finish_install(box_, program, server_.api()).exit_code, 0);
    const std::string installed = box_.under_root("bin/rvl");
    InstallSandbox::write(box_.work() + "/bot.lua",
                          "local rt = require('runtime')\n"
                          "rt.setInterval(function() end, 1000)  -- keeps the bot running\n"
                          "print('ready')\n"
                          "rt.listenStdin(function(line) print('got ' .. line) rt.stop() end)\n");
    RunningBot bot(box_, installed, "bot.lua");
    ASSERT_NE(bot.read_until("ready\n").find("ready"), std::string::npos);
    struct stat before {};
    stat(installed.c_str(), &before);

    // The running program installs itself again, over its own file.
    const auto result = finish_install(box_, installed, server_.api());
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    struct stat after {};
    stat(installed.c_str(), &after);
    // A different inode shows the file was replaced by a new one, not rewritten in place under the
    // running bot.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(InstallSandbox::read(installed), built_program());

    bot.send("bye\n");
    EXPECT_NE(bot.read_until("got bye").find("got bye"), std::string::npos);
    EXPECT_EQ(bot.wait(), 0);
    EXPECT_EQ(leftovers(box_.root()), std::vector<std::string>{});
}

// All three folder variables are relative. The install must fail with the message and create
// nothing in the working folder.
TEST(InstallRoot, WithoutAnAbsoluteDataFolderTheInstallFailsInsteadOfUsingTheCurrentFolder) {
    InstallSandbox box;
    // Relative values would name folders under wherever the command happens to run.
    const auto result = box.rvl({"--finish-install"}, {{"HOME", "relative/home"},
                                                       {"XDG_DATA_HOME", "relative/data"},
                                                       {"LOCALAPPDATA", "relative/local"}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "Runtime Error\n\nModule: ravelin\nFunction: setup\n\nError:\n"
              "Could not find the install folder: set HOME (or XDG_DATA_HOME) to an absolute "
              "path\n\n");
    EXPECT_TRUE(fs::is_empty(box.work()));
}

// A pretend installation recording `launcher`, for the gate.
void pretend_installed(const InstallSandbox& box, const std::string& manifest) {
    // The manifest text is written verbatim, which lets cases supply malformed JSON.
    InstallSandbox::write(box.under_root("bin/rvl"), "#!/bin/sh\n", 0755);
    InstallSandbox::write(box.under_root("modules/discord/init.lua"), "return {}\n");
    InstallSandbox::write(box.under_root("config/install.json"), manifest);
}

const std::string kLegacyNotice =
    "This install still uses the old command-line setup.\n"
    "\n"
    "Ravelin now requires launcher 1.1.0. The command was not run.\n"
    "\n"
    "Update without opening a browser:\n"
    "  rvl update\n"
    "\n"
    "`rvl update` records the new launcher in the install and updates Ravelin in place.\n";

// A null manifest means nothing is installed, which passes the gate. A launcher below 1.1.0, a
// missing or non-version value, or JSON that does not parse all block; a leading "v" is accepted.
TEST(LauncherGate, AnOutdatedLauncherStopsAllButTheUpdateCommands) {
    struct Case {
        const char* label;
        const char* manifest;  // null: not installed
        bool current;
    };
    const Case cases[] = {
        {"not installed", nullptr, true},
        {"launcher 1.0.0", R"({"installer":"1.0.0","version":"1.2.5"})", false},
        {"no launcher recorded", R"({"version":"1.2.5"})", false},
        {"launcher not a version", R"({"installer":"abc"})", false},
        {"manifest not JSON", "{oops", false},
        {"launcher 1.1.0", R"({"installer":"1.1.0"})", true},
        {"launcher v1.2.0", R"({"installer":"v1.2.0"})", true},
    };
    for (const auto& test : cases) {
        InstallSandbox box;
        if (test.manifest != nullptr) {
            pretend_installed(box, test.manifest);
        }
        InstallSandbox::write(box.work() + "/bot.lua", "print('ran')\n");
        // When blocked, `run` exits 1, prints only the notice on stderr and runs nothing. Bare
        // `rvl` exits 0 with the notice before its usual banner. `version` and `--help` always
        // exit 0.
        const auto run = box.rvl({"run", "bot.lua"});
        const auto bare = box.rvl({});
        const auto version = box.rvl({"version"});
        const auto help = box.rvl({"--help"});
        if (test.current) {
            EXPECT_EQ(run.exit_code, 0) << test.label << run.err;
            EXPECT_NE(run.out.find("ran\n"), std::string::npos) << test.label;
            EXPECT_EQ(bare.out.find("old command-line setup"), std::string::npos) << test.label;
        } else {
            EXPECT_EQ(run.exit_code, 1) << test.label;
            EXPECT_EQ(run.out, "") << test.label;
            EXPECT_EQ(run.err, kLegacyNotice) << test.label;
            EXPECT_EQ(bare.exit_code, 0) << test.label;
            EXPECT_EQ(bare.out.rfind(kLegacyNotice + "Ravelin Runtime\n", 0), 0u) << test.label;
        }
        EXPECT_EQ(version.exit_code, 0) << test.label;
        EXPECT_EQ(help.exit_code, 0) << test.label;
        // Each of these commands prints the notice as its whole stderr exactly when the launcher
        // is outdated.
        for (const char* word : {"doctor", "test", "audit", "init"}) {
            const auto blocked = box.rvl({word});
            EXPECT_EQ(blocked.err == kLegacyNotice, !test.current) << test.label << " " << word;
        }
    }
}

// check-update and update both run despite launcher 1.0.0. The update records launcher 1.1.0 and
// keeps the recorded version.
TEST(LauncherGate, UpdateAndCheckUpdatePassAnOutdatedLauncher) {
    InstallSandbox box;
    ReleaseServer server;
    ASSERT_TRUE(server.started());
    Json manifest = Json::object();
    manifest["latest"] = "1.2.5";
    server.set_manifest(manifest);
    pretend_installed(box, R"({"installer":"1.0.0","version":"1.2.5","extra":"dropped later"})");
    box.add_program("ffmpeg", "#!/bin/sh\n");
    // Both tools are placed on PATH, and the manifest has no components.
    box.add_program("yt-dlp", "#!/bin/sh\n");

    const auto check = box.rvl({"check-update"}, {{"RAVELIN_UPDATE_API", server.api()}});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out,
              "Installed: 1.2.5\nLatest:    1.2.5\n\nYou are on the latest version.\n"
              "\nLauncher 1.0.0 is below 1.1.0.\nRun: rvl update\n");

    const auto update = box.rvl({"update"}, {{"RAVELIN_UPDATE_API", server.api()}});
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(
        update.out.rfind("Updating launcher 1.0.0 -> 1.1.0\nAlready up to date (1.2.5).\n", 0), 0u)
        << update.out;
    Error error;
    const Json recorded =
        Json::parse(InstallSandbox::read(box.under_root("config/install.json")), error);
    EXPECT_EQ(recorded.get_string("installer", ""), "1.1.0");
    EXPECT_EQ(recorded.get_string("version", ""), "1.2.5");

    // After the update the gate no longer fires, even though the script does not exist.
    const auto after = box.rvl({"run", "missing.lua"});
    EXPECT_EQ(after.err.find("old command-line setup"), std::string::npos) << after.err;
}

TEST(Doctor, ListsEveryCheckAndFailsWhileAToolIsMissing) {
    InstallSandbox box;
    const std::string exe = KILN_RVL_PATH;
    // expected() builds the report's opening lines and tail() its closing lines. The CWD line
    // between them is checked on its own.
    const auto expected = [&](const std::string& commands) {
        return "Ravelin doctor\n\n"
               "Runtime:   Ravelin 1.0.0\n"
               "Commands:  " +
               commands +
               "\n"
               "OS:        linux\n"
               "Exe:       " +
               exe +
               "\n"
               "Install:   " +
               box.root() + "\n";
    };
    const auto tail = [](const std::string& ffmpeg, const std::string& yt_dlp) {
        return "Network:   ok\n"
               "Lua:       ok (embedded 5.4)\n"
               "JSON:      ok\n"
               "Crypto:    ok\n"
               "FFmpeg:    " +
               ffmpeg +
               "\n"
               "yt-dlp:    " +
               yt_dlp + "\n";
    };

    const auto missing = box.rvl({"doctor"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out.rfind(expected("not installed"), 0), 0u) << missing.out;
    // With nothing installed, doctor exits 1, and each missing tool names the command that
    // installs it.
    EXPECT_TRUE(missing.out.ends_with(
        tail("missing - run: sudo apt install ffmpeg", "missing - run: rvl update")))
        << missing.out;
    EXPECT_NE(missing.out.find("\nCWD:       " + box.work() + "\n"), std::string::npos);
    EXPECT_EQ(missing.err, "");

    box.add_program("ffmpeg", "#!/bin/sh\n");
    InstallSandbox::write(box.under_root("tools/yt-dlp"), "#!/bin/sh\n", 0755);
    // The launcher is recorded as 1.1.0 so the gate lets doctor run. The commands line then
    // reports both names as found on PATH.
    pretend_installed(box, R"({"installer":"1.1.0"})");
    const auto present = box.rvl({"doctor"});
    EXPECT_EQ(present.exit_code, 0) << present.out;
    EXPECT_EQ(present.out.rfind(expected("rvl, ravelin (PATH)"), 0), 0u) << present.out;
    EXPECT_TRUE(
        present.out.ends_with(tail(box.path_dir() + "/ffmpeg", box.under_root("tools/yt-dlp"))))
        << present.out;
}

TEST(Audit, RunsPowerShellWithTheScriptPathAsOneArgument) {
    InstallSandbox box;
    // The program lives in a tree of its own, so the search starts where the test says.
    const std::string program = box.base() + "/app/bin/rvl";
    InstallSandbox::write(program, built_program(), 0755);
    // The folder name holds quotes and a $(...) command. If the path passed through a shell, a
    // "pwned" file would appear.
    const std::string tree = box.work() + "/we\"ird $(touch pwned) 'x'";
    const std::string script = tree + "/tools/audit_discordjs.ps1";
    InstallSandbox::write(script, "Write-Output audit\n");
    const std::string record = box.base() + "/pwsh-args";
    // The fake pwsh writes each argument on its own line, then exits with AUDIT_EXIT or 0.
    box.add_program("pwsh",
                    "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\nexit ${AUDIT_EXIT:-0}\n");

    auto options = box.options();
    options.cwd = tree;
    auto result = test::run_process(program, {"audit"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Three lines mean the script path reached pwsh as a single argument, unsplit and unchanged.
    EXPECT_EQ(InstallSandbox::read(record), "-NoProfile\n-File\n" + script + "\n");
    EXPECT_FALSE(fs::exists(tree + "/pwned"));
    EXPECT_FALSE(fs::exists(box.work() + "/pwned"));

    options.env["AUDIT_EXIT"] = "3";
    // A nonzero pwsh exit makes audit exit 1, and "discordjs" is accepted as an explicit target.
    EXPECT_EQ(test::run_process(program, {"audit", "discordjs"}, options).exit_code, 1);

    // A script in the program's own tree comes first.
    const std::string own = box.base() + "/app/tools/audit_discordjs.ps1";
    InstallSandbox::write(own, "Write-Output own\n");
    options.env.erase("AUDIT_EXIT");
    EXPECT_EQ(test::run_process(program, {"audit"}, options).exit_code, 0);
    EXPECT_EQ(InstallSandbox::read(record), "-NoProfile\n-File\n" + own + "\n");

    fs::remove(box.path_dir() + "/pwsh");
    result = test::run_process(program, {"audit"}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("PowerShell (pwsh) was not found on PATH"), std::string::npos)
        << result.err;

    // The unknown target is reported even though pwsh is absent at this point.
    result = test::run_process(program, {"audit", "foo"}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Unknown audit target. Use: rvl audit discordjs"), std::string::npos);

    fs::remove(own);
    // With no script in the program's tree or under the working folder, audit fails with the
    // source-tree hint.
    options.cwd = box.work();
    result = test::run_process(program, {"audit"}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(
        result.err.find("Could not find tools/audit_discordjs.ps1. Run from the source tree."),
        std::string::npos);
}

// From a checkout, the built program finds the audit script of its own source tree.
TEST(Audit, FindsTheScriptOfTheSourceTree) {
    InstallSandbox box;
    const std::string record = box.base() + "/pwsh-args";
    // This fake pwsh records only its third argument, the script path.
    box.add_program("pwsh", "#!/bin/sh\nprintf '%s\\n' \"$3\" > '" + record + "'\n");
    // The source tree is the canonical parent of the tests folder.
    const fs::path source = fs::canonical(fs::path(KILN_TESTS_DIR).parent_path());

    auto options = box.options();
    options.cwd = source.string();
    const auto result = test::run_process(KILN_RVL_PATH, {"audit"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string found = InstallSandbox::read(record);
    // printf added a trailing newline, which is removed before comparing. weakly_canonical
    // resolves any relative parts or links in the recorded path.
    ASSERT_TRUE(found.ends_with("\n")) << found;
    found.pop_back();
    EXPECT_EQ(fs::weakly_canonical(found), source / "tools/audit_discordjs.ps1");
}

}  // namespace
}  // namespace kiln
