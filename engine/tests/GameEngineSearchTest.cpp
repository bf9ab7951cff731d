#include "engine/GameEngine.h"
#include "engine/TolvaneEngine.h"

#include "EngineFixture.h"
#include "model/tests/TolvaneDataFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::RowRoute;
using testing::Terrain;
using Segments = std::vector<TTrackSegment>;
using Tiles = std::vector<TTileID>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr char kWeightBuilding[] = "VirtualBuildingCostWeightBuilding";
constexpr char kBuildPathError[] = "Cannot find path: weight for building costs cannot be zero or negative.";

// The patch with land costing 1 per half-track and player 1 weighing building costs 1.
struct TBuildPatch : testing::TPlaySessionOf<TGameEngine> {
    TBuildPatch() {
        AddPlayers({1, 2});
        session.SetRuleDouble("BuildingCostLand", 1.0);
        session.SetRuleDouble("BuildingCostHill", 50.0);
        session.SetRuleDouble("BuildingCostWater", 1.0);
        session.SetRuleDouble("BuildingCostFerryLine", 1.0);
        session.SetRuleDouble("BuildingCostFerryPort", 1.0);
        session.SetRuleDouble("RegularOperatingCost", 1.0);
        session.SetPlayerOptionDouble(1, kWeightBuilding, 1.0);
    }

    Segments Path(TTileID from, TTileID to, const TPlayer& owner = TPlayer(1)) {
        return Items(session.FindBuildPath(owner, from, to));
    }

    // The message FindBuildPath raises; empty when it raises none.
    std::string PathError(TTileID from, TTileID to) {
        try {
            Path(from, to);
        } catch (const Error& error) {
            return error.what();
        }
        return {};
    }
};

// ---- Building paths

TEST(EngineBuildPathTest, CheapestPathRunsStraightAlongTheRow) {
    TBuildPatch patch;
    EXPECT_EQ(patch.Path(HexTile(0, 2), HexTile(3, 2)), RowRoute(2, 0, 3));
}

TEST(EngineBuildPathTest, PathGoesAroundExpensiveTerrain) {
    TBuildPatch patch;
    patch.map.SetTerrain(HexTile(2, 2), Terrain({ttHill}));
    const Segments path = patch.Path(HexTile(0, 2), HexTile(4, 2));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front().TileID, HexTile(0, 2));
    EXPECT_EQ(path.back().TileID, HexTile(4, 2));
    EXPECT_TRUE(path.back().IsInbound());
    for (const TTrackSegment& segment : path)
        EXPECT_NE(segment.TileID, HexTile(2, 2));
    EXPECT_EQ(path.size(), 10u); // five crossings instead of four
}

TEST(EngineBuildPathTest, AdjacentTilesGiveTwoHalvesWithoutAnyCheck) {
    TBuildPatch patch;
    patch.session.SetPlayerOptionDouble(1, kWeightBuilding, 0.0);
    patch.map.SetTerrain(HexTile(1, 2), Terrain({ttHill}));
    patch.session.SetRuleString("BuildingCostHill", "");
    // The hill is not priced, and the weight of 0 is not looked at.
    EXPECT_EQ(patch.Path(HexTile(0, 2), HexTile(1, 2)),
              (Segments{patch.session.MakeSegment(HexTile(0, 2), tdRightOutbound),
                        patch.session.MakeSegment(HexTile(1, 2), tdLeftInbound)}));
}

TEST(EngineBuildPathTest, ZeroOrNaNBuildingWeightRaisesOnlyAfterTheEarlierSteps) {
    TBuildPatch patch;
    patch.session.SetPlayerOptionDouble(1, kWeightBuilding, 0.0);
    EXPECT_EQ(patch.PathError(HexTile(0, 2), HexTile(0, 2)), ""); // same tile
    EXPECT_EQ(patch.PathError(HexTile(0, 2), 999), "");           // not enterable
    EXPECT_EQ(patch.PathError(HexTile(0, 2), HexTile(3, 2)), kBuildPathError);
    // The engine's setter refuses NaN; one stored past it must raise as well.
    patch.session.TGameSession::SetPlayerOptionDouble(1, kWeightBuilding, std::nan(""));
    EXPECT_EQ(patch.PathError(HexTile(0, 2), HexTile(3, 2)), kBuildPathError);
    patch.session.SetMap(nullptr);
    EXPECT_EQ(patch.PathError(HexTile(0, 2), HexTile(3, 2)), "");
}

