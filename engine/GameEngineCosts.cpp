// Building allowance, building and interconnection costs, the callbacks of building searches, and the
// guard on the player options that weigh them.

#include "engine/GameEngine.h"

#include "base/JsonText.h"
#include "base/Strings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane {

namespace {

using TGuard = TLockGuard;

constexpr double Infinity = std::numeric_limits<double>::infinity();
// Differences up to and including this size count as zero, so rounding residue neither turns into
// an infinite cost in Weighted nor keeps an allowance from being cleared.
constexpr double ZeroTolerance = 1E-12;

// Only these names go through the weight guard; options under other names are stored unchecked.
constexpr std::string_view WeightOptions[] = {
    "VirtualBuildingCostWeightBuilding", "VirtualBuildingCostWeightInterconnect",
    "VirtualBuildingCostWeightOperating", "VirtualOperatingCostForeignTracks"};

// NaN compares false here and therefore does not count as zero.
bool IsZero(double value) {
    return std::fabs(value) <= ZeroTolerance;
}

bool HasTown(const TTerrainTypes& terrain) {
    return terrain.Contains(ttTown);
}

} // namespace

// Keeps 0 times infinity, which would be NaN, out of the sums. An infinite weight forbids whatever
// has a cost: value 0 stays 0, value 5 becomes Infinity. A zero weight switches the term off even
// when the value itself is infinite.
double TGameEngine::Weighted(double value, double weight) {
    if (std::isinf(weight)) return IsZero(value) ? 0.0 : Infinity;
    if (weight == 0.0) return 0.0;
    return value * weight;
}

bool TGameEngine::IsWeightOption(std::string_view name) {
    return std::any_of(std::begin(WeightOptions), std::end(WeightOptions),
                       [name](std::string_view option) { return SameText(option, name); });
}

// ---------------------------------------------------------------------------------------------------
// Building allowance

void TGameEngine::SetPlayerBuildingAllowance(TPlayerID playerID, double value) {
    // Methods here call one another while holding the guard, as SetOwnerBuildingAllowance does
    // with this one, so the same thread must be able to take the lock again.
    TGuard guard(Lock());
    // Written as a test for greater than 0, so that NaN is stored as 0 along with negative values.
    TGameSession::SetPlayerBuildingAllowance(playerID, value > 0.0 ? value : 0.0);
}

// A joint venture has no allowance of its own: it is derived from those of its partners. With 30
// and 50 and a ratio of 0.5 it comes to 40. An unknown player in either place gives 0.
double TGameEngine::GetOwnerBuildingAllowance(const TPlayer& owner) {
    TGuard guard(Lock());
    if (!HasPlayer(owner.A)) return 0.0;
    if (owner.B == 0 || owner.B == owner.A) return GetPlayerBuildingAllowance(owner.A);
    if (!HasPlayer(owner.B)) return 0.0;
    // The partnership has to hold in both directions; otherwise only the allowance of the first
    // player counts.
    if (IsPlayerJointVenturePartner(owner.A, owner.B) && IsPlayerJointVenturePartner(owner.B, owner.A)) {
        const double ratio = GetRuleDouble("JointVentureBuildingRatio");
        if (!(ratio > 0.0)) return 0.0; // such a joint venture cannot spend
        return (GetPlayerBuildingAllowance(owner.A) + GetPlayerBuildingAllowance(owner.B)) * ratio;
    }
    return GetPlayerBuildingAllowance(owner.A);
}

