#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/error.hpp"

struct OpusEncoder;

namespace kiln::discordvoice {

// Voice audio: 48 kHz stereo, 16-bit samples, 20 ms frames.
inline constexpr int kOpusSampleRate = 48000;
inline constexpr int kOpusChannels = 2;
inline constexpr std::size_t kFrameSamplesPerChannel = 960;
inline constexpr std::size_t kPcmFrameBytes = kFrameSamplesPerChannel * kOpusChannels * 2;  // 3840
inline constexpr std::size_t kOpusBufferBytes = 4000;
inline constexpr int kOpusBitrate = 64000;

// One libopus encoder for 20 ms stereo frames (application "audio"), owned for its lifetime.
class OpusFrameEncoder {
  public:
    OpusFrameEncoder() = default;
    ~OpusFrameEncoder();
    OpusFrameEncoder(const OpusFrameEncoder&) = delete;
    OpusFrameEncoder& operator=(const OpusFrameEncoder&) = delete;

    // Creates the encoder at 64000 bit/s; `music` also tells it the signal is music. Errors:
    // "Failed to create Opus encoder" (module "discordvoice", function `function`).
    Error create(bool music, const char* function);
    // Encodes one frame of kPcmFrameBytes little-endian PCM into `out` (at least
    // kOpusBufferBytes). Returns the packet length, or a negative libopus error code.
    int encode(const std::uint8_t* pcm, std::span<std::uint8_t> out);
    void destroy();
    bool created() const { return encoder_ != nullptr; }

    // libopus's text for a negative result of encode.
    static const char* error_text(int code);

  private:
    ::OpusEncoder* encoder_ = nullptr;
};

}  // namespace kiln::discordvoice
