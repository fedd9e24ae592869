#include "runtime/modules/native_modules.hpp"

#include <lua.hpp>

#include <span>

#include "runtime/modules/native_module_table.hpp"

namespace kiln {

std::span<const NativeModule> native_modules() {
    static const NativeModule modules[] = {
        {"json", open_json_module},
        {"http", open_http_module},
        {"runtime", open_runtime_module},
        {"_discord", open_discord_module},
    };
    return modules;
}

}  // namespace kiln
