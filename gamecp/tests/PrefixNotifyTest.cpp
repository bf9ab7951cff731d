// The SID and PLAYERID prefixes, the request checks and the session change notifications.

#include "ProcessorFixture.h"

#include "base/Format.h"

namespace tolvane::testing {
namespace {

// Fixture for tests that send text requests through the processor and compare the whole reply.
// SetUp builds two sessions with fixed player and client numbers and registers small probe
// commands behind the SID and PLAYERID prefixes, so a test sees what the prefix passes on without
// depending on a real game command. Tests then change server_ directly and call Run, or hand a
// request from NewRequest to the notify methods.
class PrefixNotifyTest : public ProcessorTest {
protected:
    void SetUp() override {
        ProcessorTest::SetUp();
        // Session 1: players 1 and 2 held by client 5, player 3 held by client 6. Session 2: player 4.
        session_ = server_->NewSession();
        // The calls must keep this order: player ids count on across sessions, so the first
        // session takes 1 to 3 and the second gets 4. The tests write these numbers out.
        for (int i = 0; i < 3; ++i)
            server_->AddPlayer(session_);
        other_ = server_->NewSession();
        server_->AddPlayer(other_);
        server_->SetPlayerConnectedClient(session_, 1, 5);
        server_->SetPlayerConnectedClient(session_, 2, 5);
        server_->SetPlayerConnectedClient(session_, 3, 6);
        // Building the sessions may leave change marks. Dropping them here keeps them out of the
        // first prefixed request a test makes with a client attached.
        ClearMarks();
        // Shows the context a command behind the prefixes works in.
        processor_->Register("SID ?WHO", [](TTolvaneCommand& item) {
            // With false the token joins the response already open, here the header the prefix
            // wrote; with true it opens a new one. That is why WHO appears as "SID 1 WHO ..." in
            // one piece.
            item.AddResponseToken("WHO", false);
            item.AddResponseInt(item.PlayerID);
            item.AddResponseInt(item.PlayerClientID);
        });
        processor_->Register("PLAYERID ?TURNS", [](TTolvaneCommand& item) {
            item.AddResponseToken("TURNS", false);
            item.AddResponseInt(item.PlayerID);
        });
        // Answers in part, then fails for odd players.
        processor_->Register("PLAYERID ODD", [](TTolvaneCommand& item) {
            item.AddResponseToken("HALF", false);
            if (item.PlayerID % 2 == 1) throw Error("Odd player.");
            item.AddResponseToken("EVEN", false);
        });
        processor_->Register("SID BOOM", [](TTolvaneCommand& item) {
            item.AddResponseToken("HALF", false);
            throw Error("Boom.");
        });
        // Opens responses of its own before it fails.
        processor_->Register("SID TWICE", [](TTolvaneCommand& item) {
            item.AddResponseToken("MORE", true);
            throw Error("Twice.");
        });
        processor_->Register("TWICE", [](TTolvaneCommand& item) {
            item.AddResponseToken("ONE", true);
            item.AddResponseToken("TWO", true);
            throw Error("Twice.");
        });
        // Changes a rule while the request itself is running, in contrast to a test calling the
        // server beforehand. RuleChangesAreFoundByTime needs both kinds.
        processor_->Register("SID SETRULE", [this](TTolvaneCommand& item) {
            server_->SetSessionRuleInteger(item.SessionID, "InitialCredit", 30);
            item.AddResponseToken("SET", false);
        });
    }

    // Reads each mark only for the side effect of clearing it and ignores the result. It covers
    // the sessions and their players; rule changes are recognised by time instead and are not
    // reset here.
    void ClearMarks() {
        for (TSessionID session : {session_, other_}) {
            server_->TestAndClearSessionModified(session);
            for (TPlayerID player : server_->GetSessionPlayerIDs(session))
                server_->TestAndClearPlayerModified(session, player);
        }
    }

    // Fills %0:d with the id of session_ only. A text that also names other_ as %1:d needs Format
    // with both ids, as some tests below do.
    std::string S(const char* format) const { return Format(format, {static_cast<int32_t>(session_)}); }

