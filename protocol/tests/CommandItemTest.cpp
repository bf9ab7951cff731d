// The command item: cursor, parameters, tags, responses, deletions and processors.

#include "protocol/CommandItem.h"

#include "base/Error.h"
#include "base/Strings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// Covers the command item from cursor movement and value reading to edits of commands, responses
// and processors. Request tokens and response tokens lie in one list, requests first, and commands
// and responses are ranges in it. The cursor picks the command that a new response is assigned to,
// and stands at -1 once it is past the end. Inserting or deleting therefore has to adjust start
// positions, tags, assignments and cursor together. The single tests pin these rules one by one;
// the last one applies random edits to an item and to FlatItem, a model on plain vectors, and
// compares both after each step.
TEST(CommandItem, FreshItemHasNoCommand) {
    TCommandItem item;
    // A fresh item reports command 0 although it has none; the end state -1 appears only once
    // FirstCommand has looked and found nothing.
    EXPECT_EQ(item.GetCommandIndex(), 0);
    EXPECT_EQ(item.GetParamIndex(), -1); // no command, so no parameter either
    EXPECT_FALSE(item.FirstCommand());
    EXPECT_EQ(item.GetCommandIndex(), -1);
    EXPECT_EQ(item.GetParamIndex(), -1);
    EXPECT_TRUE(item.IsEndOfCommands());
    EXPECT_EQ(item.GetCommand(), "");
    EXPECT_EQ(item.GetResponseText(-1), "");
    EXPECT_EQ(item.GetCommandTerminator(), ";");
}

TEST(CommandItem, CursorWalksCommandsAndParameters) {
    TCommandItem item;
    item.ParseCommandText("A 1 2;B");
    ASSERT_TRUE(item.FirstCommand());
    EXPECT_EQ(item.GetCommand(), "A");
    // FirstCommand also places the parameter cursor, on 1 and not on 0, since position 0 is the
    // keyword.
    EXPECT_EQ(item.GetParamIndex(), 1);
    EXPECT_EQ(item.GetString(), "1");
    EXPECT_EQ(item.PeekNextParam(), 2);
    EXPECT_EQ(item.PeekNextString(), "2");
    EXPECT_FALSE(item.IsLastParam());
    ASSERT_TRUE(item.NextParam());
    EXPECT_EQ(item.GetString(), "2");
    EXPECT_TRUE(item.IsLastParam());
    EXPECT_FALSE(item.NextParam());
    // The failed step has moved the cursor off the last parameter: false comes with the end state,
    // not with an unchanged position.
    EXPECT_EQ(item.GetParamIndex(), -1);
    EXPECT_TRUE(item.IsEndOfParams());
    EXPECT_FALSE(item.NextParam()); // stays at the end

    ASSERT_TRUE(item.NextCommand());
    EXPECT_EQ(item.GetCommand(), "B");
    // B has no parameter, so entering it puts the parameter cursor at its end at once.
    EXPECT_EQ(item.GetParamIndex(), -1);
    EXPECT_FALSE(item.NextCommand());
    EXPECT_EQ(item.GetCommandIndex(), -1);
    EXPECT_EQ(item.GetParamIndex(), -1);
    // A further step must stay at the end; counting on from -1 would land on command 0 again.
    EXPECT_FALSE(item.NextCommand());
    EXPECT_EQ(item.GetCommandIndex(), -1);
}

// CommandIs answers as comparing GetCommandOf would, for every index: the keyword in any case, never a
// parameter, -1 the command under the cursor; outside the commands there is no keyword, not even an empty
// one.
TEST(CommandItem, CommandIsComparesTheKeywordInAnyCase) {
    TCommandItem item;
    item.ParseCommandText("?version;Sid 1 ?VERSION;\"?Version\"");
    ASSERT_TRUE(item.FirstCommand());
    ASSERT_TRUE(item.NextCommand());
    // Indexes -2 and 3 name no command, and -1 is Sid, where the two calls above have put the
    // cursor. GetCommandOf gives keywords in upper case, so Sid reads as SID and the expected side
    // needs UpperCase.
    for (const int32_t cmd : {-2, -1, 0, 1, 2, 3})
        for (const std::string_view keyword : {"?VERSION", "SID", "?version", "1"})
            EXPECT_EQ(item.CommandIs(cmd, keyword), item.GetCommandOf(cmd) == UpperCase(keyword))
                << "command " << cmd << ", keyword " << keyword;
    EXPECT_TRUE(item.CommandIs(-1, "sid"));
    EXPECT_TRUE(item.CommandIs(2, "?VERSION"));
    EXPECT_FALSE(item.CommandIs(1, "?VERSION")) << "a parameter is no keyword";
    // Checked apart from the loop because GetCommandOf(3) gives an empty text, which would equal
    // the empty keyword, while CommandIs has to answer false.
    EXPECT_FALSE(item.CommandIs(3, "")) << "past the commands";
}

