// What a gateway session keeps across connections.
//
// Invariants: one mutex guards everything except the token and intents, which change only while
// no session thread runs; an Identify always restarts the sequence numbering.
#include "discord/gateway/gateway_session_state.hpp"

#include <utility>

namespace kiln::discord {

void GatewaySessionState::begin(std::string token, std::int64_t intents) {
    token_ = std::move(token);
    intents_ = intents;
    std::lock_guard lock(mutex_);
    session_id_.clear();
    resume_gateway_url_.clear();
    sequence_ = -1;
    resumable_ = false;
    skipped_any_ = false;
}

void GatewaySessionState::set_shard(int shard_id, int shard_count) {
    std::lock_guard lock(mutex_);
    shard_ = {shard_id, shard_count};
}

GatewaySessionState::Shard GatewaySessionState::shard() const {
    std::lock_guard lock(mutex_);
    return shard_;
}

void GatewaySessionState::set_presence(Json presence) {
    std::lock_guard lock(mutex_);
    presence_ = std::move(presence);
}

GatewaySessionState::Identity GatewaySessionState::begin_identify() {
    std::lock_guard lock(mutex_);
    // A new session numbers its events afresh, and replays nothing of the previous one.
    sequence_ = -1;
    skipped_any_ = false;
    return {presence_, shard_};
}

GatewaySessionState::ResumePoint GatewaySessionState::resume_point() const {
    std::lock_guard lock(mutex_);
    return {session_id_, sequence_};
}

void GatewaySessionState::record_sequence(std::int64_t sequence) {
    std::lock_guard lock(mutex_);
    sequence_ = sequence;
}

std::int64_t GatewaySessionState::sequence() const {
    std::lock_guard lock(mutex_);
    return sequence_;
}

void GatewaySessionState::record_ready(std::string session_id, std::string resume_gateway_url) {
    std::lock_guard lock(mutex_);
    session_id_ = std::move(session_id);
    resume_gateway_url_ = std::move(resume_gateway_url);
    resumable_ = true;
}

bool GatewaySessionState::record_skipped_payload(std::uint64_t fingerprint) {
    std::lock_guard lock(mutex_);
    const bool again = skipped_any_ && skipped_fingerprint_ == fingerprint;
    skipped_any_ = true;
    skipped_fingerprint_ = fingerprint;
    return again;
}

void GatewaySessionState::set_resumable(bool resumable) {
    std::lock_guard lock(mutex_);
    resumable_ = resumable;
}

bool GatewaySessionState::can_resume() const {
    std::lock_guard lock(mutex_);
    return resumable_ && !session_id_.empty();
}

std::string GatewaySessionState::resume_url() const {
    std::lock_guard lock(mutex_);
    return resumable_ && !session_id_.empty() ? resume_gateway_url_ : std::string();
}

}  // namespace kiln::discord
