// VoiceConnection against the fake voice server (tests/fakes/discord-voice.js) over TLS: the
// handshake, sending and receiving media in both transport modes, failures, DAVE op routing and
// resuming. The fake opens and seals media with node's crypto and @noble/ciphers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "unit/voice/fake_voice_server.hpp"
#include "voice/voice_connection.hpp"

namespace kiln {
namespace {

using discordvoice::VoiceConnection;
using test::FakeVoiceServer;
using test::pump_until;
using test::VoiceRecord;

using namespace std::chrono_literals;

// Turns text into the byte vector that send_opus takes, one byte per character, with no
// terminator.
std::vector<std::uint8_t> frame(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Lowercase hex of each byte, high nibble first, so it compares directly with the payloads the
// fake reports. For example, "A" (0x41) becomes "41", and hex("in mode") is 14 digits.
std::string hex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Opens on `scenario` and pumps until ready; fails the test when it is not.
bool open_ready(EventLoop& loop, VoiceConnection& connection, VoiceRecord& record,
                const FakeVoiceServer& server, const std::string& scenario) {
    // The returned Error reads as false when there is none, so EXPECT_FALSE means the open was
    // accepted. The handshake itself only happens while the loop is pumped.
    EXPECT_FALSE(test::open_recorded(connection, record, server.endpoint(scenario)));
    // Reads the record under its mutex. It stops at the first ready or the first error, so a
    // failed handshake ends the wait without running out the timeout.
    const bool ready = pump_until(loop, [&] {
        std::lock_guard lock(record.mutex);
        return record.ready > 0 || !record.errors.empty();
    });
    // On failure, the message shows the first reported error, or "no answer" when nothing arrived
    // before the pump gave up.
    EXPECT_TRUE(ready && connection.is_ready())
        << (record.errors.empty() ? std::string("no answer") : record.errors[0].message);
    // Returned so that callers can ASSERT_TRUE on it and stop at once when the session never
    // became ready.
    return connection.is_ready();
}

// One session end to end: a send refused before ready, Identify, IP discovery and Select Protocol,
// heartbeats, and then a close from our side that reports no error.
TEST(VoiceConnection, HandshakeAndHeartbeats) {
    FakeVoiceServer server({"interval=150"});
    ASSERT_TRUE(server.started());
    EventLoop loop;
    VoiceConnection connection(loop);
    VoiceRecord record;
    // Nothing can be sent before the session is ready.
    ASSERT_FALSE(test::open_recorded(connection, record, server.endpoint("handshake")));
    // The session is not ready yet, so the frame is refused with an error attributed to
    // Voice.play, not held back for later.
    const Error early = connection.send_opus(frame("early"));
    EXPECT_EQ(early.message, "Voice connection is not ready");
    EXPECT_EQ(early.function, "Voice.play");
    ASSERT_TRUE(pump_until(loop, [&] { return record.ready > 0 || !record.errors.empty(); }));
    ASSERT_TRUE(connection.is_ready());
    // The fake reports what it saw on its own time: wait for Select Protocol.
    ASSERT_TRUE(server.wait_for(R"("op":1,)"));

    // There is exactly one WebSocket connection, on the endpoint's path, with the ?v=8 query
    // appended.
    const auto connections = server.events("connection");
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].get_string("path", ""), "/handshake");
    EXPECT_EQ(connections[0].get_string("query", ""), "?v=8");

    // received(op) gives the payloads we sent with that opcode, and op 0 is Identify. Comparing
    // the whole dump, whose keys come out sorted, catches any extra or missing field.
    const auto identify = server.received(0);
    ASSERT_EQ(identify.size(), 1u);
    EXPECT_EQ(identify[0].dump(),
              R"({"max_dave_protocol_version":1,"server_id":"1000000000000000001",)"
              R"("session_id":"session-1","token":"voice-token-1",)"
              R"("user_id":"1300000000000000099"})");

