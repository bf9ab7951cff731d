/*
 * Keeps what the client remembers about a player on top of TGamePlayer: selected and target tiles,
 * a planned route, recent tracks, a track width and a set of flag bits. Methods that touch the
 * containers or the width hold the player's lock for their whole body; it is recursive, so they
 * may call other locking methods. Lists are handed out as copies, which callers can walk without
 * the lock. Tile 0 stands for no tile.
 */
#include "client/net/CachedPlayer.h"

#include <algorithm>
#include <mutex>

namespace tolvane {

namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

// A planned stop carries only its tile, with no track direction. Tile 0 makes the blank item used
// for padding.
TItineraryItem PlannedItem(TTileID tileID) {
    return TItineraryItem(TTrackSegment(tileID, tdNone), TPlayer::Clear());
}

// Drops the highest ids until count remain.
void ShrinkTileSet(std::set<TTileID>& tiles, uint32_t count) {
    // The set is sorted, so the last element is the highest id: {3, 7, 9} cut to 2 leaves {3, 7}.
    // A count above the present size changes nothing.
    while (tiles.size() > count)
        tiles.erase(std::prev(tiles.end()));
}

// Adding a tile already present or removing an absent one has no effect.
void PutTile(std::set<TTileID>& tiles, TTileID tileID, bool value) {
    if (value)
        tiles.insert(tileID);
    else
        tiles.erase(tileID);
}

} // namespace

TCachedPlayer::TCachedPlayer(TPlayerID playerID) : TGamePlayer(playerID) {}

TCachedPlayer::~TCachedPlayer() = default;

float TCachedPlayer::GetTrackWidth() const {
    TGuard guard(Lock());
    return trackWidth_;
}

void TCachedPlayer::SetTrackWidth(float width) {
    TGuard guard(Lock());
    trackWidth_ = width;
}

TTileID TCachedPlayer::GetSelectedTile() const {
    TGuard guard(Lock());
    // Several selected tiles also give 0, so 0 does not prove that the selection is empty;
    // GetSelectedTileCount tells the two apart.
    return selectedTiles_.size() == 1 ? *selectedTiles_.begin() : 0;
}

// Replaces the whole selection, and tile 0 just clears it. SetTileSelected changes one tile and
// leaves the others.
void TCachedPlayer::SetSelectedTile(TTileID tileID) {
    TGuard guard(Lock());
    selectedTiles_.clear();
    if (tileID != 0) selectedTiles_.insert(tileID);
}

TIterator<TTileID> TCachedPlayer::GetSelectedTiles() const {
    TGuard guard(Lock());
    // The ids are copied in ascending order while the lock is held, so later changes do not
    // disturb a caller's iteration.
    return TIterator<TTileID>(std::vector<TTileID>(selectedTiles_.begin(), selectedTiles_.end()));
}

uint32_t TCachedPlayer::GetSelectedTileCount() const {
    TGuard guard(Lock());
    return static_cast<uint32_t>(selectedTiles_.size());
}

void TCachedPlayer::SetSelectedTileCount(uint32_t count) {
    TGuard guard(Lock());
    ShrinkTileSet(selectedTiles_, count);
}

bool TCachedPlayer::IsTileSelected(TTileID tileID) const {
    TGuard guard(Lock());
    return selectedTiles_.count(tileID) != 0;
}

void TCachedPlayer::SetTileSelected(TTileID tileID, bool selected) {
    TGuard guard(Lock());
    PutTile(selectedTiles_, tileID, selected);
}

TIterator<TTileID> TCachedPlayer::GetTargetTiles() const {
    TGuard guard(Lock());
    return TIterator<TTileID>(std::vector<TTileID>(targetTiles_.begin(), targetTiles_.end()));
}

uint32_t TCachedPlayer::GetTargetTileCount() const {
    TGuard guard(Lock());
    return static_cast<uint32_t>(targetTiles_.size());
}

void TCachedPlayer::SetTargetTileCount(uint32_t count) {
    TGuard guard(Lock());
    ShrinkTileSet(targetTiles_, count);
}

bool TCachedPlayer::IsTargetTile(TTileID tileID) const {
    TGuard guard(Lock());
    return targetTiles_.count(tileID) != 0;
}

// Targets are a set of their own: marking one does not select the tile, and clearing the selection
// keeps the targets.
void TCachedPlayer::SetTargetTile(TTileID tileID, bool target) {
    TGuard guard(Lock());
    PutTile(targetTiles_, tileID, target);
}

