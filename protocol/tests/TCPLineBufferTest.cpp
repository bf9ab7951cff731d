/*
 * Feeds chunks of bytes to a TTCPLineBuffer and compares the lines that Append adds to the
 * caller's vector with the expected ones. Chunk borders need not match line borders, so the buffer
 * carries an unfinished line from one Append to the next. Tables cover line ends with empty lines
 * dropped or kept; another test covers the length limit.
 */
#include "protocol/TCPLineBuffer.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using ::testing::ElementsAre;

TEST(TCPLineBuffer, CutsAtEveryLineEndAndSkipsEmptyLines) {
    struct Case {
        const char* Name;
        std::vector<std::string> Chunks;
        std::vector<std::string> Lines;
    };
    // Blanks count as content, so they are not an empty line. BinaryBytes gives its lengths
    // because the text holds a zero byte.
    const Case cases[] = {
        {"CrLfSplitOverTwoChunks", {"abc\r", "\n"}, {"abc"}},
        {"LoneCrThenLf", {"abc\rdef\n"}, {"abc", "def"}},
        {"EmptyLine", {"\r\n"}, {}},
        {"LfCr", {"abc\n\rdef\r\n"}, {"abc", "def"}},
        {"ByteByByte",
         {"a", "b", "c", "\n", "d", "\r", "\n"},
         {"a"
          "bc",
          "d"}},
        {"NoEndYet", {"abc"}, {}},
        {"Blanks", {"  \r\n"}, {"  "}},
        {"BinaryBytes", {std::string("a\0b\xff\n", 5)}, {std::string("a\0b\xff", 4)}},
    };
    for (const Case& c : cases) {
        TTCPLineBuffer buffer(64);
        std::vector<std::string> lines;
        for (const std::string& chunk : c.Chunks)
            EXPECT_TRUE(buffer.Append(chunk, lines)) << c.Name;
        EXPECT_EQ(lines, c.Lines) << c.Name;
    }
}

TEST(TCPLineBuffer, LineLongerThanTheLimitIsRefused) {
    TTCPLineBuffer exact(4);
    std::vector<std::string> lines;
    // The line end does not count: "ab" and "cd" make exactly four bytes.
    EXPECT_TRUE(exact.Append("ab", lines));
    EXPECT_TRUE(exact.Append("cd\nok\n", lines));
    EXPECT_THAT(lines, ElementsAre("abcd", "ok"));

    TTCPLineBuffer tooLong(4);
    lines.clear();
    // After "done" three bytes wait, and "de" would make five. The && accepts a refusal from
    // either call.
    EXPECT_FALSE(tooLong.Append("done\nabc", lines) && tooLong.Append("de", lines));
    EXPECT_THAT(lines, ElementsAre("done")); // the lines before it still count
}

TEST(TCPLineBuffer, KeepsEmptyLinesWhenAsked) {
    struct Case {
        const char* Name;
        std::vector<std::string> Chunks;
        std::vector<std::string> Lines;
    };
    // The second chunk of the split case completes the first one's CR and adds no line; LF LF, by
    // contrast, is two ends.
    const Case cases[] = {
        {"CrLfIsOneEnd", {"abc\r\n"}, {"abc"}},
        {"CrLfSplitOverTwoChunks", {"abc\r", "\n", "\r\n"}, {"abc", ""}},
        {"EmptyLineAlone", {"\r\n"}, {""}},
        {"TwoEmptyLines", {"\r\n\r\n"}, {"", ""}},
        {"LfCrIsOneEnd", {"abc\n\rdef\r\n"}, {"abc", "def"}},
        {"LfLf", {"a\n\nb\n"}, {"a", "", "b"}},
        {"CrCr", {"a\r\rb\r"}, {"a", "", "b"}},
        {"NoEndYet", {"abc"}, {}},
    };
    for (const Case& c : cases) {
        TTCPLineBuffer buffer(64, true);
        std::vector<std::string> lines;
        for (const std::string& chunk : c.Chunks)
            EXPECT_TRUE(buffer.Append(chunk, lines)) << c.Name;
        EXPECT_EQ(lines, c.Lines) << c.Name;
    }
}

} // namespace
} // namespace tolvane
