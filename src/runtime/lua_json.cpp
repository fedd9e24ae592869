// Conversion between Lua values and Json, shared by the json module and the Discord client
// handle (gateway payloads, REST bodies).
#include "runtime/lua_json.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include <lua.hpp>

#include "runtime/error.hpp"
#include "runtime/lua_error.hpp"

namespace kiln {

namespace {

class LuaToJson {
  public:
    LuaToJson(lua_State* L, const char* module, const char* function,
              std::optional<std::string_view> skipped_top_key = std::nullopt)
        : L_(L), module_(module), function_(function), skipped_top_key_(skipped_top_key) {}

    // depth counts the tables enclosing the value plus the value itself when it is a table.
    Json convert(int index, int depth) {
        switch (lua_type(L_, index)) {
            case LUA_TBOOLEAN:
                return Json(lua_toboolean(L_, index) != 0);
            case LUA_TNUMBER:
                if (lua_isinteger(L_, index)) {
                    return Json(static_cast<std::int64_t>(lua_tointeger(L_, index)));
                }
                return Json(static_cast<double>(lua_tonumber(L_, index)));
            case LUA_TSTRING: {
                std::size_t length = 0;
                const char* text = lua_tolstring(L_, index, &length);
                return Json(std::string_view(text, length));
            }
            case LUA_TTABLE:
                return convert_table(index, depth);
            default:
                return Json();
        }
    }

  private:
    Json convert_table(int index, int depth) {
        luaL_checkstack(L_, 4, "json nesting");
        if (is_null_sentinel(index)) {
            return Json();
        }
        if (depth > kLuaJsonMaxDepth) {
            raise_lua_error(L_, module_, function_,
                            "Tables nested deeper than " + std::to_string(kLuaJsonMaxDepth) +
                                " levels cannot be encoded (does a table contain itself?)");
        }
        if (has_array_marker(index)) {
            return convert_array(index, static_cast<lua_Integer>(lua_rawlen(L_, index)), depth);
        }
        if (is_sequence(index)) {
            return convert_array(index, static_cast<lua_Integer>(lua_rawlen(L_, index)), depth);
        }
        return convert_object(index, depth);
    }

    bool is_null_sentinel(int index) {
        lua_getfield(L_, index, "__json_null");
        bool is_null = lua_toboolean(L_, -1) != 0;
        lua_pop(L_, 1);
        return is_null;
    }

    bool has_array_marker(int index) {
        if (luaL_getmetafield(L_, index, "__jsontype") == LUA_TNIL) {
            return false;
        }
        bool marked = false;
        if (lua_type(L_, -1) == LUA_TSTRING) {
            std::size_t length = 0;
            const char* kind = lua_tolstring(L_, -1, &length);
            marked = length == 5 && std::memcmp(kind, "array", 5) == 0;
        }
        lua_pop(L_, 1);
        return marked;
    }

    // True when the keys are exactly the integers 1..n for some n >= 1.
    bool is_sequence(int index) {
        lua_Integer count = 0;
        lua_Integer largest = 0;
        lua_pushnil(L_);
        while (lua_next(L_, index) != 0) {
            lua_pop(L_, 1);
            if (!lua_isinteger(L_, -1) || lua_tointeger(L_, -1) <= 0) {
                lua_pop(L_, 1);
                return false;
            }
            ++count;
            largest = std::max(largest, lua_tointeger(L_, -1));
        }
        return count > 0 && count == largest;
    }

    Json convert_array(int index, lua_Integer length, int depth) {
        Json::Array elements;
        elements.reserve(static_cast<std::size_t>(length));
        for (lua_Integer i = 1; i <= length; ++i) {
            lua_rawgeti(L_, index, i);
            elements.push_back(convert(lua_gettop(L_), depth + 1));
            lua_pop(L_, 1);
        }
        return Json(std::move(elements));
    }

    Json convert_object(int index, int depth) {
        JsonObject::Storage members;
        lua_pushnil(L_);
        while (lua_next(L_, index) != 0) {
            std::string name;
            if (member_name(-2, name) && !(depth == 1 && skipped_top_key_ == name)) {
                members.emplace_back(std::move(name), convert(lua_gettop(L_), depth + 1));
            }
            lua_pop(L_, 1);
        }
        // Sorting keeps equal names in traversal order and keeps the first of them.
        return Json(JsonObject(std::move(members)));
    }

    // The member name for a table key; false for keys that are skipped. The key is read without
    // converting it in place, which would break the traversal.
    bool member_name(int key_index, std::string& name) {
        int type = lua_type(L_, key_index);
        if (type == LUA_TSTRING) {
            std::size_t length = 0;
            const char* text = lua_tolstring(L_, key_index, &length);
            name.assign(text, length);
            return true;
        }
        if (type == LUA_TNUMBER && lua_isinteger(L_, key_index)) {
            char buffer[24];
            auto result = std::to_chars(buffer, buffer + sizeof buffer,
                                        static_cast<long long>(lua_tointeger(L_, key_index)));
            name.assign(buffer, result.ptr);
            return true;
        }
        return false;
    }

    lua_State* L_;
    const char* module_;
    const char* function_;
    std::optional<std::string_view> skipped_top_key_;  // left out of the outermost object
};

int clamp_size_hint(std::size_t size) {
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

}  // namespace

Json lua_to_json(lua_State* L, int index, const char* module, const char* function) {
    return LuaToJson(L, module, function).convert(lua_absindex(L, index), 1);
}

Json lua_to_json_without(lua_State* L, int index, std::string_view skipped_key, const char* module,
                         const char* function) {
    return LuaToJson(L, module, function, skipped_key).convert(lua_absindex(L, index), 1);
}

void push_json(lua_State* L, const Json& value) {
    switch (value.type()) {
        case Json::Type::Null:
            lua_pushnil(L);
            return;
        case Json::Type::Bool:
            lua_pushboolean(L, value.as_bool() ? 1 : 0);
            return;
        case Json::Type::Number:
            if (value.is_integer()) {
                lua_pushinteger(L, static_cast<lua_Integer>(value.as_int()));
            } else {
                lua_pushnumber(L, static_cast<lua_Number>(value.as_double()));
            }
            return;
        case Json::Type::String: {
            const std::string& text = value.as_string();
            lua_pushlstring(L, text.data(), text.size());
            return;
        }
        case Json::Type::Array: {
            const Json::Array& elements = value.as_array();
            luaL_checkstack(L, 3, "json nesting");
            lua_createtable(L, clamp_size_hint(elements.size()), 0);
            lua_Integer index = 0;
            for (const Json& element : elements) {
                ++index;
                if (element.is_null()) {
                    continue;  // leaves a hole
                }
                push_json(L, element);
                lua_rawseti(L, -2, index);
            }
            return;
        }
        case Json::Type::Object: {
            const Json::Object& members = value.as_object();
            luaL_checkstack(L, 3, "json nesting");
            lua_createtable(L, 0, clamp_size_hint(members.size()));
            for (const auto& [name, member] : members) {
                if (member.is_null()) {
                    continue;
                }
                lua_pushlstring(L, name.data(), name.size());
                push_json(L, member);
                lua_rawset(L, -3);
            }
            return;
        }
    }
}

}  // namespace kiln
