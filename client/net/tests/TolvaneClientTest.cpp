// The client's protocol object: batch dispatch, the replies of the connection and its start, the server
// list and settings, and local play with the hub library.

#include "client/net/TolvaneClient.h"

#include "base/Format.h"

#include "client/net/tests/CacheFixture.h"
#include "client/net/tests/ClientTestSupport.h"
#include "client/net/tests/NetTestSupport.h"
#include "settings/AppSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace tolvane::testing;

class TolvaneClientTest : public ::testing::Test {
protected:
    TolvaneClientTest() {
        // Replies fed here come over a local line, which has no key exchange to wait for.
        client_.SetPort(0);
        // Record must come after this call in a test, so that its handler is added to a table that
        // already holds the client's own ones.
        client_.RegisterReplyHandlers();
        // The kind is checked in the sink, so each test that sends through client_ also proves
        // that its commands carry kind 4. Tests that replace this callback lose the check.
        client_.OnCommandSent = [this](TTolvaneClient&, int32_t kind, const std::string& text) {
            EXPECT_EQ(kind, 4);
            sent_.push_back(text);
        };
        // The kind is written in front of the text, so an expected "2 no status" means a toast of
        // kind 2.
        client_.OnToastMessage = [this](uint8_t kind, const std::string& text) {
            toasts_.push_back(std::to_string(kind) + " " + text);
        };
        client_.OnLog = [this](const std::string& text) { log_.push_back(text); };
        // Caption and text are joined with a colon, which is why expected dialogs start with
        // "Error: ".
        client_.OnErrorDialog = [this](const std::string& caption, const std::string& text) {
            dialogs_.push_back(caption + ": " + text);
        };
        // Only the session id is kept. A test that sets its own OnSessionChange leaves flushed_
        // empty.
        client_.OnSessionChange = [this](TSessionID sessionID, TPlayerID) {
            flushed_.push_back("SessionChange " + std::to_string(sessionID));
        };
    }

    // A handler of a reply another part of the client owns, recording the ids it sees.
    void Record(const std::string& keyword) {
        // The keyword is the chain of prefix words without their ids: "SID 5 PLAYERID 2 ROLL" is
        // found as "PLAYERID ROLL". The ids and the tag are read inside the handler because that
        // is when the client holds them for this reply.
        client_.CommandClient()->RegisterHandler(keyword, [this, keyword](TCommandItem& item) {
            seen_.push_back(keyword + " sid=" + std::to_string(client_.ReplySessionID) +
                            " pid=" + std::to_string(client_.ReplyPlayerID) + " tag=" + item.GetTag() +
                            " at=" + item.GetString());
            // Queues a notification and delivers none, so flushed_ shows when and how often the
            // client flushes after a batch.
            client_.QueueGameEvent(gekSessionChange, client_.ReplySessionID, 0);
        });
    }

    // Connects the client to the test server, up to the server's reading of the first login line.
    void ConnectTo(TTolvaneClient& client, TFakeServer& server) {
        // The ASSERT macros leave just this helper, not the test that called it, so a caller has
        // to test HasFatalFailure() before it goes on.
        client.SetHost("127.0.0.1");
        client.SetPort(server.Port());
        client.Connect();
        ASSERT_TRUE(server.Accept(queue_));
        ASSERT_EQ(server.ReadLine(queue_), "?PUBKEY;");
    }

    // Makes a session active without any reply text. The events this causes are flushed and
    // forgotten here, so a test sees in flushed_ only what its own replies bring about.
    void MakeActiveSession(TSessionID sessionID) {
        client_.DoSetSessionExists(sessionID, true);
        client_.DoSetActiveSessionID(sessionID);
        client_.FlushGameEvents();
        flushed_.clear();
    }

    TEventQueue queue_;
    TPrivateSettings settings_;
    std::vector<std::string> sent_;
    std::vector<std::string> toasts_;
    std::vector<std::string> log_;
    std::vector<std::string> dialogs_;
    std::vector<std::string> seen_;
    std::vector<std::string> flushed_;
    // Declared last on purpose: it is built from queue_, which must exist first, and it is
    // destroyed before the vectors its callbacks write to.
    TTolvaneClient client_{queue_};
};

TEST_F(TolvaneClientTest, PrefixedRepliesSetAndResetTheIdsWithOneFlush) {
    Record("SID QINFO");
    Record("PLAYERID ROLL");
    MakeActiveSession(5);
    // The two replies share a batch and each queues the same event for session 5, yet one
    // notification is expected, so equal events are merged. The first reply must see player 0 and
    // the second player 2.
    client_.ReceiveText("SID 5 QINFO \"Game\" x; SID 5 PLAYERID 2 ROLL OK 3 4;");
    EXPECT_EQ(seen_, (std::vector<std::string>{"SID QINFO sid=5 pid=0 tag= at=Game",
                                               "PLAYERID ROLL sid=5 pid=2 tag= at=OK"}));
    // The ids belong to the batch: once it is applied they are back at 0, so a later reply without
    // prefixes cannot inherit them.
    EXPECT_EQ(client_.ReplySessionID, 0u);
    EXPECT_EQ(client_.ReplyPlayerID, 0u);
    EXPECT_EQ(flushed_, std::vector<std::string>{"SessionChange 5"});

    // A player reply for a session that is not the active one is ignored.
    seen_.clear();
    // Session 5 is active and the reply names session 6, so the handler for the player reply is
    // not called at all.
    client_.ReceiveText("SID 6 PLAYERID 2 ROLL OK 3 4;");
    EXPECT_TRUE(seen_.empty());
}

