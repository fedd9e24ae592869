#include "discord/rest/rate_limiter.hpp"

#include <algorithm>

#include "discord/rest/rate_limit_headers.hpp"
#include "runtime/log.hpp"

namespace kiln::discord {
namespace {

constexpr std::string_view kCategory = "discord";
constexpr std::int64_t kDefaultRetryMs = 1000;

}  // namespace

RateLimiter::Permit::Permit(Permit&& other) noexcept
    : limiter_(other.limiter_),
      route_(std::move(other.route_)),
      reserved_key_(std::move(other.reserved_key_)),
      granted_(other.granted_) {
    other.limiter_ = nullptr;
    other.reserved_key_.clear();
    other.granted_ = false;
}

RateLimiter::Permit& RateLimiter::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        limiter_ = other.limiter_;
        route_ = std::move(other.route_);
        reserved_key_ = std::move(other.reserved_key_);
        granted_ = other.granted_;
        other.limiter_ = nullptr;
        other.reserved_key_.clear();
        other.granted_ = false;
    }
    return *this;
}

RateLimiter::Permit::~Permit() {
    release();
}

void RateLimiter::Permit::release() {
    if (limiter_ != nullptr)
        limiter_->release(*this);
    limiter_ = nullptr;
}

RateLimiter::RateLimiter() : RateLimiter(make_system_rate_limit_clock()) {}

RateLimiter::RateLimiter(std::shared_ptr<RateLimitClock> clock) : clock_(std::move(clock)) {}

std::string RateLimiter::bucket_key_locked(const Route& route) const {
    const auto learned = route_buckets_.find(route.key);
    std::string key = learned != route_buckets_.end() ? learned->second : route.key;
    key += ':';
    key += route.major;
    if (!route.token_scope.empty()) {
        key += ':';
        key += route.token_scope;
    }
    return key;
}

RateLimiter::BucketState* RateLimiter::find_bucket_locked(const std::string& key) {
    const auto found = buckets_.find(key);
    return found == buckets_.end() ? nullptr : &found->second;
}

namespace {

// Once the window Discord reported is over, the bucket is full again: as many requests as its
// limit (less those still unanswered) may go, or a single probe when the limit is unknown, whose
// answer tells the rest. The reset time is unknown again until the next answer.
template <typename Bucket>
void refill_if_window_over(Bucket& bucket, std::int64_t now, std::int64_t margin) {
    if (bucket.remaining < 0 || bucket.reset_at == 0 || now < bucket.reset_at + margin)
        return;
    const std::int32_t capacity = bucket.limit > 0 ? bucket.limit : 1;
    bucket.remaining = std::max(bucket.remaining, std::max(0, capacity - bucket.in_flight));
    bucket.reset_at = 0;
}

}  // namespace

RateLimiter::Permit RateLimiter::acquire(std::string_view method, std::string_view path) {
    Permit permit;
    permit.route_ = route_of(method, path);
    std::unique_lock lock(mutex_);
    std::int64_t announced = -1;  // the wait last written to the log
    for (;;) {
        const std::int64_t now = clock_->now_ms();
        const std::string key = bucket_key_locked(permit.route_);
        BucketState* bucket = find_bucket_locked(key);
        if (bucket != nullptr)
            refill_if_window_over(*bucket, now, kWaitMarginMs);

        std::int64_t until =
            global_until_ > 0 && now < global_until_ + kWaitMarginMs ? global_until_ : 0;
        bool await_answers = false;
        if (bucket != nullptr && bucket->remaining == 0) {
            if (bucket->reset_at != 0)
                until = std::max(until, bucket->reset_at);
            else if (bucket->in_flight > 0)
                await_answers = true;
        }
        if ((until > 0 || await_answers) && interrupted_)
            return Permit{};
        if (until > 0) {
            if (until != announced) {
                announced = until;
                logger().debug(kCategory, "Rate limit wait " + std::to_string(until - now) +
                                              " ms for " + permit.route_.key);
            }
            clock_->wait(lock, changed_, until + kWaitMarginMs);
            continue;
        }
        if (await_answers) {
            if (announced != 0) {
                announced = 0;
                logger().debug(kCategory,
                               "Rate limit wait for pending answers on " + permit.route_.key);
            }
            clock_->wait(lock, changed_, std::nullopt);
            continue;
        }
        if (bucket != nullptr && bucket->remaining >= 0 && !left_to_proxy_) {
            ++bucket->in_flight;
            if (bucket->remaining > 0)
                --bucket->remaining;
            permit.reserved_key_ = key;
        }
        permit.limiter_ = this;
        permit.granted_ = true;
        return permit;
    }
}

