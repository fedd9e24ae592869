#pragma once

// Reference pieces for the DAVE frame tests, written independently of src/voice/dave: the key
// ratchet from HKDF-Expand with hand-built labels, and frames sealed and opened with OpenSSL's
// GCM directly. They follow the protocol description, not our implementation.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "voice/dave/frame_decryptor.hpp"
#include "voice/mls/bytes.hpp"

namespace kiln::dave_test {

using kiln::discordvoice::mls::Bytes;
using kiln::discordvoice::mls::ByteView;

// A clock the test moves by hand.
struct FakeClock {
    using Clock = kiln::discordvoice::dave::Decryptor::Clock;
    Clock::time_point now{};
    kiln::discordvoice::dave::Decryptor::Now source() {
        return [this] { return now; };
    }
    void advance(Clock::duration step) { now += step; }
};

// key[generation] of the ratchet over `base`.
Bytes reference_key(ByteView base, std::uint32_t generation);

// A protocol frame: `media` with the given (offset, size) ranges left unencrypted and
// authenticated, the rest encrypted; the tag, ULEB128 nonce and ranges, size byte and marker.
Bytes reference_seal(ByteView key, std::uint32_t nonce, ByteView media,
                     const std::vector<std::pair<std::size_t, std::size_t>>& unencrypted = {});

// Opens a frame without unencrypted ranges (an Opus frame); false when it does not open.
bool reference_open(ByteView key, ByteView frame, Bytes& plain, std::uint32_t& nonce);

Bytes bytes_of(std::initializer_list<int> values);
Bytes sample_opus(std::size_t size, std::uint8_t seed = 1);

}  // namespace kiln::dave_test
