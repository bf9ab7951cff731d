// Races: player groups, terminals and racing for all players, itineraries and their validity, moving the
// trains, the end of a race and its settlement.

#include "engine/GameEngine.h"

#include "base/Numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

using TGuard = TLockGuard;

// All towns that share a number share one use count.
TTerminal CountedAs(const TTerminal& terminal) {
    return TTerminal(terminal.Number, 0);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Player groups

// Partners race apart once both have decided their itineraries.
TPlayer TGameEngine::GetJointVentureGroup(TPlayerID playerID) {
    TGuard guard(Lock());
    for (TPlayerID partner : GetPlayerJointVenturePartners(playerID))
        if (!GetPlayerItineraryFlag(playerID) || !GetPlayerItineraryFlag(partner))
            return TPlayer(playerID, partner);
    return TPlayer(playerID);
}

// Partners whose trains stand together on the same itinerary move as one.
TPlayer TGameEngine::GetPositionGroup(TPlayerID playerID) {
    TGuard guard(Lock());
    for (TPlayerID partner : GetPlayerJointVenturePartners(playerID)) {
        if (!IsPlayerItineraryReady(partner)) continue;
        const int32_t count = GetPlayerItineraryCount(partner);
        bool same = true;
        // One index past the partner's end reads as the empty item, so the lengths must match too.
        for (int32_t index = 0; same && index <= count; ++index)
            same = GetPlayerItineraryItem(playerID, index) == GetPlayerItineraryItem(partner, index);
        if (same && GetPlayerTrainItem(playerID) == GetPlayerTrainItem(partner))
            return TPlayer(playerID, partner);
    }
    return TPlayer(playerID);
}

TPlayer TGameEngine::GetPlayerGroup(TPlayerID playerID) {
    TGuard guard(Lock());
    const TPlayer position = GetPositionGroup(playerID);
    if (IsRaceStarted() || HaveAllPlayersArrived() || position.Count() > 1) return position;
    return GetJointVentureGroup(playerID);
}

// ---------------------------------------------------------------------------------------------------
// Terminals and racing, for every player at once

void TGameEngine::SetPlayerStartTerminal(TPlayerID /*playerID*/, const TTerminal& value) {
    SetTerminalForAll(value, true);
}

void TGameEngine::SetPlayerEndTerminal(TPlayerID /*playerID*/, const TTerminal& value) {
    SetTerminalForAll(value, false);
}

// Every player gets the terminal, counts its use and starts its itinerary afresh.
void TGameEngine::SetTerminalForAll(const TTerminal& value, bool start) {
    TGuard guard(Lock());
    for (TPlayerID other : PlayerIDs()) {
        if (start) {
            TGameSession::SetPlayerStartTerminal(other, value);
            SetPlayerStartTerminalFrequency(other, value, GetPlayerStartTerminalFrequency(other, value) + 1);
        } else {
            TGameSession::SetPlayerEndTerminal(other, value);
            SetPlayerEndTerminalFrequency(other, value, GetPlayerEndTerminalFrequency(other, value) + 1);
        }
        SetPlayerItineraryCount(other, 0);
    }
}

uint32_t TGameEngine::GetPlayerStartTerminalFrequency(TPlayerID playerID, const TTerminal& terminal) {
    TGuard guard(Lock());
    return TGameSession::GetPlayerStartTerminalFrequency(playerID, CountedAs(terminal));
}

void TGameEngine::SetPlayerStartTerminalFrequency(TPlayerID playerID, const TTerminal& terminal,
                                                  uint32_t count) {
    TGuard guard(Lock());
    TGameSession::SetPlayerStartTerminalFrequency(playerID, CountedAs(terminal), count);
}

uint32_t TGameEngine::GetPlayerEndTerminalFrequency(TPlayerID playerID, const TTerminal& terminal) {
    TGuard guard(Lock());
    return TGameSession::GetPlayerEndTerminalFrequency(playerID, CountedAs(terminal));
}

void TGameEngine::SetPlayerEndTerminalFrequency(TPlayerID playerID, const TTerminal& terminal,
                                                uint32_t count) {
    TGuard guard(Lock());
    TGameSession::SetPlayerEndTerminalFrequency(playerID, CountedAs(terminal), count);
}

void TGameEngine::SetPlayerRacing(TPlayerID /*playerID*/, bool value) {
    TGuard guard(Lock());
    for (TPlayerID other : PlayerIDs())
        TGameSession::SetPlayerRacing(other, value);
}

// ---------------------------------------------------------------------------------------------------
// Itineraries

void TGameEngine::SetPlayerItineraryCount(TPlayerID playerID, int32_t count) {
    TGuard guard(Lock());
    if (count > 0 && (!CanPlayerSetItinerary(playerID) || !IsPlayerItineraryValid(playerID))) return;
    TGameSession::SetPlayerItineraryCount(playerID, count);
    TGameSession::ResetPlayerTrainPosition(playerID, TTrackSegment());
}

// An item on a tile the itinerary already passes cuts the loop out. The cut goes past the count setter:
// that one refuses every count while the itinerary is being laid out and not yet valid, which kept loops.
void TGameEngine::SetPlayerItineraryItem(TPlayerID playerID, int32_t index, const TTrackSegment& segment) {
    TGuard guard(Lock());
    const int32_t count = GetPlayerItineraryCount(playerID);
    for (int32_t j = 0; j < count; ++j)
        if (GetPlayerItineraryItem(playerID, j).TileID == segment.TileID) {
            const int32_t kept = std::min(index, j) + 1;
            if (kept <= 0 || CanPlayerSetItinerary(playerID)) {
                TGameSession::SetPlayerItineraryCount(playerID, kept);
                TGameSession::ResetPlayerTrainPosition(playerID, TTrackSegment());
            }
            break;
        }
    TGameSession::SetPlayerItineraryItem(playerID, index, segment);
}

void TGameEngine::DropLinesThatNoLongerHold() {
    TGuard guard(Lock());
    // Each pass drops at least one line.
    for (bool dropped = IsOperatingStage(); dropped;) {
        dropped = false;
        for (const TPlayerID playerID : PlayerIDs())
            if (GetPlayerItineraryCount(playerID) > 0 && !IsPlayerItineraryValid(playerID)) {
                SetPlayerItineraryCount(playerID, 0);
                dropped = true;
            }
    }
}

bool TGameEngine::IsPlayerItineraryValid(TPlayerID playerID) {
    TGuard guard(Lock());
    if (!TGameSession::IsPlayerItineraryValid(playerID)) return false;
    const TPlayer group = GetPlayerGroup(playerID);
    if (!IsItineraryAtStartTerminal(playerID) || !IsItineraryAtEndTerminal(playerID)) return false;
    const int64_t minLength = GetRuleInteger("MinRouteLength");
    if (minLength >= 0 && GetPlayerItineraryCount(playerID) < 2 * minLength) return false;
    if (CountOwnTrackSteps(group) == 0) return false;
    const int64_t allowed = 2 * int64_t{GetRuleInteger("MaxUsageOfForeignTracks")};
    for (TPlayerID other : PlayerIDs()) {
        if (group.Contains(other)) continue;
        const int64_t used = CountStepsOwnedBy(playerID, other);
        const int64_t lent = CountStepsOwnedBy(other, playerID);
        if (used - lent > allowed) return false;
    }
    return true;
}

// An owner not recorded is looked up on the item's side; the player's own track wins there. So is a recorded
// owner whose track there has been removed since: the line runs on the track left, and a save, which keeps a
// step by the track row it runs on, can keep nothing else.
TPlayer TGameEngine::GetPlayerItineraryOwner(TPlayerID playerID, uint32_t index) {
    TGuard guard(Lock());
    if (index >= static_cast<uint32_t>(std::max(GetPlayerItineraryCount(playerID), 0))) return TPlayer();
    const TTrackSegment item = GetPlayerItineraryItem(playerID, static_cast<int32_t>(index));
    const TPlayer recorded = TGameSession::GetPlayerItineraryOwner(playerID, index);
    if (recorded.IsValid() && IsTrackSegmentBuilt(recorded, item)) return recorded;
    TPlayer owner;
    for (TPlayerID ownerID : GetTrackOwnerIDsAtTileSide(item.TileID, item.Direction)) {
        owner = GetTrackOwnerAtTileSide(ownerID, item.TileID, item.Direction);
        if (ownerID == playerID) break;
    }
    return owner;
}

// Only a step whose owner the fee choice recorded would count otherwise: an itinerary chosen without one
// (a computer player's) could run on any length of foreign track, and became invalid once a reload
// recorded every owner.
int32_t TGameEngine::CountStepsOwnedBy(TPlayerID playerID, TPlayerID ownerID) {
    TGuard guard(Lock());
    if (!HasPlayer(playerID)) return 0;
    const TPlayer self = TPlayer::CreateAny(playerID);
    const TPlayer wanted = TPlayer::CreateAny(ownerID);
    const int32_t count = GetPlayerItineraryCount(playerID);
    int32_t steps = 0;
    for (int32_t index = 0; index < count; ++index) {
        const TPlayer owner = GetPlayerItineraryOwner(playerID, static_cast<uint32_t>(index));
        if (!owner.Matches(self) && owner.Matches(wanted)) ++steps;
    }
    return steps;
}

// The steps on track that the owner shares with others are divided here: as many of them as the count
// asks beyond the owner's sole steps go to the owner, those already charged to it first, then those charged
// to nobody; the rest that were the owner's go to another owner of the side (the last listed, as the
// owner look-up takes). Without this every shared step stayed where it was and the player's choice was lost.
// A joint venture's track counts for both partners, whoever is paid.
void TGameEngine::SetStepsOnTrackOf(TPlayerID playerID, TPlayerID ownerID, int32_t count) {
    TGuard guard(Lock());
    TGameSession::SetStepsOnTrackOf(playerID, ownerID, count);
    if (!HasPlayer(playerID) || ownerID == playerID) return;
    const TPlayer own = TPlayer::CreateAny(playerID);
    const TPlayer owner = TPlayer::CreateAny(ownerID);
    const std::vector<TTrackSegment> items = GetPlayerItinerarySegments(playerID).TakeRest();
    // Shared steps by preference: 0 charged to the owner, 1 to nobody, 2 to someone else.
    std::vector<std::pair<int, uint32_t>> shared;
    for (uint32_t index = 0; index < items.size(); ++index) {
        const TTrackSegment& item = items[index];
        if (IsTrackSegmentBuilt(own, item) || !IsTrackSegmentBuilt(owner, item) ||
            CountItems(GetTrackOwnerIDsAtTileSide(item.TileID, item.Direction)) <= 1)
            continue;
        const TPlayer recorded = TGameSession::GetPlayerItineraryOwner(playerID, index);
        shared.emplace_back(!recorded.IsValid() ? 1 : recorded.Contains(ownerID) ? 0 : 2, index);
    }
    std::stable_sort(shared.begin(), shared.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    int64_t charged = static_cast<int64_t>(count) - CountStepsOnSoleTrackOf(playerID, ownerID);
    for (const auto& [preference, index] : shared) {
        const TTrackSegment& item = items[index];
        if (charged > 0) {
            SetPlayerItineraryOwner(playerID, index,
                                    GetTrackOwnerAtTileSide(ownerID, item.TileID, item.Direction));
            --charged;
        } else if (preference != 2) {
            // Track the owner has a part in (a joint venture's) cannot be charged to someone else: then
            // nobody is recorded.
            TPlayer other;
            for (TPlayerID id : GetTrackOwnerIDsAtTileSide(item.TileID, item.Direction)) {
                const TPlayer track = GetTrackOwnerAtTileSide(id, item.TileID, item.Direction);
                if (!track.Contains(ownerID)) other = track;
            }
            SetPlayerItineraryOwner(playerID, index, other);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Trains

TTrackSegment TGameEngine::GetPlayerTrainItem(TPlayerID playerID) {
    TGuard guard(Lock());
    return IsPlayerItineraryReady(playerID) ? TGameSession::GetPlayerTrainItem(playerID) : TTrackSegment();
}

// The group moves together. A player alone moves once: a second move to where the train already
// stands would charge the target's cost again.
void TGameEngine::ResetPlayerTrainPosition(TPlayerID playerID, const TTrackSegment& target) {
    TGuard guard(Lock());
    const TPlayer group = GetPlayerGroup(playerID);
    MovePlayerTrain(group.A, target);
    if (group.B != group.A) MovePlayerTrain(group.B, target);
}

int32_t TGameEngine::FindTrainDestination(const TGamePlayer& player, int32_t position,
                                          const TTrackSegment& target) {
    const bool tileOnly = target.Direction == tdNone;
    for (int32_t index = std::max(position + 1, 0); index < player.GetItineraryCount(); ++index) {
        const TTrackSegment item = player.GetItinerarySegment(index);
        if (tileOnly ? item.TileID == target.TileID : item == target) return index;
    }
    return -1;
}

// The commands step to the tile of the item two ahead; where one and two ahead are the same item, both
// lie past the end of the line.
int32_t TGameEngine::NextTrainStop(const TGamePlayer& player, int32_t position) {
    const int32_t last = player.GetItineraryCount() - 1;
    if (last < 0) return -1;
    const TTrackSegment oneAhead = player.GetItinerarySegment(std::clamp(position + 1, 0, last));
    const TTrackSegment twoAhead = player.GetItinerarySegment(std::clamp(position + 2, 0, last));
    if (oneAhead == twoAhead || twoAhead.TileID == 0) return -1;
    return FindTrainDestination(player, position, TTrackSegment(twoAhead.TileID, tdNone, tlNone));
}

// The steps the train runs from its item to the destination, priced as the itinerary's cost prices them:
// the way out of the tile it stands on starts from the bare tile. Priced from tile to tile, a line that
// passes the train's tile again on the way started the sum at that later pass, and the loop ran free.
double TGameEngine::GetTrainMoveCost(const TGamePlayer& player, int32_t position, int32_t destination) {
    const TPlayer owner = TPlayer::CreateAny(player.GetPlayerID());
    const int32_t from = std::max(position, 0);
    const TTileID tile = player.GetItinerarySegment(from).TileID;
    // The train's items on its tile (a train not yet placed stands before its first item).
    int32_t last = from;
    while (last < destination && player.GetItinerarySegment(last + 1).TileID == tile)
        ++last;
    double cost = 0.0;
    int32_t index = from + 1;
    if (position < 0 || last > from) {
        cost = GetStepOperatingCost(owner, TTrackSegment(tile, tdNone, tlNone),
                                    player.GetItinerarySegment(last));
        index = last + 1;
    }
    for (; index <= destination; ++index)
        cost += GetStepOperatingCost(owner, player.GetItinerarySegment(index - 1),
                                     player.GetItinerarySegment(index));
    return cost;
}

// The moves of the run are priced as MovePlayerTrain prices them, so that what a command quotes is what
// the moves it makes are charged.
TGameEngine::TTrainRun TGameEngine::GetPlayerTrainRun(TPlayerID playerID, TTileID tileID) {
    TGuard guard(Lock());
    const TGamePlayer* player = FindPlayer(playerID);
    if (player == nullptr || tileID == 0) return {};
    int32_t position = player->GetTrainPosition();
    double cost = 0.0;
    // Each stop lies past the one before, so the run ends within the itinerary.
    for (int32_t tiles = 1;; ++tiles) {
        const int32_t stop = NextTrainStop(*player, position);
        if (stop < 0) return {};
        const double step = GetTrainMoveCost(*player, position, stop);
        // A move that is never paid (written so that a NaN is one) makes the run impossible.
        cost = step >= 0.0 && std::isfinite(step) ? cost + RoundHalfEven(step)
                                                  : std::numeric_limits<double>::infinity();
        if (player->GetItinerarySegment(stop).TileID == tileID) return {tiles, cost};
        position = stop;
    }
}

void TGameEngine::MovePlayerTrain(TPlayerID playerID, const TTrackSegment& target) {
    TGuard guard(Lock());
    if (target.IsEmpty()) {
        TGameSession::ResetPlayerTrainPosition(playerID, target);
        return;
    }
    if (!IsOperatingStage() || !IsPlayerItineraryReady(playerID)) return;
    TGamePlayer* player = FindPlayer(playerID);
    if (player == nullptr) return;
    // A move goes forward, to the first matching item after the train: on an itinerary that passes the
    // target's tile twice, the first item on the tile put the train back while the move was charged
    // forward, and it circled for ever.
    const int32_t destination = FindTrainDestination(*player, player->GetTrainPosition(), target);
    if (destination < 0) return;
    const double cost = target.Direction == tdNone
                            ? GetTrainMoveCost(*player, player->GetTrainPosition(), destination)
                            : GetPlayerItineraryCostBetween(playerID, GetPlayerTrainItem(playerID), target);
    // Written so that a NaN cost moves nothing either.
    if (!(cost >= 0.0 && cost <= GetPlayerMotionAllowance(playerID))) return;
    player->SetTrainPosition(destination);
    SetPlayerMotionAllowance(playerID, GetPlayerMotionAllowance(playerID) - RoundHalfEven(cost));
    if (HasPlayerArrived(playerID) && GetPlayerMotionAllowanceLeftover(playerID) == 0.0) {
        SetPlayerMotionAllowanceLeftover(playerID, GetPlayerMotionAllowance(playerID));
        SetPlayerMotionAllowance(playerID, 0.0);
    }
}

// ---------------------------------------------------------------------------------------------------
// Start and end of a race

void TGameEngine::SetRaceStarted(bool value) {
    TGuard guard(Lock());
    if (IsRaceStarted() == value) return;
    if (!value) {
        TGameSession::SetRaceStarted(false);
        return;
    }
    if (!CanStartRace()) return;
    TGameSession::SetRaceStarted(true);
    for (TPlayerID playerID : PlayerIDs()) {
        SetPlayerPreviousEndTerminal(playerID, GetPlayerEndTerminal(playerID));
        TGameSession::ResetPlayerTrainPosition(playerID, TTrackSegment());
    }
    SetRaceCount(GetRaceCount() + 1);
}

// Over when the rewarded places are decided. A train that can never arrive (a step on its way without a
// price, no dice to move by, or a line no longer valid, as a removal, a rule or a venture changed under it,
// where every move is refused and the line cannot change within the race) ranks behind every other and
// changes no place any more: only the trains that can still arrive keep the race open, or trains that
// never arrive kept it running for ever.
bool TGameEngine::CheckRaceEnd() {
    TGuard guard(Lock());
    if (!IsRaceStarted()) return false;
    if (HaveAllPlayersArrived()) return true;
    std::vector<TPlayerID> travelling = GetTravellingPlayerIDs().TakeRest();
    const bool trainsMove = GetOperatingStageDiceMax() >= 1;
    std::erase_if(travelling, [&](TPlayerID id) {
        return !trainsMove || !IsPlayerItineraryValid(id) ||
               !std::isfinite(
                   GetPlayerItineraryCostBetween(id, GetPlayerTrainItem(id), GetPlayerLastItineraryItem(id)));
    });
    const auto underway = static_cast<int64_t>(travelling.size());
    if (underway == 0) return true;
    const std::vector<TPlayerID> players = PlayerIDs();
    const auto arrived =
        std::count_if(players.begin(), players.end(), [this](TPlayerID id) { return HasPlayerArrived(id); });
    int64_t lastPaid = GetLastPaidRacePlace();
    if (underway > 1 && arrived <= lastPaid) return false;
    lastPaid = std::min<int64_t>(lastPaid, arrived - 1);
    for (TPlayerID playerID : travelling)
        if (GetPlayerRacePlace2(playerID) <= lastPaid) return false;
    return true;
}

void TGameEngine::FinishAllRaces(bool value) {
    TGuard guard(Lock());
    if (!IsOperatingStage() || !IsRaceStarted()) return;
    TGameSession::FinishAllRaces(value);
    if (!value) return;
    for (TPlayerID playerID : PlayerIDs())
        SetPlayerTurnStarted(playerID, false);
}

void TGameEngine::CompletePlayerRace(TPlayerID playerID, bool value) {
    TGuard guard(Lock());
    if (!value || IsPlayerAtItineraryEnd(playerID)) return;
    TGameSession::CompletePlayerRace(playerID, true);
    SetPlayerTurns(playerID, GetPlayerTurns(playerID) + 1);
}

// ---------------------------------------------------------------------------------------------------
// Settlement

// Tied players share the bonuses of the places they occupy together.
double TGameEngine::AwardRaceResult(TPlayerID playerID) {
    TGuard guard(Lock());
    if (!HasPlayerArrived(playerID)) return 0.0;
    const int32_t place = GetPlayerRacePlace(playerID);
    int32_t tied = 0;
    for (TPlayerID other : PlayerIDs())
        if (GetPlayerRacePlace(other) == place) ++tied;
    double sum = 0.0;
    for (int32_t i = place; i < place + tied; ++i)
        sum += GetRaceBonus(i);
    return sum / tied;
}

void TGameEngine::ShareRaceBonus() {
    TGuard guard(Lock());
    if (!IsRaceStarted() || !HaveAllPlayersArrived() || IsAllowanceShared()) return;
    for (TPlayerID playerID : PlayerIDs()) {
        const TPlayer group = GetPlayerGroup(playerID);
        SetPlayerBuildingAllowance(playerID, GetPlayerBuildingAllowance(playerID) +
                                                 AwardRaceResult(playerID) / group.Count());
    }
    SetAllowanceShared(true);
}

void TGameEngine::PayTrackFees() {
    TGuard guard(Lock());
    if (!IsRaceStarted() || !HaveAllPlayersArrived() || AreTrackFeesPaid()) return;
    const std::vector<TPlayerID> players = PlayerIDs();
    for (TPlayerID playerID : players) {
        const TPlayer group = GetPlayerGroup(playerID);
        for (TPlayerID ownerID : players) {
            if (group.Contains(ownerID)) continue;
            const double share = GetPlayerFeeOwed(playerID, ownerID) / group.Count();
            SetPlayerCredit(playerID, GetPlayerCredit(playerID) - share);
            SetPlayerBuildingAllowance(ownerID, GetPlayerBuildingAllowance(ownerID) + share);
        }
    }
    SetTrackFeesPaid(true);
}

void TGameEngine::ResetRaceState() {
    TGuard guard(Lock());
    for (TPlayerID playerID : PlayerIDs()) {
        TGamePlayer* player = FindPlayer(playerID);
        if (player == nullptr) continue;
        player->SetBuildingAllowance(0.0);
        player->SetMotionAllowance(0.0);
        player->SetMotionAllowanceLeftover(0.0);
        player->SetItineraryCount(0);
        // Not placed, as before the first race: that is what a save can keep of a player without a line,
        // and the next line puts the train back before its first item anyway.
        player->SetTrainPosition(-1);
        player->SetTurns(0);
        player->SetRacing(false);
        player->SetItineraryDecided(false);
    }
    SetRaceStarted(false);
    SetAllowanceShared(false);
    SetTrackFeesPaid(false);
}

} // namespace tolvane