    const auto discovery = server.events("discovery");
    ASSERT_EQ(discovery.size(), 1u);
    EXPECT_EQ(discovery[0].get_int("ssrc", 0), 4242);
    const auto select = server.received(1);
    ASSERT_EQ(select.size(), 1u);
    EXPECT_EQ(select[0].get_string("protocol", ""), "udp");
    EXPECT_EQ(select[0].get("data").get_string("address", ""), "127.0.0.1");
    // The port in Select Protocol must equal the one the fake saw on the discovery packet, so
    // address and port come from the discovery answer.
    EXPECT_EQ(select[0].get("data").get_int("port", 0), discovery[0].get_int("port", -1));
    EXPECT_EQ(select[0].get("data").get_string("mode", ""), "aead_aes256_gcm_rtpsize");

    // Heartbeats: -1 before any sequence, then the last one received, here the binary frame's.
    ASSERT_TRUE(server.wait_for(R"("seq_ack":3)"));
    const auto heartbeats = server.received(3);
    ASSERT_GE(heartbeats.size(), 2u);
    // The first heartbeat acknowledges -1 because no sequenced message has arrived yet. The last
    // one acknowledges 3, the binary frame's sequence.
    EXPECT_EQ(heartbeats[0].get_int("seq_ack", 0), -1);
    EXPECT_GT(heartbeats[0].get_int("t", 0), 1600000000000);
    EXPECT_EQ(heartbeats.back().get_int("seq_ack", 0), 3);