// Reverses GetOwnerBuildingAllowance by turning the new joint value into a change of both
// partners' allowances. With 30 and 50 and a ratio of 0.5 the joint value is 40; setting 30 gives
// a change of -10 / 0.5 = -20, so the partners end at 20 and 40, which reads back as 30.
void TGameEngine::SetOwnerBuildingAllowance(const TPlayer& owner, double value) {
    TGuard guard(Lock());
    if (owner.A == 0 || owner.B == 0 || owner.A == owner.B) {
        TGameSession::SetOwnerBuildingAllowance(owner, value);
        return;
    }
    // Without a positive ratio the joint venture cannot spend, and no change maps back to the partners'
    // own units: nothing is written.
    const double ratio = GetRuleDouble("JointVentureBuildingRatio");
    if (!(ratio > 0.0)) return;
    // Clearing writes both zeros directly, as the division and subtraction below could leave a
    // small remainder with one partner.
    if (IsZero(value)) {
        SetPlayerBuildingAllowance(owner.A, 0.0);
        SetPlayerBuildingAllowance(owner.B, 0.0);
        return;
    }
    // The change in the partners' own units.
    const double change = (value - GetOwnerBuildingAllowance(owner)) / ratio;
    const double a = GetPlayerBuildingAllowance(owner.A);
    const double b = GetPlayerBuildingAllowance(owner.B);
    const double half = std::fabs(change) / 2.0;
    // Increases are split evenly without a further test, decreases only if both partners can pay
    // half. For a change of -20 with 5 and 50, the first cannot pay its 10: it drops to 0 and the
    // second to 5 + 50 - 20 = 35. If neither has its half, the two together hold less than the
    // decrease and both stay unchanged.
    if (change >= 0.0 || (a >= half && b >= half)) {
        SetPlayerBuildingAllowance(owner.A, a + change / 2.0);
        SetPlayerBuildingAllowance(owner.B, b + change / 2.0);
    } else if (a >= half || b >= half) {
        // The partner short of its half pays all it has and the other one the rest: neither gains from
        // the other's allowance.
        SetPlayerBuildingAllowance(owner.A, a >= half ? a + b + change : 0.0);
        SetPlayerBuildingAllowance(owner.B, a >= half ? 0.0 : a + b + change);
    }
}

// ---------------------------------------------------------------------------------------------------
// Building and interconnection costs

double TGameEngine::GetSegmentBuildingCost(const TPlayer& owner, const TTrackSegment& segment) {
    // The check for built track comes before the terrain lookup, so such track costs 0 whatever
    // its terrain. Without a map the result is Infinity, not 0, so that the segment does not look
    // free.
    TGuard guard(Lock());
    if (GetMap() == nullptr) return Infinity;
    if (IsTrackSegmentBuilt(owner.AsAny(), segment)) return 0.0;
    return GetSegmentTerrainCost(segment);
}

// Finds the newest built outbound segment at the given height by its chronology. If there is none,
// the default segment is returned, which GetInterconnectionCost then compares with its own valid
// segment.
TTrackSegment TGameEngine::LastOutboundSegmentAt(const TPlayer& owner, TTileID tileID, TTrackHeight height) {
    TGuard guard(Lock());
    TTrackSegment result;
    uint32_t best = 0;
    for (uint32_t id : Track().GetOwnedTracksAtTile(tileID, owner, TTrackStates{tsBuilt})) {
        const TTrackSegment segment = Track().GetTrackSegment(id);
        if (!segment.IsOutbound() || segment.InnerHeight() != height) continue;
        const uint32_t chronology = Track().GetChronology(id);
        // The comparison is strict and starts from 0, so an item with chronology 0 is not chosen
        // and of two equal ones the first stays.
        if (chronology > best) {
            result = segment;
            best = chronology;
        }
    }
    return result;
}

