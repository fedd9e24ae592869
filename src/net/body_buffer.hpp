#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiln {

// A response body held in memory while it arrives, never beyond a size limit.
//
// Growth. A body whose length is announced gets its room once, when the length is known (at most
// the limit, and at most `max_reserve` up front), so a large download is written in place and
// never copied. Reserved room that is never written costs address space, not memory. A body of
// unknown length grows geometrically, and the last step goes straight to the limit, so the block
// being copied is never larger than half the limit: an endless body peaks near the limit in
// memory, not near twice it.
//
// This is the one place a body is stored: the parser hands every body byte to append().
class BodyBuffer {
  public:
    BodyBuffer(std::size_t limit, std::size_t max_reserve);

    // The body will be `length` bytes: makes room for min(length, limit, max_reserve) at once.
    void expect(std::uint64_t length);

    // Appends `bytes`; false, appending nothing, when the body would grow beyond the limit.
    bool append(std::string_view bytes);

    std::size_t size() const { return body_.size(); }
    std::size_t capacity() const { return body_.capacity(); }
    std::size_t limit() const { return limit_; }
    const std::string& text() const { return body_; }
    std::string take() { return std::move(body_); }

  private:
    void reallocate(std::size_t capacity);

    std::string body_;
    std::size_t limit_;
    std::size_t max_reserve_;
};

}  // namespace kiln
