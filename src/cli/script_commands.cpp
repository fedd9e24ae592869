// `rvl run` and `rvl init`.
#include <cstdio>

#include "cli/cli.hpp"
#include "cli/starter_script.hpp"
#include "platform/paths.hpp"
#include "runtime/runtime.hpp"

namespace kiln {

namespace {

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string default_script() {
    for (const char* candidate : {"bot.lua", "main.lua"}) {
        if (platform::path_exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

}  // namespace

int Cli::cmd_run(const std::string& requested) {
    std::string script = requested.empty() ? default_script() : requested;
    if (script.empty()) {
        return report_error(
            Error(kErrInvalid, "ravelin", "run", "Missing script. Usage: rvl run bot.lua"));
    }
    print(std::string("Ravelin Runtime\n") + "Version " + Runtime::kVersion + "\n\n" + "Starting " +
          script + "...\n\n");
    if (Error error = runtime_->run_file(script); !error.ok()) {
        return report_error(error);
    }
    return runtime_->run_loop_if_needed();
}

int Cli::cmd_init(const std::string& file) {
    const std::string target = file.empty() ? "bot.lua" : file;
    switch (platform::create_new_file(target, kStarterScript)) {
        case platform::CreateResult::AlreadyExists:
            return report_error(Error(kErrIo, "ravelin", "init", target + " already exists"));
        case platform::CreateResult::Failed:
            return report_error(Error(kErrIo, "ravelin", "init", "Could not write " + target));
        case platform::CreateResult::Created:
            break;
    }
    print("Olusturuldu: " + target + "\n" + "DISCORD_TOKEN ayarlayip calistirin:\n" + "  rvl run " +
          target + "\n");
    return 0;
}

}  // namespace kiln
