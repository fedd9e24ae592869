#pragma once

// Test-only access to a DaveSession, for unit tests; production code never includes this header.

#include <mutex>
#include <utility>

#include "voice/dave/dave_session.hpp"

namespace kiln::discordvoice {

class DaveSessionTesting {
  public:
    explicit DaveSessionTesting(DaveSession& session) : session_(session) {}

    // The clock of decryptors made from now on (transition and generation expiry).
    void set_clock(dave::Decryptor::Now now) {
        std::lock_guard lock(session_.mutex_);
        session_.now_ = std::move(now);
    }
    // How many decryptors exist.
    std::size_t decryptor_count() {
        std::lock_guard lock(session_.mutex_);
        return session_.decryptors_.size();
    }
    // How many key ratchets the user's decryptor keeps (0 without a decryptor).
    std::size_t key_ratchet_count(const std::string& user_id) {
        std::lock_guard lock(session_.mutex_);
        const auto found = session_.decryptors_.find(user_id);
        return found == session_.decryptors_.end() ? 0 : found->second->key_ratchet_count();
    }

  private:
    DaveSession& session_;
};

}  // namespace kiln::discordvoice
