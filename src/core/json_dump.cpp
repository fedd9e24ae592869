// The JSON serialiser: a compact form without whitespace and a pretty form indented by two spaces
// per level. Numbers are printed without the C library's locale-dependent formatting: integers
// exactly, doubles like printf's "%.17g" (which reads back to the same double). Non-finite
// doubles have no JSON form and are written as null.
#include <charconv>
#include <cmath>
#include <string>

#include "core/json.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiln {

namespace {

// For each byte: 0 when it is written unchanged, else the letter of its escape ('u' for the
// six-character \u00XX form).
constexpr auto kEscapes = [] {
    struct Table {
        char letter[256] = {};
    } table;
    for (int byte = 0; byte < 0x20; ++byte) {
        table.letter[byte] = 'u';
    }
    table.letter[static_cast<unsigned char>('\b')] = 'b';
    table.letter[static_cast<unsigned char>('\t')] = 't';
    table.letter[static_cast<unsigned char>('\n')] = 'n';
    table.letter[static_cast<unsigned char>('\f')] = 'f';
    table.letter[static_cast<unsigned char>('\r')] = 'r';
    table.letter[static_cast<unsigned char>('"')] = '"';
    table.letter[static_cast<unsigned char>('\\')] = '\\';
    return table;
}();

char escape_letter(char byte) {
    return kEscapes.letter[static_cast<unsigned char>(byte)];
}

// The first byte in [p, end) that must be escaped, or end.
const char* find_escaped_byte(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below_space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned "byte >= 0x20" is "max(byte, 0x20) == byte"; the other bytes are controls.
        __m128i at_least_space = _mm_cmpeq_epi8(_mm_max_epu8(chunk, below_space), chunk);
        __m128i control = _mm_xor_si128(at_least_space, _mm_set1_epi8(-1));
        __m128i special =
            _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash));
        int mask = _mm_movemask_epi8(_mm_or_si128(special, control));
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    while (p < end && escape_letter(*p) == 0) {
        ++p;
    }
    return p;
}

void write_string(std::string& out, const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char* p = text.data();
    const char* end = p + text.size();
    out.push_back('"');
    for (;;) {
        const char* run_end = find_escaped_byte(p, end);
        out.append(p, run_end);
        if (run_end == end) {
            break;
        }
        char letter = escape_letter(*run_end);
        if (letter == 'u') {
            unsigned char byte = static_cast<unsigned char>(*run_end);
            char escape[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
            out.append(escape, 6);
        } else {
            char escape[2] = {'\\', letter};
            out.append(escape, 2);
        }
        p = run_end + 1;
    }
    out.push_back('"');
}

void write_integer(std::string& out, std::int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void write_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    char buffer[64];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    out.append(buffer, result.ptr);
}

void write_indent(std::string& out, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

class Writer {
  public:
    Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    void write(const Json& value, int depth) {
        switch (value.type()) {
            case Json::Type::Null:
                out_.append("null", 4);
                break;
            case Json::Type::Bool:
                if (value.as_bool()) {
                    out_.append("true", 4);
                } else {
                    out_.append("false", 5);
                }
                break;
            case Json::Type::Number:
                if (value.is_integer()) {
                    write_integer(out_, value.as_int());
                } else {
                    write_double(out_, value.as_double());
                }
                break;
            case Json::Type::String:
                write_string(out_, value.as_string());
                break;
            case Json::Type::Array:
                write_array(value.as_array(), depth);
                break;
            case Json::Type::Object:
                write_object(value.as_object(), depth);
                break;
        }
    }

  private:
    void write_array(const Json::Array& elements, int depth) {
        out_.push_back('[');
        if (elements.empty()) {
            out_.push_back(']');
            return;
        }
        open_block();
        bool first = true;
        for (const Json& element : elements) {
            separate(first, depth);
            write(element, depth + 1);
        }
        close_block(depth);
        out_.push_back(']');
    }

    void write_object(const Json::Object& members, int depth) {
        out_.push_back('{');
        if (members.empty()) {
            out_.push_back('}');
            return;
        }
        open_block();
        bool first = true;
        for (const auto& [key, member] : members) {
            separate(first, depth);
            write_string(out_, key);
            if (pretty_) {
                out_.append(": ", 2);
            } else {
                out_.push_back(':');
            }
            write(member, depth + 1);
        }
        close_block(depth);
        out_.push_back('}');
    }

    void open_block() {
        if (pretty_) {
            out_.push_back('\n');
        }
    }

    // Writes what comes before an element: a comma after the previous one and, in the pretty
    // form, the line break and indentation.
    void separate(bool& first, int depth) {
        if (!first) {
            out_.push_back(',');
            if (pretty_) {
                out_.push_back('\n');
            }
        }
        first = false;
        if (pretty_) {
            write_indent(out_, depth + 1);
        }
    }

    void close_block(int depth) {
        if (pretty_) {
            out_.push_back('\n');
            write_indent(out_, depth);
        }
    }

    std::string& out_;
    bool pretty_;
};

}  // namespace

void Json::dump_to(std::string& out, bool pretty) const {
    Writer(out, pretty).write(*this, 0);
}

std::string Json::dump(bool pretty) const {
    std::string out;
    dump_to(out, pretty);
    return out;
}

}  // namespace kiln
