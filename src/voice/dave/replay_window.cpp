/*
** Sliding replay window over frame counters.
**
** Invariants: when not empty, the bit of a counter c in (highest_ - kSize, highest_] is set
** exactly when c was accepted; bits of counters above highest_ are clear.
*/

#include "voice/dave/replay_window.hpp"

namespace kiln::discordvoice::dave {

bool ReplayWindow::get(std::uint64_t counter) const noexcept {
    const std::uint64_t bit = counter % kSize;
    return (bits_[bit / 64] >> (bit % 64)) & 1;
}

void ReplayWindow::set(std::uint64_t counter, bool value) noexcept {
    const std::uint64_t bit = counter % kSize;
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    if (value)
        bits_[bit / 64] |= mask;
    else
        bits_[bit / 64] &= ~mask;
}

bool ReplayWindow::seen(std::uint64_t counter) const noexcept {
    if (empty_ || counter > highest_)
        return false;
    if (highest_ - counter >= kSize)
        return true;
    return get(counter);
}

void ReplayWindow::accept(std::uint64_t counter) noexcept {
    if (empty_) {
        empty_ = false;
        highest_ = counter;
    } else if (counter > highest_) {
        // Counters highest_+1 .. counter enter the window: clear their bits (all of them when
        // the jump is a whole window or more).
        if (counter - highest_ >= kSize) {
            bits_.fill(0);
        } else {
            for (std::uint64_t c = highest_ + 1; c < counter; ++c)
                set(c, false);
        }
        highest_ = counter;
    } else if (highest_ - counter >= kSize) {
        return;
    }
    set(counter, true);
}

}  // namespace kiln::discordvoice::dave
