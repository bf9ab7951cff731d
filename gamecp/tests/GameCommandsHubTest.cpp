// The game commands of libtolvanecp.so as two clients meet them through the real hub: sessions, players,
// attachment, chat, rules, status, maps, save and sleep.

#include "HubHost.h"

#include "gamecp/Limits.h"
#include "hub/Limits.h"
#include "protocol/CommandItem.h"

#include <algorithm>
#include <iterator>
#include <sstream>

namespace tolvane::testing {
namespace {

using Texts = std::vector<std::string>;

constexpr TClientID kAnn = 2;
constexpr TClientID kBen = 7;

class GameCommandsHubTest : public HubTest {
protected:
    int syncs_ = 0;

    void SetUp() override {
        HubTest::SetUp();
        Connect(kAnn);
        Connect(kBen);
        Use(kAnn, "TolvaneCP");
        Use(kBen, "TolvaneCP");
    }

    // The client's reply to a request that also changes the session list: the reply and the notice, which
    // the hub sends as texts of their own, in either order.
    Texts AskWithNotice(TClientID client, const std::string& line) {
        Texts texts = Ask(client, line, 2);
        std::sort(texts.begin(), texts.end());
        return texts;
    }

    // Returns once everything the client's earlier requests caused has reached it (the hub sends the
    // deliveries of a request before it answers, and the states delivered to the requester itself right
    // after the answer, so an echo sent now is answered after them): the number of texts the client has
    // then.
    size_t Sync(TClientID client) {
        const std::string reply = "ECHO sync" + std::to_string(++syncs_) + ";";
        Send(client, reply.substr(0, reply.size() - 1));
        EXPECT_TRUE(host_.WaitUntil([&] {
            const Texts texts = host_.Texts(client);
            return std::find(texts.begin(), texts.end(), reply) != texts.end();
        }));
        return host_.Texts(client).size();
    }

    // The client's texts after the first `from`, without the echoes of Sync, sorted.
    Texts Since(TClientID client, size_t from) const {
        Texts texts = host_.Texts(client);
        texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size())));
        texts.erase(std::remove_if(texts.begin(), texts.end(),
                                   [](const std::string& text) { return text.rfind("ECHO sync", 0) == 0; }),
                    texts.end());
        std::sort(texts.begin(), texts.end());
        return texts;
    }

    // Waits until the client has received the texts after the first `from`; then lets both clients catch
    // up, so that a second copy would show. What the client received after `from`.
    Texts WaitFor(TClientID client, size_t from, const Texts& expected) {
        EXPECT_TRUE(host_.WaitUntil([&] {
            const Texts texts = Since(client, from);
            return std::all_of(expected.begin(), expected.end(), [&](const std::string& text) {
                return std::find(texts.begin(), texts.end(), text) != texts.end();
            });
        }));
        Sync(kBen);
        Sync(kAnn);
        return Since(client, from);
    }

    // The client's answer to the line, once what its earlier requests caused has reached it: the first text
    // after the line that is no delivery (FROM) nor a delivery's report (SENDTO).
    std::string Answer(TClientID client, const std::string& line) {
        const size_t have = Sync(client);
        Send(client, line);
        std::string answer;
        EXPECT_TRUE(host_.WaitUntil([&] {
            const Texts texts = host_.Texts(client);
            for (size_t i = have; i < texts.size(); ++i)
                if (texts[i].rfind("FROM ", 0) != 0 && texts[i].rfind("SENDTO ", 0) != 0) {
                    answer = texts[i];
                    return true;
                }
            return false;
        }));
        return answer;
    }

    // Waits until the client, after its first `from` texts, has been sent one that a request of `sender`
    // delivered; false at the timeout.
    bool WaitForDeliveryFrom(TClientID client, size_t from, TClientID sender) {
        const std::string head = "FROM " + std::to_string(sender) + " ";
        return host_.WaitUntil([&] {
            const Texts texts = host_.Texts(client);
            return std::any_of(texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size())),
                               texts.end(),
                               [&](const std::string& text) { return text.rfind(head, 0) == 0; });
        });
    }

    std::pair<size_t, size_t> AnswerAnnAfterBen(const std::string& annLine, const std::string& benLine);

    // The next `count` texts to the client after those it has now, sorted.
    Texts NextTexts(TClientID client, size_t have, size_t count) {
        Texts texts = host_.WaitTexts(client, have + count);
        texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(std::min(have, texts.size())));
        std::sort(texts.begin(), texts.end());
        return texts;
    }
};

TEST_F(GameCommandsHubTest, AddSessionAnswersTheRequesterAndTellsEveryClientOfTheNewList) {
    const size_t annBefore = host_.Texts(kAnn).size();
    EXPECT_EQ(AskWithNotice(kBen, "addsession NAME Test ADDPLAYER Alice red ADDPLAYER Bob CONNECT"),
              (Texts{"NOTICE SESSIONLISTCHANGE;", "SID 1;SID 1 PLAYERS 1 2;SID 1 PLAYERID 2 CONNECT OK;"}));
    EXPECT_EQ(NextTexts(kAnn, annBefore, 1), Texts{"NOTICE SESSIONLISTCHANGE;"});
    EXPECT_EQ(
        Ask(kBen, "SID 1 ?NAME;SID 1 PLAYERID 1 ?COLOR;SID 1 PLAYERID 2 ?CONNECTED"),
        Texts{"SID 1 NAME Test;SID 1 PLAYERID 1 COLOR #FF0000 #FF0000;SID 1 PLAYERID 2 CONNECTED 1 1;"});
    EXPECT_EQ(Ask(kAnn, "SID 1 PLAYERID 2 ?CONNECTED;?CONNECTEDSID"),
              Texts{"SID 1 PLAYERID 2 CONNECTED 1 0;CONNECTEDSID 0;"});
    EXPECT_EQ(Ask(kBen, "?CONNECTEDSID;?SESSIONS"), Texts{"CONNECTEDSID 1;SESSIONS 1;"});
}

