// The parsed document's lifetime and buffers, and reading through views. The parser itself is in
// json_parse.cpp, the conversion to a Json tree in json_tree_builder.cpp.
#include "core/json_document.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <variant>

namespace kiln {

namespace {

[[noreturn]] void wrong_kind() {
    throw std::bad_variant_access();
}

bool key_is(const JsonDocument& document, const JsonNode& key, std::string_view name) {
    if (key.size() != name.size()) {
        return false;
    }
    std::string_view bytes = document.string_at(key);
    return name.empty() || std::memcmp(bytes.data(), name.data(), name.size()) == 0;
}

}  // namespace

// --- JsonDocument
// ---------------------------------------------------------------------------------

JsonDocument::JsonDocument(JsonDocument&& other) noexcept {
    *this = std::move(other);
}

JsonDocument::~JsonDocument() {
    if (nodes_on_heap_) {
        std::free(nodes_);
    }
}

JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    if (nodes_on_heap_) {
        std::free(nodes_);
    }
    owns_text_ = other.owns_text_;
    owned_text_ = std::move(other.owned_text_);
    text_ = owns_text_ ? owned_text_.data() : other.text_;
    text_size_ = other.text_size_;
    nodes_ = other.nodes_;
    node_count_ = other.node_count_;
    node_capacity_ = other.node_capacity_;
    nodes_on_heap_ = other.nodes_on_heap_;
    other.nodes_on_heap_ = false;
    decoded_ = std::move(other.decoded_);
    other.reset();
    return *this;
}

void JsonDocument::reset() noexcept {
    owned_text_.clear();
    owns_text_ = false;
    text_ = "";
    text_size_ = 0;
    if (nodes_on_heap_) {
        std::free(nodes_);
    }
    nodes_ = nullptr;
    nodes_on_heap_ = false;
    node_count_ = 0;
    node_capacity_ = 0;
    decoded_.clear();
}

void JsonDocument::use_node_buffer(JsonNode* buffer, std::size_t capacity) noexcept {
    if (nodes_on_heap_) {
        std::free(nodes_);
    }
    nodes_ = buffer;
    nodes_on_heap_ = false;
    node_count_ = 0;
    node_capacity_ = capacity;
}

void JsonDocument::grow_nodes(std::size_t wanted, std::size_t used) {
    if (wanted <= node_capacity_) {
        return;
    }
    void* grown = nullptr;
    if (nodes_on_heap_) {
        grown = std::realloc(nodes_, wanted * sizeof(JsonNode));
    } else {
        grown = std::malloc(wanted * sizeof(JsonNode));
        if (grown != nullptr && used > 0) {
            std::memcpy(grown, nodes_, used * sizeof(JsonNode));
        }
    }
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    nodes_ = static_cast<JsonNode*>(grown);
    nodes_on_heap_ = true;
    node_capacity_ = wanted;
}

JsonDocument JsonDocument::parse(std::string text, Error& error, JsonNumberRange range) {
    JsonDocument document;
    document.assign(std::move(text), error, range);
    return document;
}

JsonDocument JsonDocument::parse_borrowed(std::string_view text, Error& error,
                                          JsonNumberRange range) {
    JsonDocument document;
    document.assign_borrowed(text, error, range);
    return document;
}

void JsonDocument::assign(std::string text, Error& error, JsonNumberRange range) {
    owned_text_ = std::move(text);
    owns_text_ = true;
    text_ = owned_text_.data();
    text_size_ = owned_text_.size();
    parse_text(error, range);
}

void JsonDocument::assign_borrowed(std::string_view text, Error& error, JsonNumberRange range) {
    owned_text_.clear();
    owns_text_ = false;
    text_ = text.data() != nullptr ? text.data() : "";
    text_size_ = text.size();
    parse_text(error, range);
}

std::string JsonDocument::release_text() noexcept {
    std::string text = owns_text_ ? std::move(owned_text_) : std::string();
    owned_text_ = std::string();
    owns_text_ = false;
    text_ = "";
    text_size_ = 0;
    node_count_ = 0;
    decoded_.clear();
    return text;
}

std::size_t JsonDocument::memory_size() const noexcept {
    std::size_t bytes = nodes_on_heap_ ? node_capacity_ * sizeof(JsonNode) : 0;
    if (decoded_.capacity() > std::string().capacity()) {
        bytes += decoded_.capacity();
    }
    if (owns_text_ && owned_text_.capacity() > std::string().capacity()) {
        bytes += owned_text_.capacity();
    }
    return bytes;
}

// --- JsonView
// -------------------------------------------------------------------------------------

bool JsonView::as_bool() const {
    if (!is_bool()) {
        wrong_kind();
    }
    return node_->flag();
}

std::int64_t JsonView::as_int() const {
    if (!is_number()) {
        wrong_kind();
    }
    if (node_->flag()) {
        return static_cast<std::int64_t>(node_->data);
    }
    double value = 0;
    std::memcpy(&value, &node_->data, sizeof value);
    return json_truncate_to_int(value);
}

double JsonView::as_double() const {
    if (!is_number()) {
        wrong_kind();
    }
    if (node_->flag()) {
        return static_cast<double>(static_cast<std::int64_t>(node_->data));
    }
    double value = 0;
    std::memcpy(&value, &node_->data, sizeof value);
    return value;
}

std::string_view JsonView::as_string() const {
    if (!is_string()) {
        wrong_kind();
    }
    return document_->string_at(*node_);
}

const JsonNode* JsonView::find_key(std::string_view key) const noexcept {
    if (!is_object()) {
        return nullptr;
    }
    const JsonNode* end = node_->next();
    for (const JsonNode* member = node_ + 1; member != end; member = (member + 1)->next()) {
        if (key_is(*document_, *member, key)) {
            return member;
        }
    }
    return nullptr;
}

JsonView JsonView::get(std::string_view key) const noexcept {
    const JsonNode* member = find_key(key);
    return member == nullptr ? JsonView() : JsonView(document_, member + 1);
}

JsonView JsonView::at(std::size_t index) const noexcept {
    if (!is_array() || index >= node_->size()) {
        return JsonView();
    }
    const JsonNode* element = node_ + 1;
    for (std::size_t i = 0; i < index; ++i) {
        element = element->next();
    }
    return JsonView(document_, element);
}

bool JsonView::contains(std::string_view key) const noexcept {
    return find_key(key) != nullptr;
}

bool JsonView::get_bool(std::string_view key, bool fallback) const noexcept {
    JsonView member = get(key);
    return member.is_bool() ? member.node_->flag() : fallback;
}

std::int64_t JsonView::get_int(std::string_view key, std::int64_t fallback) const noexcept {
    JsonView member = get(key);
    return member.is_number() ? member.as_int() : fallback;
}

std::string_view JsonView::get_string(std::string_view key,
                                      std::string_view fallback) const noexcept {
    JsonView member = get(key);
    return member.is_string() ? member.document_->string_at(*member.node_) : fallback;
}

}  // namespace kiln
