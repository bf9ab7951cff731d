/*
 * Answers and changes the client's session and player state by player id, on top of TGameSession.
 * Simple per-player calls go through WithPlayer, which takes the session lock, looks the player up
 * and runs a small function on it, so a player's own lock is taken inside the session's. SetMap
 * calls ClearTracks while it holds the session lock, so that lock must let its holder in again.
 * Newly built track goes first to the base session and then to its owners' recent track; SetMap
 * puts kept track back without that second step.
 */
#include "client/net/CachedSession.h"

#include "base/Format.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

using TGuard = std::lock_guard<TSessionLock>;

// Highest player count for which GetHomeTownTerminals looks up home towns; a session with more
// players gets those of 6.
constexpr uint32_t MaxHomeTownPlayerCount = 6;

} // namespace

TCachedSession::TCachedSession(TSessionID sessionID, TClock clock)
    : TGameSession(sessionID, nullptr, std::move(clock)) {}

TCachedSession::~TCachedSession() = default;

// The cast gives null for a player that is not a TCachedPlayer, just as for a null pointer, so
// callers have one case to test. The pointer is for use under the lock the caller holds.
TCachedPlayer* TCachedSession::FindCachedPlayer(TPlayerID playerID) const {
    return dynamic_cast<TCachedPlayer*>(FindPlayer(playerID));
}

// The type of missing fixes the return type, which is why callers write 0u, 0.0F or TTileID{0}
// rather than a bare 0. The lock is held until fn has returned and its result is built, so fn may
// use the reference freely but must not keep it.
template <class R, class F>
R TCachedSession::WithPlayer(TPlayerID playerID, R missing, F fn) {
    TGuard guard(Lock());
    if (TCachedPlayer* player = FindCachedPlayer(playerID)) return fn(*player);
    return missing;
}

// The form for setters: with no fallback argument this overload is chosen, and an unknown player
// id makes the call do nothing.
template <class F>
void TCachedSession::WithPlayer(TPlayerID playerID, F fn) {
    TGuard guard(Lock());
    if (TCachedPlayer* player = FindCachedPlayer(playerID)) fn(*player);
}

void TCachedSession::ClearTracks() {
    TGuard guard(Lock());
    Track().Clear();
}

void TCachedSession::ClearRules() {
    TGuard guard(Lock());
    Rules().Clear();
}

bool TCachedSession::GetConnected() {
    TGuard guard(Lock());
    for (const TPlayerID playerID : GetPlayerIDs())
        if (const TCachedPlayer* player = FindCachedPlayer(playerID); player && player->IsConnected())
            return true;
    return false;
}

void TCachedSession::SetConnected(bool value) {
    if (value) return;
    TGuard guard(Lock());
    for (const TPlayerID playerID : GetPlayerIDs())
        if (TCachedPlayer* player = FindCachedPlayer(playerID)) player->SetConnected(false);
}

bool TCachedSession::IsPlayerConnected(TPlayerID playerID) {
    return WithPlayer(playerID, false, [](TCachedPlayer& player) { return player.IsConnected(); });
}

void TCachedSession::SetPlayerConnected(TPlayerID playerID, bool value) {
    WithPlayer(playerID, [&](TCachedPlayer& player) { player.SetConnected(value); });
}

bool TCachedSession::IsPlayerControlled(TPlayerID playerID) {
    return WithPlayer(playerID, false, [](TCachedPlayer& player) { return player.IsControlled(); });
}

void TCachedSession::SetPlayerControlled(TPlayerID playerID, bool value) {
    WithPlayer(playerID, [&](TCachedPlayer& player) { player.SetControlled(value); });
}

bool TCachedSession::IsPlayerInfoLoaded(TPlayerID playerID) {
    return WithPlayer(playerID, false, [](TCachedPlayer& player) { return player.IsInfoLoaded(); });
}

void TCachedSession::SetPlayerInfoLoaded(TPlayerID playerID, bool value) {
    WithPlayer(playerID, [&](TCachedPlayer& player) { player.SetInfoLoaded(value); });
}

