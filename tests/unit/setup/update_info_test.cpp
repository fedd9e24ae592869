// Reading the release manifest: URL resolution, member fallbacks, pinned components, and which
// download URLs are acceptable.
#include "setup/update_info.hpp"

#include <gtest/gtest.h>

#include "setup/download_url_check.hpp"

namespace kiln::setup {
namespace {

// Parses fixture text; a parse error fails the current test, but the value is still returned.
Json parse(const char* text) {
    Error error;
    Json value = Json::parse(text, error);
    EXPECT_FALSE(error) << text;
    return value;
}

TEST(ReleaseManifest, RelativeUrlsResolveAgainstTheApiOrigin) {
    struct Case {
        const char* value;
        const char* api;
        const char* resolved;
    };
    // Relative values, with or without a leading slash, resolve against the API's scheme, host and
    // port, never its path; absolute URLs stay as given, empty stays empty, and an API that is not
    // a URL leaves the value unchanged.
    const Case cases[] = {
        {"", "https://ravelin.dev/api/v", ""},
        {"/files/x.bin", "https://ravelin.dev/api/ravelin/version",
         "https://ravelin.dev/files/x.bin"},
        {"files/x.bin", "https://ravelin.dev/api/ravelin/version",
         "https://ravelin.dev/files/x.bin"},
        {"https://cdn.example/x", "https://ravelin.dev/api", "https://cdn.example/x"},
        {"/x", "http://127.0.0.1:8080", "http://127.0.0.1:8080/x"},
        {"/x", "not a url", "/x"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(resolve_url(test.value, test.api), test.resolved) << test.value;
    }
}

TEST(ReleaseManifest, FieldsFallBackAsDocumented) {
    // Short member names fill the fields: version gives both latest and stable, download and
    // release_notes give resolved URLs, installer gives both installer versions, and
    // components.installer_url gives the installer URL.
    const UpdateInfo info = update_info_from_json(
        parse(R"({"version":"1.2.6","download":"/d/rvl","release_notes":"notes",
                  "sha256":"AB","size":12,"min_runtime":"1.0.0","installer":"1.1.0",
                  "components":{"installer_url":"/setup"}})"),
        "https://ravelin.dev/api/ravelin/version");
    EXPECT_EQ(info.latest, "1.2.6");
    EXPECT_EQ(info.stable, "1.2.6");
    // No channel member is given, so channel falls back to stable; docs_url likewise falls back to
    // /docs/ under the API origin.
    EXPECT_EQ(info.channel, "stable");
    EXPECT_EQ(info.download_url, "https://ravelin.dev/d/rvl");
    EXPECT_EQ(info.release_notes_url, "https://ravelin.dev/notes");
    EXPECT_EQ(info.docs_url, "https://ravelin.dev/docs/");
    EXPECT_EQ(info.sha256, "AB");
    EXPECT_EQ(info.size, 12);
    EXPECT_EQ(info.min_runtime, "1.0.0");
    EXPECT_EQ(info.installer_url, "https://ravelin.dev/setup");
    EXPECT_EQ(info.installer_version, "1.1.0");
    EXPECT_EQ(info.minimum_installer, "1.1.0");

    // Members of the wrong JSON type count as absent and are not converted: a number for latest
    // gives empty, a string for size gives 0, and an array for download_url gives empty.
    const UpdateInfo odd = update_info_from_json(
        parse(R"({"latest":7,"size":"12","download_url":["x"],"docs":"/d"})"), "http://h/api");
    EXPECT_EQ(odd.latest, "");
    EXPECT_EQ(odd.size, 0);
    EXPECT_EQ(odd.download_url, "");
    EXPECT_EQ(odd.docs_url, "http://h/d");
    // With no installer URL in the manifest, the fixed setup path under the API origin is used.
    EXPECT_EQ(odd.installer_url, "http://h/releases/latest/Ravelin-Setup.exe");
}

TEST(ReleaseManifest, ComponentsArePinnedPerPlatform) {
    const UpdateInfo info =
        update_info_from_json(parse(R"({"latest":"1.3.0","components":{"yt-dlp":{
            "linux-x86_64":{"url":"/tools/yt-dlp","version":"2024.08.06","sha256":"aa","size":5},
            "linux-aarch64":{"version":"x"}}}})"),
                              "http://127.0.0.1:9/api");
    // The component is looked up by name and then by platform; its url resolves against the API
    // origin, and archive is false when the entry does not set it.
    const auto found = find_component(info, "yt-dlp", "linux-x86_64");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->url, "http://127.0.0.1:9/tools/yt-dlp");
    EXPECT_EQ(found->version, "2024.08.06");
    EXPECT_EQ(found->sha256, "aa");
    EXPECT_EQ(found->size, 5);
    EXPECT_FALSE(found->archive);
    // The aarch64 entry holds only a version and is not found.
    EXPECT_FALSE(find_component(info, "yt-dlp", "linux-aarch64").has_value());
    EXPECT_FALSE(find_component(info, "ffmpeg", "linux-x86_64").has_value());
}

// The host is read from the parsed URL: text that merely contains a loopback name is not local.
TEST(DownloadUrlCheck, PlainHttpOnlyForALoopbackHost) {
    struct Case {
        const char* url;
        bool accepted;
    };
    // https is accepted for any host, but plain http only for a loopback host: any 127.x address,
    // localhost in any letter case, or [::1]. Loopback text in a query, in a fragment or at the
    // start of another host's name does not count, and other schemes and text without a scheme are
    // refused.
    const Case cases[] = {
        {"https://ravelin.dev/files/rvl", true},
        {"https://example.org/x", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.4.5.6/x", true},
        {"http://localhost:1/x", true},
        {"http://[::1]:1/x", true},
        {"HTTP://LOCALHOST/x", true},
        {"http://ravelin.dev/x", false},
        {"http://localhost.evil.example/x", false},
        {"http://x/?://127.0.0.1", false},
        {"http://127.0.0.1.evil.example/x", false},
        {"http://evil.example/#://localhost", false},
        {"ftp://127.0.0.1/x", false},
        {"wss://ravelin.dev/x", false},
        {"file:///etc/passwd", false},
        {"127.0.0.1/x", false},
    };
    for (const auto& test : cases) {
        const Error error = check_download_url(test.url, "refused");
        EXPECT_EQ(!error, test.accepted) << test.url << ": " << error.message;
        // Only refusals with kErrInvalid are held to carrying the caller's message.
        if (!test.accepted && error.code == kErrInvalid) {
            EXPECT_EQ(error.message, "refused") << test.url;
        }
    }
}

}  // namespace
}  // namespace kiln::setup