// Computes what the builder owes a single other owner for one segment. The early returns settle
// the free cases, then track between two towns gets its own rate, and elsewhere a junction part,
// an alongside part and a part for entering from a town add up.
double TGameEngine::GetInterconnectionCost(const TPlayer& builder, const TTrackSegment& segment,
                                           TPlayerID ownerID) {
    TGuard guard(Lock());
    // This comes before the validity check: a builder that includes the owner owes nothing, even
    // for an invalid segment.
    if (builder.Contains(ownerID)) return 0.0;
    TGameMap* map = GetMap();
    if (!segment.IsValid() || map == nullptr) return Infinity;
    const TTileID tile = segment.TileID;
    const TMapDirection side = segment.GetMapDirection();
    const TTrackHeight height = segment.InnerHeight();
    const TPlayer ownerAny = TPlayer::CreateAny(ownerID);
    if (!HasBuiltInnerHeightAtTile(ownerAny, tile, height)) return 0.0;
    const TTerrainTypes sideTerrain = map->GetSideTerrain(tile, side);
    if (sideTerrain.Contains(ttWater) || sideTerrain.Contains(ttExtraterritorial)) return 0.0;

    // Below 2, the town and alongside rates are divided by the number of owners of the track: a
    // rate of 10 with two owners gives 5 for each. From 2 up each owner is owed the full rate. The
    // value 0 additionally affects the junction part below.
    const int32_t jointVentureType = GetRuleInteger("InterconnectionCostTypeJointVenture");
    // Read only where the owner has track on the segment, so that it is never 0.
    const auto shares = [&] {
        return jointVentureType >= 2 ? 1.0
                                     : static_cast<double>(GetTrackOwnerAtSegment(ownerID, segment).Count());
    };
    const bool ownerOnSegment = IsTrackSegmentBuilt(ownerAny, segment);
    const TTileID neighbour = GetNeighbourTile(tile, side);
    const bool townHere = HasTown(map->GetTerrain(tile));
    const bool townThere = HasTown(map->GetTerrain(neighbour));
    const TPlayer builderAny = builder.AsAny();
    // Whether the builder's own item on the segment is older than the owner's.
    const auto builderEarlier = [&] {
        // Strictly older: with equal chronologies the rate between two towns stays due, whereas
        // the alongside test further down waives its part on a tie.
        return GetSegmentChronology(builderAny, segment) < GetSegmentChronology(ownerAny, segment);
    };

    // Between two towns only this rate applies. The branch returns in each case, so no junction or
    // alongside part is added to it.
    if (townHere && townThere) {
        if (!ownerOnSegment) return 0.0;
        if (IsTrackSegmentBuilt(builderAny, segment) && builderEarlier()) return 0.0;
        return GetRuleDouble("InterconnectionCostTownTown") / shares();
    }
    if (townHere) return 0.0;

    // The rule value counts twice by default, so 5 gives 10. With type 0 it falls back to 5 where
    // the owner's track is matched by ownerAny but not by TPlayer(ownerID).
    double junction = GetRuleDouble("InterconnectionCostJunction") * 2.0;
    if (!HasBuiltInnerHeightAtTile(TPlayer(ownerID), tile, height) && jointVentureType == 0) junction *= 0.5;
    double cost = 0.0;
    // Without track of the builder at this height the junction is charged on the inbound half
    // alone, so a path through the tile does not pay it again on the way out. Where the builder
    // already has track, it falls on the builder's newest outbound segment, and only if the owner
    // was first at the tile.
    if (!HasBuiltInnerHeightAtTile(builder.AsExclusiveEach(), tile, height)) {
        if (segment.IsInbound()) cost += junction;
    } else if (IsOwnerFirstAtTileEx(ownerAny, tile, builderAny, height) &&
               segment == LastOutboundSegmentAt(builderAny, tile, height)) {
        cost += junction;
    }
    // The remaining parts apply only where the owner has track on this very segment.
    if (!ownerOnSegment) return cost;
    // Beside the builder's own older track the owner came later and is owed nothing.
    if (!(IsTrackSegmentBuilt(builderAny, segment) &&
          GetSegmentChronology(ownerAny, segment) >= GetSegmentChronology(builderAny, segment)))
        cost += GetRuleDouble("InterconnectionCostAlongside") / shares();
    // Coming in from a town can add the junction a second time. With a junction rule of 5, an
    // alongside rule of 10, a single owner with track of its own and a builder with no track on
    // either tile, an inbound segment costs 10 + 10 + 10 = 30.
    if (townThere && segment.IsInbound()) {
        if (!IsTileBuiltBy(builderAny, neighbour))
            cost += junction;
        else {
            const uint32_t ownerFirst =
                GetSegmentChronology(ownerAny, GetOwnerFirstSegmentAtTile(ownerAny, neighbour));
            const uint32_t builderFirst =
                GetSegmentChronology(builderAny, GetOwnerFirstSegmentAtTile(builderAny, neighbour));
            // Whoever was first in the town decides: a builder that got there earlier, or at the
            // same chronology, does not pay this part.
            if (ownerFirst < builderFirst) cost += junction;
        }
    }
    return cost;
}

// Adds up the debts to the owners found at the tile. One infinite part makes the sum infinite,
// while a tile without owners gives 0.
double TGameEngine::GetInterconnectionCosts(const TPlayer& builder, const TTrackSegment& segment) {
    TGuard guard(Lock());
    double cost = 0.0;
    for (TPlayerID ownerID : SearchTrackOwnerIDs(segment.TileID))
        cost += GetInterconnectionCost(builder, segment, ownerID);
    return cost;
}

