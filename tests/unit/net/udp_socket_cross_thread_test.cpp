// A UDP socket that several threads send on while its owner receives, waits on it together with
// another socket and finally closes it from yet another thread. Runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/udp_socket.hpp"
#include "platform/shared_socket.hpp"

namespace {

using namespace std::chrono_literals;

TEST(UdpSocketCrossThread, SendersReceiverAndWaitShareOneSocket) {
    kiln::UdpSocket voice;  // sent on by two threads, received on by its owner
    kiln::UdpSocket peer;   // echoes nothing; only counts and answers
    ASSERT_TRUE(voice.bind().ok());
    ASSERT_TRUE(peer.bind().ok());
    // Few enough that the peer's receive buffer holds them all until it reads.
    constexpr int kPerSender = 60;

    // The peer sends datagrams back while the senders run.
    std::thread answering([&] {
        for (int i = 0; i < 100; ++i) {
            const std::string text = "answer" + std::to_string(i);
            EXPECT_TRUE(
                peer.send_to("127.0.0.1", voice.local_port(), text.data(), text.size()).ok());
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < 2; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) {
                const std::string text = std::to_string(s) + ":" + std::to_string(i);
                EXPECT_TRUE(
                    voice.send_to("127.0.0.1", peer.local_port(), text.data(), text.size()).ok());
            }
        });
    }

    // The owner waits on the socket and takes whatever is waiting, as the voice thread does.
    int answers = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (answers < 100 && std::chrono::steady_clock::now() < deadline) {
        kiln::platform::SharedSocket* sockets[1] = {&voice.shared_socket()};
        bool ready[1] = {false};
        kiln::platform::SocketError wait_error;
        kiln::platform::wait_for_input(sockets, ready, 1, 20, wait_error);
        char buffer[64];
        kiln::Error error;
        while (voice.try_recv(buffer, sizeof buffer, error) > 0) {
            ++answers;
        }
        EXPECT_TRUE(error.timed_out());
    }
    for (auto& sender : senders) {
        sender.join();
    }
    answering.join();
    EXPECT_EQ(answers, 100);

    std::set<std::string> seen;
    peer.set_recv_timeout(200);
    for (;;) {
        char buffer[64];
        std::string from;
        std::uint16_t port = 0;
        kiln::Error error;
        const int n = peer.recv_from(buffer, sizeof buffer, from, port, error);
        if (n < 0) {
            break;
        }
        seen.insert(std::string(buffer, static_cast<std::size_t>(n)));
    }
    EXPECT_EQ(seen.size(), 2u * kPerSender);
}

TEST(UdpSocketCrossThread, CloseWakesAWaitOnTwoSockets) {
    kiln::UdpSocket first;
    kiln::UdpSocket second;
    ASSERT_TRUE(first.bind().ok());
    ASSERT_TRUE(second.bind().ok());
    std::atomic<bool> waiting{false};
    bool ready[2] = {false, false};
    std::thread owner([&] {
        kiln::platform::SharedSocket* sockets[2] = {&first.shared_socket(),
                                                    &second.shared_socket()};
        kiln::platform::SocketError error;
        waiting = true;
        kiln::platform::wait_for_input(sockets, ready, 2, 10000, error);
    });
    while (!waiting) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(50ms);
    second.close();
    owner.join();
    // Woken by the close, not by the time running out (which leaves nothing ready).
    EXPECT_TRUE(ready[1]);
    char buffer[8];
    kiln::Error error;
    EXPECT_EQ(second.try_recv(buffer, sizeof buffer, error), -1);
    EXPECT_FALSE(error.timed_out());
}

}  // namespace
