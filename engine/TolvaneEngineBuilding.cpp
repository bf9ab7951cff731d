// The engine over all sessions, building: track built and removed with its charges and refunds, ferry
// lines claimed and bought while building, and the build targets, paths and prices the commands ask for.

#include "engine/TolvaneEngine.h"

#include "base/Numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tolvane {

namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

constexpr TTrackHeight Heights[] = {-1, 0, 1};
constexpr double Infinity = std::numeric_limits<double>::infinity();

TIterator<TTileID> NoTiles() {
    return TIterator<TTileID>(std::vector<TTileID>());
}

TIterator<TTileSegment> TileSides(TIterator<TTrackSegment> segments) {
    std::vector<TTileSegment> sides;
    for (const TTrackSegment& segment : segments)
        sides.push_back(segment.ToTileSegment());
    return TIterator<TTileSegment>(std::move(sides));
}

bool IsMutualPartner(TGameEngine& engine, TPlayerID playerID, TPlayerID otherID) {
    return otherID != playerID && engine.IsPlayerJointVenturePartner(playerID, otherID) &&
           engine.IsPlayerJointVenturePartner(otherID, playerID);
}

// Both players have built track on the tile that reaches its centre at one height.
bool ShareHeightAtTile(TGameEngine& engine, TPlayerID a, TPlayerID b, TTileID tileID) {
    for (TTrackHeight height : Heights)
        if (engine.HasBuiltInnerHeightAtTile(TPlayer::CreateAny(a), tileID, height) &&
            engine.HasBuiltInnerHeightAtTile(TPlayer::CreateAny(b), tileID, height))
            return true;
    return false;
}

bool SameSide(const TTrackSegment& a, TTileID tileID, TTrackDirection direction) {
    return a.TileID == tileID && a.Direction == direction;
}

// For each item of the path, the index of the first item that names its tile side: the build stores and
// charges a side once, however often the path passes it, and so each price counts it once.
std::vector<size_t> FirstNamings(const TBuildPath& path) {
    std::vector<size_t> first(path.size());
    std::map<std::pair<TTileID, TMapDirection>, size_t> named;
    for (size_t i = 0; i < path.size(); ++i)
        first[i] = named.emplace(std::pair{path[i].TileID, path[i].Direction}, i).first->second;
    return first;
}

// Which sides of the path a build would store: a ferry-line side only on a line that the player holds or
// would reserve on the way, as claiming the line while building goes; a side of any other line stores
// nothing and so costs nothing. A side named again is what it was the first time.
std::vector<bool> SidesStored(TGameEngine& engine, TPlayerID playerID, const std::vector<TTrackSegment>& path,
                              const std::vector<size_t>& first) {
    std::vector<bool> stored(path.size(), true);
    TGameMap* map = engine.GetMap();
    if (map == nullptr) return std::vector<bool>(path.size(), false);
    const std::vector<TFerryKey> lines = map->GetFerries().TakeRest();
    std::vector<TFerryKey> held;
    for (const TFerryKey& line : lines)
        if (engine.IsFerryReservedBy(playerID, line)) held.push_back(line);
    for (size_t i = 0; i < path.size(); ++i) {
        if (first[i] != i) {
            stored[i] = stored[first[i]];
            continue;
        }
        const TTrackSegment& segment = path[i];
        const TMapDirection side = segment.GetMapDirection();
        if (!map->GetSideTerrain(segment.TileID, side).Contains(ttFerryLine)) continue;
        // The player's own line: the build passes over what is there.
        if (engine.IsTrackSegmentBuilt(TPlayer::CreateAny(playerID), segment)) continue;
        std::vector<TFerryKey> passing;
        for (const TFerryKey& line : lines) {
            if (!map->HasFerryDirection(line, segment.TileID, side)) continue;
            if (std::find(held.begin(), held.end(), line) != held.end() ||
                (SameSide(map->GetFerryFirstSegment(line), segment.TileID, segment.Direction) &&
                 engine.CanReserveFerry(playerID, line)))
                passing.push_back(line);
        }
        stored[i] = !passing.empty();
        held = std::move(passing);
    }
    return stored;
}

bool SamePlayers(const TPlayer& a, const TPlayer& b) {
    return (a.A == b.A && a.B == b.B) || (a.A == b.B && a.B == b.A);
}

// What the payer owes each other player for the segment, priced as it is given.
std::vector<std::pair<TPlayerID, double>> SidePayments(TGameEngine& engine, const TPlayer& payer,
                                                       const TTrackSegment& segment) {
    std::vector<std::pair<TPlayerID, double>> payments;
    for (TPlayerID otherID : engine.GetPlayerIDs().TakeRest())
        if (!payer.Contains(otherID))
            payments.emplace_back(otherID, engine.GetInterconnectionCost(payer, segment, otherID));
    return payments;
}

// What the builder pays the owners of track alongside the segment.
double InterconnectionCostsOf(TGameEngine& engine, const TPlayer& builder, const TTrackSegment& segment) {
    return engine.GetInterconnectionCosts(builder, segment);
}

// What building the side took from the allowance. A side that can be built one way only (into a special
// destination, off a ferry port) was charged for that way, whichever way a removal names it.
double SideBuildingCost(TGameEngine& engine, const TTrackSegment& segment) {
    return std::min(engine.GetSegmentTerrainCost(segment.AsOutbound()),
                    engine.GetSegmentTerrainCost(segment.AsInbound()));
}

// The segment that prices a side not yet built: a side that starts a build off the builder's track comes
// into its tile like track from outside, so it is priced from the inbound side.
TTrackSegment PricedSide(TGameEngine& engine, const TPlayer& builder, const TTrackSegment& segment) {
    if (segment.IsOutbound() && !engine.IsTileBuiltBy(builder.AsAny(), segment.TileID))
        return engine.MakeSegment(segment.TileID, ToInboundTrackDirection(segment.GetMapDirection()));
    return segment;
}

struct TPlayerMoney {
    TPlayerID PlayerID;
    double Allowance;
    double Credit;
};