// One host opening connection after connection keeps at most its share of the sessions, and another
// address still creates its own.
TEST_F(GameCommandsHubTest, SessionsCountForTheAddressOfEveryConnection) {
    TClientID client = 20;
    for (int32_t i = 1; i <= kMaxSessionsPerClient; ++i) {
        Connect(++client);
        Use(client, "TolvaneCP");
        EXPECT_EQ(AskWithNotice(client, "addsession"),
                  (Texts{"NOTICE SESSIONLISTCHANGE;", "SID " + std::to_string(i) + ";"}));
        Disconnect(client);
    }
    const std::string refusal = "ERROR ADDSESSION \"At most " + std::to_string(kMaxSessionsPerClient) +
                                " sessions created by one client (kMaxSessionsPerClient).\";";
    Connect(++client);
    Use(client, "TolvaneCP");
    EXPECT_EQ(Ask(client, "addsession"), Texts{refusal});
    EXPECT_EQ(Ask(kBen, "addsession"), Texts{refusal}) << "a client of the same address";
    ASSERT_EQ(Hub().RegisterClient(static_cast<int32_t>(++client), -1, "10.0.0.2"), 0);
    Use(client, "TolvaneCP");
    EXPECT_EQ(AskWithNotice(client, "addsession"),
              (Texts{"NOTICE SESSIONLISTCHANGE;", "SID " + std::to_string(kMaxSessionsPerClient + 1) + ";"}));
}

TEST_F(GameCommandsHubTest, ASessionThatCameOutFullIsStillAnnouncedBeforeItsError) {
    const size_t annBefore = host_.Texts(kAnn).size();
    EXPECT_EQ(AskWithNotice(kBen, "addsession ADDPLAYER a ADDPLAYER b ADDPLAYER c ADDPLAYER d ADDPLAYER e "
                                  "ADDPLAYER f ADDPLAYER g"),
              (Texts{"NOTICE SESSIONLISTCHANGE;",
                     "SID 1 PLAYERS 1 2 3 4 5 6;ERROR ADDSESSION \"Maximum number of players reached\";"}));
    EXPECT_EQ(NextTexts(kAnn, annBefore, 1), Texts{"NOTICE SESSIONLISTCHANGE;"});
    const std::string full = Ask(kAnn, "SID 1 ADDPLAYER h;SID 1 ?INFO").at(0);
    EXPECT_EQ(full.rfind("SID 1 ERROR ADDPLAYER \"Maximum number of players reached\";SID 1 INFO ", 0), 0u)
        << full;
    EXPECT_NE(full.find(" NPLAYERS 6 MAXPLAYERS 6 "), std::string::npos) << full;
}

TEST_F(GameCommandsHubTest, ConnectingInAnotherSessionFirstLeavesTheOldOne) {
    AskWithNotice(kBen, "addsession ADDPLAYER Alice CONNECT");
    AskWithNotice(kBen, "addsession ADDPLAYER Carl");
    EXPECT_EQ(Ask(kBen, "SID 2 PLAYERID 2 CONNECT"),
              Texts{"SID 1 PLAYERID 1 DISCONNECT OK;SID 1 DISCONNECT OK;SID 2 PLAYERID 2 CONNECT OK;"});
    // A second player of the same session leaves the first held.
    AskWithNotice(kAnn, "addsession ADDPLAYER Dora CONNECT ADDPLAYER Emil");
    EXPECT_EQ(Ask(kAnn, "SID 3 PLAYERID 4 CONNECT;SID 3 ?CONNECTEDPLAYERID"),
              Texts{"SID 3 PLAYERID 4 CONNECT OK;SID 3 CONNECTEDPLAYERID 3 4;"});
    EXPECT_EQ(Ask(kAnn, "SID 3 DISCONNECT;SID 3 ?CONNECTED"),
              Texts{"SID 3 PLAYERID 3 DISCONNECT OK;SID 3 PLAYERID 4 DISCONNECT OK;SID 3 DISCONNECT OK;"
                    "SID 3 CONNECTED 0;"});
    EXPECT_EQ(Ask(kAnn, "SID 3 DISCONNECT"),
              Texts{"SID 3 ERROR DISCONNECT \"Not connected to session 3.\";"});
    EXPECT_EQ(Ask(kAnn, "SID 2 PLAYERID 2 CONNECT"),
              Texts{"SID 2 PLAYERID 2 ERROR CONNECT \"Not allowed while another client is connected.\";"});
    EXPECT_EQ(Ask(kAnn, "SID 2 PLAYERID 2 DISCONNECT"),
              Texts{"SID 2 PLAYERID 2 ERROR DISCONNECT \"Not connected to player.\";"});
}

