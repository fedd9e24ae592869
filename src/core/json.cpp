// The JSON value and the object's member storage: construction, copying, reading and building.
#include "core/json.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>
#include <variant>

namespace kiln {

namespace {

constinit const Json kSharedNull;

bool key_less(const JsonObject::value_type& member, std::string_view key) {
    return std::string_view(member.first) < key;
}

// A member's position with the first eight bytes of its key as a big-endian number, so most
// comparisons while sorting are one integer comparison.
struct SortEntry {
    std::uint64_t prefix;
    std::uint32_t index;
};

std::uint64_t key_prefix(const std::string& key) {
    if (key.size() >= 8) {
        std::uint64_t prefix;
        std::memcpy(&prefix, key.data(), 8);
        if constexpr (std::endian::native == std::endian::little) {
            prefix = __builtin_bswap64(prefix);
        }
        return prefix;
    }
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        prefix |= static_cast<std::uint64_t>(static_cast<unsigned char>(key[i])) << (56 - 8 * i);
    }
    return prefix;
}

// Orders entries by key, and by position among equal keys so the first stays first.
class EntryOrder {
  public:
    explicit EntryOrder(const JsonObject::value_type* members) : members_(members) {}

    bool operator()(const SortEntry& a, const SortEntry& b) const {
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix;
        }
        int order = std::string_view(members_[a.index].first).compare(members_[b.index].first);
        return order < 0 || (order == 0 && a.index < b.index);
    }

  private:
    const JsonObject::value_type* members_;
};

bool strictly_sorted(const JsonObject::value_type* members, std::size_t count) {
    for (std::size_t i = 1; i < count; ++i) {
        if (!(std::string_view(members[i - 1].first) < std::string_view(members[i].first))) {
            return false;
        }
    }
    return true;
}

void sort_entries(SortEntry* entries, std::size_t count, const JsonObject::value_type* members) {
    EntryOrder less(members);
    if (count <= 24) {
        // Insertion sort: few comparisons and no overhead for the small objects that dominate
        // real payloads.
        for (std::size_t i = 1; i < count; ++i) {
            SortEntry current = entries[i];
            std::size_t j = i;
            while (j > 0 && less(current, entries[j - 1])) {
                entries[j] = entries[j - 1];
                --j;
            }
            entries[j] = current;
        }
        return;
    }
    std::sort(entries, entries + count, less);
}

}  // namespace

// --- JsonObject ---------------------------------------------------------------------------------

JsonObject::JsonObject(Storage members) {
    if (strictly_sorted(members.data(), members.size())) {
        members_ = std::move(members);
        return;
    }
    *this = from_range(members.data(), members.size());
}

JsonObject::JsonObject(std::initializer_list<value_type> members) : JsonObject(Storage(members)) {}

JsonObject JsonObject::from_range(value_type* first, std::size_t count) {
    JsonObject object;
    object.members_.reserve(count);
    if (strictly_sorted(first, count)) {
        for (std::size_t i = 0; i < count; ++i) {
            object.members_.push_back(std::move(first[i]));
        }
        return object;
    }
    // Member positions in key order; small objects sort them on the stack.
    constexpr std::size_t kSmall = 32;
    SortEntry small_entries[kSmall];
    std::vector<SortEntry> large_entries;
    SortEntry* entries = small_entries;
    if (count > kSmall) {
        large_entries.resize(count);
        entries = large_entries.data();
    }
    for (std::size_t i = 0; i < count; ++i) {
        entries[i] = {key_prefix(first[i].first), static_cast<std::uint32_t>(i)};
    }
    sort_entries(entries, count, first);
    for (std::size_t i = 0; i < count; ++i) {
        value_type& member = first[entries[i].index];
        if (!object.members_.empty() && object.members_.back().first == member.first) {
            continue;  // a later duplicate of a key already taken
        }
        object.members_.push_back(std::move(member));
    }
    return object;
}

JsonObject::iterator JsonObject::lower_bound(std::string_view key) {
    return std::lower_bound(members_.begin(), members_.end(), key, key_less);
}

JsonObject::const_iterator JsonObject::lower_bound(std::string_view key) const {
    return std::lower_bound(members_.begin(), members_.end(), key, key_less);
}

JsonObject::iterator JsonObject::find(std::string_view key) {
    auto it = lower_bound(key);
    return it != members_.end() && it->first == key ? it : members_.end();
}

JsonObject::const_iterator JsonObject::find(std::string_view key) const {
    auto it = lower_bound(key);
    return it != members_.end() && it->first == key ? it : members_.end();
}

