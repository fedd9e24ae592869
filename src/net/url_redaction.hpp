#pragma once

#include <string>
#include <string_view>

namespace kiln {

// Makes a URL (or a bare path such as "/webhooks/1/abc?wait=true") safe for log lines: the
// query string, any user-info before the host, and the token segment of webhook and
// interaction paths (/webhooks/{id}/{token}, /interactions/{id}/{token}) are replaced by
// "[redacted]". Everything else stays as written.
std::string redact_url(std::string_view url);

}  // namespace kiln