TEST(EngineBuildPathTest, OwnerWithoutPlayerBuildsAtWeightOne) {
    TBuildPatch patch;
    EXPECT_EQ(patch.Path(HexTile(0, 2), HexTile(3, 2), TPlayer()), RowRoute(2, 0, 3));
}

TEST(EngineBuildPathTest, WithoutStartTileThePathLeavesTheNetwork) {
    TBuildPatch patch;
    patch.Build(TPlayer(1), RowRoute(0, 0, 2));
    // From (2,0) down the right edge of the network: two crossings to (2,2), or one more from elsewhere.
    const Segments path = patch.Path(0, HexTile(1, 2));
    ASSERT_EQ(path.size(), 4u);
    EXPECT_EQ(path.back(), TTrackSegment(HexTile(1, 2), tdTopRightInbound, tlGround));
    // The goal inside the network is reached only by entering it from another tile of the network.
    const Segments inside = patch.Path(0, HexTile(1, 0));
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_TRUE(inside.back().IsInbound());
    EXPECT_TRUE(patch.Path(HexTile(1, 0), HexTile(1, 0)).empty());
}

// Planned track starts a path as well as built track: here it lies nearer the goal than the network.
TEST(EngineBuildPathTest, WithoutStartTileThePathMayLeavePlannedTrack) {
    TBuildPatch patch;
    patch.Build(TPlayer(1), RowRoute(0, 0, 2));
    const TTileID planned = HexTile(3, 4);
    patch.session.SetTrackSegmentPending(TPlayer(1), patch.session.MakeSegment(planned, tdRightOutbound),
                                         true);
    const Segments path = patch.Path(0, HexTile(3, 2));
    ASSERT_EQ(path.size(), 4u);
    EXPECT_EQ(path.front().TileID, planned);
    EXPECT_EQ(path.back().TileID, HexTile(3, 2));
}

TEST(EngineBuildPathTest, PlayerWithoutTrackStartsAtItsHomeTown) {
    TBuildPatch patch;
    const TTileID town = HexTile(4, 4);
    patch.map.SetTerrain(town, Terrain({ttTown}));
    patch.map.SetTileNumbers(town, TTileNumbers({tn11}));
    patch.session.SetRuleDouble("BuildingCostTown", 1.0);
    patch.session.SetRuleString("HomeTowns", "11");
    ASSERT_FALSE(Items(patch.session.GetHomeTownStartSegments(1)).empty());
    const Segments path = patch.Path(0, HexTile(2, 4));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front().TileID, town);
}

// At sea only a free ferry line is followed; the path may turn again at the far port.
TEST(EngineBuildPathTest, AtSeaThePathFollowsOnlyAFreeFerryLine) {
    TBuildPatch patch;
    const TTileID P = HexTile(0, 2), W1 = HexTile(1, 2), W2 = HexTile(2, 2), F = HexTile(3, 2);
    const TFerryKey line{7, 0};
    testing::AddFerryRow(patch.map, line);
    // Every land tile of rows 1 and 3 costs a fortune, so the cheap way is over the water.
    for (int q = 0; q <= 4; ++q)
        for (int r : {1, 3})
            if (HexTile(q, r) != HexTile(2, 3)) patch.map.SetTerrain(HexTile(q, r), Terrain({ttHill}));
    const TTileID goal = HexTile(2, 3); // below W2: the line does not turn there, so the path goes via F
    const Segments path = patch.Path(P, goal);
    ASSERT_FALSE(path.empty());
    const Segments overWater(path.begin(), path.begin() + 6);
    EXPECT_EQ(Items(ExtractTileIDs(TIterator<TTrackSegment>(Segments(overWater)))), (Tiles{P, W1, W2, F}));
    EXPECT_EQ(path[6].TileID, F);
    EXPECT_EQ(path.back().TileID, goal);

    // An owned line is no way across.
    patch.session.SetFerryOwner(line, TPlayer(2));
    for (const TTrackSegment& segment : patch.Path(P, goal))
        EXPECT_NE(segment.TileID, W1);
}

