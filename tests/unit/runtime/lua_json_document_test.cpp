// Converting a parsed document to Lua gives exactly what push_json gives for the Json tree of the
// same text, with and without shapes, and with shapes too small to hold the payloads.
#include "runtime/lua_json_document.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "core/json.hpp"
#include "core/json_document.hpp"
#include "runtime/lua_json.hpp"
#include "runtime/lua_json_shapes.hpp"

namespace kiln {
namespace {

// Compares two Lua values deeply: types, integer or float, bytes of strings, every key of tables
// both ways, and the border (#) of tables. Returns "" or where they differ.
constexpr const char* kCompare = R"(
local function same(a, b, path)
    if type(a) ~= type(b) then
        return path .. ": " .. type(a) .. " vs " .. type(b)
    end
    if type(a) == "number" then
        if math.type(a) ~= math.type(b) then
            return path .. ": " .. math.type(a) .. " vs " .. math.type(b)
        end
        if a ~= b and not (a ~= a and b ~= b) then
            return path .. ": " .. tostring(a) .. " vs " .. tostring(b)
        end
        if a == 0 and math.type(a) == "float" and 1 / a ~= 1 / b then
            return path .. ": signs of zero differ"
        end
        return nil
    end
    if type(a) ~= "table" then
        if a ~= b then
            return path .. ": " .. tostring(a) .. " vs " .. tostring(b)
        end
        return nil
    end
    if #a ~= #b then
        return path .. ": border " .. #a .. " vs " .. #b
    end
    for k, v in pairs(a) do
        local problem = same(v, b[k], path .. "." .. tostring(k))
        if problem then
            return problem
        end
    end
    for k in pairs(b) do
        if a[k] == nil then
            return path .. "." .. tostring(k) .. ": missing on the left"
        end
    end
    return nil
end
return function(a, b) return same(a, b, "$") or "" end
)";

class DocumentToLua : public ::testing::Test {
  protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        ASSERT_EQ(luaL_dostring(L, kCompare), LUA_OK);
        compare_ = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    void TearDown() override { lua_close(L); }

    // Converts `text` through the tree (push_json) and through the document (with `shapes` when
    // given), and compares the two; "" when they are the same.
    std::string difference(const std::string& text, LuaJsonShapes* shapes) {
        Error error;
        const Json tree = Json::parse(text, error);
        EXPECT_TRUE(error.ok()) << text;
        const JsonDocument document = JsonDocument::parse(text, error);
        EXPECT_TRUE(error.ok()) << text;
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, compare_);
        push_json(L, tree);
        if (shapes != nullptr) {
            push_json_view(L, document.root(), *shapes);
        } else {
            push_json_view(L, document.root());
        }
        EXPECT_EQ(lua_gettop(L), top + 3) << "one value pushed each";
        EXPECT_EQ(lua_pcall(L, 2, 1, 0), LUA_OK);
        std::string result = lua_tostring(L, -1);
        lua_settop(L, top);
        return result;
    }

    lua_State* L = nullptr;
    int compare_ = LUA_NOREF;
};

std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += i % 2 == 0 ? "[1,null," : "{\"k\":";
    }
    text += "\"deep\"";
    for (int i = depth - 1; i >= 0; --i) {
        text += i % 2 == 0 ? "]" : ",\"k\":null}";
    }
    return text;
}

// An object with `count` keys, the last few of which repeat earlier ones.
std::string many_keys(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        text += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    text += R"("key0":"again","key3":null,"key17":{"x":1}})";
    return text;
}

// Objects in one array, so their keys meet at one position of a shape: keys of `length` bytes
// that differ from each other in one byte only, at the start, the middle or the end.
std::string near_keys(std::size_t length) {
    const std::string base(length, 'a');
    std::string text = "[{\"" + base + "\":0}";
    for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
        std::string key = base;
        key[at] = 'b';
        text += ",{\"" + key + "\":" + std::to_string(at + 1) + "}";
    }
    return text + "]";
}

