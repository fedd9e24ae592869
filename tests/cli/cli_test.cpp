// Command-line behaviour of the built rvl: dispatch, banners, error blocks, run and init.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_process.hpp"

namespace {

using kiln::test::ProcessOptions;
using kiln::test::run_rvl;
using kiln::test::TempDir;

// Expected verbatim for no arguments and every help word, and embedded in the unknown-command
// message, so any edit to the usage text changes both kinds of case.
const std::string kUsage =
    "Ravelin Runtime\n"
    "\n"
    "Usage:\n"
    "  rvl run <file>       Start a bot\n"
    "  rvl init [bot.lua]   Create a starter bot\n"
    "  rvl version\n"
    "  rvl check-update\n"
    "  rvl update           Update launcher, runtime, and extras\n"
    "  rvl doctor\n"
    "  rvl audit discordjs\n"
    "  rvl help\n"
    "\n"
    "Aliases: rvl  |  ravelin\n"
    "\n"
    "Manage install, reinstall, and uninstall with Ravelin-Setup.exe\n"
    "Launcher 1.1.0 is required. Update with: rvl update\n"
    "Docs: https://ravelin.dev/docs/\n";

// Printed by every version word; the log-level test also expects it directly after the start-up
// line.
const std::string kBanner =
    "Ravelin Runtime\n"
    "Version 1.0.0\n"
    "CLI       1.1.0\n"
    "Installer 1.1.0\n"
    "Module    1.2.4\n"
    "Commands rvl, ravelin\n";

// Rebuilds the stderr error layout: error_block("ravelin", "init", "x") gives "Runtime
// Error\n\nModule: ravelin\nFunction: init\n\nError:\nx\n\n".
std::string error_block(const std::string& module, const std::string& function,
                        const std::string& message) {
    return "Runtime Error\n\nModule: " + module + "\nFunction: " + function + "\n\nError:\n" +
           message + "\n\n";
}

// Printed on stdout before a script is looked up, so it appears even when the script is missing.
std::string starting(const std::string& script) {
    return "Ravelin Runtime\nVersion 1.0.0\n\nStarting " + script + "...\n\n";
}

// Quiet runs: the start-up log line is suppressed so outputs can be compared exactly.
ProcessOptions quiet_in(const std::string& cwd) {
    ProcessOptions options;
    options.cwd = cwd;
    // At "warn" the INFO start-up line is not printed, so stdout can be compared byte for byte.
    options.env["KILN_LOG"] = "warn";
    return options;
}

struct DispatchCase {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
};

TEST(CliDispatch, CommandWordsGiveExactOutputAndExitCodes) {
    TempDir dir;
    const auto unknown = [](const std::string& word) {
        return error_block("ravelin", "main", "Bilinmeyen komut: " + word + "\n\n" + kUsage);
    };
    // Command words are case-sensitive ("HELP", "Version" fail), a bare "missing.lua" is started
    // like `run missing.lua`, ".lua" and "bot.LUA" are unknown, and only the first word appears in
    // the error.
    const std::vector<DispatchCase> cases = {
        {{}, 0, kUsage, ""},
        {{"help"}, 0, kUsage, ""},
        {{"-h"}, 0, kUsage, ""},
        {{"--help"}, 0, kUsage, ""},
        {{"version"}, 0, kBanner, ""},
        {{"-v"}, 0, kBanner, ""},
        {{"--version"}, 0, kBanner, ""},
        {{"HELP"}, 1, "", unknown("HELP")},
        {{"Version"}, 1, "", unknown("Version")},
        {{".lua"}, 1, "", unknown(".lua")},
        {{"bot.LUA"}, 1, "", unknown("bot.LUA")},
        {{"frobnicate", "x"}, 1, "", unknown("frobnicate")},
        {{"run"}, 1, "", error_block("ravelin", "run", "Missing script. Usage: rvl run bot.lua")},
        {{"run", "missing.lua"},
         1,
         starting("missing.lua"),
         error_block("runtime", "run", "Script not found: missing.lua")},
        {{"missing.lua"},
         1,
         starting("missing.lua"),
         error_block("runtime", "run", "Script not found: missing.lua")},
    };
    for (const auto& test : cases) {
        // All cases share one empty directory, so "missing.lua" is really absent and nothing is
        // left behind between runs.
        auto result = run_rvl(test.args, quiet_in(dir.path()));
        // Names the failing case in the test output; the argument-less case has no first word to
        // show.
        std::string label = test.args.empty() ? "(none)" : test.args[0];
        EXPECT_EQ(result.exit_code, test.exit_code) << label;
        EXPECT_EQ(result.out, test.out) << label;
        EXPECT_EQ(result.err, test.err) << label;
    }
}

TEST(CliDispatch, StartUpLineFollowsTheLogLevel) {
    TempDir dir;
    ProcessOptions options;
    options.cwd = dir.path();
    // Unsetting the variable instead of setting it exercises the default level, under which the
    // INFO line appears.
    options.unset_env = {"KILN_LOG"};
    auto result = run_rvl({"version"}, options);
    ASSERT_EQ(result.exit_code, 0);
    // [YYYY-mm-dd HH:MM:SS] [INFO] [runtime] Ravelin 1.0.0
    ASSERT_GE(result.out.size(), 21u);
    EXPECT_EQ(result.out[0], '[');
    EXPECT_EQ(result.out.substr(20), "] [INFO] [runtime] Ravelin 1.0.0\n" + kBanner);

    options.env["KILN_LOG"] = "none";
    EXPECT_EQ(run_rvl({"version"}, options).out, kBanner);
}

TEST(CliRun, PicksTheDefaultScript) {
    struct Case {
        std::vector<std::string> files;
        std::string expected;
    };
    // bot.lua wins when both files exist; main.lua runs when it is the only one.
    for (const Case& test :
         std::vector<Case>{{{"bot.lua", "main.lua"}, "bot.lua"}, {{"main.lua"}, "main.lua"}}) {
        TempDir dir;
        for (const auto& file : test.files) {
            dir.write(file, "print('ran " + file + "')\n");
        }
        auto result = run_rvl({"run"}, quiet_in(dir.path()));
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, starting(test.expected) + "ran " + test.expected + "\n");
    }
}

