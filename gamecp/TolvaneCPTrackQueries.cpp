// The game queries of a player's network (ferries, dead ends, leapfrogs, leaps) and joint-venture partners;
// the session and map queries that clients draw and explain the game with.

#include "gamecp/TolvaneCP.h"

#include "base/Format.h"
#include "base/Strings.h"

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

namespace {

// An id above the signed range comes out negative: 4294967295 is written as -1.
int32_t AsInt(uint32_t id) {
    // Ids are written as signed numbers, as the client wrote them.
    return static_cast<int32_t>(id);
}

// The response the SID prefix opened for this command gives way to one response per player, begun
// SID s PLAYERID p and written by answer with the item's player set to p.
template <class F>
void AnswerPerPlayer(TTolvaneData& server, TTolvaneCommand& item, F answer) {
    // Both ids are read before the loop: item.PlayerID is overwritten there for one player after
    // another, and the last line puts the requesting player back for whatever handles the item
    // next.
    const TSessionID session = item.SessionID;
    const TPlayerID requestPlayer = item.PlayerID;
    item.DeleteCommandResponse(-1);
    // In a session without players the loop writes nothing, and as the opened response is already
    // deleted, none takes its place.
    for (TPlayerID player : server.GetSessionPlayerIDs(session)) {
        item.PlayerID = player;
        item.AddResponseToken("SID", true);
        item.AddResponseInt(AsInt(session));
        item.AddResponseToken("PLAYERID", false);
        item.AddResponseInt(AsInt(player));
        // Takes its player from item.PlayerID, so it has to run after the assignment above and
        // after the SID and PLAYERID tokens that its own words follow.
        answer();
    }
    item.PlayerID = requestPlayer;
}

// The words are string literals, so the returned view stays valid for the whole run. A value
// outside the six sides gives NONE.
std::string_view DirectionWord(TMapDirection direction) {
    switch (direction) {
    case mdLeft:
        return "LEFT";
    case mdRight:
        return "RIGHT";
    case mdTopLeft:
        return "TOPLEFT";
    case mdTopRight:
        return "TOPRIGHT";
    case mdBottomLeft:
        return "BOTTOMLEFT";
    case mdBottomRight:
        return "BOTTOMRIGHT";
    default:
        return "NONE";
    }
}

// The terrain name without its two-letter prefix, in upper case: ttCountryBorder -> COUNTRYBORDER.
std::string TerrainWord(TTerrainType terrain) {
    // A name shorter than two characters would make substr throw std::out_of_range, so names in
    // the table need their prefix.
    return UpperCase(EnumName(TerrainTypeNames, terrain).substr(2));
}

} // namespace

// ---- a player's network and partners ------------------------------------------------------------------

void TTolvaneCP::CmdPlayerQueryFerries(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    item.AddResponseToken("FERRIES", false);
    // Walks all ferries of the session's map and keeps those the player owns, two numbers to a
    // ferry. A player without ferries gets the keyword alone.
    for (const TFerryKey& ferry : Server().GetMapFerries(Server().GetSessionMapName(session))) {
        if (!Server().IsFerryOwnedByPlayer(session, item.PlayerID, ferry)) continue;
        item.AddResponseInt(ferry.Key);
        item.AddResponseInt(ferry.Value);
    }
}

void TTolvaneCP::CmdSidQueryFerries(TTolvaneCommand& item) {
    // The word after the session id, so that the player command answers under the keyword asked for.
    item.FirstParam(false);
    item.NextParam();
    // Copied out of the item before the loop, because ProcessCommand then works on this same item
    // for one player after another.
    const std::string word = UpperCase(item.GetString());
    // The text holds no player id: for the word FERRIES it reads "PLAYERID FERRIES", and the
    // player is the one AnswerPerPlayer has just put into the item.
    AnswerPerPlayer(Server(), item, [&] { ProcessCommand(Format("PLAYERID %0:s", {word}), item); });
}

void TTolvaneCP::CmdPlayerQueryDeadEnd(TTolvaneCommand& item) {
    item.AddResponseToken("DEADEND", false);
    for (TTileID tile : Server().GetDeadEnds(item.SessionID, item.PlayerID))
        AddTileToken(item, tile);
}

