// Which members of a downloaded archive may be extracted, judged from tar's two listings before
// anything is written.
//
// Invariants: the two listings must pair up line by line; a member is accepted only when it is a
// plain file or folder whose name is relative and has no ".." step.
#include "voice/archive_members.hpp"

#include <string>
#include <vector>

namespace kiln::discordvoice {

namespace {

Error setup_error(std::int32_t code, std::string message) {
    return Error(code, "setup", "installExtras", std::move(message));
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool has_parent_step(std::string_view name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        if (name.substr(start, end - start) == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

Error check_archive_members(std::string_view names, std::string_view long_listing) {
    const auto name_lines = lines_of(names);
    const auto type_lines = lines_of(long_listing);
    if (name_lines.empty() || name_lines.size() != type_lines.size()) {
        return setup_error(kErrRuntime, "Could not list the members of the downloaded archive");
    }
    for (std::size_t i = 0; i < name_lines.size(); ++i) {
        const std::string_view name = name_lines[i];
        const char type = type_lines[i].empty() ? '?' : type_lines[i].front();
        const bool plain = type == '-' || type == 'd';
        if (name.empty() || name.front() == '/' || has_parent_step(name) || !plain) {
            return setup_error(kErrRuntime, "The downloaded archive was refused: member \"" +
                                                std::string(name) +
                                                "\" is not a plain file or folder inside it");
        }
    }
    return {};
}

}  // namespace kiln::discordvoice
