// The model root's accessors for the state of a running game: stages, races, the players' permissions,
// allowances, dice, rankings, joint ventures and the modified marks.

#include "model/TolvaneData.h"

#include "base/Numbers.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tolvane {
namespace {

// Amounts cross as unsigned integers: rounded half to even, clamped to the unsigned range, NaN as 0.
uint32_t RoundToUInt32(double value) {
    // The clamp comes before the cast because a cast alone would wrap: -1 would become 4294967295
    // instead of 0. It works on 64 bits since UINT32_MAX does not fit a signed 32-bit integer, and
    // the explicit type lets std::clamp take three arguments of different types. Examples: 2.5
    // gives 2, 3.5 gives 4, -7.0 gives 0 and 5000000000.0 gives 4294967295.
    return static_cast<uint32_t>(std::clamp<int64_t>(RoundToInt64(value), 0, UINT32_MAX));
}

} // namespace

bool TTolvaneData::IsSessionStarting(TSessionID sessionID) {
    return WithSession(sessionID, false, [](TGameSession& session) { return session.IsStarting(); });
}

// Starting counts as active, so this is wider than a test for running alone. With running false
// and starting true the result is true, and IsSessionStarting is true as well.
bool TTolvaneData::IsSessionActive(TSessionID sessionID) {
    return WithSession(sessionID, false,
                       [](TGameSession& session) { return session.IsRunning() || session.IsStarting(); });
}

// Tests running only, so it is not the opposite of IsSessionActive: a session that is starting but
// not yet running is both active and stopped. Without a session both answers are false, so a
// caller must not conclude from one being false that the other is true.
bool TTolvaneData::IsSessionStopped(TSessionID sessionID) {
    return WithSession(sessionID, false, [](TGameSession& session) { return !session.IsRunning(); });
}

// ---- Dice counts

uint8_t TTolvaneData::GetBuildingStageDiceCount(TSessionID sessionID) {
    // The zero is written as uint8_t to match the method's return type. A count of 0 can therefore
    // also mean that there is no session.
    return WithSession(sessionID, uint8_t{0},
                       [](TGameSession& session) { return session.GetBuildingStageDiceCount(); });
}

// Only forwards. The write itself is in DoSetBuildingStageDiceCount, so a change to how the count
// is stored belongs there, where it also reaches code that calls the Do method directly. The other
// pairs of a setter and its Do method in this file are built the same way.
void TTolvaneData::SetBuildingStageDiceCount(TSessionID sessionID, uint8_t count) {
    DoSetBuildingStageDiceCount(sessionID, count);
}

void TTolvaneData::DoSetBuildingStageDiceCount(TSessionID sessionID, uint8_t count) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetBuildingStageDiceCount(count); });
}

uint8_t TTolvaneData::GetOperatingStageDiceCount(TSessionID sessionID) {
    return WithSession(sessionID, uint8_t{0},
                       [](TGameSession& session) { return session.GetOperatingStageDiceCount(); });
}

void TTolvaneData::SetOperatingStageDiceCount(TSessionID sessionID, uint8_t count) {
    DoSetOperatingStageDiceCount(sessionID, count);
}

// The operating stage has its own count in the session; setting it makes no call that touches the
// count of the building stage.
void TTolvaneData::DoSetOperatingStageDiceCount(TSessionID sessionID, uint8_t count) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetOperatingStageDiceCount(count); });
}

// ---- Building allowance

int32_t TTolvaneData::GetPlayerBuildingAllowance(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, int32_t{0}, [&](TGameSession& session) {
        // Flooring changes only the answer, not the amount kept in the session. Reading 2 from
        // 2.75 and writing 2 back through SetPlayerBuildingAllowance, however, hands the session 2
        // and loses the 0.75.
        return FloorToInt32(session.GetPlayerBuildingAllowance(playerID));
    });
}

void TTolvaneData::SetPlayerBuildingAllowance(TSessionID sessionID, TPlayerID playerID, int32_t value) {
    DoSetPlayerBuildingAllowance(sessionID, playerID, value);
}

void TTolvaneData::DoSetPlayerBuildingAllowance(TSessionID sessionID, TPlayerID playerID, int32_t value) {
    WithSession(sessionID,
                [&](TGameSession& session) { session.SetPlayerBuildingAllowance(playerID, value); });
}

