#pragma once

struct lua_State;

namespace kiln {

// The searcher installed at position 1 of package.searchers: native modules, then Lua files in
// the module folders on disk, then the embedded library.
int module_searcher(lua_State* L);

// Installs module_searcher in front of the standard searchers.
void install_module_searcher(lua_State* L);

}  // namespace kiln
