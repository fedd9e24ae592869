#include "core/json_document.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kiln {
namespace {

using namespace std::string_literals;

JsonDocument parse_ok(std::string text) {
    Error error;
    JsonDocument document = JsonDocument::parse(std::move(text), error);
    EXPECT_TRUE(error.ok()) << "text: " << document.text() << "\nerror: " << error.message;
    return document;
}

// A text of many small values: more nodes than Json::parse keeps on its stack and than the
// document first makes room for, so both grow while parsing.
std::string many_values(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        text += i == 0 ? "" : ",";
        text += i % 3 == 0 ? "0" : i % 3 == 1 ? "{\"k\":\"\\n\"}" : "[]";
    }
    return text + "]";
}

// --- The document parses exactly as Json::parse ------------------------------------------------

TEST(JsonDocument, FailsAndSucceedsExactlyAsJsonParse) {
    const std::string texts[] = {
        "",
        "\xEF\xBB\xBF",
        "[1,2,]",
        "{\"a\":1,}",
        "{1:2}",
        "{\"a\" 1}",
        "[1 2]",
        "01",
        "-",
        "1.e5",
        "1E-x",
        "[1e-400]",
        "[fals]",
        "\"\\ud83d\\u12\"",
        "\"abc\\",
        "\"\\x\"",
        std::string(513, '['),
        "\xEF\xBB\xBF {\"ok\" : [true, false, null, -0, 1.5e3, \"\\u00e9\"]} \n",
        "{\"b\":{\"y\":1,\"x\":[2,{\"k\":3,\"k\":4}]},\"a\":\"\\\"q\\\"\"}",
        "9223372036854775808",
        "\"a\\u0000b\"",
        std::string(512, '[') + std::string(512, ']'),
        many_values(3000),
    };
    for (const std::string& text : texts) {
        Error tree_error;
        Json tree = Json::parse(text, tree_error);
        Error error;
        JsonDocument document = JsonDocument::parse(text, error);
        EXPECT_EQ(error.message, tree_error.message) << "text: " << text.substr(0, 80);
        if (tree_error) {
            EXPECT_EQ(error.code, kErrJson);
            EXPECT_EQ(error.function, "Json.parse");
            EXPECT_TRUE(document.root().is_null());
            EXPECT_EQ(document.node_count(), 0u);
            continue;
        }
        EXPECT_EQ(document.root().to_json(), tree) << "text: " << text.substr(0, 80);
        EXPECT_EQ(document.root().to_json().dump(), tree.dump());
    }
}

TEST(JsonDocument, BorrowedAndOwnedTextsReadTheSame) {
    std::string text = "{\"t\":\"READY\",\"escaped\":\"a\\tb\"}";
    Error error;
    JsonDocument borrowed = JsonDocument::parse_borrowed(text, error);
    ASSERT_TRUE(error.ok());
    EXPECT_EQ(borrowed.text().data(), text.data());  // not copied
    JsonDocument owned = JsonDocument::parse(text, error);
    ASSERT_TRUE(error.ok());
    EXPECT_NE(owned.text().data(), text.data());
    for (const JsonDocument* document : {&borrowed, &owned}) {
        EXPECT_EQ(document->root().get_string("t", ""), "READY");
        EXPECT_EQ(document->root().get_string("escaped", ""), "a\tb");
    }
    // Strings without escapes are read in place; the others come from the decoded bytes.
    std::string_view plain = owned.root().get("t").as_string();
    EXPECT_GE(plain.data(), owned.text().data());
    EXPECT_LE(plain.data() + plain.size(), owned.text().data() + owned.text().size());
}

// --- Views
// -----------------------------------------------------------------------------------------