void TTolvaneCP::CmdPlayerQueryLeapfrog(TTolvaneCommand& item) {
    item.AddResponseToken("LEAPFROG", false);
    // Of the pair just the Value tile is written, unlike LEAPS, which writes both tiles.
    for (const TTileIDPair& leap : Server().GetLeapfrogs(item.SessionID, item.PlayerID))
        AddTileToken(item, leap.Value);
}

// Groups the leaps by opponent. With players 1, 2 and 3 in the session and player 2 asking, the
// answer is LEAPS, PLAYERID 1 with its tiles, then PLAYERID 3 with its tiles.
void TTolvaneCP::CmdPlayerQueryLeaps(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    item.AddResponseToken("LEAPS", false);
    for (TPlayerID other : Server().GetSessionPlayerIDs(session)) {
        if (other == player) continue;
        // Written before the leaps are looked up, so an opponent with no leaps still appears,
        // followed by no tiles.
        item.AddResponseToken("PLAYERID", false);
        item.AddResponseInt(AsInt(other));
        // Tiles come in pairs, Key before Value: three leaps give six tile tokens, which a reader
        // has to take two at a time.
        for (const TTileIDPair& leap : Server().GetLeaps(session, player, other)) {
            AddTileToken(item, leap.Key);
            AddTileToken(item, leap.Value);
        }
    }
}

void TTolvaneCP::CmdPlayerQueryJointVenture(TTolvaneCommand& item) {
    item.AddResponseToken("JOINTVENTURE", false);
    for (TPlayerID partner : Server().GetJointVenturePartners(item.SessionID, item.PlayerID))
        item.AddResponseInt(AsInt(partner));
}

void TTolvaneCP::CmdPlayerJointVenture(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    // Both checks stand before the first change, so a refused command leaves the partners as they
    // were.
    CheckPlayerConnected(item);
    CheckSessionNotFinished(item);
    // Without a leading word the list given replaces the old one; ADD and REMOVE change just the
    // partners named.
    enum { jvReplace, jvAdd, jvRemove } mode = jvReplace;
    if (SameText(item.GetString(), "ADD")) {
        mode = jvAdd;
        item.NextParam();
    }
    if (SameText(item.GetString(), "REMOVE")) {
        mode = jvRemove;
        item.NextParam();
    }
    // Clears the flag for all players of the session before the named ones are set. A command with
    // no ids therefore ends every partnership the player has named in it.
    if (mode == jvReplace)
        for (TPlayerID other : Server().GetSessionPlayerIDs(session))
            Server().SetJointVenturePartner(session, player, other, false);
    for (; !item.IsEndOfParams(); item.NextParam()) {
        // A word that names no player of the session would be kept as a partner that never plays.
        const auto other = static_cast<TPlayerID>(item.GetInteger());
        if (Server().HasSessionPlayer(session, other))
            Server().SetJointVenturePartner(session, player, other, mode != jvRemove);
    }
    // Judged once the partners are as the command leaves them: naming the same partner again breaks nothing.
    Server().DropLinesThatNoLongerHold(session);
    Server().NoteSettingChange(session);
    // Answers from the stored partners, not from the words received, so an id skipped above is
    // missing from the reply.
    CmdPlayerQueryJointVenture(item);
}

// ---- session queries ----------------------------------------------------------------------------------

void TTolvaneCP::CmdSidQueryBuild(TTolvaneCommand& item) {
    // Answers two questions. With one tile it lists where the active player's building allowance
    // reaches from there; with two it gives a path between them and its cost.
    const TSessionID session = item.SessionID;
    const TTileID from = Server().FindSessionTile(session, item.GetString());
    item.NextParam();
    // Tile 0 stands for no destination and selects the first form below.
    const TTileID to = item.IsEndOfParams() ? 0 : Server().FindSessionTile(session, item.GetString());
    if (to == 0) {
        const TPlayerID active = Server().GetActivePlayerID(session);
        // The allowance belongs to the player on turn, whoever asks, which is why the reply names
        // that player first.
        const int32_t allowance = Server().GetPlayerBuildingAllowance(session, active);
        item.AddResponseToken("PLAYERID", false);
        item.AddResponseInt(AsInt(active));
        item.AddResponseToken("BUILD", false);
        item.AddResponseToken("FROM", false);
        AddTileToken(item, from);
        item.AddResponseToken("TO", false);
        for (TTileID tile : Server().GetReachableTiles(session, from, allowance))
            AddTileToken(item, tile);
        item.AddResponseToken("ALLOWANCE", false);
        item.AddResponseInt(allowance);
        return;
    }
    // Taken whole out of the iterator, because the path is indexed below and then passed again for
    // its cost.
    const TBuildPath path = Server().GetSidesBetween(session, from, to).TakeRest();
    // A path of six sides gives the tiles at positions 0, 1, 3 and 5; the next step, 7, ends the
    // loop. An empty path leaves BUILD followed directly by COST.
    item.AddResponseToken("BUILD", false);
    // One tile per crossed edge after the first: the sides at positions 0, 1, 3, 5 ...
    for (size_t i = 0; i < path.size(); i = i == 0 ? 1 : i + 2)
        AddTileToken(item, path[i].TileID);
    item.AddResponseToken("COST", false);
    item.AddResponseInt(Server().GetPathBuildingCost(session, 0, &path));
}

