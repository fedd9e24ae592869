#include "runtime/embedded_modules.hpp"

namespace kiln {

const EmbeddedModule* find_embedded_module(std::string_view name) {
    for (const auto& module : embedded_modules()) {
        if (module.name != nullptr && name == module.name) {
            return &module;
        }
    }
    return nullptr;
}

}  // namespace kiln
