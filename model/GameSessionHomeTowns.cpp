// The session's home towns: loading them from the rules, the start segments of players without track,
// and the towns in the order in which the network reached them.

#include "model/GameSession.h"

#include "base/Format.h"
#include "model/PriorityList.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace tolvane {

// Collects the player count, both rule texts and whether the per-count rule is set into one source
// value, and writes to homeTowns_ when it differs from the source of the last load. The rules are
// read under lock_ and the comparison is made under homeTownsLock_, taken second. Callers that
// hold lock_ enter here and lock it again, so lock_ must allow nested locking by one thread.
void TGameSession::LoadHomeTowns() {
    std::lock_guard<TSessionLock> lock(lock_);
    const auto playerCount = static_cast<uint32_t>(GetPlayerCount());
    // With four players the rule is called "HomeTowns4".
    const std::string name = Format("HomeTowns%0:d", {playerCount});
    const bool ownRule = IsRuleTextSet(name);
    // The general text is part of the source even when a per-count rule is set, because the
    // fallback below may use it: a change to either text has to cause a new load. The flag keeps a
    // rule set to an empty text apart from one that is not set.
    THomeTownsSource source{playerCount, ownRule, ownRule ? GetRuleString(name) : std::string(),
                            GetRuleString("HomeTowns")};
    // Readers of the session load them side by side: the same texts are not written again.
    std::lock_guard loading(homeTownsLock_);
    // After ForgetHomeTownsSource there is no remembered source, which equals nothing, so the load
    // goes ahead.
    if (homeTownsSource_ == source) return;
    const auto& [count, own, ownText, generalText] = source;
    if (own) {
        // The text has to be stored before the check below, since it is homeTowns_ that turns it
        // into numbers.
        homeTowns_->SetHomeTownsText(count, ownText);
        // A per-count rule that names no home town leaves the general rule in charge. Items that are
        // no tile number read as tnNone, which is no town: such a text names none.
        if (CountTileNumbers(homeTowns_->GetHomeTownNumbers(count)) == 0)
            homeTowns_->SetHomeTownsText(count, generalText);
    } else {
        homeTowns_->SetHomeTownsText(count, generalText);
    }
    // Moved from last, because the names bound above refer into source.
    homeTownsSource_ = std::move(source);
}

// Makes the next LoadHomeTowns write the rule texts again even if no rule has changed.
void TGameSession::ForgetHomeTownsSource() const {
    std::lock_guard loading(homeTownsLock_);
    homeTownsSource_.reset();
}

// A number that stands on several tiles yields one terminal per tile. The result is moved into the
// iterator, so it does not depend on the lock once this returns. Without a map it is empty.
TIterator<TTerminal> TGameSession::GetHomeTownTerminals() {
    std::lock_guard<TSessionLock> lock(lock_);
    std::vector<TTerminal> terminals;
    if (map_ == nullptr) return TIterator<TTerminal>(std::move(terminals));
    LoadHomeTowns();
    const auto playerCount = static_cast<uint32_t>(GetPlayerCount());
    for (const TTileNumber number : homeTowns_->GetHomeTownNumbers(playerCount))
        for (const TTileID tileID : map_->GetTilesWithNumber(number)) {
            // A number listed twice in the rule would otherwise give its tiles twice. The linear
            // search keeps the order of the rule.
            const TTerminal terminal(number, tileID);
            if (std::find(terminals.begin(), terminals.end(), terminal) == terminals.end())
                terminals.push_back(terminal);
        }
    return TIterator<TTerminal>(std::move(terminals));
}

// Compares the tile alone, whatever number made it a home town. The whole terminal list is built
// for each call.
bool TGameSession::IsHomeTownTerminal(TTileID tileID) {
    std::lock_guard<TSessionLock> lock(lock_);
    for (const TTerminal& terminal : GetHomeTownTerminals())
        if (terminal.TileID == tileID) return true;
    return false;
}

void TGameSession::SetHomeTownTile(TTileID tileID, bool value) {
    std::lock_guard<TSessionLock> lock(lock_);
    if (map_ == nullptr) return;
    const auto playerCount = static_cast<uint32_t>(GetPlayerCount());
    for (const TTileNumber number : map_->GetTileNumbers(tileID))
        homeTowns_->SetHomeTown(number, playerCount, value);
    // The change went straight into homeTowns_, so the remembered source no longer describes its
    // content.
    ForgetHomeTownsSource();
}

// One matching number on the tile is enough. This reads homeTowns_ as it stands, without loading
// the rules; CheckHomeTownSegment has them loaded by asking IsHomeTownTerminal first.
bool TGameSession::GetTileLeaveInDifferentDirections(TTileID tileID) {
    std::lock_guard<TSessionLock> lock(lock_);
    if (map_ == nullptr) return false;
    const auto playerCount = static_cast<uint32_t>(GetPlayerCount());
    for (const TTileNumber number : map_->GetTileNumbers(tileID))
        if (homeTowns_->GetLeaveInDifferentDirections(number, playerCount)) return true;
    return false;
}

