#pragma once

#include <string_view>

#include "net/http_response.hpp"
#include "runtime/error.hpp"

namespace kiln {

// Takes a response body piece by piece in place of HttpResponse::body, so a large download can
// go to a file with bounded memory. The client calls begin() with the head of every final
// response (each attempt and each redirect starts over), then write() with the body's bytes in
// order. An Error returned by either ends the exchange with that error.
class HttpBodySink {
  public:
    virtual ~HttpBodySink() = default;
    virtual Error begin(const HttpResponse& head) = 0;
    virtual Error write(std::string_view bytes) = 0;
};

}  // namespace kiln
