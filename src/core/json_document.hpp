#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "runtime/error.hpp"

namespace kiln {

// One value of a parsed document. A document is a flat array of these in document order: a
// container is followed by its elements (an object by key, value, key, value, ...), each element
// followed by its own elements. Nothing is allocated per value.
//
// head: bits 0-2 the Json::Type of the value; bit 3 a flag (Bool: true; Number: held as an
// integer; String: the bytes live in the document's decoded buffer, not in the text); bits 8-63
// the length of a string in bytes, or the number of elements (members) of a container.
// data: Bool nothing; Number the int64_t or the double's bits; String the offset of its bytes;
// Array and Object the distance in nodes from this node to the node after its last descendant.
struct JsonNode {
    std::uint64_t head;
    std::uint64_t data;

    static constexpr std::uint64_t kTypeMask = 0x7;
    static constexpr std::uint64_t kFlag = 0x8;
    static constexpr int kSizeShift = 8;

    Json::Type type() const noexcept { return static_cast<Json::Type>(head & kTypeMask); }
    bool flag() const noexcept { return (head & kFlag) != 0; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(head >> kSizeShift); }
    bool is_container() const noexcept { return type() >= Json::Type::Array; }
    // The node after this value and all its descendants.
    const JsonNode* next() const noexcept { return this + (is_container() ? data : 1); }
};

class JsonDocument;
class JsonView;

// How the parser reads a number beyond the range of a double.
enum class JsonNumberRange {
    // Fails with "Number out of range" (the rule of Json::parse and of scripts' json.decode).
    Strict,
    // An overflowing number reads as an infinity of its sign and an underflowing one as a zero
    // of its sign, as JavaScript's JSON.parse reads them (for peers' payloads that must never be
    // refused for one odd number).
    Saturate,
};

// A member of an object in a document: its key and its value.
struct JsonMember {
    std::string_view key;
    JsonView value() const noexcept;

    const JsonDocument* document;
    const JsonNode* key_node;
};

// A read-only view of one value inside a JsonDocument. Cheap to copy; valid while the document
// lives, is not moved and is not parsed into again. The default view, and every lookup that finds
// nothing, is null.
//
// Reading mirrors Json: lenient lookups fall back on anything missing or of another kind; strict
// accessors throw std::bad_variant_access on a value of another kind (a programming error). An
// object keeps its members in text order, duplicates included; get() finds the first member of a
// key, like Json, which keeps the first one.
class JsonView {
  public:
    class ElementIterator;
    class MemberIterator;
    struct Elements;
    struct Members;

    JsonView() noexcept : document_(nullptr), node_(&kNullNode) {}
    JsonView(const JsonDocument* document, const JsonNode* node) noexcept
        : document_(document), node_(node) {}

    Json::Type type() const noexcept { return node_->type(); }
    bool is_null() const noexcept { return type() == Json::Type::Null; }
    bool is_bool() const noexcept { return type() == Json::Type::Bool; }
    bool is_number() const noexcept { return type() == Json::Type::Number; }
    bool is_string() const noexcept { return type() == Json::Type::String; }
    bool is_array() const noexcept { return type() == Json::Type::Array; }
    bool is_object() const noexcept { return type() == Json::Type::Object; }
    bool is_integer() const noexcept { return is_number() && node_->flag(); }

    // Strict reading, as Json's.
    bool as_bool() const;
    std::int64_t as_int() const;
    double as_double() const;
    std::string_view as_string() const;

    // Elements of an array or members of an object; 0 for any other value.
    std::size_t size() const noexcept { return node_->is_container() ? node_->size() : 0; }
    bool empty() const noexcept { return size() == 0; }

    // Lenient reading, as Json's. at() walks the array from its start.
    JsonView get(std::string_view key) const noexcept;
    JsonView at(std::size_t index) const noexcept;
    bool contains(std::string_view key) const noexcept;
    bool get_bool(std::string_view key, bool fallback) const noexcept;
    std::int64_t get_int(std::string_view key, std::int64_t fallback) const noexcept;
    std::string_view get_string(std::string_view key, std::string_view fallback) const noexcept;

    // Iteration in text order: elements() of an array, members() of an object; empty for any
    // other value.
    Elements elements() const noexcept;
    Members members() const noexcept;

    // The value as a Json tree: objects sorted by key with the first of duplicate keys kept.
    Json to_json() const;

    const JsonNode* node() const noexcept { return node_; }
    const JsonDocument* document() const noexcept { return document_; }

  private:
    static constexpr JsonNode kNullNode{0, 0};

    // The key node of the first member named key, or null.
    const JsonNode* find_key(std::string_view key) const noexcept;

    const JsonDocument* document_;
    const JsonNode* node_;
};

// A parsed JSON text: the text itself (owned or borrowed), one flat array of nodes and a buffer
// for the decoded bytes of strings that held escapes. Parsing allocates only these three, so a
// document is cheap to build, to move between threads and to free; views read it in place.
// Moving a document invalidates its views.
//
// The parser is strict and reports errors exactly as Json::parse does (the same reasons and byte
// positions, nesting limited to kMaxDepth levels).
class JsonDocument {
  public:
    // Deepest nesting of arrays and objects accepted.
    static constexpr std::size_t kMaxDepth = 512;

