// What a race and the game come to: race places and bonuses, fees for running on other owners' track,
// the round flags, the end-of-game rules, the final ranking and the players' time-outs.

#include "model/GameSession.h"

#include "base/DateTime.h"
#include "base/Format.h"
#include "base/Numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {

namespace {

using Guard = std::lock_guard<TSessionLock>;

// Stores value at index of the array, growing it with 0.0 entries as needed.
std::vector<double> WithEntry(std::vector<double> values, int32_t index, double value) {
    const auto at = static_cast<size_t>(index);
    if (values.size() <= at) values.resize(at + 1, 0.0);
    values[at] = value;
    return values;
}

// One list for every player count, or else the list for this many players (2 to 6).
std::string RaceBonusRuleName(TGameSession& session) {
    if (session.IsRuleTextSet("RaceBonus")) return "RaceBonus";
    return Format("RaceBonus%0:d", {std::clamp(session.GetPlayerCount(), 2, 6)});
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Race places and bonuses

double TGameSession::GetRaceBonus(int32_t place) {
    Guard guard(lock_);
    const std::vector<double> bonuses = GetRuleDoubleArray(RaceBonusRuleName(*this));
    return static_cast<uint32_t>(place) < bonuses.size() ? bonuses[static_cast<uint32_t>(place)] : 0.0;
}

void TGameSession::SetRaceBonus(int32_t place, double value) {
    Guard guard(lock_);
    // A negative place names no entry.
    if (place < 0) return;
    const std::string name = RaceBonusRuleName(*this);
    SetRuleDoubleArray(name, WithEntry(GetRuleDoubleArray(name), place, value));
}

int32_t TGameSession::GetLastPaidRacePlace() {
    Guard guard(lock_);
    // Read once: the list may be long, and every place beyond it pays nothing.
    const std::vector<double> bonuses = GetRuleDoubleArray(RaceBonusRuleName(*this));
    int32_t place = 0;
    while (static_cast<size_t>(place) + 1 < bonuses.size() && bonuses[static_cast<size_t>(place) + 1] > 0.0)
        ++place;
    return place;
}

int32_t TGameSession::GetPlayerRacePlace(TPlayerID playerID) {
    Guard guard(lock_);
    if (!IsRaceStarted() || !IsPlayerItineraryReady(playerID))
        return std::max(GetPlayerCount(), GetLastPaidRacePlace() + 1);

    // Turns taken plus the estimate, unsigned and wide enough that a train that cannot arrive ranks last.
    const auto totalTurns = [this](TPlayerID id) {
        return uint64_t{GetPlayerTurns(id)} + static_cast<uint32_t>(EstimatePlayerTurnsLeft(id));
    };
    const uint64_t mine = totalTurns(playerID);
    int32_t place = 0;
    for (TPlayerID otherID : GetPlayerIDs()) {
        if (otherID == playerID || !IsPlayerItineraryReady(otherID)) continue;
        const uint64_t theirs = totalTurns(otherID);
        if (theirs < mine) {
            ++place;
        } else if (theirs == mine && HasPlayerArrived(playerID) && HasPlayerArrived(otherID) &&
                   GetPlayerMotionAllowanceLeftover(otherID) > GetPlayerMotionAllowanceLeftover(playerID)) {
            ++place;
        }
    }
    return place;
}

int32_t TGameSession::GetPlayerRacePlace2(TPlayerID playerID) {
    Guard guard(lock_);
    return GetPlayerRacePlace(playerID);
}

double TGameSession::AwardRaceResult(TPlayerID /*playerID*/) {
    return 0.0;
}

// ---------------------------------------------------------------------------------------------------
// Round flags and the race counter

bool TGameSession::IsAllowanceShared() {
    Guard guard(lock_);
    return (flags_ & FlagAllowanceShared) != 0;
}

void TGameSession::SetAllowanceShared(bool value) {
    Guard guard(lock_);
    PutFlag(FlagAllowanceShared, value);
}

bool TGameSession::AreTrackFeesPaid() {
    Guard guard(lock_);
    return (flags_ & FlagTrackFeesPaid) != 0;
}

void TGameSession::SetTrackFeesPaid(bool value) {
    Guard guard(lock_);
    PutFlag(FlagTrackFeesPaid, value);
}

uint32_t TGameSession::GetRaceCount() {
    Guard guard(lock_);
    return raceCount_;
}

void TGameSession::SetRaceCount(uint32_t value) {
    Guard guard(lock_);
    raceCount_ = value;
}

// ---------------------------------------------------------------------------------------------------
// Steps on other owners' track and the fees for them

double TGameSession::GetPlayerFeeOwed(TPlayerID playerID, TPlayerID ownerID) {
    Guard guard(lock_);
    const double trackFee = GetRuleDouble("ForeignTracksFee");
    double fee = 0.0;
    int32_t runs = 0;
    bool inFerry = false;
    const int32_t count = GetPlayerItineraryCount(playerID);
    for (int32_t index = 0; index < count; ++index) {
        if (!GetPlayerItineraryOwner(playerID, static_cast<uint32_t>(index)).Contains(ownerID)) continue;
        // A run of ferry steps is charged once; only a track step of the same owner ends it.
        if (IsItineraryItemFerry(playerID, index)) {
            if (!inFerry) ++runs;
            inFerry = true;
        } else {
            inFerry = false;
            fee += trackFee;
        }
    }
    return runs == 0 ? fee : fee + GetRuleDouble("ForeignFerriesFee") * runs;
}

int32_t TGameSession::CountStepsOwnedBy(TPlayerID playerID, TPlayerID ownerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player ? static_cast<int32_t>(player->CountItineraryItemsOwnedBy(ownerID)) : 0;
}

void TGameSession::SetStepsOnTrackOf(TPlayerID playerID, TPlayerID /*ownerID*/, int32_t /*count*/) {
    Guard guard(lock_);
    TGamePlayer* player = FindPlayer(playerID);
    if (player == nullptr) return;
    // Only steps on own or on solely owned track have an owner to record; the shared steps are left to
    // the rules engine, which knows how they are divided.
    const TPlayer own = TPlayer::CreateAny(playerID);
    const TIterator<TTrackSegment> items = player->GetItinerary();
    uint32_t index = 0;
    for (const TTrackSegment& segment : items) {
        const uint32_t at = index++;
        if (IsTrackSegmentBuilt(own, segment)) {
            SetPlayerItineraryOwner(playerID, at,
                                    GetTrackOwnerAtTileSide(playerID, segment.TileID, segment.Direction));
            continue;
        }
        const std::vector<TPlayerID> owners =
            GetTrackOwnerIDsAtTileSide(segment.TileID, segment.Direction).TakeRest();
        if (owners.size() == 1)
            SetPlayerItineraryOwner(
                playerID, at, GetTrackOwnerAtTileSide(owners.front(), segment.TileID, segment.Direction));
    }
}

int32_t TGameSession::CountStepsOnSoleTrackOf(TPlayerID playerID, TPlayerID ownerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    if (player == nullptr) return 0;
    const TPlayer own = TPlayer::CreateAny(playerID);
    const TPlayer other = TPlayer::CreateAny(ownerID);
    int32_t steps = 0;
    for (const TTrackSegment& segment : player->GetItinerary())
        if (!IsTrackSegmentBuilt(own, segment) && IsTrackSegmentBuilt(other, segment) &&
            CountItems(GetTrackOwnerIDsAtTileSide(segment.TileID, segment.Direction)) <= 1)
            ++steps;
    return steps;
}

int32_t TGameSession::CountStepsOnTrackOf(TPlayerID playerID, TPlayerID ownerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    if (player == nullptr) return 0;
    const TPlayer own = TPlayer::CreateAny(playerID);
    const TPlayer other = TPlayer::CreateAny(ownerID);
    int32_t steps = 0;
    for (const TTrackSegment& segment : player->GetItinerary())
        if (!IsTrackSegmentBuilt(own, segment) && IsTrackSegmentBuilt(other, segment)) ++steps;
    return steps;
}

int32_t TGameSession::CountOwnTrackSteps(const TPlayer& owner) {
    Guard guard(lock_);
    const int32_t count = GetPlayerItineraryCount(owner.A);
    int32_t steps = 0;
    for (int32_t index = 0; index < count; ++index) {
        const TPlayer recorded = GetPlayerItineraryOwner(owner.A, static_cast<uint32_t>(index));
        if (recorded.Contains(owner.A) || recorded.Contains(owner.B)) ++steps;
    }
    return steps;
}

// ---------------------------------------------------------------------------------------------------
// End of the game

int32_t TGameSession::GetEndOperatingStageRaces() {
    Guard guard(lock_);
    return GetRuleInteger("EndOperatingStageRaces");
}

void TGameSession::SetEndOperatingStageRaces(int32_t value) {
    Guard guard(lock_);
    SetRuleInteger("EndOperatingStageRaces", value);
}

double TGameSession::GetEndOperatingStageCredit(int32_t playerCount) {
    Guard guard(lock_);
    const std::vector<double> credits = GetRuleDoubleArray("EndOperatingStageCredit");
    // No entry at all, or no count: no target.
    if (credits.empty() || playerCount < 0) return 0.0;
    return credits[std::min(static_cast<size_t>(playerCount), credits.size() - 1)];
}

void TGameSession::SetEndOperatingStageCredit(int32_t playerCount, double value) {
    Guard guard(lock_);
    if (playerCount < 0) return;
    SetRuleDoubleArray("EndOperatingStageCredit",
                       WithEntry(GetRuleDoubleArray("EndOperatingStageCredit"), playerCount, value));
}

TPlayerID TGameSession::GetRankedPlayerID(int32_t place) {
    Guard guard(lock_);
    if (!IsFinished() || place < 0 || place >= GetPlayerCount()) return 0;

    struct TCandidate {
        TPlayerID ID;
        double Credit;
        int32_t Segments;
    };
    std::vector<TCandidate> candidates;
    for (TPlayerID playerID : GetPlayerIDs())
        candidates.push_back({playerID, GetPlayerCredit(playerID),
                              CountItems(GetOwnerTrackSegments(TPlayer::CreateAny(playerID)))});

    for (;;) {
        if (candidates.empty()) return 0;
        // Richer first; among equals more built track, then the lower id (the earlier candidate).
        auto best = candidates.begin();
        for (auto it = candidates.begin() + 1; it != candidates.end(); ++it)
            if (it->Credit > best->Credit || (it->Credit == best->Credit && it->Segments > best->Segments))
                best = it;
        if (place == 0) return best->ID;
        candidates.erase(best);
        --place;
    }
}

bool TGameSession::CanPlayerTakeTurn(TPlayerID /*playerID*/) {
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Time-outs

bool TGameSession::IsPlayerTimedOut(TPlayerID playerID) {
    Guard guard(lock_);
    // A missing, zero or negative limit therefore times every player out.
    if (int64_t{GetPlayerFailureCount(playerID)} >= int64_t{GetRuleInteger("PlayerMaxFailures")}) return true;
    return std::fabs(GetPlayerActivationTimeLeft(playerID)) <= 1e-4f;
}

float TGameSession::GetPlayerActivationTimeLeft(TPlayerID playerID) {
    Guard guard(lock_);
    // Both ends in UTC: a change of the clocks in between neither adds nor takes an hour.
    const TGamePlayer* player = FindPlayer(playerID);
    const TDateTime activated = player != nullptr ? player->GetActivationTimestampUTC() : 0.0;
    const auto timeout = static_cast<float>(GetRuleDouble("PlayerActivationTimeout"));
    if (std::fabs(activated) <= 1e-12) return timeout;
    const TDateTime now = Now();
    const int64_t milliseconds =
        std::abs(RoundToInt64(now * kMillisecondsPerDay) - RoundToInt64(activated * kMillisecondsPerDay));
    const float elapsed = static_cast<float>(milliseconds) / 1000.0f;
    return elapsed >= timeout ? 0.0f : timeout - elapsed;
}

} // namespace tolvane
