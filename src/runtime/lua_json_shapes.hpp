#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace kiln {

// The object shapes met while converting JSON documents to Lua tables, with the Lua strings of
// their keys, so converting the next object of a known shape pushes each key from a table instead
// of hashing and interning its bytes again, and knows without looking which keys repeat an
// earlier one.
//
// A shape is the sequence of keys of an object so far, in text order. Shapes form a tree: each
// key knows the keys that have followed it, and the first keys of the objects found as its value
// (or as elements of its array value), so objects are matched in the context where they occur and
// a payload of a stable form walks one path without a miss. The tree only grows, up to a fixed
// number of keys; objects that do not fit are converted without it.
//
// Owned by whoever owns the conversions (a client handle), used on the Lua thread only. It holds
// one registry reference; release() drops it before the Lua state goes away (a conversion under
// way may finish; the next one starts with no shapes).
class LuaJsonShapes {
  public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    // Most keys remembered, and most alternatives tried at one position of a shape.
    static constexpr std::size_t kDefaultMaxKeys = 4096;
    static constexpr int kMaxAlternatives = 32;

    struct Key {
        std::string bytes;
        std::uint32_t parent;     // the key before it in its shape, or kNone
        std::uint32_t following;  // the first of the keys that have followed it
        std::uint32_t sibling;    // the next key met at the same position of a shape
        std::uint32_t nested;     // the first of the first keys of objects in its value
        bool duplicate;           // an earlier key of its shape has the same bytes
    };

    explicit LuaJsonShapes(std::size_t max_keys = kDefaultMaxKeys);
    ~LuaJsonShapes() = default;
    LuaJsonShapes(const LuaJsonShapes&) = delete;
    LuaJsonShapes& operator=(const LuaJsonShapes&) = delete;

    // Pushes the table of key strings (made on first use); conversions push keys from it.
    void push_strings(lua_State* L);
    // Drops the table's registry reference.
    void release(lua_State* L);

    // The key `bytes` at the position after `*chain`'s owner: found among the alternatives that
    // start at `*chain`, or added there (its string stored into the table at `strings`, a stack
    // index). kNone when it is not known and cannot be added.
    std::uint32_t find(lua_State* L, int strings, std::uint32_t* chain, std::uint32_t parent,
                       std::string_view bytes) {
        int tried = 0;
        for (std::uint32_t k = *chain; k != kNone; k = keys_[k].sibling) {
            if (same_bytes(keys_[k].bytes, bytes)) {
                return k;
            }
            if (++tried == kMaxAlternatives) {
                return kNone;
            }
        }
        return add(L, strings, chain, parent, bytes);
    }

    // The chain heads: first keys of top-level objects, keys following `key`, first keys of the
    // objects in `key`'s value.
    std::uint32_t* top() { return &top_; }
    std::uint32_t* following(std::uint32_t key) { return &keys_[key].following; }
    std::uint32_t* nested(std::uint32_t key) { return &keys_[key].nested; }
    const Key& key(std::uint32_t index) const { return keys_[index]; }
    std::size_t size() const { return keys_.size(); }

  private:
    // Equal bytes. Keys are short, so words are compared in place rather than through a call to
    // memcmp; every load stays inside both strings.
    static bool same_bytes(const std::string& known, std::string_view bytes) {
        const std::size_t n = bytes.size();
        if (known.size() != n) {
            return false;
        }
        const char* a = known.data();
        const char* b = bytes.data();
        if (n >= 8) {
            for (std::size_t i = 0; i + 8 < n; i += 8) {
                if (load64(a + i) != load64(b + i)) {
                    return false;
                }
            }
            return load64(a + n - 8) == load64(b + n - 8);
        }
        if (n >= 4) {
            return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) {
                return false;
            }
        }
        return true;
    }
    static std::uint64_t load64(const char* p) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
    }
    static std::uint32_t load32(const char* p) {
        std::uint32_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
    }

    std::uint32_t add(lua_State* L, int strings, std::uint32_t* chain, std::uint32_t parent,
                      std::string_view bytes);

    std::size_t max_keys_;
    std::vector<Key> keys_;
    std::uint32_t top_ = kNone;
    int strings_ref_;
};

}  // namespace kiln