std::vector<TPlayerMoney> MoneyOf(TGameEngine& engine) {
    std::vector<TPlayerMoney> money;
    for (TPlayerID id : engine.GetPlayerIDs().TakeRest())
        money.push_back({id, engine.GetPlayerBuildingAllowance(id), engine.GetPlayerCredit(id)});
    return money;
}

// The building allowances of all players together.
double TotalAllowance(TGameEngine& engine) {
    double total = 0.0;
    for (const TPlayerMoney& money : MoneyOf(engine))
        total += money.Allowance;
    return total;
}

// What each player has less than before.
std::vector<TSideCharge> ChangesSince(TGameEngine& engine, const std::vector<TPlayerMoney>& before) {
    std::vector<TSideCharge> changes;
    for (const TPlayerMoney& had : before) {
        const TSideCharge change{had.PlayerID,
                                 had.Allowance - engine.GetPlayerBuildingAllowance(had.PlayerID),
                                 had.Credit - engine.GetPlayerCredit(had.PlayerID)};
        if (change.Allowance != 0.0 || change.Credit != 0.0) changes.push_back(change);
    }
    return changes;
}

// A charge's credits cancel out but for a town bonus, up to the rounding of the payments: a sum closer
// to nothing is none.
constexpr double kLeastBonus = 1E-6;