// Pricing the operating cost of a segment nobody has built must not leave an item of the builder there.
TEST(EngineBuildPathTest, SearchLeavesTheTrackStoreAsItWas) {
    TBuildPatch patch;
    patch.session.SetPlayerOptionDouble(1, "VirtualBuildingCostWeightOperating", 1.0);
    patch.Build(TPlayer(2), RowRoute(3, 0, 2), ocUphill);
    const size_t items = Items(patch.session.GetTrackIDsSince(0.0)).size();
    EXPECT_EQ(patch.Path(HexTile(0, 1), HexTile(4, 1)).size(), 8u);
    EXPECT_EQ(Items(patch.session.GetTrackIDsSince(0.0)).size(), items);
    // The classes read as before: the owner's, else another owner's, else none.
    const TTrackSegment foreign = RowRoute(3, 0, 2)[0];
    EXPECT_EQ(patch.session.GetSegmentOperatingCostType(TPlayer(2), foreign), ocUphill);
    EXPECT_EQ(patch.session.GetSegmentOperatingCostType(TPlayer(1), foreign), ocUphill);
    EXPECT_EQ(patch.session.GetSegmentOperatingCostType(TPlayer(1), RowRoute(1, 0, 1)[0]), ocNone);
    EXPECT_EQ(patch.session.GetSegmentOperatingCostType(TPlayer(1), TTrackSegment(HexTile(1, 1), tdNone)),
              ocInvalid);
    EXPECT_EQ(Items(patch.session.GetTrackIDsSince(0.0)).size(), items);
}

TEST(EngineBuildPathTest, ReachableTilesWithinTheBudget) {
    TBuildPatch patch;
    const TTileID centre = HexTile(2, 2);
    // One crossing costs the outbound and the inbound half: 2.
    EXPECT_TRUE(Items(patch.session.GetReachableTiles(TPlayer(1), centre, 1.9)).empty());
    EXPECT_EQ(
        Items(patch.session.GetReachableTiles(TPlayer(1), centre, 2.0)),
        (Tiles{HexTile(2, 1), HexTile(3, 1), HexTile(1, 2), HexTile(3, 2), HexTile(1, 3), HexTile(2, 3)}));
    EXPECT_TRUE(Items(patch.session.GetReachableTiles(TPlayer(1), centre, -1.0)).empty());
    EXPECT_TRUE(Items(patch.session.CollectReachableTiles(TPlayer(1), {}, 10.0)).empty());
}

// Track on a tile side carries trains both ways: both halves of every side.
Segments BothWays(const Segments& route) {
    Segments both;
    for (const TTrackSegment& segment : route) {
        both.push_back(segment);
        both.push_back(segment.Reverse());
    }
    return both;
}

// ---- What a building search keeps while it runs

// Records every step a building search prices and every neighbour list it is given, to ask each again
// once the search is over, when nothing is kept.
class TRecordingEngine : public TGameEngine {
public:
    using TGameEngine::TGameEngine;

    struct TStep {
        TTrackSegment From, To;
        TRouteHelper Helper;
        double Cost;
    };
    struct TExpansion {
        Segments Path;
        TRouteHelper Helper;
        Segments Neighbours;
    };

    void GetBuildingStepCost(const TTrackSegment& from, const TTrackSegment& to, TRouteHelper* helper,
                             double& cost) override {
        TGameEngine::GetBuildingStepCost(from, to, helper, cost);
        if (recording) steps.push_back({from, to, *helper, cost});
    }
    void GetBuildNeighbours(const Segments& path, TRouteHelper* helper, Segments& list) override {
        const size_t first = list.size();
        TGameEngine::GetBuildNeighbours(path, helper, list);
        if (recording) expansions.push_back({path, *helper, Segments(list.begin() + first, list.end())});
    }

    // Asks every recorded question again; the number of answers that differ.
    size_t CountStaleAnswers() {
        recording = false;
        size_t stale = 0;
        for (TStep& step : steps) {
            double cost = kInf;
            TGameEngine::GetBuildingStepCost(step.From, step.To, &step.Helper, cost);
            if (!(cost == step.Cost)) ++stale;
        }
        for (TExpansion& expansion : expansions) {
            Segments list;
            TGameEngine::GetBuildNeighbours(expansion.Path, &expansion.Helper, list);
            if (list != expansion.Neighbours) ++stale;
        }
        steps.clear();
        expansions.clear();
        recording = true;
        return stale;
    }

