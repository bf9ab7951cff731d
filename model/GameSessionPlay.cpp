// The session's dice (rolls, single dice, outcome lists, statistics), random numbers, turn counters,
// game stages, race flags of the players and the train's place on its itinerary.

#include "model/GameSession.h"

#include "base/Error.h"
#include "base/Format.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

using Guard = std::lock_guard<TSessionLock>;

// The player keeps eight dice; an outcome list of more would also be far too large to hold (6^12 entries
// exceed a 32-bit length).
constexpr uint8_t kMaxDice = TGamePlayer::MaxDice;

// Both stages share diceStatistics_, and the top bit of the key tells them apart: a total of 7 is
// counted under 7 in the building stage and under 0x87 in the operating stage. This leaves 1 to
// 127 as totals that can be looked up.
constexpr uint8_t kOperatingStageKey = 0x80;

int32_t LargestElement(const std::vector<int32_t>& values) {
    // An empty list gives -1, which DiceCountFor turns into 0 dice and EstimatePlayerTurnsLeft
    // treats as no usable roll.
    int32_t largest = -1;
    for (int32_t value : values)
        if (value > largest) largest = value;
    return largest;
}

// Six-sided dice needed for the largest roll, kept within the 8-bit result.
uint8_t DiceCountFor(int32_t largest) {
    // Rounds up: 12 needs 2 dice, 13 needs 3, and -1 gives 0. The sum is formed in 64 bits because
    // adding 5 to the largest 32-bit value would overflow.
    const int64_t count = (static_cast<int64_t>(largest) + 5) / 6;
    return static_cast<uint8_t>(std::clamp<int64_t>(count, 0, std::numeric_limits<uint8_t>::max()));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Largest rolls, turn counters and race flags

int32_t TGameSession::GetBuildingStageDiceMax() {
    Guard guard(lock_);
    return LargestElement(GetRuleIntegerArray("BuildingStageDice"));
}

int32_t TGameSession::GetOperatingStageDiceMax() {
    Guard guard(lock_);
    return LargestElement(GetRuleIntegerArray("OperatingStageDice"));
}

uint32_t TGameSession::GetPlayerTurns(TPlayerID playerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player ? player->GetTurns() : 0;
}

void TGameSession::SetPlayerTurns(TPlayerID playerID, uint32_t value) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetTurns(value);
}

// The sum serves as the session's clock: CheckHomeTownSegment compares the turn stamp of a
// player's first track with it.
uint32_t TGameSession::GetTotalTurns() {
    Guard guard(lock_);
    uint32_t total = 0;
    for (const auto& player : players_.GetValues())
        total += player->GetTurns();
    return total;
}

bool TGameSession::IsPlayerRacing(TPlayerID playerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player && player->IsRacing();
}

void TGameSession::SetPlayerRacing(TPlayerID playerID, bool value) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetRacing(value);
}

bool TGameSession::IsPlayerItineraryReady(TPlayerID playerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player && player->HasItinerary();
}

// Tells whether the choice of an itinerary has been made, not whether there is one.
// IsPlayerAtItineraryEnd relies on the difference to accept a player who decided on an empty
// itinerary.
bool TGameSession::GetPlayerItineraryFlag(TPlayerID playerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player && player->IsItineraryDecided();
}

void TGameSession::SetPlayerItineraryFlag(TPlayerID playerID, bool value) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetItineraryDecided(value);
}

// ---------------------------------------------------------------------------------------------------
// Dice

uint32_t TGameSession::GetPlayerDiceTotal(TPlayerID playerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player ? player->GetDiceSum() : 0;
}

// Works backwards from a known total: it counts the roll for the current stage, settles how many
// dice to show and then draws faces that add up to the total. Totals above 48 cannot be shown in
// full by eight dice.
void TGameSession::SetPlayerDice(TPlayerID playerID, uint32_t total) {
    Guard guard(lock_);
    TGamePlayer* player = FindPlayer(playerID);
    if (player == nullptr) return;
    // Cleared first, so that a roll with fewer dice leaves none of the earlier ones behind. A
    // total of 0 ends here, with no dice and nothing counted.
    player->ClearDiceValues();
    if (total == 0) return;

    // Outside the two stages the count stays 0 and the roll is not counted; the fitting below then
    // picks the fewest dice that can show the total.
    uint32_t count = 0;
    if (gameStage_ == gsBuildingStage) {
        ++diceStatistics_[static_cast<uint8_t>(total)];
        count = GetBuildingStageDiceCount();
    } else if (gameStage_ == gsOperatingStage) {
        ++diceStatistics_[static_cast<uint8_t>(static_cast<uint8_t>(total) | kOperatingStageKey)];
        count = GetOperatingStageDiceCount();
    }

    // Each die shows 1 to 6: fit the number of dice to the total.
    count = std::min(count, total);
    // A total of 14 with two dice cannot be shown, as 12 is less than 14, so the count becomes 14
    // / 6 rounded up, which is 3.
    if (uint64_t{count} * 6 < total) count = total / 6 + (total % 6 != 0 ? 1 : 0);
    // A total beyond what eight dice can show puts a 6 on each of the eight.
    count = std::min<uint32_t>(count, kMaxDice);

    // Each die is drawn evenly from the values that still let the remaining dice make up the rest.
    uint32_t rest = total;
    for (uint8_t index = 0; count > 0; ++index) {
        --count;
        // With 9 to show on two dice, one die remains after the first, so the first must show at
        // least 9 - 6 = 3 and may show up to 6. If it shows 5, the rest is 4 and the last die is
        // fixed at 4.
        const int64_t low = std::clamp<int64_t>(static_cast<int64_t>(rest) - 6 * int64_t{count}, 1, 6);
        // The lower bound is low and not 1, because std::clamp needs its bounds in order.
        const int64_t high = std::clamp<int64_t>(static_cast<int64_t>(rest) - count, low, 6);
        // When a single value fits, as for the last die, no random number is drawn.
        const int64_t die = low == high ? low : low + Random(static_cast<uint32_t>(high - low + 1));
        player->SetDiceValue(index, static_cast<uint8_t>(die));
        rest -= std::min<uint32_t>(rest, static_cast<uint32_t>(die));
    }
}