// A town goes to the owner of its earliest built track, unless that town is also where this owner,
// or one of its partners, built first of all. A player whose first track lies in town X and who
// later is first in town Y thus holds Y but not X.
std::map<TTileID, TPlayer> TGameEngine::GetTownBonusHolders() {
    TGuard guard(Lock());
    std::map<TTileID, TPlayer> holders;
    TGameMap* map = GetMap();
    if (map == nullptr) return holders;
    // One pass over the built track: the earliest owned item of every tile and of every player.
    struct TEarliest {
        uint32_t Chronology = 0;
        TTileID TileID = 0;
        TPlayer Owner;
    };
    std::map<TTileID, TEarliest> tiles;
    std::map<TPlayerID, TEarliest> players;
    const auto keep = [](TEarliest& known, uint32_t chronology, TTileID tileID, const TPlayer& owner) {
        // A tile ID of 0 marks the blank record that operator[] has just created, so the first
        // item is taken whatever its chronology. On a tie the earlier visited item stays.
        if (known.TileID != 0 && chronology >= known.Chronology) return;
        known = {chronology, tileID, owner};
    };
    for (uint32_t id : Track().GetTracks(TTrackStates{tsBuilt})) {
        const TPlayer owner = Track().GetTrackOwner(id);
        if (Track().GetTrackState(id) != tsBuilt || owner.Count() == 0) continue;
        const uint32_t chronology = Track().GetChronology(id);
        const TTileID tileID = Track().GetTrackSegment(id).TileID;
        keep(tiles[tileID], chronology, tileID, owner);
        // Track of a joint venture counts towards the first tile of both partners; the ID 0 of an
        // absent partner gets no record.
        for (TPlayerID playerID : {owner.A, owner.B})
            if (playerID != 0) keep(players[playerID], chronology, tileID, owner);
    }
    const auto isFirstTileOf = [&](TPlayerID playerID, TTileID tileID) {
        // Looks up with find, as operator[] would add a blank record. An absent partner is not
        // found and so does not bar the owner.
        const auto found = players.find(playerID);
        return found != players.end() && found->second.TileID == tileID;
    };
    for (const auto& [tileID, earliest] : tiles) {
        if (!map->GetTerrain(tileID).Contains(ttTown)) continue;
        const TPlayer& owner = earliest.Owner;
        // A barred first owner leaves the town without a holder; the next earliest one does not
        // move up.
        if (isFirstTileOf(owner.A, tileID) || isFirstTileOf(owner.B, tileID)) continue;
        holders.emplace(tileID, owner);
    }
    return holders;
}

// ---------------------------------------------------------------------------------------------------
// Reachable tiles and the callbacks of building searches

TIterator<TTileID> TGameEngine::CollectReachableTiles(const TPlayer& owner,
                                                      const std::vector<TTileID>& startTiles, double budget) {
    TGuard guard(Lock());
    if (GetMap() == nullptr || startTiles.empty()) return TIterator<TTileID>(std::vector<TTileID>());
    // The scope needs a name so that it lives until the function returns; an unnamed temporary
    // would be gone before the search runs.
    const TSearchScope memo(*this);
    TRouteHelper helper;
    helper.Player = owner;
    helper.WeightBuilding = 1.0;
    TSegmentSearch search(&helper);
    search.OnGetCost = [this](const TTrackSegment& from, const TTrackSegment& to, TRouteHelper* h,
                              double& cost) { GetBuildingStepCost(from, to, h, cost); };
    search.OnGetPathNeighbours = [this](const std::vector<TTrackSegment>& path, TRouteHelper* h,
                                        std::vector<TTrackSegment>& list) {
        GetBuildNeighbours(path, h, list);
    };
    search.OnNeedsPath = [this](const TTrackSegment& node, TRouteHelper* h) {
        return BuildNeighboursNeedPath(node, h);
    };
    std::vector<TTrackSegment> starts;
    for (TTileID tile : startTiles)
        starts.push_back(Placeholder(tile));
    // The segments come sorted by tile first: each tile's run is one entry.
    std::vector<TTileID> tiles;
    for (const TTrackSegment& segment : search.FindReachable(starts, budget))
        if (tiles.empty() || tiles.back() != segment.TileID) tiles.push_back(segment.TileID);
    return TIterator<TTileID>(std::move(tiles));
}

