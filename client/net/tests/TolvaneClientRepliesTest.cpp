// Session, player and map replies applied to the cache, the SQL export of a map and the presentation
// helpers.

#include "client/net/tests/ClientTestSupport.h"

#include "base/Format.h"
#include "base/tests/support/TimeZone.h"
#include "client/net/ExceptionReport.h"
#include "client/net/Limits.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <set>
#include <stdexcept>
#include <utility>

namespace tolvane {
namespace {

using namespace tolvane::testing;

using RepliesTest = TClientTest;
using Lines = std::vector<std::string>;

// ---- session replies ----------------------------------------------------------------------------------

TEST_F(RepliesTest, StatusGivesTheActivePlayerItsActions) {
    ActiveSession(5, {3, 4});
    client.DoSetPlayerConnected(5, 3, true);
    client.DoSetPlayerDie(5, 3, 0, 6);
    client.ReceiveText("SID 5 STATUS buildingstage playerid 3 active roll build 4;");
    EXPECT_TRUE(client.IsPlayerActive(5, 3));
    EXPECT_TRUE(client.CanPlayerRollDice(5, 3));
    EXPECT_TRUE(client.CanPlayerBuild(5, 3));
    EXPECT_EQ(client.GetPlayerBuildingAllowance(5, 3), 4);
    EXPECT_EQ(client.GetPlayerDie(5, 3, 0), 0) << "dice cleared first";
    EXPECT_TRUE(client.IsSessionBuildingStage(5));

    client.ReceiveText("SID 5 STATUS playerid 3 active dice 3 5 build 2;");
    EXPECT_EQ(client.GetPlayerDie(5, 3, 0), 3);
    EXPECT_EQ(client.GetPlayerDie(5, 3, 1), 5);
    EXPECT_EQ(client.GetPlayerDie(5, 3, 2), 0);
    EXPECT_FALSE(client.CanPlayerRollDice(5, 3));

    client.ReceiveText("SID 5 STATUS paused;");
    EXPECT_FALSE(client.IsPlayerActive(5, 3));
    EXPECT_FALSE(client.CanPlayerBuild(5, 3));
    EXPECT_FALSE(client.CanPlayerRollDice(5, 3));

    // A player this client does not play is active, but gets no actions here.
    client.ReceiveText("SID 5 STATUS playerid 4 active roll;");
    EXPECT_TRUE(client.IsPlayerActive(5, 4));
    EXPECT_FALSE(client.CanPlayerRollDice(5, 4));
}

TEST_F(RepliesTest, TracksReplaceOrChange) {
    ActiveSession(5, {2, 5}, true);
    const auto built = [&](TPlayerID a, TTileID from, TTileID to) {
        return client.HasPlayerTrackBetween(5, a, from, to);
    };
    client.ReceiveText("SID 5 TRACKS PLAYERID 2 111 112 112 113;");
    EXPECT_TRUE(built(2, 111, 112));
    EXPECT_TRUE(built(2, 113, 112));
    client.ReceiveText("SID 5 TRACKS PLAYERID 2 ADD 113 114;");
    EXPECT_TRUE(built(2, 111, 112));
    EXPECT_TRUE(built(2, 113, 114));
    client.ReceiveText("SID 5 TRACKS PLAYERID 2 DESTROY 113 114;");
    EXPECT_FALSE(built(2, 113, 114));
    client.ReceiveText("SID 5 TRACKS PLAYERID 2 121 122;");
    EXPECT_FALSE(built(2, 111, 112)) << "a plain list replaces the whole track";
    EXPECT_TRUE(built(2, 121, 122));
    client.ReceiveText("SID 5 TRACKS PLAYERID2 2 5 ADD 131 132;");
    EXPECT_TRUE(client.IsJointTileSegmentBuiltAt(5, 2, 5, 131, ToOutboundTrackDirection(mdRight)));
    EXPECT_TRUE(built(2, 121, 122)) << "the joint venture's change leaves the player's own track";
    // Tiles by coordinate text, and a pair cut short by the end of the reply.
    client.ReceiveText("SID 5 TRACKS PLAYERID 5 ADD \"0,4\" \"1,4\" 140;");
    EXPECT_TRUE(built(5, 140, 141));
    // Track of nobody, replaced by a plain list like a player's.
    const auto unowned = [&](TTileID tileID) {
        return client.IsJointTileSegmentBuiltAt(5, 0, 0, tileID, ToOutboundTrackDirection(mdRight));
    };
    client.ReceiveText("SID 5 TRACKS OTHER 111 112;");
    EXPECT_TRUE(unowned(111));
    client.ReceiveText("SID 5 TRACKS OTHER 121 122;");
    EXPECT_FALSE(unowned(111)) << "a plain list replaces the whole unowned track";
    EXPECT_TRUE(unowned(121));
    // Words that name no tile, such as an answer behind the list, build nothing.
    const auto sides = [&] {
        int count = 0;
        for (TIterator<TTileSegment> it = client.GetTrackSegments(5, true); it.MoveNext();)
            ++count;
        return count;
    };
    const int before = sides();
    client.ReceiveText("SID 5 TRACKS DONE OK;SID 5 TRACKS OTHER ADD 121 999999;");
    EXPECT_EQ(sides(), before);
}

// Joining a game on a map not yet loaded: the subscription's track comes before the map is complete. It
// stays when the map completes, at the levels of the complete map's terrain.
TEST_F(RepliesTest, TrackThatCameBeforeItsMapStaysWhenTheMapIsComplete) {
    ActiveSession(5, {2}, true);
    client.ReceiveText("MAPS 7 Hills;");
    client.DoSetSessionMap(5, "Hills");
    client.ReceiveText("SID 5 TRACKS PLAYERID 2 111 112 112 113 OTHER 130 131;");
    const uint32_t newest = client.GetRecentTrackCount(5, 2);
    const uint32_t arrived = client.GetTrackTurn(5, 2, 111, mdRight);
    ASSERT_NE(arrived, 0u);
    client.ReceiveText("MAP 7 Hills LAYOUT hilltiles 3 tiles 111 112 113;");
    client.ReceiveText(MapPartReplies("7 Hills", "LAYOUT") + "ECHO INIT_MAP_DONE Hills;");
    EXPECT_EQ(client.GetTrackTurn(5, 2, 111, mdRight), arrived) << "the building stage ends by these turns";
    EXPECT_TRUE(client.HasPlayerTrackBetween(5, 2, 111, 112));
    EXPECT_TRUE(client.HasPlayerTrackBetween(5, 2, 113, 112));
    EXPECT_TRUE(client.IsJointTileSegmentBuiltAt(5, 0, 0, 130, ToOutboundTrackDirection(mdRight)))
        << "track of nobody too";
    EXPECT_EQ(tlRaised, client.GetPlayerTrackDirectionAt(5, 2, 111, mdRight)) << "over the hills now";
    EXPECT_EQ(newest, client.GetRecentTrackCount(5, 2)) << "nothing new was built";
    client.ReceiveText("SID 5 TRACKS PLAYERID 2 DESTROY 111 112;");
    EXPECT_FALSE(client.HasPlayerTrackBetween(5, 2, 111, 112));
    EXPECT_TRUE(client.HasPlayerTrackBetween(5, 2, 113, 112));

    client.DoSetSessionMap(5, kPatch);
    EXPECT_FALSE(client.HasPlayerTrackBetween(5, 2, 113, 112)) << "another map's track goes";
}

TEST_F(RepliesTest, SessionListAndInformation) {
    client.DoSetSessionExists(9, true);
    client.ReceiveText("SESSIONLIST 4 \"North\" 1 2026-01-02T03:04:05Z 6 South 0 bad;");
    EXPECT_TRUE(client.HasSession(4));
    EXPECT_TRUE(client.HasSession(6));
    EXPECT_FALSE(client.HasSession(9));
    EXPECT_EQ(client.GetSessionName(4), "North");
    EXPECT_TRUE(client.IsSessionRunning(4));
    EXPECT_DOUBLE_EQ(client.GetSessionDate(4), EncodeDateTime(2026, 1, 2, 3, 4, 5));

    client.ReceiveText("SID 4 QINFO \"Nord\" 2026-01-02T03:04:05Z \"\" 0 0 1 2 6 1 0 1 0 x 3 4 1 2 7;");
    EXPECT_EQ(client.GetSessionName(4), "Nord");
    EXPECT_TRUE(client.IsSessionExclusive(4));
    EXPECT_EQ(client.GetSessionMaxPlayers(4), 6);
    EXPECT_EQ(client.GetConnectedTownCount(4), 3);
    EXPECT_EQ(client.GetUnconnectedSpecialCount(4), 2);
    EXPECT_EQ(client.GetSessionRaceCount(4), 7u);
    EXPECT_TRUE(client.IsSessionInfoLoaded(4));
    EXPECT_DOUBLE_EQ(client.GetSessionStartTime(4), 0.0);

    client.ReceiveText("SESSIONLIST;");
    EXPECT_EQ(client.GetSessionCount(), 0);
}

// The session list tells whether a game runs, not whether it has ended: a finished game reads like a
// running one until the server restarts, and then like a paused one, until its information is asked for.
// The list asks for that of the games whose information the client lacks, once; it loads no map for them.
TEST_F(RepliesTest, TheListAsksOnceForWhatItCannotTellOfAGame) {
    AddPatchTo(client); // known, not loaded: a session opened on it asks for its data
    const auto info = [](TSessionID id, const char* name, bool running, int rounds, int races,
                         bool building = false) {
        return Format(
            "SID %0:d QINFO \"%1:s\" 2026-01-02T03:04:05Z \"Patch\" %2:d 0 1 2 6 0 0 %5:d 0 %3:d 5 2 0 0 "
            "%4:d;",
            {id, name, running ? 1 : 0, rounds, races, building ? 1 : 0});
    };
    const std::string list = "SESSIONLIST 1 Running 1 2026-01-02T03:04:05Z 2 Paused 0 2026-01-02T03:04:05Z "
                             "3 Finished 0 2026-01-02T03:04:05Z 4 Raced 0 2026-01-02T03:04:05Z "
                             "6 Ended 1 2026-01-02T03:04:05Z 7 EndedAtBuilding 1 2026-01-02T03:04:05Z";
    client.ReceiveText(list + ";");
    EXPECT_EQ(sent, Lines{"SID 1 ?QINFO;SID 2 ?QINFO;SID 3 ?QINFO;SID 4 ?QINFO;SID 6 ?QINFO;SID 7 ?QINFO;"});
    sent.clear();
    client.ReceiveText(list + ";");
    EXPECT_EQ(sent, Lines{}) << "asked already, not answered yet";

    client.ReceiveText(info(1, "Running", true, 12, 0, true) + info(2, "Paused", false, 0, 0) +
                       info(3, "Finished", false, 12, 4) + info(4, "Raced", false, 0, 1) +
                       info(6, "Ended", true, 12, 4) + info(7, "EndedAtBuilding", true, 0, 0));
    EXPECT_EQ(sent, Lines{}) << "no map's data for games only listed";
    EXPECT_FALSE(client.IsSessionFinished(1)) << "in its building stage";
    EXPECT_FALSE(client.IsSessionFinished(2)) << "never played";
    EXPECT_TRUE(client.IsSessionFinished(3));
    EXPECT_TRUE(client.IsSessionFinished(4));
    EXPECT_TRUE(client.IsSessionFinished(6)) << "played, running and in no stage: it has ended";
    // A game that ended as its building stage closed in the first round has neither rounds nor races; a
    // running game is in a stage from its start to its end.
    EXPECT_TRUE(client.IsSessionFinished(7)) << "running and in no stage: it has ended";

    // A notice of a changed list: the new game is asked for, and so is every game not known to have ended,
    // as it may have ended since its information came, which the list does not tell.
    client.ReceiveText("NOTICE SESSIONLISTCHANGE;");
    EXPECT_EQ(sent, Lines{"?SESSIONLIST;"});
    sent.clear();
    client.ReceiveText(list + " 5 New 0 2026-01-02T03:04:05Z;");
    EXPECT_EQ(sent, Lines{"SID 1 ?QINFO;SID 2 ?QINFO;SID 5 ?QINFO;"});
    sent.clear();
    // The running game has ended meanwhile, as its building stage closed.
    client.ReceiveText(info(1, "Running", true, 0, 0) + info(2, "Paused", false, 0, 0) +
                       info(5, "New", false, 0, 0));
    EXPECT_TRUE(client.IsSessionFinished(1));
    client.ReceiveText(list + " 5 New 0 2026-01-02T03:04:05Z;");
    EXPECT_EQ(sent, Lines{"SID 2 ?QINFO;SID 5 ?QINFO;"}) << "an ended game is not asked for again";
    sent.clear();
    client.ReceiveText(info(2, "Paused", false, 0, 0) + info(5, "New", false, 0, 0));

    // The information of the game opened brings its map along.
    client.DoSetActiveSessionID(3);
    client.ReceiveText("ECHO ACTIVESESSION 3;" + info(3, "Finished", false, 12, 4));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("MAP \"Patch\" ?LAYOUT;", 0), 0u) << sent[0];
    sent.clear();

