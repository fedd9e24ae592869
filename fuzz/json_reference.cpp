// The straightforward recursive-descent JSON parser that the flat-document parser replaced, kept
// as an oracle for the fuzz target: on every input both must fail with the same message or
// produce equal values. It builds Json values directly, collecting the elements of arrays and
// objects on scratch stacks.
#include "json_reference.hpp"

#include <charconv>
#include <cstring>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiln::fuzz {

namespace {

// Deepest nesting of arrays and objects accepted; deeper texts are rejected instead of
// exhausting the stack.
constexpr int kMaxDepth = 512;

// Initial room of the scratch stacks, enough for typical gateway payloads without regrowth.
constexpr std::size_t kInitialScratch = 32;

bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(unsigned char c) {
    return static_cast<unsigned>(c - '0') < 10u;
}

int hex_value(unsigned char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The first '"' or '\\' in [p, end), or end.
const char* find_quote_or_backslash(const char* p, const char* end) {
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

class Parser {
  public:
    explicit Parser(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    Json run() {
        if (end_ - begin_ >= 3 && std::memcmp(begin_, "\xEF\xBB\xBF", 3) == 0) {
            p_ += 3;
        }
        Json value = parse_value();
        if (failed_) {
            return Json();
        }
        skip_space();
        if (p_ != end_) {
            return fail("Unexpected trailing data after JSON value", p_);
        }
        return value;
    }

    bool failed() const { return failed_; }

    std::string message() const {
        return std::string(reason_) + " at position " + std::to_string(error_position_);
    }

  private:
    Json fail(const char* reason, const char* at) {
        if (!failed_) {
            failed_ = true;
            reason_ = reason;
            error_position_ = static_cast<std::size_t>(at - begin_);
        }
        return Json();
    }

    // The byte at the position, or 0 at the end of the text.
    unsigned char peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : 0; }

    void skip_space() {
        while (p_ < end_ && is_space(static_cast<unsigned char>(*p_))) {
            ++p_;
        }
    }

    Json parse_value() {
        skip_space();
        unsigned char c = peek();
        switch (c) {
            case '"': {
                std::string decoded;
                std::string_view text;
                if (!parse_string(text, decoded)) {
                    return Json();
                }
                if (text.data() == decoded.data()) {
                    return Json(std::move(decoded));
                }
                return Json(text);
            }
            case '[':
                return parse_array();
            case '{':
                return parse_object();
            case 't':
            case 'f':
                return parse_boolean();
            case 'n':
                return parse_null();
            default:
                if (c == '-' || is_digit(c)) {
                    return parse_number();
                }
                return fail("Unexpected character", p_);
        }
    }

    // Reads a string. Without escapes, text views its bytes inside the JSON text; otherwise the
    // decoded bytes are built in decoded and text views them.
    bool parse_string(std::string_view& text, std::string& decoded) {
        if (p_ >= end_) {
            fail("Expected string", end_);
            return false;
        }
        if (*p_++ != '"') {
            fail("Expected string", p_);
            return false;
        }
        const char* run_end = find_quote_or_backslash(p_, end_);
        if (run_end < end_ && *run_end == '"') [[likely]] {
            text = std::string_view(p_, static_cast<std::size_t>(run_end - p_));
            p_ = run_end + 1;
            return true;
        }
        return parse_escaped_string(run_end, text, decoded);
    }

    // The rest of a string that holds escapes (or lacks its closing quote); run_end is the end
    // of the plain bytes that start at the position.
    [[gnu::noinline]] bool parse_escaped_string(const char* run_end, std::string_view& text,
                                                std::string& decoded) {
        decoded.assign(p_, run_end);
        p_ = run_end;
        while (p_ < end_) {
            if (*p_ == '"') {
                ++p_;
                text = decoded;
                return true;
            }
            if (!parse_escape(decoded)) {
                return false;
            }
            run_end = find_quote_or_backslash(p_, end_);
            decoded.append(p_, run_end);
            p_ = run_end;
        }
        fail("Unterminated string", end_);
        return false;
    }

    // Decodes the escape sequence whose backslash is at the position.
    bool parse_escape(std::string& out) {
        if (end_ - p_ < 2) {
            fail("Unterminated string", end_);
            return false;
        }
        char kind = p_[1];
        char plain = 0;
        switch (kind) {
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
                return parse_unicode_escape(out);
            default:
                fail("Invalid escape sequence", p_ + 2);
                return false;
        }
        out.push_back(plain);
        p_ += 2;
        return true;
    }

    bool parse_unicode_escape(std::string& out) {
        if (end_ - p_ < 6) {
            fail("Truncated unicode escape", p_ + 2);
            return false;
        }
        p_ += 2;
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hex_value(static_cast<unsigned char>(*p_++));
            if (digit < 0) {
                fail("Invalid unicode escape", p_);
                return false;
            }
            code = (code << 4) | static_cast<std::uint32_t>(digit);
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (low_surrogate_follows(low)) {
                p_ += 6;
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        append_utf8(out, code);
        return true;
    }

    // True when a complete escape of a low surrogate (DC00-DFFF) starts at the position.
    bool low_surrogate_follows(std::uint32_t& low) const {
        if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') {
            return false;
        }
        std::uint32_t code = 0;
        for (int i = 2; i < 6; ++i) {
            int digit = hex_value(static_cast<unsigned char>(p_[i]));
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

    void skip_digits() {
        while (p_ < end_ && is_digit(static_cast<unsigned char>(*p_))) {
            ++p_;
        }
    }

    Json parse_number() {
        const char* start = p_;
        bool negative = *p_ == '-';
        if (negative) {
            ++p_;
        }
        if (!is_digit(peek())) {
            return fail("Invalid number", p_);
        }
        const char* digits = p_;
        if (*p_ == '0') {
            ++p_;
        } else {
            skip_digits();
        }
        bool integral = true;
        if (peek() == '.') {
            ++p_;
            if (!is_digit(peek())) {
                return fail("Invalid fractional number", p_);
            }
            skip_digits();
            integral = false;
        }
        if ((peek() | 0x20) == 'e') {
            ++p_;
            if (peek() == '+' || peek() == '-') {
                ++p_;
            }
            if (!is_digit(peek())) {
                return fail("Invalid exponent", p_);
            }
            skip_digits();
            integral = false;
        }
        if (integral && p_ - digits <= 19) {
            // Nineteen decimal digits always fit in 64 unsigned bits.
            std::uint64_t magnitude = 0;
            for (const char* d = digits; d < p_; ++d) {
                magnitude = magnitude * 10 + static_cast<std::uint64_t>(*d - '0');
            }
            constexpr std::uint64_t kMaxPositive = 9223372036854775807ULL;
            if (!negative && magnitude <= kMaxPositive) {
                return Json(static_cast<std::int64_t>(magnitude));
            }
            if (negative && magnitude <= kMaxPositive + 1) {
                return Json(static_cast<std::int64_t>(0 - magnitude));
            }
        }
        return parse_double(start);
    }

    // Converts the number text [start, position) to the nearest double. Values beyond the double
    // range, and non-zero values too small to be distinguished from zero, are out of range;
    // subnormal values are kept, since the serialiser prints them and they must read back.
    Json parse_double(const char* start) {
        double value = 0;
        auto [end, code] = std::from_chars(start, p_, value);
        if (code == std::errc::result_out_of_range) {
            return fail("Number out of range", p_);
        }
        if (code != std::errc() || end != p_) {
            return fail("Invalid number", start);
        }
        return Json(value);
    }

    Json parse_boolean() {
        const char* start = p_;
        if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
            p_ += 4;
            return Json(true);
        }
        if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
            p_ += 5;
            return Json(false);
        }
        return fail("Invalid boolean literal", start);
    }

    Json parse_null() {
        if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
            p_ += 4;
            return Json();
        }
        return fail("Invalid null literal", p_);
    }

    bool enter_container() {
        if (++depth_ > kMaxDepth) {
            fail("Maximum nesting depth exceeded", p_);
            return false;
        }
        ++p_;
        return true;
    }

    Json parse_array() {
        if (!enter_container()) {
            return Json();
        }
        skip_space();
        if (peek() == ']') {
            ++p_;
            --depth_;
            return Json(Json::Array());
        }
        if (values_.capacity() == 0) {
            values_.reserve(kInitialScratch);
        }
        std::size_t base = values_.size();
        for (;;) {
            values_.push_back(parse_value());
            if (failed_) {
                return Json();
            }
            skip_space();
            unsigned char c = peek();
            if (c == ']') {
                ++p_;
                break;
            }
            if (c != ',') {
                return fail("Expected ',' or ']' in array", p_);
            }
            ++p_;
        }
        auto first = values_.begin() + static_cast<std::ptrdiff_t>(base);
        Json::Array elements(std::make_move_iterator(first),
                             std::make_move_iterator(values_.end()));
        values_.erase(first, values_.end());
        --depth_;
        return Json(std::move(elements));
    }

    Json parse_object() {
        if (!enter_container()) {
            return Json();
        }
        skip_space();
        if (peek() == '}') {
            ++p_;
            --depth_;
            return Json(Json::Object());
        }
        if (members_.capacity() == 0) {
            members_.reserve(kInitialScratch);
        }
        std::size_t base = members_.size();
        for (;;) {
            skip_space();
            std::string decoded_key;
            std::string_view key;
            if (!parse_string(key, decoded_key)) {
                return Json();
            }
            skip_space();
            if (peek() != ':') {
                return fail("Expected ':' after object key", p_);
            }
            ++p_;
            Json value = parse_value();
            if (failed_) {
                return Json();
            }
            members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                                  std::forward_as_tuple(std::move(value)));
            skip_space();
            unsigned char c = peek();
            if (c == '}') {
                ++p_;
                break;
            }
            if (c != ',') {
                return fail("Expected ',' or '}' in object", p_);
            }
            ++p_;
        }
        Json::Object object =
            Json::Object::from_range(members_.data() + base, members_.size() - base);
        members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end());
        --depth_;
        return Json(std::move(object));
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    int depth_ = 0;
    bool failed_ = false;
    const char* reason_ = "";
    std::size_t error_position_ = 0;
    // Scratch stacks holding the elements and members of the containers being parsed.
    std::vector<Json> values_;
    std::vector<JsonObject::value_type> members_;
};

}  // namespace

Json reference_parse(std::string_view text, std::string& message) {
    message.clear();
    Parser parser(text);
    Json value = parser.run();
    if (parser.failed()) {
        message = parser.message();
        return Json();
    }
    return value;
}

}  // namespace kiln::fuzz