// Tiles come in route order, with blank items included as 0.
TIterator<TTileID> TCachedPlayer::GetPlannedItineraryTiles() const {
    TGuard guard(Lock());
    std::vector<TTileID> tiles;
    tiles.reserve(plannedItinerary_.size());
    for (const TItineraryItem& item : plannedItinerary_)
        tiles.push_back(item.TrackSegment.TileID);
    return TIterator<TTileID>(std::move(tiles));
}

// Length counts the steps between items, as the first item is the start: four items give 3. An
// empty route and a bare start both give 0.
uint32_t TCachedPlayer::GetPlannedItineraryLength() const {
    TGuard guard(Lock());
    return plannedItinerary_.empty() ? 0 : static_cast<uint32_t>(plannedItinerary_.size() - 1);
}

void TCachedPlayer::SetPlannedItineraryLength(uint32_t length) {
    TGuard guard(Lock());
    // Widened before adding 1, so that with a 64-bit size the largest length does not wrap round
    // to 0 items.
    const std::size_t items = static_cast<std::size_t>(length) + 1;
    plannedItinerary_.resize(items, PlannedItem(0));
    // The start is blanked as well, which leaves one item with tile 0 rather than an empty route.
    // SetPlannedItineraryTile looks for exactly this state.
    if (length == 0) plannedItinerary_[0] = PlannedItem(0);
}

uint32_t TCachedPlayer::GetPlannedItineraryCount() const {
    TGuard guard(Lock());
    return static_cast<uint32_t>(plannedItinerary_.size());
}

// Counts items, not steps, so 0 empties the route completely. Growing pads it with blank items.
void TCachedPlayer::SetPlannedItineraryCount(uint32_t count) {
    TGuard guard(Lock());
    plannedItinerary_.resize(count, PlannedItem(0));
}

TTileID TCachedPlayer::GetPlannedItineraryTile(uint32_t index) const {
    TGuard guard(Lock());
    return index < plannedItinerary_.size() ? plannedItinerary_[index].TrackSegment.TileID : 0;
}

// Puts a tile into the route and cuts off a loop when the tile is already there. With 5, 8, 9, 12,
// setting index 4 to 8 leaves 5, 8, while setting index 1 to 12 leaves 5, 12. A tile new to the
// route replaces the item at its index and keeps the rest: index 1 set to 7 gives 5, 7, 9, 12.
void TCachedPlayer::SetPlannedItineraryTile(uint32_t index, TTileID tileID) {
    TGuard guard(Lock());
    // The bare start that a length of 0 leaves behind gives way to a fresh route.
    if (plannedItinerary_.size() == 1 && plannedItinerary_[0].TrackSegment.TileID == 0)
        plannedItinerary_.clear();
    const auto last =
        std::find_if(plannedItinerary_.rbegin(), plannedItinerary_.rend(),
                     [&](const TItineraryItem& item) { return item.TrackSegment.TileID == tileID; });
    if (last != plannedItinerary_.rend()) {
        // Turns the reverse position into a forward index: in 5, 8, 9, 12 the 8 is two before
        // rend, which gives 1.
        const std::size_t found = static_cast<std::size_t>(plannedItinerary_.rend() - last) - 1;
        // Never beyond the found item, so the resize below can only shorten the route.
        const std::size_t keep = std::min<std::size_t>(index, found);
        plannedItinerary_.resize(keep + 1, PlannedItem(0));
    }
    if (index < plannedItinerary_.size()) {
        plannedItinerary_[index] = PlannedItem(tileID);
        return;
    }
    // Reached with the tile at the end only after the cut above; appending it again would double
    // the stop.
    if (!plannedItinerary_.empty() && plannedItinerary_.back().TrackSegment.TileID == tileID) return;
    // An index past the end appends directly after the last item, however large it is, so no gap
    // arises.
    plannedItinerary_.push_back(PlannedItem(tileID));
}

bool TCachedPlayer::PlannedItineraryContains(TTileID tileID) const {
    TGuard guard(Lock());
    return std::any_of(plannedItinerary_.begin(), plannedItinerary_.end(),
                       [&](const TItineraryItem& item) { return item.TrackSegment.TileID == tileID; });
}