void TGameEngine::GetBuildingStepCost(const TTrackSegment& from, const TTrackSegment& to,
                                      TRouteHelper* helper, double& cost) {
    // The empty segment is the end marker that GetBuildNeighbours appends on a goal tile. It must
    // be free, or reaching a goal would add to the cost of the path.
    if (to.IsEmpty()) {
        cost = 0.0;
        return;
    }
    // A zero weight makes its term 0 whatever the cost, so the cost is not asked for. Inside a search the
    // terrain cost is read without taking the lock the search already holds.
    TSearchMemo* memo = CurrentMemo();
    const double terrain = memo != nullptr && memo->Map != nullptr ? SearchTerrainCost(*memo->Map, to)
                                                                   : GetSegmentTerrainCost(to);
    double interconnection = 0.0;
    double operating = 0.0;
    // Without a player there is nobody to owe or run anything, and only the terrain counts.
    if (helper->Player.Count() > 0) {
        if (helper->WeightInterconnect != 0.0)
            interconnection = SearchInterconnectionCosts(helper->Player, to);
        if (helper->WeightOperating != 0.0) operating = SearchStepOperatingCost(helper->Player, from, to);
    }
    // Terrain 20 at weight 1 and interconnection 10 at weight 0.5 give 25. With an infinite
    // interconnection weight, a step that owes anything becomes infinite.
    cost = Weighted(terrain, helper->WeightBuilding) + Weighted(interconnection, helper->WeightInterconnect) +
           Weighted(operating, helper->WeightOperating);
}

// The single goal passed in is ignored, because the estimate takes the nearest of the goals in the
// helper.
void TGameEngine::EstimateBuildDistance(const TTrackSegment& node, const TTrackSegment& /*goal*/,
                                        TRouteHelper* helper, double& cost) {
    cost = EstimateToGoals(node, *helper);
}

// An outbound half leads to the half just across its edge, an inbound half to the outbound halves
// of the same tile. Neighbours are appended; the list is not cleared first.
void TGameEngine::GetSegmentNeighbours(const TTrackSegment& segment, std::vector<TTrackSegment>& list) {
    if (SearchMap() == nullptr) return;
    if (segment.IsOutbound()) {
        const TTileID neighbour = SearchNeighbourTile(segment.TileID, segment.GetMapDirection());
        if (neighbour != 0) list.push_back(SearchSegment(neighbour, AcrossEdge(segment.Direction)));
        return;
    }
    const TMapDirection own = segment.GetMapDirection();
    for (int32_t side = mdLeft; side <= mdBottomRight; ++side) {
        const auto direction = static_cast<TMapDirection>(side);
        // Leaving out the side of entry keeps a path from turning straight back.
        if (direction != own)
            list.push_back(SearchSegment(segment.TileID, ToOutboundTrackDirection(direction)));
    }
}

// Must be true wherever GetBuildNeighbours reads more than the last segment of the path, which is
// its part for a ferry line at sea. The tests mirror the branches there, so a change to one has to
// be made in both.
bool TGameEngine::BuildNeighboursNeedPath(const TTrackSegment& last, TRouteHelper* helper) {
    const std::vector<TTileID>& goals = helper->Goals;
    if (!last.IsInbound() || std::find(goals.begin(), goals.end(), last.TileID) != goals.end()) return false;
    TGameMap* map = SearchMap();
    if (map == nullptr) return false;
    const TTerrainTypes side = SearchSideTerrain(*map, last.TileID, last.GetMapDirection());
    return side.Contains(ttFerryLine) && !side.Contains(ttFerryPort);
}

