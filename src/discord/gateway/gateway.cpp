#include "discord/gateway/gateway.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "discord/gateway/event_names.hpp"
#include "discord/gateway/gateway_close_codes.hpp"
#include "discord/gateway/gateway_url.hpp"
#include "discord/token_redaction.hpp"
#include "platform/clock.hpp"
#include "platform/os_name.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/log.hpp"

namespace kiln::discord {
namespace {

constexpr const char* kCategory = "discord";
constexpr std::int64_t kDefaultHeartbeatInterval = 41250;

enum Opcode : int {
    kDispatch = 0,
    kHeartbeat = 1,
    kIdentify = 2,
    kPresenceUpdate = 3,
    kResume = 6,
    kReconnect = 7,
    kInvalidSession = 9,
    kHello = 10,
    kHeartbeatAck = 11,
};

// A close code that keeps the session resumable on Discord's side (1000 and 1001 end it).
constexpr int kResumableCloseCode = 4000;

// Milliseconds of a monotonic clock, for intervals that must not jump with the wall clock.
std::int64_t steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Json payload_of(int op, Json data) {
    Json::Object members;
    members.reserve(2);
    members.emplace("d", std::move(data));
    members.emplace("op", op);
    return Json(std::move(members));
}

Error relabel_for_login(Error error) {
    error.module = "discord";
    error.function = "Client.login";
    return error;
}

const std::string& os_name() {
    static const std::string name = platform::os_name();
    return name;
}

}  // namespace

Gateway::Gateway(EventLoop& loop, std::unique_ptr<GatewayTransport> transport,
                 GatewayOptions options)
    : deliveries_(std::make_shared<GatewayDeliveries>(loop)),
      options_(std::move(options)),
      transport_(std::move(transport)),
      send_window_(options_.send_limit, options_.send_window_ms, options_.send_reserve) {}

Gateway::~Gateway() {
    stop();
    deliveries_->retire();
}

void Gateway::set_callbacks(EventCallback on_event, ErrorCallback on_error, EndCallback on_end) {
    deliveries_->set_callbacks(std::move(on_event), std::move(on_error), std::move(on_end));
}

void Gateway::set_shard(int shard_id, int shard_count) {
    std::lock_guard lock(state_mutex_);
    shard_id_ = shard_id;
    shard_count_ = shard_count;
}

Error Gateway::start(std::string token, std::int64_t intents) {
    if (token.empty()) {
        return Error(kErrDiscord, "discord", "Client.login", "Invalid bot token");
    }
    if (thread_.joinable()) {
        stop();
    }
    prepare(std::move(token), intents);
    stopping_ = false;
    running_ = true;
    ready_ = false;
    // The previous stop() closed the transport from this thread, which cancels its connects.
    transport_->rearm();
    thread_ = std::thread([this] { thread_main(); });
    return {};
}

void Gateway::prepare(std::string token, std::int64_t intents) {
    token_ = std::move(token);
    intents_ = intents;
    {
        // A new run starts a new session; the previous one was closed with 1000.
        std::lock_guard lock(state_mutex_);
        session_id_.clear();
        resume_gateway_url_.clear();
        sequence_ = -1;
        resumable_ = false;
    }
}

bool Gateway::stop() {
    const bool was_running = running_.load();
    {
        std::lock_guard lock(wait_mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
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
    ready_ = false;
    std::lock_guard lock(outbox_mutex_);
    outbox_.clear();
    outbox_flowing_ = false;
    outbox_overflowing_ = false;
    return was_running;
}

Error Gateway::enqueue(int op, Json data) {
    Json payload = payload_of(op, std::move(data));
    bool first_overflow = false;
    {
        std::lock_guard lock(outbox_mutex_);
        if (stopping_.load()) {
            // The session is over; nothing would ever send it.
            return {};
        }
        if (!outbox_flowing_ && outbox_.size() >= options_.max_queued_while_disconnected &&
            !outbox_.empty()) {
            outbox_.pop_front();
            first_overflow = !outbox_overflowing_;
            outbox_overflowing_ = true;
        }
        outbox_.push_back(std::move(payload));
    }
    if (first_overflow) {
        logger().warn(kCategory, "Gateway is disconnected and " +
                                     std::to_string(options_.max_queued_while_disconnected) +
                                     " payloads are waiting; dropping the oldest");
    }
    return {};
}

void Gateway::set_outbox_flowing(bool flowing) {
    std::lock_guard lock(outbox_mutex_);
    outbox_flowing_ = flowing;
    if (flowing) {
        outbox_overflowing_ = false;
    }
}

Error Gateway::set_presence(Json presence) {
    {
        std::lock_guard lock(state_mutex_);
        presence_ = presence;
    }
    if (ready_.load()) {
        return enqueue(kPresenceUpdate, std::move(presence));
    }
    return {};
}

bool Gateway::wait_unless_stopped(std::int64_t ms) {
    std::unique_lock lock(wait_mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)),
                   [this] { return stopping_.load(); });
    return stopping_.load();
}

void Gateway::thread_main() {
    std::int64_t delay = options_.initial_backoff_ms;
    while (!stopping_.load()) {
        ConnectionEnd end = run_connection();
        ready_ = false;
        if (stopping_.load()) {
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
        if (wait_unless_stopped(delay)) {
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
    std::string resume_url;
    {
        std::lock_guard lock(state_mutex_);
        if (resumable_ && !session_id_.empty()) {
            resume_url = resume_gateway_url_;
        }
    }
    if (!resume_url.empty()) {
        std::string url = with_gateway_query(resume_url);
        if (is_allowed_gateway_url(url)) {
            return url;
        }
        logger().warn(kCategory, "Ignoring a resume gateway URL that is not wss://");
    }
    return options_.url.empty() ? gateway_url() : options_.url;
}

void Gateway::reset_connection_state() {
    last_heartbeat_sent_ = 0;
    heartbeat_acked_ = true;
    hello_received_ = false;
    identified_ = false;
    reads_paused_since_heartbeat_ = false;
    set_outbox_flowing(false);
    reached_ready_ = false;
    connected_at_ = steady_ms();
    receive_timeout_ = -1;
    send_window_.reset();
    latency_ = -1;
    last_ping_timestamp_ = 0;
}

Gateway::ConnectionEnd Gateway::run_connection() {
    const std::string url = connection_url();
    logger().info(kCategory, "Connecting to Discord Gateway");
    if (Error error = transport_->connect(url)) {
        return {relabel_for_login(std::move(error))};
    }
    reset_connection_state();
    ConnectionEnd end;
    while (!stopping_.load() && transport_->connected()) {
        heartbeat_tick();
        if (!transport_->connected()) {
            break;  // the heartbeat found the connection dead
        }
        if (hello_overdue()) {
            logger().warn(kCategory, "No Hello from the gateway, reconnecting");
            close_for_reconnect("no hello");
            break;
        }
        flush_outbox();
        if (deliveries_->pending() >= options_.max_pending_deliveries) {
            reads_paused_since_heartbeat_ = true;
            deliveries_->wait_below(options_.max_pending_deliveries, options_.receive_slice_ms);
            continue;
        }
        const int timeout = next_receive_timeout();
        if (timeout != receive_timeout_) {
            transport_->set_read_timeout(timeout);
            receive_timeout_ = timeout;
        }
        WebSocketMessage message;
        if (Error error = transport_->read(message)) {
            if (stopping_.load()) {
                return {};
            }
            if (error.timed_out()) {
                continue;
            }
            if (message.opcode == kWsClose) {
                end = end_by_close_frame(std::move(error), message.payload);
            } else {
                end.error = std::move(error);
            }
            break;
        }
        if (message.opcode != kWsText) {
            continue;
        }
        if (Error error = handle_text(message.payload)) {
            end.error = std::move(error);
            break;
        }
    }
    end.was_ready = reached_ready_;
    set_outbox_flowing(false);
    if (stopping_.load()) {
        return {};
    }
    // Whatever ended the connection, the session stays resumable on Discord's side.
    transport_->close(kResumableCloseCode, "reconnect");
    if (!end.error) {
        end.error = Error(kErrDiscord, "discord", "Gateway", "Gateway connection ended");
    }
    return end;
}

Gateway::ConnectionEnd Gateway::end_by_close_frame(Error error, std::string_view close_payload) {
    ConnectionEnd end;
    const int code = close_code_of(close_payload);
    if (is_final_close_code(code)) {
        int shard_id = 0;
        int shard_count = 0;
        {
            std::lock_guard lock(state_mutex_);
            shard_id = shard_id_;
            shard_count = shard_count_;
        }
        end.error = Error(kErrDiscord, "discord", "Client.login",
                          final_close_message(code, intents_, shard_id, shard_count));
        end.final = true;
        return end;
    }
    if (ends_session(code)) {
        std::lock_guard lock(state_mutex_);
        resumable_ = false;
    }
    end.error = std::move(error);
    return end;
}

bool Gateway::hello_overdue() const {
    return !hello_received_ && steady_ms() - connected_at_ >= options_.hello_timeout_ms;
}

int Gateway::next_receive_timeout() {
    std::int64_t timeout = options_.receive_slice_ms;
    if (hello_received_ && heartbeat_interval_ > 0 && last_heartbeat_sent_ != 0) {
        const std::int64_t due = last_heartbeat_sent_ + heartbeat_interval_ - steady_ms();
        timeout = std::min(timeout, due);
    }
    return static_cast<int>(std::max<std::int64_t>(timeout, 1));
}

void Gateway::heartbeat_tick() {
    if (!hello_received_ || heartbeat_interval_ <= 0) {
        return;
    }
    const std::int64_t now = steady_ms();
    if (last_heartbeat_sent_ != 0 && now - last_heartbeat_sent_ < heartbeat_interval_) {
        return;
    }
    if (!heartbeat_acked_ && last_heartbeat_sent_ != 0 && !reads_paused_since_heartbeat_) {
        logger().warn(kCategory, "Heartbeat ACK missing, reconnecting");
        close_for_reconnect("heartbeat ack missing");
        return;
    }
    send_heartbeat();
}

void Gateway::send_heartbeat() {
    Json sequence;
    {
        std::lock_guard lock(state_mutex_);
        if (sequence_ >= 0) {
            sequence = Json(sequence_);
        }
    }
    heartbeat_acked_ = false;
    reads_paused_since_heartbeat_ = false;
    last_heartbeat_sent_ = steady_ms();
    last_heartbeat_wall_ = platform::wall_clock_ms();
    (void)send_payload(payload_of(kHeartbeat, std::move(sequence)), false);
}

void Gateway::close_for_reconnect(std::string_view reason) {
    transport_->close(kResumableCloseCode, reason);
}

void Gateway::flush_outbox() {
    if (!identified_) {
        return;
    }
    std::deque<Json> batch;
    {
        std::lock_guard lock(outbox_mutex_);
        if (outbox_.empty()) {
            return;
        }
        const auto room = static_cast<std::size_t>(send_window_.room_for_queued(steady_ms()));
        const std::size_t count = std::min(room, outbox_.size());
        for (std::size_t i = 0; i < count; ++i) {
            batch.push_back(std::move(outbox_.front()));
            outbox_.pop_front();
        }
    }
    while (!batch.empty()) {
        if (send_payload(batch.front(), false)) {
            // The connection is gone: what was not sent waits for the next one, in order.
            std::lock_guard lock(outbox_mutex_);
            outbox_.insert(outbox_.begin(), std::make_move_iterator(batch.begin()),
                           std::make_move_iterator(batch.end()));
            return;
        }
        batch.pop_front();
    }
}

Error Gateway::handle_text(std::string_view text) {
    if (logger().enabled(LogLevel::Trace)) {
        logger().trace(kCategory, redact("Gateway recv " + std::string(text)));
    }
    Error error;
    Json payload = Json::parse(text, error);
    if (error) {
        logger().warn(kCategory, "Gateway sent a payload that is not JSON: " + error.message);
        return error;
    }
    return handle_payload(std::move(payload));
}

Error Gateway::handle_payload(Json payload) {
    const Json& op_value = payload.get("op");
    const std::int64_t op = op_value.is_number() ? op_value.as_int() : -1;
    const Json& sequence = payload.get("s");
    if (sequence.is_number()) {
        std::lock_guard lock(state_mutex_);
        sequence_ = sequence.as_int();
    }
    switch (op) {
        case kDispatch:
            handle_dispatch(payload);
            return {};
        case kHeartbeat:
            // Discord asks for a heartbeat now.
            send_heartbeat();
            return {};
        case kReconnect: {
            std::lock_guard lock(state_mutex_);
            resumable_ = true;
        }
            logger().info(kCategory, "Gateway asked to reconnect");
            close_for_reconnect("reconnect");
            return {};
        case kInvalidSession:
            return handle_invalid_session(payload);
        case kHello:
            return handle_hello(payload);
        case kHeartbeatAck:
            handle_heartbeat_ack();
            return {};
        default:
            logger().debug(kCategory, "Unhandled gateway opcode " + std::to_string(op));
            return {};
    }
}

void Gateway::handle_dispatch(Json& payload) {
    GatewayEvent event;
    if (payload.is_object()) {
        Json::Object& members = payload.as_object();
        auto type = members.find("t");
        if (type != members.end() && type->second.is_string()) {
            event.name = std::move(type->second.as_string());
        }
        auto data = members.find("d");
        if (data != members.end()) {
            event.data = std::move(data->second);
        }
    }
    if (event.name == "READY" || event.name == "RESUMED") {
        const bool ready = event.name == "READY";
        {
            std::lock_guard lock(state_mutex_);
            if (ready) {
                session_id_ = event.data.get_string("session_id", "");
                resume_gateway_url_ = event.data.get_string("resume_gateway_url", "");
            }
            resumable_ = true;
        }
        ready_ = true;
        reached_ready_ = true;
        logger().info(kCategory, ready ? "Gateway READY" : "Gateway RESUMED");
    }
    event.event = event_name_for(event.name);
    deliveries_->push_event(std::move(event));
}

Error Gateway::handle_invalid_session(const Json& payload) {
    const Json& data = payload.get("d");
    const bool resumable = data.is_bool() && data.as_bool();
    {
        std::lock_guard lock(state_mutex_);
        resumable_ = resumable;
    }
    identified_ = false;
    set_outbox_flowing(false);
    ready_ = false;
    logger().info(kCategory, resumable ? "Gateway session invalidated, resuming"
                                       : "Gateway session invalidated, identifying again");
    if (!resumable) {
        deliveries_->push_event(GatewayEvent{"INVALIDATED", "invalidated", Json()});
    }
    if (wait_unless_stopped(options_.invalid_session_pause_ms)) {
        return {};
    }
    return send_session_start();
}

Error Gateway::handle_hello(const Json& payload) {
    const Json& interval = payload.get("d").get("heartbeat_interval");
    heartbeat_interval_ = interval.is_number() && interval.as_int() > 0
                              ? std::clamp(interval.as_int(), options_.min_heartbeat_interval_ms,
                                           std::max(options_.min_heartbeat_interval_ms,
                                                    options_.max_heartbeat_interval_ms))
                              : kDefaultHeartbeatInterval;
    last_heartbeat_sent_ = 0;
    heartbeat_acked_ = true;
    hello_received_ = true;
    latency_ = -1;
    last_ping_timestamp_ = 0;
    return send_session_start();
}

void Gateway::handle_heartbeat_ack() {
    heartbeat_acked_ = true;
    if (last_heartbeat_sent_ != 0) {
        latency_ = steady_ms() - last_heartbeat_sent_;
        last_ping_timestamp_ = last_heartbeat_wall_;
    }
}

bool Gateway::should_resume() const {
    std::lock_guard lock(state_mutex_);
    return resumable_ && !session_id_.empty();
}

Error Gateway::send_session_start() {
    Error error = should_resume() ? send_resume() : send_identify();
    if (!error) {
        identified_ = true;
        set_outbox_flowing(true);
    }
    return error;
}

Error Gateway::send_identify() {
    Json::Object properties{{"os", os_name()}, {"browser", "Ravelin"}, {"device", "Ravelin"}};
    Json::Object data{{"token", token_},
                      {"intents", intents_},
                      {"properties", Json(std::move(properties))},
                      {"compress", false}};
    {
        std::lock_guard lock(state_mutex_);
        if (presence_.is_object()) {
            data.emplace("presence", presence_);
        }
        if (shard_count_ > 0 && shard_id_ >= 0) {
            data.emplace("shard", Json(Json::Array{Json(shard_id_), Json(shard_count_)}));
        }
        // A new session numbers its events afresh.
        sequence_ = -1;
    }
    return send_payload(payload_of(kIdentify, Json(std::move(data))), true);
}

Error Gateway::send_resume() {
    Json::Object data;
    {
        std::lock_guard lock(state_mutex_);
        data.emplace("token", token_);
        data.emplace("session_id", session_id_);
        data.emplace("seq", sequence_ >= 0 ? Json(sequence_) : Json());
    }
    return send_payload(payload_of(kResume, Json(std::move(data))), true);
}

Error Gateway::send_payload(const Json& payload, bool carries_token) {
    const std::string text = payload.dump();
    if (logger().enabled(LogLevel::Trace)) {
        log_sent(text, payload, carries_token);
    }
    send_window_.record(steady_ms());
    return transport_->send_text(text);
}

void Gateway::log_sent(const std::string& text, const Json& payload, bool carries_token) const {
    if (!carries_token) {
        logger().trace(kCategory, redact("Gateway send " + text));
        return;
    }
    Json shown = payload;
    shown["d"]["token"] = Json(kRedactedToken);
    logger().trace(kCategory, redact("Gateway send " + shown.dump()));
}

// Removes the token from a log line wherever it appears (a bot may put it into a payload).
std::string Gateway::redact(std::string text) const {
    return redact_token(std::move(text), token_);
}

}  // namespace kiln::discord