TEST(CommandItem, FirstParamWithAndWithoutKeyword) {
    TCommandItem item;
    item.ParseCommandText("A x;B");
    item.FirstCommand();
    // With true the walk begins at the keyword itself, so even a command without parameters has a
    // first element, as B shows below.
    ASSERT_TRUE(item.FirstParam(true));
    EXPECT_EQ(item.GetString(), "A");
    ASSERT_TRUE(item.FirstParam(false));
    EXPECT_EQ(item.GetString(), "x");
    item.NextCommand();
    EXPECT_TRUE(item.FirstParam(true));
    EXPECT_FALSE(item.FirstParam(false));
    EXPECT_EQ(item.GetParamIndex(), -1);
    item.NextCommand();
    EXPECT_FALSE(item.FirstParam(true)); // past the end
}

TEST(CommandItem, ParametersOutOfRangeAreEmpty) {
    TCommandItem item;
    item.ParseCommandText("A 1 2;B q");
    EXPECT_EQ(item.GetParamOf(0, 5), "");
    EXPECT_EQ(item.GetParamOf(0, 3), ""); // would be the next command's keyword
    // Negative parameter numbers other than -1 are not counted from the end here, unlike those of
    // GetResponseParam.
    EXPECT_EQ(item.GetParamOf(0, -2), "");
    EXPECT_EQ(item.GetParamOf(2, 0), "");
    EXPECT_EQ(item.GetParamOf(1, 1), "q");
    EXPECT_EQ(item.GetParamOf(1, -1), "q"); // another command's cursor stands on its first parameter
    EXPECT_EQ(item.GetParamIndexOf(1), 1);
    EXPECT_EQ(item.GetParamIndexOf(7), -1);
    // A missing parameter reads as 0, the same as a text that is no number; IsIntParam tells these
    // from a real zero.
    EXPECT_EQ(item.GetIntParamOf(0, 9), 0);
}

TEST(CommandItem, NumbersAndBooleans) {
    TCommandItem item;
    item.ParseCommandText("N abc 42 -7 $1F 2.5 1E3 x.5");
    item.FirstCommand();
    EXPECT_EQ(item.GetIntParamOf(0, 1), 0);
    EXPECT_FALSE(item.IsIntParam(1));
    EXPECT_EQ(item.GetIntParam(2), 42);
    EXPECT_EQ(item.GetIntParam(3), -7);
    // The dollar sign introduces a hexadecimal number: 1 * 16 + 15 = 31.
    EXPECT_EQ(item.GetIntParam(4), 31);
    EXPECT_TRUE(item.IsIntParam(4));
    EXPECT_DOUBLE_EQ(item.GetFloatParamOf(0, 5), 2.5);
    EXPECT_TRUE(item.IsFloatParam(5));
    // GetFloatParamOf takes the same token as 2.5, but an integer must fit the whole token and is
    // not cut out of it.
    EXPECT_FALSE(item.IsIntParam(5));
    EXPECT_DOUBLE_EQ(item.GetFloatParamOf(0, 6), 1000.0);
    EXPECT_DOUBLE_EQ(item.GetFloatParamOf(0, 7), 0.0);
    EXPECT_FALSE(item.IsFloatParam(7));
    EXPECT_FALSE(item.IsIntParam(9));
}

TEST(CommandItem, GetBoolean) {
    struct Case {
        const char* token;
        bool expected;
    };
    // A number is true when it is not zero, so -3 counts as well. The text yes gives false just
    // like 0 does, and this call alone cannot tell the two apart.
    for (const Case& c : {Case{"true", true}, Case{"TRUE", true}, Case{"True", true}, Case{"1", true},
                          Case{"-3", true}, Case{"yes", false}, Case{"0", false}, Case{"false", false}}) {
        TCommandItem item;
        item.AddRequestToken("SET", true);
        item.AddRequestToken(c.token, false);
        item.FirstCommand();
        EXPECT_EQ(item.GetBoolean(), c.expected) << c.token;
    }
}