double TownBonus(TGameEngine& engine, TGameMap& map, TTileID tileID) {
    return engine.GetTownConnectionBonus() * (map.IsSmallTown(tileID) ? 0.5 : 1.0);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Integer costs and path items

int32_t TTolvaneEngine::CostToInteger(TGameEngine& engine, double cost) {
    // Tested first: the conversion would clamp an infinite sum to the integer range. NaN is no price
    // either.
    if (!std::isfinite(cost)) return engine.GetRuleInteger("Infinity");
    return RoundToInt32(cost);
}

TTrackSegment TTolvaneEngine::PathSegment(TGameEngine& engine, const TBuildPath& path, size_t index) {
    return engine.MakeSegment(path[index].TileID, ToTrackDirection(path[index].Direction, (index & 1) != 0));
}

// ---------------------------------------------------------------------------------------------------
// Who owns and who pays

TPlayer TTolvaneEngine::GetSegmentOperator(TSessionID sessionID, TPlayerID playerID,
                                           const TTrackSegment& segment) {
    return WithEngine(sessionID, TPlayer::Clear(), [&](TGameEngine& engine) {
        return OperatorOn(engine, playerID, segment, TPlayer(), 0);
    });
}

TPlayer TTolvaneEngine::OperatorOn(TGameEngine& engine, TPlayerID playerID, const TTrackSegment& segment,
                                   const TPlayer& previous, TTrackHeight previousHeight) {
    for (TPlayerID partner : engine.GetPlayerIDs().TakeRest()) {
        if (!IsMutualPartner(engine, playerID, partner)) continue;
        if (engine.HasOwnedSegmentIn(TPlayer::CreateAny(playerID, partner), segment, TTrackStates{tsBuilt}))
            continue;
        // The item just before, in the same build, joins the segment on its tile.
        const bool pairBefore = previous.Contains(partner);
        if (segment.IsOutbound()) {
            if (pairBefore || ShareHeightAtTile(engine, playerID, partner, segment.TileID) ||
                (previous.Count() > 0 && engine.HasBuiltInnerHeightAtTile(TPlayer::CreateAny(partner),
                                                                          segment.TileID, previousHeight)))
                return TPlayer(playerID, partner);
            continue;
        }
        if (pairBefore) return TPlayer(playerID, partner);
        for (const TTrackSegment& before : engine.GetPrecedingSegments(segment).TakeRest())
            if (engine.HasOwnedSegmentIn(TPlayer::CreateAny(playerID), before, TTrackStates{tsBuilt}) &&
                engine.HasOwnedSegmentIn(TPlayer::CreateAny(partner), before, TTrackStates{tsBuilt}))
                return TPlayer(playerID, partner);
    }
    return TPlayer(playerID);
}

TPlayer TTolvaneEngine::GetSegmentOperatorAt(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                             TTrackDirection direction) {
    return WithEngine(sessionID, TPlayer::Clear(), [&](TGameEngine& engine) {
        return GetSegmentOperator(sessionID, playerID, engine.MakeSegment(tileID, direction));
    });
}

TPlayer TTolvaneEngine::GetBuilder(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    return WithEngine(sessionID, TPlayer::Clear(),
                      [&](TGameEngine& engine) { return BuilderOn(engine, playerID, tileID); });
}

TPlayer TTolvaneEngine::BuilderOn(TGameEngine& engine, TPlayerID playerID, TTileID tileID) {
    for (TPlayerID partner : engine.GetPlayerIDs().TakeRest())
        if (IsMutualPartner(engine, playerID, partner) &&
            ShareHeightAtTile(engine, playerID, partner, tileID))
            return TPlayer(playerID, partner);
    return TPlayer(playerID);
}

// ---------------------------------------------------------------------------------------------------
// Building and removing

void TTolvaneEngine::SetPlayerTrackBuilt(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                         TTrackDirection direction, bool built) {
    WithEngine(sessionID, [&](TGameEngine& engine) {
        if (IsPlayerTileSegmentBuiltAt(sessionID, playerID, tileID, direction) == built) return;
        if (!built) {
            RefundRemovedSegment(sessionID, playerID, tileID, direction);
            return;
        }
        TGameMap* map = engine.GetMap();
        if (map == nullptr) return;
        const TTerrainTypes side = map->GetSideTerrain(tileID, ToMapDirection(direction));
        if (side.Contains(ttFerryLine) && !ClaimFerryLine(sessionID, playerID, tileID, direction)) return;
        ChargeBuiltSegment(sessionID, playerID, tileID, direction);
        if (side.Contains(ttFerryPort) && IsInbound(direction))
            CompleteFerryLine(sessionID, playerID, tileID, direction);
        SetTrackTurn(sessionID, playerID, tileID, ToMapDirection(direction), GetSessionTotalTurns(sessionID));
    });
}

void TTolvaneEngine::ChargeBuiltSegment(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                        TTrackDirection direction) {
    TGuard lock(ModelLock());
    WithEngine(sessionID, [&](TGameEngine& engine) {
        TGameMap* map = engine.GetMap();
        if (map == nullptr) return;
        const TTrackSegment segment = engine.MakeSegment(tileID, direction);
        const TPlayer player = TPlayer::CreateAny(playerID);
        // A reserved ferry-line side stays planned until the line is bought.
        if (engine.HasOwnedSegmentIn(player, segment, TTrackStates{tsPending})) return;
        const TPlayer operatorGroup = GetSegmentOperatorAt(sessionID, playerID, tileID, direction);
        // The very first segment of a player earns no bonus, nor does its tile when built again.
        const TTileID firstTile = FirstTileOf(engine, sessionID, playerID);
        const bool bonus = map->GetTerrain(tileID).Contains(ttTown) && !engine.IsTileConnected(tileID) &&
                           firstTile != 0 && firstTile != tileID;
        const double amount = bonus ? TownBonus(engine, *map, tileID) : 0.0;
        if (engine.HasOwnedSegmentIn(operatorGroup.AsAny(), segment, TTrackStates{tsBuilt})) return;
        // Priced on the track as it stands before the side is built; within a build of a path, as the
        // build's quote priced the side before any of the path was built.
        const auto planned = plannedCharges_.find({sessionID, tileID, direction});
        const std::vector<std::pair<TPlayerID, double>> interconnection =
            planned != plannedCharges_.end() && SamePlayers(planned->second.Payer, operatorGroup)
                ? planned->second.Payments
                : SidePayments(engine, operatorGroup, PricedSide(engine, operatorGroup, segment));

        DoSetOwnerTrackBuilt(sessionID, operatorGroup, tileID, direction, true);
        if (firstTile == 0) firstTiles_[{sessionID, playerID}] = tileID;
        const std::vector<TPlayerMoney> before = MoneyOf(engine);
        engine.SetOwnerCredit(operatorGroup, engine.GetOwnerCredit(operatorGroup) + amount);
        engine.SetOwnerBuildingAllowance(operatorGroup, engine.GetOwnerBuildingAllowance(operatorGroup) -
                                                            engine.GetSegmentTerrainCost(segment));
        for (const auto& [otherID, cost] : interconnection) {
            engine.SetOwnerCredit(operatorGroup, engine.GetOwnerCredit(operatorGroup) - cost);
            engine.SetPlayerCredit(otherID, engine.GetPlayerCredit(otherID) + cost);
        }
        // What each player paid is what its removal gives back. The bonus is kept there too, as credit the
        // owner has more: the charge's credits cancel out but for it.
        SetSideCharge(sessionID, operatorGroup, tileID, ToMapDirection(direction),
                      ChangesSince(engine, before));
        if (bonus) engine.SetModified(true);
    });
}

void TTolvaneEngine::RefundRemovedSegment(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                          TTrackDirection direction) {
    TGuard lock(ModelLock());
    WithEngine(sessionID, [&](TGameEngine& engine) {
        TGameMap* map = engine.GetMap();
        if (map == nullptr) return;
        const TPlayer owner = engine.GetTrackOwnerAtTileSide(playerID, tileID, direction);
        // Nothing of the player's there: removing for the empty owner would take prebuilt track away.
        if (owner.Count() == 0) return;
        // The owners' first tiles, read while their track is there.
        for (TPlayerID id : {owner.A, owner.B})
            FirstTileOf(engine, sessionID, id);
        const TTrackSegment segment = engine.MakeSegment(tileID, direction);
        const bool town = map->GetTerrain(tileID).Contains(ttTown);
        const TMapDirection side = ToMapDirection(direction);
        const std::optional<std::vector<TSideCharge>> charge = GetSideCharge(sessionID, owner, tileID, side);
        // Without its charge (a game saved before charges were kept) the side gives back what the charge's
        // own formulas make of the track as it stands before removal, and the bonus of its town is
        // reckoned from the earliest track there.
        std::vector<std::pair<TPlayerID, double>> interconnection;
        TPlayer holder;
        if (!charge) {
            for (TPlayerID otherID : engine.GetPlayerIDs().TakeRest())
                if (!owner.Contains(otherID))
                    interconnection.emplace_back(otherID,
                                                 engine.GetInterconnectionCost(owner, segment, otherID));
            if (town) {
                const std::map<TTileID, TPlayer> holders = engine.GetTownBonusHolders();
                if (const auto found = holders.find(tileID); found != holders.end()) holder = found->second;
            }
        }
        const double terrain = SideBuildingCost(engine, segment);

        SetSideCharge(sessionID, owner, tileID, side, std::nullopt);
        DoSetOwnerTrackBuilt(sessionID, owner, tileID, direction, false);
        double bonus = 0.0;
        if (charge)
            for (const TSideCharge& paid : *charge) {
                engine.SetPlayerBuildingAllowance(
                    paid.PlayerID, engine.GetPlayerBuildingAllowance(paid.PlayerID) + paid.Allowance);
                engine.SetPlayerCredit(paid.PlayerID, engine.GetPlayerCredit(paid.PlayerID) + paid.Credit);
                bonus -= paid.Credit;
            }
        for (const auto& [otherID, cost] : interconnection) {
            engine.SetOwnerCredit(owner, engine.GetOwnerCredit(owner) + cost);
            engine.SetPlayerCredit(otherID, engine.GetPlayerCredit(otherID) - cost);
        }
        // The bonus of a town moves only when its holder leaves it.
        if (!charge && holder.Count() > 0 && holder.Matches(owner) &&
            !engine.IsTileBuiltBy(owner.AsAny(), tileID)) {
            bonus = TownBonus(engine, *map, tileID);
            engine.SetOwnerCredit(holder, engine.GetOwnerCredit(holder) - bonus);
        }
        if (town && bonus > kLeastBonus) PassOnTownBonus(engine, sessionID, owner, tileID, bonus);
        // A side that cannot be built either way has no price to give back.
        if (!charge && std::isfinite(terrain))
            engine.SetOwnerBuildingAllowance(owner, engine.GetOwnerBuildingAllowance(owner) + terrain);
        // Without track a player's next side is its first again.
        for (TPlayerID id : {owner.A, owner.B})
            if (!engine.GetOwnerTrackSegments(TPlayer::CreateAny(id)).MoveNext())
                firstTiles_.erase({sessionID, id});
        // A line that ran over the side is cut here, not at the next look at it.
        engine.DropLinesThatNoLongerHold();
    });
}

void TTolvaneEngine::DropLinesThatNoLongerHold(TSessionID sessionID) {
    WithEngine(sessionID, [](TGameEngine& engine) { engine.DropLinesThatNoLongerHold(); });
}

void TTolvaneEngine::PassOnTownBonus(TGameEngine& engine, TSessionID sessionID, const TPlayer& owner,
                                     TTileID town, double bonus) {
    // Charges come in the order their track was built.
    const auto rank = [&](const TPlayer& other) {
        if (SamePlayers(other, owner)) return 0;
        return owner.Contains(other.A) || owner.Contains(other.B) ? 1 : 2;
    };
    TKeptCharge* next = nullptr;
    for (auto kept = sideCharges_.lower_bound({sessionID, 0});
         kept != sideCharges_.end() && kept->first.first == sessionID; ++kept)
        if (kept->second.TileID == town && (next == nullptr || rank(kept->second.Owner) < rank(next->Owner)))
            next = &kept->second;
    if (next == nullptr) {
        // Only track without a charge is left: its owner's removal reckons the bonus from the track.
        const TPlayer first = engine.GetFirstTrackOwnerAtTile(town);
        if (first.Count() > 0) engine.SetOwnerCredit(first, engine.GetOwnerCredit(first) + bonus);
        return;
    }
    const std::vector<TPlayerMoney> before = MoneyOf(engine);
    engine.SetOwnerCredit(next->Owner, engine.GetOwnerCredit(next->Owner) + bonus);
    for (const TSideCharge& change : ChangesSince(engine, before)) {
        const auto entry =
            std::find_if(next->Charge.begin(), next->Charge.end(),
                         [&](const TSideCharge& paid) { return paid.PlayerID == change.PlayerID; });
        if (entry == next->Charge.end()) {
            next->Charge.push_back(change);
            continue;
        }
        entry->Allowance += change.Allowance;
        entry->Credit += change.Credit;
    }
}

TTileID TTolvaneEngine::FirstTileOf(TGameEngine& engine, TSessionID sessionID, TPlayerID playerID) {
    const auto kept = firstTiles_.find({sessionID, playerID});
    if (kept != firstTiles_.end()) return kept->second;
    TTileID tile = 0;
    uint32_t earliest = 0;
    for (const TTrackSegment& segment : engine.GetOwnerTrackSegments(TPlayer::CreateAny(playerID))) {
        const uint32_t chronology = engine.GetSegmentChronology(TPlayer::CreateAny(playerID), segment);
        if (tile == 0 || chronology < earliest) {
            tile = segment.TileID;
            earliest = chronology;
        }
    }
    if (tile != 0) firstTiles_[{sessionID, playerID}] = tile;
    return tile;
}

uint32_t TTolvaneEngine::SideChronology(TGameEngine& engine, const TPlayer& owner, TTileID tileID,
                                        TMapDirection side) {
    const TTrackSegment outbound = engine.MakeSegment(tileID, ToOutboundTrackDirection(side));
    return engine.IsTrackSegmentBuilt(owner, outbound) ? engine.GetSegmentChronology(owner, outbound) : 0;
}

void TTolvaneEngine::SetSideCharge(TSessionID sessionID, const TPlayer& owner, TTileID tileID,
                                   TMapDirection side, std::optional<std::vector<TSideCharge>> charge) {
    TGuard lock(ModelLock());
    WithEngine(sessionID, [&](TGameEngine& engine) {
        const uint32_t chronology = SideChronology(engine, owner, tileID, side);
        if (chronology == 0) return;
        if (charge)
            sideCharges_[{sessionID, chronology}] = {owner, tileID, side, GetNeighbourTile(tileID, side),
                                                     std::move(*charge)};
        else
            sideCharges_.erase({sessionID, chronology});
    });
}

std::optional<std::vector<TSideCharge>> TTolvaneEngine::GetSideCharge(TSessionID sessionID,
                                                                      const TPlayer& owner, TTileID tileID,
                                                                      TMapDirection side) {
    TGuard lock(ModelLock());
    return WithEngine(sessionID, std::optional<std::vector<TSideCharge>>(), [&](TGameEngine& engine) {
        const auto found = sideCharges_.find({sessionID, SideChronology(engine, owner, tileID, side)});
        if (found == sideCharges_.end() || !SamePlayers(found->second.Owner, owner) ||
            found->second.TileID != tileID || found->second.Side != side)
            return std::optional<std::vector<TSideCharge>>();
        return std::optional<std::vector<TSideCharge>>(found->second.Charge);
    });
}

std::vector<TTolvaneEngine::TKeptCharge> TTolvaneEngine::GetSideCharges(TSessionID sessionID) {
    TGuard lock(ModelLock());
    std::vector<TKeptCharge> charges;
    for (auto kept = sideCharges_.lower_bound({sessionID, 0});
         kept != sideCharges_.end() && kept->first.first == sessionID; ++kept)
        charges.push_back(kept->second);
    return charges;
}

// ---------------------------------------------------------------------------------------------------
// Ferry lines

bool TTolvaneEngine::ClaimFerryLine(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                    TTrackDirection direction) {
    return WithEngine(sessionID, false, [&](TGameEngine& engine) {
        TGameMap* map = engine.GetMap();
        if (map == nullptr) return false;
        const TMapDirection side = ToMapDirection(direction);
        if (!map->GetSideTerrain(tileID, side).Contains(ttFerryLine)) return false;
        bool claimed = false;
        for (const TFerryKey& line : map->GetFerries().TakeRest()) {
            // A player keeps only the reservations of lines that pass the side being built.
            if (!map->HasFerryDirection(line, tileID, side)) engine.SetFerryReserved(playerID, line, false);
            if (SameSide(map->GetFerryFirstSegment(line), tileID, direction))
                engine.SetFerryReserved(playerID, line, true);
            if (engine.IsFerryReservedBy(playerID, line)) {
                engine.SetTrackSegmentPending(TPlayer::CreateAny(playerID),
                                              engine.MakeSegment(tileID, direction), true);
                claimed = true;
            }
        }
        return claimed;
    });
}

void TTolvaneEngine::CompleteFerryLine(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                       TTrackDirection direction) {
    TGuard lock(ModelLock());
    WithEngine(sessionID, [&](TGameEngine& engine) {
        TGameMap* map = engine.GetMap();
        if (map == nullptr) return;
        for (const TFerryKey& line : engine.GetPlayerReservedFerryLines(playerID).TakeRest()) {
            if (!SameSide(map->GetFerryLastSegment(line), tileID, direction)) continue;
            ReleaseFerry(sessionID, playerID, line, true);
            for (const TFerryKey& other : engine.GetPlayerReservedFerryLines(playerID).TakeRest())
                engine.SetFerryReserved(playerID, other, false);
            return;
        }
    });
}

void TTolvaneEngine::ReleaseFerry(TSessionID sessionID, TPlayerID playerID, const TFerryKey& line,
                                  bool value) {
    WithEngine(sessionID, [&](TGameEngine& engine) {
        DoReleaseFerry(sessionID, playerID, line, value);
        TGameMap* map = engine.GetMap();
        if (map == nullptr) return;
        for (const TTrackSegment& segment : map->GetFerrySegments(line).TakeRest()) {
            engine.SetTrackSegmentPending(TPlayer::CreateAny(playerID), segment, false);
            if (!value) {
                RefundRemovedSegment(sessionID, playerID, segment.TileID, segment.Direction);
                continue;
            }
            ChargeBuiltSegment(sessionID, playerID, segment.TileID, segment.Direction);
            // The line's sides are built in the turn that buys it, as every other side is in its own.
            SetTrackTurn(sessionID, playerID, segment.TileID, segment.GetMapDirection(),
                         GetSessionTotalTurns(sessionID));
        }
    });
}

void TTolvaneEngine::ResolveFerryCrossings(TSessionID sessionID, TBuildPath& path) {
    WithEngine(sessionID, [&](TGameEngine& engine) {
        TGameMap* map = engine.GetMap();
        if (map == nullptr || path.empty()) return;
        const auto terrain = [&](const TTileSegment& side) {
            return map->GetSideTerrain(side.TileID, side.Direction);
        };
        const size_t n = path.size();
        if (!terrain(path.back()).Contains(ttFerryLine)) return;
        // Back to the last port of the tail (or the last side before it that is no ferry line).
        size_t k = n - 1;
        while (k > 0 && terrain(path[k]).Contains(ttFerryLine) && !terrain(path[k]).Contains(ttFerryPort))
            --k;
        const auto sideAt = [&](const TFerryKey& line, int64_t index) {
            return index < 0 ? TTileSegment() : map->GetFerrySegment(line, uint32_t(index)).ToTileSegment();
        };
        // Each free line through the port, with the position of the port in it (-1: no longer followed).
        std::map<TFerryKey, int64_t, TFerryKeyOrder> candidates;
        for (const TFerryKey& line : map->GetFerries().TakeRest()) {
            if (engine.IsFerryOwned(line)) continue;
            const std::vector<TTrackSegment> segments = map->GetFerrySegments(line).TakeRest();
            for (size_t j = 0; j < segments.size(); ++j)
                if (segments[j].ToTileSegment() == path[k]) {
                    candidates.emplace(line, int64_t(j));
                    break;
                }
        }
        for (size_t i = 0; k + i < n; ++i)
            for (auto& [line, j] : candidates)
                if (j != -1 && !(sideAt(line, j + int64_t(i)) == path[k + i])) j = -1;
        for (int64_t t = int64_t(n - k);; ++t) {
            TTileSegment next;
            for (const auto& [line, j] : candidates) {
                if (j == -1) continue;
                if (j + t >= CountItems(map->GetFerrySegments(line))) return;
                const TTileSegment side = sideAt(line, j + t);
                if (next.TileID == 0) next = side;
                if (!(side == next)) return;
            }
            if (next.TileID == 0 || next.Direction == mdNone) return;
            path.push_back(next);
        }
    });
}

// ---------------------------------------------------------------------------------------------------
// Build targets and paths

TIterator<TTileID> TTolvaneEngine::GetReachableTiles(TSessionID sessionID, TTileID tileID, double budget) {
    return WithEngine(sessionID, NoTiles(), [&](TGameEngine& engine) {
        return engine.GetReachableTiles(TPlayer::Clear(), tileID, budget);
    });
}

TIterator<TTileID> TTolvaneEngine::GetBuildTargetsFrom(TSessionID sessionID, TPlayerID playerID,
                                                       TTileID tileID) {
    // The builder, its allowance and the search read one state of the session, under one hold of its own
    // lock: a preview holds it as a reader, so that other previews of the session search beside it and the
    // other games are never kept waiting.
    return WithEngine(sessionID, NoTiles(), [&](TGameEngine& engine) {
        const auto held = engine.HoldLock();
        const TPlayer builder = BuilderOn(engine, playerID, tileID);
        return engine.GetReachableTiles(TPlayer::Clear(), tileID,
                                        FloorToInt32(engine.GetOwnerBuildingAllowance(builder)));
    });
}

TIterator<TTileID> TTolvaneEngine::GetBuildTargets(TSessionID sessionID, TPlayerID playerID) {
    return WithEngine(sessionID, NoTiles(), [&](TGameEngine& engine) {
        const TPlayer player = TPlayer::CreateAny(playerID);
        std::set<TTileID> starts;
        for (TTileID tile : engine.GetOwnerTiles(player))
            starts.insert(tile);
        if (starts.empty())
            for (const TTrackSegment& segment : engine.GetHomeTownStartSegments(playerID))
                starts.insert(segment.TileID);
        return engine.CollectReachableTiles(player, std::vector<TTileID>(starts.begin(), starts.end()),
                                            engine.GetPlayerBuildingAllowance(playerID));
    });
}

TIterator<TTileSegment> TTolvaneEngine::FindBuildPath(TSessionID sessionID, const TPlayer& builder,
                                                      TTileID fromTile, TTileID toTile) {
    return WithEngine(
        sessionID, TIterator<TTileSegment>(std::vector<TTileSegment>()),
        [&](TGameEngine& engine) { return TileSides(engine.FindBuildPath(builder, fromTile, toTile)); });
}

TIterator<TTileSegment> TTolvaneEngine::GetSidesBetween(TSessionID sessionID, TTileID tileA, TTileID tileB) {
    return FindBuildPath(sessionID, TPlayer::Clear(), tileA, tileB);
}

TIterator<TTileSegment> TTolvaneEngine::FindBuildPathTiles(TSessionID sessionID, TPlayerID playerID) {
    return WithEngine(
        sessionID, TIterator<TTileSegment>(std::vector<TTileSegment>()), [&](TGameEngine& engine) {
            // The candidates lie within the allowance by weighted terrain alone, which is not
            // what a build costs: a path the build would refuse is no target, else a player
            // asking for one (the computer player at every step) is refused for good. The
            // checks run inside the session's search, on the session at hand.
            return engine.FindTilePath(playerID, [&](const TBuildPath& path) {
                if (AdmitBuildPathOn(engine, playerID, path).Refusal != brNone) return false;
                // A ferry-line side that the build would not store leaves the target
                // where it is.
                const std::vector<bool> stored = PathSidesStored(engine, playerID, path, FirstNamings(path));
                return std::find(stored.begin(), stored.end(), false) == stored.end();
            });
        });
}

TTolvaneEngine::TBuildAdmission TTolvaneEngine::AdmitBuildPath(TSessionID sessionID, TPlayerID playerID,
                                                               const TBuildPath& path) {
    TBuildAdmission missing;
    missing.Refusal = brNotPossible;
    return WithEngine(sessionID, missing,
                      [&](TGameEngine& engine) { return AdmitBuildPathOn(engine, playerID, path); });
}

TTolvaneEngine::TBuildAdmission TTolvaneEngine::AdmitBuildPathOn(TGameEngine& engine, TPlayerID playerID,
                                                                 const TBuildPath& path) {
    TBuildAdmission admission;
    if (path.size() < 2) {
        admission.Refusal = brTooShort;
        return admission;
    }
    if (!BuildPathPossibleOn(engine, playerID, path)) {
        admission.Refusal = brNotPossible;
        return admission;
    }
    admission.Cost = PathBuildingCostOn(engine, playerID, path);
    const double interconnection = PlannedInterconnectionOn(engine, playerID, path);
    admission.Interconnection = CostToInteger(engine, interconnection);
    admission.Builder = BuilderOn(engine, playerID, path.front().TileID);
    admission.Allowance = FloorToInt32(engine.GetOwnerBuildingAllowance(admission.Builder));
    const double credit = engine.GetOwnerCredit(admission.Builder);
    admission.Credit = credit < 0.0 ? 0 : FloorToInt32(credit);
    const TFerryPurchases ferries = FerryPurchasesOn(engine, playerID, path);
    admission.Ferry = CostToInteger(engine, ferries.Price);
    // A line the build may not reserve stops it where the line begins: refused here, before anything is
    // built. Paying for it as well as for the junctions is weighed last, once the others pass.
    if (ferries.Refusal) {
        admission.Refusal = brFerry;
        admission.Reason = *ferries.Refusal;
    } else if (admission.Cost >= engine.GetRuleInteger("Infinity")) {
        admission.Refusal = brNotAllowed;
    } else if (admission.Cost > admission.Allowance) {
        admission.Refusal = brOverAllowance;
    } else if (admission.Interconnection > admission.Credit) {
        admission.Refusal = brOverCredit;
    } else if (ferries.Price > 0.0 && interconnection + ferries.Price > credit) {
        admission.Refusal = brFerry;
        admission.Reason = "Insufficient credit.";
    }
    return admission;
}

bool TTolvaneEngine::IsBuildPathPossible(TSessionID sessionID, TPlayerID playerID, const TBuildPath* path) {
    return WithEngine(sessionID, false, [&](TGameEngine& engine) {
        return path != nullptr && BuildPathPossibleOn(engine, playerID, *path);
    });
}

bool TTolvaneEngine::IsBuildPathPossibleFrom(TSessionID sessionID, TPlayerID playerID, const TBuildPath& path,
                                             size_t from) {
    return WithEngine(sessionID, false,
                      [&](TGameEngine& engine) { return BuildPathPossibleOn(engine, playerID, path, from); });
}

bool TTolvaneEngine::BuildPathPossibleOn(TGameEngine& engine, TPlayerID playerID, const TBuildPath& path,
                                         size_t from) {
    if (path.size() <= from) return true;
    const TPlayer builder = BuilderOn(engine, playerID, path.front().TileID);
    if (from == 0 && !engine.IsBuildStartAllowed(builder, PathSegment(engine, path, 0))) return false;
    for (size_t i = from; i < path.size(); ++i)
        if (!engine.CheckHomeTownSegment(builder, PathSegment(engine, path, i))) return false;
    return true;
}

bool TTolvaneEngine::IsLeapfrogTarget(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    for (const TTileIDPair& pair : GetLeapfrogs(sessionID, playerID))
        if (pair.Value == tileID) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Prices

int32_t TTolvaneEngine::GetPathBuildingCost(TSessionID sessionID, TPlayerID playerID,
                                            const TBuildPath* path) {
    return WithEngine(sessionID, int32_t{0}, [&](TGameEngine& engine) {
        if (path == nullptr) return CostToInteger(engine, Infinity);
        return PathBuildingCostOn(engine, playerID, *path);
    });
}

std::vector<bool> TTolvaneEngine::PathSidesStored(TGameEngine& engine, TPlayerID playerID,
                                                  const TBuildPath& path, const std::vector<size_t>& first) {
    std::vector<TTrackSegment> segments;
    segments.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i)
        segments.push_back(PathSegment(engine, path, i));
    return SidesStored(engine, playerID, segments, first);
}

int32_t TTolvaneEngine::PathBuildingCostOn(TGameEngine& engine, TPlayerID playerID, const TBuildPath& path) {
    if (path.empty()) return 0;
    const TPlayer builder = BuilderOn(engine, playerID, path.front().TileID);
    const std::vector<size_t> first = FirstNamings(path);
    const std::vector<bool> stored = PathSidesStored(engine, playerID, path, first);
    double sum = 0.0;
    for (size_t i = 0; i < path.size(); ++i)
        if (stored[i] && first[i] == i)
            sum += engine.GetSegmentBuildingCost(builder, PathSegment(engine, path, i));
    return CostToInteger(engine, sum);
}

int32_t TTolvaneEngine::SumPathInterconnection(TSessionID sessionID, TPlayerID playerID,
                                               const TBuildPath* path, bool skipOwned,
                                               const TSegmentCost& cost) {
    return WithEngine(sessionID, int32_t{0}, [&](TGameEngine& engine) {
        if (path == nullptr) return CostToInteger(engine, Infinity);
        return PathInterconnectionOn(engine, playerID, *path, skipOwned, cost);
    });
}

int32_t TTolvaneEngine::PathInterconnectionOn(TGameEngine& engine, TPlayerID playerID, const TBuildPath& path,
                                              bool skipOwned, const TSegmentCost& cost) {
    return CostToInteger(engine, PathInterconnectionSumOn(engine, playerID, path, skipOwned, cost));
}

double TTolvaneEngine::PathInterconnectionSumOn(TGameEngine& engine, TPlayerID playerID,
                                                const TBuildPath& path, bool skipOwned,
                                                const TSegmentCost& cost, std::vector<TPlannedSide>* plan) {
    // Each item is priced for the group that its charge will name, on the track as it stands: the items
    // before it, built by then, change neither its price nor its group, but for the pair that takes over
    // where the player's track joins its partner's.
    // A side that the build does not store is charged nothing, nor does it join the next one. A side the
    // path names again is charged once, and joins the next one as its first naming built it.
    const std::vector<size_t> first = FirstNamings(path);
    const std::vector<bool> stored = PathSidesStored(engine, playerID, path, first);
    std::vector<std::pair<TPlayer, TTrackHeight>> joins(path.size());
    TPlayer previous;
    TTrackHeight previousHeight = 0;
    double sum = 0.0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (first[i] != i) {
            std::tie(previous, previousHeight) = joins[first[i]];
            continue;
        }
        const TTrackSegment segment = PathSegment(engine, path, i);
        const TPlayer payer = OperatorOn(engine, playerID, segment, previous, previousHeight);
        previous = TPlayer();
        if (stored[i] && !engine.HasOwnedSegmentIn(payer.AsAny(), segment, TTrackStates{tsBuilt})) {
            previous = payer;
            previousHeight = segment.InnerHeight();
        }
        joins[i] = {previous, previousHeight};
        if (!stored[i] || (skipOwned && previous.Count() == 0)) continue;
        // Only the first item can start off the payer's track: every later one follows the item before.
        const TTrackSegment priced = i == 0 ? PricedSide(engine, payer, segment) : segment;
        if (plan == nullptr) {
            sum += cost(engine, payer, priced);
            continue;
        }
        // What the charge of the side will move, player by player.
        TPlannedSide side{segment, payer, SidePayments(engine, payer, priced)};
        for (const auto& payment : side.Payments)
            sum += payment.second;
        plan->push_back(std::move(side));
    }
    return sum;
}