TEST_F(TolvaneClientTest, ForwardedReplyIsTaggedWithTheSender) {
    Record("SID CHAT");
    // The number after FROM becomes the tag of the inner reply, hence tag=7. No session is active
    // here, so a plain session reply, unlike a player reply, is not held back by that. The last
    // command has no closing semicolon and must run all the same.
    client_.ReceiveText("FROM 7 SID 3 CHAT \"Ann\" \"hello\";CLIENTID 4");
    EXPECT_EQ(seen_, std::vector<std::string>{"SID CHAT sid=3 pid=0 tag=7 at=Ann"});
    EXPECT_EQ(client_.GetClientID(), 4u) << "the commands after the forwarded one still run";
}

// A line of nothing but forwarding prefixes must not exhaust the stack; a few levels are followed.
TEST_F(TolvaneClientTest, ForwardedRepliesAreFollowedOnlySoDeep) {
    Record("SID CHAT");
    // Two levels are followed, and the innermost sender wins: the tag is 8, not 7.
    client_.ReceiveText("FROM 7 FROM 8 SID 3 CHAT a b;");
    EXPECT_EQ(seen_, std::vector<std::string>{"SID CHAT sid=3 pid=0 tag=8 at=a"});

    seen_.clear();
    std::string line;
    // Each prefix would be one more nested level. 50000 of them make about 350,000 characters, far
    // beyond what a call per level could bear.
    for (int i = 0; i < 50000; ++i)
        line += "FROM 7 ";
    client_.ReceiveText(line + "SID 3 CHAT a b;CLIENTID 4;");
    // The inner CHAT is dropped, not applied with a cut-off sender, and the refusal is logged a
    // single time for the whole chain.
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(client_.GetClientID(), 4u) << "the rest of the batch still runs";
    EXPECT_EQ(log_, std::vector<std::string>{"Reply FROM not applied: forwarded too deep."});
}

// A server can repeat a fault in every reply of a line: each kind is logged once in the line.
TEST_F(TolvaneClientTest, EachKindOfFaultIsLoggedOncePerLine) {
    // Ten prefixes are already over the limit, while the test above shows that two are within it.
    std::string tooDeep;
    for (int i = 0; i < 10; ++i)
        tooDeep += "FROM 7 ";
    std::string line;
    // Each round adds three faults: a bad session id, a bad map id and a chain that is too deep.
    // 300 rounds give 900 faults but three log lines, and the ids x0 and y0 show that the first
    // fault of each kind is the one reported.
    for (int i = 0; i < 300; ++i)
        line += "SID x" + std::to_string(i) + " QINFO;MAP y" + std::to_string(i) + " 0 PLAYERS;" + tooDeep +
                "SID 3 CHAT a b;";
    client_.ReceiveText(line + "CLIENTID 4;");
    EXPECT_EQ(client_.GetClientID(), 4u) << "the rest of the line still runs";
    EXPECT_EQ(log_, (std::vector<std::string>{"Reply with an invalid session id: \"x0\"",
                                              "Reply with an invalid map id: \"y0\"",
                                              "Reply FROM not applied: forwarded too deep."}));
    log_.clear();
    // The memory of what was logged lasts for one ReceiveText: the session id fault is reported
    // again for z, and w in the same line stays silent.
    client_.ReceiveText("SID z QINFO;SID w QINFO;");
    EXPECT_EQ(log_, std::vector<std::string>{"Reply with an invalid session id: \"z\""}) << "a new line";
}

TEST_F(TolvaneClientTest, TagMarksTheFollowingReplies) {
    Record("SID CHAT");
    // TAG changes nothing by itself; it sets the tag that the replies after it in the line carry.
    client_.ReceiveText("NOP;TAG t1;SID 3 CHAT a b");
    EXPECT_EQ(seen_, std::vector<std::string>{"SID CHAT sid=3 pid=0 tag=t1 at=a"});
}

TEST_F(TolvaneClientTest, BareSessionIdOnlyForANewSession) {
    // A bare SID names a session without saying anything about it, so it must neither create
    // session 7 nor make it active, and nothing may be requested for it.
    client_.ReceiveText("SID 7;");
    EXPECT_FALSE(client_.HasSession(7));
    EXPECT_EQ(client_.GetActiveSessionID(), 0u);

    EXPECT_TRUE(sent_.empty());

    // The NEWSESSION tag is what turns the same bare SID into the announcement of a session: it is
    // created, made active and subscribed to.
    client_.ReceiveText("TAG NEWSESSION;SID 7;");
    EXPECT_TRUE(client_.HasSession(7));
    EXPECT_EQ(client_.GetActiveSessionID(), 7u);
    ASSERT_EQ(sent_.size(), 1u);
    // rfind with position 0 is a test for a prefix, so the requests that follow the subscription
    // in the same line are left open here.
    EXPECT_EQ(sent_[0].rfind("ECHO ACTIVESESSION 7; SID 7 NOTIFY TRUE;", 0), 0u) << "subscribed";
}

// Session 0 means none, whatever a reply makes of it.
TEST_F(TolvaneClientTest, RepliesNamingSessionZeroMakeNoSession) {
    MakeActiveSession(5);
    // Three ways to arrive at session 0: an echo that gives the number, a new session announced
    // with it, and a marker whose id is not a number.
    for (const char* reply : {"ECHO ACTIVESESSION 0;", "TAG NEWSESSION;SID 0;", "ECHO ACTIVESESSION none;"}) {
        client_.ReceiveText(reply);
        EXPECT_FALSE(client_.HasSession(0)) << reply;
    }
    // The full list is compared, so a session made under some other id would show up too.
    EXPECT_EQ(client_.GetSessionIDs().TakeRest(), std::vector<TSessionID>{5});
}

