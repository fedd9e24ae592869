#pragma once

struct lua_State;

namespace kiln {

// Open functions of the native modules registered in package.preload. Each builds and returns a
// fresh module table.
int open_runtime_module(lua_State* L);
int open_json_module(lua_State* L);
int open_http_module(lua_State* L);
int open_discord_module(lua_State* L);

}  // namespace kiln
