// Opus frame encoder: a thin owner of a libopus encoder set up for voice frames.
//
// Invariants: the encoder exists between a successful create() and destroy(); encode() is only
// called on an existing encoder; PCM is read as little-endian 16-bit samples whatever the host.
#include "voice/opus_encoder.hpp"

#include <opus.h>

#include <array>

namespace kiln::discordvoice {

OpusFrameEncoder::~OpusFrameEncoder() {
    destroy();
}

Error OpusFrameEncoder::create(bool music, const char* function) {
    destroy();
    int result = OPUS_OK;
    encoder_ = opus_encoder_create(kOpusSampleRate, kOpusChannels, OPUS_APPLICATION_AUDIO, &result);
    if (result != OPUS_OK || encoder_ == nullptr) {
        destroy();
        return Error(kErrRuntime, "discordvoice", function, "Failed to create Opus encoder");
    }
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(kOpusBitrate));
    if (music) {
        opus_encoder_ctl(encoder_, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
    }
    return {};
}

int OpusFrameEncoder::encode(const std::uint8_t* pcm, std::span<std::uint8_t> out) {
    if (encoder_ == nullptr) {
        return OPUS_INVALID_STATE;
    }
    std::array<opus_int16, kFrameSamplesPerChannel * kOpusChannels> samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<opus_int16>(static_cast<std::uint16_t>(pcm[2 * i]) |
                                             static_cast<std::uint16_t>(pcm[2 * i + 1] << 8));
    }
    return opus_encode(encoder_, samples.data(), static_cast<int>(kFrameSamplesPerChannel),
                       out.data(), static_cast<opus_int32>(out.size()));
}

void OpusFrameEncoder::destroy() {
    if (encoder_ != nullptr) {
        opus_encoder_destroy(encoder_);
        encoder_ = nullptr;
    }
}

const char* OpusFrameEncoder::error_text(int code) {
    return opus_strerror(code);
}

}  // namespace kiln::discordvoice
