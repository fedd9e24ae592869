#include "json_payloads.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace kiln::bench {

namespace {

// A small linear congruential generator: the same payloads on every run and machine.
class Random {
  public:
    std::uint64_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return state_ >> 33;
    }
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }

  private:
    std::uint64_t state_ = 0x5EED;
};

// Appends JSON text piece by piece; the caller writes the punctuation.
class Text {
  public:
    explicit Text(Random& random) : random_(random) {}

    Text& raw(const std::string& text) {
        out_ += text;
        return *this;
    }
    Text& key(const char* name) {
        out_ += '"';
        out_ += name;
        out_ += "\":";
        return *this;
    }
    Text& str(const std::string& value) {
        out_ += '"';
        out_ += value;
        out_ += '"';
        return *this;
    }
    Text& snowflake() {
        return str(std::to_string(1000000000000000000ULL + random_.below(99999999999999999ULL)));
    }
    Text& number(std::uint64_t value) {
        out_ += std::to_string(value);
        return *this;
    }
    Text& boolean(bool value) {
        out_ += value ? "true" : "false";
        return *this;
    }
    Text& hash() {
        static const char kHex[] = "0123456789abcdef";
        std::string value;
        for (int i = 0; i < 32; ++i) {
            value += kHex[random_.below(16)];
        }
        return str(value);
    }
    Text& word() {
        static const char* const kWords[] = {"nova",   "ember",   "quartz", "lumen", "drift",
                                             "cobalt", "saffron", "tundra", "pixel", "harbor"};
        return str(std::string(kWords[random_.below(10)]) + "_" +
                   std::to_string(random_.below(10000)));
    }
    Text& timestamp() {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "20%02d-%02d-%02dT%02d:%02d:%02d.%06d+00:00",
                      static_cast<int>(15 + random_.below(10)),
                      static_cast<int>(1 + random_.below(12)),
                      static_cast<int>(1 + random_.below(28)), static_cast<int>(random_.below(24)),
                      static_cast<int>(random_.below(60)), static_cast<int>(random_.below(60)),
                      static_cast<int>(random_.below(1000000)));
        return str(buffer);
    }
    std::string take() { return std::move(out_); }

  private:
    Random& random_;
    std::string out_;
};

void user(Text& t) {
    t.raw("{").key("username").word().raw(",").key("public_flags").number(0).raw(",");
    t.key("id").snowflake().raw(",").key("global_name").word().raw(",");
    t.key("discriminator").str("0").raw(",").key("avatar_decoration_data").raw("null,");
    t.key("avatar").hash().raw(",").key("bot").boolean(false).raw("}");
}

void role_ids(Text& t, Random& random) {
    t.raw("[");
    std::uint64_t count = 1 + random.below(6);
    for (std::uint64_t i = 0; i < count; ++i) {
        t.raw(i ? "," : "").snowflake();
    }
    t.raw("]");
}

void member(Text& t, Random& random, bool with_user) {
    t.raw("{");
    if (with_user) {
        t.key("user");
        user(t);
        t.raw(",");
    }
    t.key("roles");
    role_ids(t, random);
    t.raw(",").key("premium_since").raw("null,").key("pending").boolean(false).raw(",");
    t.key("nick")
        .raw(random.chance(30) ? "\"Nick \\u00e9\\u00e8 \\ud83d\\ude00\"" : "null")
        .raw(",");
    t.key("mute").boolean(false).raw(",").key("joined_at").timestamp().raw(",");
    t.key("flags").number(0).raw(",").key("deaf").boolean(false).raw(",");
    t.key("communication_disabled_until").raw("null,").key("avatar").raw("null}");
}

void embed(Text& t, Random& random) {
    t.raw("{").key("type").str("rich").raw(",").key("title").str(
        "Server status: all systems nominal");
    t.raw(",")
        .key("description")
        .str(
            "Uptime 99.98% over the last 30 days.\\nLatency p50 42 ms, p99 180 ms.\\n"
            "Next maintenance window: Sunday 02:00 UTC \\u2014 expect short \\\"blips\\\".");
    t.raw(",").key("color").number(5814783).raw(",").key("fields").raw("[");
    for (int i = 0; i < 4; ++i) {
        t.raw(i ? "," : "").raw("{").key("name").word().raw(",").key("value").word();
        t.raw(",").key("inline").boolean(random.chance(50)).raw("}");
    }
    t.raw("],").key("footer").raw("{").key("text").str("Monitored by the status bot");
    t.raw(",").key("icon_url").str("https://cdn.discordapp.com/embed/avatars/0.png").raw("}");
    t.raw(",").key("timestamp").timestamp().raw("}");
}

void channel(Text& t, Random& random, std::uint64_t position) {
    t.raw("{").key("version").number(1700000000000ULL + random.below(1000000000)).raw(",");
    t.key("type").number(random.below(3) == 0 ? 2 : 0).raw(",").key("topic");
    if (random.chance(50)) {
        t.str("Talk about anything \\u2014 be nice, no spam, read #rules first.");
    } else {
        t.raw("null");
    }
    t.raw(",").key("rate_limit_per_user").number(random.below(3) * 5).raw(",");
    t.key("position").number(position).raw(",").key("permission_overwrites").raw("[");
    std::uint64_t overwrites = random.below(4);
    for (std::uint64_t i = 0; i < overwrites; ++i) {
        t.raw(i ? "," : "").raw("{").key("type").number(random.below(2)).raw(",");
        t.key("id").snowflake().raw(",").key("deny").str(std::to_string(random.below(1ULL << 40)));
        t.raw(",").key("allow").str(std::to_string(random.below(1ULL << 40))).raw("}");
    }
    t.raw("],").key("parent_id").snowflake().raw(",").key("nsfw").boolean(false).raw(",");
    t.key("name").word().raw(",").key("last_message_id").snowflake().raw(",");
    t.key("id").snowflake().raw(",").key("flags").number(0).raw("}");
}