// Takes the owner as a TPlayer value instead of a player ID, and the session looks up the
// allowance by it. The amount is floored as in GetPlayerBuildingAllowance, so the two forms agree
// on what a whole unit is.
int32_t TTolvaneData::GetOwnerBuildingAllowance(TSessionID sessionID, const TPlayer& owner) {
    return WithSession(sessionID, int32_t{0}, [&](TGameSession& session) {
        return FloorToInt32(session.GetOwnerBuildingAllowance(owner));
    });
}

void TTolvaneData::SetOwnerBuildingAllowance(TSessionID sessionID, const TPlayer& owner, int32_t value) {
    DoSetOwnerBuildingAllowance(sessionID, owner, value);
}

void TTolvaneData::DoSetOwnerBuildingAllowance(TSessionID sessionID, const TPlayer& owner, int32_t value) {
    // The lambda captures the owner by reference, so it relies on being run before this method
    // returns.
    WithSession(sessionID, [&](TGameSession& session) { session.SetOwnerBuildingAllowance(owner, value); });
}

// ---- Counters and modified marks

uint32_t TTolvaneData::GetSessionRounds(TSessionID sessionID) {
    return WithSession(sessionID, uint32_t{0}, [](TGameSession& session) { return session.GetRounds(); });
}

uint32_t TTolvaneData::GetSessionTotalTurns(TSessionID sessionID) {
    return WithSession(sessionID, uint32_t{0}, [](TGameSession& session) { return session.GetTotalTurns(); });
}

// Reading uses up the mark: of two calls with no change between them, the second gives false. Two
// independent readers would therefore take changes from each other. False can also mean that there
// is no session.
bool TTolvaneData::TestAndClearSessionModified(TSessionID sessionID) {
    // The session reads and clears its mark under its own lock; clearing it once more afterwards would
    // drop the mark of a change made in between.
    return WithSession(sessionID, false,
                       [](TGameSession& session) { return session.TestAndClearModified(); });
}

// Writes the mark directly in either direction. Passing false drops a mark that nobody has read
// yet, which is why a reader uses TestAndClearSessionModified instead of a read followed by this
// call.
void TTolvaneData::SetSessionModified(TSessionID sessionID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetModified(value); });
}

// Goes to the mark of one player and makes no call on the session's own mark, so a caller that
// follows both has to test both.
bool TTolvaneData::TestAndClearPlayerModified(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.TestAndClearPlayerModified(playerID); });
}

// ---- Stages and races

bool TTolvaneData::IsPlayerRacing(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.IsPlayerRacing(playerID); });
}

void TTolvaneData::SetPlayerRacing(TSessionID sessionID, TPlayerID playerID, bool value) {
    DoSetPlayerRacing(sessionID, playerID, value);
}

void TTolvaneData::DoSetPlayerRacing(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerRacing(playerID, value); });
}

// The two stage queries are separate questions to the session, not one the negation of the other.
// Without a session both are false, so "not building" does not prove "operating".
bool TTolvaneData::IsSessionBuildingStage(TSessionID sessionID) {
    return WithSession(sessionID, false, [](TGameSession& session) { return session.IsBuildingStage(); });
}

bool TTolvaneData::IsSessionOperatingStage(TSessionID sessionID) {
    return WithSession(sessionID, false, [](TGameSession& session) { return session.IsOperatingStage(); });
}

// Has no Do counterpart and writes straight through. The stage is switched by this one flag; there
// is no matching setter for the building stage among these accessors.
void TTolvaneData::SetSessionOperatingStage(TSessionID sessionID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetOperatingStage(value); });
}

// Finished is asked of the session apart from running, so it is a different question from
// IsSessionStopped: that one would be true for a session that has not begun to run.
bool TTolvaneData::IsSessionFinished(TSessionID sessionID) {
    return WithSession(sessionID, false, [](TGameSession& session) { return session.IsFinished(); });
}

void TTolvaneData::SetSessionFinished(TSessionID sessionID, bool value) {
    DoSetSessionFinished(sessionID, value);
}

void TTolvaneData::DoSetSessionFinished(TSessionID sessionID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetFinished(value); });
}

bool TTolvaneData::IsSessionRaceStarted(TSessionID sessionID) {
    return WithSession(sessionID, false, [](TGameSession& session) { return session.IsRaceStarted(); });
}

void TTolvaneData::SetSessionRaceStarted(TSessionID sessionID, bool value) {
    DoSetSessionRaceStarted(sessionID, value);
}

