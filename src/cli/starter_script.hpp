#pragma once

#include <string_view>

namespace kiln {

extern const std::string_view kStarterScript;

}  // namespace kiln
