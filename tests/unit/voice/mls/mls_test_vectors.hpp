#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"
#include "voice/mls/bytes.hpp"

namespace kiln::mls_test {

using discordvoice::mls::Bytes;
using discordvoice::mls::ByteView;

// Where the MLS working group's vector file `name` (without ".json") is read from.
std::string vector_path(const std::string& name);

// The parsed vector file, or nothing when it is absent (the test then skips, naming the path).
// A file that exists but does not parse fails the current test.
std::optional<Json> load_vectors(const std::string& name);

// Bytes of a lower-case hex string (as the vectors hold them).
Bytes hex(const std::string& text);
inline Bytes hex(const char* text) {
    return hex(std::string(text));
}
Bytes hex(const Json& value);
std::string to_hex(ByteView bytes);

}  // namespace kiln::mls_test

// Loads `name` into `var` or skips the current test with the path it looked for.
#define KILN_LOAD_MLS_VECTORS(var, name)                                                         \
    auto var##_loaded = ::kiln::mls_test::load_vectors(name);                                    \
    if (!var##_loaded)                                                                           \
        GTEST_SKIP() << "MLS test vectors not found at " << ::kiln::mls_test::vector_path(name); \
    const ::kiln::Json& var = *var##_loaded