uint32_t TCachedSession::GetSelectedTileCount(TPlayerID playerID) {
    return WithPlayer(playerID, 0u, [](TCachedPlayer& player) { return player.GetSelectedTileCount(); });
}

void TCachedSession::SetSelectedTileCount(TPlayerID playerID, uint32_t count) {
    WithPlayer(playerID, [&](TCachedPlayer& player) { player.SetSelectedTileCount(count); });
}

uint32_t TCachedSession::GetTargetTileCount(TPlayerID playerID) {
    return WithPlayer(playerID, 0u, [](TCachedPlayer& player) { return player.GetTargetTileCount(); });
}

void TCachedSession::SetTargetTileCount(TPlayerID playerID, uint32_t count) {
    WithPlayer(playerID, [&](TCachedPlayer& player) { player.SetTargetTileCount(count); });
}

// An unknown player gives an empty iterator, the same answer as a player without a plan.
TIterator<TTileID> TCachedSession::GetPlannedItineraryTiles(TPlayerID playerID) {
    return WithPlayer(playerID, TIterator<TTileID>(),
                      [](TCachedPlayer& player) { return player.GetPlannedItineraryTiles(); });
}

uint32_t TCachedSession::GetPlannedItineraryLength(TPlayerID playerID) {
    return WithPlayer(playerID, 0u, [](TCachedPlayer& player) { return player.GetPlannedItineraryLength(); });
}

void TCachedSession::SetPlannedItineraryLength(TPlayerID playerID, uint32_t length) {
    WithPlayer(playerID, [&](TCachedPlayer& player) { player.SetPlannedItineraryLength(length); });
}

uint32_t TCachedSession::GetPlannedItineraryCount(TPlayerID playerID) {
    return WithPlayer(playerID, 0u, [](TCachedPlayer& player) { return player.GetPlannedItineraryCount(); });
}

void TCachedSession::SetPlannedItineraryCount(TPlayerID playerID, uint32_t count) {
    WithPlayer(playerID, [&](TCachedPlayer& player) { player.SetPlannedItineraryCount(count); });
}

TTileID TCachedSession::GetPlannedItineraryTile(TPlayerID playerID, uint32_t index) {
    return WithPlayer(playerID, TTileID{0},
                      [&](TCachedPlayer& player) { return player.GetPlannedItineraryTile(index); });
}

void TCachedSession::SetPlannedItineraryTile(TPlayerID playerID, uint32_t index, TTileID tileID) {
    WithPlayer(playerID, [&](TCachedPlayer& player) { player.SetPlannedItineraryTile(index, tileID); });
}

bool TCachedSession::PlannedItineraryContains(TPlayerID playerID, TTileID tileID) {
    return WithPlayer(playerID, false,
                      [&](TCachedPlayer& player) { return player.PlannedItineraryContains(tileID); });
}

bool TCachedSession::IsTileSelected(TPlayerID playerID, TTileID tileID) {
    return WithPlayer(playerID, false, [&](TCachedPlayer& player) { return player.IsTileSelected(tileID); });
}

void TCachedSession::SetTileSelected(TPlayerID playerID, TTileID tileID, bool selected) {
    WithPlayer(playerID, [&](TCachedPlayer& player) { player.SetTileSelected(tileID, selected); });
}

bool TCachedSession::IsTargetTile(TPlayerID playerID, TTileID tileID) {
    return WithPlayer(playerID, false, [&](TCachedPlayer& player) { return player.IsTargetTile(tileID); });
}

void TCachedSession::SetTargetTile(TPlayerID playerID, TTileID tileID, bool target) {
    WithPlayer(playerID, [&](TCachedPlayer& player) { player.SetTargetTile(tileID, target); });
}

uint32_t TCachedSession::GetRecentTrackCount(TPlayerID playerID) {
    return WithPlayer(playerID, 0u, [](TCachedPlayer& player) { return player.GetRecentTrackCount(); });
}

void TCachedSession::SetRecentTrackCount(TPlayerID playerID, uint32_t count) {
    WithPlayer(playerID, [&](TCachedPlayer& player) { player.SetRecentTrackCount(count); });
}

