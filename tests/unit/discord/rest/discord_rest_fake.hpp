#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "support/fake_server.hpp"

namespace kiln::test {

// tests/fakes/discord-rest.js over TLS with the test CA, plus helpers to script its routes and
// read the requests it recorded (see the top of the script for the route format).
class DiscordRestFake {
  public:
    explicit DiscordRestFake(std::vector<std::string> extra_args = {});

    bool started() const { return server_.started(); }
    FakeServer& server() { return server_; }

    // "https://<host>:<port>/api/v10": the value for KILN_DISCORD_API or a Rest's base.
    std::string api_base(std::string_view host = "127.0.0.1") const;
    // "https://<host>:<port>" + path.
    std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;

    // Adds rules: `routes_json` is the JSON text of an array of rules. Fails the current test
    // when the fake refuses them.
    void add_routes(const std::string& routes_json);

    // The recorded request events whose "route" (path below /api/v10) is `route`, in arrival
    // order. Waits up to `timeout` for at least `at_least` of them: the fake reports a request
    // before answering it, but the report may still be on its way when our client returns.
    std::vector<Json> requests(std::string_view route, std::size_t at_least = 0,
                               std::chrono::milliseconds timeout = std::chrono::seconds(3)) const;

  private:
    FakeServer server_;
};

// The value of a recorded request's header (lower-case name), or "" when absent.
std::string recorded_header(const Json& request, std::string_view name);

// The fake records bodies as Latin-1 text; this gives back the original bytes.
std::string recorded_bytes(const std::string& latin1_as_utf8);

}  // namespace kiln::test