TEST_F(GameCommandsHubTest, StartNeedsAMapAndTwoPlayers) {
    AskWithNotice(kBen, "addsession ADDPLAYER Alice CONNECT");
    EXPECT_EQ(Ask(kBen, "SID 1 START"),
              Texts{"SID 1 ERROR START \"Unable to start session 1: Session not configured properly (missing "
                    "map or too few players).\";"});
    EXPECT_EQ(Ask(kAnn, "SID 1 START"), Texts{"SID 1 ERROR START \"Not connected to session.\";"});
    EXPECT_EQ(Ask(kBen, "SID 1 ADDPLAYER Bob;SID 1 MAP 1;SID 1 START;SID 1 ?RUNNING"),
              Texts{"SID 1 PLAYERID 2;SID 1 MAP Sundmark;SID 1 START OK;SID 1 RUNNING 1;"});
    EXPECT_EQ(Ask(kBen, "SID 1 NAME x"), Texts{"SID 1 ERROR NAME \"Cannot change running session 1\";"});
    EXPECT_EQ(Ask(kBen, "REMOVESESSION 1"),
              Texts{"ERROR REMOVESESSION \"Cannot remove a running session.\";"});
}

TEST_F(GameCommandsHubTest, StatusTellsEachClientWhatItsPlayersMayDo) {
    AskWithNotice(kBen, "addsession MAP 1 ADDPLAYER Alice CONNECT ADDPLAYER Bob");
    EXPECT_EQ(Ask(kBen, "SID 1 ?STATUS"), Texts{"SID 1 STATUS PAUSED;"});
    EXPECT_EQ(Ask(kBen, "SID 1 DISCONNECT;SID 1 START;SID 1 ?STATUS"),
              Texts{"SID 1 PLAYERID 1 DISCONNECT OK;SID 1 DISCONNECT OK;SID 1 ERROR START \"Not connected to "
                    "session.\";SID 1 STATUS PAUSED;"});
    Ask(kBen, "SID 1 PLAYERID 1 CONNECT");
    EXPECT_EQ(Ask(kBen, "SID 1 START"), Texts{"SID 1 START OK;"});
    Ask(kBen, "SID 1 DISCONNECT");
    EXPECT_EQ(Ask(kBen, "SID 1 ?STATUS"), Texts{"SID 1 STATUS WAITING;"});

    Ask(kBen, "SID 1 PLAYERID 1 CONNECT");
    Ask(kAnn, "SID 1 PLAYERID 2 CONNECT");
    const Texts active = Ask(kBen, "SID 1 ?ACTIVEPLAYERID");
    ASSERT_TRUE(active == Texts{"SID 1 ACTIVEPLAYERID 1;"} || active == Texts{"SID 1 ACTIVEPLAYERID 2;"})
        << active[0];
    const bool benHoldsActive = active[0] == "SID 1 ACTIVEPLAYERID 1;";
    const TClientID holder = benHoldsActive ? kBen : kAnn;
    const TClientID other = benHoldsActive ? kAnn : kBen;
    const std::string activeID = benHoldsActive ? "1" : "2";
    const std::string waitingID = benHoldsActive ? "2" : "1";
    const std::string status = Ask(holder, "SID 1 ?STATUS").at(0);
    EXPECT_NE(status.find("BUILDINGSTAGE"), std::string::npos) << status;
    EXPECT_NE(status.find("PLAYERID " + activeID + " ACTIVE ROLL"), std::string::npos) << status;
    const std::string seen = Ask(other, "SID 1 ?STATUS").at(0);
    EXPECT_NE(seen.find("PLAYERID " + activeID + " ACTIVE WAIT"), std::string::npos) << seen;
    EXPECT_NE(seen.find("PLAYERID " + waitingID + " WAIT"), std::string::npos) << seen;
}

