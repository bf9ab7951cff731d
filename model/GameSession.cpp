/*
 * Keeps the state of one game session: its seated players, map, start time, flags and per-session
 * rules, shared by several threads. Methods take the session lock themselves and call one another
 * while they hold it, so a thread that owns the lock exclusively must be able to take it again.
 * Player accessors look the player up by id and forward to it, rule accessors go to the option
 * store under the session's id, and seat or client changes are also reported to an optional player
 * index. Lifetime is counted apart from that lock, under its own mutex: users hold a
 * TSessionUseReference, and the owner calls WaitUntilUnused before it destroys the session. The
 * route searches only throw here and need an override.
 */
#include "model/GameSession.h"

#include "base/Error.h"

#include <algorithm>
#include <cmath>
#include <shared_mutex>
#include <utility>

namespace tolvane {

namespace {

using TGuard = std::lock_guard<TSessionLock>;
// For what only reads: the requests of one session that only read share its lock.
using TReadGuard = std::shared_lock<TSessionLock>;

constexpr int32_t DefaultMaxPlayers = 6; // when the session has no "MaxPlayers" rule

// The [[noreturn]] lets the route searches below end without a return value although they promise
// one. Throwing keeps a session that cannot search apart from a search that found nothing: an
// empty iterator would look like "no route" to the caller.
[[noreturn]] void AbstractMethodCalled() {
    throw Error("Abstract method called");
}

} // namespace

// Both directions read the same GameStageNames table, so a new stage needs its name in that one
// place to be written and read back.
std::string ToString(TGameStage stage) {
    return EnumName(GameStageNames, stage);
}

TGameStage GameStageFromString(std::string_view text) {
    return EnumFromName<TGameStage>(GameStageNames, text);
}

// ---------------------------------------------------------------------------------------------------
// Life cycle and use references

TGameSession::TGameSession(TSessionID sessionID, TRandomSource* randomSource, TClock clock)
    : sessionID_(sessionID), clock_(std::move(clock)), date_(NowUTC(clock_)),
      rules_(std::make_unique<TOptions>(clock_)), track_(std::make_unique<TGameTrack>(clock_)),
      homeTowns_(std::make_unique<THomeTowns>()),
      randomSource_(randomSource != nullptr ? randomSource : &SystemRandom()) {
    // Runs last; a subclass's override would not be reached from here anyway.
    TGameSession::InitRandom();
}

// Gives back the one usage count that SetMap took on the current map. The player index is told
// nothing here; ClearPlayers or SetPlayerIndex(nullptr) is what withdraws the players from it.
TGameSession::~TGameSession() {
    // The owner has waited until the session is unused, so no lock is taken.
    players_.Clear();
    if (map_ != nullptr) map_->DecUsageCount();
}

// Each call needs exactly one matching EndUse, which TSessionUseReference normally supplies. The
// count has its own mutex, so taking or dropping a use does not have to wait for a long operation
// under the session lock.
void TGameSession::BeginUse() {
    std::lock_guard guard(useMutex_);
    ++useCount_;
}

// The notify happens under the mutex: a waiter that sees the count reach 0 may destroy the session at
// once, so nothing of the session may be touched after the mutex is released.
void TGameSession::EndUse() {
    std::lock_guard guard(useMutex_);
    --useCount_;
    useReleased_.notify_all();
}

// Returns at once when nobody uses the session. Nothing here refuses a later BeginUse, so the
// caller must first make sure that no new reference can be taken. A thread that still holds a use
// reference itself would wait forever, and a caller that holds the session lock would block users
// who need it to finish.
void TGameSession::WaitUntilUnused() {
    std::unique_lock guard(useMutex_);
    useReleased_.wait(guard, [this] { return useCount_ <= 0; });
}

// The number is a snapshot and may be out of date as soon as the mutex is released; use
// WaitUntilUnused to decide about destruction.
int32_t TGameSession::GetUseCount() const {
    std::lock_guard guard(useMutex_);
    return useCount_;
}

// The source is kept by address, so it must stay alive until the session is gone or another source
// is set. Both pointers are moved together, so that neither still points to the earlier source
// afterwards.
void TGameSession::SetRandomSource(TRandomSource& source) {
    TGuard guard(lock_);
    randomSource_ = &source;
    random_ = &source;
}

// Moves the seated players from the old index to the new one: they are withdrawn while
// playerIndex_ still points to the old index and announced after it has been switched. Either
// index may be null, which makes that half do nothing. Both passes run under one exclusive lock,
// so no player can join or leave between them.
void TGameSession::SetPlayerIndex(TSessionPlayerIndex* index) {
    TGuard guard(lock_);
    if (index == playerIndex_) return;
    for (const auto& player : players_.GetValues())
        ReportSeated(*player, false);
    playerIndex_ = index;
    for (const auto& player : players_.GetValues())
        ReportSeated(*player, true);
}

// Must be called under the session lock and while the player object still exists, because the id
// and the connected client are read from it. A removal therefore reports first and erases
// afterwards, and an addition reports after the player has been stored.
void TGameSession::ReportSeated(const TGamePlayer& player, bool seated) {
    if (playerIndex_ != nullptr)
        playerIndex_->PlayerSeated(sessionID_, player.GetPlayerID(), player.GetConnectedClient(), seated);
}

// Tells the index that a seat passed from one client to another, where 0 stands for no client.
// Equal values are dropped: 5 to 5 reports nothing, 0 to 5 reports a client taking the seat.
void TGameSession::ReportHolder(TClientID from, TClientID to) {
    if (playerIndex_ != nullptr && from != to) playerIndex_->HolderChanged(sessionID_, from, to);
}

// Takes no lock, so the caller must hold it, shared or exclusive, for the lookup and for as long
// as it uses the result. The session keeps ownership; null means that the id is not seated.
TGamePlayer* TGameSession::FindPlayer(TPlayerID playerID) const {
    const std::unique_ptr<TGamePlayer>* player = players_.Find(playerID);
    return player != nullptr ? player->get() : nullptr;
}

// Changes only the bits in flag and keeps the others: with flags_ at binary 101, clearing 100
// leaves 001. It takes no lock, and since it reads and writes flags_ the caller must hold the lock
// exclusively.
void TGameSession::PutFlag(uint32_t flag, bool value) {
    if (value)
        flags_ |= flag;
    else
        flags_ &= ~flag;
}

// ---------------------------------------------------------------------------------------------------
// Identity, map and clients

void TGameSession::ClearPlayers() {
    TGuard guard(lock_);
    for (const auto& player : players_.GetValues())
        ReportSeated(*player, false);
    players_.Clear();
}

TSessionID TGameSession::GetSessionID() {
    TGuard guard(lock_);
    return sessionID_;
}

std::string TGameSession::GetName() {
    TReadGuard guard(lock_);
    return name_;
}

// Marks the session modified even when the new name equals the old one, as the other setters that
// call SetModified do; none of them compares first.
void TGameSession::SetName(std::string_view value) {
    TGuard guard(lock_);
    SetModified(true);
    name_ = std::string(value);
}

TDateTime TGameSession::GetDate() {
    TGuard guard(lock_);
    return date_;
}

void TGameSession::SetDate(TDateTime value) {
    TGuard guard(lock_);
    SetModified(true);
    date_ = value;
}

bool TGameSession::IsRunning() {
    TReadGuard guard(lock_);
    return running_;
}

void TGameSession::SetRunning(bool value) {
    TGuard guard(lock_);
    SetModified(true);
    running_ = value;
}

bool TGameSession::IsStarting() {
    TGuard guard(lock_);
    return false;
}

// The map stays counted only by the session. The pointer outlives the lock taken here, so a caller
// that keeps it depends on no one replacing the map meanwhile.
TGameMap* TGameSession::GetMap() {
    TGuard guard(lock_);
    return map_;
}

// The session holds one usage count on its current map, and the destructor returns the last one.
// Null is accepted and leaves the session without a map, which makes CanStart answer false and
// GetMapName give an empty string.
void TGameSession::SetMap(TGameMap* map) {
    TGuard guard(lock_);
    SetModified(true);
    if (map_ != nullptr) map_->DecUsageCount();
    map_ = map;
    if (map_ != nullptr) map_->IncUsageCount();
}

std::string TGameSession::GetMapName() {
    TGuard guard(lock_);
    return map_ != nullptr ? map_->GetName() : std::string();
}

int32_t TGameSession::GetTag() {
    TGuard guard(lock_);
    return tag_;
}

// Leaves FlagModified alone, unlike the name, date or map, so a new tag by itself is not seen by
// TestAndClearModified.
void TGameSession::SetTag(int32_t value) {
    TGuard guard(lock_);
    tag_ = value;
}

// Collects a snapshot under the lock, so the caller can iterate after it has been released.
// Duplicates are kept: a client that holds two players is listed twice.
TIterator<TClientID> TGameSession::GetConnectedClientIDs() {
    TGuard guard(lock_);
    std::vector<TClientID> clients;
    for (const auto& player : players_.GetValues()) {
        const TClientID client = player->GetConnectedClient();
        if (client != 0) clients.push_back(client);
    }
    return TIterator<TClientID>(std::move(clients));
}

bool TGameSession::IsClientConnected(TClientID clientID) {
    // 0 means "no client" on a player, so without this test the question for client 0 would be
    // answered true as soon as one seat had nobody connected.
    if (clientID == 0) return false;
    TGuard guard(lock_);
    for (const auto& player : players_.GetValues())
        if (player->GetConnectedClient() == clientID) return true;
    return false;
}

// Frees the seats of a client but leaves the players in the session. With keepPlayers set nothing
// changes at all and the players stay tied to the client. The loop does not stop at the first
// match, because one client may hold several players.
void TGameSession::DisconnectClient(TClientID clientID, bool keepPlayers) {
    if (clientID == 0 || keepPlayers) return;
    TGuard guard(lock_);
    for (const auto& player : players_.GetValues()) {
        if (player->GetConnectedClient() != clientID) continue;
        player->SetConnectedClient(0);
        // The value is read back from the player rather than taken to be 0, so the index hears
        // what the player really holds now.
        ReportHolder(clientID, player->GetConnectedClient());
    }
}

// ---------------------------------------------------------------------------------------------------
// Players

bool TGameSession::AddPlayer(TPlayerID playerID) {
    // Returns false for an id already seated and tests that before the limit, so repeating an add
    // in a full session is not an error. With a limit of 6, the sixth player is accepted at a
    // count of 5 and a seventh raises the error. The lock is held from the count to the insertion,
    // so two threads cannot both take the last seat.
    TGuard guard(lock_);
    if (players_.ContainsKey(playerID)) return false;
    if (GetPlayerCount() >= GetMaxPlayers()) throw Error("Maximum number of players reached");
    auto player = std::make_unique<TGamePlayer>(playerID);
    // The rule is read before anything in the session changes: if the read throws, the new player
    // is simply discarded and the session is neither marked modified nor given a half-prepared
    // player.
    player->SetPlayerCredit(GetRuleDouble("InitialCredit"));
    SetModified(true);
    // The reference stays valid after the move below, since moving a unique_ptr hands over
    // ownership but leaves the player at the same address.
    const TGamePlayer& seated = *player;
    players_.Add(playerID, std::move(player));
    ReportSeated(seated, true);
    return true;
}

// Seats a ready-made player as it is: unlike AddPlayer it checks no player limit, sets no starting
// credit and does not mark the session modified. On a null pointer or an id already seated it
// returns false, and the rejected player is destroyed because the parameter owns it.
bool TGameSession::AdoptPlayer(std::unique_ptr<TGamePlayer> player) {
    TGuard guard(lock_);
    if (!player || players_.ContainsKey(player->GetPlayerID())) return false;
    // The id is read before the pointer is moved away; reading it inside the Add call could meet
    // an already emptied pointer, as argument evaluation has no fixed left-to-right order.
    const TPlayerID playerID = player->GetPlayerID();
    const TGamePlayer& seated = *player;
    players_.Add(playerID, std::move(player));
    ReportSeated(seated, true);
    return true;
}

bool TGameSession::RemovePlayer(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* leaving = FindPlayer(playerID);
    if (leaving == nullptr) return false;
    SetModified(true);
    // Has to come before Remove, which destroys the player that leaving points to.
    ReportSeated(*leaving, false);
    players_.Remove(playerID);
    // The remaining players drop the departed id as a joint venture partner, so no venture with a
    // player who is gone stays on record.
    for (const auto& player : players_.GetValues())
        player->SetJointVenturePartner(playerID, false);
    return true;
}

bool TGameSession::HasPlayer(TPlayerID playerID) {
    TGuard guard(lock_);
    return players_.ContainsKey(playerID);
}

// Asking for the state that already holds does nothing, because both calls answer that with false
// and the result is ignored. Adding to a full session still throws, as in AddPlayer.
void TGameSession::SetPlayerExists(TPlayerID playerID, bool value) {
    TGuard guard(lock_);
    if (value)
        AddPlayer(playerID);
    else
        RemovePlayer(playerID);
}

int32_t TGameSession::GetPlayerCount() {
    TGuard guard(lock_);
    return players_.GetCount();
}

// The session still owns the player, and the lock is released on return. The pointer is good only
// until the player is removed or the session cleared, so a caller must rule that out while it uses
// it.
TGamePlayer* TGameSession::GetPlayer(TPlayerID playerID) {
    TGuard guard(lock_);
    return FindPlayer(playerID);
}

// Unlike IsClientConnected, this gives 0 no special treatment: client 0 yields the players that
// have nobody connected.
TIterator<TPlayerID> TGameSession::GetClientPlayerIDs(TClientID clientID) {
    TGuard guard(lock_);
    std::vector<TPlayerID> ids;
    for (const auto& player : players_.GetValues())
        if (player->GetConnectedClient() == clientID) ids.push_back(player->GetPlayerID());
    return TIterator<TPlayerID>(std::move(ids));
}

// An index at or past the end gives 0 instead of failing. As the index is unsigned, a negative
// number passed by a caller becomes a huge one and is caught by the same test. Positions shift
// when players come or go between calls; use GetPlayerIDs for a consistent list.
TPlayerID TGameSession::GetPlayerIDAt(uint32_t index) {
    TGuard guard(lock_);
    if (index >= static_cast<uint32_t>(players_.GetCount())) return 0;
    return players_.GetKey(static_cast<int32_t>(index));
}

int32_t TGameSession::IndexOfPlayer(TPlayerID playerID) {
    TGuard guard(lock_);
    return players_.IndexOfKey(playerID);
}

TPlayerID TGameSession::GetActivePlayerID() {
    TReadGuard guard(lock_);
    for (const auto& player : players_.GetValues())
        if (player->IsActivePlayer()) return player->GetPlayerID();
    return 0;
}

// Goes through all players and not just the new one, which is what leaves at most one of them
// active. An id that is not seated, such as 0, therefore leaves no active player.
void TGameSession::SetActivePlayerID(TPlayerID playerID) {
    TGuard guard(lock_);
    for (const auto& player : players_.GetValues())
        player->SetActivePlayer(player->GetPlayerID() == playerID);
}

TIterator<TPlayerID> TGameSession::GetConnectedPlayerIDs() {
    TGuard guard(lock_);
    std::vector<TPlayerID> ids;
    for (const auto& player : players_.GetValues())
        if (player->GetConnectedClient() != 0) ids.push_back(player->GetPlayerID());
    return TIterator<TPlayerID>(std::move(ids));
}

TIterator<TPlayerID> TGameSession::GetPlayerIDs() {
    TGuard guard(lock_);
    std::vector<TPlayerID> ids(players_.GetKeys().begin(), players_.GetKeys().end());
    return TIterator<TPlayerID>(std::move(ids));
}

// ---------------------------------------------------------------------------------------------------
// Flags, start, handlers, counters

uint32_t TGameSession::GetFlags() {
    TReadGuard guard(lock_);
    return flags_;
}

// Replaces the whole word, FlagModified included: a value without that bit drops a pending
// modified mark, and one with it sets the mark.
void TGameSession::SetFlags(uint32_t value) {
    TGuard guard(lock_);
    flags_ = value;
}

// A stored 0 is passed through unconverted, matching SetStartTime; otherwise "no start time" would
// come back as the zone's offset and look like a real time. The lock is held only inside
// GetStartTimeUTC, and the conversion works on the copy.
TDateTime TGameSession::GetStartTime() {
    const TDateTime utc = GetStartTimeUTC();
    return utc == 0.0 ? 0.0 : UTCToLocal(utc);
}

void TGameSession::SetStartTime(TDateTime value) {
    // Day 0 is "no start time" in every time zone, not the zone's offset from it.
    SetStartTimeUTC(std::fabs(value) <= 1e-12 ? 0.0 : LocalToUTC(value));
}

TDateTime TGameSession::GetStartTimeUTC() {
    TGuard guard(lock_);
    return startTime_;
}

void TGameSession::SetStartTimeUTC(TDateTime value) {
    TGuard guard(lock_);
    SetModified(true);
    startTime_ = value;
}

// A session can start with a map, at least two players and not already running. The answer holds
// only for the moment of the call, since the lock is released before the caller acts on it.
bool TGameSession::CanStart() {
    TGuard guard(lock_);
    return map_ != nullptr && GetPlayerCount() >= 2 && !running_;
}

// The handler is handed out by value, so the caller can run it without holding the session lock.
TNeighbourFunction TGameSession::GetOnGetNeighbourTiles() {
    TGuard guard(lock_);
    return onGetNeighbourTiles_;
}

void TGameSession::SetOnGetNeighbourTiles(TNeighbourFunction handler) {
    TGuard guard(lock_);
    onGetNeighbourTiles_ = std::move(handler);
}

uint32_t TGameSession::GetRounds() {
    TGuard guard(lock_);
    return rounds_;
}

void TGameSession::SetRounds(uint32_t value) {
    TGuard guard(lock_);
    rounds_ = value;
}

// Gives true to one caller per mark, since the test and the clearing happen under one exclusive
// hold. The shared hold ends with the inner block, before the exclusive one is requested: two
// readers that both waited for exclusive access while still reading would block each other.
bool TGameSession::TestAndClearModified() {
    {
        // Most requests find nothing changed: they learn it as readers.
        TReadGuard reading(lock_);
        if ((flags_ & FlagModified) == 0) return false;
    }
    TGuard guard(lock_);
    // Tested again because another thread may have cleared the flag between the two locks; relying
    // on the first look could report one change twice.
    const bool modified = (flags_ & FlagModified) != 0;
    SetModified(false);
    return modified;
}

// Takes the lock again although the setters here already hold it, so it can also be called on its
// own.
void TGameSession::SetModified(bool value) {
    TGuard guard(lock_);
    PutFlag(FlagModified, value);
}

// ---------------------------------------------------------------------------------------------------
// Rules: the session-scope options under this session's id. The setters mark nothing modified.

TStringIterator TGameSession::GetRuleNames() {
    TGuard guard(lock_);
    return TStringIterator(rules_->GetSessionNames(sessionID_).TakeRest());
}

std::string TGameSession::GetRulesJSON() {
    TGuard guard(lock_);
    return rules_->SessionToJson(sessionID_);
}

void TGameSession::SetRulesJSON(std::string_view text) {
    TGuard guard(lock_);
    rules_->SessionFromJson(sessionID_, text);
}

// Rule changes are found by time, not through FlagModified, which the rule setters leave alone.
// Code that watches a session for changes has to ask both this, or HasModifiedRules, and
// TestAndClearModified.
TStringIterator TGameSession::GetModifiedRuleNames(TDateTime since) {
    TGuard guard(lock_);
    return TStringIterator(rules_->GetModifiedSessionNames(sessionID_, since).TakeRest());
}

bool TGameSession::HasModifiedRules(TDateTime since) {
    TReadGuard guard(lock_);
    return rules_->HasModifiedSessionNames(sessionID_, since);
}

bool TGameSession::HasRule(std::string_view name) {
    TGuard guard(lock_);
    return rules_->SessionExists(sessionID_, name);
}

TOptionValueKind TGameSession::GetRuleType(std::string_view name) {
    TGuard guard(lock_);
    return rules_->GetSessionValueKind(sessionID_, name);
}

// A rule that exists with an empty text counts as not set here, while HasRule would report it as
// present.
bool TGameSession::IsRuleTextSet(std::string_view name) {
    TGuard guard(lock_);
    return !GetRuleString(name).empty();
}

bool TGameSession::GetRuleBoolean(std::string_view name) {
    TGuard guard(lock_);
    return rules_->GetSessionBoolean(sessionID_, name);
}

// The default stands in only for a missing rule; a stored false is returned as false even when the
// default is true. The existence test and the read share one lock, so a change made through this
// session cannot fall between them. The other Def readers work the same way.
bool TGameSession::GetRuleBooleanDef(std::string_view name, bool defaultValue) {
    TGuard guard(lock_);
    return rules_->SessionExists(sessionID_, name) ? rules_->GetSessionBoolean(sessionID_, name)
                                                   : defaultValue;
}

void TGameSession::SetRuleBoolean(std::string_view name, bool value) {
    TGuard guard(lock_);
    rules_->SetSessionBoolean(sessionID_, name, value);
}

int32_t TGameSession::GetRuleInteger(std::string_view name) {
    TGuard guard(lock_);
    return rules_->GetSessionInteger(sessionID_, name);
}

int32_t TGameSession::GetRuleIntegerDef(std::string_view name, int32_t defaultValue) {
    TGuard guard(lock_);
    return rules_->SessionExists(sessionID_, name) ? rules_->GetSessionInteger(sessionID_, name)
                                                   : defaultValue;
}

void TGameSession::SetRuleInteger(std::string_view name, int32_t value) {
    TGuard guard(lock_);
    rules_->SetSessionInteger(sessionID_, name, value);
}

double TGameSession::GetRuleDouble(std::string_view name) {
    TGuard guard(lock_);
    return rules_->GetSessionFloat(sessionID_, name);
}

double TGameSession::GetRuleDoubleDef(std::string_view name, double defaultValue) {
    TGuard guard(lock_);
    return rules_->SessionExists(sessionID_, name) ? rules_->GetSessionFloat(sessionID_, name) : defaultValue;
}

void TGameSession::SetRuleDouble(std::string_view name, double value) {
    TGuard guard(lock_);
    rules_->SetSessionFloat(sessionID_, name, value);
}

std::string TGameSession::GetRuleString(std::string_view name) {
    TGuard guard(lock_);
    return rules_->GetSessionString(sessionID_, name);
}

std::string TGameSession::GetRuleStringDef(std::string_view name, std::string_view defaultValue) {
    TGuard guard(lock_);
    return rules_->SessionExists(sessionID_, name) ? rules_->GetSessionString(sessionID_, name)
                                                   : std::string(defaultValue);
}

void TGameSession::SetRuleString(std::string_view name, std::string_view value) {
    TGuard guard(lock_);
    rules_->SetSessionString(sessionID_, name, value);
}

std::vector<bool> TGameSession::GetRuleBooleanArray(std::string_view name) {
    TGuard guard(lock_);
    return rules_->GetSessionBooleanArray(sessionID_, name);
}

std::vector<bool> TGameSession::GetRuleBooleanArrayDef(std::string_view name,
                                                       const std::vector<bool>& defaultValue) {
    TGuard guard(lock_);
    return rules_->SessionExists(sessionID_, name) ? rules_->GetSessionBooleanArray(sessionID_, name)
                                                   : defaultValue;
}

void TGameSession::SetRuleBooleanArray(std::string_view name, const std::vector<bool>& value) {
    TGuard guard(lock_);
    rules_->SetSessionBooleanArray(sessionID_, name, value);
}

std::vector<int32_t> TGameSession::GetRuleIntegerArray(std::string_view name) {
    TGuard guard(lock_);
    return rules_->GetSessionIntegerArray(sessionID_, name);
}

std::vector<int32_t> TGameSession::GetRuleIntegerArrayDef(std::string_view name,
                                                          const std::vector<int32_t>& defaultValue) {
    TGuard guard(lock_);
    return rules_->SessionExists(sessionID_, name) ? rules_->GetSessionIntegerArray(sessionID_, name)
                                                   : defaultValue;
}

void TGameSession::SetRuleIntegerArray(std::string_view name, const std::vector<int32_t>& value) {
    TGuard guard(lock_);
    rules_->SetSessionIntegerArray(sessionID_, name, value);
}

std::vector<double> TGameSession::GetRuleDoubleArray(std::string_view name) {
    TGuard guard(lock_);
    return rules_->GetSessionFloatArray(sessionID_, name);
}

std::vector<double> TGameSession::GetRuleDoubleArrayDef(std::string_view name,
                                                        const std::vector<double>& defaultValue) {
    TGuard guard(lock_);
    return rules_->SessionExists(sessionID_, name) ? rules_->GetSessionFloatArray(sessionID_, name)
                                                   : defaultValue;
}

void TGameSession::SetRuleDoubleArray(std::string_view name, const std::vector<double>& value) {
    TGuard guard(lock_);
    rules_->SetSessionFloatArray(sessionID_, name, value);
}

// The typed rules call the generic operations through the virtual table, so that a subclass's override
// of those applies to them too.

double TGameSession::GetInitialCredit() {
    TGuard guard(lock_);
    return GetRuleDouble("InitialCredit");
}

// Affects only players that AddPlayer seats afterwards, since it copies the rule into the new
// player; the credit of those already seated stays as it is.
void TGameSession::SetInitialCredit(double value) {
    TGuard guard(lock_);
    SetRuleDouble("InitialCredit", value);
}

// The fallback is only returned and not stored, so HasRule still reports "MaxPlayers" as missing
// until it is set.
int32_t TGameSession::GetMaxPlayers() {
    TGuard guard(lock_);
    return GetRuleIntegerDef("MaxPlayers", DefaultMaxPlayers);
}

// With four players seated, a request for 2 stores 4, so nobody is put out and AddPlayer refuses
// the next one. The raised value is what stays stored: when players leave later, the limit does
// not fall back to 2. Count and store share one lock, so no player can be seated between them.
void TGameSession::SetMaxPlayers(int32_t value) {
    TGuard guard(lock_);
    // Never below the players already seated.
    SetRuleInteger("MaxPlayers", std::max(value, GetPlayerCount()));
}

double TGameSession::GetTownConnectionBonus() {
    TGuard guard(lock_);
    return GetRuleDouble("TownConnectionBonus");
}

void TGameSession::SetTownConnectionBonus(double value) {
    TGuard guard(lock_);
    SetRuleDouble("TownConnectionBonus", value);
}

// ---------------------------------------------------------------------------------------------------
// Player state: each accessor forwards to the seated player; an id not seated reads as the empty value
// and is not written.

TClientID TGameSession::GetPlayerConnectedClient(TPlayerID playerID) {
    TReadGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr ? player->GetConnectedClient() : 0;
}

void TGameSession::SetPlayerConnectedClient(TPlayerID playerID, TClientID clientID) {
    TGuard guard(lock_);
    TGamePlayer* player = FindPlayer(playerID);
    if (player == nullptr) return;
    // The old client must be read before it is overwritten, as the index needs both ends of the
    // change. Setting the client that already holds the seat reports nothing.
    const TClientID before = player->GetConnectedClient();
    player->SetConnectedClient(clientID);
    ReportHolder(before, player->GetConnectedClient());
}

std::string TGameSession::GetPlayerName(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr ? player->GetPlayerName() : std::string();
}

void TGameSession::SetPlayerName(TPlayerID playerID, std::string_view value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetPlayerName(std::string(value));
}

uint32_t TGameSession::GetPlayerColor1(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr ? player->GetPlayerColor1() : NoPlayerColor;
}

void TGameSession::SetPlayerColor1(TPlayerID playerID, uint32_t value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetPlayerColor1(value);
}

uint32_t TGameSession::GetPlayerColor2(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr ? player->GetPlayerColor2() : NoPlayerColor;
}

void TGameSession::SetPlayerColor2(TPlayerID playerID, uint32_t value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetPlayerColor2(value);
}

double TGameSession::GetPlayerCredit(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr ? player->GetPlayerCredit() : 0.0;
}

void TGameSession::SetPlayerCredit(TPlayerID playerID, double value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetPlayerCredit(value);
}

// The owner's amounts go through the virtual per-player operations, so a subclass's override of those
// sees every change made here.

double TGameSession::GetOwnerCredit(const TPlayer& owner) {
    TGuard guard(lock_);
    if (!HasPlayer(owner.A)) return 0.0;
    double credit = GetPlayerCredit(owner.A);
    if (owner.Count() > 1 && HasPlayer(owner.B)) credit += GetPlayerCredit(owner.B);
    return credit;
}

// Sets the total for a single player or a venture, where each partner takes half of the change and
// not half of the total, so the gap between them stays. With A at 100, B at 50 and a new total of
// 200, the change is 50 and they end at 125 and 75.
void TGameSession::SetOwnerCredit(const TPlayer& owner, double value) {
    TGuard guard(lock_);
    const int32_t count = owner.Count();
    if (count == 0) return;
    // A venture whose partner is not seated is player A alone: half of the change would be lost otherwise.
    if (count == 1 || !HasPlayer(owner.B)) {
        SetPlayerCredit(owner.A, value);
        return;
    }
    // The difference must be fixed before the first write; worked out after A had been changed, it
    // would already contain A's half.
    const double difference = value - GetOwnerCredit(owner);
    SetPlayerCredit(owner.A, GetPlayerCredit(owner.A) + difference * 0.5);
    SetPlayerCredit(owner.B, GetPlayerCredit(owner.B) + difference * 0.5);
}

uint32_t TGameSession::GetPlayerFlags(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr ? player->GetFlags() : 0;
}

void TGameSession::SetPlayerFlags(TPlayerID playerID, uint32_t value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetFlags(value);
}

bool TGameSession::IsPlayerTurnStarted(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr && player->IsTurnStarted();
}

void TGameSession::SetPlayerTurnStarted(TPlayerID playerID, bool value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetTurnStarted(value);
}

// An id that is not seated reads as false here and in IsPlayerTurnStarted, so "not finished" alone
// does not show that a turn is under way.
bool TGameSession::IsPlayerTurnFinished(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr && player->IsTurnFinished();
}

void TGameSession::SetPlayerTurnFinished(TPlayerID playerID, bool value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetTurnFinished(value);
}

TDateTime TGameSession::GetPlayerActivationTime(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr ? player->GetActivationTimestamp() : 0.0;
}

void TGameSession::SetPlayerActivationTime(TPlayerID playerID, TDateTime value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetActivationTimestamp(value);
}

// An exception among the player reads: an id that is not seated counts as failed, so callers that
// skip failed players skip missing ones too.
bool TGameSession::HasPlayerFailed(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player == nullptr || player->HasFailures();
}

void TGameSession::SetPlayerFailed(TPlayerID playerID, bool value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetFailed(value);
}

// Gives 0 for an id that is not seated, although HasPlayerFailed answers true for it, so one
// cannot be derived from the other.
uint32_t TGameSession::GetPlayerFailureCount(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr ? player->GetFailureCount() : 0;
}

void TGameSession::SetPlayerFailureCount(TPlayerID playerID, uint32_t value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetFailureCount(value);
}

double TGameSession::GetPlayerBuildingAllowance(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr ? player->GetBuildingAllowance() : 0.0;
}

void TGameSession::SetPlayerBuildingAllowance(TPlayerID playerID, double value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetBuildingAllowance(value);
}

double TGameSession::GetOwnerBuildingAllowance(const TPlayer& owner) {
    TGuard guard(lock_);
    double allowance = GetPlayerBuildingAllowance(owner.A);
    if (owner.Count() == 2) allowance += GetPlayerBuildingAllowance(owner.B);
    return allowance;
}

void TGameSession::SetOwnerBuildingAllowance(const TPlayer& owner, double value) {
    TGuard guard(lock_);
    const int32_t count = owner.Count();
    if (count == 0) return;
    // As with the credit: a venture whose partner is not seated is player A alone.
    if (count == 1 || !HasPlayer(owner.B)) {
        SetPlayerBuildingAllowance(owner.A, value);
        return;
    }
    // Splits the change as SetOwnerCredit does: with A at 30, B at 10 and a new total of 60, the
    // change is 20 and they end at 40 and 20.
    const double difference = value - GetOwnerBuildingAllowance(owner);
    SetPlayerBuildingAllowance(owner.A, GetPlayerBuildingAllowance(owner.A) + difference * 0.5);
    SetPlayerBuildingAllowance(owner.B, GetPlayerBuildingAllowance(owner.B) + difference * 0.5);
}

bool TGameSession::IsPlayerModified(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr && player->IsModified();
}

void TGameSession::SetPlayerModified(TPlayerID playerID, bool value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetModified(value);
}

// Reading and clearing under one lock keeps a change made by another thread from slipping in
// between and being wiped unseen. An id that is not seated gives false, and the clearing then does
// nothing.
bool TGameSession::TestAndClearPlayerModified(TPlayerID playerID) {
    TGuard guard(lock_);
    const bool modified = IsPlayerModified(playerID);
    SetPlayerModified(playerID, false);
    return modified;
}

TTerminal TGameSession::GetPlayerStartTerminal(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr ? player->GetStartTerminal() : TTerminal();
}

void TGameSession::SetPlayerStartTerminal(TPlayerID playerID, const TTerminal& value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetStartTerminal(value);
}

TTerminal TGameSession::GetPlayerEndTerminal(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr ? player->GetEndTerminal() : TTerminal();
}

void TGameSession::SetPlayerEndTerminal(TPlayerID playerID, const TTerminal& value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetEndTerminal(value);
}

TTerminal TGameSession::GetPlayerPreviousEndTerminal(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr ? player->GetPreviousEndTerminal() : TTerminal();
}

void TGameSession::SetPlayerPreviousEndTerminal(TPlayerID playerID, const TTerminal& value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetPreviousEndTerminal(value);
}

// The permission reads from here on answer false for an id that is not seated, so a player who has
// left may do nothing.
bool TGameSession::CanPlayerRollDice(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr && player->MayRollDice();
}

void TGameSession::SetCanPlayerRollDice(TPlayerID playerID, bool value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetMayRollDice(value);
}

bool TGameSession::CanPlayerBuild(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr && player->MayBuild();
}

void TGameSession::SetCanPlayerBuild(TPlayerID playerID, bool value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetMayBuild(value);
}

bool TGameSession::CanPlayerEndTurn(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr && player->MayFinishTurn();
}

void TGameSession::SetCanPlayerEndTurn(TPlayerID playerID, bool value) {
    TGuard guard(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetMayFinishTurn(value);
}

bool TGameSession::CanPlayerChooseTerminal(TPlayerID playerID) {
    TGuard guard(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr && player->MayDrawTerminals();
}

// ---------------------------------------------------------------------------------------------------
// Route searches: only the rules engine's session can search; the client's cached session never does.

TIterator<TTrackSegment> TGameSession::FindTerminalRoute(const TTerminal&, const TTerminal&) {
    AbstractMethodCalled();
}

TTrackSegment TGameSession::GetTerminalRouteFirstSegment(const TTerminal&, const TTerminal&, int32_t) {
    AbstractMethodCalled();
}

TIterator<TTrackSegment> TGameSession::FindOwnerRoute(const TPlayer&, TTileID, TTileID) {
    AbstractMethodCalled();
}

TTrackSegment TGameSession::GetOwnerRouteFirstSegment(const TPlayer&, TTileID, TTileID, int32_t) {
    AbstractMethodCalled();
}

TIterator<TTrackSegment> TGameSession::FindPlayerRoute(const TPlayer&, const TTerminal&, const TTerminal&) {
    AbstractMethodCalled();
}

TTrackSegment TGameSession::GetPlayerRouteFirstSegment(const TPlayer&, TTileID, TTileID, int32_t) {
    AbstractMethodCalled();
}

double TGameSession::GetPlayerRouteCost(const TPlayer&, const TTerminal&, const TTerminal&) {
    AbstractMethodCalled();
}

TIterator<TTileID> TGameSession::GetOwnerRouteTiles(const TPlayer&, TTileID, uint32_t) {
    AbstractMethodCalled();
}

TIterator<TTileID> TGameSession::GetOwnerRouteTilesUnbounded(const TPlayer&, TTileID, uint32_t) {
    AbstractMethodCalled();
}

TIterator<TTrackSegment> TGameSession::FindOwnerPath(const TPlayer&, const TTrackSegment&, uint32_t) {
    AbstractMethodCalled();
}

TIterator<TTrackSegment> TGameSession::FindOwnerPathUnbounded(const TPlayer&, const TTrackSegment&,
                                                              uint32_t) {
    AbstractMethodCalled();
}

// ---------------------------------------------------------------------------------------------------
// Use reference

TSessionUseReference::TSessionUseReference(TGameSession* session) : session_(session) {
    // Null is accepted and gives an empty reference, whose release does nothing.
    if (session_ != nullptr) session_->BeginUse();
}

// Takes over a use that the caller has already counted with BeginUse: nothing is counted here, yet
// the reference will call EndUse when it ends. Adopting a session without such a use would drive
// the count too low and let WaitUntilUnused return while someone still works with the session.
TSessionUseReference TSessionUseReference::Adopt(TGameSession* session) {
    TSessionUseReference reference;
    reference.session_ = session;
    return reference;
}

TSessionUseReference::~TSessionUseReference() {
    Release();
}

// Leaves the source empty, so that the one counted use is ended once and not by both objects.
TSessionUseReference::TSessionUseReference(TSessionUseReference&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)) {}

TSessionUseReference& TSessionUseReference::operator=(TSessionUseReference&& other) noexcept {
    // Without this test a self-move would release the use and leave the reference empty.
    if (this != &other) {
        // The use held so far ends before the new one is taken over; from then on the earlier
        // session may be destroyed by its waiting owner.
        Release();
        session_ = std::exchange(other.session_, nullptr);
    }
    return *this;
}

// Can be called repeatedly, because the pointer is emptied before EndUse runs and a second call
// finds null. After EndUse the session may already be gone, so nothing may reach it through this
// reference any more.
void TSessionUseReference::Release() {
    if (session_ != nullptr) std::exchange(session_, nullptr)->EndUse();
}

} // namespace tolvane