std::vector<TTolvaneEngine::TPlannedSide>
TTolvaneEngine::PlanPathInterconnectionOn(TGameEngine& engine, TPlayerID playerID, const TBuildPath& path) {
    std::vector<TPlannedSide> plan;
    PathInterconnectionSumOn(engine, playerID, path, true, InterconnectionCostsOf, &plan);
    return plan;
}

void TTolvaneEngine::BuildPlayerPath(TSessionID sessionID, TPlayerID playerID, const TBuildPath& path) {
    TGuard lock(ModelLock());
    WithEngine(sessionID, [&](TGameEngine& engine) {
        // Each side is charged what the quote named for it, on the track before the build: the sides
        // built before it in the same path change the track the charge would otherwise price.
        std::vector<TPlannedSide> plan = PlanPathInterconnectionOn(engine, playerID, path);
        const auto forget = [&] {
            for (auto kept = plannedCharges_.lower_bound({sessionID, 0, tdNone});
                 kept != plannedCharges_.end() && std::get<0>(kept->first) == sessionID;)
                kept = plannedCharges_.erase(kept);
        };
        forget();
        for (TPlannedSide& side : plan)
            plannedCharges_[{sessionID, side.Segment.TileID, side.Segment.Direction}] = {
                side.Payer, std::move(side.Payments)};
        try {
            SetPlayerPathBuilt(sessionID, playerID, path, true);
        } catch (...) {
            forget();
            throw;
        }
        forget();
    });
}

