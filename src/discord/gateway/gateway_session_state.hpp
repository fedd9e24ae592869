#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/json.hpp"

namespace kiln::discord {

// What a gateway session remembers across its connections: the bot's identity and shard, the
// presence for the next Identify, and what a Resume needs (session id, resume URL, last
// sequence number, whether Discord still allows resuming). Any thread; the token and intents
// are set before the session thread starts and stay unchanged while it runs.
class GatewaySessionState {
  public:
    // A new session (the previous one was closed with 1000): stores the identity and forgets
    // every resume detail. Not while a session thread runs.
    void begin(std::string token, std::int64_t intents);
    const std::string& token() const { return token_; }
    std::int64_t intents() const { return intents_; }

    void set_shard(int shard_id, int shard_count);
    struct Shard {
        int id = -1;
        int count = 0;
    };
    Shard shard() const;
    void set_presence(Json presence);

    // The presence (null when none was set) and shard for an Identify, which also starts the
    // numbering of events afresh.
    struct Identity {
        Json presence;
        Shard shard;
    };
    Identity begin_identify();
    // The session id and last sequence number (-1: none) for a Resume.
    struct ResumePoint {
        std::string session_id;
        std::int64_t sequence = -1;
    };
    ResumePoint resume_point() const;

    void record_sequence(std::int64_t sequence);
    // The last sequence number, -1 when none was received.
    std::int64_t sequence() const;
    // READY: the session's id and resume URL; the session can be resumed from now on.
    void record_ready(std::string session_id, std::string resume_gateway_url);
    void set_resumable(bool resumable);
    // A payload that could not be parsed was skipped; `fingerprint` tells it from others. Returns
    // whether the last one skipped in this session had the same fingerprint.
    bool record_skipped_payload(std::uint64_t fingerprint);
    // A Resume is possible: Discord allows it and READY named the session.
    bool can_resume() const;
    // The URL to resume at, when a Resume is possible and READY named one; "" otherwise.
    std::string resume_url() const;

  private:
    std::string token_;
    std::int64_t intents_ = 0;

    mutable std::mutex mutex_;
    std::string session_id_;
    std::string resume_gateway_url_;
    std::int64_t sequence_ = -1;
    Json presence_;
    Shard shard_;
    bool resumable_ = false;
    bool skipped_any_ = false;
    std::uint64_t skipped_fingerprint_ = 0;
};

}  // namespace kiln::discord