void TGameEngine::GetBuildNeighbours(const std::vector<TTrackSegment>& path, TRouteHelper* helper,
                                     std::vector<TTrackSegment>& list) {
    if (path.empty()) return;
    const TTrackSegment& last = path.back();
    const std::vector<TTileID>& goals = helper->Goals;
    // A path does not go on past a goal tile: an inbound half gets only the end marker, an
    // outbound half gets no neighbour at all.
    if (std::find(goals.begin(), goals.end(), last.TileID) != goals.end()) {
        if (last.IsInbound()) list.push_back(TTrackSegment());
        return;
    }
    TGameMap* map = SearchMap();
    if (map == nullptr) return;
    if (!last.IsInbound()) {
        GetSegmentNeighbours(last, list);
        return;
    }
    const TTerrainTypes side = SearchSideTerrain(*map, last.TileID, last.GetMapDirection());
    if (!side.Contains(ttFerryLine)) {
        GetSegmentNeighbours(last, list);
        return;
    }
    if (side.Contains(ttFerryPort)) {
        const TMapDirection own = last.GetMapDirection();
        for (int32_t s = mdLeft; s <= mdBottomRight; ++s)
            if (static_cast<TMapDirection>(s) != own)
                list.push_back(
                    SearchSegment(last.TileID, ToOutboundTrackDirection(static_cast<TMapDirection>(s))));
        return;
    }
    // At sea: only the continuation of a free ferry line that the path has followed since its last port.
    size_t first = 0;
    // Finds the last port on the path, which is where the current crossing began; index 0 stands
    // if no later port is found. For six segments with the last port at index 3, first is 3 and
    // count is 3, so the line must match three segments from there and its fourth is the
    // continuation.
    for (size_t j = 1; j < path.size(); ++j)
        if (map->GetSideTerrain(path[j].TileID, path[j].GetMapDirection()).Contains(ttFerryPort)) first = j;
    const size_t count = path.size() - first;
    // Ferry segments are compared by tile and side sense: the map keeps its own levels for them.
    const auto same = [](const TTrackSegment& a, const TTrackSegment& b) {
        return a.TileID == b.TileID && a.Direction == b.Direction;
    };
    for (const TFerryKey& line : map->GetFerries()) {
        // An owned line offers no continuation, so a path along it ends at sea.
        if (IsFerryOwned(line)) continue;
        const std::vector<TTrackSegment> segments = map->GetFerrySegments(line).TakeRest();
        const auto start = std::find_if(segments.begin(), segments.end(),
                                        [&](const TTrackSegment& s) { return same(s, path[first]); });
        if (start == segments.end()) continue;
        const size_t k = static_cast<size_t>(start - segments.begin());
        // Rejects lines that end before a next segment; this also keeps the comparison below and
        // the read at k + count within the vector.
        if (k + count >= segments.size()) continue;
        bool follows = true;
        for (size_t i = 0; i < count && follows; ++i)
            follows = same(segments[k + i], path[first + i]);
        // Each free line that matches the path adds its own continuation, so there can be more
        // than one.
        if (follows && segments[k + count].TileID != 0) list.push_back(CompleteSegment(segments[k + count]));
    }
}

// ---------------------------------------------------------------------------------------------------
// Estimates

double TGameEngine::LowestTerrainCost() {
    TGuard guard(Lock());
    double lowest = Infinity;
    // Starts behind ttNone, which is not a terrain to build on. A negative minimum is returned as
    // 0, a step with which PrepareEstimate leaves the estimate off.
    for (size_t t = ttNone + 1; t < TerrainTypeNames.size(); ++t)
        lowest = std::min(lowest, GetBuildingCost(static_cast<TTerrainType>(t)));
    return lowest > 0.0 ? lowest : 0.0;
}

void TGameEngine::SetOnGetTileSize(TTileSizeFunction handler) {
    TGuard guard(Lock());
    onGetTileSize_ = std::move(handler);
}

// Needs helper.Goals to be filled beforehand. The step is reset first and set last, so each early
// return leaves it at 0, for which EstimateToGoals gives 0 and does not read positions gathered
// only in part.
void TGameEngine::PrepareEstimate(TRouteHelper& helper, double step) {
    TGuard guard(Lock());
    helper.EstimateStep = 0.0;
    helper.GoalPositions.clear();
    const TMapTileFunction position = GetOnGetMapTile();
    if (!position || !onGetTileSize_ || !(step > 0.0) || !std::isfinite(step)) return;
    // Centres of adjacent regular hexagons of side s lie sqrt(3) * s apart: a size of 10 gives
    // about 17.32.
    const double crossing = std::sqrt(3.0) * onGetTileSize_();
    if (!(crossing > 0.0) || !std::isfinite(crossing)) return;
    for (TTileID goal : helper.Goals) {
        const TPointF at = goal != 0 ? position(goal) : TPointF{NAN, NAN};
        // A goal without a position could lie anywhere.
        if (std::isnan(at.X) || std::isnan(at.Y)) return;
        helper.GoalPositions.push_back(at);
    }
    if (helper.GoalPositions.empty()) return;
    helper.CrossingLength = crossing;
    helper.TilePosition = position;
    helper.EstimateStep = step;
}

