#include "runtime/lua_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include <lua.hpp>

#include "runtime/error.hpp"
#include "runtime/lua_error.hpp"
#include "runtime/modules/native_modules.hpp"
#include "support/comma_locale.hpp"

namespace kiln {
namespace {

// A bare Lua state with the standard libraries and the json module as the global `json`, plus a
// null sentinel like the library's `util.null` as the global `null`.
class JsonLua : public ::testing::Test {
  protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        luaL_requiref(L, "json", open_json_module, 1);
        lua_pop(L, 1);
        ASSERT_EQ(run("null = setmetatable({}, {__index = {__json_null = true}}) return 'ok'"),
                  "ok");
    }

    void TearDown() override { lua_close(L); }

    // Runs a chunk that returns one value; gives its text, or "error: " and the error message.
    std::string run(const std::string& code) {
        int top = lua_gettop(L);
        int status = luaL_loadstring(L, code.c_str());
        if (status == LUA_OK) {
            status = lua_pcall(L, 0, 1, 0);
        }
        std::size_t length = 0;
        const char* text = luaL_tolstring(L, -1, &length);
        std::string result = (status == LUA_OK ? "" : "error: ") + std::string(text, length);
        lua_settop(L, top);
        return result;
    }

    lua_State* L = nullptr;
};

struct Case {
    const char* code;
    std::string expected;
};

class JsonEncode : public JsonLua {};

TEST_F(JsonEncode, ConvertsLuaValuesByTheirShape) {
    const Case cases[] = {
        {"return json.encode({})", "{}"},
        {"return json.encode({1, 2, 3})", "[1,2,3]"},
        {"return json.encode({[1] = 'a', [3] = 'c'})", "{\"1\":\"a\",\"3\":\"c\"}"},
        {"return json.encode({[2] = 'b'})", "{\"2\":\"b\"}"},
        {"return json.encode({[0] = 'z', [-1] = 'm'})", "{\"-1\":\"m\",\"0\":\"z\"}"},
        {"return json.encode({1, 2, x = 3})", "{\"1\":1,\"2\":2,\"x\":3}"},
        {"return json.encode({a = null, b = nil, c = 1})", "{\"a\":null,\"c\":1}"},
        {"return json.encode(null)", "null"},
        {"return json.encode({__json_null = true})", "null"},
        {"return json.encode({__json_null = false, v = 1})", "{\"__json_null\":false,\"v\":1}"},
        {"return json.encode({1, null, 3})", "[1,null,3]"},
        {"return json.encode(3) .. ' ' .. json.encode(3.0) .. ' ' .. json.encode(0.5)", "3 3 0.5"},
        {"return json.encode(math.mininteger)", "-9223372036854775808"},
        {"return json.encode(0.1)", "0.10000000000000001"},
        {"return json.encode(1/0) .. json.encode(0/0)", "nullnull"},
        {"return json.encode('a\\0b\\n\"')", "\"a\\u0000b\\n\\\"\""},
        {"return json.encode({['a\\0b'] = 1})", "{\"a\\u0000b\":1}"},
        {"return json.encode({[1.5] = 'x', [true] = 'y', [{}] = 'z', a = 1})", "{\"a\":1}"},
        {"return json.encode({f = print, t = coroutine.create(print)})", "{\"f\":null,\"t\":null}"},
        {"return json.encode(nil) .. json.encode() .. json.encode(true)", "nullnulltrue"},
        {"return json.encode({a = {b = {1, {c = false}}}, d = 'x'})",
         "{\"a\":{\"b\":[1,{\"c\":false}]},\"d\":\"x\"}"},
        {"return json.encode({z = 1, y = 2, x = 3, w = 4})", "{\"w\":4,\"x\":3,\"y\":2,\"z\":1}"},
        {"return json.encode({a = {1}}, true)", "{\n  \"a\": [\n    1\n  ]\n}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.code), c.expected) << "code: " << c.code;
    }
}

TEST_F(JsonEncode, IntegerKeyAndDigitStringKeyGiveOneMemberFirstMetWins) {
    EXPECT_EQ(run(R"(
        local t = {}
        t[1] = 'integer'
        t['1'] = 'string'
        local first
        for _, v in pairs(t) do first = v break end
        return json.encode(t) == '{"1":"' .. first .. '"}' and 'ok' or json.encode(t))"),
              "ok");
}

TEST_F(JsonEncode, ArrayMarkerAlwaysGivesAnArray) {
    const Case cases[] = {
        {"return json.encode(setmetatable({}, {__jsontype = 'array'}))", "[]"},
        {"return json.encode(setmetatable({1, 'two'}, {__jsontype = 'array'}))", "[1,\"two\"]"},
        {"return json.encode(setmetatable({1, 2, x = 1}, {__jsontype = 'array'}))", "[1,2]"},
        {"return json.encode({list = setmetatable({}, {__jsontype = 'array'})})", "{\"list\":[]}"},
        {"return json.encode(setmetatable({}, {__jsontype = 'object'}))", "{}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.code), c.expected) << "code: " << c.code;
    }
}

TEST_F(JsonEncode, SelfContainingTablesRaiseInsteadOfRecursingForever) {
    std::string expected =
        "error: " + lua_error_text("json", "encode",
                                   "Tables nested deeper than 512 levels cannot be "
                                   "encoded (does a table contain itself?)");
    EXPECT_EQ(run("local t = {} t.self = t return json.encode(t)"), expected);
    EXPECT_EQ(run("local a, b = {}, {} a[1] = b b[1] = a return json.encode(a)"), expected);
    EXPECT_EQ(run("local t = {} for i = 1, 600 do t = {t} end return json.encode(t)"), expected);
}

TEST_F(JsonEncode, NestingUpTo512TablesRoundTrips) {
    EXPECT_EQ(run(R"(
        local t = {}
        for i = 1, 511 do t = {t} end
        local text = json.encode(t)
        assert(#text == 1024, #text)
        return json.encode(json.decode(text)) == text and 'ok' or text)"),
              "ok");
}

TEST_F(JsonEncode, ConvertsNumbersKeepingTheirSubtype) {
    lua_pushinteger(L, 3);
    Json integer = lua_to_json(L, -1);
    EXPECT_TRUE(integer.is_integer());
    EXPECT_EQ(integer.as_int(), 3);
    lua_pushnumber(L, 3.0);
    Json real = lua_to_json(L, -1);
    EXPECT_TRUE(real.is_number());
    EXPECT_FALSE(real.is_integer());
    EXPECT_EQ(real.as_double(), 3.0);
    lua_pop(L, 2);
    EXPECT_EQ(lua_gettop(L), 0);
}

class JsonDecode : public JsonLua {};

TEST_F(JsonDecode, ConvertsJsonToLuaValues) {
    const Case cases[] = {
        {"local t = json.decode('[1,null,3]') return tostring(t[1]) .. tostring(t[2]) .. t[3]",
         "1nil3"},
        {"return next(json.decode('{\"a\":null}')) == nil", "true"},
        {"return math.type(json.decode('10'))", "integer"},
        {"local v = json.decode('1e2') return math.type(v) .. ' ' .. tostring(v)", "float 100.0"},
        {"return json.decode('9223372036854775807') == math.maxinteger", "true"},
        {"return math.type(json.decode('9223372036854775808'))", "float"},
        {"return json.decode('\"a\\\\u0000b\"') == 'a\\0b'", "true"},
        {"return json.decode(' null ') == nil", "true"},
        {"return json.decode('false')", "false"},
        {"return json.decode(42)", "42"},
        {"local t = json.decode('{\"1\":\"s\"}') return tostring(t[1]) .. t['1']", "nils"},
        {"local t = json.decode('{\"a\":{\"b\":[true]}}') return tostring(t.a.b[1])", "true"},
        {"local t = json.decode('[[],{}]') return type(t[1]) .. type(t[2]) .. #t", "tabletable2"},
        // Of repeated keys the first counts, a null first one included.
        {"local t = json.decode('{\"a\":1,\"b\":2,\"a\":3}') return t.a .. t.b", "12"},
        {"return tostring(json.decode('{\"a\":null,\"a\":3}').a)", "nil"},
        {"local parts = {} for i = 1, 40 do parts[i] = '\"k' .. i .. '\":' .. i end "
         "parts[41] = '\"k7\":0' local t = json.decode('{' .. table.concat(parts, ',') .. '}') "
         "return t.k7 .. ' ' .. t.k40",
         "7 40"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.code), c.expected) << "code: " << c.code;
    }
}

TEST_F(JsonDecode, MalformedTextRaisesTheRuntimeErrorText) {
    EXPECT_EQ(run("return json.decode('')"),
              "error: " + lua_error_text("json", "decode", "Unexpected character at position 0"));
    EXPECT_EQ(run("return json.decode('[1,2,]')"),
              "error: " + lua_error_text("json", "decode", "Unexpected character at position 5"));
    EXPECT_EQ(run("return json.decode(string.rep('[', 100000))"),
              "error: " + lua_error_text("json", "decode",
                                         "Maximum nesting depth exceeded at position 512"));
    std::string bad_argument = run("return json.decode({})");
    EXPECT_NE(bad_argument.find("bad argument #1 to 'decode'"), std::string::npos) << bad_argument;
}

TEST_F(JsonDecode, ProtectedCallsSeeTheErrorAndTheStateStaysUsable) {
    EXPECT_EQ(run(R"(
        local ok, err = pcall(json.decode, '{"a":')
        assert(not ok)
        assert(err:find('Unexpected character at position 5', 1, true), err)
        return json.encode(json.decode('{"b":[1,2]}')))"),
              "{\"b\":[1,2]}");
}

TEST_F(JsonLua, ModuleTablesAreFresh) {
    open_json_module(L);
    open_json_module(L);
    EXPECT_FALSE(lua_rawequal(L, -1, -2));
    lua_getfield(L, -1, "decode");
    EXPECT_TRUE(lua_iscfunction(L, -1));
    lua_pop(L, 3);
}

TEST_F(JsonLua, NumbersIgnoreTheScriptsLocale) {
    test::CommaDecimalLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "no locale with a comma decimal separator could be set up";
    }
    EXPECT_EQ(
        run("assert(os.setlocale('" + locale.name() + "')) return string.format('%.1f', 0.5)"),
        "0,5");
    EXPECT_EQ(run("return json.encode({0.5, -2.25, 1e2})"), "[0.5,-2.25,100]");
    EXPECT_EQ(run("local v = json.decode('[0.25]')[1] return v == 0.25"), "true");
}

}  // namespace
}  // namespace kiln