TEST_F(TolvaneClientTest, ErrorReplies) {
    MakeActiveSession(5);
    // Other errors lead to a status request. If this one did as well, a server that cannot answer
    // ?STATUS would be asked over and over.
    client_.ReceiveText("ERROR ?STATUS \"no status\";");
    EXPECT_EQ(toasts_, std::vector<std::string>{"2 no status"});
    EXPECT_TRUE(sent_.empty()) << "an error about ?STATUS asks nothing again";

    toasts_.clear();
    // An error on a session's command may mean that the client's picture is out of date, so the
    // toast is followed by a status request for the session in the prefix, here 5.
    client_.ReceiveText("SID 5 ERROR ROLL \"Not your turn.\";");
    EXPECT_EQ(toasts_, std::vector<std::string>{"2 Not your turn."});
    EXPECT_EQ(sent_, std::vector<std::string>{"SID 5 ?STATUS;"});

    sent_.clear();
    toasts_.clear();
    // An error about DISCONNECT is swallowed: no toast for the player and no request to the
    // server.
    client_.ReceiveText("ERROR DISCONNECT \"gone\";");
    EXPECT_TRUE(toasts_.empty());
    EXPECT_TRUE(sent_.empty());

    // The game processor's answer to the NOP that starts a tagged line names no command and no session.
    client_.ReceiveText("ERROR \"Invalid command: NOP. Suggestions: \";");
    EXPECT_TRUE(toasts_.empty());
    EXPECT_TRUE(sent_.empty()) << "no status request for session 0";
}

// A refused player command leaves nothing of the player's choices standing; a player who may build
// starts again from its own track.
TEST_F(TolvaneClientTest, PlayerErrorResetsThePlayersChoices) {
    // The player's own track and the chosen tile differ, so the selection after the error shows
    // which of the two it came from.
    const TTileID trackTile = HexTile(1, 1);
    const TTileID chosen = HexTile(3, 3);
    for (const bool mayBuild : {false, true}) {
        SCOPED_TRACE(mayBuild ? "may build" : "may not build");
        // Each case gets its own client, so nothing selected or planned in the first round can
        // reach the second. Port 0 again makes it a local line.
        TTolvaneClient client{queue_};
        client.SetPort(0);
        client.RegisterReplyHandlers();
        std::vector<std::string> sent;
        client.OnCommandSent = [&sent](TTolvaneClient&, int32_t, const std::string& text) {
            sent.push_back(text);
        };
        AddPatchTo(client);
        // The state is set through the DoSet methods, which send nothing, so the one command
        // expected in sent can come only from the error reply.
        client.DoSetSessionExists(5, true);
        client.DoSetSessionMap(5, kPatch);
        client.DoSetPlayerExists(5, 2, true);
        client.DoSetActiveSessionID(5);
        client.DoSetPlayerTrackBuilt(5, 2, trackTile, tdRightOutbound, true);
        client.DoSetCanPlayerBuild(5, 2, mayBuild);
        client.DoSetTileSelected(5, 2, chosen, true);
        client.DoSetTargetTile(5, 2, HexTile(4, 4), true);
        client.DoAddPlannedItineraryTile(5, 2, chosen);
        client.FlushGameEvents();

        // Target tiles and the planned itinerary are emptied in both cases. Just the selection
        // depends on mayBuild: the tiles of the player's track if true, nothing if false.
        client.ReceiveText("SID 5 PLAYERID 2 ERROR BUILD \"Building not possible.\";");
        EXPECT_EQ(sent, std::vector<std::string>{"SID 5 ?STATUS;"});
        EXPECT_EQ(client.GetTargetTileCount(5, 2), 0u);
        EXPECT_EQ(client.GetPlannedItineraryCount(5, 2), 0u);
        const std::vector<TTileID> selected = Items(client.GetSelectedTiles(5, 2));
        if (mayBuild) {
            // Two empty lists would be equal as well, so the next check makes sure that the track
            // tile is really in the selection.
            EXPECT_EQ(selected, Items(client.GetPlayerTrackTiles(5, 2)));
            EXPECT_NE(std::find(selected.begin(), selected.end(), trackTile), selected.end());
            EXPECT_EQ(std::find(selected.begin(), selected.end(), chosen), selected.end());
        } else {
            EXPECT_TRUE(selected.empty());
        }
    }
}

TEST_F(TolvaneClientTest, LowerCaseKeywordFindsNoHandler) {
    // The item is stepped by hand to the parameter "5", where a handler expects to find it. The
    // first call finds no handler and so does not move the item, which lets the second call use it
    // again.
    TCommandItem item;
    item.ParseCommandText("clientid 5");
    item.FirstCommand();
    item.FirstParam(false);
    EXPECT_FALSE(client_.CommandClient()->ProcessCommand("clientid", item));
    EXPECT_TRUE(client_.CommandClient()->ProcessCommand("CLIENTID", item));
    EXPECT_EQ(client_.GetClientID(), 5u);
}

// A reply that raises, or carries a bad field, neither stops the batch nor holds back its notifications.
TEST_F(TolvaneClientTest, FaultyReplyKeepsTheRestOfTheBatch) {
    Record("SID QINFO");
    client_.CommandClient()->RegisterHandler("BOOM", [](TCommandItem&) { throw std::runtime_error("bad"); });
    // The throwing reply stands in the middle: the event queued before it must still be delivered,
    // and CLIENTID after it must still be applied.
    client_.ReceiveText("SID 5 QINFO x;BOOM;CLIENTID 9;");
    EXPECT_EQ(client_.GetClientID(), 9u);
    EXPECT_EQ(flushed_, std::vector<std::string>{"SessionChange 5"});
    EXPECT_EQ(log_, std::vector<std::string>{"Reply BOOM not applied: bad"});

    log_.clear();
    client_.ReceiveText("CLIENTID abc;");
    // A client id that cannot be read does not leave the old 9 in place; it sets the id to 0.
    EXPECT_EQ(client_.GetClientID(), 0u);
    EXPECT_EQ(log_, std::vector<std::string>{"Reply with an invalid client id: \"abc\""});
}