TEST(CommandItem, SetParamReplacesOnlyTokensOfTheCommand) {
    TCommandItem item;
    item.ParseCommandText("A 1;B 2");
    item.FirstCommand();
    item.SetString("one");
    // Parameter 0 is the keyword, so this renames the command without touching its parameter.
    item.SetParamOf(1, 0, "C");
    // A only has positions 0 and 1. Position 2 would already be the keyword of the next command,
    // which must not be overwritten.
    item.SetParamOf(0, 2, "ignored");
    EXPECT_EQ(item.GetParamOf(0, 1), "one");
    EXPECT_EQ(item.GetCommandOf(1), "C");
    EXPECT_EQ(item.GetParamOf(1, 1), "2");
    EXPECT_EQ(item.GetCommandCount(), 2);
}

TEST(CommandItem, RequestTokenAfterResponseRaisesAndChangesNothing) {
    TCommandItem item;
    item.ParseCommandText("A");
    item.FirstCommand();
    item.AddResponseToken("OK", true);
    const std::string before = item.SaveToJson();
    // A try block instead of EXPECT_THROW, because the message text is compared too.
    try {
        // The response starts at position 1, right behind A. A request token appended now would
        // fall into the range of OK.
        item.AddRequestToken("B", true);
        FAIL() << "no exception";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Cannot add request token after a response token has been set.");
    }
    // The refusal has to come before the first change to the lists, otherwise a half-added command
    // would show in this text.
    EXPECT_EQ(item.SaveToJson(), before);
}

TEST(CommandItem, TokenWithoutCommandBelongsToNone) {
    TCommandItem item;
    // No command is open yet, so stray neither opens one nor becomes a keyword.
    item.AddRequestToken("stray", false);
    item.AddRequestToken("A", true);
    EXPECT_EQ(item.GetCommandCount(), 1);
    EXPECT_EQ(item.GetCommandOf(0), "A");
}

TEST(CommandItem, ResponsesContinueAndStart) {
    TCommandItem item;
    item.AddResponseToken("X", false); // the first token always opens a response
    item.AddResponseToken("Y", false);
    EXPECT_EQ(item.GetResponseCount(), 1);
    EXPECT_EQ(item.GetResponseText(-1), "X Y;");
    item.AddResponseToken("Z", true);
    // The typed calls take no flag: they extend the response that Z opened. A true is written as
    // 1.
    item.AddResponseBool(true);
    item.AddResponseFloat(2.5);
    item.AddResponseInt(-4);
    EXPECT_EQ(item.GetResponseCount(), 2);
    EXPECT_EQ(item.GetResponseText(-1), "Z 1 2.5 -4;");
    EXPECT_EQ(item.GetResponseText(0), "X Y;");
    // Negative numbers count from the end: with two responses -2 is the first one and -3 lies
    // outside.
    EXPECT_EQ(item.GetResponseText(-2), "X Y;");
    EXPECT_EQ(item.GetResponseText(2), "");
    EXPECT_EQ(item.GetResponseText(-3), "");
}

TEST(CommandItem, ResponseReaders) {
    TCommandItem item;
    item.ParseCommandText("A;B");
    item.FirstCommand();
    item.AddResponseToken("OK", true);
    item.AddResponseToken("a b", false);
    item.AddResponseToken("c", false);
    item.NextCommand();
    item.AddResponseToken("ERROR", true);
    EXPECT_EQ(item.GetResponse(0), "OK");
    EXPECT_EQ(item.GetResponse(-1), ""); // not counted from the end
    // The tokens are A, B, OK, "a b", c and ERROR at positions 0 to 5, so the first response
    // covers 2 to 4 and the second only 5.
    EXPECT_EQ(item.GetLastTokenOfResponse(0), 4);
    EXPECT_EQ(item.GetLastTokenOfResponse(1), 5);
    EXPECT_EQ(item.GetLastTokenOfResponse(2), -1);
    EXPECT_EQ(item.GetResponseParamCount(0), 2);
    // This call does count from the end, so -1 is ERROR with 0 parameters, while the missing
    // response 5 gives -1.
    EXPECT_EQ(item.GetResponseParamCount(-1), 0);
    EXPECT_EQ(item.GetResponseParamCount(5), -1);
    // The response has three tokens, which makes -1 the last, -3 the keyword and -4 one too far.
    EXPECT_EQ(item.GetResponseParam(0, -1), "c");
    EXPECT_EQ(item.GetResponseParam(-2, 0), "OK");
    EXPECT_EQ(item.GetResponseParam(0, -3), "OK");
    EXPECT_EQ(item.GetResponseParam(0, -4), "");
    EXPECT_EQ(item.GetResponseParam(0, 3), "");
    EXPECT_EQ(item.GetQuotedResponseParam(0, 1), "\"a b\"");
    // The quoting variant does not accept negative positions.
    EXPECT_EQ(item.GetQuotedResponseParam(0, -1), "");
    EXPECT_EQ(item.GetResponseAssignment(0), 0);
    EXPECT_EQ(item.GetResponseAssignment(1), 1);
    EXPECT_EQ(item.GetCommandResponses(0), "OK \"a b\" c;");
    EXPECT_EQ(item.GetCommandResponses(1), "ERROR;");
    EXPECT_EQ(item.GetCommandResponses(-1), "ERROR;"); // the command under the cursor
    EXPECT_EQ(item.GetLastTokenOfCommand(0), 0);
    // The last command ends right before the first response at position 2, not at the end of the
    // token list.
    EXPECT_EQ(item.GetLastTokenOfCommand(1), 1);
}

