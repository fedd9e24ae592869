#include "support/release_server.hpp"

#include <cstdio>
#include <fstream>

namespace kiln::test {

ReleaseServer::ReleaseServer(bool tls) : tls_(tls) {
    store();
    std::vector<std::string> args =
        tls ? FakeServer::tls_args() : std::vector<std::string>{"--plain"};
    args.push_back("--plan=" + dir_.file("plan.json"));
    server_ = std::make_unique<FakeServer>("release-server.js", std::move(args));
}

void ReleaseServer::set_routes(const Json& routes) {
    routes_ = routes;
    store();
}

void ReleaseServer::set_route(const std::string& path, Json route) {
    routes_[path] = std::move(route);
    store();
}

void ReleaseServer::store() {
    Json plan = Json::object();
    plan["routes"] = routes_;
    // Written whole and renamed, so the fake never reads half a plan.
    const std::string temporary = dir_.file("plan.json.tmp");
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << plan.dump();
    }
    std::rename(temporary.c_str(), dir_.file("plan.json").c_str());
}

std::vector<std::string> ReleaseServer::requests(const std::string& target,
                                                 std::size_t expected) const {
    const std::string needle = "\"target\":\"" + target + "\"";
    if (expected > 0) {
        server_->wait_for_events(needle, expected, std::chrono::seconds(1));
    }
    std::vector<std::string> found;
    for (const auto& line : server_->events()) {
        if (line.find(needle) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

}  // namespace kiln::test