TEST_F(GameCommandsHubTest, RulesReachAttachedClientsAsNoticeOrDirectUpdate) {
    AskWithNotice(kBen, "addsession ADDPLAYER Alice CONNECT");
    EXPECT_EQ(Ask(kAnn, "OPTIONS DirectUpdate TRUE").at(0), "OPTIONS directupdate True;");
    EXPECT_EQ(Answer(kAnn, "SID 1 NOTIFY 1"), "SID 1 NOTIFY 1;");
    EXPECT_EQ(Answer(kBen, "SID 1 NOTIFY 1;SID 1 ?NOTIFY"), "SID 1 NOTIFY 1;SID 1 NOTIFY 1;");
    Sync(kBen);
    size_t annBefore = Sync(kAnn);
    size_t benBefore = host_.Texts(kBen).size();

    const std::string rulesReply = "SID 1 RULES initialcredit \"\" maxplayers 4;";
    EXPECT_EQ(Answer(kBen, "SID 1 RULES InitialCredit MaxPlayers 4"), rulesReply);
    // The notice to Ben and the answers of the two deliveries; the direct update to Ann: each once.
    EXPECT_EQ(WaitFor(kBen, benBefore, {"FROM 7 SID 1 RULESCHANGE;", "SENDTO 2;", "SENDTO 7;"}),
              (Texts{"FROM 7 SID 1 RULESCHANGE;", "SENDTO 2;", "SENDTO 7;", rulesReply}));
    const Texts annUpdate = Since(kAnn, annBefore);
    ASSERT_EQ(annUpdate.size(), 1u);
    EXPECT_EQ(annUpdate[0].rfind("FROM 7 SID 1 RULES ", 0), 0u) << annUpdate[0];
    EXPECT_NE(annUpdate[0].find(" initialcredit \"\" "), std::string::npos) << annUpdate[0];
    EXPECT_NE(annUpdate[0].find(" maxplayers 4 "), std::string::npos) << annUpdate[0];

    // A new player changes the session and the player: each notice goes out once.
    EXPECT_EQ(Ask(kAnn, "OPTIONS DirectUpdate FALSE").at(0), "OPTIONS directupdate False;");
    annBefore = Sync(kAnn);
    EXPECT_EQ(Answer(kBen, "SID 1 ADDPLAYER Bob"), "SID 1 PLAYERID 2;");
    const Texts changes{"FROM 7 SID 1 CHANGE;", "FROM 7 SID 1 PLAYERID 2 CHANGE;"};
    EXPECT_EQ(WaitFor(kAnn, annBefore, changes), changes);

    benBefore = Sync(kBen);
    const std::string queryReply = "SID 1 RULES maxplayers 4;SID 1 RULES initialcredit \"\";SID 1 RULES;";
    EXPECT_EQ(Answer(kBen, "SID 1 ?RULES maxplayers;SID 1 ?RULES INITIALCREDIT;SID 1 RULES NoSuchRule 3"),
              queryReply);
    EXPECT_EQ(WaitFor(kBen, benBefore, {"FROM 7 SID 1 RULESCHANGE;"}),
              (Texts{"FROM 7 SID 1 RULESCHANGE;", "SENDTO 2 7;", queryReply}))
        << "a change of nothing is still announced";

    // A new map changes the rules and the session, a removed player the session: each notice once.
    annBefore = Sync(kAnn);
    EXPECT_EQ(Answer(kBen, "SID 1 MAP 1"), "SID 1 MAP Sundmark;");
    const Texts mapChanges{"FROM 7 SID 1 CHANGE;", "FROM 7 SID 1 RULESCHANGE;"};
    EXPECT_EQ(WaitFor(kAnn, annBefore, mapChanges), mapChanges);
    annBefore = Sync(kAnn);
    EXPECT_EQ(Answer(kBen, "SID 1 PLAYERID 2 REMOVE"), "SID 1 PLAYERID 2 REMOVE OK;");
    EXPECT_EQ(WaitFor(kAnn, annBefore, {"FROM 7 SID 1 CHANGE;"}), Texts{"FROM 7 SID 1 CHANGE;"});
}

// The DELETABLE and CONNECTED values of the last session update the client received after its first
// `from` texts, as the update told them.
std::string LastSessionState(const Texts& texts, size_t from) {
    std::string state = "none";
    for (size_t i = from; i < texts.size(); ++i) {
        std::istringstream words(texts[i]);
        std::vector<std::string> tokens{std::istream_iterator<std::string>(words), {}};
        // FROM c SID s QINFO name date map running delay startable nplayers maxplayers deletable connected
        if (tokens.size() < 16 || tokens[4] != "QINFO") continue;
        state = "DELETABLE " + tokens[13] + " CONNECTED " + tokens[14];
    }
    return state;
}

TEST_F(GameCommandsHubTest, EachClientsSessionUpdateTellsItsOwnHold) {
    AskWithNotice(kAnn, "addsession NAME Race MAP 1 ADDPLAYER Alice CONNECT");
    for (TClientID client : {kAnn, kBen})
        Ask(client, "OPTIONS DirectUpdate TRUE;SID 1 NOTIFY 1");
    struct TStep {
        std::string Request; // by Ben, who joins the game Ann holds a player of
        std::string Reply;
        std::string AnnSees;
        std::string BenSees;
    };
    const TStep steps[] = {
        {"SID 1 ADDPLAYER Bob", "SID 1 PLAYERID 2;", "DELETABLE 1 CONNECTED 1", "DELETABLE 0 CONNECTED 0"},
        {"SID 1 PLAYERID 2 CONNECT;SID 1 NAME Race2", "SID 1 PLAYERID 2 CONNECT OK;SID 1 NAME Race2;",
         "DELETABLE 0 CONNECTED 1", "DELETABLE 0 CONNECTED 1"},
    };
    for (const TStep& step : steps) {
        Sync(kBen);
        const size_t annBefore = Sync(kAnn);
        const size_t benBefore = host_.Texts(kBen).size();
        // Ben's own updates come right after the reply.
        EXPECT_EQ(Answer(kBen, step.Request), step.Reply);
        Sync(kBen);
        Sync(kAnn);
        EXPECT_EQ(LastSessionState(host_.Texts(kAnn), annBefore), step.AnnSees) << step.Request;
        EXPECT_EQ(LastSessionState(host_.Texts(kBen), benBefore), step.BenSees) << step.Request;
    }

    // Ann's player still takes its turn: whoever begins, Ann rolls.
    EXPECT_EQ(Answer(kBen, "SID 1 START"), "SID 1 START OK;");
    if (Answer(kBen, "SID 1 ?ACTIVEPLAYERID") == "SID 1 ACTIVEPLAYERID 2;") {
        const std::string roll = Answer(kBen, "SID 1 PLAYERID 2 ROLL");
        EXPECT_EQ(roll.rfind("SID 1 PLAYERID 2 ROLL ", 0), 0u) << roll;
        EXPECT_EQ(Answer(kBen, "SID 1 PLAYERID 2 DONE"), "SID 1 PLAYERID 2 DONE OK;");
    }
    EXPECT_EQ(Answer(kAnn, "SID 1 ?ACTIVEPLAYERID"), "SID 1 ACTIVEPLAYERID 1;");
    const std::string roll = Answer(kAnn, "SID 1 PLAYERID 1 ROLL");
    EXPECT_EQ(roll.rfind("SID 1 PLAYERID 1 ROLL ", 0), 0u) << roll;
}

