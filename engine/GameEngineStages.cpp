// The flow of the game: stages, whose turn it is, the dice, rounds and the end of a turn.

#include "engine/GameEngine.h"

#include "base/DateTime.h"
#include "base/Error.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane {

namespace {

using TGuard = TLockGuard;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Eight dice of four bits each fill the 32-bit shared roll that RollDice() packs.
constexpr uint8_t kDiceSlots = 8;

// Keeps the players with the extreme value seen so far, in the order they come.
class TExtremeSelection {
public:
    // Credit: the lowest or highest wins, compared as doubles; the running best starts at +Infinity.
    void AddCredit(TPlayerID playerID, double credit, bool lowest) {
        const bool worse = lowest ? credit > best_ : credit < best_;
        const bool better = lowest ? credit < best_ : credit > best_;
        // The first credit passes because best_ is still infinite, also when the highest wins and
        // it counts as worse. With the lowest winning, 20, 15, 15, 30 keeps the 20, drops it for
        // the first 15, adds the second and turns the 30 away. One object must serve one direction
        // throughout.
        if (std::isfinite(best_) && worse) return;
        if (better) ids_.clear();
        best_ = credit;
        ids_.push_back(playerID);
    }

    // Turns: the fewest win.
    void AddTurns(TPlayerID playerID, uint32_t turns) {
        // Turns of 3, 2, 2 leave the two players with 2: a tie adds to the list, a lower count
        // empties it first.
        if (fewest_ >= 0 && turns > static_cast<uint32_t>(fewest_)) return;
        if (fewest_ >= 0 && turns < static_cast<uint32_t>(fewest_)) ids_.clear();
        fewest_ = turns;
        ids_.push_back(playerID);
    }

