#pragma once

#include <cstdint>
#include <string_view>

namespace kiln::discordvoice {

// The code of a close frame, from its payload; 0 when the frame carries none.
std::uint16_t close_code_of(std::string_view close_payload);

// Close codes after which Discord asks the client to resume the voice session: 4015 ("Voice
// server crashed"). Every other code ends the connection.
bool is_resumable_close(std::uint16_t code);

}  // namespace kiln::discordvoice