    // A new connection knows nothing of the games: it asks again.
    client.ConnectionStateChanged(TCommandClient::kConnecting);
    client.ConnectionStateChanged(TCommandClient::kDisconnected);
    sent.clear();
    client.ReceiveText(list + ";");
    EXPECT_EQ(sent, Lines{"SID 1 ?QINFO;SID 2 ?QINFO;SID 3 ?QINFO;SID 4 ?QINFO;SID 6 ?QINFO;SID 7 ?QINFO;"});
}

// The server may list a thousand games, and the hub refuses a line of more commands than it takes: the
// questions are cut into lines of a bounded count.
TEST_F(RepliesTest, TheListsQuestionsGoInLinesOfBoundedLength) {
    const size_t n = kMaxSessionInfoQueriesPerLine;
    const struct {
        size_t Sessions;
        std::vector<size_t> LineCounts;
    } cases[] = {{1, {1}}, {n, {n}}, {n + 1, {n, 1}}, {1000, std::vector<size_t>(1000 / n, n)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sessions);
        client.ReceiveText("SESSIONLIST;");
        sent.clear();
        std::string list = "SESSIONLIST";
        for (size_t id = 1; id <= c.Sessions; ++id)
            list += Format(" %0:d Game%0:d 0 2026-01-02T03:04:05Z", {id});
        client.ReceiveText(list + ";");
        std::vector<size_t> counts;
        std::string asked;
        for (const std::string& line : sent) {
            counts.push_back(static_cast<size_t>(std::count(line.begin(), line.end(), ';')));
            asked += line;
        }
        EXPECT_EQ(counts, c.LineCounts);
        std::string expected;
        for (size_t id = 1; id <= c.Sessions; ++id)
            expected += Format("SID %0:d ?QINFO;", {id});
        EXPECT_EQ(asked, expected) << "every game once, in the list's order";
    }
}

// The server tells this client of no start and no end of a game it has not opened. A look at the list asks
// for the list, which tells the starts and stops, and for the information of the games it shows started,
// stopped or new, and of a bounded share of the running games in turn, which may have ended; a game waiting
// for its start, or known to have ended, is not asked for. The player's own refresh asks for every game.
TEST_F(RepliesTest, ALookAtTheListAsksForWhatMayHaveChangedAndRunningGamesInTurn) {
    // Up and proved, as a connection is after its login.
    client.Fake().SetActive(true);
    client.Fake().SetPeerKey("server key");
    const size_t k = kMaxSessionInfoQueriesPerFollow;
    const TSessionID runningCount = static_cast<TSessionID>(2 * k + 5);
    const TSessionID waiting = 100;
    const TSessionID ended = 101;
    std::set<TSessionID> runningNow;
    for (TSessionID id = 1; id <= runningCount; ++id)
        runningNow.insert(id);
    runningNow.insert(ended);
    std::vector<TSessionID> listed{waiting, ended};
    for (TSessionID id = 1; id <= runningCount; ++id)
        listed.push_back(id);
    const auto list = [&] {
        std::string text = "SESSIONLIST";
        for (const TSessionID id : listed)
            text += Format(" %0:d Game%0:d %1:d 2026-01-02T03:04:05Z", {id, runningNow.count(id) ? 1 : 0});
        return text + ";";
    };
    // The information as the server holds it: every game but the new one and the waiting one has been
    // played, and each of those but the ended one is in its building stage.
    const auto info = [&](TSessionID id) {
        const bool running = runningNow.count(id) != 0;
        const bool played = id != 200 && (id != waiting || running);
        return Format(
            "SID %0:d QINFO Game%0:d 2026-01-02T03:04:05Z \"Patch\" %1:d 0 1 2 6 0 0 %2:d 0 %3:d 5 2 "
            "0 0 0;",
            {id, running ? 1 : 0, played && id != ended ? 1 : 0, played ? 3 : 0});
    };
    const auto asked = [&](const std::vector<TSessionID>& ids) {
        std::string text;
        for (const TSessionID id : ids)
            text += Format("SID %0:d ?QINFO;", {id});
        return Lines{text};
    };
    const auto answer = [&] {
        std::vector<TSessionID> ids;
        for (const std::string& line : std::exchange(sent, {}))
            for (const std::string& command : SplitString(line, ';'))
                if (command.find("?QINFO") != std::string::npos)
                    ids.push_back(static_cast<TSessionID>(std::atoi(command.c_str() + 4)));
        std::string text;
        for (const TSessionID id : ids)
            text += info(id);
        client.ReceiveText(text);
        return ids;
    };
    const auto range = [](TSessionID from, TSessionID to) {
        std::vector<TSessionID> ids;
        for (TSessionID id = from; id <= to; ++id)
            ids.push_back(id);
        return ids;
    };
    client.ReceiveText(list());
    answer();
    ASSERT_TRUE(client.IsSessionFinished(ended));
    ASSERT_FALSE(client.IsSessionFinished(1));

    client.FollowSessionList();
    EXPECT_EQ(sent, Lines{"?SESSIONLIST;"});
    sent.clear();
    client.FollowSessionList();
    EXPECT_EQ(sent, Lines{}) << "not again before the list has come";
    // Three looks go round the running games once and start again.
    const TSessionID n = runningCount;
    const std::vector<TSessionID> third = [&] {
        std::vector<TSessionID> ids = range(2 * k + 1, n);
        for (const TSessionID id : range(1, static_cast<TSessionID>(k - (n - 2 * k))))
            ids.push_back(id);
        return ids;
    }();
    for (const std::vector<TSessionID>& turn : {range(1, k), range(k + 1, 2 * k), third}) {
        client.ReceiveText(list());
        EXPECT_EQ(sent, asked(turn));
        answer();
        client.FollowSessionList();
        EXPECT_EQ(sent, Lines{"?SESSIONLIST;"});
        sent.clear();
    }

    // The waiting game starts, game 3 stops and game 200 is made: each is asked for at once, before the
    // running games' turn goes on.
    runningNow.insert(waiting);
    runningNow.erase(3);
    listed.push_back(200);
    client.ReceiveText(list());
    EXPECT_TRUE(client.IsSessionRunning(waiting)) << "the list tells a start";
    EXPECT_FALSE(client.IsSessionRunning(3));
    std::vector<TSessionID> next{waiting, 3, 200};
    for (TSessionID id = static_cast<TSessionID>(k - (n - 2 * k) + 1); next.size() < k + 3; ++id)
        if (id != 3) next.push_back(id);
    EXPECT_EQ(sent, asked(next));
    answer();

    // A list refused does not come: the next look asks again.
    client.FollowSessionList();
    sent.clear();
    client.ReceiveText("ERROR ?SESSIONLIST \"Busy.\";");
    sent.clear();
    client.FollowSessionList();
    EXPECT_EQ(sent, Lines{"?SESSIONLIST;"});
    client.ReceiveText(list());
    answer();

    // The player's refresh asks for every game not known to have ended, the stopped one too.
    client.RequestSessionList();
    sent.clear();
    client.ReceiveText(list());
    std::vector<TSessionID> all{waiting};
    for (const TSessionID id : range(1, n))
        all.push_back(id);
    all.push_back(200);
    EXPECT_EQ(sent, asked(all));
}

// The player opens a game while the list's question for its information is on its way: that answer is the
// opened game's, and loads its map and tells the window that this client holds a seat of it at once, without
// waiting for the answers the opening asked for.
TEST_F(RepliesTest, TheListsAnswerForAGameOpenedMeanwhileServesTheOpenedGame) {
    AddPatchTo(client); // known, not loaded
    client.ReceiveText("SESSIONLIST 3 Cove 1 2026-01-02T03:04:05Z;");
    ASSERT_EQ(sent, Lines{"SID 3 ?QINFO;"});
    sent.clear();
    client.DoSetActiveSessionID(3);
    client.FlushGameEvents();
    sent.clear();
    std::vector<TSessionID> joined;
    client.OnSessionConnectionChange = [&](TSessionID sessionID, TPlayerID) { joined.push_back(sessionID); };
    client.ReceiveText("SID 3 QINFO Cove 2026-01-02T03:04:05Z \"Patch\" 1 0 0 2 6 0 1 1 0 3 5 2 0 0 0;");
    EXPECT_EQ(joined, std::vector<TSessionID>{3});
    ASSERT_EQ(sent.size(), 1u) << "the map asked for";
    EXPECT_EQ(sent[0].rfind("MAP \"Patch\" ?LAYOUT;", 0), 0u) << sent[0];
}

// A map name with a control byte never goes into a request; the rest of the session's information is
// taken all the same.
TEST_F(RepliesTest, SessionInfoWithAControlByteInTheMapName) {
    for (const char* map : {"Nord\nland", "\001Fjord", "Kyst\x1F"}) {
        SCOPED_TRACE(TCommandItem::QuoteToken(map));
        client.DoSetSessionExists(4, true);
        client.FlushGameEvents();
        sent.clear();
        log.clear();
        client.ReceiveText(
            Format("SID 4 QINFO \"Nord\" 2026-01-02T03:04:05Z %0:s 1 0 1 2 6 1 0 1 0 x 3 4 1 2 7;",
                   {TCommandItem::QuoteToken(map)}));
        EXPECT_TRUE(sent.empty()) << "no map data requested";
        EXPECT_EQ(log, Lines{"Map not requested: its name holds a control character."});
        EXPECT_EQ(client.GetSessionName(4), "Nord");
        EXPECT_TRUE(client.IsSessionRunning(4));
        EXPECT_TRUE(client.CanSessionStart(4));
        EXPECT_EQ(client.GetSessionMaxPlayers(4), 6);
        EXPECT_TRUE(client.IsSessionExclusive(4));
        EXPECT_TRUE(client.IsSessionBuildingStage(4));
        EXPECT_EQ(client.GetConnectedTownCount(4), 3);
        EXPECT_EQ(client.GetSessionRaceCount(4), 7u);
        EXPECT_TRUE(client.IsSessionInfoLoaded(4));
        client.DoSetSessionExists(4, false);
    }
}

TEST_F(RepliesTest, NoticesAskAgain) {
    ActiveSession(5, {2});
    client.ReceiveText("NOTICE SESSIONLISTCHANGE;NOTICE SID 5 PLAYERLISTCHANGE;NOTICE SID 6 PLAYERLISTCHANGE;"
                       "NOTICE SID 5 PLAYERID 2 CHANGE;NOTICE SID 5 PLAYERID 3 CHANGE;");
    EXPECT_EQ(sent, (Lines{"?SESSIONLIST;", "SID 5 ?PLAYERS;SID 5 ?PLAYERINFO;",
                           "SID 5 PLAYERID 2 ?QINFO; SID 5 ?STATUS; SID 5 PLAYERID 2 ?FERRIES;"}));
}

// The server lays out each click of the plan; while an answer is missing the plan is neither confirmed nor
// refused. A refused layout is an answer too: without it counted, the plan would wait for good.
TEST_F(RepliesTest, ARefusedLayoutCountsAsAnAnswer) {
    PlayTheActivePlayer([](TTolvaneClient& c) {
        c.DoSetCanPlayerSetItinerary(5, 2, true);
        c.DoSetPlannedItineraryCount(5, 2, 1);
        c.DoSetPlannedItineraryTile(5, 2, 0, 111);
    });
    client.SetPlannedItineraryTile(5, 2, 1, 112);
    client.SetPlannedItineraryTile(5, 2, 2, 113);
    ASSERT_EQ(sent.size(), 2u) << "one layout asked for each click";
    EXPECT_FALSE(client.IsPlannedItineraryLaidOut(5, 2));
    client.ReceiveText("SID 5 PLAYERID 2 NEXTSWITCH 111 112 CONTINUE;");
    EXPECT_FALSE(client.IsPlannedItineraryLaidOut(5, 2)) << "the latest click is not answered yet";
    client.ReceiveText("SID 5 PLAYERID 2 ERROR ?NEXTSWITCH \"No way there.\";");
    EXPECT_TRUE(client.IsPlannedItineraryLaidOut(5, 2));
}

// Another player's flood of chat costs bounded memory: the newest kMaxChatMessages are kept, the oldest
// dropped first, and a text or name longer than kMaxShownChatLength characters is kept cut, with a mark. Each
// bound is logged when it is first reached.
TEST_F(RepliesTest, ChatKeepsTheNewestMessagesCutToTheirShownLength) {
    ActiveSession(5, {2});
    const auto chat = [&](const std::string& sender, const std::string& text) {
        client.ReceiveText(Format("FROM 8 SID 5 CHAT \"%0:s\" \"%1:s\";", {sender, text}));
    };
    // Characters, not bytes: a name of two-byte letters, a text of three-byte ones.
    const auto repeat = [](const std::string& character, size_t times) {
        std::string text;
        for (size_t i = 0; i < times; ++i)
            text += character;
        return text;
    };
    const std::string atCap = repeat("\xC3\xA9", kMaxShownChatLength);
    const std::string longText = repeat("\xE2\x82\xAC", 300000); // 900 KB
    chat(atCap, atCap);
    EXPECT_EQ(client.GetChatMessageSender(0), atCap) << "at the length: kept whole";
    EXPECT_EQ(client.GetChatMessageText(0), atCap);
    EXPECT_TRUE(log.empty());
    chat(atCap + "x", longText);
    EXPECT_EQ(client.GetChatMessageSender(1), atCap + TTolvaneCache::kChatCutMark) << "one past: cut";
    EXPECT_EQ(client.GetChatMessageText(1),
              repeat("\xE2\x82\xAC", kMaxShownChatLength) + TTolvaneCache::kChatCutMark);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("kMaxShownChatLength"), std::string::npos) << log[0];

