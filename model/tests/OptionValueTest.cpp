/*
 * Builds option values from doubles, integers, Booleans, texts and vectors, and checks the text,
 * Boolean, integer and double views that each of them gets. Values come from a Create overload or
 * from CreateEmpty, always with an explicit time. Most then pass through ExpectConsistent, which
 * holds the rules that do not depend on the input. Single items run through one table, while
 * lists, empty values and equality have tests of their own. The last tests cover the keys that
 * options are found by: how names are folded and which parts of a key count in a comparison.
 */
#include "model/OptionValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tolvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min();
// ExpectConsistent compares timestamps with this constant, so it fits only values created at
// exactly this time.
constexpr TDateTime kNow = 45000.25;

// The invariants every constructor keeps, whatever it was given.
void ExpectConsistent(const TOptionValue& v) {
    // On a size mismatch ASSERT leaves this function, so the reads of element 0 below cannot run
    // past a shorter array. The calling test still goes on.
    ASSERT_EQ(v.BooleanArray.size(), v.IntegerArray.size());
    ASSERT_EQ(v.BooleanArray.size(), v.DoubleArray.size());
    // No items at all is the result of an empty vector or of CreateEmpty. The empty text does not
    // come here, because it counts as one empty item.
    if (v.BooleanArray.empty()) {
        EXPECT_FALSE(v.AsBoolean);
        EXPECT_EQ(v.AsInteger, 0);
        EXPECT_EQ(v.AsDouble, 0.0);
    } else {
        // The single values are views of the first item, so a list such as 0;2147483647;-3 reads
        // as false and 0 although later items are non-zero.
        EXPECT_EQ(v.AsBoolean, v.BooleanArray[0]);
        EXPECT_EQ(v.AsInteger, v.IntegerArray[0]);
        // NaN is unequal even to itself, so comparing the two copies would fail for a correct
        // value.
        if (!std::isnan(v.AsDouble)) {
            EXPECT_EQ(v.AsDouble, v.DoubleArray[0]);
        }
    }
    // A new value is its own default. The two texts can part only later, when the value is stored
    // as an option and written again.
    EXPECT_EQ(v.DefaultText, v.Text);
    EXPECT_EQ(v.Timestamp, kNow);
    EXPECT_FALSE(v.OnChange);
}

// One input with the fields expected from it. The value is built while the table is initialised,
// so the loop only compares.
struct ScalarCase {
    const char* label;
    TOptionValue value;
    TOptionValueKind kind;
    // A text input is kept as it was given, so "+7" and "-1e3" are not normalised. A double always
    // shows that it is one: 3.0 gives "3.0" and not "3".
    std::string text;
    // Doubles round to the nearest integer with ties to even, so 2.5 gives 2 and 3.5 gives 4.
    // Results outside 32 bits clamp to the nearer limit, as 1E300 does, and NaN gives 0.
    int32_t integer;
    // For a double input a tiny amount counts as zero: 1E-13 is false, while 0.1 and even NaN are
    // true. A numeric text has no such tolerance, so "1E-13" is true.
    bool boolean;
    // The two limits of the integer range stand for the infinities in this view: kMaxInt becomes
    // +Inf and kMinInt becomes -Inf.
    double dbl; // NaN: expect NaN
};

