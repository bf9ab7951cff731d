// The game commands of track building, destroying and listing; ferries, leapfrogs, dead ends and joint
// ventures; the session and map queries of play.

#include "gamecp/TolvaneCP.h"

#include "base/Format.h"
#include "base/Strings.h"
#include "model/SessionLock.h"

#include <string>
#include <vector>

namespace tolvane {

namespace {

// One row of the command table: the words that select the command, the method that runs it, and
// that method's name as text. The pointers refer to string literals, which last as long as the
// program.
struct TTrackKeyword {
    const char* Keyword;
    TTolvaneCP::THandlerMethod Handler;
    const char* Name;
};

// The refusal of a path the rules do not let the builder start or lay, its ends as coordinates.
std::string NotPossibleText(TTolvaneData& server, const TBuildPath& path) {
    // The path must hold at least one segment, since its first and last name the two ends.
    return Format(
        "Building not possible between %0:s and %1:s",
        {server.GetTileCoordinate(path.front().TileID), server.GetTileCoordinate(path.back().TileID)});
}

// Values above 2147483647 come out negative: 4294967295 is written as -1.
int32_t AsInt(uint32_t id) {
    // Ids are written as signed numbers, as the client wrote them.
    return static_cast<int32_t>(id);
}

} // namespace

// A question mark sets a query apart from the command that changes the game, as in "playerid
// ?build" and "playerid build". The method and its name stand side by side in a row and have to be
// changed together.
void TTolvaneCP::RegisterTrackCommands() {
    static const TTrackKeyword kKeywords[] = {
        {"playerid ?build", &TTolvaneCP::CmdPlayerQueryBuild, "TTolvaneCP.CmdPlayerQueryBuild"},
        {"playerid build", &TTolvaneCP::CmdPlayerBuild, "TTolvaneCP.CmdPlayerBuild"},
        {"playerid destroy", &TTolvaneCP::CmdPlayerDestroy, "TTolvaneCP.CmdPlayerDestroy"},
        {"sid ?tracks", &TTolvaneCP::CmdSidQueryTracks, "TTolvaneCP.CmdSidQueryTracks"},
        {"sid ?ferries", &TTolvaneCP::CmdSidQueryFerries, "TTolvaneCP.CmdSidQueryFerries"},
        {"playerid ?deadend", &TTolvaneCP::CmdPlayerQueryDeadEnd, "TTolvaneCP.CmdPlayerQueryDeadEnd"},
        {"playerid ?leapfrog", &TTolvaneCP::CmdPlayerQueryLeapfrog, "TTolvaneCP.CmdPlayerQueryLeapfrog"},
        {"playerid ?leaps", &TTolvaneCP::CmdPlayerQueryLeaps, "TTolvaneCP.CmdPlayerQueryLeaps"},
        {"playerid ?ferries", &TTolvaneCP::CmdPlayerQueryFerries, "TTolvaneCP.CmdPlayerQueryFerries"},
        {"playerid ?jointventure", &TTolvaneCP::CmdPlayerQueryJointVenture,
         "TTolvaneCP.CmdPlayerQueryJointVenture"},
        {"playerid jointventure", &TTolvaneCP::CmdPlayerJointVenture, "TTolvaneCP.CmdPlayerJointVenture"},
        {"map ?special", &TTolvaneCP::CmdMapQuerySpecial, "TTolvaneCP.CmdMapQuerySpecial"},
        {"map ?terrain", &TTolvaneCP::CmdMapQueryTerrain, "TTolvaneCP.CmdMapQueryTerrain"},
        {"sid ?playerinfo", &TTolvaneCP::CmdSidQueryPlayerInfo, "TTolvaneCP.CmdSidQueryPlayerInfo"},
        {"sid ?build", &TTolvaneCP::CmdSidQueryBuild, "TTolvaneCP.CmdSidQueryBuild"},
        {"sid ?reachable", &TTolvaneCP::CmdSidQueryReachable, "TTolvaneCP.CmdSidQueryReachable"},
        {"sid ?towns", &TTolvaneCP::CmdSidQueryTowns, "TTolvaneCP.CmdSidQueryTowns"},
        {"sid ?races", &TTolvaneCP::CmdSidQueryRaces, "TTolvaneCP.CmdSidQueryRaces"},
    };
    for (const TTrackKeyword& entry : kKeywords)
        RegisterGameCommand(entry.Keyword, entry.Handler, entry.Name);
}

// ---- building -----------------------------------------------------------------------------------------

void TTolvaneCP::ExpandBuildPath(TTolvaneCommand& item, TBuildPath& tiles) {
    // The list is both input and result: it comes in with the tiles asked for and goes out as the
    // full path. No tile lets the server choose the path, one tile is a destination, and two or
    // more are stations joined leg by leg.
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    const std::vector<TTileSegment> requested = std::move(tiles);
    tiles.clear();
    if (requested.empty()) {
        tiles = Server().FindBuildPathTiles(session, player).TakeRest();
        return;
    }
    if (requested.size() == 1) {
        const TTileID target = requested.front().TileID;
        // Start tile 0 leaves the starting point open, which is why the message below can only
        // name the destination.
        tiles = Server().FindBuildPath(session, TPlayer::CreateAny(player), 0, target).TakeRest();
        if (tiles.empty())
            RaiseCommandError(
                Format("Building to %0:s not possible", {Server().GetSessionTileName(session, target)}));
    } else {
        // The builder is settled once, from the first tile, and used for the search of every leg,
        // so one path is not split between different builders.
        const TPlayer builder = Server().GetBuilder(session, player, requested.front().TileID);
        // Tiles A, B, C give the legs A to B and B to C. The bound is written with i + 1 because
        // size() - 1 would wrap around for an empty list.
        for (size_t i = 0; i + 1 < requested.size(); ++i) {
            const TTileID from = requested[i].TileID;
            const TTileID to = requested[i + 1].TileID;
            const std::vector<TTileSegment> leg =
                Server().FindBuildPath(session, builder, from, to).TakeRest();
            // The same tile twice in a row needs no track, so an empty leg is an error only when
            // its ends differ.
            if (leg.empty() && from != to)
                RaiseCommandError(Format(
                    "Building not possible between %0:s and %1:s",
                    {Server().GetSessionTileName(session, from), Server().GetSessionTileName(session, to)}));
            // Marks where the new leg begins in the joined path. If the first leg brought 4
            // segments, the second is checked from index 4, with the earlier ones still in the
            // list before it.
            const size_t joined = tiles.size();
            tiles.insert(tiles.end(), leg.begin(), leg.end());
            // A piece the build could never take fails the whole path: the pieces after it are not searched.
            if (!Server().IsBuildPathPossibleFrom(session, player, tiles, joined))
                RaiseCommandError(NotPossibleText(Server(), tiles));
        }
    }
    // Done on the whole path, after the legs have been joined.
    Server().ResolveFerryCrossings(session, tiles);
}

namespace {

// The requested tiles of a build command, each as a tile without a side.
TBuildPath RequestedTiles(TTolvaneData& server, TSessionID session, const std::vector<std::string>& words) {
    // Order and repeats are kept, since ExpandBuildPath reads neighbouring entries as the ends of
    // a leg. No words give an empty path, which has a meaning of its own there.
    TBuildPath tiles;
    tiles.reserve(words.size());
    for (const std::string& word : words)
        tiles.emplace_back(server.FindSessionTile(session, word), mdNone);
    return tiles;
}

} // namespace

// Raises the refusals that apply to a preview and a build alike. The others stay in the quote:
// BuildQuotedPath raises them, while a preview still shows the price.
TTolvaneCP::TBuildQuote TTolvaneCP::QuoteBuildPath(TTolvaneCommand& item, const TBuildPath& path) {
    const TBuildQuote quote = Server().AdmitBuildPath(item.SessionID, item.PlayerID, path);
    // Has to come before the next test, whose message reads the first and last segment of the
    // path.
    if (quote.Refusal == TTolvaneEngine::brTooShort) RaiseCommandError("Empty railroad track.");
    if (quote.Refusal == TTolvaneEngine::brNotPossible) RaiseCommandError(NotPossibleText(Server(), path));
    // A ferry line the build could not take would stop it halfway: the preview says so as well.
    if (quote.Refusal == TTolvaneEngine::brFerry) RaiseCommandError(quote.Reason);
    return quote;
}

// The last step before the game changes. The quote has to come from QuoteBuildPath for this same
// path, as its cost and refusal are not worked out again here.
void TTolvaneCP::BuildQuotedPath(TTolvaneCommand& item, const TBuildPath& path, const TBuildQuote& quote) {
    const TSessionID session = item.SessionID;
    if (quote.Refusal == TTolvaneEngine::brNotAllowed)
        RaiseCommandError(Format("Building not allowed between %0:s and %1:s",
                                 {Server().GetTileCoordinate(path.front().TileID),
                                  Server().GetTileCoordinate(path.back().TileID)}));
    // With a cost of 14 and an allowance of 12 the message names both numbers, and nothing has
    // been built.
    if (quote.Refusal == TTolvaneEngine::brOverAllowance)
        RaiseCommandError(
            Format("Building costs (%0:d) exceed allowance (%1:d)", {quote.Cost, quote.Allowance}));
    if (quote.Refusal == TTolvaneEngine::brOverCredit)
        RaiseCommandError(Format("Costs to other players (%0:d) exceed credit (%1:d)",
                                 {quote.Interconnection, quote.Credit}));
    Server().BuildPlayerPath(session, item.PlayerID, path);
}

// Allowance and credit are passed in because the callers mean different things: a build shows what
// the player has left afterwards, a preview what the quoted builder has now.
void TTolvaneCP::AddBuildTokens(TTolvaneCommand& item, const TBuildPath& path, const TBuildQuote& quote,
                                int32_t allowance, int32_t credit) {
    item.AddResponseToken("BUILD", false);
    // The path holds segments, tiles with a side, while the answer lists plain tiles, so the sides
    // are dropped first.
    for (TTileID tile : ExtractTileIDs(path))
        AddTileToken(item, tile);
    item.AddResponseToken("COST", false);
    item.AddResponseInt(quote.Cost);
    item.AddResponseToken("INTERCONNECTION", false);
    item.AddResponseInt(quote.Interconnection);
    item.AddResponseToken("ALLOWANCE", false);
    item.AddResponseInt(allowance);
    item.AddResponseToken("CREDIT", false);
    // The credit stays the last word, as clients read the reply from its end; a ferry line the build
    // bought is paid from it, so it shows there.
    item.AddResponseInt(credit);
}

void TTolvaneCP::CmdPlayerBuild(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckPlayerConnected(item);
    CheckActivePlayer(item);
    // Read after both checks, so a client that may not act for this player is refused whatever the
    // words are.
    const std::vector<std::string> words = RemainingTileParams(item);
    // A tunnel is never built by command.
    if (!words.empty() && SameText(words.front(), "TUNNEL")) return;

    TBuildPath path = RequestedTiles(Server(), session, words);
    ExpandBuildPath(item, path);
    // The quote is taken from the expanded path, so tiles the search has put between the requested
    // ones are priced too.
    const TBuildQuote quote = QuoteBuildPath(item, path);
    BuildQuotedPath(item, path, quote);
    // What the player alone has left, whoever paid.
    AddBuildTokens(item, path, quote, Server().GetPlayerBuildingAllowance(session, player),
                   Server().GetPlayerCredit(session, player));
    // Follows the build and its answer, so the change lists already contain the new track.
    NotifyTrackChanges(item);
}

void TTolvaneCP::CmdPlayerQueryBuild(TTolvaneCommand& item) {
    // A preview changes nothing: the previews of one session search side by side, and a change waits only
    // for those under way.
    const TSessionReadScope reading;
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    const std::vector<std::string> words = RemainingTileParams(item);
    if (!words.empty() && SameText(words.front(), "TUNNEL")) return;
    TBuildPath path = RequestedTiles(Server(), session, words);

    // Decides which question is meant: where the player could build to, or what a given path would
    // cost. Naming no tile always asks for the targets.
    bool targets = path.empty();
    if (path.size() == 1) {
        const TTileID tile = path.front().TileID;
        // A single tile asks for targets when the player already has track there, or has no track
        // at all and names a home town terminal. Any other single tile is a destination to be
        // priced, unless the leapfrog test below applies.
        targets = Server().IsPlayerTileSegmentBuilt(session, player, tile) ||
                  (!Server().GetPlayerTrackSegments(session, player).MoveNext() &&
                   Server().IsHomeTownTerminal(session, TTerminal(tile)));
    }
    // This looks only at the first tile, so for a player who is not an AI it also turns a request
    // of several tiles into a question for targets from that first one.
    if (!targets && !path.empty())
        targets = Server().IsLeapfrogTarget(session, player, path.front().TileID) &&
                  !Server().IsPlayerAI(session, player);
    if (targets) {
        item.AddResponseToken("BUILD", false);
        // Without a start the answer is "BUILD TO" and the tiles. With one it is "BUILD FROM", the
        // start, "TO" and the tiles reachable from it.
        if (path.empty()) {
            item.AddResponseToken("TO", false);
            for (TTileID tile : Server().GetBuildTargets(session, player))
                AddTileToken(item, tile);
            return;
        }
        const TTileID from = path.front().TileID;
        item.AddResponseToken("FROM", false);
        AddTileToken(item, from);
        item.AddResponseToken("TO", false);
        for (TTileID tile : Server().GetBuildTargetsFrom(session, player, from))
            AddTileToken(item, tile);
        return;
    }

    // A preview prices what it is asked, also beyond Infinity or the builder's means.
    ExpandBuildPath(item, path);
    const TBuildQuote quote = QuoteBuildPath(item, path);
    // These are the means of the builder in the quote, which need not be the asking player alone.
    // Nothing has been bought, so the cost is not yet taken off.
    AddBuildTokens(item, path, quote, Server().GetOwnerBuildingAllowance(session, quote.Builder),
                   Server().GetOwnerCredit(session, quote.Builder));
}

// ---- destroying ---------------------------------------------------------------------------------------

void TTolvaneCP::CmdPlayerDestroy(TTolvaneCommand& item) {
    // Has three forms: no tile undoes the latest track, one tile removes the only track on it, and
    // several tiles remove the player's own route along them. Each form just fills the path, and
    // the removal is done once for all of them.
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckPlayerConnected(item);
    CheckSessionNotFinished(item);
    item.AddResponseToken("DESTROY", false);
    const std::vector<std::string> words = RemainingTileParams(item);

    TBuildPath path;
    if (words.empty()) {
        // The latest track of the session may be the map's own or another player's: that is no reason to
        // give a player who has built nothing.
        if (!Server().GetPlayerTrackSegments(session, player).MoveNext())
            RaiseCommandError(
                Format("Cannot undo track: no infrastructure of player %0:d.", {AsInt(player)}));
        // Entry 0 is the latest segment and entry 1 the one before it; together they are the two
        // ends of the track to undo.
        const TTileSegment latest = Server().GetTrackSegmentAt(session, 0);
        const TTileSegment before = Server().GetTrackSegmentAt(session, 1);
        // Both ends have to belong to the player. If either does not, the message names the owner,
        // and a second one when the track is shared.
        if (!Server().HasPlayerTrackAtTileSide(session, player, latest.TileID,
                                               ToInboundTrackDirection(latest.Direction)) ||
            !Server().HasPlayerTrackAtTileSide(session, player, before.TileID,
                                               ToOutboundTrackDirection(before.Direction))) {
            const TPlayer owner = Server().GetFirstTrackOwner(session);
            const std::string partner =
                owner.Count() == 2 ? Format(" and %0:d)", {AsInt(owner.B)}) : std::string();
            RaiseCommandError(Format("Cannot undo track from %0:s to %1:s: Track is owned by %2:d%3:s.",
                                     {Server().GetTileCoordinate(before.TileID),
                                      Server().GetTileCoordinate(latest.TileID), AsInt(owner.A), partner}));
        }
        // The earlier end goes first, so the path runs in the direction in which it was built.
        path = {before, latest};
    } else if (words.size() == 1) {
        const TTileID tile = Server().FindSessionTile(session, words.front());
        static constexpr TMapDirection kSides[] = {mdLeft,     mdRight,      mdTopLeft,
                                                   mdTopRight, mdBottomLeft, mdBottomRight};
        TMapDirection found = mdNone;
        for (TMapDirection side : kSides) {
            // All six sides are looked at even after a hit, because a second one makes the request
            // ambiguous. A tile built on its left and right sides is refused when the right one is
            // reached, so this form needs exactly one built side.
            if (!Server().IsPlayerTileSegmentBuiltAt(session, player, tile, ToInboundTrackDirection(side)))
                continue;
            if (found != mdNone)
                RaiseCommandError(Format(
                    "Cannot remove track on tile %0:s: Player %1:d has more than one track on this tile.",
                    {Server().GetTileCoordinate(tile), AsInt(player)}));
            found = side;
        }
        if (found == mdNone)
            RaiseCommandError(Format("Cannot remove tracks on tile %0:s: no infrastructure of player %1:d.",
                                     {Server().GetTileCoordinate(tile), AsInt(player)}));
        // A track has two ends, one on each tile. If the side found is the left one, the second
        // segment is the right side of the neighbour on the left.
        path = {TTileSegment(tile, found),
                TTileSegment(Server().GetNeighbourTile(tile, found), Opposite(found))};
    } else {
        std::vector<TTileID> tiles;
        for (const std::string& word : words)
            tiles.push_back(Server().FindSessionTile(session, word));
        // Tiles A, B, C follow the player's route from A to B and then from B to C, so the tile
        // where two legs meet can appear twice in a row.
        for (size_t i = 0; i + 1 < tiles.size(); ++i)
            for (const TTileSegment& side : Server().FindOwnerRoute(session, player, tiles[i], tiles[i + 1]))
                path.push_back(side);
    }

    // What came back, each side once and as its build was charged.
    const int32_t refund = Server().RemovePlayerPath(session, player, path);
    TTileID written = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        // Drops repeats in a row only: 7, 7, 8, 8, 9 is written as 7 8 9, and a route that later
        // comes back to 7 names it again. The test of i keeps the starting value of written from
        // hiding the first tile.
        if (i > 0 && path[i].TileID == written) continue;
        AddTileToken(item, path[i].TileID);
        written = path[i].TileID;
    }
    item.AddResponseToken("COST", false);
    // A refund shows as a negative cost, so 6 given back is written as -6. Widening first keeps
    // the negation from overflowing for the smallest 32-bit value.
    item.AddResponseInt(-static_cast<int64_t>(refund));
    item.AddResponseToken("ALLOWANCE", false);
    item.AddResponseInt(Server().GetPlayerBuildingAllowance(session, player));
    NotifyTrackChanges(item);
}