// What a client was last sent of the session's InitialCredit (`what` "initialcredit") or name ("name")
// after its first `from` texts, by updates (FROM c SID s RULES {name value}, FROM c SID s QINFO name ...),
// or "none". With `replies`, a reply that shows it (SID s RULES {name value}, SID s NAME name) counts as an
// update, as a window takes it.
std::string LastSeen(const Texts& texts, size_t from, const std::string& what, bool replies = false) {
    std::string seen = "none";
    for (size_t i = from; i < texts.size(); ++i) {
        // The responses end at each ";" outside quotes.
        std::vector<std::string> responses(1);
        bool quoted = false;
        for (const char c : texts[i]) {
            quoted = quoted != (c == '"');
            if (c == ';' && !quoted)
                responses.emplace_back();
            else
                responses.back() += c;
        }
        for (const std::string& response : responses) {
            std::istringstream words(response);
            std::vector<std::string> tokens{std::istream_iterator<std::string>(words), {}};
            const size_t at = !tokens.empty() && tokens[0] == "FROM" ? 4 : replies ? 2 : tokens.size();
            if (at + 1 >= tokens.size()) continue;
            if (what == "name" && (tokens[at] == "QINFO" || tokens[at] == "NAME")) seen = tokens[at + 1];
            if (tokens[at] != "RULES") continue;
            for (size_t t = at + 1; t + 1 < tokens.size(); t += 2)
                if (tokens[t] == what) seen = tokens[t + 1];
        }
    }
    return seen;
}

std::string LastInitialCredit(const Texts& texts, size_t from, bool replies = false) {
    return LastSeen(texts, from, "initialcredit", replies);
}

// Two clients change one game's rules on two workers, and their updates cross on the way: the first
// request's update waits in the host on its way to Cid, who is listed before Dan, while the second request
// is built and delivered whole. Dan, who watches the game, must end with the rules as the game holds them.
TEST_F(GameCommandsHubTest, UpdatesThatCrossLeaveTheObserverWithTheGamesState) {
    constexpr TClientID kCid = 3;
    constexpr TClientID kDan = 5;
    // Two requests held in the host and the one that passes them, beside the worker kept for logins.
    Ask(0, "INIT CP \"\" THREADS 6");
    for (TClientID id : {kCid, kDan}) {
        Connect(id);
        Use(id, "TolvaneCP");
    }
    AskWithNotice(kAnn, "addsession ADDPLAYER Ann CONNECT ADDPLAYER Ben ADDPLAYER Cid");
    Ask(kBen, "SID 1 PLAYERID 2 CONNECT");
    Ask(kCid, "SID 1 PLAYERID 3 CONNECT");
    for (TClientID id : {kCid, kDan})
        Ask(id, "OPTIONS DirectUpdate TRUE;SID 1 NOTIFY 1");
    const size_t cidHas = Sync(kCid);
    const size_t danHas = Sync(kDan);

    host_.HoldTextsTo(kCid);
    const size_t annHas = host_.Texts(kAnn).size();
    Send(kAnn, "SID 1 RULES InitialCredit 1002");
    ASSERT_EQ(host_.WaitTexts(kCid, cidHas + 1).size(), cidHas + 1);
    EXPECT_EQ(LastInitialCredit(host_.Texts(kCid), cidHas), "1002");
    EXPECT_EQ(LastInitialCredit(host_.Texts(kDan), danHas), "none") << "held before Dan";
    // Cid stops watching and leaves its player, so that the next update passes it by; the answer to Cid
    // waits in the host too, but the player's change reaches Dan.
    Send(kCid, "SID 1 NOTIFY 0;SID 1 PLAYERID 3 DISCONNECT");
    ASSERT_TRUE(WaitForDeliveryFrom(kDan, danHas, kCid));
    EXPECT_EQ(Answer(kBen, "SID 1 RULES InitialCredit 1003"), "SID 1 RULES initialcredit 1003;");
    EXPECT_EQ(LastInitialCredit(host_.Texts(kDan), danHas), "1003");

    host_.Release();
    // The held lines run beside the echoes of Sync: their own replies are waited for, so that whatever they
    // still deliver to Dan has come before it is read.
    const std::pair<TClientID, size_t> heldLines[] = {{kAnn, annHas}, {kCid, cidHas + 1}};
    for (const auto& [id, from] : heldLines)
        EXPECT_TRUE(host_.WaitUntil([&, id = id, from = from] {
            const Texts texts = host_.Texts(id);
            return std::any_of(texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size())),
                               texts.end(),
                               [](const std::string& text) { return text.rfind("SID 1 ", 0) == 0; });
        })) << id;
    Sync(kAnn);
    Sync(kCid);
    Sync(kDan);
    EXPECT_EQ(Ask(kDan, "SID 1 ?RULES InitialCredit"), Texts{"SID 1 RULES initialcredit 1003;"});
    EXPECT_EQ(LastInitialCredit(host_.Texts(kDan), danHas), "1003")
        << "the older update came after the newer";
}

