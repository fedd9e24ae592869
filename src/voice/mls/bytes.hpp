#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kiln::discordvoice::mls {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Secret bytes (keys, path and epoch secrets): wiped with OPENSSL_cleanse whenever the value is
// dropped or overwritten. Copies are independent and wiped on their own.
class Secret {
  public:
    Secret() = default;
    explicit Secret(Bytes bytes) noexcept : bytes_(std::move(bytes)) {}
    explicit Secret(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
    Secret(const Secret& other) : bytes_(other.bytes_) {}
    Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    Secret& operator=(const Secret& other);
    Secret& operator=(Secret&& other) noexcept;
    ~Secret() { wipe(); }

    // n zero bytes.
    static Secret zero(std::size_t n) { return Secret(Bytes(n, 0)); }

    ByteView view() const noexcept { return bytes_; }
    const Bytes& bytes() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    // Writable storage of the given size (for derivations that fill it in place).
    std::uint8_t* resize_for_output(std::size_t n);

    void wipe() noexcept;

  private:
    Bytes bytes_;
};

// Wipes a plain byte buffer that held secret material, then empties it.
void wipe_bytes(Bytes& bytes) noexcept;

// Equality that takes the same time for any two inputs of equal length.
bool equal_bytes(ByteView a, ByteView b) noexcept;

inline ByteView as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline void append(Bytes& out, ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace kiln::discordvoice::mls
