// The command-language reader, the token quoting rule and the response writer.

#include "protocol/CommandItem.h"

#include "base/Error.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using TCommands = std::vector<std::vector<std::string>>;

// Token count of each command, independent of Read's walk.
std::vector<int32_t> TokenCounts(const TCommandItem& item) {
    std::vector<int32_t> counts;
    // These are item-wide token positions, so a command's size is the distance from the previous
    // command's last token. For "a;b c" the lasts are 0 and 2, which gives 0 - (-1) = 1 token and
    // 2 - 0 = 2 tokens.
    std::vector<int32_t> lasts;
    for (int32_t c = 0; c < item.GetCommandCount(); ++c)
        lasts.push_back(item.GetLastTokenOfCommand(c));
    for (size_t c = 0; c < lasts.size(); ++c)
        counts.push_back(lasts[c] - (c == 0 ? -1 : lasts[c - 1]));
    return counts;
}

// Uses a fresh item each time because parsing appends to what an item holds. Tokens are fetched by
// count, so an empty token is told apart from a missing one, and parameter 0 gives the keyword as
// written, not in upper case.
TCommands ReadExact(std::string_view text) {
    TCommandItem item;
    item.ParseCommandText(text);
    TCommands commands;
    std::vector<int32_t> counts = TokenCounts(item);
    for (int32_t c = 0; c < item.GetCommandCount(); ++c) {
        std::vector<std::string> tokens;
        for (int32_t p = 0; p < counts[static_cast<size_t>(c)]; ++p)
            tokens.push_back(item.GetParamOf(c, p));
        commands.push_back(tokens);
    }
    return commands;
}

struct ReaderCase {
    const char* name;
    std::string text;
    // Outer list: commands; inner lists: their tokens. {} means no command at all, while {{""}}
    // means one command whose single token is empty.
    TCommands expected;
};

// Test names in ctest show the case's name, not its bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class ReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, CutsCommandsAndTokens) {
    const ReaderCase& c = GetParam();
    EXPECT_EQ(ReadExact(c.text), c.expected) << "text: " << c.text;
}

