#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiln::platform {

// Full path of the running executable; empty when it cannot be determined.
std::string executable_path();
std::string current_directory();
// True when any file-system entry (file, directory, link target) exists at path.
bool path_exists(const std::string& path);
bool is_regular_file(const std::string& path);
// The parent directory of a path ("" when it has none).
std::string parent_path(const std::string& path);
std::string join_path(const std::string& base, const std::string& child);
bool has_directory_part(const std::string& path);

std::optional<std::string> get_env(const char* name);
// Sets an environment variable of this process (inherited by the programs it starts).
void set_env(const char* name, const std::string& value);

// The user's home folder: $HOME when set, else the account's entry; "" when neither is known.
std::string home_directory();
// The user's temporary folder: $TMPDIR when set, else /tmp. Not checked.
std::string temporary_directory();

// The per-user application data folder: $LOCALAPPDATA when set, else $XDG_DATA_HOME, else
// ~/.local/share. Relative values are ignored (they would depend on the current folder); ""
// when no absolute folder can be found.
std::string local_app_data();

enum class CreateResult { Created, AlreadyExists, Failed };

// Creates a new file holding `content`; never replaces an existing entry (the existence check and
// the creation are one step). A failed write removes the partial file.
CreateResult create_new_file(const std::string& path, std::string_view content);

// Reads a whole file in binary mode.
bool read_file(const std::string& path, std::string& out);

}  // namespace kiln::platform
