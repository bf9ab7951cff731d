/*
 * Keeps one player's state behind a re-entrant lock and converts it to JSON and back. Many setters
 * compare the new value with the held one and call the virtual SetModified(true) on a difference;
 * that sets a bit in the same flag word that holds the turn, racing and itinerary flags. Questions
 * such as MayRollDice, IsRacing or HasItinerary are answered from dice, terminals, flags and route
 * at the time of the call. Methods call one another while holding the lock, which is why it must
 * be recursive. Loading bypasses the setters: it checks what can be rejected, then takes the lock
 * and writes the fields directly.
 */
#include "model/GamePlayer.h"

#include "base/Error.h"
#include "base/Format.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>

namespace tolvane {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// A 32-bit field takes the low 32 bits, as the stored word was written.
uint32_t UInt32Of(const Json& value) {
    return static_cast<uint32_t>(JsonIntegerOf(value));
}
int32_t Int32Of(const Json& value) {
    // Goes through the unsigned type so that both spellings of a negative number load alike: -1
    // and 4294967295 each give -1, the train position of a player not yet placed.
    return static_cast<int32_t>(static_cast<uint32_t>(JsonIntegerOf(value)));
}

// Splits the colour from its low byte upwards: 0x00FF8000 gives Red 0, Green 128, Blue 255. Bits
// above the blue byte are not written.
Json ColorToJson(uint32_t color) {
    Json json = Json::object();
    json["Red"] = color & 0xFFu;
    json["Green"] = (color >> 8) & 0xFFu;
    json["Blue"] = (color >> 16) & 0xFFu;
    return json;
}

// Each channel that is present replaces its byte; reading any channel drops the bits above the blue byte.
void ReadColor(const Json* colorObject, uint32_t& color) {
    // A null object or one without channels leaves the colour as it was.
    if (colorObject == nullptr) return;
    static constexpr const char* channels[] = {"Red", "Green", "Blue"};
    for (int i = 0; i < 3; ++i) {
        const Json* channel = JsonMember(*colorObject, channels[i]);
        if (channel == nullptr) continue;
        // Clamped while still a signed 64-bit number, so 300 becomes 255 and -5 becomes 0.
        // Narrowing first would turn -5 into a huge value and then into 255.
        const auto byte = static_cast<uint32_t>(std::clamp<int64_t>(JsonIntegerOf(*channel), 0, 255));
        const uint32_t red = i == 0 ? byte : color & 0xFFu;
        const uint32_t green = i == 1 ? byte : (color >> 8) & 0xFFu;
        const uint32_t blue = i == 2 ? byte : (color >> 16) & 0xFFu;
        // The two other channels are taken from the current colour, so the passes build on each
        // other. With 0x00102030 and only Green 255 present, the result is 0x0010FF30.
        color = blue * 65536u + green * 256u + red;
    }
}

// Decides whether a setter of doubles sees a change. NaN equals nothing here, not even NaN, while
// 0.0 and -0.0 count as the same.
bool SameDouble(double a, double b) {
    return !std::isnan(a) && !std::isnan(b) && a == b;
}

// The "no terminal" value: SetRacing(false) stores it in both race terminals, and the frequency
// setters refuse it as a key.
const TTerminal kEmptyTerminal{};

} // namespace

// ---------------------------------------------------------------------------------------------------
// Itinerary and terminal statistics JSON

Json TItinerary::ToJsonValue() const {
    Json json = Json::array();
    for (const TItineraryItem& item : Items) {
        Json element = Json::object();
        element["TileID"] = item.TrackSegment.TileID;
        element["Direction"] = ToString(item.TrackSegment.Direction);
        element["TrackOwner"] = item.TrackOwner.ToJsonValue();
        json.push_back(std::move(element));
    }
    return json;
}

std::string TItinerary::ToJson() const {
    return JsonToText(ToJsonValue());
}

