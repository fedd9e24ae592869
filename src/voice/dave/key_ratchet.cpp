/*
** The per-sender media key ratchet of DAVE frames.
**
** Invariants: secret_ is the ratchet secret of next_generation_ and is replaced (the old value
** wiped) at every step; keys_ holds only generations below next_generation_; a failing call
** leaves the ratchet as it was. The base secret itself is kept only as secret_ until the first
** step, and as a SHA-256 fingerprint for same_secret.
*/

#include "voice/dave/key_ratchet.hpp"

#include <limits>
#include <string>

#include "voice/mls/cipher_suite.hpp"
#include "voice/mls/mls_error.hpp"
#include "voice/mls/session.hpp"

namespace kiln::discordvoice::dave {
namespace {

constexpr std::uint64_t kGenerationLimit = std::uint64_t{1} << 32;

Error ratchet_error(std::string message) {
    return mls::refused("KeyRatchet.key", std::move(message));
}

}  // namespace

KeyRatchet::KeyRatchet(mls::Secret base_secret)
    : secret_(std::move(base_secret)), fingerprint_(mls::hash(secret_.view())) {}

Error KeyRatchet::for_sender(const mls::Session& session, std::uint64_t user_id, KeyRatchet& out) {
    return mls::guarded("KeyRatchet.for_sender", [&]() -> Error {
        mls::Secret base;
        if (Error error = session.sender_base_secret(user_id, base))
            return error;
        out = KeyRatchet(std::move(base));
        return {};
    });
}

bool KeyRatchet::same_secret(const KeyRatchet& other) const noexcept {
    return valid() && mls::equal_bytes(fingerprint_, other.fingerprint_);
}

Error KeyRatchet::key(std::uint32_t generation, mls::Secret& out) {
    if (!valid())
        return ratchet_error("No base secret");
    if (generation < next_generation_) {
        const auto cached = keys_.find(generation);
        if (cached == keys_.end())
            return ratchet_error("The key of generation " + std::to_string(generation) +
                                 " was erased");
        out = cached->second;
        return {};
    }
    if (generation - next_generation_ >= kMaxAdvance)
        return ratchet_error("Generation " + std::to_string(generation) + " is too far ahead");
    return mls::guarded("KeyRatchet.key", [&]() -> Error {
        // Derive into locals first so a provider failure leaves the ratchet unchanged.
        std::map<std::uint32_t, mls::Secret> derived;
        mls::Secret secret = secret_;
        std::uint64_t next = next_generation_;
        for (; next <= generation; ++next) {
            const auto g = static_cast<std::uint32_t>(next);
            derived.emplace(g, mls::derive_tree_secret(secret.view(), "key", g, kKeySize));
            if (next + 1 < kGenerationLimit)
                secret = mls::derive_tree_secret(secret.view(), "secret", g, mls::kHashSize);
            else
                secret.wipe();  // the last generation there can be
        }
        out = derived.at(generation);
        keys_.merge(derived);
        secret_ = std::move(secret);
        next_generation_ = next;
        return {};
    });
}

void KeyRatchet::erase(std::uint32_t generation) {
    keys_.erase(generation);
}

void KeyRatchet::erase_below(std::uint32_t generation) {
    keys_.erase(keys_.begin(), keys_.lower_bound(generation));
}

}  // namespace kiln::discordvoice::dave
