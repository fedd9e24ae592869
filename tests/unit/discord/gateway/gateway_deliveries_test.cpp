// The hand-off from a session thread to the Lua thread: everything pushed arrives once and in
// order while the pusher is held back by the pending limit, the documents of delivered events
// come back to the pusher as spares, and retiring the deliveries inside a callback stops them
// at once and releases a pusher that waits. Events are held back until the session is about to
// wait or a batch has gathered, and never overtaken by an error or the end.
#include "discord/gateway/gateway_deliveries.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/event_loop.hpp"

namespace kiln::discord {
namespace {

// What the Lua thread saw, in order: "e<n>" for the event whose data is {"n":n}, "error:<text>"
// and "end".
struct Seen {
    std::vector<std::string> items;
    bool ended = false;
};

// Made as the session thread makes events: the payload is written into the text buffer of a
// delivered event and parsed into that event's document, so a buffer handed back too early would
// show as another event's number.
GatewayEvent numbered_event(GatewayDeliveries& deliveries, int n, bool& reused) {
    JsonDocument document = deliveries.spare_document();
    reused = document.node_count() > 0;
    std::string text = document.release_text();
    text.assign(R"({"op":0,"s":)");
    text += std::to_string(n) + R"(,"t":"TEST","d":{"n":)" + std::to_string(n) + "}}";
    Error error;
    document.assign(std::move(text), error);
    EXPECT_TRUE(error.ok());
    GatewayEvent event;
    event.name = "TEST";
    event.event = "test";
    event.payload = std::move(document);
    return event;
}

void watch(GatewayDeliveries& deliveries, Seen& seen) {
    deliveries.set_callbacks(
        [&seen](const GatewayEvent& event) {
            seen.items.push_back("e" + std::to_string(event.data().get_int("n", -1)));
        },
        [&seen](const Error& error) { seen.items.push_back("error:" + error.message); },
        [&seen] {
            seen.items.push_back("end");
            seen.ended = true;
        });
}

TEST(GatewayDeliveries, EventsWaitForAWakeOrAFullBatchAndErrorsTakeThemAlong) {
    // Each step pushes `events` events (numbered on from the last), then an error when `error`,
    // then wakes when `wake`; `delivered` is how many items the Lua thread has seen after it.
    struct Step {
        int events;
        bool error;
        bool wake;
        std::size_t delivered;
    };
    constexpr int kBatch = static_cast<int>(GatewayDeliveries::kWakeAfter);
    const Step steps[] = {
        {3, false, false, 0},              // held back
        {0, false, true, 3},               // the session is about to wait
        {0, false, true, 3},               // nothing held: nothing more
        {kBatch - 1, false, false, 3},     // one short of a batch
        {1, false, false, 3 + kBatch},     // a full batch goes without a wake
        {2, true, false, 3 + kBatch + 3},  // an error takes the held events along, after them
        {kBatch * 2 + 5, false, true, 3 + kBatch + 3 + kBatch * 2 + 5},
    };
    EventLoop loop;
    auto deliveries = std::make_shared<GatewayDeliveries>(loop);
    Seen seen;
    watch(*deliveries, seen);
    int next = 0;
    std::vector<std::string> expected;
    for (const Step& step : steps) {
        for (int i = 0; i < step.events; ++i, ++next) {
            bool spare = false;
            deliveries->push_event(numbered_event(*deliveries, next, spare));
            expected.push_back("e" + std::to_string(next));
        }
        if (step.error) {
            deliveries->push_error(Error(kErrDiscord, "discord", "Gateway", "lost"));
            expected.push_back("error:lost");
        }
        if (step.wake) {
            deliveries->wake();
        }
        loop.run({});  // runs what was posted, then returns
        ASSERT_EQ(seen.items.size(), step.delivered) << "after the step ending at event " << next;
    }
    EXPECT_EQ(seen.items, expected);
    deliveries->retire();
}

TEST(GatewayDeliveriesCrossThread, EverythingArrivesInOrderAndDocumentsComeBack) {
    constexpr int kEvents = 20000;
    constexpr std::size_t kLimit = 64;
    EventLoop loop;
    auto deliveries = std::make_shared<GatewayDeliveries>(loop);
    Seen seen;
    watch(*deliveries, seen);
    std::atomic<int> reused{0};
    std::thread session([&] {
        for (int n = 0; n < kEvents; ++n) {
            if (deliveries->pending() >= kLimit) {
                deliveries->wait_below(kLimit, 1000);
            }
            bool spare = false;
            deliveries->push_event(numbered_event(*deliveries, n, spare));
            if (spare) {
                ++reused;
            }
            if (n == kEvents / 2) {
                deliveries->push_error(Error(kErrDiscord, "discord", "Gateway", "halfway"));
            }
        }
        deliveries->push_end();
    });
    loop.run([&] { return !seen.ended; });
    session.join();

    std::vector<std::string> expected;
    for (int n = 0; n < kEvents; ++n) {
        expected.push_back("e" + std::to_string(n));
        if (n == kEvents / 2) {
            expected.push_back("error:halfway");
        }
    }
    expected.push_back("end");
    EXPECT_EQ(seen.items, expected);
    EXPECT_GT(reused.load(), 0) << "delivered documents are parsed into again";
    EXPECT_EQ(deliveries->pending(), 0u);
    deliveries->retire();
}

TEST(GatewayDeliveriesCrossThread, RetiringInsideACallbackStopsDeliveryAndFreesAWaitingPusher) {
    constexpr std::size_t kLimit = 8;
    EventLoop loop;
    auto deliveries = std::make_shared<GatewayDeliveries>(loop);
    int delivered = 0;
    std::atomic<bool> pusher_done{false};
    deliveries->set_callbacks(
        [&](const GatewayEvent&) {
            if (++delivered == 3) {
                deliveries->retire();
            }
        },
        {}, {});
    std::thread session([&] {
        // Keeps pushing past the limit: once retired, waiting ends at once and pushes are dropped.
        for (int n = 0; n < 200; ++n) {
            if (deliveries->pending() >= kLimit) {
                deliveries->wait_below(kLimit, 60000);
            }
            bool spare = false;
            deliveries->push_event(numbered_event(*deliveries, n, spare));
        }
        pusher_done = true;
    });
    loop.run([&] { return !pusher_done.load(); });
    session.join();
    // Drain tasks still queued find the deliveries retired.
    loop.run({});
    EXPECT_EQ(delivered, 3);
    EXPECT_EQ(deliveries->pending(), 0u);
}

}  // namespace
}  // namespace kiln::discord