    log.clear();
    for (size_t i = 2; i < kMaxChatMessages; ++i)
        chat("Bo", Format("message %0:d", {static_cast<int64_t>(i)}));
    EXPECT_EQ(client.GetChatMessageCount(), static_cast<int32_t>(kMaxChatMessages)) << "at the cap: all kept";
    EXPECT_EQ(client.GetChatMessageText(0), atCap);
    EXPECT_TRUE(log.empty());
    chat("Bo", "newest");
    EXPECT_EQ(client.GetChatMessageCount(), static_cast<int32_t>(kMaxChatMessages));
    EXPECT_EQ(client.GetChatMessagesDropped(), 1);
    EXPECT_NE(client.GetChatMessageText(0), atCap) << "the oldest dropped";
    EXPECT_EQ(client.GetChatMessageSender(0), atCap + TTolvaneCache::kChatCutMark) << "and only that one";
    EXPECT_EQ(client.GetChatMessageText(kMaxChatMessages - 1), "newest");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("kMaxChatMessages"), std::string::npos) << log[0];
}

// A flood of long chat messages writes a few log lines, not one per message: the first cut, then the count
// of cut messages each time it has grown tenfold.
TEST_F(RepliesTest, AFloodOfCutChatMessagesLogsFewLinesThatCountThem) {
    ActiveSession(5, {2});
    const std::string longText(kMaxShownChatLength + 1, 'x');
    for (int i = 0; i < 1500; ++i)
        client.ReceiveText(Format("FROM 8 SID 5 CHAT \"Bo\" \"%0:s\";", {longText}));
    std::vector<std::string> cuts;
    for (const std::string& line : log)
        if (line.find("kMaxShownChatLength") != std::string::npos) cuts.push_back(line);
    ASSERT_EQ(cuts.size(), 4u) << (cuts.empty() ? "" : cuts.back());
    EXPECT_NE(cuts[0].find("of 8193 bytes"), std::string::npos) << cuts[0];
    const char* counts[] = {"10 chat messages", "100 chat messages", "1000 chat messages"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NE(cuts[i + 1].find(counts[i]), std::string::npos) << cuts[i + 1];
}

// A notice that names no valid session asks nothing (there is no session 0 to ask about), whether the
// session comes inside the notice or before it; the log tells of the invalid id.
TEST_F(RepliesTest, NoticeOfAnInvalidSessionIsIgnored) {
    ActiveSession(5, {2});
    for (const char* notice :
         {"NOTICE SID -1 CHANGE;", "NOTICE SID x RULESCHANGE;", "NOTICE SID 0 PLAYERLISTCHANGE;",
          "NOTICE SID -1 PLAYERID 2 CHANGE;", "SID -1 NOTICE RULESCHANGE;", "SID 0 NOTICE RULESCHANGE;",
          "SID x NOTICE RULESCHANGE;", "NOTICE RULESCHANGE;", "SID -1 NOTICE SESSIONLISTCHANGE;",
          "SID -1 NOTICE SID 5 CHANGE;"}) {
        sent.clear();
        log.clear();
        client.ReceiveText(notice);
        EXPECT_EQ(sent, Lines{}) << notice;
        ASSERT_EQ(log.size(), 1u) << notice;
        EXPECT_NE(log[0].find("invalid session id"), std::string::npos) << log[0];
    }
}

TEST_F(RepliesTest, ChatAndPlayers) {
    ActiveSession(5, {2, 3});
    int chats = 0;
    client.OnChatMessage = [&](TSessionID, TPlayerID) { ++chats; };
    client.ReceiveText("SID 5 CHAT OK;FROM 8 SID 5 CHAT \"Ann|Bob\" \"hello\";");
    ASSERT_EQ(client.GetChatMessageCount(), 1);
    EXPECT_EQ(client.GetChatMessageTag(0), 8);
    EXPECT_EQ(client.GetChatMessageSender(0), "Ann|Bob");
    EXPECT_EQ(chats, 1);

    client.ReceiveText("SID 6 PLAYERS 9;SID 5 PLAYERS 3 7;");
    EXPECT_FALSE(client.HasSessionPlayer(5, 2));
    EXPECT_TRUE(client.HasSessionPlayer(5, 7));
}

// A turn's end may end a round or start a race, which nothing the server sends announces: the window asks for
// the session's information on news of a change of who is on turn. The players' news come after the turn
// end, but the status asked meanwhile may come before either of them, or even halfway through the turn end
// (the player on turn already off, the next not yet on): whatever comes first, a question is asked after
// some news sent once the turn end was done.
TEST_F(RepliesTest, ATurnEndAsksForTheSessionWhicheverNewsComesFirst) {
    const std::string cidOff = "FROM 0 SID 5 PLAYERID 3 QINFO \"Cid\" #0000FF #0000FF 20 1 0 0 0 0 0 0 1;";
    const std::string annOn = "FROM 0 SID 5 PLAYERID 1 QINFO \"Ann\" #FF0000 #FF0000 20 2 0 0 0 1 0 0 0;";
    const std::string statusAfter = "SID 5 STATUS BUILDINGSTAGE PLAYERID 1 ACTIVE WAIT PLAYERID 2 WAIT "
                                    "PLAYERID 3 WAIT;";
    const std::string statusHalfway = "SID 5 STATUS BUILDINGSTAGE PLAYERID 1 WAIT PLAYERID 2 WAIT "
                                      "PLAYERID 3 WAIT;";
    // Cid again, a round later: a player may have two turns in a row.
    const std::string cidAgain = "FROM 0 SID 5 PLAYERID 3 QINFO \"Cid\" #0000FF #0000FF 20 2 0 0 0 1 0 0 1;";
    // Ann held by this client.
    const std::string ownAnnOn = "FROM 0 SID 5 PLAYERID 1 QINFO \"Ann\" #FF0000 #FF0000 20 2 0 0 0 1 1 0 0;";
    struct Case {
        const char* Name;
        std::vector<std::string> News;
        // The first of the news sent once the turn end was done.
        size_t Done;
        TPlayerID OnTurn = 1;
        bool AnnHeld = false;
    };
    for (const Case& c : {
             Case{"the ended turn's player first", {cidOff, annOn, statusAfter}, 0},
             Case{"the next player first, then the status", {annOn, statusAfter, cidOff}, 0},
             Case{"the status first", {statusAfter, annOn, cidOff}, 0},
             Case{"a status read halfway", {statusHalfway, annOn, cidOff, statusAfter}, 1},
             Case{"the same player on turn again", {cidAgain}, 0, 3},
             Case{"this client's player after a status read halfway",
                  {statusHalfway, ownAnnOn, cidOff, statusAfter},
                  1,
                  1,
                  true},
         }) {
        ActiveSession(5, {1, 2, 3});
        client.DoSetSessionRunning(5, true);
        for (const TPlayerID player : {1, 2, 3})
            client.DoSetPlayerActive(5, player, player == 3);
        client.DoSetPlayerConnected(5, 1, c.AnnHeld);
        client.FlushGameEvents();
        std::string asked;
        for (size_t i = 0; i < c.News.size(); ++i) {
            sent.clear();
            client.ReceiveText(c.News[i]);
            if (i >= c.Done)
                for (const std::string& command : sent)
                    asked += command;
        }
        for (const TPlayerID player : {1, 2, 3})
            EXPECT_EQ(client.IsPlayerActive(5, player), player == c.OnTurn) << c.Name << ", player " << player;
        EXPECT_NE(asked.find("SID 5 ?QINFO;"), std::string::npos) << c.Name << ": asked " << asked;
    }
}

// ---- player replies -----------------------------------------------------------------------------------

TEST_F(RepliesTest, ColoursOfReplies) {
    struct Case {
        const char* Text;
        uint32_t Color;
    };
    for (const Case& c :
         {Case{"#FF0000", 0x0000FF}, Case{"#0000FF", 0xFF0000}, Case{"#123456", 0x563412}, Case{"#12", 0x12}})
        EXPECT_EQ(ParseReplyColor(c.Text), c.Color) << c.Text;
    for (const char* bad : {"", "#", "#GG0000", "#12345Z"})
        EXPECT_THROW(ParseReplyColor(bad), Error) << bad;
}

// Another client moves player 3's train along an itinerary chosen after this client joined: the update of the
// player brings the train's tile, and with what the client asks for then the train stands there.
TEST_F(RepliesTest, AnotherClientsTrainFollowsItsMove) {
    PlayTheActivePlayer(nullptr);
    client.ReceiveText("FROM 0 SID 5 PLAYERID 3 QINFO \"Cyd\" #FF0000 #0000FF 30 4 7 122 123 1 0 0 0;");
    ASSERT_EQ(sent,
              Lines{"SID 5 PLAYERID 3 ?JOINTVENTURE; SID 5 PLAYERID 3 ?ITINERARY; SID 5 PLAYERID 3 ?POS;"});
    client.ReceiveText("SID 5 PLAYERID 3 ITINERARY FROM 121 TO 123 LINE 121 122 123 COST 2;"
                       "SID 5 PLAYERID 3 POS 122 0;");
    EXPECT_EQ(client.GetPlayerTrainItem(5, 3), 122u);

    sent.clear();
    client.ReceiveText("FROM 0 SID 5 PLAYERID 3 QINFO \"Cyd\" #FF0000 #0000FF 30 4 7 123 0 1 0 0 0;");
    EXPECT_EQ(client.GetPlayerTrainItem(5, 3), 123u) << "the next step needs no question";
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 3 ?JOINTVENTURE;"}) << "only the one every change of a player asks";
}

// The server holds no itinerary of a player any more once its race is over (its train stands on no tile): the
// window no longer shows the itinerary and the train at its start.
TEST_F(RepliesTest, ATrainOnNoTileLeavesNoItinerary) {
    PlayTheActivePlayer(nullptr);
    client.ReceiveText("SID 5 PLAYERID 3 ITINERARY FROM 121 TO 123 LINE 121 122 123 COST 2;"
                       "SID 5 PLAYERID 3 POS 123 0;");
    ASSERT_EQ(client.GetPlayerTrainItem(5, 3), 123u);
    client.ReceiveText("FROM 0 SID 5 PLAYERID 3 QINFO \"Cyd\" #FF0000 #0000FF 30 4 7 0 0 0 0 0 0;");
    EXPECT_EQ(client.GetPlayerTrainItem(5, 3), 0u);
    EXPECT_EQ(client.GetPlayerItineraryCount(5, 3), 0);
}

// In the operating stage the status offers this client's player to build while its train stands on its
// itinerary: the train stays where the server has it, as the other windows show it.
TEST_F(RepliesTest, AnOfferToBuildKeepsTheOwnTrainOnItsItinerary) {
    PlayTheActivePlayer(nullptr);
    client.ReceiveText("SID 5 PLAYERID 2 ITINERARY FROM 121 TO 123 LINE 121 122 123 COST 2;"
                       "SID 5 PLAYERID 2 POS 123 0;");
    ASSERT_EQ(client.GetPlayerTrainItem(5, 2), 123u);
    const int32_t steps = client.GetPlayerItineraryCount(5, 2);
    client.ReceiveText(
        "SID 5 STATUS OPERATINGSTAGE PLAYERID 2 RACE FROM 23 121 TO 45 123 ACTIVE BUILD 16 DONE "
        "PLAYERID 3 WAIT;");
    EXPECT_EQ(client.GetPlayerBuildingAllowance(5, 2), 16);
    EXPECT_EQ(client.GetPlayerTrainItem(5, 2), 123u);
    EXPECT_EQ(client.GetPlayerItineraryCount(5, 2), steps);
}

TEST_F(RepliesTest, PlayerInformation) {
    ActiveSession(5, {});
    client.ReceiveText("SID 5 PLAYERID 2 QINFO \"Ann\" #FF0000 #0000FF 30 4 x 0 x 1 0 0 1;");
    EXPECT_EQ(client.GetPlayerName(5, 2), "Ann");
    EXPECT_EQ(client.GetPlayerColor1(5, 2), 0x0000FFu);
    EXPECT_EQ(client.GetPlayerColor2(5, 2), 0xFF0000u);
    EXPECT_EQ(client.GetPlayerCredit(5, 2), 30);
    EXPECT_TRUE(client.IsPlayerAI(5, 2));

    // A colour that cannot be read keeps the cached one; the rest of the reply and of the batch count.
    client.ReceiveText("SID 5 PLAYERID 2 QINFO \"Bob\" #XYZ #00FF00 41 4 x 0 x 1 0 0 0;CLIENTID 3;");
    EXPECT_EQ(client.GetPlayerName(5, 2), "Bob");
    EXPECT_EQ(client.GetPlayerColor1(5, 2), 0x0000FFu);
    EXPECT_EQ(client.GetPlayerColor2(5, 2), 0x00FF00u);
    EXPECT_EQ(client.GetPlayerCredit(5, 2), 41);
    EXPECT_FALSE(client.IsPlayerAI(5, 2));
    EXPECT_EQ(client.GetClientID(), 3u);
    EXPECT_EQ(log, Lines{"Reply with an invalid colour: '#XYZ' is not a valid colour"});
}

TEST_F(RepliesTest, DiceBuildAndItinerary) {
    ActiveSession(5, {2}, true);
    client.DoSetSelectedTile(5, 2, 111);
    client.DoSetPlayerDie(5, 2, 2, 6);
    client.ReceiveText("SID 5 PLAYERID 2 ROLL OK;");
    EXPECT_EQ(client.GetSelectedTileCount(5, 2), 1u);
    client.ReceiveText("SID 5 PLAYERID 2 ROLL 3 5;");
    EXPECT_EQ(client.GetPlayerDie(5, 2, 0), 3);
    EXPECT_EQ(client.GetPlayerDie(5, 2, 1), 5);
    EXPECT_EQ(client.GetPlayerDie(5, 2, 2), 0) << "the end of the list";
    EXPECT_EQ(client.GetSelectedTileCount(5, 2), 0u);

    client.ReceiveText("SID 5 PLAYERID 2 BUILD from 112 to 113 122 allowance 5;");
    EXPECT_EQ(client.GetSelectedTile(5, 2), 112u);
    EXPECT_TRUE(client.IsTargetTile(5, 2, 113));
    EXPECT_TRUE(client.IsTargetTile(5, 2, 122));
    EXPECT_EQ(client.GetPlayerBuildingAllowance(5, 2), 5);
    sent.clear();
    client.ReceiveText("SID 5 PLAYERID 2 BUILD from 112 to;");
    EXPECT_EQ(client.GetSelectedTileCount(5, 2), 0u);
    EXPECT_EQ(sent, Lines{"SID 5 ?STATUS;"});

    sent.clear();
    toasts.clear();
    client.ReceiveText("SID 5 PLAYERID 2 ITINERARY FROM 11 TO 22 LINE 111 112 113 COST 4;");
    EXPECT_EQ(client.GetPlayerItineraryItem(5, 2, 2).TileID, 113u);
    client.ReceiveText("SID 5 PLAYERID 2 ITINERARY ERROR \"No route.\";");
    EXPECT_EQ(toasts, Lines{"2 No route."});
    EXPECT_EQ(sent, Lines{"SID 5 ?STATUS;"});
}

TEST_F(RepliesTest, Terminals) {
    ActiveSession(5, {2, 3}, true);
    client.DoSetPlayerConnected(5, 2, true);
    client.ReceiveText("SID 5 STATUS playerid 2 active;");
    ASSERT_EQ(client.GetControlledPlayerID(), 2u);
    sent.clear();

    // Another player's override is stored; this client's own is not, and nothing is sent either way.
    client.ReceiveText("SID 5 PLAYERID 3 TERMINAL OVERRIDE SPECIAL 45 111 \"Mine\" 23 133 \"Town\";");
    EXPECT_EQ(client.GetPlayerStartTerminal(5, 3), TTerminal(TileNumberFromInteger(45, true), 111));
    EXPECT_EQ(client.GetPlayerEndTerminal(5, 3), TTerminal(TileNumberFromInteger(23), 133));
    client.ReceiveText("SID 5 PLAYERID 2 TERMINAL OVERRIDE 23 133 \"Town\" 23 133 \"Town\";");
    EXPECT_EQ(client.GetPlayerStartTerminal(5, 2), TTerminal());
    EXPECT_TRUE(sent.empty());

    client.ReceiveText(
        "SID 5 PLAYERID 2 TERMINAL 23 133 \"Town\" SPECIAL 45 111 \"Mine\" ERROR \"Too far.\";");
    EXPECT_EQ(toasts, Lines{"1 Too far."});
    EXPECT_EQ(sent, Lines{"SID 5 ?STATUS;"});
    EXPECT_FALSE(client.IsPlayerRacing(5, 2));
}

// ---- map replies --------------------------------------------------------------------------------------

TEST_F(RepliesTest, CoordinatesAndMaps) {
    client.ReceiveText("COORD;");
    client.ReceiveText(
        "COORD 1 \"A1\" 0.0 0.0 2 \"A2\" 1.0 0.0 3 \"B1\" 0.5 -0.8660254;MAPS 3 Alpha 4 \"Beta\";");
    EXPECT_EQ(client.GetTileCoordinate(2), "A2");
    EXPECT_EQ(client.GetNeighbourDirection(1, 2), mdRight) << "linked";
    EXPECT_EQ(client.GetMapID("Alpha"), 3u);
    EXPECT_EQ(client.GetMapNameByID(4), "Beta");
    // A group cut short by the end of the reply.
    client.ReceiveText("COORD 7 \"C\" 3.0;");
}

class MapRepliesTest : public TClientTest {
protected:
    MapRepliesTest() {
        AddPatchTo(client);
        client.ReceiveText("MAPS 3 Patch;");
    }
};

TEST_F(MapRepliesTest, SideLists) {
    client.ReceiveText("MAP 3 Patch BORDERS topleft 112 113 right 114;MAP 3 Patch RIVERS left 121;"
                       "MAP 3 Patch BOUNDARIES bottomright -5 x 122;MAP 9 Other BORDERS left 111;");
    EXPECT_TRUE(client.HasMapCountryBorder(kPatch, 112, mdTopLeft));
    EXPECT_TRUE(client.HasMapCountryBorder(kPatch, 113, mdTopLeft));
    EXPECT_TRUE(client.HasMapCountryBorder(kPatch, 114, mdRight));
    EXPECT_FALSE(client.HasMapCountryBorder(kPatch, 114, mdTopLeft));
    EXPECT_FALSE(client.HasMapCountryBorder(kPatch, 111, mdLeft)) << "unknown map id";
    EXPECT_TRUE(client.HasMapRiver(kPatch, 121, mdLeft));
    EXPECT_TRUE(client.HasMapBoundary(kPatch, 122, mdNone)) << "x names no side";
}

TEST_F(MapRepliesTest, LayoutTrustsNoCount) {
    client.ReceiveText(
        "MAP 3 Patch LAYOUT EXTENT 0 0 5.5 4 ORIENTATION 2 towntiles 2 tiles 111 Northtown 112 "
        "\"South town\" landtiles 1000 tiles 113 114;");
    EXPECT_TRUE(client.GetMapTerrain(kPatch, 111).Contains(ttTown));
    EXPECT_EQ(client.FindMap(kPatch)->GetTileName(112), "South town");
    EXPECT_EQ(client.GetMapOrientation(kPatch), 2);
    EXPECT_EQ(client.GetMapMaxPoint(kPatch), (TPointF{5.5F, 4.0F}));
    client.ReceiveText("MAP 3 Patch LAYOUT towntiles 9 tiles 120;");
    EXPECT_TRUE(client.GetMapTerrain(kPatch, 120).Contains(ttTown));
}

TEST_F(MapRepliesTest, DestinationsFerriesInteriorSpecialIcon) {
    client.ReceiveText(
        "MAP 3 Patch DESTINATIONS -11 111 11 112;MAP 3 Patch FERRIES ID 2 BRANCH 1 TILES 121 122 "
        "123 NAME x;MAP 3 Patch INTERIOR;MAP 3 Patch SPECIAL 45 \"Mine\";MAP 3 Patch ICON "
        "\"<svg/>\";");
    EXPECT_TRUE(client.GetMapTileNumbers(kPatch, 111).Contains(TileNumberFromInteger(11, true)));
    EXPECT_TRUE(client.GetMapTileNumbers(kPatch, 112).Contains(TileNumberFromInteger(11)));
    EXPECT_TRUE(client.HasMapFerryDirection(kPatch, {2, 1}, 121, mdRight));
    EXPECT_TRUE(client.HasMapFerryDirection(kPatch, {2, 1}, 122, mdLeft));
    EXPECT_TRUE(client.HasMapFerryDirection(kPatch, {2, 1}, 122, mdRight));
    EXPECT_TRUE(client.HasMapFerryDirection(kPatch, {2, 1}, 123, mdLeft));
    for (TIterator<TTileID> it = client.GetMapTileIDs(kPatch); it.MoveNext();)
        EXPECT_FALSE(client.IsMapTerritorial(kPatch, it.Current())) << it.Current();
    EXPECT_EQ(client.GetMapSpecialDestinationName(kPatch, TileNumberFromInteger(45, true)), "Mine");
    EXPECT_EQ(client.GetMapFlag(kPatch), "<svg/>");
    client.ReceiveText("MAP 3 Patch INTERIOR 111;");
    EXPECT_TRUE(client.IsMapTerritorial(kPatch, 111));
    EXPECT_FALSE(client.IsMapTerritorial(kPatch, 112));
}

// ---- one reply at a time, on session 5 where this client plays the active player 2 ---------------------

struct TReplyCase {
    const char* Name = "";
    TClientStep Prepare = nullptr;
    std::string Reply = "";
    TClientStep Check = nullptr; // the cache afterwards
    Lines Sent = {};
    Lines Toasts = {};
};

void PrintTo(const TReplyCase& c, std::ostream* out) {
    *out << c.Name;
}

class ReplyTest : public TClientTest, public ::testing::WithParamInterface<TReplyCase> {
protected:
    void SetUp() override { PlayTheActivePlayer(GetParam().Prepare); }
};

TEST_P(ReplyTest, ChangesTheCache) {
    client.ReceiveText(GetParam().Reply);
    if (GetParam().Check) GetParam().Check(client);
    EXPECT_EQ(sent, GetParam().Sent);
    EXPECT_EQ(toasts, GetParam().Toasts);
}

const TTerminal kTown23At133(TileNumberFromInteger(23), 133);
const TTerminal kMine45At111(TileNumberFromInteger(45, true), 111);
constexpr const char* kTerminals = "23 133 \"Town\" SPECIAL 45 111 \"Mine\"";
constexpr TFerryKey kFerry21{2, 1};
constexpr TFerryKey kFerry30{3, 0};

void PlanAndConfirm(TTolvaneClient& c, TPlayerID playerID) {
    c.DoSetPlannedItineraryTile(5, playerID, 0, 121);
    c.DoSetPlannedItineraryTile(5, playerID, 1, 122);
    c.UpdatePlayerItineraryItem(5, playerID, 0, 121);
    c.UpdatePlayerItineraryItem(5, playerID, 1, 122);
    c.DoSetTargetTile(5, playerID, 123, true);
}

// Player 2's itinerary along the tiles from `first` on, its train on `train` (none for 0).
void ItineraryOfThree(TTolvaneClient& c, TTileID first, TTileID train = 0) {
    for (TTileID tileID = first; tileID < first + 3; ++tileID)
        c.UpdatePlayerItineraryItem(5, 2, static_cast<int32_t>(tileID - first), tileID);
    if (train != 0) c.DoSetPlayerTrainPosition(5, 2, train);
}

void TwoFerryLines(TTolvaneClient& c) {
    c.AddMapFerryTile(kPatch, kFerry21, 121, mdRight);
    c.AddMapFerryTile(kPatch, kFerry30, 131, mdRight);
}

std::string Label(const std::string& name, int x, int y) {
    return TCommandItem::QuoteToken("{\"Name\":\"" + name + "\",\"Anchor\":{\"x\":" + std::to_string(x) +
                                    ",\"y\":" + std::to_string(y) + "}}");
}

const TReplyCase kReplies[] = {
    // session replies
    {.Name = "RulesAreStoredAndLoaded",
     .Reply = "SID 5 RULES \"Fee\" \"3\" \"Speed\" \"2 x\";",
     .Check =
         [](auto& c) {
             EXPECT_EQ(c.GetSessionRuleString(5, "Fee"), "3");
             EXPECT_EQ(c.GetSessionRuleString(5, "Speed"), "2 x");
             EXPECT_TRUE(c.IsSessionRulesLoaded(5));
             EXPECT_GT(c.GetRulesTime(5), 0.0);
         }},
    {.Name = "RulesSelectTheStartOfAPlayerWithoutTrack",
     .Prepare =
         [](auto& c) {
             c.SetMapTileNumbers(kPatch, 111, TTileNumbers({TileNumberFromInteger(23)}));
             c.DoSetCanPlayerBuild(5, 2, true);
             c.ReceiveText("SID 5 TRACKS PLAYERID 3 121 122;");
             c.DoSetSelectedTile(5, 3, 144);
         },
     .Reply = "SID 5 RULES HomeTowns 23 BuildingCostLand 1 BuildingCostTown 1;",
     .Check =
         [](auto& c) {
             EXPECT_EQ(c.GetSelectedTile(5, 2), 111u);
             EXPECT_TRUE(c.CanPlayerBuild(5, 2));
             EXPECT_EQ(c.GetSelectedTile(5, 3), 144u) << "a player with track keeps its selection";
         },
     .Sent = {"SID 5 PLAYERID 2 ?BUILD 111;"}},
    {.Name = "RaceOffersTheTerminals",
     .Prepare =
         [](auto& c) {
             c.DoSetPlayerStartTerminal(5, 2, kTown23At133);
             c.DoSetPlayerEndTerminal(5, 2, kMine45At111);
         },
     .Reply = "SID 5 STATUS playerid 2 active race from SPECIAL 45 111 to 23 133;",
     .Check =
         [](auto& c) {
             EXPECT_EQ(c.GetStartTerminalOption(), kMine45At111);
             EXPECT_EQ(c.GetEndTerminalOption(), kTown23At133);
             EXPECT_EQ(c.GetPlayerStartTerminal(5, 2), TTerminal()) << "the player chooses again";
             EXPECT_EQ(c.GetPlayerEndTerminal(5, 2), TTerminal());
             EXPECT_TRUE(c.IsSessionRaceStarted(5));
         },
     // The race counter goes up with the start.
     .Sent = {"SID 5 ?QINFO;"}},
    {.Name = "RaceTerminalsWithoutTiles",
     .Reply = "SID 5 STATUS playerid 2 active race from -45 to 23 roll;",
     .Check =
         [](auto& c) {
             EXPECT_EQ(c.GetStartTerminalOption(), TTerminal(TileNumberFromInteger(45, true), 0));
             EXPECT_EQ(c.GetEndTerminalOption(), TTerminal(TileNumberFromInteger(23), 0));
             EXPECT_TRUE(c.CanPlayerRollDice(5, 2)) << "the word after the race is read";
         },
     .Sent = {"SID 5 ?QINFO;"}},
    {.Name = "StatusWithoutARaceEndsIt",
     .Prepare = [](auto& c) { c.DoSetSessionRaceStarted(5, true); },
     .Reply = "SID 5 STATUS playerid 2 active;",
     .Check = [](auto& c) { EXPECT_FALSE(c.IsSessionRaceStarted(5)); },
     // The race counter comes with the session's information.
     .Sent = {"SID 5 ?QINFO;"}},
    {.Name = "FinishedSession",
     .Reply = "SID 5 STATUS finished;",
     .Check = [](auto& c) { EXPECT_TRUE(c.IsSessionFinished(5)); },
     .Sent = {"SID 5 ?QINFO; SID 5 ?PLAYERINFO;", "SID 5 ?QINFO; SID 5 ?PLAYERINFO;"}},
    {.Name = "TerminalChoiceClearsTheOffer",
     .Prepare =
         [](auto& c) {
             c.DoSetStartTerminalOption(5, kTown23At133);
             c.DoSetEndTerminalOption(5, kMine45At111);
         },
     .Reply = "SID 5 STATUS playerid 2 active terminal;",
     .Check =
         [](auto& c) {
             EXPECT_TRUE(c.CanPlayerChooseTerminal(5, 2));
             EXPECT_EQ(c.GetStartTerminalOption(), TTerminal());
             EXPECT_EQ(c.GetEndTerminalOption(), TTerminal());
         }},
    {.Name = "ItineraryPermission",
     .Reply = "SID 5 STATUS playerid 2 active itinerary;",
     .Check = [](auto& c) { EXPECT_TRUE(c.CanPlayerSetItinerary(5, 2)); }},
    {.Name = "MoveAndFinishTheTurn",
     .Reply = "SID 5 STATUS playerid 2 active move 3 done;",
     .Check =
         [](auto& c) {
             EXPECT_TRUE(c.CanPlayerMove(5, 2));
             EXPECT_EQ(c.GetPlayerMotionAllowance(5, 2), 3);
             EXPECT_TRUE(c.CanPlayerEndTurn(5, 2));
         }},
    {.Name = "PausedWithdrawsEveryPermissionOfEveryPlayer",
     .Prepare =
         [](auto& c) {
             for (const TPlayerID playerID : {2u, 3u}) {
                 c.DoSetCanPlayerRollDice(5, playerID, true);
                 c.DoSetCanPlayerBuild(5, playerID, true);
                 c.DoSetCanPlayerEndTurn(5, playerID, true);
                 c.DoSetCanPlayerChooseTerminal(5, playerID, true);
                 c.DoSetCanPlayerSetItinerary(5, playerID, true);
                 c.DoSetCanPlayerMove(5, playerID, true);
             }
         },
     .Reply = "SID 5 STATUS paused;",
     .Check =
         [](auto& c) {
             for (const TPlayerID playerID : {2u, 3u}) {
                 EXPECT_FALSE(c.IsPlayerActive(5, playerID)) << playerID;
                 EXPECT_FALSE(c.CanPlayerRollDice(5, playerID)) << playerID;
                 EXPECT_FALSE(c.CanPlayerBuild(5, playerID)) << playerID;
                 EXPECT_FALSE(c.CanPlayerEndTurn(5, playerID)) << playerID;
                 EXPECT_FALSE(c.CanPlayerChooseTerminal(5, playerID)) << playerID;
                 EXPECT_FALSE(c.CanPlayerSetItinerary(5, playerID)) << playerID;
                 EXPECT_FALSE(c.CanPlayerMove(5, playerID)) << playerID;
             }
         }},
    {.Name = "PlayersOfAnotherSessionChangeNothing",
     .Prepare =
         [](auto& c) {
             c.DoSetSessionExists(6, true);
             c.DoSetPlayerExists(6, 4, true);
         },
     .Reply = "SID 6 PLAYERS 9;",
     .Check =
         [](auto& c) {
             EXPECT_TRUE(c.HasSessionPlayer(6, 4));
             EXPECT_FALSE(c.HasSessionPlayer(6, 9));
         }},
    {.Name = "SessionDisconnected",
     .Prepare = [](auto& c) { c.DoSetSessionConnected(5, true); },
     .Reply = "SID 5 DISCONNECT OK;",
     .Check = [](auto& c) { EXPECT_FALSE(c.IsSessionConnected(5)); }},
    {.Name = "DisconnectWithoutOkChangesNothing",
     .Prepare = [](auto& c) { c.DoSetSessionConnected(5, true); },
     .Reply = "SID 5 DISCONNECT;",
     .Check = [](auto& c) { EXPECT_TRUE(c.IsSessionConnected(5)); }},
    {.Name = "SessionInfoWithFewerPlayersAsksForTheList",
     .Reply = "SID 5 QINFO \"Game\" 2026-01-02T03:04:05Z \"\" 1 0 0 1 6 0 1 0 0 x 0 0 0 0 0;",
     .Sent = {"SID 5 ?PLAYERS;"}},
    {.Name = "SessionInfoWithEveryCachedPlayerAsksNothing",
     .Reply = "SID 5 QINFO \"Game\" 2026-01-02T03:04:05Z \"\" 1 0 0 2 6 0 1 0 0 x 0 0 0 0 0;"},
    // After a restart the player on turn before it is on turn again: nothing but the status tells it.
    {.Name = "SessionInfoOfAStartAsksForTheStatus",
     .Prepare = [](auto& c) { c.DoSetSessionInfoLoaded(5, true); },
     .Reply = "SID 5 QINFO \"Game\" 2026-01-02T03:04:05Z \"\" 1 0 0 2 6 0 1 0 0 x 0 0 0 0 0;",
     .Sent = {"SID 5 ?STATUS;"}},
    // A stop changes no player: only the status tells the window that nobody is on turn any more.
    {.Name = "SessionInfoOfAStopAsksForTheStatus",
     .Prepare =
         [](auto& c) {
             c.DoSetSessionInfoLoaded(5, true);
             c.DoSetSessionRunning(5, true);
             c.DoSetBuildingStage(5, true);
         },
     .Reply = "SID 5 QINFO \"Game\" 2026-01-02T03:04:05Z \"\" 0 0 0 2 6 0 1 1 0 3 0 0 0 0 0;",
     .Check = [](auto& c) { EXPECT_FALSE(c.IsSessionRunning(5)); },
     .Sent = {"SID 5 ?STATUS;"}},
    // Only the game this window shows asks for its status: another game's start is no concern of it.
    {.Name = "SessionInfoOfAnotherGamesStartAsksNothing",
     .Prepare =
         [](auto& c) {
             c.DoSetSessionExists(6, true);
             c.DoSetSessionInfoLoaded(6, true);
         },
     .Reply = "SID 6 QINFO \"Game\" 2026-01-02T03:04:05Z \"\" 1 0 0 2 6 0 0 0 0 x 0 0 0 0 0;",
     .Check = [](auto& c) { EXPECT_TRUE(c.IsSessionRunning(6)); }},
    {.Name = "SessionInfoOfARunningGameAsksNothing",
     .Prepare =
         [](auto& c) {
             c.DoSetSessionInfoLoaded(5, true);
             c.DoSetSessionRunning(5, true);
         },
     .Reply = "SID 5 QINFO \"Game\" 2026-01-02T03:04:05Z \"\" 1 0 0 2 6 0 1 0 0 x 0 0 0 0 0;"},
    {.Name = "SessionInfoWithoutAStageAsksWhetherTheGameEnded",
     .Prepare = [](auto& c) { c.DoSetOperatingStage(5, true); },
     .Reply = "SID 5 QINFO \"Game\" 2026-01-02T03:04:05Z \"\" 1 0 0 2 6 0 1 0 0 x 0 0 0 0 0;",
     .Sent = {"SID 5 ?STATUS;"}},
    {.Name = "SessionInfoOfAnEndedGameAsksNothing",
     .Prepare =
         [](auto& c) {
             c.DoSetOperatingStage(5, true);
             c.DoSetSessionFinished(5, true);
         },
     .Reply = "SID 5 QINFO \"Game\" 2026-01-02T03:04:05Z \"\" 1 0 0 2 6 0 1 0 0 x 0 0 0 0 0;"},
    {.Name = "SessionChangeNotice", .Reply = "NOTICE SID 5 CHANGE;", .Sent = {"SID 5 ?QINFO"}},
    {.Name = "RulesChangeNotice", .Reply = "SID 5 NOTICE RULESCHANGE;", .Sent = {"SID 5 ?RULES"}},
    // player replies
    {.Name = "NextSwitchPlansAndOffers",
     .Reply = "SID 5 PLAYERID 2 NEXTSWITCH 111 112 CONTINUE 113 122;",
     .Check =
         [](auto& c) {
             EXPECT_EQ(PlannedTiles(c, 5, 2), (std::vector<TTileID>{111, 112}));
             EXPECT_EQ(c.GetTargetTileCount(5, 2), 2u);
             EXPECT_TRUE(c.IsTargetTile(5, 2, 113));
             EXPECT_TRUE(c.IsTargetTile(5, 2, 122));
         }},
    {.Name = "NextSwitchStopsAtTheEndTerminal",
     .Prepare =
         [](auto& c) {
             c.DoSetEndTerminalOption(5, TTerminal(TileNumberFromInteger(23), 112));
             c.DoSetTargetTile(5, 2, 144, true);
         },
     .Reply = "SID 5 PLAYERID 2 NEXTSWITCH 111 112 113 CONTINUE 122;",
     .Check =
         [](auto& c) {
             EXPECT_EQ(PlannedTiles(c, 5, 2), (std::vector<TTileID>{111, 112}));
             EXPECT_EQ(c.GetTargetTileCount(5, 2), 0u) << "no candidates read";
         }},
    {.Name = "NextSwitchContinueChangesNothing",
     .Prepare =
         [](auto& c) {
             c.DoSetPlannedItineraryTile(5, 2, 0, 111);
             c.DoSetTargetTile(5, 2, 144, true);
         },
     .Reply = "SID 5 PLAYERID 2 NEXTSWITCH CONTINUE 122;",
     .Check =
         [](auto& c) {
             EXPECT_EQ(PlannedTiles(c, 5, 2), std::vector<TTileID>{111});
             EXPECT_TRUE(c.IsTargetTile(5, 2, 144));
             EXPECT_FALSE(c.IsTargetTile(5, 2, 122));
         }},
    {.Name = "NoAllowanceClearsTheFirstDie",
     .Prepare =
         [](auto& c) {
             c.DoSetPlayerDie(5, 2, 0, 4);
             c.DoSetPlayerBuildingAllowance(5, 2, 3);
         },
     .Reply = "SID 5 PLAYERID 2 ALLOWANCE 0;",
     .Check =
         [](auto& c) {
             EXPECT_EQ(c.GetPlayerDie(5, 2, 0), 0);
             EXPECT_EQ(c.GetPlayerBuildingAllowance(5, 2), 0);
         }},
    {.Name = "AllowanceKeepsTheDice",
     .Prepare = [](auto& c) { c.DoSetPlayerDie(5, 2, 0, 4); },
     .Reply = "SID 5 PLAYERID 2 ALLOWANCE 5;",
     .Check =
         [](auto& c) {
             EXPECT_EQ(c.GetPlayerDie(5, 2, 0), 4);
             EXPECT_EQ(c.GetPlayerBuildingAllowance(5, 2), 5);
         }},
    {.Name = "ActivePlayerConnectedAsksTheStatus",
     .Prepare = [](auto& c) { c.DoSetPlayerConnected(5, 2, false); },
     .Reply = "SID 5 PLAYERID 2 CONNECT OK;",
     .Check = [](auto& c) { EXPECT_TRUE(c.IsPlayerConnected(5, 2)); },
     .Sent = {"SID 5 ?STATUS;"}},
    {.Name = "ConnectWithoutOkChangesNothing",
     .Prepare = [](auto& c) { c.DoSetPlayerConnected(5, 2, false); },
     .Reply = "SID 5 PLAYERID 2 CONNECT;",
     .Check = [](auto& c) { EXPECT_FALSE(c.IsPlayerConnected(5, 2)); }},
    {.Name = "PlayerDisconnected",
     .Reply = "SID 5 PLAYERID 2 DISCONNECT;",
     .Check = [](auto& c) { EXPECT_FALSE(c.IsPlayerConnected(5, 2)); }},
    {.Name = "TurnDoneAsksTheStatus",
     .Prepare = [](auto& c) { c.DoSetPlayerBuildingAllowance(5, 2, 4); },
     .Reply = "SID 5 PLAYERID 2 DONE;",
     .Check = [](auto& c) { EXPECT_EQ(c.GetPlayerBuildingAllowance(5, 2), 0); },
     // The session's information counts the round that the turn may have ended.
     .Sent = {"SID 5 ?STATUS; SID 5 ?QINFO;"}},
    {.Name = "TrainPosition",
     .Prepare =
         [](auto& c) {
             for (const TTileID tileID : {121u, 122u, 123u})
                 c.UpdatePlayerItineraryItem(5, 2, static_cast<int32_t>(tileID - 121), tileID);
         },
     .Reply = "SID 5 PLAYERID 2 POS 122;",
     .Check = [](auto& c) { EXPECT_EQ(c.GetPlayerTrainItem(5, 2), 122u); }},
    // The answer to the question: the tile, then the bearing of the train's side, which is no tile.
    {.Name = "TrainPositionAndBearing",
     .Prepare = [](auto& c) { ItineraryOfThree(c, 149); },
     .Reply = "SID 5 PLAYERID 2 POS 149 150;",
     .Check = [](auto& c) { EXPECT_EQ(c.GetPlayerTrainItem(5, 2), 149u); }},
    // The answer to this client's own move lists the tiles passed, the one the train left first: the train
    // stands on the last, and what the move changed beside its place (allowance, permissions, a payout) is
    // asked for.
    {.Name = "OwnMoveStopsOnTheLastTilePassed",
     .Prepare = [](auto& c) { ItineraryOfThree(c, 121, 121); },
     .Reply = "SID 5 PLAYERID 2 POS 121 122 123 COST 2 DIR 90;",
     .Check = [](auto& c) { EXPECT_EQ(c.GetPlayerTrainItem(5, 2), 123u); },
     .Sent = {"SID 5 PLAYERID 2 ?QINFO; SID 5 ?STATUS;"}},
    {.Name = "OwnMoveThatCouldNotStartStaysPut",
     .Prepare = [](auto& c) { ItineraryOfThree(c, 121, 122); },
     .Reply = "SID 5 PLAYERID 2 POS 122 COST 0 DIR 90;",
     .Check = [](auto& c) { EXPECT_EQ(c.GetPlayerTrainItem(5, 2), 122u); },
     .Sent = {"SID 5 PLAYERID 2 ?QINFO; SID 5 ?STATUS;"}},
    // Another client moved player 2's train: the server's direct update of the player tells where it stands,
    // and the status what the update leaves out of the player on turn (its dice and allowances).
    {.Name = "AnotherClientsMoveMovesTheTrain",
     .Prepare =
         [](auto& c) {
             for (const TTileID tileID : {121u, 122u, 123u})
                 c.UpdatePlayerItineraryItem(5, 2, static_cast<int32_t>(tileID - 121), tileID);
             c.DoSetPlayerTrainPosition(5, 2, 121);
         },
     .Reply = "FROM 0 SID 5 PLAYERID 2 QINFO \"Bob\" #FF0000 #0000FF 30 4 7 123 0 1 0 0 0;",
     .Check = [](auto& c) { EXPECT_EQ(c.GetPlayerTrainItem(5, 2), 123u); },
     .Sent = {"SID 5 PLAYERID 2 ?JOINTVENTURE; SID 5 ?STATUS; SID 5 ?QINFO;"}},
    // The itinerary was chosen after this client joined: the train cannot stand on what the cache holds.
    {.Name = "AnotherClientsMoveAlongAnUnknownItineraryAsksForIt",
     .Reply = "FROM 0 SID 5 PLAYERID 3 QINFO \"Cyd\" #FF0000 #0000FF 30 4 7 123 0 1 0 0 0;",
     .Check = [](auto& c) { EXPECT_EQ(c.GetPlayerTrainItem(5, 3), 0u); },
     .Sent = {"SID 5 PLAYERID 3 ?JOINTVENTURE; SID 5 PLAYERID 3 ?ITINERARY; SID 5 PLAYERID 3 ?POS;"}},
    // The server lists all partners: those that are no other player of the session are passed over.
    {.Name = "JointVenturePartnersAreTheListedPlayers",
     .Prepare = [](auto& c) { c.DoSetPlayerJointVenturePartners(5, 3, {2}); },
     .Reply = "SID 5 PLAYERID 2 JOINTVENTURE 3 9 2 3 x;SID 5 PLAYERID 3 JOINTVENTURE;",
     .Check =
         [](auto& c) {
             EXPECT_EQ(c.GetJointVenturePartners(5, 2).TakeRest(), std::vector<TPlayerID>{3});
             EXPECT_EQ(c.GetJointVenturePartners(5, 3).TakeRest(), std::vector<TPlayerID>{});
         }},
    {.Name = "ItineraryClearedStartsAtTheCommonStart",
     .Prepare =
         [](auto& c) {
             c.DoSetStartTerminalOption(5, TTerminal(TileNumberFromInteger(23), 111));
             PlanAndConfirm(c, 2);
         },
     .Reply = "SID 5 PLAYERID 2 ITINERARY CLEAR;",
     .Check =
         [](auto& c) {
             EXPECT_EQ(c.GetPlayerItineraryCount(5, 2), 0) << "no step";
             EXPECT_EQ(c.GetPlayerItineraryItem(5, 2, 0).TileID, 111u);
             EXPECT_EQ(c.GetPlayerItineraryItem(5, 2, 1).TileID, 0u);
         }},
    {.Name = "ConfirmedItineraryEndsThePermission",
     .Prepare = [](auto& c) { c.DoSetCanPlayerSetItinerary(5, 2, true); },
     .Reply = "SID 5 PLAYERID 2 ITINERARY FROM 11 TO 22 LINE 111 112 COST 4;",
     .Check =
         [](auto& c) {
             EXPECT_FALSE(c.CanPlayerSetItinerary(5, 2));
             EXPECT_EQ(c.GetPlayerItineraryCount(5, 2), 1) << "one step";
             EXPECT_EQ(c.GetPlayerItineraryItem(5, 2, 1).TileID, 112u);
         }},
    {.Name = "DeclarationRefused",
     .Reply = "SID 5 PLAYERID 2 DECLARE ERROR \"Not yet.\";",
     .Toasts = {"1 Not yet."}},
    {.Name = "DeclarationTaken", .Reply = "SID 5 PLAYERID 2 DECLARE OK;"},
    {.Name = "RaceTerminalsTaken",
     .Prepare =
         [](auto& c) {
             c.DoSetPlayerStartTerminal(5, 2, kTown23At133);
             c.DoSetPlayerEndTerminal(5, 2, kMine45At111);
         },
     .Reply = std::string("SID 5 PLAYERID 2 TERMINAL ") + kTerminals + " OK;",
     .Check =
         [](auto& c) {
             EXPECT_EQ(c.GetStartTerminalOption(), kTown23At133);
             EXPECT_EQ(c.GetEndTerminalOption(), kMine45At111);
             EXPECT_TRUE(c.IsPlayerRacing(5, 2));
         },
     .Sent = {"SID 5 ?STATUS;"}},
    {.Name = "SessionOffersTerminals",
     .Reply = std::string("SID 5 TERMINAL ") + kTerminals + ";",
     .Check =
         [](auto& c) {
             EXPECT_EQ(c.GetStartTerminalOption(), kTown23At133);
             EXPECT_EQ(c.GetEndTerminalOption(), kMine45At111);
         },
     .Sent = {"SID 5 ?STATUS;"}},
    {.Name = "RefusedTerminalsClearEveryItinerary",
     .Prepare =
         [](auto& c) {
             PlanAndConfirm(c, 2);
             PlanAndConfirm(c, 3);
         },
     .Reply = std::string("SID 5 PLAYERID 2 TERMINAL ") + kTerminals + " ERROR \"Too far.\";",
     .Check =
         [](auto& c) {
             for (const TPlayerID playerID : {2u, 3u}) {
                 EXPECT_EQ(c.GetPlannedItineraryCount(5, playerID), 0u) << playerID;
                 EXPECT_EQ(c.GetPlayerItineraryCount(5, playerID), 0) << playerID;
                 EXPECT_EQ(c.GetTargetTileCount(5, playerID), 0u) << playerID;
             }
             EXPECT_FALSE(c.IsPlayerRacing(5, 2));
         },
     .Sent = {"SID 5 ?STATUS;"},
     .Toasts = {"1 Too far."}},
    {.Name = "TerminalsRefusedAsTheServerWordsIt",
     .Reply = std::string("SID 5 PLAYERID 2 TERMINAL ERROR ") + kTerminals + " ERROR \"Too far.\";",
     .Check =
         [](auto& c) {
             EXPECT_EQ(c.GetStartTerminalOption(), kTown23At133);
             EXPECT_EQ(c.GetEndTerminalOption(), kMine45At111);
             EXPECT_FALSE(c.IsPlayerRacing(5, 2));
         },
     .Sent = {"SID 5 ?STATUS;"},
     .Toasts = {"1 Too far."}},
    {.Name = "TerminalOkChangesNothing",
     .Reply = "SID 5 PLAYERID 2 TERMINAL OK;",
     .Check = [](auto& c) { EXPECT_EQ(c.GetStartTerminalOption(), TTerminal()); }},
    {.Name = "FerriesListedAreHeldTheRestReleased",
     .Prepare =
         [](auto& c) {
             TwoFerryLines(c);
             c.DoReleaseFerry(5, 2, kFerry30, true);
         },
     .Reply = "SID 5 PLAYERID 2 FERRIES 2 1;",
     .Check =
         [](auto& c) {
             EXPECT_TRUE(c.IsFerryOwnedByPlayer(5, 2, kFerry21));
             EXPECT_FALSE(c.IsFerryOwnedByPlayer(5, 2, kFerry30));
         }},
    {.Name = "NoFerriesReleasesEveryLine",
     .Prepare =
         [](auto& c) {
             TwoFerryLines(c);
             c.DoReleaseFerry(5, 2, kFerry21, true);
             c.DoReleaseFerry(5, 2, kFerry30, true);
         },
     .Reply = "SID 5 PLAYERID 2 FERRIES;",
     .Check =
         [](auto& c) {
             EXPECT_FALSE(c.IsFerryOwnedByPlayer(5, 2, kFerry21));
             EXPECT_FALSE(c.IsFerryOwnedByPlayer(5, 2, kFerry30));
         }},
    // map replies
    {.Name = "LabelsCountUp",
     .Reply = "MAP 3 Patch LABELS " + Label("North", 1, 2) + " " + Label("South", 3, 4) + ";",
     .Check =
         [](auto& c) {
             EXPECT_EQ(c.GetMapLabelCount(kPatch), 2);
             EXPECT_EQ(c.GetMapLabelName(kPatch, 0), "North");
             EXPECT_EQ(c.GetMapLabelAnchor(kPatch, 1), (TPointF{3.0F, 4.0F}));
         }},
    {.Name = "PrebuiltTrack",
     .Reply = "MAP 3 Patch TRACKS right 111 topleft 122;",
     .Check =
         [](auto& c) {
             EXPECT_TRUE(c.HasMapPrebuiltTrack(kPatch, 111, mdRight));
             EXPECT_TRUE(c.HasMapPrebuiltTrack(kPatch, 122, mdTopLeft));
             EXPECT_FALSE(c.HasMapPrebuiltTrack(kPatch, 111, mdTopLeft));
         }},
    {.Name = "Streams",
     .Reply = "MAP 3 Patch STREAMS bottomleft 112;",
     .Check = [](auto& c) { EXPECT_TRUE(c.HasMapStream(kPatch, 112, mdBottomLeft)); }},
    {.Name = "MapsKnowTheirNeighbours",
     .Reply = "MAPS 4 Beta;",
     .Check = [](auto& c) { EXPECT_EQ(c.FindMap("Beta")->GetNeighbour(111, mdRight), 112u); }},
    {.Name = "CoordinatesWithoutGroupsStillLinkTheTiles",
     .Prepare =
         [](auto& c) {
             for (const auto& [id, x] : {std::pair{1u, 10.0}, std::pair{2u, 11.0}}) {
                 TTolvaneData::TMapTile tile = TTolvaneData::TMapTile::Create(id);
                 tile.PosX = x;
                 tile.PosY = 10.0;
                 c.AddTile(tile);
             }
             ASSERT_EQ(c.GetNeighbourDirection(1, 2), mdNone) << "not linked yet";
         },
     .Reply = "COORD;",
     .Check = [](auto& c) { EXPECT_EQ(c.GetNeighbourDirection(1, 2), mdRight); }},
};

INSTANTIATE_TEST_SUITE_P(Replies, ReplyTest, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.Name); });