// All or nothing: an exception in any element drops the ones already read, since a route with its
// tail missing would look like a valid shorter one. A value that is not an array also gives an
// empty route.
void TItinerary::FromJsonValue(const Json& value) {
    Items.clear();
    if (!value.is_array()) return;
    try {
        for (const Json& element : value) {
            const Json* tileID = JsonMember(element, "TileID");
            if (tileID == nullptr) continue;
            TItineraryItem item;
            item.TrackSegment.TileID = UInt32Of(*tileID);
            // Direction and owner are optional; when absent, the item keeps its default for them.
            if (const Json* direction = JsonMember(element, "Direction"))
                item.TrackSegment.Direction = TrackDirectionFromString(JsonStringOf(*direction));
            if (const Json* owner = JsonMember(element, "TrackOwner"))
                item.TrackOwner = TPlayer::FromJsonValue(*owner);
            Items.push_back(item);
        }
    } catch (const std::exception&) {
        Items.clear();
    }
}

// Text that does not parse empties the route instead of throwing, unlike TGamePlayer::FromJson.
void TItinerary::FromJson(std::string_view text) {
    const std::optional<Json> json = ParseJsonText(text);
    if (json)
        FromJsonValue(*json);
    else
        Items.clear();
}

// Written as an array of pairs because the key is itself a JSON value and could not serve as a
// member name. The order is that of the map's comparer.
Json TerminalFrequenciesToJsonValue(const TTerminalFrequencies& frequencies) {
    Json json = Json::array();
    for (const auto& [terminal, count] : frequencies) {
        Json element = Json::object();
        element["Terminal"] = terminal.ToJsonValue();
        element["Count"] = count;
        json.push_back(std::move(element));
    }
    return json;
}

void TerminalFrequenciesFromJsonValue(TTerminalFrequencies& frequencies, const Json& value) {
    frequencies.clear();
    if (!value.is_array()) return;
    try {
        for (const Json& element : value) {
            // An element without "Terminal" is filed under the default terminal, and one without
            // "Count" gets 0.
            TTerminal terminal;
            if (const Json* t = JsonMember(element, "Terminal")) terminal = TTerminal::FromJsonValue(*t);
            uint32_t count = 0;
            if (const Json* c = JsonMember(element, "Count")) count = UInt32Of(*c);
            // Assignment, not addition: when a terminal appears twice, the later count wins.
            frequencies[terminal] = count;
        }
    } catch (const std::exception&) {
        // What was read so far stays.
    }
}

// ---------------------------------------------------------------------------------------------------
// TGamePlayer

TGamePlayer::TGamePlayer(TPlayerID playerID) : playerID_(playerID) {}

TGamePlayer::~TGamePlayer() = default;

// Reads the word directly rather than through the virtual GetFlags, so an override of that getter
// does not change the answer. A mask of several bits would be true if any one of them is set.
bool TGamePlayer::HasFlag(uint32_t flag) const {
    Guard guard(lock_);
    return (flags_ & flag) != 0;
}

// Common path of the single-flag setters. SetModified itself comes through here with markModified
// false; passing true there would make the two call each other without end when the modified bit
// changes.
void TGamePlayer::PutFlag(uint32_t flag, bool value, bool markModified) {
    Guard guard(lock_);
    // The comparison has to come before the write below, or no change would ever be seen.
    if (markModified && HasFlag(flag) != value) SetModified(true);
    if (value)
        flags_ |= flag;
    else
        flags_ &= ~flag;
}

// Takes the field by reference, so the callers need no lock of their own: binding the reference
// reads nothing, and the field is first read here, under the lock.
void TGamePlayer::PutDouble(double& field, double value) {
    Guard guard(lock_);
    if (!SameDouble(field, value)) SetModified(true);
    field = value;
}

TPlayerID TGamePlayer::GetPlayerID() const {
    Guard guard(lock_);
    return playerID_;
}

std::string TGamePlayer::GetPlayerName() const {
    Guard guard(lock_);
    return playerName_;
}

void TGamePlayer::SetPlayerName(const std::string& value) {
    Guard guard(lock_);
    // An override of SetModified that reads the name during this call still gets the old one. The
    // other marking setters work in the same order.
    if (playerName_ != value) SetModified(true);
    playerName_ = value;
}

uint32_t TGamePlayer::GetPlayerColor1() const {
    Guard guard(lock_);
    return playerColor1_;
}

void TGamePlayer::SetPlayerColor1(uint32_t value) {
    Guard guard(lock_);
    if (playerColor1_ != value) SetModified(true);
    playerColor1_ = value;
}

uint32_t TGamePlayer::GetPlayerColor2() const {
    Guard guard(lock_);
    return playerColor2_;
}

