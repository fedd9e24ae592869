#include "core/json.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <variant>

#include "support/comma_locale.hpp"

namespace kiln {
namespace {

using namespace std::string_literals;

Json parse_ok(std::string_view text) {
    Error error;
    Json value = Json::parse(text, error);
    EXPECT_TRUE(error.ok()) << "text: " << text << "\nerror: " << error.message;
    return value;
}

std::string parse_error(std::string_view text) {
    Error error;
    Json value = Json::parse(text, error);
    EXPECT_TRUE(value.is_null());
    return error.message;
}

// --- Parse failures: reason and position ---------------------------------------------------------

struct InvalidCase {
    std::string text;
    std::string message;
};

TEST(JsonParse, RejectsMalformedTextWithReasonAndPosition) {
    const InvalidCase cases[] = {
        {"", "Unexpected character at position 0"},
        {"   ", "Unexpected character at position 3"},
        {"\xEF\xBB\xBF", "Unexpected character at position 3"},
        {"\xEF\xBB", "Unexpected character at position 0"},
        {"\0"s, "Unexpected character at position 0"},
        {"+1", "Unexpected character at position 0"},
        {"[", "Unexpected character at position 1"},
        {"[1,2,]", "Unexpected character at position 5"},
        {"[1 2]", "Expected ',' or ']' in array at position 3"},
        {"[1", "Expected ',' or ']' in array at position 2"},
        {"{", "Expected string at position 1"},
        {"{\"a\":1,}", "Expected string at position 8"},
        {"{1:2}", "Expected string at position 2"},
        {"{\"a\" 1}", "Expected ':' after object key at position 5"},
        {"{\"a\":", "Unexpected character at position 5"},
        {"{\"a\":1 \"b\":2}", "Expected ',' or '}' in object at position 7"},
        {"{\"a\":1", "Expected ',' or '}' in object at position 6"},
        {"01", "Unexpected trailing data after JSON value at position 1"},
        {"truex", "Unexpected trailing data after JSON value at position 4"},
        {"1 2", "Unexpected trailing data after JSON value at position 2"},
        {"-", "Invalid number at position 1"},
        {"-a", "Invalid number at position 1"},
        {"[-]", "Invalid number at position 2"},
        {"1.", "Invalid fractional number at position 2"},
        {"1.e5", "Invalid fractional number at position 2"},
        {"1e", "Invalid exponent at position 2"},
        {"1e+", "Invalid exponent at position 3"},
        {"1E-x", "Invalid exponent at position 3"},
        {"1e400", "Number out of range at position 5"},
        {"-1e400", "Number out of range at position 6"},
        {"[1e-400]", "Number out of range at position 7"},
        {"1" + std::string(400, '0'), "Number out of range at position 401"},
        {"tru", "Invalid boolean literal at position 0"},
        {"[fals]", "Invalid boolean literal at position 1"},
        {"nul", "Invalid null literal at position 0"},
        {"[nil]", "Invalid null literal at position 1"},
        {"\"abc", "Unterminated string at position 4"},
        {"\"abc\\", "Unterminated string at position 5"},
        {"\"\\x\"", "Invalid escape sequence at position 3"},
        {"\"\\u00", "Truncated unicode escape at position 3"},
        {"\"\\u12\"", "Truncated unicode escape at position 3"},
        {"\"\\u00g0\"", "Invalid unicode escape at position 6"},
        {"\"\\uX000\"", "Invalid unicode escape at position 4"},
        {"\"\\ud83d\\u12\"", "Truncated unicode escape at position 9"},
        {"\"\\ud83d\\uzzzz\"", "Invalid unicode escape at position 10"},
    };
    for (const InvalidCase& c : cases) {
        EXPECT_EQ(parse_error(c.text), c.message) << "text: " << c.text;
    }
}

TEST(JsonParse, FailureIsAJsonErrorAndSuccessResetsTheError) {
    Error error(kErrNetwork, "network", "Socket.connect", "stale");
    Json::parse("[1,", error);
    EXPECT_EQ(error.code, kErrJson);
    EXPECT_EQ(error.module, "json");
    EXPECT_EQ(error.function, "Json.parse");
    Json::parse("[1]", error);
    EXPECT_TRUE(error.ok());
    EXPECT_EQ(error.message, "");
}

// --- Parse successes
// ------------------------------------------------------------------------------

struct ValidCase {
    std::string text;
    std::string compact;
};

TEST(JsonParse, ReadsValuesAndWritesThemBackCompactly) {
    const ValidCase cases[] = {
        {"null", "null"},
        {"true", "true"},
        {"false", "false"},
        {"0", "0"},
        {"-0", "0"},
        {"1.0", "1"},
        {"0.5", "0.5"},
        {"0.1", "0.10000000000000001"},
        {"1e2", "100"},
        {"-2.5E-3", "-0.0025000000000000001"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808", "9.2233720368547758e+18"},
        {"-9223372036854775809", "-9.2233720368547758e+18"},
        {"12345678901234567890123", "1.2345678901234568e+22"},
        {"5e-324", "4.9406564584124654e-324"},
        {"2.2250738585072011e-308", "2.2250738585072009e-308"},
        {"0e-400", "0"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
        {" \t\n\r\v\f[ 1 , 2 ]\f", "[1,2]"},
        {"\xEF\xBB\xBF{\"ok\":true}", "{\"ok\":true}"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[[],{},[[]]]", "[[],{},[[]]]"},
        {"{\"k\":1,\"k\":2}", "{\"k\":1}"},
        {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
        {"{\"ab\":1,\"a\":2,\"\":3}", "{\"\":3,\"a\":2,\"ab\":1}"},
        {"{\"\xC3\xA9\":1,\"z\":2}", "{\"z\":2,\"\xC3\xA9\":1}"},
        {"\"\\/\"", "\"/\""},
        {"\"\\\"\\\\\\b\\f\\n\\r\\t\"", "\"\\\"\\\\\\b\\f\\n\\r\\t\""},
        {"\"a\x01"
         "b\x7F\xFF\"",
         "\"a\\u0001b\x7F\xFF\""},
        {"\"\\u0000\"", "\"\\u0000\""},
        {"\"\\u00e9\\u00C9\"", "\"\xC3\xA9\xC3\x89\""},
        {"\"\\u20AC\"", "\"\xE2\x82\xAC\""},
        {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
        {"\"\\ud83d\"", "\"\xED\xA0\xBD\""},
        {"\"\\ud83d\\u0041\"",
         "\"\xED\xA0\xBD"
         "A\""},
        {"\"\\ude00\\ud83d\"", "\"\xED\xB8\x80\xED\xA0\xBD\""},
    };
    for (const ValidCase& c : cases) {
        EXPECT_EQ(parse_ok(c.text).dump(), c.compact) << "text: " << c.text;
    }
}

TEST(JsonParse, KeepsIntegersExactAndOtherNumbersAsDoubles) {
    Json max = parse_ok("9223372036854775807");
    EXPECT_TRUE(max.is_integer());
    EXPECT_EQ(max.as_int(), std::numeric_limits<std::int64_t>::max());

    Json min = parse_ok("-9223372036854775808");
    EXPECT_TRUE(min.is_integer());
    EXPECT_EQ(min.as_int(), std::numeric_limits<std::int64_t>::min());

    Json beyond = parse_ok("9223372036854775808");
    EXPECT_TRUE(beyond.is_number());
    EXPECT_FALSE(beyond.is_integer());
    EXPECT_EQ(beyond.as_double(), 9223372036854775808.0);

    Json minus_zero = parse_ok("-0");
    EXPECT_TRUE(minus_zero.is_integer());
    EXPECT_EQ(minus_zero.as_int(), 0);

    for (const char* text : {"1.0", "1e2", "0.5", "1E0"}) {
        EXPECT_FALSE(parse_ok(text).is_integer()) << text;
    }
    EXPECT_EQ(parse_ok("1e2").as_double(), 100.0);
}

TEST(JsonParse, DoublesAreTheNearestLikeStrtod) {
    const char* texts[] = {
        "1e23",
        "8.988465674311579e307",
        "1.7976931348623158e308",
        "2.2250738585072014e-308",
        "9007199254740993.0",
        "99999999999999999999",
        "0.1e1",
        "123456789012345678901234567890e-10",
        "-0.0",
        "4.35679842e-5",
        "3.14159265358979323846264338327950288419716939937510582097494459",
        "0.000000000000000000000000000000000000000000000000000000000000000000000000001",
    };
    for (const char* text : texts) {
        double expected = std::strtod(text, nullptr);
        Json value = parse_ok(text);
        ASSERT_FALSE(value.is_integer()) << text;
        EXPECT_EQ(value.as_double(), expected) << text;
        EXPECT_EQ(std::signbit(value.as_double()), std::signbit(expected)) << text;
    }
    std::string long_mantissa = "0." + std::string(700, '3') + "e1";
    EXPECT_EQ(parse_ok(long_mantissa).as_double(), std::strtod(long_mantissa.c_str(), nullptr));
}

TEST(JsonParse, StringsAreByteExact) {
    EXPECT_EQ(parse_ok("\"a\\u0000b\"").as_string(), "a\0b"s);
    Json value = parse_ok("\"" + std::string(300, 'y') + "\\n" + std::string(300, 'z') + "\"");
    EXPECT_EQ(value.as_string(), std::string(300, 'y') + "\n" + std::string(300, 'z'));
    // Every length around the 15 bytes a std::string holds without allocating, as a key and as a
    // value, plain and with an escape.
    for (std::size_t length = 1; length <= 18; ++length) {
        std::string plain;
        for (std::size_t i = 0; i < length; ++i) {
            plain.push_back(static_cast<char>('a' + i));
        }
        std::string escaped = plain.substr(1) + "\\t";  // decodes to `length` bytes as well
        std::string decoded = plain.substr(1) + "\t";
        Json object = parse_ok("{\"" + plain + "\":\"" + plain + "\",\"" + escaped + "\":[\"" +
                               escaped + "\"]}");
        ASSERT_EQ(object.as_object().size(), 2u) << length;
        EXPECT_EQ(object.get(plain).as_string(), plain) << length;
        EXPECT_EQ(object.get(decoded).at(0).as_string(), decoded) << length;
    }
}

TEST(JsonParse, LaterDuplicateKeysAreDroppedEvenInLargeObjects) {
    std::string text = "{";
    for (int i = 40; i > 0; --i) {
        text += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
    }
    text += "\"end\":0}";
    Json object = parse_ok(text);
    ASSERT_EQ(object.as_object().size(), 21u);
    // The first occurrence of k<n> holds the value 40 - (20 - n) = 20 + n, except k0 (40).
    EXPECT_EQ(object.get("k0").as_int(), 40);
    EXPECT_EQ(object.get("k5").as_int(), 25);
    EXPECT_EQ(object.get("k19").as_int(), 39);
    std::string previous;
    for (const auto& [key, value] : object.as_object()) {
        EXPECT_LT(previous, key);
        previous = key;
    }
}

// --- Nesting limit
// ---------------------------------------------------------------------------------

TEST(JsonParse, AcceptsNestingUpTo512Levels) {
    std::string text = std::string(512, '[') + std::string(512, ']');
    EXPECT_EQ(parse_ok(text).dump(), text);

    std::string objects;
    for (int i = 0; i < 511; ++i) {
        objects += "{\"a\":";
    }
    objects += "[]" + std::string(511, '}');
    EXPECT_EQ(parse_ok(objects).dump(), objects);
}

TEST(JsonParse, RejectsDeeperNestingWithAPositionedError) {
    EXPECT_EQ(parse_error(std::string(513, '[') + std::string(513, ']')),
              "Maximum nesting depth exceeded at position 512");
    EXPECT_EQ(parse_error(std::string(100000, '[')),
              "Maximum nesting depth exceeded at position 512");
    std::string objects;
    for (int i = 0; i < 100000; ++i) {
        objects += "{\"a\":";
    }
    EXPECT_EQ(parse_error(objects), "Maximum nesting depth exceeded at position 2560");
}

// --- Serialiser
// ------------------------------------------------------------------------------------

Json sample_value() {
    Json value;
    value["b"] = Json();
    value["a"] = Json(Json::Array{Json(1), Json(2.5), Json("x")});
    return value;
}

TEST(JsonDump, CompactFormHasNoWhitespace) {
    EXPECT_EQ(sample_value().dump(), "{\"a\":[1,2.5,\"x\"],\"b\":null}");
}

TEST(JsonDump, PrettyFormIndentsTwoSpacesPerLevel) {
    EXPECT_EQ(sample_value().dump(true),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    2.5,\n"
              "    \"x\"\n"
              "  ],\n"
              "  \"b\": null\n"
              "}");
    Json nested = parse_ok("{\"e\":[],\"o\":{},\"x\":[{\"y\":true}]}");
    EXPECT_EQ(nested.dump(true),
              "{\n"
              "  \"e\": [],\n"
              "  \"o\": {},\n"
              "  \"x\": [\n"
              "    {\n"
              "      \"y\": true\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(Json::array().dump(true), "[]");
    EXPECT_EQ(Json::object().dump(true), "{}");
    EXPECT_EQ(Json(7).dump(true), "7");
}

TEST(JsonDump, NumbersUseExactIntegersAndSeventeenDigitDoubles) {
    struct Case {
        Json value;
        std::string text;
    };
    const Case cases[] = {
        {Json(3), "3"},
        {Json(3.0), "3"},
        {Json(0.5), "0.5"},
        {Json(0.1), "0.10000000000000001"},
        {Json(-0.0), "-0"},
        {Json(1e300), "1.0000000000000001e+300"},
        {Json(1e16), "10000000000000000"},
        {Json(1e17), "1e+17"},
        {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "1.8446744073709552e+19"},
        {Json(std::nan("")), "null"},
        {Json(std::numeric_limits<double>::infinity()), "null"},
        {Json(-std::numeric_limits<double>::infinity()), "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.dump(), c.text);
    }
}

TEST(JsonDump, DoublesMatchPrintfSeventeenDigits) {
    const double values[] = {0.1,           1.0 / 3, 2.0 / 3,  123456.789,      1e-7,
                             6.02214076e23, -1e-300, 5e-324,   1.5e-323,        4503599627370496.5,
                             1e15,          1e21,    0.000123, 1234567890123.25};
    for (double value : values) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.17g", value);
        EXPECT_EQ(Json(value).dump(), expected);
        EXPECT_EQ(parse_ok(expected).as_double(), value) << expected;
    }
}

TEST(JsonDump, EscapesQuotesBackslashesAndControlBytesOnly) {
    std::string bytes =
        "\"\\\b\t\n\f\r\x01\x1F/\x7F\x80\xFF"
        "a"s;
    EXPECT_EQ(Json(bytes).dump(),
              "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\x7F\x80\xFF"
              "a\"");
    EXPECT_EQ(Json("a\0b"s).dump(), "\"a\\u0000b\"");
}

TEST(JsonDump, EscapesAtEveryOffsetOfLongStrings) {
    // Long strings are scanned in blocks; an escaped byte must be found wherever it sits.
    for (std::size_t at = 0; at < 40; ++at) {
        for (char special : {'\x02', '"', '\\', '\x1F'}) {
            std::string text(40, 'm');
            text[at] = special;
            std::string escaped = Json(text).dump();
            std::string expected = "\"" + text.substr(0, at);
            if (special == '"' || special == '\\') {
                expected += std::string("\\") + special;
            } else {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", special);
                expected += code;
            }
            expected += text.substr(at + 1) + "\"";
            EXPECT_EQ(escaped, expected) << "offset " << at;
            EXPECT_EQ(parse_ok(escaped).as_string(), text);
        }
    }
}

TEST(JsonDump, ObjectsFollowKeyOrderNotInsertionOrder) {
    Json value;
    value["zeta"] = 1;
    value["alpha"] = 2;
    value["mid"] = 3;
    value["alpha"] = 4;
    EXPECT_EQ(value.dump(), "{\"alpha\":4,\"mid\":3,\"zeta\":1}");
    Json built(JsonObject{{"b", Json(1)}, {"a", Json(2)}, {"b", Json(3)}});
    EXPECT_EQ(built.dump(), "{\"a\":2,\"b\":1}");
}

// --- Reading and building
// -------------------------------------------------------------------------

TEST(JsonAccess, LenientReadsFallBackAndShareOneNull) {
    Json value =
        parse_ok("{\"flag\":true,\"n\":42,\"f\":-2.9,\"big\":1e300,\"s\":\"text\",\"list\":[1,2]}");
    EXPECT_TRUE(value.contains("flag"));
    EXPECT_FALSE(value.contains("missing"));
    EXPECT_TRUE(value.get_bool("flag", false));
    EXPECT_TRUE(value.get_bool("n", true));
    EXPECT_EQ(value.get_int("n", 0), 42);
    EXPECT_EQ(value.get_int("f", 0), -2);
    EXPECT_EQ(value.get_int("big", 0), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(value.get_int("s", 7), 7);
    EXPECT_EQ(value.get_string("s", "x"), "text");
    EXPECT_EQ(value.get_string("n", "x"), "x");
    EXPECT_EQ(value.get("list").at(1).as_int(), 2);

    EXPECT_EQ(&value.get("missing"), &Json::null_value());
    EXPECT_EQ(&value.get("list").at(2), &Json::null_value());
    EXPECT_EQ(&value.get("n").get("x"), &Json::null_value());
    EXPECT_EQ(&value.at(0), &Json::null_value());
    EXPECT_FALSE(Json(5).contains("x"));
    EXPECT_TRUE(Json::null_value().is_null());
    const char* no_text = nullptr;
    EXPECT_TRUE(Json(no_text).is_null());
}

TEST(JsonAccess, StrictReadsOfTheWrongKindThrowBadVariantAccess) {
    Json number(1.5);
    EXPECT_EQ(number.as_int(), 1);
    EXPECT_THROW(number.as_string(), std::bad_variant_access);
    EXPECT_THROW(number.as_bool(), std::bad_variant_access);
    EXPECT_THROW(Json("1").as_int(), std::bad_variant_access);
    EXPECT_THROW(Json().as_double(), std::bad_variant_access);
    EXPECT_THROW(Json::object().as_array(), std::bad_variant_access);
    EXPECT_THROW(Json::array().as_object(), std::bad_variant_access);
    try {
        Json().as_bool();
        FAIL() << "no exception";
    } catch (const std::bad_variant_access& e) {
        EXPECT_STREQ(e.what(), "bad variant access");
    }
}

TEST(JsonAccess, BuildingReplacesValuesOfAnotherKind) {
    Json number(5);
    number["k"];
    EXPECT_EQ(number.dump(), "{\"k\":null}");

    Json list;
    list.push_back(1);
    list.push_back("two");
    list.push_back(Json::array());
    EXPECT_EQ(list.dump(), "[1,\"two\",[]]");
}

TEST(JsonAccess, CopiesAreDeepAndMovesLeaveNull) {
    Json original = parse_ok("{\"a\":[1,{\"b\":\"c\"}]}");
    Json copy = original;
    copy["a"].as_array()[1]["b"] = "changed";
    EXPECT_EQ(original.dump(), "{\"a\":[1,{\"b\":\"c\"}]}");
    EXPECT_EQ(copy.dump(), "{\"a\":[1,{\"b\":\"changed\"}]}");
    EXPECT_FALSE(copy == original);

    Json moved = std::move(copy);
    EXPECT_TRUE(copy.is_null());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.dump(), "{\"a\":[1,{\"b\":\"changed\"}]}");

    // Assigning a value's own member to it must not read freed memory.
    Json tree = parse_ok("{\"inner\":{\"leaf\":[1,2,3]}}");
    tree = tree.get("inner");
    EXPECT_EQ(tree.dump(), "{\"leaf\":[1,2,3]}");
    tree = std::move(tree.as_object().at("leaf"));
    EXPECT_EQ(tree.dump(), "[1,2,3]");
}

TEST(JsonAccess, EqualityComparesKindsAndValues) {
    EXPECT_EQ(parse_ok("{\"a\":[1,2.5,\"x\",null,true]}"),
              parse_ok(" { \"a\" : [ 1 , 2.5 , \"x\" , null , true ] } "));
    EXPECT_FALSE(parse_ok("1") == parse_ok("1.0"));
    EXPECT_FALSE(parse_ok("[1]") == parse_ok("[1,1]"));
    EXPECT_FALSE(parse_ok("{\"a\":1}") == parse_ok("{\"b\":1}"));
}

TEST(JsonObjectMembers, BehaveLikeASortedMap) {
    JsonObject members;
    EXPECT_TRUE(members.emplace("b", Json(1)).second);
    EXPECT_FALSE(members.emplace("b", Json(2)).second);
    EXPECT_EQ(members.at("b").as_int(), 1);
    EXPECT_FALSE(members.insert_or_assign("b", Json(3)).second);
    EXPECT_EQ(members.at("b").as_int(), 3);
    members["a"] = "first";
    EXPECT_EQ(members.begin()->first, "a");
    EXPECT_EQ(members.count("a"), 1u);
    EXPECT_EQ(members.erase("a"), 1u);
    EXPECT_EQ(members.erase("a"), 0u);
    EXPECT_EQ(members.find("a"), members.end());
    EXPECT_THROW(members.at("a"), std::out_of_range);
    EXPECT_EQ(members.size(), 1u);
}

// --- Locale independence
// ----------------------------------------------------------------------------

TEST(JsonLocale, NumbersIgnoreACommaDecimalLocale) {
    test::CommaDecimalLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "no locale with a comma decimal separator could be set up";
    }
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 0.5);
    ASSERT_STREQ(printed, "0,5");  // the C library now prints commas

    Json value = parse_ok("[0.5,-2.25,1e2,3,0.1]");
    EXPECT_EQ(value.at(0).as_double(), 0.5);
    EXPECT_EQ(value.at(1).as_double(), -2.25);
    EXPECT_EQ(value.dump(), "[0.5,-2.25,100,3,0.10000000000000001]");
    EXPECT_EQ(parse_error("1,5"), "Unexpected trailing data after JSON value at position 1");
}

}  // namespace
}  // namespace kiln
