// Builds a Json tree from a parsed document. Every container is allocated once at its final size
// and every value is constructed in place. An object's members are put in key order (and the
// later of duplicate keys dropped) before any of them is built, by sorting small entries that
// point at the keys in the document.
//
// Payloads repeat the same object shapes many times (every member of a guild has the same keys in
// the same order), so the order found for a shape is remembered: a small table maps the sequence
// of key prefixes to the sorted order, and an object whose prefixes match a remembered sequence
// is not sorted again. Only sequences whose prefixes are all different are remembered: their
// order depends on the prefixes alone, and they hold no duplicate keys.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "core/json_document.hpp"

namespace kiln {

class JsonTreeBuilder {
  public:
    explicit JsonTreeBuilder(const JsonDocument& document)
        : document_(document),
          text_end_(document.text_ + document.text_size_),
          decoded_end_(document.decoded_.data() + document.decoded_.size()) {
        for (Shape& shape : shapes_) {
            shape.count = 0;
        }
    }

    // Builds the value of node into out, which must be null.
    void build(Json& out, const JsonNode* node);

  private:
    // A member of the object being built: the first eight bytes of its key as a big-endian
    // number, so most comparisons are one integer comparison, its key node and its position.
    struct Entry {
        std::uint64_t prefix;
        const JsonNode* key;
        std::uint32_t index;
    };

    // A remembered object shape: the key prefixes in text order and the positions in key order.
    static constexpr std::size_t kShapeMembers = 24;
    static constexpr int kShapeSlotBits = 5;
    struct Shape {
        std::uint32_t count;  // 0: empty
        std::uint8_t order[kShapeMembers];
        std::uint64_t prefixes[kShapeMembers];
    };

    static bool build_scalar(Json& out, const JsonNode* node);
    void build_string(Json& out, const JsonNode* node);
    void build_array(Json& out, const JsonNode* node);
    void build_object(Json& out, const JsonNode* node);
    std::uint64_t key_prefix(const JsonNode& key) const;
    bool less(const Entry& a, const Entry& b) const;
    void sort_entries(Entry* first, std::size_t count) const;
    bool recall_shape(std::size_t base, std::size_t count, std::uint64_t hash,
                      std::uint8_t* order) const;
    void remember_shape(std::size_t base, std::size_t count, std::uint64_t hash);

    void push_entry(const Entry& entry) {
        if (entry_count_ == entry_capacity_) [[unlikely]] {
            grow_entries();
        }
        entries_[entry_count_++] = entry;
    }
    void grow_entries();

