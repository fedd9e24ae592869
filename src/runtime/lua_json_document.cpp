// Conversion of a parsed JSON document to Lua values: one walk over the document's flat nodes,
// building each table with its final size, no intermediate tree.
//
// Invariants of DocumentToLua:
// - push() leaves exactly one value on the Lua stack and returns the node after the value and
//   all its descendants.
// - Inside an object, `at` is the chain of alternatives for the next key and `parent` the last
//   key matched, so the keys matched so far are the path from the root of the shape to `parent`.
//   Once a key is not matched (shapes full, or too many alternatives), the rest of that object is
//   converted with plain keys and an explicit check for repeated keys.
// - Repeated keys: only the first member of a key counts, even when its value is null (then the
//   key is absent), as in the Json tree.
#include "runtime/lua_json_document.hpp"

#include <climits>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <lua.hpp>

#include "runtime/lua_json_shapes.hpp"

namespace kiln {
namespace {

int size_hint(std::size_t size) {
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// The keys of one object met so far, for objects converted without shapes. Small objects are
// searched in order; large ones through a hash set, so a hostile object with very many keys
// stays linear.
class KeySet {
  public:
    // Adds key; false when it was there already.
    bool insert(std::string_view key) {
        if (hashed_.empty()) {
            for (std::string_view known : small_) {
                if (known == key) {
                    return false;
                }
            }
            if (small_.size() < kSmall) {
                small_.push_back(key);
                return true;
            }
            hashed_.insert(small_.begin(), small_.end());
        }
        return hashed_.insert(key).second;
    }

  private:
    static constexpr std::size_t kSmall = 16;
    std::vector<std::string_view> small_;
    std::unordered_set<std::string_view> hashed_;
};

class DocumentToLua {
  public:
    DocumentToLua(lua_State* L, const JsonDocument& document, LuaJsonShapes* shapes, int strings)
        : L_(L), document_(document), shapes_(shapes), strings_(strings) {}

    // `chain`: the alternatives for the first key of an object at this position (null without
    // shapes).
    const JsonNode* push(const JsonNode* node, std::uint32_t* chain) {
        switch (node->type()) {
            case Json::Type::Null:
                lua_pushnil(L_);
                return node + 1;
            case Json::Type::Bool:
                lua_pushboolean(L_, node->flag() ? 1 : 0);
                return node + 1;
            case Json::Type::Number:
                if (node->flag()) {
                    lua_pushinteger(L_, static_cast<lua_Integer>(node->data));
                } else {
                    double value = 0;
                    std::memcpy(&value, &node->data, sizeof value);
                    lua_pushnumber(L_, static_cast<lua_Number>(value));
                }
                return node + 1;
            case Json::Type::String: {
                const std::string_view bytes = document_.string_at(*node);
                lua_pushlstring(L_, bytes.data(), bytes.size());
                return node + 1;
            }
            case Json::Type::Array:
                return push_array(node, chain);
            case Json::Type::Object:
                return push_object(node, chain);
        }
        lua_pushnil(L_);
        return node + 1;
    }

  private:
    const JsonNode* push_array(const JsonNode* node, std::uint32_t* chain) {
        luaL_checkstack(L_, 4, "json nesting");
        const std::size_t count = node->size();
        lua_createtable(L_, size_hint(count), 0);
        const JsonNode* element = node + 1;
        for (std::size_t i = 1; i <= count; ++i) {
            if (element->type() == Json::Type::Null) {
                ++element;  // leaves a hole
                continue;
            }
            element = push(element, chain);
            lua_rawseti(L_, -2, static_cast<lua_Integer>(i));
        }
        return element;
    }

    const JsonNode* push_object(const JsonNode* node, std::uint32_t* chain) {
        luaL_checkstack(L_, 4, "json nesting");
        const std::size_t count = node->size();
        lua_createtable(L_, 0, size_hint(count));
        const JsonNode* member = node + 1;
        std::uint32_t* at = chain;
        std::uint32_t parent = LuaJsonShapes::kNone;
        for (std::size_t i = 0; i < count; ++i) {
            if (at == nullptr) {
                return push_plain_members(node, member, i);
            }
            const std::string_view key = document_.string_at(*member);
            const std::uint32_t k = shapes_->find(L_, strings_, at, parent, key);
            if (k == LuaJsonShapes::kNone) {
                return push_plain_members(node, member, i);
            }
            at = shapes_->following(k);
            parent = k;
            const JsonNode* value = member + 1;
            if (shapes_->key(k).duplicate || value->type() == Json::Type::Null) {
                member = value->next();
                continue;
            }
            lua_rawgeti(L_, strings_, static_cast<lua_Integer>(k) + 1);
            member = push(value, shapes_->nested(k));
            lua_rawset(L_, -3);
        }
        return member;
    }

    // The members of the object at `node` from `member` (its member number `index`) on, with
    // plain keys; the table is on the stack top.
    const JsonNode* push_plain_members(const JsonNode* node, const JsonNode* member,
                                       std::size_t index) {
        KeySet seen;
        for (const JsonNode* earlier = node + 1; earlier != member;
             earlier = (earlier + 1)->next()) {
            seen.insert(document_.string_at(*earlier));
        }
        std::uint32_t* nested = shapes_ != nullptr ? shapes_->top() : nullptr;
        for (std::size_t i = index; i < node->size(); ++i) {
            const std::string_view key = document_.string_at(*member);
            const JsonNode* value = member + 1;
            if (!seen.insert(key) || value->type() == Json::Type::Null) {
                member = value->next();
                continue;
            }
            lua_pushlstring(L_, key.data(), key.size());
            member = push(value, nested);
            lua_rawset(L_, -3);
        }
        return member;
    }

    lua_State* L_;
    const JsonDocument& document_;
    LuaJsonShapes* shapes_;
    int strings_;
};

}  // namespace

void push_json_view(lua_State* L, JsonView value) {
    if (value.document() == nullptr) {
        lua_pushnil(L);
        return;
    }
    DocumentToLua(L, *value.document(), nullptr, 0).push(value.node(), nullptr);
}

void push_json_view(lua_State* L, JsonView value, LuaJsonShapes& shapes) {
    if (value.document() == nullptr || !value.node()->is_container()) {
        push_json_view(L, value);
        return;
    }
    luaL_checkstack(L, 4, "json nesting");
    shapes.push_strings(L);
    const int strings = lua_gettop(L);
    DocumentToLua(L, *value.document(), &shapes, strings).push(value.node(), shapes.top());
    lua_remove(L, strings);
}

}  // namespace kiln