    bool recording = true;
    std::vector<TStep> steps;
    std::vector<TExpansion> expansions;
};

// Between two searches the map, the rules and the track change where the first search went; every answer
// of both searches must be the one given without the search's memo.
TEST(EngineBuildPathTest, SearchesAnswerAsTheMapTrackAndRulesStandAtTheirStart) {
    using TPatch = testing::TPlaySessionOf<TRecordingEngine>;
    struct TCase {
        const char* name;
        void (*change)(TPatch&);
    };
    const TCase cases[] = {
        {"foreign track along the row",
         [](TPatch& p) { p.Build(TPlayer(2), BothWays(RowRoute(2, 1, 3)), ocUphill); }},
        {"own track by the goal", [](TPatch& p) { p.Build(TPlayer(1), BothWays(RowRoute(4, 0, 1))); }},
        {"hills across the row",
         [](TPatch& p) {
             for (int r = 1; r <= 3; ++r)
                 p.map.SetTerrain(HexTile(2, r), Terrain({ttHill}));
         }},
        {"a tile taken off the map", [](TPatch& p) { p.map.SetHasTile(HexTile(2, 2), false); }},
        {"dearer junctions and curves",
         [](TPatch& p) {
             p.session.SetRuleDouble("InterconnectionCostJunction", 7.0);
             p.session.SetRuleDouble("SharpCurveOperatingCost", 9.0);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPatch patch;
        patch.AddPlayers({1, 2});
        for (const auto& [rule, value] : {std::pair{"BuildingCostLand", 1.0},
                                          {"BuildingCostHill", 4.0},
                                          {"RegularOperatingCost", 1.0},
                                          {"UphillOperatingCost", 3.0},
                                          {"SlightCurveOperatingCost", 0.5},
                                          {"SharpCurveOperatingCost", 1.0},
                                          {"InterconnectionCostJunction", 1.0}})
            patch.session.SetRuleDouble(rule, value);
        for (const char* weight :
             {kWeightBuilding, "VirtualBuildingCostWeightInterconnect", "VirtualBuildingCostWeightOperating"})
            patch.session.SetPlayerOptionDouble(1, weight, 1.0);
        patch.Build(TPlayer(1), BothWays(RowRoute(0, 0, 2)));
        patch.Build(TPlayer(2), BothWays({TTrackSegment(HexTile(1, 1), tdBottomRightOutbound, tlGround),
                                          TTrackSegment(HexTile(1, 2), tdTopLeftInbound, tlGround)}));
        TRecordingEngine& engine = patch.session;
        const auto search = [&] {
            const Segments path = Items(engine.FindBuildPath(TPlayer(1), 0, HexTile(3, 4)));
            const Tiles reached = Items(engine.CollectReachableTiles(TPlayer(1), {HexTile(0, 2)}, 6.0));
            EXPECT_FALSE(engine.steps.empty());
            EXPECT_EQ(engine.CountStaleAnswers(), 0u);
            return std::pair{path, reached};
        };
        const auto before = search();
        c.change(patch);
        const auto after = search();
        EXPECT_NE(after, before);
    }
}

// ---- Routes over built track

struct TTrackPatch : TBuildPatch {
    TTrackPatch() {
        Build(TPlayer(1), BothWays(RowRoute(2, 0, 4)));
        Build(TPlayer(1), BothWays(RowRoute(0, 0, 1))); // a second network of player 1
    }
};

TEST(EngineRouteTest, TerminalRouteEndsOnEnteringTheGoalTile) {
    TTrackPatch patch;
    EXPECT_EQ(Items(patch.session.FindTerminalRoute(TTerminal(HexTile(0, 2)), TTerminal(HexTile(2, 2)))),
              RowRoute(2, 0, 2));
    EXPECT_TRUE(
        Items(patch.session.FindTerminalRoute(TTerminal(HexTile(0, 2)), TTerminal(HexTile(0, 2)))).empty());
    EXPECT_TRUE(
        Items(patch.session.FindTerminalRoute(TTerminal(HexTile(0, 2)), TTerminal(HexTile(1, 0)))).empty());
    EXPECT_EQ(
        patch.session.GetTerminalRouteFirstSegment(TTerminal(HexTile(0, 2)), TTerminal(HexTile(2, 2)), 1),
        RowRoute(2, 0, 2)[1]);
    for (int32_t index : {-1, 4})
        EXPECT_EQ(patch.session.GetTerminalRouteFirstSegment(TTerminal(HexTile(0, 2)),
                                                             TTerminal(HexTile(2, 2)), index),
                  TTrackSegment());
}

TEST(EngineRouteTest, TerminalByNumberStartsAndEndsOnAnyOfItsTiles) {
    TTrackPatch patch;
    patch.map.SetTileNumbers(HexTile(4, 2), TTileNumbers({tn12}));
    patch.map.SetTileNumbers(HexTile(1, 2), TTileNumbers({tn12}));
    EXPECT_EQ(Items(patch.session.FindTerminalRoute(TTerminal(HexTile(0, 2)), TTerminal(tn12, 0))),
              RowRoute(2, 0, 1));
}

TEST(EngineRouteTest, OwnerRouteUsesForeignTrackOnlyWithoutAFee) {
    TTrackPatch patch;
    patch.Build(TPlayer(2), BothWays({TTrackSegment(HexTile(0, 1), tdTopRightOutbound, tlGround),
                                      TTrackSegment(HexTile(1, 0), tdBottomLeftInbound, tlGround)}));
    const auto route = [&] {
        return Items(patch.session.FindOwnerRoute(TPlayer(2), HexTile(0, 1), HexTile(0, 0)));
    };
    patch.session.SetRuleDouble("ForeignTracksFee", 1.0);
    EXPECT_TRUE(route().empty()); // (1,0) to (0,0) is player 1's track
    patch.session.SetRuleDouble("ForeignTracksFee", 0.0);
    EXPECT_EQ(route().size(), 4u);
    EXPECT_EQ(patch.session.GetOwnerRouteFirstSegment(TPlayer(2), HexTile(0, 1), HexTile(0, 0), 0),
              TTrackSegment(HexTile(0, 1), tdTopRightOutbound, tlGround));
}

TEST(EngineRouteTest, PlayerRouteWeighsForeignTrackByItsPreference) {
    TTrackPatch patch;
    // Player 2 has no track: at a foreign weight of 0 player 1's track is as good as its own.
    patch.session.SetRuleDouble("ForeignTracksFee", 5.0);
    patch.session.SetPlayerOptionDouble(1, "VirtualOperatingCostForeignTracks", 0.0);
    const TTerminal from(HexTile(0, 2)), to(HexTile(2, 2));
    EXPECT_EQ(Items(patch.session.FindPlayerRoute(TPlayer(1), from, to)), RowRoute(2, 0, 2));
    EXPECT_EQ(
        patch.session.GetPlayerRouteCost(TPlayer(1), TTerminal(HexTile(0, 2)), TTerminal(HexTile(1, 2))),
        2.0);
    EXPECT_EQ(Items(patch.session.FindPlayerRoute(TPlayer(2), from, to)), RowRoute(2, 0, 2));
    patch.session.SetPlayerOptionDouble(2, "VirtualOperatingCostForeignTracks", kInf);
    EXPECT_TRUE(Items(patch.session.FindPlayerRoute(TPlayer(2), from, to)).empty());
    EXPECT_TRUE(Items(patch.session.FindPlayerRoute(TPlayer(), from, to)).empty());
    EXPECT_EQ(patch.session.GetPlayerRouteFirstSegment(TPlayer(1), HexTile(0, 2), HexTile(2, 2), 0),
              RowRoute(2, 0, 2)[0]);
}

// Player 2 goes from (0,2) to (2,2) over player 1's two crossings or its own three: at a foreign weight of
// 0 the foreign track costs what its operating costs are, so the shorter way wins.
TEST(EngineRouteTest, PlayerRouteAtForeignWeightZeroTakesForeignTrackAsItsOwn) {
    const struct {
        double Weight;
        bool Foreign;
    } cases[] = {{0.0, true}, {1.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Weight);
        TTrackPatch patch;
        patch.session.SetRuleDouble("ForeignTracksFee", 5.0);
        const Segments detour{patch.session.MakeSegment(HexTile(0, 2), tdBottomRightOutbound),
                              patch.session.MakeSegment(HexTile(0, 3), tdTopLeftInbound),
                              patch.session.MakeSegment(HexTile(0, 3), tdRightOutbound),
                              patch.session.MakeSegment(HexTile(1, 3), tdLeftInbound),
                              patch.session.MakeSegment(HexTile(1, 3), tdTopRightOutbound),
                              patch.session.MakeSegment(HexTile(2, 2), tdBottomLeftInbound)};
        patch.Build(TPlayer(2), BothWays(detour));
        patch.session.SetPlayerOptionDouble(2, "VirtualOperatingCostForeignTracks", c.Weight);
        EXPECT_EQ(Items(patch.session.FindPlayerRoute(TPlayer(2), TTerminal(HexTile(0, 2)),
                                                      TTerminal(HexTile(2, 2)))),
                  c.Foreign ? RowRoute(2, 0, 2) : detour);
    }
}

TEST(EngineRouteTest, OwnerRouteTilesWithinSteps) {
    TTrackPatch patch;
    const TTileID start = HexTile(0, 2);
    EXPECT_TRUE(Items(patch.session.GetOwnerRouteTiles(TPlayer(1), start, 0)).empty());
    EXPECT_EQ(Items(patch.session.GetOwnerRouteTiles(TPlayer(1), start, 1)), (Tiles{HexTile(1, 2)}));
    EXPECT_EQ(Items(patch.session.GetOwnerRouteTilesUnbounded(TPlayer(1), start, 4294967295u)),
              (Tiles{HexTile(1, 2), HexTile(2, 2), HexTile(3, 2), HexTile(4, 2)}));
    const Segments reached =
        Items(patch.session.FindOwnerPath(TPlayer(1), RowRoute(2, 0, 4)[0], 4294967295u));
    EXPECT_EQ(reached.size(), 7u); // every later half of the row
}

// Two networks of one owner, or prebuilt track at two places, are no route: the test always searches.
TEST(EngineRouteTest, HasRouteSearchesEvenWhenOneOwnerHasTrackOnBothTiles) {
    TTrackPatch patch;
    EXPECT_TRUE(patch.session.HasRoute(HexTile(0, 2), HexTile(4, 2)));
    EXPECT_TRUE(patch.session.HasRoute(HexTile(4, 2), HexTile(0, 2))); // the row runs both ways
    EXPECT_FALSE(patch.session.HasRoute(HexTile(0, 2), HexTile(1, 0)));
    EXPECT_FALSE(patch.session.HasRoute(HexTile(0, 2), HexTile(3, 3))); // no track there
    EXPECT_FALSE(patch.session.HasOwnerRoute(TPlayer(1), HexTile(0, 2), HexTile(1, 0)));
    EXPECT_TRUE(patch.session.HasOwnerRoute(TPlayer(1), HexTile(0, 2), HexTile(3, 2)));
    EXPECT_FALSE(patch.session.HasOwnerRoute(TPlayer(2), HexTile(0, 2), HexTile(3, 2)));

    const TPlayer nobody = TPlayer::Clear().AsExclusive();
    patch.Build(nobody, {TTrackSegment(HexTile(0, 4), tdRightOutbound, tlGround),
                         TTrackSegment(HexTile(4, 4), tdLeftOutbound, tlGround)});
    EXPECT_FALSE(patch.session.HasRoute(HexTile(0, 4), HexTile(4, 4)));
}

TEST(EngineRouteTest, OwnerRouteMayRunOverAnyTrack) {
    TTrackPatch patch;
    patch.Build(TPlayer(2), BothWays({TTrackSegment(HexTile(1, 0), tdBottomRightOutbound, tlGround),
                                      TTrackSegment(HexTile(1, 1), tdTopLeftInbound, tlGround),
                                      TTrackSegment(HexTile(1, 1), tdBottomLeftOutbound, tlGround),
                                      TTrackSegment(HexTile(0, 2), tdTopRightInbound, tlGround)}));
    EXPECT_TRUE(patch.session.HasOwnerRoute(TPlayer(1), HexTile(0, 0), HexTile(4, 2)));
    EXPECT_TRUE(patch.session.HasRoute(HexTile(0, 0), HexTile(4, 2)));
}

// ---- The estimate: crossings to the nearest goal times the cheapest half-track, never more.

class TEstimatingEngine : public TGameEngine {
public:
    using TGameEngine::PrepareEstimate;
    using TGameEngine::TGameEngine;
};

struct TEngineRoot : testing::TRootModelOf<TTolvaneEngine, TGameEngine> {
    using TTolvaneEngine::AddEngineSession;
};

class EngineEstimateTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.AddPatchTiles();
        root.AddPatchMap();
        auto session = std::make_unique<TEstimatingEngine>(kSession, &root.random);
        engine = session.get();
        ASSERT_TRUE(root.AddEngineSession(std::move(session)));
        engine->SetMap(root.FindMap(testing::kPatchMap));
        engine->AddPlayer(1);
        // No terrain may cost nothing, or the estimate would have to be 0.
        for (size_t t = ttLand; t < TerrainTypeNames.size(); ++t)
            engine->SetBuildingCost(static_cast<TTerrainType>(t), 5.0);
        engine->SetRuleDouble("BuildingCostLand", 2.0);
        engine->SetPlayerOptionDouble(1, kWeightBuilding, 1.0);
    }

    // The building estimate towards (4,2) of a search with the given building weight.
    double Estimate(const TTrackSegment& node, double weight = 1.0) {
        TGameEngine::TRouteHelper helper;
        helper.Goals = {HexTile(4, 2)};
        engine->PrepareEstimate(helper, TGameEngine::Weighted(engine->GetMinBuildingCost(), weight));
        double cost = kInf;
        engine->EstimateBuildDistance(node, TTrackSegment(), &helper, cost);
        return cost;
    }

    static constexpr TSessionID kSession = 5;
    TEngineRoot root;
    TEstimatingEngine* engine = nullptr;
    const TTrackSegment centre{HexTile(0, 2), tdNone, tlNone};
    const TTrackSegment leaving{HexTile(0, 2), tdRightOutbound, tlGround};
};

