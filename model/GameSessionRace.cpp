// The session's side of a race: the players' itineraries and motion allowances, whether a race may start
// and who has arrived, the next switch along built track, itinerary costs and the turns a train still needs.

#include "model/GameSession.h"

#include "base/Numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

using Guard = std::lock_guard<TSessionLock>;

// Returned when there is no route to count on. It differs from 0, so the arrival checks do not
// take it for a finished route.
constexpr int32_t kNoStepsLeft = std::numeric_limits<int32_t>::max();
// Stands for a place that is not reached. Adding finite step costs leaves it infinite, so it
// survives the summing below.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// S stands at the place: the segment itself, or any segment on the place's tile when it is a bare tile.
bool IsAt(const TTrackSegment& segment, const TTrackSegment& place) {
    // The bare-tile rule applies to the second argument: a place on tile 12 without direction
    // matches a segment on tile 12 whatever its direction.
    return segment == place || (place.Direction == tdNone && segment.TileID == place.TileID);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Per-player accessors

void TGameSession::SetCanPlayerChooseTerminal(TPlayerID playerID, bool value) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetMayDrawTerminals(value);
}

bool TGameSession::CanPlayerSetItinerary(TPlayerID playerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player && player->MayChooseItinerary();
}

void TGameSession::SetCanPlayerSetItinerary(TPlayerID playerID, bool value) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetMayChooseItinerary(value);
}

bool TGameSession::CanPlayerMove(TPlayerID playerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player && player->MayMoveTrain();
}

void TGameSession::SetCanPlayerMove(TPlayerID playerID, bool value) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetMayMoveTrain(value);
}

// An unknown player has 0.0 left to move, so a caller cannot tell it from a player whose allowance
// is used up.
double TGameSession::GetPlayerMotionAllowance(TPlayerID playerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player ? player->GetMotionAllowance() : 0.0;
}

void TGameSession::SetPlayerMotionAllowance(TPlayerID playerID, double value) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetMotionAllowance(value);
}

double TGameSession::GetPlayerMotionAllowanceLeftover(TPlayerID playerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player ? player->GetMotionAllowanceLeftover() : 0.0;
}

void TGameSession::SetPlayerMotionAllowanceLeftover(TPlayerID playerID, double value) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetMotionAllowanceLeftover(value);
}

// An unknown player gives an empty iterator, which a caller can loop over without a check of its
// own.
TIterator<TTileID> TGameSession::GetPlayerItineraryTiles(TPlayerID playerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player ? player->GetItineraryTiles() : TIterator<TTileID>(std::vector<TTileID>());
}

TIterator<TTrackSegment> TGameSession::GetPlayerItinerarySegments(TPlayerID playerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player ? player->GetItinerary() : TIterator<TTrackSegment>(std::vector<TTrackSegment>());
}

int32_t TGameSession::GetPlayerItineraryCount(TPlayerID playerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player ? player->GetItineraryCount() : 0;
}

void TGameSession::SetPlayerItineraryCount(TPlayerID playerID, int32_t count) {
    Guard guard(lock_);
    // A negative count would read as four billion items: it empties the itinerary instead.
    if (TGamePlayer* player = FindPlayer(playerID))
        player->SetItineraryCount(count < 0 ? 0u : uint32_t(count));
}

TTrackSegment TGameSession::GetPlayerItineraryItem(TPlayerID playerID, int32_t index) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player ? player->GetItinerarySegment(index) : TTrackSegment();
}

void TGameSession::SetPlayerItineraryItem(TPlayerID playerID, int32_t index, const TTrackSegment& segment) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetItinerarySegment(index, segment);
}

bool TGameSession::IsTileInPlayerItinerary(TPlayerID playerID, TTileID tileID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player && player->ItineraryContainsTile(tileID);
}

TTrackSegment TGameSession::GetPlayerFirstItineraryItem(TPlayerID playerID) {
    Guard guard(lock_);
    return GetPlayerItineraryItem(playerID, 0);
}

