#pragma once

#include <string>

struct lua_State;

namespace kiln::discord {

// The body of a REST call made from Lua, ready for Rest::request.
struct RestBody {
    std::string body;
    std::string content_type;  // empty: Rest::request sends a non-empty body as JSON
};

// Builds the request body from the Lua value at `index`:
// - a table is converted to JSON; its "files" list (tables with "filename", "description",
//   "contentType" or "content_type", and "data" or "source") is taken out and the files are sent
//   as multipart/form-data next to the JSON, which gains an "attachments" list for them unless it
//   has one or is an interaction callback body (a "type" and a "data" object, whose files are
//   described inside "data"). Entries that are not tables or have no data are skipped; a file
//   without a name is called "file" plus its position in the list;
// - a string or number is sent as it is (every byte), with no content type of its own;
// - anything else gives an empty body.
// Raises the runtime error text (function "Client.rest") for tables that cannot be converted.
RestBody read_rest_body(lua_State* L, int index);

}  // namespace kiln::discord
