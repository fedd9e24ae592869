// The strict JSON parser. It reads a text once, front to back, and writes one JsonNode per value
// and per object key into the document's flat node array; Json::parse builds its tree from that.
//
// Errors carry the reason and the byte position where the parser stopped, counted from the first
// byte of the text (a byte order mark included). The position rules are those of a recursive
// descent that reads one byte at a time: a string expected but not found is reported one past the
// offending byte, the end of the text reads as a zero byte, and so on.
//
// Invariants of the loop in JsonTapeBuilder::run:
// - `depth` containers are open (entered, not yet closed), never more than
//   JsonDocument::kMaxDepth. The innermost one's node index, element (member) count so far and
//   kind are in locals; the enclosing ones wait in open_[0, depth - 1), outermost first.
// - A container's node is written when it opens and completed (size and extent) when it closes;
//   every other node is final when written. Nodes are written in text order.
// - Strings without escapes are not copied: their node points into the text. Strings with escapes
//   are decoded into the document's decoded buffer.
// - Nothing is read outside [begin, end): every read checks the end, and the block scans stop 16
//   bytes before it.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/json_document.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiln {

namespace {

constexpr std::uint64_t kTypeNull = static_cast<std::uint64_t>(Json::Type::Null);
constexpr std::uint64_t kTypeBool = static_cast<std::uint64_t>(Json::Type::Bool);
constexpr std::uint64_t kTypeNumber = static_cast<std::uint64_t>(Json::Type::Number);
constexpr std::uint64_t kTypeString = static_cast<std::uint64_t>(Json::Type::String);
constexpr std::uint64_t kTypeArray = static_cast<std::uint64_t>(Json::Type::Array);
constexpr std::uint64_t kTypeObject = static_cast<std::uint64_t>(Json::Type::Object);

// The most node memory reserved before parsing (4 MiB); larger documents grow as they need.
constexpr std::size_t kMaxInitialNodes = std::size_t{1} << 18;

// Room made for decoded strings when the first one is met, so a few short ones fit without
// regrowth.
constexpr std::size_t kInitialDecoded = 256;

bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10u;
}

int hex_value(unsigned char c) {
    if (static_cast<unsigned>(c - '0') < 10u) {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The first '"' or '\\' in [p, end), or end.
inline const char* find_quote_or_backslash(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        int mask = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    while (p < end && *p != '"' && *p != '\\') {
        ++p;
    }
    return p;
}

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        char bytes[2] = {static_cast<char>(0xC0 | (code >> 6)),
                         static_cast<char>(0x80 | (code & 0x3F))};
        out.append(bytes, 2);
    } else if (code < 0x10000) {
        char bytes[3] = {static_cast<char>(0xE0 | (code >> 12)),
                         static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (code & 0x3F))};
        out.append(bytes, 3);
    } else {
        char bytes[4] = {static_cast<char>(0xF0 | (code >> 18)),
                         static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
                         static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (code & 0x3F))};
        out.append(bytes, 4);
    }
}

// Whether the number text [start, end), already known to lie beyond the range of a double, is too
// large (rather than too small): the decimal exponent of its first significant digit is positive.
// Syntax was checked by the parser: [-] digits [. digits] [(e|E) [+|-] digits].
bool overflows(const char* start, const char* end) {
    const char* p = start;
    if (*p == '-') {
        ++p;
    }
    // The exponent of the first significant digit without the written exponent, and the written
    // exponent, both clamped far beyond any double so neither can overflow.
    constexpr std::int64_t kClamp = std::int64_t{1} << 40;
    std::int64_t leading = 0;
    bool significant = false;
    std::int64_t integer_digits = 0;
    while (p < end && is_digit(*p)) {
        if (!significant && *p != '0') {
            significant = true;
            integer_digits = 0;
        }
        if (significant && integer_digits < kClamp) {
            ++integer_digits;
        }
        ++p;
    }
    if (significant) {
        leading = integer_digits - 1;
    }
    if (p < end && *p == '.') {
        ++p;
        std::int64_t position = 0;
        while (p < end && is_digit(*p)) {
            if (position < kClamp) {
                ++position;
            }
            if (!significant && *p != '0') {
                significant = true;
                leading = -position;
            }
            ++p;
        }
    }
    std::int64_t exponent = 0;
    if (p < end && (*p | 0x20) == 'e') {
        ++p;
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-')) {
            ++p;
        }
        while (p < end && is_digit(*p)) {
            if (exponent < kClamp) {
                exponent = exponent * 10 + (*p - '0');
            }
            ++p;
        }
        exponent = negative ? -exponent : exponent;
    }
    return significant && leading + exponent > 0;
}

}  // namespace

