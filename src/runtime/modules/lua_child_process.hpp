#pragma once

struct lua_State;

namespace kiln {

// runtime.spawnProcess(options): starts a child with pipes and returns a ChildProcess userdata,
// or nil and the error message.
int l_runtime_spawn_process(lua_State* L);

}  // namespace kiln
