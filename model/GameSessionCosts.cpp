// The session's building and operating costs, turn angles, leapfrog limits and tile neighbours.

#include "model/GameSession.h"

#include <cmath>
#include <limits>

namespace tolvane {

namespace {

using TGuard = std::lock_guard<TSessionLock>;

// Marks what cannot be built on. It survives addition, for example 40 + Infinity is still
// Infinity, so one such terrain blocks a whole sum, and std::isfinite is enough to test for it.
constexpr double Infinity = std::numeric_limits<double>::infinity();

// mdNone is left out, so loops over this array never take its slot for a neighbour. The order
// matters to GetTurnAngleAtTile, where the last matching side wins.
constexpr std::array<TMapDirection, 6> Sides{mdLeft,     mdRight,      mdTopLeft,
                                             mdTopRight, mdBottomLeft, mdBottomRight};

// The getter and the setter of the building cost both build their key here, so that they meet at
// the same rule.
std::string BuildingCostRuleName(TTerrainType terrain) {
    return "BuildingCost" + ToString(terrain);
}

} // namespace

// Takes no lock of its own: the callers in this file already hold lock_. The handler thus runs
// under the lock and must not wait for another thread that needs the session. With no handler set,
// the result is an empty table.
TTileNeighbours TGameSession::NeighboursOf(TTileID tileID) const {
    return onGetNeighbourTiles_ ? onGetNeighbourTiles_(tileID) : TTileNeighbours{};
}

TMapTileFunction TGameSession::GetOnGetMapTile() {
    TGuard guard(lock_);
    return onGetMapTile_;
}

void TGameSession::SetOnGetMapTile(TMapTileFunction handler) {
    TGuard guard(lock_);
    onGetMapTile_ = std::move(handler);
}

// ---------------------------------------------------------------------------------------------------
// Neighbours

TTileID TGameSession::GetNeighbourTile(TTileID tileID, TMapDirection direction) {
    TGuard guard(lock_);
    // The range test must come before the cast, since the direction becomes an index into the
    // table. mdNone passes the test and reads its own slot.
    if (direction < mdNone || direction > mdBottomRight) return 0;
    return NeighboursOf(tileID)[static_cast<size_t>(direction)];
}

TMapDirection TGameSession::GetNeighbourDirection(TTileID tileID, TTileID neighbourID) {
    TGuard guard(lock_);
    // Tile 0 stands for "no neighbour", so it never names a side.
    if (neighbourID == 0 || !onGetNeighbourTiles_) return mdNone;
    const TTileNeighbours neighbours = NeighboursOf(tileID);
    // The slot number is itself the direction. The first match wins here, so a tile that borders
    // on two sides is reported at the lower one, while GetTurnAngleAtTile settles on the last
    // match in Sides.
    for (size_t d = 0; d < neighbours.size(); ++d)
        if (neighbours[d] == neighbourID) return static_cast<TMapDirection>(d);
    return mdNone;
}

bool TGameSession::AreTilesAdjacent(TTileID tileA, TTileID tileB) {
    TGuard guard(lock_);
    if (tileA == 0 || tileB == 0 || !onGetNeighbourTiles_) return false;
    // Only tileA's table is read. The answer is the same with the tiles swapped only if the
    // handler lists each of them as the other's neighbour.
    const TTileNeighbours neighbours = NeighboursOf(tileA);
    for (TMapDirection side : Sides)
        if (neighbours[static_cast<size_t>(side)] == tileB) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Turn angles

uint16_t TGameSession::GetTurnAngleAtTile(TTileID fromTileID, TTileID tileID, TTileID toTileID) {
    TGuard guard(lock_);
    const TTileNeighbours neighbours = NeighboursOf(tileID);
    // The last side that leads to each tile: a tile that borders on two sides is taken at the later one.
    TMapDirection in = mdNone;
    TMapDirection out = mdNone;
    for (TMapDirection side : Sides) {
        const TTileID neighbour = neighbours[static_cast<size_t>(side)];
        // Without this skip, a fromTileID or toTileID of 0 would match a side that has no
        // neighbour and yield an angle for a move that does not exist.
        if (neighbour == 0) continue;
        // Two separate tests, not an else: if the train goes back to the tile it came from, both
        // in and out must get that same side.
        if (neighbour == fromTileID) in = side;
        if (neighbour == toTileID) out = side;
    }
    if (in == mdNone || out == mdNone) return 0;
    // The train arrives heading away from the side it came in by.
    return CurveAngle(Opposite(in), out);
}

// Both arguments are headings of travel. A caller that knows only the side a train came in by must
// reverse it first, as GetTurnAngleAtTile does.
uint16_t TGameSession::GetTurnAngle(TMapDirection from, TMapDirection to) {
    TGuard guard(lock_);
    return CurveAngle(from, to);
}

// ---------------------------------------------------------------------------------------------------
// Leapfrog limits: they apply only from "LeapfrogPlayers" players on.

int32_t TGameSession::GetLeapfrogCount() {
    TGuard guard(lock_);
    // The threshold itself is included: with "LeapfrogPlayers" at 5, four players get 0 and five
    // get the value of "LeapfrogCount".
    if (GetPlayerCount() < GetRuleInteger("LeapfrogPlayers")) return 0;
    return GetRuleInteger("LeapfrogCount");
}

int32_t TGameSession::GetLeapfrogLength() {
    TGuard guard(lock_);
    if (GetPlayerCount() < GetRuleInteger("LeapfrogPlayers")) return 0;
    return GetRuleInteger("LeapfrogLength");
}

// ---------------------------------------------------------------------------------------------------
// Costs

double TGameSession::GetOperatingCost(TOperatingCostType type) {
    TGuard guard(lock_);
    // Operating costs live in track_, while building costs are kept as rules. track_ is not tested
    // for null, so it must be set first.
    return track_->GetOperatingCost(type);
}

void TGameSession::SetOperatingCost(TOperatingCostType type, double value) {
    TGuard guard(lock_);
    track_->SetOperatingCost(type, value);
}

double TGameSession::GetBuildingCost(TTerrainType terrain) {
    TGuard guard(lock_);
    // A terrain without a cost rule cannot be built on.
    double cost = GetRuleDoubleDef(BuildingCostRuleName(terrain), Infinity);
    // This overrides the stored rule: a boundary terrain priced at 40 still reads as Infinity
    // while "EnableSpecialTransports" is off.
    if ((terrain == ttBoundary || terrain == ttExtraterritorial) &&
        !GetRuleBoolean("EnableSpecialTransports"))
        cost = Infinity;
    return cost;
}

// Only the rule is written. For the two special terrains GetBuildingCost may go on reporting
// Infinity until special transports are enabled.
void TGameSession::SetBuildingCost(TTerrainType terrain, double value) {
    TGuard guard(lock_);
    SetRuleDouble(BuildingCostRuleName(terrain), value);
}

// Adds up the terrains of the set: 20 and 40 give 60, an empty set gives 0. GetBuildingCost takes
// lock_ again on the same thread, so the session lock must be re-entrant.
double TGameSession::GetTerrainSetCost(TTerrainTypes terrain) {
    TGuard guard(lock_);
    double cost = 0.0;
    for (TTerrainType type : terrain)
        cost += GetBuildingCost(type);
    return cost;
}

double TGameSession::GetSegmentTerrainCost(const TTrackSegment& segment) {
    TGuard guard(lock_);
    // Without a map the cost is Infinity, not 0, so that callers testing with std::isfinite see a
    // closed side rather than a free one.
    if (map_ == nullptr) return Infinity;
    // A segment without a direction crosses no side, so it costs nothing and must not reach the
    // side lookup below.
    if (segment.Direction == tdNone) return 0.0;
    return GetTerrainSetCost(map_->GetSideTerrain(segment.TileID, segment.GetMapDirection()));
}

double TGameSession::GetMinBuildingCost() {
    TGuard guard(lock_);
    double minimum = Infinity;
    // The index is cast to a terrain, so the enum values must run from 0 in step with
    // TerrainTypeNames.
    for (size_t t = 0; t < TerrainTypeNames.size(); ++t) {
        const double cost = GetBuildingCost(static_cast<TTerrainType>(t));
        // Free terrain is passed over: costs of 0, 20 and 40 give 20. If no terrain has a positive
        // finite cost, the result stays Infinity.
        if (cost > 0.0 && cost < minimum) minimum = cost;
    }
    return minimum;
}

double TGameSession::GetMinOperatingCost() {
    TGuard guard(lock_);
    double minimum = Infinity;
    for (size_t t = ocRegular; t <= ocInvalid; ++t) {
        const double cost = GetOperatingCost(static_cast<TOperatingCostType>(t));
        if (cost < minimum) minimum = cost;
    }
    return minimum;
}

// ---------------------------------------------------------------------------------------------------
// Tiles that track can enter or leave at all

bool TGameSession::IsTileEnterable(TTileID tileID) {
    TGuard guard(lock_);
    if (map_ == nullptr || !map_->HasTile(tileID)) return false;
    // One side with a finite cost is enough, and a cost of 0 counts as open. Only terrain is
    // judged here; no neighbour table is read.
    for (TMapDirection side : Sides)
        if (std::isfinite(GetSegmentTerrainCost(MakeSegment(tileID, ToInboundTrackDirection(side)))))
            return true;
    return false;
}

bool TGameSession::IsTileEnterableFrom(TTileID tileID, TTrackDirection direction) {
    TGuard guard(lock_);
    if (map_ == nullptr || !map_->HasTile(tileID)) return false;
    return std::isfinite(GetSegmentTerrainCost(MakeSegment(tileID, ToInbound(direction))));
}

bool TGameSession::IsTileLeavable(TTileID tileID) {
    TGuard guard(lock_);
    if (map_ == nullptr || !map_->HasTile(tileID)) return false;
    for (TMapDirection side : Sides)
        if (std::isfinite(GetSegmentTerrainCost(MakeSegment(tileID, ToOutboundTrackDirection(side)))))
            return true;
    return false;
}

bool TGameSession::IsTileLeavableTo(TTileID tileID, TTrackDirection direction) {
    TGuard guard(lock_);
    if (map_ == nullptr || !map_->HasTile(tileID)) return false;
    // Same test as IsTileEnterableFrom, but on the outbound segment. An unknown tile has already
    // been answered with false, so the cost is asked only for a tile the map has.
    return std::isfinite(GetSegmentTerrainCost(MakeSegment(tileID, ToOutbound(direction))));
}

} // namespace tolvane