class JsonTapeBuilder {
  public:
    JsonTapeBuilder(JsonDocument& document, JsonNumberRange range)
        : document_(document),
          begin_(document.text_),
          end_(document.text_ + document.text_size_),
          decoded_(document.decoded_),
          saturate_(range == JsonNumberRange::Saturate) {
        // Protocol payloads hold about one value or key per ten bytes. Very large texts start
        // with a bounded guess and grow.
        reserve_nodes(std::min(document.text_size_ / 8, kMaxInitialNodes) + 16);
    }

    // Parses the whole text; false on failure, with reason() and position() set.
    bool run();

    const char* reason() const { return reason_; }
    std::size_t position() const { return position_; }

  private:
    // An enclosing container waiting for its innermost one to close.
    struct Open {
        std::size_t node;
        std::size_t count;
        bool is_object;
    };

    bool fail(const char* reason, const char* at) {
        reason_ = reason;
        position_ = static_cast<std::size_t>(at - begin_);
        return false;
    }

    // Whitespace is rare in the texts that matter most (compact protocol payloads): one test
    // passes over a non-space byte.
    const char* skip_space(const char* p) const {
        if (p < end_ && static_cast<unsigned char>(*p) <= ' ') [[unlikely]] {
            while (p < end_ && is_space(static_cast<unsigned char>(*p))) {
                ++p;
            }
        }
        return p;
    }

    void reserve_nodes(std::size_t wanted) {
        document_.grow_nodes(wanted, 0);
        nodes_ = document_.nodes_;
        capacity_ = document_.node_capacity_;
    }

    [[gnu::noinline]] void grow_nodes() {
        document_.grow_nodes(capacity_ * 2, count_);
        nodes_ = document_.nodes_;
        capacity_ = document_.node_capacity_;
    }

    void emit(std::uint64_t head, std::uint64_t data) {
        if (count_ == capacity_) [[unlikely]] {
            grow_nodes();
        }
        nodes_[count_++] = JsonNode{head, data};
    }

    static std::uint64_t sized(std::uint64_t type, std::size_t size) {
        return type | (static_cast<std::uint64_t>(size) << JsonNode::kSizeShift);
    }

    std::uint64_t offset(const char* p) const { return static_cast<std::uint64_t>(p - begin_); }

    const char* parse_string(const char* p);
    const char* parse_escaped_string(const char* p, const char* run_end);
    const char* parse_escape(const char* p);
    const char* parse_unicode_escape(const char* p);
    bool low_surrogate_at(const char* p, std::uint32_t& low) const;
    const char* parse_number(const char* p);
    const char* parse_fraction(const char* start, const char* p);
    const char* parse_double(const char* start, const char* end);

    JsonDocument& document_;
    const char* begin_;
    const char* end_;
    std::string& decoded_;
    bool saturate_;
    JsonNode* nodes_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
    const char* reason_ = "";
    std::size_t position_ = 0;
    Open open_[JsonDocument::kMaxDepth];

    friend class JsonDocument;
};

