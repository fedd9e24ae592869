// The zlib-stream receive path of a gateway connection: binary messages buffered until the flush
// marker, then inflated within the payload bound.
//
// Input: one byte choosing the bound, then messages, each a length byte and that many bytes.
// With the top bit of the first byte set, the rest is instead cut into payloads that are deflated
// here into one stream (a flush after each), fed as messages cut at the same lengths, and every
// payload must come back byte for byte.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "discord/gateway/gateway_inflater.hpp"

namespace {

using kiln::discord::GatewayInflater;

std::vector<std::string_view> cut(std::string_view input) {
    std::vector<std::string_view> pieces;
    while (!input.empty()) {
        const std::size_t length =
            std::min<std::size_t>(static_cast<std::uint8_t>(input[0]), input.size() - 1);
        pieces.push_back(input.substr(1, length));
        input.remove_prefix(1 + length);
    }
    return pieces;
}

void feed_messages(std::size_t bound, std::string_view input) {
    GatewayInflater inflater(bound);
    bool failed = false;
    for (std::string_view message : cut(input)) {
        std::string out;
        kiln::Error error;
        const auto step = inflater.add(message, out, error);
        if (step == GatewayInflater::Step::Payload && (failed || error || out.size() > bound)) {
            std::abort();
        }
        if (inflater.pending() > bound) {
            std::abort();
        }
        failed = failed || static_cast<bool>(error);
    }
}

void round_trip(std::string_view input) {
    const std::vector<std::string_view> payloads = cut(input);
    z_stream z{};
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) {
        return;
    }
    GatewayInflater inflater(1 << 16);
    for (std::string_view payload : payloads) {
        if (payload.empty()) {
            continue;  // a flush without new input makes no bytes; servers send none
        }
        std::string deflated(deflateBound(&z, payload.size()) + 16, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
        z.avail_in = static_cast<uInt>(payload.size());
        z.next_out = reinterpret_cast<Bytef*>(deflated.data());
        z.avail_out = static_cast<uInt>(deflated.size());
        if (deflate(&z, Z_SYNC_FLUSH) != Z_OK || z.avail_in != 0 || z.avail_out == 0) {
            std::abort();
        }
        deflated.resize(deflated.size() - z.avail_out);
        // Cut into messages of the payload's own length (at least one byte each). A cut that
        // happens to end with the marker bytes inside the data gives the payload in parts; the
        // parts together are the payload.
        const std::size_t step = payload.size();
        std::string whole;
        GatewayInflater::Step last = GatewayInflater::Step::NeedMore;
        for (std::size_t at = 0; at < deflated.size(); at += step) {
            std::string out;
            kiln::Error error;
            last = inflater.add(std::string_view(deflated).substr(at, step), out, error);
            if (error) {
                std::abort();
            }
            if (last == GatewayInflater::Step::Payload) {
                whole += out;
            }
        }
        if (last != GatewayInflater::Step::Payload || whole != payload) {
            std::abort();
        }
    }
    deflateEnd(&z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 0x80) != 0) {
        round_trip(rest);
    } else {
        feed_messages(static_cast<std::size_t>(data[0] & 0x7f) * 512 + 1, rest);
    }
    return 0;
}
