// IP discovery: the request's bytes and what is read from answers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "voice/ip_discovery.hpp"

namespace kiln::discordvoice {
namespace {

TEST(IpDiscovery, RequestCarriesTypeLengthAndSsrc) {
    const auto request = ip_discovery_request(0x01020304);
    ASSERT_EQ(request.size(), 74u);
    EXPECT_EQ(request[0], 0x00);
    EXPECT_EQ(request[1], 0x01);
    EXPECT_EQ(request[2], 0x00);
    EXPECT_EQ(request[3], 70);
    EXPECT_EQ(request[4], 0x01);
    EXPECT_EQ(request[5], 0x02);
    EXPECT_EQ(request[6], 0x03);
    EXPECT_EQ(request[7], 0x04);
    for (std::size_t i = 8; i < request.size(); ++i) {
        EXPECT_EQ(request[i], 0) << i;
    }
}

// An answer of `size` bytes with `text` written from byte 8 (and the rest of the address field
// filled with `fill`), and port 50004.
std::vector<std::uint8_t> answer(const std::string& text, std::size_t size = 74,
                                 std::uint8_t fill = 0) {
    std::vector<std::uint8_t> bytes(size, 0);
    bytes[1] = 2;
    bytes[3] = 70;
    for (std::size_t i = 8; i < 72 && i < size; ++i) {
        bytes[i] = fill;
    }
    std::memcpy(bytes.data() + 8, text.data(), std::min(text.size(), size - 8));
    if (size >= 74) {
        bytes[72] = 0xC3;
        bytes[73] = 0x54;
    }
    return bytes;
}

struct AnswerCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> address;  // nothing: the answer is refused
};

TEST(IpDiscovery, AnswerTable) {
    std::vector<std::uint8_t> type_ignored = answer("203.0.113.7");
    type_ignored[1] = 9;
    type_ignored[3] = 1;
    const std::vector<AnswerCase> cases = {
        {"plain", answer("203.0.113.7"), "203.0.113.7"},
        {"longest address", answer("255.255.255.255"), "255.255.255.255"},
        {"type and length are not checked", type_ignored, "203.0.113.7"},
        {"longer datagram", answer("10.0.0.1", 128), "10.0.0.1"},
        {"73 bytes", answer("10.0.0.1", 73), std::nullopt},
        {"no terminator up to byte 71", answer("10.0.0.1", 74, '1'), std::nullopt},
        {"empty address", answer(""), std::nullopt},
        {"host name", answer("voice.example"), std::nullopt},
        {"octet above 255", answer("10.0.0.256"), std::nullopt},
        {"three parts", answer("10.0.1"), std::nullopt},
        {"five parts", answer("10.0.0.1.2"), std::nullopt},
        {"leading zero", answer("10.0.0.01"), std::nullopt},
        {"IPv6", answer("::1"), std::nullopt},
        {"trailing dot", answer("10.0.0.1."), std::nullopt},
        {"sign", answer("+10.0.0.1"), std::nullopt},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DiscoveredAddress> found = parse_ip_discovery_answer(c.bytes);
        ASSERT_EQ(found.has_value(), c.address.has_value());
        if (found) {
            EXPECT_EQ(found->address, *c.address);
            EXPECT_EQ(found->port, 50004);
        }
    }
}

TEST(IpDiscovery, AddressIsReadFromItsFieldOnly) {
    // A terminator at byte 71 ends the text; the port bytes after it never count.
    std::vector<std::uint8_t> bytes = answer("1.2.3.4");
    EXPECT_EQ(parse_ip_discovery_answer(bytes)->address, "1.2.3.4");
    bytes = answer("", 74, '7');
    bytes[71] = 0;
    EXPECT_FALSE(parse_ip_discovery_answer(bytes));
}

}  // namespace
}  // namespace kiln::discordvoice