uint8_t TGameSession::GetPlayerDie(TPlayerID playerID, uint8_t index) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player ? player->GetDiceValue(index) : 0;
}

// Sets the face directly and leaves diceStatistics_ as it is; rolls are counted in SetPlayerDice.
void TGameSession::SetPlayerDie(TPlayerID playerID, uint8_t index, uint8_t value) {
    Guard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetDiceValue(index, value);
}

// The count is not stored but derived from the largest entry of the outcome list: a largest roll
// of 12 means two dice.
uint8_t TGameSession::GetBuildingStageDiceCount() {
    Guard guard(lock_);
    return DiceCountFor(GetBuildingStageDiceMax());
}

// Replaces the rule by the full outcome list. Two dice give 36 entries up to 12, from which
// GetBuildingStageDiceCount gets 2 back; a count of 0 gives the single outcome 0.
void TGameSession::SetBuildingStageDiceCount(uint8_t count) {
    Guard guard(lock_);
    SetRuleIntegerArray("BuildingStageDice", BuildDiceOutcomes(count));
}

uint8_t TGameSession::GetOperatingStageDiceCount() {
    Guard guard(lock_);
    return DiceCountFor(GetOperatingStageDiceMax());
}

void TGameSession::SetOperatingStageDiceCount(uint8_t count) {
    Guard guard(lock_);
    SetRuleIntegerArray("OperatingStageDice", BuildDiceOutcomes(count));
}

// Lists the sum of every combination of faces, repeats included, so that an even pick from the
// list has the odds of real dice: with two dice, 7 occurs six times among the 36 entries and 12
// once.
std::vector<int32_t> TGameSession::BuildDiceOutcomes(uint8_t count) {
    if (count > kMaxDice)
        throw Error(Format("Cannot roll %0:d dice: at most %1:d are allowed", {count, kMaxDice}));
    size_t size = 1;
    for (uint8_t i = 0; i < count; ++i)
        size *= 6;
    std::vector<int32_t> outcomes;
    outcomes.reserve(size);

    // An odometer over the dice, die 0 turning fastest; the extra digit at the end stops it.
    std::vector<uint8_t> digits(count + 1u, 1);
    digits[count] = 0;
    // The dice start at 1 each, so the first sum equals their number.
    int32_t sum = count;
    while (digits[count] == 0) {
        outcomes.push_back(sum);
        size_t d = 0;
        ++digits[d];
        ++sum;
        // Carries to the next die: from 6, 1 with sum 7 the step gives 7, 1 with sum 8, then 1, 1
        // with sum 2, and finally 1, 2 with sum 3.
        while (d < count && digits[d] == 7) {
            digits[d] = 1;
            sum -= 6;
            ++d;
            ++digits[d];
            // The extra digit is no die and must not add to the sum.
            if (d < count) ++sum;
        }
    }
    return outcomes;
}

uint32_t TGameSession::GetBuildingStageRollCount(uint8_t value) {
    Guard guard(lock_);
    // From 128 on the value would carry the stage bit itself, and 0x87 would read the operating
    // stage's count for 7.
    if (value == 0 || value >= kOperatingStageKey) return 0;
    const auto it = diceStatistics_.find(value);
    return it == diceStatistics_.end() ? 0 : it->second;
}