void TTolvaneData::DoSetSessionRaceStarted(TSessionID sessionID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetRaceStarted(value); });
}

bool TTolvaneData::HaveAllPlayersArrived(TSessionID sessionID) {
    return WithSession(sessionID, false,
                       [](TGameSession& session) { return session.HaveAllPlayersArrived(); });
}

// The flag is passed on unchanged, so calling this with false is not the same as not calling it;
// the session receives the call either way.
void TTolvaneData::FinishAllRaces(TSessionID sessionID, bool value) {
    DoFinishAllRaces(sessionID, value);
}

void TTolvaneData::DoFinishAllRaces(TSessionID sessionID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.FinishAllRaces(value); });
}

// ---- Permissions

bool TTolvaneData::CanPlayerRollDice(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.CanPlayerRollDice(playerID); });
}

void TTolvaneData::SetCanPlayerRollDice(TSessionID sessionID, TPlayerID playerID, bool value) {
    DoSetCanPlayerRollDice(sessionID, playerID, value);
}

void TTolvaneData::DoSetCanPlayerRollDice(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetCanPlayerRollDice(playerID, value); });
}

bool TTolvaneData::CanPlayerBuild(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.CanPlayerBuild(playerID); });
}

void TTolvaneData::SetCanPlayerBuild(TSessionID sessionID, TPlayerID playerID, bool value) {
    DoSetCanPlayerBuild(sessionID, playerID, value);
}

void TTolvaneData::DoSetCanPlayerBuild(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetCanPlayerBuild(playerID, value); });
}

bool TTolvaneData::CanPlayerEndTurn(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.CanPlayerEndTurn(playerID); });
}

void TTolvaneData::SetCanPlayerEndTurn(TSessionID sessionID, TPlayerID playerID, bool value) {
    DoSetCanPlayerEndTurn(sessionID, playerID, value);
}

void TTolvaneData::DoSetCanPlayerEndTurn(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetCanPlayerEndTurn(playerID, value); });
}

// Read and set apart from CanPlayerSetItinerary: choosing a terminal and setting an itinerary are
// two permissions, and granting one here does not grant the other.
bool TTolvaneData::CanPlayerChooseTerminal(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.CanPlayerChooseTerminal(playerID); });
}

void TTolvaneData::SetCanPlayerChooseTerminal(TSessionID sessionID, TPlayerID playerID, bool value) {
    DoSetCanPlayerChooseTerminal(sessionID, playerID, value);
}

void TTolvaneData::DoSetCanPlayerChooseTerminal(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID,
                [&](TGameSession& session) { session.SetCanPlayerChooseTerminal(playerID, value); });
}

bool TTolvaneData::CanPlayerSetItinerary(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.CanPlayerSetItinerary(playerID); });
}

void TTolvaneData::SetCanPlayerSetItinerary(TSessionID sessionID, TPlayerID playerID, bool value) {
    DoSetCanPlayerSetItinerary(sessionID, playerID, value);
}

void TTolvaneData::DoSetCanPlayerSetItinerary(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetCanPlayerSetItinerary(playerID, value); });
}

// Only reports the permission. The motion allowance is a separate value that this method does not
// consult, so a caller interested in both asks GetPlayerMotionAllowance too.
bool TTolvaneData::CanPlayerMove(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.CanPlayerMove(playerID); });
}

void TTolvaneData::SetCanPlayerMove(TSessionID sessionID, TPlayerID playerID, bool value) {
    DoSetCanPlayerMove(sessionID, playerID, value);
}

void TTolvaneData::DoSetCanPlayerMove(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetCanPlayerMove(playerID, value); });
}

// ---- Motion allowance, race bonuses and places

int32_t TTolvaneData::GetPlayerMotionAllowance(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, int32_t{0}, [&](TGameSession& session) {
        // Rounds to the nearest whole number where the building allowance is floored: 2.75 gives 3
        // here. The answer can thus be larger than the amount the session holds, and writing it
        // back would raise the amount from 2.75 to 3.
        return RoundToInt32(session.GetPlayerMotionAllowance(playerID));
    });
}

void TTolvaneData::SetPlayerMotionAllowance(TSessionID sessionID, TPlayerID playerID, int32_t value) {
    DoSetPlayerMotionAllowance(sessionID, playerID, value);
}

void TTolvaneData::DoSetPlayerMotionAllowance(TSessionID sessionID, TPlayerID playerID, int32_t value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerMotionAllowance(playerID, value); });
}