    // Moves the list out, so the selection is spent afterwards. It is empty when no player was
    // added.
    std::vector<TPlayerID> Take() { return std::move(ids_); }

private:
    double best_ = kInfinity;
    // -1 stands for no player seen yet; the wider signed type holds it beside the whole range of
    // uint32_t.
    int64_t fewest_ = -1;
    std::vector<TPlayerID> ids_;
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// Whose turn it is

TPlayerID TGameEngine::SelectActivePlayers() {
    // Returns the first player already active, or else draws one and activates it with its
    // partners; 0 means nobody has a turn. The methods here call one another with the lock held,
    // so Lock() must let the same thread in again.
    TGuard guard(Lock());
    for (TPlayerID playerID : PlayerIDs())
        if (IsPlayerActive(playerID)) return playerID;
    // A game that is over has no turn left to give, and one whose players have all gone waits as it stands
    // until they come back: neither counts rounds nobody plays.
    if (IsFinished() || (!PlayerIDs().empty() && !HasConnectedPlayer())) return 0;
    // The last arrival's turn may have ended without its close (its player went away, or the game was
    // stopped), and no turn of a race whose trains have all arrived is left to close it.
    if (HaveAllPlayersArrived() && !IsAllowanceShared()) SettleRace();

    std::vector<TPlayerID> candidates = CollectTurnCandidates().TakeRest();
    // One new round is tried, not more: if it brings no candidates either, the caller gets 0
    // instead of a loop that counts rounds.
    if (candidates.empty()) {
        StartNextRound();
        candidates = CollectTurnCandidates().TakeRest();
        if (candidates.empty()) return 0;
    }
    const TPlayerID chosen = candidates[Random(static_cast<uint32_t>(candidates.size()))];
    SetPlayerActive(chosen, true);
    // A partner joins in when the partnership is declared from both sides and it can still take a
    // turn of its own.
    for (TPlayerID other : PlayerIDs())
        if (CanPlayerTakeTurn(other) && IsPlayerJointVenturePartner(other, chosen) &&
            IsPlayerJointVenturePartner(chosen, other))
            SetPlayerActive(other, true);
    return chosen;
}

// The first phase that applies decides: building, choosing terminals, setting itineraries, then
// the race. Lowest credit builds first, highest credit sets its itinerary first, and ties stay in
// for the draw. This is more than a query: it finishes the turns of players with nothing to do,
// and that may start a new round.
TIterator<TPlayerID> TGameEngine::CollectTurnCandidates() {
    TGuard guard(Lock());
    std::vector<TPlayerID> result;
    const std::vector<TPlayerID> players = PlayerIDs();
    if (players.empty() || !IsRunning()) return TIterator<TPlayerID>(std::move(result));

    TExtremeSelection selection;
    if (IsBuildingStage()) {
        for (TPlayerID playerID : players)
            if (CanPlayerTakeTurn(playerID)) result.push_back(playerID);
    } else if (!IsOperatingStage()) {
        // Before and after the stages nobody takes a turn.
    } else if (CanAnyPlayerBuild()) {
        for (TPlayerID playerID : players) {
            // Must come before the test below, so that a player with nothing to spend is left out.
            // If this was the last open turn, SetPlayerTurnFinished() starts the next round within
            // this loop.
            if (GetPlayerBuildingAllowance(playerID) == 0.0) SetPlayerTurnFinished(playerID, true);
            if (CanPlayerTakeTurn(playerID)) selection.AddCredit(playerID, GetPlayerCredit(playerID), true);
        }
        result = selection.Take();
    } else if (CanAnyPlayerChooseTerminal()) {
        for (TPlayerID playerID : players)
            if (CanPlayerTakeTurn(playerID)) result.push_back(playerID);
    } else if (CanAnyPlayerSetItinerary()) {
        for (TPlayerID playerID : players) {
            if (!CanPlayerSetItinerary(playerID)) SetPlayerTurnFinished(playerID, true);
            if (CanPlayerTakeTurn(playerID)) selection.AddCredit(playerID, GetPlayerCredit(playerID), false);
        }
        result = selection.Take();
    } else if (!HaveAllPlayersArrived()) {
        // Read once before the loop, because a round started inside it raises turn counts and
        // would switch the rule halfway. With no turns taken yet the highest credit starts; after
        // that the fewest turns go first.
        const bool racing = GetTotalTurns() != 0;
        for (TPlayerID playerID : players) {
            if (!IsPlayerItineraryReady(playerID) || (racing && HasPlayerArrived(playerID)))
                SetPlayerTurnFinished(playerID, true);
            if (!CanPlayerTakeTurn(playerID)) continue;
            if (racing)
                selection.AddTurns(playerID, GetPlayerTurns(playerID));
            else
                selection.AddCredit(playerID, GetPlayerCredit(playerID), false);
        }
        result = selection.Take();
    }
    return TIterator<TPlayerID>(std::move(result));
}

// Connected players go first; an unconnected one only while it has failures left.
bool TGameEngine::CanPlayerTakeTurn(TPlayerID playerID) {
    TGuard guard(Lock());
    const bool finished = IsPlayerTurnFinished(playerID);
    if (!finished && GetPlayerConnectedClient(playerID) != 0) return true;
    if (finished) return false;
    // An unconnected player waits while another player is connected and has its turn open.
    for (TPlayerID other : PlayerIDs())
        if (other != playerID && !IsPlayerTurnFinished(other) && GetPlayerConnectedClient(other) != 0)
            return false;
    // With a limit of 3, a count of 2 still passes and 3 does not; a negative limit shuts
    // unconnected players out. Both sides are widened because one is signed and the other may not
    // be.
    const int32_t maxFailures = GetRuleInteger("PlayerMaxFailures");
    return maxFailures >= 0 && int64_t{GetPlayerFailureCount(playerID)} < int64_t{maxFailures};
}

// ---------------------------------------------------------------------------------------------------
// Dice

void TGameEngine::RollDice(TPlayerID playerID) {
    TGuard guard(Lock());
    if (!IsPlayerActive(playerID) || !CanPlayerRollDice(playerID)) return;
    if (IsBuildingStage()) {
        if (!GetRuleBoolean("SingleDiceRollForAllPlayers")) {
            // Without the shared rule each player rolls alone and sharedRoll_ stays untouched.
            RollBuildingDice(playerID);
        } else if (sharedRoll_ != 0) {
            // Each die takes four bits, the first one lowest: dice of 3 and 5 are packed as 0x53
            // and add up to 8 here. The total is set first, as that also adds the allowance, and
            // then the same faces are copied die by die.
            uint32_t total = 0;
            for (uint8_t i = 0; i < kDiceSlots; ++i)
                total += (sharedRoll_ >> (4 * i)) & 0xFu;
            SetPlayerDice(playerID, total);
            for (uint8_t i = 0; i < kDiceSlots; ++i)
                SetPlayerDie(playerID, i, static_cast<uint8_t>((sharedRoll_ >> (4 * i)) & 0xFu));
        } else {
            // The first to roll in the round sets the roll for the rest. Since 0 means no shared
            // roll yet, a roll of zero leaves the next player to roll anew.
            RollBuildingDice(playerID);
            uint32_t shared = 0;
            for (uint8_t i = 0; i < kDiceSlots; ++i)
                shared |= (uint32_t{GetPlayerDie(playerID, i)} & 0xFu) << (4 * i);
            sharedRoll_ = shared;
        }
    } else if (IsOperatingStage()) {
        RollOperatingDice(playerID);
        const TPlayer group = GetPlayerGroup(playerID);
        // The partner gets the same total, and with it the motion allowance that SetPlayerDice()
        // adds, and then the same faces.
        if (group.Count() > 1) {
            const TPlayerID partner = group.A == playerID ? group.B : group.A;
            SetPlayerDice(partner, GetPlayerDiceTotal(playerID));
            for (uint8_t i = 0; i < kDiceSlots; ++i)
                SetPlayerDie(partner, i, GetPlayerDie(playerID, i));
        }
    }
}

// Draws one entry of the rule's list, and that entry is the whole roll: with faces 2, 4, 6 a
// random 10 gives index 1, a roll of 4. An empty list throws before the modulo could divide by
// zero.
void TGameEngine::RollFromFaces(TPlayerID playerID, std::string_view rule) {
    TGuard guard(Lock());
    const std::vector<int32_t> faces = GetRuleIntegerArray(rule);
    if (faces.empty()) throw Error("No die faces defined.");
    const uint32_t index = Random(0x7FFFFFFFu) % static_cast<uint32_t>(faces.size());
    // A negative face would read as a roll of four billion.
    SetPlayerDice(playerID, static_cast<uint32_t>(std::max(faces[index], 0)));
}

void TGameEngine::RollBuildingDice(TPlayerID playerID) {
    RollFromFaces(playerID, "BuildingStageDice");
}

void TGameEngine::RollOperatingDice(TPlayerID playerID) {
    RollFromFaces(playerID, "OperatingStageDice");
}

// One roll per turn: a second one is ignored.
void TGameEngine::SetPlayerDice(TPlayerID playerID, uint32_t total) {
    TGuard guard(Lock());
    // Zero clears the dice so that the next roll counts. The allowance already added stays.
    if (total == 0) {
        TGameSession::SetPlayerDice(playerID, 0);
        return;
    }
    if (GetPlayerDiceTotal(playerID) != 0) return;
    TGameSession::SetPlayerDice(playerID, total);
    // What the dice show: a total beyond eight sixes shows as eight sixes, and that roll is all that a
    // player sharing it or a partner gets.
    const uint32_t shown = GetPlayerDiceTotal(playerID);
    if (IsBuildingStage())
        SetPlayerBuildingAllowance(playerID, GetPlayerBuildingAllowance(playerID) + shown);
    else if (IsOperatingStage())
        SetPlayerMotionAllowance(playerID, GetPlayerMotionAllowance(playerID) + shown);
}

// ---------------------------------------------------------------------------------------------------
// Activation, turns and rounds

void TGameEngine::SetPlayerActive(TPlayerID playerID, bool value) {
    TGuard guard(Lock());
    // A call that changes nothing stops here, so a turn is not begun or ended twice.
    if (!HasPlayer(playerID) || IsPlayerActive(playerID) == value) return;
    TGameSession::SetPlayerActive(playerID, value);
    if (value) {
        BeginTurn(playerID);
    } else if (GetPlayerConnectedClient(playerID) != 0) {
        EndTurn(playerID);
    } else if (IsPlayerTimedOut(playerID)) {
        // An absent player deactivated before its time is up keeps its turn open. Once it is up, the turn
        // ends as DONE ends it: the roll goes with it, and the allowance is what the rules keep. The failure
        // stands, where the end of a turn played clears the count.
        SetPlayerFailed(playerID, true);
        // Read before EndTurn(), which sets the count to 0, and put back after it.
        const uint32_t failures = GetPlayerFailureCount(playerID);
        EndTurn(playerID);
        SetPlayerFailureCount(playerID, failures);
    }
}

// A player made active again within the same turn is already marked as started, so the turn is not
// counted twice.
void TGameEngine::BeginTurn(TPlayerID playerID) {
    TGuard guard(Lock());
    if (!IsPlayerTurnStarted(playerID)) SetPlayerTurnStarted(playerID, true);
}

// Starting stamps the time and counts a turn. Taking the start back also takes back the finish, as
// a turn cannot be finished without having started.
void TGameEngine::SetPlayerTurnStarted(TPlayerID playerID, bool value) {
    TGuard guard(Lock());
    TGamePlayer* player = FindPlayer(playerID);
    if (player == nullptr || player->IsTurnStarted() == value) return;
    player->SetTurnStarted(value);
    if (value) {
        player->SetActivationTimestampUTC(Now());
        SetPlayerTurns(playerID, GetPlayerTurns(playerID) + 1);
    } else {
        player->SetTurnFinished(false);
    }
}

void TGameEngine::SetPlayerTurnFinished(TPlayerID playerID, bool value) {
    TGuard guard(Lock());
    TGamePlayer* player = FindPlayer(playerID);
    if (player == nullptr || player->IsTurnFinished() == value) return;
    player->SetTurnFinished(value);
    if (!value) return;
    // Set on the player itself, not through SetPlayerTurnStarted(), so finishing a turn that had
    // not begun adds neither a turn nor a timestamp.
    player->SetTurnStarted(true);
    player->SetActivationTimestamp(0.0);
    // The last player to finish starts the next round, which clears the flags again: after this
    // call the player may stand as not finished.
    for (TPlayerID other : PlayerIDs())
        if (CanPlayerTakeTurn(other)) return;
    StartNextRound();
}

// A player skipped in the round still counts the turn.
void TGameEngine::StartNextRound() {
    TGuard guard(Lock());
    for (TPlayerID playerID : PlayerIDs()) {
        // Counted before the next line clears the flag it depends on.
        if (!IsPlayerTurnStarted(playerID)) SetPlayerTurns(playerID, GetPlayerTurns(playerID) + 1);
        SetPlayerTurnStarted(playerID, false);
        // Needed beside the line above, which returns early for a player that had not started.
        // With false it does not come back to StartNextRound().
        SetPlayerTurnFinished(playerID, false);
        SetPlayerActivationTime(playerID, 0.0);
    }
    // Rounds of a running race set the count back to 0; other rounds add to it.
    if (IsRaceStarted() && !HaveAllPlayersArrived())
        roundsWithoutProgress_ = 0;
    else
        ++roundsWithoutProgress_;
    SetRounds(GetRounds() + 1);
}

// A new round number drops the shared roll, so that the first player to roll makes a new one.
// Setting the same number keeps it.
void TGameEngine::SetRounds(uint32_t value) {
    TGuard guard(Lock());
    if (value == GetRounds()) return;
    TGameSession::SetRounds(value);
    sharedRoll_ = 0;
}

// Closes a turn in a fixed order: finish, cut the allowances, clear the dice, then see to
// itinerary and race. The first step may already have started the next round. The failure count
// goes to 0 last, so a caller that wants to keep it must save it.
void TGameEngine::EndTurn(TPlayerID playerID) {
    TGuard guard(Lock());
    SetPlayerTurnFinished(playerID, true);
    // What is left is cut to what the rule lets a player save: with a limit of 3, 7 becomes 3 and
    // 2 stays 2.
    if (IsBuildingStage())
        SetPlayerBuildingAllowance(playerID, std::min(GetPlayerBuildingAllowance(playerID),
                                                      GetRuleDouble("AllowSavingBuildingAllowance")));
    SetPlayerMotionAllowance(
        playerID, std::min(GetPlayerMotionAllowance(playerID), GetRuleDouble("AllowSavingMotionAllowance")));
    SetPlayerDice(playerID, 0);
    ReleasePlayerHoldings(playerID);
    // Once the race is over, building money left at the end of the turn becomes credit. It is
    // zeroed afterwards so that it is not paid twice.
    if (IsOperatingStage() && HaveAllPlayersArrived()) {
        SetPlayerCredit(playerID, GetPlayerCredit(playerID) + GetPlayerBuildingAllowance(playerID));
        SetPlayerBuildingAllowance(playerID, 0.0);
    }
    // Ending the turn while an itinerary may be set confirms it; one that is not valid is emptied.
    if (CanPlayerSetItinerary(playerID)) {
        SetPlayerItineraryFlag(playerID, true);
        if (!IsPlayerItineraryValid(playerID)) SetPlayerItineraryCount(playerID, 0);
    }
    if (CanStartRace()) SetRaceStarted(true);
    SettleRace();
    SetPlayerFailureCount(playerID, 0);
}

// Runs at the end of each turn, and from SelectActivePlayers() when no such turn is left. Arrival
// is asked about after FinishAllRaces(), so that what it changes counts at once.
void TGameEngine::SettleRace() {
    TGuard guard(Lock());
    if (CheckRaceEnd()) FinishAllRaces(true);
    if (HaveAllPlayersArrived()) {
        ShareRaceBonus();
        PayTrackFees();
    }
    // CanPlayerBuild() relies on HaveAllPlayersArrived() in the operating stage, so the race state
    // stays until nobody can build any more.
    if (HaveAllPlayersArrived() && !CanAnyPlayerBuild()) ResetRaceState();
}

// False for a game without players, which is why SelectActivePlayers() tests for an empty list
// separately.
bool TGameEngine::HasConnectedPlayer() {
    TGuard guard(Lock());
    const std::vector<TPlayerID> players = PlayerIDs();
    return std::any_of(players.begin(), players.end(),
                       [this](TPlayerID playerID) { return GetPlayerConnectedClient(playerID) != 0; });
}

// ---------------------------------------------------------------------------------------------------
// What a player may do now

bool TGameEngine::CanPlayerRollDice(TPlayerID playerID) {
    TGuard guard(Lock());
    const bool operating = IsOperatingStage();
    if (!IsBuildingStage() && !operating) return false;
    if (!IsPlayerActive(playerID)) return false;
    // In the operating stage dice are for moving: the race must have started and the player must
    // have itinerary left.
    if (operating && (!IsRaceStarted() || IsPlayerAtItineraryEnd(playerID))) return false;
    return TGameSession::CanPlayerRollDice(playerID);
}

// In the building stage the player must be active; in the operating stage that is not asked, but
// the trains must have arrived.
bool TGameEngine::CanPlayerBuild(TPlayerID playerID) {
    TGuard guard(Lock());
    const bool building = IsBuildingStage();
    if (!building && !IsOperatingStage()) return false;
    if (building && !IsPlayerActive(playerID)) return false;
    // The roll comes first, because it adds to the allowance that building spends.
    if (CanPlayerRollDice(playerID)) return false;
    if (!building && !HaveAllPlayersArrived()) return false;
    return TGameSession::CanPlayerBuild(playerID);
}

bool TGameEngine::CanPlayerEndTurn(TPlayerID playerID) {
    TGuard guard(Lock());
    const bool building = IsBuildingStage();
    if (!building && !IsOperatingStage()) return false;
    // An unconnected player's turn can be ended in either stage, active or not, so its absence
    // does not hold up the others.
    if (GetPlayerConnectedClient(playerID) == 0) return true;
    if (building && !IsPlayerActive(playerID)) return false;
    return TGameSession::CanPlayerEndTurn(playerID);
}

// Sits between building and itinerary: nobody may still be able to build, and this player must not
// be racing yet. CanPlayerSetItinerary() then asks for the opposite, a player who is racing in a
// race not yet started.
bool TGameEngine::CanPlayerChooseTerminal(TPlayerID playerID) {
    TGuard guard(Lock());
    return IsOperatingStage() && !CanAnyPlayerBuild() && !IsPlayerRacing(playerID);
}

bool TGameEngine::CanPlayerSetItinerary(TPlayerID playerID) {
    TGuard guard(Lock());
    return IsOperatingStage() && IsPlayerRacing(playerID) && !IsRaceStarted() &&
           TGameSession::CanPlayerSetItinerary(playerID);
}

bool TGameEngine::CanPlayerMove(TPlayerID playerID) {
    TGuard guard(Lock());
    return IsOperatingStage() && !IsPlayerAtItineraryEnd(playerID) && TGameSession::CanPlayerMove(playerID);
}

void TGameEngine::SetPlayerJointVenturePartner(TPlayerID playerID, TPlayerID otherID, bool value) {
    TGuard guard(Lock());
    if (IsPlayerJointVenturePartner(playerID, otherID) == value) return;
    TGameSession::SetPlayerJointVenturePartner(playerID, otherID, value);
    // The partner's activity follows at once, but just while this player has the turn. Dropping
    // the partnership from one side is enough to deactivate the other, which may end its turn;
    // joining needs both sides.
    if (!IsPlayerActive(playerID)) return;
    if (!value)
        SetPlayerActive(otherID, false);
    else if (IsPlayerJointVenturePartner(otherID, playerID))
        SetPlayerActive(otherID, true);
}

// ---------------------------------------------------------------------------------------------------
// Stages: passed through in one direction only

void TGameEngine::SetBuildingStage(bool value) {
    TGuard guard(Lock());
    if (value) {
        // The building stage can be entered from before the stages and from nowhere else. Players
        // get their starting credit here.
        if (!IsBeforeStages()) return;
        const double credit = GetInitialCredit();
        for (TPlayerID playerID : PlayerIDs())
            SetPlayerCredit(playerID, credit);
        TGameSession::SetBuildingStage(true);
    } else if (IsBuildingStage()) {
        // Leaving the building stage means entering the operating stage, with the resets done
        // there.
        SetOperatingStage(true);
    } else {
        TGameSession::SetBuildingStage(false);
    }
}

void TGameEngine::SetOperatingStage(bool value) {
    TGuard guard(Lock());
    if (IsOperatingStage() == value) return;
    // Leaving the operating stage ends the game, and a finished game does not go back to it.
    if (!value) {
        SetFinished(true);
        return;
    }
    if (IsFinished()) return;
    TGameSession::SetOperatingStage(true);
    for (TPlayerID playerID : PlayerIDs()) {
        // Building allowance not spent by now is lost, not turned into credit. Dice and turn
        // counts start afresh, and the shared roll goes with them.
        SetPlayerBuildingAllowance(playerID, 0.0);
        SetPlayerDice(playerID, 0);
        SetPlayerTurns(playerID, 0);
    }
    sharedRoll_ = 0;
}

// Finishing cannot be undone, and a game in the building stage must pass through the operating
// stage first.
void TGameEngine::SetFinished(bool value) {
    TGuard guard(Lock());
    if (!value || IsFinished() || IsBuildingStage()) return;
    TGameSession::SetFinished(true);
    for (TPlayerID playerID : PlayerIDs()) {
        // Allowance left over counts as credit: 40 with 6 left becomes 46, and the allowance is
        // then zeroed.
        SetPlayerCredit(playerID, GetPlayerCredit(playerID) + GetPlayerBuildingAllowance(playerID));
        SetPlayerBuildingAllowance(playerID, 0.0);
        if (TGamePlayer* player = FindPlayer(playerID)) player->SetTrainPosition(0);
        SetPlayerDice(playerID, 0);
    }
}

void TGameEngine::SetInitialCredit(double value) {
    TGuard guard(Lock());
    TGameSession::SetInitialCredit(value);
    // Before the stages the players' credit follows the setting; later the new value is stored and
    // their credit stays as it is.
    if (!IsBeforeStages()) return;
    for (TPlayerID playerID : PlayerIDs())
        SetPlayerCredit(playerID, value);
}

} // namespace tolvane
