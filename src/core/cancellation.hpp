#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kiln {

// A request to give up, shared between threads doing blocking work and the thread that may call
// that work off (the runtime, when it shuts down). Work that blocks on something another thread
// can interrupt (a socket) registers how to interrupt it for as long as it blocks there; cancel()
// runs every such hook once and marks the cancellation, so later registrations interrupt at once
// and loops can stop retrying. A cancellation is final.
class Cancellation {
  public:
    // Keeps a hook registered until destroyed. The hook never runs after (or while) the
    // destructor returns, so it may refer to objects that die right after the registration.
    class Registration {
      public:
        Registration() = default;
        ~Registration();
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

      private:
        friend class Cancellation;
        Registration(Cancellation* owner, std::uint64_t id) : owner_(owner), id_(id) {}
        void reset();

        Cancellation* owner_ = nullptr;
        std::uint64_t id_ = 0;
    };

    Cancellation() = default;
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    // Any thread: marks the cancellation and runs every registered hook, once each. Hooks run
    // under the cancellation's lock: they must only wake the blocked work (close a socket, notify
    // a condition), never wait for it to finish. Idempotent.
    void cancel();
    bool cancelled() const;

    // Registers `hook` to run at cancel(). When the cancellation has already happened the hook
    // runs at once, on this thread, and nothing stays registered.
    Registration on_cancel(std::function<void()> hook);

  private:
    void remove(std::uint64_t id);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::function<void()>> hooks_;
    std::uint64_t next_id_ = 1;
    bool cancelled_ = false;
};

// Registers `hook` with `cancellation` when there is one (null: nothing to register).
inline Cancellation::Registration on_cancel(const std::shared_ptr<Cancellation>& cancellation,
                                            std::function<void()> hook) {
    return cancellation ? cancellation->on_cancel(std::move(hook)) : Cancellation::Registration{};
}

// True when `cancellation` exists and has been cancelled.
inline bool is_cancelled(const std::shared_ptr<Cancellation>& cancellation) {
    return cancellation && cancellation->cancelled();
}

}  // namespace kiln
