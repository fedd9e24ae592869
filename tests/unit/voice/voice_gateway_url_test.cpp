// The voice gateway URL made from the endpoint of a voice server update.
#include <gtest/gtest.h>

#include <string>

#include "voice/voice_gateway_url.hpp"

namespace kiln::discordvoice {
namespace {

struct UrlCase {
    const char* endpoint;
    const char* url;
};

TEST(VoiceGatewayUrl, FollowsTheEndpointRules) {
    const UrlCase cases[] = {
        UrlCase{"c-fra05-1234.discord.media:443", "wss://c-fra05-1234.discord.media/?v=8"},
        UrlCase{"c-fra05-1234.discord.media:80", "wss://c-fra05-1234.discord.media/?v=8"},
        UrlCase{"c-fra05-1234.discord.media", "wss://c-fra05-1234.discord.media/?v=8"},
        UrlCase{"wss://voice.example:443", "wss://voice.example/?v=8"},
        UrlCase{"ws://voice.example:80", "wss://voice.example/?v=8"},
        UrlCase{"voice.example:8443", "wss://voice.example:8443/?v=8"},
        UrlCase{"127.0.0.1:5000/receive", "wss://127.0.0.1:5000/receive?v=8"},
        UrlCase{"voice.example/path?v=9", "wss://voice.example/path?v=9"},
        UrlCase{"voice.example?x=1", "wss://voice.example?x=1"},
        // Only one prefix and one port suffix go.
        UrlCase{"wss://ws://voice.example", "wss://ws://voice.example?v=8"},
        UrlCase{"voice.example:443:80", "wss://voice.example:443/?v=8"}};
    // The endpoint is printed on failure so that the failing case can be identified.
    for (const UrlCase& c : cases) {
        EXPECT_EQ(voice_gateway_url(c.endpoint), c.url) << c.endpoint;
    }
}

}  // namespace
}  // namespace kiln::discordvoice
