/*
 * Pins down the exact JSON text that JsonToText writes and which texts ParseJsonText takes or
 * refuses. The writer's cases are mostly parameters of one round-trip test: a value is written,
 * compared with its text, and that text is read back and compared through ExpectSameJson. Tables
 * then cover the reader alone, with lenient forms it must take and broken ones it must refuse with
 * an offset. The rest deals with the nesting cap, large objects with repeated keys, and SQLite's
 * view of the written text.
 */
#include "base/JsonText.h"
#include "base/Error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace tolvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares the JSON trees, keeping integers, unsigned integers and floats apart (nlohmann's == mixes them).
void ExpectSameJson(const Json& actual, const Json& expected, const std::string& where) {
    // The type check comes first because the branches below read actual as the type of expected.
    // ASSERT macros need a void function and leave only the current call, so a caller further up
    // goes on with its next element.
    ASSERT_EQ(actual.type(), expected.type()) << where << ": " << JsonToText(actual);
    switch (expected.type()) {
    case Json::value_t::number_float: {
        const double a = actual.get<double>();
        const double e = expected.get<double>();
        // NaN compares unequal even to itself, so two NaNs would fail the plain comparison.
        if (std::isnan(e))
            EXPECT_TRUE(std::isnan(a)) << where;
        else
            EXPECT_EQ(a, e) << where;
        break;
    }
    case Json::value_t::array:
        // Equal sizes are required before indexing, as actual[i] does no range check on a const
        // array.
        ASSERT_EQ(actual.size(), expected.size()) << where;
        for (size_t i = 0; i < expected.size(); ++i)
            ExpectSameJson(actual[i], expected[i], where + "[" + std::to_string(i) + "]");
        break;
    case Json::value_t::object: {
        ASSERT_EQ(actual.size(), expected.size()) << where;
        // Both objects are walked in step, so the order of the keys is compared too. The size
        // check above keeps a from passing the end.
        auto a = actual.items().begin();
        for (const auto& [key, value] : expected.items()) {
            EXPECT_EQ(a.key(), key) << where;
            ExpectSameJson(a.value(), value, where + "." + key);
            ++a;
        }
        break;
    }
    // Null, booleans, strings and both integer types end up here. Signed and unsigned cannot be
    // confused any more, since the types were found equal above.
    default:
        EXPECT_EQ(actual, expected) << where;
    }
}

struct RoundTripCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* Name;
    Json Value;
    std::string Text;
    Json ReadBack; // what the text reads back as, when not Value itself
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RoundTripCase. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.Name;
}

class JsonRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(JsonRoundTrip, WritesTheTextAndReadsItBack) {
    const auto& c = GetParam();
    EXPECT_EQ(JsonToText(c.Value), c.Text);
    std::string error;
    // Reads the expected text, not the written one, so a writer fault does not hide or cause a
    // reader fault.
    const auto read = ParseJsonText(c.Text, &error);
    ASSERT_TRUE(read) << error;
    ExpectSameJson(*read, c.ReadBack.is_discarded() ? c.Value : c.ReadBack, c.Name);
}

// Marks a case whose text reads back as Value. A discarded value is not JSON at all, so it cannot
// be mistaken for an expected result, not even for the null that NaNIsNull reads back.
const Json kSame(Json::value_t::discarded);

// Keeps NUL bytes if the view was given its length: std::string_view("a\0b", 3) yields three
// bytes, where the bare literal would end after the first.
Json Str(std::string_view bytes) {
    return Json(std::string(bytes));
}