bool JsonObject::contains(std::string_view key) const {
    return find(key) != members_.end();
}

Json& JsonObject::at(std::string_view key) {
    auto it = find(key);
    if (it == members_.end()) {
        throw std::out_of_range("JsonObject::at: no member " + std::string(key));
    }
    return it->second;
}

const Json& JsonObject::at(std::string_view key) const {
    auto it = find(key);
    if (it == members_.end()) {
        throw std::out_of_range("JsonObject::at: no member " + std::string(key));
    }
    return it->second;
}

Json& JsonObject::operator[](std::string_view key) {
    auto it = lower_bound(key);
    if (it == members_.end() || it->first != key) {
        it = members_.emplace(it, std::string(key), Json());
    }
    return it->second;
}

std::pair<JsonObject::iterator, bool> JsonObject::emplace(std::string key, Json value) {
    auto it = lower_bound(key);
    if (it != members_.end() && it->first == key) {
        return {it, false};
    }
    return {members_.emplace(it, std::move(key), std::move(value)), true};
}

std::pair<JsonObject::iterator, bool> JsonObject::insert(value_type&& member) {
    return emplace(std::move(member.first), std::move(member.second));
}

std::pair<JsonObject::iterator, bool> JsonObject::insert_or_assign(std::string key, Json value) {
    auto it = lower_bound(key);
    if (it != members_.end() && it->first == key) {
        it->second = std::move(value);
        return {it, false};
    }
    return {members_.emplace(it, std::move(key), std::move(value)), true};
}

JsonObject::size_type JsonObject::erase(std::string_view key) {
    auto it = find(key);
    if (it == members_.end()) {
        return 0;
    }
    members_.erase(it);
    return 1;
}

bool JsonObject::operator==(const JsonObject& other) const {
    return members_ == other.members_;
}

// --- Json: construction and lifetime ------------------------------------------------------------

Json::Json(std::string value) : type_(Type::String) {
    new (&payload_.string) std::string(std::move(value));
}

Json::Json(std::string_view value) : type_(Type::String) {
    new (&payload_.string) std::string(value);
}

Json::Json(const char* value) {
    if (value != nullptr) {  // a null pointer gives null rather than a crash
        type_ = Type::String;
        new (&payload_.string) std::string(value);
    }
}

Json::Json(Array value) : type_(Type::Array) {
    new (&payload_.array) Array(std::move(value));
}

Json::Json(Object value) : type_(Type::Object) {
    new (&payload_.object) Object(std::move(value));
}

Json::Json(const Json& other) {
    copy_from(other);
}

Json::Json(Json&& other) noexcept {
    move_from(other);
}

Json& Json::operator=(const Json& other) {
    if (this != &other) {
        Json copy(other);  // copy first: other may live inside this value
        destroy();
        move_from(copy);
    }
    return *this;
}

Json& Json::operator=(Json&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    if (type_ < Type::String) {
        move_from(other);  // nothing of ours to free, so other cannot live inside this value
        return *this;
    }
    {
        // other may be a member of this value, so take it out before destroying our content.
        Json taken;
        taken.move_from(other);
        destroy();
        move_from(taken);
    }
    return *this;
}

void Json::destroy_heavy() noexcept {
    switch (type_) {
        case Type::String:
            payload_.string.~basic_string();
            break;
        case Type::Array:
            payload_.array.~Array();
            break;
        case Type::Object:
            payload_.object.~Object();
            break;
        default:
            break;
    }
    type_ = Type::Null;
}

void Json::copy_from(const Json& other) {
    switch (other.type_) {
        case Type::String:
            new (&payload_.string) std::string(other.payload_.string);
            break;
        case Type::Array:
            new (&payload_.array) Array(other.payload_.array);
            break;
        case Type::Object:
            new (&payload_.object) Object(other.payload_.object);
            break;
        case Type::Bool:
            payload_.boolean = other.payload_.boolean;
            break;
        case Type::Number:
            payload_.number = other.payload_.number;
            break;
        case Type::Null:
            break;
    }
    type_ = other.type_;
    is_integer_ = other.is_integer_;
}

