/*
 * Checks how the root model forwards route, cost, switch and track calls to one of its sessions,
 * and how it turns the half-tracks that the session deals in into whole tile sides. A scripted
 * session stands behind the root: a test sets the answer, calls the root, then compares the
 * returned value and the calls that the session logged. Where track records matter, a test writes
 * through one of the two objects and reads through the other. The log of calls grows during a
 * test, so it is compared in call order or cleared between calls.
 */
#include "model/TolvaneData.h"

#include "HexPatch.h"
#include "RouteScriptFixture.h"
#include "SessionPlayFixture.h"

#include "base/Error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::RowRoute;
using testing::TRouteCall;
using testing::TScriptedRoot;
using testing::TScriptedSession;

constexpr TSessionID kSession = 1;
constexpr TPlayerID kPlayer = 5;
constexpr TPlayerID kOther = 6;

// Row 2 from column 0 to column 2 as tile sides.
const std::vector<TTileSegment> kRowSides{
    {HexTile(0, 2), mdRight}, {HexTile(1, 2), mdLeft}, {HexTile(1, 2), mdRight}, {HexTile(2, 2), mdLeft}};

// Gives the session two players and a route along row 2 before each test, so a test that does not
// set a route of its own still gets one back. The second player serves to show that records kept
// for the first do not leak to another.
class TolvaneDataRoutesTest : public ::testing::Test {
protected:
    TolvaneDataRoutesTest() : session(root.NewSession(kSession)) {
        session.AddPlayer(kPlayer);
        session.AddPlayer(kOther);
        session.Route = RowRoute(2, 0, 2);
    }

    // Must stay declared before the reference below: members are initialised in declaration order,
    // and the constructor asks this root for the session.
    TScriptedRoot root;
    TScriptedSession& session;
};

// ---- Route searches

