// The model root's accessors of the track built in a session: by player, joint venture or owner, as tile
// sides and tiles, and how the levels of a player's track meet between two tiles.

#include "model/TolvaneData.h"

#include <algorithm>
#include <vector>

namespace tolvane {
namespace {

// Both senses of one tile side, at the level that the terrain on both sides of the edge imposes.
void SetSideBuilt(TGameSession& session, const TPlayer& owner, TTileID tileID, TTrackDirection direction,
                  bool built) {
    // A session without a map has no terrain to give the level, so the call then leaves the track
    // as it was.
    TGameMap* map = session.GetMap();
    if (!map) return;
    // The level is looked up anew on each call, for removing as for building. Both calls therefore
    // name the same segment only as long as the map gives the same level for this side.
    const TTrackSegment segment(tileID, direction, map->GetTrackLevel(tileID, direction));
    session.SetTrackSegmentBuilt(owner, segment, built);
    // Has to get the same flag as the call above. If only one sense were changed, a side could
    // count as built when leaving the tile but not when entering it, and GetPlayerTrackDirectionAt
    // reads just the outbound sense.
    session.SetTrackSegmentBuilt(owner, segment.Reverse(), built);
}

// Reduces directed segments to the sides they lie on. The result is a set, so the inbound and the
// outbound segment of one side give a single member, and no segments give the empty set.
TTolvaneData::TMapDirections SidesOf(TIterator<TTrackSegment> segments) {
    TTolvaneData::TMapDirections sides;
    for (const TTrackSegment& segment : segments)
        sides.Include(segment.GetMapDirection());
    return sides;
}

TIterator<TTileSegment> NoTileSegments() {
    return TIterator<TTileSegment>(std::vector<TTileSegment>());
}

TIterator<TTileID> NoTiles() {
    return TIterator<TTileID>(std::vector<TTileID>());
}

// Where the levels of two facing half-tracks meet, by the height at which the first starts (rows) and
// the second ends (columns): -1 lowered, 0 ground, 1 raised; any other height is no track.
TTrackLevel ConnectionKind(TTrackHeight start, TTrackHeight end) {
    // Equal heights give level track and heights one step apart give the ramp between them: start
    // 0 with end -1 is tlGroundToLowered, start 1 with end 0 is tlRaisedToGround. Lowered against
    // raised, -1 with 1 in either order, is two steps apart and gives tlNone.
    switch (start) {
    case -1:
        return end == -1 ? tlLowered : end == 0 ? tlLoweredToGround : tlNone;
    case 0:
        return end == -1 ? tlGroundToLowered : end == 0 ? tlGround : tlGroundToRaised;
    case 1:
        return end == -1 ? tlNone : end == 0 ? tlRaisedToGround : tlRaised;
    default:
        return tlNone;
    }
}

} // namespace

// Shares the owner query, so the sides come back sorted by tile and then by direction, each of
// them once.
TIterator<TTileSegment> TTolvaneData::GetPlayerTrackSegments(TSessionID sessionID, TPlayerID playerID) {
    return GetOwnerTrackSegments(sessionID, TPlayer::CreateAny(playerID));
}

TIterator<TTileSegment> TTolvaneData::GetOwnerTrackSegments(TSessionID sessionID, const TPlayer& owner) {
    return WithSession(sessionID, NoTileSegments(), [&](TGameSession& session) {
        std::vector<TTileSegment> sides;
        // Dropping sense and level turns the two stored segments of a built side into two equal
        // entries, which are merged below.
        for (const TTrackSegment& segment : session.GetOwnerTrackSegments(owner))
            sides.push_back(segment.ToTileSegment());
        // Compares both the tile and the direction, so that equal sides end up next to each other
        // after sorting.
        const auto before = [](const TTileSegment& a, const TTileSegment& b) {
            return a.TileID != b.TileID ? a.TileID < b.TileID : a.Direction < b.Direction;
        };
        std::sort(sides.begin(), sides.end(), before);
        // std::unique removes only neighbouring duplicates and therefore relies on the sort before
        // it. It just moves the kept entries to the front, and erase then cuts off the leftover
        // tail.
        sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
        return TIterator<TTileSegment>(std::move(sides));
    });
}

bool TTolvaneData::IsPlayerTileSegmentBuiltAt(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                              TTrackDirection direction) {
    return WithSession(sessionID, false, [&](TGameSession& session) {
        return session.IsTileSideBuiltBy(TPlayer::CreateAny(playerID), tileID, direction);
    });
}

// Hands over to DoSetPlayerTrackBuilt unchanged, so a call to either has the same effect.
void TTolvaneData::SetPlayerTrackBuilt(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                       TTrackDirection direction, bool built) {
    DoSetPlayerTrackBuilt(sessionID, playerID, tileID, direction, built);
}

// The direction may be given in either sense, because SetSideBuilt writes the segment and its
// reverse.
void TTolvaneData::DoSetPlayerTrackBuilt(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                         TTrackDirection direction, bool built) {
    WithSession(sessionID, [&](TGameSession& session) {
        SetSideBuilt(session, TPlayer::CreateAny(playerID), tileID, direction, built);
    });
}

bool TTolvaneData::IsOwnerTileSegmentBuiltAt(TSessionID sessionID, const TPlayer& owner, TTileID tileID,
                                             TTrackDirection direction) {
    return WithSession(sessionID, false, [&](TGameSession& session) {
        return session.IsTileSideBuiltBy(owner, tileID, direction);
    });
}

void TTolvaneData::SetOwnerTrackBuilt(TSessionID sessionID, const TPlayer& owner, TTileID tileID,
                                      TTrackDirection direction, bool built) {
    DoSetOwnerTrackBuilt(sessionID, owner, tileID, direction, built);
}

void TTolvaneData::DoSetOwnerTrackBuilt(TSessionID sessionID, const TPlayer& owner, TTileID tileID,
                                        TTrackDirection direction, bool built) {
    WithSession(sessionID,
                [&](TGameSession& session) { SetSideBuilt(session, owner, tileID, direction, built); });
}

// Joint track is looked up under an owner made of both players, the same kind of owner that
// DoSetJointTrackBuilt stores it under. The rest is the ordinary owner query.
bool TTolvaneData::IsJointTileSegmentBuiltAt(TSessionID sessionID, TPlayerID playerA, TPlayerID playerB,
                                             TTileID tileID, TTrackDirection direction) {
    return IsOwnerTileSegmentBuiltAt(sessionID, TPlayer(playerA, playerB), tileID, direction);
}

void TTolvaneData::SetJointTrackBuilt(TSessionID sessionID, TPlayerID playerA, TPlayerID playerB,
                                      TTileID tileID, TTrackDirection direction, bool built) {
    DoSetJointTrackBuilt(sessionID, playerA, playerB, tileID, direction, built);
}

void TTolvaneData::DoSetJointTrackBuilt(TSessionID sessionID, TPlayerID playerA, TPlayerID playerB,
                                        TTileID tileID, TTrackDirection direction, bool built) {
    WithSession(sessionID, [&](TGameSession& session) {
        SetSideBuilt(session, TPlayer(playerA, playerB), tileID, direction, built);
    });
}

// Returns a level in spite of its name. The side is read in its outbound sense, which matters for
// ramps, since a climb out of the tile is a descent into it.
TTrackLevel TTolvaneData::GetPlayerTrackDirectionAt(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                                    TMapDirection side) {
    return WithSession(sessionID, tlNone, [&](TGameSession& session) {
        return session.GetOwnerTrackLevel(TPlayer::CreateAny(playerID), tileID,
                                          ToOutboundTrackDirection(side));
    });
}

TTrackLevel TTolvaneData::GetTrackConnectionKind(TSessionID sessionID, TPlayerID playerID, TTileID tileA,
                                                 TTileID tileB) {
    // Held across both level reads, so that no other thread holding this lock can change the track
    // between them. The mutex is recursive, so a callee may lock it again on the same thread.
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    // Tiles that do not touch share no side, so there would be no direction to read a level for.
    if (!AreTilesAdjacent(tileA, tileB)) return tlNone;
    const TTrackLevel levelA =
        GetPlayerTrackDirectionAt(sessionID, playerID, tileA, GetNeighbourDirection(tileA, tileB));
    const TTrackLevel levelB =
        GetPlayerTrackDirectionAt(sessionID, playerID, tileB, GetNeighbourDirection(tileB, tileA));
    return ConnectionKind(StartHeight(levelA), EndHeight(levelB));
}

// Does not repeat the sorting and merging of GetOwnerTrackSegments, so callers should not count on
// that order here.
TIterator<TTileSegment> TTolvaneData::GetTrackSegments(TSessionID sessionID, bool includeUnowned) {
    return WithSession(sessionID, NoTileSegments(), [&](TGameSession& session) {
        return ExtractTileSegments(session.GetTrackSegments(includeUnowned));
    });
}

TIterator<TTileID> TTolvaneData::GetTrackTiles(TSessionID sessionID, bool includeUnowned) {
    return WithSession(sessionID, NoTiles(),
                       [&](TGameSession& session) { return session.GetTrackTiles(includeUnowned); });
}

TIterator<TPlayerID> TTolvaneData::GetTrackOwnerIDsAtTileSegment(TSessionID sessionID, TTileID tileID,
                                                                 TTrackDirection direction) {
    return WithSession(sessionID, TIterator<TPlayerID>(std::vector<TPlayerID>()), [&](TGameSession& session) {
        return session.GetTrackOwnerIDsAtTileSide(tileID, direction);
    });
}

TIterator<TTileID> TTolvaneData::GetPlayerTrackTiles(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, NoTiles(), [&](TGameSession& session) {
        const TPlayer owner = TPlayer::CreateAny(playerID);
        // MoveNext serves only as a test for emptiness, and it advances a temporary iterator that
        // is then dropped. A player who has built nothing gets the distinct tiles of their home
        // town's start segments instead. From the first built segment on, those tiles are no
        // longer added and the owner's tiles alone are returned.
        if (!session.GetOwnerTrackSegments(owner).MoveNext())
            return GetHomeTownLinkTiles(sessionID, playerID);
        return session.GetOwnerTiles(owner);
    });
}