void TGamePlayer::SetPlayerColor2(uint32_t value) {
    Guard guard(lock_);
    if (playerColor2_ != value) SetModified(true);
    playerColor2_ = value;
}

double TGamePlayer::GetPlayerCredit() const {
    Guard guard(lock_);
    return playerCredit_;
}

void TGamePlayer::SetPlayerCredit(double value) {
    PutDouble(playerCredit_, value);
}

TClientID TGamePlayer::GetConnectedClient() const {
    Guard guard(lock_);
    return connectedClient_;
}

void TGamePlayer::SetConnectedClient(TClientID value) {
    Guard guard(lock_);
    if (connectedClient_ != value) SetModified(true);
    connectedClient_ = value;
}

uint32_t TGamePlayer::GetFlags() const {
    Guard guard(lock_);
    return flags_;
}

void TGamePlayer::SetFlags(uint32_t value) {
    Guard guard(lock_);
    flags_ = value;
}

uint32_t TGamePlayer::GetTurns() const {
    Guard guard(lock_);
    return turns_;
}

void TGamePlayer::SetTurns(uint32_t value) {
    Guard guard(lock_);
    if (turns_ != value) SetModified(true);
    turns_ = value;
}

// Adds the slots from 0 upwards and stops at the first empty one. The word 0x53 holds 3 and 5 and
// gives 8; 0x503 has a gap in slot 1 and gives 3.
uint32_t TGamePlayer::GetDiceSum() const {
    Guard guard(lock_);
    uint32_t sum = 0;
    for (uint8_t index = 0; index < MaxDice; ++index) {
        const uint8_t value = GetDiceValue(index);
        if (value == 0) break;
        sum += value;
    }
    return sum;
}

void TGamePlayer::ClearDiceValues() {
    Guard guard(lock_);
    diceValues_ = 0;
}

uint8_t TGamePlayer::GetDiceValue(uint8_t index) const {
    Guard guard(lock_);
    // Besides giving the documented 0, this keeps the shift below 32 bits; a larger shift of a
    // 32-bit word is undefined.
    if (index >= MaxDice) return 0;
    // Each die takes four bits: for 0x53, index 1 shifts by 4 and yields 5.
    return static_cast<uint8_t>((diceValues_ >> (4u * index)) & 0x0Fu);
}

void TGamePlayer::SetDiceValue(uint8_t index, uint8_t value) {
    Guard guard(lock_);
    if (index >= MaxDice) return; // no slot: a ninth die is never written
    const unsigned shift = 4u * index;
    // Clearing slot 1 of 0x643 masks with 0x0F and leaves 0x3. For index 0 the mask is 0 and the
    // whole word is emptied.
    if (value == 0) diceValues_ &= (1u << shift) - 1u; // the slots below index stay
    // The old value must go before the new one is merged in: putting 2 over a 5 would otherwise
    // leave 5 | 2 = 7.
    diceValues_ &= ~(0x0Fu << shift);
    diceValues_ |= static_cast<uint32_t>(value & 0x0Fu) << shift;
}

double TGamePlayer::GetBuildingAllowance() const {
    Guard guard(lock_);
    return buildingAllowance_;
}

void TGamePlayer::SetBuildingAllowance(double value) {
    PutDouble(buildingAllowance_, value);
}

bool TGamePlayer::IsModified() const {
    return HasFlag(FlagModified);
}

// Does not mark on a change, because this is the marking itself. Setters reach it through the
// virtual call, so a descendant can use it as a change notification.
void TGamePlayer::SetModified(bool value) {
    PutFlag(FlagModified, value, false);
}

int32_t TGamePlayer::GetTrainPosition() const {
    Guard guard(lock_);
    return trainPosition_;
}

void TGamePlayer::SetTrainPosition(int32_t value) {
    Guard guard(lock_);
    if (trainPosition_ != value) SetModified(true);
    trainPosition_ = value;
}

// Collects the tiles into a separate list under the lock, so later route changes do not show in
// the result. Only neighbours are compared: 7, 7, 9, 7 gives 7, 9, 7.
TIterator<TTileID> TGamePlayer::GetItineraryTiles() const {
    Guard guard(lock_);
    std::vector<TTileID> tiles;
    for (const TItineraryItem& item : itinerary_.Items) {
        const TTileID tile = item.TrackSegment.TileID;
        if (tiles.empty() || tiles.back() != tile) tiles.push_back(tile);
    }
    return TIterator<TTileID>(std::move(tiles));
}

