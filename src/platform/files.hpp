#pragma once

#include <optional>
#include <string>

namespace kiln::platform {

// Creates a directory and its missing parents; true when a directory exists there afterwards.
bool create_directories(const std::string& path);
bool is_directory(const std::string& path);
// True for a symbolic link itself (the link is not followed).
bool is_symlink(const std::string& path);

// Removes a file or a link (never what a link points to); true when nothing is left at path.
bool remove_file(const std::string& path);
// Removes a directory with everything inside it; links inside are removed, never followed. True
// when nothing is left at path.
bool remove_tree(const std::string& path);

// Renames `from` to `to` in one step, replacing an existing `to` (also a program that is running:
// it keeps running from the old file).
bool rename_replace(const std::string& from, const std::string& to);
// Makes the entries of a directory (a finished rename or creation) durable on disk.
bool sync_directory(const std::string& path);

// Permission bits of a file (links followed), or -1 when it cannot be examined.
int file_mode(const std::string& path);
bool set_file_mode(const std::string& path, int mode);
// Size in bytes of a regular file, or -1.
long long file_size(const std::string& path);
// True when both paths name the same file (after following links).
bool same_file(const std::string& a, const std::string& b);

// Copies the bytes of `source` to a new or truncated `target` with the source's permission bits,
// and flushes the target to disk. A failed copy removes what it wrote.
bool copy_file(const std::string& source, const std::string& target);

// Creates the symbolic link `link` pointing at `target`; fails when `link` exists.
bool create_symlink(const std::string& target, const std::string& link);
// The text of a symbolic link; nothing when `link` is not one.
std::optional<std::string> read_symlink(const std::string& link);

// Depth-first search under `root`, entries in name order, for a regular file called `name`
// (links are neither followed nor matched). Returns its path or "".
std::string find_file_named(const std::string& root, const std::string& name);

}  // namespace kiln::platform