// Unlike the permissions above, this has no setter among these accessors. The same holds for
// CanStartRace and CanPlayerTakeTurn: the answer is the session's to give.
bool TTolvaneData::CanPlayerAct(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.CanPlayerAct(playerID); });
}

bool TTolvaneData::CanStartRace(TSessionID sessionID) {
    return WithSession(sessionID, false, [](TGameSession& session) { return session.CanStartRace(); });
}

// The place goes to the session as it comes, with no range check or shift here. A bonus below zero
// is returned as 0, which is also the answer without a session.
uint32_t TTolvaneData::GetRaceBonus(TSessionID sessionID, int32_t place) {
    return WithSession(sessionID, uint32_t{0},
                       [&](TGameSession& session) { return RoundToUInt32(session.GetRaceBonus(place)); });
}

void TTolvaneData::SetRaceBonus(TSessionID sessionID, int32_t place, uint32_t value) {
    DoSetRaceBonus(sessionID, place, value);
}

void TTolvaneData::DoSetRaceBonus(TSessionID sessionID, int32_t place, uint32_t value) {
    // The amount comes in as a whole unsigned number. A double holds every uint32_t exactly, so
    // turning such an amount into a double and back in GetRaceBonus does not alter it.
    WithSession(sessionID, [&](TGameSession& session) { session.SetRaceBonus(place, value); });
}

uint32_t TTolvaneData::AwardRaceResult(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, uint32_t{0}, [&](TGameSession& session) {
        // Only the returned amount is rounded and clamped; the conversion runs after the session's
        // call and does not feed back into it. A result of 0 can stand for a negative amount, for
        // no award or for no session.
        return RoundToUInt32(session.AwardRaceResult(playerID));
    });
}

int32_t TTolvaneData::GetPlayerRacePlace(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, int32_t{0},
                       [&](TGameSession& session) { return session.GetPlayerRacePlace(playerID); });
}

// Calls a different session function from GetPlayerRacePlace, so the two results need not be equal
// and one must not be replaced by the other. Both fall back to 0.
int32_t TTolvaneData::GetPlayerRacePlace2(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, int32_t{0},
                       [&](TGameSession& session) { return session.GetPlayerRacePlace2(playerID); });
}

uint32_t TTolvaneData::GetSessionRaceCount(TSessionID sessionID) {
    return WithSession(sessionID, uint32_t{0}, [](TGameSession& session) { return session.GetRaceCount(); });
}

void TTolvaneData::SetSessionRaceCount(TSessionID sessionID, uint32_t count) {
    DoSetSessionRaceCount(sessionID, count);
}

void TTolvaneData::DoSetSessionRaceCount(TSessionID sessionID, uint32_t count) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetRaceCount(count); });
}

// Goes from a place to a player, the other way round from the place queries above, which take a
// player. Player ID 0 is the fallback, so a caller checks for it before using the ID.
TPlayerID TTolvaneData::GetSessionRanking(TSessionID sessionID, int32_t place) {
    return WithSession(sessionID, TPlayerID{0},
                       [&](TGameSession& session) { return session.GetRankedPlayerID(place); });
}

bool TTolvaneData::CanPlayerTakeTurn(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.CanPlayerTakeTurn(playerID); });
}

// ---- Active, computer-played and busy players; dice

bool TTolvaneData::IsPlayerActive(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.IsPlayerActive(playerID); });
}

void TTolvaneData::SetPlayerActive(TSessionID sessionID, TPlayerID playerID, bool value) {
    DoSetPlayerActive(sessionID, playerID, value);
}

void TTolvaneData::DoSetPlayerActive(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerActive(playerID, value); });
}

uint32_t TTolvaneData::GetPlayerDiceTotal(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, uint32_t{0},
                       [&](TGameSession& session) { return session.GetPlayerDiceTotal(playerID); });
}

// Takes only the total, not the single dice. It is 32 bits wide here, while the roll counts below
// are asked for by an 8-bit total.
void TTolvaneData::SetPlayerDice(TSessionID sessionID, TPlayerID playerID, uint32_t total) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerDice(playerID, total); });
}

// The total is a uint8_t, so a larger number is cut down by the conversion at the call: 300
// arrives as 44. The two stages have separate counts; a figure for the whole game is the sum of
// this and GetOperatingStageRollCount.
uint32_t TTolvaneData::GetBuildingStageRollCount(TSessionID sessionID, uint8_t total) {
    return WithSession(sessionID, uint32_t{0},
                       [&](TGameSession& session) { return session.GetBuildingStageRollCount(total); });
}

