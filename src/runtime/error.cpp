#include "runtime/error.hpp"

#include <utility>

namespace kiln {

Error::Error(std::int32_t code, std::string module, std::string function, std::string message,
             std::string traceback)
    : code(code),
      module(std::move(module)),
      function(std::move(function)),
      message(std::move(message)),
      traceback(std::move(traceback)) {}

std::string Error::format() const {
    if (code == 0) {
        return {};
    }
    std::string out = "Runtime Error\n\n";
    if (!module.empty()) {
        out += "Module: " + module + "\n";
    }
    if (!function.empty()) {
        out += "Function: " + function + "\n";
    }
    out += "\nError:\n";
    out += message.empty() ? std::string("Unknown error") : message;
    out += "\n";
    if (!traceback.empty()) {
        out += "\nStack traceback:\n" + traceback;
        if (traceback.back() != '\n') {
            out += "\n";
        }
    }
    return out;
}

}  // namespace kiln
