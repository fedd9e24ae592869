#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/error.hpp"

namespace kiln {

class Json;

// Integer types that construct an integer JSON number (bool is not one of them).
template <typename T>
concept JsonInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// The members of a JSON object: a flat vector of (key, value) pairs kept sorted by plain byte
// comparison of the keys, each key at most once. Lookups are binary searches; iteration follows
// the key order. The interface mirrors std::map so callers can use it the same way. Keys must not
// be modified through iterators (that would break the order).
class JsonObject {
  public:
    using key_type = std::string;
    using mapped_type = Json;
    using value_type = std::pair<std::string, Json>;
    using Storage = std::vector<value_type>;
    using iterator = Storage::iterator;
    using const_iterator = Storage::const_iterator;
    using size_type = std::size_t;

    JsonObject() = default;
    // Takes members in any order; sorts them by key and keeps the first of duplicate keys.
    explicit JsonObject(Storage members);
    JsonObject(std::initializer_list<value_type> members);

    // Builds an object by moving the members of [first, first + count) in key order; of several
    // members with the same key only the first in the range is kept. The range is left moved-from.
    static JsonObject from_range(value_type* first, std::size_t count);

    bool empty() const noexcept;
    size_type size() const noexcept;
    iterator begin() noexcept { return members_.begin(); }
    iterator end() noexcept { return members_.end(); }
    const_iterator begin() const noexcept { return members_.begin(); }
    const_iterator end() const noexcept { return members_.end(); }
    const_iterator cbegin() const noexcept { return members_.cbegin(); }
    const_iterator cend() const noexcept { return members_.cend(); }

    iterator lower_bound(std::string_view key);
    const_iterator lower_bound(std::string_view key) const;
    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    bool contains(std::string_view key) const;
    size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }

    // The member for key; throws std::out_of_range when absent (like std::map::at).
    Json& at(std::string_view key);
    const Json& at(std::string_view key) const;
    // The member for key, inserting a null member when absent.
    Json& operator[](std::string_view key);

    // Inserts when the key is absent; an existing member is kept unchanged.
    std::pair<iterator, bool> emplace(std::string key, Json value);
    std::pair<iterator, bool> insert(value_type&& member);
    // Inserts, or replaces the value of an existing member.
    std::pair<iterator, bool> insert_or_assign(std::string key, Json value);

    size_type erase(std::string_view key);
    iterator erase(const_iterator position);
    void clear() noexcept;
    void reserve(size_type count);

    bool operator==(const JsonObject& other) const;

  private:
    friend class JsonTreeBuilder;

    Storage members_;
};

// The runtime's JSON value: null, boolean, number, string, array or object. A plain value type:
// copying copies deeply, moving leaves the source null.
//
// A number always holds a double; a number held as an integer (is_integer()) also holds its exact
// signed 64-bit value, and its double is that integer converted.
class Json {
  public:
    enum class Type : std::int32_t {
        Null = 0,
        Bool = 1,
        Number = 2,
        String = 3,
        Array = 4,
        Object = 5
    };
    using Array = std::vector<Json>;
    using Object = JsonObject;