// Index -1 asks for the last item, so GetPlayerItineraryItem has to hand negative indexes on
// unchanged.
TTrackSegment TGameSession::GetPlayerLastItineraryItem(TPlayerID playerID) {
    Guard guard(lock_);
    return GetPlayerItineraryItem(playerID, -1);
}

int32_t TGameSession::GetPlayerItineraryDistance(TPlayerID playerID, TTileID tileA, TTileID tileB) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player ? player->GetItineraryDistance(tileA, tileB) : 0;
}

TPlayer TGameSession::GetPlayerItineraryOwner(TPlayerID playerID, uint32_t index) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player ? player->GetItineraryTrackOwner(index) : TPlayer();
}

void TGameSession::SetPlayerItineraryOwner(TPlayerID playerID, uint32_t index, const TPlayer& owner) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetItineraryTrackOwner(index, owner);
}

// Judged by the kind of cost that the segment has for this player, not by the segment alone.
bool TGameSession::IsItineraryItemFerry(TPlayerID playerID, int32_t index) {
    Guard guard(lock_);
    return GetSegmentOperatingCostType(TPlayer::CreateAny(playerID),
                                       GetPlayerItineraryItem(playerID, index)) == ocFerryLine;
}

uint32_t TGameSession::GetPlayerStartTerminalFrequency(TPlayerID playerID, const TTerminal& terminal) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player ? player->GetStartTerminalFrequency(terminal) : 0;
}

void TGameSession::SetPlayerStartTerminalFrequency(TPlayerID playerID, const TTerminal& terminal,
                                                   uint32_t count) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetStartTerminalFrequency(terminal, count);
}

void TGameSession::ClearPlayerStartTerminalFrequencies(TPlayerID playerID, bool value) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->ResetStartTerminalFrequencies(value);
}

uint32_t TGameSession::GetPlayerEndTerminalFrequency(TPlayerID playerID, const TTerminal& terminal) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player ? player->GetEndTerminalFrequency(terminal) : 0;
}

void TGameSession::SetPlayerEndTerminalFrequency(TPlayerID playerID, const TTerminal& terminal,
                                                 uint32_t count) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetEndTerminalFrequency(terminal, count);
}

void TGameSession::ClearPlayerEndTerminalFrequencies(TPlayerID playerID, bool value) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->ResetEndTerminalFrequencies(value);
}

// ---------------------------------------------------------------------------------------------------
// Predicates over all players

bool TGameSession::CanAnyPlayerSetItinerary() {
    Guard guard(lock_);
    for (TPlayerID playerID : GetPlayerIDs())
        if (CanPlayerSetItinerary(playerID)) return true;
    return false;
}

bool TGameSession::CanAnyPlayerRollDice() {
    Guard guard(lock_);
    for (TPlayerID playerID : GetPlayerIDs())
        if (CanPlayerRollDice(playerID)) return true;
    return false;
}

bool TGameSession::CanAnyPlayerChooseTerminal() {
    Guard guard(lock_);
    for (TPlayerID playerID : GetPlayerIDs())
        if (CanPlayerChooseTerminal(playerID)) return true;
    return false;
}

bool TGameSession::CanAnyPlayerBuild() {
    Guard guard(lock_);
    for (TPlayerID playerID : GetPlayerIDs())
        if (CanPlayerBuild(playerID)) return true;
    return false;
}

// Rolling dice and choosing a terminal do not count as acting here. There is no guard around the
// three questions, so a caller that needs the answers from one moment has to hold lock_ itself.
bool TGameSession::CanPlayerAct(TPlayerID playerID) {
    return CanPlayerBuild(playerID) || CanPlayerSetItinerary(playerID) || CanPlayerMove(playerID);
}

// ---------------------------------------------------------------------------------------------------
// Race progress

int32_t TGameSession::GetPlayerStepsLeft(TPlayerID playerID) {
    Guard guard(lock_);
    if (!IsOperatingStage()) return kNoStepsLeft;
    const TGamePlayer* player = FindPlayer(playerID);
    if (player == nullptr) return kNoStepsLeft;
    const int64_t count = player->GetItineraryCount();
    if (count == 0) return kNoStepsLeft;
    // With five items, a train at position 4 has 0 steps left and one not yet placed, at -1, has
    // 5. Counting in 64 bits keeps the subtraction from overflowing.
    const int64_t left = count - player->GetTrainPosition() - 1;
    return static_cast<int32_t>(std::clamp<int64_t>(left, std::numeric_limits<int32_t>::min(), kNoStepsLeft));
}