void TGameSession::SetTileLeaveInDifferentDirections(TTileID tileID, bool value) {
    std::lock_guard<TSessionLock> lock(lock_);
    if (map_ == nullptr) return;
    const auto playerCount = static_cast<uint32_t>(GetPlayerCount());
    for (const TTileNumber number : map_->GetTileNumbers(tileID))
        homeTowns_->SetLeaveInDifferentDirections(number, playerCount, value);
    ForgetHomeTownsSource();
}

TIterator<TTrackSegment> TGameSession::GetHomeTownStartSegments(TPlayerID playerID) {
    std::lock_guard<TSessionLock> lock(lock_);
    std::vector<TTrackSegment> segments;
    // MoveNext on a fresh iterator tells whether there is a first item: a player who owns track
    // gets no start segments.
    if (map_ == nullptr || GetOwnerTrackSegments(TPlayer::CreateAny(playerID)).MoveNext())
        return TIterator<TTrackSegment>(std::move(segments));
    LoadHomeTowns();
    const auto playerCount = static_cast<uint32_t>(GetPlayerCount());
    for (const TTileNumber number : homeTowns_->GetHomeTownNumbers(playerCount)) {
        const bool differentDirections = homeTowns_->GetLeaveInDifferentDirections(number, playerCount);
        const uint32_t usageLimit = homeTowns_->GetUsageLimit(number, playerCount);
        for (const TTileID tileID : map_->GetTilesWithNumber(number)) {
            const std::vector<TPlayerID> owners = GetTrackOwnerIDsAtTile(tileID).TakeRest();
            // The set counts a player once however many segments it has here. With a limit of 2,
            // owners 1, 1, 2 close the town, while 1, 1 leave it open.
            const std::set<TPlayerID> users(owners.begin(), owners.end());
            if (users.size() >= usageLimit) continue;
            // Relies on the map directions from mdLeft to mdBottomRight having consecutive values.
            for (int32_t side = mdLeft; side <= mdBottomRight; ++side) {
                const TTrackDirection direction = ToOutboundTrackDirection(static_cast<TMapDirection>(side));
                if (differentDirections && GetTrackOwnerIDsAtTileSide(tileID, direction).MoveNext()) continue;
                segments.push_back(MakeSegment(tileID, direction));
            }
        }
    }
    return TIterator<TTrackSegment>(std::move(segments));
}

bool TGameSession::CheckHomeTownSegment(const TPlayer& owner, const TTrackSegment& segment) {
    std::lock_guard<TSessionLock> lock(lock_);
    const TTileID tileID = segment.TileID;
    if (IsHomeTownTerminal(tileID) && IsTileBuiltBy(TPlayer::CreateAny(owner.A, owner.B), tileID) &&
        GetTileLeaveInDifferentDirections(tileID)) {
        // A player who began here in this very turn may not add a second direction yet ...
        const uint32_t firstTurn =
            GetTileTrackTurn(TPlayer::CreateAny(owner.A), GetPlayerFirstTrackTile(owner.A));
        // The stamp is compared with the sum of the turn counters: a stamp of 7 blocks while the
        // total is 7 and no longer once one player's counter has gone up.
        if (firstTurn == GetTotalTurns()) return false;
        // ... nor while another player still has to choose where to start.
        for (const TPlayerID playerID : GetPlayerIDs())
            if (!GetOwnerTrackSegments(TPlayer::CreateAny(playerID)).MoveNext()) return false;
    }
    // An infinite or undefined terrain cost means that the segment cannot be built.
    return std::isfinite(GetSegmentTerrainCost(segment));
}

TTileID TGameSession::GetPlayerFirstTrackTile(TPlayerID playerID) {
    std::lock_guard<TSessionLock> lock(lock_);
    return FirstItem(GetOwnerTrackSegments(TPlayer::CreateAny(playerID))).TileID;
}

TIterator<TTileID> TGameSession::GetConnectedTownsByTurn() {
    std::lock_guard<TSessionLock> lock(lock_);
    std::vector<TTileID> towns;
    if (map_ == nullptr) return TIterator<TTileID>(std::move(towns));
    TPriorityList<uint32_t, TTileID> byTurn;
    // Several towns can share an earliest turn, so equal keys must be accepted or towns would be
    // missing from the result.
    byTurn.SetDuplicates(dupAccept);
    for (const TTileID tileID : map_->GetAllTownTiles())
        if (IsTileConnected(tileID)) byTurn.Add(GetEarliestTurnAtTile(tileID), tileID);
    for (const auto& item : byTurn)
        towns.push_back(item.Value);
    return TIterator<TTileID>(std::move(towns));
}

} // namespace tolvane