TEST(OptionValue, ScalarConversions) {
    // Texts need their own rows because they are parsed. The words true and false count in any
    // case but only for the Boolean view, so "TRUE" is true and still 0 as a number. Signs,
    // exponents and "inf" are accepted. "Nan", "infinite", "0x10", "$10" and "1,5" are not numbers
    // and read as false, 0 and 0.0, without an error.
    const ScalarCase cases[] = {
        {"double 3.0", TOptionValue::Create(3.0, kNow), vkDouble, "3.0", 3, true, 3.0},
        {"double -2.0", TOptionValue::Create(-2.0, kNow), vkDouble, "-2.0", -2, true, -2.0},
        {"double 0.0", TOptionValue::Create(0.0, kNow), vkDouble, "0.0", 0, false, 0.0},
        {"double 0.1", TOptionValue::Create(0.1, kNow), vkDouble, "0.1", 0, true, 0.1},
        {"double 1E300", TOptionValue::Create(1e300, kNow), vkDouble, "1E300", kMaxInt, true, 1e300},
        {"double -1E300", TOptionValue::Create(-1e300, kNow), vkDouble, "-1E300", kMinInt, true, -1e300},
        {"double +Inf", TOptionValue::Create(kInf, kNow), vkDouble, "+Inf", kMaxInt, true, kInf},
        {"double -Inf", TOptionValue::Create(-kInf, kNow), vkDouble, "-Inf", kMinInt, true, -kInf},
        {"double NaN", TOptionValue::Create(kNaN, kNow), vkDouble, "Nan", 0, true, kNaN},
        {"double 2.5 rounds to even", TOptionValue::Create(2.5, kNow), vkDouble, "2.5", 2, true, 2.5},
        {"double 3.5 rounds to even", TOptionValue::Create(3.5, kNow), vkDouble, "3.5", 4, true, 3.5},
        {"double -2.5 rounds to even", TOptionValue::Create(-2.5, kNow), vkDouble, "-2.5", -2, true, -2.5},
        {"double -0.5", TOptionValue::Create(-0.5, kNow), vkDouble, "-0.5", 0, true, -0.5},
        {"double 1E-13", TOptionValue::Create(1e-13, kNow), vkDouble, "1E-13", 0, false, 1e-13},
        {"double 2147483647.5", TOptionValue::Create(2147483647.5, kNow), vkDouble, "2147483647.5", kMaxInt,
         true, 2147483647.5},
        {"integer 5", TOptionValue::Create(5, kNow), vkInteger, "5", 5, true, 5.0},
        {"integer 0", TOptionValue::Create(0, kNow), vkInteger, "0", 0, false, 0.0},
        {"integer -7", TOptionValue::Create(-7, kNow), vkInteger, "-7", -7, true, -7.0},
        {"integer max is +Inf", TOptionValue::Create(kMaxInt, kNow), vkInteger, "2147483647", kMaxInt, true,
         kInf},
        {"integer min is -Inf", TOptionValue::Create(kMinInt, kNow), vkInteger, "-2147483648", kMinInt, true,
         -kInf},
        {"boolean true", TOptionValue::Create(true, kNow), vkBoolean, "true", 1, true, 1.0},
        {"boolean false", TOptionValue::Create(false, kNow), vkBoolean, "false", 0, false, 0.0},
        {"text TRUE is no number", TOptionValue::Create("TRUE", kNow), vkString, "TRUE", 0, true, 0.0},
        {"text False", TOptionValue::Create("False", kNow), vkString, "False", 0, false, 0.0},
        {"empty text", TOptionValue::Create("", kNow), vkString, "", 0, false, 0.0},
        {"text 2.5", TOptionValue::Create("2.5", kNow), vkString, "2.5", 2, true, 2.5},
        {"text 7", TOptionValue::Create("7", kNow), vkString, "7", 7, true, 7.0},
        {"text +7", TOptionValue::Create("+7", kNow), vkString, "+7", 7, true, 7.0},
        {"text -1e3", TOptionValue::Create("-1e3", kNow), vkString, "-1e3", -1000, true, -1000.0},
        {"text 0", TOptionValue::Create("0", kNow), vkString, "0", 0, false, 0.0},
        {"text 1E-13 is a non-zero number", TOptionValue::Create("1E-13", kNow), vkString, "1E-13", 0, true,
         1e-13},
        // The texts that a double's own text form and the map rules use for the special values.
        {"text +Inf", TOptionValue::Create("+Inf", kNow), vkString, "+Inf", kMaxInt, true, kInf},
        {"text +inf", TOptionValue::Create("+inf", kNow), vkString, "+inf", kMaxInt, true, kInf},
        {"text inf", TOptionValue::Create("inf", kNow), vkString, "inf", kMaxInt, true, kInf},
        {"text -Inf", TOptionValue::Create("-Inf", kNow), vkString, "-Inf", kMinInt, true, -kInf},
        {"text Nan is no number", TOptionValue::Create("Nan", kNow), vkString, "Nan", 0, false, 0.0},
        {"text infinite is no number", TOptionValue::Create("infinite", kNow), vkString, "infinite", 0, false,
         0.0},
        {"hexadecimal is no number", TOptionValue::Create("0x10", kNow), vkString, "0x10", 0, false, 0.0},
        {"dollar hexadecimal is no number", TOptionValue::Create("$10", kNow), vkString, "$10", 0, false,
         0.0},
        {"comma is no decimal separator", TOptionValue::Create("1,5", kNow), vkString, "1,5", 0, false, 0.0},
        {"huge text clamps", TOptionValue::Create("1E20", kNow), vkString, "1E20", kMaxInt, true, 1e20},
    };
    for (const ScalarCase& c : cases) {
        // The label is added to every failure in this pass, which otherwise would not tell which
        // row went wrong.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.value.Kind, c.kind);
        EXPECT_EQ(c.value.Text, c.text);
        EXPECT_EQ(c.value.AsInteger, c.integer);
        EXPECT_EQ(c.value.AsBoolean, c.boolean);
        // EXPECT_EQ cannot confirm a NaN, so that row needs a test of its own.
        if (std::isnan(c.dbl)) {
            EXPECT_TRUE(std::isnan(c.value.AsDouble));
        } else {
            EXPECT_EQ(c.value.AsDouble, c.dbl);
        }
        ExpectConsistent(c.value);
        // Every scalar makes exactly one item, and so does the empty text.
        EXPECT_EQ(c.value.BooleanArray.size(), 1u);
    }
}

