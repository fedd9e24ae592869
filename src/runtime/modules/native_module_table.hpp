#pragma once

#include <span>

struct lua_State;

namespace kiln {

// A native module reachable through require.
struct NativeModule {
    const char* name;
    int (*open)(lua_State* L);
};

std::span<const NativeModule> native_modules();

}  // namespace kiln
