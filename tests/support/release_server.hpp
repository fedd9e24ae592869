#pragma once

#include <memory>
#include <string>

#include "core/json.hpp"
#include "support/fake_server.hpp"
#include "support/run_process.hpp"

namespace kiln::test {

// tests/fakes/release-server.js with its plan in a file that tests rewrite between commands.
// Plain HTTP by default; with `tls` HTTPS with the test certificate kit, whose CA this process
// (and every program it starts) then trusts.
class ReleaseServer {
  public:
    explicit ReleaseServer(bool tls = false);

    bool started() const { return server_->started(); }
    // "http://127.0.0.1:PORT" + path ("https://" with TLS).
    std::string url(const std::string& path) const {
        return server_->url(tls_ ? "https" : "http", path);
    }
    // The update API URL (its manifest is the route "/api/version").
    std::string api() const { return url("/api/version"); }

    // Replaces every route: an object of path -> route (see the head of the fake).
    void set_routes(const Json& routes);
    // Adds or replaces one route.
    void set_route(const std::string& path, Json route);
    // Serves `manifest` as the release manifest.
    void set_manifest(Json manifest) {
        set_route("/api/version", Json(JsonObject{{"json", std::move(manifest)}}));
    }

    // Request lines reported for exactly this target so far (waits up to a second for at least
    // `expected` of them).
    std::vector<std::string> requests(const std::string& target, std::size_t expected = 0) const;

  private:
    void store();

    bool tls_;
    TempDir dir_;
    Json routes_ = Json::object();
    std::unique_ptr<FakeServer> server_;
};

}  // namespace kiln::test