    // close() ends the session synchronously: is_ready drops at once, ready stays counted once and
    // no error is reported.
    connection.close();
    EXPECT_FALSE(connection.is_ready());
    EXPECT_EQ(record.ready, 1);
    EXPECT_TRUE(record.errors.empty());
    ASSERT_TRUE(server.wait_for(R"("event":"close")"));
    // The close frame carries 1000. A heartbeat acknowledgement still unread when the socket is
    // closed turns the end into a reset, and the fake may then see 1006 instead: either way the
    // session ended from our side, without an error.
    const std::int64_t code = server.events("close")[0].get_int("code", 0);
    EXPECT_TRUE(code == 1000 || code == 1006) << code;
}

// What is selected from Ready's "modes", and that media then opens in that mode.
TEST(VoiceConnection, ModesTable) {
    struct Case {
        const char* scenario;
        const char* mode;   // null: the connection fails
        const char* error;  // its text
    };
    // "modes-absent" sends Ready without a modes list and still gets the AES-GCM mode.
    // "modes-none" offers only unsupported modes and fails, quoting the offered list in its order.
    const Case cases[] = {
        {"handshake", "aead_aes256_gcm_rtpsize", nullptr},
        {"handshake-xchacha", "aead_xchacha20_poly1305_rtpsize", nullptr},
        {"modes-absent", "aead_aes256_gcm_rtpsize", nullptr},
        {"modes-none", nullptr,
         "Discord offered no supported voice encryption mode (offered: xsalsa20_poly1305, "
         "aead_aes256_gcm)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        FakeVoiceServer server;
        ASSERT_TRUE(server.started());
        EventLoop loop;
        VoiceConnection connection(loop);
        VoiceRecord record;
        ASSERT_FALSE(test::open_recorded(connection, record, server.endpoint(c.scenario)));
        ASSERT_TRUE(pump_until(loop, [&] { return record.ready > 0 || !record.errors.empty(); }));
        // A mode that cannot be chosen fails the connection before IP discovery starts, so the
        // fake records no discovery packet.
        if (c.mode == nullptr) {
            ASSERT_EQ(record.errors.size(), 1u);
            EXPECT_EQ(record.errors[0].message, c.error);
            EXPECT_FALSE(connection.is_ready());
            EXPECT_EQ(server.count("discovery"), 0u);
            continue;
        }
        // Select Protocol is op 1. The test waits for it first because the fake reports on its own
        // time.
        ASSERT_TRUE(server.wait_for(R"("op":1,)"));
        EXPECT_EQ(server.received(1).at(0).get("data").get_string("mode", ""), c.mode);
        // Media sent right after ready must open on the fake side in the selected mode, and its
        // payload comes back as the frame's hex.
        ASSERT_FALSE(connection.send_opus(frame("in mode")));
        ASSERT_TRUE(server.wait_for(R"("event":"media")"));
        const Json media = server.events("media").at(0);
        EXPECT_EQ(media.get_string("mode", ""), c.mode);
        EXPECT_EQ(media.get_string("payload", ""), hex("in mode"));
        EXPECT_EQ(server.count("media-rejected"), 0u);
    }
}

TEST(VoiceConnection, SendsPacketsInBothModes) {
    // The same three packets are sent in each transport mode, and the counters start at zero on
    // every new connection.
    for (const std::string scenario : {"handshake", "handshake-xchacha"}) {
        SCOPED_TRACE(scenario);
        FakeVoiceServer server;
        ASSERT_TRUE(server.started());
        EventLoop loop;
        VoiceConnection connection(loop);
        VoiceRecord record;
        ASSERT_TRUE(open_ready(loop, connection, record, server, scenario));
        ASSERT_FALSE(connection.send_opus(frame("frame-0")));
        ASSERT_FALSE(connection.send_opus(frame("frame-1")));
        ASSERT_FALSE(connection.send_silence());
        ASSERT_TRUE(server.wait_for(R"("event":"media")", 3));
        const auto media = server.events("media");
        ASSERT_EQ(media.size(), 3u);
        // The nonce is a 32-bit counter written low byte first, so packet 1 has "01000000". The
        // timestamp advances 960 per packet: 0, 960, 1920.
        const char* nonces[] = {"00000000", "01000000", "02000000"};
        // send_silence counts as an ordinary packet: it takes sequence 2 and carries the three
        // bytes f8 ff fe.
        const std::string payloads[] = {hex("frame-0"), hex("frame-1"), "f8fffe"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(media[i].get_int("sequence", -1), i);
            EXPECT_EQ(media[i].get_int("timestamp", -1), 960 * i);
            EXPECT_EQ(media[i].get_int("ssrc", -1), 4242);
            EXPECT_EQ(media[i].get_string("nonce", ""), nonces[i]);
            EXPECT_EQ(media[i].get_string("payload", ""), payloads[i]);
            // Every packet's header begins with the same two bytes, whatever the mode.
            EXPECT_EQ(media[i].get_string("header", "").substr(0, 4), "8078");
        }
        // Speaking goes out with our SSRC, once per change.
        connection.set_speaking(true);
        // Repeating true sends nothing because only changes go out, so these three calls give two
        // Speaking messages.
        connection.set_speaking(true);
        connection.set_speaking(false);
        ASSERT_TRUE(server.wait_for(R"("op":5)", 2));
        const auto speaking = server.received(5);
        ASSERT_EQ(speaking.size(), 2u);
        // The whole dump is compared, so Speaking must carry exactly delay 0, the flag as 1 and
        // our SSRC 4242.
        EXPECT_EQ(speaking[0].dump(), R"({"delay":0,"speaking":1,"ssrc":4242})");
        EXPECT_EQ(speaking[1].get_int("speaking", -1), 0);
    }
}

// Each close code received before ready ends the connection with one mapped error and no retry.
TEST(VoiceConnection, CloseCodesBeforeReadyEndTheConnectionOnce) {
    struct Case {
        int code;
        const char* text;
    };
    // Each close code maps to its own message, ending with the code in parentheses.
    const Case cases[] = {
        {4004, "Voice authentication failed (close 4004)"},
        {4006, "Voice session is no longer valid (close 4006)"},
        {4016, "Discord rejected the voice encryption mode (close 4016)"},
        {4017, "Discord requires DAVE end-to-end encryption for this voice channel (close 4017)"},
    };
    // One fake serves all four cases, and each case gets its own loop and connection.
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EventLoop loop;
        VoiceConnection connection(loop);
        VoiceRecord record;
        ASSERT_FALSE(test::open_recorded(connection, record,
                                         server.endpoint("close-" + std::to_string(c.code))));
        ASSERT_TRUE(pump_until(loop, [&] { return !record.errors.empty(); }));
        // Pumping on after the first error gives a second report or a retry time to show up.
        test::pump_for(loop, 100ms);
        ASSERT_EQ(record.errors.size(), 1u);
        EXPECT_EQ(record.errors[0].message, c.text);
        EXPECT_EQ(record.ready, 0);
        // is_running is false: the connection stopped entirely and is not waiting to resume.
        EXPECT_FALSE(connection.is_running());
    }
    // No resume and no retry.
    ASSERT_TRUE(server.wait_for(R"("event":"close")", 4));
    // Four cases and four connections, so no case reconnected.
    EXPECT_EQ(server.count("connection"), 4u);
}

// A close after ready is reported once, with the peer's code and reason, and is not resumed.
TEST(VoiceConnection, CloseAfterReadyIsReportedOnceWithoutResuming) {
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    EventLoop loop;
    VoiceConnection connection(loop);
    VoiceRecord record;
    ASSERT_TRUE(open_ready(loop, connection, record, server, "late-close-4014"));
    ASSERT_TRUE(pump_until(loop, [&] { return !record.errors.empty(); }));
    EXPECT_FALSE(connection.is_ready());
    // A resume would start after a second.
    test::pump_for(loop, 1500ms);
    ASSERT_EQ(record.errors.size(), 1u);
    // After ready, the generic WebSocket close text with the code and reason is reported, not one
    // of the mapped messages.
    EXPECT_EQ(record.errors[0].message, "WebSocket closed by peer (4014): Disconnected");
    EXPECT_EQ(server.count("connection"), 1u);
    // Sending after the close is refused the same way as before the first ready.
    EXPECT_EQ(connection.send_opus(frame("x")).message, "Voice connection is not ready");
}

TEST(VoiceConnection, DiscoveryFailures) {
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    // A discovery answer without its terminator and no answer at all end in the same error from
    // Voice.discover.
    for (const std::string scenario : {"discovery-unterminated", "no-discovery"}) {
        SCOPED_TRACE(scenario);
        EventLoop loop;
        VoiceConnection connection(loop);
        VoiceRecord record;
        ASSERT_FALSE(test::open_recorded(connection, record, server.endpoint(scenario)));
        ASSERT_TRUE(pump_until(loop, [&] { return !record.errors.empty(); }));
        ASSERT_EQ(record.errors.size(), 1u);
        EXPECT_EQ(record.errors[0].message, "IP discovery failed");
        EXPECT_EQ(record.errors[0].function, "Voice.discover");
        EXPECT_EQ(record.ready, 0);
    }
    // Neither case got as far as Select Protocol.
    EXPECT_TRUE(server.received(1).empty());  // no Select Protocol
}

// The DAVE ops the fake sends in the "dave" scenario are answered or ignored as needed, and remote
// Speaking reaches the speaking callback, without ending the session.
TEST(VoiceConnection, DaveOpsAreRouted) {
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    EventLoop loop;
    VoiceConnection connection(loop);
    VoiceRecord record;
    ASSERT_TRUE(open_ready(loop, connection, record, server, "dave"));
    // Waits for the remote Speaking the scenario delivers.
    ASSERT_TRUE(pump_until(loop, [&] { return !record.speaking.empty(); }));
    // Our own Speaking leaves after every answer to the ops above; once the fake has seen it,
    // it has seen those answers too.
    connection.set_speaking(true);
    ASSERT_TRUE(server.wait_for(R"("op":5,)"));
    // Prepare Transition 5 asks for Transition Ready; transition 0 runs at once.
    const auto ready = server.received(23);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].dump(), R"({"transition_id":5})");
    // Prepare Epoch 2, the short binary frames and External Sender change nothing: no key
    // package, no invalid commit, the session goes on.
    EXPECT_EQ(server.count("binary"), 0u);
    EXPECT_TRUE(server.received(31).empty());
    EXPECT_TRUE(connection.is_ready());
    EXPECT_TRUE(record.errors.empty());
    ASSERT_EQ(record.speaking.size(), 1u);
    // The remote Speaking arrives with its SSRC and user id as given by the fake.
    EXPECT_EQ(record.speaking[0].ssrc, 3003u);
    EXPECT_EQ(record.speaking[0].user_id, "556");
    EXPECT_TRUE(record.speaking[0].speaking);
    // With no end-to-end session set up, the fake still finds the plain frame inside the transport
    // encryption.
    ASSERT_FALSE(connection.send_opus(frame("still plain")));
    ASSERT_TRUE(server.wait_for(R"("event":"media")"));
    EXPECT_EQ(server.events("media")[0].get_string("payload", ""), hex("still plain"));
}

