#include "net/http_response_parser.hpp"

#include <algorithm>
#include <charconv>

#include "core/ascii.hpp"

namespace kiln {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::size_t kPreviewBytes = 240;
constexpr std::size_t kSniffBytes = 10;  // a size line "\r\n" may start at offset 8 at most
constexpr std::size_t kMaxSizeLine = 64 * 1024;
constexpr std::size_t kSmallRead = 4096;
constexpr std::size_t kLargeRead = 256 * 1024;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view trim_trailing(std::string_view text, std::string_view characters) {
    while (!text.empty() && characters.find(text.back()) != std::string_view::npos) {
        text.remove_suffix(1);
    }
    return text;
}

// Unsigned number in `base` of at most 32 bits, every character a digit.
bool parse_u32(std::string_view text, int base, std::uint64_t& value) {
    if (text.empty())
        return false;
    std::uint64_t result = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && is_hex_digit(c)) {
            digit = ascii_lower(c) - 'a' + 10;
        } else {
            return false;
        }
        result = result * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (result > kMax32)
            return false;
    }
    value = result;
    return true;
}

// A body without framing headers is taken as chunked when it opens with a size line: a short
// run of hex digits followed by CRLF.
bool looks_chunked(std::string_view start) {
    if (start.size() < 3)
        return false;
    const auto crlf = start.find("\r\n");
    if (crlf == std::string_view::npos || crlf == 0 || crlf > 8)
        return false;
    return std::all_of(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(crlf),
                       is_hex_digit);
}

bool status_has_no_body(std::int32_t status) {
    return status == 204 || status == 205 || status == 304;
}

bool is_interim(std::int32_t status) {
    return status >= 100 && status < 200 && status != 101;
}

}  // namespace

HttpResponseParser::HttpResponseParser(Options options)
    : options_(std::move(options)), body_(options_.max_body_bytes, options_.max_reserve_bytes) {}

HttpResponse HttpResponseParser::take_response() {
    response_.body = body_.take();
    return std::move(response_);
}

Error HttpResponseParser::fail(std::string message) {
    phase_ = Phase::Failed;
    error_ = Error(kErrHttp, "http", "HttpClient.execute", std::move(message));
    return error_;
}

Error HttpResponseParser::fail_with(Error error) {
    phase_ = Phase::Failed;
    error_ = std::move(error);
    return error_;
}

std::size_t HttpResponseParser::suggested_read_size() const {
    switch (phase_) {
        case Phase::Length: {
            const auto remaining = static_cast<std::uint64_t>(content_length_) - body_size();
            return static_cast<std::size_t>(std::clamp<std::uint64_t>(remaining, 1, kLargeRead));
        }
        case Phase::UntilClose:
        case Phase::ChunkData:
            return kLargeRead;
        default:
            return kSmallRead;
    }
}

Error HttpResponseParser::feed(std::string_view bytes) {
    if (phase_ == Phase::Failed)
        return error_;
    if (phase_ == Phase::Headers) {
        if (Error error = feed_headers(bytes))
            return error;
        if (phase_ == Phase::Headers)
            return {};
    }
    return feed_body(bytes);
}

Error HttpResponseParser::finish() {
    switch (phase_) {
        case Phase::Failed:
            return error_;
        case Phase::Done:
            return {};
        case Phase::Headers:
            return fail("Connection closed before HTTP headers were complete");
        case Phase::Sniff: {
            std::string_view none;
            if (Error error = sniff(none, true))
                return error;
            return finish();
        }
        case Phase::UntilClose:
            phase_ = Phase::Done;
            return {};
        case Phase::Length:
            return fail("Truncated HTTP body (expected " + std::to_string(content_length_) +
                        ", got " + std::to_string(body_size()) + ")");
        default:
            return fail("Connection closed before the HTTP body was complete");
    }
}

