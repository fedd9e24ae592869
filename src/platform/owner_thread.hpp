#pragma once

#include <atomic>
#include <thread>

namespace kiln::platform {

// The thread that runs a connection (the one that last started its connect), so that close()
// can tell the owner's own close, which precedes a reconnect, from a close by another thread,
// which must also cancel a connect that is about to start. Before any claim no thread owns.
class OwnerThread {
  public:
    void claim() { id_.store(std::this_thread::get_id()); }
    bool is_current() const { return id_.load() == std::this_thread::get_id(); }

  private:
    std::atomic<std::thread::id> id_{};
};

}  // namespace kiln::platform
