#pragma once

struct lua_State;

namespace kiln {

// Functions of the `runtime` module that the `_discord` module offers as well, under the names
// "exe_path", "write_stdout" and "listen_stdin" (spawnProcess is in lua_child_process.hpp).
int l_runtime_exe_path(lua_State* L);
int l_runtime_write_stdout(lua_State* L);
int l_listen_stdin(lua_State* L);

}  // namespace kiln
