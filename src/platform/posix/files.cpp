// Files and folders on POSIX: creation, removal without following links, atomic replacement by
// rename(2), fsync of a folder after a rename, permission bits and symbolic links.
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/file_writer.hpp"
#include "platform/paths.hpp"

namespace kiln::platform {

namespace {

// Names inside a directory, without "." and "..", sorted; nothing when it cannot be read.
std::optional<std::vector<std::string>> directory_entries(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool lstat_of(const std::string& path, struct stat& info) {
    return !path.empty() && lstat(path.c_str(), &info) == 0;
}

}  // namespace

bool create_directories(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    if (is_directory(path)) {
        return true;
    }
    const std::string parent = parent_path(path);
    if (!parent.empty() && parent != path && !create_directories(parent)) {
        return false;
    }
    if (mkdir(path.c_str(), 0755) == 0) {
        return true;
    }
    return errno == EEXIST && is_directory(path);
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_symlink(const std::string& path) {
    struct stat info {};
    return lstat_of(path, info) && S_ISLNK(info.st_mode);
}

bool remove_file(const std::string& path) {
    if (unlink(path.c_str()) == 0) {
        return true;
    }
    struct stat info {};
    return errno == ENOENT || !lstat_of(path, info);
}

bool remove_tree(const std::string& path) {
    struct stat info {};
    if (!lstat_of(path, info)) {
        return true;
    }
    if (!S_ISDIR(info.st_mode)) {
        return remove_file(path);
    }
    bool all_removed = true;
    if (auto names = directory_entries(path)) {
        for (const auto& name : *names) {
            all_removed = remove_tree(join_path(path, name)) && all_removed;
        }
    }
    return all_removed && rmdir(path.c_str()) == 0;
}

bool rename_replace(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool sync_directory(const std::string& path) {
    const int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

int file_mode(const std::string& path) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 07777);
}

bool set_file_mode(const std::string& path, int mode) {
    return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

long long file_size(const std::string& path) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<long long>(info.st_size);
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return !a.empty() && !b.empty() && stat(a.c_str(), &first) == 0 &&
           stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool copy_file(const std::string& source, const std::string& target) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(in);
        return false;
    }
    const int mode = static_cast<int>(info.st_mode & 0777);
    FileWriter out;
    bool copied = out.open(target, mode);
    std::vector<char> buffer(256 * 1024);
    while (copied) {
        const ssize_t count = read(in, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            copied = count == 0;
            break;
        }
        copied = out.write({buffer.data(), static_cast<size_t>(count)});
    }
    close(in);
    // An existing target keeps its old bits through O_TRUNC: set them explicitly.
    copied = copied && out.sync() && out.close() && set_file_mode(target, mode);
    if (!copied) {
        out.close();
        remove_file(target);
    }
    return copied;
}

bool create_symlink(const std::string& target, const std::string& link) {
    return symlink(target.c_str(), link.c_str()) == 0;
}

std::optional<std::string> read_symlink(const std::string& link) {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string find_file_named(const std::string& root, const std::string& name) {
    auto names = directory_entries(root);
    if (!names) {
        return {};
    }
    std::vector<std::string> folders;
    for (const auto& entry : *names) {
        const std::string path = join_path(root, entry);
        struct stat info {};
        if (!lstat_of(path, info)) {
            continue;
        }
        if (S_ISREG(info.st_mode) && entry == name) {
            return path;
        }
        if (S_ISDIR(info.st_mode)) {
            folders.push_back(path);
        }
    }
    for (const auto& folder : folders) {
        if (std::string found = find_file_named(folder, name); !found.empty()) {
            return found;
        }
    }
    return {};
}

}  // namespace kiln::platform
