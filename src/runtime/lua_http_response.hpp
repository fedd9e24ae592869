#pragma once

struct lua_State;

namespace kiln {

struct HttpResponse;

// Pushes a response table {status, body, headers} with room for the caller's extra fields
// (statusText for the http module, json for REST calls).
void push_http_response(lua_State* L, const HttpResponse& response);

}  // namespace kiln