void role(Text& t, Random& random, std::uint64_t position) {
    t.raw("{").key("version").number(1700000000000ULL + random.below(1000000000)).raw(",");
    t.key("unicode_emoji").raw("null,").key("tags").raw("{},").key("position").number(position);
    t.raw(",").key("permissions").str(std::to_string(random.below(1ULL << 50))).raw(",");
    t.key("name").word().raw(",").key("mentionable").boolean(random.chance(20)).raw(",");
    t.key("managed").boolean(false).raw(",").key("id").snowflake().raw(",");
    t.key("icon").raw("null,").key("hoist").boolean(random.chance(30)).raw(",");
    t.key("flags").number(0).raw(",").key("color").number(random.below(0xFFFFFF)).raw("}");
}

void presence(Text& t, Random& random) {
    static const char* const kStatuses[] = {"online", "idle", "dnd"};
    const char* status = kStatuses[random.below(3)];
    t.raw("{").key("user").raw("{").key("id").snowflake().raw("},").key("status").str(status);
    t.raw(",").key("client_status").raw("{").key("desktop").str(status).raw("},");
    t.key("activities").raw("[");
    if (random.chance(40)) {
        t.raw("{").key("type").number(0).raw(",").key("name").word().raw(",");
        t.key("id")
            .hash()
            .raw(",")
            .key("created_at")
            .number(1700000000000ULL + random.below(1000000000));
        t.raw(",")
            .key("timestamps")
            .raw("{")
            .key("start")
            .number(1700000000000ULL + random.below(1000000000));
        t.raw("}}");
    }
    t.raw("]}");
}

}  // namespace

std::string message_create_payload() {
    Random random;
    Text t(random);
    t.raw("{").key("t").str("MESSAGE_CREATE").raw(",").key("s").number(42).raw(",");
    t.key("op").number(0).raw(",").key("d").raw("{");
    t.key("type").number(0).raw(",").key("tts").boolean(false).raw(",");
    t.key("timestamp").timestamp().raw(",").key("referenced_message").raw("null,");
    t.key("pinned").boolean(false).raw(",").key("nonce").snowflake().raw(",");
    t.key("mentions").raw("[");
    user(t);
    t.raw("],").key("mention_roles").raw("[").snowflake().raw("],");
    t.key("mention_everyone").boolean(false).raw(",").key("member");
    member(t, random, false);
    t.raw(",").key("id").snowflake().raw(",").key("flags").number(0).raw(",");
    t.key("embeds").raw("[");
    embed(t, random);
    t.raw("],").key("edited_timestamp").raw("null,");
    t.key("content").str(
        "Hey <@1100000000000000001>, the deploy finished \\u2705 \\u2014 "
        "see the \\\"status\\\" embed below.\\nThanks! \\ud83d\\ude80");
    t.raw(",").key("components").raw("[],").key("channel_id").snowflake().raw(",");
    t.key("author");
    user(t);
    t.raw(",").key("attachments").raw("[],").key("guild_id").snowflake().raw("}}");
    return t.take();
}

std::string guild_create_payload() {
    Random random;
    Text t(random);
    t.raw("{").key("t").str("GUILD_CREATE").raw(",").key("s").number(2).raw(",");
    t.key("op").number(0).raw(",").key("d").raw("{");
    t.key("id").snowflake().raw(",").key("name").str("The Large Test Guild").raw(",");
    t.key("member_count").number(2400).raw(",").key("large").boolean(true).raw(",");
    t.key("joined_at")
        .timestamp()
        .raw(",")
        .key("features")
        .raw("[\"COMMUNITY\",\"NEWS\",\"ANIMATED_ICON\"],");
    t.key("roles").raw("[");
    for (std::uint64_t i = 0; i < 120; ++i) {
        t.raw(i ? "," : "");
        role(t, random, i);
    }
    t.raw("],").key("emojis").raw("[");
    for (int i = 0; i < 60; ++i) {
        t.raw(i ? "," : "").raw("{").key("version").number(0).raw(",").key("roles").raw("[],");
        t.key("require_colons").boolean(true).raw(",").key("name").word().raw(",");
        t.key("managed").boolean(false).raw(",").key("id").snowflake().raw(",");
        t.key("available")
            .boolean(true)
            .raw(",")
            .key("animated")
            .boolean(random.chance(20))
            .raw("}");
    }
    t.raw("],").key("channels").raw("[");
    for (std::uint64_t i = 0; i < 250; ++i) {
        t.raw(i ? "," : "");
        channel(t, random, i);
    }
    t.raw("],").key("presences").raw("[");
    for (int i = 0; i < 700; ++i) {
        t.raw(i ? "," : "");
        presence(t, random);
    }
    t.raw("],").key("members").raw("[");
    for (int i = 0; i < 1600; ++i) {
        t.raw(i ? "," : "");
        member(t, random, true);
    }
    t.raw("],").key("voice_states").raw("[],").key("threads").raw("[],");
    t.key("stage_instances").raw("[],").key("guild_scheduled_events").raw("[]}}");
    return t.take();
}

}  // namespace kiln::bench