// Needs an actual itinerary, unlike IsPlayerAtItineraryEnd: a player without one has not arrived.
bool TGameSession::HasPlayerArrived(TPlayerID playerID) {
    Guard guard(lock_);
    return IsOperatingStage() && IsPlayerItineraryReady(playerID) && GetPlayerStepsLeft(playerID) == 0;
}

// A player who has decided and has no items counts as being at the end, so that
// HaveAllPlayersArrived does not wait for someone with no route to travel.
bool TGameSession::IsPlayerAtItineraryEnd(TPlayerID playerID) {
    Guard guard(lock_);
    return IsOperatingStage() && GetPlayerItineraryFlag(playerID) &&
           (GetPlayerItineraryCount(playerID) == 0 || GetPlayerStepsLeft(playerID) == 0);
}

void TGameSession::CompletePlayerRace(TPlayerID playerID, bool value) {
    Guard guard(lock_);
    // FinishAllRaces calls this for each player and relies on these checks to skip those without
    // an itinerary.
    if (!value || !IsOperatingStage() || !IsRaceStarted() || !IsPlayerItineraryReady(playerID)) return;
    // The player is charged the turns it would still have needed.
    const uint64_t turns = uint64_t{GetPlayerTurns(playerID)} +
                           static_cast<uint64_t>(std::max(EstimatePlayerTurnsLeft(playerID), 0));
    // The sum is formed in 64 bits and capped, because an unreachable end adds 2147483647 turns
    // and the counter must not wrap round to a small number.
    SetPlayerTurns(playerID, static_cast<uint32_t>(std::min<uint64_t>(turns, UINT32_MAX)));
    // The train is moved after the turns are charged: the estimate is taken from its present place
    // and is 0 for a player who has arrived.
    SetPlayerTrainPosition(playerID, GetPlayerLastItineraryItem(playerID));
}

// One player who is not racing, or who may still set an itinerary, holds up the start. With no
// players in the session the loop finds no objection and the answer is true.
bool TGameSession::CanStartRace() {
    Guard guard(lock_);
    if (IsRaceStarted() || !IsOperatingStage()) return false;
    for (TPlayerID playerID : GetPlayerIDs())
        if (!IsPlayerRacing(playerID) || CanPlayerSetItinerary(playerID)) return false;
    return true;
}

bool TGameSession::IsRaceStarted() {
    Guard guard(lock_);
    // The start of the race is one bit of flags_, so it also appears in the flags text that ToJSON
    // writes.
    return (flags_ & FlagRaceStarted) != 0;
}

void TGameSession::SetRaceStarted(bool value) {
    Guard guard(lock_);
    PutFlag(FlagRaceStarted, value);
}

bool TGameSession::HaveAllPlayersArrived() {
    Guard guard(lock_);
    // Both checks come before the loop, which would otherwise report true for a session without
    // players at any stage.
    if (!IsOperatingStage() || !IsRaceStarted()) return false;
    for (TPlayerID playerID : GetPlayerIDs())
        if (!IsPlayerAtItineraryEnd(playerID)) return false;
    return true;
}

void TGameSession::FinishAllRaces(bool /*value*/) {
    Guard guard(lock_);
    // The argument is ignored: passing false completes the races as well.
    for (TPlayerID playerID : GetPlayerIDs())
        CompletePlayerRace(playerID, true);
}

bool TGameSession::CheckRaceEnd() {
    Guard guard(lock_);
    return HaveAllPlayersArrived();
}