TEST(CommandItem, ResponseAfterTheLastCommandIsUnassigned) {
    TCommandItem item;
    item.ParseCommandText("A;B");
    item.SetTagOf(0, "t");
    item.FirstCommand();
    item.NextCommand();
    // The second step leaves B and puts the cursor behind the last command.
    item.NextCommand();
    item.AddResponseToken("NOTICE", true);
    EXPECT_EQ(item.GetResponseAssignment(0), -1);
    // An unassigned response takes no tag, not even A's, and neither command lists it among its
    // answers.
    EXPECT_EQ(item.GetResponseTag(0), "");
    EXPECT_EQ(item.GetCommandResponses(0), "");
    EXPECT_EQ(item.GetCommandResponses(1), "");
}

TEST(CommandItem, TagsPerCommand) {
    TCommandItem item;
    item.ParseCommandText("A;B");
    item.FirstCommand();
    EXPECT_EQ(item.GetTag(), "");
    // An empty tag is quoted as two quote characters, while a missing command gives no text at
    // all, as GetQuotedTagOf(5) shows below.
    EXPECT_EQ(item.GetQuotedTag(), "\"\"");
    item.SetTagOf(1, "my tag");
    item.SetTagOf(5, "ignored");
    EXPECT_EQ(item.GetTagOf(1), "my tag");
    EXPECT_EQ(item.GetQuotedTagOf(1), "\"my tag\"");
    EXPECT_EQ(item.GetTagOf(5), "");
    EXPECT_EQ(item.GetQuotedTagOf(5), "");
    item.NextCommand();
    item.AddResponseToken("OK", true);
    // The tag is found through the response's assignment to command 1 and comes back quoted.
    EXPECT_EQ(item.GetResponseTag(0), "\"my tag\"");
}

TEST(CommandItem, InsertResponseTokens) {
    TCommandItem item;
    item.ParseCommandText("A");
    // Insertion takes place in front of the last response, so without any response there is no
    // place for it and the call does nothing.
    item.InsertResponseToken("X", true);
    EXPECT_EQ(item.GetResponseCount(), 0);
    EXPECT_EQ(item.GetCommandOf(0), "A");

    item.FirstCommand();
    item.AddResponseToken("OK", true);
    item.AddResponseInt(1);
    // Each inserted token goes directly before OK: NOTICE takes position 1, a takes 2 and 7 takes
    // 3, while OK moves from 1 to 4. That is why the later tokens extend NOTICE and not OK.
    item.InsertResponseToken("NOTICE", true);
    item.InsertResponseToken("a", false);
    item.InsertResponseInt(7);
    ASSERT_EQ(item.GetResponseCount(), 2);
    EXPECT_EQ(item.GetResponseText(0), "NOTICE a 7;");
    EXPECT_EQ(item.GetResponseText(1), "OK 1;");
    // The inserted response takes over the assignment of the one it was placed before.
    EXPECT_EQ(item.GetResponseAssignment(0), 0);
    EXPECT_EQ(item.GetCommandResponses(0), "NOTICE a 7;OK 1;");
    // The last response still grows at its end.
    item.AddResponseToken("more", false);
    EXPECT_EQ(item.GetResponseText(-1), "OK 1 more;");
}

