// The DAVE session of a voice connection: protocol version, transitions, recognised users and
// SSRC owners, the MLS group, our frame encryptor and one frame decryptor per remote member.
//
// Invariants: the silence frame is never encrypted or decrypted; at version 0 every frame passes
// unchanged; at any other version our frames leave encrypted under our ratchet of the executed
// epoch (or not at all: encrypt gives an empty span), and others' frames are taken only through
// their decryptor. A downgrade lets plain frames in when it is prepared but sends plain frames
// only once it is executed. Our encryptor's ratchet belongs to the group of the executed
// transition; a reset or a new group drops it. The user and SSRC tables and the decryptors are
// touched only under the lock; the MLS session only on the voice thread. Secrets are never
// logged.
#include "voice/dave/dave_session.hpp"

#include <algorithm>
#include <charconv>

#include "runtime/log.hpp"
#include "voice/dave/key_ratchet.hpp"
#include "voice/voice_rtp_packet.hpp"

namespace kiln::discordvoice {
namespace {

constexpr const char* kCategory = "dave";

// A snowflake as a number; nothing for text that is not one.
std::optional<std::uint64_t> parse_id(const std::string& text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool DaveSession::is_silence(std::span<const std::uint8_t> frame) {
    return std::equal(frame.begin(), frame.end(), std::begin(kOpusSilenceFrame),
                      std::end(kOpusSilenceFrame));
}

void DaveSession::log_failure(const Error& error) const {
    logger().error(kCategory, error.function + ": " + error.message);
}

void DaveSession::reset() {
    mls_.reset();
    {
        std::lock_guard lock(mutex_);
        decryptors_.clear();
    }
    pending_transitions_.clear();
    protocol_version_ = 0;
    downgraded_ = false;
    set_passthrough(true);
    // Our ratchet belonged to the group just left.
    encryptor_.clear_key_ratchet();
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
    decryptors_.erase(user_id);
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
    const std::uint64_t group = parse_id(group_id).value_or(0);
    const std::uint64_t own = parse_id(own_user_id).value_or(0);
    // The external sender outlives the group: an upgrade after a downgrade reuses it.
    if (Error error = mls_.init(version == 0 ? 0 : version, group, own)) {
        log_failure(error);
    }
    // A new group starts: until its first transition our frames have no key (they are refused
    // rather than sealed under the ratchet of the group before).
    encryptor_.clear_key_ratchet();
    set_passthrough(version == 0);
}

std::vector<std::uint8_t> DaveSession::key_package() {
    mls::Bytes package;
    if (Error error = mls_.key_package(package)) {
        log_failure(error);
        return {};
    }
    return package;
}

void DaveSession::set_external_sender(std::span<const std::uint8_t> package) {
    if (Error error = mls_.set_external_sender(package)) {
        log_failure(error);
    }
}

std::set<std::uint64_t> DaveSession::recognised_ids() const {
    std::set<std::uint64_t> ids;
    {
        std::lock_guard lock(mutex_);
        for (const std::string& user : recognised_) {
            if (const std::optional<std::uint64_t> id = parse_id(user)) {
                ids.insert(*id);
            }
        }
    }
    if (const std::optional<std::uint64_t> own = parse_id(own_user_id_)) {
        ids.insert(*own);
    }
    return ids;
}

std::optional<std::vector<std::uint8_t>> DaveSession::process_proposals(
    std::span<const std::uint8_t> proposals) {
    std::optional<mls::Bytes> commit_welcome;
    if (Error error = mls_.process_proposals(proposals, recognised_ids(), commit_welcome)) {
        log_failure(error);
        return std::nullopt;
    }
    return commit_welcome;
}

DaveCommitOutcome DaveSession::process_commit(std::span<const std::uint8_t> commit) {
    Error error;
    switch (mls_.process_commit(commit, error)) {
        case mls::CommitOutcome::accepted:
            update_decryptors();
            return DaveCommitOutcome::Accepted;
        case mls::CommitOutcome::ignored:
            return DaveCommitOutcome::Ignored;
        case mls::CommitOutcome::failed:
            break;
    }
    log_failure(error);
    return DaveCommitOutcome::Failed;
}

DaveWelcomeOutcome DaveSession::process_welcome(std::span<const std::uint8_t> welcome) {
    if (Error error = mls_.process_welcome(welcome, recognised_ids())) {
        log_failure(error);
        return DaveWelcomeOutcome::Rejected;
    }
    update_decryptors();
    return DaveWelcomeOutcome::Accepted;
}

void DaveSession::update_decryptors() {
    if (!mls_.has_group() || protocol_version_ == 0) {
        return;
    }
    const std::uint64_t own = mls_.own_user_id();
    const bool passthrough = passthrough_;
    for (const std::uint64_t user : recognised_ids()) {
        if (user == own) {
            continue;
        }
        dave::KeyRatchet ratchet;
        if (dave::KeyRatchet::for_sender(mls_, user, ratchet)) {
            continue;  // not a member of this epoch
        }
        std::lock_guard lock(mutex_);
        std::unique_ptr<dave::Decryptor>& decryptor = decryptors_[std::to_string(user)];
        if (!decryptor) {
            decryptor = std::make_unique<dave::Decryptor>(now_);
            decryptor->transition_to_passthrough(passthrough);
        }
        decryptor->transition_to_key_ratchet(std::move(ratchet));
    }
}

bool DaveSession::prepare_transition(std::uint16_t transition_id, std::uint16_t version) {
    pending_transitions_[transition_id] = version;
    if (transition_id == 0) {
        execute_transition(0);
        return false;
    }
    if (version == 0) {
        // Plain frames from others are taken from now on; ours stay encrypted until execute.
        set_passthrough(true, false);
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
    bool passthrough = new_version == 0;
    if (old_version != new_version && new_version == 0) {
        downgraded_ = true;
        passthrough = true;
    } else if (transition_id != 0 && downgraded_) {
        downgraded_ = false;
        passthrough = false;
    }
    set_passthrough(passthrough);
    protocol_version_ = new_version;
    if (new_version == 0) {
        return;
    }
    update_decryptors();
    dave::KeyRatchet own;
    if (!dave::KeyRatchet::for_sender(mls_, mls_.own_user_id(), own)) {
        encryptor_.set_key_ratchet(std::move(own));
        encryptor_.set_passthrough(false);
    }
}

void DaveSession::set_passthrough(bool on, bool encryptor) {
    passthrough_ = on;
    if (encryptor) {
        encryptor_.set_passthrough(on);
    }
    std::lock_guard lock(mutex_);
    for (auto& [user, decryptor] : decryptors_) {
        decryptor->transition_to_passthrough(on);
    }
}

std::span<const std::uint8_t> DaveSession::encrypt(std::uint32_t,
                                                   std::span<const std::uint8_t> frame) {
    if (is_silence(frame) || protocol_version_ == 0) {
        return frame;
    }
    std::lock_guard lock(encrypt_mutex_);
    if (encryptor_.encrypt(frame, encrypt_buffer_)) {
        return {};
    }
    return encrypt_buffer_;
}

std::optional<std::span<const std::uint8_t>> DaveSession::decrypt(
    std::uint32_t ssrc, std::span<const std::uint8_t> frame) {
    if (is_silence(frame) || protocol_version_ == 0) {
        return frame;
    }
    std::lock_guard lock(mutex_);
    const auto user = ssrc_users_.find(ssrc);
    if (user == ssrc_users_.end()) {
        return std::nullopt;
    }
    const auto decryptor = decryptors_.find(user->second);
    if (decryptor == decryptors_.end()) {
        return std::nullopt;
    }
    if (decryptor->second->decrypt(frame, decrypt_buffer_)) {
        return std::nullopt;
    }
    return std::span<const std::uint8_t>(decrypt_buffer_);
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
