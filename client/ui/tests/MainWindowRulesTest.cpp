// The main window's decisions over a cached game state, without any widget.

#include "client/ui/MainWindowRules.h"

#include "client/net/tests/CacheFixture.h"
#include "client/net/tests/ClientTestSupport.h"
#include "client/ui/ConnectPanel.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace tolvane {
namespace {

using testing::TClientTest;

// Checks the functions that decide what the main window enables, asks and shows, by writing a game
// state straight into the client's cache and comparing the results. The fixture supplies a client;
// its helpers index the session's action states by name and set up the usual session, in which
// player 7 is active and connected. Most tests run a table of cases. In some the state builds up
// from step to step, so their order matters, while others rewrite or clear what they depend on for
// each case. Functions that need no client are tested without the fixture.
class MainWindowRulesTest : public TClientTest {
protected:
    // Indexes the states by name, so the tests do not depend on their order. Looking up a name
    // with [] adds a default entry when it is not there, so the names used in the tests must match
    // those of SessionActionStates exactly.
    std::map<std::string, TActionState> States(TSessionID sessionID) {
        std::map<std::string, TActionState> states;
        for (const TActionState& state : SessionActionStates(client, sessionID))
            states[state.Name] = state;
        return states;
    }
    // Player 7 is the active player of session 1 and is played from this client.
    void ActivePlayer() {
        ActiveSession(1, {7, 8});
        // Being active and being connected are separate flags: a test that needs only one of them
        // sets it itself instead of calling this helper.
        client.DoSetPlayerActive(1, 7, true);
        client.DoSetPlayerConnected(1, 7, true);
    }
};

// One table over three states of the session: what each session action shows.
TEST_F(MainWindowRulesTest, SessionActionTable) {
    ActiveSession(1, {7, 8});
    // Session 99 was never put into the cache. The full list of 21 states still comes back, with
    // each action disabled, rather than an empty list.
    const auto unknown = States(99);
    ASSERT_EQ(unknown.size(), 21u);
    for (const auto& [name, state] : unknown) {
        EXPECT_FALSE(state.Enabled) << name;
        // The two toggles report a definite "not checked" even for an unknown session; the other
        // actions have no check mark, so their value stays empty.
        if (name == "ActionGameToggleConnect" || name == "ActionGameToggleRunning")
            EXPECT_EQ(state.Checked, std::optional<bool>(false)) << name;
        else
            EXPECT_FALSE(state.Checked.has_value()) << name;
    }

    // Known but not connected: only what needs the session alone.
    auto listed = States(1);
    for (const char* name : {"ActionGameChangeActivePlayer", "ActionGameConnect", "ActionGameInfo",
                             "ActionGameModifyPlayer", "ActionGamePlayers", "ActionGameToggleConnect"})
        EXPECT_TRUE(listed[name].Enabled) << name;
    for (const char* name : {"ActionGameDisconnect", "ActionGameRename", "ActionGameStart", "ActionGameStop",
                             "ActionViewToggleChatPanel", "ActionGameToggleRunning", "ActionGameDelete"})
        EXPECT_FALSE(listed[name].Enabled) << name;

    // Connected, ready to start, exclusive.
    client.DoSetPlayerConnected(1, 7, true); // this client plays in the session
    // This step shows the joint effect of being connected, startable and exclusive; it does not
    // tell which flag enables which action.
    client.DoSetSessionCanStart(1, true);
    client.DoSetSessionExclusive(1, true);
    auto ready = States(1);
    // Connect and Disconnect change places with the connection, and the toggle's check mark
    // follows it.
    EXPECT_FALSE(ready["ActionGameConnect"].Enabled);
    EXPECT_EQ(ready["ActionGameToggleConnect"].Checked, std::optional<bool>(true));
    for (const char* name :
         {"ActionGameDisconnect", "ActionGameRename", "ActionGameSessionOptions", "ActionGameStart",
          "ActionGameToggleRunning", "ActionOtherSendChatMessage", "ActionViewToggleChatPanel",
          "ActionViewToggleGamePlayPanel", "ActionGameDelete"})
        EXPECT_TRUE(ready[name].Enabled) << name;
    EXPECT_FALSE(ready["ActionGameStop"].Enabled);
    EXPECT_EQ(ready["ActionGameToggleRunning"].Checked, std::optional<bool>(false));
    EXPECT_FALSE(ready["ActionViewFindTrain"].Enabled) << "not in the operating stage";

    // Running in the operating stage.
    client.DoSetSessionRunning(1, true);
    client.DoSetOperatingStage(1, true);
    auto running = States(1);
    // The permission to start is still set from the step before, so a running session overrides
    // it: Start goes off and Stop comes on.
    EXPECT_FALSE(running["ActionGameStart"].Enabled);
    EXPECT_TRUE(running["ActionGameStop"].Enabled);
    EXPECT_EQ(running["ActionGameToggleRunning"].Checked, std::optional<bool>(true));
    EXPECT_TRUE(running["ActionViewFindTrain"].Enabled);

    // A finished game, also one that the server's restart left waiting, is not started again; its board
    // can still be looked at.
    client.DoSetSessionRunning(1, false);
    // The permission to start remains set here too and the session no longer runs, yet the
    // finished flag keeps both ways of starting it disabled.
    client.DoSetSessionFinished(1, true);
    auto finished = States(1);
    EXPECT_FALSE(finished["ActionGameStart"].Enabled);
    EXPECT_FALSE(finished["ActionGameToggleRunning"].Enabled);
    EXPECT_TRUE(finished["ActionViewToggleGamePlayPanel"].Enabled);
}

// The session actions that depend on the map and the stage; each row adds to the rows before it.
TEST_F(MainWindowRulesTest, SessionActionsOnTheMapAndInTheStages) {
    using testing::HexTile;
    using testing::kPatch;
    ActiveSession(1, {7, 8}, true);
    // Change may be empty, which leaves the state as it is. Enabled names only the actions that
    // the row checks, not the whole list.
    struct TCase {
        const char* Name;
        std::function<void()> Change;
        std::map<std::string, bool> Enabled;
    };
    // The rows share one session and must stay in this order. The last one, for example,
    // disconnects while the town, the special destination and the building stage are all still in
    // place, which shows that the connection is needed as well.
    const TCase cases[] = {
        {"not connected",
         {},
         {{"ActionGameMaps", false},
          {"ActionGameDeclareBuildingStageClosed", false},
          {"ActionViewFindTown", false},
          {"ActionViewShowSpecialDestination", false}}},
        {"connected, nothing built, no town, before the building stage",
         [&] { client.DoSetPlayerConnected(1, 7, true); },
         {{"ActionGameMaps", true},
          {"ActionGameDeclareBuildingStageClosed", false},
          {"ActionViewFindTown", false},
          {"ActionViewShowSpecialDestination", false}}},
        // The server refuses another map only once a player has built.
        {"the map's own track",
         [&] {
             // This track belongs to no player, so another map may still be chosen. The check that
             // the track exists keeps the row from passing merely because nothing was laid.
             client.DoSetJointTrackBuilt(1, 0, 0, HexTile(1, 1), tdRightOutbound, true);
             EXPECT_TRUE(client.GetTrackSegments(1, true).MoveNext()) << "the track is there";
         },
         {{"ActionGameMaps", true}}},
        {"a player's track",
         [&] { client.DoSetPlayerTrackBuilt(1, 8, HexTile(2, 2), tdRightOutbound, true); },
         {{"ActionGameMaps", false}}},
        {"the building stage with no town left to connect",
         [&] { client.DoSetBuildingStage(1, true); },
         {{"ActionGameDeclareBuildingStageClosed", true}}},
        {"a town",
         [&] {
             // Must come after the building stage row, which relies on a map with no town left to
             // connect.
             client.SetMapTerrain(kPatch, HexTile(3, 3), TTerrainTypes({ttLand, ttTown}));
             client.SetMapTileNumbers(kPatch, HexTile(3, 3), TTileNumbers({tn23}));
         },
         {{"ActionViewFindTown", true}}},
        {"a special destination",
         [&] { client.SetMapSpecialDestinationName(kPatch, tni45, "Mine"); },
         {{"ActionViewShowSpecialDestination", true}}},
        {"disconnected again",
         [&] { client.DoSetPlayerConnected(1, 7, false); },
         {{"ActionGameDeclareBuildingStageClosed", false},
          {"ActionViewFindTown", false},
          {"ActionViewShowSpecialDestination", false}}},
    };
    for (const TCase& c : cases) {
        // Calling an empty std::function would throw, and the first row has no change.
        if (c.Change) c.Change();
        // Flushed before the states are read, so that pending events of one row do not run on into
        // the next.
        client.FlushGameEvents();
        auto states = States(1);
        for (const auto& [name, enabled] : c.Enabled)
            EXPECT_EQ(states[name].Enabled, enabled) << c.Name << ": " << name;
    }
}

TEST_F(MainWindowRulesTest, PlayerActionsOfThePositionAndOfTheControlledPlayer) {
    ActivePlayer();
    client.DoSetCanPlayerRollDice(1, 7, true);
    const std::vector<TActionState> controlled = PlayerActionStates(client, 1, 7, 0, true);
    // A controlled player yields 11 states against 4 for another client's player: the position's
    // four plus seven more, among them the plain ActionGameRollDice at index 9.
    ASSERT_EQ(controlled.size(), 11u);
    // The number in the name is the position on the panel, not the player's number: player 7 at
    // position 0 gives "Player0", and player 8 at position 1 gives "Player1".
    EXPECT_EQ(controlled[0], (TActionState{"ActionGameRollDicePlayer0", true, {}}));
    EXPECT_EQ(controlled[1], (TActionState{"ActionGameFinishTurnPlayer0", false, {}}));
    EXPECT_EQ(controlled[9], (TActionState{"ActionGameRollDice", true, {}}));
    // Another client's player: the position's actions stay off, whatever the player may do.
    client.DoSetCanPlayerRollDice(1, 8, true);
    // Player 8 may roll, but the last argument says that it is not controlled here, and that alone
    // keeps the action disabled.
    const std::vector<TActionState> other = PlayerActionStates(client, 1, 8, 1, false);
    ASSERT_EQ(other.size(), 4u);
    EXPECT_EQ(other[0], (TActionState{"ActionGameRollDicePlayer1", false, {}}));
    EXPECT_TRUE(PlayerActionStates(client, 1, 8, 6, false).empty()) << "positions past 5 change nothing";
}

TEST_F(MainWindowRulesTest, DefaultActionByPermission) {
    ActivePlayer();
    struct TCase {
        bool Roll, Build;
        int32_t Allowance;
        bool EndTurn;
        const char* Expected;
    };
    // The order of preference is roll, build, finish. Permission to build is not enough by itself:
    // with an allowance of 0 the third row falls through to finishing the turn. With no permission
    // at all the name is empty.
    const TCase cases[] = {
        {true, true, 5, true, "ActionGameRollDice"}, // roll beats build
        {false, true, 5, true, "ActionGameBuildTracks"},
        {false, true, 0, true, "ActionGameFinishTurn"}, // nothing left to build for
        {false, false, 0, false, ""},
    };
    for (const TCase& c : cases) {
        // All four values are written for every row, so these rows do not depend on each other.
        client.DoSetCanPlayerRollDice(1, 7, c.Roll);
        client.DoSetCanPlayerBuild(1, 7, c.Build);
        client.DoSetPlayerBuildingAllowance(1, 7, c.Allowance);
        client.DoSetCanPlayerEndTurn(1, 7, c.EndTurn);
        EXPECT_EQ(DefaultActionName(client, 1, 7), c.Expected) << c.Roll << c.Build << c.Allowance;
    }
    // The last row left every permission off. Rolling is allowed again so that the empty name can
    // only come from the player not being active.
    client.DoSetCanPlayerRollDice(1, 7, true);
    client.DoSetPlayerActive(1, 7, false);
    EXPECT_EQ(DefaultActionName(client, 1, 7), "") << "not the player's turn";
}

TEST_F(MainWindowRulesTest, FinishTurnQuestionListsWhatIsLostInItsOrder) {
    ActivePlayer();
    EXPECT_EQ(FinishTurnQuestion(client, 1, 7), "") << "nothing to lose asks nothing";
    // Rolling is permitted before building here, yet the question lists building first: the order
    // of the lines is fixed and does not follow the order of the calls.
    client.DoSetBuildingStage(1, true);
    client.DoSetCanPlayerRollDice(1, 7, true);
    client.DoSetCanPlayerBuild(1, 7, true);
    client.DoSetPlayerBuildingAllowance(1, 7, 12);
    EXPECT_EQ(FinishTurnQuestion(client, 1, 7),
              "If you finish your turn now, you'll lose the following benefit:\r\n"
              "\r\nYou may build tracks costing at most 12."
              "\r\nYou may roll the dice."
              "\r\n\r\nAre you sure you want to finish your turn?");
    // The permission to build and the allowance of 12 stay set; only the stage changes, and the
    // line about building disappears with it.
    client.DoSetBuildingStage(1, false);
    client.DoSetOperatingStage(1, true);
    client.DoSetCanPlayerMove(1, 7, true);
    client.DoSetPlayerMotionAllowance(1, 7, 3);
    EXPECT_EQ(FinishTurnQuestion(client, 1, 7),
              "If you finish your turn now, you'll lose the following benefit:\r\n"
              "\r\nYou may advance your train 3 spaces."
              "\r\nYou may roll the dice."
              "\r\n\r\nAre you sure you want to finish your turn?")
        << "building counts only in the building stage";
}

// Every benefit at once: move, itinerary, build, roll, with the race's places by name. The itinerary is
// offered only where one can join the race's terminals with a step on the player's own track: a player who
// cannot take part in the race (the play panel says why) is not told that it may choose one.
TEST_F(MainWindowRulesTest, FinishTurnQuestionWithEveryBenefit) {
    ActiveSession(1, {7, 8}, true);
    client.DoSetPlayerActive(1, 7, true);
    // Start, middle and end lie in a row from left to right, and aside touches start at its lower
    // right. A race from start to end therefore needs two pieces of track, while the piece to
    // aside leads away from it.
    const TTileID start = testing::HexTile(0, 0);
    const TTileID middle = client.GetNeighbourTile(start, mdRight);
    const TTileID end = client.GetNeighbourTile(middle, mdRight);
    const TTileID aside = client.GetNeighbourTile(start, mdBottomRight);
    // Tile 0 stands for no tile, so a neighbour beyond the map's edge would make the track below
    // meaningless; the test stops here instead.
    ASSERT_NE(end, 0u);
    ASSERT_NE(aside, 0u);
    client.SetMapTileName(testing::kPatch, start, "Aston");
    client.SetMapTileName(testing::kPatch, end, "Bury");
    client.SetMapTerrain(testing::kPatch, start, TTerrainTypes({ttLand, ttTown}));
    client.SetMapTerrain(testing::kPatch, end, TTerrainTypes({ttLand, ttTown}));
    client.DoSetStartTerminalOption(1, TTerminal(tn11, start));
    client.DoSetEndTerminalOption(1, TTerminal(tn66, end));
    client.DoSetBuildingStage(1, true);
    client.DoSetCanPlayerRollDice(1, 7, true);
    client.DoSetCanPlayerBuild(1, 7, true);
    client.DoSetPlayerBuildingAllowance(1, 7, 4);
    client.DoSetCanPlayerMove(1, 7, true);
    client.DoSetPlayerMotionAllowance(1, 7, 2);
    // Granted once and never withdrawn, so in the cases below only the track decides whether the
    // itinerary is offered.
    client.DoSetCanPlayerSetItinerary(1, 7, true);
    // A piece of track between a tile and its neighbour on the side, for the player.
    const auto lay = [&](TPlayerID player, TTileID from, TMapDirection side, bool built) {
        // A piece consists of two halves, one on each tile: the outbound direction on the first
        // and its counterpart across the shared edge on the neighbour. Both are set or cleared
        // together, since one half alone would not join the tiles.
        const TTrackDirection out = ToOutboundTrackDirection(side);
        client.DoSetPlayerTrackBuilt(1, player, from, out, built);
        client.DoSetPlayerTrackBuilt(1, player, client.GetNeighbourTile(from, side), AcrossEdge(out), built);
    };
    const std::string without = "If you finish your turn now, you'll lose the following benefit:\r\n"
                                "\r\nYou may advance your train 2 spaces."
                                "\r\nYou may build tracks costing at most 4."
                                "\r\nYou may roll the dice."
                                "\r\n\r\nAre you sure you want to finish your turn?";
    // Differs from the text above by the itinerary line alone, which stands between moving and
    // building.
    const std::string with = "If you finish your turn now, you'll lose the following benefit:\r\n"
                             "\r\nYou may advance your train 2 spaces."
                             "\r\nYou may choose an itinerary to participate in the race from Aston to Bury."
                             "\r\nYou may build tracks costing at most 4."
                             "\r\nYou may roll the dice."
                             "\r\n\r\nAre you sure you want to finish your turn?";
    // One edge between two tiles, given as a tile and the side on which its neighbour lies, with
    // the player who owns the track there.
    struct TPiece {
        TPlayerID Player;
        TTileID From;
        TMapDirection Side;
    };
    struct TCase {
        const char* Name;
        std::vector<TPiece> Track;
        bool Offered;
    };
    // Another player's track may be used, but at least one step of the way must be the player's
    // own. In the second case player 8 owns both steps and player 7 only the piece to aside, so
    // nothing is offered; in the third, player 7 owns start to middle and player 8 middle to end,
    // and the race is open.
    const TCase cases[] = {
        {"no track at all", {}, false},
        {"only the other player's track joins the terminals, the player's own lies aside",
         {{8, start, mdRight}, {8, middle, mdRight}, {7, start, mdBottomRight}},
         false},
        {"the player's own track joins the terminals with the other's",
         {{7, start, mdRight}, {8, middle, mdRight}},
         true},
        {"the other's track from the start, then the player's own to the end",
         {{8, start, mdRight}, {7, middle, mdRight}},
         true},
    };
    // Every case's track, and what the question says with it.
    const auto ask = [&](const std::string& offered) {
        // Before each case the pieces of all cases are cleared, so no track carries over from the
        // one before. After the loop the last case's track is still in place: player 8 from start
        // to middle, player 7 from middle to end.
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            for (const TCase& other : cases)
                for (const TPiece& piece : other.Track)
                    lay(piece.Player, piece.From, piece.Side, false);
            for (const TPiece& piece : c.Track)
                lay(piece.Player, piece.From, piece.Side, true);
            EXPECT_EQ(FinishTurnQuestion(client, 1, 7), c.Offered ? offered : without);
        }
    };
    ask(with);