    TSessionID session_ = 0;
    TSessionID other_ = 0;
};

TEST_F(PrefixNotifyTest, SidAnswersItsHeaderAndPassesTheRestOn) {
    struct TCase {
        std::string Request;
        std::string Reply;
    };
    // Keywords match in any case, but the reply carries them in upper case. An id that is not a
    // number becomes 0, so "SID abc ?NAME" fails as session 0. Error texts are quoted only when
    // they need it: "Boom." is a single word and stays bare, while "No session 9" has spaces.
    const TCase cases[] = {
        {"SID 5", "SID 5;"}, // without sub-command nothing is checked
        {"SID", "SID 0;"},
        {"SID abc ?NAME", "SID 0 ERROR ?NAME \"No session 0\";"},
        {"SID 9 ?WHO", "SID 9 ERROR ?WHO \"No session 9\";"},
        {S("sid %0:d ?who"), S("SID %0:d WHO 0 0;")}, // no active player yet
        {S("SID %0:d ?FOO"),
         S("SID %0:d ERROR \"Invalid command: SID. Suggestions: SID, SID GO, SID MAP\";")},
        {S("SID %0:d BOOM;SID %0:d"), S("SID %0:d ERROR BOOM Boom.;SID %0:d;")},
        // A failure takes the command's first response, the header, and leaves the others.
        {S("SID %0:d TWICE"), S("MORE;SID %0:d ERROR TWICE Twice.;")},
        {"TWICE", "TWO;ERROR TWICE Twice.;"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Run(c.Request), c.Reply) << c.Request;
}

TEST_F(PrefixNotifyTest, SidActsForTheActivePlayer) {
    server_->SetPlayerActive(session_, 3, true);
    // SID names no player, so the prefix fills in the active one and the client holding it. Player
    // 3 is held by client 6, hence WHO 3 6, where the same request answers WHO 0 0 while nobody is
    // active.
    EXPECT_EQ(Run(S("SID %0:d ?WHO")), S("SID %0:d WHO 3 6;"));
}

// Each check is wrapped in a command of its own that adds OK only if the check returns without
// throwing. The reply therefore shows either OK or the text of the first condition that failed.
TEST_F(PrefixNotifyTest, ChecksRaiseTheirTextsInOrder) {
    using TCheck = void (TTolvaneCP::*)(TTolvaneCommand&);
    const std::pair<const char*, TCheck> checks[] = {
        {"SID RUNNING", &TTolvaneCP::CheckSessionRunning},
        {"SID ACTIVE", &TTolvaneCP::CheckActivePlayer},
        {"SID OPERATING", &TTolvaneCP::CheckOperatingStage},
        {"SID CONNECTED", &TTolvaneCP::CheckSessionConnected},
        {"SID CONNECTEDEX", &TTolvaneCP::CheckSessionConnectedEx},
    };
    for (const auto& [keyword, check] : checks)
        processor_->Register(keyword, [this, check](TTolvaneCommand& item) {
            (processor_.get()->*check)(item);
            item.AddResponseToken("OK", false);
        });
    // The session goes from stopped to running to player 3 (client 6) active, never back.
    enum TState { sStopped, sRunning, sActive };
    struct TCase {
        TState State;
        std::string Request;
        TClientID Client;
        std::string Reply;
    };
    // Rows must stay sorted by State, because the loop only moves the session forward: a stopped
    // row placed after a running one would meet a running session. The ACTIVE rows show the order
    // inside one check: first that the session runs, then that a player is active, then that the
    // sender holds that player. CONNECTEDEX differs from CONNECTED in accepting client 9 for a
    // session whose player nobody holds.
    const TCase cases[] = {
        {sStopped, "SID %0:d RUNNING", 5, "SID %0:d ERROR RUNNING \"Session %0:d not running\";"},
        {sStopped, "SID %0:d ACTIVE", 5, "SID %0:d ERROR ACTIVE \"Session %0:d not running\";"},
        {sStopped, "SID %0:d OPERATING", 5, "SID %0:d ERROR OPERATING \"Session %0:d not running\";"},
        {sStopped, "SID %0:d CONNECTED", 6, "SID %0:d OK;"},
        {sStopped, "SID %0:d CONNECTED", 9, "SID %0:d ERROR CONNECTED \"Not connected to session.\";"},
        {sStopped, "SID %0:d CONNECTEDEX", 9, "SID %0:d ERROR CONNECTEDEX \"Not connected to session.\";"},
        // Session %1:d: nobody holds its player.
        {sStopped, "SID %1:d CONNECTED", 9, "SID %1:d ERROR CONNECTED \"Not connected to session.\";"},
        {sStopped, "SID %1:d CONNECTEDEX", 9, "SID %1:d OK;"},
        {sRunning, "SID %0:d RUNNING", 5, "SID %0:d OK;"},
        {sRunning, "SID %0:d ACTIVE", 6, "SID %0:d ERROR ACTIVE \"Player 0 is not active.\";"},
        {sRunning, "SID %0:d OPERATING", 5,
         "SID %0:d ERROR OPERATING \"Session is not in operating stage.\";"},
        {sActive, "SID %0:d ACTIVE", 5, "SID %0:d ERROR ACTIVE \"Client not connected to player 3.\";"},
        {sActive, "SID %0:d ACTIVE", 6, "SID %0:d OK;"},
    };
    // S knows only session_, and some rows address the second session as %1:d.
    const auto fill = [this](const std::string& format) {
        return Format(format, {static_cast<int32_t>(session_), static_cast<int32_t>(other_)});
    };
    for (const TCase& c : cases) {
        // The flag alone: starting the game would let the engine pick its stage and active player.
        if (c.State >= sRunning) server_->DoSetSessionRunning(session_, true);
        // The states add up: an active row has passed the line above too, so the session is
        // already running when player 3 becomes active.
        if (c.State >= sActive) server_->SetPlayerActive(session_, 3, true);
        ClearMarks();
        EXPECT_EQ(Run(fill(c.Request), c.Client), fill(c.Reply)) << fill(c.Request) << " from " << c.Client;
    }
}

TEST_F(PrefixNotifyTest, PlayerIdRunsTheSubCommandForEachPlayer) {
    struct TCase {
        std::string Request;
        std::string Reply;
        // 0 when the failure was answered behind the SID prefix or for a single player of the
        // list, kProcCommandFailed when it ended the PLAYERID command itself.
        int32_t Code;
    };
    // Without SID the session is found from the player, and its id is written into each header. A
    // sub-command that fails for one player does not stop the list: in "1 2 ODD" player 1 loses
    // its HALF to the error and player 2 still answers. An unknown player does stop it: in "4 99
    // 1" player 4 is answered first, 99 opens the header "SID 0 PLAYERID 99" and fails, the error
    // removes player 4's answer as the first response, and player 1 is not reached.
    const TCase cases[] = {
        {"PLAYERID 1 2 ?TURNS", S("SID %0:d PLAYERID 1 TURNS 1;SID %0:d PLAYERID 2 TURNS 2;"), 0},
        {"playerid 3", S("SID %0:d PLAYERID 3;"), 0},
        {"PLAYERID 1 2", S("SID %0:d PLAYERID 1;"), 0}, // only the first header
        {S("SID %0:d PLAYERID 2 3 ?turns"), S("SID %0:d PLAYERID 2 TURNS 2;SID %0:d PLAYERID 3 TURNS 3;"), 0},
        {"PLAYERID 1 2 ODD",
         S("SID %0:d PLAYERID 1 ERROR ODD \"Odd player.\";SID %0:d PLAYERID 2 HALF EVEN;"), 0},
        // The failure takes the last response, its own header; the answer for the earlier player stays.
        {"PLAYERID 2 1 ODD",
         S("SID %0:d PLAYERID 2 HALF EVEN;SID %0:d PLAYERID 1 ERROR ODD \"Odd player.\";"), 0},
        {"PLAYERID 99 ?TURNS", "ERROR PLAYERID \"Player 99 does not exist in session 0\";",
         kProcCommandFailed},
        {S("SID %0:d PLAYERID 4 ?TURNS"),
         Format("SID %0:d ERROR PLAYERID \"Player 4 does not exist in session %0:d (use SID %1:d)\";",
                {static_cast<int32_t>(session_), static_cast<int32_t>(other_)}),
         0},
        // An unknown player ends the list; the failure replaces the command's first response.
        {"PLAYERID 4 99 1 ?TURNS",
         "SID 0 PLAYERID 99;ERROR PLAYERID \"Player 99 does not exist in session 0\";", kProcCommandFailed},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Run(c.Request), c.Reply) << c.Request;
        // lastCode_ belongs to the latest Run, so it has to be compared before the next row runs.
        EXPECT_EQ(lastCode_, c.Code) << c.Request;
    }
}

// A list that does not start with a positive 32-bit id names no player: the id as sent comes back in an
// error, as an unknown session does, never a bare NOP that reads as success.
TEST_F(PrefixNotifyTest, ABadPlayerIdAnswersAnError) {
    struct TCase {
        std::string Request;
        std::string Reply;
        int32_t Code;
    };
    // These ids get the text "No player", unlike 99 above, which is a valid number and gets "does
    // not exist". Behind SID the error names that session and the code stays 0; without it the
    // session is 0 and the command fails. The last row has no id at all, so the text keeps two
    // spaces where the id would stand.
    const TCase cases[] = {
        {S("SID %0:d PLAYERID 0 ?INFO"), S("SID %0:d ERROR PLAYERID \"No player 0 in session %0:d\";"), 0},
        {S("SID %0:d PLAYERID -5 ?TURNS"), S("SID %0:d ERROR PLAYERID \"No player -5 in session %0:d\";"), 0},
        {S("SID %0:d PLAYERID 4294967297 ?TURNS"),
         S("SID %0:d ERROR PLAYERID \"No player 4294967297 in session %0:d\";"), 0},
        {S("SID %0:d PLAYERID abc"), S("SID %0:d ERROR PLAYERID \"No player abc in session %0:d\";"), 0},
        {"PLAYERID 0 ?INFO", "ERROR PLAYERID \"No player 0 in session 0\";", kProcCommandFailed},
        {"PLAYERID -5", "ERROR PLAYERID \"No player -5 in session 0\";", kProcCommandFailed},
        // 2^32 + 1 must not wrap round to player 1.
        {"PLAYERID 4294967297 ?TURNS", "ERROR PLAYERID \"No player 4294967297 in session 0\";",
         kProcCommandFailed},
        {"PLAYERID", "ERROR PLAYERID \"No player  in session 0\";", kProcCommandFailed},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Run(c.Request), c.Reply) << c.Request;
        EXPECT_EQ(lastCode_, c.Code) << c.Request;
    }
}

TEST_F(PrefixNotifyTest, SidAnnouncesMarkedChangesOnce) {
    // Client 8 is attached to the session without holding a player. The change notices below go to
    // it and not to clients 5 and 6, who hold the players.
    server_->SetSessionClient(session_, 8, true);
    server_->SetSessionModified(session_, true);
    server_->SetPlayerName(session_, 2, "Bob");
    // The answer comes first, then the session's notice, then one for each marked player. Only
    // player 2 was renamed, so 1 and 3 are not mentioned.
    EXPECT_EQ(Run(S("SID %0:d ?WHO")), S("SID %0:d WHO 0 0;REPROCESS SENDTO 8 SID %0:d CHANGE;"
                                         "REPROCESS SENDTO 8 SID %0:d PLAYERID 2 CHANGE;"));
    EXPECT_NE(lastFlags_ & rfReprocess, 0u);
    EXPECT_EQ(Run(S("SID %0:d ?WHO")), S("SID %0:d WHO 0 0;")) << "announced once";
    // A change made without the prefix waits for the next prefixed request of any client.
    server_->SetPlayerName(session_, 1, "Ann");
    // PLAYERID alone announces nothing, even though its header names the session, and it leaves
    // the mark in place for a later SID request.
    EXPECT_EQ(Run("PLAYERID 1 ?TURNS"), S("SID %0:d PLAYERID 1 TURNS 1;"));
    EXPECT_EQ(Run(S("SID %0:d"), 9), S("SID %0:d;")) << "nothing runs without a sub-command";
    EXPECT_EQ(Run(S("SID %0:d ?WHO"), 9),
              S("SID %0:d WHO 0 0;REPROCESS SENDTO 8 SID %0:d PLAYERID 1 CHANGE;"));
}

// A prefixed query finds its session a few times in all, not once per thing it reads, and not more often
// for more players: all 64 clients of a busy game query the same session.
TEST_F(PrefixNotifyTest, AQueryFindsItsSessionAFewTimes) {
    // other_ has one player and session_ has three, yet both must keep to the same limit, so a
    // cost that grows with the players shows up in the second pass.
    for (TSessionID session : {other_, session_}) {
        SCOPED_TRACE(session);
        // The counter runs on over the server's life, so only the difference across this one
        // request counts.
        const int32_t before = server_->SessionLookups();
        const std::string id = std::to_string(session);
        EXPECT_EQ(Run("SID " + id + " ?NAME"), "SID " + id + " NAME \"\";");
        EXPECT_LE(server_->SessionLookups() - before, 3);
    }
}

TEST_F(PrefixNotifyTest, RuleChangesAreFoundByTime) {
    server_->SetSessionClient(session_, 8, true);
    server_->SetSessionRuleInteger(session_, "InitialCredit", 25);
    // Moves the clock on by one second, written as a fraction of a day, so that the rule change
    // above lies before the time of the requests below.
    now_ += 1.0 / 86400.0;
    EXPECT_EQ(Run(S("SID %0:d ?WHO"), 5, 0, now_), S("SID %0:d WHO 0 0;")) << "changed by an earlier request";
    // The rule is set during this request, so its time is not earlier than the request's and
    // RULESCHANGE follows the answer.
    EXPECT_EQ(Run(S("SID %0:d SETRULE"), 5, 0, now_),
              S("SID %0:d SET;REPROCESS SENDTO 8 SID %0:d RULESCHANGE;"));
}

TEST_F(PrefixNotifyTest, NotifySessionReachesThePlayersClientsAndKeepsTextWhole) {
    // Holds everything that could break a reply apart: a semicolon, quotes, a line break and a
    // word that would read as a command of its own if the semicolon ended the response.
    const std::string chat = "hi; \"all\"\r\nTERMINATE;";
    std::unique_ptr<TTolvaneCommand> item = NewRequest("X", 5);
    item->SessionID = session_;
    // True because the sender, client 5, holds a player and is among the addressees. The two later
    // calls return false, one with a response for others and one with none.
    EXPECT_TRUE(processor_->NotifySession(*item, {"CHAT", chat}));
    EXPECT_NE(item->GetFlags() & rfReprocess, 0u);
    ASSERT_EQ(item->GetResponseCount(), 1);
    // A holder of two players is told once: the hub sends once per listing, and every chat line would show
    // twice.
    EXPECT_EQ(item->GetResponseText(0),
              S("REPROCESS SENDTO 5 6 SID %0:d CHAT ") + TCommandItem::QuoteToken(chat) + ";");
    // Index -1 picks the last token, which must give back the unquoted text unchanged.
    EXPECT_EQ(item->GetResponseParam(0, -1), chat) << "the text is one token";

    // A sender without a player there: the response stays in its own reply.
    item = NewRequest("X", 9);
    item->SessionID = session_;
    EXPECT_FALSE(processor_->NotifySession(*item, {"CHAT", "x"}));
    EXPECT_EQ(item->GetFlags() & rfReprocess, 0u);
    EXPECT_EQ(item->GetResponseCount(), 1);

    item = NewRequest("X", 5);
    item->SessionID = other_; // nobody holds its player
    // With nobody to address, no response is opened at all, so no REPROCESS line with an empty
    // client list can go out.
    EXPECT_FALSE(processor_->NotifySession(*item, {"CHAT", "x"}));
    EXPECT_EQ(item->GetResponseCount(), 0);
}

// Attached clients without DirectUpdate share one response from the first builder; those with the
// option get the second builder's, either one for all or one each. The number after FOR is the
// client the request speaks for while the builder runs: the sender 7 for the shared response, the
// addressee when built per client.
TEST_F(PrefixNotifyTest, NotifySessionDirectSplitsByDirectUpdate) {
    const auto forClient = TTestCP::Builder(&TTestCP::ClientBuilder);
    const auto change = &TTolvaneCP::NotifySessionChange;
    struct TCase {
        std::vector<TClientID> Attached;
        std::vector<TClientID> Direct;
        bool PerClient;
        // True in the rows that have a direct client, false in the two that have none, even if a
        // plain CHANGE was written.
        bool Result;
        std::string Reply;
    };
    const TCase cases[] = {
        {{}, {}, false, false, ""},
        {{5, 8}, {8}, false, true, "REPROCESS SENDTO 5 SID %0:d CHANGE;REPROCESS SENDTO 8 SID %0:d FOR 7;"},
        {{5, 8, 9},
         {5, 9},
         false,
         true,
         "REPROCESS SENDTO 8 SID %0:d CHANGE;REPROCESS SENDTO 5 9 SID %0:d FOR 7;"},
        {{5, 8, 9},
         {5, 9},
         true,
         true,
         "REPROCESS SENDTO 8 SID %0:d CHANGE;REPROCESS SENDTO 5 SID %0:d FOR 5;REPROCESS SENDTO 9 SID %0:d "
         "FOR 9;"},
        {{5, 9}, {5, 9}, false, true, "REPROCESS SENDTO 5 9 SID %0:d FOR 7;"},
        {{8}, {}, true, false, "REPROCESS SENDTO 8 SID %0:d CHANGE;"},
    };
    for (const TCase& c : cases) {
        // The server keeps attachments and options from one row to the next, so every client the
        // table uses is reset before the row sets its own.
        for (TClientID client : {5u, 8u, 9u}) {
            server_->SetSessionClient(session_, client, false);
            server_->SetClientOptionBoolean(client, "DirectUpdate", false);
        }
        for (TClientID client : c.Attached)
            server_->SetSessionClient(session_, client, true);
        for (TClientID client : c.Direct)
            server_->SetClientOptionBoolean(client, "DirectUpdate", true);
        // A new request for each row starts without responses or flags. Its sender 7 is not one of
        // the attached clients, so FOR 7 cannot be mistaken for an addressee.
        std::unique_ptr<TTolvaneCommand> item = NewRequest("X", 7);
        item->SessionID = session_;
        EXPECT_EQ(processor_->NotifySessionDirect(*item, change, forClient, c.PerClient), c.Result);
        EXPECT_EQ(ReplyText(*item), S(c.Reply.c_str()));
        EXPECT_NE(item->GetFlags() & rfReprocess, 0u) << "set in every case";
        // Building per client puts each addressee's id into the request for a while; the sender's
        // must be back afterwards.
        EXPECT_EQ(item->GetClientID(), 7u);
    }
}

TEST_F(PrefixNotifyTest, AFailingPerClientBuilderLeavesTheRequestSpeakingForItsSender) {
    for (TClientID client : {5u, 9u}) {
        server_->SetSessionClient(session_, client, true);
        server_->SetClientOptionBoolean(client, "DirectUpdate", true);
    }
    std::unique_ptr<TTolvaneCommand> item = NewRequest("X", 7);
    item->SessionID = session_;
    EXPECT_THROW(
        processor_->NotifySessionDirect(*item, nullptr, TTestCP::Builder(&TTestCP::FailingBuilder), true),
        Error);
    // The sender's id must come back on the way out of an exception as well, or whatever handles
    // the request next would take it as coming from client 5 or 9.
    EXPECT_EQ(item->GetClientID(), 7u);
}

TEST_F(PrefixNotifyTest, BuildersWriteThePlayersTokens) {
    std::unique_ptr<TTolvaneCommand> item = NewRequest("X", 5);
    item->SessionID = session_;
    // Read by the three player builders, which write PLAYERID 2; the session and rules builders
    // leave it out.
    item->PlayerID = 2;
    // The list compiles only while all builders share one signature, which is also what lets them
    // be passed to NotifySessionDirect.
    for (auto builder :
         {&TTolvaneCP::NotifySessionChange, &TTolvaneCP::NotifyRulesChange, &TTolvaneCP::NotifyPlayerChange,
          &TTolvaneCP::NotifyTrackChange, &TTolvaneCP::NotifyRoll}) {
        // Builders only append to an open response, so each needs one started for it. N stands
        // where the REPROCESS header would be and keeps the five results apart.
        item->AddResponseToken("N", true);
        (processor_.get()->*builder)(*item);
    }
    EXPECT_EQ(ReplyText(*item), "N CHANGE;N RULESCHANGE;N PLAYERID 2 CHANGE;N PLAYERID 2 TRACKCHANGE;"
                                "N PLAYERID 2 ROLL;");
}

} // namespace
} // namespace tolvane::testing
