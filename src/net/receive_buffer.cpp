#include "net/receive_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace kiln {

char* ReceiveBuffer::prepare(std::size_t min_free) {
    if (capacity_ - end_ >= min_free)
        return storage_.get() + end_;
    const std::size_t used = size();
    if (capacity_ - used >= min_free) {
        std::memmove(storage_.get(), storage_.get() + begin_, used);
    } else {
        const std::size_t capacity = std::max(used + min_free, capacity_ * 2);
        auto larger = std::make_unique_for_overwrite<char[]>(capacity);
        if (used > 0)
            std::memcpy(larger.get(), storage_.get() + begin_, used);
        storage_ = std::move(larger);
        capacity_ = capacity;
    }
    begin_ = 0;
    end_ = used;
    return storage_.get() + end_;
}

void ReceiveBuffer::append(const char* bytes, std::size_t count) {
    if (count == 0)
        return;
    std::memcpy(prepare(count), bytes, count);
    commit(count);
}

void ReceiveBuffer::consume(std::size_t count) {
    begin_ += std::min(count, size());
    if (begin_ == end_)
        begin_ = end_ = 0;
}

void ReceiveBuffer::release_if_empty_above(std::size_t limit) {
    if (empty() && capacity_ > limit) {
        storage_.reset();
        capacity_ = 0;
        begin_ = end_ = 0;
    }
}

}  // namespace kiln