// ---- listing and change lists -------------------------------------------------------------------------

void TTolvaneCP::NotifyTrackChanges(TTolvaneCommand& item) {
    // The change list is added to this answer only when NotifySessionDirect returns true.
    if (NotifySessionDirect(item, &TTolvaneCP::NotifyTrackChange, nullptr, false)) AddTrackChanges(item);
}

void TTolvaneCP::AddTrackChanges(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    item.AddResponseToken("TRACKS", false);
    bool first = true;
    TPlayer previousOwner;
    bool previousBuilt = false;
    // Takes every track since the item was created, so changes made by other players in the
    // meantime are listed too.
    for (uint32_t track : Server().GetTrackIDsSince(session, item.CreatedAt)) {
        const TPlayer owner = Server().GetTrackOwner(session, track);
        const TTileSegment side = Server().GetTrackSegment(session, track);
        // Tells an addition from a removal by the present state: a listed track that its owner no
        // longer has there counts as destroyed.
        const bool built = Server().IsOwnerTileSegmentBuiltAt(session, owner, side.TileID,
                                                              ToOutboundTrackDirection(side.Direction));
        // Owner and action are written only when they differ from the track before. Two tracks
        // built by player 4 and then one removed give "PLAYERID 4 ADD" with four tiles, then
        // "PLAYERID 4 DESTROY" with two. The first track needs its own test, as the empty previous
        // owner could match it.
        if (first || !owner.Matches(previousOwner) || built != previousBuilt) {
            switch (owner.Count()) {
            case 0:
                item.AddResponseToken("OTHER", false);
                break;
            case 1:
                item.AddResponseToken("PLAYERID", false);
                item.AddResponseInt(AsInt(owner.A));
                break;
            default:
                item.AddResponseToken("PLAYERID2", false);
                item.AddResponseInt(AsInt(owner.A));
                item.AddResponseInt(AsInt(owner.B));
                break;
            }
            item.AddResponseToken(built ? "ADD" : "DESTROY", false);
        }
        first = false;
        previousOwner = owner;
        previousBuilt = built;
        // Each track is a pair of tiles, its own and the neighbour on its side, so the tiles after
        // a heading always come in twos.
        AddTileToken(item, side.TileID);
        AddTileToken(item, Server().GetNeighbourTile(side.TileID, side.Direction));
    }
}

