// The JSON serialiser: a compact form without whitespace and a pretty form indented by two spaces
// per level. Numbers are printed without the C library's locale-dependent formatting: integers
// exactly, doubles like printf's "%.17g" (which reads back to the same double). Non-finite
// doubles have no JSON form and are written as null.
//
// The writer fills the output string through a cursor: before each piece it makes sure enough
// room follows the cursor (growing the string geometrically), then stores the bytes directly.
// Invariant: [out.data(), cursor) is the text written so far (after what the string held
// before), and cursor <= limit == out.data() + out.size(); the string is cut to the cursor at the
// end.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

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

// Copies [p, p + n) to out. Short pieces (most keys and values) are copied with at most two
// overlapping loads and stores of a fixed size instead of a call.
inline void copy_bytes(char* out, const char* p, std::size_t n) {
    if (n >= 8 && n <= 16) {
        std::uint64_t head;
        std::uint64_t tail;
        std::memcpy(&head, p, 8);
        std::memcpy(&tail, p + n - 8, 8);
        std::memcpy(out, &head, 8);
        std::memcpy(out + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        std::memcpy(out, &head, 4);
        std::memcpy(out + n - 4, &tail, 4);
    } else if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = p[i];
        }
    } else {
        std::memcpy(out, p, n);
    }
}

class Writer {
  public:
    Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {
        std::size_t start = out_.size();
        out_.resize(std::max<std::size_t>(out_.capacity(), start + kInitialRoom));
        cursor_ = out_.data() + start;
        limit_ = out_.data() + out_.size();
    }

    ~Writer() { out_.resize(static_cast<std::size_t>(cursor_ - out_.data())); }

    void write(const Json& value, int depth) {
        switch (value.type()) {
            case Json::Type::Null:
                put("null", 4);
                break;
            case Json::Type::Bool:
                if (value.as_bool()) {
                    put("true", 4);
                } else {
                    put("false", 5);
                }
                break;
            case Json::Type::Number:
                if (value.is_integer()) {
                    write_integer(value.as_int());
                } else {
                    write_double(value.as_double());
                }
                break;
            case Json::Type::String:
                write_string(value.as_string());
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
    static constexpr std::size_t kInitialRoom = 256;

    // Makes sure at least n bytes can be stored at the cursor.
    void reserve(std::size_t n) {
        if (static_cast<std::size_t>(limit_ - cursor_) < n) [[unlikely]] {
            grow(n);
        }
    }

    [[gnu::noinline]] void grow(std::size_t n) {
        std::size_t used = static_cast<std::size_t>(cursor_ - out_.data());
        out_.resize(std::max(out_.size() * 2, used + n));
        cursor_ = out_.data() + used;
        limit_ = out_.data() + out_.size();
    }

    void put(char byte) {
        reserve(1);
        *cursor_++ = byte;
    }

    void put(const char* bytes, std::size_t n) {
        reserve(n);
        copy_bytes(cursor_, bytes, n);
        cursor_ += n;
    }

    void write_string(std::string_view text) {
        static constexpr char kHex[] = "0123456789abcdef";
        const char* p = text.data();
        const char* end = p + text.size();
        // The quotes and the bytes up to the first escape; each escape makes room for itself and
        // for the rest.
        reserve(text.size() + 2);
        *cursor_++ = '"';
        for (;;) {
            const char* run_end = find_escaped_byte(p, end);
            copy_bytes(cursor_, p, static_cast<std::size_t>(run_end - p));
            cursor_ += run_end - p;
            if (run_end == end) {
                break;
            }
            reserve(6 + static_cast<std::size_t>(end - run_end) + 1);
            char letter = escape_letter(*run_end);
            if (letter == 'u') {
                unsigned char byte = static_cast<unsigned char>(*run_end);
                char escape[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
                std::memcpy(cursor_, escape, 6);
                cursor_ += 6;
            } else {
                cursor_[0] = '\\';
                cursor_[1] = letter;
                cursor_ += 2;
            }
            p = run_end + 1;
        }
        *cursor_++ = '"';
    }

    void write_integer(std::int64_t value) {
        reserve(24);
        cursor_ = std::to_chars(cursor_, limit_, value).ptr;
    }

    void write_double(double value) {
        if (!std::isfinite(value)) {
            put("null", 4);
            return;
        }
        reserve(64);
        cursor_ = std::to_chars(cursor_, limit_, value, std::chars_format::general, 17).ptr;
    }

    void write_array(const Json::Array& elements, int depth) {
        put('[');
        if (elements.empty()) {
            put(']');
            return;
        }
        open_block();
        bool first = true;
        for (const Json& element : elements) {
            separate(first, depth);
            write(element, depth + 1);
        }
        close_block(depth);
        put(']');
    }

    void write_object(const Json::Object& members, int depth) {
        put('{');
        if (members.empty()) {
            put('}');
            return;
        }
        open_block();
        bool first = true;
        for (const auto& [key, member] : members) {
            separate(first, depth);
            write_string(key);
            if (pretty_) {
                put(": ", 2);
            } else {
                put(':');
            }
            write(member, depth + 1);
        }
        close_block(depth);
        put('}');
    }

    void open_block() {
        if (pretty_) {
            put('\n');
        }
    }

    void write_indent(int depth) {
        std::size_t n = static_cast<std::size_t>(depth) * 2;
        reserve(n);
        std::memset(cursor_, ' ', n);
        cursor_ += n;
    }

    // Writes what comes before an element: a comma after the previous one and, in the pretty
    // form, the line break and indentation.
    void separate(bool& first, int depth) {
        if (!first) {
            put(',');
            if (pretty_) {
                put('\n');
            }
        }
        first = false;
        if (pretty_) {
            write_indent(depth + 1);
        }
    }

    void close_block(int depth) {
        if (pretty_) {
            put('\n');
            write_indent(depth);
        }
    }

    std::string& out_;
    bool pretty_;
    char* cursor_ = nullptr;
    char* limit_ = nullptr;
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
