#include "setup/installer.hpp"

#include <cstdio>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "runtime/embedded_modules.hpp"
#include "setup/file_replacement.hpp"
#include "setup/install_layout.hpp"
#include "setup/install_manifest.hpp"
#include "setup/release_site.hpp"
#include "setup/user_path.hpp"

namespace kiln::setup {

namespace {

constexpr const char* kStage = "install";

class StepReporter {
  public:
    explicit StepReporter(const InstallProgress& progress) : progress_(progress) {}

    void step(const std::string& message, double fraction) {
        if (progress_) {
            progress_(kStage, message, fraction);
            return;
        }
        const std::string line = "  " + message + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    // Progress inside a step, reported only to a callback.
    void detail(const std::string& message, double fraction) {
        if (progress_) {
            progress_(kStage, message, fraction);
        }
    }

  private:
    const InstallProgress& progress_;
};

Error io_error(std::string message) {
    return Error(kErrIo, "ravelin", "setup", std::move(message));
}

// Keeps the program of the release being replaced, and its version in versions/previous.txt.
void back_up_current_release() {
    const std::string previous = installed_release_version();
    if (previous.empty()) {
        return;
    }
    const std::string folder = platform::join_path(versions_dir(), previous);
    platform::create_directories(folder);
    const std::string program = installed_program_path();
    if (platform::path_exists(program)) {
        copy_file_to(program,
                     platform::join_path(folder, platform::executable_file_name(kProgramName)));
    }
    write_file_atomic(platform::join_path(versions_dir(), "previous.txt"), previous);
}

Error write_modules(const std::string& release_folder, StepReporter& reporter) {
    const auto modules = embedded_modules();
    std::size_t written = 0;
    for (const auto& module : modules) {
        const std::string path = platform::join_path(modules_dir(), module.chunk_name);
        if (!platform::create_directories(platform::parent_path(path)) ||
            !write_file_atomic(path, {module.source, module.source_length})) {
            return io_error("Could not write " + path);
        }
        copy_file_to(path, platform::join_path(platform::join_path(release_folder, "modules"),
                                               module.chunk_name));
        ++written;
        reporter.detail("Writing Discord module", 0.58 + 0.12 * static_cast<double>(written) /
                                                             static_cast<double>(modules.size()));
    }
    return {};
}

}  // namespace

Error install_from(const std::string& exe_path, const InstallProgress& progress) {
    if (!platform::path_exists(exe_path)) {
        return io_error("Runtime payload is missing: " + exe_path);
    }
    std::string root;
    if (Error error = find_install_root(root)) {
        return error;
    }
    StepReporter reporter(progress);
    back_up_current_release();

    const std::string release_folder = platform::join_path(versions_dir(), kReleaseVersion);
    for (const std::string& folder :
         {bin_dir(), modules_dir(), config_dir(), cache_dir(), logs_dir(), release_folder}) {
        if (!platform::create_directories(folder)) {
            return io_error("Could not create " + folder);
        }
    }

    reporter.step("Copying runtime", 0.42);
    if (Error error = install_file(exe_path, installed_program_path())) {
        return error;
    }
    reporter.step("Installing CLI alias", 0.50);
    if (Error error = install_file(exe_path, installed_alias_path())) {
        return error;
    }
    reporter.step("Writing Discord module", 0.58);
    if (Error error = write_modules(release_folder, reporter)) {
        return error;
    }
    reporter.step("Updating PATH", 0.72);
    if (Error error = add_to_user_path(bin_dir())) {
        return error;
    }
    reporter.step("Writing install manifest", 0.76);
    if (Error error = write_manifest()) {
        return error;
    }
    copy_file_to(exe_path,
                 platform::join_path(release_folder, platform::executable_file_name(kProgramName)));
    return {};
}

}  // namespace kiln::setup
