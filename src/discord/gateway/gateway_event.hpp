#pragma once

#include <string>

#include "core/json.hpp"

namespace kiln::discord {

// One gateway dispatch on its way to Lua.
struct GatewayEvent {
    std::string name;   // the dispatch type "t" as received, e.g. "MESSAGE_CREATE"
    std::string event;  // the Lua event name, e.g. "messageCreate"
    Json data;          // the payload's "d"
};

}  // namespace kiln::discord