TEST_F(TolvaneClientTest, ServerVersion) {
    struct Case {
        const char* Reply;
        const char* Version;
    };
    for (const Case& c :
         {Case{"VERSION HUBCP 0.14.0.0 TOLVANECP 3.4.5.6", "3.4.5"},
          Case{"VERSION hubcp 1.2 tolvanecp 3.4.5.6", "3.4.5"}, Case{"VERSION tolvanecp 2.5", "2.5"},
          Case{"VERSION hubcp 1.2", ""}, Case{"VERSION tolvanecp", ""}}) {
        client_.ReceiveText(c.Reply);
        EXPECT_EQ(client_.GetServerVersion(), c.Version) << c.Reply;
    }
    client_.ReceiveText("VERSIONNAME \"Tolvane server\"");
    EXPECT_EQ(client_.GetServerVersionName(), "Tolvane server");
    // A version with fewer than three parts is returned as it is, without padding.
    EXPECT_EQ(KeepThreeVersionParts("2.5"), "2.5");
    EXPECT_EQ(KeepThreeVersionParts("1.0.7.123"), "1.0.7");
}

TEST_F(TolvaneClientTest, StartRepliesAndEchoes) {
    std::vector<std::string> ready;
    client_.OnReady = [&](TCommandItem& sender) { ready.push_back(sender.GetCommand()); };
    // INIT makes the client ask for all it needs in one line. The echo at its end comes back after
    // the answers, and so tells the client that the start is complete.
    client_.ReceiveText("INIT;");
    EXPECT_EQ(sent_, std::vector<std::string>{
                         "OPTIONS DirectUpdate TRUE;?VERSION;?VERSIONNAME;?COORD;?MAPS;ECHO INIT_DONE;"});
    // Both markers arrive, but ready gets one entry, so the lower-case one is not taken for
    // INIT_DONE.
    client_.ReceiveText("ECHO init_done;ECHO INIT_DONE;");
    EXPECT_EQ(ready, std::vector<std::string>{"ECHO"}) << "markers are compared with their case";

    // Session 4 is not known yet: the echo both creates it and makes it active, without a
    // NEWSESSION tag.
    client_.ReceiveText("ECHO ACTIVESESSION 4;");
    EXPECT_TRUE(client_.HasSession(4));
    EXPECT_EQ(client_.GetActiveSessionID(), 4u);
    EXPECT_EQ(client_.ReplySessionID, 4u) << "left set";

    // This marker carries no session id. The pending mark lands on session 4, which the echo
    // before it put in place.
    client_.ReceiveText("ECHO OPEN_SESSIONOPTIONS;");
    EXPECT_TRUE(client_.IsSessionOptionsPending(4));
}

// A command announces the exchange; a batch applied with nothing pending ends it, before its notifications.
TEST_F(TolvaneClientTest, CommunicationStartsWithACommandAndIdlesAfterABatch) {
    // The handler is needed for its queued event, without which there would be no "notified" at
    // the end.
    Record("SID QINFO");
    std::vector<std::string> order;
    client_.OnCommunicationStart = [&](TTolvaneClient&) { order.push_back("start"); };
    client_.OnCommunicationIdle = [&](TTolvaneClient&) { order.push_back("idle"); };
    // The callbacks write into one list instead of the fixture's separate ones, since the test is
    // about their order among each other.
    client_.OnCommandSent = [&](TTolvaneClient&, int32_t, const std::string& text) {
        order.push_back("sent " + text);
    };
    client_.OnSessionChange = [&](TSessionID, TPlayerID) { order.push_back("notified"); };
    client_.RequestSessionList();
    client_.ReceiveText("SID 5 QINFO x;");
    EXPECT_EQ(order, (std::vector<std::string>{"start", "sent ?SESSIONLIST;", "idle", "notified"}));
}

TEST_F(TolvaneClientTest, CloseForgetsTheSessions) {
    MakeActiveSession(5);
    client_.DoSetSessionExists(6, true);
    // CLOSE arrives as a reply here. It removes the active session and the others alike, and the
    // active id goes back to 0.
    client_.ReceiveText("CLOSE;");
    EXPECT_EQ(client_.GetActiveSessionID(), 0u);
    EXPECT_FALSE(client_.HasSession(5));
    EXPECT_FALSE(client_.HasSession(6));
}

TEST_F(TolvaneClientTest, KnownServers) {
    // A separate client shows the defaults, because the fixture has already changed the port of
    // client_.
    TTolvaneClient fresh{queue_};
    EXPECT_EQ(fresh.GetHost(), "localhost");
    EXPECT_EQ(fresh.GetPort(), 7777);
    client_.SetPort(7777); // the fixture's local line aside
    ASSERT_EQ(client_.GetKnownServerCount(), 1);
    // An index outside the list is answered with 0 or an empty string, both below the range and at
    // its end.
    EXPECT_EQ(client_.GetKnownServerPort(-1), 0);
    EXPECT_EQ(client_.GetKnownServerHost(1), "");

    // Host names are compared without case, so LOCALHOST on port 7777 updates the existing entry
    // instead of adding one, and the new spelling and key are stored in it.
    client_.SetHost("LOCALHOST");
    client_.SetServerKey("key");
    client_.RememberCurrentServer();
    ASSERT_EQ(client_.GetKnownServerCount(), 1);
    EXPECT_EQ(client_.GetKnownServerHost(0), "LOCALHOST");
    EXPECT_EQ(client_.GetKnownServerKey(0), "key");
    // The port is part of what identifies a server: the same host on port 7000 becomes a second
    // entry.
    client_.SetPort(7000);
    client_.RememberCurrentServer();
    ASSERT_EQ(client_.GetKnownServerCount(), 2);
    EXPECT_EQ(client_.GetKnownServerPort(1), 7000);

    // Raising the count adds blank entries at the end. Writing to index 5 of a list of three
    // changes nothing, and the count may go down to 0.
    client_.SetKnownServerCount(3);
    EXPECT_EQ(client_.GetKnownServerHost(2), "");
    client_.SetKnownServerHost(5, "ignored");
    client_.SetKnownServerCount(0);
    EXPECT_EQ(client_.GetKnownServerCount(), 0);
}

