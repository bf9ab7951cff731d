// Buying and giving back ferry lines, the sides of a player's reserved lines, and what a player holds only
// for the length of a turn.

#include "engine/GameEngine.h"

#include <vector>

namespace tolvane {

namespace {

using TGuard = TLockGuard;

} // namespace

// Changes a player's credit, track cost types and reservations through the session, the track
// table and the map, holding the engine lock for the whole of each method. A ferry sale moves the
// credit first, retypes the track the buyer holds along the line, and records the ownership last
// through the base class. Reserved lines are only read to find their common sides, and are dropped
// again together with pending track.
void TGameEngine::SetOwnerFerryLine(const TPlayer& owner, const TFerryKey& line, bool value) {
    TGuard guard(Lock());
    // Setting the state a line already has must not charge or refund a second time.
    if (IsFerryOwnedBy(owner, line) == value) return;
    const double price = GetRuleDouble("PurchaseFerry");
    if (value) {
        SetOwnerCredit(owner, GetOwnerCredit(owner) - price);
        if (TGameMap* map = GetMap()) {
            const auto mark = [&](const TTrackSegment& segment, TOperatingCostType type) {
                for (uint32_t id : Track().GetOwnedTracksInDirection(segment.TileID, segment.Direction, owner,
                                                                     TTrackStates{tsPending, tsBuilt}))
                    Track().SetTrackOperatingCost(id, type);
            };
            for (const TTrackSegment& segment : map->GetFerrySegments(line)) {
                mark(segment.AsInbound(), ocFerryLine);
                mark(segment.AsOutbound(), ocFerryLine);
            }
            // At both ports the half leaving the port boards the ferry and the half arriving leaves it.
            for (const TTrackSegment& port :
                 {map->GetFerryFirstSegment(line), map->GetFerryLastSegment(line)}) {
                mark(port.AsOutbound(), ocLoadFerry);
                mark(port.AsInbound(), ocUnloadFerry);
            }
        }
    } else {
        // Pays back the price the rule gives now; what was paid at purchase is not stored.
        SetOwnerCredit(owner, GetOwnerCredit(owner) + price);
    }
    TGameSession::SetOwnerFerryLine(owner, line, value);
}

TIterator<TTileSegment> TGameEngine::GetFerrySegments(TPlayerID playerID) {
    TGuard guard(Lock());
    std::vector<TTileSegment> sides;
    TGameMap* map = GetMap();
    if (map == nullptr) return TIterator<TTileSegment>(std::move(sides));
    const std::vector<TFerryKey> lines = GetPlayerReservedFerryLines(playerID).TakeRest();
    if (lines.empty()) return TIterator<TTileSegment>(std::move(sides));
    // The loop has no bound of its own: a side with tile 0 marks the end of the first line.
    for (uint32_t k = 0;; ++k) {
        const TTileSegment side = map->GetFerrySegment(lines.front(), k).ToTileSegment();
        if (side.TileID == 0) break;
        bool shared = true;
        // Keeps only the leading sides that all reserved lines share: a, b, c and a, b, d give a,
        // b. A single line is returned whole.
        for (size_t i = 1; i < lines.size() && shared; ++i)
            shared = map->GetFerrySegment(lines[i], k).ToTileSegment() == side;
        if (!shared) break;
        sides.push_back(side);
    }
    return TIterator<TTileSegment>(std::move(sides));
}

void TGameEngine::ReleasePlayerHoldings(TPlayerID playerID) {
    TGuard guard(Lock());
    const TPlayer player = TPlayer::CreateAny(playerID);
    for (const TTrackSegment& segment : GetPendingTrackSegments(player).TakeRest())
        SetTrackSegmentBuilt(player, segment, false);
    // Pending track is already released by here, so a missing map skips only the ferry
    // reservations.
    TGameMap* map = GetMap();
    if (map == nullptr) return;
    for (const TFerryKey& line : map->GetFerries())
        if (IsFerryReservedBy(playerID, line)) SetFerryReserved(playerID, line, false);
}

} // namespace tolvane
