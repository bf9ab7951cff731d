/*
 * Checks number formatting, rounding, clamped conversion and parsing against tables of exact
 * results. The conversion table runs each value through six functions and the integer table runs
 * each text through three parsers, so the limits of the widths can be compared within one row. The
 * parsers return optionals, which keeps refused text apart from a parsed zero. The last test joins
 * both directions by parsing what FloatToStr wrote.
 */
#include "base/Numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

struct FloatTextCase {
    double Value;
    const char* Text;
};

TEST(FloatToStr, GeneralFifteenDigitForm) {
    // The value is rounded to fifteen significant digits before the form is chosen:
    // 999999999999999.9 rounds up to a sixteen-digit number and so becomes 1E15, while
    // 999999999999999 stays plain. On the small side 0.0001 is still plain and 0.00001 turns into
    // 1E-5. Rounding also hides binary noise, so 0.1 + 0.2 gives 0.3, and negative zero loses its
    // sign.
    const FloatTextCase cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {1, "1"},
        {-1, "-1"},
        {0.1, "0.1"},
        {2.5, "2.5"},
        {-2.5, "-2.5"},
        {0.29999999999999998889, "0.3"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {123456789012345.0, "123456789012345"},
        {999999999999999.0, "999999999999999"},
        {9999999999999999.0, "1E16"},
        {999999999999999.9, "1E15"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {-1e20, "-1E20"},
        {1.5e300, "1.5E300"},
        {2147483648.0, "2147483648"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {-1.5e-7, "-1.5E-7"},
        {5e-324, "4.94065645841247E-324"},
        {std::numeric_limits<double>::max(), "1.79769313486232E308"},
        {kInf, "Inf"},
        {-kInf, "-Inf"},
        {kNaN, "Nan"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStr(c.Value), c.Text) << "value " << c.Value;
}

TEST(FloatToStrF, FormsAndPrecisions) {
    struct Case {
        double Value;
        TFloatFormat Format;
        // Precision limits the significant digits. Digits is the least number of exponent digits
        // in the exponent and general forms, but the number of decimals in the fixed and number
        // forms.
        int Precision, Digits;
        const char* Text;
    };
    // Ties go away from zero here: 1234.5 at four digits is 1.235E+03, and 0.5 without decimals is
    // 1. A negative value that rounds to zero drops its minus, as -0.4 does. Fixed form gives way
    // to the exponent when the number has more digits than Precision, so 1e25 at 18 becomes 1E25.
    const Case cases[] = {
        {1234.5, ffExponent, 4, 2, "1.235E+03"},
        {0.0, ffExponent, 3, 3, "0.00E+000"},
        {-1e-10, ffExponent, 2, 1, "-1.0E-10"},
        {1e20, ffGeneral, 15, 3, "1E020"},
        {123456.0, ffGeneral, 3, 0, "1.23E5"},
        {1234567.5, ffFixed, 18, 1, "1234567.5"},
        {1e25, ffFixed, 18, 2, "1E25"},
        {0.5, ffFixed, 18, 0, "1"},
        {0.4, ffFixed, 18, 0, "0"},
        {-0.4, ffFixed, 18, 0, "0"},
        {1234567.891, ffNumber, 18, 2, "1,234,567.89"},
        {123.0, ffNumber, 18, 0, "123"},
        {-123456.0, ffNumber, 18, 1, "-123,456.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStrF(c.Value, c.Format, c.Precision, c.Digits), c.Text) << "value " << c.Value;
}

TEST(RoundHalfEven, RoundsTiesToEven) {
    // Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4, unlike the ties in
    // FloatToStrF. 1e300 must come back unchanged, which rules out rounding by way of a 64-bit
    // integer. Negative zero equals zero in this comparison, so the sign of the result for -0.5 is
    // left open.
    const std::pair<double, double> cases[] = {{2.5, 2},   {3.5, 4},   {-0.5, 0},     {-2.5, -2},
                                               {0.5, 0},   {1.5, 2},   {2.4, 2},      {2.6, 3},
                                               {-3.5, -4}, {-2.6, -3}, {1e300, 1e300}};
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(RoundHalfEven(value), expected) << value;
}

// Casting NaN or an out-of-range double to an integer is undefined in C++, so the range has to be
// settled before the cast: NaN gives 0 and the rest stops at the nearest limit.
TEST(Conversions, ClampAndNeverCastNaN) {
    constexpr int64_t i64max = std::numeric_limits<int64_t>::max();
    constexpr int64_t i64min = std::numeric_limits<int64_t>::min();
    constexpr int32_t i32max = std::numeric_limits<int32_t>::max();
    constexpr int32_t i32min = std::numeric_limits<int32_t>::min();
    struct Case {
        double Value;
        int64_t Round64, Trunc64, Floor64;
        int32_t Round32, Trunc32, Floor32;
    };
    // 9223372036854775808.0 is 2^63, one more than the largest int64_t. That maximum has no exact
    // double and rounds up to this very value, so a range check must treat equality as too large.
    // Near the 32-bit limit, 2147483647.6 rounds to 2147483648 in 64 bits and is clamped in 32,
    // while truncation lands on the limit by itself.
    const Case cases[] = {
        {2.5, 2, 2, 2, 2, 2, 2},
        {3.5, 4, 3, 3, 4, 3, 3},
        {-2.5, -2, -2, -3, -2, -2, -3},
        {-0.7, -1, 0, -1, -1, 0, -1},
        {kNaN, 0, 0, 0, 0, 0, 0},
        {kInf, i64max, i64max, i64max, i32max, i32max, i32max},
        {-kInf, i64min, i64min, i64min, i32min, i32min, i32min},
        {1e19, i64max, i64max, i64max, i32max, i32max, i32max},
        {9223372036854775808.0, i64max, i64max, i64max, i32max, i32max, i32max},
        {-9223372036854775808.0, i64min, i64min, i64min, i32min, i32min, i32min},
        {2147483647.4, 2147483647, 2147483647, 2147483647, i32max, i32max, i32max},
        {2147483647.6, 2147483648, 2147483647, 2147483647, i32max, i32max, i32max},
        {-2147483648.6, -2147483649, -2147483648, -2147483649, i32min, i32min, i32min},
        {3e9, 3000000000, 3000000000, 3000000000, i32max, i32max, i32max},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundToInt64(c.Value), c.Round64) << c.Value;
        EXPECT_EQ(Trunc(c.Value), c.Trunc64) << c.Value;
        EXPECT_EQ(Floor(c.Value), c.Floor64) << c.Value;
        EXPECT_EQ(RoundToInt32(c.Value), c.Round32) << c.Value;
        EXPECT_EQ(TruncToInt32(c.Value), c.Trunc32) << c.Value;
        EXPECT_EQ(FloorToInt32(c.Value), c.Floor32) << c.Value;
    }
}

TEST(ParseInt, DecimalAndHexText) {
    struct Case {
        const char* Text;
        // Allows hexadecimal with a $ prefix. Without it $FF is refused, and 0x10 is refused even
        // with it.
        bool Hex;
        std::optional<int64_t> As64;
        std::optional<int32_t> As32;
        std::optional<uint32_t> AsU32;
    };
    const std::nullopt_t none = std::nullopt;
    // Hexadecimal text describes a bit pattern, so $FFFFFFFF is -1 as a signed 32-bit number,
    // although decimal 4294967295 is refused there. $100000000 needs 33 bits and fits neither
    // 32-bit type. Blanks are dropped around the number but not inside it, and the unsigned parser
    // takes a minus only in front of zero.
    const Case cases[] = {
        {"0", false, 0, 0, 0u},
        {"42", false, 42, 42, 42u},
        {"  -17\t", false, -17, -17, none},
        {"+8", false, 8, 8, 8u},
        {"-0", false, 0, 0, 0u},
        {"007", false, 7, 7, 7u},
        {"2147483647", false, 2147483647, 2147483647, 2147483647u},
        {"2147483648", false, 2147483648, none, 2147483648u},
        {"-2147483648", false, -2147483648LL, INT32_MIN, none},
        {"4294967295", false, 4294967295LL, none, 4294967295u},
        {"4294967296", false, 4294967296LL, none, none},
        {"9223372036854775807", false, INT64_MAX, none, none},
        {"-9223372036854775808", false, INT64_MIN, none, none},
        {"9223372036854775808", false, none, none, none},
        {"99999999999999999999999", false, none, none, none},
        {"", false, none, none, none},
        {"   ", false, none, none, none},
        {"-", false, none, none, none},
        {"1 2", false, none, none, none},
        {"12a", false, none, none, none},
        {"1.0", false, none, none, none},
        {"\xd9\xa3", false, none, none, none}, // a non-ASCII digit
        {"$FF", false, none, none, none},
        {"$FF", true, 255, 255, 255u},
        {"$ff", true, 255, 255, 255u},
        {"-$10", true, -16, -16, none},
        {"$FFFFFFFF", true, 4294967295LL, -1, 4294967295u},
        {"$100000000", true, 4294967296LL, none, none},
        {"$FFFFFFFFFFFFFFFF", true, -1, none, none},
        {"$", true, none, none, none},
        {"$G", true, none, none, none},
        {"0x10", true, none, none, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseInt64(c.Text, c.Hex), c.As64) << '"' << c.Text << '"';
        EXPECT_EQ(ParseInt32(c.Text, c.Hex), c.As32) << '"' << c.Text << '"';
        EXPECT_EQ(ParseUInt32(c.Text, c.Hex), c.AsU32) << '"' << c.Text << '"';
    }
}

// The fallback stands for malformed text and for overflow alike: 3000000000 is a valid number but
// exceeds 32 bits, so 7 comes back. A caller cannot tell a fallback from the same number given as
// text.
TEST(ParseInt, StrToIntDefTakesHexAndFallsBack) {
    EXPECT_EQ(StrToIntDef("12", -1), 12);
    EXPECT_EQ(StrToIntDef("$1F", -1), 31);
    EXPECT_EQ(StrToIntDef("x", -1), -1);
    EXPECT_EQ(StrToIntDef("3000000000", 7), 7);
}

TEST(ParseFloat, LocaleFreeDecimalText) {
    // The two ends of the range differ: 1E-400 is too small and becomes 0, while 1E999 is refused,
    // although the JSON reader takes it as infinity. The names inf and nan and hexadecimal floats,
    // which strtod would accept, are refused too. Digits may be missing on one side of the point,
    // but not on both, nor after the E.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"0", 0.0},
        {"1.5", 1.5},
        {" -2.25 ", -2.25},
        {"+3", 3.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1E3", 1000.0},
        {"1e-3", 0.001},
        {"2.5E+2", 250.0},
        {"0.1", 0.1},
        {"1E-400", 0.0},
        {"1.7976931348623157E308", std::numeric_limits<double>::max()},
        {"1E999", std::nullopt},
        {"-1E400", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"1,5", std::nullopt},
        {"1E", std::nullopt},
        {"1E+", std::nullopt},
        {"inf", std::nullopt},
        {"Inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x1p3", std::nullopt},
        {"1.5x", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ParseFloat(text), expected) << '"' << text << '"';
}

TEST(ParseFloat, ReadsBackWhatFloatToStrWrote) {
    // Each value is the double nearest to a decimal of at most fifteen digits, which is what makes
    // exact equality possible. 1.0 / 3.0 would not survive the trip.
    for (double v : {0.1, 2.5, -1e20, 1.5e-7, 123456789012345.0, 0.3, 1e-300})
        EXPECT_EQ(ParseFloat(FloatToStr(v)), v) << v;
}

} // namespace
} // namespace tolvane