// A channel that requires end-to-end encryption: the session becomes ready and our MLS key
// package goes out as binary opcode 26.
TEST(VoiceConnection, DaveRequiredSendsTheKeyPackage) {
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    EventLoop loop;
    VoiceConnection connection(loop);
    VoiceRecord record;
    ASSERT_FALSE(test::open_recorded(connection, record, server.endpoint("dave-required")));
    // Passes once a non-empty binary frame with opcode 26 has reached the fake and the session has
    // become ready exactly once.
    ASSERT_TRUE(pump_until(loop, [&] {
        for (const Json& event : server.events("binary")) {
            if (event.get_int("opcode", 0) == 26 && event.get_int("size", 0) > 0) {
                return record.ready == 1;
            }
        }
        return false;
    }));
    EXPECT_TRUE(record.errors.empty());
}

// Sends a frame every 20 ms from the test thread while the loop runs, until `done`.
bool send_until(EventLoop& loop, VoiceConnection& connection, int& sent,
                const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
    // A repeating 20 ms timer on the loop. sent counts only the frames send_opus accepted, so it
    // matches what the fake should receive.
    const auto timer = loop.add_timer(20, true, [&] {
        if (!connection.send_opus(frame("f" + std::to_string(sent)))) {
            ++sent;
        }
    });
    const bool ok = pump_until(loop, done, timeout);
    // Cancelled before returning because the callback holds references to the caller's connection
    // and counter.
    loop.cancel_timer(timer);
    return ok;
}