TEST_F(TolvaneDataRoutesTest, RouteSearchesPassTheirEndsAndAnswerTileSides) {
    const TTerminal town(tn23, HexTile(0, 2));
    const TTerminal tile(HexTile(2, 2));
    // The player's terminals lie on row 0, away from the tiles that the other cases pass. The
    // search that takes no ends must therefore have read them from the player, and it hands on
    // only their tiles, not the towns tn11 and tn12.
    session.SetPlayerStartTerminal(kPlayer, TTerminal(tn11, HexTile(0, 0)));
    session.SetPlayerEndTerminal(kPlayer, TTerminal(tn12, HexTile(4, 0)));
    const TPlayer owner = TPlayer::CreateAny(kPlayer);

    // Pairs a root method with the one session call it should end in. Expected holds, in order,
    // the session method, the owner, two terminals and two tiles; ends that a search does not use
    // stay empty.
    struct TCase {
        const char* Name;
        std::function<TIterator<TTileSegment>(TTolvaneData&)> Ask;
        TRouteCall Expected;
    };
    // Several root methods share a session search and differ only in how they build its ends: two
    // tiles become terminals made from the tile alone, two towns become terminals on tile 0. The
    // lambdas capture the locals above by reference, so the table must not outlive this function.
    const std::vector<TCase> cases{
        {"FindTerminalRoute",
         [&](TTolvaneData& m) { return m.FindTerminalRoute(kSession, town, tile); },
         {"FindTerminalRoute", {}, town, tile}},
        {"FindPlayerTerminalRoute",
         [&](TTolvaneData& m) { return m.FindPlayerTerminalRoute(kSession, kPlayer); },
         {"FindOwnerRoute", owner, {}, {}, HexTile(0, 0), HexTile(4, 0)}},
        {"FindOwnerRoute",
         [&](TTolvaneData& m) { return m.FindOwnerRoute(kSession, kPlayer, HexTile(0, 2), HexTile(2, 2)); },
         {"FindOwnerRoute", owner, {}, {}, HexTile(0, 2), HexTile(2, 2)}},
        {"FindPlayerRouteBetweenTiles",
         [&](TTolvaneData& m) {
             return m.FindPlayerRouteBetweenTiles(kSession, kPlayer, HexTile(0, 2), HexTile(2, 2));
         },
         {"FindPlayerRoute", owner, TTerminal(HexTile(0, 2)), TTerminal(HexTile(2, 2))}},
        {"FindPlayerRouteBetweenTerminals",
         [&](TTolvaneData& m) { return m.FindPlayerRouteBetweenTerminals(kSession, kPlayer, tn23, tni45); },
         {"FindPlayerRoute", owner, TTerminal(tn23, 0), TTerminal(tni45, 0)}},
        {"FindPlayerRoute",
         [&](TTolvaneData& m) { return m.FindPlayerRoute(kSession, kPlayer, town, tile); },
         {"FindPlayerRoute", owner, town, tile}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Without this the second case would find two logged calls where it expects one.
        session.Calls.clear();
        // Three tiles in a row share two edges, and each edge is named from both of its tiles,
        // hence four sides.
        EXPECT_EQ(Items(c.Ask(root)), kRowSides);
        EXPECT_EQ(session.Calls, std::vector<TRouteCall>{c.Expected});
    }
}

// A caller can loop over the answer without asking HasList first: when the session supplies no
// list, the root still returns one, and the first MoveNext is simply false.
TEST_F(TolvaneDataRoutesTest, NoRouteIsAnEmptyListNeverNone) {
    session.NoList = true;
    TIterator<TTileSegment> route = root.FindTerminalRoute(kSession, TTerminal(HexTile(0, 2)), TTerminal());
    EXPECT_TRUE(route.HasList());
    EXPECT_FALSE(route.MoveNext());
}

// The session answers a half-track, of which the root keeps tile and side: tdLeftInbound on tile
// (1, 2) comes back as mdLeft. The indexes 3, 0 and 1 differ, so each log entry shows that its own
// index arrived unchanged in the last field.
TEST_F(TolvaneDataRoutesTest, StepSearchesPassTheIndexAndAnswerATileSide) {
    session.Step = TTrackSegment(HexTile(1, 2), tdLeftInbound, tlGround);
    const TTerminal from(HexTile(0, 2));
    const TTerminal to(tn23, HexTile(2, 2));
    const TPlayer owner = TPlayer::CreateAny(kPlayer);

    EXPECT_EQ(root.GetTerminalRouteFirstSegment(kSession, from, to, 3), TTileSegment(HexTile(1, 2), mdLeft));
    EXPECT_EQ(root.GetOwnerRouteFirstSegment(kSession, kPlayer, HexTile(0, 2), HexTile(2, 2), 0),
              TTileSegment(HexTile(1, 2), mdLeft));
    EXPECT_EQ(root.GetPlayerRouteFirstSegment(kSession, kPlayer, HexTile(0, 2), HexTile(2, 2), 1),
              TTileSegment(HexTile(1, 2), mdLeft));
    EXPECT_EQ(session.Calls,
              (std::vector<TRouteCall>{
                  {"GetTerminalRouteFirstSegment", {}, from, to, 0, 0, 3},
                  {"GetOwnerRouteFirstSegment", owner, {}, {}, HexTile(0, 2), HexTile(2, 2), 0},
                  {"GetPlayerRouteFirstSegment", owner, {}, {}, HexTile(0, 2), HexTile(2, 2), 1},
              }));

    // An empty half-track becomes an empty side, so a caller can spot a missing step by comparing
    // with TTileSegment().
    session.Step = TTrackSegment();
    EXPECT_EQ(root.GetTerminalRouteFirstSegment(kSession, from, to, 9), TTileSegment());
}

// The session prices a route between terminals as a double, while the root answers a whole number
// between tiles. 3.5 comes back as 4, so the cost is rounded; cutting off the fraction would give
// 3.
TEST_F(TolvaneDataRoutesTest, RouteCostBetweenTilesSearchesBetweenTheirTerminals) {
    session.Cost = 3.5;
    EXPECT_EQ(root.GetPlayerRouteCostBetweenTiles(kSession, kPlayer, HexTile(0, 2), HexTile(2, 2)), 4);
    EXPECT_EQ(session.Calls, (std::vector<TRouteCall>{{"GetPlayerRouteCost", TPlayer::CreateAny(kPlayer),
                                                       TTerminal(HexTile(0, 2)), TTerminal(HexTile(2, 2))}}));
}

// The flood has no step limit, whatever the second tile.
TEST_F(TolvaneDataRoutesTest, ReachableTilesComeFromTheUnboundedOwnerSearchWithoutALimit) {
    // The 40 passed as second tile does not reach the session. The log shows 4294967295 instead,
    // the largest 32-bit unsigned value, in the field that holds the end tile for other searches.
    session.Reachable = {HexTile(1, 2), HexTile(2, 2)};
    EXPECT_EQ(Items(root.GetPlayerReachableTiles(kSession, kPlayer, HexTile(0, 2), 40)),
              (std::vector<TTileID>{HexTile(1, 2), HexTile(2, 2)}));
    EXPECT_EQ(session.Calls, (std::vector<TRouteCall>{{"GetOwnerRouteTilesUnbounded", TPlayer::CreateAny(kPlayer),
                                                       {}, {}, HexTile(0, 2), 4294967295u}}));
}

// A session of the class that leaves the route searches abstract fails them, and the failure leaves no
// use reference behind.
TEST(TolvaneDataRoutesAbstractTest, SearchesOfASessionWithoutThemFailAndReleaseTheSession) {
    TScriptedRoot root;
    // Created as a plain TGameSession, not as the scripted class, so the searches run into the
    // abstract methods.
    TGameSession& session = root.NewSession<TGameSession>(kSession);
    const TTerminal a(HexTile(0, 2));
    const TTerminal b(HexTile(4, 2));
    // Four columns from the start, so the tiles are no neighbours. The next-switch calls need a
    // route only between distant tiles; with adjacent ones they would not get to the route search.
    const TTileID far = HexTile(4, 2);
    const std::vector<std::pair<const char*, std::function<void(TTolvaneData&)>>> searches{
        {"FindTerminalRoute", [&](TTolvaneData& m) { m.FindTerminalRoute(kSession, a, b); }},
        {"GetTerminalRouteFirstSegment",
         [&](TTolvaneData& m) { m.GetTerminalRouteFirstSegment(kSession, a, b, 0); }},
        {"FindPlayerTerminalRoute", [&](TTolvaneData& m) { m.FindPlayerTerminalRoute(kSession, kPlayer); }},
        {"FindOwnerRoute", [&](TTolvaneData& m) { m.FindOwnerRoute(kSession, kPlayer, a.TileID, far); }},
        {"GetOwnerRouteFirstSegment",
         [&](TTolvaneData& m) { m.GetOwnerRouteFirstSegment(kSession, kPlayer, a.TileID, far, 0); }},
        {"FindPlayerRouteBetweenTiles",
         [&](TTolvaneData& m) { m.FindPlayerRouteBetweenTiles(kSession, kPlayer, a.TileID, far); }},
        {"FindPlayerRouteBetweenTerminals",
         [&](TTolvaneData& m) { m.FindPlayerRouteBetweenTerminals(kSession, kPlayer, tn11, tn12); }},
        {"FindPlayerRoute", [&](TTolvaneData& m) { m.FindPlayerRoute(kSession, kPlayer, a, b); }},
        {"GetPlayerRouteFirstSegment",
         [&](TTolvaneData& m) { m.GetPlayerRouteFirstSegment(kSession, kPlayer, a.TileID, far, 0); }},
        {"GetPlayerRouteCostBetweenTiles",
         [&](TTolvaneData& m) { m.GetPlayerRouteCostBetweenTiles(kSession, kPlayer, a.TileID, far); }},
        {"GetPlayerRouteCost", [&](TTolvaneData& m) { m.GetPlayerRouteCost(kSession, kPlayer, a, b); }},
        {"GetPlayerReachableTiles",
         [&](TTolvaneData& m) { m.GetPlayerReachableTiles(kSession, kPlayer, a.TileID, far); }},
        {"GetPlayerNextSwitch", [&](TTolvaneData& m) { m.GetPlayerNextSwitch(kSession, a.TileID, far); }},
        {"GetPlayerNextSwitchFrom",
         [&](TTolvaneData& m) { m.GetPlayerNextSwitchFrom(kSession, kPlayer, a.TileID, far); }},
    };
    for (const auto& [name, search] : searches) {
        SCOPED_TRACE(name);
        try {
            search(root);
            // Reached only if the search returned normally. By default the macro records the
            // failure without throwing, so the loop still checks the use count and goes on.
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "Abstract method called");
        }
        // Checked after every search, because the reference has to be given back on the error path
        // too; one left behind would also show in the rounds that follow.
        EXPECT_EQ(session.GetUseCount(), 0);
    }
}