TTolvaneData::TMapDirections TTolvaneData::GetPlayerTrackSegmentsAtTile(TSessionID sessionID,
                                                                        TPlayerID playerID, TTileID tileID) {
    return WithSession(sessionID, TMapDirections(), [&](TGameSession& session) {
        return SidesOf(session.GetOwnerTrackSegmentsAtTile(TPlayer::CreateAny(playerID), tileID));
    });
}

// The index goes to the session as it is; no range is checked here.
uint8_t TTolvaneData::GetPlayerDie(TSessionID sessionID, TPlayerID playerID, uint8_t index) {
    return WithSession(sessionID, uint8_t{0},
                       [&](TGameSession& session) { return session.GetPlayerDie(playerID, index); });
}

// Gives the same answer as IsPlayerTileSegmentBuiltAt, as both put the same question to the
// session for the same owner. A change to one needs the same change in the other.
bool TTolvaneData::HasPlayerTrackAtTileSide(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                            TTrackDirection direction) {
    return WithSession(sessionID, false, [&](TGameSession& session) {
        return session.IsTileSideBuiltBy(TPlayer::CreateAny(playerID), tileID, direction);
    });
}

// Takes no direction and so asks about the tile as a whole, unlike IsPlayerTileSegmentBuiltAt.
bool TTolvaneData::IsPlayerTileSegmentBuilt(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    return WithSession(sessionID, false, [&](TGameSession& session) {
        return session.IsTileBuiltBy(TPlayer::CreateAny(playerID), tileID);
    });
}

// Covers the track of all owners without telling them apart: a side on which two players have
// built appears once in the set.
TTolvaneData::TMapDirections TTolvaneData::GetTrackSegmentsAtTile(TSessionID sessionID, TTileID tileID) {
    return WithSession(sessionID, TMapDirections(), [&](TGameSession& session) {
        return SidesOf(session.GetAllTrackSegmentsAtTile(tileID));
    });
}

} // namespace tolvane