// Each item is converted on its own, by the same rules as a whole text without semicolons.
TEST(OptionValue, TextSplitsIntoItemsAtEverySemicolon) {
    const TOptionValue mixed = TOptionValue::Create("1;2;abc", kNow);
    // "abc" is no number but keeps its place as 0, so the same index means the same item in all
    // three arrays.
    EXPECT_EQ(mixed.IntegerArray, (std::vector<int32_t>{1, 2, 0}));
    EXPECT_EQ(mixed.BooleanArray, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(mixed.DoubleArray, (std::vector<double>{1.0, 2.0, 0.0}));
    EXPECT_EQ(mixed.AsInteger, 1);
    ExpectConsistent(mixed);

    // Nothing after the last semicolon is still an item: "2.5;" has two, and the second one reads
    // as zero.
    const TOptionValue trailing = TOptionValue::Create("2.5;", kNow);
    EXPECT_EQ(trailing.DoubleArray, (std::vector<double>{2.5, 0.0}));
    EXPECT_EQ(trailing.IntegerArray, (std::vector<int32_t>{2, 0}));
    ExpectConsistent(trailing);

    // Splitting an empty text gives one empty item rather than none, so all arrays have length 1.
    const TOptionValue empty = TOptionValue::Create("", kNow);
    EXPECT_EQ(empty.BooleanArray, std::vector<bool>{false});
    EXPECT_EQ(empty.IntegerArray, std::vector<int32_t>{0});
    EXPECT_EQ(empty.DoubleArray, std::vector<double>{0.0});

    const TOptionValue separators = TOptionValue::Create(";;", kNow);
    // Two separators bound three empty items; neighbouring semicolons are not merged.
    EXPECT_EQ(separators.IntegerArray.size(), 3u);
    ExpectConsistent(separators);

    const TOptionValue words = TOptionValue::Create("true;FALSE;0;-0.5", kNow);
    EXPECT_EQ(words.BooleanArray, (std::vector<bool>{true, false, false, true}));
    // "true" has no numeric value, and -0.5 rounds to 0. The Boolean view above still has true for
    // both, so it is not derived from the integer view.
    EXPECT_EQ(words.IntegerArray, (std::vector<int32_t>{0, 0, 0, 0}));
}

// For a vector the kind tells the element type, the text is the items joined with semicolons, and
// the other two arrays are converted item by item.
TEST(OptionValue, ArraysFillEveryView) {
    const TOptionValue doubles = TOptionValue::Create(std::vector<double>{1, 2.5, 3}, kNow);
    EXPECT_EQ(doubles.Kind, vkDoubleArray);
    EXPECT_EQ(doubles.Text, "1.0;2.5;3.0");
    // The middle item 2.5 is a tie and goes to the even 2, just as a single double does.
    EXPECT_EQ(doubles.IntegerArray, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(doubles.BooleanArray, (std::vector<bool>{true, true, true}));
    ExpectConsistent(doubles);

    // The special cases of single doubles hold inside an array too: infinities clamp to the
    // integer limits, and 1E-13 is false but keeps its exact text.
    const TOptionValue specials = TOptionValue::Create(std::vector<double>{kInf, 1e-13, -kInf}, kNow);
    EXPECT_EQ(specials.Text, "+Inf;1E-13;-Inf");
    EXPECT_EQ(specials.IntegerArray, (std::vector<int32_t>{kMaxInt, 0, kMinInt}));
    EXPECT_EQ(specials.BooleanArray, (std::vector<bool>{true, false, true}));

    const TOptionValue integers = TOptionValue::Create(std::vector<int32_t>{0, kMaxInt, -3}, kNow);
    EXPECT_EQ(integers.Kind, vkIntegerArray);
    EXPECT_EQ(integers.Text, "0;2147483647;-3");
    // kMaxInt turns into +Inf here as well, while its neighbours convert to their plain values.
    EXPECT_EQ(integers.DoubleArray, (std::vector<double>{0.0, kInf, -3.0}));
    EXPECT_EQ(integers.BooleanArray, (std::vector<bool>{false, true, true}));
    // Only the first item counts, and that is 0.
    EXPECT_FALSE(integers.AsBoolean);
    ExpectConsistent(integers);

    const TOptionValue booleans = TOptionValue::Create(std::vector<bool>{true, false}, kNow);
    EXPECT_EQ(booleans.Kind, vkBooleanArray);
    EXPECT_EQ(booleans.Text, "true;false");
    EXPECT_EQ(booleans.IntegerArray, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(booleans.DoubleArray, (std::vector<double>{1.0, 0.0}));
    ExpectConsistent(booleans);

    // An empty vector and Create("") have the same text but not the same arrays: here there are no
    // items, there one.
    const TOptionValue none = TOptionValue::Create(std::vector<int32_t>{}, kNow);
    EXPECT_EQ(none.Text, "");
    EXPECT_TRUE(none.BooleanArray.empty());
    ExpectConsistent(none);
}

TEST(OptionValue, EmptyValueHasOnlyItsKind) {
    // Only the kind and the time are given, so even a scalar kind such as vkDouble starts with
    // empty arrays.
    const TOptionValue v = TOptionValue::CreateEmpty(vkDouble, kNow);
    EXPECT_EQ(v.Kind, vkDouble);
    EXPECT_EQ(v.Text, "");
    EXPECT_TRUE(v.DoubleArray.empty());
    ExpectConsistent(v);
}

TEST(OptionValue, EqualityComparesTheTextOnly) {
    // Both texts are "true", so the values are equal although one is of kind vkString and the
    // other of kind vkBoolean.
    EXPECT_TRUE(TOptionValue::Create("true", kNow) == TOptionValue::Create(true, kNow));
    // Unlike option names, value texts are compared with regard to case.
    EXPECT_FALSE(TOptionValue::Create("True", kNow) == TOptionValue::Create(true, kNow));
    // The times differ by a whole day and the kinds differ too; neither makes the values unequal.
    EXPECT_TRUE(TOptionValue::Create(5, kNow) == TOptionValue::Create("5", kNow + 1));
    EXPECT_FALSE(TOptionValue::Create(5, kNow) == TOptionValue::Create(5.0, kNow)); // "5" and "5.0"
}

TEST(OptionKey, NamesAreLowerCasedAndComparedWithoutCase) {
    const TOptionKey key = TOptionKey::Create("MaxPlayers");
    // Create folds the name itself, so a key made by it can be compared or listed without folding
    // it again.
    EXPECT_EQ(key.Name, "maxplayers");
    EXPECT_EQ(key.Scope, osNone);
    EXPECT_EQ(TOptionKey::Create("MaxPlayers"), TOptionKey::Create("maxplayers"));
    EXPECT_EQ(TOptionKey::Create("\xC4X").Name, "\xC4x"); // only ASCII letters fold
    // These keys are built directly, not through Create, so the mixed-case name reaches the
    // comparison and has to be folded there.
    EXPECT_TRUE(SameOptionKey({"RaceBonus", osSession, 3}, {"racebonus", osSession, 3}));
}

TEST(OptionKey, ScopeAndIdTellKeysApart) {
    // The same name under another id, or under another scope with the same id, is a different
    // option.
    EXPECT_FALSE(TOptionKey::CreateForSession(3, "X") == TOptionKey::CreateForSession(4, "X"));
    EXPECT_FALSE(TOptionKey::CreateForSession(3, "X") == TOptionKey::CreateForPlayer(3, "X"));
    EXPECT_FALSE(TOptionKey::CreateForClient(3, "X") == TOptionKey::CreateForMap(3, "X"));
    EXPECT_EQ(TOptionKey::CreateForMap(9, "X").ID, 9u);
    EXPECT_EQ(TOptionKey::CreateForMap(9, "X").Scope, osMap);
    // Unscoped keys carry no id, so ids are not compared.
    EXPECT_TRUE(SameOptionKey({"x", osNone, 1}, {"x", osNone, 2}));
    // A name that is only the beginning of another one does not match it.
    EXPECT_FALSE(SameOptionKey({"x", osNone, 0}, {"xy", osNone, 0}));
}

} // namespace
} // namespace tolvane