TEST_F(TolvaneClientTest, DisplaySettings) {
    // Nothing has been stored yet, so these are the defaults.
    EXPECT_DOUBLE_EQ(client_.GetMapExteriorIntensity(), 0.75);
    EXPECT_DOUBLE_EQ(client_.GetShowCoordinates(), 4.0);
    EXPECT_EQ(client_.GetRotateMap(), 1);
    // The stored value is a percentage, clamped to 0 to 100 and divided by 100: 150 gives 1.0, -5
    // gives 0.0 and 40 gives 0.4. The getter reads the setting on each call, so a new value counts
    // at once.
    for (const auto& [stored, expected] : {std::pair{150, 1.0}, std::pair{-5, 0.0}, std::pair{40, 0.4}}) {
        TAppSettings().WriteInteger("MapExteriorIntensity", stored);
        EXPECT_DOUBLE_EQ(client_.GetMapExteriorIntensity(), expected) << stored;
    }
}

TEST_F(TolvaneClientTest, LocalProcessorPathOnlyInItsFolder) {
    // In a folder without the hub program the path is empty, so a caller can tell that there is
    // nothing to start.
    TPrivateFolder empty;
    client_.LocalProcessorFolder = empty.Path();
    EXPECT_EQ(client_.LocalProcessorPath(), "");
    client_.LocalProcessorFolder = BinFolder();
    EXPECT_EQ(client_.LocalProcessorPath(), ProcessorFilePath("hubcp", BinFolder()));
}

// The remote start: the request for the server's key goes out as soon as the connection is up.
TEST_F(TolvaneClientTest, RemoteConnectionSendsTheLoginRequest) {
    TFakeServer server;
    std::vector<std::string> states;
    client_.OnConnecting = [&](TTolvaneClient&) { states.push_back("connecting"); };
    client_.OnSocketConnected = [&](TTolvaneClient&) { states.push_back("connected"); };
    client_.OnDisconnected = [&](TTolvaneClient&) { states.push_back("disconnected"); };
    client_.SetHost("127.0.0.1");
    client_.SetPort(server.Port());
    client_.SetLogin("ann");
    client_.Connect();
    ASSERT_TRUE(server.Accept(queue_));
    const std::optional<std::string> line = server.ReadLine(queue_);
    // ASSERT and not EXPECT, since the next line dereferences the optional.
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "?PUBKEY;") << "the server's key comes before anything of the login";
    EXPECT_TRUE(sent_.empty()) << "the login lines are not commands of the windows";
    EXPECT_EQ(states, (std::vector<std::string>{"connecting", "connected"}));
    // Index 0 is the default localhost entry, so the server just connected to is found at index 1.
    EXPECT_EQ(client_.GetKnownServerPort(1), server.Port()) << "remembered";

    // Puts something in the cache, so that the last check can show it is cleared when the
    // connection ends.
    client_.DoSetSessionExists(3, true);
    client_.Disconnect();
    EXPECT_EQ(sent_, std::vector<std::string>{"CLOSE;"});
    EXPECT_EQ(server.ReadLine(queue_), "CLOSE;");

    server.CloseConnection();
    // The states are connecting, connected and then disconnected, so the third entry is the one
    // awaited.
    ASSERT_TRUE(PumpUntil(queue_, [&] { return states.size() >= 3; }));
    EXPECT_EQ(states.back(), "disconnected");
    EXPECT_FALSE(client_.HasSession(3)) << "the cache is cleared";
}

// A server that does not answer the login (or no longer reads plain lines once its half of the key
// exchange is done) would never act on the request to close: the client ends the connection itself.
TEST_F(TolvaneClientTest, DisconnectDuringTheLoginEndsTheConnectionWithoutTheServer) {
    TFakeServer server;
    bool disconnected = false;
    client_.OnDisconnected = [&](TTolvaneClient&) { disconnected = true; };
    client_.SetHost("127.0.0.1");
    client_.SetPort(server.Port());
    client_.Connect();
    ASSERT_TRUE(server.Accept(queue_));
    ASSERT_EQ(server.ReadLine(queue_), "?PUBKEY;");
    // The server can have the first line in hand before the client has handled its own connected
    // event, so the test waits for the client as well.
    ASSERT_TRUE(PumpUntil(queue_, [&] { return client_.IsConnected(); }));

    client_.Disconnect();
    EXPECT_EQ(server.ReadLine(queue_), "CLOSE;") << "still asked politely";
    // The fake server never closes its side in this test, so the end it sees must come from the
    // client.
    EXPECT_TRUE(server.WaitClosed(queue_)) << "closed although the server never answered";
    EXPECT_TRUE(PumpUntil(queue_, [&] { return disconnected; }));
    EXPECT_EQ(client_.CommandClient()->GetState(), TCommandClient::kDisconnected);
}

// The reason reaches the client's log; the connection ends as any other.
TEST_F(TolvaneClientTest, OverlongLineIsLoggedAndEndsTheConnection) {
    TFakeServer server;
    bool disconnected = false;
    client_.OnDisconnected = [&](TTolvaneClient&) { disconnected = true; };
    // Lowered before Connect, so the limit applies from the first byte received.
    client_.CommandClient()->MaxLineLength = 16;
    client_.SetHost("127.0.0.1");
    client_.SetPort(server.Port());
    client_.Connect();
    ASSERT_TRUE(server.Accept(queue_));
    ASSERT_EQ(server.ReadLine(queue_), "?PUBKEY;");
    // 40 bytes without a line end: the limit of 16 has to act on the unfinished line, as waiting
    // for its end would let it grow without bound.
    ASSERT_TRUE(server.Write(std::string(40, 'x')));
    ASSERT_TRUE(PumpUntil(queue_, [&] { return disconnected; }));
    EXPECT_EQ(log_, std::vector<std::string>{
                        "Connection to server 127.0.0.1 closed: a line is longer than 16 bytes."});
}