TEST(CommandItem, DeleteFirstCommandRepointsResponses) {
    TCommandItem item;
    item.ParseCommandText("A x;B;C");
    item.SetTagOf(1, "b");
    for (item.FirstCommand(); !item.IsEndOfCommands(); item.NextCommand())
        item.AddResponseToken("R" + item.GetCommand(), true);
    item.FirstCommand();

    // The tokens were A x B C RA RB RC. Removing the first two puts B at 0, C at 1 and the first
    // response at 2.
    EXPECT_TRUE(item.DeleteCommand(0));
    EXPECT_EQ(item.GetCommandCount(), 2);
    EXPECT_EQ(item.GetCommand(), "B");
    // The index stays 0, but the command there is now B: deleting the cursor's own command leaves
    // the cursor on its successor.
    EXPECT_EQ(item.GetCommandIndex(), 0);
    EXPECT_EQ(item.GetParamIndex(), -1);
    EXPECT_EQ(item.GetTag(), "b");
    // The answer to the deleted command stays in the list and only loses its assignment, so the
    // caller can still read RA or delete it itself.
    EXPECT_EQ(item.GetResponseAssignment(0), -1);
    EXPECT_EQ(item.GetResponseAssignment(1), 0);
    EXPECT_EQ(item.GetResponseAssignment(2), 1);
    EXPECT_EQ(item.GetCommandResponses(0), "RB;");
    EXPECT_EQ(item.GetCommandResponses(1), "RC;");
    EXPECT_EQ(item.GetResponseText(0), "RA;");
    EXPECT_EQ(item.GetLastTokenOfCommand(1), 1);
}

TEST(CommandItem, DeleteTheLastCommandUnderTheCursorLeavesTheEnd) {
    TCommandItem item;
    item.ParseCommandText("A;B 1");
    item.FirstCommand();
    item.NextCommand();
    // False does not mean a refusal here, as the count below drops to 1. The cursor's command was
    // the last one, so the cursor has none to move to.
    EXPECT_FALSE(item.DeleteCommand(-1));
    EXPECT_EQ(item.GetCommandIndex(), -1);
    EXPECT_EQ(item.GetParamIndex(), -1);
    EXPECT_EQ(item.GetCommandCount(), 1);
}

TEST(CommandItem, DeleteCommandKeepsTheCursorOnItsCommand) {
    TCommandItem item;
    item.ParseCommandText("A;B 1 2;C");
    item.FirstCommand();
    item.NextCommand();
    item.NextParam();
    EXPECT_TRUE(item.DeleteCommand(2)); // behind the cursor: it does not move
    EXPECT_EQ(item.GetCommand(), "B");
    EXPECT_EQ(item.GetParamIndex(), 2);
    EXPECT_TRUE(item.DeleteCommand(0)); // before it: the cursor follows its command
    EXPECT_EQ(item.GetCommandIndex(), 0);
    EXPECT_EQ(item.GetCommand(), "B");
    // The parameter cursor has gone back from 2 to 1: a deletion before the cursor's command
    // restarts its parameters, one behind it does not.
    EXPECT_EQ(item.GetParamIndex(), 1);
    EXPECT_FALSE(item.DeleteCommand(3));
    EXPECT_FALSE(item.DeleteCommand(0)); // the cursor's own command, and nothing follows it
    EXPECT_EQ(item.GetCommandIndex(), -1);
    EXPECT_EQ(item.GetCommandCount(), 0);
    EXPECT_FALSE(item.DeleteCommand(0)); // nothing left
}

TEST(CommandItem, DeletingEveryCommandOneByOne) {
    TCommandItem item;
    std::string line;
    // Works through a line as a queue: answer the command at the front, take the answer out,
    // delete the command, go on with the next.
    for (int i = 0; i < 50; ++i)
        line += "?CLIENTID " + std::to_string(i) + ";";
    item.ParseCommandText(line);
    item.FirstCommand();
    for (int i = 0; i < 50; ++i) {
        // No NextCommand is needed, since each deletion leaves the cursor on the following
        // command.
        ASSERT_EQ(item.GetParamOf(-1, 1), std::to_string(i));
        item.AddResponseToken("CLIENTID", true);
        item.AddResponseInt(i);
        // Has to come before the deletion of the command, which would leave the response
        // unassigned and no longer to be found through the command.
        ASSERT_TRUE(item.DeleteCommandResponse(-1));
        // True as long as another command follows, so only the last round, with i = 49, gives
        // false.
        ASSERT_EQ(item.DeleteCommand(-1), i < 49);
    }
    EXPECT_EQ(item.GetCommandCount(), 0);
    // An empty token list shows that neither keywords nor parameters were left behind without a
    // command.
    EXPECT_NE(item.SaveToJson().find("\"Token\":[],"), std::string::npos);
}

