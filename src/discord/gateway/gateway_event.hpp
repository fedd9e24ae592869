#pragma once

#include <cstddef>
#include <string>

#include "core/json_document.hpp"

namespace kiln::discord {

// One gateway dispatch on its way to Lua. The payload travels as parsed on the session thread;
// its "d" is the event's data.
struct GatewayEvent {
    std::string name;      // the dispatch type "t" as received, e.g. "MESSAGE_CREATE"
    std::string event;     // the Lua event name, e.g. "messageCreate"
    JsonDocument payload;  // the whole payload; empty for events made by the session itself
    // Where the payload's "d" lies among its nodes, when the session found it (0: look it up).
    std::size_t data_node = 0;

    // The payload's "d" (null when absent). Valid while the event is neither moved nor destroyed.
    JsonView data() const {
        if (data_node != 0 && data_node < payload.node_count()) {
            return JsonView(&payload, payload.root().node() + data_node);
        }
        return payload.root().get("d");
    }
};

}  // namespace kiln::discord