TTolvaneEngine::TFerryPurchases TTolvaneEngine::FerryPurchasesOn(TGameEngine& engine, TPlayerID playerID,
                                                                 const TBuildPath& path) {
    TFerryPurchases purchases;
    TGameMap* map = engine.GetMap();
    if (map == nullptr) return purchases;
    const std::vector<TFerryKey> lines = map->GetFerries().TakeRest();
    if (lines.empty()) return purchases;
    const double price = engine.GetRuleDouble("PurchaseFerry");
    const TPlayer player = TPlayer::CreateAny(playerID);
    std::vector<TFerryKey> reserved;
    for (const TFerryKey& line : lines)
        if (engine.IsFerryReservedBy(playerID, line)) reserved.push_back(line);
    int32_t bought = 0;
    const std::vector<size_t> first = FirstNamings(path);
    // As the build goes: a ferry-line side the player has not built claims the lines that begin there and
    // keeps those of its reservations that pass it; the inbound half on a port buys the reserved line that
    // ends there and drops the other reservations. A side named again was built the first time.
    for (size_t i = 0; i < path.size(); ++i) {
        if (first[i] != i) continue;
        const TTrackSegment segment = PathSegment(engine, path, i);
        const TMapDirection side = segment.GetMapDirection();
        const TTerrainTypes terrain = map->GetSideTerrain(segment.TileID, side);
        if (!terrain.Contains(ttFerryLine) || engine.IsTrackSegmentBuilt(player, segment)) continue;
        std::erase_if(reserved, [&](const TFerryKey& line) {
            return !map->HasFerryDirection(line, segment.TileID, side);
        });
        for (const TFerryKey& line : lines) {
            if (!SameSide(map->GetFerryFirstSegment(line), segment.TileID, segment.Direction)) continue;
            if (std::find(reserved.begin(), reserved.end(), line) != reserved.end()) continue;
            const std::optional<std::string> refusal =
                engine.FerryReservationRefusal(playerID, line, bought, price * bought);
            if (refusal && !refusal->empty()) {
                purchases.Refusal = refusal;
                return purchases;
            }
            if (!refusal) reserved.push_back(line);
        }
        if (!terrain.Contains(ttFerryPort) || !segment.IsInbound()) continue;
        for (const TFerryKey& line : reserved) {
            if (!SameSide(map->GetFerryLastSegment(line), segment.TileID, segment.Direction)) continue;
            purchases.Price += price;
            ++bought;
            reserved.clear();
            break;
        }
    }
    return purchases;
}

