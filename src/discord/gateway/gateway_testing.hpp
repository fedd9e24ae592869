#pragma once

// Test-only access to a Gateway, for unit tests and the fuzz target; production code never
// includes this header.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "discord/gateway/gateway.hpp"

namespace kiln::discord {

// Drives the payload handling of one connection of `gateway` directly, over the gateway's
// transport and without a session thread, so a test can feed received texts and heartbeat
// turns one by one and look at what was sent and delivered.
class GatewayTesting {
  public:
    explicit GatewayTesting(Gateway& gateway) : gateway_(gateway) {}

    // Stores what start() stores, without starting the session thread.
    void prepare(std::string token, std::int64_t intents) {
        gateway_.state_.begin(std::move(token), intents);
    }

    // The connection being driven, made on first use as if the transport had just connected.
    GatewayConnection& connection() {
        if (!connection_) {
            connection_.emplace(gateway_.connection_session());
        }
        return *connection_;
    }

    // Hands the events read so far to the Lua thread, as the session thread does before it waits
    // for the next message.
    void wake() { gateway_.deliveries_->wake(); }

    // Ends the connection being driven and connects the transport again; the next connection()
    // is a new one, as after a reconnect (the session state carries over).
    void reconnect() {
        connection_.reset();
        (void)gateway_.transport_->connect("wss://gateway.test");
    }

  private:
    Gateway& gateway_;
    std::optional<GatewayConnection> connection_;
};

}  // namespace kiln::discord
