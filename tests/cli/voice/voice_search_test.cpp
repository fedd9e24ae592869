// The music search end to end: `rvl run` of a script that resolves a query through
// @discord/voice/search, with the fake yt-dlp (tests/fakes/bin) first on PATH and fake Invidious
// instances (tests/fakes/invidious.js) named by KILN_INVIDIOUS_INSTANCES.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/json.hpp"
#include "support/fake_server.hpp"
#include "support/run_process.hpp"

namespace kiln {
namespace {

using test::FakeServer;
using test::ProcessOptions;
using test::TempDir;

// The script prints a single "RESULT " line with JSON in which err is a string ("" when nil) and
// track is a table (empty when nil), so the C++ side parses exactly one line.
constexpr const char* kScript = R"(
local search = require("@discord/voice/search")
local json = require("json")
search.resolve(os.getenv("SEARCH_QUERY"), function(err, track)
    print("RESULT " .. json.encode({ err = err and tostring(err) or "", track = track or {} }))
end)
)";

// The error expected when neither yt-dlp nor any Invidious instance produces a track.
const char* const kNoSearch =
    "Could not search YouTube. Install yt-dlp with Ravelin-Setup.exe, or paste a direct audio URL.";

struct Outcome {
    std::string error;
    Json track;
};

// The script runs in a temporary folder with tests/fakes/bin first on PATH. Only the first RESULT
// line is read, from after its 7-character prefix to its newline, or to the end of output when no
// newline follows. A missing err reads as "?".
Outcome resolve(const std::string& query, const std::string& instances) {
    TempDir dir;
    dir.write("search.lua", kScript);
    ProcessOptions options;
    options.cwd = dir.path();
    const char* path = std::getenv("PATH");
    options.env["PATH"] = std::string(KILN_TESTS_DIR) + "/fakes/bin:" + (path ? path : "");
    options.env["KILN_INVIDIOUS_INSTANCES"] = instances;
    options.env["SEARCH_QUERY"] = query;
    auto result = test::run_rvl({"run", dir.file("search.lua")}, options);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    const auto at = result.out.find("RESULT ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no result: " << result.out << result.err;
        return {};
    }
    const auto end = result.out.find('\n', at);
    Error error;
    Json value = Json::parse(result.out.substr(at + 7, end - at - 7), error);
    EXPECT_TRUE(error.ok()) << error.message;
    return {value.get_string("err", "?"), value.get("track")};
}

// Plain-http loopback URL of the server with an empty path, used as an Invidious instance.
std::string base(const FakeServer& server) {
    return server.url("http", "");
}

// The instance list contains spaces and a trailing slash. Its first entry is plain http off
// loopback and is skipped. The broken instance gets one search request, then the working one gets
// exactly two: the search, then the video lookup.
TEST(VoiceSearch, FallsBackToInvidiousForATextSearch) {
    FakeServer broken("invidious.js", {"--plain", "--mode=error"});
    FakeServer working("invidious.js", {"--plain"});
    ASSERT_TRUE(broken.started() && working.started());
    // A plain-http instance that is not on loopback is never asked.
    const std::string instances =
        "http://example.invalid," + base(broken) + ", " + base(working) + "/";

    const Outcome outcome = resolve("  fail lofi & chill/\xC3\xBC  ", instances);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.track.get_string("title", ""), "Video title");
    EXPECT_EQ(outcome.track.get_string("url", ""), "https://media.example/a160")
        << "the audio format with the highest bitrate; the first of equals";
    EXPECT_EQ(outcome.track.get_string("webpage", ""), "https://www.youtube.com/watch?v=vid-_9");
    EXPECT_EQ(outcome.track.get_int("duration", -1), 215);
    EXPECT_EQ(outcome.track.get_string("author", ""), "Video author");
    EXPECT_EQ(outcome.track.get_string("thumbnail", ""), "https://img.example/maxres.jpg");

    EXPECT_EQ(broken.count_events("\"path\":\"/api/v1/search\""), 1u);
    ASSERT_TRUE(working.wait_for_events("/api/v1/videos/vid-_9", 1));
    const auto events = working.events();
    ASSERT_EQ(events.size(), 2u);
    Error error;
    Json search = Json::parse(events[0], error);
    EXPECT_EQ(search.get_string("path", ""), "/api/v1/search");
    // The query is trimmed, and spaces, "&", "/" and each byte of the UTF-8 text are
    // percent-encoded.
    EXPECT_EQ(search.get_string("query", ""), "type=video&q=fail%20lofi%20%26%20chill%2F%C3%BC");
    EXPECT_EQ(search.get("headers").get_string("accept", ""), "application/json");
    EXPECT_EQ(search.get("headers").get_string("user-agent", ""), "Ravelin-music/1.0");
}

// Here the search fails on both instances. The second instance is asked for a video exactly once,
// and the result is still kNoSearch.
TEST(VoiceSearch, ReportsWhenNothingCanBeFound) {
    FakeServer empty("invidious.js", {"--plain", "--mode=empty"});
    FakeServer no_video("invidious.js", {"--plain", "--mode=video-error"});
    ASSERT_TRUE(empty.started() && no_video.started());
    const std::string instances = base(empty) + "," + base(no_video);

    EXPECT_EQ(resolve("fail something", instances).error, kNoSearch);
    EXPECT_EQ(no_video.count_events("/api/v1/videos/"), 1u);

    // A URL that yt-dlp cannot read is not searched for on Invidious.
    const auto before = empty.events().size();
    EXPECT_EQ(resolve("https://video.example/fail", instances).error,
              "Could not extract audio from that URL.");
    EXPECT_EQ(empty.events().size(), before);
}

}  // namespace
}  // namespace kiln