int32_t TGamePlayer::GetItineraryCount() const {
    Guard guard(lock_);
    return static_cast<int32_t>(itinerary_.Items.size());
}

// Like the other writers of route items, this does not mark the player modified; only the decided
// flag of the route does.
void TGamePlayer::SetItineraryCount(uint32_t count) {
    Guard guard(lock_);
    itinerary_.Items.resize(count);
}

TTrackSegment TGamePlayer::GetItinerarySegment(int32_t index) const {
    Guard guard(lock_);
    const auto count = static_cast<int64_t>(itinerary_.Items.size());
    // Worked out in 64 bits so that adding the count cannot overflow. With 5 items, -1 becomes 4,
    // while -6 becomes -1 and yields a default segment.
    int64_t i = index;
    if (i < 0) i += count;
    if (i < 0 || i >= count) return {};
    return itinerary_.Items[static_cast<size_t>(i)].TrackSegment;
}

void TGamePlayer::SetItinerarySegment(int32_t index, const TTrackSegment& segment) {
    Guard guard(lock_);
    auto& items = itinerary_.Items;
    const auto count = static_cast<int64_t>(items.size());
    int64_t i = index;
    if (i < 0) i += count;
    // A negative index that reaches before the first item writes nothing; it is neither clamped to
    // 0 nor appended.
    if (i < 0) return;
    // An index past the end appends exactly one item and fills no gap: index 9 on a route of 3
    // items creates item 3.
    if (i < count)
        items[static_cast<size_t>(i)] = TItineraryItem(segment, TPlayer::Clear());
    else
        items.emplace_back(segment, TPlayer::Clear());
}

TIterator<TTrackSegment> TGamePlayer::GetItinerary() const {
    Guard guard(lock_);
    std::vector<TTrackSegment> segments;
    segments.reserve(itinerary_.Items.size());
    for (const TItineraryItem& item : itinerary_.Items)
        segments.push_back(item.TrackSegment);
    return TIterator<TTrackSegment>(std::move(segments));
}

bool TGamePlayer::ItineraryContainsTile(TTileID tileID) const {
    Guard guard(lock_);
    return std::any_of(itinerary_.Items.begin(), itinerary_.Items.end(),
                       [tileID](const TItineraryItem& item) { return item.TrackSegment.TileID == tileID; });
}

// The scan does not stop at a hit, so the last occurrence of each tile counts. For tiles 4, 4, 7,
// 7, 9, 9 the distance from 4 to 9 is (5 - 1) / 2 = 2, and from 9 to 4 it is -2.
int32_t TGamePlayer::GetItineraryDistance(TTileID tileA, TTileID tileB) const {
    Guard guard(lock_);
    int64_t indexA = -1;
    int64_t indexB = -1;
    for (size_t i = 0; i < itinerary_.Items.size(); ++i) {
        const TTileID tile = itinerary_.Items[i].TrackSegment.TileID;
        if (tile == tileA) indexA = static_cast<int64_t>(i);
        if (tile == tileB) indexB = static_cast<int64_t>(i);
    }
    if (indexA < 0 || indexB < 0) return 0;
    return static_cast<int32_t>((indexB - indexA) / 2); // truncates toward zero
}

// The index is unsigned, so counting from the end does not work here as it does for segments: a -1
// converts to a huge number and gets the empty owner.
TPlayer TGamePlayer::GetItineraryTrackOwner(uint32_t index) const {
    Guard guard(lock_);
    if (index >= itinerary_.Items.size()) return TPlayer::Clear();
    return itinerary_.Items[index].TrackOwner;
}

void TGamePlayer::SetItineraryTrackOwner(uint32_t index, const TPlayer& owner) {
    Guard guard(lock_);
    if (index >= itinerary_.Items.size()) return;
    itinerary_.Items[index].TrackOwner = owner;
}

// A sum of 0 means that slot 0 is empty, so rolling is allowed until a die is stored and again
// after ClearDiceValues.
bool TGamePlayer::MayRollDice() const {
    Guard guard(lock_);
    return GetDiceSum() == 0;
}

