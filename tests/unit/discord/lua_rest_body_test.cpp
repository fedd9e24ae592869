// REST bodies built from Lua values: JSON with its "files" list taken out into multipart parts.
#include "discord/lua_rest_body.hpp"

#include <gtest/gtest.h>

#include <string>

#include <lua.hpp>

#include "discord/rest/multipart.hpp"

namespace kiln::discord {
namespace {

// body(value) returns the body text and content type that read_rest_body makes of `value`.
int l_body(lua_State* L) {
    const RestBody body = read_rest_body(L, 1);
    lua_pushlstring(L, body.body.data(), body.body.size());
    lua_pushlstring(L, body.content_type.data(), body.content_type.size());
    return 2;
}

class RestBodyLua : public ::testing::Test {
  protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        lua_register(L, "body", l_body);
    }
    void TearDown() override { lua_close(L); }

    // Runs `code`, which returns body(...); gives body and content type joined by " | ", or
    // "error: " and the message.
    std::string run(const std::string& code) {
        const int top = lua_gettop(L);
        int status = luaL_loadstring(L, code.c_str());
        if (status == LUA_OK) {
            status = lua_pcall(L, 0, 2, 0);
        }
        std::string out;
        if (status != LUA_OK) {
            out = "error: " + std::string(lua_tostring(L, -1));
        } else {
            out = std::string(lua_tostring(L, -2)) + " | " + lua_tostring(L, -1);
        }
        lua_settop(L, top);
        return out;
    }

    lua_State* L = nullptr;
};

TEST_F(RestBodyLua, JsonBodiesWithoutFiles) {
    struct Case {
        const char* code;
        const char* expected;
    };
    for (const Case& c : {
             Case{"return body({content = 'x', embed = {files = 1}})",
                  R"({"content":"x","embed":{"files":1}} | application/json)"},
             Case{"return body({files = 'not a list', a = 1})", R"({"a":1} | application/json)"},
             Case{"return body({files = {{data = ''}}, a = 1})", R"({"a":1} | application/json)"},
             Case{"return body({})", "{} | application/json"},
             Case{"return body('raw {text')", "raw {text | "},
             Case{"return body(42)", "42 | "},
             Case{"return body(nil)", " | "},
         }) {
        EXPECT_EQ(run(c.code), c.expected) << c.code;
    }
}

// File data is never converted to JSON: a file table that refers to itself (which JSON cannot
// hold) still uploads, and the JSON part lists the attachments.
TEST_F(RestBodyLua, FilesAreNotConvertedToJson) {
    const std::string out = run(R"lua(
        local file = { filename = "a.txt", data = "hello", description = "d" }
        file.self = file
        return body({ content = "c", files = { file } })
    )lua");
    ASSERT_EQ(out.find("error"), std::string::npos) << out;
    const std::string boundary = "----RavelinFormBoundary7MA4YWxkTrZu0gW";
    EXPECT_NE(out.find(R"({"attachments":[{"description":"d","filename":"a.txt","id":0}],)"
                       R"("content":"c"})"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("filename=\"a.txt\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                       "hello\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" | multipart/form-data; boundary=" + boundary), std::string::npos);
}

// An interaction callback body keeps exactly { type, data }: its files are described inside
// "data", so no top-level attachments list is added.
TEST_F(RestBodyLua, InteractionCallbackBodiesGainNoAttachments) {
    const std::string out = run(R"lua(
        return body({ type = 4, data = { content = "c", attachments = {
            { id = "0", filename = "a.txt" } } },
            files = { { filename = "a.txt", data = "hello" } } })
    )lua");
    ASSERT_EQ(out.find("error"), std::string::npos) << out;
    EXPECT_NE(out.find("form-data; name=\"payload_json\"\r\nContent-Type: application/json\r\n\r\n"
                       R"({"data":{"attachments":[{"filename":"a.txt","id":"0"}],"content":"c"},)"
                       R"("type":4})"
                       "\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("name=\"files[0]\"; filename=\"a.txt\""), std::string::npos) << out;

    // A message body that happens to carry a non-object "data" still gets its list.
    const std::string message = run(R"lua(
        return body({ type = 1, data = "x", files = { { filename = "b.txt", data = "b" } } })
    )lua");
    EXPECT_NE(message.find(R"({"attachments":[{"filename":"b.txt","id":0}],"data":"x","type":1})"),
              std::string::npos)
        << message;
}

}  // namespace
}  // namespace kiln::discord
