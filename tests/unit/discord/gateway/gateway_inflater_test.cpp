// The zlib-stream inflater of a gateway connection, fed with streams deflated here: payloads whole
// or split anywhere (also inside the flush marker), many payloads in one stream, the size bound,
// and corrupt streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "discord/gateway/gateway_inflater.hpp"

namespace kiln::discord {
namespace {

// One deflate stream, flushed after each payload as a gateway server does.
class Deflater {
  public:
    // The z_stream lives on the heap so its address stays fixed if the Deflater moves, because
    // zlib's internal state records the stream's address. It is zeroed before deflateInit so the
    // allocator fields are null and zlib uses its default allocators.
    Deflater() : z_(std::make_unique<z_stream>()) {
        *z_ = z_stream{};
        EXPECT_EQ(deflateInit(z_.get(), Z_DEFAULT_COMPRESSION), Z_OK);
    }
    ~Deflater() { deflateEnd(z_.get()); }

    // Deflates `text` and returns only the bytes written for it. The stream keeps its dictionary
    // between calls, so later payloads may refer back to earlier ones, as they do in one gateway
    // stream. Z_SYNC_FLUSH ends each payload with an empty stored block whose last four bytes are
    // 00 00 ff ff, the marker the inflater waits for.
    std::string payload(std::string_view text) {
        std::string out(deflateBound(z_.get(), static_cast<uLong>(text.size())) + 64, '\0');
        // zlib's next_in is a non-const pointer, but deflate only reads the input, so casting away
        // const here is harmless.
        z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z_->avail_in = static_cast<uInt>(text.size());
        z_->next_out = reinterpret_cast<Bytef*>(out.data());
        z_->avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(z_.get(), Z_SYNC_FLUSH), Z_OK);
        EXPECT_EQ(z_->avail_in, 0u);
        // avail_out is what was left unwritten; for example, a 300-byte buffer with 245 left means
        // 55 bytes were produced.
        out.resize(out.size() - z_->avail_out);
        return out;
    }

  private:
    std::unique_ptr<z_stream> z_;
};

// Builds an op 0 dispatch with sequence `n` and a content string of `padding` 'x's, so the payload
// size grows with `padding`. The bound cases use 200000.
std::string dispatch_text(int n, std::size_t padding) {
    return R"({"op":0,"t":"MESSAGE_CREATE","s":)" + std::to_string(n) + R"(,"d":{"content":")" +
           std::string(padding, 'x') + R"("}})";
}

// What the inflater made of a stream: every payload it gave, and the first error.
struct Outcome {
    std::vector<std::string> payloads;
    std::string error;
};

// Each message goes through add in turn. Only a Payload step records `out`, and an error keeps
// only the first message, so later failures never hide the first cause.
Outcome feed(GatewayInflater& inflater, const std::vector<std::string>& messages) {
    Outcome outcome;
    for (const std::string& message : messages) {
        std::string out;
        Error error;
        if (inflater.add(message, out, error) == GatewayInflater::Step::Payload) {
            outcome.payloads.push_back(out);
        }
        if (error && outcome.error.empty()) {
            outcome.error = error.message;
        }
    }
    return outcome;
}

// Cuts `bytes` into pieces at the given offsets.
std::vector<std::string> cut(const std::string& bytes, std::vector<std::size_t> offsets) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    // Offsets are clamped to the size and must not decrease. For example, cut("abcdef", {2, 4})
    // gives "ab", "cd" and "ef".
    for (std::size_t at : offsets) {
        at = std::min(at, bytes.size());
        pieces.push_back(bytes.substr(from, at - from));
        from = at;
    }
    pieces.push_back(bytes.substr(from));
    return pieces;
}

// One row of the table: `max_payload` is the bound given to the inflater's constructor.
struct StreamCase {
    const char* name;
    std::size_t max_payload;
    std::vector<std::string> texts;  // payloads, deflated into one stream in order
    // Turns the deflated payloads into the messages received.
    std::vector<std::string> (*messages)(const std::vector<std::string>& deflated);
    // Because the payloads are compared by position, a case with an error lists only the payloads
    // that come out before it.
    std::size_t expected_payloads;  // the first so many texts come out, in order
    const char* error;              // part of the first error's message; "" for none
};

std::vector<std::string> one_message_each(const std::vector<std::string>& deflated) {
    return deflated;
}

// Cuts each payload at one and two thirds; a 90-byte payload becomes three 30-byte messages, and
// only the third ends with the marker.
std::vector<std::string> split_in_three(const std::vector<std::string>& deflated) {
    std::vector<std::string> messages;
    for (const std::string& bytes : deflated) {
        for (std::string& piece : cut(bytes, {bytes.size() / 3, 2 * bytes.size() / 3})) {
            messages.push_back(std::move(piece));
        }
    }
    return messages;
}

// The last message starts inside the flush marker: the first part ends with 00 00.
std::vector<std::string> split_inside_marker(const std::vector<std::string>& deflated) {
    std::vector<std::string> messages;
    for (const std::string& bytes : deflated) {
        for (std::string& piece : cut(bytes, {bytes.size() - 2})) {
            messages.push_back(std::move(piece));
        }
    }
    return messages;
}

// One byte per message, so the four marker bytes arrive in four separate adds.
std::vector<std::string> byte_by_byte(const std::vector<std::string>& deflated) {
    std::vector<std::string> messages;
    for (const std::string& bytes : deflated) {
        for (char c : bytes) {
            messages.emplace_back(1, c);
        }
    }
    return messages;
}