int32_t TTolvaneEngine::GetPathInterconnectionCost(TSessionID sessionID, TPlayerID playerID,
                                                   const TBuildPath* path) {
    return WithEngine(sessionID, int32_t{0}, [&](TGameEngine& engine) {
        if (path == nullptr) return CostToInteger(engine, Infinity);
        return CostToInteger(engine, PlannedInterconnectionOn(engine, playerID, *path));
    });
}

double TTolvaneEngine::PlannedInterconnectionOn(TGameEngine& engine, TPlayerID playerID,
                                                const TBuildPath& path) {
    std::vector<TPlannedSide> plan;
    return PathInterconnectionSumOn(engine, playerID, path, true, InterconnectionCostsOf, &plan);
}

int32_t TTolvaneEngine::GetInterconnectionCostByOwner(TSessionID sessionID, TPlayerID playerID,
                                                      const TBuildPath* path, TPlayerID ownerID) {
    return SumPathInterconnection(
        sessionID, playerID, path, false,
        [ownerID](TGameEngine& engine, const TPlayer& builder, const TTrackSegment& segment) {
            return engine.GetInterconnectionCost(builder, segment, ownerID);
        });
}

int32_t TTolvaneEngine::GetSegmentInterconnectionCosts(TSessionID sessionID, TPlayerID playerID,
                                                       TTileID tileID, TTrackDirection direction) {
    return WithEngine(sessionID, int32_t{0}, [&](TGameEngine& engine) {
        return CostToInteger(engine, engine.GetInterconnectionCosts(TPlayer::CreateAny(playerID),
                                                                    engine.MakeSegment(tileID, direction)));
    });
}