void TTolvaneCP::CmdSidQueryReachable(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TTileID from = Server().FindSessionTile(session, item.GetString());
    item.NextParam();
    // The budget comes from the client, where the one-tile BUILD query uses the active player's
    // allowance.
    const int32_t budget = item.GetInteger();
    item.AddResponseToken("REACHABLE", false);
    AddTileToken(item, from);
    for (TTileID tile : Server().GetReachableTiles(session, from, budget))
        AddTileToken(item, tile);
}

void TTolvaneCP::CmdSidQueryTowns(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const std::string map = Server().GetSessionMapName(session);
    item.AddResponseToken("TOWNS", false);
    // Connected towns come first, then unconnected ones, both as four values: tile, name, a 1 or 0
    // for connected, and terminal use.
    for (TTileID tile : Server().GetConnectedTowns(session)) {
        AddTileToken(item, tile);
        item.AddResponseToken(Server().GetMapTileName(map, tile), false);
        item.AddResponseInt(1);
        item.AddResponseFloat(Server().GetTileTerminalUse(session, tile));
    }
    for (TTileID tile : Server().GetUnconnectedTowns(session)) {
        AddTileToken(item, tile);
        item.AddResponseToken(Server().GetMapTileName(map, tile), false);
        item.AddResponseInt(0);
        // Fills the place of the terminal use, so that a reader can step through both groups four
        // values at a time.
        item.AddResponseInt(0);
    }
}

void TTolvaneCP::CmdSidQueryRaces(TTolvaneCommand& item) {
    item.AddResponseToken("RACES", false);
    item.AddResponseInt(Server().GetSessionRaceCount(item.SessionID));
}

void TTolvaneCP::CmdSidQueryPlayerInfo(TTolvaneCommand& item) {
    // Calls the player query directly, since the keyword is fixed here and need not be taken from
    // the command as for ferries.
    AnswerPerPlayer(Server(), item, [&] { CmdPlayerQueryQInfo(item); });
}

// ---- map queries --------------------------------------------------------------------------------------

void TTolvaneCP::CmdMapQuerySpecial(TTolvaneCommand& item) {
    item.AddResponseToken("SPECIAL", false);
    // Works from the map id alone, so no session is needed. The number goes before the name it
    // belongs to.
    for (TTileNumber number : Server().GetMapSpecialDestinationNumbersByID(item.MapID)) {
        item.AddResponseInt(ToNumber(number));
        item.AddResponseToken(Server().GetMapSpecialDestinationNameByID(item.MapID, number), false);
    }
}

void TTolvaneCP::CmdMapQueryTerrain(TTolvaneCommand& item) {
    // Fixes the order in which the sides are reported for a tile.
    static constexpr TMapDirection kSides[] = {mdLeft,     mdRight,      mdTopLeft,
                                               mdTopRight, mdBottomLeft, mdBottomRight};
    const TMapID map = item.MapID;
    item.AddResponseToken("TERRAIN", false);
    for (const std::string& word : RemainingTileParams(item)) {
        const TTileID tile = Server().FindMapTileByID(map, word);
        item.AddResponseToken("TILE", false);
        AddTileToken(item, tile);
        for (TMapDirection side : kSides) {
            // The side's word goes out before its terrains, however many there are. A side without
            // terrain is followed at once by the next side's word, so a reader must go by the
            // words and not by position.
            item.AddResponseToken(DirectionWord(side), false);
            for (TTerrainType terrain : Server().GetMapSideTerrainByID(map, tile, side))
                item.AddResponseToken(TerrainWord(terrain), false);
        }
    }
}

} // namespace tolvane
