#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/event_loop.hpp"
#include "runtime/worker_pool.hpp"

namespace {

using kiln::EventLoop;

// A loop on a manual clock so due times are exact.
class ManualClockLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        loop_.set_clock([this] { return now_.load(); });
    }
    EventLoop loop_;
    std::atomic<std::int64_t> now_{1'000'000};
    std::vector<std::string> trace_;
};

TEST_F(ManualClockLoop, EqualDueTimesRunInCreationOrderAndDelaysAreClamped) {
    loop_.add_timer(5, false, [this] { trace_.push_back("a"); });
    loop_.add_timer(5, false, [this] { trace_.push_back("b"); });
    loop_.add_timer(-3, false, [this] { trace_.push_back("negative"); });
    now_ += 5;
    loop_.run({});
    EXPECT_EQ(trace_, (std::vector<std::string>{"negative", "a", "b"}));
    EXPECT_FALSE(loop_.has_work());
}

TEST_F(ManualClockLoop, RepeatingTimerRunsOncePerPassUntilCancelled) {
    int runs = 0;
    EventLoop::TimerId id = 0;
    id = loop_.add_timer(0, true, [&] {
        ++runs;
        now_ += 100;  // a slow pass: the next run is one interval after it, not 100 catch-ups
        if (runs == 3)
            loop_.cancel_timer(id);
    });
    now_ += 1;
    loop_.run({});
    EXPECT_EQ(runs, 3);
}

TEST_F(ManualClockLoop, CancelledRepeatingTimerStillRunsOnceInTheCurrentBatch) {
    std::vector<std::string> order;
    EventLoop::TimerId repeating = 0;
    loop_.add_timer(0, false, [&] {
        order.push_back("canceller");
        EXPECT_TRUE(loop_.cancel_timer(repeating));
    });
    repeating = loop_.add_timer(1, true, [&] { order.push_back("repeating"); });
    now_ += 1;
    loop_.run({});
    EXPECT_EQ(order, (std::vector<std::string>{"canceller", "repeating"}));
    EXPECT_FALSE(loop_.cancel_timer(repeating));
    EXPECT_FALSE(loop_.cancel_timer(9999));
}

TEST_F(ManualClockLoop, StopFinishesTheBatchAndTheDrainThenLeaves) {
    loop_.add_timer(0, false, [&] {
        trace_.push_back("stopper");
        loop_.post([&] { trace_.push_back("posted during batch"); });
        loop_.stop();
    });
    loop_.add_timer(0, false, [&] { trace_.push_back("same batch"); });
    loop_.add_timer(10'000, false, [&] { trace_.push_back("never"); });
    loop_.run({});
    EXPECT_EQ(trace_, (std::vector<std::string>{"stopper", "same batch", "posted during batch"}));
    EXPECT_TRUE(loop_.has_work());
}

TEST_F(ManualClockLoop, StopBeforeRunIsForgotten) {
    loop_.stop();
    loop_.post([&] { trace_.push_back("ran"); });
    loop_.run({});
    EXPECT_EQ(trace_, (std::vector<std::string>{"ran"}));
}

TEST(EventLoop, TasksFromAnotherThreadRunInPostingOrderWhileKeptAlive) {
    EventLoop loop;
    std::atomic<int> keep_alive{1};
    std::vector<int> seen;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) {
            loop.post([&seen, i] { seen.push_back(i); });
        }
        loop.post([&] { keep_alive = 0; });
    });
    loop.run([&] { return keep_alive.load() > 0; });
    producer.join();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], i);
}

TEST(EventLoop, EscapingExceptionsAreLoggedAndTheLoopContinues) {
    EventLoop loop;
    bool after = false;
    loop.post([] { throw std::runtime_error("task failed"); });
    loop.post([&] { after = true; });
    loop.run({});
    EXPECT_TRUE(after);
}

TEST(EventLoop, ShutdownDropsTimersQueuedAndLaterTasks) {
    EventLoop loop;
    bool ran = false;
    loop.add_timer(0, false, [&] { ran = true; });
    loop.post([&] { ran = true; });
    loop.shutdown();
    loop.post([&] { ran = true; });
    EXPECT_FALSE(loop.has_work());
    loop.run({});
    EXPECT_FALSE(ran);
}

// Shutdown drops the jobs still waiting for a worker (none of them runs, not even after the
// running ones have finished) and returns once the running jobs have returned; later submits are
// dropped too.
TEST(WorkerPool, ShutdownDropsQueuedJobsAndWaitsForRunningOnes) {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool release = false;
    std::atomic<int> running_done{0};
    std::atomic<int> queued_ran{0};
    kiln::WorkerPool pool(2);
    for (int i = 0; i < 2; ++i) {
        pool.submit([&] {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            ++running_done;
        });
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started == 2; });
    }
    for (int i = 0; i < 10; ++i) {
        pool.submit([&] { ++queued_ran; });
    }
    EXPECT_EQ(pool.queued(), 10u);
    std::thread stopper([&] { pool.shutdown(); });
    while (pool.queued() != 0) {
        std::this_thread::yield();
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    stopper.join();
    EXPECT_EQ(running_done.load(), 2);
    EXPECT_EQ(queued_ran.load(), 0);
    pool.submit([&] { ++queued_ran; });
    EXPECT_EQ(queued_ran.load(), 0);
}

// A held pool starts nothing: its queue is dropped at shutdown, or runs in order once resumed.
TEST(WorkerPool, HeldJobsWaitUntilResumedOrDropped) {
    std::atomic<int> ran{0};
    {
        kiln::WorkerPool pool(2);
        pool.hold();
        for (int i = 0; i < 5; ++i) {
            pool.submit([&] { ++ran; });
        }
        pool.shutdown();
        EXPECT_EQ(ran.load(), 0);
    }
    kiln::WorkerPool pool(1);
    pool.hold();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        pool.submit([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            changed.notify_all();
        });
    }
    EXPECT_EQ(pool.queued(), 5u);
    pool.resume();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return order.size() == 5; });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