std::vector<std::string> payloads() {
    std::vector<std::string> texts = {
        "null",
        "true",
        "false",
        "0",
        "-0",
        "1.5",
        "1e2",
        "-2.5e-3",
        "9223372036854775807",
        "-9223372036854775808",
        "9223372036854775808",
        "123456789012345678901234567890",
        R"("")",
        R"("a\u0000b\n\"\u00e9\ud83d\ude00")",
        "[]",
        "{}",
        "[null]",
        "[1,null,3]",
        "[null,null,1]",
        "[1,2,null]",
        "[[[]],{},[{}]]",
        R"({"a":null})",
        R"({"k":1,"k":2})",
        R"({"k":null,"k":2})",
        R"({"k":{"x":1},"k":[2]})",
        R"({"":1,"\u00e9":2,"é":3})",
        R"({"a\u0000b":1,"a":2})",
        R"({"a":{"b":[1,{"c":false}]},"d":"x","e":[null,{"f":null}]})",
        R"({"id":"1","author":{"id":"2","bot":false},"mentions":[{"id":"3"},{"id":"4","x":1}]})",
        R"({"id":"5","author":{"id":"6"},"mentions":[{"id":"7","x":1},{"x":2,"id":"8"}]})",
        R"({"author":null,"id":"9","id":"10"})",
        many_keys(40),
        many_keys(5),
        nested(500),
        R"([{"a":1,"b":2},{"b":3,"a":4},{"a":5,"a":6},{"a":null,"b":7}])",
    };
    for (std::size_t length = 1; length <= 24; ++length) {
        texts.push_back(near_keys(length));
    }
    return texts;
}

TEST_F(DocumentToLua, GivesWhatTheTreeGivesWithAndWithoutShapes) {
    LuaJsonShapes shapes;
    LuaJsonShapes tiny(3);  // full after three keys: most objects fall back part way
    for (int pass = 0; pass < 2; ++pass) {  // the second pass meets known shapes
        for (const std::string& text : payloads()) {
            EXPECT_EQ(difference(text, nullptr), "") << text;
            EXPECT_EQ(difference(text, &shapes), "") << "pass " << pass << ": " << text;
            EXPECT_EQ(difference(text, &tiny), "") << "pass " << pass << ": " << text;
        }
    }
    EXPECT_EQ(tiny.size(), 3u);
    shapes.release(L);
    tiny.release(L);
}

TEST_F(DocumentToLua, ShapesWithManyAlternativesStayBoundedAndCorrect) {
    // Objects whose first keys all differ: one position of a shape with more alternatives than
    // are tried, then more keys than the shapes hold.
    LuaJsonShapes shapes(200);
    for (int i = 0; i < 300; ++i) {
        const std::string text = "{\"first" + std::to_string(i) +
                                 "\":1,\"k\":[{\"n\":" + std::to_string(i) +
                                 "},{\"n\":null,\"n\":2}],\"k\":3}";
        ASSERT_EQ(difference(text, &shapes), "") << text;
    }
    EXPECT_LE(shapes.size(), 200u);
    shapes.release(L);
}

TEST_F(DocumentToLua, ReleasedShapesStartAfreshOnTheNextConversion) {
    LuaJsonShapes shapes;
    EXPECT_EQ(difference(R"({"a":{"b":1}})", &shapes), "");
    EXPECT_EQ(shapes.size(), 2u);
    shapes.release(L);
    EXPECT_EQ(difference(R"({"c":1,"a":{"b":2}})", &shapes), "");
    EXPECT_EQ(shapes.size(), 3u);
    shapes.release(L);
}

TEST_F(DocumentToLua, SaturatedNumbersBecomeHugeAndZero) {
    Error error;
    const JsonDocument document = JsonDocument::parse(
        R"({"big":1e400,"small":-1e400,"tiny":1e-400,"neg":-1e-400,"fbig":0.01e311,)"
        R"("ftiny":0.001e-322,"mbig":-1234.5e306,"long":1)" +
            std::string(400, '0') + "}",
        error, JsonNumberRange::Saturate);
    ASSERT_TRUE(error.ok()) << error.message;
    LuaJsonShapes shapes;
    push_json_view(L, document.root(), shapes);
    lua_setglobal(L, "v");
    ASSERT_EQ(luaL_dostring(L,
                            "return v.big == math.huge and v.small == -math.huge and "
                            "v.tiny == 0 and math.type(v.tiny) == 'float' and 1 / v.neg < 0 "
                            "and v.fbig == math.huge and v.ftiny == 0 and v.mbig == -math.huge "
                            "and v.long == math.huge"),
              LUA_OK);
    EXPECT_TRUE(lua_toboolean(L, -1));
    shapes.release(L);
}

}  // namespace
}  // namespace kiln
