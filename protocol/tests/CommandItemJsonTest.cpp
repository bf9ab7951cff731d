// The JSON form of a command item, the wire form between the hub and a command processor.

#include "protocol/CommandItem.h"

#include "base/JsonText.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace tolvane {
namespace {

// Pins the JSON text that SaveToJson writes and what LoadFromJson makes of that text and of
// others. One Token array holds the request tokens followed by the response tokens; Commands and
// Responses are start positions in it, Tags runs parallel to Commands and ResponseAssignment to
// Responses. Loading replaces what the item held: broken text or contradictory lists leave it
// cleared, while missing or wrongly typed members fall back to defaults. Text in exactly the
// written form takes a shortcut and other spellings go through a general reader, so several tests
// feed both and expect the same item.
TEST(CommandItemJson, Golden) {
    TCommandItem item;
    item.SetCommandID(12);
    item.SetClientID(5);
    item.ParseCommandText("?CLIENTID");
    item.SetCommandProcessor("tolvanecp", true);
    item.SetActiveCP("tolvanecp");
    // The comparison is byte for byte, so the member order, the missing blanks and the empty lists
    // all belong to the form. A processor that has only been set carries status -1.
    EXPECT_EQ(item.SaveToJson(),
              R"({"CommandID":12,"ClientID":5,"Flags":0,"CustomID":0,"Token":["?CLIENTID"],"Commands":[0],)"
              R"("Tags":[""],"Responses":[],"ResponseAssignment":[],)"
              R"("CommandProcessors":[{"Name":"tolvanecp","Status":-1}],"ActiveCP":"tolvanecp"})");
}

TEST(CommandItemJson, UnassignedResponseTravelsAsAllBitsSet) {
    TCommandItem item;
    item.ParseCommandText("A");
    item.FirstCommand();
    // Steps past A, the only command, so that the response below belongs to none.
    item.NextCommand();
    item.AddResponseToken("NOTICE", true);
    std::string json = item.SaveToJson();
    // The assignment -1 is written as an unsigned 32-bit number, 2^32 - 1 = 4294967295, and has to
    // come back as -1.
    EXPECT_NE(json.find(R"("ResponseAssignment":[4294967295])"), std::string::npos) << json;

    TCommandItem loaded;
    loaded.LoadFromJson(json);
    EXPECT_EQ(loaded.GetResponseAssignment(0), -1);
    EXPECT_EQ(loaded.SaveToJson(), json);
}

TEST(CommandItemJson, RoundTripKeepsEveryMemberAndEveryByte) {
    TCommandItem item;
    item.SetCommandID(0xFFFFFFFF);
    item.SetClientID(7);
    item.SetFlags(rfTrusted | rfReprocess);
    item.SetCustomID(-12);
    item.AddRequestToken("SAY", true);
    // The explicit length of 8 keeps the bytes behind the zero byte, at which a plain C string
    // would end.
    item.AddRequestToken(std::string("nul\0byte", 8), false);
    // These bytes are not valid UTF-8. Tokens are byte strings and must come through unchanged,
    // neither replaced nor refused.
    item.AddRequestToken("\xFF\xFE invalid \xC3", false);
    item.AddRequestToken("quote \" and \\ and \x01\x1F\x7F", false);
    item.AddRequestToken("B", true);
    item.SetTagOf(0, "t\"1");
    item.SetCommandProcessor("tolvanecp", true);
    item.SetCommandProcessor("zeta", true);
    item.SetCommandProcessorStatus("zeta", -6);
    // The name has to be in the processor list by now, because SetActiveCP with an unlisted name
    // leaves the active one empty.
    item.SetActiveCP("zeta");
    item.FirstCommand();
    item.AddResponseToken("OK", true);
    item.AddResponseToken("\xE2\x82\xAC", false);
    item.NextCommand();
    item.AddResponseToken("ERROR", true);
    const std::string json = item.SaveToJson();

    TCommandItem loaded;
    loaded.LoadFromJson(json);
    // Writing the loaded item again also covers members without a check of their own below, such
    // as the client ID.
    EXPECT_EQ(loaded.SaveToJson(), json);
    EXPECT_EQ(loaded.GetParamOf(0, 1), std::string("nul\0byte", 8));
    EXPECT_EQ(loaded.GetParamOf(0, 2), "\xFF\xFE invalid \xC3");
    EXPECT_EQ(loaded.GetParamOf(0, 3), "quote \" and \\ and \x01\x1F\x7F");
    EXPECT_EQ(loaded.GetTagOf(0), "t\"1");
    EXPECT_EQ(loaded.GetCommandID(), 0xFFFFFFFFu);
    EXPECT_EQ(loaded.GetCustomID(), -12);
    EXPECT_EQ(loaded.GetFlags(), 3u);
    EXPECT_EQ(loaded.GetCommandProcessorStatus("zeta"), -6);
    EXPECT_EQ(loaded.GetActiveCP(), "zeta");
    EXPECT_EQ(loaded.GetCommandResponses(0), "OK \xE2\x82\xAC;");
    EXPECT_EQ(loaded.GetCommandResponses(1), "ERROR;");
}

// The lists of a few commands are read in room kept on the stack, longer ones spill over to the heap: each
// reads back whole, through the written form's reader and through the general one.
TEST(CommandItemJson, LinesOfFewAndOfManyCommandsRoundTrip) {
    for (const int commands : {1, 3, 40, 1000}) {
        SCOPED_TRACE(commands);
        TCommandItem item;
        for (int c = 0; c < commands; ++c) {
            item.AddRequestToken("CMD" + std::to_string(c), true);
            item.SetTagOf(c, "tag " + std::to_string(c));
        }
        item.FirstCommand();
        // The cursor advances together with c, so response c is assigned to command c.
        for (int c = 0; c < commands; ++c, item.NextCommand())
            item.AddResponseToken("ANSWER" + std::to_string(c), true);
        const std::string json = item.SaveToJson();
        std::string spaced = json;
        spaced.insert(1, " "); // only the general reader takes a blank
        for (const std::string& text : {json, spaced}) {
            TCommandItem loaded;
            loaded.LoadFromJson(text);
            EXPECT_EQ(loaded.SaveToJson(), json);
            // The last command is looked at because a list cut short or wrongly moved to the heap
            // would lose its end first.
            EXPECT_EQ(loaded.GetTagOf(commands - 1), "tag " + std::to_string(commands - 1));
            EXPECT_EQ(loaded.GetCommandResponses(commands - 1),
                      "ANSWER" + std::to_string(commands - 1) + ";");
        }
    }
}

TEST(CommandItemJson, LoadedItemStartsWithItsOwnCursorAndBlankSeparator) {
    TCommandItem item;
    item.ParseCommandText("A,b;C");
    item.SetPhase(ipProcessed);
    item.FirstCommand();
    item.NextCommand();
    TCommandItem loaded;
    // The loading item starts with a comma, so a blank afterwards can only come from the load.
    loaded.SetTokenSeparator(',');
    loaded.LoadFromJson(item.SaveToJson());
    EXPECT_EQ(loaded.GetTokenSeparator(), ' ');
    // The source stood on command 1 and was already processed. Neither is part of the JSON, so the
    // loaded item begins on the first command and its first parameter, in the phase of a new item.
    EXPECT_EQ(loaded.GetCommandIndex(), 0);
    EXPECT_EQ(loaded.GetParamIndex(), 1);
    EXPECT_EQ(loaded.GetPhase(), ipNew);
}

TEST(CommandItemJson, InvalidTextGivesAClearedItem) {
    // An array and a bare number are valid JSON but no object; the last text is complete except
    // for a trailing comma, and nothing of it may be kept either.
    for (const char* text : {"", "[]", "not json", "{\"CommandID\":1", "42", "{\"Token\":[\"a\"],}"}) {
        TCommandItem item;
        // Filled beforehand, so the checks below show that a failed load drops the old contents
        // instead of leaving them.
        item.ParseCommandText("A");
        item.SetClientID(9);
        item.SetCommandProcessor("p", true);
        item.SetActiveCP("p");
        item.LoadFromJson(text);
        EXPECT_EQ(item.GetCommandCount(), 0) << text;
        EXPECT_EQ(item.GetClientID(), 0u) << text;
        EXPECT_FALSE(item.GetCommandProcessors().MoveNext()) << text;
        EXPECT_EQ(item.GetActiveCP(), "") << text;
    }
}

TEST(CommandItemJson, MissingMembersGiveDefaults) {
    TCommandItem item;
    // Positions 0 and 2 give A the parameter x and leave B without one.
    item.LoadFromJson(R"({"Token":["A","x","B"],"Commands":[0,2]})");
    ASSERT_EQ(item.GetCommandCount(), 2);
    EXPECT_EQ(item.GetParamOf(0, 1), "x");
    // Without a Tags member each command still gets a tag entry, an empty one.
    EXPECT_EQ(item.GetTagOf(0), "");
    EXPECT_EQ(item.GetTagOf(1), "");
    EXPECT_EQ(item.GetResponseCount(), 0);
    EXPECT_EQ(item.GetCommandID(), 0u);
}

TEST(CommandItemJson, WronglyTypedMembersReadAsEmptyOrZero) {
    TCommandItem item;
    // Numbers in quotes and fractions are not converted and read as 0. Whole numbers beyond the
    // range keep their low 32 bits: 4294967301 is 2^32 + 5 and gives 5, and 4294967295 read as
    // signed gives -1.
    item.LoadFromJson(R"({"CommandID":"12","ClientID":1.5,"Flags":4294967301,"CustomID":4294967295,)"
                      R"("Token":[1,"B"],"Commands":[0],"Tags":"t","Responses":{},"ActiveCP":3})");
    EXPECT_EQ(item.GetCommandID(), 0u);
    EXPECT_EQ(item.GetClientID(), 0u);
    EXPECT_EQ(item.GetFlags(), 5u); // low 32 bits
    EXPECT_EQ(item.GetCustomID(), -1);
    EXPECT_EQ(item.GetActiveCP(), "");
    ASSERT_EQ(item.GetCommandCount(), 1);
    // The number 1 is no string and reads as an empty token, but it keeps its place. Dropping it
    // would shift B to position 0 and make it the keyword.
    EXPECT_EQ(item.GetCommandOf(0), "");
    EXPECT_EQ(item.GetParamOf(0, 1), "B");
    EXPECT_EQ(item.GetTagOf(0), "");
    EXPECT_EQ(item.GetResponseCount(), 0);
}

TEST(CommandItemJson, Processors) {
    TCommandItem item;
    // An entry without a status gets -1. The entry without a name and the plain string x are
    // passed over, and the entries after them are still read.
    item.LoadFromJson(R"({"CommandProcessors":[{"Name":"a"},{"Status":3},{"Name":"b","Status":-6},)"
                      R"({"Name":"b","Status":2},"x"],"ActiveCP":"a"})");
    EXPECT_EQ(item.GetCommandProcessorStatus("a"), -1);
    EXPECT_EQ(item.GetCommandProcessorStatus("b"), 2); // a repeated name overwrites
    EXPECT_EQ(item.GetCommandProcessors().TakeRest(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(item.GetActiveCP(), "a");
}

TEST(CommandItemJson, FirstDuplicateMemberWins) {
    TCommandItem item;
    item.LoadFromJson(R"({"CommandID":1,"CommandID":2,"Token":["A"],"Token":["B","C"],"Commands":[0]})");
    EXPECT_EQ(item.GetCommandID(), 1u);
    EXPECT_EQ(item.GetCommandOf(0), "A");
    // With the second Token list the command would be B C and end at token 1.
    EXPECT_EQ(item.GetLastTokenOfCommand(0), 0);
}

TEST(CommandItemJson, MemberNamesAreCaseSensitive) {
    TCommandItem item;
    // If case were ignored, the first of the two members would win and the ID would be 5.
    item.LoadFromJson(R"({"commandid":5,"CommandID":6})");
    EXPECT_EQ(item.GetCommandID(), 6u);
}

// Lists that the writer never produces would leave the item's operations reading outside its tokens.
TEST(CommandItemJson, InconsistentListsAreRefused) {
    // Together the cases demand command starts that rise strictly and lie within the tokens, and
    // response starts that rise, lie within them too and come after the last command's keyword.
    for (const char* text : {
             R"({"Token":["A"],"Commands":[1]})",                           // start past the tokens
             R"({"Token":["A","B"],"Commands":[1,0]})",                     // descending
             R"({"Token":["A","B"],"Commands":[0,0]})",                     // empty command
             R"({"Token":["A","B"],"Commands":[0],"Responses":[2]})",       // response past the tokens
             R"({"Token":["A","B"],"Commands":[1],"Responses":[1]})",       // response inside a command
             R"({"Token":["A","B","C"],"Commands":[0],"Responses":[2,1]})", // responses descending
             R"({"Token":["A"],"Commands":[4294967295]})",                  // -1 as a start
         }) {
        TCommandItem item;
        item.LoadFromJson(text);
        EXPECT_EQ(item.GetCommandCount(), 0) << text;
        EXPECT_EQ(item.GetResponseCount(), 0) << text;
        // A comparison with a fresh item shows that the valid parts, such as the tokens, are not
        // kept either.
        EXPECT_EQ(item.SaveToJson(), TCommandItem().SaveToJson()) << text;
    }
}

TEST(CommandItemJson, ShortTagAndAssignmentListsAreFilledIn) {
    TCommandItem item;
    // The third tag has no command and is ignored. The second response has no assignment and
    // becomes unassigned, so only OK counts as an answer to command 1.
    item.LoadFromJson(R"({"Token":["A","B","OK","NO"],"Commands":[0,1],"Tags":["t","u","v"],)"
                      R"("Responses":[2,3],"ResponseAssignment":[1]})");
    EXPECT_EQ(item.GetTagOf(0), "t");
    EXPECT_EQ(item.GetTagOf(1), "u");
    EXPECT_EQ(item.GetResponseAssignment(0), 1);
    EXPECT_EQ(item.GetResponseAssignment(1), -1);
    EXPECT_EQ(item.GetCommandResponses(1), "OK;");
}

TEST(CommandItemJson, AssignmentToAMissingCommandStaysHarmless) {
    TCommandItem item;
    item.LoadFromJson(R"({"Token":["A","OK"],"Commands":[0],"Responses":[1],"ResponseAssignment":[7]})");
    // The number is kept as loaded although there is only command 0; the readers below then find
    // no command for it and give empty texts.
    EXPECT_EQ(item.GetResponseAssignment(0), 7);
    EXPECT_EQ(item.GetResponseTag(0), "");
    EXPECT_EQ(item.GetCommandResponses(0), "");
    EXPECT_FALSE(item.DeleteCommand(0)); // the cursor's command, and none follows
    // Deleting a command lowers each assignment above it by one, and 7 is no exception.
    EXPECT_EQ(item.GetResponseAssignment(0), 6);
}

// The item writes its text itself: it must stay the text the general JSON writer gives for those members.
TEST(CommandItemJson, WrittenTextIsTheGeneralWritersForm) {
    TCommandItem item;
    item.SetCommandID(0xFFFFFFFF);
    item.SetClientID(3);
    item.SetFlags(rfTrusted | rfNoReply);
    item.SetCustomID(-2);
    item.ParseCommandText("SAY a;TAG x;B");
    // Puts a quote, a backslash, control bytes, a two-byte character, a zero byte and a slash into
    // one token, as each could be spelled differently by the two writers.
    item.SetParamOf(0, 1, std::string("\" \\ \x01\x1F\x7F \xC3\xA9 \0 /", 15));
    item.SetTagOf(1, "t\"\\");
    item.SetCommandProcessor("zeta", true);
    item.SetCommandProcessor("alpha", true);
    item.SetCommandProcessorStatus("zeta", -6);
    item.SetActiveCP("alpha");
    item.FirstCommand();
    item.AddResponseToken("OK", true);
    item.AddResponseToken("\x02", false);
    // Three steps from the first command lead past the last one, so NOTICE is written with the
    // unassigned value.
    item.NextCommand();
    item.NextCommand();
    item.NextCommand();
    item.AddResponseToken("NOTICE", true);
    const std::string text = item.SaveToJson();
    const std::optional<Json> tree = ParseJsonText(text);
    ASSERT_TRUE(tree.has_value()) << text;
    // Parsing the text and writing the tree again must give the same bytes, so a difference in
    // escaping, number form or blanks shows up here.
    EXPECT_EQ(JsonToText(*tree), text);
    // The empty item adds the case of lists without elements.
    EXPECT_EQ(TCommandItem().SaveToJson(), JsonToText(*ParseJsonText(TCommandItem().SaveToJson())));
}

// The written form is read by a shortcut; every other spelling of the same item must read alike.
TEST(CommandItemJson, OtherSpellingsOfTheWrittenTextReadAlike) {
    // The middle piece is an ordinary literal because a raw string would take \xC3\xA9 as eight
    // characters instead of two bytes. Backslashes in the raw pieces belong to the JSON text
    // itself.
    const std::string written =
        R"({"CommandID":7,"ClientID":3,"Flags":1,"CustomID":-2,"Token":["SAY","a\"b\\c\u001F/",)"
        "\"\xC3\xA9\",\"OK\"],"
        R"("Commands":[0],"Tags":["t"],"Responses":[3],"ResponseAssignment":[0],)"
        R"("CommandProcessors":[{"Name":"gamecp","Status":-6},{"Name":"zeta","Status":0}],"ActiveCP":"zeta"})";
    // The text to replace must occur in the written form: otherwise find gives npos and replace
    // throws std::out_of_range. Only its first occurrence is changed.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = written;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    std::string spaced;
    for (char c : written) {
        spaced += c;
        // No string in the written text contains one of these four characters, so the blanks fall
        // between JSON elements and never inside a token.
        if (c == ',' || c == ':' || c == '[' || c == '{') spaced += " \n\t";
    }
    // A second entry for zeta that has no status counts as -1 and overwrites the 0, so this one
    // spelling leads to a different text.
    const std::string unset = replaced(R"("Name":"zeta","Status":0)", R"("Name":"zeta","Status":-1)");
    // Name, text, and the text the item then writes when that is not the written one.
    const std::vector<std::tuple<const char*, std::string, std::string>> spellings = {
        {"as written", written, ""},
        {"blanks", spaced, ""},
        {"blank at the end", written + " ", ""},
        {"members reordered", R"({"ActiveCP":"zeta",)" + replaced(R"(,"ActiveCP":"zeta")", "").substr(1), ""},
        {"a repeated member", replaced(R"("CommandID":7,)", R"("CommandID":7,"CommandID":9,)"), ""},
        {"an unknown member", replaced(R"("CustomID":-2)", R"("CustomID":-2,"X":-0)"), ""},
        {"lower-case hex", replaced(R"(\u001F)", R"(\u001f)"), ""},
        {"escaped slash", replaced(R"(c\u001F/)", R"(c\u001F\/)"), ""},
        {"escaped non-ASCII", replaced("\"\xC3\xA9\"", R"("\u00e9")"), ""},
        {"a repeated processor without status",
         replaced(R"({"Name":"zeta","Status":0})", R"({"Name":"zeta","Status":0},{"Name":"zeta"})"), unset},
    };
    for (const auto& [name, text, differs] : spellings) {
        TCommandItem item;
        item.LoadFromJson(text);
        EXPECT_EQ(item.SaveToJson(), differs.empty() ? written : differs) << name;
    }

    // The broken forms are a missing closing brace, text after the end, a number with a leading
    // zero, a bad hex digit, a trailing comma and an unclosed list. The general reader must not
    // accept what the shortcut turned down.
    for (const std::string& broken :
         {written.substr(0, written.size() - 1), written + "x",
          replaced(R"("CustomID":-2)", R"("CustomID":-02)"), replaced(R"(\u001F)", R"(\u001G)"),
          replaced(R"("OK"])", R"("OK",])"), replaced(R"("OK"])", R"("OK)")}) {
        TCommandItem item;
        item.ParseCommandText("A");
        item.LoadFromJson(broken);
        EXPECT_EQ(item.SaveToJson(), TCommandItem().SaveToJson()) << broken;
    }
}

// Each kind of escape alone in an item, as a request token and as a response token: one that the written
// form's reader cannot take must not make it give the whole text up, which would hide a token taken raw.
TEST(CommandItemJson, EachEscapeAloneReadsBackAsItsByte) {
    const std::vector<std::pair<const char*, std::string>> tokens = {
        {"backslash", "a\\b"},
        {"control byte", "a\x01z"},
        {"nul byte", std::string("a\0z", 3)},
        {"quote", "a\"b"},
    };
    for (const auto& [name, token] : tokens) {
        TCommandItem item;
        item.AddRequestToken("SAY", true);
        item.AddRequestToken(token, false);
        item.FirstCommand();
        item.AddResponseToken("OK", true);
        item.AddResponseToken(token, false);
        TCommandItem loaded;
        loaded.LoadFromJson(item.SaveToJson());
        EXPECT_EQ(loaded.GetParamOf(0, 1), token) << name;
        // Compared with the source item, not with a literal, so the test does not depend on how
        // the response text quotes such a token.
        EXPECT_EQ(loaded.GetCommandResponses(0), item.GetCommandResponses(0)) << name;
    }
}

} // namespace
} // namespace tolvane