// The comma rows differ by what stands before the comma. After a bare token a blank already ends
// it, so the comma in "x ,y" closes an empty token; after a quoted token the blanks and one comma
// are a single separator, so "\"q\"  ,y" has two tokens. A comma at the start of a command adds
// nothing. A backslash opens base64, and text that cannot be decoded still yields an empty token,
// which keeps later parameters in their places. A quote without its end takes the rest of the
// text, trimmed, with doubled quotes left as they are.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReaderTable,
    ::testing::Values(
        ReaderCase{"PrefixedCommand", "SID 3 PLAYERID 7 ROLL", {{"SID", "3", "PLAYERID", "7", "ROLL"}}},
        ReaderCase{"Semicolon", "a;b", {{"a"}, {"b"}}}, ReaderCase{"LineEnds", "a\r\nb", {{"a"}, {"b"}}},
        ReaderCase{"EmptyCommands", ";;a;;", {{"a"}}}, ReaderCase{"EmptyText", "", {}},
        ReaderCase{"Blanks", "   ", {}}, ReaderCase{"ManyBlanks", "  a    b  ", {{"a", "b"}}},
        ReaderCase{"DoubledQuotes", "x \"a \"\"b\"\" c\"", {{"x", "a \"b\" c"}}},
        ReaderCase{"TwoCommas", "x,,y", {{"x", "", "y"}}},
        ReaderCase{"BlankThenComma", "x ,y", {{"x", "", "y"}}}, ReaderCase{"LoneCr", "a\rb", {{"a"}, {"b"}}},
        ReaderCase{"CommaThenBlank", "x, y", {{"x", "y"}}}, ReaderCase{"Comma", "x,y", {{"x", "y"}}},
        ReaderCase{"CommaAfterQuoted", "\"q\",y", {{"q", "y"}}},
        ReaderCase{"CommaAfterQuotedAndBlanks", "\"q\"  ,y", {{"q", "y"}}},
        ReaderCase{"EmptyBetweenQuotedAndToken", "\"a\",,b", {{"a", "", "b"}}},
        ReaderCase{"CommaAtCommandStart", ",a;,b", {{"a"}, {"b"}}},
        ReaderCase{"Base64", "x \\SGVsbG8=", {{"x", "Hello"}}},
        ReaderCase{"Base64WithoutPadding", "\\SGVsbG8", {{"Hello"}}},
        ReaderCase{"Base64OutsideAlphabet", "x \\!!!!", {{"x", ""}}},
        ReaderCase{"Base64Undecodable", "x \\SGVsb", {{"x", ""}}},
        ReaderCase{"QuotedThenToken", "\"ab\"cd", {{"ab", "cd"}}},
        ReaderCase{"QuoteInsideToken", "ab\"cd", {{"ab\"cd"}}},
        ReaderCase{"UnterminatedQuote", "x \" a b", {{"x", "a b"}}},
        ReaderCase{"UnterminatedKeepsDoubledQuotes", "x \"a \"\"b", {{"x", "a \"\"b"}}},
        ReaderCase{"EmptyQuoted", "\"\"", {{""}}},
        ReaderCase{"QuotedSeparators", "\"a;b,c d\"", {{"a;b,c d"}}},
        ReaderCase{"TabInsideToken", "a\tb", {{"a\tb"}}}, ReaderCase{"TabOnlyToken", "\t", {{""}}},
        ReaderCase{"ControlBytesTrimmed",
                   "\x01"
                   "a\x02 b",
                   {{"a", "b"}}},
        ReaderCase{"HighBytesKept", "\xC3\xA9t\xC3\xA9 \xFF", {{"\xC3\xA9t\xC3\xA9", "\xFF"}}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(CommandText, ParseAppendsToWhatTheItemHolds) {
    TCommandItem item;
    item.ParseCommandText("A 1");
    item.ParseCommandText("B 2");
    ASSERT_EQ(item.GetCommandCount(), 2);
    EXPECT_EQ(item.GetCommandOf(1), "B");
    // Parameter 0 is the keyword, so the first argument of "B 2" is parameter 1.
    EXPECT_EQ(item.GetParamOf(1, 1), "2");
}

TEST(CommandText, SetTextKeepsTheTextUntilParse) {
    TCommandItem item;
    item.ParseCommandText("OLD");
    // SetText drops the commands already read at once, but cuts the new text only when Parse is
    // called. That is why the count is 0 here and 2 afterwards, with OLD gone.
    item.SetText("NEW 1;X");
    EXPECT_EQ(item.GetCommandCount(), 0);
    item.Parse();
    ASSERT_EQ(item.GetCommandCount(), 2);
    EXPECT_EQ(item.GetCommandOf(0), "NEW");
}

TEST(CommandText, KeywordsReadInUpperCase) {
    TCommandItem item;
    item.ParseCommandText("roll x");
    EXPECT_EQ(item.GetCommandOf(0), "ROLL");
    // Only GetCommandOf changes the case; the stored token keeps its spelling.
    EXPECT_EQ(item.GetParamOf(0, 0), "roll");
}

TEST(CommandText, SeparatorIsTheLastOneSeen) {
    struct Case {
        const char* text;
        char separator;
    };
    // The last separator counts across commands too: "a b;c,d" ends with a comma although its
    // first command uses a blank. A text with no separator leaves the blank.
    for (const Case& c : {Case{"a b", ' '}, Case{"a,b", ','}, Case{"a b;c,d", ','}, Case{"a,b c", ' '},
                          Case{"x ,y", ','}, Case{"a", ' '}}) {
        TCommandItem item;
        item.ParseCommandText(c.text);
        EXPECT_EQ(item.GetTokenSeparator(), c.separator) << c.text;
    }
}

TEST(CommandText, ParsingAfterAResponseRaisesAndAddsNothing) {
    TCommandItem item;
    item.ParseCommandText("A");
    item.AddResponseToken("OK", true);
    EXPECT_THROW(item.ParseCommandText("B C"), Error);
    // The refusal has to come before anything is stored: neither B nor C may show up, and the
    // response already written must survive.
    EXPECT_EQ(item.GetCommandCount(), 1);
    EXPECT_EQ(item.GetResponseText(-1), "OK;");
}

TEST(QuoteToken, Goldens) {
    // Without the quotes an empty token would leave nothing in the text and vanish on reading.
    EXPECT_EQ(TCommandItem::QuoteToken(""), "\"\"");
    EXPECT_EQ(TCommandItem::QuoteToken("a\"b"), "\"a\"\"b\"");
    // Control bytes need base64, because the reader trims them from the ends of a bare token. Tab
    // is byte 9, which encodes as CQ==.
    EXPECT_EQ(TCommandItem::QuoteToken("\t"), "\\CQ==");
    EXPECT_EQ(TCommandItem::QuoteToken("a\tb"), "\\YQli");
    // A leading backslash would be read as the start of base64, so the token is quoted. Inside a
    // token, as in a\b below, it has no such meaning and stays bare.
    EXPECT_EQ(TCommandItem::QuoteToken("\\x"), "\"\\x\"");
    EXPECT_EQ(TCommandItem::QuoteToken("My game"), "\"My game\"");
    EXPECT_EQ(TCommandItem::QuoteToken("a,b"), "\"a,b\"");
    EXPECT_EQ(TCommandItem::QuoteToken("a;b"), "\"a;b\"");
    EXPECT_EQ(TCommandItem::QuoteToken("plain"), "plain");
    EXPECT_EQ(TCommandItem::QuoteToken("a\\b"), "a\\b");
    EXPECT_EQ(TCommandItem::QuoteToken("\xC3\xA9\xFF"), "\xC3\xA9\xFF");
}

// Every byte string, written by the quoting rule, reads back as itself, alone and in a list.
TEST(QuoteToken, EveryTokenReadsBackUnchanged) {
    std::vector<std::string> tokens = {"",    " ",    "  a  ", "\"",       "\"\"", ",",    ";", "\\",   "\\a",
                                       "a\\", "\r\n", "\x7F",  "\xFF\xFE", "x y",  "\t\t", "=", "\"a,", "\0"};
    // The length is passed because a string built from the literal alone would end at the zero
    // byte.
    tokens.push_back(std::string("a\0b", 3));
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    tokens.push_back(all);
    std::mt19937 random(20240611); // fixed seed: the same strings on every run
    const std::string alphabet = std::string(" \",;\\\t\r\nab=") + "\x01\x80\xFF";
    // Odd rounds draw from the alphabet, which is dense in quotes, separators and control bytes;
    // even rounds draw from all 256 values. Lengths run from 0 to 11.
    for (int i = 0; i < 500; ++i) {
        std::string token;
        size_t length = random() % 12;
        for (size_t k = 0; k < length; ++k)
            token.push_back(i % 2 ? alphabet[random() % alphabet.size()] : static_cast<char>(random() % 256));
        tokens.push_back(token);
    }

    for (const std::string& token : tokens) {
        TCommands read = ReadExact(TCommandItem::QuoteToken(token));
        // More than one command or token would mean that a separator inside the token got through
        // unquoted. Both sizes are asserted first because the last check indexes into the result.
        ASSERT_EQ(read.size(), 1u) << TCommandItem::QuoteToken(token);
        ASSERT_EQ(read[0].size(), 1u) << TCommandItem::QuoteToken(token);
        EXPECT_EQ(read[0][0], token) << TCommandItem::QuoteToken(token);
    }
    for (char separator : {' ', ','}) {
        // Takes separate groups of six. The 520 tokens make 86 groups, and the last four are
        // tested only alone.
        for (size_t start = 0; start + 6 <= tokens.size(); start += 6) {
            std::vector<std::string> line(tokens.begin() + static_cast<std::ptrdiff_t>(start),
                                          tokens.begin() + static_cast<std::ptrdiff_t>(start + 6));
            std::string text;
            for (const std::string& token : line) {
                // An empty text reliably means the first token, since even an empty token is
                // written as two quotes.
                if (!text.empty()) text.push_back(separator);
                text += TCommandItem::QuoteToken(token);
            }
            TCommands read = ReadExact(text);
            ASSERT_EQ(read.size(), 1u) << text;
            EXPECT_EQ(read[0], line) << text;
        }
    }
}

TEST(ResponseText, JoinsQuotedTokensWithTheSeparator) {
    for (auto [separator, expected] :
         {std::pair{' ', "SID 5 NAME \"My game\";"}, std::pair{',', "SID,5,NAME,\"My game\";"}}) {
        TCommandItem item;
        item.ParseCommandText("CREATE");
        // Set after parsing, as reading a text can change the separator. "My game" is quoted in
        // both rounds because its blank would split it whichever separator joins the tokens.
        item.SetTokenSeparator(separator);
        item.FirstCommand();
        item.AddResponseToken("SID", true);
        item.AddResponseInt(5);
        item.AddResponseToken("NAME", false);
        item.AddResponseToken("My game", false);
        EXPECT_EQ(item.GetResponseText(-1), expected);
    }
}

TEST(ResponseText, CommaSeparatedRequestIsAnsweredWithCommas) {
    TCommandItem item;
    // The comma seen here is what joins the answer; the test never sets a separator itself. "x y"
    // still needs quotes, since a blank also separates tokens when commas are in use.
    item.ParseCommandText("A,b");
    item.FirstCommand();
    item.AddResponseToken("OK", true);
    item.AddResponseToken("x y", false);
    EXPECT_EQ(item.GetCommandResponses(0), "OK,\"x y\";");
}

} // namespace
} // namespace tolvane