// The start time is the delay from now, to the millisecond, wherever the client is, also in the hour that
// autumn repeats; no delay, no start time.
TEST(SessionStartTest, StartDelayCountsFromNow) {
    struct Case {
        const char* Delay;
        double Milliseconds; // 0: no start time
    };
    // The second moment lies in central Europe's repeated autumn hour (02:30 summer time).
    for (const TDateTime now :
         {EncodeDateTime(2026, 3, 4, 5, 6, 7), EncodeDateTime(2026, 10, 25, 0, 30, 0)}) {
        TEventQueue queue;
        TPrivateSettings settings;
        TFakeTransportClient client(queue, [now] { return now; });
        client.RegisterReplyHandlers();
        client.DoSetSessionExists(4, true);
        for (const char* zone : {"UTC0", kCentralEurope, "EST5EDT,M3.2.0,M11.1.0", "NZST-12"}) {
            const TScopedTimeZone timeZone(zone);
            for (const Case& c :
                 {Case{"2.5", 2500}, Case{"0", 0}, Case{"0.0016", 2}, Case{"0.0025", 2}, Case{"-3", 0}}) {
                SCOPED_TRACE(FormatDateTime(now) + " UTC, " + zone + ", delay " + c.Delay);
                client.DoSetSessionStartTime(4, 1.0);
                client.ReceiveText(
                    Format("SID 4 QINFO \"Nord\" 2026-01-02T03:04:05Z \"\" 0 %0:s 1 2 6 0 0 0 0 x 0 0 0 0 0;",
                           {c.Delay}));
                if (c.Milliseconds > 0) {
                    EXPECT_NEAR(client.GetSessionStartTimeUTC(4), now + c.Milliseconds / kMillisecondsPerDay,
                                1e-9);
                    EXPECT_TRUE(client.IsSessionStarting(4));
                } else {
                    EXPECT_DOUBLE_EQ(client.GetSessionStartTime(4), 0.0);
                    EXPECT_FALSE(client.IsSessionStarting(4));
                }
            }
        }
    }
}

