#include "discord_rest_fake.hpp"

#include <gtest/gtest.h>

#include "net/http_client.hpp"

namespace kiln::test {

DiscordRestFake::DiscordRestFake(std::vector<std::string> extra_args)
    : server_("discord-rest.js", [&] {
          std::vector<std::string> args = FakeServer::tls_args();
          args.insert(args.end(), extra_args.begin(), extra_args.end());
          return args;
      }()) {}

std::string DiscordRestFake::url(std::string_view path, std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(server_.port()) +
           std::string(path);
}

std::string DiscordRestFake::api_base(std::string_view host) const {
    return url("/api/v10", host);
}

void DiscordRestFake::add_routes(const std::string& routes_json) {
    HttpRequest request;
    request.method = "POST";
    request.url = url("/_fake/routes");
    request.body = "{\"routes\":" + routes_json + "}";
    request.headers["Content-Type"] = "application/json";
    Error error;
    const HttpResponse response = HttpClient::execute(request, error);
    ASSERT_FALSE(error) << error.message;
    ASSERT_EQ(response.status, 200) << response.body;
}

std::vector<Json> DiscordRestFake::requests(std::string_view route, std::size_t at_least,
                                            std::chrono::milliseconds timeout) const {
    const std::string needle = "\"route\":" + Json(route).dump() + ",";
    if (at_least > 0)
        server_.wait_for_events(needle, at_least, timeout);
    std::vector<Json> found;
    for (const std::string& line : server_.events()) {
        if (line.find(needle) == std::string::npos)
            continue;
        Error error;
        Json event = Json::parse(line, error);
        if (!error && event.get_string("event", "") == "request" &&
            event.get_string("route", "") == route) {
            found.push_back(std::move(event));
        }
    }
    return found;
}

std::string recorded_header(const Json& request, std::string_view name) {
    return request.get("headers").get_string(name, "");
}

std::string recorded_bytes(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (i + 1 < text.size()) {
            // Latin-1 code points above 0x7F are two UTF-8 bytes: 110000xx 10xxxxxx.
            const auto next = static_cast<unsigned char>(text[++i]);
            bytes += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
        }
    }
    return bytes;
}

}  // namespace kiln::test