// A login that ends before the first data are in tells the player why, once, in words a player reads; a
// connection the player ends says nothing. A server that accepts and never answers is given up after the
// login's time. Either way the next Connect connects.
TEST_F(TolvaneClientTest, AFailedLoginSaysWhyAndTheNextConnectConnects) {
    // Fail brings about the end of a login that is already under way, and Shown is the complete
    // dialog text; an empty one means that no dialog may appear.
    struct TCase {
        const char* Name;
        size_t MaxLineLength;
        std::function<void(TFakeServer&)> Fail;
        std::string Shown;
    };
    constexpr size_t kMiB = 1024 * 1024;
    const std::string host = "Connection to server 127.0.0.1 ";
    // Shared and atomic because the clock below is stored in client_, which outlives this
    // function's locals, and may be read by the connection's own thread.
    auto moved = std::make_shared<std::atomic<int64_t>>(0);
    const TCase cases[] = {
        {"a line too long", 64, [](TFakeServer& server) { server.Write(std::string(100, 'x')); },
         "Error: " + host + "closed: a line is longer than 64 bytes."},
        {"a line too long, counted in MiB", 2 * kMiB,
         [](TFakeServer& server) { server.Write(std::string(2 * kMiB + 1, 'x')); },
         "Error: " + host + "closed: a line is longer than 2 MiB."},
        {"closed in the middle of a line", 64,
         [](TFakeServer& server) {
             // No line end follows, so the connection closes with a partial line still waiting.
             server.Write("PUBKEY abc");
             server.CloseConnection();
         },
         "Error: " + host + "closed by the server during the login."},
        {"no answer", 64,
         [&](TFakeServer&) { *moved += std::chrono::nanoseconds(std::chrono::seconds(2)).count(); },
         "Error: " + host + "closed: the server did not complete the login within 1 s."},
        {"ended by the player", 64, [this](TFakeServer&) { client_.Disconnect(); }, ""},
    };
    // The login's time passes only when a case moves the connection's clock: the other failures must not
    // race it, however slow the machine.
    const auto start = std::chrono::steady_clock::now();
    // The clock stands at start plus what was added. The "no answer" case adds 2 s, which is past
    // the limit of 1 s; until then no time passes for the login.
    client_.CommandClient()->Clock = [start, moved] {
        return start + std::chrono::nanoseconds(moved->load());
    };
    client_.LoginTimeout = std::chrono::milliseconds(1000);
    bool disconnected = false;
    client_.OnDisconnected = [&](TTolvaneClient&) { disconnected = true; };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        client_.CommandClient()->MaxLineLength = c.MaxLineLength;
        TFakeServer server;
        dialogs_.clear();
        disconnected = false;
        ConnectTo(client_, server);
        // ConnectTo's assertions end only ConnectTo, so the test has to stop here itself.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PumpUntil(queue_, [&] { return client_.IsConnected(); }));
        c.Fail(server);
        ASSERT_TRUE(PumpUntil(queue_, [&] { return disconnected; }));
        // Gives a second, unwanted dialog the time to arrive; without it the check for exactly one
        // could pass too early.
        queue_.ProcessEvents(std::chrono::milliseconds(50));
        EXPECT_EQ(dialogs_, c.Shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Shown});

        // The next click.
        disconnected = false;
        // Host and port are not set again: the client must be able to use them after a failed
        // login just as they are.
        client_.Connect();
        ASSERT_TRUE(server.Accept(queue_)) << "the next Connect connects";
        EXPECT_EQ(server.ReadLine(queue_), "?PUBKEY;");
        // Ends this connection before the next case, whose flag and server must not see anything
        // left over from it.
        client_.Disconnect();
        ASSERT_TRUE(PumpUntil(queue_, [&] { return disconnected; }));
    }
}

// A connection that fails before there is one to log in on tells the player why, naming the host, the
// port and the reason; the next Connect tries again.
TEST_F(TolvaneClientTest, AFailedConnectionSaysWhyAndTheNextConnectConnects) {
    struct TCase {
        const char* Name;
        std::string Host;
        uint16_t Port;
        const char* Reason;
    };
    const auto closedPort = static_cast<uint16_t>(ReservePort()); // nothing listens there
    // The first case fails at connecting and the second already at looking up the name; the ending
    // .invalid is reserved, so no real host should answer to it.
    const TCase cases[] = {
        {"refused", "127.0.0.1", closedPort, "Connection refused"},
        {"unknown host", "no-such-host.invalid", 7777, "the host name is not known"},
    };
    bool disconnected = false;
    client_.OnDisconnected = [&](TTolvaneClient&) { disconnected = true; };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        dialogs_.clear();
        log_.clear();
        disconnected = false;
        client_.SetHost(c.Host);
        client_.SetPort(c.Port);
        client_.Connect();
        // The disconnected notification comes even though no connection was ever up, so the
        // windows can rely on it after any Connect that fails this way.
        ASSERT_TRUE(PumpUntil(queue_, [&] { return disconnected; }));
        queue_.ProcessEvents(std::chrono::milliseconds(50));
        // The text is put together here because the closed port differs from run to run.
        const std::string shown = Format("Error: Connection to server %0:s on port %1:d failed: %2:s.",
                                         {c.Host, static_cast<int32_t>(c.Port), c.Reason});
        EXPECT_EQ(dialogs_, std::vector<std::string>{shown});
        // substr(7) cuts off "Error: ", the caption the fixture put in front; the log holds the
        // bare text.
        EXPECT_NE(std::find(log_.begin(), log_.end(), shown.substr(7)), log_.end()) << "and the log tells it";

        // The next click, to a server that is there.
        TFakeServer server;
        disconnected = false;
        ConnectTo(client_, server);
        if (HasFatalFailure()) return;
        client_.Disconnect();
        ASSERT_TRUE(PumpUntil(queue_, [&] { return disconnected; }));
        // dialogs_ was not cleared since the failure, so its size of 1 means that the successful
        // connection and its end added nothing.
        EXPECT_EQ(dialogs_.size(), 1u) << "the player's own end says nothing";
    }
}