// The media sequence, timestamp and nonce run on without a gap or a reset.
void expect_continuous_media(const FakeVoiceServer& server) {
    const auto media = server.events("media");
    for (std::size_t i = 0; i < media.size(); ++i) {
        // Sequences and timestamps start at 0 and rise by 1 and by 960 per packet, with no gap
        // across a resume.
        EXPECT_EQ(media[i].get_int("sequence", -1), static_cast<std::int64_t>(i));
        EXPECT_EQ(media[i].get_int("timestamp", -1), static_cast<std::int64_t>(960 * i));
        const std::string nonce = media[i].get_string("nonce", "");
        // Only the nonce's first byte is checked, as the counter's low byte, so packet 257 must
        // start with "01".
        EXPECT_EQ(std::stoul(nonce.substr(0, 2), nullptr, 16), i % 256) << nonce;
    }
}

struct ResumeCase {
    const char* scenario;
    // Settings given to the fake when it starts, such as its interval.
    std::vector<std::string> settings;
};

class VoiceConnectionResume : public testing::TestWithParam<ResumeCase> {};

// A dropped, closed or silent voice WebSocket is resumed: media keeps flowing over the kept UDP
// socket, and the second connection resumes instead of identifying.
TEST_P(VoiceConnectionResume, ResumesKeepingMediaAndSequence) {
    FakeVoiceServer server(GetParam().settings);
    ASSERT_TRUE(server.started());
    EventLoop loop;
    VoiceConnection connection(loop);
    VoiceRecord record;
    ASSERT_TRUE(open_ready(loop, connection, record, server, GetParam().scenario));
    int sent = 0;
    // Frames go on while the voice WebSocket is away; the resumed link then gets a missed
    // Speaking and the heartbeats acknowledge it.
    ASSERT_TRUE(send_until(loop, connection, sent, [&] {
        return !record.speaking.empty() && server.count("media") >= 10 &&
               server.wait_for(R"("seq_ack":4)", 1, 0ms);
    }));
    EXPECT_TRUE(connection.is_ready());
    EXPECT_TRUE(record.errors.empty());
    // Two connections: the first one and the resumed one.
    EXPECT_EQ(server.count("connection"), 2u);

    // received(op, n) reads what was sent on connection n. Here op 7, Resume, was sent once on the
    // second connection.
    const auto resume = server.received(7, 1);
    ASSERT_EQ(resume.size(), 1u);
    // Ready and Session Description were sequence 1 and 2.
    EXPECT_EQ(resume[0].dump(), R"({"seq_ack":2,"server_id":"1000000000000000001",)"
                                R"("session_id":"session-1","token":"voice-token-1"})");
    EXPECT_TRUE(server.received(0, 1).empty());  // no second Identify
    EXPECT_EQ(server.count("discovery"), 1u);    // the UDP socket was kept
    ASSERT_EQ(record.speaking.size(), 1u);
    EXPECT_EQ(record.speaking[0].user_id, "777");
    // After the close, every accepted frame must still arrive, so none were lost while the
    // WebSocket was away.
    connection.close();
    EXPECT_TRUE(server.wait_for(R"("event":"media")", static_cast<std::size_t>(sent)));
    EXPECT_EQ(server.count("media"), static_cast<std::size_t>(sent));
    expect_continuous_media(server);
    EXPECT_EQ(server.count("media-rejected"), 0u);
}