uint32_t TGameSession::GetOperatingStageRollCount(uint8_t value) {
    Guard guard(lock_);
    if (value == 0 || value >= kOperatingStageKey) return 0;
    const auto it = diceStatistics_.find(static_cast<uint8_t>(value | kOperatingStageKey));
    return it == diceStatistics_.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------------------------------
// Random numbers

TPlayerID TGameSession::GetRandomPlayerID() {
    Guard guard(lock_);
    const int32_t count = GetPlayerCount();
    if (count <= 0) throw Error("No player to choose from");
    return GetPlayerIDAt(Random(static_cast<uint32_t>(count)));
}

// Draws for the dice and for GetRandomPlayerID come through here. InitRandom must have found a
// source before, or the call throws.
uint32_t TGameSession::Random(uint32_t range) {
    Guard guard(lock_);
    if (range == 0) throw Error("Random range must not be 0");
    if (random_ == nullptr) throw Error("No random source");
    return random_->Random(range);
}

// Puts randomSource_ in use. Without one it returns false, and later calls of Random throw.
bool TGameSession::InitRandom() {
    Guard guard(lock_);
    random_ = randomSource_;
    return random_ != nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Stages

bool TGameSession::IsBuildingStage() {
    Guard guard(lock_);
    return gameStage_ == gsBuildingStage;
}

// Passing false does nothing: a stage is left by setting another one. The session is marked as
// modified only when the stage really changes. SetOperatingStage and SetFinished follow the same
// rule.
void TGameSession::SetBuildingStage(bool value) {
    Guard guard(lock_);
    if (!value || gameStage_ == gsBuildingStage) return;
    SetModified(true);
    gameStage_ = gsBuildingStage;
}

bool TGameSession::IsOperatingStage() {
    Guard guard(lock_);
    return gameStage_ == gsOperatingStage;
}

void TGameSession::SetOperatingStage(bool value) {
    Guard guard(lock_);
    if (!value || gameStage_ == gsOperatingStage) return;
    SetModified(true);
    gameStage_ = gsOperatingStage;
}

bool TGameSession::IsFinished() {
    Guard guard(lock_);
    return gameStage_ == gsFinished;
}

void TGameSession::SetFinished(bool value) {
    Guard guard(lock_);
    if (!value || gameStage_ == gsFinished) return;
    SetModified(true);
    gameStage_ = gsFinished;
}

// ---------------------------------------------------------------------------------------------------
// Train position

TTrackSegment TGameSession::GetPlayerTrainItem(TPlayerID playerID) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    if (player == nullptr) return {};
    const int32_t position = player->GetTrainPosition();
    // A train not yet placed stands on the first tile, heading nowhere.
    if (position < 0) return {player->GetItinerarySegment(0).TileID, tdNone, tlNone};
    return player->GetItinerarySegment(position);
}

void TGameSession::ResetPlayerTrainPosition(TPlayerID playerID, const TTrackSegment& segment) {
    SetPlayerTrainPosition(playerID, segment);
}

void TGameSession::SetPlayerTrainPosition(TPlayerID playerID, const TTrackSegment& segment) {
    Guard guard(lock_);
    TGamePlayer* player = FindPlayer(playerID);
    if (player == nullptr) return;
    // An empty place, or an itinerary without items, takes the train off the route: -1 means not
    // yet placed.
    if ((segment.TileID == 0 && segment.Direction == tdNone) || player->GetItineraryCount() == 0) {
        player->SetTrainPosition(-1);
        return;
    }
    int32_t index = 0;
    for (const TTrackSegment& item : player->GetItinerary()) {
        // The first match wins, so a bare tile that the route passes twice gives the earlier
        // position, while a segment with a direction must match in full. If nothing matches, the
        // old position stays.
        if (item == segment || (segment.Direction == tdNone && item.TileID == segment.TileID)) {
            player->SetTrainPosition(index);
            return;
        }
        ++index;
    }
}

// Counts from the train's position. For a train not yet placed, position -1 and offset 1 give 0,
// so GetPlayerNextItineraryItem returns the first segment.
TTrackSegment TGameSession::GetPlayerItineraryItemFrom(TPlayerID playerID, int32_t offset) {
    Guard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    if (player == nullptr) return {};
    return ItineraryItemFrom(*player, player->GetItineraryCount(), offset);
}

TTrackSegment TGameSession::ItineraryItemFrom(const TGamePlayer& player, int32_t itemCount, int32_t offset) {
    if (itemCount <= 0) return {};
    // Taken as an unsigned 32-bit number: a negative sum also lands on the last item.
    auto index = static_cast<uint32_t>(static_cast<int64_t>(player.GetTrainPosition()) + offset);
    // With five items, position 4 and offset 3 give 7, which is cut to 4, the last index.
    if (index >= static_cast<uint32_t>(itemCount)) index = static_cast<uint32_t>(itemCount - 1);
    return player.GetItinerarySegment(static_cast<int32_t>(index));
}

TTrackSegment TGameSession::GetPlayerNextItineraryItem(TPlayerID playerID) {
    return GetPlayerItineraryItemFrom(playerID, 1);
}

bool TGameSession::IsPlayerItineraryValid(TPlayerID playerID) {
    Guard guard(lock_);
    const TGamePlayer* player = GetPlayer(playerID);
    if (player == nullptr) return false;
    const TTrackSegment* previous = nullptr;
    // Held in a named variable because previous points into it from one round to the next.
    const TIterator<TTrackSegment> items = player->GetItinerary();
    for (const TTrackSegment& item : items) {
        if (!IsSegmentBuilt(item)) return false;
        // The first segment has no predecessor and needs only to be built. An empty itinerary
        // passes as valid.
        if (previous != nullptr && !AreSegmentsConnected(*previous, item)) return false;
        previous = &item;
    }
    return true;
}

} // namespace tolvane