TEST(CommandItem, DeleteResponses) {
    TCommandItem item;
    item.ParseCommandText("A;B");
    item.FirstCommand();
    item.AddResponseToken("R1", true);
    item.AddResponseToken("R2", true);
    item.AddResponseToken("x", false);
    item.NextCommand();
    item.AddResponseToken("R3", true);
    // Of three responses -2 is the middle one, R2 x, so two tokens go and R3 moves up to index 1.
    EXPECT_TRUE(item.DeleteResponse(-2));
    EXPECT_EQ(item.GetResponseCount(), 2);
    EXPECT_EQ(item.GetResponseText(1), "R3;");
    // R3 keeps its own assignment to B; the assignment list has to lose the entry of R2 and not
    // its last one.
    EXPECT_EQ(item.GetResponseAssignment(1), 1);
    EXPECT_FALSE(item.DeleteResponse(2));
    EXPECT_FALSE(item.DeleteResponse(-3));
    EXPECT_TRUE(item.DeleteCommandResponse(1));
    // The only answer to B is gone, so a second call finds nothing to delete.
    EXPECT_FALSE(item.DeleteCommandResponse(1));
    EXPECT_EQ(item.GetCommandResponses(0), "R1;");
    EXPECT_EQ(item.GetLastTokenOfCommand(1), 1);
}

TEST(CommandItem, SeparatorAcceptsOnlyBlankOrComma) {
    TCommandItem item;
    item.SetTokenSeparator(',');
    item.SetTokenSeparator(';');
    // A refused separator leaves the one set before in place instead of going back to the blank.
    EXPECT_EQ(item.GetTokenSeparator(), ',');
}

TEST(CommandItem, CommandProcessors) {
    TCommandItem item;
    item.SetCommandProcessor("tolvanecp", true);
    item.SetCommandProcessor("other", true);
    EXPECT_EQ(item.GetCommandProcessorStatus("tolvanecp"), -1);
    item.SetCommandProcessorStatus("tolvanecp", 0);
    item.SetCommandProcessor("tolvanecp", true); // already there: keeps its status
    EXPECT_EQ(item.GetCommandProcessorStatus("tolvanecp"), 0);
    // A status for an unlisted name is dropped; it does not add the processor.
    item.SetCommandProcessorStatus("absent", 3);
    EXPECT_EQ(item.GetCommandProcessorStatus("absent"), -1);
    // The names come in alphabetical order, not in the order in which they were added.
    EXPECT_EQ(item.GetCommandProcessors().TakeRest(), (std::vector<std::string>{"other", "tolvanecp"}));

    item.SetActiveCP("tolvanecp");
    EXPECT_EQ(item.GetActiveCP(), "tolvanecp");
    // An unlisted name clears the active processor instead of leaving the former one active.
    item.SetActiveCP("unknown");
    EXPECT_EQ(item.GetActiveCP(), "");
    item.SetCommandProcessor("other", false);
    EXPECT_EQ(item.GetCommandProcessors().TakeRest(), (std::vector<std::string>{"tolvanecp"}));
}

TEST(CommandItem, ClearAndClearTokens) {
    TCommandItem item;
    // The comma in the text also becomes the item's separator. ClearTokens keeps it, while Clear
    // sets it back to the blank.
    item.ParseCommandText("A,b");
    item.SetClientID(3);
    item.SetCommandID(4);
    item.SetFlags(rfNoReply);
    item.SetPhase(ipExecuting);
    item.SetCommandProcessor("p", true);
    item.SetActiveCP("p");
    item.FirstCommand();
    item.AddResponseToken("OK", true);

    item.ClearTokens();
    EXPECT_EQ(item.GetCommandCount(), 0);
    EXPECT_EQ(item.GetResponseCount(), 0);
    // After ClearTokens the cursor is at 0 as in a fresh item, not at the end state -1.
    EXPECT_EQ(item.GetCommandIndex(), 0);
    EXPECT_EQ(item.GetClientID(), 3u);
    EXPECT_EQ(item.GetTokenSeparator(), ',');
    EXPECT_EQ(item.GetActiveCP(), "p");
    item.ParseCommandText("B"); // no response left to refuse new request tokens

    item.Clear();
    EXPECT_EQ(item.GetClientID(), 0u);
    EXPECT_EQ(item.GetCommandID(), 0u);
    EXPECT_EQ(item.GetFlags(), 0u);
    EXPECT_EQ(item.GetPhase(), ipNew);
    EXPECT_EQ(item.GetTokenSeparator(), ' ');
    EXPECT_EQ(item.GetActiveCP(), "");
    EXPECT_FALSE(item.GetCommandProcessors().MoveNext());
    EXPECT_EQ(item.GetCommandCount(), 0);
}

} // namespace
} // namespace tolvane

