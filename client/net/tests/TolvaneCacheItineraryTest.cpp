/*
 * Exercises planned itineraries, the start and end terminals they are checked against, and the
 * change events that both raise. Tests edit the cache and read it back, and Flush returns the
 * events gathered since the previous Flush, so setup events have to be drained before a log is
 * compared. The fixture supplies session 5 with players 2 and 3 on the patch map. It puts tn23 on
 * one tile and tn45 on two, which decides whether a terminal given by number alone can be
 * completed with a tile.
 */
#include "CacheFixture.h"

#include "client/net/ItineraryRule.h"

#include <vector>

namespace tolvane::testing {
namespace {

const TTileID kStart = HexTile(0, 0); // tn23
const TTileID kEnd = HexTile(3, 0);   // tn45, also on kOtherEnd
const TTileID kOtherEnd = HexTile(4, 4);

class CacheItineraryTest : public TCacheTest {
protected:
    // AddPatch has to run first, because the FindMap result is dereferenced without a check.
    void SetUp() override {
        AddPatch();
        TGameMap& map = *cache.FindMap(kPatch);
        map.SetTileNumbers(kStart, TTileNumbers{tn23});
        map.SetTileNumbers(kEnd, TTileNumbers{tn45});
        map.SetTileNumbers(kOtherEnd, TTileNumbers{tn45});
        AddSession(5, {2, 3}, kPatch);
    }

    // Replaces the itineraries of player 2 with a single one. Setting the count to 0 drops the
    // tiles of an earlier Plan, since adding a tile only appends. The final Flush discards the
    // events, so the test's next Flush shows only what happened afterwards.
    void Plan(std::initializer_list<TTileID> tiles) {
        cache.SetPlannedItineraryCount(5, 2, 0);
        for (const TTileID tileID : tiles)
            cache.AddPlannedItineraryTile(5, 2, tileID);
        Flush();
    }