TEST(JsonView, LenientLookupsFallBackLikeJson) {
    JsonDocument document = parse_ok(
        "{\"op\":0,\"s\":42,\"t\":\"MESSAGE_CREATE\",\"d\":{\"id\":\"1\",\"tts\":false,"
        "\"n\":-2.9,\"big\":1e300,\"list\":[10,\"x\",null],\"gone\":null},\"k\":1,\"k\":2}");
    JsonView root = document.root();
    struct Lookup {
        JsonView view;
        Json expected;
    };
    const Lookup lookups[] = {
        {root.get("op"), Json(0)},
        {root.get("s"), Json(42)},
        {root.get("t"), Json("MESSAGE_CREATE")},
        {root.get("d").get("id"), Json("1")},
        {root.get("d").get("list").at(0), Json(10)},
        {root.get("d").get("list").at(1), Json("x")},
        {root.get("d").get("list").at(2), Json()},
        {root.get("d").get("list").at(3), Json()},
        {root.get("d").get("gone"), Json()},
        {root.get("missing"), Json()},
        {root.get("op").get("x"), Json()},
        {root.at(0), Json()},
        {root.get("k"), Json(1)},  // the first of duplicate keys, as Json keeps it
    };
    for (const Lookup& lookup : lookups) {
        EXPECT_EQ(lookup.view.to_json(), lookup.expected) << lookup.expected.dump();
    }
    JsonView d = root.get("d");
    EXPECT_TRUE(d.contains("gone"));
    EXPECT_FALSE(d.contains("missing"));
    EXPECT_FALSE(root.get("op").contains("op"));
    EXPECT_FALSE(d.get_bool("tts", true));
    EXPECT_TRUE(d.get_bool("id", true));
    EXPECT_EQ(d.get_int("n", 0), -2);
    EXPECT_EQ(d.get_int("big", 0), INT64_MAX);
    EXPECT_EQ(d.get_int("id", 7), 7);
    EXPECT_EQ(d.get_string("id", "x"), "1");
    EXPECT_EQ(d.get_string("tts", "x"), "x");
    EXPECT_EQ(root.size(), 6u);
    EXPECT_EQ(d.get("list").size(), 3u);
    EXPECT_EQ(root.get("op").size(), 0u);
    EXPECT_TRUE(JsonView().is_null());
    EXPECT_TRUE(JsonView().to_json().is_null());
}

TEST(JsonView, StrictReadsOfTheWrongKindThrowBadVariantAccess) {
    JsonDocument document = parse_ok("[1.5,\"1\",null,true,7]");
    JsonView root = document.root();
    EXPECT_EQ(root.at(0).as_int(), 1);
    EXPECT_EQ(root.at(4).as_double(), 7.0);
    EXPECT_TRUE(root.at(3).as_bool());
    EXPECT_THROW(root.at(0).as_string(), std::bad_variant_access);
    EXPECT_THROW(root.at(1).as_int(), std::bad_variant_access);
    EXPECT_THROW(root.at(2).as_bool(), std::bad_variant_access);
    EXPECT_THROW(root.at(3).as_double(), std::bad_variant_access);
    EXPECT_THROW(JsonView().as_string(), std::bad_variant_access);
}

TEST(JsonView, NumbersKeepTheirForm) {
    JsonDocument document = parse_ok(
        "[9223372036854775807,-9223372036854775808,9223372036854775808,-0,1.0,-0.0,5e-324]");
    JsonView root = document.root();
    EXPECT_TRUE(root.at(0).is_integer());
    EXPECT_EQ(root.at(0).as_int(), INT64_MAX);
    EXPECT_EQ(root.at(1).as_int(), INT64_MIN);
    EXPECT_FALSE(root.at(2).is_integer());
    EXPECT_EQ(root.at(2).as_double(), 9223372036854775808.0);
    EXPECT_TRUE(root.at(3).is_integer());
    EXPECT_FALSE(root.at(4).is_integer());
    EXPECT_TRUE(std::signbit(root.at(5).as_double()));
    EXPECT_EQ(root.at(6).as_double(), 5e-324);
}

TEST(JsonView, IteratesInTextOrderWithDuplicates) {
    JsonDocument document =
        parse_ok("{\"b\":[3,[4],{\"x\":5}],\"a\":\"\\u00e9\",\"b\":null,\"\":{}}");
    std::vector<std::pair<std::string, std::string>> members;
    for (JsonMember member : document.root().members()) {
        members.emplace_back(member.key, member.value().to_json().dump());
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"b", "[3,[4],{\"x\":5}]"}, {"a", "\"\xC3\xA9\""}, {"b", "null"}, {"", "{}"}};
    EXPECT_EQ(members, expected);

    std::vector<std::string> elements;
    for (JsonView element : document.root().get("b").elements()) {
        elements.push_back(element.to_json().dump());
    }
    EXPECT_EQ(elements, (std::vector<std::string>{"3", "[4]", "{\"x\":5}"}));
    // Other kinds iterate as empty.
    EXPECT_TRUE(document.root().elements().begin() == document.root().elements().end());
    JsonView text = document.root().get("a");
    EXPECT_TRUE(text.members().begin() == text.members().end());
}

// --- Trees built from documents
// --------------------------------------------------------------------

