#include "voice/mls/bytes.hpp"

#include "voice/mls/openssl_handles.hpp"

#include <openssl/crypto.h>

namespace kiln::discordvoice::mls {

Secret& Secret::operator=(const Secret& other) {
    if (this != &other) {
        wipe();
        bytes_ = other.bytes_;
    }
    return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

std::uint8_t* Secret::resize_for_output(std::size_t n) {
    wipe();
    bytes_.resize(n);
    return bytes_.data();
}

void Secret::wipe() noexcept {
    wipe_bytes(bytes_);
}

void wipe_bytes(Bytes& bytes) noexcept {
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

bool equal_bytes(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size())
        return false;
    if (a.empty())
        return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kiln::discordvoice::mls
