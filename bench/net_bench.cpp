// Network client throughput, driven by bench/run_net.sh against the Node fakes on loopback:
//   net_bench certs DIR              write the test certificate kit into DIR
//   net_bench http URL [RUNS]        download URL RUNS times, print the best MB/s (1e6 bytes)
//   net_bench ws URL COUNT           COUNT small text messages through an echo server, one at a
//                                    time (send, then wait for the echo); print messages/s
// TLS peers are trusted through SSL_CERT_FILE, as in the tests.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/http_body_sink.hpp"
#include "net/http_client.hpp"
#include "net/websocket.hpp"
#include "platform/file_writer.hpp"
#include "platform/memory.hpp"
#include "runtime/log.hpp"
#include "support/test_certs.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int bench_http(const std::string& url, int runs) {
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        kiln::HttpRequest request;
        request.url = url;
        kiln::Error error;
        const auto start = Clock::now();
        const kiln::HttpResponse response = kiln::HttpClient::execute(request, error);
        const double elapsed = seconds_since(start);
        if (error) {
            std::fprintf(stderr, "download failed: %s\n", error.message.c_str());
            return 1;
        }
        const double mb_per_s = static_cast<double>(response.body.size()) / 1e6 / elapsed;
        if (mb_per_s > best)
            best = mb_per_s;
    }
    std::printf("%.1f\n", best);
    return 0;
}

// Writes a 200 response's body to a file as it arrives.
class FileBody final : public kiln::HttpBodySink {
  public:
    explicit FileBody(kiln::platform::FileWriter& file) : file_(file) {}
    kiln::Error begin(const kiln::HttpResponse& head) override {
        keeping_ = head.status == 200;
        bytes_ = 0;
        if (keeping_ && !file_.truncate())
            return kiln::Error(kiln::kErrIo, "bench", "file", "cannot truncate the file");
        return {};
    }
    kiln::Error write(std::string_view bytes) override {
        if (!keeping_)
            return {};
        bytes_ += bytes.size();
        if (!file_.write(bytes))
            return kiln::Error(kiln::kErrIo, "bench", "file", "cannot write the file");
        return {};
    }
    std::size_t bytes() const { return bytes_; }

  private:
    kiln::platform::FileWriter& file_;
    bool keeping_ = false;
    std::size_t bytes_ = 0;
};

// One download streamed to a file; prints MB/s (peak RSS is for /usr/bin/time to measure).
int bench_file(const std::string& url, const std::string& path) {
    kiln::platform::FileWriter file;
    if (!file.open(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    FileBody body(file);
    kiln::HttpRequest request;
    request.url = url;
    request.body_sink = &body;
    kiln::Error error;
    const auto start = Clock::now();
    const kiln::HttpResponse response = kiln::HttpClient::execute(request, error);
    if (!error && !file.close())
        error = kiln::Error(kiln::kErrIo, "bench", "file", "cannot close the file");
    const double elapsed = seconds_since(start);
    if (error || response.status != 200) {
        std::fprintf(stderr, "download failed: %s (status %d)\n", error.message.c_str(),
                     response.status);
        return 1;
    }
    std::printf("%.1f\n", static_cast<double>(body.bytes()) / 1e6 / elapsed);
    return 0;
}

int bench_ws(const std::string& url, int count) {
    kiln::WebSocket ws;
    if (kiln::Error error = ws.connect(url)) {
        std::fprintf(stderr, "connect failed: %s\n", error.message.c_str());
        return 1;
    }
    const std::string payload = R"({"op":1,"d":12345,"t":null,"s":null})";
    kiln::WebSocketMessage message;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        kiln::Error error = ws.send_text(payload);
        if (!error)
            error = ws.read(message);
        if (error || message.payload != payload) {
            std::fprintf(stderr, "echo failed: %s\n", error.message.c_str());
            return 1;
        }
    }
    const double elapsed = seconds_since(start);
    ws.close();
    std::printf("%.0f\n", count / elapsed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The allocator as rvl sets it up.
    kiln::platform::configure_allocator();
    kiln::logger().set_level(kiln::LogLevel::Error);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "certs" && argc == 3) {
        kiln::testsupport::write_test_certificates(argv[2]);
        return 0;
    }
    if (mode == "http" && argc >= 3)
        return bench_http(argv[2], argc > 3 ? std::atoi(argv[3]) : 3);
    if (mode == "file" && argc == 4)
        return bench_file(argv[2], argv[3]);
    if (mode == "ws" && argc == 4)
        return bench_ws(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: net_bench certs DIR | http URL [RUNS] | file URL PATH | ws URL COUNT\n");
    return 2;
}
