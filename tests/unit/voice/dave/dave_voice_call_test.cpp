// End-to-end encrypted calls through a VoiceConnection against the fake voice server's DAVE part
// (tests/fakes/lib/dave-call.js): @snazzah/davey sessions are the other members and the fake is
// the external sender. Each row of the table is one scripted call; the fake checks that the
// members read our frames, the test checks what we sent and received:
// - no plain Opus frame leaves while the call is end-to-end encrypted (only in the phases where
//   the call has gone back to transport encryption alone);
// - the members' frames we must take, each exactly once, and those we must drop;
// - the ops we answered with (Transition Ready, Invalid Commit Welcome) and the key packages;
// - a member that left reads none of our frames once our key has moved on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/log_capture.hpp"
#include "unit/voice/fake_voice_server.hpp"
#include "voice/voice_connection.hpp"

namespace kiln {
namespace {

using discordvoice::VoiceConnection;
using test::FakeVoiceServer;
using test::pump_until;
using test::VoiceRecord;

using namespace std::chrono_literals;

struct CallCase {
    const char* scenario{};
    // Phases in which our frames may leave plain (the call is no longer end-to-end encrypted).
    std::set<std::string> plain_phases{};
    // Members' frames we must deliver exactly once, and frames we must drop.
    std::vector<std::string> received{};
    std::vector<std::string> dropped{};
    // Transition Ready (op 23) ids we must send, and ids we must not.
    std::vector<int> ready_ids{};
    std::vector<int> no_ready_ids{};
    // Invalid Commit Welcome (op 31) ids we must send.
    std::vector<int> invalid_ids{};
    std::size_t key_packages = 1;
    // A member that left, and the phase after which it must lose our frames ("" for none).
    std::string left_member{};
    std::string left_phase{};
    // A log line we must write ("" for none).
    std::string log_line{};
    // The frame after which we tell the fake we are speaking (op 5): it waits for that before
    // the next step ("" for none).
    std::string speak_after{};
};

void PrintTo(const CallCase& c, std::ostream* out) {
    *out << c.scenario;
}

const std::string kSilence = "\xF8\xFF\xFE";

const CallCase kCalls[] = {
    {.scenario = "we-create", .received = {"bob-1", "bob-end"}, .ready_ids = {1}},
    {.scenario = "davey-creates", .received = {"bob-1", "bob-end"}, .ready_ids = {1}},
    {.scenario = "three",
     .received = {"bob-previous-epoch", "carol-1", "bob-2", "bob-3", "bob-end"},
     .ready_ids = {1, 2, 3},
     .left_member = "carol",
     .left_phase = "left",
     .speak_after = "carol-1"},
    {.scenario = "bad-input",
     .received = {"bob-1", "bob-end"},
     .ready_ids = {2, 4},
     .no_ready_ids = {1, 3},
     .invalid_ids = {1, 3},
     .key_packages = 3},
    {.scenario = "transitions",
     .plain_phases = {"downgraded", "new-epoch", "downgrade-at-once", "unknown-execute"},
     .received = {"bob-plain-while-prepared", "bob-1", "bob-end"},
     .ready_ids = {1, 50, 2},
     .no_ready_ids = {0},
     .key_packages = 2,
     .log_line = "Execute transition 4242 has no pending prepare",
     .speak_after = "bob-1"},
    {.scenario = "frames",
     .received = {kSilence, "bob-replayed", "bob-end"},
     .dropped = {"ghost", "bob-plain-refused"},
     .ready_ids = {1}},
};

class DaveVoiceCall : public ::testing::TestWithParam<CallCase> {};

std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<int> transition_ids(const FakeVoiceServer& server, int op) {
    std::vector<int> ids;
    for (const Json& d : server.received(op)) {
        ids.push_back(static_cast<int>(d.get_int("transition_id", -1)));
    }
    return ids;
}

bool contains(const std::vector<int>& ids, int id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST_P(DaveVoiceCall, Scenario) {
    const CallCase& call = GetParam();
    test::LogCapture log(LogLevel::Info);
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    EventLoop loop;
    VoiceConnection connection(loop);
    VoiceRecord record;
    ASSERT_FALSE(test::open_recorded(connection, record,
                                     server.endpoint(std::string("dave-call-") + call.scenario)));

    const auto delivered = [&](const std::string& text) {
        std::lock_guard lock(record.mutex);
        std::size_t n = 0;
        for (const auto& packet : record.packets) {
            n += packet.opus == text;
        }
        return n;
    };
    // Our frames ("opus-N", every 10 ms from this thread) go out until the script ends.
    int sent = 0;
    const auto timer = loop.add_timer(10, true, [&] {
        if (connection.is_ready() && !connection.send_opus(bytes("opus-" + std::to_string(sent)))) {
            ++sent;
        }
        if (!call.speak_after.empty() && delivered(call.speak_after) > 0) {
            connection.set_speaking(true);
        }
    });
    const auto ended = [&] {
        return server.count("dave-done") + server.count("dave-failed") > 0 ||
               !record.errors.empty();
    };
    ASSERT_TRUE(pump_until(loop, ended, 60s)) << "the call script did not end";
    for (const Json& failed : server.events("dave-failed")) {
        ADD_FAILURE() << "in phase " << failed.get_string("phase", "") << ": "
                      << failed.get_string("error", "");
    }
    ASSERT_TRUE(record.errors.empty()) << record.errors[0].message;
    // The members' last frame closes the call: everything before it has reached us.
    const std::string last = call.received.back();
    EXPECT_TRUE(pump_until(
        loop, [&] { return delivered(last) > 0; }, 10s))
        << last;
    loop.cancel_timer(timer);
    connection.close();

    for (const std::string& text : call.received) {
        EXPECT_EQ(delivered(text), 1u) << text;
    }
    for (const std::string& text : call.dropped) {
        EXPECT_EQ(delivered(text), 0u) << text;
    }

    // Our frames: never plain while the call is end-to-end encrypted, and the member that
    // left reads none once it has failed to read one.
    std::size_t e2ee = 0;
    bool lost = false;
    for (const Json& media : server.events("dave-media")) {
        const std::string phase = media.get_string("phase", "");
        const std::string kind = media.get_string("kind", "");
        if (kind == "plain") {
            EXPECT_TRUE(call.plain_phases.count(phase))
                << "plain frame " << media.get_string("text", "") << " in phase " << phase;
        }
        e2ee += kind == "e2ee";
        if (!call.left_member.empty() && kind == "e2ee") {
            const Json& reader = media.get("readers").get(call.left_member);
            if (lost) {
                EXPECT_TRUE(reader.is_null()) << call.left_member << " read " << media.dump();
            }
            lost = lost || (phase == call.left_phase && reader.is_null());
        }
    }
    EXPECT_GT(e2ee, 0u);
    EXPECT_EQ(lost, !call.left_member.empty());

    const std::vector<int> ready = transition_ids(server, 23);
    for (const int id : call.ready_ids) {
        EXPECT_TRUE(contains(ready, id)) << "no Transition Ready for " << id;
    }
    for (const int id : call.no_ready_ids) {
        EXPECT_FALSE(contains(ready, id)) << "Transition Ready for " << id;
    }
    const std::vector<int> invalid = transition_ids(server, 31);
    EXPECT_EQ(invalid, call.invalid_ids);
    std::size_t key_packages = 0;
    for (const Json& binary : server.events("binary")) {
        key_packages += binary.get_int("opcode", 0) == 26;
    }
    EXPECT_EQ(key_packages, call.key_packages);
    if (!call.log_line.empty()) {
        EXPECT_EQ(log.count(call.log_line), 1u);
    }
    if (HasFailure()) {
        std::string seen;
        for (const char* kind : {"dave-phase", "received", "binary", "dave-failed"}) {
            for (const Json& event : server.events(kind)) {
                if (event.get_int("op", -1) != 3) {
                    seen += event.dump() + "\n";
                }
            }
        }
        ADD_FAILURE() << "The fake saw:\n" << seen << "We logged:\n" << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, DaveVoiceCall, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<CallCase>& info) {
                             std::string name = info.param.scenario;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace kiln
