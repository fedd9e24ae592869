#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "voice/dave/frame_decryptor.hpp"
#include "voice/dave/frame_encryptor.hpp"
#include "voice/mls/session.hpp"

namespace kiln::discordvoice {

// What became of an MLS commit (binary opcode 29).
enum class DaveCommitOutcome { Accepted, Ignored, Failed };
// What became of an MLS welcome (binary opcode 30).
enum class DaveWelcomeOutcome { Accepted, Rejected };

// The DAVE end-to-end encryption state of one voice connection: the protocol version, the
// pending transitions, the users the voice gateway announced and which SSRC belongs to whom, and
// the frame encryption of our own audio and decryption of everyone else's.
//
// Protocol version 0 means no end-to-end encryption: frames pass through unchanged. At version 1
// the session joins the call's MLS group (by a Welcome, or by a commit of its own), gives every
// recognised member's sender ratchet to that member's frame decryptor, and at each executed
// transition encrypts our frames under our own ratchet of the new epoch.
//
// Threads: the voice thread makes every call except encrypt, which runs on whichever thread
// sends. protocol_version() is atomic and may be read anywhere. The encryptor orders encrypt
// against the voice thread's ratchet and pass-through changes itself; the user and SSRC tables
// and the decryptors have a lock of their own.
class DaveSession {
  public:
    // Frames that never go through end-to-end encryption.
    static bool is_silence(std::span<const std::uint8_t> frame);

    DaveSession() = default;
    DaveSession(const DaveSession&) = delete;
    DaveSession& operator=(const DaveSession&) = delete;

    // At every open: back to version 0 with no pending transitions. Users, SSRCs, our user id
    // and the group id are kept.
    void reset();

    // Clients Connect (and our own user id at open); empty ids are ignored.
    void add_user(const std::string& user_id);
    // Client Disconnect: forgets the user and its decryptor.
    void remove_user(const std::string& user_id);
    // Every received Speaking: the SSRC belongs to this user (who is recognised from now on).
    void assign_ssrc(std::uint32_t ssrc, const std::string& user_id);
    // Ready: our own audio goes out under this SSRC.
    void set_own_ssrc(std::uint32_t ssrc);

    // Session Description, Prepare Epoch with epoch 1, and the restart after a failed commit or
    // welcome (version 1). Version 0 turns pass-through on.
    void init(std::uint16_t version, const std::string& group_id, const std::string& own_user_id);
    // Our MLS key package for binary opcode 26; empty when none can be made.
    std::vector<std::uint8_t> key_package();

    // Binary opcode 25.
    void set_external_sender(std::span<const std::uint8_t> package);
    // Binary opcode 27: the commit-welcome message to send as binary opcode 28, if any.
    std::optional<std::vector<std::uint8_t>> process_proposals(
        std::span<const std::uint8_t> proposals);
    // Binary opcode 29 (after the transition id).
    DaveCommitOutcome process_commit(std::span<const std::uint8_t> commit);
    // Binary opcode 30 (after the transition id).
    DaveWelcomeOutcome process_welcome(std::span<const std::uint8_t> welcome);

    // Op 21, and after an accepted commit or welcome: remembers the transition. Id 0 is executed
    // at once (answer false); otherwise the answer is true and the caller sends Transition Ready
    // (op 23). A transition to version 0 turns pass-through on at once.
    bool prepare_transition(std::uint16_t transition_id, std::uint16_t version);
    // Op 22: makes a prepared transition's version the current one. An unknown id is logged
    // ("Execute transition N has no pending prepare") and changes nothing.
    void execute_transition(std::uint16_t transition_id);

    std::uint16_t protocol_version() const { return protocol_version_.load(); }

    // Sending thread, under the connection's send lock: the frame to send for our SSRC. The
    // frame itself at version 0 and for the silence frame; otherwise the encrypted frame, or an
    // empty span when it cannot be encrypted. Valid until the next call.
    std::span<const std::uint8_t> encrypt(std::uint32_t ssrc, std::span<const std::uint8_t> frame);
    // Voice thread: the Opus frame of a received packet. The frame itself at version 0 and for
    // the silence frame; otherwise the decrypted frame, or nothing when the sender is unknown or
    // the frame does not decrypt. Valid until the next call.
    std::optional<std::span<const std::uint8_t>> decrypt(std::uint32_t ssrc,
                                                         std::span<const std::uint8_t> frame);

    // Lock-protected reads, for tests and for the frame decryptors.
    std::set<std::string> recognised_users() const;
    std::optional<std::string> user_for_ssrc(std::uint32_t ssrc) const;
    // Whether frames that are not end-to-end encrypted are taken from others (the decryptors'
    // mode; our encryptor follows a downgrade only when it is executed).
    bool passthrough() const { return passthrough_.load(); }
    // Whether our own frames leave without end-to-end encryption.
    bool sending_passthrough() const { return encryptor_.passthrough(); }
    // Whether our own frames can be encrypted (our ratchet of the current epoch is in place).
    bool can_encrypt() const { return encryptor_.has_key_ratchet(); }
    // The MLS epoch, when a group exists.
    std::optional<std::uint64_t> epoch() const { return mls_.epoch(); }

  private:
    friend class DaveSessionTesting;

    // Pass-through for every decryptor and, with `encryptor`, for our own frames too.
    void set_passthrough(bool on, bool encryptor = true);
    // Every recognised member but us gets (or keeps) a decryptor with its ratchet of the
    // current epoch.
    void update_decryptors();
    std::set<std::uint64_t> recognised_ids() const;
    void log_failure(const kiln::Error& error) const;

    mutable std::mutex mutex_;  // recognised_, ssrc_users_, decryptors_, decrypt_buffer_, now_
    std::set<std::string> recognised_;
    std::map<std::uint32_t, std::string> ssrc_users_;
    std::map<std::string, std::unique_ptr<dave::Decryptor>> decryptors_;
    dave::Decryptor::Now now_ = &dave::Decryptor::Clock::now;
    mls::Bytes decrypt_buffer_;

    dave::Encryptor encryptor_;
    std::mutex encrypt_mutex_;  // encrypt_buffer_
    mls::Bytes encrypt_buffer_;
    mls::Session mls_;
    // Voice thread only.
    std::string own_user_id_;
    std::string group_id_;
    std::map<std::uint16_t, std::uint16_t> pending_transitions_;
    bool downgraded_ = false;

    std::atomic<std::uint16_t> protocol_version_{0};
    std::atomic<bool> passthrough_{true};
    std::atomic<std::uint32_t> own_ssrc_{0};
};

}  // namespace kiln::discordvoice
