// Behaviour of scripts run by rvl: timers and the event loop, the runtime module, child processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_process.hpp"

namespace {

using kiln::test::ProcessOptions;
using kiln::test::run_rvl;
using kiln::test::TempDir;

// Cases are built positionally, so a case that sets stdin_data or env must first spell out
// exit_code and the fields before it.
struct ScriptCase {
    const char* name;
    std::string source;
    std::string expected_out;            // script output after the "Starting" banner
    std::string expected_err_substring;  // empty: standard error must be empty
    int exit_code = 0;
    // stdin_data is fed to the child's standard input, and env is the child's extra environment
    // before KILN_LOG is added.
    std::string stdin_data = {};
    std::map<std::string, std::string> env = {};
};

// Text that rvl prints before any script output. Every expected stdout is prefixed with it and
// compared exactly, so a change to the banner fails every case.
std::string run_output_prefix() {
    return "Ravelin Runtime\nVersion 1.0.0\n\nStarting t.lua...\n\n";
}

// Each case gets a fresh TempDir, so files and t.lua never carry over from one case to the next.
// Failures are tagged with the case name to show which entry broke.
void run_cases(const std::vector<ScriptCase>& cases) {
    for (const auto& test : cases) {
        TempDir dir;
        dir.write("t.lua", test.source);
        ProcessOptions options;
        options.cwd = dir.path();
        options.env = test.env;
        // Assigned after the case env is copied, so a KILN_LOG given in a case is always replaced
        // by warn.
        options.env["KILN_LOG"] = "warn";
        options.stdin_data = test.stdin_data;
        auto result = run_rvl({"run", "t.lua"}, options);
        // The exit code is checked against the case, and standard error is attached so a crash
        // shows its message next to the case name.
        EXPECT_EQ(result.exit_code, test.exit_code) << test.name << "\n" << result.err;
        EXPECT_EQ(result.out, run_output_prefix() + test.expected_out) << test.name;
        // An empty expected substring is the strict case: any text at all on standard error fails
        // it.
        if (test.expected_err_substring.empty()) {
            EXPECT_EQ(result.err, "") << test.name;
        } else {
            // Only a substring is matched, so timestamps or extra log lines around the expected
            // text do not fail the case.
            EXPECT_NE(result.err.find(test.expected_err_substring), std::string::npos)
                << test.name << "\n"
                << result.err;
        }
    }
}

TEST(ScriptLoop, TimersAndStopRules) {
    // Among the rules pinned here: equal due times fire in creation order, and zero and negative
    // delays both wait until the main chunk ends. clearTimer on an unknown, fired or already
    // cleared id does nothing. rt.stop() in the main chunk still lets the 1 ms timer run. A stop
    // inside a callback still lets the other callbacks of that batch run. A math.maxinteger delay
    // never fires, so the 20 ms timer has to stop the loop. The error checks only match the first
    // logged error line.
    run_cases({
        {"ends after the main chunk", "print('only')\n", "only\n", ""},
        {"equal due times run in creation order",
         "local rt = require('runtime')\n"
         "for _, n in ipairs({'a', 'b', 'c'}) do rt.setTimeout(function() print(n) end, 5) end\n",
         "a\nb\nc\n", ""},
        {"zero and negative delays run after the main chunk",
         "local rt = require('runtime')\n"
         "rt.setTimeout(function() print('zero') end, 0)\n"
         "rt.setTimeout(function() print('negative') end, -5)\n"
         "print('main')\n",
         "main\nzero\nnegative\n", ""},
        {"clearTimer cancels, and ignores unknown or fired ids",
         "local rt = require('runtime')\n"
         "local fired = rt.setTimeout(function() print('fired') end, 0)\n"
         "local id = rt.setTimeout(function() print('cancelled') end, 20)\n"
         "rt.clearTimer(id)\n rt.clearTimer(id)\n rt.clearTimer(12345)\n"
         "rt.setTimeout(function() rt.clearTimer(fired) print('done') end, 5)\n",
         "fired\ndone\n", ""},
        {"an interval that clears itself lets the program end",
         "local rt = require('runtime')\n local n = 0\n local id\n"
         "id = rt.setInterval(function() n = n + 1 print(n) if n == 3 then rt.clearTimer(id) end "
         "end, 0)\n",
         "1\n2\n3\n", ""},
        {"stop inside a callback ends the loop with timers pending",
         "local rt = require('runtime')\n"
         "rt.setTimeout(function() print('later') end, 5000)\n"
         "rt.setInterval(function() print('tick') end, 10000)\n"
         "rt.setTimeout(function() print('stopping') rt.stop() end, 1)\n"
         "rt.stop()\n",
         "stopping\n", ""},
        {"stop lets the rest of the batch run",
         "local rt = require('runtime')\n"
         "rt.setTimeout(function() rt.stop() print('first') end, 0)\n"
         "rt.setTimeout(function() print('second') end, 0)\n",
         "first\nsecond\n", ""},
        {"errors in callbacks are logged and the loop continues",
         "local rt = require('runtime')\n"
         "rt.setTimeout(function() error('bad timer') end, 0)\n"
         "rt.setTimeout(function() error({}) end, 1)\n"
         "rt.setTimeout(function() print('still running') end, 10)\n",
         "still running\n", "[ERROR] [scheduler] t.lua:2: bad timer"},
        {"timers created inside a coroutine",
         "local rt = require('runtime')\n"
         "rt.spawn(function() rt.setTimeout(function() print('from coroutine') end, 0) end)\n"
         "local co = coroutine.wrap(function() local id = rt.setInterval(function() end, 1) "
         "rt.clearTimer(id) coroutine.yield() end)\n co()\n",
         "from coroutine\n", ""},
        {"a delay too large to add to the clock means never, not now",
         "local rt = require('runtime')\n"
         "rt.setTimeout(function() print('never') end, math.maxinteger)\n"
         "rt.setInterval(function() print('never either') end, math.maxinteger)\n"
         "rt.setTimeout(function() print('stopping') rt.stop() end, 20)\n",
         "stopping\n", ""},
        {"a table error value falls back to the fixed text",
         "local rt = require('runtime')\n rt.setTimeout(function() error({}) end, 0)\n", "",
         "[ERROR] [scheduler] \nstack traceback:"},
    });
}

TEST(ScriptRuntimeModule, IdentificationLoggingFilesAndCoroutines) {
    // readFile on a missing file returns nil and a message rather than raising. spawn returns true
    // and the first yielded value, false and the error, or true and nil when nothing is yielded.
    // writeStdout stops at the NUL and stays ordered with print. For listenStdin, "\r\n" is
    // stripped and the unterminated "partial" is never delivered before the stop. Every callback
    // sees each line, in registration order. ensureVoiceTools passes whether or not ffmpeg is
    // installed, since either nil or the missing-ffmpeg message counts.
    run_cases({
        {"versions",
         "local rt = require('runtime')\n print(rt.name, rt.version, rt.moduleVersion)\n"
         "print(require('runtime') == rt)\n",
         "Ravelin\t1.0.0\t1.2.4\ntrue\n", ""},
        {"log levels and streams",
         "local rt = require('runtime')\n rt.log('warn', 'bot', 'x')\n rt.log(nil, nil, "
         "'hidden')\n",
         "", "] [WARN] [bot] x\n"},
        {"readFile",
         "local rt = require('runtime')\n print(rt.readFile('missing.txt'))\n"
         "print(#rt.readFile('t.lua') > 0)\n",
         "nil\tCould not read file\ntrue\n", ""},
        {"exePath", "print(require('runtime').exePath():match('/rvl$') ~= nil)\n", "true\n", ""},
        {"spawn returns the first yield or the error",
         "local rt = require('runtime')\n"
         "print(rt.spawn(function() coroutine.yield(42) end))\n"
         "local ok, err = rt.spawn(function() error('inside') end)\n print(ok, "
         "err:match('inside'))\n"
         "print(rt.spawn(function() end))\n",
         "true\t42\nfalse\tinside\ntrue\tnil\n", ""},
        {"writeStdout writes a line up to a NUL, in order with print",
         "local rt = require('runtime')\n print('before')\n print(rt.writeStdout('abc\\0def'))\n",
         "before\nabc\ntrue\n", ""},
        {"argument errors",
         "local rt = require('runtime')\n"
         "print((select(2, pcall(rt.setTimeout, 'x', 1))):match('bad argument #1 .*function "
         "expected, got string') ~= nil)\n"
         "print((select(2, pcall(rt.setTimeout, function() end, 1.5))):match('number has no "
         "integer representation') ~= nil)\n",
         "true\ntrue\n", ""},
        {"listenStdin alone does not keep the program alive",
         "require('runtime').listenStdin(function(line) print('got', line) end)\n print('main')\n",
         "main\n", ""},
        {"listenStdin delivers lines while something else keeps the loop running",
         "local rt = require('runtime')\n local n = 0\n"
         "rt.listenStdin(function(line) n = n + 1 print('got', line) if n == 2 then rt.stop() end "
         "end)\n rt.setTimeout(function() print('timeout') end, 10000)\n",
         "got\tone\ngot\ttwo\n", "", 0, "one\r\ntwo\npartial"},
        {"several listenStdin callbacks share one reader and see every line",
         "local rt = require('runtime')\n local n = 0\n"
         "rt.listenStdin(function(line) print('first', line) end)\n"
         "rt.listenStdin(function(line) n = n + 1 print('second', line) if n == 2 then rt.stop() "
         "end end)\n rt.setTimeout(function() end, 10000)\n",
         "first\ta\nsecond\ta\nfirst\tb\nsecond\tb\n", "", 0, "a\nb\n"},
        {"listenStdin's end function runs once, after the last line",
         "local rt = require('runtime')\n"
         "rt.listenStdin(function(line) print('got', line) end, function() print('end') rt.stop() "
         "end)\n rt.setTimeout(function() end, 10000)\n",
         "got\ta\ngot\tb\nend\n", "", 0, "a\nb\n"},
        {"ensureVoiceTools delivers its callback and releases the program",
         "require('runtime').ensureVoiceTools(function(err) print(err == nil or "
         "err:match('ffmpeg is not installed') ~= nil) end)\n",
         "true\n", ""},
    });
}

TEST(ScriptChildProcess, SpawnReadWriteKill) {
    // A child's output arrives later, so each case polls read(0) from an interval and clears the
    // interval once it has what it needs; otherwise the loop would never end. The env case shows
    // that FOO is replaced and KEEP is inherited. exitStatus gives nil and nil while running, code
    // and nil after a normal exit, and nil and the signal number after a kill. Calling kill twice
    // is tolerated, and afterwards read gives nil and write gives false. A missing file raises an
    // error, while a bad path returns nil and "CreateProcess failed".
    run_cases({
        {"sh -c output is read line by line",
         "local rt = require('runtime')\n"
         "local p = assert(rt.spawnProcess({ file = 'sh', args = { '-c', 'printf "
         "\"one\\r\\ntwo\\n\"' } }))\n"
         "local got = {}\n local id\n"
         "id = rt.setInterval(function() local line = p:read(0) if line then got[#got + 1] = line "
         "end "
         "if #got == 2 then rt.clearTimer(id) print(got[1], got[2]) end end, 5)\n",
         "one\ttwo\n", ""},
        {"env overrides replace one variable and keep the others",
         "local rt = require('runtime')\n"
         "local p = assert(rt.spawnProcess({ file = 'sh', args = { '-c', 'echo \"$FOO:$KEEP\"' }, "
         "env = { FOO = '1' } }))\n"
         "local id\n id = rt.setInterval(function() local line = p:read(10) if line then "
         "print(line) "
         "rt.clearTimer(id) end end, 5)\n",
         "1:kept\n",
         "",
         0,
         "",
         {{"FOO", "inherited"}, {"KEEP", "kept"}}},
        {"exitStatus gives the exit code or the ending signal once the child ended",
         "local rt = require('runtime')\n"
         "local a = assert(rt.spawnProcess({ file = 'sh', args = { '-c', 'exit 3' } }))\n"
         "local b = assert(rt.spawnProcess({ file = 'sh', args = { '-c', 'kill -9 $$' } }))\n"
         "print(a:exitStatus())\n"
         "local id\n id = rt.setInterval(function() if not a:running() and not b:running() then "
         "rt.clearTimer(id) print(a:exitStatus()) print(b:exitStatus()) end end, 5)\n",
         "nil\tnil\n3\tnil\nnil\t9\n", ""},
        {"write, running, kill and pid",
         "local rt = require('runtime')\n"
         "local p = assert(rt.spawnProcess({ file = 'cat' }))\n"
         "print(type(p:pid()), p:running(), p:write('echo me'))\n"
         "local id\n id = rt.setInterval(function() local line = p:read(0) if line then "
         "print(line) "
         "p:kill() p:kill() print(p:running(), p:read(0), p:write('x')) rt.clearTimer(id) end end, "
         "5)\n",
         "number\ttrue\ttrue\necho me\nfalse\tnil\tfalse\n", ""},
        {"missing file and a path that does not exist",
         "local rt = require('runtime')\n"
         "print(select(2, pcall(rt.spawnProcess, {})):match('file is required') ~= nil)\n"
         "print(rt.spawnProcess({ file = '/no/such/dir/prog' }))\n",
         "true\nnil\tCreateProcess failed\n", ""},
        {"a script error inside a required module",
         "local rt = require('runtime')\n local ok, err = pcall(require, 'no.such.module')\n"
         "print(ok, err:match(\"no kiln module 'no.such.module'\") ~= nil)\n",
         "false\ttrue\n", ""},
    });
}

}  // namespace