void TTolvaneCP::CmdSidQueryTracks(TTolvaneCommand& item) {
    item.AddResponseToken("TRACKS", false);
    AddTrackTokens(item);
}

void TTolvaneCP::AddTrackTokens(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    // Writes the same pairs of tiles as AddTrackChanges, so a full list and a change list can be
    // read alike.
    auto addSides = [&](const TPlayer& owner) {
        for (const TTileSegment& side : Server().GetOwnerTrackSegments(session, owner)) {
            AddTileToken(item, side.TileID);
            AddTileToken(item, Server().GetNeighbourTile(side.TileID, side.Direction));
        }
    };
    const std::vector<TPlayerID> players = Server().GetSessionPlayerIDs(session).TakeRest();
    for (TPlayerID a : players)
        for (TPlayerID b : players) {
            // Takes each pair of owners once, or shared track would be listed twice. Players 1, 2
            // and 3 give 1, 1 with 2, 1 with 3, 2, 2 with 3, and 3. The heading is written even
            // when the owner has no track.
            if (a > b) continue;
            item.AddResponseToken(Format("PLAYERID%0:s", {a == b ? "" : "2"}), false);
            item.AddResponseInt(AsInt(a));
            if (a != b) item.AddResponseInt(AsInt(b));
            addSides(TPlayer(a, b));
        }
    // Closes the list with the track that belongs to no player, under the same word
    // AddTrackChanges uses for an owner count of 0.
    item.AddResponseToken("OTHER", false);
    addSides(TPlayer::Clear().AsExclusive());
}

} // namespace tolvane
