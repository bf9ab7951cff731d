/*
 * Pins down the directive language of Format by tables: one of calls with their exact text, one of
 * calls that must throw. A directive is a percent sign, an optional argument index with a colon,
 * an optional minus, width and precision, then a type letter. A case holds its call as a function,
 * so Format runs inside the test body, where a result can be compared and an exception caught.
 */
#include "base/Format.h"
#include "base/Error.h"

#include <gtest/gtest.h>

#include <functional>

namespace tolvane {
namespace {

// Name also becomes the last part of the test's name, so it has to be unique within the table and
// made of letters and digits.
struct FormatCase {
    const char* Name;
    std::function<std::string()> Run;
    std::string Expected;
};

// GoogleTest finds this by argument type and shows the case's name in its messages; without it a
// failing case would be printed as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.Name;
}

class FormatCases : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatCases, GivesTheExpectedText) {
    EXPECT_EQ(GetParam().Run(), GetParam().Expected);
}

// Some rules that the table fixes: a negative integer under u or x is shown in the width of its
// own type, so an int of -1 gives 4294967295 or FFFFFFFF, while INT64_MIN gives sixteen digits.
// Precision means minimum digits for integers, maximum length for text, decimals for f, n and m,
// but significant digits for e: -0.000123456 with .3 is -1.23E-004.
INSTANTIATE_TEST_SUITE_P(
    Format, FormatCases,
    testing::Values(
        FormatCase{"IndexedInteger", [] { return Format("Maximum number of ferries (%0:d) reached.", {12}); },
                   "Maximum number of ferries (12) reached."},
        FormatCase{"IndexedText",
                   [] {
                       // Indexes count from 0, so %1:s picks "Ann", the second argument.
                       return Format("%1:s owns %0:d", {3, "Ann"});
                   },
                   "Ann owns 3"},
        FormatCase{"OutOfOrder",
                   [] {
                       // The text uses arguments 0, 2, 3 and 1, as a translated sentence may need
                       // another order than the call.
                       return Format("Built %0:d hexes (%2:s -> %3:s: %1:d hexes).", {7, 4, "A", "B"});
                   },
                   "Built 7 hexes (A -> B: 4 hexes)."},
        FormatCase{"IndexRepeated", [] { return Format("%0:s-%0:s", {"x"}); }, "x-x"},
        FormatCase{"Unindexed",
                   [] {
                       // Without indexes, the directives take the arguments from left to right.
                       return Format("%s has %d", {"Bo", -12});
                   },
                   "Bo has -12"},
        // After an indexed directive the next plain one takes the argument that follows it.
        FormatCase{"UnindexedAfterIndex",
                   [] {
                       // %2:s takes "c" and the plain %s after it argument 3, "d". %0:s goes back
                       // to "a", so the last %s takes argument 1, "b".
                       return Format("%2:s %s %0:s %s", {"a", "b", "c", "d"});
                   },
                   "c d a b"},
        FormatCase{"Percent", [] { return Format("100%% of %d%%", {5}); }, "100% of 5%"},
        FormatCase{"PrecisionPadsDigits", [] { return Format("%.2d:%0:.2d", {7}); }, "07:07"},
        FormatCase{"NegativePrecision", [] { return Format("%.3d", {-5}); }, "-005"},
        FormatCase{"PrecisionNotTruncating", [] { return Format("%.2d", {12345}); }, "12345"},
        FormatCase{"FourDigits", [] { return Format("%.4d", {42}); }, "0042"},
        FormatCase{"Int64Extremes",
                   [] {
                       // The argument remembers whether it was unsigned: %d shows UINT64_MAX as
                       // its full value and not as -1.
                       return Format("%d %d", {INT64_MIN, UINT64_MAX});
                   },
                   "-9223372036854775808 18446744073709551615"},
        FormatCase{"Unsigned", [] { return Format("%u", {4000000000u}); }, "4000000000"},
        FormatCase{"UnsignedOfNegative", [] { return Format("%u", {-1}); }, "4294967295"},
        FormatCase{"Money", [] { return Format("%m", {-1234.5}); }, "-1,234.50"},
        FormatCase{"HexUpperCase",
                   [] {
                       // Digits come out in upper case even though the type letter is a lower-case
                       // x.
                       return Format("%.2x %.4x %.8x", {0xab, 0xbeef, 0x1fffffff});
                   },
                   "AB BEEF 1FFFFFFF"},
        FormatCase{"HexWithoutPrecision", [] { return Format("%x", {255}); }, "FF"},
        FormatCase{"HexOfNegative32Bit", [] { return Format("%x", {-1}); }, "FFFFFFFF"},
        FormatCase{"HexOfNegative64Bit", [] { return Format("%x", {INT64_MIN}); }, "8000000000000000"},
        FormatCase{"HexOfInt32Min", [] { return Format("%x", {INT32_MIN}); }, "80000000"},
        FormatCase{"Guid",
                   [] {
                       // Eleven directives for eleven arguments; the braces are plain text. Zero
                       // padding keeps the groups at a fixed length: 0x45 becomes 0045 and 1
                       // becomes 01.
                       return Format("{%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x}",
                                     {0x0123abcdu, 0x45, 0x6789, 1, 2, 3, 4, 5, 6, 7, 0xff});
                   },
                   "{0123ABCD-0045-6789-0102-0304050607FF}"},
        FormatCase{"Pointer", [] { return Format("%p", {0x1234}); }, "0000000000001234"},
        FormatCase{"WidthRight",
                   [] {
                       // Width counts the whole field and fills it with spaces on the left: 42 in
                       // five places gets three.
                       return Format("[%5d][%4s]", {42, "ab"});
                   },
                   "[   42][  ab]"},
        FormatCase{"WidthLeft",
                   [] {
                       // The minus moves the padding to the right.
                       return Format("[%-5d][%-4s]", {42, "ab"});
                   },
                   "[42   ][ab  ]"},
        FormatCase{"IndexWidthLeft",
                   [] {
                       // The order within a directive is index, minus, width, precision. 1.5 with
                       // two decimals is "1.50", and width 6 adds two spaces.
                       return Format("[%1:-4s][%0:6.2f]", {1.5, "x"});
                   },
                   "[x   ][  1.50]"},
        FormatCase{"WidthNotTruncating", [] { return Format("%2s", {"long"}); }, "long"},
        FormatCase{"TextPrecisionTruncates", [] { return Format("%.3s", {"abcdef"}); }, "abc"},
        FormatCase{"TextKeepsBytes", [] { return Format("%s", {std::string("a\0\xff", 3)}); },
                   std::string("a\0\xff", 3)},
        FormatCase{"FixedDefaultTwo", [] { return Format("%f", {3.14159}); }, "3.14"},
        FormatCase{"FixedNoDecimals", [] { return Format("%0:.0f %%", {37.4}); }, "37 %"},
        FormatCase{"FixedHalfAwayFromZero",
                   [] {
                       // These values are exact in binary, so they are true halves. They round
                       // away from zero, whereas printf would normally round 12.5 and 2.5 to the
                       // even neighbours 12 and 2.
                       return Format("%.0f %.0f %.0f", {12.5, -0.5, 2.5});
                   },
                   "13 -1 3"},
        // 2.675 is 2.67499999... in binary: no rounding up.
        FormatCase{"FixedBinaryValue", [] { return Format("%.2f", {2.675}); }, "2.67"},
        FormatCase{"FixedRoundsToZeroWithoutSign", [] { return Format("%.1f", {-0.01}); }, "0.0"},
        FormatCase{"FixedCarry", [] { return Format("%.2f", {9.999}); }, "10.00"},
        FormatCase{"FixedSmall", [] { return Format("%.3f", {0.0005}); }, "0.001"},
        FormatCase{"Number", [] { return Format("%n", {1234567.891}); }, "1,234,567.89"},
        FormatCase{"NumberNegativeSmall", [] { return Format("%.0n", {-999.5}); }, "-1,000"},
        FormatCase{"General",
                   [] {
                       // The general form drops trailing zeros and writes the exponent without a
                       // plus sign or padding: 1E20.
                       return Format("%g|%g|%g", {0.1, 1e20, 2.5});
                   },
                   "0.1|1E20|2.5"},
        FormatCase{"GeneralPrecision", [] { return Format("%.3g", {3.14159}); }, "3.14"},
        FormatCase{"Scientific", [] { return Format("%e", {1234.5}); }, "1.23450000000000E+003"},
        FormatCase{"ScientificPrecision", [] { return Format("%.3e", {-0.000123456}); }, "-1.23E-004"},
        FormatCase{"FloatSpecials",
                   [] {
                       // Dividing by zero gives infinity in IEEE arithmetic; it is written as a
                       // word, with no decimals added.
                       return Format("%f %g", {1.0 / 0.0, -1.0 / 0.0});
                   },
                   "Inf -Inf"},
        FormatCase{"UpperCaseType",
                   [] {
                       // Type letters are accepted in either case.
                       return Format("%D %X", {10, 10});
                   },
                   "10 A"},
        FormatCase{"NoDirectives", [] { return Format("plain"); }, "plain"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.Name); });

