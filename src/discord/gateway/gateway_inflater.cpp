// Inflating a gateway connection's zlib stream, one flushed payload at a time.
//
// Invariants: one z_stream per inflater, from its first message to its end, never moved once
// initialised (zlib keeps its address); neither the compressed bytes kept for a payload nor the
// inflated payload exceed max_payload_; after an error nothing more is inflated.
#include "discord/gateway/gateway_inflater.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace kiln::discord {
namespace {

constexpr std::string_view kFlushMarker("\x00\x00\xff\xff", 4);
constexpr std::size_t kMinOutput = 4096;
// Inflated text is usually several times the compressed size.
constexpr std::size_t kExpectedRatio = 8;

Error inflate_error(std::string message) {
    return Error(kErrWebSocket, "discord", "Gateway", std::move(message));
}

}  // namespace

bool ends_with_flush_marker(std::string_view bytes) {
    return bytes.ends_with(kFlushMarker);
}

// The zlib inflate state, on the heap so its address never changes.
class GatewayInflater::Stream {
  public:
    Stream() = default;
    ~Stream() {
        if (initialised_) {
            inflateEnd(&z_);
        }
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    Error init() {
        z_ = z_stream{};
        if (inflateInit(&z_) != Z_OK) {
            return inflate_error("Could not start a zlib stream");
        }
        initialised_ = true;
        return {};
    }

    z_stream& z() { return z_; }
    bool ended = false;  // the deflate stream was finished; nothing may follow

  private:
    z_stream z_{};
    bool initialised_ = false;
};

GatewayInflater::GatewayInflater(std::size_t max_payload) : max_payload_(max_payload) {}
GatewayInflater::~GatewayInflater() = default;
GatewayInflater::GatewayInflater(GatewayInflater&&) noexcept = default;
GatewayInflater& GatewayInflater::operator=(GatewayInflater&&) noexcept = default;

GatewayInflater::Step GatewayInflater::add(std::string_view message, std::string& out,
                                           Error& error) {
    if (failed_) {
        error = inflate_error("The gateway's zlib stream already failed");
        return Step::NeedMore;
    }
    if (message.size() > max_payload_ - pending_.size()) {
        failed_ = true;
        error = inflate_error("A compressed gateway payload exceeds " +
                              std::to_string(max_payload_) + " bytes");
        return Step::NeedMore;
    }
    // The marker may straddle two messages, so it is looked for in what is kept as a whole.
    if (pending_.empty() && ends_with_flush_marker(message)) {
        error = inflate_payload(message, out);
    } else {
        pending_.append(message);
        if (!ends_with_flush_marker(pending_)) {
            return Step::NeedMore;
        }
        error = inflate_payload(pending_, out);
        pending_.clear();
    }
    if (error) {
        failed_ = true;
        return Step::NeedMore;
    }
    return Step::Payload;
}

Error GatewayInflater::inflate_payload(std::string_view input, std::string& out) {
    if (!stream_) {
        auto stream = std::make_unique<Stream>();
        if (Error error = stream->init()) {
            return error;
        }
        stream_ = std::move(stream);
    }
    if (stream_->ended) {
        return inflate_error("The gateway's zlib stream went on after its end");
    }
    z_stream& z = stream_->z();
    // zlib counts in uInt; max_payload_ keeps a payload far below that.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    // One byte beyond the bound tells a payload that fits exactly from one that is too large.
    const std::size_t limit = max_payload_ + 1;
    std::size_t produced = 0;
    out.resize(std::clamp(input.size() * kExpectedRatio, std::min(kMinOutput, limit), limit));
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= limit) {
                break;
            }
            out.resize(std::min(out.size() * 2, limit));
        }
        const std::size_t room =
            std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max());
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = static_cast<uInt>(room);
        const int code = inflate(&z, Z_SYNC_FLUSH);
        produced += room - z.avail_out;
        if (code == Z_STREAM_END) {
            stream_->ended = true;
            if (z.avail_in != 0) {
                out.clear();
                return inflate_error("The gateway's zlib stream went on after its end");
            }
            break;
        }
        if (code != Z_OK && !(code == Z_BUF_ERROR && z.avail_in == 0)) {
            out.clear();
            std::string message = "Corrupt zlib stream from the gateway";
            if (z.msg != nullptr) {
                message += std::string(": ") + z.msg;
            }
            return inflate_error(std::move(message));
        }
        if (z.avail_in == 0 && z.avail_out != 0) {
            break;  // all input read and all its output written
        }
    }
    z.next_in = nullptr;
    z.next_out = nullptr;
    if (produced > max_payload_) {
        out.clear();
        return inflate_error("An inflated gateway payload exceeds " + std::to_string(max_payload_) +
                             " bytes");
    }
    out.resize(produced);
    return {};
}

}  // namespace kiln::discord