// ---- Operating costs

// Records the half-tracks that it prices.
class StepPricingSession : public TScriptedSession {
public:
    using TScriptedSession::TScriptedSession;
    // Keeps its arguments so that a test can see which half-tracks the root built from the sides
    // it was given. A second call overwrites what the first one left.
    double GetStepOperatingCost(const TPlayer& owner, const TTrackSegment& previous,
                                const TTrackSegment& next) override {
        Owner = owner;
        Previous = previous;
        Next = next;
        return 2.5;
    }
    TPlayer Owner;
    TTrackSegment Previous;
    TTrackSegment Next;
};

// The root chooses the halves by whether both sides belong to one tile. On one tile the step is a
// crossing, inbound and then outbound. On two tiles it is the step over their common edge,
// outbound from the first and inbound to the second.
TEST(TolvaneDataStepCostTest, OneTilePricesItsCrossingTwoTilesTheirEdge) {
    TScriptedRoot root;
    StepPricingSession& session = root.NewSession<StepPricingSession>(kSession);
    // A hill gives the half-tracks at its edges levels other than ground, so the completion shows.
    const TTileID hill = HexTile(2, 2);
    root.Map().SetTerrain(hill, testing::Terrain({ttHill}));
    // Takes the level from the map, so the expected half-tracks follow the terrain set above and
    // not levels written into the test.
    const auto level = [&](TTileID tileID, TTrackDirection direction) {
        return root.Map().GetTrackLevel(tileID, direction);
    };

    // Across the hill: in at its left side, out at its right side. The cost passes unrounded.
    EXPECT_EQ(root.GetStepOperatingCost(kSession, kPlayer, {hill, mdLeft}, {hill, mdRight}), 2.5);
    EXPECT_EQ(session.Owner, TPlayer::CreateAny(kPlayer));
    EXPECT_EQ(session.Previous, TTrackSegment(hill, tdLeftInbound, level(hill, tdLeftInbound)));
    EXPECT_EQ(session.Next, TTrackSegment(hill, tdRightOutbound, level(hill, tdRightOutbound)));

    // Onto the hill: out of the left neighbour at its right side, in at the hill's left side.
    const TTileID plain = HexTile(1, 2);
    root.GetStepOperatingCost(kSession, kPlayer, {plain, mdRight}, {hill, mdLeft});
    EXPECT_EQ(session.Previous, TTrackSegment(plain, tdRightOutbound, level(plain, tdRightOutbound)));
    EXPECT_EQ(session.Next, TTrackSegment(hill, tdLeftInbound, level(hill, tdLeftInbound)));
    // Guards the comparison above: if the map answered tlGround or tlNone for the hill, a root
    // that never filled in the level could pass unnoticed.
    EXPECT_NE(session.Next.Level, tlGround);
    EXPECT_NE(session.Next.Level, tlNone);
}