TEST(CliRun, ScriptFailuresReportLoadAndRunWithTracebacks) {
    struct Case {
        std::string source;
        std::string function;
        std::string message_start;
    };
    // A syntax error is reported under "load" and a raised error under "run"; an error value that
    // is not a string becomes "Unknown error".
    const std::vector<Case> cases = {
        {"local x = = 1\n", "load", "bot.lua:1:"},
        {"error('boom')\n", "run", "bot.lua:1: boom"},
        {"error({})\n", "run", "Unknown error"},
    };
    for (const auto& test : cases) {
        TempDir dir;
        dir.write("bot.lua", test.source);
        auto result = run_rvl({"bot.lua"}, quiet_in(dir.path()));
        EXPECT_EQ(result.exit_code, 1) << test.source;
        const std::string header =
            "Runtime Error\n\nModule: runtime\nFunction: " + test.function + "\n\nError:\n";
        // rfind with position 0 matches only at the start, so this checks that stderr begins with
        // the header.
        ASSERT_EQ(result.err.rfind(header, 0), 0u) << result.err;
        // Only the start of the message is compared, because the stack traceback follows it.
        EXPECT_EQ(result.err.substr(header.size(), test.message_start.size()), test.message_start)
            << result.err;
        // Expects the program's own heading followed directly by the traceback text from Lua.
        EXPECT_NE(result.err.find("\nStack traceback:\nstack traceback:\n"), std::string::npos)
            << result.err;
    }
}

TEST(CliInit, WritesTheStarterBotOnce) {
    TempDir dir;
    auto first = run_rvl({"init"}, quiet_in(dir.path()));
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.out,
              "Olusturuldu: bot.lua\nDISCORD_TOKEN ayarlayip calistirin:\n  rvl run bot.lua\n");
    const std::string written = dir.read("bot.lua");
    // The size and the absence of '\r' pin the starter template byte for byte, so any template
    // edit must update 918 here and in the named-target test.
    EXPECT_EQ(written.size(), 918u);
    EXPECT_EQ(written.find('\r'), std::string::npos);
    EXPECT_EQ(written.rfind("local discord = require(\"discord\")\n", 0), 0u);
    EXPECT_EQ(written.substr(written.size() - 20), "client:login(token)\n");

    // Replacing the file and reading it back after the failed init shows an existing file is
    // refused, not overwritten.
    dir.write("bot.lua", "-- mine\n");
    auto second = run_rvl({"init"}, quiet_in(dir.path()));
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.err, error_block("ravelin", "init", "bot.lua already exists"));
    EXPECT_EQ(dir.read("bot.lua"), "-- mine\n");
}

TEST(CliInit, NamedTargetsAndUnwritablePaths) {
    TempDir dir;
    auto named = run_rvl({"init", "mybot.lua"}, quiet_in(dir.path()));
    EXPECT_EQ(named.exit_code, 0);
    EXPECT_EQ(named.out,
              "Olusturuldu: mybot.lua\nDISCORD_TOKEN ayarlayip calistirin:\n  rvl run mybot.lua\n");
    EXPECT_EQ(dir.read("mybot.lua").size(), 918u);

    // The "sub" directory does not exist, so writing fails with exit code 1 instead of creating
    // it.
    auto missing_dir = run_rvl({"init", "sub/x.lua"}, quiet_in(dir.path()));
    EXPECT_EQ(missing_dir.exit_code, 1);
    EXPECT_EQ(missing_dir.err, error_block("ravelin", "init", "Could not write sub/x.lua"));
}

}  // namespace
