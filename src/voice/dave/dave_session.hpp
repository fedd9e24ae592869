#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace kiln::discordvoice {

// What became of an MLS commit (binary opcode 29).
enum class DaveCommitOutcome { Accepted, Ignored, Failed };
// What became of an MLS welcome (binary opcode 30).
enum class DaveWelcomeOutcome { Accepted, Rejected };

// The DAVE end-to-end encryption state of one voice connection: the protocol version, the
// pending transitions, the users the voice gateway announced and which SSRC belongs to whom, and
// the frame encryption of our own audio and decryption of everyone else's.
//
// Protocol version 0 means no end-to-end encryption: frames pass through unchanged. This
// session does not join MLS groups yet: it keeps the version, transition and user bookkeeping
// that the voice connection drives, answers every MLS message as not handled (no key package,
// no commit-welcome, commits ignored, welcomes rejected), and while a non-zero version is in
// force it encrypts and decrypts nothing (the caller then sends silence and drops packets).
//
// Threads: the voice thread makes every call except encrypt, which runs on whichever thread
// sends, under the voice connection's send lock. protocol_version() is atomic and may be read
// anywhere. The user and SSRC tables have a lock of their own.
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
    bool passthrough() const { return passthrough_.load(); }

  private:
    void set_passthrough(bool on);

    mutable std::mutex mutex_;  // recognised_, ssrc_users_
    std::set<std::string> recognised_;
    std::map<std::uint32_t, std::string> ssrc_users_;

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