    JsonDocument() = default;
    JsonDocument(JsonDocument&& other) noexcept;
    JsonDocument& operator=(JsonDocument&& other) noexcept;
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;
    ~JsonDocument();

    // Parses a complete JSON text, which the document keeps (move a string in to avoid a copy).
    // error is reset first; on failure it holds the json error of Json::parse and the document
    // is empty (its root is null).
    static JsonDocument parse(std::string text, Error& error,
                              JsonNumberRange range = JsonNumberRange::Strict);
    // Parses a text that the caller keeps alive and unchanged while the document is used.
    static JsonDocument parse_borrowed(std::string_view text, Error& error,
                                       JsonNumberRange range = JsonNumberRange::Strict);

    // The same, reusing this document's buffers (no allocation once they are large enough).
    // Views of the previous content become invalid.
    void assign(std::string text, Error& error, JsonNumberRange range = JsonNumberRange::Strict);
    void assign_borrowed(std::string_view text, Error& error,
                         JsonNumberRange range = JsonNumberRange::Strict);
    // Gives up the owned text (empty when the text was borrowed), keeping the node and decoded
    // buffers for the next assign: the text's buffer can then be filled again elsewhere. The
    // document is left empty.
    std::string release_text() noexcept;

    // The top-level value; null for an empty or failed document.
    JsonView root() const noexcept {
        return node_count_ == 0 ? JsonView() : JsonView(this, nodes_);
    }
    // The parsed text (the byte order mark included).
    std::string_view text() const noexcept { return {text_, text_size_}; }
    std::size_t node_count() const noexcept { return node_count_; }
    // Heap bytes held by the document (text when owned, nodes, decoded strings).
    std::size_t memory_size() const noexcept;

    // The bytes of a string node.
    std::string_view string_at(const JsonNode& node) const noexcept {
        const char* base = node.flag() ? decoded_.data() : text_;
        return {base + node.data, node.size()};
    }

  private:
    friend class Json;
    friend class JsonTapeBuilder;
    friend class JsonTreeBuilder;

    // Starts with the caller's buffer of `capacity` nodes instead of heap memory; the buffer must
    // outlive the document, which must not be moved. Json::parse keeps small documents on its
    // stack this way.
    void use_node_buffer(JsonNode* buffer, std::size_t capacity) noexcept;
    // Makes room for at least `wanted` nodes, keeping the first `used`.
    void grow_nodes(std::size_t wanted, std::size_t used);
    void reset() noexcept;
    void parse_text(Error& error, JsonNumberRange range);

    std::string owned_text_;
    bool owns_text_ = false;
    const char* text_ = "";
    std::size_t text_size_ = 0;
    JsonNode* nodes_ = nullptr;  // heap memory when nodes_on_heap_, else a caller's buffer
    std::size_t node_count_ = 0;
    std::size_t node_capacity_ = 0;
    bool nodes_on_heap_ = false;
    std::string decoded_;
};

// --- Inline members ------------------------------------------------------------------------------

class JsonView::ElementIterator {
  public:
    ElementIterator(const JsonDocument* document, const JsonNode* node) noexcept
        : document_(document), node_(node) {}
    JsonView operator*() const noexcept { return JsonView(document_, node_); }
    ElementIterator& operator++() noexcept {
        node_ = node_->next();
        return *this;
    }
    bool operator==(const ElementIterator& other) const noexcept { return node_ == other.node_; }

  private:
    const JsonDocument* document_;
    const JsonNode* node_;
};

class JsonView::MemberIterator {
  public:
    MemberIterator(const JsonDocument* document, const JsonNode* key) noexcept
        : document_(document), key_(key) {}
    JsonMember operator*() const noexcept {
        return JsonMember{document_->string_at(*key_), document_, key_};
    }
    MemberIterator& operator++() noexcept {
        key_ = (key_ + 1)->next();
        return *this;
    }
    bool operator==(const MemberIterator& other) const noexcept { return key_ == other.key_; }

  private:
    const JsonDocument* document_;
    const JsonNode* key_;
};

struct JsonView::Elements {
    ElementIterator first;
    ElementIterator last;
    ElementIterator begin() const noexcept { return first; }
    ElementIterator end() const noexcept { return last; }
};

struct JsonView::Members {
    MemberIterator first;
    MemberIterator last;
    MemberIterator begin() const noexcept { return first; }
    MemberIterator end() const noexcept { return last; }
};

inline JsonView JsonMember::value() const noexcept {
    return JsonView(document, key_node + 1);
}

inline JsonView::Elements JsonView::elements() const noexcept {
    if (!is_array()) {
        return {{document_, node_}, {document_, node_}};
    }
    return {{document_, node_ + 1}, {document_, node_->next()}};
}

inline JsonView::Members JsonView::members() const noexcept {
    if (!is_object()) {
        return {{document_, node_}, {document_, node_}};
    }
    return {{document_, node_ + 1}, {document_, node_->next()}};
}

}  // namespace kiln
