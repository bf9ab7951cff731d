// Ferry reservation with its limits, the terrain cost of a segment, and built track with its prebuilt
// track, operating-cost class and network numbers.

#include "engine/GameEngine.h"

#include "base/Error.h"
#include "base/Format.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

using TGuard = TLockGuard;

constexpr double Infinity = std::numeric_limits<double>::infinity();

} // namespace

void TGameEngine::SetFerryReserved(TPlayerID playerID, const TFerryKey& line, bool value) {
    TGuard guard(Lock());
    // Asking for the state the line already has must stay without effect: a player at the ferry
    // limit who repeats a reservation would otherwise get an error.
    if (IsFerryReservedBy(playerID, line) == value) return;
    if (!value) {
        TGameSession::SetFerryReserved(playerID, line, false);
        return;
    }
    const std::optional<std::string> refusal = FerryReservationRefusal(playerID, line);
    if (!refusal) {
        TGameSession::SetFerryReserved(playerID, line, true);
        return;
    }
    // An empty refusal leaves the line unreserved without an error; only a refusal with a text
    // reaches the player.
    if (!refusal->empty()) throw Error(*refusal);
}

bool TGameEngine::CanReserveFerry(TPlayerID playerID, const TFerryKey& line) {
    TGuard guard(Lock());
    // The player's own line passes the checks, but there is nothing left to reserve.
    return !IsFerryOwned(line) && !FerryReservationRefusal(playerID, line);
}

// Returns nothing when the line may be reserved, an empty string when it is refused without a
// message (no map, or the line is another player's), and otherwise the message. boughtBefore and
// spentBefore add ferries and money the caller has already planned but the session does not count
// yet.
std::optional<std::string> TGameEngine::FerryReservationRefusal(TPlayerID playerID, const TFerryKey& line,
                                                                int32_t boughtBefore, double spentBefore) {
    TGuard guard(Lock());
    TGameMap* map = GetMap();
    if (map == nullptr) return std::string();
    if (IsFerryOwned(line) && !IsFerryOwnedBy(TPlayer::CreateAny(playerID), line)) return std::string();
    if (IsFerryReserved(line) && !IsFerryReservedBy(playerID, line)) return std::string();
    const int32_t maxFerries = GetRuleInteger("PlayerMaxFerries");
    // With a maximum of 3, 2 lines held and 1 bought before, 3 >= 3 refuses the next one. A
    // maximum of 0 or below refuses every line, unlike the port limit further down, which is off
    // at such values.
    if (int64_t{CountItems(GetPlayerFerryLines(playerID))} + boughtBefore >= maxFerries)
        return Format("Maximum number of ferries (%0:d) reached.", {maxFerries});
    // A price equal to the credit that is left still passes.
    if (GetRuleDouble("PurchaseFerry") > GetPlayerCredit(playerID) - spentBefore)
        return std::string("Insufficient credit.");
    const int32_t portMax = GetRuleInteger("PlayerMaxFerriesAtSamePort");
    if (portMax > 0)
        for (const TTileID port :
             {map->GetFerryFirstSegment(line).TileID, map->GetFerryLastSegment(line).TileID})
            if (CountItems(GetPlayerFerryLinesAtPort(playerID, port)) >= portMax)
                return Format("Cannot build more than %0:d ferry lines departing at the same port %1:s.",
                              {portMax, map->GetTileName(port)});
    return std::nullopt;
}

double TGameEngine::GetSegmentTerrainCost(const TTrackSegment& segment) {
    TGuard guard(Lock());
    TGameMap* map = GetMap();
    return map != nullptr ? SearchTerrainCost(*map, segment) : Infinity;
}

double TGameEngine::TerrainCostOf(TGameMap& map, const TTrackSegment& segment) {
    if (!SearchHasTile(map, segment.TileID)) return Infinity;
    if (segment.Direction == tdNone) return 0.0;
    const TTerrainTypes side = SearchSideTerrain(map, segment.TileID, segment.GetMapDirection());
    // Such a side can be entered only along a ferry line or into a special destination, and left
    // only along a ferry line away from a port. A side with both ferry line and port therefore
    // lets track in but not out.
    if (side.Contains(ttExtraterritorial)) {
        if (segment.IsInbound() && !side.Contains(ttFerryLine) && !side.Contains(ttSpecialDestination))
            return Infinity;
        if (segment.IsOutbound() && (!side.Contains(ttFerryLine) || side.Contains(ttFerryPort)))
            return Infinity;
    }
    TSearchMemo* memo = CurrentMemo();
    if (memo == nullptr) return GetTerrainSetCost(side);
    // The key is the set of terrains, so all sides with the same mix share one cost. The 0.0 only
    // holds the place of a new entry and must be overwritten before it is returned.
    const auto [known, added] = memo->TerrainSetCosts.try_emplace(side.ToMask(), 0.0);
    if (added) known->second = GetTerrainSetCost(side);
    return known->second;
}

