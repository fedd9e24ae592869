// DAVE media frames: our Encryptor and Decryptor per Opus frame, beside the transport encryption
// every voice packet gets anyway (AES-256-GCM with the 12-byte RTP header as additional data
// and a 12-byte nonce, through kiln::aes_gcm_encrypt / aes_gcm_decrypt, as the voice connection
// does it) of a packet of the same size. For Opus frames of 40, 160 and 400 bytes, each round
// times N frames of each of the four operations, the two sides taking turns (the order flips
// every round). Frames to decrypt are made before the clock starts (the decryptor refuses
// replays, so every round gets fresh ones). Printed per size and direction: the median
// microseconds per frame of each side and the median (min-max) of the per-round ratios
// DAVE / transport.
//   dave_frame_bench [ROUNDS] [FRAMES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "voice/dave/frame_decryptor.hpp"
#include "voice/dave/frame_encryptor.hpp"

namespace {

namespace dave = kiln::discordvoice::dave;
namespace mls = kiln::discordvoice::mls;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "dave_frame_bench: %s\n", message.c_str());
    std::exit(1);
}

Bytes opus_frame(std::size_t size) {
    Bytes frame(size);
    std::uint32_t x = 12345;
    for (auto& b : frame) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    frame[0] = 0x78;
    return frame;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Transport encryption of one packet: the RTP header as additional data, the 32-bit counter
// little-endian in the nonce's first four bytes.
struct Transport {
    Bytes key = Bytes(32, 0x7C);
    Bytes header = Bytes(12, 0x80);
    std::uint32_t counter = 0;

    Bytes nonce_for(std::uint32_t n) const {
        Bytes nonce(12, 0);
        for (int i = 0; i < 4; ++i)
            nonce[i] = static_cast<std::uint8_t>(n >> (8 * i));
        return nonce;
    }
    bool seal(const Bytes& frame, Bytes& out) {
        kiln::AeadResult sealed = kiln::aes_gcm_encrypt(key, nonce_for(counter++), frame, header);
        out = std::move(sealed.bytes);
        return sealed.ok;
    }
    bool open(std::uint32_t n, const Bytes& sealed, Bytes& out) const {
        kiln::AeadResult opened = kiln::aes_gcm_decrypt(key, nonce_for(n), sealed, header);
        out = std::move(opened.bytes);
        return opened.ok;
    }
};

struct Side {
    std::vector<double> us;
};

struct Comparison {
    Side dave;
    Side transport;
    std::vector<double> ratios;
};

void report(const char* what, std::size_t size, const Comparison& c) {
    std::vector<double> ratios = c.ratios;
    std::sort(ratios.begin(), ratios.end());
    std::printf(
        "%-8s %4zu B   DAVE %6.3f us   transport %6.3f us   DAVE/transport %.2f (%.2f-%.2f)\n",
        what, size, median(c.dave.us), median(c.transport.us), median(c.ratios), ratios.front(),
        ratios.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 20000;
    if (rounds < 1 || frames < 1)
        die("usage: dave_frame_bench [ROUNDS] [FRAMES]");

    const mls::Secret base(Bytes(16, 0x42));
    std::printf("DAVE frames vs AES-256-GCM transport encryption: %d rounds of %d frames\n", rounds,
                frames);
    for (const std::size_t size : {40u, 160u, 400u}) {
        const Bytes opus = opus_frame(size);
        dave::Encryptor encryptor;
        encryptor.set_key_ratchet(dave::KeyRatchet(base));
        encryptor.set_passthrough(false);
        dave::Decryptor decryptor;
        decryptor.transition_to_key_ratchet(dave::KeyRatchet(base));
        Transport transport;
        Comparison encrypt;
        Comparison decrypt;

        for (int round = 0; round < rounds; ++round) {
            // Inputs for the decrypting turns, made outside the clock.
            std::vector<Bytes> dave_frames(static_cast<std::size_t>(frames));
            for (Bytes& frame : dave_frames) {
                if (encryptor.encrypt(opus, frame))
                    die("encrypt failed");
            }
            std::vector<Bytes> packets(static_cast<std::size_t>(frames));
            const std::uint32_t first_counter = transport.counter;
            for (Bytes& packet : packets) {
                if (!transport.seal(opus, packet))
                    die("transport seal failed");
            }

            Bytes out;
            auto time_dave_encrypt = [&] {
                const auto start = Clock::now();
                for (int i = 0; i < frames; ++i) {
                    if (encryptor.encrypt(opus, out))
                        die("encrypt failed");
                }
                return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                       frames;
            };
            auto time_transport_encrypt = [&] {
                const auto start = Clock::now();
                for (int i = 0; i < frames; ++i) {
                    if (!transport.seal(opus, out))
                        die("transport seal failed");
                }
                return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                       frames;
            };
            auto time_dave_decrypt = [&] {
                const auto start = Clock::now();
                for (const Bytes& frame : dave_frames) {
                    if (decryptor.decrypt(frame, out))
                        die("decrypt failed");
                }
                return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                       frames;
            };
            auto time_transport_decrypt = [&] {
                const auto start = Clock::now();
                std::uint32_t n = first_counter;
                for (const Bytes& packet : packets) {
                    if (!transport.open(n++, packet, out))
                        die("transport open failed");
                }
                return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                       frames;
            };

            double de = 0, te = 0, dd = 0, td = 0;
            if (round % 2 == 0) {
                de = time_dave_encrypt();
                te = time_transport_encrypt();
                dd = time_dave_decrypt();
                td = time_transport_decrypt();
            } else {
                te = time_transport_encrypt();
                de = time_dave_encrypt();
                td = time_transport_decrypt();
                dd = time_dave_decrypt();
            }
            encrypt.dave.us.push_back(de);
            encrypt.transport.us.push_back(te);
            encrypt.ratios.push_back(de / te);
            decrypt.dave.us.push_back(dd);
            decrypt.transport.us.push_back(td);
            decrypt.ratios.push_back(dd / td);
        }
        report("encrypt", size, encrypt);
        report("decrypt", size, decrypt);
    }
    return 0;
}
