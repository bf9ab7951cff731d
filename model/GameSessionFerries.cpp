// The session's ferry-owner table and its joint-venture accessors.

#include "model/GameSession.h"

#include <vector>

namespace tolvane {
namespace {

// Reservations and real owners share ferries_, and this marker is what tells them apart. A query
// about ownership has to exclude entries that pass this test, or a mere reservation would count as
// an owned line.
bool IsReservation(const TPlayer& owner) {
    return owner.B == ReservedFerryOwner;
}

} // namespace

// Returns the entry as stored, so a reserved line yields its reservation. A caller that wants real
// owners only must ask IsFerryOwned as well.
TPlayer TGameSession::GetFerryOwner(const TFerryKey& line) {
    std::lock_guard<TSessionLock> lock(lock_);
    // find is used because operator[] would insert an empty entry for an unknown line, and
    // IsFerryOwned would then report that line as owned.
    const auto found = ferries_.find(line);
    return found == ferries_.end() ? TPlayer() : found->second;
}

void TGameSession::SetFerryOwner(const TFerryKey& line, const TPlayer& owner) {
    std::lock_guard<TSessionLock> lock(lock_);
    // An owner that counts no players clears the line, so no empty owner is stored here.
    // AsExclusive is applied before storing because the Matches calls below rely on exclusive
    // entries.
    if (owner.Count() != 0)
        ferries_[line] = owner.AsExclusive();
    else
        ferries_.erase(line);
}

bool TGameSession::IsFerryOwned(const TFerryKey& line) {
    std::lock_guard<TSessionLock> lock(lock_);
    const auto found = ferries_.find(line);
    return found != ferries_.end() && !IsReservation(found->second);
}

bool TGameSession::IsFerryReserved(const TFerryKey& line) {
    std::lock_guard<TSessionLock> lock(lock_);
    const auto found = ferries_.find(line);
    return found != ferries_.end() && IsReservation(found->second);
}

// The stored owner is the selector: it is always exclusive, so any owner or selector may be asked for.
bool TGameSession::IsFerryOwnedBy(const TPlayer& owner, const TFerryKey& line) {
    std::lock_guard<TSessionLock> lock(lock_);
    const auto found = ferries_.find(line);
    return found != ferries_.end() && found->second.Matches(owner) && !IsReservation(found->second);
}

// Setting replaces whatever the line holds, be it a reservation or another owner, without a check.
// SetFerryReserved is the careful one.
void TGameSession::SetOwnerFerryLine(const TPlayer& owner, const TFerryKey& line, bool value) {
    std::lock_guard<TSessionLock> lock(lock_);
    if (value) {
        SetFerryOwner(line, owner);
        return;
    }
    const auto found = ferries_.find(line);
    // Clearing takes effect only if the stored entry matches the given owner, so one owner cannot
    // clear a line that has since gone to another.
    if (found != ferries_.end() && found->second.Matches(owner)) ferries_.erase(found);
}

bool TGameSession::IsFerryReservedBy(TPlayerID playerID, const TFerryKey& line) {
    std::lock_guard<TSessionLock> lock(lock_);
    const auto found = ferries_.find(line);
    return found != ferries_.end() && found->second.Matches(TPlayer(playerID, ReservedFerryOwner));
}

// If player 1 reserves a free line and player 2 then reserves it, the entry becomes player 2's. A
// later call by player 1 with false finds no reservation of its own and changes nothing.
void TGameSession::SetFerryReserved(TPlayerID playerID, const TFerryKey& line, bool value) {
    std::lock_guard<TSessionLock> lock(lock_);
    if (value) {
        // Another player's reservation gives way; an owned line does not.
        if (!IsFerryOwned(line)) SetFerryOwner(line, TPlayer(playerID, ReservedFerryOwner));
    } else if (IsFerryReservedBy(playerID, line)) {
        ferries_.erase(line);
    }
}

bool TGameSession::HasPlayerFerry(TPlayerID playerID) {
    std::lock_guard<TSessionLock> lock(lock_);
    // Walks the whole table, since it is keyed by line and not by player, and stops at the first
    // owned line.
    for (const auto& [line, owner] : ferries_)
        if (owner.Contains(playerID) && !IsReservation(owner)) return true;
    return false;
}

// Reads ferries_ itself, so it works without a map and also lists lines the map does not have. The
// two methods below go by the map's list instead.
TIterator<TFerryKey> TGameSession::GetPlayerFerryLines(TPlayerID playerID) {
    std::lock_guard<TSessionLock> lock(lock_);
    std::vector<TFerryKey> lines;
    for (const auto& [line, owner] : ferries_)
        if (owner.Contains(playerID) && !IsReservation(owner)) lines.push_back(line);
    return TIterator<TFerryKey>(std::move(lines));
}

TIterator<TFerryKey> TGameSession::GetPlayerFerryLinesAtPort(TPlayerID playerID, TTileID portTileID) {
    std::lock_guard<TSessionLock> lock(lock_);
    std::vector<TFerryKey> lines;
    if (map_ != nullptr) {
        // IsFerryOwnedBy takes an owner or a selector, so the player's id is first turned into one
        // with CreateAny.
        const TPlayer player = TPlayer::CreateAny(playerID);
        for (const TFerryKey& line : map_->GetFerries())
            if (IsFerryOwnedBy(player, line) && map_->FerryHasTile(line, portTileID)) lines.push_back(line);
    }
    return TIterator<TFerryKey>(std::move(lines));
}

TIterator<TFerryKey> TGameSession::GetPlayerReservedFerryLines(TPlayerID playerID) {
    std::lock_guard<TSessionLock> lock(lock_);
    std::vector<TFerryKey> lines;
    // Goes through the map's ferries, so the result follows the map's order, and without a map it
    // is empty even if reservations are stored.
    if (map_ != nullptr)
        for (const TFerryKey& line : map_->GetFerries())
            if (IsFerryReservedBy(playerID, line)) lines.push_back(line);
    return TIterator<TFerryKey>(std::move(lines));
}

bool TGameSession::IsPlayerJointVenturePartner(TPlayerID playerID, TPlayerID otherID) {
    std::lock_guard<TSessionLock> lock(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr && player->IsJointVenturePartner(otherID);
}

// Only playerID is looked up. otherID is passed on without a check that such a player exists, and
// an unknown playerID makes the call do nothing.
void TGameSession::SetPlayerJointVenturePartner(TPlayerID playerID, TPlayerID otherID, bool value) {
    std::lock_guard<TSessionLock> lock(lock_);
    if (TGamePlayer* player = FindPlayer(playerID)) player->SetJointVenturePartner(otherID, value);
}

// Gives 0 both for a player without joint ventures and for an id that has no player.
int32_t TGameSession::GetPlayerJointVentureCount(TPlayerID playerID) {
    std::lock_guard<TSessionLock> lock(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    return player != nullptr ? player->GetJointVentureCount() : 0;
}

TIterator<TPlayerID> TGameSession::GetPlayerJointVenturePartners(TPlayerID playerID) {
    std::lock_guard<TSessionLock> lock(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    // An unknown player gets an empty iterator, so callers can loop over the result without a test
    // of their own.
    return player != nullptr ? player->GetJointVenturePartners()
                             : TIterator<TPlayerID>(std::vector<TPlayerID>());
}

} // namespace tolvane