TTileSegment TCachedSession::GetRecentTrackSegment(TPlayerID playerID, uint32_t index) {
    return WithPlayer(playerID, TTileSegment(),
                      [&](TCachedPlayer& player) { return player.GetRecentTrackSegment(index); });
}

void TCachedSession::SetRecentTrackSegment(TPlayerID playerID, uint32_t index, const TTileSegment& segment) {
    WithPlayer(playerID, [&](TCachedPlayer& player) { player.SetRecentTrackSegment(index, segment); });
}

// The player's itinerary count is in steps, one less than its items. With 5 items there are 4
// steps: positions -1 and 0 both give 4, position 3 gives 1, and position 4, the last item, gives
// 0.
int32_t TCachedSession::GetRemainingDistance(TPlayerID playerID) {
    TGuard guard(Lock());
    if (!IsRaceStarted() || HaveAllPlayersArrived()) return 0;
    const TCachedPlayer* player = FindCachedPlayer(playerID);
    if (!player) return 0;
    const int32_t position = player->GetTrainPosition();
    const int32_t steps = player->GetItineraryCount();
    // Position -1 has to be taken before the range test below, which would turn it into 0 although
    // the whole itinerary is still ahead.
    if (position == -1 && steps > 0) return steps;
    // Any other negative position, an empty itinerary and a train at or past the last item leave
    // no distance.
    if (position < 0 || position >= steps) return 0;
    return steps - position;
}

int32_t TCachedSession::GetPlayerStepsLeft(TPlayerID playerID) {
    TGuard guard(Lock());
    const int32_t left = TGameSession::GetPlayerStepsLeft(playerID);
    // The largest int32_t is passed on as it is, because adding 1 to it would overflow. Other
    // results grow by one: 3 from the base becomes 4.
    return left == std::numeric_limits<int32_t>::max() ? left : left + 1;
}

TTrackSegment TCachedSession::GetPlayerItineraryItemFrom(TPlayerID playerID, int32_t offset) {
    return WithPlayer(playerID, TTrackSegment(), [&](TCachedPlayer& player) {
        // The qualified call goes past the cached player's override, which answers steps. For 5
        // items it passes 5, not 4, and so keeps the last item within reach.
        return ItineraryItemFrom(player, player.TGamePlayer::GetItineraryCount(), offset);
    });
}

// Qualified for the same reason as in GetPlayerItineraryItemFrom: the plain virtual call would
// answer one less for an itinerary that has items.
int32_t TCachedSession::GetPlayerItineraryItemCount(TPlayerID playerID) {
    return WithPlayer(playerID, 0,
                      [](TCachedPlayer& player) { return player.TGamePlayer::GetItineraryCount(); });
}

TDateTime TCachedSession::GetRulesTime() {
    TGuard guard(Lock());
    return rulesTime_;
}

void TCachedSession::SetRulesTime(TDateTime time) {
    TGuard guard(Lock());
    rulesTime_ = time;
}

// Reads the flag word once and tests one bit; it takes no lock here, unlike PutSessionFlag.
bool TCachedSession::HasSessionFlag(uint32_t flag) {
    return (GetFlags() & flag) != 0;
}

// All session flags share one word, so the read and the write must happen under one lock, or a
// setter running at the same time could lose its bit. From 0x10000 (information loaded), setting
// FlagCanStart gives 0x50000, and clearing it again gives 0x10000.
void TCachedSession::PutSessionFlag(uint32_t flag, bool value) {
    TGuard guard(Lock());
    const uint32_t flags = GetFlags();
    SetFlags(value ? (flags | flag) : (flags & ~flag));
}

bool TCachedSession::IsInfoLoaded() {
    return HasSessionFlag(FlagInfoLoaded);
}

void TCachedSession::SetInfoLoaded(bool value) {
    PutSessionFlag(FlagInfoLoaded, value);
}

bool TCachedSession::IsExclusive() {
    return HasSessionFlag(FlagExclusive);
}

void TCachedSession::SetExclusive(bool value) {
    PutSessionFlag(FlagExclusive, value);
}