// ---- SQL export ---------------------------------------------------------------------------------------

TEST_F(MapRepliesTest, SqlExport) {
    EXPECT_EQ(client.ExportMapAsSQL("nowhere"), "");
    TGameMap& map = *client.FindMap(kPatch);
    // A map of two tiles keeps the script short.
    for (TTileID tileID = 100; tileID <= 144; ++tileID)
        if (tileID != 111 && tileID != 112) map.SetHasTile(tileID, false);
    client.SetMapTileName(kPatch, 111, "O'Hara");
    client.SetMapTerrain(kPatch, 111, TTerrainTypes({ttLand, ttTown, ttJunctionStation}));
    client.SetMapCountryBorder(kPatch, 112, mdLeft, true);
    client.SetMapRiver(kPatch, 112, mdLeft, true);
    client.SetMapTileNumbers(kPatch, 111, TTileNumbers({TileNumberFromInteger(23)}));
    // None of these is part of the script.
    client.SetMapPrebuiltTrack(kPatch, 111, mdRight, true);
    client.AddMapFerryTile(kPatch, {2, 1}, 112, mdRight);
    client.SetMapLabelCount(kPatch, 1);
    client.SetMapLabelName(kPatch, 0, "North");
    client.SetMapSpecialDestinationName(kPatch, TileNumberFromInteger(45, true), "Mine");
    client.SetMapFlag(kPatch, "<svg/>");
    client.SetMapTerritorial(kPatch, 112, false);
    const std::string script = client.ExportMapAsSQL(kPatch);
    EXPECT_EQ(
        script,
        "BEGIN TRANSACTION;\n"
        "INSERT OR IGNORE INTO name (name) VALUES ('Patch');\n"
        "INSERT OR IGNORE INTO name (name) VALUES ('O''Hara');\n"
        "INSERT OR IGNORE INTO map (name) VALUES ('Patch');\n"
        "DELETE FROM line WHERE mapid=(SELECT id FROM map WHERE name='Patch');\n"
        "DELETE FROM destination WHERE layoutid IN (SELECT id FROM layout WHERE mapid=(SELECT id FROM map "
        "WHERE name='Patch'));\n"
        "INSERT INTO layouts (map, coordinate, terrain, name) VALUES ('Patch', '1,1', 'Town', 'O''Hara');\n"
        "INSERT INTO layouts (map, coordinate, terrain, name) VALUES ('Patch', '2,1', 'Land', NULL);\n"
        "INSERT INTO rivers (map, coordinate, side) VALUES ('Patch', '2,1', 'mdLeft');\n"
        "INSERT INTO borders (map, coordinate, side) VALUES ('Patch', '2,1', 'mdLeft');\n"
        "INSERT INTO destinations (map, coordinate, specialdestination, number) VALUES ('Patch', '1,1', 0, "
        "23);\n"
        "COMMIT;\n");
}