// ReadBack is filled in where the text holds less than the value: 1.0 / 3.0 is written with
// fifteen digits and comes back as a slightly different double. JSON has no infinity, so 1E999 is
// written, a well-formed number too large for a double, which the reader turns into infinity
// again. NaN has no such number and becomes null.
INSTANTIATE_TEST_SUITE_P(
    JsonText, JsonRoundTrip,
    testing::Values(
        RoundTripCase{"Null", nullptr, "null", kSame},
        RoundTripCase{"Booleans", Json::array({true, false}), "[true,false]", kSame},
        RoundTripCase{"Integer", 42, "42", kSame}, RoundTripCase{"NegativeInteger", -7, "-7", kSame},
        RoundTripCase{"Int64Extremes", Json::array({INT64_MIN, INT64_MAX}),
                      "[-9223372036854775808,9223372036854775807]", kSame},
        RoundTripCase{"BigUnsigned", Json(UINT64_MAX), "18446744073709551615", kSame},
        RoundTripCase{"Float", 0.1, "0.1", kSame},
        RoundTripCase{"FloatFifteenDigits", 1.0 / 3.0, "0.333333333333333", Json(0.333333333333333)},
        RoundTripCase{"SmallFloat", 1.5e-7, "1.5E-7", kSame}, RoundTripCase{"HugeFloat", 1e20, "1E20", kSame},
        // Integral floats lose their fraction and so read back as integers while that is harmless ...
        RoundTripCase{"IntegralFloat", 2.0, "2", Json(2)},
        RoundTripCase{"IntegralFloatBelow2e31", 2147483647.0, "2147483647", Json(2147483647)},
        RoundTripCase{"NegativeZero", -0.0, "0", Json(0)},
        // ... but from 2^31 on they keep the exponent form and stay floats.
        RoundTripCase{"IntegralFloatAt2e31", 2147483648.0, "2.147483648E9", kSame},
        RoundTripCase{"IntegralFloat3e9", 3e9, "3E9", kSame},
        RoundTripCase{"NegativeIntegralFloat", -4294967296.0, "-4.294967296E9", kSame},
        RoundTripCase{"FloatRoundingToIntegralText", 123456789012345.6, "1.23456789012346E14",
                      Json(123456789012346.0)},
        RoundTripCase{"Infinities", Json::array({kInf, -kInf}), "[1E999,-1E999]", kSame},
        RoundTripCase{"NaNIsNull", std::nan(""), "null", Json(nullptr)},
        RoundTripCase{"Text", "plain", "\"plain\"", kSame},
        RoundTripCase{"Escapes", "a\"b\\c/d", "\"a\\\"b\\\\c/d\"", kSame},
        RoundTripCase{"ControlBytes", Str("\n\t\x01\x1f\x7f"), "\"\\u000A\\u0009\\u0001\\u001F\x7f\"", kSame},
        RoundTripCase{"NulByte", Str(std::string_view("a\0b", 3)), "\"a\\u0000b\"", kSame},
        RoundTripCase{"Utf8Raw", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x9a\x82",
                      "\"\xc3\xa4\xe2\x82\xac\xf0\x9f\x9a\x82\"", kSame},
        RoundTripCase{"InvalidUtf8Raw", Str("\xff\xfe\xc3\x28\x80"), "\"\xff\xfe\xc3\x28\x80\"", kSame},
        RoundTripCase{"EmptyContainers", Json::array({Json::array(), Json::object(), ""}), "[[],{},\"\"]",
                      kSame},
        RoundTripCase{"ObjectKeepsOrder",
                      Json::object({{"z", 1}, {"a", Json::array({1, 2.5, "x"})}, {"m", nullptr}}),
                      "{\"z\":1,\"a\":[1,2.5,\"x\"],\"m\":null}", kSame},
        RoundTripCase{"ByteKeys", Json::object({{std::string("k\0\xff", 3), 1}}), "{\"k\\u0000\xff\":1}",
                      kSame}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.Name); });

struct ReadCase {
    const char* Text;
    Json Expected;
};

TEST(JsonText, ReaderAcceptsTheLenientForms) {
    // Integers take the narrowest fit: 9223372036854775808 is 2^63 and still fits an unsigned
    // integer, while 18446744073709551616 is 2^64 and becomes a float. A fraction makes a float
    // even when it is zero, so 1.0 is not the integer 1. The literal before "A" is split because
    // the compiler would otherwise read the A as one more hex digit of \xbd.
    const ReadCase cases[] = {
        {"  {\"a\" : [ 1 , 2 ] }\r\n", Json::object({{"a", Json::array({1, 2})}})},
        {"+Inf", kInf},
        {"Inf", kInf},
        {"-Inf", -kInf},
        {"[+Inf,-Inf,Inf]", Json::array({kInf, -kInf, kInf})},
        {"NaN", std::nan("")},
        {"1E400", kInf},
        {"-1e999", -kInf},
        {"1E-400", 0.0},
        {"18446744073709551616", 18446744073709551616.0},
        {"-9223372036854775809", -9223372036854775809.0},
        {"9223372036854775808", Json(uint64_t{9223372036854775808u})},
        {"1.0", 1.0},
        {"-0", 0},
        {"2.5e+3", 2500.0},
        {"\"\\u00e4\\u20AC\"", "\xc3\xa4\xe2\x82\xac"},
        {"\"\\ud83d\\ude82\"", "\xf0\x9f\x9a\x82"},
        {"\"\\ud83dx\"", "\xef\xbf\xbdx"}, // a lone surrogate becomes U+FFFD
        {"\"\\ud83d\\u0041\"", "\xef\xbf\xbd"
                               "A"}, // so does one followed by a non-surrogate
        {"\"\\b\\f\\n\\r\\t\\/\"", "\b\f\n\r\t/"},
        {"\"raw\ttab\"", "raw\ttab"},
        // The first of duplicate members wins.
        {"{\"a\":1,\"b\":2,\"a\":3}", Json::object({{"a", 1}, {"b", 2}})},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto read = ParseJsonText(c.Text, &error);
        ASSERT_TRUE(read) << c.Text << ": " << error;
        ExpectSameJson(*read, c.Expected, c.Text);
    }
}