// Overwrites all but the last four bytes of the second payload. Its message still ends with the
// marker, so the inflater tries it and fails after giving only the first payload. The `i + 4 <
// size` condition also keeps a short payload from underflowing.
std::vector<std::string> second_corrupted(const std::vector<std::string>& deflated) {
    std::vector<std::string> messages = deflated;
    std::string& bytes = messages.at(1);
    for (std::size_t i = 0; i + 4 < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(0xff);
    }
    return messages;
}

// Plain JSON followed by the marker looks complete, but the bytes before the marker are not a zlib
// stream. The deflated input is ignored.
std::vector<std::string> not_zlib(const std::vector<std::string>&) {
    return {std::string("{\"op\":10}") + std::string("\x00\x00\xff\xff", 4)};
}

// Dropping the last four bytes removes the marker, so nothing completes. Three copies push the
// held compressed bytes past this case's 64-byte bound.
std::vector<std::string> marker_never_comes(const std::vector<std::string>& deflated) {
    std::string bytes = deflated.at(0);
    bytes.resize(bytes.size() - 4);
    return {bytes, bytes, bytes};
}

// The corrupt message comes first, then a valid stream from a fresh deflater. The case expects no
// payloads, so the inflater stays failed and does not restart on the new stream.
std::vector<std::string> nothing_after_an_error(const std::vector<std::string>& deflated) {
    std::vector<std::string> messages = not_zlib(deflated);
    messages.insert(messages.end(), deflated.begin(), deflated.end());
    return messages;
}

TEST(GatewayInflater, Streams) {
    const std::string big = dispatch_text(1, 200000);
    const StreamCase cases[] = {
        {"one payload, one message", 1 << 20, {dispatch_text(1, 10)}, one_message_each, 1, ""},
        {"many payloads in one stream",
         1 << 20,
         {dispatch_text(1, 10), dispatch_text(2, 10), dispatch_text(3, 3000), "{}",
          dispatch_text(4, 10)},
         one_message_each,
         5,
         ""},
        {"payloads split over three messages",
         1 << 20,
         {dispatch_text(1, 500), dispatch_text(2, 40000)},
         split_in_three,
         2,
         ""},
        {"split inside the flush marker",
         1 << 20,
         {dispatch_text(1, 50), dispatch_text(2, 50)},
         split_inside_marker,
         2,
         ""},
        {"byte by byte",
         1 << 20,
         {dispatch_text(1, 100), dispatch_text(2, 100)},
         byte_by_byte,
         2,
         ""},
        {"large payload grows the output", 1 << 20, {big}, one_message_each, 1, ""},
        {"inflated size exactly at the bound", big.size(), {big}, one_message_each, 1, ""},
        {"inflated size one byte over the bound",
         big.size() - 1,
         {big},
         one_message_each,
         0,
         "exceeds"},
        {"corrupt payload after a good one",
         1 << 20,
         {dispatch_text(1, 10), dispatch_text(2, 10), dispatch_text(3, 10)},
         second_corrupted,
         1,
         "Corrupt zlib stream"},
        {"not a zlib stream", 1 << 20, {"x"}, not_zlib, 0, "Corrupt zlib stream"},
        {"compressed bytes without a marker over the bound",
         64,
         {dispatch_text(1, 0)},
         marker_never_comes,
         0,
         "compressed gateway payload exceeds"},
        {"nothing is inflated after an error",
         1 << 20,
         {dispatch_text(1, 10)},
         nothing_after_an_error,
         0,
         "Corrupt zlib stream"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Deflater and a new inflater for each case keep each case to one independent
        // stream.
        Deflater deflater;
        std::vector<std::string> deflated;
        for (const std::string& text : c.texts) {
            deflated.push_back(deflater.payload(text));
        }
        GatewayInflater inflater(c.max_payload);
        const Outcome outcome = feed(inflater, c.messages(deflated));
        // ASSERT ends the case on a wrong count, so the index loop below never runs past `texts`.
        // The first error is printed to explain the count.
        ASSERT_EQ(outcome.payloads.size(), c.expected_payloads) << outcome.error;
        for (std::size_t i = 0; i < c.expected_payloads; ++i) {
            EXPECT_EQ(outcome.payloads[i], c.texts[i]) << "payload " << i;
        }
        // With no error, nothing should stay held in the inflater once the last message has ended
        // with a marker.
        if (*c.error == '\0') {
            EXPECT_EQ(outcome.error, "");
            EXPECT_EQ(inflater.pending(), 0u);
        } else {
            EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
        }
    }
}

// Only the final four bytes count, and they must be exactly 00 00 ff ff. A shorter input, an empty
// one, or a byte after the marker gives false.
TEST(GatewayInflater, FlushMarker) {
    EXPECT_TRUE(ends_with_flush_marker(std::string("ab\x00\x00\xff\xff", 6)));
    EXPECT_TRUE(ends_with_flush_marker(std::string("\x00\x00\xff\xff", 4)));
    EXPECT_FALSE(ends_with_flush_marker(std::string("\x00\xff\xff", 3)));
    EXPECT_FALSE(ends_with_flush_marker(std::string("\x00\x00\xff\xff\x00", 5)));
    EXPECT_FALSE(ends_with_flush_marker(""));
}

}  // namespace
}  // namespace kiln::discord