// Names come from the server and may hold any byte; a NUL would let the rest of a line join the next.
TEST_F(MapRepliesTest, SqlExportLeavesNoNulByteInAName) {
    using namespace std::string_literals;
    client.SetMapTileName(kPatch, 111, "O'\0); DROP TABLE map; --"s);
    const std::string script = client.ExportMapAsSQL(kPatch);
    EXPECT_EQ(script.find('\0'), std::string::npos);
    EXPECT_NE(script.find("VALUES ('O''); DROP TABLE map; --');"), std::string::npos)
        << script.substr(0, 300);
}

// ---- presentation helpers -----------------------------------------------------------------------------

TEST_F(RepliesTest, ContrastColour) {
    EXPECT_EQ(client.GetContrastColor(0x000000), 0xFFFFFFu);
    EXPECT_EQ(client.GetContrastColor(0xFFFFFF), 0u);
    EXPECT_EQ(client.GetContrastColor(0x808080), 0u) << "brightness exactly 128";
    EXPECT_EQ(client.GetContrastColor(0x7F7F7F), 0xFFFFFFu);
}

TEST_F(RepliesTest, NewPlayerColourIsApartFromTheOthers) {
    ActiveSession(5, {});
    const uint32_t first = client.NewPlayerColor();
    EXPECT_LE(first, 0xFFFFFFu);
    EXPECT_NE(first, 0u) << "a drawn colour, never the empty slot after the palette";
    ActiveSession(5, {2, 3});
    client.DoSetPlayerColor1(5, 2, 0x0000FF);
    client.DoSetPlayerColor1(5, 3, 0xFF0000);
    const uint32_t color = client.NewPlayerColor();
    EXPECT_NE(color, 0x0000FFu);
    EXPECT_NE(color, 0xFF0000u);
}

TEST(ExceptionReportTest, TypeAndMessageOrTheStack) {
    const std::runtime_error error("disk full");
    EXPECT_EQ(ExceptionReportText(&error), "std::runtime_error: disk full");
    const std::string stack = ExceptionReportText(nullptr);
    EXPECT_FALSE(stack.empty());
    EXPECT_LE(std::count(stack.begin(), stack.end(), '\n'), 20);
}

} // namespace
} // namespace tolvane
