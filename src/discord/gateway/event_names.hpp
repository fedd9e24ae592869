#pragma once

#include <string>
#include <string_view>

namespace kiln::discord {

// The Lua event name for a gateway dispatch type: underscores are dropped, the first letter is
// lower-case and every letter that follows underscores is upper-case ("MESSAGE_CREATE" gives
// "messageCreate"). Total: every input, the empty one included, has a result. The most frequent
// dispatch types are answered from a fixed table.
std::string event_name_for(std::string_view dispatch_type);

}  // namespace kiln::discord