    constexpr Json() noexcept {}
    constexpr Json(std::nullptr_t) noexcept {}
    Json(bool value) noexcept : type_(Type::Bool) { payload_.boolean = value; }
    // Any integer type; an unsigned value above the signed 64-bit range becomes a double.
    template <JsonInteger T>
    Json(T value) noexcept {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (value > static_cast<T>(INT64_MAX)) {
                set_double(static_cast<double>(value));
                return;
            }
        }
        set_integer(static_cast<std::int64_t>(value));
    }
    Json(double value) noexcept { set_double(value); }
    Json(std::string value);
    Json(std::string_view value);
    Json(const char* value);
    Json(Array value);
    Json(Object value);

    // An empty object and an empty array.
    static Json object() { return Json(Object{}); }
    static Json array() { return Json(Array{}); }

    Json(const Json& other);
    Json(Json&& other) noexcept;
    Json& operator=(const Json& other);
    Json& operator=(Json&& other) noexcept;
    ~Json() { destroy(); }

    // The one immutable null value that lookups return when they find nothing.
    static const Json& null_value() noexcept;

    Type type() const noexcept { return type_; }
    bool is_null() const noexcept { return type_ == Type::Null; }
    bool is_bool() const noexcept { return type_ == Type::Bool; }
    bool is_number() const noexcept { return type_ == Type::Number; }
    bool is_string() const noexcept { return type_ == Type::String; }
    bool is_array() const noexcept { return type_ == Type::Array; }
    bool is_object() const noexcept { return type_ == Type::Object; }
    // True for a number held as an exact 64-bit integer.
    bool is_integer() const noexcept { return type_ == Type::Number && is_integer_; }

    // Lenient reading: never throws, falls back on anything missing or of another kind.
    const Json& get(std::string_view key) const noexcept;
    const Json& at(std::size_t index) const noexcept;
    bool contains(std::string_view key) const noexcept;
    bool get_bool(std::string_view key, bool fallback) const noexcept;
    std::int64_t get_int(std::string_view key, std::int64_t fallback) const noexcept;
    std::string get_string(std::string_view key, std::string fallback) const;

    // Strict reading: the payload of that kind. On a value of another kind these throw
    // std::bad_variant_access, which marks a programming error, never bad input.
    bool as_bool() const;
    // The integer of an integer number, otherwise the double truncated toward zero.
    std::int64_t as_int() const;
    double as_double() const;
    const std::string& as_string() const;
    std::string& as_string();
    const Array& as_array() const;
    Array& as_array();
    const Object& as_object() const;
    Object& as_object();

    // Building: a value that is not an object (resp. array) is first replaced by an empty one.
    Json& operator[](std::string_view key);
    void push_back(Json value);

    // Parses a complete JSON text. error is reset first; on failure it holds a json error with
    // the reason and byte position, and null is returned. Never throws on bad input.
    static Json parse(std::string_view text, Error& error);

    // Serialises compactly (no whitespace) or, with pretty, indented by two spaces per level.
    std::string dump(bool pretty = false) const;
    // Appends the serialisation to out.
    void dump_to(std::string& out, bool pretty = false) const;

    // Deep equality; numbers are equal when both are integers with the same value, or both are
    // doubles that compare equal.
    bool operator==(const Json& other) const;

  private:
    friend class JsonTreeBuilder;

    // A number keeps its double and, when it is an integer, the exact integer as well.
    struct Number {
        double value;
        std::int64_t integer;
    };

    // The payload; type_ tells which member is alive. Kept at 32 bytes (the size of a string)
    // so a value takes 40 bytes.
    union Payload {
        bool boolean;
        Number number;
        std::string string;
        Array array;
        Object object;

        constexpr Payload() noexcept : boolean(false) {}
        ~Payload() {}
    };

    void set_integer(std::int64_t value) noexcept {
        type_ = Type::Number;
        is_integer_ = true;
        payload_.number = {static_cast<double>(value), value};
    }
    void set_double(double value) noexcept {
        type_ = Type::Number;
        is_integer_ = false;
        payload_.number = {value, 0};
    }
    void destroy() noexcept {
        if (type_ >= Type::String) {
            destroy_heavy();
        }
    }
    void destroy_heavy() noexcept;
    void copy_from(const Json& other);
    void move_from(Json& other) noexcept;

    Type type_ = Type::Null;
    bool is_integer_ = false;
    Payload payload_;
};

// The double truncated toward zero, saturated at the ends of the 64-bit range; NaN gives 0. This
// is how an integer is read from a number that is not held as one.
std::int64_t json_truncate_to_int(double value) noexcept;

// Members of JsonObject that need Json to be complete.
inline bool JsonObject::empty() const noexcept {
    return members_.empty();
}
inline JsonObject::size_type JsonObject::size() const noexcept {
    return members_.size();
}
inline JsonObject::iterator JsonObject::erase(const_iterator position) {
    return members_.erase(position);
}
inline void JsonObject::clear() noexcept {
    members_.clear();
}
inline void JsonObject::reserve(size_type count) {
    members_.reserve(count);
}

}  // namespace kiln