bool JsonTapeBuilder::run() {
    const char* p = begin_;
    if (end_ - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        p += 3;
    }
    // The innermost open container (when depth > 0): its node, its elements so far and its kind.
    // The enclosing ones wait in open_.
    std::size_t depth = 0;
    std::size_t container = 0;
    std::size_t count = 0;
    bool in_object = false;

value:
    p = skip_space(p);
    if (p == end_) {
        return fail("Unexpected character", p);
    }
    if (*p == '"') {  // the most common value, before the other kinds are told apart
        p = parse_string(p + 1);
        if (p == nullptr) {
            return false;
        }
        goto after_value;
    }
    switch (*p) {
        case '[':
        case '{': {
            if (depth == JsonDocument::kMaxDepth) {
                return fail("Maximum nesting depth exceeded", p);
            }
            bool object = *p == '{';
            std::size_t node = count_;
            emit(object ? kTypeObject : kTypeArray, 1);
            p = skip_space(p + 1);
            if (p < end_ && *p == (object ? '}' : ']')) {
                ++p;
                goto after_value;
            }
            if (depth > 0) {
                open_[depth - 1] = Open{container, count, in_object};
            }
            ++depth;
            container = node;
            count = 0;
            in_object = object;
            if (object) {
                goto key;
            }
            goto value;
        }
        case 't':
            if (end_ - p >= 4 && std::memcmp(p, "true", 4) == 0) {
                emit(kTypeBool | JsonNode::kFlag, 0);
                p += 4;
                goto after_value;
            }
            return fail("Invalid boolean literal", p);
        case 'f':
            if (end_ - p >= 5 && std::memcmp(p, "false", 5) == 0) {
                emit(kTypeBool, 0);
                p += 5;
                goto after_value;
            }
            return fail("Invalid boolean literal", p);
        case 'n':
            if (end_ - p >= 4 && std::memcmp(p, "null", 4) == 0) {
                emit(kTypeNull, 0);
                p += 4;
                goto after_value;
            }
            return fail("Invalid null literal", p);
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            p = parse_number(p);
            if (p == nullptr) {
                return false;
            }
            goto after_value;
        default:
            return fail("Unexpected character", p);
    }

key:
    p = skip_space(p);
    if (p == end_) {
        return fail("Expected string", p);
    }
    if (*p != '"') {
        return fail("Expected string", p + 1);
    }
    p = parse_string(p + 1);
    if (p == nullptr) {
        return false;
    }
    if (p == end_ || *p != ':') {
        p = skip_space(p);
        if (p == end_ || *p != ':') {
            return fail("Expected ':' after object key", p);
        }
    }
    ++p;
    goto value;

after_value:
    if (depth == 0) {
        p = skip_space(p);
        if (p != end_) {
            return fail("Unexpected trailing data after JSON value", p);
        }
        return true;
    }
    ++count;
    if (p < end_ && *p == ',') [[likely]] {  // compact texts: no whitespace to skip first
        ++p;
        if (in_object) {
            goto key;
        }
        goto value;
    }
    p = skip_space(p);
    if (p == end_) {
        return fail(in_object ? "Expected ',' or '}' in object" : "Expected ',' or ']' in array",
                    p);
    }
    if (*p == ',') {
        ++p;
        if (in_object) {
            goto key;
        }
        goto value;
    }
    if (*p != (in_object ? '}' : ']')) {
        return fail(in_object ? "Expected ',' or '}' in object" : "Expected ',' or ']' in array",
                    p);
    }
    ++p;
    nodes_[container] =
        JsonNode{sized(in_object ? kTypeObject : kTypeArray, count), count_ - container};
    if (--depth > 0) {
        const Open& outer = open_[depth - 1];
        container = outer.node;
        count = outer.count;
        in_object = outer.is_object;
    }
    goto after_value;
}

// p is just past the opening quote. Returns the position past the closing quote, or null.
inline const char* JsonTapeBuilder::parse_string(const char* p) {
    const char* run_end = find_quote_or_backslash(p, end_);
    if (run_end < end_ && *run_end == '"') [[likely]] {
        emit(sized(kTypeString, static_cast<std::size_t>(run_end - p)), offset(p));
        return run_end + 1;
    }
    return parse_escaped_string(p, run_end);
}

// The rest of a string that holds escapes (or lacks its closing quote); [p, run_end) are the
// plain bytes before the first backslash.
[[gnu::noinline]] const char* JsonTapeBuilder::parse_escaped_string(const char* p,
                                                                    const char* run_end) {
    if (decoded_.capacity() < kInitialDecoded) {
        decoded_.reserve(kInitialDecoded);
    }
    std::size_t start = decoded_.size();
    decoded_.append(p, run_end);
    p = run_end;
    while (p < end_) {
        if (*p == '"') {
            emit(sized(kTypeString, decoded_.size() - start) | JsonNode::kFlag, start);
            return p + 1;
        }
        p = parse_escape(p);
        if (p == nullptr) {
            return nullptr;
        }
        run_end = find_quote_or_backslash(p, end_);
        decoded_.append(p, run_end);
        p = run_end;
    }
    fail("Unterminated string", end_);
    return nullptr;
}

// Decodes the escape sequence whose backslash is at p; returns the position after it.
const char* JsonTapeBuilder::parse_escape(const char* p) {
    if (end_ - p < 2) {
        fail("Unterminated string", end_);
        return nullptr;
    }
    char plain = 0;
    switch (p[1]) {
        case '"':
            plain = '"';
            break;
        case '/':
            plain = '/';
            break;
        case '\\':
            plain = '\\';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u':
            return parse_unicode_escape(p);
        default:
            fail("Invalid escape sequence", p + 2);
            return nullptr;
    }
    decoded_.push_back(plain);
    return p + 2;
}

