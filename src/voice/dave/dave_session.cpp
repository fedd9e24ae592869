// The DAVE session of a voice connection, without MLS and frame encryption so far: protocol
// version, transitions, recognised users and SSRC owners.
//
// Invariants: the silence frame is never encrypted or decrypted; at version 0 every frame passes
// unchanged; at any other version nothing leaves or arrives unencrypted (encrypt gives an empty
// span, decrypt nothing). The user and SSRC tables are touched only under the lock.
#include "voice/dave/dave_session.hpp"

#include <algorithm>

#include "runtime/log.hpp"
#include "voice/voice_rtp_packet.hpp"

namespace kiln::discordvoice {
namespace {

constexpr const char* kCategory = "dave";

}  // namespace

bool DaveSession::is_silence(std::span<const std::uint8_t> frame) {
    return std::equal(frame.begin(), frame.end(), std::begin(kOpusSilenceFrame),
                      std::end(kOpusSilenceFrame));
}

void DaveSession::reset() {
    pending_transitions_.clear();
    protocol_version_ = 0;
    downgraded_ = false;
    set_passthrough(true);
}

void DaveSession::add_user(const std::string& user_id) {
    if (user_id.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    recognised_.insert(user_id);
}

void DaveSession::remove_user(const std::string& user_id) {
    std::lock_guard lock(mutex_);
    recognised_.erase(user_id);
}

void DaveSession::assign_ssrc(std::uint32_t ssrc, const std::string& user_id) {
    if (user_id.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    ssrc_users_[ssrc] = user_id;
    recognised_.insert(user_id);
}

void DaveSession::set_own_ssrc(std::uint32_t ssrc) {
    own_ssrc_ = ssrc;
}

void DaveSession::init(std::uint16_t version, const std::string& group_id,
                       const std::string& own_user_id) {
    protocol_version_ = version;
    group_id_ = group_id;
    own_user_id_ = own_user_id;
    add_user(own_user_id);
    set_passthrough(version == 0);
}

std::vector<std::uint8_t> DaveSession::key_package() {
    return {};
}

void DaveSession::set_external_sender(std::span<const std::uint8_t>) {}

std::optional<std::vector<std::uint8_t>> DaveSession::process_proposals(
    std::span<const std::uint8_t>) {
    return std::nullopt;
}

DaveCommitOutcome DaveSession::process_commit(std::span<const std::uint8_t>) {
    return DaveCommitOutcome::Ignored;
}

DaveWelcomeOutcome DaveSession::process_welcome(std::span<const std::uint8_t>) {
    return DaveWelcomeOutcome::Rejected;
}

bool DaveSession::prepare_transition(std::uint16_t transition_id, std::uint16_t version) {
    pending_transitions_[transition_id] = version;
    if (transition_id == 0) {
        execute_transition(0);
        return false;
    }
    if (version == 0) {
        set_passthrough(true);
    }
    return true;
}

void DaveSession::execute_transition(std::uint16_t transition_id) {
    const auto pending = pending_transitions_.find(transition_id);
    if (pending == pending_transitions_.end()) {
        logger().warn(kCategory, "Execute transition " + std::to_string(transition_id) +
                                     " has no pending prepare");
        return;
    }
    const std::uint16_t old_version = protocol_version_;
    const std::uint16_t new_version = pending->second;
    pending_transitions_.erase(pending);
    protocol_version_ = new_version;
    bool passthrough = new_version == 0;
    if (old_version != new_version && new_version == 0) {
        downgraded_ = true;
        passthrough = true;
    } else if (transition_id != 0 && downgraded_) {
        downgraded_ = false;
        passthrough = false;
    }
    set_passthrough(passthrough);
}

void DaveSession::set_passthrough(bool on) {
    passthrough_ = on;
}

std::span<const std::uint8_t> DaveSession::encrypt(std::uint32_t,
                                                   std::span<const std::uint8_t> frame) {
    if (is_silence(frame) || protocol_version_ == 0) {
        return frame;
    }
    // No frame encryptor yet: nothing may leave unencrypted.
    return {};
}

std::optional<std::span<const std::uint8_t>> DaveSession::decrypt(
    std::uint32_t, std::span<const std::uint8_t> frame) {
    if (is_silence(frame) || protocol_version_ == 0) {
        return frame;
    }
    // No frame decryptors yet: an end-to-end encrypted frame cannot be read.
    return std::nullopt;
}

std::set<std::string> DaveSession::recognised_users() const {
    std::lock_guard lock(mutex_);
    return recognised_;
}

std::optional<std::string> DaveSession::user_for_ssrc(std::uint32_t ssrc) const {
    std::lock_guard lock(mutex_);
    const auto found = ssrc_users_.find(ssrc);
    if (found == ssrc_users_.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace kiln::discordvoice
