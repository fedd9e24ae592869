// Cross-thread cancellation of blocking work.
//
// Invariants: once `cancelled_` is set it stays set and no hook is registered any more; every
// hook runs at most once, under `mutex_`, so removing a registration (which takes the same lock)
// waits for a hook that is running and the hook never outlives what it refers to.
#include "core/cancellation.hpp"

#include <utility>

namespace kiln {

Cancellation::Registration::~Registration() {
    reset();
}

Cancellation::Registration::Registration(Registration&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(std::exchange(other.id_, 0)) {}

Cancellation::Registration& Cancellation::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        owner_ = std::exchange(other.owner_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Cancellation::Registration::reset() {
    if (owner_ != nullptr)
        owner_->remove(id_);
    owner_ = nullptr;
    id_ = 0;
}

void Cancellation::cancel() {
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return;
    cancelled_ = true;
    auto hooks = std::move(hooks_);
    hooks_.clear();
    for (auto& [id, hook] : hooks)
        hook();
}

bool Cancellation::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

Cancellation::Registration Cancellation::on_cancel(std::function<void()> hook) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            const std::uint64_t id = next_id_++;
            hooks_.emplace(id, std::move(hook));
            return Registration(this, id);
        }
    }
    hook();
    return {};
}

void Cancellation::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    hooks_.erase(id);
}

}  // namespace kiln