// A handler that ends the connection does so after its line: the rest of the line is applied, later
// lines are not, and nothing runs inside the handler.
TEST_F(TolvaneClientTest, ADisconnectFromAReplyTakesEffectAfterItsLine) {
    TFakeServer server;
    // The server writes its replies as plain text over a remote line, and this kind of client
    // takes them without a key exchange.
    TClearLineClient client{queue_};
    client.RegisterReplyHandlers();
    std::vector<std::string> order;
    // A reply after the CLOSE of its line still finds the connection up until the line ends.
    client.CommandClient()->RegisterHandler("VERSIONNAME", [&](TCommandItem& item) {
        // IsConnected is sampled inside the handler, which is what shows that CLOSE earlier in the
        // line has not yet taken the connection down.
        order.push_back("applied " + item.GetString() + (client.IsConnected() ? ", connected" : ", closed"));
        client.SetServerVersionName(item.GetString());
    });
    client.OnDisconnected = [&](TTolvaneClient&) { order.push_back("disconnected"); };
    ConnectTo(client, server);
    if (HasFatalFailure()) return;
    // Both lines go out in one write, so the second can already be waiting when CLOSE is handled,
    // and it still must not be applied.
    ASSERT_TRUE(server.Write("CLOSE; VERSIONNAME first;\r\nVERSIONNAME second;\r\n"));
    ASSERT_TRUE(PumpUntil(queue_, [&] { return !order.empty() && order.back() == "disconnected"; }));
    // A late "applied second" would turn up in this time and make the comparison fail.
    queue_.ProcessEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(order, (std::vector<std::string>{"applied first, connected", "disconnected"}));
    EXPECT_TRUE(server.WaitClosed(queue_));
}

// Connecting to another server while connected: the old connection ends completely, with one
// notification delivered on its own (not inside Connect), before the new one starts. Repeated, since the
// thread's end and the new start race.
TEST_F(TolvaneClientTest, ReconnectingEndsTheOldConnectionFirst) {
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        TFakeServer a;
        TFakeServer b;
        TClearLineClient client{queue_};
        client.RegisterReplyHandlers();
        std::vector<std::string> events;
        client.OnConnecting = [&](TTolvaneClient&) { events.push_back("connecting"); };
        client.OnSocketConnected = [&](TTolvaneClient&) { events.push_back("connected"); };
        // The check is made within the notification: whoever is told of the end must already find
        // the old server's sessions and client id gone.
        client.OnDisconnected = [&](TTolvaneClient& sender) {
            events.push_back(sender.HasSession(3) || sender.GetClientID() != 0
                                 ? "disconnected, A still cached"
                                 : "disconnected");
        };
        ConnectTo(client, a);
        if (HasFatalFailure()) return;
        // The client id comes first in the line, so once session 3 is in the cache the id 7 has
        // been applied too.
        ASSERT_TRUE(a.Write("CLIENTID 7;SESSIONLIST 3 North 0 2026-01-02T03:04:05Z;\r\n"));
        ASSERT_TRUE(PumpUntil(queue_, [&] { return client.HasSession(3); }));
        events.clear();

        // Connect is called without a Disconnect before it; ending the old connection is left to
        // the client.
        client.SetPort(b.Port());
        client.Connect();
        EXPECT_TRUE(events.empty()) << "nothing ran inside Connect";
        ASSERT_TRUE(b.Accept(queue_));
        ASSERT_EQ(b.ReadLine(queue_), "?PUBKEY;");
        // Handles what is still queued, so that "connected" is in the list before it is compared.
        queue_.ProcessEvents();
        EXPECT_EQ(events, (std::vector<std::string>{"disconnected", "connecting", "connected"}));
        EXPECT_FALSE(client.HasSession(3));
        EXPECT_EQ(client.GetClientID(), 0u);
        EXPECT_TRUE(a.WaitClosed(queue_));
        // One failed round is enough to report; the remaining ones would repeat the same messages.
        if (HasFailure()) break;
    }
}

// A reply line of which the client knows nothing is dropped with a log line, once in a connection.
TEST_F(TolvaneClientTest, UnknownReplyLinesAreLoggedOncePerConnection) {
    // OK and NOP count as known. In the next line BOGUS is unknown, but CLIENTID beside it is not,
    // and one known reply is enough to keep the line out of the log.
    client_.ReceiveText("OK; NOP;");
    client_.ReceiveText("BOGUS 1; CLIENTID 4;");
    EXPECT_TRUE(log_.empty()) << "lines the client knows something of";
    // The message names the first reply of the line. The OTHER line after it is silent although
    // its keyword is new, because the limit is one message for the connection, not one for each
    // keyword.
    client_.ReceiveText("BOGUS 2; OTHER;");
    client_.ReceiveText("OTHER;");
    EXPECT_EQ(log_, std::vector<std::string>{
                        "Reply line not applied: the client knows none of its replies (BOGUS)."});
    // Called directly to stand for a new connection, which allows the message once more. The log
    // is cleared after it, so whatever the change of state may log is not counted.
    client_.ConnectionStateChanged(TCommandClient::kConnecting); // a new connection
    log_.clear();
    client_.ReceiveText("OTHER;");
    EXPECT_EQ(log_, std::vector<std::string>{
                        "Reply line not applied: the client knows none of its replies (OTHER)."});
}

