#include "mls_test_vectors.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/hex.hpp"

namespace kiln::mls_test {

std::string vector_path(const std::string& name) {
    return std::string(KILN_SOURCE_DIR) + "/../shared/mls-test-vectors/" + name + ".json";
}

std::optional<Json> load_vectors(const std::string& name) {
    std::ifstream file(vector_path(name), std::ios::binary);
    if (!file)
        return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    Error error;
    Json parsed = Json::parse(text.str(), error);
    if (error) {
        ADD_FAILURE() << vector_path(name) << ": " << error.message;
        return std::nullopt;
    }
    return parsed;
}

Bytes hex(const std::string& text) {
    Bytes out;
    out.reserve(text.size() / 2);
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) {
            ADD_FAILURE() << "bad hex in test data: " << text;
            return {};
        }
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

Bytes hex(const Json& value) {
    return value.is_string() ? hex(value.as_string()) : Bytes{};
}

std::string to_hex(ByteView bytes) {
    return hex_encode(bytes);
}

}  // namespace kiln::mls_test