// Ignored because the answer follows from the dice. The setters for building and moving the train
// are empty for the same reason: their answers follow from the allowances.
void TGamePlayer::SetMayRollDice(bool) {}

bool TGamePlayer::MayFinishTurn() const {
    return true;
}

void TGamePlayer::SetMayFinishTurn(bool) {}

// An allowance of NaN fails the comparison and so permits nothing; MayMoveTrain behaves alike.
bool TGamePlayer::MayBuild() const {
    Guard guard(lock_);
    return GetBuildingAllowance() > 0.0;
}

void TGamePlayer::SetMayBuild(bool) {}

bool TGamePlayer::MayDrawTerminals() const {
    return false;
}

void TGamePlayer::SetMayDrawTerminals(bool) {}

bool TGamePlayer::MayChooseItinerary() const {
    Guard guard(lock_);
    return !IsItineraryDecided();
}

// Only false has an effect: it marks the itinerary as decided. Passing true does not reopen the
// choice; that takes SetItineraryDecided(false).
void TGamePlayer::SetMayChooseItinerary(bool value) {
    Guard guard(lock_);
    if (!value) SetItineraryDecided(true);
}

bool TGamePlayer::MayMoveTrain() const {
    Guard guard(lock_);
    return GetMotionAllowance() > 0.0;
}

void TGamePlayer::SetMayMoveTrain(bool) {}

double TGamePlayer::GetMotionAllowance() const {
    Guard guard(lock_);
    return motionAllowance_;
}

void TGamePlayer::SetMotionAllowance(double value) {
    PutDouble(motionAllowance_, value);
}

double TGamePlayer::GetMotionAllowanceLeftover() const {
    Guard guard(lock_);
    return motionAllowanceLeftover_;
}

void TGamePlayer::SetMotionAllowanceLeftover(double value) {
    PutDouble(motionAllowanceLeftover_, value);
}

// Own track is ruled out first, so a step matching both players is not counted, and asking for the
// player's own id gives 0. The lock is held across the loop to keep the count and the indexes in
// step.
uint32_t TGamePlayer::CountItineraryItemsOwnedBy(TPlayerID ownerID) const {
    Guard guard(lock_);
    const TPlayer self = TPlayer::CreateAny(playerID_);
    const TPlayer wanted = TPlayer::CreateAny(ownerID);
    uint32_t result = 0;
    const int32_t count = GetItineraryCount();
    for (int32_t index = 0; index < count; ++index) {
        const TPlayer owner = GetItineraryTrackOwner(static_cast<uint32_t>(index));
        if (owner.Matches(self)) continue; // track this player takes part in
        if (owner.Matches(wanted)) ++result;
    }
    return result;
}

bool TGamePlayer::IsTurnStarted() const {
    return HasFlag(FlagTurnStarted);
}

// The two turn flags change without marking the player modified, unlike the decided, active, AI
// and busy flags.
void TGamePlayer::SetTurnStarted(bool value) {
    PutFlag(FlagTurnStarted, value, false);
}

bool TGamePlayer::IsTurnFinished() const {
    return HasFlag(FlagTurnFinished);
}

void TGamePlayer::SetTurnFinished(bool value) {
    PutFlag(FlagTurnFinished, value, false);
}

bool TGamePlayer::HasFailures() const {
    Guard guard(lock_);
    return failureCount_ != 0;
}

void TGamePlayer::SetFailed(bool value) {
    Guard guard(lock_);
    if (value)
        ++failureCount_;
    else
        failureCount_ = 0;
}

uint32_t TGamePlayer::GetFailureCount() const {
    Guard guard(lock_);
    return failureCount_;
}

void TGamePlayer::SetFailureCount(uint32_t value) {
    Guard guard(lock_);
    failureCount_ = value;
}

TDateTime TGamePlayer::GetActivationTimestamp() const {
    const TDateTime utc = GetActivationTimestampUTC();
    // The unset value is tested before the conversion; shifting 0 by the zone offset would make it
    // look like a real moment.
    return utc == 0.0 ? 0.0 : UTCToLocal(utc);
}