// Test parameter names may only hold letters, digits and underscores, hence the dash replacement,
// for example resume_drop.
INSTANTIATE_TEST_SUITE_P(Links, VoiceConnectionResume,
                         testing::Values(ResumeCase{"resume-drop", {"interval=300"}},
                                         ResumeCase{"resume-4015", {"interval=300"}},
                                         ResumeCase{"resume-silent", {"interval=150"}}),
                         [](const auto& info) {
                             std::string name = info.param.scenario;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// When the resume is refused, the failure reported is the drop that started it, and it is reported
// only once.
TEST(VoiceConnection, FailedResumeReportsTheOriginalFailureOnce) {
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    EventLoop loop;
    VoiceConnection connection(loop);
    VoiceRecord record;
    ASSERT_TRUE(open_ready(loop, connection, record, server, "resume-refused"));
    int sent = 0;
    // Frames keep going until the failure is reported, then 200 ms more to catch a second report.
    ASSERT_TRUE(send_until(loop, connection, sent, [&] { return !record.errors.empty(); }));
    test::pump_for(loop, 200ms);
    ASSERT_EQ(record.errors.size(), 1u);
    // The drop, not the refusal of the resume.
    EXPECT_EQ(record.errors[0].message.find("4006"), std::string::npos) << record.errors[0].message;
    EXPECT_FALSE(connection.is_ready());
    // One resume attempt was made, on the second connection, and it was refused.
    EXPECT_EQ(server.count("connection"), 2u);
    EXPECT_EQ(server.received(7, 1).size(), 1u);
}

// --- Threads: these also run under ThreadSanitizer ---

TEST(VoiceConnectionThreads, TwoSendersNeverReuseACounter) {
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    EventLoop loop;
    VoiceConnection connection(loop);
    VoiceRecord record;
    ASSERT_TRUE(open_ready(loop, connection, record, server, "handshake-xchacha"));
    constexpr int kPerThread = 60;
    // Two threads send 60 frames each, a millisecond apart, so their calls interleave on the
    // shared counters.
    auto sender = [&](char tag) {
        for (int i = 0; i < kPerThread; ++i) {
            EXPECT_FALSE(connection.send_opus(frame(std::string(1, tag) + std::to_string(i))));
            std::this_thread::sleep_for(1ms);
        }
    };
    std::thread first(sender, 'a');
    std::thread second(sender, 'b');
    // The Lua thread toggles speaking meanwhile.
    for (int i = 0; i < 10; ++i) {
        connection.set_speaking(i % 2 == 0);
    }
    first.join();
    second.join();
    ASSERT_TRUE(server.wait_for(R"("event":"media")", 2 * kPerThread));
    const auto media = server.events("media");
    std::set<std::int64_t> sequences;
    std::set<std::string> nonces;
    for (const Json& packet : media) {
        sequences.insert(packet.get_int("sequence", -1));
        nonces.insert(packet.get_string("nonce", ""));
    }
    // 120 distinct sequences and nonces whose highest sequence is 119 means the counters ran from
    // 0 to 119 with none taken twice.
    EXPECT_EQ(sequences.size(), 2u * kPerThread);
    EXPECT_EQ(nonces.size(), 2u * kPerThread);
    EXPECT_EQ(*sequences.rbegin(), 2 * kPerThread - 1);
    EXPECT_EQ(server.count("media-rejected"), 0u);
    // Each packet's timestamp belongs to its sequence number: they advanced together.
    for (const Json& packet : media) {
        EXPECT_EQ(packet.get_int("timestamp", -1), 960 * packet.get_int("sequence", -1));
    }
}

// Incoming packets are decrypted in both modes. Malformed packets, packets with our own SSRC and
// packets with a bad tag are dropped without ending the session.
TEST(VoiceConnectionThreads, ReceivesPacketsInBothModes) {
    for (const std::string scenario : {"receive", "receive-xchacha"}) {
        SCOPED_TRACE(scenario);
        FakeVoiceServer server;
        ASSERT_TRUE(server.started());
        EventLoop loop;
        VoiceConnection connection(loop);
        VoiceRecord record;
        ASSERT_TRUE(open_ready(loop, connection, record, server, scenario));
        // "opus-last" is the scenario's final packet. The record is read under its mutex because
        // the receive callback fills it.
        ASSERT_TRUE(pump_until(loop, [&] {
            std::lock_guard lock(record.mutex);
            return !record.packets.empty() && record.packets.back().opus == "opus-last";
        }));
        // A short extra pump lets any packet after the last one arrive and be counted before the
        // close.
        test::pump_for(loop, 50ms);
        connection.close();
        struct Expected {
            std::uint32_t ssrc;
            std::uint16_t sequence;
            std::uint32_t timestamp;
            const char* opus;
        };
        // Dropped: an extension longer than its packet, a cut CSRC list, 31 bytes, our own
        // SSRC, a wrong tag.
        const Expected expected[] = {{1001, 10, 4800, "opus-plain"},
                                     {1002, 20, 9600, "opus-extension"},
                                     {1003, 30, 14400, "opus-csrcs"},
                                     {1009, 90, 43200, "opus-last"}};
        ASSERT_EQ(record.packets.size(), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            EXPECT_EQ(record.packets[i].ssrc, expected[i].ssrc);
            EXPECT_EQ(record.packets[i].sequence, expected[i].sequence);
            EXPECT_EQ(record.packets[i].timestamp, expected[i].timestamp);
            EXPECT_EQ(record.packets[i].opus, expected[i].opus);
        }
    }
}

// A burst of datagrams waiting at once must all be taken, none dropped or reordered within a
// sender.
TEST(VoiceConnectionThreads, TakesEveryWaitingDatagram) {
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    EventLoop loop;
    VoiceConnection connection(loop);
    VoiceRecord record;
    ASSERT_TRUE(open_ready(loop, connection, record, server, "throughput"));
    ASSERT_TRUE(pump_until(
        loop, [&] { return record.packet_count() >= 150; }, 15s))
        << record.packet_count();
    // Pumping on and closing before counting lets a 151st packet show up as a failure.
    test::pump_for(loop, 50ms);
    connection.close();
    ASSERT_EQ(record.packets.size(), 150u);
    // Sequences are grouped per SSRC: three senders of 50 packets each, every one in order from 0,
    // with payload "t<ssrc>-<sequence>".
    std::map<std::uint32_t, std::vector<std::uint16_t>> by_ssrc;
    for (const auto& packet : record.packets) {
        by_ssrc[packet.ssrc].push_back(packet.sequence);
        EXPECT_EQ(packet.opus,
                  "t" + std::to_string(packet.ssrc) + "-" + std::to_string(packet.sequence));
    }
    ASSERT_EQ(by_ssrc.size(), 3u);
    for (const auto& [ssrc, sequences] : by_ssrc) {
        ASSERT_EQ(sequences.size(), 50u) << ssrc;
        for (std::size_t i = 0; i < sequences.size(); ++i) {
            EXPECT_EQ(sequences[i], i);
        }
    }
}

// close() ends the connection cleanly in three places: during discovery, inside the packet
// callback, and while another thread is sending.
TEST(VoiceConnectionThreads, CloseWhileConnectingOrReceivingEndsEverything) {
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    {
        // Waiting for an IP discovery answer that never comes.
        EventLoop loop;
        VoiceConnection connection(loop);
        VoiceRecord record;
        ASSERT_FALSE(test::open_recorded(connection, record, server.endpoint("no-discovery")));
        // Closes while the connection waits for the discovery answer, after the fake has seen the
        // discovery packet.
        ASSERT_TRUE(server.wait_for(R"("event":"discovery")"));
        connection.close();
        // close() stops everything at once, and the pump afterwards must bring neither ready nor
        // an error.
        EXPECT_FALSE(connection.is_running());
        test::pump_for(loop, 100ms);
        EXPECT_EQ(record.ready, 0);
        EXPECT_TRUE(record.errors.empty());
    }
    {
        // Closed from the packet callback in the middle of a stream of packets.
        EventLoop loop;
        VoiceConnection connection(loop);
        VoiceRecord record;
        std::size_t seen = 0;
        ASSERT_FALSE(test::open_recorded(connection, record, server.endpoint("throughput")));
        // This callback replaces the recording one and closes from inside the 10th packet. No
        // packet is delivered after that.
        connection.set_packet_callback([&](const discordvoice::VoiceRtpPacket&) {
            if (++seen == 10) {
                connection.close();
            }
        });
        ASSERT_TRUE(pump_until(loop, [&] { return seen >= 10; }));
        test::pump_for(loop, 400ms);
        EXPECT_EQ(seen, 10u);
        EXPECT_TRUE(record.errors.empty());
        EXPECT_FALSE(connection.is_ready());
    }
    {
        // Destroyed while ready, from another thread's point of view: a sender keeps going
        // until the connection is gone.
        EventLoop loop;
        // Held by unique_ptr so it can be destroyed in the middle of the test while a sender
        // thread exists.
        auto connection = std::make_unique<VoiceConnection>(loop);
        VoiceRecord record;
        ASSERT_TRUE(open_ready(loop, *connection, record, server, "receive"));
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            while (!stop) {
                (void)connection->send_silence();
                std::this_thread::sleep_for(1ms);
            }
        });
        std::this_thread::sleep_for(30ms);
        // Order matters: close, stop the sender, join it, and only then destroy the connection, so
        // the thread never calls into a freed object.
        connection->close();
        stop = true;
        sender.join();
        connection.reset();
        // Pumping after destruction runs anything the connection left queued on the loop.
        test::pump_for(loop, 50ms);
    }
}

// A second open on the same object starts a new session; the old one's results never arrive,
// and the counters go on.
TEST(VoiceConnectionThreads, ReopenStartsOver) {
    // After a second open, counters keep running on the same object, and only the second session's
    // record sees ready.
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    EventLoop loop;
    VoiceConnection connection(loop);
    VoiceRecord first;
    // The first open is never pumped, and the second open replaces it on the same object.
    ASSERT_FALSE(test::open_recorded(connection, first, server.endpoint("handshake")));
    VoiceRecord second;
    ASSERT_TRUE(open_ready(loop, connection, second, server, "handshake"));
    test::pump_for(loop, 100ms);
    // The first session's callbacks never fire after the reopen, not even late.
    EXPECT_EQ(first.ready, 0);
    EXPECT_TRUE(first.errors.empty());
    ASSERT_FALSE(connection.send_opus(frame("after reopen")));
    ASSERT_TRUE(server.wait_for(R"("event":"media")"));
    EXPECT_EQ(second.ready, 1);
}

}  // namespace
}  // namespace kiln
