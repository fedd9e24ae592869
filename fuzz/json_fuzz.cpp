// Feeds arbitrary bytes to the JSON parser. A lone floating number must read as strtod reads it.
// Whatever parses must serialise to text that parses again; from then on serialising and parsing
// is a fixed point, and the compact and the pretty form read back to the same value. (The first
// pass may change a value's form: the double 1.0 is written as 1 and reads back as an integer,
// -0.0 as 0.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace {

kiln::Json parse_or_abort(std::string_view text) {
    kiln::Error error;
    kiln::Json value = kiln::Json::parse(text, error);
    if (error) {
        std::abort();
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kiln::Error error;
    kiln::Json value = kiln::Json::parse(text, error);
    if (error) {
        if (!value.is_null() || error.message.empty()) {
            std::abort();
        }
        return 0;
    }
    if (value.is_number() && !value.is_integer()) {
        // A lone number must read as the C library reads it (the process runs in the "C" locale).
        std::string copy(text);
        double expected =
            std::strtod(copy.c_str() + (copy.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0), nullptr);
        double got = value.as_double();
        if (std::memcmp(&expected, &got, sizeof got) != 0) {
            std::abort();
        }
    }
    kiln::Json settled = parse_or_abort(value.dump());
    std::string compact = settled.dump();
    kiln::Json again = parse_or_abort(compact);
    if (!(again == settled) || again.dump() != compact) {
        std::abort();
    }
    std::string pretty = settled.dump(true);
    kiln::Json from_pretty = parse_or_abort(pretty);
    if (!(from_pretty == settled) || from_pretty.dump(true) != pretty) {
        std::abort();
    }
    return 0;
}