// Expects this value to hold nothing (null); leaves other null.
void Json::move_from(Json& other) noexcept {
    switch (other.type_) {
        case Type::String:
            new (&payload_.string) std::string(std::move(other.payload_.string));
            break;
        case Type::Array:
            new (&payload_.array) Array(std::move(other.payload_.array));
            break;
        case Type::Object:
            new (&payload_.object) Object(std::move(other.payload_.object));
            break;
        case Type::Bool:
            payload_.boolean = other.payload_.boolean;
            break;
        case Type::Number:
            payload_.number = other.payload_.number;
            break;
        case Type::Null:
            break;
    }
    type_ = other.type_;
    is_integer_ = other.is_integer_;
    other.destroy();
    other.type_ = Type::Null;
    other.is_integer_ = false;
}

const Json& Json::null_value() noexcept {
    return kSharedNull;
}

// --- Json: reading ------------------------------------------------------------------------------

const Json& Json::get(std::string_view key) const noexcept {
    if (type_ != Type::Object) {
        return kSharedNull;
    }
    auto it = payload_.object.find(key);
    return it == payload_.object.end() ? kSharedNull : it->second;
}

const Json& Json::at(std::size_t index) const noexcept {
    if (type_ != Type::Array || index >= payload_.array.size()) {
        return kSharedNull;
    }
    return payload_.array[index];
}

bool Json::contains(std::string_view key) const noexcept {
    return type_ == Type::Object && payload_.object.contains(key);
}

bool Json::get_bool(std::string_view key, bool fallback) const noexcept {
    const Json& member = get(key);
    return member.type_ == Type::Bool ? member.payload_.boolean : fallback;
}

std::int64_t Json::get_int(std::string_view key, std::int64_t fallback) const noexcept {
    const Json& member = get(key);
    return member.type_ == Type::Number ? member.as_int() : fallback;
}

std::string Json::get_string(std::string_view key, std::string fallback) const {
    const Json& member = get(key);
    return member.type_ == Type::String ? member.payload_.string : std::move(fallback);
}

namespace {

[[noreturn]] void wrong_kind() {
    throw std::bad_variant_access();
}

}  // namespace

std::int64_t json_truncate_to_int(double value) noexcept {
    if (!(value == value)) {
        return 0;
    }
    if (value >= 9223372036854775808.0) {
        return INT64_MAX;
    }
    if (value < -9223372036854775808.0) {
        return INT64_MIN;
    }
    return static_cast<std::int64_t>(value);
}

bool Json::as_bool() const {
    if (type_ != Type::Bool) {
        wrong_kind();
    }
    return payload_.boolean;
}

std::int64_t Json::as_int() const {
    if (type_ != Type::Number) {
        wrong_kind();
    }
    return is_integer_ ? payload_.number.integer : json_truncate_to_int(payload_.number.value);
}

double Json::as_double() const {
    if (type_ != Type::Number) {
        wrong_kind();
    }
    return payload_.number.value;
}

const std::string& Json::as_string() const {
    if (type_ != Type::String) {
        wrong_kind();
    }
    return payload_.string;
}

std::string& Json::as_string() {
    if (type_ != Type::String) {
        wrong_kind();
    }
    return payload_.string;
}

const Json::Array& Json::as_array() const {
    if (type_ != Type::Array) {
        wrong_kind();
    }
    return payload_.array;
}

Json::Array& Json::as_array() {
    if (type_ != Type::Array) {
        wrong_kind();
    }
    return payload_.array;
}

const Json::Object& Json::as_object() const {
    if (type_ != Type::Object) {
        wrong_kind();
    }
    return payload_.object;
}

Json::Object& Json::as_object() {
    if (type_ != Type::Object) {
        wrong_kind();
    }
    return payload_.object;
}

// --- Json: building -----------------------------------------------------------------------------

Json& Json::operator[](std::string_view key) {
    if (type_ != Type::Object) {
        *this = Json(Object{});
    }
    return payload_.object[key];
}

void Json::push_back(Json value) {
    if (type_ != Type::Array) {
        *this = Json(Array{});
    }
    payload_.array.push_back(std::move(value));
}

bool Json::operator==(const Json& other) const {
    if (type_ != other.type_) {
        return false;
    }
    switch (type_) {
        case Type::Null:
            return true;
        case Type::Bool:
            return payload_.boolean == other.payload_.boolean;
        case Type::Number:
            if (is_integer_ != other.is_integer_) {
                return false;
            }
            return is_integer_ ? payload_.number.integer == other.payload_.number.integer
                               : payload_.number.value == other.payload_.number.value;
        case Type::String:
            return payload_.string == other.payload_.string;
        case Type::Array:
            return payload_.array == other.payload_.array;
        case Type::Object:
            return payload_.object == other.payload_.object;
    }
    return false;
}

}  // namespace kiln
