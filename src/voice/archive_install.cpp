// Archives of extra tools, unpacked by the system's tar.
//
// Invariants: nothing is extracted before tar has listed every member and each one was found to
// be a plain file or folder below the extract folder; the tools folder only ever receives a
// complete program by rename.
#include "voice/archive_install.hpp"

#include <vector>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/program_run.hpp"
#include "voice/archive_members.hpp"
#include "voice/download_meter.hpp"
#include "voice/extra_tools.hpp"

namespace kiln::discordvoice {

namespace {

constexpr int kTarTimeoutMs = 120000;
constexpr std::size_t kMaxListing = 16 * 1024 * 1024;

Error setup_error(std::int32_t code, std::string message) {
    return Error(code, "setup", "installExtras", std::move(message));
}

// Runs tar with `args`; a failure to start, a timeout or a non-zero exit is an error.
Error run_tar(const std::vector<std::string>& args, std::string& output) {
    const std::string tar = platform::search_path(platform::executable_file_name("tar"));
    if (tar.empty()) {
        return setup_error(kErrRuntime,
                           "tar was not found on PATH; it is needed to unpack "
                           "the archive");
    }
    // Standard error is left out: a warning line would not pair with a member of the listing.
    platform::CapturedRun run =
        platform::run_captured(tar, "tar", args, kTarTimeoutMs, kMaxListing, false);
    if (!run.started) {
        return setup_error(kErrRuntime, "Could not start " + tar);
    }
    if (run.timed_out) {
        return setup_error(kErrRuntime, "Timed out extracting archive");
    }
    if (run.exit_code != 0) {
        return setup_error(kErrRuntime, "tar failed on the downloaded archive (exit code " +
                                            std::to_string(run.exit_code) + ")");
    }
    output = std::move(run.output);
    return {};
}

}  // namespace

bool install_program_file(const std::string& source, const std::string& target) {
    const std::string temporary = target + ".tmp";
    if (platform::copy_file(source, temporary) && platform::set_file_mode(temporary, 0755) &&
        platform::rename_replace(temporary, target)) {
        platform::sync_directory(platform::parent_path(target));
        return true;
    }
    platform::remove_file(temporary);
    return false;
}

Error install_from_archive(const ExtraTool& tool, const std::string& archive,
                           const std::string& work_folder, const std::string& tools_folder,
                           DownloadMeter& meter) {
    meter.status("Extracting archive...");
    const std::string extract = platform::join_path(work_folder, "extract");
    platform::remove_tree(extract);
    if (!platform::create_directories(extract)) {
        return setup_error(kErrIo, "Could not create " + extract);
    }
    std::string names;
    std::string long_listing;
    // -P lists names as stored, so an absolute name shows as one.
    Error error = run_tar({"-tPf", archive}, names);
    if (!error) {
        error = run_tar({"-tvPf", archive}, long_listing);
    }
    if (!error) {
        error = check_archive_members(names, long_listing);
    }
    std::string ignored;
    if (!error) {
        error = run_tar({"-xf", archive, "-C", extract}, ignored);
    }
    if (!error) {
        const std::string primary = platform::find_file_named(extract, tool.primary_file);
        if (primary.empty()) {
            error = setup_error(
                kErrIo, std::string(tool.primary_file) + " was not inside the downloaded archive");
        } else {
            meter.status("Installing files...");
            platform::create_directories(tools_folder);
            if (!install_program_file(primary,
                                      platform::join_path(tools_folder, tool.primary_file))) {
                error = setup_error(kErrIo, std::string("Could not install ") + tool.primary_file);
            }
        }
    }
    if (!error && tool.secondary_file != nullptr) {
        const std::string secondary = platform::find_file_named(extract, tool.secondary_file);
        if (!secondary.empty()) {
            install_program_file(secondary, platform::join_path(tools_folder, tool.secondary_file));
        }
    }
    platform::remove_tree(extract);
    return error;
}

}  // namespace kiln::discordvoice
