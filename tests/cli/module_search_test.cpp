// How require finds modules: native ones, files in the module folders, then the embedded library.
#include <gtest/gtest.h>

#include <string>

#include "support/run_process.hpp"

namespace {

using kiln::test::ProcessOptions;
using kiln::test::run_rvl;
using kiln::test::TempDir;

// Writes source as t.lua in dir, runs `rvl run t.lua` from that folder and returns only what the
// script printed. KILN_LOG is set after the caller's env is moved in, so it always overrides a
// KILN_LOG passed by a test. A nonzero exit is reported but the output is still returned.
std::string script_output(const TempDir& dir, const std::string& source,
                          std::map<std::string, std::string> env = {}) {
    dir.write("t.lua", source);
    ProcessOptions options;
    options.cwd = dir.path();
    options.env = std::move(env);
    options.env["KILN_LOG"] = "warn";
    auto result = run_rvl({"run", "t.lua"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string banner = "Ravelin Runtime\nVersion 1.0.0\n\nStarting t.lua...\n\n";
    // The min keeps substr from throwing std::out_of_range: if output is shorter than the banner,
    // the start equals the size and the result is empty.
    return result.out.substr(std::min(result.out.size(), banner.size()));
}

// The temp folder holds only t.lua, yet the first searcher still finds discord.util and reports
// discord/util.lua as its second value. The module must therefore come from the embedded library,
// and require('ravelin') and require('discord') must give the same table.
TEST(ModuleSearch, EmbeddedLibraryLoadsWithNoFilesOnDisk) {
    TempDir dir;
    EXPECT_EQ(script_output(dir,
                            "local util = require('discord.util')\n"
                            "print(type(util), select(2, package.searchers[1]('discord.util')))\n"
                            "print(require('ravelin') == require('discord'))\n"),
              "table\tdiscord/util.lua\ntrue\n");
}

TEST(ModuleSearch, DiskCopiesOverrideTheEmbeddedOnes) {
    struct Case {
        const char* where;
        std::string file;
        bool use_module_path;
    };
    // Each case puts the module in one disk location. The expected "disk\tdiscord.util" shows that
    // the disk copy won over the embedded one and that the module received its dotted name as
    // `...`.
    const Case cases[] = {
        {"cwd/modules/<name>.lua", "modules/discord/util.lua", false},
        {"cwd/modules/<name>/init.lua", "modules/discord/util/init.lua", false},
        {"cwd/<name>.lua", "discord/util.lua", false},
        {"KILN_MODULE_PATH", "custom/discord/util.lua", true},
    };
    for (const auto& test : cases) {
        TempDir dir;
        dir.write(test.file, "return { origin = 'disk', name = ... }\n");
        std::map<std::string, std::string> env;
        if (test.use_module_path)
            env["KILN_MODULE_PATH"] = dir.file("custom");
        EXPECT_EQ(script_output(dir,
                                "local m = require('discord.util')\n"
                                "print(m.origin, m.name)\n",
                                env),
                  "disk\tdiscord.util\n")
            << test.where;
    }
}

TEST(ModuleSearch, NativeModulesAndMissingOnes) {
    TempDir dir;
    dir.write("modules/json.lua", "return 'shadow'\n");  // native names win over files
    // json must still be the native module, with an encode function, and repeated requires must
    // give one cached value. A missing module's error must contain a newline-tab line "no kiln
    // module '<name>'".
    EXPECT_EQ(
        script_output(dir,
                      "print(type(require('json').encode), require('json') == require('json'))\n"
                      "print(package.preload.runtime ~= nil)\n"
                      "local ok, err = pcall(require, 'nope.mod')\n"
                      "print(ok, err:find(\"\\n\\tno kiln module 'nope.mod'\", 1, true) ~= nil)\n"),
        "function\ttrue\ntrue\nfalse\ttrue\n");
}

TEST(ModuleSearch, ErrorsInsideModulesNameTheirChunk) {
    TempDir dir;
    dir.write("modules/broken.lua", "error('inside module')\n");
    std::string out = script_output(dir,
                                    "local ok, err = pcall(require, 'broken')\n"
                                    "print(ok, err)\n");
    EXPECT_NE(out.find("false\t"), std::string::npos) << out;
    EXPECT_NE(out.find("modules/broken.lua:1: inside module"), std::string::npos) << out;
}

}  // namespace
