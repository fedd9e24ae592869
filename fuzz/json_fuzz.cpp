// Feeds arbitrary bytes to the JSON parser.
//
// - Json::parse must agree with the reference parser (json_reference.cpp) on every input: the same
//   error message (reason and position), or equal values with the same serialisation.
// - A JsonDocument of the same text must agree with the tree: its root converts to an equal value,
//   and lookups through views find what the tree holds (the first of duplicate keys).
// - A lone floating number must read as strtod reads it.
// - Whatever parses must serialise to text that parses again; from then on serialising and
//   parsing is a fixed point, and the compact and the pretty form read back to the same value.
//   (The first pass may change a value's form: the double 1.0 is written as 1 and reads back as
//   an integer, -0.0 as 0.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_document.hpp"
#include "json_reference.hpp"

namespace {

kiln::Json parse_or_abort(std::string_view text) {
    kiln::Error error;
    kiln::Json value = kiln::Json::parse(text, error);
    if (error) {
        std::abort();
    }
    return value;
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The view must hold the same value as the tree, reached through the lenient lookups and the
// iteration of views.
void check_view(kiln::JsonView view, const kiln::Json& value) {
    check(view.type() == value.type());
    check(view.is_integer() == value.is_integer());
    switch (value.type()) {
        case kiln::Json::Type::Null:
            return;
        case kiln::Json::Type::Bool:
            check(view.as_bool() == value.as_bool());
            return;
        case kiln::Json::Type::Number:
            check(view.as_int() == value.as_int());
            {
                double a = view.as_double();
                double b = value.as_double();
                check(std::memcmp(&a, &b, sizeof a) == 0);
            }
            return;
        case kiln::Json::Type::String:
            check(view.as_string() == value.as_string());
            return;
        case kiln::Json::Type::Array: {
            const kiln::Json::Array& elements = value.as_array();
            check(view.size() == elements.size());
            std::size_t index = 0;
            kiln::JsonView last;
            for (kiln::JsonView element : view.elements()) {
                check(index < elements.size());
                check_view(element, elements[index]);
                last = element;
                ++index;
            }
            check(index == elements.size());
            check(view.at(elements.size()).is_null());
            if (!elements.empty()) {
                check(view.at(elements.size() - 1).node() == last.node());
            }
            return;
        }
        case kiln::Json::Type::Object: {
            const kiln::Json::Object& members = value.as_object();
            // The document keeps every member in text order, duplicates included.
            check(view.size() >= members.size());
            std::size_t seen = 0;
            for (kiln::JsonMember member : view.members()) {
                check(members.contains(member.key));
                ++seen;
            }
            check(seen == view.size());
            // Lookups walk the members, so large objects check a few of them only.
            std::size_t index = 0;
            for (const auto& [key, member] : members) {
                if (members.size() <= 64 || index % 16 == 0) {
                    check(view.contains(key));
                    check_view(view.get(key), member);
                }
                ++index;
            }
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kiln::Error error;
    kiln::Json value = kiln::Json::parse(text, error);

    std::string reference_message;
    kiln::Json reference = kiln::fuzz::reference_parse(text, reference_message);
    check(error.message == reference_message);

    kiln::Error document_error;
    kiln::JsonDocument document = kiln::JsonDocument::parse(std::string(text), document_error);
    check(document_error.message == error.message);

    if (error) {
        check(value.is_null() && !error.message.empty() && error.code == kiln::kErrJson);
        check(document.root().is_null() && document.node_count() == 0);
        return 0;
    }
    check(value == reference && value.dump() == reference.dump());
    check(document.root().to_json() == value);
    check_view(document.root(), value);

    if (value.is_number() && !value.is_integer()) {
        // A lone number must read as the C library reads it (the process runs in the "C" locale).
        std::string copy(text);
        double expected =
            std::strtod(copy.c_str() + (copy.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0), nullptr);
        double got = value.as_double();
        check(std::memcmp(&expected, &got, sizeof got) == 0);
    }
    kiln::Json settled = parse_or_abort(value.dump());
    std::string compact = settled.dump();
    kiln::Json again = parse_or_abort(compact);
    check(again == settled && again.dump() == compact);
    std::string pretty = settled.dump(true);
    kiln::Json from_pretty = parse_or_abort(pretty);
    check(from_pretty == settled && from_pretty.dump(true) == pretty);
    return 0;
}
