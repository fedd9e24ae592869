#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/websocket_frame.hpp"
#include "runtime/error.hpp"

namespace kiln::discord {

// The receiving end of a gateway connection with "compress=zlib-stream": the server deflates
// every payload into one zlib stream that lasts as long as the connection, flushing it after
// each payload, so a payload ends where the received bytes end with the flush marker
// 00 00 FF FF. A payload may come in several binary messages.
//
// One inflater per connection; the zlib state is made on the first message. Not thread-safe.
class GatewayInflater {
  public:
    enum class Step {
        NeedMore,  // the message was kept: the payload goes on in the next one
        Payload,   // `out` holds one whole inflated payload
    };

    // `max_payload` bounds both the compressed bytes kept for one payload and its inflated size.
    explicit GatewayInflater(std::size_t max_payload = kWebSocketMaxMessage);
    ~GatewayInflater();
    GatewayInflater(GatewayInflater&&) noexcept;
    GatewayInflater& operator=(GatewayInflater&&) noexcept;
    GatewayInflater(const GatewayInflater&) = delete;
    GatewayInflater& operator=(const GatewayInflater&) = delete;

    // Takes one binary message. An error (corrupt stream, payload over the bound) leaves the
    // stream unusable: the connection must end.
    Step add(std::string_view message, std::string& out, Error& error);

    // Compressed bytes kept for the payload in progress.
    std::size_t pending() const { return pending_.size(); }

  private:
    class Stream;

    Error inflate_payload(std::string_view input, std::string& out);

    std::size_t max_payload_;
    std::unique_ptr<Stream> stream_;
    std::string pending_;
    bool failed_ = false;
};

// True when `bytes` ends with the zlib flush marker 00 00 FF FF.
bool ends_with_flush_marker(std::string_view bytes);

}  // namespace kiln::discord