    // The end terminal is a number two small towns carry: the question names both, as the play panel's
    // header does, and the player's own track reaching either of them opens the race.
    const TTileID mill = client.GetNeighbourTile(end, mdBottomRight);
    // The second town touches the end tile but no piece of track leads to it, so the cases reach
    // only the first of the two.
    ASSERT_NE(mill, 0u);
    client.SetMapTileName(testing::kPatch, mill, "Bury Mill");
    client.SetMapTerrain(testing::kPatch, mill, TTerrainTypes({ttLand, ttTown}));
    // Both towns get the same number, so a terminal given by that number alone fits either of
    // them.
    for (const TTileID town : {end, mill})
        client.FindMap(testing::kPatch)->SetTileNumbers(town, TTileNumbers{tn66});
    // Tile 0 leaves the terminal without a fixed place; the number then decides which towns are
    // meant.
    client.DoSetEndTerminalOption(1, TTerminal(tn66, 0));
    // Confirms that the session's common end terminal really has no tile. Otherwise the texts
    // below would be tested against a single town.
    ASSERT_EQ(client.GetCommonEndTerminal(1).TileID, 0u);
    const std::string toBoth = "If you finish your turn now, you'll lose the following benefit:\r\n"
                               "\r\nYou may advance your train 2 spaces."
                               "\r\nYou may choose an itinerary to participate in the race from Aston to "
                               "Bury / Bury Mill."
                               "\r\nYou may build tracks costing at most 4."
                               "\r\nYou may roll the dice."
                               "\r\n\r\nAre you sure you want to finish your turn?";
    SCOPED_TRACE("two towns");
    // The same four cases run again: which of them offer the race does not change, only the name
    // of its end, with the two towns joined by " / ".
    ask(toBoth);