// Read back through the root and from the session, so the value must sit in the session itself.
// 2.5 would change if either path went through a whole number.
TEST_F(TolvaneDataRoutesTest, OperatingCostsOfTheSessionPassAsDoubles) {
    root.SetSessionOperatingCost(kSession, ocTunnel, 2.5);
    EXPECT_EQ(root.GetSessionOperatingCost(kSession, ocTunnel), 2.5);
    EXPECT_EQ(session.GetOperatingCost(ocTunnel), 2.5);
}

TEST_F(TolvaneDataRoutesTest, CostTypeIsKeptOnTheGivenHalfTrack) {
    const TTileID tile = HexTile(1, 2);
    // Both halves of the right side are built first, so the last check compares two existing
    // half-tracks and shows that the write touched only the outbound one.
    for (TTrackDirection direction : {tdRightInbound, tdRightOutbound})
        session.SetTrackSegmentBuilt(TPlayer(kPlayer), session.MakeSegment(tile, direction), true);

    root.SetSegmentOperatingCostType(kSession, kPlayer, tile, tdRightOutbound, ocUphill);
    EXPECT_EQ(root.GetSegmentOperatingCostType(kSession, kPlayer, tile, tdRightOutbound), ocUphill);
    EXPECT_NE(root.GetSegmentOperatingCostType(kSession, kPlayer, tile, tdRightInbound), ocUphill);
}

