/*
** The frame decryptor of DAVE: key ratchets across transitions, generations, replays and
** pass-through.
**
** Invariants: every member is read and written under mutex_. keys_ is ordered oldest first and
** holds at most kMaxKeyRatchets entries, none with the same base secret; only the newest may
** have no expiry. A generation's cipher exists only after a frame of that generation
** authenticated, and then the ratchet no longer holds its key; ratchet keys of generations
** below the newest decrypted one are erased. A frame counts as accepted (replay window) only
** after its tag verified. Nothing here logs.
*/

#include "voice/dave/frame_decryptor.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "voice/dave/silence_frame.hpp"
#include "voice/mls/mls_error.hpp"

namespace kiln::discordvoice::dave {
namespace {

constexpr std::uint32_t kNonceCounterBits = 24;
constexpr std::uint32_t kNonceCounterMask = (std::uint32_t{1} << kNonceCounterBits) - 1;
constexpr std::uint64_t kGenerationLap = 256;  // generations the nonce's top byte tells apart
// Generation ciphers kept per ratchet at most (normally one, two across a generation change).
constexpr std::size_t kMaxGenerationCiphers = 4;

Error decrypt_error(std::string message) {
    return mls::invalid_input("Decryptor.decrypt", std::move(message));
}

}  // namespace

Decryptor::Decryptor(Now now) : now_(std::move(now)) {}

void Decryptor::transition_to_key_ratchet(KeyRatchet ratchet, Clock::duration expiry) {
    if (!ratchet.valid())
        return;
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    const auto same = std::find_if(keys_.begin(), keys_.end(), [&](const SenderKey& key) {
        return key.ratchet.same_secret(ratchet);
    });
    SenderKey next;
    if (same != keys_.end()) {
        next = std::move(*same);
        keys_.erase(same);
    } else {
        next.ratchet = std::move(ratchet);
    }
    next.expiry = Clock::time_point::max();
    for (SenderKey& key : keys_) {
        if (key.expiry == Clock::time_point::max() || key.expiry - now > expiry)
            key.expiry = now + expiry;
    }
    keys_.push_back(std::move(next));
    if (keys_.size() > kMaxKeyRatchets)
        keys_.erase(keys_.begin(), keys_.end() - kMaxKeyRatchets);
    drop_expired(now);
}

void Decryptor::transition_to_passthrough(bool passthrough, Clock::duration expiry) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    if (passthrough) {
        passthrough_until_ = Clock::time_point::max();
    } else if (passthrough_until_ > now) {
        // Turning it off opens no window that was not open.
        passthrough_until_ = std::min(passthrough_until_, now + expiry);
    }
}

bool Decryptor::passthrough_allowed() const {
    std::lock_guard lock(mutex_);
    return passthrough_until_ > now_();
}

std::size_t Decryptor::key_ratchet_count() const {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    return static_cast<std::size_t>(std::count_if(
        keys_.begin(), keys_.end(), [&](const SenderKey& key) { return key.expiry > now; }));
}

void Decryptor::drop_expired(Clock::time_point now) {
    std::erase_if(keys_, [&](const SenderKey& key) { return key.expiry <= now; });
    for (SenderKey& key : keys_) {
        std::erase_if(key.ciphers,
                      [&](const GenerationCipher& cipher) { return cipher.expiry <= now; });
    }
}

Error Decryptor::decrypt(ByteView frame, Bytes& out) {
    std::lock_guard lock(mutex_);
    if (is_silence_frame(frame)) {
        out.assign(frame.begin(), frame.end());
        return {};
    }
    const Clock::time_point now = now_();
    drop_expired(now);
    if (!parse_protocol_frame(frame, frame_)) {
        if (passthrough_until_ > now) {
            out.assign(frame.begin(), frame.end());
            return {};
        }
        out.clear();
        return decrypt_error("Unencrypted frame outside pass-through");
    }
    if (keys_.empty()) {
        out.clear();
        return decrypt_error("No sender key for this frame");
    }
    Failure worst = Failure::none;
    for (auto key = keys_.rbegin(); key != keys_.rend(); ++key) {
        const Failure failure = try_key(*key, now, out);
        if (failure == Failure::none)
            return {};
        worst = std::max(worst, failure);
    }
    out.clear();
    switch (worst) {
        case Failure::replay:
            return decrypt_error("Replayed frame");
        case Failure::authentication:
            return decrypt_error("Frame authentication failed");
        default:
            return decrypt_error("Frame generation out of reach");
    }
}

bool Decryptor::resolve_generation(const SenderKey& key, std::uint32_t top_byte,
                                   std::uint32_t& generation) const {
    const std::uint64_t newest = key.decrypted ? key.newest : 0;
    // The generation with this low byte nearest the newest one.
    std::uint64_t candidate = newest - newest % kGenerationLap + top_byte;
    if (candidate > newest + kGenerationLap / 2 && candidate >= kGenerationLap)
        candidate -= kGenerationLap;
    else if (candidate + kGenerationLap / 2 < newest)
        candidate += kGenerationLap;
    if (candidate > newest + kMaxGenerationJump ||
        candidate > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    generation = static_cast<std::uint32_t>(candidate);
    return true;
}

Decryptor::Failure Decryptor::try_key(SenderKey& key, Clock::time_point now, Bytes& out) {
    std::uint32_t generation = 0;
    if (!resolve_generation(key, frame_.nonce >> kNonceCounterBits, generation))
        return Failure::out_of_reach;
    const std::uint64_t counter =
        (std::uint64_t{generation} << kNonceCounterBits) | (frame_.nonce & kNonceCounterMask);
    if (key.replay.seen(counter))
        return Failure::replay;

    out.resize(frame_.media.size());
    const auto cached = std::find_if(
        key.ciphers.begin(), key.ciphers.end(),
        [&](const GenerationCipher& cipher) { return cipher.generation == generation; });
    if (cached != key.ciphers.end()) {
        if (!cached->cipher.open(frame_, out.data()))
            return Failure::authentication;
    } else {
        // A new generation: its cipher is kept (and its key leaves the ratchet) only once a
        // frame authenticates under it, so forged frames cannot make a real key unreachable.
        mls::Secret secret;
        if (key.ratchet.key(generation, secret))
            return Failure::out_of_reach;
        GenerationCipher fresh;
        fresh.generation = generation;
        if (!fresh.cipher.init(secret.view()) || !fresh.cipher.open(frame_, out.data()))
            return Failure::authentication;
        key.ratchet.erase(generation);
        if (key.ciphers.size() >= kMaxGenerationCiphers)
            key.ciphers.erase(
                std::min_element(key.ciphers.begin(), key.ciphers.end(),
                                 [](const GenerationCipher& a, const GenerationCipher& b) {
                                     return a.generation < b.generation;
                                 }));
        key.ciphers.push_back(std::move(fresh));
    }

    key.replay.accept(counter);
    if (!key.decrypted || generation > key.newest) {
        key.decrypted = true;
        key.newest = generation;
        // Older generations are kept a while for frames in flight, then forgotten.
        key.ratchet.erase_below(generation);
        for (GenerationCipher& cipher : key.ciphers) {
            if (cipher.generation < generation && cipher.expiry == Clock::time_point::max())
                cipher.expiry = now + kGenerationExpiry;
        }
    }
    return Failure::none;
}

}  // namespace kiln::discordvoice::dave