    // The start is a special destination, on no tile of the map: the question names it by its own name, not
    // by the towns that carry its number, which are none.
    client.SetMapSpecialDestinationName(testing::kPatch, tni12, "Mine");
    client.DoSetStartTerminalOption(1, TTerminal(tni12, 0));
    // The end goes back to one tile, so the text names Bury alone although Bury Mill still carries
    // the same number.
    client.DoSetEndTerminalOption(1, TTerminal(tn66, end));
    // Adds to the track left by the last case: player 7 already owns middle to end and now also
    // owns start to middle.
    lay(7, start, mdRight, true);
    EXPECT_EQ(FinishTurnQuestion(client, 1, 7),
              "If you finish your turn now, you'll lose the following benefit:\r\n"
              "\r\nYou may advance your train 2 spaces."
              "\r\nYou may choose an itinerary to participate in the race from Mine to Bury."
              "\r\nYou may build tracks costing at most 4."
              "\r\nYou may roll the dice."
              "\r\n\r\nAre you sure you want to finish your turn?");
}

TEST(MainWindowRules, SidePanelWidths) {
    struct TCase {
        std::optional<int32_t> Stored;
        int32_t Window, Expected;
    };
    // Without a stored width the panel takes a fifth of the window, but at most 400: 1000 gives
    // 200, 640 gives 128, and 2500 would give 500 and is cut to 400. A stored width is kept up to
    // half the window, so 150 stays and 900 in a window of 1000 becomes 500.
    const TCase cases[] = {{std::nullopt, 1000, 200},
                           {std::nullopt, 2500, 400},
                           {900, 1000, 500},
                           {150, 1000, 150},
                           {std::nullopt, 640, 128}};
    for (const TCase& c : cases)
        EXPECT_EQ(SidePanelWidth(c.Stored, c.Window), c.Expected) << c.Window;
}

