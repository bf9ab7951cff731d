// The client's itinerary rule against the engine's: the same track, plan and rule values on both sides,
// and the client refuses exactly the plans the engine refuses.

#include "client/net/ItineraryRule.h"

#include "CacheFixture.h"
#include "engine/tests/EngineFixture.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing {
namespace {

using TTiles = std::vector<TTileID>;

struct TOwnedLine {
    TPlayerID Owner;
    TTiles Tiles;
};

class ItineraryRuleTest : public TCacheTest {
protected:
    void SetUp() override {
        AddPatch();
        AddSession(5, {1, 2}, kPatch);
        Reset();
    }

    // A fresh engine session; the cache without track and player 2 without an itinerary.
    void Reset() {
        server = std::make_unique<TEnginePlay>();
        server->AddConnectedPlayers({1, 2});
        server->StartOperatingStage();
        cache.ClearSessionTracks(5);
        cache.DoSetPlayerItineraryCount(5, 2, 0);
    }

    std::vector<TTrackSegment> HalfTracks(const TTiles& tiles) {
        const auto halfTracks = ItineraryHalfTracks(cache, tiles);
        EXPECT_TRUE(halfTracks.has_value());
        return halfTracks.value_or(std::vector<TTrackSegment>());
    }

    // Owner 0 is the map's own track, which belongs to nobody.
    void Build(const TOwnedLine& line) {
        const std::vector<TTrackSegment> halfTracks = HalfTracks(line.Tiles);
        server->Build(line.Owner != 0 ? TPlayer(line.Owner) : TPlayer::Clear().AsExclusive(), halfTracks);
        for (const TTrackSegment& halfTrack : halfTracks)
            cache.DoSetJointTrackBuilt(5, line.Owner, line.Owner, halfTrack.TileID, halfTrack.Direction,
                                       true);
    }

    void Rule(const char* name, int32_t value) {
        server->engine.SetRuleInteger(name, value);
        cache.DoSetSessionRuleInteger(5, name, value);
    }

    // Player 2's decided itinerary.
    void Decide(const TTiles& tiles) {
        server->PutItinerary(2, HalfTracks(tiles));
        for (size_t i = 0; i < tiles.size(); ++i)
            cache.UpdatePlayerItineraryItem(5, 2, static_cast<int32_t>(i), tiles[i]);
    }

    // Player 1's plan: decided on the engine, planned in the cache.
    void Plan(const TTiles& tiles) {
        server->MakeRacing(TTerminal(tn11, tiles.front()), TTerminal(tn12, tiles.back()));
        server->PutItinerary(1, HalfTracks(tiles));
        cache.DoSetStartTerminalOption(5, TTerminal(tn11, tiles.front()));
        cache.DoSetEndTerminalOption(5, TTerminal(tn12, tiles.back()));
        cache.SetPlannedItineraryCount(5, 1, 0);
        for (const TTileID tile : tiles)
            cache.AddPlannedItineraryTile(5, 1, tile);
    }

