// Growth of an HTTP response body held in memory.
//
// Invariants: size() <= limit(); the capacity is never raised beyond the limit; a reallocation
// while the body grows copies at most half the limit, unless the block was reserved for an
// announced length and the body then outgrows it (a length larger than `max_reserve`).
#include "net/body_buffer.hpp"

#include <algorithm>

#include "platform/memory.hpp"

namespace kiln {
namespace {

// Smallest block a body grows to once it outgrows the string's own storage: small answers
// (most REST bodies) take one allocation.
constexpr std::size_t kFirstBlock = 64 * 1024;

}  // namespace

BodyBuffer::BodyBuffer(std::size_t limit, std::size_t max_reserve)
    : limit_(limit), max_reserve_(max_reserve) {}

void BodyBuffer::expect(std::uint64_t length) {
    const std::uint64_t room = std::min<std::uint64_t>({length, limit_, max_reserve_});
    if (room > body_.capacity())
        reallocate(static_cast<std::size_t>(room));
}

bool BodyBuffer::append(std::string_view bytes) {
    if (bytes.size() > limit_ - body_.size())
        return false;
    const std::size_t needed = body_.size() + bytes.size();
    if (needed > body_.capacity()) {
        std::size_t next = std::max({needed, body_.capacity() * 2, kFirstBlock});
        // Past half the limit the next step is the limit itself: the copy then moves at most
        // half the limit, and no later copy follows.
        if (next > limit_ / 2)
            next = std::max(limit_, needed);
        reallocate(next);
    }
    body_.append(bytes);
    return true;
}

// A fresh block of exactly `capacity` bytes (std::string::reserve may round a small step up to
// twice the old capacity, past the limit).
void BodyBuffer::reallocate(std::size_t capacity) {
    std::string grown;
    grown.reserve(capacity);
    platform::advise_huge_pages(grown.data(), grown.capacity());
    grown.append(body_);
    body_.swap(grown);
}

}  // namespace kiln
