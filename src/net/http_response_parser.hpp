#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/body_buffer.hpp"
#include "net/http_body_sink.hpp"
#include "net/http_request.hpp"
#include "net/http_response.hpp"
#include "runtime/error.hpp"

namespace kiln {

// Incremental HTTP/1.1 response parser, independent of any stream: the caller feeds whatever it
// read and tells it when the connection has ended. It handles interim 1xx responses, bodies
// framed by Content-Length, chunked transfer coding (extensions ignored, trailers not read) and
// bodies delimited by the connection's close, each up to a size limit. Errors carry code 3,
// module "http" and function "HttpClient.execute".
class HttpResponseParser {
  public:
    struct Options {
        // The response answers a HEAD request, so it never has a body.
        bool head_request = false;
        std::size_t max_header_bytes = 1024 * 1024;
        // Largest body accepted: a longer one, announced or received, fails with "HTTP response
        // body exceeds N bytes".
        std::size_t max_body_bytes = kDefaultMaxHttpBody;
        // Upper bound of the room set aside for a body from its Content-Length as soon as the
        // headers are in (never more than max_body_bytes either). Room that is never written
        // costs address space, not memory, so a false length costs nothing real; a longer body
        // grows its buffer as it arrives.
        std::size_t max_reserve_bytes = kDefaultMaxHttpBody;
        HttpProgress on_progress;
        // When set (not owned), body bytes go to it instead of the response (see HttpBodySink).
        HttpBodySink* body_sink = nullptr;
    };

    HttpResponseParser() : HttpResponseParser(Options{}) {}
    explicit HttpResponseParser(Options options);

    // Consumes received bytes. Bytes after the end of the response are ignored. After an error
    // the parser stays failed and returns the same error.
    Error feed(std::string_view bytes);
    // The connection ended in order: completes a body delimited by the close, or reports what is
    // missing.
    Error finish();

    bool done() const { return phase_ == Phase::Done; }
    bool failed() const { return phase_ == Phase::Failed; }
    // The final (non-interim) header block has been parsed.
    bool headers_complete() const { return phase_ != Phase::Headers && phase_ != Phase::Failed; }

    // A good size for the next read: large while a body is streaming in.
    std::size_t suggested_read_size() const;

    // Size of the last header block (through its blank line) and its first bytes, for logging.
    std::size_t header_bytes() const { return header_bytes_; }
    const std::string& header_preview() const { return header_preview_; }

    // Body bytes received so far, kept in the body buffer or handed to the body sink.
    std::size_t body_size() const { return body_.size() + sunk_bytes_; }

    // The response so far; its body is in body().
    const HttpResponse& response() const { return response_; }
    const std::string& body() const { return body_.text(); }
    std::size_t body_capacity() const { return body_.capacity(); }
    HttpResponse take_response();

  private:
    enum class Phase {
        Headers,
        Sniff,
        Length,
        UntilClose,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Done,
        Failed
    };

    Error fail(std::string message);
    Error fail_with(Error error);
    Error feed_headers(std::string_view& bytes);
    Error parse_header_block(std::string_view block);
    Error choose_framing();
    Error feed_body(std::string_view bytes);
    Error sniff(std::string_view& bytes, bool at_end);
    Error feed_chunked(std::string_view& bytes);
    Error end_size_line();
    Error body_too_large();
    void reserve_body(std::size_t size);
    Error append_body(std::string_view bytes);
    void report_progress();

    Options options_;
    Phase phase_ = Phase::Headers;
    Error error_;
    HttpResponse response_;
    BodyBuffer body_;
    std::string header_buffer_;
    std::size_t header_bytes_ = 0;
    std::string header_preview_;
    std::string sniff_buffer_;
    std::string size_line_;
    std::int64_t content_length_ = -1;  // -1: not known
    std::size_t sunk_bytes_ = 0;        // body bytes handed to the sink
    std::uint64_t chunk_remaining_ = 0;
    std::string chunk_end_;
};

}  // namespace kiln