void TGamePlayer::SetActivationTimestamp(TDateTime value) {
    // Anything this close to day 0 is the unset value, whatever the time zone.
    SetActivationTimestampUTC(std::fabs(value) <= 1e-12 ? 0.0 : LocalToUTC(value));
}

TDateTime TGamePlayer::GetActivationTimestampUTC() const {
    Guard guard(lock_);
    return activationTimestamp_;
}

void TGamePlayer::SetActivationTimestampUTC(TDateTime value) {
    Guard guard(lock_);
    // Stores an exact 0.0 for a value that is only nearly zero, so that the plain comparison in
    // GetActivationTimestamp recognises it as unset.
    activationTimestamp_ = std::fabs(value) <= 1e-12 ? 0.0 : value;
}

TTerminal TGamePlayer::GetStartTerminal() const {
    Guard guard(lock_);
    return startTerminal_;
}

void TGamePlayer::SetStartTerminal(const TTerminal& value) {
    Guard guard(lock_);
    if (!(startTerminal_ == value)) SetModified(true);
    startTerminal_ = value;
}

TTerminal TGamePlayer::GetEndTerminal() const {
    Guard guard(lock_);
    return endTerminal_;
}

void TGamePlayer::SetEndTerminal(const TTerminal& value) {
    Guard guard(lock_);
    if (!(endTerminal_ == value)) SetModified(true);
    endTerminal_ = value;
}

// The racing bit alone is not enough. After SetRacing(true) the answer stays false until both
// terminals have a number, whichever of the three is set first.
bool TGamePlayer::IsRacing() const {
    Guard guard(lock_);
    return startTerminal_.Number != tnNone && endTerminal_.Number != tnNone && (flags_ & FlagRacing) != 0;
}

void TGamePlayer::SetRacing(bool value) {
    Guard guard(lock_);
    // Compares with the combined answer of IsRacing, not with the bare bit, and so must run before
    // the bit or the terminals change.
    if (IsRacing() != value) SetModified(true);
    if (value) {
        flags_ |= FlagRacing;
    } else {
        // Written directly rather than through the terminal setters, which would each call
        // SetModified again.
        startTerminal_ = kEmptyTerminal;
        endTerminal_ = kEmptyTerminal;
        flags_ &= ~FlagRacing;
    }
}

// A route that is still being chosen does not count, nor does a decided one without items.
bool TGamePlayer::HasItinerary() const {
    Guard guard(lock_);
    return IsItineraryDecided() && GetItineraryCount() > 0;
}

uint32_t TGamePlayer::GetStartTerminalFrequency(const TTerminal& terminal) const {
    Guard guard(lock_);
    // Uses find because operator[] would add an entry for each terminal merely asked about, and is
    // not available on a const map.
    auto it = startTerminalFrequency_.find(terminal);
    return it == startTerminalFrequency_.end() ? 0 : it->second;
}

void TGamePlayer::SetStartTerminalFrequency(const TTerminal& terminal, uint32_t count) {
    Guard guard(lock_);
    if (terminal == kEmptyTerminal) return;
    // A count of 0 is stored as an entry of its own and appears in the JSON; the getter cannot
    // tell it from a missing one.
    startTerminalFrequency_[terminal] = count;
}

void TGamePlayer::ResetStartTerminalFrequencies(bool value) {
    Guard guard(lock_);
    // Passing true does nothing; the end terminal table follows the same rule.
    if (!value) startTerminalFrequency_.clear();
}

uint32_t TGamePlayer::GetEndTerminalFrequency(const TTerminal& terminal) const {
    Guard guard(lock_);
    auto it = endTerminalFrequency_.find(terminal);
    return it == endTerminalFrequency_.end() ? 0 : it->second;
}

void TGamePlayer::SetEndTerminalFrequency(const TTerminal& terminal, uint32_t count) {
    Guard guard(lock_);
    if (terminal == kEmptyTerminal) return;
    endTerminalFrequency_[terminal] = count;
}

void TGamePlayer::ResetEndTerminalFrequencies(bool value) {
    Guard guard(lock_);
    if (!value) endTerminalFrequency_.clear();
}

TTerminal TGamePlayer::GetPreviousEndTerminal() const {
    Guard guard(lock_);
    return previousEndTerminal_;
}