// Every tile crossing costs two half-tracks; an outbound half has already paid for the first one.
double TGameEngine::EstimateToGoals(const TTrackSegment& node, const TRouteHelper& helper) {
    if (helper.EstimateStep <= 0.0 || node.TileID == 0) return 0.0;
    const TPointF at = SearchTilePosition(helper, node.TileID);
    if (std::isnan(at.X) || std::isnan(at.Y)) return 0.0;
    double crossings = Infinity;
    for (const TPointF& goal : helper.GoalPositions)
        crossings = std::min(crossings, std::hypot(double(at.X) - goal.X, double(at.Y) - goal.Y));
    crossings /= helper.CrossingLength;
    const double halves = 2.0 * crossings - (node.IsOutbound() ? 1.0 : 0.0);
    // An outbound half on the goal tile itself comes to -1 and is raised to 0.
    return halves > 0.0 ? halves * helper.EstimateStep : 0.0;
}

// ---------------------------------------------------------------------------------------------------
// Player options that weigh the searches

bool TGameEngine::IsUnsafeWeight(std::string_view name, const std::function<void(TOptions&)>& write) {
    if (!IsWeightOption(name)) return false;
    // Written into a store of its own, the value reads as the searches would read it.
    TOptions trial;
    write(trial);
    const double weight = trial.GetPlayerFloat(1, name);
    // Positive infinity passes, as Weighted gives it a meaning of its own; negative infinity is
    // refused with the other negative values.
    return std::isnan(weight) || weight < 0.0;
}

void TGameEngine::SetPlayerOptionString(TPlayerID playerID, std::string_view name, std::string_view value) {
    TGuard guard(Lock());
    // A refused value is dropped without an error, and the option keeps what it had before.
    if (IsUnsafeWeight(name, [&](TOptions& o) { o.SetPlayerString(1, name, value); })) return;
    TGameSession::SetPlayerOptionString(playerID, name, value);
}

void TGameEngine::SetPlayerOptionInteger(TPlayerID playerID, std::string_view name, int32_t value) {
    TGuard guard(Lock());
    if (IsUnsafeWeight(name, [&](TOptions& o) { o.SetPlayerInteger(1, name, value); })) return;
    TGameSession::SetPlayerOptionInteger(playerID, name, value);
}

void TGameEngine::SetPlayerOptionDouble(TPlayerID playerID, std::string_view name, double value) {
    TGuard guard(Lock());
    if (IsUnsafeWeight(name, [&](TOptions& o) { o.SetPlayerFloat(1, name, value); })) return;
    TGameSession::SetPlayerOptionDouble(playerID, name, value);
}

// Tests each weight member separately and removes only the refused ones, so one bad weight does
// not cost the player the other options. From a weight of -1 next to an unrelated option, the
// latter is still stored.
void TGameEngine::SetPlayerOptionsJSON(TPlayerID playerID, std::string_view text) {
    TGuard guard(Lock());
    std::optional<Json> root = ParseJsonText(text);
    if (!root || !root->is_object()) {
        TGameSession::SetPlayerOptionsJSON(playerID, text); // the store ignores it as it sees fit
        return;
    }
    // Names are collected first and erased after the loop, since erasing a member would invalidate
    // the iterator standing on it.
    std::vector<std::string> unsafe;
    for (auto member = root->begin(); member != root->end(); ++member) {
        if (!IsWeightOption(member.key())) continue;
        // Written as text a NaN would read as null, which the store takes for +Inf.
        if (member.value().is_number_float() && std::isnan(member.value().get<double>())) {
            unsafe.push_back(member.key());
            continue;
        }
        // An object with just this member lets the trial store read it through the same JSON path
        // as the real one.
        Json single = Json::object();
        single[member.key()] = member.value();
        const std::string one = JsonToText(single);
        if (IsUnsafeWeight(member.key(), [&](TOptions& o) { o.PlayerFromJson(1, one); }))
            unsafe.push_back(member.key());
    }
    if (unsafe.empty()) {
        // With nothing to remove, the text is passed on as received instead of being written anew.
        TGameSession::SetPlayerOptionsJSON(playerID, text);
        return;
    }
    for (const std::string& name : unsafe)
        root->erase(name);
    TGameSession::SetPlayerOptionsJSON(playerID, JsonToText(*root));
}

} // namespace tolvane