TEST(MainWindowRules, StartingDelayNeverNegative) {
    const TDateTime now = 46000.5;
    // A TDateTime counts in days, and a day has 86400 seconds, so 90.0 / 86400.0 is a minute and a
    // half, or 90000 milliseconds.
    EXPECT_EQ(StartingDelayMs(now + 90.0 / 86400.0, now), 90000);
    EXPECT_EQ(StartingDelayMs(now - 90.0 / 86400.0, now), 0) << "a start already past fires at once";
    EXPECT_EQ(StartingDelayMs(now, now), 0);
}

TEST(MainWindowRules, TextsOfMenusAndToasts) {
    // In a Qt menu a single ampersand marks the shortcut letter and is not shown; doubling it
    // displays one.
    EXPECT_EQ(MenuCaption("Rock & Roll"), "Rock && Roll");
    EXPECT_EQ(ChatToastText("Red", "hello"), "Red:\r\nhello");
    // Without a sender the name, its colon and the line break are all left out.
    EXPECT_EQ(ChatToastText("", "hello"), "hello");
}

// The server's refusals name players by number; the player reads their names.
TEST_F(MainWindowRulesTest, ServerTextsNamePlayersByTheirNames) {
    ActiveSession(1, {3, 12});
    client.DoSetPlayerName(1, 3, "Robo One");
    client.DoSetPlayerName(1, 12, "Ann");
    // The word matches in upper or lower case, and more than one player in a text is replaced. The
    // number is read whole, so 31 is not taken for player 3 followed by a 1. "Player 3x" and
    // "Multiplayer 3" stay as they are, because the match must begin and end at a word's edge. A
    // number that belongs to no player of the session is also left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"Player 3 is not active.", "Robo One is not active."},
        {"Client not connected to player 12.", "Client not connected to Ann."},
        {"Player 3 is not active player.", "Robo One is not active player."},
        {"PLAYER 12 and player 3", "Ann and Robo One"},
        {"Player 4 does not exist in session 1", "Player 4 does not exist in session 1"}, // not in the game
        {"Player 31 is not active.", "Player 31 is not active."},
        {"Player 3x", "Player 3x"},
        {"Multiplayer 3", "Multiplayer 3"},
        {"Player ", "Player "},
        {"Session 3 not running", "Session 3 not running"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(NamePlayersInText(client, 1, text), shown) << text;
}

TEST(MainWindowRules, ServerPortsOnly) {
    // Accepts 1 to 65535, the usable range of a 16-bit port. Zero, a negative number, a larger one
    // and text that is no number all give no value instead of a clipped one.
    const std::pair<const char*, std::optional<uint16_t>> cases[] = {
        {"8080", 8080},          {"65535", 65535},    {"1", 1},
        {"70000", std::nullopt}, {"0", std::nullopt}, {"-1", std::nullopt},
        {"abc", std::nullopt},   {"", std::nullopt}};
    for (const auto& [text, port] : cases)
        EXPECT_EQ(ParseServerPort(text), port) << text;
}

// The stored lines as the window reads and writes them; an empty line (what a missing value reads as)
// is no server.
TEST_F(MainWindowRulesTest, KnownServerLines) {
    // A field counts only when a comma follows it. "b" has none, so its host stays empty, and in
    // "c,2" the host is read but the port is 0. Incomplete lines still take a place in the list,
    // which keeps the count at 3.
    ReadKnownServers(client, {"a,1,KEY", "b", "c,2"});
    ASSERT_EQ(client.GetKnownServerCount(), 3);
    EXPECT_EQ(client.GetKnownServerHost(0), "a");
    EXPECT_EQ(client.GetKnownServerPort(0), 1);
    EXPECT_EQ(client.GetKnownServerKey(0), "KEY");
    EXPECT_EQ(client.GetKnownServerHost(1), "");
    EXPECT_EQ(client.GetKnownServerHost(2), "c");
    EXPECT_EQ(client.GetKnownServerPort(2), 0);
    // Lines are always written with both commas, so an incomplete line does not come back as it
    // was read: "b" turns into ",0," and "c,2" into "c,0,".
    EXPECT_EQ(KnownServerLines(client), (std::vector<std::string>{"a,1,KEY", ",0,", "c,0,"}));

    // Reading replaces the list rather than adding to it, so index 0 is now the first of these new
    // lines.
    ReadKnownServers(client, {"d,70000,K", "e,-1,K"});
    EXPECT_EQ(client.GetKnownServerPort(0), 0) << "a port outside 16 bits is no port";
    EXPECT_EQ(client.GetKnownServerPort(1), 0);

    ReadKnownServers(client, {""});
    EXPECT_EQ(client.GetKnownServerCount(), 0);
    EXPECT_TRUE(KnownServerLines(client).empty());
}

} // namespace
} // namespace tolvane
