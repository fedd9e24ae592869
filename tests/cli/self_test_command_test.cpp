// `rvl test`: the checks it runs, its summary and exit code, and its temporary files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_process.hpp"

namespace {

using kiln::test::ProcessOptions;
using kiln::test::run_rvl;
using kiln::test::TempDir;

// Every check in order; the ones marked false need components this build does not have yet.
const std::vector<std::pair<std::string, bool>> kChecks = {
    {"sha1(abc)", true},
    {"sha256(abc)", true},
    {"base64 hello", true},
    {"websocket accept key (RFC 6455)", true},
    {"url parse https", true},
    {"voice gateway strips :80", false},
    {"voice gateway strips :443", false},
    {"voice snowflake parse", true},
    {"voice binary header", false},
    {"json utf8 bom", true},
    {"json parse", true},
    {"json roundtrip", true},
    {"websocket frame encode/decode", true},
    {"intent bit mapping", true},
    {"event name mapping", true},
    {"rate limit channel route", true},
    {"rate limit guild route", true},
    {"multipart form encode", true},
    {"semver compare", true},
    {"semver parse v-prefix", true},
    {"semver valid", true},
    {"replace_file unlocked", true},
    {"replace_file contents", true},
    {"readable runtime error", true},
    {"gateway event camel mapping", true},
    {"aes256-gcm roundtrip", true},
    {"udp bind any", true},
    {"udp loopback", true},
    {"voice rtp encrypt/decrypt", false},
    {"opus pcm roundtrip encode", false},
};

ProcessOptions with_temp(const std::string& temporary) {
    ProcessOptions options;
    options.env["KILN_LOG"] = "off";
    options.env["TMPDIR"] = temporary;
    return options;
}

TEST(SelfTestCommand, RunsEveryAvailableCheckAndSaysWhichDidNotRun) {
    TempDir temporary;
    const auto result = run_rvl({"test"}, with_temp(temporary.path()));
    std::string expected = "Ravelin self-tests\n\n";
    int ran = 0;
    int not_run = 0;
    for (const auto& [name, available] : kChecks) {
        if (available) {
            expected += "  PASS  " + name + "\n";
            ++ran;
        } else {
            const bool stream = name.starts_with("opus");
            expected += "  ----  " + name + " (not run: needs the " +
                        (stream ? "stream player" : "voice connection") +
                        ", not in this build yet)\n";
            ++not_run;
        }
    }
    expected += "\n" + std::to_string(ran) + " passed, 0 failed\n" + std::to_string(not_run) +
                " not run (their components are not in this build yet)\n";
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(temporary.file("ravelin-replace-test")));
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

TEST(SelfTestCommand, AMissingTemporaryFolderEndsTheSuiteWithAnErrorBlock) {
    TempDir base;
    const auto result = run_rvl({"test"}, with_temp(base.file("missing")));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out.find("passed,"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  PASS  semver valid\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("replace_file"), std::string::npos) << result.out;
    EXPECT_EQ(result.err,
              "Runtime Error\n\nModule: ravelin\nFunction: main\n\nError:\n"
              "The temporary folder " +
                  base.file("missing") + " does not exist or is not a folder\n\n");
}

}  // namespace
