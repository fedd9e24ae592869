#include "platform/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace kiln::platform {

std::string executable_path() {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        return {};
    }
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string current_directory() {
    std::vector<char> buffer(PATH_MAX + 1);
    if (getcwd(buffer.data(), buffer.size()) == nullptr) {
        return {};
    }
    return std::string(buffer.data());
}

bool path_exists(const std::string& path) {
    struct stat info {};
    return !path.empty() && (stat(path.c_str(), &info) == 0 || lstat(path.c_str(), &info) == 0);
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string parent_path(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {};
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string join_path(const std::string& base, const std::string& child) {
    if (base.empty()) {
        return child;
    }
    if (base.back() == '/') {
        return base + child;
    }
    return base + "/" + child;
}

bool has_directory_part(const std::string& path) {
    return path.find('/') != std::string::npos;
}

std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

void set_env(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}

std::string home_directory() {
    if (auto value = get_env("HOME"); value && !value->empty()) {
        return *value;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return {};
}

std::string temporary_directory() {
    if (auto value = get_env("TMPDIR"); value && !value->empty()) {
        return *value;
    }
    return "/tmp";
}

std::string local_app_data() {
    for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME"}) {
        if (auto value = get_env(name); value && value->starts_with('/')) {
            return *value;
        }
    }
    const std::string home = home_directory();
    if (!home.starts_with('/')) {
        return {};
    }
    return join_path(join_path(home, ".local"), "share");
}

CreateResult create_new_file(const std::string& path, std::string_view content) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno == EEXIST ? CreateResult::AlreadyExists : CreateResult::Failed;
    }
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            close(fd);
            unlink(path.c_str());
            return CreateResult::Failed;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (close(fd) != 0) {
        unlink(path.c_str());
        return CreateResult::Failed;
    }
    return CreateResult::Created;
}

bool read_file(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return false;
    }
    std::string content;
    if (info.st_size > 0) {
        content.reserve(static_cast<size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0) {
            close(fd);
            return false;
        }
        if (count == 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    out = std::move(content);
    return true;
}

}  // namespace kiln::platform