    const JsonDocument& document_;
    const char* text_end_;
    const char* decoded_end_;
    // Entries of the objects being built, innermost last; each object uses the tail it appended.
    // They live in inline_entries_ until more are needed.
    static constexpr std::size_t kInlineEntries = 96;
    Entry* entries_ = inline_entries_;
    std::size_t entry_count_ = 0;
    std::size_t entry_capacity_ = kInlineEntries;
    std::vector<Entry> heap_entries_;
    Entry inline_entries_[kInlineEntries];
    Shape shapes_[1 << kShapeSlotBits];
};

namespace {

// The longest string that std::string holds without allocating.
constexpr std::size_t kShortString = 15;

// Constructs a copy of bytes at out. Strings of up to 15 bytes live inside std::string itself
// (keys nearly always do); they are copied with a move of constant length, chosen by a jump
// table, instead of a call to memcpy.
inline void construct_string(std::string* out, std::string_view bytes) {
    const char* p = bytes.data();
    switch (bytes.size()) {
#define KILN_SHORT_STRING(n)         \
    case n:                          \
        new (out) std::string(p, n); \
        return;
        KILN_SHORT_STRING(0)
        KILN_SHORT_STRING(1)
        KILN_SHORT_STRING(2)
        KILN_SHORT_STRING(3)
        KILN_SHORT_STRING(4)
        KILN_SHORT_STRING(5)
        KILN_SHORT_STRING(6)
        KILN_SHORT_STRING(7)
        KILN_SHORT_STRING(8)
        KILN_SHORT_STRING(9)
        KILN_SHORT_STRING(10)
        KILN_SHORT_STRING(11)
        KILN_SHORT_STRING(12)
        KILN_SHORT_STRING(13)
        KILN_SHORT_STRING(14)
        KILN_SHORT_STRING(15)
#undef KILN_SHORT_STRING
        default:
            new (out) std::string(bytes);
            return;
    }
}

}  // namespace

// Builds a null, boolean or number value into out, which must be null; false for other kinds.
inline bool JsonTreeBuilder::build_scalar(Json& out, const JsonNode* node) {
    switch (node->type()) {
        case Json::Type::Null:
            return true;
        case Json::Type::Bool:
            out.type_ = Json::Type::Bool;
            out.payload_.boolean = node->flag();
            return true;
        case Json::Type::Number:
            if (node->flag()) {
                out.set_integer(static_cast<std::int64_t>(node->data));
            } else {
                double value = 0;
                std::memcpy(&value, &node->data, sizeof value);
                out.set_double(value);
            }
            return true;
        default:
            return false;
    }
}

void JsonTreeBuilder::build(Json& out, const JsonNode* node) {
    switch (node->type()) {
        case Json::Type::String:
            build_string(out, node);
            return;
        case Json::Type::Array:
            build_array(out, node);
            return;
        case Json::Type::Object:
            build_object(out, node);
            return;
        default:
            build_scalar(out, node);
            return;
    }
}

void JsonTreeBuilder::build_string(Json& out, const JsonNode* node) {
    construct_string(&out.payload_.string, document_.string_at(*node));
    out.type_ = Json::Type::String;
}

void JsonTreeBuilder::build_array(Json& out, const JsonNode* node) {
    new (&out.payload_.array) Json::Array();
    out.type_ = Json::Type::Array;
    std::size_t count = node->size();
    if (count == 0) {
        return;
    }
    Json::Array& elements = out.payload_.array;
    elements.reserve(count);
    const JsonNode* element = node + 1;
    for (std::size_t i = 0; i < count; ++i) {
        Json& value = elements.emplace_back();
        if (!build_scalar(value, element)) {
            build(value, element);
        }
        element = element->next();
    }
}

void JsonTreeBuilder::build_object(Json& out, const JsonNode* node) {
    new (&out.payload_.object) JsonObject();
    out.type_ = Json::Type::Object;
    std::size_t count = node->size();
    if (count == 0) {
        return;
    }
    std::size_t base = entry_count_;
    std::uint64_t hash = count;
    const JsonNode* key = node + 1;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t prefix = key_prefix(*key);
        hash = (hash ^ prefix) * 0x9E3779B97F4A7C15ULL;
        push_entry(Entry{prefix, key, static_cast<std::uint32_t>(i)});
        key = (key + 1)->next();
    }

    // The position in entries_ of the i-th member in key order is base + order[i] when the shape
    // is known; otherwise the entries are sorted in place.
    std::uint8_t order[kShapeMembers];
    bool known = count > 1 && recall_shape(base, count, hash, order);
    if (!known && count > 1) {
        sort_entries(entries_ + base, count);
        remember_shape(base, count, hash);
    }

    JsonObject::Storage& members = out.payload_.object.members_;
    members.reserve(count);
    std::string_view previous;
    for (std::size_t i = 0; i < count; ++i) {
        // Read through the index: building a member appends to entries_, which may move it.
        const JsonNode* member = entries_[base + (known ? order[i] : i)].key;
        std::string_view name = document_.string_at(*member);
        if (!known) {
            if (i > 0 && name == previous) {
                continue;  // a later duplicate of a key already taken
            }
            previous = name;
        }
        JsonObject::value_type* slot;
        if (name.size() <= kShortString) {
            // The pair starts as an empty key and a null value; the key is then replaced in
            // place, which cannot fail for a key this short.
            slot = &members.emplace_back();
            std::destroy_at(&slot->first);
            construct_string(&slot->first, name);
        } else {
            slot = &members.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                                         std::forward_as_tuple());
        }
        if (!build_scalar(slot->second, member + 1)) {
            build(slot->second, member + 1);
        }
    }
    entry_count_ = base;
}

