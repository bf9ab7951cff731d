/*
 * Checks how the engine scores tiles by their nearness to destinations and turns the best score
 * into a build path. The patch struct supplies what a search needs before it can run: tile
 * positions, prices, a positive cost weight and a starting network for player 1. Score tests call
 * EstimateTileDistance directly; path tests go through FindTilePath, which ranks tiles, asks
 * FindBuildPath for one target after another and can offer the results to a check of the caller.
 * An engine subclass overrides FindBuildPath to log those targets or spoil one, which makes the
 * order of tries visible.
 */
#include "engine/GameEngine.h"

#include "EngineFixture.h"
#include "model/tests/TolvaneDataFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::Terrain;

// The patch with tile positions, land costing 1 per half-track, and player 1's network (0,0)-(1,0).
template <class TEngine = TGameEngine>
struct TTilePathPatchOf : testing::TPlaySessionOf<TEngine> {
    using TBase = testing::TPlaySessionOf<TEngine>;
    using TBase::AddPlayers;
    using TBase::Build;
    using TBase::map;
    using TBase::session;

    TTilePathPatchOf() {
        AddPlayers({1, 2});
        // Unpacks the tile id into a position: 134 gives column 134 % 10 = 4 and row (134 - 100) /
        // 10 = 3. Without this callback the scores stay at 0.
        session.SetOnGetMapTile([](TTileID tile) {
            return testing::HexPosition(static_cast<int>(tile % 10), static_cast<int>((tile - 100) / 10));
        });
        session.SetRuleDouble("BuildingCostLand", 1.0);
        session.SetRuleDouble("BuildingCostTown", 1.0);
        // FindTilePath throws when this weight is zero, so both players get a positive one.
        for (TPlayerID id : {1u, 2u})
            session.SetPlayerOptionDouble(id, "VirtualBuildingCostWeightBuilding", 1.0);
        // Two half-tracks make one crossed edge. Player 2 gets none and so has no place to start a
        // search from.
        Build(TPlayer(1), {session.MakeSegment(HexTile(0, 0), tdRightOutbound),
                           session.MakeSegment(HexTile(1, 0), tdLeftInbound)});
    }

    // Towns are priced like land here, so turning a tile into a town changes the scores around it
    // but not the cost of reaching it.
    void MakeTown(TTileID tile, TTileNumber number) {
        map.SetTerrain(tile, Terrain({ttTown}));
        map.SetTileNumbers(tile, TTileNumbers({number}));
    }

    std::vector<TTileSegment> TilePath(TPlayerID playerID) { return Items(session.FindTilePath(playerID)); }
};
using TTilePathPatch = TTilePathPatchOf<>;

// A town is worth 6 while nobody's track reaches it, 2 once another player's does and 0 for a
// player who is there already. The worth is divided by the distance in tiles plus one: 6 / 1 on
// the town, 6 / 2 = 3 next to it.
TEST(EngineTileScoreTest, TownsScoreByWeightOverDistance) {
    TTilePathPatch patch;
    const TTileID town = HexTile(4, 4);
    patch.MakeTown(town, tn11);
    EXPECT_EQ(patch.session.EstimateTileDistance(1, town), 6.0); // unconnected, on the tile itself
    EXPECT_DOUBLE_EQ(patch.session.EstimateTileDistance(1, HexTile(3, 4)), 3.0); // one tile away
    patch.Build(TPlayer(2), {patch.session.MakeSegment(town, tdLeftOutbound)});
    EXPECT_EQ(patch.session.EstimateTileDistance(1, town), 2.0); // reached by another
    EXPECT_EQ(patch.session.EstimateTileDistance(2, town), 0.0); // reached by the player itself
    // Without positions the score is 0 and not an error; the same tile gave player 1 a 2 just
    // before.
    patch.session.SetOnGetMapTile(nullptr);
    EXPECT_EQ(patch.session.EstimateTileDistance(1, town), 0.0);
}