Error HttpResponseParser::feed_headers(std::string_view& bytes) {
    // Interim responses may precede the final one, possibly all in this one piece.
    while (phase_ == Phase::Headers && !bytes.empty()) {
        const std::size_t old_size = header_buffer_.size();
        header_buffer_.append(bytes);
        const std::size_t search_from = old_size >= 3 ? old_size - 3 : 0;
        const std::size_t end = header_buffer_.find(kHeaderEnd, search_from);
        if (end == std::string::npos) {
            bytes = {};
            if (header_buffer_.size() > options_.max_header_bytes) {
                return fail("HTTP response exceeded the maximum header size");
            }
            return {};
        }
        if (end + kHeaderEnd.size() > options_.max_header_bytes) {
            return fail("HTTP response exceeded the maximum header size");
        }
        // Whatever follows the blank line is not header text: hand it back to the caller.
        const std::size_t consumed_here = end + kHeaderEnd.size() - old_size;
        bytes.remove_prefix(consumed_here);
        header_buffer_.resize(end);
        header_bytes_ = end + kHeaderEnd.size();
        header_preview_.assign(header_buffer_, 0, kPreviewBytes);
        if (Error error = parse_header_block(header_buffer_))
            return error;
        header_buffer_.clear();
        if (is_interim(response_.status)) {
            response_ = HttpResponse{};
            continue;
        }
        return choose_framing();
    }
    return {};
}

