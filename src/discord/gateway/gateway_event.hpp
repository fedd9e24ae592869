#pragma once

#include <string>

#include "core/json_document.hpp"

namespace kiln::discord {

// One gateway dispatch on its way to Lua. The payload travels as parsed on the session thread;
// its "d" is the event's data.
struct GatewayEvent {
    std::string name;      // the dispatch type "t" as received, e.g. "MESSAGE_CREATE"
    std::string event;     // the Lua event name, e.g. "messageCreate"
    JsonDocument payload;  // the whole payload; empty for events made by the session itself

    // The payload's "d" (null when absent). Valid while the event is neither moved nor destroyed.
    JsonView data() const { return payload.root().get("d"); }
};

}  // namespace kiln::discord