// Outside the operating stage HasPlayerArrived is false, so the list then holds the players who
// have an itinerary.
TIterator<TPlayerID> TGameSession::GetTravellingPlayerIDs() {
    Guard guard(lock_);
    std::vector<TPlayerID> result;
    for (TPlayerID playerID : GetPlayerIDs())
        if (IsPlayerItineraryReady(playerID) && !HasPlayerArrived(playerID)) result.push_back(playerID);
    return TIterator<TPlayerID>(std::move(result));
}

// ---------------------------------------------------------------------------------------------------
// Next switch

TTileID TGameSession::GetNextSwitch(const TTrackSegment& segment) {
    return GetNextSwitchFrom(segment, TTerminal());
}

// Follows built track from the segment as long as there is one way on, and returns the tile where
// it stops: the terminal, another tile with the terminal's number, or a switch. The result is 0 if
// the track is not built, ends or leads back to a segment already seen.
TTileID TGameSession::GetNextSwitchFrom(const TTrackSegment& segment, const TTerminal& terminal) {
    Guard guard(lock_);
    // Without this callback the search is not started.
    if (!onGetNeighbourTiles_) return 0;
    // A ring of track without a switch would lead round for ever.
    std::unordered_set<TTrackSegment> visited;
    TTrackSegment current = segment;
    for (;;) {
        if (!IsSegmentBuilt(current)) return 0;
        // Tested before moving on, so a segment that already lies on the terminal's tile returns
        // that tile.
        if (current.TileID == terminal.TileID) return current.TileID;
        // A terminal number can stand on several tiles, and reaching one of them is enough.
        if (map_ != nullptr && map_->HasTerminal(TTerminal(terminal.Number, current.TileID)))
            return current.TileID;
        // The insertion fails for a segment seen before, which means that the walk has gone round
        // a ring.
        if (!visited.insert(current).second) return 0;
        std::vector<TTrackSegment> following = GetFollowingSegments(current).TakeRest();
        if (following.empty()) return 0;                           // dead end
        // The tile returned is that of the first segment after the branching, not the tile of
        // current.
        if (following.size() > 1) return following.front().TileID; // a switch
        current = following.front();
    }
}

// ---------------------------------------------------------------------------------------------------
// Itinerary costs

double TGameSession::GetPlayerItineraryCostBetween(TPlayerID playerID, const TTrackSegment& from,
                                                   const TTrackSegment& to) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    if (player == nullptr) return 0.0;
    const TIterator<TTrackSegment> items = player->GetItinerary();
    // A missing or empty itinerary costs nothing, while a place not found in an existing one costs
    // infinity.
    if (items.begin() == items.end()) return 0.0;

    const TPlayer owner = TPlayer::CreateAny(playerID);
    // Gives the first step a starting point without direction, so the cost of the segment at the
    // start is part of the sum.
    const TTrackSegment fromTile(from.TileID, tdNone, tlNone);
    // Stays infinite if the start does not occur on the route.
    double total = kInfinity;
    bool counting = false;
    TTrackSegment previous;
    for (const TTrackSegment& segment : items) {
        // Added before the two places are checked, so the step into the destination still counts.
        // On a route of segments 1, 2, 3, 4 from 2 to 3, the total is the step out of tile 2 plus
        // the step from 2 to 3; segment 4 adds nothing.
        if (counting) total += GetStepOperatingCost(owner, previous, segment);
        // Each occurrence of From starts the sum afresh with the step out of the bare tile.
        if (IsAt(segment, from)) {
            total = GetStepOperatingCost(owner, fromTile, segment);
            counting = true;
        }
        // Checked after the start, so that equal places close the sum at once with the cost of
        // that one step.
        if (IsAt(segment, to)) counting = false;
        previous = segment;
    }
    // Still counting here means that the destination did not follow the last occurrence of the
    // start.
    return counting ? kInfinity : total;
}

double TGameSession::GetPlayerItineraryCost(TPlayerID playerID) {
    Guard guard(lock_);
    return GetPlayerItineraryCostBetween(playerID, GetPlayerFirstItineraryItem(playerID),
                                         GetPlayerLastItineraryItem(playerID));
}

