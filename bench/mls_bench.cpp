// MLS for DAVE: our mls::Session against @snazzah/davey, driven through
// tests/fakes/dave-mls-driver.js (which times davey's calls inside Node, so pipes and hex do not
// count), for groups of 2, 8 and 25 members. In each round and size, each side builds a group
// where all measured roles are its own (committer, follower, joiner; the other members' leaves
// come from davey key packages) and times:
//   add commit made      process_proposals with one Add: our commit and its Welcome
//   add commit followed  another member processes that commit
//   Welcome processed    the new member joins (tree and signature checks included)
//   remove commit made   process_proposals with one Remove: a commit with an UpdatePath
//   remove followed      another member processes it
// The sides alternate round by round. Printed: each side's median in milliseconds and the median
// (min-max) of the per-round ratios ours / davey.
//   mls_bench [ROUNDS]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "unit/voice/mls/dave_mls_driver.hpp"
#include "voice/mls/framing.hpp"
#include "voice/mls/session.hpp"

namespace {

namespace mls = kiln::discordvoice::mls;
using kiln::Json;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kChannel = 1234567890123456789ull;
constexpr int kOperations = 5;
const char* const kOperationNames[kOperations] = {"add commit made", "add commit followed",
                                                  "Welcome processed", "remove commit made",
                                                  "remove followed"};
using Times = std::array<double, kOperations>;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "mls_bench: %s\n", message.c_str());
    std::exit(1);
}