void TCachedSession::SetCanStart(bool value) {
    PutSessionFlag(FlagCanStart, value);
}

bool TCachedSession::IsRulesLoaded() {
    return HasSessionFlag(FlagRulesLoaded);
}

void TCachedSession::SetRulesLoaded(bool value) {
    PutSessionFlag(FlagRulesLoaded, value);
}

bool TCachedSession::IsOptionsPending() {
    return HasSessionFlag(FlagOptionsPending);
}

void TCachedSession::SetOptionsPending(bool value) {
    PutSessionFlag(FlagOptionsPending, value);
}

float TCachedSession::GetPlayerTrackWidth(TPlayerID playerID) {
    // Player 0 is answered before the lookup, which would otherwise yield the 0.0 of an unknown
    // player.
    if (playerID == 0) return UnownedTrackWidth;
    return WithPlayer(playerID, 0.0F, [](TCachedPlayer& player) { return player.GetTrackWidth(); });
}

void TCachedSession::SetPlayerTrackWidth(TPlayerID playerID, float width) {
    WithPlayer(playerID, [&](TCachedPlayer& player) { player.SetTrackWidth(width); });
}

TTileID TCachedSession::GetSelectedTile(TPlayerID playerID) {
    return WithPlayer(playerID, TTileID{0}, [](TCachedPlayer& player) { return player.GetSelectedTile(); });
}

void TCachedSession::SetSelectedTile(TPlayerID playerID, TTileID tileID) {
    WithPlayer(playerID, [&](TCachedPlayer& player) { player.SetSelectedTile(tileID); });
}

// The player hands out a copy, so the caller can walk the tiles after the lock is released and
// while the selection changes.
TIterator<TTileID> TCachedSession::GetSelectedTiles(TPlayerID playerID) {
    return WithPlayer(playerID, TIterator<TTileID>(),
                      [](TCachedPlayer& player) { return player.GetSelectedTiles(); });
}

TIterator<TTileID> TCachedSession::GetTargetTiles(TPlayerID playerID) {
    return WithPlayer(playerID, TIterator<TTileID>(),
                      [](TCachedPlayer& player) { return player.GetTargetTiles(); });
}

// The four town and special counts are stored as they are set; nothing in this class works them
// out from the track. Each accessor locks for itself, so two counts read one after the other may
// come from different updates.
uint16_t TCachedSession::GetUnconnectedTownCount() {
    TGuard guard(Lock());
    return unconnectedTownCount_;
}

void TCachedSession::SetUnconnectedTownCount(uint16_t value) {
    TGuard guard(Lock());
    unconnectedTownCount_ = value;
}

uint16_t TCachedSession::GetConnectedTownCount() {
    TGuard guard(Lock());
    return connectedTownCount_;
}

void TCachedSession::SetConnectedTownCount(uint16_t value) {
    TGuard guard(Lock());
    connectedTownCount_ = value;
}

uint16_t TCachedSession::GetUnconnectedSpecialCount() {
    TGuard guard(Lock());
    return unconnectedSpecialCount_;
}

void TCachedSession::SetUnconnectedSpecialCount(uint16_t value) {
    TGuard guard(Lock());
    unconnectedSpecialCount_ = value;
}

uint16_t TCachedSession::GetConnectedSpecialCount() {
    TGuard guard(Lock());
    return connectedSpecialCount_;
}

void TCachedSession::SetConnectedSpecialCount(uint16_t value) {
    TGuard guard(Lock());
    connectedSpecialCount_ = value;
}

