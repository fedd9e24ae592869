#include "discord/gateway_send_window.hpp"

#include <algorithm>

namespace kiln::discord {

GatewaySendWindow::GatewaySendWindow(int limit, std::int64_t window_ms, int reserve)
    : limit_(std::max(limit, 1)),
      window_ms_(std::max<std::int64_t>(window_ms, 1)),
      reserve_(std::clamp(reserve, 0, std::max(limit, 1) - 1)) {}

void GatewaySendWindow::reset() {
    sent_.clear();
}

void GatewaySendWindow::forget_before(std::int64_t now_ms) {
    while (!sent_.empty() && sent_.front() <= now_ms - window_ms_) {
        sent_.pop_front();
    }
}

int GatewaySendWindow::room_for_queued(std::int64_t now_ms) {
    forget_before(now_ms);
    const int used = static_cast<int>(sent_.size());
    return std::max(0, limit_ - reserve_ - used);
}

std::int64_t GatewaySendWindow::wait_for_room(std::int64_t now_ms) {
    if (room_for_queued(now_ms) > 0) {
        return 0;
    }
    // Room appears when enough of the oldest sends have left the window.
    const std::size_t must_expire = sent_.size() - static_cast<std::size_t>(limit_ - reserve_);
    const std::int64_t leaves_at = sent_[must_expire] + window_ms_;
    return std::max<std::int64_t>(1, leaves_at - now_ms);
}

void GatewaySendWindow::record(std::int64_t now_ms) {
    sent_.push_back(now_ms);
}

}  // namespace kiln::discord