// From (0,2) four crossings of two half-tracks at 2 each remain; leaving the tile, one half less.
TEST_F(EngineEstimateTest, CountsTheHalvesLeftToTheNearestGoal) {
    EXPECT_DOUBLE_EQ(Estimate(centre), 16.0);
    EXPECT_DOUBLE_EQ(Estimate(leaving), 14.0);
    EXPECT_EQ(Estimate(TTrackSegment(HexTile(4, 2), tdLeftInbound, tlGround)), 0.0);
}

TEST_F(EngineEstimateTest, IsZeroWhenItCouldOverestimateOrMultiplyInfinityByZero) {
    EXPECT_EQ(Estimate(centre, kInf), 0.0);
    EXPECT_EQ(Estimate(centre, 0.0), 0.0);
    engine->SetOnGetMapTile({});
    EXPECT_EQ(Estimate(centre), 0.0);
    engine->SetOnGetMapTile(root.GetMapTileFunction());
    engine->SetOnGetTileSize({});
    EXPECT_EQ(Estimate(centre), 0.0);
}

TEST_F(EngineEstimateTest, SearchesWithTheEstimateStillFindTheCheapestPath) {
    EXPECT_EQ(Items(engine->FindBuildPath(TPlayer(1), HexTile(0, 2), HexTile(4, 2))), RowRoute(2, 0, 4));
    root.FindMap(testing::kPatchMap)->SetTerrain(HexTile(2, 2), Terrain({ttHill}));
    engine->SetRuleDouble("BuildingCostHill", 9.0);
    EXPECT_EQ(Items(engine->FindBuildPath(TPlayer(1), HexTile(0, 2), HexTile(4, 2))).size(), 10u);
    engine->SetRuleDouble("RegularOperatingCost", 1.0);
    engine->SetRuleDouble("SlightCurveOperatingCost", 1.0);
    engine->SetRuleDouble("SharpCurveOperatingCost", 1.0);
    for (const TTrackSegment& segment : RowRoute(1, 0, 4))
        engine->SetTrackSegmentBuilt(TPlayer(1), segment, true);
    EXPECT_EQ(Items(engine->FindPlayerRoute(TPlayer(1), TTerminal(HexTile(0, 1)), TTerminal(HexTile(4, 1)))),
              RowRoute(1, 0, 4));
}

} // namespace
} // namespace tolvane