void RateLimiter::update(Permit& permit, const HttpResponse& response) {
    if (permit.limiter_ != this)
        return;
    const RateLimitHeaders headers = read_rate_limit_headers(response);
    const Route& route = permit.route_;
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock_->now_ms();
    release_locked(permit);
    permit.limiter_ = nullptr;

    if (!headers.bucket.empty())
        route_buckets_[route.key] = headers.bucket;
    const bool limited = response.status == 429;
    // Behind a REST proxy only a 429 holds requests back, for its retry period alone.
    const bool learn =
        left_to_proxy_ ? limited : headers.remaining >= 0 || headers.reset_after_ms > 0 || limited;
    if (learn) {
        BucketState& bucket = buckets_[bucket_key_locked(route)];
        if (!left_to_proxy_)
            learn_counts(bucket, headers, now);
        if (limited) {
            std::int64_t retry = headers.retry_after_ms;
            if (retry <= 0)
                retry = headers.reset_after_ms > 0 ? headers.reset_after_ms : kDefaultRetryMs;
            const std::int64_t until = now + retry;
            if (headers.global)
                global_until_ = std::max(global_until_, until);
            bucket.remaining = 0;
            bucket.reset_at = std::max(bucket.reset_at, until);
        }
    }
    sweep_locked(now);
    changed_.notify_all();
}

// Answers can arrive out of order: one that speaks of an older window than the bucket already
// knows is ignored, and one of the same window can only lower what is left (the later answer of
// two counts more requests). Reservations still unanswered may not have reached Discord when it
// counted, so they are taken off what it reports.
void RateLimiter::learn_counts(BucketState& bucket, const RateLimitHeaders& headers,
                               std::int64_t now) {
    if (headers.limit > 0)
        bucket.limit = headers.limit;
    bool same_window = false;
    if (headers.window_ms > 0 && bucket.window > 0) {
        if (headers.window_ms < bucket.window - kSameWindowMs)
            return;
        same_window = headers.window_ms <= bucket.window + kSameWindowMs;
    }
    if (headers.window_ms > 0 && !same_window)
        bucket.window = headers.window_ms;
    if (headers.remaining >= 0) {
        const std::int32_t left = std::max(0, headers.remaining - bucket.in_flight);
        bucket.remaining =
            same_window && bucket.remaining >= 0 ? std::min(bucket.remaining, left) : left;
    }
    if (headers.reset_after_ms > 0)
        bucket.reset_at = now + headers.reset_after_ms;
}

void RateLimiter::release_locked(Permit& permit) {
    if (permit.reserved_key_.empty())
        return;
    if (BucketState* bucket = find_bucket_locked(permit.reserved_key_)) {
        if (bucket->in_flight > 0)
            --bucket->in_flight;
    }
    permit.reserved_key_.clear();
}

// A request that got no answer: its reservation ends. The slot is not given back, because the
// request may still have reached Discord and been counted there.
void RateLimiter::release(Permit& permit) {
    std::lock_guard lock(mutex_);
    release_locked(permit);
    changed_.notify_all();
}

void RateLimiter::sweep_locked(std::int64_t now) {
    if (buckets_.size() <= kSweepThreshold || now < next_sweep_at_)
        return;
    next_sweep_at_ = now + kSweepIntervalMs;
    std::erase_if(buckets_, [now](const auto& entry) {
        const BucketState& bucket = entry.second;
        return bucket.in_flight == 0 &&
               (bucket.reset_at == 0 || now >= bucket.reset_at + kWaitMarginMs);
    });
}

void RateLimiter::leave_limits_to_proxy() {
    std::lock_guard lock(mutex_);
    left_to_proxy_ = true;
    changed_.notify_all();
}

bool RateLimiter::limits_left_to_proxy() const {
    std::lock_guard lock(mutex_);
    return left_to_proxy_;
}

void RateLimiter::interrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
}

void RateLimiter::resume() {
    std::lock_guard lock(mutex_);
    interrupted_ = false;
}

std::int64_t RateLimiter::global_until() const {
    std::lock_guard lock(mutex_);
    return global_until_;
}

std::size_t RateLimiter::bucket_count() const {
    std::lock_guard lock(mutex_);
    return buckets_.size();
}

}  // namespace kiln::discord
