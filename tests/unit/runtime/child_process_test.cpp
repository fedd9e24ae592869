#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "runtime/child_process.hpp"

namespace {

using kiln::ChildProcess;

std::optional<std::string> read_line_within(ChildProcess& child, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto line = child.read_line(20))
            return line;
    }
    return std::nullopt;
}

TEST(ChildProcess, StartFailuresAreErrors) {
    ChildProcess child;
    auto error = child.start("/no/such/program", {}, {}, true);
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.module, "runtime");
    EXPECT_EQ(error.function, "ChildProcess.start");
    EXPECT_EQ(error.message, "CreateProcess failed");
    EXPECT_FALSE(child.running());
    EXPECT_FALSE(child.read_line(0).has_value());
}

// A C string ends at its first NUL byte: a program name, argument or environment entry holding
// one would reach the child cut short, so the start fails with a clear error instead.
TEST(ChildProcess, NulBytesAreRefusedNotCut) {
    using namespace std::string_literals;
    struct Case {
        std::string file;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char* message;
    };
    const Case cases[] = {
        {"sh", {"-c", "echo started > never\0.txt"s}, {}, "Argument 2 contains a NUL byte"},
        {"sh\0 -c true"s, {}, {}, "The program name contains a NUL byte"},
        {"sh",
         {"-c", "true"},
         {{"KILN_TEST", "a\0b"s}},
         "Environment variable KILN_TEST contains a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ChildProcess child;
        const kiln::Error error = child.start(c.file, c.args, c.env, true);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.function, "ChildProcess.start");
        EXPECT_FALSE(child.running());
        EXPECT_EQ(child.pid(), 0);
    }
}

TEST(ChildProcess, LinesAreSplitAndCarriageReturnsDropped) {
    ChildProcess child;
    ASSERT_TRUE(child.start("sh", {"-c", "printf 'a\\r\\nb\\nrest'"}, {}, true).ok());
    EXPECT_EQ(read_line_within(child, 5000), "a");
    EXPECT_EQ(child.read_line(0), "b") << "a second buffered line needs no pipe read";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(child.read_line(0).has_value()) << "a partial last line is never returned";
}

TEST(ChildProcess, StandardErrorIsMergedOnlyWhenAsked) {
    for (bool merge : {true, false}) {
        ChildProcess child;
        ASSERT_TRUE(child.start("sh", {"-c", "echo err >&2; echo out"}, {}, merge).ok());
        auto first = read_line_within(child, 5000);
        EXPECT_EQ(first, merge ? "err" : "out");
    }
}

TEST(ChildProcess, ReadBytesHonoursTheTimeoutAndProcessEnd) {
    ChildProcess child;
    ASSERT_TRUE(child.start("sh", {"-c", "printf 0123456789; sleep 5"}, {}, false).ok());
    char buffer[64];
    auto start = std::chrono::steady_clock::now();
    size_t count = child.read_bytes(buffer, sizeof buffer, 200);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(std::string(buffer, count), "0123456789");
    EXPECT_LT(waited, std::chrono::seconds(3));

    ChildProcess quick;
    ASSERT_TRUE(quick.start("sh", {"-c", "printf xyz"}, {}, false).ok());
    count = quick.read_bytes(buffer, sizeof buffer, -1);  // returns once the child has ended
    EXPECT_EQ(std::string(buffer, count), "xyz");
}

TEST(ChildProcess, CloseTerminatesAndReaps) {
    ChildProcess child;
    ASSERT_TRUE(child.start("sleep", {"30"}, {}, true).ok());
    pid_t pid = child.pid();
    EXPECT_TRUE(child.running());
    child.close();
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.pid(), pid) << "the pid keeps its value";
    // Reaped: no zombie is left for this pid.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    child.close();  // idempotent
}

TEST(ChildProcess, EnvironmentOverridesMergeWithTheInheritedOnes) {
    setenv("KILN_TEST_INHERITED", "kept", 1);
    setenv("KILN_TEST_REPLACED", "old", 1);
    auto entries = kiln::platform::merged_environment({{"KILN_TEST_REPLACED", "new"}, {"A", "1"}});
    auto count = [&](const std::string& entry) {
        return std::count(entries.begin(), entries.end(), entry);
    };
    EXPECT_EQ(count("KILN_TEST_INHERITED=kept"), 1);
    EXPECT_EQ(count("KILN_TEST_REPLACED=old"), 0);
    EXPECT_EQ(count("KILN_TEST_REPLACED=new"), 1);
    EXPECT_EQ(entries.back(), "KILN_TEST_REPLACED=new") << "overrides come last, sorted by name";

    ChildProcess child;
    ASSERT_TRUE(child
                    .start("sh", {"-c", "echo $KILN_TEST_INHERITED-$KILN_TEST_REPLACED"},
                           {{"KILN_TEST_REPLACED", "new"}}, true)
                    .ok());
    EXPECT_EQ(read_line_within(child, 5000), "kept-new");
}

TEST(ChildProcess, ResolveExecutable) {
    EXPECT_EQ(kiln::resolve_executable(""), "");
    EXPECT_EQ(kiln::resolve_executable("/bin/sh"), "/bin/sh");
    EXPECT_EQ(kiln::resolve_executable("/no/such/file"), "");
    std::string sh = kiln::resolve_executable("sh");
    EXPECT_FALSE(sh.empty());
    EXPECT_EQ(sh.substr(sh.size() - 3), "/sh");
    EXPECT_EQ(kiln::resolve_executable("kiln-no-such-program"), "");
}

TEST(ChildProcess, KeepsTheExitStatusOfAChildThatEndedByItself) {
    struct Case {
        const char* script;
        std::optional<int> status;
    };
    const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess child;
        ASSERT_TRUE(child.start("sh", {"-c", c.script}, {}, false).ok());
        EXPECT_FALSE(child.exit_status().has_value());
        char buffer[8];
        EXPECT_EQ(child.read_bytes(buffer, sizeof buffer, 10000), 0u);
        EXPECT_FALSE(child.running());
        EXPECT_EQ(child.exit_status(), c.status);
    }
    ChildProcess killed;
    ASSERT_TRUE(killed.start("sh", {"-c", "sleep 30"}, {}, false).ok());
    killed.close();
    EXPECT_FALSE(killed.exit_status().has_value()) << "terminated by close, not ended by itself";
}

TEST(ChildProcess, ReadBytesTakesEverythingWrittenBeforeTheEnd) {
    // Output followed at once by the end, read the way the stream player reads: a short read
    // from a child that is no longer running means its output is over, so nothing written
    // before the end may be left behind in the pipe.
    for (int round = 0; round < 20; ++round) {
        ChildProcess child;
        ASSERT_TRUE(child.start("sh", {"-c", "head -c 50000 /dev/zero"}, {}, false).ok());
        std::string out(60000, 'x');
        std::size_t total = 0;
        for (;;) {
            const std::size_t got = child.read_bytes(out.data() + total, 3840, 5000);
            total += got;
            if ((got < 3840 && !child.running()) || out.size() - total < 3840) {
                break;
            }
        }
        ASSERT_EQ(total, 50000u);
    }
}

}  // namespace
