#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kiln {

// One Lua module compiled into the executable.
struct EmbeddedModule {
    const char* name;        // what require is given, e.g. "discord.managers.role"
    const char* chunk_name;  // e.g. "discord/managers/role.lua"
    const char* source;      // whole source text, NUL-terminated
    std::size_t source_length;
};

// The embedded Lua library, sorted by chunk name; generated at build time from lua/.
std::span<const EmbeddedModule> embedded_modules();

// Exact-name lookup; null when the name is not embedded.
const EmbeddedModule* find_embedded_module(std::string_view name);

}  // namespace kiln
