#pragma once

#include <cstddef>
#include <memory>

namespace kiln::platform {

// Writes the whole buffer to the process's standard output, past the C library's buffer
// (retrying short writes); false on failure.
bool write_standard_output(const char* data, std::size_t length);

// Reads the process's standard input on one thread while another thread can wake it.
class StandardInputReader {
  public:
    StandardInputReader();
    ~StandardInputReader();
    StandardInputReader(const StandardInputReader&) = delete;
    StandardInputReader& operator=(const StandardInputReader&) = delete;

    // Blocks until input is waiting or wake() is called, then reads once. Returns the byte
    // count, 0 at the end of the input, or -1 when woken or on failure.
    std::ptrdiff_t read(char* buffer, std::size_t capacity);
    // Any thread: makes a blocked read(), and every later one, return -1.
    void wake();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kiln::platform