uint32_t TTolvaneData::GetOperatingStageRollCount(TSessionID sessionID, uint8_t total) {
    return WithSession(sessionID, uint32_t{0},
                       [&](TGameSession& session) { return session.GetOperatingStageRollCount(total); });
}

// ---- End of the operating stage

int32_t TTolvaneData::GetEndOperatingStageRaces(TSessionID sessionID) {
    return WithSession(sessionID, int32_t{0},
                       [](TGameSession& session) { return session.GetEndOperatingStageRaces(); });
}

void TTolvaneData::SetEndOperatingStageRaces(TSessionID sessionID, int32_t count) {
    DoSetEndOperatingStageRaces(sessionID, count);
}

void TTolvaneData::DoSetEndOperatingStageRaces(TSessionID sessionID, int32_t count) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetEndOperatingStageRaces(count); });
}

// The credit depends on the number of players, which the caller supplies; it is not taken from the
// session here. The amount goes through RoundToUInt32 like the race bonuses, so 1000.4 gives 1000
// and a negative amount gives 0.
uint32_t TTolvaneData::GetEndOperatingStageCredit(TSessionID sessionID, int32_t playerCount) {
    return WithSession(sessionID, uint32_t{0}, [&](TGameSession& session) {
        return RoundToUInt32(session.GetEndOperatingStageCredit(playerCount));
    });
}

void TTolvaneData::SetEndOperatingStageCredit(TSessionID sessionID, int32_t playerCount, uint32_t value) {
    DoSetEndOperatingStageCredit(sessionID, playerCount, value);
}

// Writes the credit for the given number of players only. To set it for several player counts,
// call it once for each.
void TTolvaneData::DoSetEndOperatingStageCredit(TSessionID sessionID, int32_t playerCount, uint32_t value) {
    WithSession(sessionID,
                [&](TGameSession& session) { session.SetEndOperatingStageCredit(playerCount, value); });
}

// ---- Joint ventures

bool TTolvaneData::IsJointVenturePartner(TSessionID sessionID, TPlayerID playerID, TPlayerID otherID) {
    return WithSession(sessionID, false, [&](TGameSession& session) {
        return session.IsPlayerJointVenturePartner(playerID, otherID);
    });
}

// Makes a single call with the two players in the order given. What that means for the pair the
// other way round is up to the session, so keep the order when changing this line.
void TTolvaneData::SetJointVenturePartner(TSessionID sessionID, TPlayerID playerID, TPlayerID otherID,
                                          bool value) {
    WithSession(sessionID, [&](TGameSession& session) {
        session.SetPlayerJointVenturePartner(playerID, otherID, value);
    });
}

int32_t TTolvaneData::GetJointVentureCount(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, int32_t{0},
                       [&](TGameSession& session) { return session.GetPlayerJointVentureCount(playerID); });
}

// The empty fallback agrees with the 0 of GetJointVentureCount. List and count come from two
// separate calls, though, so they can differ if a partner is added or removed in between; to work
// with one state, count what this returns.
TIterator<TPlayerID> TTolvaneData::GetJointVenturePartners(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, TIterator<TPlayerID>(std::vector<TPlayerID>()), [&](TGameSession& session) {
        return session.GetPlayerJointVenturePartners(playerID);
    });
}

// ---- Activation time, computer-played and busy players

float TTolvaneData::GetPlayerActivationTimeLeft(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, 0.0F,
                       [&](TGameSession& session) { return session.GetPlayerActivationTimeLeft(playerID); });
}

bool TTolvaneData::IsPlayerAI(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false, [&](TGameSession& session) { return session.IsPlayerAI(playerID); });
}

void TTolvaneData::SetPlayerAI(TSessionID sessionID, TPlayerID playerID, bool value) {
    DoSetPlayerAI(sessionID, playerID, value);
}

void TTolvaneData::DoSetPlayerAI(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerAI(playerID, value); });
}

bool TTolvaneData::IsPlayerBusy(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.IsPlayerBusy(playerID); });
}

// Writes directly, without a Do method, unlike SetPlayerAI and SetPlayerActive. Busy, active and
// computer-played are three separate marks, and setting one here makes no call for the others.
void TTolvaneData::SetPlayerBusy(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerBusy(playerID, value); });
}

} // namespace tolvane