void JsonTreeBuilder::grow_entries() {
    std::vector<Entry> grown(entry_capacity_ * 2);
    std::memcpy(grown.data(), entries_, entry_count_ * sizeof(Entry));
    heap_entries_ = std::move(grown);
    entries_ = heap_entries_.data();
    entry_capacity_ = heap_entries_.size();
}

inline std::uint64_t JsonTreeBuilder::key_prefix(const JsonNode& key) const {
    std::string_view bytes = document_.string_at(key);
    // Where eight bytes can be read (the key's own and what follows it in the same buffer), one
    // load with the bytes past the key masked off; otherwise byte by byte.
    const char* limit = key.flag() ? decoded_end_ : text_end_;
    std::uint64_t prefix = 0;
    if (limit - bytes.data() >= 8) [[likely]] {
        std::memcpy(&prefix, bytes.data(), 8);
        if constexpr (std::endian::native == std::endian::little) {
            prefix = __builtin_bswap64(prefix);
        }
        if (bytes.size() < 8) {
            prefix &= ~(~std::uint64_t{0} >> (8 * bytes.size()));
        }
        return prefix;
    }
    std::size_t length = std::min<std::size_t>(bytes.size(), 8);
    for (std::size_t i = 0; i < length; ++i) {
        prefix |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (56 - 8 * i);
    }
    return prefix;
}

// Key order, and text order among equal keys so the first stays first.
inline bool JsonTreeBuilder::less(const Entry& a, const Entry& b) const {
    if (a.prefix != b.prefix) {
        return a.prefix < b.prefix;
    }
    int order = document_.string_at(*a.key).compare(document_.string_at(*b.key));
    return order < 0 || (order == 0 && a.index < b.index);
}

void JsonTreeBuilder::sort_entries(Entry* first, std::size_t count) const {
    std::size_t sorted = 1;
    while (sorted < count && less(first[sorted - 1], first[sorted])) {
        ++sorted;
    }
    if (sorted == count) {
        return;
    }
    if (count > 24) {
        std::sort(first, first + count,
                  [this](const Entry& a, const Entry& b) { return less(a, b); });
        return;
    }
    // Insertion sort: few comparisons and no overhead for the small objects that dominate real
    // payloads.
    for (std::size_t i = sorted; i < count; ++i) {
        Entry current = first[i];
        std::size_t j = i;
        while (j > 0 && less(current, first[j - 1])) {
            first[j] = first[j - 1];
            --j;
        }
        first[j] = current;
    }
}

// True, with order filled, when the unsorted entries at base match a remembered shape.
bool JsonTreeBuilder::recall_shape(std::size_t base, std::size_t count, std::uint64_t hash,
                                   std::uint8_t* order) const {
    const Shape& shape = shapes_[hash >> (64 - kShapeSlotBits)];
    if (shape.count != count) {
        return false;
    }
    const Entry* entries = entries_ + base;
    for (std::size_t i = 0; i < count; ++i) {
        if (entries[i].prefix != shape.prefixes[i]) {
            return false;
        }
    }
    std::memcpy(order, shape.order, count);
    return true;
}

// Remembers the order of the sorted entries at base when their prefixes are all different.
void JsonTreeBuilder::remember_shape(std::size_t base, std::size_t count, std::uint64_t hash) {
    if (count > kShapeMembers) {
        return;
    }
    const Entry* entries = entries_ + base;
    for (std::size_t i = 1; i < count; ++i) {
        if (entries[i - 1].prefix == entries[i].prefix) {
            return;
        }
    }
    Shape& shape = shapes_[hash >> (64 - kShapeSlotBits)];
    shape.count = static_cast<std::uint32_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        shape.order[i] = static_cast<std::uint8_t>(entries[i].index);
        shape.prefixes[entries[i].index] = entries[i].prefix;
    }
}

// --- JsonView::to_json
// ----------------------------------------------------------------------------

Json JsonView::to_json() const {
    Json out;
    if (document_ != nullptr) {
        JsonTreeBuilder(*document_).build(out, node_);
    }
    return out;
}

}  // namespace kiln