// Lanes are two apart and centred on 0. For three owners the indexes 0, 1 and 2 give -2, 0 and 2;
// for two owners they give -1 and 1.
int32_t TCachedSession::GetTrackLane(TPlayerID playerID, TTileID tileID, TMapDirection side) {
    const int32_t ownerIDs = CountItems(GetTrackOwnerIDsAtTileSide(tileID, ToOutboundTrackDirection(side)));
    // A side with one owner id needs no spreading, so the list of owners is not fetched.
    if (ownerIDs <= 1) return 0;
    std::vector<TPlayer> owners;
    for (const TPlayer& owner : GetInboundTrackOwners(tileID, side))
        owners.push_back(owner);
    const auto count = static_cast<int32_t>(owners.size());
    // The lane counts owner entries, not ids, and an entry can contain more than one player. If
    // one entry holds both ids found above, count is 1 and the result is 2 * 0 - 0 = 0, the centre
    // lane for both.
    for (int32_t i = 0; i < count; ++i)
        if (owners[static_cast<std::size_t>(i)].Contains(playerID)) return 2 * i - (count - 1);
    return 0;
}

TIterator<TPlayer> TCachedSession::GetInboundTrackOwners(TTileID tileID, TMapDirection side) {
    TGuard guard(Lock());
    return GetTrackOwnersAtTileSide(tileID, ToInboundTrackDirection(side));
}

// Strictly before the start time: at the very moment of the start this is already False.
bool TCachedSession::IsStarting() {
    TGuard guard(Lock());
    return CompareDateTime(Now(), GetStartTimeUTC()) < 0;
}

void TCachedSession::SetMap(TGameMap* map) {
    TGuard guard(Lock());
    // The map it has already, now complete: a game joined brings its track before its map, and that track
    // stays, at the levels the terrain gives now, with the turns it arrived in (the building stage ends by
    // them). Another map's track goes.
    struct TKept {
        TPlayer Owner;
        TTrackSegment Segment;
        uint32_t Turn = 0;
    };
    // Filled only when the same non-null map is set again. For a null or different map it stays
    // empty, so the loop that uses the map pointer below does not run.
    std::vector<TKept> kept;
    if (map != nullptr && map == GetMap())
        for (const uint32_t id : Track().GetTracks(TTrackStates({tsBuilt}))) {
            const TPlayer owner = Track().GetTrackOwner(id);
            const TTrackSegment segment = Track().GetTrackSegment(id);
            // The turn is looked up with the segment as stored, at its old level, and must be read
            // before ClearTracks removes the track.
            kept.push_back({owner, segment, GetTrackSegmentTurn(owner, segment)});
        }
    ClearTracks();
    TGameSession::SetMap(map);
    for (const TKept& track : kept) {
        // The tile and direction stay, but the level is asked of the map afresh, so this segment
        // can differ from the stored one.
        const TTrackSegment segment(track.Segment.TileID, track.Segment.Direction,
                                    map->GetTrackLevel(track.Segment.TileID, track.Segment.Direction));
        // The base method is named outright: the override in this class would append every kept
        // segment to its owners' recent track as if it had just been built.
        TGameSession::SetTrackSegmentBuilt(track.Owner, segment, true);
        // Turn 0 is not written back. The turn goes to the segment with the new level, the one
        // just built.
        if (track.Turn != 0) SetTrackSegmentTurn(track.Owner, segment, track.Turn);
    }
}

bool TCachedSession::AddPlayer(TPlayerID playerID) {
    TGuard guard(Lock());
    if (HasPlayer(playerID)) return false;
    if (GetPlayerCount() >= GetMaxPlayers()) return false;
    auto player = std::make_unique<TCachedPlayer>(playerID);
    // The credit is in place before AdoptPlayer takes the player over, so the session never holds
    // one without its starting credit. After the move the local pointer is empty.
    player->SetPlayerCredit(GetRuleDouble("InitialCredit"));
    return AdoptPlayer(std::move(player));
}

// Player 0 stands for track without an owner and is answered here, so the base is asked only about
// other ids.
uint32_t TCachedSession::GetPlayerColor1(TPlayerID playerID) {
    if (playerID == 0) return 0;
    return TGameSession::GetPlayerColor1(playerID);
}

uint32_t TCachedSession::GetPlayerColor2(TPlayerID playerID) {
    if (playerID == 0) return UnownedTrackColor2;
    return TGameSession::GetPlayerColor2(playerID);
}