uint32_t TCachedPlayer::GetRecentTrackCount() const {
    TGuard guard(Lock());
    return static_cast<uint32_t>(recentTracks_.size());
}

void TCachedPlayer::SetRecentTrackCount(uint32_t count) {
    TGuard guard(Lock());
    // Drops from the front, so the entries added last survive: five cut to three lose the first
    // two. A larger count does not grow the list.
    if (recentTracks_.size() > count)
        recentTracks_.erase(recentTracks_.begin(), recentTracks_.begin() + static_cast<std::ptrdiff_t>(
                                                                               recentTracks_.size() - count));
}

TTileSegment TCachedPlayer::GetRecentTrackSegment(uint32_t index) const {
    TGuard guard(Lock());
    return index < recentTracks_.size() ? recentTracks_[index] : TTileSegment();
}

// As with the planned route, an index past the end appends instead of leaving a gap.
void TCachedPlayer::SetRecentTrackSegment(uint32_t index, const TTileSegment& segment) {
    TGuard guard(Lock());
    if (index < recentTracks_.size())
        recentTracks_[index] = segment;
    else
        recentTracks_.push_back(segment);
}

bool TCachedPlayer::IsConnected() const {
    return HasClientFlag(FlagConnected);
}

void TCachedPlayer::SetConnected(bool value) {
    PutClientFlag(FlagConnected, value);
}

bool TCachedPlayer::IsControlled() const {
    return HasClientFlag(FlagControlled);
}

void TCachedPlayer::SetControlled(bool value) {
    PutClientFlag(FlagControlled, value);
}

bool TCachedPlayer::IsInfoLoaded() const {
    return HasClientFlag(FlagInfoLoaded);
}

void TCachedPlayer::SetInfoLoaded(bool value) {
    PutClientFlag(FlagInfoLoaded, value);
}

int32_t TCachedPlayer::GetItineraryCount() const {
    TGuard guard(Lock());
    // The qualified call is needed, as the plain name would call this method again. The start is
    // not counted, so four items give 3, and none gives 0 rather than -1.
    const int32_t items = TGamePlayer::GetItineraryCount();
    return items > 0 ? items - 1 : 0;
}

// This permission and the ones below are only stored bits: nothing here derives them from the
// state of the game, and setting one leaves the others alone.
bool TCachedPlayer::MayRollDice() const {
    return HasClientFlag(FlagMayRollDice);
}

void TCachedPlayer::SetMayRollDice(bool value) {
    PutClientFlag(FlagMayRollDice, value);
}

bool TCachedPlayer::MayFinishTurn() const {
    return HasClientFlag(FlagMayFinishTurn);
}

void TCachedPlayer::SetMayFinishTurn(bool value) {
    PutClientFlag(FlagMayFinishTurn, value);
}

bool TCachedPlayer::MayBuild() const {
    return HasClientFlag(FlagMayBuild);
}

void TCachedPlayer::SetMayBuild(bool value) {
    PutClientFlag(FlagMayBuild, value);
}

bool TCachedPlayer::MayDrawTerminals() const {
    return HasClientFlag(FlagMayDrawTerminals);
}

void TCachedPlayer::SetMayDrawTerminals(bool value) {
    PutClientFlag(FlagMayDrawTerminals, value);
}

bool TCachedPlayer::MayChooseItinerary() const {
    return HasClientFlag(FlagMayChooseItinerary);
}

void TCachedPlayer::SetMayChooseItinerary(bool value) {
    PutClientFlag(FlagMayChooseItinerary, value);
}

bool TCachedPlayer::MayMoveTrain() const {
    return HasClientFlag(FlagMayMoveTrain);
}

void TCachedPlayer::SetMayMoveTrain(bool value) {
    PutClientFlag(FlagMayMoveTrain, value);
}

// Takes no guard of its own because it makes a single read through GetFlags.
bool TCachedPlayer::HasClientFlag(uint32_t flag) const {
    return (GetFlags() & flag) != 0;
}

// Read and store under one hold of the lock, so a concurrent change of another bit is not lost.
void TCachedPlayer::PutClientFlag(uint32_t flag, bool value) {
    TGuard guard(Lock());
    const uint32_t flags = GetFlags();
    // Only the given bit changes: with flags 5, clearing 4 leaves 1, and setting 2 gives 7.
    SetFlags(value ? (flags | flag) : (flags & ~flag));
}

} // namespace tolvane