// Ann's line and Ben's cross on two workers: Ann's updates wait in the host on their way to Cid, who then
// stops watching the game and leaves its player, so that Ben's line is built, delivered and answered whole;
// then Ann's line is answered. Ann, Ben and Cid watch the game with direct updates. The texts Ann and Ben had
// before; once it returns, all has been sent.
std::pair<size_t, size_t> GameCommandsHubTest::AnswerAnnAfterBen(const std::string& annLine,
                                                                 const std::string& benLine) {
    constexpr TClientID kCid = 3;
    // The request held in the host and the one it holds, beside those that pass them.
    Ask(0, "INIT CP \"\" THREADS 6");
    Connect(kCid);
    Use(kCid, "TolvaneCP");
    AskWithNotice(kAnn, "addsession ADDPLAYER Ann CONNECT ADDPLAYER Ben ADDPLAYER Cid");
    Ask(kBen, "SID 1 PLAYERID 2 CONNECT");
    Ask(kCid, "SID 1 PLAYERID 3 CONNECT");
    for (TClientID id : {kAnn, kBen, kCid})
        Ask(id, "OPTIONS DirectUpdate TRUE;SID 1 NOTIFY 1");
    const size_t annHas = Sync(kAnn);
    const size_t benHas = Sync(kBen);
    const size_t cidHas = Sync(kCid);

    host_.HoldTextsTo(kCid);
    Send(kAnn, annLine);
    EXPECT_EQ(host_.WaitTexts(kCid, cidHas + 1).size(), cidHas + 1);
    // Ann hears of Cid's leaving before that request's update to Cid waits in the host too.
    Send(kCid, "SID 1 NOTIFY 0;SID 1 PLAYERID 3 DISCONNECT");
    EXPECT_TRUE(WaitForDeliveryFrom(kAnn, annHas, kCid));
    Answer(kBen, benLine);
    host_.Release();
    // Ann's held line runs beside the echoes of Sync: its reply is waited for.
    EXPECT_TRUE(host_.WaitUntil([&] {
        const Texts texts = host_.Texts(kAnn);
        return std::any_of(texts.begin() + static_cast<std::ptrdiff_t>(annHas), texts.end(),
                           [](const std::string& text) { return text.rfind("SID 1 ", 0) == 0; });
    }));
    for (TClientID id : {kAnn, kBen, kCid})
        Sync(id);
    return {annHas, benHas};
}

// Ann's reply, which shows the value it set, reaches it after the newer value Ben's update brought: the newer
// one must follow it, so that each writer ends with the rules as the game holds them.
TEST_F(GameCommandsHubTest, AWritersReplyIsFollowedByTheNewerValueAnotherWriterBrought) {
    const auto [annHas, benHas] =
        AnswerAnnAfterBen("SID 1 RULES InitialCredit 10010", "SID 1 RULES InitialCredit 10011");
    EXPECT_EQ(LastInitialCredit(host_.Texts(kAnn), annHas, true), "10011")
        << "the reply came after the update";
    EXPECT_EQ(LastInitialCredit(host_.Texts(kBen), benHas, true), "10011");
    EXPECT_EQ(Ask(kAnn, "SID 1 ?RULES InitialCredit"), Texts{"SID 1 RULES initialcredit 10011;"});
}

// So with the session's name, which its update tells among the session's details.
TEST_F(GameCommandsHubTest, ANameReplyIsFollowedByTheNewerNameAnotherWriterGave) {
    const auto [annHas, benHas] = AnswerAnnAfterBen("SID 1 NAME Mine", "SID 1 NAME Other");
    EXPECT_EQ(LastSeen(host_.Texts(kAnn), annHas, "name", true), "Other")
        << "the reply came after the update";
    EXPECT_EQ(LastSeen(host_.Texts(kBen), benHas, "name", true), "Other");
    EXPECT_EQ(Ask(kAnn, "SID 1 ?NAME"), Texts{"SID 1 NAME Other;"});
}

