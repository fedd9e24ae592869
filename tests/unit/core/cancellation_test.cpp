// Cross-thread cancellation: every hook runs once, a late registration runs at once, and a hook
// whose registration is gone never runs (also when the two race; run under ThreadSanitizer).
#include "core/cancellation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kiln {
namespace {

TEST(Cancellation, HooksRunOnceAndLateOnesAtOnce) {
    Cancellation cancellation;
    int first = 0;
    int removed = 0;
    int late = 0;
    Cancellation::Registration kept = cancellation.on_cancel([&] { ++first; });
    {
        Cancellation::Registration gone = cancellation.on_cancel([&] { ++removed; });
    }
    EXPECT_FALSE(cancellation.cancelled());
    cancellation.cancel();
    cancellation.cancel();
    EXPECT_TRUE(cancellation.cancelled());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(removed, 0);
    Cancellation::Registration after = cancellation.on_cancel([&] { ++late; });
    EXPECT_EQ(late, 1);
    cancellation.cancel();
    EXPECT_EQ(first + late, 2);

    // Without a cancellation nothing is registered and nothing is cancelled.
    const std::shared_ptr<Cancellation> none;
    Cancellation::Registration nothing = on_cancel(none, [&] { ++late; });
    EXPECT_FALSE(is_cancelled(none));
    EXPECT_EQ(late, 1);
}

// Workers register a hook that touches their own object, then drop the registration and the
// object, while another thread cancels: a hook either ran before its registration was dropped
// or never runs.
TEST(Cancellation, RegistrationsRacingWithCancel) {
    for (int round = 0; round < 20; ++round) {
        Cancellation cancellation;
        std::atomic<int> ran{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    auto mine = std::make_unique<int>(0);
                    {
                        Cancellation::Registration registration =
                            cancellation.on_cancel([&ran, target = mine.get()] {
                                ++*target;
                                ++ran;
                            });
                    }
                    mine.reset();
                }
            });
        }
        cancellation.cancel();
        for (auto& worker : workers)
            worker.join();
        EXPECT_TRUE(cancellation.cancelled());
        EXPECT_LE(ran.load(), 200);
    }
}

}  // namespace
}  // namespace kiln