// ---- Switches

// Records where it was asked to look for the next switch and answers a scripted tile.
class SwitchSession : public TScriptedSession {
public:
    using TScriptedSession::TScriptedSession;
    TTileID GetNextSwitchFrom(const TTrackSegment& segment, const TTerminal& terminal) override {
        Asked.emplace_back(segment, terminal);
        return Answer;
    }
    std::vector<std::pair<TTrackSegment, TTerminal>> Asked;
    // Lies off the tiles that the tests ask about, so getting it back shows that the root passed
    // on the session's answer and not one of its own arguments.
    TTileID Answer = HexTile(4, 4);
};

class TolvaneDataSwitchTest : public ::testing::Test {
protected:
    TolvaneDataSwitchTest() : session(root.NewSession<SwitchSession>(kSession)) {
        session.AddPlayer(kPlayer);
    }

    // The outbound half-track of the side, completed from the map.
    TTrackSegment Outbound(TTileID tileID, TMapDirection direction) {
        return session.MakeSegment(tileID, ToOutboundTrackDirection(direction));
    }

    TScriptedRoot root;
    SwitchSession& session;
    const TTerminal town{tn23, HexTile(4, 2)};
};

// A caller names only a side, which has two halves, and the search must begin on the one that
// leaves the tile. The variant without a target hands the session an empty terminal.
TEST_F(TolvaneDataSwitchTest, SideSearchStartsOnTheOutboundHalf) {
    EXPECT_EQ(root.GetNextSwitch(kSession, HexTile(1, 2), mdRight), HexTile(4, 4));
    EXPECT_EQ(root.GetNextSwitchTowards(kSession, HexTile(1, 2), mdLeft, town), HexTile(4, 4));
    EXPECT_EQ(session.Asked, (std::vector<std::pair<TTrackSegment, TTerminal>>{
                                 {Outbound(HexTile(1, 2), mdRight), TTerminal()},
                                 {Outbound(HexTile(1, 2), mdLeft), town},
                             }));
}

// For neighbours the side follows from the two tiles alone: from (1, 2) to (2, 2) the train leaves
// on the right, the other way round on the left. Naming a player, as the second call does, brings
// about no route search either.
TEST_F(TolvaneDataSwitchTest, AdjacentTilesNeedNoRoute) {
    EXPECT_EQ(root.GetPlayerNextSwitchTowards(kSession, HexTile(1, 2), HexTile(2, 2), town), HexTile(4, 4));
    EXPECT_EQ(root.GetPlayerNextSwitchFrom(kSession, kPlayer, HexTile(2, 2), HexTile(1, 2)), HexTile(4, 4));
    EXPECT_TRUE(session.Calls.empty());
    EXPECT_EQ(session.Asked, (std::vector<std::pair<TTrackSegment, TTerminal>>{
                                 {Outbound(HexTile(1, 2), mdRight), town},
                                 {Outbound(HexTile(2, 2), mdLeft), TTerminal()},
                             }));
}