// Harbour and quay carry the same number and so form one destination. Their shares add up on the
// harbour: 6 / 1 for itself and 6 / 2 for the quay one tile away.
TEST(EngineTileScoreTest, SpecialDestinationsScoreLikeTownsWhileRacesGoThere) {
    const TTileID harbour = HexTile(4, 4), quay = HexTile(3, 4);
    const struct {
        const char* Name;
        bool Races;
        TPlayerID Builder; // whose track reaches the quay; 0: nobody's
        double OnHarbour;
    } cases[] = {
        {"no special races", false, 0, 0.0},
        {"nobody there yet", true, 0, 6.0 + 3.0},
        {"another player there", true, 2, 2.0 + 1.0},
        {"the player there", true, 1, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTilePathPatch patch;
        patch.map.SetSpecialDestinationName(tni12, "Harbour");
        for (TTileID tile : {harbour, quay})
            patch.map.SetTileNumbers(tile, TTileNumbers({tni12}));
        patch.session.SetRuleBoolean("EnableSpecialTransports", true);
        // The boolean rule alone is not enough: with SpecialTransport at 0 the destination scores
        // nothing.
        patch.session.SetRuleInteger("SpecialTransport", c.Races ? 6 : 0);
        // Track on the quay counts for the harbour too. Another player there lowers both shares to
        // a third, 2 + 1 instead of 6 + 3, and the player's own track takes both to 0.
        if (c.Builder != 0)
            patch.Build(TPlayer(c.Builder), {patch.session.MakeSegment(quay, tdTopLeftInbound)});
        EXPECT_DOUBLE_EQ(patch.session.EstimateTileDistance(1, harbour), c.OnHarbour);
    }
}

// The test places no town, so without special races no tile scores and the path is empty. Here
// SpecialTransport stays at 3 and the boolean rule varies, the reverse of the score test.
TEST(EngineTilePathTest, ASpecialDestinationIsATargetWhileRacesGoThere) {
    for (const bool races : {false, true}) {
        SCOPED_TRACE(races);
        TTilePathPatch patch;
        patch.map.SetSpecialDestinationName(tni12, "Harbour");
        patch.map.SetTileNumbers(HexTile(3, 0), TTileNumbers({tni12}));
        patch.session.SetRuleBoolean("EnableSpecialTransports", races);
        patch.session.SetRuleInteger("SpecialTransport", 3);
        patch.session.SetPlayerBuildingAllowance(1, 4.0);
        const std::vector<TTileSegment> path = patch.TilePath(1);
        if (races)
            EXPECT_TRUE(!path.empty() && path.back().TileID == HexTile(3, 0));
        else
            EXPECT_TRUE(path.empty());
    }
}

// Each crossed edge takes two half-tracks at 1 each, so from (1,0) the town costs 4 and (2,0)
// costs 2. A cost equal to the allowance is still within reach, while 1.5 pays for no edge at all.
TEST(EngineTilePathTest, TargetIsTheBestPlacedTileTheAllowanceReaches) {
    const struct {
        const char* Name;
        double Allowance;
        std::vector<TTileID> Through;
    } cases[] = {
        {"the town itself", 4.0, {HexTile(1, 0), HexTile(2, 0), HexTile(3, 0)}},
        {"the next tile towards it", 2.0, {HexTile(1, 0), HexTile(2, 0)}},
        {"nothing within reach", 1.5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTilePathPatch patch;
        patch.MakeTown(HexTile(3, 0), tn11);
        patch.session.SetPlayerBuildingAllowance(1, c.Allowance);
        std::vector<TTileSegment> expected;
        // An empty Through never enters the loop, which leaves the expected path empty.
        for (size_t i = 1; i < c.Through.size(); ++i) {
            expected.emplace_back(c.Through[i - 1],
                                  patch.session.GetNeighbourDirection(c.Through[i - 1], c.Through[i]));
            expected.emplace_back(c.Through[i],
                                  patch.session.GetNeighbourDirection(c.Through[i], c.Through[i - 1]));
        }
        EXPECT_EQ(patch.TilePath(1), expected);
    }
}

// Builds paths as the engine does, except to one tile: there it finds none, or one that ends elsewhere.
class TMissingTargetEngine : public TGameEngine {
public:
    using TGameEngine::TGameEngine;

    // Logs the target before deciding anything, so Asked holds failed tries as well, in the order
    // they were made. With Missed left at 0, which is no tile of the patch, the class only
    // records.
    TIterator<TTrackSegment> FindBuildPath(const TPlayer& owner, TTileID fromTile, TTileID toTile) override {
        Asked.push_back(toTile);
        if (toTile != Missed) return TGameEngine::FindBuildPath(owner, fromTile, toTile);
        if (EndsOn == 0) return TIterator<TTrackSegment>(std::vector<TTrackSegment>{});
        // This is a real path, but to another tile, so the search has to compare its last tile
        // with the target to notice.
        return TGameEngine::FindBuildPath(owner, fromTile, EndsOn);
    }

    TTileID Missed = 0;
    TTileID EndsOn = 0; // 0: no path at all
    std::vector<TTileID> Asked;
};

// Two towns score alike, so the lower tile id is tried first; when its path does not end on it, the
// other town is tried next.
TEST(EngineTilePathTest, ACandidateWhosePathEndsElsewhereGivesWayToTheNext) {
    const TTileID first = HexTile(3, 0), second = HexTile(3, 3);
    const struct {
        const char* Name;
        TTileID Missed;
        TTileID EndsOn;
        TTileID Target;
        std::vector<TTileID> Asked;
    } cases[] = {
        {"both found", 0, 0, first, {first}},
        {"no path to the first", first, 0, second, {first, second}},
        {"the path to the first ends before it", first, HexTile(2, 0), second, {first, second}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTilePathPatchOf<TMissingTargetEngine> patch;
        patch.MakeTown(first, tn11);
        patch.MakeTown(second, tn12);
        patch.session.SetPlayerBuildingAllowance(1, 12.0);
        // The tie must hold, or the order of tries would follow the scores and not the ids.
        ASSERT_DOUBLE_EQ(patch.session.EstimateTileDistance(1, first),
                         patch.session.EstimateTileDistance(1, second));
        patch.session.Missed = c.Missed;
        patch.session.EndsOn = c.EndsOn;
        const std::vector<TTileSegment> path = patch.TilePath(1);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.back().TileID, c.Target);
        // The search stops at its first hit: when the first town is found, the second is not asked
        // for.
        EXPECT_EQ(patch.session.Asked, c.Asked);
    }
}

// A build can refuse the paths to the best placed tiles (too dear, a home town in the way): the next best
// are tried in their order, up to the bound on tries, and then the search gives up.
TEST(EngineTilePathTest, RefusedTargetsGiveWayToTheNextBestUpToTheBound) {
    struct TRun {
        std::vector<TTileID> Asked;
        std::vector<TTileSegment> Path;
    };
    // Refuses the first paths offered and takes the next. With refused = 1 the first call compares
    // 1 > 1 and says no, the second 2 > 1 and says yes, so two targets are asked for.
    const auto run = [](size_t refused) {
        TTilePathPatchOf<TMissingTargetEngine> patch;
        patch.MakeTown(HexTile(4, 4), tn11);
        patch.session.SetPlayerBuildingAllowance(1, 12.0);
        size_t offered = 0;
        TRun result;
        result.Path = Items(patch.session.FindTilePath(
            1, [&](const std::vector<TTileSegment>&) { return ++offered > refused; }));
        result.Asked = patch.session.Asked;
        return result;
    };
    constexpr size_t bound = TGameEngine::MaxTilePathTries;
    const TRun none = run(bound);
    EXPECT_TRUE(none.Path.empty()); // though nearly the whole patch lies within the allowance
    ASSERT_EQ(none.Asked.size(), bound);
    // The set drops duplicates, so an equal size means that no target was tried twice.
    EXPECT_EQ(std::set<TTileID>(none.Asked.begin(), none.Asked.end()).size(), bound);
    // The last value, bound - 1, accepts the final try the search allows; one refusal more gave
    // the empty path above.
    for (const size_t refused : {size_t{0}, size_t{1}, bound - 1}) {
        SCOPED_TRACE(refused);
        const TRun r = run(refused);
        ASSERT_EQ(r.Asked.size(), refused + 1);
        // Refusals change how far the list of tries goes but not its order, so a shorter run is a
        // prefix of the fully refused one.
        EXPECT_TRUE(std::equal(r.Asked.begin(), r.Asked.end(), none.Asked.begin()));
        ASSERT_FALSE(r.Path.empty());
        EXPECT_EQ(r.Path.back().TileID, r.Asked.back());
    }
}

// The caller's check runs between the searches: what it changes in the session, the lookups it makes
// then and the later tries read as changed.
TEST(EngineTilePathTest, TheCallersCheckReadsTheSessionAsItChangesIt) {
    TTilePathPatch patch;
    patch.MakeTown(HexTile(4, 4), tn11);
    patch.session.SetPlayerBuildingAllowance(1, 12.0);
    const TTrackSegment priced = patch.session.MakeSegment(HexTile(2, 0), tdLeftInbound);
    std::vector<double> seen;
    const std::vector<TTileSegment> path =
        Items(patch.session.FindTilePath(1, [&](const std::vector<TTileSegment>&) {
            // The first call sets 2.0 + 0 and reads 2.0; the second sets 2.0 + 1, reads 3.0 and
            // accepts. A price kept from before the change would show up as 1.0.
            patch.session.SetRuleDouble("BuildingCostLand", 2.0 + double(seen.size()));
            seen.push_back(patch.session.GetSegmentTerrainCost(priced));
            return seen.size() == 2;
        }));
    EXPECT_FALSE(path.empty());
    EXPECT_EQ(seen, (std::vector<double>{2.0, 3.0}));
    EXPECT_EQ(patch.session.GetSegmentTerrainCost(priced), 3.0);
}

TEST(EngineTilePathTest, NoStartNoTargetAndAZeroWeightIsRefused) {
    TTilePathPatch patch;
    patch.MakeTown(HexTile(3, 0), tn11);
    // With 10 to spend, lack of money cannot be the cause of the empty path.
    patch.session.SetPlayerBuildingAllowance(2, 10.0);
    EXPECT_TRUE(patch.TilePath(2).empty()); // no track and no home town
    patch.session.SetPlayerOptionDouble(1, "VirtualBuildingCostWeightBuilding", 0.0);
    try {
        // The result is not read, so the error has to come from the call itself and not from
        // stepping through the iterator.
        patch.session.FindTilePath(1);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot find path: weight for building costs cannot be zero or negative.");
    }
    // The weight is still 0, yet this gives an empty path and no error: a missing map is answered
    // before the weight is checked.
    patch.session.SetMap(nullptr);
    EXPECT_TRUE(patch.TilePath(1).empty());
}

} // namespace
} // namespace tolvane
