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

// Every check, in the order they run.
const std::vector<std::string> kChecks = {
    "sha1(abc)",
    "sha256(abc)",
    "base64 hello",
    "websocket accept key (RFC 6455)",
    "url parse https",
    "voice gateway strips :80",
    "voice gateway strips :443",
    "voice snowflake parse",
    "voice binary header",
    "json utf8 bom",
    "json parse",
    "json roundtrip",
    "websocket frame encode/decode",
    "intent bit mapping",
    "event name mapping",
    "rate limit channel route",
    "rate limit guild route",
    "multipart form encode",
    "semver compare",
    "semver parse v-prefix",
    "semver valid",
    "replace_file unlocked",
    "replace_file contents",
    "readable runtime error",
    "gateway event camel mapping",
    "aes256-gcm roundtrip",
    "udp bind any",
    "udp loopback",
    "voice rtp encrypt/decrypt",
    "opus pcm roundtrip encode",
};

// Logging is off, so the suite's standard error holds only a runtime error block. TMPDIR points
// every temporary file the checks create at the given folder.
ProcessOptions with_temp(const std::string& temporary) {
    ProcessOptions options;
    options.env["KILN_LOG"] = "off";
    options.env["TMPDIR"] = temporary;
    return options;
}

// The expected text is rebuilt from kChecks in order. The count 30 is hard-coded and equals the 30
// entries, so adding a check means updating both.
TEST(SelfTestCommand, RunsEveryCheckAndEveryOnePasses) {
    TempDir temporary;
    const auto result = run_rvl({"test"}, with_temp(temporary.path()));
    std::string expected = "Ravelin self-tests\n\n";
    for (const std::string& name : kChecks) {
        expected += "  PASS  " + name + "\n";
    }
    expected += "\n30 passed, 0 failed\n";
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    // The folder must also be empty afterwards, so every check that makes a temporary file,
    // including ravelin-replace-test, has to remove it.
    EXPECT_FALSE(std::filesystem::exists(temporary.file("ravelin-replace-test")));
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

// With TMPDIR missing, checks up to "semver valid" still pass, but the run stops at the first
// replace_file check. No replace_file line or summary is printed; instead stderr gets the Runtime
// Error block naming the folder and exit code 1.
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
