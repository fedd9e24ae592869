#pragma once

namespace kiln::platform {

// A pipe used to wake a thread blocked in wait_readable() from another thread.
class WakePipe {
  public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    void wake();
    // Blocks until `fd` is readable (true) or the pipe was woken (false).
    bool wait_readable(int fd);

  private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

}  // namespace kiln::platform
