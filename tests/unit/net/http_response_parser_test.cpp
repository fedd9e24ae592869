/*
 * Tests HttpResponseParser by feeding raw response text in slices of different sizes, sometimes
 * ending the stream, then checking the status, reason, headers, body and Error fields. The parse
 * helper drives each run in order: feed() slices until one fails, call finish() only if nothing
 * failed and the stream should end, then take_response(). A parameterised table covers body
 * framing by Content-Length, by chunked encoding, by chunks detected without a header and by
 * connection close, along with interim responses and failures. The remaining tests cover header
 * storage, HEAD responses, the header and body limits, the body reservation and progress
 * reporting.
 */
#include "net/http_response_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiln {
namespace {

// One run's outcome: the response taken from the parser and the first error hit. The error stays
// default, and so tests false, when every feed and the finish succeed.
struct Parsed {
    HttpResponse response;
    Error error;
};

// Feeds `text` in pieces of `piece` bytes (0: all at once), then ends the stream if `close`.
Parsed parse(const std::string& text, std::size_t piece = 0, bool close = true,
             HttpResponseParser::Options options = {}) {
    // Default Options carry the default limits, such as the 256 MiB body limit checked below.
    HttpResponseParser parser(std::move(options));
    Parsed result;
    // A piece of 0 feeds everything in one step. For example, 10 bytes with piece 3 are fed as
    // [0,3), [3,6), [6,9) and [9,10), because substr clamps the last slice. Empty text feeds
    // nothing.
    const std::size_t step = piece == 0 ? text.size() : piece;
    // Feeding stops at the first error, so no later bytes reach a parser that has already failed.
    for (std::size_t at = 0; at < text.size() && !result.error; at += step) {
        result.error = parser.feed(std::string_view(text).substr(at, step));
    }
    // finish() marks the end of the stream. A body framed by the close completes here, and a
    // cut-off body or header block fails here.
    if (!result.error && close)
        result.error = parser.finish();
    // The response is taken even after an error, so failure cases expect status 0 and an empty
    // body.
    result.response = parser.take_response();
    return result;
}

// One wire text with either the status and body it must decode to, or the exact error message it
// must produce.
struct BodyCase {
    const char* name;
    std::string wire;
    int status;
    std::string body;
    std::string error;  // empty: success
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpResponseParserBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(HttpResponseParserBodies, DecodesTheSameWhateverTheReadSizes) {
    const BodyCase& c = GetParam();
    // Piece 1 splits every CRLF and header byte. Pieces 3 and 7 put slice boundaries at varying
    // offsets inside lines, chunk sizes and bodies, and the result must be the same for all of
    // them.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        const Parsed parsed = parse(c.wire, piece);
        // Compared exactly; an empty message means success.
        EXPECT_EQ(parsed.error.message, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(parsed.response.status, c.status);
            EXPECT_EQ(parsed.response.body, c.body);
        } else {
            // Every failure in the table must carry the code kErrHttp, the module "http" and the
            // function "HttpClient.execute".
            EXPECT_EQ(parsed.error.code, kErrHttp);
            EXPECT_EQ(parsed.error.module, "http");
            EXPECT_EQ(parsed.error.function, "HttpClient.execute");
        }
    }
}

// The rules the table pins down: Content-Length caps the body and ignores any extra bytes. A
// chunked coding wins over Content-Length, even when it appears case-insensitively inside a list.
// A header block with neither header is read as chunked when the body starts like a chunk;
// otherwise the body runs to the close. 1xx responses are skipped. 204 and 304 have no body.
// Lengths and chunk sizes of 2^32 or more are invalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpResponseParserBodies,
    ::testing::Values(
        BodyCase{"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello",
                 ""},
        BodyCase{"ContentLengthCutsExtraBytes", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhello",
                 200, "hel", ""},
        BodyCase{"ContentLengthZeroIgnoresExtraBytes",
                 "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nzzz", 200, "", ""},
        BodyCase{"LengthNeverSniffedAsChunked",
                 "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n5\r\nhello\r\n", 200,
                 "5\r\nhello\r\n", ""},
        BodyCase{"Truncated", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", 0, "",
                 "Truncated HTTP body (expected 10, got 4)"},
        BodyCase{"InvalidLength", "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\nabcd", 0, "",
                 "Invalid Content-Length"},
        BodyCase{"LengthOver32Bits", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", 0, "",
                 "Invalid Content-Length"},
        BodyCase{"Chunked",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n "
                 "world\r\n0\r\n\r\n",
                 200, "hello world", ""},
        BodyCase{
            "ChunkExtensionsAndPadding",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, "
            "Chunked\r\n\r\n5;a=1;b=\"x;y\"\r\nhello\r\n1 \t; ext\r\n!\r\n0\r\nTrailer: x\r\n\r\n",
            200, "hello!", ""},
        BodyCase{"ChunkedWinsOverLength",
                 "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: "
                 "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
                 200, "ok", ""},
        BodyCase{"BadChunkSize",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", 0,
                 "", "Invalid chunk size"},
        BodyCase{"ChunkSizeOver32Bits",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\n", 0, "",
                 "Invalid chunk size"},
        BodyCase{"ChunkedCutOff", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nhel",
                 0, "", "Connection closed before the HTTP body was complete"},
        BodyCase{"ChunkedWithoutTrailingCrlf",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok", 0, "",
                 "Connection closed before the HTTP body was complete"},
        BodyCase{"SniffedChunked", "HTTP/1.1 200 OK\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", 200, "abcd",
                 ""},
        BodyCase{"UntilClose",
                 "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nread until close", 200,
                 "read until close", ""},
        BodyCase{"UntilCloseShort", "HTTP/1.1 200 OK\r\n\r\nab", 200, "ab", ""},
        BodyCase{"Interim100",
                 "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\nHTTP/1.1 "
                 "201 Created\r\nContent-Length: 2\r\n\r\nok",
                 201, "ok", ""},
        BodyCase{"NoContentIgnoresBody", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n",
                 204, "", ""},
        BodyCase{"NotModified", "HTTP/1.1 304 Not Modified\r\n\r\n", 304, "", ""},
        BodyCase{"MissingStatusLine", "\r\n\r\n", 0, "", "HTTP response is missing a status line"},
        BodyCase{"GarbageStatusLine", "hello there\r\n\r\n", 0, "",
                 "HTTP response did not include a status line"},
        BodyCase{"HeadersCutOff", "HTTP/1.1 200 OK\r\nContent-", 0, "",
                 "Connection closed before HTTP headers were complete"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpResponseParser, ReadsStatusReasonAndHeadersFirstOneWinning) {
    // Duplicate names keep the first value, as with Set-Cookie a=1. Names differing only in case
    // are stored separately. Spaces before a value are dropped but trailing ones are kept. A line
    // without a colon does not fail the parse.
    const Parsed parsed = parse(
        "HTTP/1.1 404 Not Found Here\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nX-Case: upper\r\n"
        "x-case: lower\r\nSpaced:    value \r\nno colon line\r\nContent-Length: 0\r\n\r\n");
    ASSERT_FALSE(parsed.error) << parsed.error.message;
    const HttpResponse& r = parsed.response;
    EXPECT_EQ(r.status, 404);
    // The reason is everything after the status code, including its inner spaces.
    EXPECT_EQ(r.reason, "Not Found Here");
    EXPECT_EQ(r.headers.at("Set-Cookie"), "a=1");
    EXPECT_EQ(r.headers.at("X-Case"), "upper");
    EXPECT_EQ(r.headers.at("x-case"), "lower");
    EXPECT_EQ(r.header("X-CASE"), "upper");  // "X-Case" sorts before "x-case"
    EXPECT_EQ(r.headers.at("Spaced"), "value ");
    // An absent header reads as an empty string rather than failing.
    EXPECT_EQ(r.header("missing"), "");
}

TEST(HttpResponseParser, HeadResponseHasNoBodyDespiteItsLength) {
    HttpResponseParser::Options options;
    options.head_request = true;
    // With head_request set, the parser is done right after the headers. It does not wait for the
    // 1234 announced bytes and needs no finish().
    HttpResponseParser parser(options);
    ASSERT_FALSE(parser.feed("HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n"));
    EXPECT_TRUE(parser.done());
}

TEST(HttpResponseParser, LimitsTheHeaderBlock) {
    HttpResponseParser parser;
    // Each line is 10 + 1000 + 2 = 1012 bytes, so 1100 of them total 1,113,200 bytes. The default
    // header limit must be reached before the loop runs out, or the expectation fails.
    const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    Error error = parser.feed("HTTP/1.1 200 OK\r\n");
    for (int i = 0; i < 1100 && !error; ++i)
        error = parser.feed(line);
    EXPECT_EQ(error.message, "HTTP response exceeded the maximum header size");
}

// A body over the limit fails as soon as it is announced (Content-Length, chunk size) or, when
// it is framed by the close or by many small chunks, as soon as that much has arrived.
TEST(HttpResponseParser, BodyLimit) {
    struct Case {
        const char* name;
        std::string wire;
        std::string error;  // empty: accepted
    };
    // The message names the configured limit, here 8.
    const std::string limit_error = "HTTP response body exceeds 8 bytes";
    const Case cases[] = {
        {"length at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n12345678", ""},
        {"length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", limit_error},
        {"largest length", "HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n", limit_error},
        {"until close at the limit", "HTTP/1.1 200 OK\r\nX: y\r\n\r\n12345678", ""},
        {"until close over the limit", "HTTP/1.1 200 OK\r\nX: y\r\n\r\n123456789", limit_error},
        {"chunks at the limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n4\r\nefgh\r\n0\r\n\r\n",
         ""},
        {"chunks over the limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n4\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\n",
         limit_error},
        {"one huge chunk announced",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffff\r\n", limit_error},
        {"sniffed chunks over the limit", "HTTP/1.1 200 OK\r\n\r\n9\r\n123456789\r\n0\r\n\r\n",
         limit_error},
    };
    HttpResponseParser::Options options;
    options.max_body_bytes = 8;
    for (const Case& c : cases) {
        // Pieces 1 and 5 show that a body framed by the close or by small chunks fails on the byte
        // that crosses the limit, not only when it is fed whole.
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
            SCOPED_TRACE(std::string(c.name) + ", piece " + std::to_string(piece));
            const Parsed parsed = parse(c.wire, piece, true, options);
            EXPECT_EQ(parsed.error.message, c.error);
            // The cause separates a body that is too large from other HTTP failures; on success it
            // stays Unspecified.
            EXPECT_EQ(parsed.error.cause,
                      c.error.empty() ? ErrorCause::Unspecified : ErrorCause::BodyTooLarge);
            // Even on failure, the body never holds more than the 8-byte limit.
            EXPECT_LE(parsed.response.body.size(), 8u);
        }
    }
}

TEST(HttpResponseParser, DefaultBodyLimitIs256MiB) {
    // 268435456 is 256 MiB. Announcing one byte more fails as soon as the headers are in, before
    // any body bytes arrive.
    const Parsed parsed = parse("HTTP/1.1 200 OK\r\nContent-Length: 268435457\r\n\r\n");
    EXPECT_EQ(parsed.error.message, "HTTP response body exceeds 268435456 bytes");
    EXPECT_EQ(parsed.error.function, "HttpClient.execute");
}

// A body's announced length is set aside as soon as the headers are in, so a large download is
// never copied while it arrives; but never more than the body limit or the reservation cap (a
// false length costs address space only, and only that much).
TEST(HttpResponseParser, ReservesTheAnnouncedLengthWithinBounds) {
    struct Case {
        const char* length;
        std::size_t limit;
        std::size_t reserved;
    };
    // An 8 MiB cap on how much is reserved up front, independent of the body limit.
    constexpr std::size_t kCap = 8 * 1024 * 1024;
    // Traced: 4294967295 under a 2^32 limit reserves only the cap, 8388608 bytes. 5000000 fits
    // both limits and reserves exactly 5000000. 5000000 over a 1000000 limit fails with
    // BodyTooLarge, and the capacity stays below the limit.
    for (const Case& c :
         {Case{"4294967295", std::size_t{1} << 32, kCap},
          Case{"5000000", std::size_t{1} << 32, 5000000}, Case{"5000000", 1000000, 0}}) {
        SCOPED_TRACE(c.length);
        HttpResponseParser::Options options;
        options.max_body_bytes = c.limit;
        options.max_reserve_bytes = kCap;
        HttpResponseParser parser(options);
        const Error error = parser.feed(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") +
                                        c.length + "\r\n\r\nabc");
        if (c.reserved == 0) {
            EXPECT_EQ(error.cause, ErrorCause::BodyTooLarge);
            EXPECT_LT(parser.body_capacity(), c.limit);
            continue;
        }
        ASSERT_FALSE(error) << error.message;
        // Only 3 of the announced bytes have arrived, so the body is still open.
        EXPECT_FALSE(parser.done());
        EXPECT_EQ(parser.body_capacity(), c.reserved);
        // body() exposes the bytes received so far, before the response is complete.
        EXPECT_EQ(parser.body(), "abc");
    }
}

TEST(HttpResponseParser, ReportsProgressAsTheBodyArrives) {
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    HttpResponseParser::Options options;
    // Records each (received, total) pair the parser reports.
    options.on_progress = [&](std::int64_t received, std::int64_t total) {
        calls.emplace_back(received, total);
    };
    // The text is 44 bytes, so piece 40 delivers the headers plus "ab" and then "cdef". Progress
    // may be reported more than once, and the last report must be the full 6 of 6.
    const Parsed fixed =
        parse("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef", 40, true, options);
    ASSERT_FALSE(fixed.error);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(std::int64_t{6}, std::int64_t{6}));
    calls.clear();
    const Parsed chunked =
        parse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 0, true,
              options);
    ASSERT_FALSE(chunked.error);
    ASSERT_FALSE(calls.empty());
    // A chunked body has no known total, so it is reported as -1 next to the 3 bytes received.
    EXPECT_EQ(calls.back(), std::make_pair(std::int64_t{3}, std::int64_t{-1}));
}

}  // namespace
}  // namespace kiln