Error HttpResponseParser::parse_header_block(std::string_view block) {
    response_ = HttpResponse{};
    std::size_t line_start = 0;
    bool first = true;
    while (line_start <= block.size()) {
        std::size_t line_end = block.find('\n', line_start);
        if (line_end == std::string_view::npos)
            line_end = block.size();
        std::string_view line = block.substr(line_start, line_end - line_start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line_start = line_end + 1;
        if (first) {
            first = false;
            if (block.empty())
                return fail("HTTP response is missing a status line");
            // "HTTP/1.1 200 Reason": the version token is not checked.
            const auto version_end = line.find_first_of(" \t");
            std::string_view rest = version_end == std::string_view::npos
                                        ? std::string_view{}
                                        : line.substr(version_end);
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
                rest.remove_prefix(1);
            int status = 0;
            const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
            if (ec == std::errc{} && status >= 100 && status <= 999) {
                response_.status = status;
                rest.remove_prefix(static_cast<std::size_t>(ptr - rest.data()));
                if (!rest.empty() && rest.front() == ' ')
                    rest.remove_prefix(1);
                response_.reason = std::string(rest);
            }
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        response_.headers.emplace(std::string(line.substr(0, colon)), std::string(value));
    }
    if (response_.status == 0)
        return fail("HTTP response did not include a status line");
    return {};
}

Error HttpResponseParser::choose_framing() {
    if (options_.body_sink) {
        if (Error error = options_.body_sink->begin(response_))
            return fail_with(std::move(error));
    }
    if (options_.head_request || status_has_no_body(response_.status) || response_.status == 101) {
        phase_ = Phase::Done;
        return {};
    }
    // An explicit chunked coding wins over a Content-Length; a Content-Length is always obeyed
    // otherwise; only a response with neither is sniffed for a chunked body.
    if (ascii_lowercase(response_.header("transfer-encoding")).find("chunked") !=
        std::string::npos) {
        phase_ = Phase::ChunkSize;
        return {};
    }
    const std::string length_text = response_.header("content-length");
    if (!length_text.empty()) {
        std::uint64_t length = 0;
        if (!parse_u32(trim_trailing(length_text, " \t"), 10, length)) {
            return fail("Invalid Content-Length");
        }
        if (length > options_.max_body_bytes)
            return body_too_large();
        content_length_ = static_cast<std::int64_t>(length);
        reserve_body(
            static_cast<std::size_t>(std::min<std::uint64_t>(length, options_.max_reserve_bytes)));
        phase_ = Phase::Length;
        report_progress();
        if (content_length_ == 0)
            phase_ = Phase::Done;
        return {};
    }
    phase_ = Phase::Sniff;
    return {};
}

Error HttpResponseParser::sniff(std::string_view& bytes, bool at_end) {
    const std::size_t take = std::min(bytes.size(), kSniffBytes - sniff_buffer_.size());
    sniff_buffer_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (sniff_buffer_.size() < kSniffBytes && !at_end)
        return {};
    std::string start = std::move(sniff_buffer_);
    sniff_buffer_.clear();
    std::string_view view = start;
    if (looks_chunked(start)) {
        phase_ = Phase::ChunkSize;
        return feed_chunked(view);
    }
    phase_ = Phase::UntilClose;
    if (Error error = append_body(view))
        return error;
    report_progress();
    return {};
}

Error HttpResponseParser::feed_body(std::string_view bytes) {
    if (phase_ == Phase::Sniff) {
        if (Error error = sniff(bytes, false))
            return error;
    }
    switch (phase_) {
        case Phase::Length: {
            const auto remaining = static_cast<std::size_t>(content_length_) - body_size();
            if (Error error = append_body(bytes.substr(0, remaining)))
                return error;
            if (!bytes.empty())
                report_progress();
            if (body_size() == static_cast<std::size_t>(content_length_)) {
                phase_ = Phase::Done;
            }
            return {};
        }
        case Phase::UntilClose:
            if (Error error = append_body(bytes))
                return error;
            if (!bytes.empty())
                report_progress();
            return {};
        case Phase::ChunkSize:
        case Phase::ChunkData:
        case Phase::ChunkEnd: {
            const std::size_t before = body_size();
            if (Error error = feed_chunked(bytes))
                return error;
            if (body_size() != before)
                report_progress();
            return {};
        }
        default:
            return {};
    }
}

Error HttpResponseParser::feed_chunked(std::string_view& bytes) {
    while (!bytes.empty() && phase_ != Phase::Done && phase_ != Phase::Failed) {
        switch (phase_) {
            case Phase::ChunkSize: {
                const auto newline = bytes.find('\n');
                const std::size_t take =
                    newline == std::string_view::npos ? bytes.size() : newline + 1;
                size_line_.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                if (size_line_.size() > kMaxSizeLine)
                    return fail("Invalid chunk size");
                if (size_line_.size() >= 2 && size_line_.ends_with("\r\n")) {
                    if (Error error = end_size_line())
                        return error;
                }
                break;
            }
            case Phase::ChunkData: {
                const auto take = static_cast<std::size_t>(
                    std::min<std::uint64_t>(chunk_remaining_, bytes.size()));
                if (Error error = append_body(bytes.substr(0, take)))
                    return error;
                bytes.remove_prefix(take);
                chunk_remaining_ -= take;
                if (chunk_remaining_ == 0)
                    phase_ = Phase::ChunkEnd;
                break;
            }
            case Phase::ChunkEnd: {
                const std::size_t take = std::min<std::size_t>(2 - chunk_end_.size(), bytes.size());
                chunk_end_.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                if (chunk_end_.size() == 2) {
                    // The CRLF after the data is skipped; anything else starts the next size line.
                    size_line_ = chunk_end_ == "\r\n" ? std::string() : chunk_end_;
                    chunk_end_.clear();
                    phase_ = Phase::ChunkSize;
                }
                break;
            }
            default:
                return {};
        }
    }
    return {};
}

Error HttpResponseParser::end_size_line() {
    std::string_view line = size_line_;
    line.remove_suffix(2);
    line = line.substr(0, line.find(';'));
    line = trim_trailing(line, " \t");
    std::uint64_t size = 0;
    if (!line.empty() && !parse_u32(line, 16, size))
        return fail("Invalid chunk size");
    size_line_.clear();
    if (size == 0) {
        phase_ = Phase::Done;
        return {};
    }
    // Refused when announced, before its bytes are received.
    if (size > options_.max_body_bytes - std::min(options_.max_body_bytes, body_size()))
        return body_too_large();
    chunk_remaining_ = size;
    phase_ = Phase::ChunkData;
    return {};
}

void HttpResponseParser::reserve_body(std::size_t size) {
    if (options_.body_sink)
        return;
    body_.expect(size);
}

Error HttpResponseParser::body_too_large() {
    fail("HTTP response body exceeds " + std::to_string(options_.max_body_bytes) + " bytes");
    error_.cause = ErrorCause::BodyTooLarge;
    return error_;
}

Error HttpResponseParser::append_body(std::string_view bytes) {
    if (bytes.size() > options_.max_body_bytes - body_size())
        return body_too_large();
    if (options_.body_sink) {
        if (bytes.empty())
            return {};
        sunk_bytes_ += bytes.size();
        if (Error error = options_.body_sink->write(bytes))
            return fail_with(std::move(error));
        return {};
    }
    body_.append(bytes);
    return {};
}

void HttpResponseParser::report_progress() {
    if (options_.on_progress) {
        options_.on_progress(static_cast<std::int64_t>(body_size()), content_length_);
    }
}

}  // namespace kiln