namespace tolvane {
namespace {

// The item's own bookkeeping against a plain model of the same edits on flat lists.
struct FlatItem {
    // Holds requests and responses together, requests first; the start positions below point into
    // it.
    std::vector<std::string> tokens;
    // Both lists rise, and the response starts lie behind the commands.
    std::vector<uint32_t> commands, responses;
    // One entry per response: the index of the command it answers, or -1.
    std::vector<int32_t> assignments;
    // One entry per command, empty in the model because the random edits never set a tag.
    std::vector<std::string> tags;
    // Starts at 0 like a fresh item's cursor, even without a command, and is -1 past the end.
    int32_t commandIndex = 0;

    int32_t Count() const { return static_cast<int32_t>(commands.size()); }
    // A command ends before the next command, the last one before the first response, or with the
    // token list if there is none. With commands at 0 and 2 and a response at 3, command 0 ends at
    // 1 and command 1 at 2.
    int32_t LastOf(int32_t c) const {
        if (c + 1 < Count()) return static_cast<int32_t>(commands[static_cast<size_t>(c) + 1]) - 1;
        if (!responses.empty()) return static_cast<int32_t>(responses[0]) - 1;
        return static_cast<int32_t>(tokens.size()) - 1;
    }
    // Appends at the very end, so it may only be called while there are no responses. The start is
    // recorded before the push, when the size equals the position the token will get.
    void AddRequest(const std::string& t, bool newCommand) {
        if (newCommand) {
            commands.push_back(static_cast<uint32_t>(tokens.size()));
            tags.push_back("");
        }
        tokens.push_back(t);
    }
    void AddResponse(const std::string& t, bool newResponse) {
        if (newResponse || responses.empty()) {
            responses.push_back(static_cast<uint32_t>(tokens.size()));
            // The range check is needed because the cursor can be 0 in an item without commands;
            // that response is unassigned too.
            assignments.push_back(commandIndex >= 0 && commandIndex < Count() ? commandIndex : -1);
        }
        tokens.push_back(t);
    }
    void InsertResponse(const std::string& t, bool newResponse) {
        if (responses.empty()) return;
        uint32_t pos = responses.back();
        tokens.insert(tokens.begin() + pos, t);
        // The new token has pushed the last response up by one. Without newResponse it simply
        // joins the range that ends there.
        responses.back() = pos + 1;
        if (newResponse) {
            // The last start was raised above, so placing the old position before it keeps the
            // list rising: from 4 it becomes 4, 5.
            responses.insert(responses.end() - 1, pos);
            assignments.insert(assignments.end() - 1, assignments.back());
        }
    }
    void DeleteCommand(int32_t c) {
        uint32_t first = commands[static_cast<size_t>(c)];
        // Has to be worked out before the erasing, since LastOf reads the very lists that change
        // next.
        uint32_t n = static_cast<uint32_t>(LastOf(c)) - first + 1;
        tokens.erase(tokens.begin() + first, tokens.begin() + first + n);
        commands.erase(commands.begin() + c);
        tags.erase(tags.begin() + c);
        // After the erase the followers begin at index c, so these are exactly the commands that
        // stood behind the deleted one.
        for (size_t i = static_cast<size_t>(c); i < commands.size(); ++i)
            commands[i] -= n;
        // Responses lie behind the commands, so each one moves by the full length.
        for (uint32_t& r : responses)
            r -= n;
        // Deleting command 1 turns the assignments 0, 1, 2, -1 into 0, -1, 1, -1.
        for (int32_t& a : assignments)
            a = a == c ? -1 : a > c ? a - 1 : a;
        // A cursor on the deleted command keeps its number and so lands on the successor. If there
        // was none, the number now equals the count and the next line turns it into -1.
        if (commandIndex > c) --commandIndex;
        if (commandIndex >= Count()) commandIndex = -1;
    }
    void DeleteResponse(size_t r) {
        uint32_t first = responses[r];
        // One past the last token: the start of the next response, or the end of the list for the
        // last one.
        uint32_t end = r + 1 < responses.size() ? responses[r + 1] : static_cast<uint32_t>(tokens.size());
        tokens.erase(tokens.begin() + first, tokens.begin() + end);
        responses.erase(responses.begin() + static_cast<std::ptrdiff_t>(r));
        assignments.erase(assignments.begin() + static_cast<std::ptrdiff_t>(r));
        // Only later responses move; the commands lie in front of the erased tokens.
        for (size_t i = r; i < responses.size(); ++i)
            responses[i] -= end - first;
    }
    std::string Json() const {
        auto list = [](const auto& values, auto write) {
            std::string out;
            // An empty text marks the first element. This works because a written value has at
            // least a digit or its two quotes.
            for (const auto& v : values)
                out += (out.empty() ? "" : ",") + write(v);
            return out;
        };
        // Does not escape, which is enough for the tokens of this test, a t followed by a number.
        auto quote = [](const std::string& s) { return "\"" + s + "\""; };
        // The cast gives an unassigned -1 the form the item writes, 4294967295.
        auto number = [](auto v) { return std::to_string(static_cast<uint32_t>(v)); };
        return "\"Token\":[" + list(tokens, quote) + "],\"Commands\":[" + list(commands, number) +
               "],\"Tags\":[" + list(tags, quote) + "],\"Responses\":[" + list(responses, number) +
               "],\"ResponseAssignment\":[" + list(assignments, number) + "]";
    }
};

// Cuts out the members from Token up to CommandProcessors, because the model knows nothing of IDs,
// flags or processors. Both names have to occur in the text in this order.
std::string ListsOf(const std::string& json) {
    size_t from = json.find("\"Token\"");
    size_t to = json.find(",\"CommandProcessors\"");
    return json.substr(from, to - from);
}

TEST(CommandItem, EditsAgreeWithAFlatModel) {
    std::mt19937 random(7); // fixed seed: the same edits on every run
    for (int run = 0; run < 10; ++run) {
        TCommandItem item;
        FlatItem model;
        int next = 0;
        for (int step = 0; step < 300; ++step) {
            // Each step uses a new number, so a token that is lost, doubled or misplaced shows in
            // the comparison.
            const std::string token = "t" + std::to_string(next++);
            const bool flag = random() % 2 == 0;
            switch (random() % 9) {
            case 0:
            case 1:
                // The item raises an error for a request token once a response exists, so both
                // sides skip the step then.
                if (model.responses.empty()) {
                    // The first token has to open a command; the model does not cover tokens that
                    // belong to none.
                    item.AddRequestToken(token, flag || model.commands.empty());
                    model.AddRequest(token, flag || model.commands.empty());
                }
                break;
            case 2:
                item.AddResponseToken(token, flag);
                model.AddResponse(token, flag);
                break;
            case 3:
                item.InsertResponseToken(token, flag);
                model.InsertResponse(token, flag);
                break;
            case 4:
            case 5:
                // Also keeps the modulo below from dividing by zero.
                if (model.Count() > 0) {
                    auto c = static_cast<int32_t>(random() % static_cast<uint32_t>(model.Count()));
                    item.DeleteCommand(c);
                    model.DeleteCommand(c);
                }
                break;
            case 6:
                if (!model.responses.empty()) {
                    size_t r = random() % model.responses.size();
                    item.DeleteResponse(static_cast<int32_t>(r));
                    model.DeleteResponse(r);
                }
                break;
            case 7:
                item.FirstCommand();
                model.commandIndex = model.Count() > 0 ? 0 : -1;
                break;
            default:
                item.NextCommand();
                // The end is final until the next FirstCommand, so a model cursor at -1 stays
                // there.
                if (model.commandIndex >= 0)
                    model.commandIndex = model.commandIndex + 1 < model.Count() ? model.commandIndex + 1 : -1;
                break;
            }
            // Compared after each step, so the message names the first edit at which the two
            // differ.
            ASSERT_EQ(ListsOf(item.SaveToJson()), model.Json()) << "run " << run << " step " << step;
            // The cursor is not part of the JSON and needs a check of its own.
            ASSERT_EQ(item.GetCommandIndex(), model.commandIndex) << "run " << run << " step " << step;
        }
        TCommandItem copy;
        // The lists left by the random edits must also satisfy the consistency checks of the
        // loader, which would otherwise give a cleared item.
        copy.LoadFromJson(item.SaveToJson());
        EXPECT_EQ(copy.SaveToJson(), item.SaveToJson());
    }
}

} // namespace
} // namespace tolvane