TEST(JsonText, ReaderRejectsInvalidText) {
    // Far deeper than the cap, so the reader has to stop with its usual error instead of recursing
    // to the bottom.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // 600 nested objects, to show that objects count towards the cap of 512 just as arrays do.
    const std::string deepObjects = [] {
        std::string s;
        for (int i = 0; i < 600; ++i)
            s += "{\"a\":";
        s += "1";
        s += std::string(600, '}');
        return s;
    }();
    const std::string texts[] = {
        "",          "   ",      "[1,2", "{\"a\":1",   "{\"a\" 1}", "{a:1}", "\"open",   "\"bad \\x escape\"",
        "\"\\u12\"", "[1,]",     "[,1]", "{\"a\":1,}", "1 2",       "{} x",  "nul",      "truth",
        "01",        "-",        "1.",   ".5",         "1e",        "+1",    "Infinity", "'text'",
        deep,        deepObjects};
    for (const auto& text : texts) {
        std::string error;
        EXPECT_FALSE(ParseJsonText(text, &error)) << text.substr(0, 40);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(error.rfind("Invalid JSON text at offset ", 0), 0u) << text.substr(0, 40) << ": " << error;
        EXPECT_THROW(ParseJsonTextOrThrow(text), Error) << text.substr(0, 40);
    }
}

TEST(JsonText, NestingUpToTheCapIsRead) {
    // The two texts sit on either side of the limit: 512 levels are read, 513 are refused.
    const std::string nested = std::string(512, '[') + std::string(512, ']');
    EXPECT_TRUE(ParseJsonText(nested));
    const std::string tooDeep = std::string(513, '[') + std::string(513, ']');
    std::string error;
    EXPECT_FALSE(ParseJsonText(tooDeep, &error));
    EXPECT_NE(error.find("nesting too deep"), std::string::npos) << error;
}

TEST(JsonText, ErrorNamesTheOffset) {
    std::string error;
    EXPECT_FALSE(ParseJsonText("[1,x]", &error));
    // Offsets count from 0: the bracket is 0, the 1 is 1, the comma is 2 and the x is 3.
    EXPECT_EQ(error, "Invalid JSON text at offset 3: unexpected character");
}

TEST(JsonText, ManyMembersAndDuplicatesStayLinear) {
    std::string text = "{";
    // Keys repeat after 25000, so k7 comes with 7 and later with 25007, and the first must win.
    // Scanning all earlier keys for each member would take hundreds of millions of comparisons.
    for (int i = 0; i < 50000; ++i)
        text += "\"k" + std::to_string(i % 25000) + "\":" + std::to_string(i) + ",";
    // Replaces the comma after the last member, which the reader would refuse.
    text.back() = '}';
    const auto read = ParseJsonText(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 25000u);
    EXPECT_EQ(read->at("k7").get<int64_t>(), 7);
}

// The text written for special floats must pass SQLite's JSON check, which the game database applies.
TEST(JsonText, WrittenTextIsValidForSqlite) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT json_valid(?1), json_extract(?1, '$[0]')", -1, &stmt, nullptr),
              SQLITE_OK);
    const Json value =
        Json::array({kInf, -kInf, std::nan(""), 3e9, 1.5e-7, Json::object({{"s", "a\x01\xc3\xa4"}})});
    const std::string text = JsonToText(value);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
    sqlite3_bind_text(stmt, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 1) << text;
    // The first element was written as 1E999, which SQLite too must read as infinity.
    EXPECT_EQ(sqlite3_column_double(stmt, 1), kInf) << text;
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// Binary is an nlohmann extension with no counterpart in JSON, so the writer throws instead of
// choosing a form for it.
TEST(JsonText, BinaryValuesHaveNoTextForm) {
    EXPECT_THROW(JsonToText(Json::binary({1, 2})), Error);
}

} // namespace
} // namespace tolvane
