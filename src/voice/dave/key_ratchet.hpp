#pragma once

#include <cstdint>
#include <map>

#include "runtime/error.hpp"
#include "voice/mls/bytes.hpp"

namespace kiln::discordvoice::mls {
class Session;
}

namespace kiln::discordvoice::dave {

// One sender's media keys for one epoch: a hash ratchet over the sender's base secret,
// MLS-Exporter("Discord Secure Frames v0", little-endian 64-bit user id, 16).
//
//   secret[0]   = base secret
//   key[g]      = ExpandWithLabel(secret[g], "key",    big-endian 32-bit g, 16)
//   secret[g+1] = ExpandWithLabel(secret[g], "secret", big-endian 32-bit g, 32)
//
// Asking for a generation ratchets forward as far as needed (at most kMaxAdvance steps per
// call) and keeps the key of every generation it passes until it is erased; once the ratchet
// has moved past a generation whose key was erased, that key is gone for good. Secrets are
// wiped when dropped. Not thread-safe: its owner (an Encryptor or a Decryptor) serialises access.
class KeyRatchet {
  public:
    static constexpr std::size_t kKeySize = 16;
    // The furthest one call may ratchet ahead of the newest generation derived so far.
    static constexpr std::uint32_t kMaxAdvance = 256;

    KeyRatchet() = default;
    // A ratchet at generation 0 over `base_secret` (16 bytes in DAVE; any length works).
    explicit KeyRatchet(mls::Secret base_secret);

    // The ratchet of `user_id`'s frames in the session's current epoch. Fails when the session
    // has no group or the user is not a member.
    static Error for_sender(const mls::Session& session, std::uint64_t user_id, KeyRatchet& out);

    // A ratchet made from a base secret (default-constructed ones are not).
    bool valid() const noexcept { return !fingerprint_.empty(); }

    // Two ratchets over the same base secret (the same sender in the same epoch), compared in
    // constant time without keeping the base secret itself.
    bool same_secret(const KeyRatchet& other) const noexcept;

    // The key of `generation`: from the cache, or by ratcheting forward. Fails for a generation
    // whose key was erased, one more than kMaxAdvance ahead, and on an invalid ratchet.
    Error key(std::uint32_t generation, mls::Secret& out);

    // Erases the key of `generation`; the ratchet itself stays where it is.
    void erase(std::uint32_t generation);
    // Erases the keys of all generations below `generation`.
    void erase_below(std::uint32_t generation);

    // The next generation the ratchet would derive (how far it has moved).
    std::uint64_t next_generation() const noexcept { return next_generation_; }
    // How many keys are kept.
    std::size_t cached_keys() const noexcept { return keys_.size(); }

  private:
    mls::Secret secret_;  // secret[next_generation_]
    std::uint64_t next_generation_ = 0;
    std::map<std::uint32_t, mls::Secret> keys_;
    mls::Bytes fingerprint_;  // SHA-256 of the base secret
};

}  // namespace kiln::discordvoice::dave