// Bare tiles match whatever the direction of travel, so the caller need not know how the route
// crosses them.
double TGameSession::GetPlayerItineraryCostBetweenTiles(TPlayerID playerID, TTileID fromTile,
                                                        TTileID toTile) {
    Guard guard(lock_);
    return GetPlayerItineraryCostBetween(playerID, TTrackSegment(fromTile, tdNone, tlNone),
                                         TTrackSegment(toTile, tdNone, tlNone));
}

// A best-case figure: it divides the cost of the remaining route by the largest possible roll.
// Before the race starts and after arrival it is 0.
int32_t TGameSession::EstimatePlayerTurnsLeft(TPlayerID playerID) {
    Guard guard(lock_);
    if (!IsRaceStarted() || HasPlayerArrived(playerID)) return 0;
    // For a train not yet placed GetPlayerTrainItem gives the bare first tile, which matches the
    // first segment, so the whole route is counted.
    const double cost = GetPlayerItineraryCostBetween(playerID, GetPlayerTrainItem(playerID),
                                                      GetPlayerLastItineraryItem(playerID));
    // A train that cannot reach its end (an infinite or undefined cost) needs more turns than any other.
    if (!std::isfinite(cost)) return std::numeric_limits<int32_t>::max();
    const int32_t largestRoll = GetOperatingStageDiceMax();
    // An empty outcome list gives -1 and a list of zeros gives 0; neither can be used as a
    // divisor.
    if (largestRoll < 1) return 0;
    // Rounds up for whole costs: with a largest roll of 12, a cost of 24 gives 35 / 12, cut to 2,
    // and a cost of 25 gives 36 / 12, which is 3.
    return TruncToInt32((largestRoll + cost - 1.0) / largestRoll);
}

// ---------------------------------------------------------------------------------------------------
// Terminals

bool TGameSession::IsItineraryAtStartTerminal(TPlayerID playerID) {
    Guard guard(lock_);
    if (map_ == nullptr || FindPlayer(playerID) == nullptr) return false;
    const TTrackSegment item = GetPlayerFirstItineraryItem(playerID);
    const TTerminal terminal = GetPlayerStartTerminal(playerID);
    // A terminal with a tile settles the question by itself. The checks below are for a player who
    // has been given a number but no particular tile.
    if (terminal.TileID != 0) return item.TileID == terminal.TileID;
    if (terminal.Number == tnNone) return false;
    // With the number alone, the tile must both occur in the built track and carry that number on
    // the map.
    return ContainsItem(GetAllTrackSegments(), item.ToTileSegment()) &&
           map_->HasTerminal(TTerminal(terminal.Number, item.TileID));
}

// The counterpart of IsItineraryAtStartTerminal for the last item: an exact tile decides, and
// otherwise the number together with built track.
bool TGameSession::IsItineraryAtEndTerminal(TPlayerID playerID) {
    Guard guard(lock_);
    if (map_ == nullptr || FindPlayer(playerID) == nullptr) return false;
    const TTrackSegment item = GetPlayerLastItineraryItem(playerID);
    const TTerminal terminal = GetPlayerEndTerminal(playerID);
    if (terminal.TileID != 0) return item.TileID == terminal.TileID;
    if (terminal.Number == tnNone) return false;
    return ContainsItem(GetAllTrackSegments(), item.ToTileSegment()) &&
           map_->HasTerminal(TTerminal(terminal.Number, item.TileID));
}

// Takes just the number from the player's terminal and tests the given tile against it, so another
// tile with the same number passes too. The itinerary plays no part.
bool TGameSession::CheckPlayerStartTerminal(TPlayerID playerID, TTileID tileID) {
    Guard guard(lock_);
    if (map_ == nullptr) return false;
    return map_->HasTerminal(TTerminal(GetPlayerStartTerminal(playerID).Number, tileID));
}

bool TGameSession::CheckPlayerEndTerminal(TPlayerID playerID, TTileID tileID) {
    Guard guard(lock_);
    if (map_ == nullptr) return false;
    // The tile comes from the caller; a tile stored in the player's end terminal is not compared.
    return map_->HasTerminal(TTerminal(GetPlayerEndTerminal(playerID).Number, tileID));
}

} // namespace tolvane
