#include "discord/rest/rest.hpp"

#include "discord/bot_token.hpp"
#include "discord/rest/audit_reason.hpp"
#include "discord/rest/rest_url.hpp"
#include "discord/token_redaction.hpp"
#include "net/http_client.hpp"
#include "net/http_syntax.hpp"
#include "net/url_redaction.hpp"
#include "net/user_agent.hpp"
#include "runtime/log.hpp"

namespace kiln::discord {
namespace {

constexpr std::string_view kCategory = "discord";

Error rest_error(std::int32_t code, std::string message) {
    return Error(code, "discord", "Rest.request", std::move(message));
}

bool is_get_or_head(std::string_view method) {
    return method == "GET" || method == "HEAD";
}

}  // namespace

Rest::Rest(std::shared_ptr<RateLimiter> limiter) : limiter_(std::move(limiter)) {
    base_ = api_base(base_error_);
    if (base_error_) {
        base_error_.function = "Rest.request";
    } else if (limiter_ && rate_limits_left_to_proxy()) {
        limiter_->leave_limits_to_proxy();
    }
}

Rest::Rest(std::shared_ptr<RateLimiter> limiter, std::string base)
    : limiter_(std::move(limiter)), base_(std::move(base)) {}

Rest::Rest(std::string token, std::shared_ptr<RateLimiter> limiter, std::string base)
    : token_(std::move(token)), limiter_(std::move(limiter)), base_(std::move(base)) {}

HttpResponse Rest::request(std::string_view method, std::string_view path, std::string body,
                           std::string_view content_type, Error& error) const {
    error = {};
    if (base_error_) {
        error = base_error_;
        return {};
    }
    if (token_.empty()) {
        error = rest_error(kErrDiscord, "Cannot call the Discord REST API before login");
        return {};
    }
    // A token with spaces or control bytes would corrupt the request head.
    if (!is_bot_token_text(token_)) {
        error = rest_error(kErrDiscord, "Invalid bot token");
        return {};
    }
    if (!is_http_token(method)) {
        error = rest_error(kErrInvalid, "Invalid HTTP method");
        return {};
    }
    if (!is_http_header_value(content_type)) {
        error = rest_error(kErrInvalid, "Invalid Content-Type");
        return {};
    }

    HttpRequest request;
    request.method = std::string(method);
    request.url = rest_url(base_, path);
    request.timeout_ms = timeout_ms_;
    request.cancellation = cancellation_;
    AuditedBody audited = take_audit_reason(std::move(body));
    if (is_get_or_head(method) &&
        (audited.body.empty() || audited.body == "{}" || audited.body == "[]")) {
        audited.body.clear();
    }
    request.body = std::move(audited.body);

    const bool to_discord = same_origin(request.url, base_);
    if (to_discord)
        request.headers["Authorization"] = "Bot " + token_;
    request.headers["User-Agent"] = std::string(kDefaultUserAgent);
    request.headers["Accept"] = "application/json";
    if (!audited.reason.empty())
        request.headers["X-Audit-Log-Reason"] = encode_audit_reason(audited.reason);
    if (!request.body.empty()) {
        request.headers["Content-Type"] =
            content_type.empty() ? std::string("application/json") : std::string(content_type);
    }

    // Discord's limits are tracked for Discord only: another host's headers must not hold back
    // the bot's API calls.
    RateLimiter* limiter = to_discord ? limiter_.get() : nullptr;
    HttpResponse response;
    for (int rate_limited = 0;;) {
        RateLimiter::Permit permit;
        if (limiter != nullptr) {
            permit = limiter->acquire(method, path);
            if (!permit) {
                error = rest_error(kErrDiscord, "Rate limit wait cancelled");
                return {};
            }
        }
        Error http_error;
        response = HttpClient::execute(request, http_error);
        if (http_error) {
            http_error.module = "discord";
            http_error.function = "Rest.request";
            error = std::move(http_error);
            return response;
        }
        if (limiter != nullptr)
            limiter->update(permit, response);
        if (response.status != 429 || limiter == nullptr)
            break;
        ++rate_limited;
        logger().warn(kCategory, "Rate limited on " + redact_url(path) + ", retry " +
                                     std::to_string(rate_limited));
        if (rate_limited >= kMaxRateLimitedAttempts)
            break;
    }

    if (method == "GET" && response.status == 200 && response.body.empty()) {
        error = rest_error(kErrHttp, "Empty HTTP response from Discord");
    } else if (response.status > 399) {
        // The body is Discord's error text; should a server echo the request, the token still
        // stays out of the message (it is logged and shown to scripts).
        error = rest_error(kErrDiscord,
                           redact_token("Discord API returned " + std::to_string(response.status) +
                                            ": " + response.body,
                                        token_));
    }
    return response;
}

}  // namespace kiln::discord
