#include "setup/file_replacement.hpp"

#include "platform/file_writer.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace kiln::setup {

namespace {

std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Renames a finished temporary file over its target and makes the rename durable.
bool commit_rename(const std::string& temporary, const std::string& target) {
    if (!platform::rename_replace(temporary, target)) {
        return false;
    }
    platform::sync_directory(platform::parent_path(target));
    return true;
}

}  // namespace

bool copy_file_to(const std::string& source, const std::string& target) {
    platform::create_directories(platform::parent_path(target));
    return platform::copy_file(source, target);
}

bool replace_file(const std::string& source, const std::string& target) {
    platform::create_directories(platform::parent_path(target));
    const std::string next = target + ".new";
    if (!platform::copy_file(source, next)) {
        return false;
    }
    return commit_rename(next, target);
}

Error install_file(const std::string& source, const std::string& target) {
    if (replace_file(source, target)) {
        return {};
    }
    if (!platform::path_exists(target + ".new")) {
        return Error(kErrIo, "ravelin", "setup", "Could not install " + file_name_of(target));
    }
    return Error(kErrIo, "ravelin", "setup",
                 "Could not replace " + target +
                     " (file is in use). Close running bots, then copy " + target + ".new" +
                     " over it.");
}

bool write_file_atomic(const std::string& path, std::string_view content, int mode) {
    const std::string temporary = path + ".tmp";
    platform::FileWriter file;
    bool written = file.open(temporary, mode) && file.write(content) && file.sync() &&
                   file.close() && platform::set_file_mode(temporary, mode);
    if (written && commit_rename(temporary, path)) {
        return true;
    }
    file.close();
    platform::remove_file(temporary);
    return false;
}

}  // namespace kiln::setup
