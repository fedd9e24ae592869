// The gateway session: the session thread, its connections one after another, and the back-off
// between them.
//
// Invariants: only the session thread connects, reads and sends; stop() joins it from another
// thread and every wait of the session ends at once when it does; a connection that ends for
// any reason but stop() is closed with a code that keeps the session resumable; events reach
// Lua only through the deliveries, which are retired with the gateway.
#include "discord/gateway/gateway.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "discord/gateway/gateway_close_codes.hpp"
#include "discord/gateway/gateway_inflater.hpp"
#include "discord/gateway/gateway_url.hpp"
#include "platform/clock.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/log.hpp"

namespace kiln::discord {
namespace {

constexpr const char* kCategory = "discord";
constexpr int kPresenceUpdate = 3;
// How long stop() waits for payloads queued before it to leave.
constexpr std::int64_t kStopSendWaitMs = 1000;

Error relabel_for_login(Error error) {
    error.module = "discord";
    error.function = "Client.login";
    return error;
}

}  // namespace

Gateway::Gateway(EventLoop& loop, std::unique_ptr<GatewayTransport> transport,
                 GatewayOptions options)
    : deliveries_(std::make_shared<GatewayDeliveries>(loop)),
      options_(std::move(options)),
      transport_(std::move(transport)),
      outbox_(options_.max_queued_while_disconnected) {
    // Events read one after another go to Lua in batches: the Lua thread is woken when the
    // session is about to wait for the network (or once enough wait), not for every event.
    reads_report_waits_ =
        transport_->set_before_wait([deliveries = deliveries_] { deliveries->wake(); });
}

Gateway::~Gateway() {
    stop();
    deliveries_->retire();
}

void Gateway::set_callbacks(EventCallback on_event, ErrorCallback on_error, EndCallback on_end) {
    deliveries_->set_callbacks(std::move(on_event), std::move(on_error), std::move(on_end));
}

void Gateway::set_shard(int shard_id, int shard_count) {
    state_.set_shard(shard_id, shard_count);
}

Error Gateway::start(std::string token, std::int64_t intents) {
    if (token.empty()) {
        return Error(kErrDiscord, "discord", "Client.login", "Invalid bot token");
    }
    if (options_.url.empty()) {
        Error error;
        options_.url = gateway_url(error);
        if (error)
            return error;
    }
    if (thread_.joinable()) {
        stop();
    }
    // A new run starts a new session; the previous one was closed with 1000.
    state_.begin(std::move(token), intents);
    stop_.reset();
    outbox_.open();
    running_ = true;
    status_.ready = false;
    // The previous stop() closed the transport from this thread, which cancels its connects.
    transport_->rearm();
    thread_ = std::thread([this] { thread_main(); });
    return {};
}

bool Gateway::stop() {
    const bool was_running = running_.load();
    send_queued_before_stop();
    stop_.request();
    outbox_.close();
    transport_->close(1000, "bye");
    if (thread_.joinable()) {
        // Callbacks run on the event loop's thread, never on the session thread, so stop() is
        // never reached from there; joining is therefore always possible, and the thread can
        // never outlive the object it runs on.
        if (thread_.get_id() == std::this_thread::get_id()) {
            throw std::logic_error("Gateway::stop called on its own session thread");
        }
        thread_.join();
    }
    running_ = false;
    status_.ready = false;
    outbox_.clear();
    return was_running;
}

// A ready session sends what was queued before the stop (a bot that leaves a voice channel and
// logs out at once still sends the leave). The session thread takes the outbox on its next turn;
// the wait ends when the payloads are out, the session is no longer ready, or after a bound.
void Gateway::send_queued_before_stop() {
    const std::int64_t deadline = platform::monotonic_ms() + kStopSendWaitMs;
    while (running_.load() && status_.ready.load() && !outbox_.settled() &&
           platform::monotonic_ms() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Error Gateway::enqueue(int op, Json data) {
    outbox_.push(gateway_payload(op, std::move(data)));
    return {};
}

Error Gateway::set_presence(Json presence) {
    state_.set_presence(presence);
    if (status_.ready.load()) {
        return enqueue(kPresenceUpdate, std::move(presence));
    }
    return {};
}

GatewayConnection::Session Gateway::connection_session() {
    return {*transport_, state_, outbox_, *deliveries_, status_, stop_, options_};
}

void Gateway::thread_main() {
    std::int64_t delay = options_.initial_backoff_ms;
    while (!stop_.requested()) {
        ConnectionEnd end = run_connection();
        status_.ready = false;
        if (stop_.requested()) {
            break;
        }
        if (end.was_ready) {
            // A session that worked starts the back-off afresh.
            delay = options_.initial_backoff_ms;
        }
        if (end.error) {
            logger().warn(kCategory, "Gateway disconnected: " + end.error.message);
            deliveries_->push_error(end.error);
        }
        if (end.final) {
            deliveries_->push_end();
            break;
        }
        if (options_.on_backoff) {
            options_.on_backoff(delay);
        }
        if (stop_.wait_for(delay)) {
            break;
        }
        delay = std::min(delay * 2, options_.max_backoff_ms);
    }
    // A stop() that came while a connect was under way found nothing to close, and the
    // connection that connect then made is still open: it ends with the session.
    if (transport_->connected()) {
        transport_->close(1000, "bye");
    }
    running_ = false;
}

std::string Gateway::connection_url() {
    std::string url = session_url();
    return options_.zlib_stream ? with_zlib_stream_query(std::move(url)) : url;
}

std::string Gateway::session_url() {
    // Behind a gateway proxy, the resume URL would lead past it to Discord.
    const std::string resume_url = options_.behind_proxy ? std::string() : state_.resume_url();
    if (!resume_url.empty()) {
        std::string url = with_gateway_query(resume_url);
        if (is_allowed_gateway_url(url)) {
            return url;
        }
        logger().warn(kCategory, "Ignoring a resume gateway URL that is not wss://");
    }
    return options_.url;
}

Gateway::ConnectionEnd Gateway::run_connection() {
    const std::string url = connection_url();
    logger().info(kCategory, "Connecting to Discord Gateway");
    if (Error error = transport_->connect(url)) {
        return {relabel_for_login(std::move(error))};
    }
    GatewayConnection connection(connection_session());
    ConnectionEnd end = drive(connection);
    deliveries_->wake();
    end.was_ready = connection.reached_ready();
    outbox_.set_flowing(false);
    if (stop_.requested()) {
        return {};
    }
    // Whatever ended the connection, the session stays resumable on Discord's side.
    transport_->close(kResumableCloseCode, "reconnect");
    if (!end.error) {
        end.error = Error(kErrDiscord, "discord", "Gateway", "Gateway connection ended");
    }
    return end;
}

Gateway::ConnectionEnd Gateway::drive(GatewayConnection& connection) {
    int receive_timeout = -1;
    // One zlib stream per connection.
    GatewayInflater inflater;
    // The next payload is read into the text buffer of a delivered one and parsed into that
    // document's other buffers, so the session thread allocates nothing per event.
    JsonDocument document;
    bool document_taken = false;
    WebSocketMessage message;
    while (!stop_.requested() && transport_->connected()) {
        connection.heartbeat_tick();
        if (!transport_->connected()) {
            break;  // the heartbeat found the connection dead
        }
        if (connection.hello_overdue()) {
            logger().warn(kCategory, "No Hello from the gateway, reconnecting");
            transport_->close(kResumableCloseCode, "no hello");
            break;
        }
        connection.flush_outbox();
        if (deliveries_->pending() >= options_.max_pending_deliveries) {
            connection.note_reads_paused();
            deliveries_->wait_below(options_.max_pending_deliveries, options_.receive_slice_ms);
            continue;
        }
        const int timeout = connection.next_receive_timeout();
        if (timeout != receive_timeout) {
            transport_->set_read_timeout(timeout);
            receive_timeout = timeout;
        }
        if (!reads_report_waits_) {
            deliveries_->wake();
        }
        if (!document_taken) {
            document = deliveries_->spare_document();
            message.payload = document.release_text();
            document_taken = true;
        }
        if (Error error = transport_->read(message)) {
            if (stop_.requested()) {
                return {};
            }
            if (error.timed_out()) {
                continue;
            }
            if (message.opcode == kWsClose) {
                return end_by_close_frame(std::move(error), message.payload);
            }
            return {std::move(error)};
        }
        if (message.opcode == kWsBinary) {
            if (!options_.zlib_stream) {
                continue;
            }
            Error error;
            if (!inflate_message(inflater, message.payload, error)) {
                if (!error) {
                    continue;  // the payload goes on in the next message
                }
                return end_by_corrupt_stream(std::move(error));
            }
        } else if (message.opcode != kWsText) {
            continue;
        }
        document_taken = false;
        if (Error error = connection.handle_text(std::move(message.payload), std::move(document))) {
            return {std::move(error)};
        }
    }
    return {};
}

bool Gateway::inflate_message(GatewayInflater& inflater, std::string& message, Error& error) {
    std::string payload;
    if (inflater.add(message, payload, error) != GatewayInflater::Step::Payload) {
        return false;
    }
    message = std::move(payload);
    return true;
}

// The stream cannot go on, but the session can: the connection closes with a resumable code and
// the next one resumes with a new stream.
Gateway::ConnectionEnd Gateway::end_by_corrupt_stream(Error error) {
    transport_->close(kResumableCloseCode, "corrupt zlib stream");
    return {std::move(error)};
}

Gateway::ConnectionEnd Gateway::end_by_close_frame(Error error, std::string_view close_payload) {
    ConnectionEnd end;
    const int code = close_code_of(close_payload);
    if (is_final_close_code(code)) {
        const GatewaySessionState::Shard shard = state_.shard();
        end.error = Error(kErrDiscord, "discord", "Client.login",
                          final_close_message(code, state_.intents(), shard.id, shard.count));
        end.final = true;
        return end;
    }
    if (ends_session(code)) {
        state_.set_resumable(false);
    }
    end.error = std::move(error);
    return end;
}

}  // namespace kiln::discord