class LocalPlayTest : public TolvaneClientTest {
protected:
    // The path of the hub program as host together with port 0 is what makes Connect start a local
    // processor.
    LocalPlayTest() {
        client_.LocalProcessorFolder = BinFolder();
        client_.SetHost(client_.LocalProcessorPath());
        client_.SetPort(0);
        client_.OnSocketConnected = [this](TTolvaneClient&) { socketConnected_ = true; };
    }

    std::string MakeFolder(const std::string& name) {
        const std::string path = folder_.Path() + "/" + name;
        std::filesystem::create_directories(path);
        return path;
    }

    TPrivateFolder folder_;
    bool socketConnected_ = false;
};

TEST_F(LocalPlayTest, StartLineWithTheDataFolderAndTheHubsAnswer) {
    // The quotes in the folder name are there to test the escaping: inside the quoted parameter
    // each one is doubled, so my "maps" is sent as my ""maps"".
    const std::string data = MakeFolder("my \"maps\"");
    // Stored before Connect, because the start line is built from this setting.
    TAppSettings().WriteString("DataDirectory", data);
    client_.Connect();
    ASSERT_TRUE(PumpUntil(queue_, [&] { return socketConnected_; }));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0], "SET tolvanecp DATADIR \"" + folder_.Path() +
                            "/my \"\"maps\"\"\";USE tolvanecp; ?CLIENTID; OPTIONS DirectUpdate -1;");

    ASSERT_TRUE(PumpUntil(queue_, [&] { return client_.GetClientID() == 1; }));
    if (!std::filesystem::exists(ProcessorFilePath("tolvanecp", BinFolder()))) {
        // Without the game processor the hub refuses USE; the client still learns its id.
        ASSERT_TRUE(PumpUntil(queue_, [&] { return !toasts_.empty(); }));
        EXPECT_EQ(toasts_, std::vector<std::string>{"2 Command processor not available: tolvanecp."});
    }

    std::vector<std::string> ends;
    client_.OnDisconnected = [&](TTolvaneClient&) { ends.push_back("disconnected"); };
    client_.Disconnect();
    // The local hub is told to TERMINATE, where a remote server is asked to CLOSE.
    EXPECT_EQ(sent_.back(), "TERMINATE;");
    ASSERT_TRUE(PumpUntil(queue_, [&] { return !ends.empty(); }));
    EXPECT_EQ(client_.CommandClient()->GetState(), 0);
}

TEST_F(LocalPlayTest, InvalidDataFolderShowsTheDialogAndStartsNothing) {
    // This folder does exist, so it is refused for the control character in its name, while the
    // other one is refused for being missing.
    const std::string control = MakeFolder("bad\x01name");
    for (const std::string& folder : {folder_.Path() + "/missing", control}) {
        dialogs_.clear();
        sent_.clear();
        TAppSettings().WriteString("DataDirectory", folder);
        client_.Connect();
        ASSERT_TRUE(PumpUntil(queue_, [&] { return !dialogs_.empty(); })) << folder;
        // The client must be back in its idle state before the next round calls Connect again.
        ASSERT_TRUE(PumpUntil(queue_, [&] { return client_.CommandClient()->GetState() == 0; }));
        EXPECT_EQ(dialogs_,
                  std::vector<std::string>{"Error: Invalid data directory:\r\n\r\n" + folder +
                                           "\r\n\r\nPlease go to \"Tools \xE2\x9E\x9C Options\" and set "
                                           "up a valid data directory before using a local connection."});
        // The folder is checked before anything is started: no command was sent and no connection
        // reported.
        EXPECT_TRUE(sent_.empty());
        EXPECT_FALSE(socketConnected_);
    }
}

// The whole local start, up to the game processor's INIT and the ready marker.
TEST_F(LocalPlayTest, ReachesReadyWithTheDefaultMap) {
    // Ends the test as skipped, since without the game processor the INIT reply would not come and
    // the wait for ready would fail.
    if (!std::filesystem::exists(ProcessorFilePath("tolvanecp", BinFolder())))
        GTEST_SKIP() << "the game processor is not built";
    const std::string data = MakeFolder("data");
    TAppSettings().WriteString("DataDirectory", data);
    bool ready = false;
    client_.OnReady = [&](TCommandItem&) { ready = true; };
    client_.Connect();
    ASSERT_TRUE(PumpUntil(queue_, [&] { return ready; }));
    EXPECT_EQ(client_.GetClientID(), 1u);
    // The data folder was created empty, so the map file must have been made during the start.
    EXPECT_TRUE(std::filesystem::exists(data + "/map.db"));
    EXPECT_FALSE(client_.GetServerVersion().empty());
    EXPECT_TRUE(client_.GetMapIDs().MoveNext()) << "maps cached";
    EXPECT_GT(client_.GetTileCount(), 0) << "coordinates cached";
    std::string mapName;
    if (TStringIterator names = client_.GetMapNames(); names.MoveNext())
        mapName = client_.GetMapName(names.Current());
    // The map arrives in several replies, so the test waits until the client counts it as loaded
    // instead of checking right away.
    client_.RequestMapData(mapName);
    EXPECT_TRUE(PumpUntil(queue_, [&] { return client_.IsMapLoaded(mapName); })) << "every part arrived";
    // Unknown, faulty or failed replies each leave a log line, so an empty log covers the entire
    // exchange up to here.
    EXPECT_EQ(log_, std::vector<std::string>{}) << "every reply understood";
    client_.Disconnect();
    // Waits for the processor to end, so the connection is down before the fixture is destroyed.
    EXPECT_TRUE(PumpUntil(queue_, [&] { return client_.CommandClient()->GetState() == 0; }));
}

} // namespace
} // namespace tolvane