const char* JsonTapeBuilder::parse_unicode_escape(const char* p) {
    if (end_ - p < 6) {
        fail("Truncated unicode escape", p + 2);
        return nullptr;
    }
    p += 2;
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_value(static_cast<unsigned char>(*p++));
        if (digit < 0) {
            fail("Invalid unicode escape", p);
            return nullptr;
        }
        code = (code << 4) | static_cast<std::uint32_t>(digit);
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
        std::uint32_t low = 0;
        if (low_surrogate_at(p, low)) {
            p += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    append_utf8(decoded_, code);
    return p;
}

// True when a complete escape of a low surrogate (DC00-DFFF) starts at p.
bool JsonTapeBuilder::low_surrogate_at(const char* p, std::uint32_t& low) const {
    if (end_ - p < 6 || p[0] != '\\' || p[1] != 'u') {
        return false;
    }
    std::uint32_t code = 0;
    for (int i = 2; i < 6; ++i) {
        int digit = hex_value(static_cast<unsigned char>(p[i]));
        if (digit < 0) {
            return false;
        }
        code = (code << 4) | static_cast<std::uint32_t>(digit);
    }
    if (code < 0xDC00 || code > 0xDFFF) {
        return false;
    }
    low = code;
    return true;
}

// p is at the sign or first digit. Returns the position after the number, or null. Integers, by
// far the most common numbers in protocol payloads, are read here; the rest goes on in
// parse_fraction.
inline const char* JsonTapeBuilder::parse_number(const char* p) {
    const char* start = p;
    bool negative = *p == '-';
    if (negative) {
        ++p;
    }
    if (p == end_ || !is_digit(*p)) {
        fail("Invalid number", p);
        return nullptr;
    }
    const char* digits = p;
    std::uint64_t magnitude = static_cast<std::uint64_t>(*p++ - '0');
    if (magnitude != 0) {
        // Wraps after 19 digits; such numbers are converted as doubles below.
        while (p < end_ && is_digit(*p)) {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p++ - '0');
        }
    }
    if (p < end_ && (*p == '.' || (*p | 0x20) == 'e')) [[unlikely]] {
        return parse_fraction(start, p);
    }
    if (p - digits <= 19) [[likely]] {
        // Nineteen decimal digits always fit in 64 unsigned bits.
        constexpr std::uint64_t kMaxPositive = 9223372036854775807ULL;
        if (!negative && magnitude <= kMaxPositive) {
            emit(kTypeNumber | JsonNode::kFlag, magnitude);
            return p;
        }
        if (negative && magnitude <= kMaxPositive + 1) {
            emit(kTypeNumber | JsonNode::kFlag, 0 - magnitude);
            return p;
        }
    }
    return parse_double(start, p);
}

// The fraction and exponent of the number that starts at start; p is at its "." or "e".
const char* JsonTapeBuilder::parse_fraction(const char* start, const char* p) {
    if (*p == '.') {
        ++p;
        if (p == end_ || !is_digit(*p)) {
            fail("Invalid fractional number", p);
            return nullptr;
        }
        while (p < end_ && is_digit(*p)) {
            ++p;
        }
    }
    if (p < end_ && (*p | 0x20) == 'e') {
        ++p;
        if (p < end_ && (*p == '+' || *p == '-')) {
            ++p;
        }
        if (p == end_ || !is_digit(*p)) {
            fail("Invalid exponent", p);
            return nullptr;
        }
        while (p < end_ && is_digit(*p)) {
            ++p;
        }
    }
    return parse_double(start, p);
}

// Converts the number text [start, end) to the nearest double. Values beyond the double range,
// and non-zero values too small to be distinguished from zero, are out of range; subnormal values
// are kept, since the serialiser prints them and they must read back. Out of range numbers fail,
// or saturate to an infinity or a zero of their sign.
const char* JsonTapeBuilder::parse_double(const char* start, const char* end) {
    double value = 0;
    auto [stop, code] = std::from_chars(start, end, value);
    if (code == std::errc::result_out_of_range) {
        if (!saturate_) {
            fail("Number out of range", end);
            return nullptr;
        }
        const bool negative = *start == '-';
        value = overflows(start, end) ? HUGE_VAL : 0.0;
        value = negative ? -value : value;
        code = std::errc();
        stop = end;
    }
    if (code != std::errc() || stop != end) {
        fail("Invalid number", start);
        return nullptr;
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    emit(kTypeNumber, bits);
    return end;
}

// --- JsonDocument
// ---------------------------------------------------------------------------------

void JsonDocument::parse_text(Error& error, JsonNumberRange range) {
    error = Error();
    node_count_ = 0;
    decoded_.clear();
    JsonTapeBuilder builder(*this, range);
    if (!builder.run()) {
        node_count_ = 0;
        error = Error(
            kErrJson, "json", "Json.parse",
            std::string(builder.reason()) + " at position " + std::to_string(builder.position()));
        return;
    }
    node_count_ = builder.count_;
}

// --- Json::parse
// ----------------------------------------------------------------------------------

Json Json::parse(std::string_view text, Error& error) {
    // Texts of a few KiB, such as most gateway payloads and REST answers, are parsed into nodes on
    // the stack: the document is only a step on the way to the tree.
    constexpr std::size_t kStackNodes = 512;
    JsonNode stack_nodes[kStackNodes];
    JsonDocument document;
    document.use_node_buffer(stack_nodes, kStackNodes);
    document.assign_borrowed(text, error, JsonNumberRange::Strict);
    if (error) {
        return Json();
    }
    return document.root().to_json();
}

}  // namespace kiln
