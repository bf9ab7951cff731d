// The command item's reading helpers that the client's reply dispatch uses.

#include "protocol/CommandItem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

// Checks the reading calls of a command item that was filled from text: counting parameters,
// peeking at the next one, recognising booleans, tagging runs of commands and cutting one command
// in two. In the parsed lines a semicolon ends a command and a blank separates its tokens. An
// index of -1 means the command or parameter under the cursor, so the tests that use it call
// FirstCommand beforehand. After a split the tags, response assignments and cursor must all agree
// with the renumbered commands.
TEST(CommandItemClient, ParamCount) {
    TCommandItem item;
    item.ParseCommandText("A 1 2 3;B;C x");
    item.FirstCommand();
    EXPECT_EQ(item.GetParamCount(-1), 3);
    EXPECT_EQ(item.GetParamCount(0), 3);
    EXPECT_EQ(item.GetParamCount(1), 0) << "only a keyword";
    EXPECT_EQ(item.GetParamCount(2), 1);
    // A result of -1 marks a command that does not exist, which keeps it apart from a bare keyword
    // with its 0 parameters.
    EXPECT_EQ(item.GetParamCount(3), -1);
    EXPECT_EQ(item.GetParamCount(-2), -1);
    item.AddResponseToken("R", true); // responses are not parameters of the last command
    EXPECT_EQ(item.GetParamCount(2), 1);
}

// The forwarded reply: FROM, the sender, then a reply of its own.
TEST(CommandItemClient, SplitForwardedReply) {
    TCommandItem item;
    item.ParseCommandText("FROM 7 CHAT hello");
    item.FirstCommand();
    item.FirstParam(false);
    item.SetTagOf(-1, "7");
    // Moves from 7 to CHAT, the parameter that the split then turns into a keyword.
    ASSERT_TRUE(item.NextParam());
    ASSERT_TRUE(item.SplitCommand(-1, -1));
    EXPECT_EQ(item.GetCommandCount(), 2);
    EXPECT_EQ(item.GetCommandOf(0), "FROM");
    EXPECT_EQ(item.GetParamCount(0), 1);
    EXPECT_EQ(item.GetParamOf(0, 1), "7");
    // The cursor stood on the parameter that was cut off, so it goes along into the new command
    // and onto its first parameter, hello.
    EXPECT_EQ(item.GetCommandIndex(), 1);
    EXPECT_EQ(item.GetCommand(), "CHAT");
    EXPECT_EQ(item.GetString(), "hello");
    EXPECT_EQ(item.GetTagOf(0), "7");
    EXPECT_EQ(item.GetTagOf(1), "7");
    EXPECT_FALSE(item.NextCommand()) << "the split command was the last";
}

// One tag over a run of commands is kept once, however many commands it marks; a later change of one
// command's tag leaves the others as they were.
TEST(CommandItemClient, ATagOverManyCommandsIsOneCopy) {
    struct TCase {
        int32_t First;
        int32_t Count;
        std::vector<std::string> Tags;
    };
    // The run from -2 with a count of 3 covers -2, -1 and 0, so only A is tagged: what lies
    // outside is cut off, not shifted inward.
    const TCase cases[] = {
        {1, 2, {"", "t", "t", ""}},
        {2, 9, {"", "", "t", "t"}}, // a run past the end stops there
        {-2, 3, {"t", "", "", ""}}, // and one before the start begins at the first command
        {1, 0, {"", "", "", ""}},
    };
    for (const TCase& c : cases) {
        TCommandItem item;
        item.ParseCommandText("A;B;C;D");
        item.SetTagOfCommands(c.First, c.Count, "t");
        std::vector<std::string> tags;
        for (int32_t i = 0; i < item.GetCommandCount(); ++i)
            tags.push_back(item.GetTagOf(i));
        EXPECT_EQ(tags, c.Tags) << c.First << " " << c.Count;
    }
    TCommandItem item;
    item.ParseCommandText("A;B;C");
    item.SetTagOfCommands(0, 3, std::string(1000, 'x'));
    // Only equal addresses prove the sharing; separate copies would also compare equal as strings.
    EXPECT_EQ(item.GetSharedTagOf(0).get(), item.GetSharedTagOf(2).get()) << "one copy";
    // This has to give command 1 a tag of its own, as writing into the shared text would change
    // its neighbours too.
    item.SetTagOf(1, "y");
    EXPECT_EQ(item.GetTagOf(0), std::string(1000, 'x'));
    EXPECT_EQ(item.GetTagOf(1), "y");
    EXPECT_EQ(item.GetSharedTagOf(5), nullptr);
}

TEST(CommandItemClient, SplitRefusesTheKeywordAndMissingParameters) {
    TCommandItem item;
    item.ParseCommandText("A 1 2;B");
    item.FirstCommand();
    // Parameter 0 is the keyword itself, 3 is past A's two parameters, and -5 is neither a
    // position nor the cursor's -1.
    for (int32_t param : {0, 3, -5}) {
        EXPECT_FALSE(item.SplitCommand(0, param)) << param;
        EXPECT_EQ(item.GetCommandCount(), 2);
    }
    EXPECT_FALSE(item.SplitCommand(1, -1)) << "B has no parameter";
    EXPECT_FALSE(item.SplitCommand(2, 1));
    EXPECT_EQ(item.GetCommandCount(), 2);
    EXPECT_EQ(item.GetParamCount(0), 2);
}