// An owner with no players stands for the map's prebuilt track. A player's track replaces it on
// the segment, and it comes back once the last player's track there is gone.
void TGameEngine::SetTrackSegmentBuilt(const TPlayer& owner, const TTrackSegment& segment, bool value) {
    TGuard guard(Lock());
    const TPlayer nobody = TPlayer::Clear().AsExclusive();
    const bool someone = owner.Count() > 0;
    if (value && someone) {
        TGameSession::SetTrackSegmentBuilt(nobody, segment, false);
        roundsWithoutProgress_ = 0;
    }
    // This must come before the test for remaining owners below, which would otherwise still find
    // the owner being removed and never restore the prebuilt track.
    TGameSession::SetTrackSegmentBuilt(owner, segment, value);
    TGameMap* map = GetMap();
    // While the rule is off the map's prebuilt track stays away, however often players remove theirs.
    if (!value && someone && map != nullptr && GetRuleBoolean("EnablePrebuiltTracks") &&
        map->IsPrebuiltTrackAt(segment.TileID, segment.GetMapDirection()) &&
        GetTrackOwnersAtSegment(segment).TakeRest().empty())
        TGameSession::SetTrackSegmentBuilt(nobody, segment, true);

    // The last class that applies stays.
    TOperatingCostType type = ocRegular;
    if (segment.IsUphill()) type = ocUphill;
    const TTerrainTypes side =
        map != nullptr ? map->GetSideTerrain(segment.TileID, segment.GetMapDirection()) : TTerrainTypes();
    // Ferry classes override the uphill one: an uphill segment on a ferry line ends as
    // ocFerryLine, and at a port as ocUnloadFerry when inbound or ocLoadFerry when outbound.
    if (side.Contains(ttFerryLine)) {
        type = ocFerryLine;
        if (side.Contains(ttFerryPort)) type = segment.IsInbound() ? ocUnloadFerry : ocLoadFerry;
    }
    SetSegmentOperatingCostType(owner, segment, type);

    // Many changes in a row then cost one numbering for each owner. Until
    // DeferRailNetworkNumbering(false) runs, the network numbers of the owners noted here may be
    // out of date.
    if (numberingDeferred_) {
        if (std::find(ownersToNumber_.begin(), ownersToNumber_.end(), owner) == ownersToNumber_.end())
            ownersToNumber_.push_back(owner);
        return;
    }
    // A removal can split a network in two, which no look at the neighbours alone would show, so
    // the owner's networks are numbered anew.
    if (!IsTrackSegmentBuilt(owner, segment)) {
        RenumberRailNetworks(owner);
        return;
    }
    const TTrackStates pendingOrBuilt{tsPending, tsBuilt};
    uint32_t network = 0;
    std::vector<TTrackSegment> joining = GetPrecedingSegments(segment).TakeRest();
    for (const TTrackSegment& next : GetFollowingSegments(segment))
        joining.push_back(next);
    // A new segment whose neighbours agree on one number simply takes it: 3 and 3 give 3. With 3
    // and 5 it joins two networks, and the owner is numbered anew.
    for (const TTrackSegment& other : joining) {
        // Other owners' track joins none of this owner's networks; it is looked at without leaving an
        // item of this owner behind.
        for (uint32_t id : Track().GetOwnedTracksAtSegment(other, owner, pendingOrBuilt)) {
            if (!pendingOrBuilt.Contains(Track().GetTrackState(id))) continue;
            const uint32_t number = Track().GetRailNetworkID(id);
            if (network == 0) network = number;
            if (number != network) {
                RenumberRailNetworks(owner);
                return;
            }
        }
    }
    // Zero means that no neighbour had a number to pass on, as for a segment standing alone.
    if (network == 0) {
        RenumberRailNetworks(owner);
        return;
    }
    Track().SetRailNetworkID(Track().FindOrAddTrack(segment, owner, TTrackStates{tsBuilt}), network);
}

std::vector<TTrackItem> TGameEngine::CopyBuiltTrack() const {
    TGuard guard(Lock());
    std::vector<TTrackItem> items;
    for (uint32_t id : Track().GetTracks(TTrackStates{tsBuilt})) {
        TTrackItem item;
        // Prebuilt track has no players as owner and is left out of the copy.
        if (Track().GetTrack(id, item) && item.Owner.Count() != 0) items.push_back(item);
    }
    return items;
}

void TGameEngine::DeferRailNetworkNumbering(bool defer) {
    TGuard guard(Lock());
    numberingDeferred_ = defer;
    if (defer) return;
    // The list is emptied before the numbering starts, so the next deferral begins with no owners
    // left over from this one.
    for (const TPlayer& owner : std::exchange(ownersToNumber_, {}))
        RenumberRailNetworks(owner);
}

} // namespace tolvane
