#include "net/url_redaction.hpp"

#include <gtest/gtest.h>

namespace kiln {
namespace {

TEST(RedactUrl, HidesQueriesCredentialsAndTokens) {
    struct Case {
        const char* input;
        const char* expected;
    };
    for (const Case& c : {
             Case{"https://example.test/api/v10/users/@me",
                  "https://example.test/api/v10/users/@me"},
             Case{"https://example.test/a?token=secret&x=1", "https://example.test/a?[redacted]"},
             Case{"https://example.test/a?", "https://example.test/a?"},
             Case{"https://example.test/api/v10/webhooks/123/S3CR3T",
                  "https://example.test/api/v10/webhooks/123/[redacted]"},
             Case{"https://example.test/api/v10/webhooks/123/S3CR3T/messages/@original?wait=true",
                  "https://example.test/api/v10/webhooks/123/[redacted]/messages/"
                  "@original?[redacted]"},
             Case{"https://example.test/api/v10/interactions/99/aW50ZXJhY3Rpb24/callback",
                  "https://example.test/api/v10/interactions/99/[redacted]/callback"},
             Case{"https://example.test/api/v10/webhooks/123",
                  "https://example.test/api/v10/webhooks/123"},
             Case{"/webhooks/1/tok", "/webhooks/1/[redacted]"},
             Case{"https://user:pass@example.test:8443/x",
                  "https://[redacted]@example.test:8443/x"},
             Case{"https://example.test?x=1", "https://example.test?[redacted]"},
         }) {
        EXPECT_EQ(redact_url(c.input), c.expected) << c.input;
    }
}

}  // namespace
}  // namespace kiln