std::string hex(mls::ByteView bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

mls::Bytes unhex(const std::string& text) {
    mls::Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void split(const mls::Bytes& payload, mls::Bytes& commit, mls::Bytes& welcome) {
    mls::Reader in(payload);
    mls::MlsMessage message;
    if (!message.decode(in))
        die("unreadable op 28 payload");
    const auto cut = static_cast<std::ptrdiff_t>(in.position());
    commit.assign(payload.begin(), payload.begin() + cut);
    welcome.assign(payload.begin() + cut, payload.end());
}

class Bench {
  public:
    Bench() {
        if (!driver_.started())
            die(driver_.error());
    }

    Times ours(int size) {
        Times times{};
        const Users users = next_users(size);
        mls::Bytes committer_kp, follower_kp, joiner_kp;
        auto committer = our_member(users.committer, committer_kp);
        auto follower = our_member(users.follower, follower_kp);
        auto joiner = our_member(users.joiner, joiner_kp);

        std::vector<std::string> key_packages{hex(follower_kp)};
        for (std::uint64_t user : users.others)
            key_packages.push_back(davey_key_package(user));
        mls::Bytes commit, welcome;
        our_commit(*committer, add_payload(0, key_packages), users, commit, welcome);
        accept(*committer, commit);
        if (follower->process_welcome(welcome, users.all))
            die("our follower could not join");

        const mls::Bytes add = unhex(add_payload(1, {hex(joiner_kp)}));
        auto start = Clock::now();
        our_commit(*committer, add, users, commit, welcome);
        times[0] = ms_since(start);
        follow(*follower, add, users, commit, times[1]);
        accept(*committer, commit);
        start = Clock::now();
        if (joiner->process_welcome(welcome, users.all))
            die("our joiner could not join");
        times[2] = ms_since(start);

        const mls::Bytes remove = unhex(remove_payload(2, static_cast<std::uint32_t>(size)));
        start = Clock::now();
        our_commit(*committer, remove, users, commit, welcome);
        times[3] = ms_since(start);
        follow(*follower, remove, users, commit, times[4]);
        return times;
    }

    Times davey(int size) {
        Times times{};
        const Users users = next_users(size);
        const std::string committer = davey_member(users.committer);
        const std::string follower = davey_member(users.follower);
        const std::string joiner = davey_member(users.joiner);

        std::vector<std::string> key_packages{key_package_of(follower)};
        for (std::uint64_t user : users.others)
            key_packages.push_back(davey_key_package(user));
        Json answer =
            davey_call("proposals", committer, "payload", add_payload(0, key_packages), users);
        davey_call("commit", committer, "commit", answer.get_string("commit", ""), users);
        davey_call("welcome", follower, "welcome", answer.get_string("welcome", ""), users);

        const std::string add = add_payload(1, {key_package_of(joiner)});
        answer = davey_call("proposals", committer, "payload", add, users);
        times[0] = answer.get("ms").as_double();
        const std::string commit = answer.get_string("commit", "");
        davey_call("proposals", follower, "payload", add, users);
        times[1] = davey_call("commit", follower, "commit", commit, users).get("ms").as_double();
        davey_call("commit", committer, "commit", commit, users);
        times[2] = davey_call("welcome", joiner, "welcome", answer.get_string("welcome", ""), users)
                       .get("ms")
                       .as_double();

        const std::string remove = remove_payload(2, static_cast<std::uint32_t>(size));
        answer = davey_call("proposals", committer, "payload", remove, users);
        times[3] = answer.get("ms").as_double();
        davey_call("proposals", follower, "payload", remove, users);
        times[4] = davey_call("commit", follower, "commit", answer.get_string("commit", ""), users)
                       .get("ms")
                       .as_double();
        return times;
    }

  private:
    struct Users {
        std::uint64_t committer = 0;
        std::uint64_t follower = 0;
        std::uint64_t joiner = 0;
        std::vector<std::uint64_t> others;  // size - 2 members that only hold leaves
        std::set<std::uint64_t> all;
    };

    Users next_users(int size) {
        Users users;
        users.committer = next_user_++;
        users.follower = next_user_++;
        users.joiner = next_user_++;
        for (int i = 2; i < size; ++i)
            users.others.push_back(next_user_++);
        users.all = {users.committer, users.follower, users.joiner};
        users.all.insert(users.others.begin(), users.others.end());
        return users;
    }

    Json call(const Json& command) {
        Json answer = driver_.call(command);
        if (!answer.get_bool("ok", false))
            die(command.dump().substr(0, 200) + " -> " + answer.dump());
        return answer;
    }

    std::string davey_member(std::uint64_t user) {
        const std::string name = "m" + std::to_string(user);
        Json c = Json::object();
        c["cmd"] = "member";
        c["name"] = name;
        c["user_id"] = std::to_string(user);
        c["channel_id"] = std::to_string(kChannel);
        call(c);
        return name;
    }

    std::string key_package_of(const std::string& name) {
        Json c = Json::object();
        c["cmd"] = "key_package";
        c["name"] = name;
        return call(c).get_string("key_package", "");
    }

    std::string davey_key_package(std::uint64_t user) { return key_package_of(davey_member(user)); }

    Json davey_call(const char* cmd, const std::string& name, const char* field,
                    const std::string& value, const Users& users) {
        Json c = Json::object();
        c["cmd"] = cmd;
        c["name"] = name;
        c[field] = value;
        Json recognised = Json::array();
        for (std::uint64_t user : users.all)
            recognised.push_back(std::to_string(user));
        c["recognized"] = recognised;
        return call(c);
    }

    std::string add_payload(std::uint64_t epoch, const std::vector<std::string>& key_packages) {
        Json c = Json::object();
        c["cmd"] = "add";
        c["group_id"] = std::to_string(kChannel);
        c["epoch"] = static_cast<std::int64_t>(epoch);
        Json list = Json::array();
        for (const auto& kp : key_packages)
            list.push_back(kp);
        c["key_packages"] = list;
        return call(c).get_string("payload", "");
    }

    std::string remove_payload(std::uint64_t epoch, std::uint32_t leaf) {
        Json c = Json::object();
        c["cmd"] = "remove";
        c["group_id"] = std::to_string(kChannel);
        c["epoch"] = static_cast<std::int64_t>(epoch);
        Json leaves = Json::array();
        leaves.push_back(static_cast<std::int64_t>(leaf));
        c["leaves"] = leaves;
        return call(c).get_string("payload", "");
    }

    std::unique_ptr<mls::Session> our_member(std::uint64_t user, mls::Bytes& key_package) {
        auto session = std::make_unique<mls::Session>();
        if (session->init(1, kChannel, user) || session->key_package(key_package) ||
            session->set_external_sender(unhex(driver_.external_sender()))) {
            die("cannot set up our member");
        }
        return session;
    }

    void our_commit(mls::Session& committer, const std::string& payload, const Users& users,
                    mls::Bytes& commit, mls::Bytes& welcome) {
        our_commit(committer, unhex(payload), users, commit, welcome);
    }

    void our_commit(mls::Session& committer, const mls::Bytes& payload, const Users& users,
                    mls::Bytes& commit, mls::Bytes& welcome) {
        std::optional<mls::Bytes> out;
        if (const kiln::Error error = committer.process_proposals(payload, users.all, out))
            die("our commit failed: " + error.message);
        if (!out)
            die("no commit");
        split(*out, commit, welcome);
    }

    static void accept(mls::Session& session, const mls::Bytes& commit) {
        kiln::Error error;
        if (session.process_commit(commit, error) != mls::CommitOutcome::accepted)
            die("commit not accepted: " + error.message);
    }

    static void follow(mls::Session& follower, const mls::Bytes& proposals, const Users& users,
                       const mls::Bytes& commit, double& ms) {
        std::optional<mls::Bytes> own;
        if (const kiln::Error error = follower.process_proposals(proposals, users.all, own))
            die("our follower refused the proposals: " + error.message);
        const auto start = Clock::now();
        accept(follower, commit);
        ms = ms_since(start);
    }

    kiln::mls_test::DaveMlsDriver driver_;
    std::uint64_t next_user_ = 100000;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    Bench bench;
    std::printf("MLS (DAVE) ours vs @snazzah/davey, %d rounds, milliseconds\n", rounds);
    std::printf("%-8s %-20s %10s %10s   %s\n", "members", "operation", "ours", "davey",
                "ours/davey median (min-max)");
    for (int size : {2, 8, 25}) {
        std::array<std::vector<double>, kOperations> ours, davey, ratios;
        for (int round = 0; round < rounds; ++round) {
            Times a{}, b{};
            if (round % 2 == 0) {
                a = bench.ours(size);
                b = bench.davey(size);
            } else {
                b = bench.davey(size);
                a = bench.ours(size);
            }
            for (int op = 0; op < kOperations; ++op) {
                ours[op].push_back(a[op]);
                davey[op].push_back(b[op]);
                ratios[op].push_back(b[op] > 0 ? a[op] / b[op] : 0);
            }
        }
        for (int op = 0; op < kOperations; ++op) {
            const auto [lo, hi] = std::minmax_element(ratios[op].begin(), ratios[op].end());
            std::printf("%-8d %-20s %10.3f %10.3f   %.2f (%.2f-%.2f)\n", size, kOperationNames[op],
                        median(ours[op]), median(davey[op]), median(ratios[op]), *lo, *hi);
        }
    }
    return 0;
}