// Carries no expected text, because the test checks the parts of the message that are the same for
// any format.
struct BadFormatCase {
    const char* Name;
    std::function<std::string()> Run;
};

void PrintTo(const BadFormatCase& c, std::ostream* os) {
    *os << c.Name;
}

class BadFormatCases : public testing::TestWithParam<BadFormatCase> {};

TEST_P(BadFormatCases, ThrowsTheConversionError) {
    try {
        GetParam().Run();
        // Reached only when Run returns normally; the handler below would skip its checks
        // unnoticed without this line.
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("' invalid or incompatible with argument"), std::string::npos)
            << e.what();
        // rfind with position 0 looks at the start alone, so the message must begin with these
        // words and not merely contain them.
        EXPECT_EQ(std::string(e.what()).rfind("Format '", 0), 0u) << e.what();
    }
}

// The argument's type must fit the letter: an integer is not converted for s or f, nor the text
// "12" for d. Malformed directives fail as well, such as a percent sign at the end or a precision
// dot without digits.
INSTANTIATE_TEST_SUITE_P(
    Format, BadFormatCases,
    testing::Values(BadFormatCase{"MissingArgument", [] { return Format("%d %d", {1}); }},
                    BadFormatCase{"IndexPastArguments",
                                  [] {
                                      // Two arguments have the indexes 0 and 1, so 3 is out of
                                      // range.
                                      return Format("%3:s", {"a", "b"});
                                  }},
                    BadFormatCase{"NextPastIndexed",
                                  [] {
                                      // %1:s takes the last argument; the plain %s then asks for
                                      // index 2, although "a" was never used.
                                      return Format("%1:s %s", {"a", "b"});
                                  }},
                    BadFormatCase{"IntegerOfText", [] { return Format("%d", {"12"}); }},
                    BadFormatCase{"TextOfInteger", [] { return Format("%s", {12}); }},
                    BadFormatCase{"HexOfFloat", [] { return Format("%x", {1.5}); }},
                    BadFormatCase{"FloatOfInteger", [] { return Format("%f", {1}); }},
                    BadFormatCase{"UnknownType", [] { return Format("%q", {1}); }},
                    BadFormatCase{"TrailingPercent", [] { return Format("50%", {}); }},
                    BadFormatCase{"PrecisionWithoutDigits", [] { return Format("%.d", {1}); }},
                    BadFormatCase{"HugeWidth", [] { return Format("%99999999999d", {1}); }},
                    BadFormatCase{"NoArguments", [] { return Format("%s"); }}),
    [](const testing::TestParamInfo<BadFormatCase>& info) { return std::string(info.param.Name); });

TEST(Format, ErrorNamesTheFormat) {
    try {
        // The first directive has its argument and the second does not. The message still quotes
        // the whole format as written, with no partly filled text.
        Format("Tile %0:d of %1:s", {1});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Format 'Tile %0:d of %1:s' invalid or incompatible with argument");
    }
}

} // namespace
} // namespace tolvane
