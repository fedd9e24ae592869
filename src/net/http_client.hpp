#pragma once

#include <string>
#include <string_view>

#include "core/url.hpp"
#include "net/http_request.hpp"
#include "net/http_response.hpp"
#include "runtime/error.hpp"

namespace kiln {

// Synchronous HTTP/1.1 client: one fresh connection per attempt ("Connection: close"), plain
// TCP for http and TLS for https, bodies framed by Content-Length, chunked coding or the close
// of the connection, redirects and a bounded number of attempts. Keeps no state between calls;
// any number of threads may run requests at once.
class HttpClient {
  public:
    // Performs the exchange. `error` is cleared first and is empty on success; on failure the
    // response may still hold what was received (a partial body, the last redirect response).
    // A method that is not an HTTP token, or a header name or value that could not be written
    // as it is (line breaks, control bytes), fails before anything is sent.
    static HttpResponse execute(const HttpRequest& request, Error& error);
};

// True for methods that may be repeated without a second effect on the server: GET, HEAD, PUT,
// DELETE, OPTIONS (and TRACE). Other requests are retried only when nothing was sent.
bool is_idempotent_method(std::string_view method);

// The request head and body exactly as sent for `request` to `url`.
std::string build_http_request_text(const HttpRequest& request, const Url& url);

}  // namespace kiln