TEST(JsonDocument, TreesSortKeysAndKeepTheFirstOfDuplicates) {
    struct Case {
        std::string text;
        std::string compact;
    };
    const Case cases[] = {
        // Repeated shapes, where the remembered order is reused.
        {"[{\"b\":1,\"a\":2},{\"b\":3,\"a\":4},{\"b\":5,\"a\":6,\"c\":7}]",
         "[{\"a\":2,\"b\":1},{\"a\":4,\"b\":3},{\"a\":6,\"b\":5,\"c\":7}]"},
        // Same eight-byte prefixes, different keys: ordered by the whole key.
        {"[{\"zzzzzzzz_1\":1,\"aaaaaaaa_1\":2},{\"zzzzzzzz_2\":3,\"aaaaaaaa_2\":4}]",
         "[{\"aaaaaaaa_1\":2,\"zzzzzzzz_1\":1},{\"aaaaaaaa_2\":4,\"zzzzzzzz_2\":3}]"},
        {"[{\"prefix_shared_1\":1,\"prefix_shared_0\":2},{\"prefix_shared_1\":3,"
         "\"prefix_shared_0\":4}]",
         "[{\"prefix_shared_0\":2,\"prefix_shared_1\":1},{\"prefix_shared_0\":4,"
         "\"prefix_shared_1\":3}]"},
        // Duplicates, also where an object repeats a remembered shape's prefixes.
        {"[{\"a\":1,\"b\":2},{\"a\":1,\"a\":2},{\"k\":null,\"k\":1},{\"a\":3,\"b\":4}]",
         "[{\"a\":1,\"b\":2},{\"a\":1},{\"k\":null},{\"a\":3,\"b\":4}]"},
        // Keys that differ after a zero byte or in their length only.
        {"{\"a\\u0000\":1,\"a\":2,\"ab\":3,\"\":4}", "{\"\":4,\"a\":2,\"a\\u0000\":1,\"ab\":3}"},
        // Short keys at the very end of the text.
        {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_ok(c.text).root().to_json().dump(), c.compact) << c.text;
    }

    // Objects larger than the remembered shapes and than the insertion sort.
    std::string text = "{";
    std::map<std::string, int> first_values;
    for (int i = 60; i > 0; --i) {
        std::string key = "key" + std::to_string(100 + i % 30);
        text += "\"" + key + "\":" + std::to_string(i) + ",";
        first_values.emplace(key, i);
    }
    text += "\"end\":0}";
    first_values.emplace("end", 0);
    std::string expected;
    for (const auto& [key, value] : first_values) {
        expected += (expected.empty() ? "{\"" : ",\"") + key + "\":" + std::to_string(value);
    }
    EXPECT_EQ(parse_ok(text).root().to_json().dump(), expected + "}");
}

// --- Lifetime and reuse
// ----------------------------------------------------------------------------

TEST(JsonDocument, MovesAndReusesItsBuffers) {
    JsonDocument document = parse_ok(many_values(2000));
    std::size_t nodes = document.node_count();
    EXPECT_GT(nodes, 2000u);

    JsonDocument moved = std::move(document);
    EXPECT_EQ(moved.node_count(), nodes);
    EXPECT_EQ(moved.root().at(1).get_string("k", ""), "\n");
    EXPECT_TRUE(document.root().is_null());  // NOLINT(bugprone-use-after-move)

    // A small text moved in stays readable after the document moves (short strings live inside
    // the string object).
    Error error;
    JsonDocument small = JsonDocument::parse("{\"a\":\"b\"}"s, error);
    JsonDocument small_moved = std::move(small);
    EXPECT_EQ(small_moved.root().get_string("a", ""), "b");

    // Parsing again into the same document needs no more memory.
    std::string text = many_values(2000);
    moved.assign_borrowed(text, error);
    ASSERT_TRUE(error.ok());
    std::size_t memory = moved.memory_size();
    EXPECT_GT(memory, nodes * sizeof(JsonNode));
    moved.assign_borrowed(text, error);
    ASSERT_TRUE(error.ok());
    EXPECT_EQ(moved.memory_size(), memory);
    EXPECT_EQ(moved.node_count(), nodes);

    moved.assign("[1,", error);
    EXPECT_EQ(error.message, "Unexpected character at position 3");
    EXPECT_TRUE(moved.root().is_null());
    moved.assign_borrowed("{\"ok\":true}", error);
    EXPECT_TRUE(error.ok());
    EXPECT_TRUE(moved.root().get_bool("ok", false));
}

}  // namespace
}  // namespace kiln