TEST_F(TolvaneDataSwitchTest, DistantTilesFollowTheRouteIntoItsLastTile) {
    // Extends the fixture's route to column 3 so that it ends on the tile asked for. Its last two
    // tiles are then (2, 2) and (3, 2), which fixes the right side of (2, 2) as the start of the
    // switch search.
    session.Route = RowRoute(2, 0, 3);
    const TTerminal from(HexTile(0, 2));
    const TTerminal to(HexTile(3, 2));

    // Without a player over any built track, with one along the player's route.
    EXPECT_EQ(root.GetPlayerNextSwitch(kSession, HexTile(0, 2), HexTile(3, 2)), HexTile(4, 4));
    EXPECT_EQ(root.DoGetPlayerNextSwitch(kSession, kPlayer, HexTile(0, 2), HexTile(3, 2), town),
              HexTile(4, 4));
    // The call without a player logs an empty owner. The town does not appear, because it is the
    // target of the switch search and not an end of the route.
    EXPECT_EQ(session.Calls,
              (std::vector<TRouteCall>{{"FindTerminalRoute", {}, from, to},
                                       {"FindPlayerRoute", TPlayer::CreateAny(kPlayer), from, to}}));
    // The search goes on from the last tile, which the train enters from the tile before it.
    EXPECT_EQ(session.Asked, (std::vector<std::pair<TTrackSegment, TTerminal>>{
                                 {Outbound(HexTile(2, 2), mdRight), TTerminal()},
                                 {Outbound(HexTile(2, 2), mdRight), town},
                             }));
}

// The starting side is derived from the last route tile and the one before it. An empty route and
// a route on a single tile both lack that pair, so the answer is tile 0 and the session is not
// asked for a switch.
TEST_F(TolvaneDataSwitchTest, WithoutTwoRouteTilesThereIsNoSwitch) {
    session.Route = {};
    EXPECT_EQ(root.GetPlayerNextSwitch(kSession, HexTile(0, 2), HexTile(3, 2)), 0u);
    session.Route = {TTrackSegment(HexTile(0, 2), tdRightOutbound, tlGround)};
    EXPECT_EQ(root.GetPlayerNextSwitchFrom(kSession, kPlayer, HexTile(0, 2), HexTile(3, 2)), 0u);
    EXPECT_TRUE(session.Asked.empty());
}

// ---- Track records

TEST_F(TolvaneDataRoutesTest, PendingTrackCoversBothHalvesOfTheSide) {
    const TTileID tile = HexTile(1, 2);
    // Looks at one half in the session, since the root's own query takes a whole side and could
    // not tell which half was missed.
    const auto pending = [&](TTrackDirection direction) {
        return session.IsTrackSegmentPending(TPlayer::CreateAny(kPlayer),
                                             session.MakeSegment(tile, direction));
    };
    EXPECT_FALSE(root.IsPlayerTrackPending(kSession, kPlayer, tile, mdRight));

    root.SetPlayerTrackPending(kSession, kPlayer, tile, mdRight, true);
    EXPECT_TRUE(pending(tdRightInbound));
    EXPECT_TRUE(pending(tdRightOutbound));
    EXPECT_TRUE(root.IsPlayerTrackPending(kSession, kPlayer, tile, mdRight));
    EXPECT_FALSE(root.IsPlayerTrackPending(kSession, kOther, tile, mdRight));

    root.SetPlayerTrackPending(kSession, kPlayer, tile, mdRight, false);
    EXPECT_FALSE(pending(tdRightInbound));
    EXPECT_FALSE(pending(tdRightOutbound));
    EXPECT_FALSE(root.IsPlayerTrackPending(kSession, kPlayer, tile, mdRight));
}

