#pragma once

#include <cstdint>
#include <memory>

#include "voice/dave/protocol_frame.hpp"

struct evp_cipher_ctx_st;

namespace kiln::discordvoice::dave {

// AES-128-GCM under one media key with DAVE's 8-byte tags and 32-bit nonces (the nonce fills the
// last four bytes of the 12-byte GCM nonce, little-endian; the rest is zero). The key schedule
// is made once; each frame only sets the nonce. OpenSSL wipes the key schedule when the cipher
// is dropped. Not thread-safe.
class FrameCipher {
  public:
    // A cipher for `key` (16 bytes); false when the provider cannot make one.
    bool init(ByteView key);
    bool ready() const noexcept { return ctx_ != nullptr; }

    // Encrypts `plaintext` to `ciphertext` (same size; it may be the same memory) and writes
    // the truncated tag to `tag`.
    bool seal(std::uint32_t nonce, ByteView plaintext, std::uint8_t* ciphertext, std::uint8_t* tag);

    // Opens a protocol frame into `plaintext` (frame.media.size() bytes): the unencrypted
    // ranges are authenticated and copied as they are, the rest is decrypted. False when the
    // tag does not verify; `plaintext` is then unspecified.
    bool open(const ProtocolFrame& frame, std::uint8_t* plaintext);

  private:
    struct ContextFree {
        void operator()(evp_cipher_ctx_st* ctx) const noexcept;
    };
    bool start(std::uint32_t nonce, bool encrypt);

    std::unique_ptr<evp_cipher_ctx_st, ContextFree> ctx_;
};

}  // namespace kiln::discordvoice::dave
