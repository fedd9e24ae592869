// The shape tree of LuaJsonShapes and its table of key strings.
//
// Invariants:
// - keys_[i]'s Lua string is at index i + 1 of the strings table (the table behind strings_ref_),
//   so a known key is pushed with one array read.
// - Every key lies on exactly one chain (top_, or some key's following or nested field), which
//   holds at most kMaxAlternatives keys that find() can reach; a key's parent is the key before it
//   in its shape, so the path to it is the shape's keys so far.
// - keys_ never reallocates: its capacity is max_keys_ from the first key on, so chain pointers
//   into it stay valid while keys are added.
#include "runtime/lua_json_shapes.hpp"

#include <lua.hpp>

namespace kiln {

LuaJsonShapes::LuaJsonShapes(std::size_t max_keys) : max_keys_(max_keys), strings_ref_(LUA_NOREF) {}

void LuaJsonShapes::push_strings(lua_State* L) {
    if (strings_ref_ == LUA_NOREF) {
        lua_createtable(L, 64, 0);
        lua_pushvalue(L, -1);
        strings_ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
        // A new table: keys remembered against an older one would point at nothing.
        keys_.clear();
        top_ = kNone;
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, strings_ref_);
}

void LuaJsonShapes::release(lua_State* L) {
    if (L != nullptr && strings_ref_ != LUA_NOREF) {
        luaL_unref(L, LUA_REGISTRYINDEX, strings_ref_);
    }
    // The keys stay: a conversion still under way keeps the table on its stack and goes on.
    // The next push_strings starts afresh.
    strings_ref_ = LUA_NOREF;
}

std::uint32_t LuaJsonShapes::add(lua_State* L, int strings, std::uint32_t* chain,
                                 std::uint32_t parent, std::string_view bytes) {
    if (keys_.size() >= max_keys_) {
        return kNone;
    }
    if (keys_.capacity() < max_keys_) {
        keys_.reserve(max_keys_);  // only while empty: no chain points into keys_ yet
    }
    bool duplicate = false;
    for (std::uint32_t k = parent; k != kNone && !duplicate; k = keys_[k].parent) {
        duplicate = keys_[k].bytes == bytes;
    }
    const auto index = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(Key{std::string(bytes), parent, kNone, kNone, kNone, duplicate});
    lua_pushlstring(L, bytes.data(), bytes.size());
    lua_rawseti(L, strings, static_cast<lua_Integer>(index) + 1);
    if (*chain == kNone) {
        *chain = index;
    } else {
        std::uint32_t last = *chain;
        while (keys_[last].sibling != kNone) {
            last = keys_[last].sibling;
        }
        keys_[last].sibling = index;
    }
    return index;
}

}  // namespace kiln
