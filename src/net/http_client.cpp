#include "net/http_client.hpp"

#include <memory>

#include "core/ascii.hpp"
#include "net/http_response_parser.hpp"
#include "net/http_syntax.hpp"
#include "net/net_stream.hpp"
#include "net/url_redaction.hpp"
#include "net/user_agent.hpp"
#include "runtime/log.hpp"

namespace kiln {
namespace {

constexpr int kMaxAttempts = 3;
constexpr int kMaxRedirects = 8;  // the eighth redirect fails, so seven are followed
constexpr std::size_t kReadBuffer = 256 * 1024;
constexpr std::string_view kCategory = "http";

Error http_error(std::string message) {
    return Error(kErrHttp, "http", "HttpClient.execute", std::move(message));
}

Error cancelled_error() {
    return http_error("HTTP request cancelled").with_cause(ErrorCause::Cancelled);
}

bool is_redirect(std::int32_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Checks what goes into the request head verbatim, before any connection is made.
Error request_head_error(const HttpRequest& request) {
    if (!is_http_token(request.method))
        return http_error("Invalid HTTP method: " + quoted_for_message(request.method));
    std::string problem = http_header_problem(request.headers);
    if (!problem.empty())
        return http_error(std::move(problem));
    return {};
}

std::string_view trim_whitespace(std::string_view text) {
    constexpr std::string_view kWhitespace = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

// The outcome of one connection: what was received and whether any request byte may have
// reached the server (a request that may have arrived is not repeated unless idempotent).
struct Attempt {
    HttpResponse response;
    Error error;
    bool request_sent = false;
    std::size_t body_bytes = 0;  // received, also when they went to a body sink
};

void log_exchange_result(const HttpResponse& response, std::size_t body_bytes, const Error& error) {
    if (logger().enabled(LogLevel::Debug)) {
        std::string line =
            "status=" + std::to_string(response.status) + " body=" + std::to_string(body_bytes);
        if (error)
            line += " err=" + error.message;
        logger().debug(kCategory, line);
    }
    if (!error && response.status == 200 && body_bytes == 0) {
        logger().warn(kCategory,
                      "GET-like 200 with empty body cl=" + response.header("content-length") +
                          " te=" + response.header("transfer-encoding") +
                          " headers=" + std::to_string(response.headers.size()));
    }
    if (error)
        logger().error(kCategory, error.message);
}

// Reads and parses the response to a request that has been sent.
void receive_response(NetStream& stream, const HttpRequest& request, Attempt& attempt) {
    HttpResponseParser::Options options;
    options.head_request = request.method == "HEAD";
    options.on_progress = request.on_progress;
    options.max_body_bytes = request.max_body_bytes;
    options.body_sink = request.body_sink;
    HttpResponseParser parser(std::move(options));
    // Only received bytes are ever read from it: no need to zero it first.
    auto buffer = std::make_unique_for_overwrite<char[]>(kReadBuffer);
    bool headers_logged = false;
    while (!parser.done()) {
        Error read_error;
        const int n = stream.recv(buffer.get(), parser.suggested_read_size(), read_error);
        Error parse_error;
        if (n < 0) {
            attempt.error = read_error;
            break;
        }
        parse_error =
            n == 0 ? parser.finish() : parser.feed({buffer.get(), static_cast<std::size_t>(n)});
        if (!headers_logged && parser.headers_complete()) {
            headers_logged = true;
            if (logger().enabled(LogLevel::Debug)) {
                logger().debug(kCategory, "headers received (" +
                                              std::to_string(parser.header_bytes()) + " bytes) " +
                                              parser.header_preview());
            }
        }
        if (parse_error) {
            attempt.error = parse_error;
            break;
        }
        if (n == 0)
            break;
    }
    attempt.body_bytes = parser.body_size();
    attempt.response = parser.take_response();
}

Attempt run_attempt(const HttpRequest& request, const Url& url) {
    Attempt attempt;
    NetStream stream;
    bool sent = false;
    {
        // A cancel from another thread closes the connection, which wakes the connect, send or
        // receive in progress (registered for as long as the stream is in use).
        const Cancellation::Registration registration =
            on_cancel(request.cancellation, [&stream] { stream.close(); });
        attempt.error = stream.connect(url.host, url.port, url.secure, request.timeout_ms);
        if (!attempt.error) {
            stream.set_recv_timeout(request.timeout_ms);
            attempt.request_sent = true;
            if (Error error = stream.send(build_http_request_text(request, url))) {
                error.function = "HttpClient.execute";
                attempt.error = error;
            } else {
                sent = true;
                receive_response(stream, request, attempt);
            }
        }
    }
    stream.close();
    // Whatever the closed connection made of the exchange (an error, or a body cut short that
    // looks complete), a cancelled request has failed.
    if (is_cancelled(request.cancellation)) {
        attempt.error = cancelled_error();
        return attempt;
    }
    if (sent)
        log_exchange_result(attempt.response, attempt.body_bytes, attempt.error);
    return attempt;
}

// Failures that another attempt cannot mend: the request was called off, or the body is larger
// than the caller accepts (it would be downloaded again only to fail again).
bool is_final_failure(const Error& error) {
    return error.cause == ErrorCause::Cancelled || error.cause == ErrorCause::BodyTooLarge ||
           error.cause == ErrorCause::Rejected;
}

bool attempt_succeeded(const HttpRequest& request, const Attempt& attempt) {
    if (attempt.error || attempt.response.status == 0)
        return false;
    return !(request.method == "GET" && attempt.response.status == 200 && attempt.body_bytes == 0);
}

HttpResponse run_attempts(const HttpRequest& request, Error& error) {
    Error parse_error;
    const Url url = Url::parse(request.url, parse_error);
    if (parse_error) {
        parse_error.function = "HttpClient.execute";
        error = parse_error;
        return {};
    }
    const std::string shown_url = redact_url(request.url);
    logger().debug(kCategory, request.method + " " + shown_url);

    for (int n = 1;; ++n) {
        Attempt attempt = run_attempt(request, url);
        if (attempt_succeeded(request, attempt)) {
            error = {};
            return std::move(attempt.response);
        }
        if (attempt.error.cancelled()) {
            logger().debug(kCategory, request.method + " " + shown_url + " cancelled");
            error = attempt.error;
            return std::move(attempt.response);
        }
        const bool final_failure = is_final_failure(attempt.error);
        const bool may_repeat =
            !final_failure && (!attempt.request_sent || is_idempotent_method(request.method));
        const bool retry = n < kMaxAttempts && may_repeat;
        std::string line = request.method + " " + shown_url +
                           " status=" + std::to_string(attempt.response.status) +
                           " body=" + std::to_string(attempt.body_bytes);
        if (attempt.error)
            line += " err=" + attempt.error.message;
        if (retry || may_repeat) {
            line += ", retry " + std::to_string(n);
        } else if (attempt.error.cause == ErrorCause::Rejected) {
            line += ", not retried (the response was refused)";
        } else if (final_failure) {
            line += ", not retried";
        } else {
            line += ", not retried (the request may have reached the server)";
        }
        logger().warn(kCategory, line);
        if (!retry) {
            error = attempt.error;
            return std::move(attempt.response);
        }
    }
}

void erase_header(std::map<std::string, std::string>& headers, std::string_view name) {
    for (auto it = headers.begin(); it != headers.end();) {
        it = ascii_iequals(it->first, name) ? headers.erase(it) : std::next(it);
    }
}

bool has_header(const std::map<std::string, std::string>& headers, std::string_view name) {
    for (const auto& entry : headers) {
        if (ascii_iequals(entry.first, name))
            return true;
    }
    return false;
}

// The user-info of the request's URL becomes its Basic authorization (a URL without one leaves
// the headers as they are: a header set for an earlier hop of the same origin stays).
void add_url_credentials(HttpRequest& request) {
    Error ignored;
    const std::string authorization = Url::parse(request.url, ignored).basic_authorization();
    if (!authorization.empty()) {
        erase_header(request.headers, "Authorization");
        request.headers["Authorization"] = authorization;
    }
}

}  // namespace

bool is_idempotent_method(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
           method == "OPTIONS" || method == "TRACE";
}

std::string build_http_request_text(const HttpRequest& request, const Url& url) {
    std::string text;
    text.reserve(256 + request.body.size());
    text += request.method + " " + url.target() + " HTTP/1.1\r\n";
    text += "Host: " + url.authority() + "\r\n";
    text += "Connection: close\r\n";
    bool has_user_agent = false;
    bool has_content_length = false;
    bool has_accept_encoding = false;
    for (const auto& [name, value] : request.headers) {
        has_user_agent = has_user_agent || ascii_iequals(name, "user-agent");
        has_content_length = has_content_length || ascii_iequals(name, "content-length");
        has_accept_encoding = has_accept_encoding || ascii_iequals(name, "accept-encoding");
        text += name + ": " + value + "\r\n";
    }
    if (!has_user_agent) {
        text += "User-Agent: ";
        text += kDefaultUserAgent;
        text += "\r\n";
    }
    if (!has_content_length && !request.body.empty()) {
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    }
    if (!has_accept_encoding)
        text += "Accept-Encoding: identity\r\n";
    text += "\r\n";
    text += request.body;
    return text;
}

HttpResponse HttpClient::execute(const HttpRequest& request, Error& error) {
    error = request_head_error(request);
    if (error)
        return {};
    HttpRequest current = request;
    // Credentials in the URL are sent as Basic authorization unless the caller set its own.
    const bool caller_authorizes = has_header(request.headers, "Authorization");
    for (int redirects = 0;;) {
        if (is_cancelled(current.cancellation)) {
            error = cancelled_error();
            return {};
        }
        if (!caller_authorizes)
            add_url_credentials(current);
        HttpResponse response = run_attempts(current, error);
        if (error || !is_redirect(response.status))
            return response;
        const std::string location(trim_whitespace(response.header("Location")));
        if (location.empty())
            return response;

        const std::string next_url = resolve_location(current.url, location);
        Error ignored;
        const Url from = Url::parse(current.url, ignored);
        const Url to = Url::parse(next_url, ignored);
        if (from.secure && to.scheme == "http") {
            error = http_error("Refusing to follow a redirect from https to http");
            return response;
        }
        if (current.redirect_check) {
            if (Error refused = current.redirect_check(next_url)) {
                error = std::move(refused);
                return response;
            }
        }
        if (!same_origin(from, to)) {
            // Credentials meant for one origin never travel to another.
            erase_header(current.headers, "Authorization");
            erase_header(current.headers, "Proxy-Authorization");
            erase_header(current.headers, "Cookie");
        }
        if (response.status == 303) {
            current.method = "GET";
            current.body.clear();
            erase_header(current.headers, "Content-Length");
        }
        current.url = next_url;
        logger().debug(kCategory, "redirect " + std::to_string(response.status) + " -> " +
                                      redact_url(next_url));
        if (++redirects == kMaxRedirects) {
            error = http_error("Too many HTTP redirects");
            return response;
        }
    }
}

}  // namespace kiln
