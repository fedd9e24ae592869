// The user's PATH on this platform: links in ~/.local/bin, the folder that Debian and most
// distributions put on a login shell's PATH, point at the install's bin folder.
#include "setup/user_path.hpp"

#include <cstdio>
#include <vector>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "setup/install_layout.hpp"

namespace kiln::setup {

namespace {

// The size check keeps a lone "/" intact. "/a/b//" becomes "/a/b".
std::string_view without_trailing_slashes(std::string_view text) {
    while (text.size() > 1 && text.back() == '/') {
        text.remove_suffix(1);
    }
    return text;
}

void say(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// A link that an installation made: it points at a program in some install's bin folder.
bool is_installer_link(const std::string& link, const std::string& name) {
    // A link is recognised only by the suffix of its target text, whatever install folder comes
    // before it. A regular file or an unreadable link is never taken for one.
    const auto text = platform::read_symlink(link);
    return text && text->ends_with("/Ravelin/bin/" + name);
}

// Points `link` at `target`, replacing an installer's link in one step.
bool make_link(const std::string& target, const std::string& link) {
    // The new link is made under a ".new" name and renamed over the old one, so the command never
    // goes missing in between. A ".new" left over from an earlier run is removed first so that it
    // cannot block creation.
    const std::string temporary = link + ".new";
    platform::remove_file(temporary);
    if (!platform::create_symlink(target, temporary)) {
        return false;
    }
    if (!platform::rename_replace(temporary, link)) {
        platform::remove_file(temporary);
        return false;
    }
    // Syncing the parent folder makes the rename itself durable. Its result is not checked.
    platform::sync_directory(platform::parent_path(link));
    return true;
}

Error link_command(const std::string& dir, const std::string& links_dir, const std::string& name) {
    const std::string target = platform::join_path(dir, name);
    const std::string link = platform::join_path(links_dir, name);
    // A link already pointing at the target needs no work, so running the installer again is
    // quiet.
    if (platform::read_symlink(link) == target) {
        return {};
    }
    // A symlink is tested on its own as well as with path_exists, so a link whose target is
    // missing still counts as occupied.
    const bool occupied = platform::is_symlink(link) || platform::path_exists(link);
    // A file not made by an installation is reported and kept. The result is still success, so
    // installation goes on.
    if (occupied && !is_installer_link(link, name)) {
        say("  Left " + link + " unchanged: it is not a link made by Ravelin\n");
        return {};
    }
    if (!make_link(target, link)) {
        return Error(kErrIo, "ravelin", "setup", "Could not link " + link + " to " + target);
    }
    return {};
}

}  // namespace

// For example, the list "/usr/bin:/home/u/.local/bin/" holds "/home/u/.local/bin". Because the
// loop runs while start <= size, a trailing ":" or an empty list produces a final empty entry that
// is compared too.
bool path_list_contains(std::string_view list, std::string_view dir) {
    const std::string_view wanted = without_trailing_slashes(dir);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        if (without_trailing_slashes(list.substr(start, end - start)) == wanted) {
            return true;
        }
        // After the last entry, end equals the size, so start moves past it and the loop stops.
        start = end + 1;
    }
    return false;
}

Error add_to_user_path(const std::string& dir) {
    const std::string path = platform::get_env("PATH").value_or("");
    const std::string home = platform::home_directory();
    // Without a home folder no links are made, but this process's PATH is still extended below.
    if (home.empty()) {
        say("  No home folder is known, so no command links were made. Add " + dir +
            " to your PATH.\n");
    } else {
        const std::string links_dir = platform::join_path(home, ".local/bin");
        if (!platform::create_directories(links_dir)) {
            return Error(kErrIo, "ravelin", "setup", "Could not create " + links_dir);
        }
        // The first failing link stops the loop, so the alias link may be left unmade when the
        // main link fails.
        for (const char* name : {kProgramName, kAliasName}) {
            const std::string file = platform::executable_file_name(name);
            if (Error error = link_command(dir, links_dir, file)) {
                return error;
            }
        }
        // The hint is judged against PATH as it was on entry. It only prints text and changes
        // nothing.
        if (!path_list_contains(path, links_dir)) {
            say("  " + links_dir +
                " is not on your PATH. Add this line to ~/.profile (or your shell's start-up "
                "file) and open a new terminal:\n"
                "    export PATH=\"$HOME/.local/bin:$PATH\"\n");
        }
    }
    if (!path_list_contains(path, dir)) {
        // dir is appended, not prepended, so a command found earlier on PATH still wins for child
        // processes. Only this process's environment changes.
        platform::set_env("PATH", path.empty() ? dir : path + ":" + dir);
    }
    return {};
}

}  // namespace kiln::setup
