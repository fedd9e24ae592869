// http.request from a script run by the built rvl, against the HTTP fake: the fake's base URL
// reaches the script through KILN_TEST_HTTP_URL.
#include <gtest/gtest.h>

#include <string>

#include "support/fake_server.hpp"
#include "support/run_process.hpp"

namespace {

using kiln::test::FakeServer;

TEST(HttpModule, RequestsFromAScript) {
    FakeServer server("http.js", FakeServer::tls_args());
    ASSERT_TRUE(server.started());
    std::uint16_t closed_port;
    {
        FakeServer gone("http.js", {"--plain"});
        closed_port = gone.port();
    }
    kiln::test::ProcessOptions options;
    options.env["KILN_LOG"] = "error";
    options.env["KILN_TEST_HTTP_URL"] = server.url("https", "");
    options.env["KILN_TEST_CLOSED_URL"] = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
    const auto result = kiln::test::run_rvl(
        {"run", std::string(KILN_TESTS_DIR) + "/unit/runtime/http_module_script.lua"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string expected =
        "missing callback raises: true\n"
        "missing url raises: true\n"
        "200 body: ok\n"
        "404 is a response: ok\n"
        "refused connection: ok\n"
        "table body: ok\n"
        "own content type: ok\n"
        "binary body: ok\n";
    const auto start = result.out.find("missing callback");
    ASSERT_NE(start, std::string::npos) << result.out << result.err;
    EXPECT_EQ(result.out.substr(start), expected) << result.err;
}

}  // namespace
