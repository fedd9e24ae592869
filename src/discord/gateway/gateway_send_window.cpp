#include "discord/gateway/gateway_send_window.hpp"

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

void GatewaySendWindow::record(std::int64_t now_ms) {
    sent_.push_back(now_ms);
}

}  // namespace kiln::discord