    std::unique_ptr<TEnginePlay> server;
};

TEST_F(ItineraryRuleTest, TheClientRefusesWhatTheEngineRefuses) {
    const TTiles row = {HexTile(0, 0), HexTile(1, 0), HexTile(2, 0), HexTile(3, 0)}; // 3 steps
    const TTiles firstTwo = {HexTile(0, 0), HexTile(1, 0), HexTile(2, 0)};
    const TTiles lastStep = {HexTile(2, 0), HexTile(3, 0)};
    const TTiles lentStep = {HexTile(0, 1), HexTile(1, 1)};
    struct TCase {
        const char* Name;
        std::vector<TOwnedLine> Track;
        int32_t MinRouteLength;
        int32_t MaxUsageOfForeignTracks;
        TTiles Decided; // player 2's
        bool Allowed;
    };
    const TCase cases[] = {
        {"all on own track", {{1, row}}, 0, 0, {}, true},
        {"all on the other's track", {{2, row}}, 0, 10, {}, false},
        {"one own step, the rest within the foreign allowance",
         {{2, firstTwo}, {1, lastStep}},
         0,
         2,
         {},
         true},
        {"one own step, the rest beyond the foreign allowance",
         {{2, firstTwo}, {1, lastStep}},
         0,
         1,
         {},
         false},
        {"the other's use of own track offsets the excess",
         {{2, firstTwo}, {1, lastStep}, {1, lentStep}},
         0,
         1,
         lentStep,
         true},
        {"shorter than the rules want", {{1, row}}, 4, 0, {}, false},
        {"exactly as long as the rules want", {{1, row}}, 3, 0, {}, true},
        {"track both own, own counts first", {{2, row}, {1, row}}, 0, 0, {}, true},
        {"the map's own track between the player's own",
         {{1, {row[0], row[1]}}, {0, {row[1], row[2]}}, {1, lastStep}},
         0,
         0,
         {},
         true},
        {"no track at all", {}, 0, 10, {}, false},
    };
    for (const TCase& c : cases) {
        Reset();
        for (const TOwnedLine& line : c.Track)
            Build(line);
        Rule("MinRouteLength", c.MinRouteLength);
        Rule("MaxUsageOfForeignTracks", c.MaxUsageOfForeignTracks);
        Plan(row); // sets the terminals, which clears the engine's itineraries
        Decide(c.Decided);
        ASSERT_EQ(server->engine.IsPlayerItineraryValid(1), c.Allowed) << c.Name << ": the case itself";
        EXPECT_EQ(cache.IsPlannedItineraryValid(5, 1), c.Allowed) << c.Name;
        EXPECT_EQ(cache.GetPlannedItineraryRefusal(5, 1).empty(), c.Allowed) << c.Name;
    }
}

TEST_F(ItineraryRuleTest, EachRefusalSaysWhy) {
    const TTiles row = {HexTile(0, 0), HexTile(1, 0), HexTile(2, 0)};
    cache.DoSetPlayerName(5, 2, "Ben");
    struct TCase {
        const char* Name;
        TPlayerID Owner;
        int32_t MinRouteLength;
        bool MayBuild; // the server's permission for player 1
        std::string Reason;
    };
    const TCase cases[] = {
        {"own track", 1, 0, false, ""},
        {"no own track, building open", 2, 0, true,
         "The itinerary runs on other players' track only; the rules want at least one step on your own "
         "track. Build track between the terminals, or choose a way over your own."},
        // While itineraries are chosen nobody builds: the advice names what is left.
        {"no own track, building closed", 2, 0, false,
         "The itinerary runs on other players' track only; the rules want at least one step on your own "
         "track or a joint-venture partner's. Building is closed until this race ends: choose a way with "
         "such a step, or, where none joins the terminals, finish your turn and sit out this race."},
        {"too short", 1, 3, false, "The itinerary is 2 steps long; the rules want at least 3."},
    };
    for (const TCase& c : cases) {
        Reset();
        cache.DoSetCanPlayerBuild(5, 1, c.MayBuild);
        for (const TTrackSegment& halfTrack : HalfTracks(row))
            cache.DoSetPlayerTrackBuilt(5, c.Owner, halfTrack.TileID, halfTrack.Direction, true);
        cache.DoSetSessionRuleInteger(5, "MinRouteLength", c.MinRouteLength);
        cache.DoSetSessionRuleInteger(5, "MaxUsageOfForeignTracks", 10);
        Plan(row);
        EXPECT_EQ(cache.GetPlannedItineraryRefusal(5, 1), c.Reason) << c.Name;
    }
    // Over the allowance of another player's track: that player is named. One that has chosen no itinerary
    // yet has nothing running on the player's track to make up for the excess, and the player is told what
    // is left to change.
    const std::pair<TTiles, std::string> others[] = {
        {{},
         "The itinerary runs too far on Ben's track; Ben has chosen no itinerary yet, so none of it runs on "
         "yours to make up for it, and the rules allow at most 0 steps on Ben's track. Choose a way with "
         "fewer steps on it and more on your own track."},
        {{HexTile(0, 0), HexTile(1, 0)},
         "The itinerary runs too far on Ben's track; the rules allow at most 0 steps more on it than Ben's "
         "itinerary runs on yours."},
    };
    for (const auto& [itinerary, reason] : others) {
        Reset();
        Build({2, {HexTile(0, 0), HexTile(1, 0)}});
        Build({1, {HexTile(1, 0), HexTile(2, 0)}});
        if (!itinerary.empty()) Decide(itinerary);
        cache.DoSetSessionRuleInteger(5, "MinRouteLength", 0);
        cache.DoSetSessionRuleInteger(5, "MaxUsageOfForeignTracks", 0);
        EXPECT_EQ(cache.GetPlannedItineraryRefusal(5, 1), reason);
    }
    // A plan short of its end terminal is not judged yet.
    cache.SetPlannedItineraryLength(5, 1, 1);
    EXPECT_EQ(cache.GetPlannedItineraryRefusal(5, 1), "");
}

// A player may join a race where some way over built track (the map's own track too) joins a start tile to
// an end tile, passing no tile twice, with a step on the player's own track; where the end terminal's number
// is carried by two small towns, either may end the way. A ferry line carries trains only where track is
// built on it.
TEST_F(ItineraryRuleTest, ARaceIsOpenWhereAWayBetweenTheTerminalsHasAStepOfThePlayersOwn) {
    const TTileID start = HexTile(0, 0), middle = HexTile(1, 0), end = HexTile(2, 0);
    const TTileID aside = HexTile(1, 1), beyond = HexTile(3, 0), mill = HexTile(0, 2);
    // Down to the west port, over the ferry line of row 2 to the east port, and up to the end.
    const TTiles toPort = {start, HexTile(0, 1), HexTile(0, 2)};
    const TTiles ferry = {HexTile(0, 2), HexTile(1, 2), HexTile(2, 2), HexTile(3, 2)};
    const TTiles fromPort = {HexTile(3, 2), HexTile(3, 1), beyond, end};
    struct TCase {
        const char* Name;
        std::vector<TOwnedLine> Lines;
        bool TwoTowns; // the end terminal is the number of the end tile and the mill, not a tile
        bool Open;
    };
    const TCase cases[] = {
        {"own track from start to end", {{1, {start, middle, end}}}, false, true},
        {"only another's track", {{2, {start, middle, end}}}, false, false},
        {"own track first, then another's", {{1, {start, middle}}, {2, {middle, end}}}, false, true},
        {"another's track first, then the player's own",
         {{2, {start, middle}}, {1, {middle, end}}},
         false,
         true},
        {"own track on a spur off the way", {{2, {start, middle, end}}, {1, {middle, aside}}}, false, false},
        {"own track past the end", {{2, {start, middle, end}}, {1, {end, beyond}}}, false, false},
        {"two towns: own track reaches one", {{2, {start, middle}}, {1, {middle, end}}}, true, true},
        {"two towns: own track lies aside", {{2, {start, middle, end}}, {1, {middle, aside}}}, true, false},
        {"the map's own track first, then the player's own",
         {{0, {start, middle}}, {1, {middle, end}}},
         false,
         true},
        {"no track on the ferry line", {{1, toPort}, {2, fromPort}}, false, false},
        {"own track over the ferry line", {{1, toPort}, {1, ferry}, {2, fromPort}}, false, true},
    };
    TGameMap& map = *cache.FindMap(kPatch);
    AddFerryRow(map, TFerryKey{7, 0});
    for (const TTileID tile : {end, mill})
        map.SetTileNumbers(tile, TTileNumbers{tn45});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        for (const TOwnedLine& line : c.Lines)
            Build(line);
        cache.DoSetStartTerminalOption(5, TTerminal(tn11, start));
        cache.DoSetEndTerminalOption(5, TTerminal(tn45, c.TwoTowns ? 0 : end));
        ASSERT_EQ(cache.GetCommonEndTerminal(5).TileID, c.TwoTowns ? 0u : end);
        EXPECT_EQ(cache.CanPlayerJoinRace(5, 1), c.Open);
    }
}

} // namespace
} // namespace tolvane::testing
