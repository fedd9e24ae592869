/*
** The Opus frame encryptor of DAVE.
**
** Invariants: every member is read and written under mutex_; a (key, nonce) pair is used at most
** once: frame_number_ only grows under one ratchet, is reset only together with a ratchet over a
** different base secret, and is advanced before the frame is sealed, so a failure cannot lead to
** its nonce being used again. Keys of generations behind the current one are erased from the
** ratchet as soon as the cipher moves on.
*/

#include "voice/dave/frame_encryptor.hpp"

#include <string>

#include "voice/dave/silence_frame.hpp"
#include "voice/mls/mls_error.hpp"

namespace kiln::discordvoice::dave {
namespace {

constexpr std::uint64_t kFramesPerGeneration = std::uint64_t{1} << 24;
constexpr std::uint64_t kFrameLimit = (std::uint64_t{1} << 32) * kFramesPerGeneration;

Error encrypt_error(std::string message) {
    return mls::refused("Encryptor.encrypt", std::move(message));
}

}  // namespace

void Encryptor::set_key_ratchet(KeyRatchet ratchet) {
    std::lock_guard lock(mutex_);
    if (ratchet.same_secret(ratchet_))
        return;
    ratchet_ = std::move(ratchet);
    cipher_ = FrameCipher();
    cipher_generation_ = 0;
    frame_number_ = 0;
}

void Encryptor::clear_key_ratchet() {
    std::lock_guard lock(mutex_);
    ratchet_ = KeyRatchet();
    cipher_ = FrameCipher();
    cipher_generation_ = 0;
    frame_number_ = 0;
}

void Encryptor::set_passthrough(bool passthrough) {
    std::lock_guard lock(mutex_);
    passthrough_ = passthrough;
}

bool Encryptor::passthrough() const {
    std::lock_guard lock(mutex_);
    return passthrough_;
}

bool Encryptor::has_key_ratchet() const {
    std::lock_guard lock(mutex_);
    return ratchet_.valid();
}

Error Encryptor::encrypt(ByteView frame, Bytes& out) {
    std::lock_guard lock(mutex_);
    Error error = encrypt_locked(frame, out);
    if (error)
        out.clear();
    return error;
}

Error Encryptor::encrypt_locked(ByteView frame, Bytes& out) {
    if (passthrough_ || is_silence_frame(frame)) {
        out.assign(frame.begin(), frame.end());
        return {};
    }
    if (!ratchet_.valid())
        return encrypt_error("No sender key yet");
    if (frame_number_ >= kFrameLimit)
        return encrypt_error("Sender key used up");

    const std::uint64_t number = frame_number_++;
    const auto generation = static_cast<std::uint32_t>(number / kFramesPerGeneration);
    if (!cipher_.ready() || generation != cipher_generation_) {
        if (Error error = use_generation(generation))
            return error;
    }
    const auto nonce = static_cast<std::uint32_t>(number);
    out.resize(max_ciphertext_size(frame.size()));
    std::uint8_t tag[kTagSize];
    if (!cipher_.seal(nonce, frame, out.data(), tag))
        return encrypt_error("AES-GCM failed");
    const std::size_t supplemental = write_opus_supplemental(tag, nonce, out.data() + frame.size());
    out.resize(frame.size() + supplemental);
    return {};
}

Error Encryptor::use_generation(std::uint32_t generation) {
    mls::Secret key;
    if (Error error = ratchet_.key(generation, key))
        return error;
    cipher_ = FrameCipher();
    if (!cipher_.init(key.view()))
        return encrypt_error("AES-GCM unavailable");
    cipher_generation_ = generation;
    // The cipher holds the key now, and a sender never goes back to an older one.
    ratchet_.erase_below(generation);
    ratchet_.erase(generation);
    return {};
}

}  // namespace kiln::discordvoice::dave
