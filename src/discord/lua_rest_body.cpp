#include "discord/lua_rest_body.hpp"

#include <lua.hpp>

#include <optional>
#include <string>
#include <vector>

#include "discord/rest/multipart.hpp"
#include "runtime/lua_json.hpp"
#include "runtime/lua_values.hpp"

namespace kiln::discord {
namespace {

// The text of field `key`, else of `fallback_key`, else "".
std::string text_field(lua_State* L, int table, const char* key,
                       const char* fallback_key = nullptr) {
    if (std::optional<std::string> text = lua_text_field(L, table, key)) {
        return std::move(*text);
    }
    if (fallback_key != nullptr) {
        if (std::optional<std::string> text = lua_text_field(L, table, fallback_key)) {
            return std::move(*text);
        }
    }
    return {};
}

std::vector<MultipartFile> collect_files(lua_State* L, int body) {
    std::vector<MultipartFile> files;
    lua_getfield(L, body, "files");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return files;
    }
    const int list = lua_gettop(L);
    const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, list));
    for (lua_Integer i = 1; i <= count; ++i) {
        lua_geti(L, list, i);
        const int entry = lua_gettop(L);
        if (lua_istable(L, entry)) {
            MultipartFile file;
            file.filename = text_field(L, entry, "filename");
            file.description = text_field(L, entry, "description");
            file.content_type = text_field(L, entry, "contentType", "content_type");
            file.data = text_field(L, entry, "data", "source");
            if (!file.data.empty()) {
                if (file.filename.empty()) {
                    file.filename = "file" + std::to_string(i);
                }
                files.push_back(std::move(file));
            }
        }
        lua_settop(L, list);
    }
    lua_pop(L, 1);
    return files;
}

Json attachments_for(const std::vector<MultipartFile>& files) {
    Json::Array attachments;
    attachments.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        Json::Object attachment{{"id", Json(i)}, {"filename", files[i].filename}};
        if (!files[i].description.empty()) {
            attachment.emplace("description", files[i].description);
        }
        attachments.emplace_back(std::move(attachment));
    }
    return Json(std::move(attachments));
}

// An interaction callback body ({ type, data }) describes its files inside `data`; Discord wants
// nothing else at its top level.
bool is_interaction_callback(const Json::Object& members) {
    const auto data = members.find("data");
    return members.contains("type") && data != members.end() && data->second.is_object();
}

RestBody table_body(lua_State* L, int index) {
    std::vector<MultipartFile> files = collect_files(L, index);
    // The files travel as multipart parts; their data is never turned into JSON strings.
    Json json = lua_to_json_without(L, index, "files", "discord", "Client.rest");
    if (json.is_object()) {
        Json::Object& members = json.as_object();
        if (!files.empty() && !members.contains("attachments") &&
            !is_interaction_callback(members)) {
            members.insert_or_assign("attachments", attachments_for(files));
        }
    }
    RestBody out;
    if (files.empty()) {
        out.body = json.dump();
        out.content_type = "application/json";
    } else {
        out.body = encode_multipart(json.dump(), files, out.content_type);
    }
    return out;
}

}  // namespace

RestBody read_rest_body(lua_State* L, int index) {
    index = lua_absindex(L, index);
    switch (lua_type(L, index)) {
        case LUA_TTABLE:
            return table_body(L, index);
        case LUA_TSTRING:
        case LUA_TNUMBER:
            return RestBody{lua_text(L, index).value_or(std::string()), {}};
        default:
            return {};
    }
}

}  // namespace kiln::discord