TEST_F(GameCommandsHubTest, PlayerColoursCreditAndInfo) {
    AskWithNotice(kBen, "addsession ADDPLAYER Alice CONNECT");
    struct TCase {
        std::string Request;
        std::string Reply;
    };
    const TCase cases[] = {
        {"color 255 0 0", "COLOR #FF0000 #FF0000"},
        {"color 255 0 0 0 0 255", "COLOR #FF0000 #0000FF"},
        {"color red 0 0 255", "COLOR #FF0000 #0000FF"},
        {"color 300 0 0", "COLOR #2C0100 #000000"},
        {"color #GGGGGG", "ERROR COLOR \"invalid hex color \"\"#GGGGGG\""},
        {"?color", "COLOR #2C0100 #000000"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Ask(kBen, "SID 1 PLAYERID 1 " + c.Request), Texts{"SID 1 PLAYERID 1 " + c.Reply + ";"})
            << c.Request;
    EXPECT_EQ(Ask(kAnn, "SID 1 PLAYERID 1 NAME x"),
              Texts{"SID 1 PLAYERID 1 ERROR NAME \"Not allowed while another client is connected.\";"});

    // A negative initial credit is refused: Bob starts with the credit the rule had.
    Ask(kBen, "SID 1 RULES InitialCredit -3.5;SID 1 ADDPLAYER Bob;SID 1 RULES InitialCredit 12.9;SID 1 "
              "ADDPLAYER Cid");
    EXPECT_EQ(Ask(kBen, "SID 1 PLAYERID 2 ?CREDIT;SID 1 PLAYERID 3 ?CREDIT"),
              Texts{"SID 1 PLAYERID 2 CREDIT 20;SID 1 PLAYERID 3 CREDIT 12;"});
    EXPECT_EQ(
        Ask(kBen, "SID 1 PLAYERID 1 ?INFO"),
        Texts{"SID 1 PLAYERID 1 INFO NAME Alice COLOR #2C0100 #000000 CREDIT 20 TURNS 0 TRACKLENGTH 0 POS 0 "
              "NEXTPOS 0 ACTIVE 0 CONNECTED 1 CHANGABLE 1 AI 0;"});
    // Seen by a client that does not hold the player, which another client holds.
    EXPECT_EQ(Ask(kAnn, "SID 1 PLAYERID 1 ?QINFO"),
              Texts{"SID 1 PLAYERID 1 QINFO Alice #2C0100 #000000 20 0 0 0 0 0 0 0 0;"});
}

TEST_F(GameCommandsHubTest, ChatReachesThePlayersClientsEchoAnswersAsAsked) {
    AskWithNotice(kBen, "addsession ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT ADDPLAYER Cid");
    Ask(kAnn, "SID 1 PLAYERID 3 CONNECT");
    const size_t annBefore = Sync(kAnn);
    EXPECT_EQ(Answer(kBen, "SID 1 CHAT \"hello all\""), "SID 1 CHAT OK;");
    const Texts chat{"FROM 7 SID 1 CHAT Ann|Ben \"hello all\";"};
    EXPECT_EQ(WaitFor(kAnn, annBefore, chat), chat);
    EXPECT_EQ(Ask(kAnn, "echo a \"b c\""), Texts{"ECHO a \"b c\";"});
    // Through an alias the chat goes out all the same.
    EXPECT_EQ(Ask(kBen, "alias SAY \"SID 1 CHAT $1\"").at(0), "ALIAS SAY \"SID 1 CHAT $1\";");
    const size_t annBeforeAlias = Sync(kAnn);
    EXPECT_EQ(Answer(kBen, "SAY again"), "SID 1 CHAT OK;");
    const Texts aliased{"FROM 7 SID 1 CHAT Ann|Ben again;"};
    EXPECT_EQ(WaitFor(kAnn, annBeforeAlias, aliased), aliased);
    // A client that holds no player of the session reaches nobody there.
    AskWithNotice(kAnn, "addsession ADDPLAYER Dora");
    const size_t benBefore = Sync(kBen);
    EXPECT_EQ(Ask(kAnn, "SID 1 DISCONNECT;SID 1 CHAT lonely").at(0),
              "SID 1 PLAYERID 3 DISCONNECT OK;SID 1 DISCONNECT OK;SID 1 CHAT OK;");
    Sync(kAnn);
    EXPECT_EQ(Since(kBen, benBefore), Texts{});
}

TEST_F(GameCommandsHubTest, AChatTextIsDeliveredAsOneToken) {
    // The hub runs the chat's delivery as a trusted request: the text must stay one token, whatever it holds.
    AskWithNotice(kBen, "addsession ADDPLAYER Ann CONNECT ADDPLAYER Cid");
    Ask(kAnn, "SID 1 PLAYERID 2 CONNECT");
    const std::string chat = "hi; \"all\"\r\nTERMINATE;SENDTO 2 x";
    const std::string token = TCommandItem::QuoteToken(chat);
    const size_t annBefore = Sync(kAnn);
    EXPECT_EQ(Answer(kBen, "SID 1 CHAT " + token), "SID 1 CHAT OK;");
    const Texts delivered{"FROM 7 SID 1 CHAT Ann " + token + ";"};
    EXPECT_EQ(WaitFor(kAnn, annBefore, delivered), delivered) << "exactly one delivery";
    EXPECT_EQ(Ask(kAnn, "?CLIENTID"), Texts{"CLIENTID 2;"});
    EXPECT_EQ(host_.Terminated(), 0);
}

TEST_F(GameCommandsHubTest, MapQueriesBeginWithTheMapAndSleepAndSaveAnswer) {
    const std::string borders = Ask(kBen, "MAP 1 ?BORDERS").at(0);
    EXPECT_EQ(borders.rfind("MAP 1 Sundmark BORDERS TOPRIGHT ", 0), 0u) << borders;
    EXPECT_EQ(Ask(kBen, "MAP Sundmark ?ICON").at(0).rfind("MAP 1 Sundmark ICON ", 0), 0u);
    EXPECT_EQ(Ask(kBen, "MAP 9 ?BORDERS"), Texts{"ERROR MAP \"Unknown map: 9\";"});
    EXPECT_EQ(Ask(kBen, "sleep -3;sleep;SAVE"), Texts{"SLEEP 0 OK;SLEEP 0 OK;SAVE OK;"});
}

// The cap counts the commands exactly: at it, every command is answered in the one reply; one more and
// none runs.
TEST_F(GameCommandsHubTest, ALineAtTheCommandCapIsAnsweredWhole) {
    for (const size_t count : {kMaxCommandsPerLine, kMaxCommandsPerLine + 1}) {
        // Each echo answers with its own line's text.
        std::string line;
        for (size_t i = 0; i < count; ++i)
            line += "ECHO " + std::to_string(i) + ";";
        const Texts expected{count <= kMaxCommandsPerLine
                                 ? line
                                 : "ERROR \"A line holds at most " + std::to_string(kMaxCommandsPerLine) +
                                       " commands.\";"};
        EXPECT_EQ(Ask(kBen, line), expected) << count << " commands";
    }
}

// A line of 5,000 map queries (35 KB) would ask for a reply of 200 MB: it is refused before any runs.
TEST_F(GameCommandsHubTest, ALineOfMoreCommandsThanTheCapIsAnsweredWithOneError) {
    std::string line;
    for (int i = 0; i < 5000; ++i)
        line += "?coord;";
    EXPECT_EQ(Ask(kBen, line),
              Texts{"ERROR \"A line holds at most " + std::to_string(kMaxCommandsPerLine) + " commands.\";"});
    const auto logs = host_.Logs();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const auto& log) {
                                return log.first.find("at most 1000 commands") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(Ask(kBen, "?CLIENTID"), Texts{"CLIENTID 7;"});
}

// Within the command cap, map queries of some 40 KB each still pass the reply cap: the line stops there.
TEST_F(GameCommandsHubTest, AReplyThatGrowsPastTheCapEndsInAnError) {
    const size_t one = Ask(kBen, "?coord").at(0).size();
    const size_t fitting = kMaxReplyBytes / one;
    std::string line;
    for (size_t i = 0; i < fitting + 2; ++i)
        line += "?coord;";
    const size_t before = host_.Texts(kBen).size();
    Send(kBen, line);
    // Filling the cap takes a few seconds, many more under a sanitizer on a busy machine: a few of the host's
    // waits, still bounded.
    for (int wait = 0; wait < 6 && host_.Texts(kBen).size() <= before; ++wait)
        host_.WaitUntil([&] { return host_.Texts(kBen).size() > before; });
    const std::vector<std::string> texts = host_.Texts(kBen);
    ASSERT_GT(texts.size(), before) << "no answer to the long line";
    const std::string& reply = texts.at(before);
    const std::string error = "ERROR ?COORD \"The reply grew past " + std::to_string(kMaxReplyBytes) +
                              " bytes: the rest of the line was not run.\";";
    ASSERT_GE(reply.size(), error.size());
    EXPECT_EQ(reply.substr(reply.size() - error.size()), error);
    EXPECT_LE(reply.size(), kMaxReplyBytes + error.size());
    EXPECT_EQ(Ask(kBen, "?CLIENTID"), Texts{"CLIENTID 7;"});
}

// The hub has one worker here. Sleeping clients do not hold it: a fresh client is answered, by the hub and by
// the game processor, while three of them sleep; each sleeper's line goes on after its sleep.
TEST_F(GameCommandsHubTest, SleepsHoldNoWorker) {
    EXPECT_EQ(Ask(kBen, "echo before;sleep 0.2;echo after;sleep 0.1;echo last"),
              Texts{"ECHO before;SLEEP 0.2 OK;ECHO after;SLEEP 0.1 OK;ECHO last;"});
    // A sleep inside an alias is waited for after it, without the worker too.
    EXPECT_EQ(Ask(kBen, "alias nap \"sleep $1;echo napped\""), Texts{"ALIAS NAP \"sleep $1;echo napped\";"});
    EXPECT_EQ(Ask(kBen, "nap 0.1;echo up"), Texts{"SLEEP 0.1 OK;ECHO napped;ECHO up;"});
    const std::vector<TClientID> sleepers{11, 13, 15};
    for (TClientID id : sleepers) {
        Connect(id);
        Use(id, "TolvaneCP");
        Send(id, id == 15 ? "nap 60" : "sleep 60;echo awake");
    }
    EXPECT_EQ(Ask(kAnn, "?CLIENTID"), Texts{"CLIENTID 2;"});
    EXPECT_EQ(Ask(kAnn, "echo fresh"), Texts{"ECHO fresh;"});
    EXPECT_EQ(Ask(kAnn, "?VERSION").size(), 1u);
    for (TClientID id : sleepers)
        EXPECT_EQ(host_.Texts(id).size(), 2u) << "client " << id << " still sleeps";
}

TEST_F(GameCommandsHubTest, ClosingAClientReleasesItsPlayers) {
    AskWithNotice(kBen, "addsession ADDPLAYER Alice CONNECT");
    Disconnect(kBen);
    // The hub passes CLOSE on as a request of its own; a few rounds give it time on any worker.
    Texts connected;
    for (int round = 0; round < 50; ++round) {
        connected = Ask(kAnn, "SID 1 PLAYERID 1 ?CONNECTED");
        if (connected == Texts{"SID 1 PLAYERID 1 CONNECTED 0 0;"}) break;
    }
    EXPECT_EQ(connected, Texts{"SID 1 PLAYERID 1 CONNECTED 0 0;"});
}

} // namespace
} // namespace tolvane::testing
