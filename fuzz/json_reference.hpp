#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kiln::fuzz {

// Parses text with the reference parser. On failure message holds the reason and position (as
// Json::parse words them) and null is returned; on success message is empty.
Json reference_parse(std::string_view text, std::string& message);

}  // namespace kiln::fuzz
