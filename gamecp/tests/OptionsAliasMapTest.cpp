// Client options, aliases, the version name, the map list and the map prefix.

#include "ProcessorFixture.h"

#include "base/Format.h"

namespace tolvane::testing {
namespace {

// The command count times, joined by ";".
std::string Repeated(const std::string& command, int count) {
    // No separator at the end: Repeated("leaf", 3) gives "leaf;leaf;leaf". Serves both as a
    // request line and as the text of an alias.
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i == 0 ? "" : ";") + command;
    return text;
}

// Adds no separator, because a reply already ends with its own ";".
std::string Times(const std::string& text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

class OptionsAliasMapTest : public ProcessorTest {
protected:
    // The base class comes first, since the commands are registered with the processor it
    // provides. They expose what the SID and MAP prefixes leave in the request: the session, the
    // map, and the parameters not yet used.
    void SetUp() override {
        ProcessorTest::SetUp();
        processor_->Register("SID ?WHO", [](TTolvaneCommand& item) {
            item.AddResponseToken("WHO", false);
            item.AddResponseInt(item.SessionID);
        });
        // Answers a token before it throws, so the test can see that HALF is taken back and only
        // the error remains.
        processor_->Register("MAP ?BOOM", [](TTolvaneCommand& item) {
            item.AddResponseToken("HALF", false);
            throw Error("Boom.");
        });
        processor_->Register("MAP ?ID", [](TTolvaneCommand& item) {
            item.AddResponseToken("ID", false);
            item.AddResponseInt(item.MapID);
            // Takes the next parameter, which shows that the prefix has used up only its own
            // words: "map 7 ?id x" answers x.
            item.AddResponseToken(item.GetString(), false);
        });
    }
};

TEST_F(OptionsAliasMapTest, OptionsAnswerWhatThisRequestChanged) {
    // Option names travel in lower case. Each case is a client of its own: changes within a millisecond
    // count as made by the same request.
    const std::string reply = Run("options DirectUpdate TRUE", 5);
    // The value comes from the server, so the test does not fix how a true option is spelled.
    EXPECT_EQ(reply, "OPTIONS directupdate " + server_->GetClientOptionString(5, "DirectUpdate") + ";");
    EXPECT_TRUE(server_->GetClientOptionBoolean(5, "DirectUpdate"));
    EXPECT_FALSE(server_->GetClientOptionBoolean(6, "DirectUpdate")) << "options belong to their client";
    // An unknown option is no error; it is simply missing from the answer.
    EXPECT_EQ(Run("OPTIONS Foo 1", 6), "OPTIONS;") << "not a client option";
    // Names come back in alphabetical order, not in the order given. The last name has no value,
    // and what the server made of it is quoted as a token, since it may be empty.
    const std::string both = Run("OPTIONS TileFormat 1 AllowOverride", 7);
    EXPECT_EQ(both, "OPTIONS allowoverride " +
                        TCommandItem::QuoteToken(server_->GetClientOptionString(7, "AllowOverride")) +
                        " tileformat 1;");
    EXPECT_EQ(server_->GetClientOptionInteger(7, "TileFormat"), 1);
}

TEST_F(OptionsAliasMapTest, QueryOptionsListsNamesContainingTheFilter) {
    // Run without a client number acts for client 5, whose options the expected texts read.
    server_->SetClientOptionBoolean(5, "DirectUpdate", true);
    const std::string direct = "directupdate " + server_->GetClientOptionString(5, "DirectUpdate");
    EXPECT_EQ(Run("?options update"), "OPTIONS " + direct + ";");
    EXPECT_EQ(Run("?OPTIONS"), "OPTIONS allowoverride " + server_->GetClientOptionString(5, "AllowOverride") +
                                   " " + direct + " tileformat " +
                                   server_->GetClientOptionString(5, "TileFormat") + ";");
    EXPECT_EQ(Run("?options nothing"), "OPTIONS;");
}

TEST_F(OptionsAliasMapTest, AnAnswerNeverJoinsTheResponseOfAnotherCommand) {
    // Five commands give five responses in order, even where OPTIONS has nothing to report and
    // another command is unknown.
    EXPECT_EQ(Run("?VERSIONNAME;OPTIONS Foo 1;?MAPS;XYZZY;ALIAS a"),
              "VERSIONNAME 0.20.0.7;OPTIONS;MAPS 7 Testland;ERROR \"Invalid command: XYZZY. Suggestions: \";"
              "ALIAS A \"\";");
    EXPECT_EQ(
        Run("?VERSIONNAME;HELP ECHO"),
        "VERSIONNAME 0.20.0.7;HELP \"Syntax: ECHO [<token> ...]. Answers its parameters unchanged. Reply: "
        "ECHO [<token> ...]. Example: ECHO INIT_DONE answers ECHO INIT_DONE.\";");
}

TEST_F(OptionsAliasMapTest, AliasesRunTheirTextWithParameters) {
    // The definition stores and echoes $1 as it stands; it is replaced only when the alias runs.
    EXPECT_EQ(Run("alias foo \"sid $1 ?who\""), "ALIAS FOO \"sid $1 ?who\";");
    EXPECT_TRUE(processor_->HasCommand("Foo"));
    // The alias becomes "sid 3 ?who". The prefix answers first, and the error of the inner command
    // follows in the same response.
    EXPECT_EQ(Run("FOO 3"), "SID 3 ERROR ?WHO \"No session 3\";");
    // With a real session the same alias reaches the registered command.
    const TSessionID session = server_->NewSession();
    EXPECT_EQ(Run("foo " + std::to_string(session)),
              "SID " + std::to_string(session) + " WHO " + std::to_string(session) + ";");
    EXPECT_EQ(Run("FOO"), "SID 0 ERROR ?WHO \"No session 0\";") << "a missing parameter is an empty token";
    // Even its own client cannot overwrite an alias; it must be removed first, by giving no text.
    EXPECT_EQ(Run("alias foo \"?maps\""), "ERROR ALIAS \"Cannot set alias FOO: Command exists.\";");
    EXPECT_EQ(lastCode_, kProcCommandFailed);
    EXPECT_EQ(Run("alias foo"), "ALIAS FOO \"\";");
    EXPECT_FALSE(processor_->HasCommand("FOO"));
    EXPECT_EQ(server_->GetAlias("foo"), "");
    // $0 is the keyword; an unknown command in the text is skipped.
    EXPECT_EQ(Run("alias bar \"nosuch;alias $0x $2\""), "ALIAS BAR \"nosuch;alias $0x $2\";");
    // $0 becomes BAR and the x is attached to it, so the inner command defines BARX with the
    // second parameter as its text.
    EXPECT_EQ(Run("bar 1 2"), "ALIAS BARX 2;");
}

TEST_F(OptionsAliasMapTest, BuiltInKeywordsCannotBeAliasedOrRemoved) {
    // A prefix, a query, the alias command itself and a keyword of two words, in mixed case, since
    // the check must ignore case.
    for (const char* keyword : {"SID", "?maps", "Alias", "sid playerid"}) {
        const std::string name = UpperCase(keyword);
        const std::string refused = "ERROR ALIAS \"Cannot set alias " + name + ": Command exists.\";";
        // With a text the command would replace the built-in one, without a text it would remove
        // it. Both are refused with the same message.
        EXPECT_EQ(Run("alias " + TCommandItem::QuoteToken(keyword) + " \"?maps\""), refused) << keyword;
        EXPECT_EQ(Run("alias " + TCommandItem::QuoteToken(keyword)), refused) << keyword;
        EXPECT_TRUE(processor_->HasCommand(keyword)) << keyword << " was removed for everyone";
    }
    // Nor the word clients open their requests with: it would run one client's text in another's name.
    EXPECT_EQ(Run("alias nop \"sid 1 disconnect\""),
              "ERROR ALIAS \"Cannot set alias NOP: Command exists.\";");
    EXPECT_EQ(server_->GetAlias("NOP"), "");
    EXPECT_EQ(Run("SID 4"), "SID 4;");
}

TEST_F(OptionsAliasMapTest, OnlyTheClientThatDefinedAnAliasMayRemoveOrReplaceIt) {
    const std::string foreign = "ERROR ALIAS \"Cannot set alias FOO: it belongs to another client.\";";
    EXPECT_EQ(Run("alias foo ?versionname", 5), "ALIAS FOO ?versionname;");
    // Removing it and defining it again would make client 5 run client 6's text in its own name.
    EXPECT_EQ(Run("alias foo", 6), foreign);
    EXPECT_EQ(Run("alias foo \"sid 1 disconnect\"", 6), foreign);
    // Neither attempt by client 6 has touched the stored text.
    EXPECT_EQ(server_->GetAlias("FOO"), "?versionname");
    EXPECT_EQ(Run("foo", 6), Run("?versionname", 6)) << "everyone may still run it";
    // Its owner replaces it by removing it first; once gone, the name is free for anybody.
    EXPECT_EQ(Run("alias foo ?maps", 5), "ERROR ALIAS \"Cannot set alias FOO: Command exists.\";");
    EXPECT_EQ(Run("alias foo", 5), "ALIAS FOO \"\";");
    EXPECT_EQ(Run("alias foo ?maps", 6), "ALIAS FOO ?maps;");
    // Ownership moved with the new definition: client 5 is now the stranger, although it used the
    // name first.
    EXPECT_EQ(Run("alias foo", 5), "ERROR ALIAS \"Cannot set alias FOO: it belongs to another client.\";");
}

TEST_F(OptionsAliasMapTest, AClientsAliasesGoWhenItLeaves) {
    Run("alias mine ?maps;alias more ?versionname", 5);
    Run("alias theirs ?maps", 6);
    // Ends client 5, and with it the aliases it defined; client 6's alias must survive.
    Run("close", 5, rfTrusted);
    EXPECT_FALSE(processor_->HasCommand("MINE"));
    EXPECT_EQ(server_->GetAlias("MORE"), "");
    EXPECT_EQ(server_->GetAlias("THEIRS"), "?maps");
    // Nobody could remove them now, and a client coming and going would fill the server with them.
    EXPECT_EQ(Run("alias mine ?versionname", 6), "ALIAS MINE ?versionname;");
    // Client 5 has no claim left to the name, so it runs client 6's text like any other client.
    EXPECT_EQ(Run("mine", 5), Run("?versionname", 5));
}

TEST_F(OptionsAliasMapTest, AliasesAreCappedPerClientInTotalAndInLength) {
    // Defines an alias named a and the index, and returns the reply, in which the name is in upper
    // case.
    const auto define = [this](TClientID client, int index, const std::string& text = "?maps") {
        return Run(Format("alias a%0:d %1:s", {index, TCommandItem::QuoteToken(text)}), client);
    };
    const auto refused = [](int index, const std::string& why) {
        return Format("ERROR ALIAS \"Cannot set alias A%0:d: %1:s\";", {index, why});
    };
    const std::string perClient =
        Format("a client may hold at most %0:d aliases (kMaxAliasesPerClient).", {kMaxAliasesPerClient});
    // Fills the limit exactly, with indexes 0 to the limit - 1, so the next one is the first that
    // can fail.
    for (int i = 0; i < kMaxAliasesPerClient; ++i)
        ASSERT_EQ(define(5, i), Format("ALIAS A%0:d ?maps;", {i}));
    EXPECT_EQ(define(5, kMaxAliasesPerClient), refused(kMaxAliasesPerClient, perClient));
    EXPECT_FALSE(processor_->HasCommand(Format("A%0:d", {kMaxAliasesPerClient})));
    // The log has to name the constant, so that whoever reads it knows which limit was reached.
    ASSERT_FALSE(server_->Logs.empty());
    EXPECT_NE(server_->Logs.back().find("kMaxAliasesPerClient"), std::string::npos) << server_->Logs.back();
    // A removed alias makes room again; a refused one took none.
    Run("alias a0", 5);
    // The name refused before is accepted now, so the failed attempt neither counted nor reserved
    // the name.
    EXPECT_EQ(define(5, kMaxAliasesPerClient), Format("ALIAS A%0:d ?maps;", {kMaxAliasesPerClient}));

    // The other clients fill the server up to its total.
    int index = kMaxAliasesPerClient + 1;
    // A0 was removed, so names A1 to A followed by kMaxAliases make exactly the server's total.
    // Both loops advance the same index; the inner one moves on to the next client when one is
    // full.
    for (TClientID client = 6; index < kMaxAliases + 1; ++client)
        for (int i = 0; i < kMaxAliasesPerClient && index < kMaxAliases + 1; ++i, ++index)
            ASSERT_EQ(define(client, index), Format("ALIAS A%0:d ?maps;", {index}));
    // Holds no aliases yet, so the refusal can only come from the server's total.
    const TClientID fresh = 10000;
    const std::string total = Format("the server holds at most %0:d aliases (kMaxAliases).", {kMaxAliases});
    EXPECT_EQ(define(fresh, index), refused(index, total));
    EXPECT_NE(server_->Logs.back().find("kMaxAliases"), std::string::npos) << server_->Logs.back();
    // Client 6's aliases go with it, which makes room under the total.
    Run("close", 6, rfTrusted);
    EXPECT_EQ(define(fresh, index), Format("ALIAS A%0:d ?maps;", {index}));

    // Name and text together.
    const std::string name = Format("A%0:d", {index + 1});
    // Together with the name this takes exactly the permitted length; one more x is refused. The
    // longer text is tried first, so the name is still free for the one that fits.
    const std::string longest(kMaxAliasLength - name.size(), 'x');
    const std::string tooLong = Format("name and text of an alias take at most %0:d bytes (kMaxAliasLength).",
                                       {static_cast<int64_t>(kMaxAliasLength)});
    EXPECT_EQ(define(fresh, index + 1, longest + "x"), refused(index + 1, tooLong));
    EXPECT_EQ(define(fresh, index + 1, longest), "ALIAS " + name + " " + longest + ";");
}

// A client is its address (or its user), however many connections it opens: its aliases count together, and
// those of a connection that has gone no longer count.
TEST_F(OptionsAliasMapTest, AliasesAreCappedPerOriginAcrossItsConnections) {
    // Sets the origin on the request by hand, which Run does not do, and otherwise runs it in the
    // same way.
    const auto define = [this](TClientID client, const std::string& origin, int index) {
        std::unique_ptr<TTolvaneCommand> item = NewRequest(Format("alias b%0:d ?maps", {index}), client);
        item->SetOrigin(origin);
        processor_->ProcessItem(*item, true);
        return ReplyText(*item);
    };
    const std::string address = "address 10.0.0.1";
    const int half = kMaxAliasesPerClient / 2;
    // Two connections of one address fill the limit together, and neither reaches it alone.
    for (int i = 0; i < kMaxAliasesPerClient; ++i)
        ASSERT_EQ(define(i < half ? 5 : 6, address, i), Format("ALIAS B%0:d ?maps;", {i}));
    const std::string refused = Format("ERROR ALIAS \"Cannot set alias B%0:d: a client may hold at most %1:d "
                                       "aliases (kMaxAliasesPerClient).\";",
                                       {kMaxAliasesPerClient, kMaxAliasesPerClient});
    // Connection 7 holds no alias of its own and is still refused, because the address is what
    // counts.
    for (TClientID connection : {5, 6, 7})
        EXPECT_EQ(define(connection, address, kMaxAliasesPerClient), refused) << "connection " << connection;
    EXPECT_EQ(define(8, "address 10.0.0.2", kMaxAliasesPerClient),
              Format("ALIAS B%0:d ?maps;", {kMaxAliasesPerClient}))
        << "another address";
    Run("close", 5, rfTrusted);
    // Closing connection 5 freed its half. The index goes up by one because the name before it now
    // belongs to the other address.
    EXPECT_EQ(define(7, address, kMaxAliasesPerClient + 1),
              Format("ALIAS B%0:d ?maps;", {kMaxAliasesPerClient + 1}))
        << "the aliases of a connection that has gone no longer count";
}

TEST_F(OptionsAliasMapTest, AliasNestingStopsAtItsLimit) {
    // The text is not examined when the alias is defined, so an alias may name itself; the limit
    // takes effect when it runs.
    EXPECT_EQ(Run("alias loop loop"), "ALIAS LOOP loop;");
    EXPECT_EQ(Run("LOOP"), "ERROR LOOP \"Alias LOOP nested more than 8 deep.\";");
    // Two aliases that call each other must be stopped as well. The answers given before the limit
    // stay, and the error may name either of them.
    Run("alias ping pong;alias pong \"?versionname;ping\"");
    const std::string reply = Run("PING");
    EXPECT_EQ(reply.find("VERSIONNAME 0.20.0.7;"), 0u);
    EXPECT_NE(reply.find("ERROR P"), std::string::npos) << reply;
    // Eight expansions deep is allowed: a chain of eight aliases ends in its command.
    std::string previous = "?versionname";
    // Each link runs the one before, so CHAIN8 expands eight times down to the real command.
    for (int i = 1; i <= 8; ++i) {
        const std::string name = "chain" + std::to_string(i);
        Run("alias " + name + " " + TCommandItem::QuoteToken(previous));
        previous = name;
    }
    EXPECT_EQ(Run("CHAIN8"), "VERSIONNAME 0.20.0.7;");
    Run("alias chain9 chain8");
    // The ninth expansion is refused, and that is CHAIN1 at the bottom, so the error names it and
    // not the alias the client typed.
    EXPECT_EQ(Run("CHAIN9"), "ERROR CHAIN1 \"Alias CHAIN1 nested more than 8 deep.\";");
}

TEST_F(OptionsAliasMapTest, ARequestRunsAtMostAThousandAliasesHoweverTheyNest) {
    Run("alias leaf ?versionname");
    // Running it costs eleven aliases: itself and its ten leaves.
    Run("alias ten " + TCommandItem::QuoteToken(Repeated("leaf", 10)));
    const std::string version = "VERSIONNAME 0.20.0.7;";
    const std::string refused = "ERROR LEAF \"Alias LEAF: more than 1000 aliases in one request.\";";
    // The limit itself is still allowed; only alias 1001 is refused, and the answers before it are
    // kept.
    EXPECT_EQ(Run(Repeated("LEAF", 1000)), Times(version, 1000));
    EXPECT_EQ(Run(Repeated("LEAF", 1001)), Times(version, 1000) + refused);
    EXPECT_EQ(lastCode_, kProcCommandFailed);
    // A TEN runs eleven aliases: the 91st reaches the limit at its tenth leaf, refused inside its expansion.
    EXPECT_EQ(Run(Repeated("TEN", 91)), Times(version, 909) + refused);
    // The refusal happened inside an expansion, so the code stays 0, unlike the refused LEAF in
    // the request line above.
    EXPECT_EQ(lastCode_, 0);
    EXPECT_EQ(Run("LEAF"), version) << "every request has its own count";
}

TEST_F(OptionsAliasMapTest, AnAliasNamingItselfOftenEndsWithABoundedAnswer) {
    const std::string depth = "Alias FAN nested more than 8 deep.";
    const std::string budget = "Alias FAN: more than 1000 aliases in one request.";
    // Without a limit on the whole request, 3 references run 3^8 aliases and 10 run 10^8.
    for (int references : {3, 10}) {
        // An existing alias cannot be overwritten, so the one from the previous round is removed
        // first. In the first round there is nothing to remove, and the reply is not looked at.
        Run("alias fan");
        Run("alias fan " + TCommandItem::QuoteToken(Repeated("fan", references)));
        // The same request runs twice, to show that the count starts again from zero and gives the
        // same result.
        int32_t counts[2] = {0, 0};
        for (int32_t& count : counts) {
            std::unique_ptr<TTolvaneCommand> item = NewRequest("FAN");
            EXPECT_EQ(processor_->ProcessItem(*item, true), 0);
            // The bound checked next is 1000 + 8 * 3 = 1024 responses for three references and
            // 1000 + 8 * 10 = 1080 for ten.
            count = item->GetResponseCount();
            // One ERROR per refused alias: at most the limit, and the rest of each expansion still open.
            ASSERT_LE(count, 1000 + 8 * references) << references;
            int32_t tooDeep = 0;
            int32_t tooMany = 0;
            for (int32_t r = 0; r < count; ++r) {
                ASSERT_EQ(item->GetResponseParamCount(r), 2) << item->GetResponseText(r);
                EXPECT_EQ(item->GetResponseParam(r, 0), "ERROR");
                EXPECT_EQ(item->GetResponseParam(r, 1), "FAN");
                const std::string message = item->GetResponseParam(r, 2);
                // A true comparison adds 1, so the two sums below show that every response carries
                // one of the two messages.
                tooDeep += message == depth;
                tooMany += message == budget;
            }
            EXPECT_EQ(tooDeep + tooMany, count) << references;
            // Both limits must have been met in one request: the depth limit stops single
            // branches, the total ends the rest.
            EXPECT_GT(tooDeep, 0) << references;
            EXPECT_GT(tooMany, 0) << references;
        }
        EXPECT_EQ(counts[1], counts[0]) << "the next request has the whole limit again";
        EXPECT_EQ(Run("?VERSIONNAME"), "VERSIONNAME 0.20.0.7;");
    }
}

TEST_F(OptionsAliasMapTest, ARequestsAliasesExpandToAtMostAMegabyteOfText) {
    const std::string refused = "Alias %0:s: more than 1048576 characters of alias text in one request.";
    // Each level repeats its parameter ten times: eight levels down, 10^9 characters from a short line.
    Run("alias grow " + TCommandItem::QuoteToken("grow $1$1$1$1$1$1$1$1$1$1"));
    // The texts grow to 100, 1000, 10000, 100000 and 1000000 digits, together 1111100 after five
    // levels, so the character budget is spent before the depth limit of eight.
    EXPECT_EQ(Run("GROW 0123456789"),
              "ERROR GROW " + TCommandItem::QuoteToken(Format(refused, {"GROW"})) + ";");
    // Long texts within the budget still run; the budget is the whole request's, and every request has its
    // own.
    Run("alias look " + TCommandItem::QuoteToken("?options $1"));
    // One expansion takes about 600000 characters and fits; two in a request take about 1200000
    // and exceed 1048576. No option name contains the filter, so the answer is a plain OPTIONS.
    const std::string look = "LOOK " + std::string(600000, 'x');
    EXPECT_EQ(Run(look), "OPTIONS;");
    EXPECT_EQ(Run(look + ";" + look),
              "OPTIONS;ERROR LOOK " + TCommandItem::QuoteToken(Format(refused, {"LOOK"})) + ";");
    EXPECT_EQ(Run(look), "OPTIONS;");
}

TEST_F(OptionsAliasMapTest, MapPrefixSelectsAMapByIdOrName) {
    EXPECT_EQ(Run("?maps"), "MAPS 7 Testland;");
    EXPECT_EQ(Run("?VERSIONNAME"), "VERSIONNAME 0.20.0.7;");
    struct TCase {
        std::string Request;
        std::string Reply;
        int32_t Code;
    };
    // A known map answers its id and name first, and the inner command's answer or error follows
    // in the same response with code 0. An unknown or missing map gives an error in place of the
    // prefix, and a failure code.
    const TCase cases[] = {
        {"map 7", "MAP 7 Testland;", 0},
        {"map 7 ?id x", "MAP 7 Testland ID 7 x;", 0},
        {"MAP testland ?ID y", "MAP 7 Testland ID 7 y;", 0},
        {"map 7 ?foo", "MAP 7 Testland ERROR \"Invalid command: MAP. Suggestions: MAP, ?MAPS, MAP ?ID\";", 0},
        {"map 7 ?boom", "MAP 7 Testland ERROR ?BOOM Boom.;", 0},
        {"map 999 ?id", "ERROR MAP \"Unknown map: 999\";", kProcCommandFailed},
        {"map", "ERROR MAP \"Unknown map: \";", kProcCommandFailed},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Run(c.Request), c.Reply) << c.Request;
        EXPECT_EQ(lastCode_, c.Code) << c.Request;
    }
}

} // namespace
} // namespace tolvane::testing