void TGamePlayer::SetPreviousEndTerminal(const TTerminal& value) {
    Guard guard(lock_);
    if (!(previousEndTerminal_ == value)) SetModified(true);
    previousEndTerminal_ = value;
}

bool TGamePlayer::IsItineraryDecided() const {
    return HasFlag(FlagItineraryDecided);
}

void TGamePlayer::SetItineraryDecided(bool value) {
    PutFlag(FlagItineraryDecided, value, true);
}

bool TGamePlayer::IsJointVenturePartner(TPlayerID playerID) const {
    Guard guard(lock_);
    return std::find(jointVenturePartners_.begin(), jointVenturePartners_.end(), playerID) !=
           jointVenturePartners_.end();
}

// Looks the id up first, so adding a present partner or removing an absent one returns without
// marking. New partners go to the end, which keeps the list in the order of joining.
void TGamePlayer::SetJointVenturePartner(TPlayerID playerID, bool value) {
    Guard guard(lock_);
    if (playerID == playerID_) return;
    auto it = std::find(jointVenturePartners_.begin(), jointVenturePartners_.end(), playerID);
    if (value) {
        if (it != jointVenturePartners_.end()) return;
        SetModified(true);
        jointVenturePartners_.push_back(playerID);
    } else {
        if (it == jointVenturePartners_.end()) return;
        // The iterator found above is used after this virtual call, so an override of SetModified
        // must not change the partner list.
        SetModified(true);
        jointVenturePartners_.erase(it);
    }
}

int32_t TGamePlayer::GetJointVentureCount() const {
    Guard guard(lock_);
    return static_cast<int32_t>(jointVenturePartners_.size());
}

TIterator<TPlayerID> TGamePlayer::GetJointVenturePartners() const {
    Guard guard(lock_);
    return TIterator<TPlayerID>(jointVenturePartners_);
}

bool TGamePlayer::IsActivePlayer() const {
    return HasFlag(FlagActivePlayer);
}

void TGamePlayer::SetActivePlayer(bool value) {
    PutFlag(FlagActivePlayer, value, true);
}

bool TGamePlayer::IsAI() const {
    return HasFlag(FlagAI);
}

void TGamePlayer::SetAI(bool value) {
    PutFlag(FlagAI, value, true);
}

bool TGamePlayer::IsBusy() const {
    return HasFlag(FlagBusy);
}

void TGamePlayer::SetBusy(bool value) {
    PutFlag(FlagBusy, value, true);
}

// ---------------------------------------------------------------------------------------------------
// JSON form

Json TGamePlayer::ToJsonValue() const {
    // One lock for the whole object, so the members all describe the same moment.
    Guard guard(lock_);
    Json json = Json::object();
    json["PlayerID"] = playerID_;
    json["ConnectedClient"] = connectedClient_;
    json["PlayerName"] = playerName_;
    json["PlayerColor1"] = ColorToJson(playerColor1_);
    json["PlayerColor2"] = ColorToJson(playerColor2_);
    json["PlayerCredit"] = playerCredit_;
    // The raw word, including the modified bit and the bits of descendants.
    json["Flags"] = flags_;
    // The packed word, not a sum: dice 3 and 5 are written as 83, which is 0x53.
    json["DiceValue"] = diceValues_;
    json["Turns"] = turns_;
    json["BuildingAllowance"] = buildingAllowance_;
    json["MotionAllowance"] = motionAllowance_;
    json["MotionAllowanceLeftover"] = motionAllowanceLeftover_;
    json["Itinerary"] = itinerary_.ToJsonValue();
    json["TrainPosition"] = trainPosition_;
    json["ActivationTimestamp"] = FormatDateTime(activationTimestamp_, true); // UTC, as stored
    json["FailureCount"] = failureCount_;
    json["StartTerminal"] = startTerminal_.ToJsonValue();
    json["EndTerminal"] = endTerminal_.ToJsonValue();
    json["PreviousEndTerminal"] = previousEndTerminal_.ToJsonValue();
    json["StartTerminalFrequency"] = TerminalFrequenciesToJsonValue(startTerminalFrequency_);
    json["EndTerminalFrequency"] = TerminalFrequenciesToJsonValue(endTerminalFrequency_);
    Json partners = Json::array();
    for (TPlayerID id : jointVenturePartners_)
        partners.push_back(id);
    json["JointVentures"] = std::move(partners);
    return json;
}