TEST_F(TolvaneDataRoutesTest, TurnAndRailNetworkAreWrittenOnBothHalvesAndReadOnTheOutbound) {
    const TTileID tile = HexTile(1, 2);
    // Builds both halves so that the loop below can check each on its own. The turn 7 and the
    // network 3 differ, so mixing up the two values would show.
    for (TTrackDirection direction : {tdRightInbound, tdRightOutbound})
        session.SetTrackSegmentBuilt(TPlayer(kPlayer), session.MakeSegment(tile, direction), true);
    const TPlayer owner = TPlayer::CreateAny(kPlayer);

    root.SetTrackTurn(kSession, kPlayer, tile, mdRight, 7);
    root.SetTrackRailNetworkID(kSession, kPlayer, tile, mdRight, 3);
    for (TTrackDirection direction : {tdRightInbound, tdRightOutbound}) {
        SCOPED_TRACE(ToString(direction));
        EXPECT_EQ(session.GetTrackSegmentTurn(owner, session.MakeSegment(tile, direction)), 7u);
        EXPECT_EQ(session.GetTrackRailNetworkID(owner, tile, direction), 3u);
    }
    EXPECT_EQ(root.GetTrackTurn(kSession, kPlayer, tile, mdRight), 7u);
    EXPECT_EQ(root.GetTrackRailNetworkID(kSession, kPlayer, tile, mdRight), 3u);
    EXPECT_EQ(root.GetTrackOwnerAtTileSide(kSession, kPlayer, tile, mdRight), TPlayer(kPlayer));

    // Another side and another player have no track there.
    EXPECT_EQ(root.GetTrackTurn(kSession, kPlayer, tile, mdLeft), 0u);
    EXPECT_EQ(root.GetTrackOwnerAtTileSide(kSession, kOther, tile, mdRight), TPlayer());
}

TEST_F(TolvaneDataRoutesTest, TrackOrderCountsBackFromTheLatest) {
    EXPECT_EQ(root.GetFirstTrackSegment(kSession), TTileSegment());
    EXPECT_EQ(root.GetFirstTrackOwner(kSession), TPlayer());

    // The clock is moved by hand to give the two records distinct times; first + 0.5 further down
    // falls between them and so selects the second alone.
    const TDateTime first = root.now;
    session.SetTrackSegmentBuilt(TPlayer(kPlayer), {HexTile(0, 2), tdRightOutbound, tlGround}, true);
    root.now = first + 1.0;
    session.SetTrackSegmentBuilt(TPlayer(kOther), {HexTile(1, 2), tdLeftInbound, tlGround}, true);

    // The first entry is the track built last, and index 1 is the one before it. With two records,
    // index 2 is past the end and gives an empty side.
    EXPECT_EQ(root.GetFirstTrackSegment(kSession), TTileSegment(HexTile(1, 2), mdLeft));
    EXPECT_EQ(root.GetFirstTrackOwner(kSession), TPlayer(kOther));
    EXPECT_EQ(root.GetTrackSegmentAt(kSession, 1), TTileSegment(HexTile(0, 2), mdRight));
    EXPECT_EQ(root.GetTrackOwnerAt(kSession, 1), TPlayer(kPlayer));
    EXPECT_EQ(root.GetTrackSegmentAt(kSession, 2), TTileSegment());

    // By id, in build order; since a time, only what changed from then on.
    const std::vector<uint32_t> ids = Items(root.GetTrackIDsSince(kSession, 0.0));
    // Ends the test if the count is wrong, as ids[0] and ids[1] below would otherwise read past
    // the end of the vector.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(root.GetTrackSegment(kSession, ids[0]), TTileSegment(HexTile(0, 2), mdRight));
    EXPECT_EQ(root.GetTrackOwner(kSession, ids[1]), TPlayer(kOther));
    EXPECT_EQ(Items(root.GetTrackIDsSince(kSession, first + 0.5)), std::vector<uint32_t>{ids[1]});
    // An id that no record has gives an empty side, not an error.
    EXPECT_EQ(root.GetTrackSegment(kSession, 999), TTileSegment());
}

} // namespace
} // namespace tolvane
