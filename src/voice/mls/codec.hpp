#pragma once

#include <cstddef>
#include <cstdint>

#include "voice/mls/bytes.hpp"

namespace kiln::discordvoice::mls {

// Largest length an MLS variable-size vector header can carry (30 bits).
inline constexpr std::uint64_t kMaxVarint = (1u << 30) - 1;

// Writes the TLS presentation language with MLS variable-size vector headers.
class Writer {
  public:
    void u8(std::uint8_t value) { out_.push_back(value); }
    void u16(std::uint16_t value);
    void u32(std::uint32_t value);
    void u64(std::uint64_t value);
    // The minimal 1-, 2- or 4-byte form; value must not exceed kMaxVarint.
    void varint(std::uint64_t value);
    void raw(ByteView bytes) { append(out_, bytes); }
    // opaque data<V>: header, then the bytes.
    void opaque(ByteView bytes);
    // A vector<V> whose body another writer produced.
    void vector(const Writer& body) { opaque(body.out_); }
    // optional<T> presence octet.
    void present(bool present) { u8(present ? 1 : 0); }

    const Bytes& bytes() const noexcept { return out_; }
    Bytes take() noexcept { return std::move(out_); }
    // Overwrites what was written (for encodings that carry secrets).
    void wipe() noexcept { wipe_bytes(out_); }

  private:
    Bytes out_;
};

// Reads the TLS presentation language. Every read checks the remaining length first; the first
// failure (short input, a non-minimal or reserved varint, a length past the end) marks the reader
// failed and every later read fails too, so decoders can test ok() once at the end.
class Reader {
  public:
    explicit Reader(ByteView input) noexcept : input_(input) {}
    // A reader only borrows its input: reading a temporary buffer would outlive it.
    explicit Reader(Bytes&&) = delete;

    bool u8(std::uint8_t& value);
    bool u16(std::uint16_t& value);
    bool u32(std::uint32_t& value);
    bool u64(std::uint64_t& value);
    bool varint(std::uint64_t& value);
    // n raw bytes.
    bool raw(std::size_t n, ByteView& bytes);
    bool raw(std::size_t n, Bytes& bytes);
    bool opaque(ByteView& bytes);
    bool opaque(Bytes& bytes);
    bool opaque(Secret& bytes);
    // A vector<V>: a reader limited to its body. The body must be consumed completely by the
    // caller (check with done()).
    bool vector(Reader& body);
    // optional<T> presence octet: false for 0, true for 1; anything else is malformed.
    bool present(bool& present);

    // Marks the reader failed (for semantic checks made by decoders).
    bool fail() noexcept {
        failed_ = true;
        return false;
    }
    bool ok() const noexcept { return !failed_; }
    bool empty() const noexcept { return position_ == input_.size(); }
    // Everything consumed and no failure.
    bool done() const noexcept { return ok() && empty(); }
    std::size_t remaining() const noexcept { return input_.size() - position_; }
    std::size_t position() const noexcept { return position_; }
    // The bytes from `start` to the current position (for hashing an encoding as received).
    ByteView consumed_since(std::size_t start) const noexcept {
        return input_.subspan(start, position_ - start);
    }

  private:
    bool take(std::size_t n, const std::uint8_t*& data);

    ByteView input_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// Decodes a variable-size vector header from `bytes` (as the deserialization vectors do); false
// when malformed.
bool decode_varint(ByteView bytes, std::uint64_t& value, std::size_t& header_size);

}  // namespace kiln::discordvoice::mls
