#pragma once

#include <cstddef>
#include <memory>

namespace kiln {

// Bytes received from a stream and not yet consumed. The stream reads straight into the free
// space after the data (prepare, then commit what arrived); consumers take bytes from the front.
// Storage is never zero-filled: only received bytes are ever read.
class ReceiveBuffer {
  public:
    const char* data() const { return storage_.get() + begin_; }
    std::size_t size() const { return end_ - begin_; }
    bool empty() const { return begin_ == end_; }
    std::size_t capacity() const { return capacity_; }

    // Makes room for at least `min_free` bytes after the data (moving the data to the front or
    // moving it into larger storage) and returns the start of that room; free_space() tells how
    // much there is in all.
    char* prepare(std::size_t min_free);
    std::size_t free_space() const { return capacity_ - end_; }
    // Adds `count` bytes written into the room returned by prepare().
    void commit(std::size_t count) { end_ += count; }

    void append(const char* bytes, std::size_t count);
    // Drops `count` bytes from the front.
    void consume(std::size_t count);
    void clear() { begin_ = end_ = 0; }

    // Frees the storage when the buffer is empty and holds more than `limit` bytes (after one
    // large frame, say), so an idle connection keeps only a small buffer.
    void release_if_empty_above(std::size_t limit);

  private:
    std::unique_ptr<char[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace kiln
