/*
 * Pins down text helpers that work byte by byte: only ASCII letters change case, bytes from 0x80
 * up pass through untouched, and a string's length, not a zero byte, marks its end. Most tests are
 * tables or single calls at the edges of a rule, where a slip by one or a signed char would show.
 */
#include "base/Strings.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(Strings, CaseFoldingTouchesOnlyAscii) {
    const std::string mixed = "Tile-\xc3\x84\xc3\xa4 Zz09\xff";
    EXPECT_EQ(LowerCase(mixed), "tile-\xc3\x84\xc3\xa4 zz09\xff");
    EXPECT_EQ(UpperCase(mixed), "TILE-\xc3\x84\xc3\xa4 ZZ09\xff");
    // These four characters are the direct neighbours of A-Z and a-z, so a range check that is off
    // by one would change them.
    EXPECT_EQ(AsciiLower('@'), '@');
    EXPECT_EQ(AsciiLower('['), '[');
    EXPECT_EQ(AsciiUpper('`'), '`');
    EXPECT_EQ(AsciiUpper('{'), '{');
}

TEST(Strings, ComparisonWithoutCase) {
    struct Case {
        const char* A;
        const char* B;
        int Sign;
    };
    // The '_' rows fix folding to lower case: '_' (0x5F) sorts before 'a' (0x61), but would come
    // after 'A' (0x41). The "\xff" row needs unsigned bytes, as a signed one would be -1 and sort
    // before "a".
    const Case cases[] = {
        {"abc", "ABC", 0},     {"abc", "abd", -1}, {"ABD", "abc", 1}, {"ab", "abc", -1}, {"", "", 0},
        {"", "a", -1},         {"_", "a", -1},     {"Z", "_", 1}, // '_' lies between the two cases
        {"a\xe4", "A\xc4", 1},                                    // bytes >= 0x80 compare as they are
        {"\xff", "a", 1},
    };
    for (const auto& c : cases) {
        const int r = CompareText(c.A, c.B);
        // Only the sign of the result is promised, so any positive value becomes 1 and any
        // negative one -1.
        EXPECT_EQ((r > 0) - (r < 0), c.Sign) << c.A << " vs " << c.B;
        EXPECT_EQ(SameText(c.A, c.B), c.Sign == 0) << c.A << " vs " << c.B;
    }
    EXPECT_FALSE(SameText(std::string("a\0b", 3), "a"));
}

TEST(Strings, StartsText) {
    EXPECT_TRUE(StartsText("USE", "use tolvane"));
    EXPECT_TRUE(StartsText("", "x"));
    EXPECT_FALSE(StartsText("user", "use"));
    EXPECT_FALSE(StartsText("x", ""));
}

TEST(Strings, TrimBlanksAndControls) {
    EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(Trim(std::string("\0x\x01", 3)), "x");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(""), "");
    // 0xA0 is a no-break space in Latin-1 but can be part of a UTF-8 character, so it stays.
    EXPECT_EQ(Trim("\xa0x\xa0"), "\xa0x\xa0");
}

TEST(Strings, ControlCharactersAreFoundAndEscaped) {
    const struct {
        std::string Text;
        bool Control;
        std::string Escaped;
    } cases[] = {
        {"plain text", false, "plain text"},
        {"", false, ""},
        {"caf\xC3\xA9", false, "caf\xC3\xA9"}, // UTF-8 stays
        {"a\x1B[2Jb", true, "a\\x1B[2Jb"},
        {"one\r\ntwo\t", true, "one\\x0D\\x0Atwo\\x09"},
        {std::string("\0\x7F~", 3), true, "\\x00\\x7F~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Escaped);
        EXPECT_EQ(HasControlCharacter(c.Text), c.Control);
        EXPECT_EQ(EscapeControlCharacters(c.Text), c.Escaped);
    }
}

TEST(Strings, ALogExcerptKeepsAShortTextAndCutsALongOneWithItsLength) {
    // The expected "201 bytes" below ties this test to a limit of 200; the number is the full
    // length, not the part cut off.
    const std::string at(kLogExcerptBytes, 'E');
    struct TCase {
        std::string Text;
        std::string Quoted;
    };
    const TCase cases[] = {
        {"", ""},
        {"SID 1 ?INFO", "SID 1 ?INFO"},
        {at, at},
        {at + "F", at + "... (201 bytes)"},
        {std::string(921600, 'E'), at + "... (921600 bytes)"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(LogExcerpt(c.Text), c.Quoted) << c.Text.size();
}

TEST(Strings, SplitKeepsEmptyItems) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitString("", ','), V{""});
    EXPECT_EQ(SplitString("a", ','), V{"a"});
    // The extra parentheses stop the macro from taking the commas inside the braces as argument
    // separators.
    EXPECT_EQ(SplitString("a,b,,c", ','), (V{"a", "b", "", "c"}));
    EXPECT_EQ(SplitString(",", ','), (V{"", ""}));
    EXPECT_EQ(SplitString("a,", ','), (V{"a", ""}));
}

} // namespace
} // namespace tolvane