    std::vector<TTileID> Planned() { return Items(cache.GetPlannedItineraryTiles(5, 2)); }
};

// A tile equal to the current last one is dropped without an event, so (2, 1) stays single; a
// different tile is appended and notifies.
TEST_F(CacheItineraryTest, AppendingTheLastTileAgainChangesNothing) {
    Plan({HexTile(1, 1), HexTile(2, 1)});
    cache.AddPlannedItineraryTile(5, 2, HexTile(2, 1));
    EXPECT_EQ(Flush(), TEventLog());
    cache.AddPlannedItineraryTile(5, 2, HexTile(3, 1));
    EXPECT_EQ(Flush(), (TEventLog{{"PlannedItineraryChange", 5, 2}}));
    EXPECT_EQ(Planned(), (std::vector<TTileID>{HexTile(1, 1), HexTile(2, 1), HexTile(3, 1)}));
}

// PlayerActionsChange is expected only when an edit turns the itinerary valid, while any real edit
// gives PlannedItineraryChange.
TEST_F(CacheItineraryTest, ValidityFlipNotifiesPlayerActions) {
    // The player's own track along the row, for the rule that wants some of it in the itinerary.
    const auto row = ItineraryHalfTracks(cache, {kStart, HexTile(1, 0), HexTile(2, 0), kEnd});
    for (const TTrackSegment& halfTrack : row.value())
        cache.DoSetPlayerTrackBuilt(5, 2, halfTrack.TileID, halfTrack.Direction, true);
    // Both terminals name their tile; tn45 alone would stay without one because two tiles carry
    // it. Plan's Flush also clears the events of these setup calls.
    cache.DoSetStartTerminalOption(5, TTerminal(tn23, kStart));
    cache.DoSetEndTerminalOption(5, TTerminal(tn45, kEnd));
    Plan({kStart, HexTile(1, 0), HexTile(2, 0), HexTile(2, 1)});
    cache.SetPlannedItineraryTile(5, 2, 3, HexTile(2, 1)); // unchanged
    EXPECT_EQ(Flush(), TEventLog());
    cache.SetPlannedItineraryTile(5, 2, 3, HexTile(3, 1)); // still invalid
    EXPECT_EQ(Flush(), (TEventLog{{"PlannedItineraryChange", 5, 2}}));
    // Index 3 is the last of four tiles, so the itinerary now runs from kStart along the player's
    // own track to kEnd and becomes valid.
    cache.SetPlannedItineraryTile(5, 2, 3, kEnd);
    EXPECT_EQ(Flush(), (TEventLog{{"PlannedItineraryChange", 5, 2}, {"PlayerActionsChange", 5, 2}}));
    EXPECT_TRUE(cache.IsPlannedItineraryValid(5, 2));
}

// The route is kept up to and including the first match: a, b, c, b cut at b leaves a, b. A tile
// that is not on the route changes nothing. Cutting at the first tile leaves length 0, not a
// one-tile route, yet the itinerary itself still counts.
TEST_F(CacheItineraryTest, CuttingEndsTheRouteAtTheFirstOccurrence) {
    const TTileID a = HexTile(1, 1), b = HexTile(2, 1), c = HexTile(2, 2);
    Plan({a, b, c, b});
    cache.CutPlannedItinerary(5, 2, b);
    EXPECT_EQ(Planned(), (std::vector<TTileID>{a, b}));
    cache.CutPlannedItinerary(5, 2, HexTile(4, 4));
    EXPECT_EQ(Planned(), (std::vector<TTileID>{a, b}));
    cache.CutPlannedItinerary(5, 2, a);
    EXPECT_EQ(cache.GetPlannedItineraryLength(5, 2), 0u);
    EXPECT_EQ(cache.GetPlannedItineraryCount(5, 2), 1u);
}

TEST_F(CacheItineraryTest, StartIsTestedAgainstTheOfferedTerminal) {
    struct TCase {
        const char* Name;
        TTerminal Offer;
        TTileID Start;
        bool Connected; // built track on the start tile
        bool Valid;
    };
    const TCase cases[] = {
        {"fixed tile", TTerminal(tn23, kStart), kStart, false, true},
        {"other tile than the fixed one", TTerminal(tn23, kStart), HexTile(1, 0), true, false},
        {"number on a connected tile", TTerminal(tn45, 0), kEnd, true, true},
        {"number on a tile without track", TTerminal(tn45, 0), kEnd, false, false},
        {"number not on the tile", TTerminal(tn45, 0), HexTile(1, 0), true, false},
    };
    for (const TCase& row : cases) {
        // Track of earlier rows must go: the third row connects kEnd, and the fourth needs the
        // same tile without track.
        cache.ClearSessionTracks(5);
        // Player 3 builds while player 2 plans, so the connection need not be the planning
        // player's own track.
        if (row.Connected) cache.DoSetPlayerTrackBuilt(5, 3, row.Start, tdRightOutbound, true);
        cache.DoSetStartTerminalOption(5, TTerminal());
        // The tile is filled in only when one tile carries the number; tn45 is on two.
        cache.DoSetStartTerminalOption(5, row.Offer);
        Plan({row.Start});
        EXPECT_EQ(cache.IsPlannedItineraryStartValid(5, 2), row.Valid) << row.Name;
    }
}

// Track on the start tile is not enough; without a terminal to compare with, the start is refused.
TEST_F(CacheItineraryTest, NoTerminalAtAllMakesNoItineraryValid) {
    cache.DoSetPlayerTrackBuilt(5, 3, kStart, tdRightOutbound, true);
    Plan({kStart});
    EXPECT_FALSE(cache.IsPlannedItineraryStartValid(5, 2));
    EXPECT_FALSE(cache.IsPlannedItineraryValid(5, 2));
}

TEST_F(CacheItineraryTest, OfferedTerminalGetsItsTileWhenTheNumberIsOnOneTile) {
    cache.SetStartTerminalOption(5, TTerminal(tn23, 0));
    cache.SetEndTerminalOption(5, TTerminal(tn45, 0));
    EXPECT_EQ(cache.GetStartTerminalOption(), TTerminal(tn23, kStart));
    EXPECT_EQ(cache.GetEndTerminalOption(), TTerminal(tn45, 0));
    // Two setter calls leave a single SessionChange in the log.
    EXPECT_EQ(Flush(), (TEventLog{{"SessionChange", 5, 0}}));
    // Compared as given: the number alone differs from the completed option.
    cache.SetStartTerminalOption(5, TTerminal(tn23, 0));
    EXPECT_EQ(Flush(), (TEventLog{{"SessionChange", 5, 0}}));
    // This equals the stored, completed option exactly, so nothing is notified.
    cache.SetStartTerminalOption(5, TTerminal(tn23, kStart));
    EXPECT_EQ(Flush(), TEventLog());
}

// With no offered option, the common terminals are those of active player 3. An offered option
// takes precedence over them, as the last step shows.
TEST_F(CacheItineraryTest, CommonTerminalsComeFromThePlayerWhoseTurnItIs) {
    cache.DoSetPlayerStartTerminal(5, 3, TTerminal(tn23, 0));
    cache.DoSetPlayerEndTerminal(5, 3, TTerminal(tn45, kOtherEnd));
    cache.SetActivePlayerID(5, 3);
    EXPECT_EQ(cache.GetCommonStartTerminal(5), TTerminal(tn23, kStart));
    EXPECT_EQ(cache.GetCommonEndTerminal(5), TTerminal(tn45, kOtherEnd));
    EXPECT_TRUE(cache.CheckPlayerStartTerminal(5, 2, kStart));
    EXPECT_FALSE(cache.CheckPlayerStartTerminal(5, 2, kEnd));
    // kEnd passes although the common end terminal names kOtherEnd; both tiles carry tn45.
    EXPECT_TRUE(cache.CheckPlayerEndTerminal(5, 2, kEnd));
    cache.DoSetStartTerminalOption(5, TTerminal(tn45, kEnd));
    EXPECT_EQ(cache.GetCommonStartTerminal(5), TTerminal(tn45, kEnd));
}

// Player 0 addresses all players of the session, so one call notifies for 2 and for 3.
TEST_F(CacheItineraryTest, PlayerZeroTerminalsApplyToEveryPlayer) {
    cache.DoSetPlayerStartTerminal(5, 0, TTerminal(tn23, 0));
    EXPECT_EQ(Flush(), (TEventLog{{"PlayerChange", 5, 2}, {"PlayerChange", 5, 3}}));
    EXPECT_EQ(cache.GetPlayerStartTerminal(5, 3), TTerminal(tn23, kStart));
    cache.DoSetPlayerStartTerminal(5, 2, TTerminal(tn23, kStart)); // the same: notifies all the same
    EXPECT_EQ(Flush(), (TEventLog{{"PlayerChange", 5, 2}}));
    cache.DoSetPlayerEndTerminal(5, 0, TTerminal(tn45, kEnd));
    EXPECT_EQ(Flush(), (TEventLog{{"PlayerChange", 5, 2}, {"PlayerChange", 5, 3}}));
    // Unlike the start terminal's setter, this one stays silent when the value is unchanged.
    cache.DoSetPlayerEndTerminal(5, 2, TTerminal(tn45, kEnd));
    EXPECT_EQ(Flush(), TEventLog());
}

} // namespace
} // namespace tolvane::testing
