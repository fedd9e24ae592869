// Feeds arbitrary bytes to the HTTP response parser, once whole and once in small pieces, and
// checks that both give the same response and error: the parser's result must not depend on
// how the network split the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/http_response_parser.hpp"

namespace {

struct Outcome {
    kiln::HttpResponse response;
    kiln::Error error;
};

Outcome run(std::string_view input, std::size_t piece, bool head) {
    kiln::HttpResponseParser::Options options;
    options.head_request = head;
    options.max_header_bytes = 4096;
    options.max_reserve_bytes = 4096;
    options.max_body_bytes = 8192;
    kiln::HttpResponseParser parser(options);
    Outcome outcome;
    for (std::size_t at = 0; at < input.size() && !outcome.error && !parser.done(); at += piece) {
        outcome.error = parser.feed(input.substr(at, piece));
    }
    if (!outcome.error)
        outcome.error = parser.finish();
    outcome.response = parser.take_response();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t piece = (data[0] & 0x0F) + 1;
    const bool head = (data[0] & 0x10) != 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    const Outcome whole = run(input, input.size() + 1, head);
    const Outcome split = run(input, piece, head);
    if (whole.error.message != split.error.message ||
        whole.response.status != split.response.status ||
        whole.response.headers != split.response.headers ||
        (!whole.error && whole.response.body != split.response.body)) {
        std::abort();
    }
    return 0;
}
