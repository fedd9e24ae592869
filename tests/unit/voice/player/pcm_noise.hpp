#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiln::test {

// 16-bit stereo PCM that never encodes to the Opus silence frame: a noise-like sequence,
// different in every frame, the same in every run.
inline std::string pcm_noise(std::size_t bytes) {
    std::string pcm(bytes, '\0');
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < bytes; ++i) {
        state = state * 1103515245u + 12345u;
        pcm[i] = static_cast<char>((state >> 16) & 0x3f);
    }
    return pcm;
}

}  // namespace kiln::test