void TCachedSession::SetPlayerActive(TPlayerID playerID, bool value) {
    TGuard guard(Lock());
    TCachedPlayer* player = FindCachedPlayer(playerID);
    // Setting the value the player already has must end here; going on would wipe the recent track
    // and dice in the middle of a turn.
    if (!player || player->IsActivePlayer() == value) return;
    player->SetActivePlayer(value);
    player->SetRecentTrackCount(0);
    player->ClearDiceValues();
}

bool TCachedSession::CanStart() {
    return HasSessionFlag(FlagCanStart);
}

// The base records the segment first. Removing track stops after that and leaves the recent track
// as it is.
void TCachedSession::SetTrackSegmentBuilt(const TPlayer& owner, const TTrackSegment& segment, bool value) {
    TGuard guard(Lock());
    TGameSession::SetTrackSegmentBuilt(owner, segment, value);
    if (!value) return;
    // Recent track keeps only the tile and the side; the segment's level is not carried over.
    const TTileSegment side(segment.TileID, ToMapDirection(segment.Direction));
    // The current count used as the index is one past the last entry, which makes the player
    // append.
    if (TCachedPlayer* player = FindCachedPlayer(owner.A))
        player->SetRecentTrackSegment(player->GetRecentTrackCount(), side);
    // An owner can name two players. When both ids are equal the side must be added once only, or
    // it would appear twice in that player's recent track.
    if (owner.B != owner.A)
        if (TCachedPlayer* player = FindCachedPlayer(owner.B))
            player->SetRecentTrackSegment(player->GetRecentTrackCount(), side);
}

// Looks first for a rule of its own for the count, for example "HomeTowns3" for 3 players, and
// otherwise takes the general "HomeTowns" rule. It takes no lock itself; GetHomeTownTerminals
// calls it with the session lock held.
void TCachedSession::LoadHomeTownsFor(uint32_t playerCount) {
    const std::string name = Format("HomeTowns%0:d", {playerCount});
    if (IsRuleTextSet(name)) {
        HomeTowns().SetHomeTownsText(playerCount, GetRuleString(name));
        // A rule that is set but yields no tile numbers does not count: the general text then
        // replaces it.
        if (CountTileNumbers(HomeTowns().GetHomeTownNumbers(playerCount)) != 0) return;
    }
    HomeTowns().SetHomeTownsText(playerCount, GetRuleString("HomeTowns"));
}

TIterator<TTerminal> TCachedSession::GetHomeTownTerminals() {
    TGuard guard(Lock());
    LoadHomeTowns();
    // The count is raised to at least 0 before the cast, since -1 as unsigned would be 4294967295
    // and end up as 6. So 0 players use the home towns of 1, 4 use those of 4, and 8 use those of
    // 6.
    const auto playerCount =
        std::clamp<uint32_t>(static_cast<uint32_t>(std::max(GetPlayerCount(), 0)), 1, MaxHomeTownPlayerCount);
    std::vector<TTerminal> terminals;
    TGameMap* map = GetMap();
    if (map == nullptr) return TIterator<TTerminal>(std::move(terminals));
    // The table LoadHomeTowns filled is that of the true player count, which the clamp may have changed.
    if (static_cast<int32_t>(playerCount) != GetPlayerCount()) LoadHomeTownsFor(playerCount);
    // A number can lie on several tiles, and each of them becomes a terminal: a number on three
    // tiles gives three entries with the same number.
    for (const TTileNumber number : HomeTowns().GetHomeTownNumbers(playerCount))
        for (const TTileID tileID : map->GetTilesWithNumber(number))
            terminals.emplace_back(number, tileID);
    return TIterator<TTerminal>(std::move(terminals));
}

// The mark belongs to the tile's number, not to the tile, so other tiles with that number change
// along with it. Without a map the numbers cannot be looked up and nothing changes.
void TCachedSession::SetHomeTownTile(TTileID tileID, bool value) {
    TGuard guard(Lock());
    TGameMap* map = GetMap();
    if (map == nullptr) return;
    for (const TTileNumber number : map->GetTileNumbers(tileID))
        HomeTowns().SetHomeTown(number, 0, value);
}

} // namespace tolvane