int32_t TTolvaneEngine::GetSegmentInterconnectionCost(TSessionID sessionID, TPlayerID playerID,
                                                      TTileID tileID, TTrackDirection direction,
                                                      TPlayerID ownerID) {
    return WithEngine(sessionID, int32_t{0}, [&](TGameEngine& engine) {
        return CostToInteger(engine,
                             engine.GetInterconnectionCost(TPlayer::CreateAny(playerID),
                                                           engine.MakeSegment(tileID, direction), ownerID));
    });
}

int32_t TTolvaneEngine::RemovePlayerPath(TSessionID sessionID, TPlayerID playerID, const TBuildPath& path) {
    TGuard lock(ModelLock());
    return WithEngine(sessionID, int32_t{0}, [&](TGameEngine& engine) {
        const double before = TotalAllowance(engine);
        SetPlayerPathBuilt(sessionID, playerID, path, false);
        return CostToInteger(engine, TotalAllowance(engine) - before);
    });
}

void TTolvaneEngine::SetPlayerPathBuilt(TSessionID sessionID, TPlayerID playerID, const TBuildPath& path,
                                        bool value) {
    for (size_t i = 0; i < path.size(); ++i)
        SetPlayerTrackBuilt(sessionID, playerID, path[i].TileID,
                            ToTrackDirection(path[i].Direction, (i & 1) != 0), value);
}

int32_t TTolvaneEngine::GetRemovalRefund(TSessionID sessionID, const TBuildPath* path) {
    return WithEngine(sessionID, int32_t{0}, [&](TGameEngine& engine) {
        if (path == nullptr) return CostToInteger(engine, Infinity);
        const std::vector<size_t> first = FirstNamings(*path);
        double sum = 0.0;
        for (size_t i = 0; i < path->size(); ++i)
            if (first[i] == i) sum += SideBuildingCost(engine, PathSegment(engine, *path, i));
        return CostToInteger(engine, sum);
    });
}

} // namespace tolvane