std::string TGamePlayer::ToJson() const {
    return JsonToText(ToJsonValue());
}

// Parsing comes first and throws on bad text, so nothing has been touched by then.
void TGamePlayer::FromJson(std::string_view text) {
    FromJsonValue(ParseJsonTextOrThrow(text));
}

void TGamePlayer::FromJsonValue(const Json& value) {
    // Everything that can fail is checked before the first field changes, so a bad text changes nothing.
    std::optional<TDateTime> activation;
    if (const Json* timestamp = JsonMember(value, "ActivationTimestamp")) {
        if (timestamp->is_string()) activation = ScanDateTime(timestamp->get<std::string>());
        // Catches both a member that is not a string and a string that cannot be scanned. An
        // absent member does not get here and keeps the held timestamp.
        if (!activation)
            throw Error(Format("\"%0:s\" is not a valid date and time", {JsonToText(*timestamp)}));
    }
    // Taken as they come: neither the own id nor a repeated id is dropped here.
    std::optional<std::vector<TPlayerID>> partners;
    // The optional separates "absent" from "empty": without the member the partners stay, while an
    // empty array clears them. The member is turned back into text because the reader is given
    // text.
    if (const Json* m = JsonMember(value, "JointVentures"))
        PlayerIDsFromJson(partners.emplace(), JsonToText(*m));

    // The checks above use only the argument and locals, so the lock is needed from here on and is
    // then held until the last field is written.
    Guard guard(lock_);
    if (const Json* m = JsonMember(value, "PlayerName")) playerName_ = JsonStringOf(*m);
    // Merges into the current colour: a channel missing from the object keeps its present value.
    if (const Json* m = JsonMember(value, "PlayerColor1")) ReadColor(m, playerColor1_);
    if (const Json* m = JsonMember(value, "PlayerColor2")) ReadColor(m, playerColor2_);
    if (const Json* m = JsonMember(value, "PlayerCredit")) playerCredit_ = JsonFloatOf(*m);
    if (const Json* m = JsonMember(value, "BuildingAllowance")) buildingAllowance_ = JsonFloatOf(*m);
    if (const Json* m = JsonMember(value, "MotionAllowance")) motionAllowance_ = JsonFloatOf(*m);
    if (const Json* m = JsonMember(value, "MotionAllowanceLeftover"))
        motionAllowanceLeftover_ = JsonFloatOf(*m);
    // Replaces all bits at once, so after loading IsModified reports what the saved word says.
    if (const Json* m = JsonMember(value, "Flags")) flags_ = UInt32Of(*m);
    if (const Json* m = JsonMember(value, "DiceValue")) diceValues_ = UInt32Of(*m);
    if (const Json* m = JsonMember(value, "Turns")) turns_ = UInt32Of(*m);
    if (const Json* m = JsonMember(value, "TrainPosition")) trainPosition_ = Int32Of(*m);
    if (const Json* m = JsonMember(value, "FailureCount")) failureCount_ = UInt32Of(*m);
    // A member that is present but unreadable empties the route; only an absent one keeps it.
    if (const Json* m = JsonMember(value, "Itinerary")) itinerary_.FromJsonValue(*m);
    // Stored without conversion, since ToJsonValue writes the time in UTC.
    if (activation) activationTimestamp_ = *activation;
    if (const Json* m = JsonMember(value, "StartTerminal")) startTerminal_ = TTerminal::FromJsonValue(*m);
    if (const Json* m = JsonMember(value, "EndTerminal")) endTerminal_ = TTerminal::FromJsonValue(*m);
    if (const Json* m = JsonMember(value, "PreviousEndTerminal"))
        previousEndTerminal_ = TTerminal::FromJsonValue(*m);
    // Replaces the table rather than merging: terminals missing from the array lose their counts.
    if (const Json* m = JsonMember(value, "StartTerminalFrequency"))
        TerminalFrequenciesFromJsonValue(startTerminalFrequency_, *m);
    if (const Json* m = JsonMember(value, "EndTerminalFrequency"))
        TerminalFrequenciesFromJsonValue(endTerminalFrequency_, *m);
    if (partners) jointVenturePartners_ = std::move(*partners);
}

} // namespace tolvane
