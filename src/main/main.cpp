// Process entry: titles the terminal, initialises the one Runtime, dispatches the command line.
#include <cstdio>
#include <exception>
#include <memory>

#include "cli/cli.hpp"
#include "platform/console.hpp"
#include "platform/memory.hpp"
#include "runtime/runtime.hpp"

namespace {

void print_error(const kiln::Error& error) {
    std::string text = error.format() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    kiln::platform::configure_allocator();
    // Line-buffered even into a pipe or a log collector, so print() output appears as it happens
    // and keeps its order with lines written straight to the descriptor (runtime.writeStdout).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    kiln::platform::set_console_title("Ravelin");
    int exit_code = 0;
    bool pause = false;
    {
        std::unique_ptr<kiln::Runtime> runtime;
        std::unique_ptr<kiln::Cli> cli;
        try {
            runtime = std::make_unique<kiln::Runtime>();
            kiln::Error error = runtime->initialize();
            if (!error.ok()) {
                print_error(error);
                exit_code = 1;
                pause = kiln::platform::console_is_private();
            } else {
                cli = std::make_unique<kiln::Cli>(runtime.get());
                exit_code = cli->run(argc, argv);
                pause = cli->pause_on_exit() ||
                        (exit_code != 0 && kiln::platform::console_is_private());
            }
        } catch (const std::exception& exception) {
            print_error(kiln::Error(kiln::kErrRuntime, "ravelin", "main", exception.what()));
            exit_code = 1;
            pause = kiln::platform::console_is_private();
        }
        cli.reset();
        runtime.reset();
    }
    if (pause) {
        kiln::platform::wait_for_key();
    }
    return exit_code;
}