TEST(CommandItemClient, SplitMovesResponsesAndTheCursor) {
    TCommandItem item;
    item.ParseCommandText("A;B 1 2 3;C");
    item.SetTagOf(1, "t");
    for (item.FirstCommand(); !item.IsEndOfCommands(); item.NextCommand())
        item.AddResponseToken("R" + item.GetCommand(), true);
    // The loop left the cursor behind the last command, so it has to start again to reach C.
    item.FirstCommand();
    item.NextCommand();
    item.NextCommand(); // cursor on C, after the split command

    // B keeps 1, the token 2 becomes a keyword and 3 its parameter; C moves from index 2 to 3.
    ASSERT_TRUE(item.SplitCommand(1, 2));
    EXPECT_EQ(item.GetCommandCount(), 4);
    EXPECT_EQ(item.GetCommandOf(1), "B");
    EXPECT_EQ(item.GetParamCount(1), 1);
    EXPECT_EQ(item.GetCommandOf(2), "2");
    EXPECT_EQ(item.GetParamOf(2, 1), "3");
    EXPECT_EQ(item.GetTagOf(2), "t");
    EXPECT_EQ(item.GetTagOf(3), "");
    EXPECT_EQ(item.GetCommandIndex(), 3);
    EXPECT_EQ(item.GetCommand(), "C");
    EXPECT_EQ(item.GetResponseAssignment(0), 0) << "an earlier command keeps its responses";
    EXPECT_EQ(item.GetResponseAssignment(1), 2) << "the split command's response goes to the new one";
    EXPECT_EQ(item.GetResponseAssignment(2), 3);
}

TEST(CommandItemClient, SplitBeforeTheCursorParameterOnly) {
    TCommandItem item;
    item.ParseCommandText("A 1 2 3");
    item.FirstCommand();
    item.FirstParam(false); // on 1, before the split
    // The cut lies behind the cursor's parameter 1, so the cursor stays in the first command.
    ASSERT_TRUE(item.SplitCommand(-1, 3));
    EXPECT_EQ(item.GetCommandIndex(), 0);
    EXPECT_EQ(item.GetString(), "1");
    EXPECT_EQ(item.GetCommandOf(1), "3");
    EXPECT_EQ(item.GetParamCount(1), 0);

    TCommandItem last;
    last.ParseCommandText("A 1 2");
    last.FirstCommand();
    // FirstCommand already stands on parameter 1, so a single step reaches 2.
    last.NextParam(); // on 2, which becomes a keyword without parameters
    ASSERT_TRUE(last.SplitCommand(-1, -1));
    EXPECT_EQ(last.GetCommandIndex(), 1);
    EXPECT_EQ(last.GetParamIndex(), -1);
}

TEST(CommandItemClient, PeekNextNumbers) {
    TCommandItem item;
    item.ParseCommandText("A 1 2.5 x 7");
    item.FirstCommand();
    EXPECT_EQ(item.PeekNextInteger(), 0) << "2.5 is no integer";
    EXPECT_DOUBLE_EQ(item.PeekNextFloat(), 2.5);
    EXPECT_EQ(item.GetParamIndex(), 1);
    item.NextParam();
    EXPECT_EQ(item.PeekNextInteger(), 0) << "x";
    item.NextParam();
    EXPECT_EQ(item.PeekNextInteger(), 7);
    item.NextParam();
    // A peeked 0 can therefore mean a zero, a text that is no integer, or no further parameter.
    EXPECT_EQ(item.PeekNextInteger(), 0) << "on the last parameter";
    EXPECT_DOUBLE_EQ(item.PeekNextFloat(), 0.0);
    EXPECT_EQ(item.GetString(), "7");
}

TEST(CommandItemClient, BooleanTexts) {
    struct Case {
        const char* Text;
        bool IsBool;
    };
    // Numbers count as booleans, fractions and negative ones included, as do true and false in any
    // case.
    for (const Case& c : {Case{"1", true}, Case{"0", true}, Case{"2.5", true}, Case{"true", true},
                          Case{"FALSE", true}, Case{"True", true}, Case{"-3", true}, Case{"yes", false},
                          Case{"no", false}, Case{"\"\"", false}, Case{"1x", false}}) {
        TCommandItem item;
        item.ParseCommandText(std::string("X ") + c.Text);
        item.FirstCommand();
        EXPECT_EQ(item.IsBoolParam(1), c.IsBool) << c.Text;
        EXPECT_EQ(item.IsBoolean(), c.IsBool) << c.Text;
    }
    TCommandItem item;
    item.ParseCommandText("X");
    item.FirstCommand();
    EXPECT_FALSE(item.IsBoolParam(1));
    EXPECT_FALSE(item.IsBoolean());
}

} // namespace
} // namespace tolvane
