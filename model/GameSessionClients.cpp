// The clients that watch a session, the per-player flags held for the game, and the players' options.

#include "model/GameSession.h"

#include <vector>

namespace tolvane {

// ---- Clients

bool TGameSession::HasClient(TClientID clientID) {
    // The lock is held over the whole lookup, so the answer is true for that moment only. Another
    // thread may call SetClient as soon as this returns.
    std::lock_guard<TSessionLock> lock(lock_);
    return clients_.count(clientID) != 0;
}

// One call serves both ways: true inserts the id and false erases it. Erasing an id that is not in
// clients_ changes nothing, so a caller may clear a client without asking HasClient first.
void TGameSession::SetClient(TClientID clientID, bool value) {
    std::lock_guard<TSessionLock> lock(lock_);
    if (value)
        clients_.insert(clientID);
    else
        clients_.erase(clientID);
}

// The ids are copied into a vector while the lock is held, so the iterator walks a snapshot. A
// later SetClient neither disturbs the walk nor shows up in it.
TIterator<TClientID> TGameSession::GetClientIDs() {
    std::lock_guard<TSessionLock> lock(lock_);
    return TIterator<TClientID>(std::vector<TClientID>(clients_.begin(), clients_.end()));
}

// ---- Player flags

bool TGameSession::IsPlayerActive(TPlayerID playerID) {
    // FindPlayer gives null for an id it cannot resolve, and the null test turns that into false.
    // The caller therefore cannot tell an unknown player from an inactive one. The pointer is used
    // only while the lock is held.
    std::lock_guard<TSessionLock> lock(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr && player->IsActivePlayer();
}

// An id without a player is ignored: no player is created and nothing is reported, so the flag
// still reads false afterwards.
void TGameSession::SetPlayerActive(TPlayerID playerID, bool value) {
    std::lock_guard<TSessionLock> lock(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetActivePlayer(value);
}

bool TGameSession::IsPlayerAI(TPlayerID playerID) {
    std::lock_guard<TSessionLock> lock(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr && player->IsAI();
}

void TGameSession::SetPlayerAI(TPlayerID playerID, bool value) {
    std::lock_guard<TSessionLock> lock(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetAI(value);
}

bool TGameSession::IsPlayerBusy(TPlayerID playerID) {
    std::lock_guard<TSessionLock> lock(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr && player->IsBusy();
}

void TGameSession::SetPlayerBusy(TPlayerID playerID, bool value) {
    std::lock_guard<TSessionLock> lock(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetBusy(value);
}

// ---- Player options: kept in the rules' store under the player's id, seated or not.

TStringIterator TGameSession::GetPlayerOptionNames(TPlayerID playerID) {
    // The id goes straight to rules_ without a FindPlayer test, unlike the flags above. The
    // pointer is not tested either, so rules_ must be set before any of the option methods is
    // called.
    std::lock_guard<TSessionLock> lock(lock_);
    return rules_->GetPlayerNames(playerID);
}

bool TGameSession::HasPlayerOption(TPlayerID playerID, std::string_view name) {
    std::lock_guard<TSessionLock> lock(lock_);
    return rules_->PlayerExists(playerID, name);
}

std::string TGameSession::GetPlayerOptionString(TPlayerID playerID, std::string_view name) {
    std::lock_guard<TSessionLock> lock(lock_);
    return rules_->GetPlayerString(playerID, name);
}

void TGameSession::SetPlayerOptionString(TPlayerID playerID, std::string_view name, std::string_view value) {
    std::lock_guard<TSessionLock> lock(lock_);
    rules_->SetPlayerString(playerID, name, value);
}

bool TGameSession::GetPlayerOptionBoolean(TPlayerID playerID, std::string_view name) {
    std::lock_guard<TSessionLock> lock(lock_);
    return rules_->GetPlayerBoolean(playerID, name);
}

void TGameSession::SetPlayerOptionBoolean(TPlayerID playerID, std::string_view name, bool value) {
    std::lock_guard<TSessionLock> lock(lock_);
    rules_->SetPlayerBoolean(playerID, name, value);
}

int32_t TGameSession::GetPlayerOptionInteger(TPlayerID playerID, std::string_view name) {
    std::lock_guard<TSessionLock> lock(lock_);
    return rules_->GetPlayerInteger(playerID, name);
}

void TGameSession::SetPlayerOptionInteger(TPlayerID playerID, std::string_view name, int32_t value) {
    std::lock_guard<TSessionLock> lock(lock_);
    rules_->SetPlayerInteger(playerID, name, value);
}

// The store names this type Float. The getter and the setter must keep to the same pair of
// accessors so that both address the same kind of option.
double TGameSession::GetPlayerOptionDouble(TPlayerID playerID, std::string_view name) {
    std::lock_guard<TSessionLock> lock(lock_);
    return rules_->GetPlayerFloat(playerID, name);
}

void TGameSession::SetPlayerOptionDouble(TPlayerID playerID, std::string_view name, double value) {
    std::lock_guard<TSessionLock> lock(lock_);
    rules_->SetPlayerFloat(playerID, name, value);
}

std::string TGameSession::GetPlayerOptionsJSON(TPlayerID playerID) {
    std::lock_guard<TSessionLock> lock(lock_);
    return rules_->PlayerToJson(playerID);
}

// The whole text is handed over under one lock, so another thread that reads options through the
// session cannot see it half applied.
void TGameSession::SetPlayerOptionsJSON(TPlayerID playerID, std::string_view text) {
    std::lock_guard<TSessionLock> lock(lock_);
    rules_->PlayerFromJson(playerID, text);
}

TStringIterator TGameSession::GetModifiedPlayerOptionNames(TPlayerID playerID, TDateTime since) {
    std::lock_guard<TSessionLock> lock(lock_);
    return rules_->GetModifiedPlayerNames(playerID, since);
}

} // namespace tolvane
