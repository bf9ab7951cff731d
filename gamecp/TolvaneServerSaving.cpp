// The game server object: saving every session into the game database and loading them at start-up.

#include "gamecp/TolvaneServer.h"

#include "engine/Limits.h"
#include "gamecp/Digest.h"
#include "gamecp/Limits.h"
#include "gamecp/Words.h"
#include "model/SessionLock.h"

#include "base/Error.h"
#include "base/Files.h"
#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

// The save looks a step up by its tiles (through the track_tiles index) and takes one row, the step's
// own owner first: a player may own a side alone and in a joint venture.
constexpr const char* kInsertItinerary =
    "INSERT INTO itinerary (playerid, trackid) SELECT :playerid, id FROM track WHERE tile1=:tile1 AND "
    "tile2=:tile2 AND (playerid1=:trackowner OR playerid2=:trackowner) ORDER BY (playerid1=:owner1 AND "
    "playerid2=:owner2) DESC, id ASC LIMIT 1";
// A step over track that no track row holds (the map's prebuilt track has no owner) is kept by its place
// in the player's line; the loader puts it back between the steps read from the itinerary rows.
constexpr const char* kInsertItineraryStep =
    "INSERT INTO itinerarystep (playerid, step, tile1, tile2) VALUES (:playerid, :step, :tile1, :tile2)";
// What building a side took from each player goes with the side's track row, found by its owners and tiles.
constexpr const char* kInsertCharge =
    "INSERT INTO trackcharge (trackid, playerid, allowance, credit) SELECT id, :playerid, :allowance, "
    ":credit "
    "FROM track WHERE sessionid=:sessionid AND playerid1=:owner1 AND playerid2=:owner2 AND tile1=:tile1 AND "
    "tile2=:tile2";

struct TSaveStatements {
    explicit TSaveStatements(SQLite::Database& db)
        : Session(db,
                  "INSERT INTO session (id, name, date, operatingstage, mapid, rules, races, rounds, "
                  "sharedroll, idlerounds, ferryloadcost, ferryunloadcost, finished, racesettled, lastheld) "
                  "VALUES (:id, :name, :date, :operatingstage, :mapid, :rules, :races, :rounds, :sharedroll, "
                  ":idlerounds, :ferryloadcost, :ferryunloadcost, :finished, :racesettled, :lastheld) "
                  "ON CONFLICT (id) DO UPDATE SET name=excluded.name, date=excluded.date, "
                  "operatingstage=excluded.operatingstage, mapid=excluded.mapid, rules=excluded.rules, "
                  "races=excluded.races, rounds=excluded.rounds, sharedroll=excluded.sharedroll, "
                  "idlerounds=excluded.idlerounds, ferryloadcost=excluded.ferryloadcost, "
                  "ferryunloadcost=excluded.ferryunloadcost, finished=excluded.finished, "
                  "racesettled=excluded.racesettled, lastheld=excluded.lastheld"),
          Player(db,
                 "INSERT INTO player (id, sessionid, name, color1, color2, credit, turns, buildingallowance, "
                 "terminal1number, terminal1tile, terminal2number, terminal2tile, trainpos, motionallowance, "
                 "ai, options, dice, turnstarted, turnfinished, active) VALUES (:id, :sessionid, :name, "
                 ":color1, :color2, :credit, :turns, :buildingallowance, :terminal1number, :terminal1tile, "
                 ":terminal2number, :terminal2tile, :trainpos, :motionallowance, :ai, :options, :dice, "
                 ":turnstarted, :turnfinished, :active) ON CONFLICT (id) DO UPDATE SET "
                 "sessionid=excluded.sessionid, name=excluded.name, color1=excluded.color1, "
                 "color2=excluded.color2, credit=excluded.credit, turns=excluded.turns, "
                 "buildingallowance=excluded.buildingallowance, terminal1number=excluded.terminal1number, "
                 "terminal1tile=excluded.terminal1tile, terminal2number=excluded.terminal2number, "
                 "terminal2tile=excluded.terminal2tile, trainpos=excluded.trainpos, "
                 "motionallowance=excluded.motionallowance, ai=excluded.ai, options=excluded.options, "
                 "dice=excluded.dice, turnstarted=excluded.turnstarted, turnfinished=excluded.turnfinished, "
                 "active=excluded.active"),
          // A turn changes none of the columns with checks against lists of values, which take the most time.
          PlayerTurn(db, "UPDATE player SET name=:name, color1=:color1, color2=:color2, credit=:credit, "
                         "turns=:turns, buildingallowance=:buildingallowance, trainpos=:trainpos, "
                         "motionallowance=:motionallowance, ai=:ai, options=:options, dice=:dice, "
                         "turnstarted=:turnstarted, turnfinished=:turnfinished, active=:active WHERE id=:id"),
          // What play moves, by statements that name only those columns: SQLite checks only the columns an
          // update names, and it parses the rules and the options as JSON to check them.
          SessionTurn(db,
                      "UPDATE session SET date=:date, operatingstage=:operatingstage, races=:races, "
                      "rounds=:rounds, sharedroll=:sharedroll, idlerounds=:idlerounds, "
                      "ferryloadcost=:ferryloadcost, ferryunloadcost=:ferryunloadcost, finished=:finished, "
                      "racesettled=:racesettled, lastheld=:lastheld WHERE id=:id"),
          PlayerPlay(db,
                     "UPDATE player SET credit=:credit, turns=:turns, buildingallowance=:buildingallowance, "
                     "trainpos=:trainpos, motionallowance=:motionallowance, dice=:dice, "
                     "turnstarted=:turnstarted, turnfinished=:turnfinished, active=:active WHERE id=:id"),
          Track(db,
                "INSERT INTO track (id, sessionid, playerid1, playerid2, tile1, tile2, turn) VALUES (:id, "
                ":sessionid, :playerid1, :playerid2, :tile1, :tile2, :turn)"),
          Itinerary(db, kInsertItinerary), ItineraryStep(db, kInsertItineraryStep), Charge(db, kInsertCharge),
          Ferry(db, "INSERT INTO ferryline (sessionid, ferryid, branch, playerid1, playerid2) VALUES "
                    "(:sessionid, :ferryid, :branch, :playerid1, :playerid2)"),
          Partner(db, "INSERT INTO jointventure (playerid, partnerid) VALUES (:playerid, :partnerid)"),
          Terminal(
              db,
              "INSERT INTO terminal (sessionid, playerid, terminalnumber, terminalid, isendterminal, "
              "count) VALUES (:sessionid, :playerid, :terminalnumber, :terminalid, :isendterminal, :count)") {
    }

    SQLite::Statement Session;
    SQLite::Statement Player;
    SQLite::Statement PlayerTurn;
    SQLite::Statement SessionTurn;
    SQLite::Statement PlayerPlay;
    SQLite::Statement Track;
    SQLite::Statement Itinerary;
    SQLite::Statement ItineraryStep;
    SQLite::Statement Charge;
    SQLite::Statement Ferry;
    SQLite::Statement Partner;
    SQLite::Statement Terminal;
};

// The rows of one session, copied from the model while it holds still and written after it is let go.
struct TSessionRows {
    struct TPlayerRow {
        TPlayerID ID = 0;
        std::string Name;
        uint32_t Color1 = 0;
        uint32_t Color2 = 0;
        double Credit = 0.0;
        uint32_t Turns = 0;
        double BuildingAllowance = 0.0;
        TTerminal Start;
        TTerminal End;
        bool DropEndTile = false;
        std::optional<int32_t> TrainPosition;
        double MotionAllowance = 0.0;
        bool AI = false;
        std::string Options;
        // The turn in play.
        uint32_t Dice = 0;
        bool TurnStarted = false;
        bool TurnFinished = false;
        bool Active = false;
        std::vector<TPlayerID> Partners;
    };
    struct TTrackRow {
        int64_t ID = 0;
        TPlayerID Player1 = 0;
        TPlayerID Player2 = 0;
        TTileID Tile1 = 0;
        TTileID Tile2 = 0;
        uint32_t Turn = 0;
    };
    struct TStep {
        TPlayerID Player = 0;
        int64_t Index = 0; // in the player's line
        TTileID Tile1 = 0;
        TTileID Tile2 = 0;
        TPlayer Owner;
    };
    struct TTerminalRow {
        TPlayerID Player = 0;
        TTerminal Town;
        bool IsEnd = false;
        uint32_t Count = 0;
    };

    TSessionID ID = 0;
    // The order of the copy among all copies of the session.
    uint64_t Copy = 0;
    std::string Name;
    std::string Date;
    // When a client last held the session, for its expiry; no part of the digest: the time alone moving on
    // is no reason to write the session.
    std::string LastHeld;
    bool OperatingStage = false;
    bool Finished = false;
    // The race's bonus and fees have been paid.
    bool RaceSettled = false;
    std::optional<TMapID> MapID;
    std::string Rules;
    uint32_t Races = 0;
    uint32_t Rounds = 0;
    uint32_t SharedRoll = 0;
    uint32_t IdleRounds = 0;
    double FerryLoadCost = 0.0;
    double FerryUnloadCost = 0.0;
    std::vector<TPlayerRow> Players;
    // The built items as copied; the rows are made of them once the session is let go.
    std::vector<TTrackItem> Built;
    std::vector<TTrackRow> Track;
    // The ids of the session's track rows go up to this past the base; -1 without track.
    int64_t LargestTrackID = -1;
    std::vector<TStep> Steps;
    std::vector<TTerminalRow> Terminals;
    // The ferry lines bought, with their owners.
    std::vector<std::pair<TFerryKey, TPlayer>> Ferries;
    // What building each side took, as kept for the session.
    std::vector<TTolvaneEngine::TKeptCharge> Charges;
};

void Execute(SQLite::Statement& statement) {
    statement.exec();
    statement.reset();
    statement.clearBindings();
}

// NULL for the empty value.
void BindTerminal(SQLite::Statement& statement, const char* number, const char* tile,
                  const TTerminal& terminal, bool dropTile) {
    if (terminal.Number == tnNone)
        statement.bind(number);
    else
        statement.bind(number, ToInteger(terminal.Number));
    if (terminal.TileID == 0 || dropTile)
        statement.bind(tile);
    else
        statement.bind(tile, static_cast<int64_t>(terminal.TileID));
}

// Credit and allowance as they are: a joint venture pays and spends in fractions, and a rounded amount
// would create or destroy money at every save. A whole amount is stored as the integer an older file
// holds (the column's integer affinity); only a value that is no number, which would be written as NULL,
// is written as 0.
double SavedAmount(double value) {
    return std::isnan(value) ? 0.0 : value;
}

// Ids and counts read from rows; a value outside the type reads as 0.
uint32_t UInt32Of(const SQLite::Column& column) {
    const int64_t value = column.getInt64();
    return value >= 0 && value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
}

// A dice word as a roll leaves it: each die shows 1 to kMaxDieFace, the dice fill the slots from the first
// on, and the slots after them are empty.
bool IsDiceWord(int64_t value) {
    if (value < 0 || value > UINT32_MAX) return false;
    bool ended = false;
    for (uint8_t i = 0; i < kMaxDice; ++i) {
        const int64_t die = (value >> (4 * i)) & 0xF;
        if (die == 0)
            ended = true;
        else if (ended || die > kMaxDieFace)
            return false;
    }
    return true;
}

// A saved value that reads as a number but that no game can hold keeps its session aside, as one that does
// not read: loaded as it is, or as 0, it would be written back so at the next save.
[[noreturn]] void RaiseOutOfRange(const SQLite::Column& column, std::string_view owner,
                                  const std::string& why) {
    throw Error(Format("column %0:s of %1:s holds %2:s, %3:s",
                       {column.getName(), std::string(owner), column.getString(), why}));
}

int32_t Int32Of(const SQLite::Column& column) {
    return static_cast<int32_t>(std::clamp<int64_t>(column.getInt64(), INT32_MIN, INT32_MAX));
}

// The side of each tile that faces the other; both mdNone unless the two are neighbours.
std::pair<TMapDirection, TMapDirection> SidesBetween(const TTolvaneServer& server, TTileID tile1,
                                                     TTileID tile2) {
    if (tile1 == 0 || tile2 == 0) return {mdNone, mdNone};
    const TMapDirection d12 = server.GetNeighbourDirection(tile1, tile2);
    const TMapDirection d21 = server.GetNeighbourDirection(tile2, tile1);
    if (d12 == mdNone || d21 == mdNone) return {mdNone, mdNone};
    return {d12, d21};
}

// The owner of the track on the side whose ids the saved track row names: a player may own a side alone and
// in a joint venture, and a step run on the venture's track must not come back on the player's own.
TPlayer SavedOwnerAt(TGameSession& session, TPlayerID larger, TPlayerID smaller, TTileID tileID,
                     TTrackDirection direction) {
    for (const TPlayer& owner : session.GetTrackOwnersAtTileSide(tileID, direction))
        if (std::max(owner.A, owner.B) == larger && std::min(owner.A, owner.B) == smaller) return owner;
    return session.GetTrackOwnerAtTileSide(larger, tileID, direction);
}

// The dice the player has rolled in the turn, die i in bits 4i to 4i + 3.
uint32_t DiceWord(TGameSession& session, TPlayerID playerID) {
    uint32_t word = 0;
    for (uint8_t i = 0; i < TGamePlayer::MaxDice; ++i)
        word |= (uint32_t{session.GetPlayerDie(playerID, i)} & 0xFu) << (4 * i);
    return word;
}

// Copies the session under its own lock, so that no command changes it halfway through; what can be
// worked out later is, once the session is let go.
TSessionRows CopySession(TGameEngine& session, std::atomic<uint64_t>& copies,
                         std::vector<std::string>& notes) {
    const auto held = session.HoldLock();
    // The file keeps only lines that hold, so that the game goes on from the save as it goes on in memory.
    session.DropLinesThatNoLongerHold();
    TSessionRows rows;
    rows.ID = session.GetSessionID();
    rows.Copy = ++copies;
    TGameMap* map = session.GetMap();
    rows.Name = session.GetName();
    rows.Date = FormatDateTime(session.GetDate(), true);
    rows.OperatingStage = session.IsOperatingStage();
    rows.Finished = session.IsFinished();
    rows.RaceSettled = session.IsAllowanceShared();
    if (map) rows.MapID = map->GetMapID();
    rows.Rules = session.GetRulesJSON();
    rows.Races = session.GetRaceCount();
    rows.Rounds = session.GetRounds();
    rows.SharedRoll = session.GetSharedRoll();
    rows.IdleRounds = session.GetRoundsWithoutProgress();
    rows.FerryLoadCost = session.GetOperatingCost(ocLoadFerry);
    rows.FerryUnloadCost = session.GetOperatingCost(ocUnloadFerry);

    const std::vector<TPlayerID> players = session.GetPlayerIDs().TakeRest();
    for (TPlayerID playerID : players) {
        TSessionRows::TPlayerRow& row = rows.Players.emplace_back();
        row.ID = playerID;
        row.Start = session.GetPlayerStartTerminal(playerID);
        row.End = session.GetPlayerEndTerminal(playerID);
        // One such player used to fail the whole save (and with it every game).
        row.DropEndTile = row.End.TileID != 0 && row.End.TileID == row.Start.TileID;
        if (row.DropEndTile)
            notes.push_back(Format(
                "Player %0:d of session %1:d has the same start and end terminal tile %2:d; its end tile is "
                "saved empty",
                {playerID, rows.ID, row.End.TileID}));
        row.Name = session.GetPlayerName(playerID);
        row.Color1 = session.GetPlayerColor1(playerID);
        row.Color2 = session.GetPlayerColor2(playerID);
        row.Credit = SavedAmount(session.GetPlayerCredit(playerID));
        row.Turns = session.GetPlayerTurns(playerID);
        row.BuildingAllowance = SavedAmount(session.GetPlayerBuildingAllowance(playerID));
        TGamePlayer* player = session.GetPlayer(playerID);
        if (player && session.GetPlayerItineraryFlag(playerID))
            row.TrainPosition = player->GetTrainPosition();
        row.MotionAllowance = session.GetPlayerMotionAllowance(playerID);
        row.AI = session.IsPlayerAI(playerID);
        row.Options = session.GetPlayerOptionsJSON(playerID);
        row.Dice = DiceWord(session, playerID);
        row.TurnStarted = session.IsPlayerTurnStarted(playerID);
        row.TurnFinished = session.IsPlayerTurnFinished(playerID);
        row.Active = session.IsPlayerActive(playerID);
        row.Partners = session.GetPlayerJointVenturePartners(playerID).TakeRest();
    }

    rows.Built = session.CopyBuiltTrack();

    // A line chosen and not yet confirmed is kept as the rest of the turn is: its player confirms it after
    // a restart as before.
    for (TPlayerID playerID : players) {
        if (session.GetPlayerItineraryCount(playerID) == 0 || !session.IsPlayerItineraryValid(playerID))
            continue;
        const int32_t count = session.GetPlayerItineraryCount(playerID);
        for (int32_t i = 1; i < count; i += 2)
            rows.Steps.push_back({playerID, i / 2, session.GetPlayerItineraryItem(playerID, i - 1).TileID,
                                  session.GetPlayerItineraryItem(playerID, i).TileID,
                                  session.GetPlayerItineraryOwner(playerID, static_cast<uint32_t>(i - 1))});
    }

    if (!map) return rows;
    for (const TFerryKey& line : map->GetFerries().TakeRest())
        if (session.IsFerryOwned(line)) rows.Ferries.emplace_back(line, session.GetFerryOwner(line));
    const std::vector<TTerminal> towns = map->GetTownTerminals().TakeRest();
    for (TPlayerID playerID : players)
        for (const TTerminal& town : towns) {
            if (town.Number == tnNone || town.TileID == 0) continue;
            for (const bool isEnd : {false, true})
                rows.Terminals.push_back({playerID, town, isEnd,
                                          isEnd ? session.GetPlayerEndTerminalFrequency(playerID, town)
                                                : session.GetPlayerStartTerminalFrequency(playerID, town)});
        }
    return rows;
}

// One row per owner and side of each tile, in board order. The track of a player removed from a stopped
// game stays on the board, but a track row must name players of the session: it is not saved, rather than
// failing the save of every game.
void MakeTrackRows(const TTolvaneServer& server, TSessionRows& rows, std::vector<std::string>& notes) {
    std::sort(rows.Built.begin(), rows.Built.end(), [](const TTrackItem& x, const TTrackItem& y) {
        return std::tie(x.TrackSegment.TileID, x.TrackSegment.Direction, x.Owner.A, x.Owner.B) <
               std::tie(y.TrackSegment.TileID, y.TrackSegment.Direction, y.Owner.A, y.Owner.B);
    });
    std::set<TPlayerID> players;
    for (const TSessionRows::TPlayerRow& player : rows.Players)
        players.insert(player.ID);
    std::set<TPlayerID> ownersLeftOut;
    std::set<std::tuple<TPlayerID, TPlayerID, TTileID, TTileID>> written;
    for (const TTrackItem& item : rows.Built) {
        const TPlayer& owner = item.Owner;
        if (players.count(owner.A) == 0 || players.count(owner.B) == 0) {
            for (const TPlayerID id : {owner.A, owner.B})
                if (players.count(id) == 0) ownersLeftOut.insert(id);
            continue;
        }
        const TTrackSegment& segment = item.TrackSegment;
        TSessionRows::TTrackRow row{
            item.Chronology,
            std::max(owner.A, owner.B),
            std::min(owner.A, owner.B),
            segment.TileID,
            server.GetNeighbourTile(segment.TileID, ToMapDirection(segment.Direction)),
            item.Turn};
        rows.LargestTrackID = std::max(rows.LargestTrackID, row.ID);
        // The first row of a side is the one its steps refer to, as the table would keep it.
        if (written.emplace(row.Player1, row.Player2, row.Tile1, row.Tile2).second) rows.Track.push_back(row);
    }
    for (const TPlayerID id : ownersLeftOut)
        notes.push_back(
            Format("The track of player %0:d, no longer in session %1:d, is not saved", {id, rows.ID}));
}

// A digest of everything the session's rows say, so that a session is written again only when something in
// its rows has changed: a turn's end digests some hundreds of rows.
class TRowDigest final : public TDigest {
public:
    using TDigest::Add;
    void Add(const TTerminal& terminal) {
        Add(terminal.Number);
        Add(terminal.TileID);
    }
    void Add(const TPlayer& owner) {
        Add(owner.A);
        Add(owner.B);
    }
};

// Where a running game stands between turns: its stage, rounds and races, and each player's turns and turn
// state; none for a game that is not running. A running game is written when this moves, that is when a turn
// ends or begins, and a game that is not running at every change: a write for every build and step would
// cost a long game more than its play, and a crash loses at most the turn in progress. A change of the
// game's settings (settingChanges counts them) moves the mark too. Read under the session's lock.
std::optional<uint64_t> TurnMarkOf(TGameEngine& session, uint64_t settingChanges) {
    if (!session.IsRunning()) return std::nullopt;
    TRowDigest d;
    d.Add(settingChanges);
    for (const bool flag : {session.IsBuildingStage(), session.IsOperatingStage(), session.IsFinished()})
        d.Add(flag);
    for (const uint32_t count : {session.GetRounds(), session.GetRaceCount()})
        d.Add(count);
    for (const TPlayerID playerID : session.GetPlayerIDs().TakeRest()) {
        d.Add(playerID);
        d.Add(session.GetPlayerTurns(playerID));
        for (const bool flag : {session.IsPlayerActive(playerID), session.IsPlayerTurnStarted(playerID),
                                session.IsPlayerTurnFinished(playerID)})
            d.Add(flag);
    }
    return d.Value();
}

// The parts of a session's rows that a write replaces each on its own: the end of a turn changes the rows of
// the session and its players, and seldom the rest (the terminal rows alone are a few hundred).
enum TRowPart : size_t {
    // What a turn moves in the session row, and the rest of it (its name, map and rules).
    rpSession,
    rpSessionSettings,
    // What play moves in the player rows, and the rest of them but the terminals (names, colours, options).
    rpPlayers,
    rpPlayerSettings,
    rpPartners,
    rpTrack,
    rpCharges,
    rpSteps,
    rpFerries,
    rpTerminals,
    // Which players the session has: a player gone takes its rows with it.
    rpRoster,
    // The players' start and end terminals.
    rpPlayerTerminals,
    rpCount
};

// A digest of everything each part's rows say.
std::vector<uint64_t> PartDigestsOf(const TSessionRows& rows) {
    std::vector<uint64_t> parts(rpCount);
    TRowDigest d;
    d.Add(rows.ID);
    d.Add(rows.Date);
    d.Add(rows.OperatingStage);
    d.Add(rows.Finished);
    d.Add(rows.RaceSettled);
    for (const uint32_t count : {rows.Races, rows.Rounds, rows.SharedRoll, rows.IdleRounds})
        d.Add(count);
    d.Add(rows.FerryLoadCost);
    d.Add(rows.FerryUnloadCost);
    parts[rpSession] = d.Value();

    d = TRowDigest();
    d.Add(rows.Name);
    d.Add(rows.Rules);
    d.Add(rows.MapID);
    parts[rpSessionSettings] = d.Value();

    d = TRowDigest();
    TRowDigest settings;
    TRowDigest partners;
    TRowDigest roster;
    TRowDigest terminals;
    for (const TSessionRows::TPlayerRow& p : rows.Players) {
        roster.Add(p.ID);
        terminals.Add(p.Start);
        terminals.Add(p.End);
        terminals.Add(p.DropEndTile);
        settings.Add(p.ID);
        settings.Add(p.Name);
        settings.Add(p.Options);
        settings.Add(p.Color1);
        settings.Add(p.Color2);
        settings.Add(p.AI);
        d.Add(p.ID);
        for (const uint32_t value : {p.Turns, p.Dice})
            d.Add(value);
        for (const double amount : {p.Credit, p.BuildingAllowance, p.MotionAllowance})
            d.Add(amount);
        for (const bool flag : {p.TurnStarted, p.TurnFinished, p.Active})
            d.Add(flag);
        d.Add(p.TrainPosition);
        partners.Add(p.ID);
        partners.Add(p.Partners.size());
        for (const TPlayerID partner : p.Partners)
            partners.Add(partner);
    }
    parts[rpPlayers] = d.Value();
    parts[rpPlayerSettings] = settings.Value();
    parts[rpPartners] = partners.Value();
    parts[rpRoster] = roster.Value();
    parts[rpPlayerTerminals] = terminals.Value();

    d = TRowDigest();
    d.Add(rows.Track.size());
    for (const TSessionRows::TTrackRow& t : rows.Track)
        for (const int64_t value : {t.ID, int64_t{t.Player1}, int64_t{t.Player2}, int64_t{t.Tile1},
                                    int64_t{t.Tile2}, int64_t{t.Turn}})
            d.Add(value);
    d.Add(rows.LargestTrackID);
    parts[rpTrack] = d.Value();

    d = TRowDigest();
    d.Add(rows.Steps.size());
    for (const TSessionRows::TStep& step : rows.Steps) {
        for (const int64_t value :
             {int64_t{step.Player}, step.Index, int64_t{step.Tile1}, int64_t{step.Tile2}})
            d.Add(value);
        d.Add(step.Owner);
    }
    parts[rpSteps] = d.Value();

    d = TRowDigest();
    d.Add(rows.Terminals.size());
    for (const TSessionRows::TTerminalRow& t : rows.Terminals) {
        d.Add(t.Player);
        d.Add(t.Town);
        d.Add(t.IsEnd);
        d.Add(t.Count);
    }
    parts[rpTerminals] = d.Value();

    d = TRowDigest();
    d.Add(rows.Ferries.size());
    for (const auto& [line, owner] : rows.Ferries) {
        d.Add(line.Key);
        d.Add(line.Value);
        d.Add(owner);
    }
    parts[rpFerries] = d.Value();

    d = TRowDigest();
    d.Add(rows.Charges.size());
    for (const TTolvaneEngine::TKeptCharge& kept : rows.Charges) {
        d.Add(kept.Owner);
        d.Add(kept.TileID);
        d.Add(kept.Neighbour);
        d.Add(kept.Charge.size());
        for (const TSideCharge& paid : kept.Charge) {
            d.Add(paid.PlayerID);
            d.Add(paid.Allowance);
            d.Add(paid.Credit);
        }
    }
    parts[rpCharges] = d.Value();
    return parts;
}

uint64_t DigestOf(const std::vector<uint64_t>& parts) {
    TRowDigest d;
    for (const uint64_t part : parts)
        d.Add(part);
    return d.Value();
}

// The columns of the session row that a turn moves, bound to a statement or written into a turn log record.
template <class TRow>
void BindSessionTurn(TRow& row, const TSessionRows& rows) {
    row.bind(":id", static_cast<int64_t>(rows.ID));
    row.bind(":date", rows.Date);
    row.bind(":operatingstage", rows.OperatingStage);
    row.bind(":finished", rows.Finished);
    row.bind(":racesettled", rows.RaceSettled);
    row.bind(":races", static_cast<int64_t>(rows.Races));
    row.bind(":rounds", static_cast<int64_t>(rows.Rounds));
    row.bind(":sharedroll", static_cast<int64_t>(rows.SharedRoll));
    row.bind(":idlerounds", static_cast<int64_t>(rows.IdleRounds));
    row.bind(":ferryloadcost", rows.FerryLoadCost);
    row.bind(":ferryunloadcost", rows.FerryUnloadCost);
    row.bind(":lastheld", rows.LastHeld);
}

// The columns of a player row that play moves, and its id.
template <class TRow>
void BindPlayerPlay(TRow& row, const TSessionRows::TPlayerRow& player) {
    row.bind(":id", static_cast<int64_t>(player.ID));
    row.bind(":credit", player.Credit);
    row.bind(":turns", static_cast<int64_t>(player.Turns));
    row.bind(":buildingallowance", player.BuildingAllowance);
    if (player.TrainPosition)
        row.bind(":trainpos", *player.TrainPosition);
    else
        row.bind(":trainpos");
    row.bind(":motionallowance", player.MotionAllowance);
    row.bind(":dice", static_cast<int64_t>(player.Dice));
    row.bind(":turnstarted", player.TurnStarted);
    row.bind(":turnfinished", player.TurnFinished);
    row.bind(":active", player.Active);
}

// The rows a turn log record updates: the session row's turn columns, or a player row's play columns.
enum TTurnRow : uint8_t { trSession = 1, trPlayer = 2 };

// A turn log record: rows, each its kind, its count of values and each value named as the statement names
// it, with a tag of its type.
class TTurnRecordWriter {
public:
    void Row(TTurnRow kind) {
        text_.push_back(static_cast<char>(kind));
        count_ = text_.size();
        text_.push_back(0);
    }
    template <class TValue>
    requires std::is_integral_v<TValue>
    void bind(const char* name, TValue value) {
        Name(name, 'i');
        PutWord(text_, static_cast<uint64_t>(static_cast<int64_t>(value)), 8);
    }
    void bind(const char* name, double value) {
        Name(name, 'f');
        PutWord(text_, std::bit_cast<uint64_t>(value), 8);
    }
    void bind(const char* name, const std::string& value) {
        Name(name, 't');
        PutWord(text_, value.size(), 4);
        text_ += value;
    }
    void bind(const char* name) { Name(name, 'n'); }
    std::string Take() { return std::move(text_); }

private:
    void Name(const char* name, char tag) {
        ++text_[count_];
        const size_t length = std::strlen(name);
        text_.push_back(static_cast<char>(length));
        text_.append(name, length);
        text_.push_back(tag);
    }
    std::string text_;
    size_t count_ = 0;
};

// The record of a turn's end: the turn columns of the session row and the play columns of every player row,
// whichever of them changed, so that a later record of the session holds all an earlier one would write.
std::string TurnRecordOf(const TSessionRows& rows) {
    TTurnRecordWriter record;
    record.Row(trSession);
    BindSessionTurn(record, rows);
    for (const TSessionRows::TPlayerRow& player : rows.Players) {
        record.Row(trPlayer);
        BindPlayerPlay(record, player);
    }
    return record.Take();
}

// Makes the updates of a turn log record; throws at the first that does not read, or that the file refuses.
void UpdateFromTurnRecord(TSaveStatements& sql, std::string_view record) {
    size_t at = 0;
    const auto need = [&](size_t bytes) {
        if (record.size() - at < bytes) throw Error("A turn log record is cut short");
    };
    const auto word = [&](size_t bytes) {
        need(bytes);
        const uint64_t value = GetWord(record, at, bytes);
        at += bytes;
        return value;
    };
    while (at < record.size()) {
        const auto kind = static_cast<uint8_t>(word(1));
        if (kind != trSession && kind != trPlayer)
            throw Error("A turn log record names no row it can update");
        SQLite::Statement& row = kind == trSession ? sql.SessionTurn : sql.PlayerPlay;
        row.reset();
        row.clearBindings();
        const auto count = static_cast<size_t>(word(1));
        for (size_t value = 0; value < count; ++value) {
            const auto length = static_cast<size_t>(word(1));
            need(length + 1);
            const std::string name(record.substr(at, length));
            at += length;
            const char tag = record[at++];
            const int index = row.getIndex(name.c_str());
            if (index == 0) throw Error(Format("A turn log record names no column %0:s", {name}));
            if (tag == 'n') {
                row.bind(index);
            } else if (tag == 'i') {
                row.bind(index, static_cast<int64_t>(word(8)));
            } else if (tag == 'f') {
                row.bind(index, std::bit_cast<double>(word(8)));
            } else if (tag == 't') {
                const auto size = static_cast<size_t>(word(4));
                need(size);
                row.bind(index, std::string(record.substr(at, size)));
                at += size;
            } else {
                throw Error("A turn log record holds a value of no known type");
            }
        }
        row.exec();
        row.reset();
        row.clearBindings();
    }
}

// Writes the parts of the session's rows that `write` names; the session row and the player rows over those
// in the file, the others into a file without them.
void WriteParts(TSaveStatements& sql, const TSessionRows& rows, int64_t& trackBase,
                const std::vector<bool>& write) {
    const auto sessionID = static_cast<int64_t>(rows.ID);
    // The row in the file takes what moved in a turn alone with a statement of its own; else it is written
    // whole, over the one in the file or as a new one.
    bool sessionWritten = false;
    if (write[rpSession] && !write[rpSessionSettings]) {
        SQLite::Statement& row = sql.SessionTurn;
        BindSessionTurn(row, rows);
        sessionWritten = row.exec() == 1;
        row.reset();
        row.clearBindings();
    }
    if ((write[rpSession] || write[rpSessionSettings]) && !sessionWritten) {
        SQLite::Statement& row = sql.Session;
        BindSessionTurn(row, rows);
        row.bind(":name", rows.Name);
        if (rows.MapID)
            row.bind(":mapid", static_cast<int64_t>(*rows.MapID));
        else
            row.bind(":mapid");
        row.bind(":rules", rows.Rules);
        Execute(row);
    }

    if (write[rpPlayers] || write[rpPlayerSettings])
        for (const TSessionRows::TPlayerRow& player : rows.Players) {
            const bool whole = write[rpRoster] || write[rpPlayerTerminals];
            const bool settings = whole || write[rpPlayerSettings];
            SQLite::Statement& row = whole ? sql.Player : settings ? sql.PlayerTurn : sql.PlayerPlay;
            if (whole) {
                row.bind(":sessionid", sessionID);
                BindTerminal(row, ":terminal1number", ":terminal1tile", player.Start, false);
                BindTerminal(row, ":terminal2number", ":terminal2tile", player.End, player.DropEndTile);
            }
            if (settings) {
                row.bind(":name", player.Name);
                row.bind(":color1", static_cast<int64_t>(player.Color1));
                row.bind(":color2", static_cast<int64_t>(player.Color2));
                row.bind(":ai", player.AI);
                row.bind(":options", player.Options);
            }
            BindPlayerPlay(row, player);
            Execute(row);
        }
    if (write[rpPartners])
        for (const TSessionRows::TPlayerRow& player : rows.Players)
            for (const TPlayerID partner : player.Partners) {
                sql.Partner.bind(":playerid", static_cast<int64_t>(player.ID));
                sql.Partner.bind(":partnerid", static_cast<int64_t>(partner));
                Execute(sql.Partner);
            }

    // The most rows by far: every value bound by its place, all of them each time.
    SQLite::Statement& insert = sql.Track;
    const int columns[] = {insert.getIndex(":id"),        insert.getIndex(":sessionid"),
                           insert.getIndex(":playerid1"), insert.getIndex(":playerid2"),
                           insert.getIndex(":tile1"),     insert.getIndex(":tile2"),
                           insert.getIndex(":turn")};
    if (write[rpTrack])
        for (const TSessionRows::TTrackRow& track : rows.Track) {
            const int64_t values[] = {trackBase + track.ID, sessionID,   track.Player1, track.Player2,
                                      track.Tile1,          track.Tile2, track.Turn};
            for (size_t k = 0; k < std::size(values); ++k)
                insert.bind(columns[k], values[k]);
            insert.exec();
            insert.reset();
        }
    if (rows.LargestTrackID >= 0) trackBase += rows.LargestTrackID + 1;

    // One row per player the side's charge took from or gave to; a charge of nothing still has a row, so that
    // the loaded side has a charge. A side whose track row was left out gets none.
    if (write[rpCharges])
        for (const TTolvaneEngine::TKeptCharge& kept : rows.Charges) {
            std::vector<TSideCharge> charge = kept.Charge;
            // The row names the owner's larger id, as the track row does: the owner as loaded may have its
            // ids the other way round, and its next save must write the same row.
            if (charge.empty()) charge.push_back({std::max(kept.Owner.A, kept.Owner.B), 0.0, 0.0});
            for (const TSideCharge& paid : charge) {
                sql.Charge.bind(":playerid", static_cast<int64_t>(paid.PlayerID));
                sql.Charge.bind(":allowance", paid.Allowance);
                sql.Charge.bind(":credit", paid.Credit);
                sql.Charge.bind(":sessionid", sessionID);
                sql.Charge.bind(":owner1", static_cast<int64_t>(std::max(kept.Owner.A, kept.Owner.B)));
                sql.Charge.bind(":owner2", static_cast<int64_t>(std::min(kept.Owner.A, kept.Owner.B)));
                sql.Charge.bind(":tile1", static_cast<int64_t>(kept.TileID));
                sql.Charge.bind(":tile2", static_cast<int64_t>(kept.Neighbour));
                Execute(sql.Charge);
            }
        }

    if (write[rpSteps])
        for (const TSessionRows::TStep& step : rows.Steps) {
            sql.Itinerary.bind(":playerid", static_cast<int64_t>(step.Player));
            sql.Itinerary.bind(":tile1", static_cast<int64_t>(step.Tile1));
            sql.Itinerary.bind(":tile2", static_cast<int64_t>(step.Tile2));
            sql.Itinerary.bind(":trackowner", static_cast<int64_t>(step.Owner.A));
            sql.Itinerary.bind(":owner1", static_cast<int64_t>(std::max(step.Owner.A, step.Owner.B)));
            sql.Itinerary.bind(":owner2", static_cast<int64_t>(std::min(step.Owner.A, step.Owner.B)));
            const int found = sql.Itinerary.exec();
            sql.Itinerary.reset();
            sql.Itinerary.clearBindings();
            if (found != 0) continue;
            sql.ItineraryStep.bind(":playerid", static_cast<int64_t>(step.Player));
            sql.ItineraryStep.bind(":step", step.Index);
            sql.ItineraryStep.bind(":tile1", static_cast<int64_t>(step.Tile1));
            sql.ItineraryStep.bind(":tile2", static_cast<int64_t>(step.Tile2));
            Execute(sql.ItineraryStep);
        }

    if (write[rpFerries])
        for (const auto& [line, owner] : rows.Ferries) {
            sql.Ferry.bind(":sessionid", sessionID);
            sql.Ferry.bind(":ferryid", static_cast<int64_t>(line.Key));
            sql.Ferry.bind(":branch", static_cast<int64_t>(line.Value));
            sql.Ferry.bind(":playerid1", static_cast<int64_t>(owner.A));
            sql.Ferry.bind(":playerid2", static_cast<int64_t>(owner.B));
            Execute(sql.Ferry);
        }

    if (write[rpTerminals])
        for (const TSessionRows::TTerminalRow& terminal : rows.Terminals) {
            sql.Terminal.bind(":sessionid", sessionID);
            sql.Terminal.bind(":playerid", static_cast<int64_t>(terminal.Player));
            sql.Terminal.bind(":terminalnumber", ToInteger(terminal.Town.Number));
            sql.Terminal.bind(":terminalid", static_cast<int64_t>(terminal.Town.TileID));
            sql.Terminal.bind(":isendterminal", terminal.IsEnd);
            sql.Terminal.bind(":count", static_cast<int64_t>(terminal.Count));
            Execute(sql.Terminal);
        }
}

void WriteSession(TSaveStatements& sql, const TSessionRows& rows, int64_t& trackBase) {
    WriteParts(sql, rows, trackBase, std::vector<bool>(rpCount, true));
}

// Runs the statement with the session's id bound to :sid.
void ExecuteForSession(SQLite::Database& db, const char* sql, TSessionID sessionID) {
    SQLite::Statement statement(db, sql);
    statement.bind(":sid", static_cast<int64_t>(sessionID));
    statement.exec();
}

// Replaces the parts of the session's rows in the file whose digests (before) differ from those of the rows
// copied (now).
void WriteChangedParts(SQLite::Database& db, TSaveStatements& statements, const TSessionRows& rows,
                       const std::vector<uint64_t>& before, const std::vector<uint64_t>& now) {
    std::vector<bool> write(rpCount);
    for (size_t part = 0; part < rpCount; ++part)
        write[part] = before[part] != now[part];
    // Removing the track rows takes the charges and the steps over them along.
    if (write[rpTrack]) write[rpCharges] = write[rpSteps] = true;
    if (write[rpRoster] || write[rpPlayerTerminals]) write[rpPlayers] = true;
    if (write[rpRoster]) {
        // The rows of players no longer in the session go, and what refers to them with them.
        std::string ids = "[";
        for (const TSessionRows::TPlayerRow& player : rows.Players)
            ids += (ids.size() > 1 ? "," : "") + std::to_string(player.ID);
        SQLite::Statement gone(
            db, "DELETE FROM player WHERE sessionid=:sid AND id NOT IN (SELECT value FROM json_each(:ids))");
        gone.bind(":sid", static_cast<int64_t>(rows.ID));
        gone.bind(":ids", ids + "]");
        gone.exec();
    }
    constexpr const char* kPlayersOfSession = "(SELECT id FROM player WHERE sessionid=:sid)";
    if (write[rpPartners])
        ExecuteForSession(
            db, (std::string("DELETE FROM jointventure WHERE playerid IN ") + kPlayersOfSession).c_str(),
            rows.ID);
    if (write[rpTrack])
        ExecuteForSession(db, "DELETE FROM track WHERE sessionid=:sid", rows.ID);
    else if (write[rpCharges])
        ExecuteForSession(
            db, "DELETE FROM trackcharge WHERE trackid IN (SELECT id FROM track WHERE sessionid=:sid)",
            rows.ID);
    if (write[rpSteps])
        for (const char* table : {"itinerary", "itinerarystep"})
            ExecuteForSession(
                db, (std::string("DELETE FROM ") + table + " WHERE playerid IN " + kPlayersOfSession).c_str(),
                rows.ID);
    if (write[rpFerries]) ExecuteForSession(db, "DELETE FROM ferryline WHERE sessionid=:sid", rows.ID);
    if (write[rpTerminals]) ExecuteForSession(db, "DELETE FROM terminal WHERE sessionid=:sid", rows.ID);
    // Track ids go on above those of every other session in the file.
    int64_t trackBase = 0;
    if (write[rpTrack]) {
        SQLite::Statement largest(db, "SELECT max(id) FROM track");
        if (largest.executeStep()) trackBase = std::max<int64_t>(largest.getColumn(0).getInt64(), 0);
    }
    WriteParts(statements, rows, trackBase, write);
}

// Replaces every saved session but the kept ones with the sessions copied, skipping those that are kept.
// Throws at the first failure, with failed naming the session being written if it was one (0 if none).
void WriteSessions(SQLite::Database& db, const std::vector<TSessionRows>& sessions,
                   const std::set<int64_t>& kept, TSessionID& failed) {
    if (kept.empty()) {
        db.exec("DELETE FROM session");
    } else {
        std::string list;
        for (const int64_t sessionID : kept)
            list += (list.empty() ? "" : ",") + std::to_string(sessionID);
        db.exec("DELETE FROM session WHERE id NOT IN (" + list + ")");
    }
    TSaveStatements statements(db);
    // Track ids go on above those of the sessions kept.
    int64_t trackBase = 0;
    if (!kept.empty()) {
        SQLite::Statement largest(db, "SELECT max(id) FROM track");
        if (largest.executeStep()) trackBase = std::max<int64_t>(largest.getColumn(0).getInt64(), 0);
    }
    for (const TSessionRows& session : sessions) {
        if (kept.count(session.ID) != 0) continue;
        failed = session.ID;
        WriteSession(statements, session, trackBase);
    }
    failed = 0;
}

} // namespace

// The model is held only while the sessions are copied; the file is written after it is let go. The copy is
// made once every write before it is committed and before any after it begins, so the last copy made is the
// last one written.
bool TTolvaneServer::SaveGame() {
    std::vector<std::string> notes;
    std::vector<TSessionRows> sessions;
    std::set<int64_t> kept;
    TGameFileWriter::TJob job;
    job.Alone = true;
    job.Prepare = [&] {
        // A server whose start-up failed has read no saved games: its save would delete them all.
        if (!initialized_) throw Error("The game server has not started");
        if (!savedGamesUnread_) return;
        // A save would replace games nobody could read (the file damaged): they are kept beside it, with the
        // log of writes they may have, and the save starts a new file.
        const std::string path = GetGameDatabaseFile();
        const std::string aside = UnusedNameBeside(path, ".unread");
        if (std::rename(path.c_str(), aside.c_str()) != 0)
            throw Error(Format("Cannot keep the unread saved games as %0:s", {aside}));
        for (const char* companion : {"-journal", "-wal", "-shm", "-turns"})
            std::rename((path + companion).c_str(), (aside + companion).c_str());
        {
            TGuard lock(ModelLock());
            savedGamesUnread_ = false;
        }
        Log(Format("The saved games that could not be read are kept in %0:s", {aside}));
    };
    job.Write = [&](SQLite::Database& db) {
        {
            TGuard lock(ModelLock());
            kept = keptSessions_;
            for (TSessionID sessionID : GetSessionIDs()) {
                TSessionUseReference session = FindSession(sessionID);
                if (auto* engine = dynamic_cast<TGameEngine*>(session.Get())) {
                    sessions.push_back(CopySession(*engine, copies_, notes));
                    sessions.back().Charges = GetSideCharges(sessionID);
                    sessions.back().LastHeld = FormatDateTime(LastHeld(sessionID), true);
                }
            }
        }
        for (TSessionRows& session : sessions)
            MakeTrackRows(*this, session, notes);
        for (const std::string& note : notes)
            Log(note);
        // A session that cannot be written (a row the database refuses) must not cost the others their
        // save: the attempt is rolled back, and made again with that session's previous copy kept like
        // the copies of sessions that could not be loaded. Each attempt keeps one more session, so there
        // are at most as many as sessions.
        for (;;) {
            TSessionID failed = 0;
            std::string reason;
            db.exec("SAVEPOINT sessions");
            try {
                WriteSessions(db, sessions, kept, failed);
                db.exec("RELEASE sessions");
                return true;
            } catch (const std::exception& e) {
                if (failed == 0) throw;
                reason = e.what();
            }
            db.exec("ROLLBACK TO sessions");
            db.exec("RELEASE sessions");
            Log(Format("Session %0:d could not be saved; its previous save is kept: %1:s", {failed, reason}));
            kept.insert(failed);
        }
    };
    job.Committed = [&] {
        // The file now holds the sessions written and the ones kept, each kept one as it was.
        std::lock_guard lock(writtenLock_);
        std::erase_if(written_, [&kept](const auto& entry) { return kept.count(entry.first) == 0; });
        for (const TSessionRows& session : sessions)
            if (kept.count(session.ID) == 0) {
                written_[session.ID] = {session.Copy, DigestOf(PartDigestsOf(session)), std::nullopt, {}, 0};
                unsaved_.erase(session.ID);
            }
    };
    if (const std::optional<std::string> error = writer_->Run(job)) {
        Log(Format("Saving the game failed, the previous save is kept: %0:s", {*error}));
        return false;
    }
    return true;
}

bool TTolvaneServer::SaveSessions(const std::set<TSessionID>& sessionIDs, bool changed,
                                  std::string* failure) {
    if (!initialized_) return false;
    // The file could not be read at the start: it is put aside by a whole save, not written into.
    if (savedGamesUnread_) {
        if (SaveGame()) return true;
        if (failure) *failure = "the saved games could not be kept aside";
        return false;
    }
    // Removals are rare: every other request learns that there are none without the lock all workers share.
    std::set<TSessionID> removed;
    if (!removed_.Empty()) {
        std::lock_guard lock(writtenLock_);
        removed = removed_.Take();
    }
    // A removal changes its session whatever the request did: after a request that only asked questions
    // its rows would otherwise stay in the file, and come back after a crash.
    bool saved = true;
    for (const TSessionID sessionID : sessionIDs)
        if (!SaveSessionAlone(sessionID, changed || removed.count(sessionID) != 0, failure)) saved = false;
    for (const TSessionID sessionID : removed)
        if (sessionIDs.count(sessionID) == 0 && !SaveSessionAlone(sessionID, true, failure)) saved = false;
    return saved;
}

void TTolvaneServer::NoteSettingChange(TSessionID sessionID) {
    std::lock_guard lock(writtenLock_);
    ++settingChanges_[sessionID];
}

uint64_t TTolvaneServer::SettingChangesOf(TSessionID sessionID) {
    std::lock_guard lock(writtenLock_);
    writtenLock_.ReadOnly();
    const auto found = settingChanges_.find(sessionID);
    return found == settingChanges_.end() ? 0 : found->second;
}

bool TTolvaneServer::IsWrittenAsItStands(TSessionID sessionID, bool changed) {
    // A game not running when it was written starts to run only by a command that changes it: until
    // then questions need not look at it, nor take the model's lock to find it.
    if (!changed && writtenLock_.IsQuiet(sessionID)) return true;
    {
        std::lock_guard lock(writtenLock_);
        writtenLock_.ReadOnly();
        const auto found = written_.find(sessionID);
        if (found == written_.end() || unsaved_.count(sessionID) != 0) return false;
        if (!found->second.TurnMark) {
            writtenLock_.NoteQuiet(sessionID);
            if (!changed) return true;
        }
    }
    TSessionUseReference session = FindSession(sessionID);
    auto* engine = dynamic_cast<TGameEngine*>(session.Get());
    if (engine == nullptr) return false;
    std::optional<uint64_t> mark;
    const uint64_t settingChanges = SettingChangesOf(sessionID);
    {
        const TSessionReadScope reading;
        const auto held = engine->HoldLock();
        mark = TurnMarkOf(*engine, settingChanges);
    }
    std::lock_guard lock(writtenLock_);
    writtenLock_.ReadOnly();
    const auto found = written_.find(sessionID);
    if (found == written_.end()) return false;
    // A running game in the middle of a turn: the turn's end writes it.
    if (mark) return found->second.TurnMark == mark;
    // Questions change nothing of a game that is not running: nothing else moves it.
    return !changed;
}

bool TTolvaneServer::TakeInTheTurnLog() {
    return writer_->Flush();
}

void TTolvaneServer::ApplyTurnRecord(SQLite::Database& db, std::string_view record) {
    // Only the thread that writes calls it, as it does the writes.
    std::shared_ptr<void>& cache = writer_->GetConnectionCache();
    if (!cache) cache = std::make_shared<TSaveStatements>(db);
    UpdateFromTurnRecord(*static_cast<TSaveStatements*>(cache.get()), record);
}

bool TTolvaneServer::SaveSessionAlone(TSessionID sessionID, bool changed, std::string* failure) {
    bool exists = true;
    try {
        // Most requests leave their sessions as written: they learn it without holding the model.
        if (IsWrittenAsItStands(sessionID, changed)) return true;
        {
            // What a write that failed left unwritten is written by the next request of the session, whatever
            // it asks.
            std::lock_guard lock(writtenLock_);
            writtenLock_.ReadOnly();
            if (unsaved_.count(sessionID) != 0) changed = true;
        }
        std::vector<std::string> notes;
        std::optional<TSessionRows> rows;
        std::optional<uint64_t> mark;
        {
            std::unique_lock model(ModelLock());
            // A session kept aside at the start is no session in memory, and its rows stay.
            if (keptSessions_.count(sessionID) != 0) return true;
            TSessionUseReference session = FindSession(sessionID);
            if (auto* engine = dynamic_cast<TGameEngine*>(session.Get())) {
                const uint64_t settingChanges = SettingChangesOf(sessionID);
                // The session is held before the model is let go, so that the charges the model keeps for
                // its track go with the copy; the copy itself keeps no other game waiting.
                const auto held = engine->HoldLock();
                std::vector<TTolvaneEngine::TKeptCharge> charges = GetSideCharges(sessionID);
                const TDateTime lastHeld = LastHeld(sessionID);
                // What the session alone tells is read once the model is let go: every request of every
                // game waits for the model.
                model.unlock();
                mark = TurnMarkOf(*engine, settingChanges);
                {
                    std::lock_guard lock(writtenLock_);
                    const auto found = written_.find(sessionID);
                    if (found != written_.end() && unsaved_.count(sessionID) == 0) {
                        // A running game in the middle of a turn: the turn's end writes it.
                        if (mark && found->second.TurnMark == mark) return true;
                        // Questions change nothing of a game that is not running: nothing else moves it.
                        if (!mark && !changed) return true;
                    }
                }
                rows = CopySession(*engine, copies_, notes);
                rows->Charges = std::move(charges);
                rows->LastHeld = FormatDateTime(lastHeld, true);
            }
        }
        exists = rows.has_value();
        uint64_t digest = 0;
        std::vector<uint64_t> parts;
        // A removal comes after every copy of the session made before it.
        const uint64_t copy = rows ? rows->Copy : ++copies_;
        if (rows) {
            MakeTrackRows(*this, *rows, notes);
            parts = PartDigestsOf(*rows);
            digest = DigestOf(parts);
        }
        {
            std::lock_guard lock(writtenLock_);
            const auto found = written_.find(sessionID);
            if (rows && found != written_.end() && found->second.Digest == digest) {
                found->second.TurnMark = mark;
                unsaved_.erase(sessionID);
                return true;
            }
            if (!rows && found == written_.end()) {
                unsaved_.erase(sessionID);
                return true;
            }
        }
        for (const std::string& note : notes)
            Log(note);
        // The request waits for its own commit, which the writes of other games' requests share.
        TGameFileWriter::TJob job;
        job.Order = copy;
        job.Key = sessionID;
        uint64_t file = 0;
        job.Write = [&](SQLite::Database& db) {
            std::vector<uint64_t> before;
            {
                // Another request of the session wrote a later copy meanwhile.
                std::lock_guard lock(writtenLock_);
                const auto found = written_.find(sessionID);
                if (found != written_.end() && found->second.Copy > copy) return false;
                if (found != written_.end() && found->second.File == writer_->GetFileGeneration())
                    before = found->second.Parts;
            }
            file = writer_->GetFileGeneration();
            // The rows this connection wrote stand in the file as written: only the parts that changed
            // since are written again.
            if (rows && before.size() == parts.size()) {
                // The statements are prepared once for the connection.
                std::shared_ptr<void>& cache = writer_->GetConnectionCache();
                if (!cache) cache = std::make_shared<TSaveStatements>(db);
                WriteChangedParts(db, *static_cast<TSaveStatements*>(cache.get()), *rows, before, parts);
                return true;
            }
            SQLite::Statement remove(db, "DELETE FROM session WHERE id=:id");
            remove.bind(":id", static_cast<int64_t>(sessionID));
            remove.exec();
            if (rows) {
                // Track ids go on above those of every other session in the file.
                int64_t trackBase = 0;
                {
                    SQLite::Statement largest(db, "SELECT max(id) FROM track");
                    if (largest.executeStep())
                        trackBase = std::max<int64_t>(largest.getColumn(0).getInt64(), 0);
                }
                TSaveStatements statements(db);
                WriteSession(statements, *rows, trackBase);
            }
            return true;
        };
        // A turn's end that moved only the turn columns of the session row and the play columns of the
        // player rows, over rows this connection wrote, goes to the turn log: its caller does not wait for a
        // commit.
        std::optional<uint64_t> seen;
        job.Record = [&]() -> std::optional<std::string> {
            std::lock_guard lock(writtenLock_);
            writtenLock_.ReadOnly();
            const auto found = written_.find(sessionID);
            if (!rows || found == written_.end() || found->second.Copy > copy ||
                found->second.File != writer_->GetFileGeneration() ||
                found->second.Parts.size() != parts.size())
                return std::nullopt;
            for (size_t part = 0; part < rpCount; ++part)
                if (found->second.Parts[part] != parts[part] && part != rpSession && part != rpPlayers)
                    return std::nullopt;
            seen = found->second.Copy;
            file = found->second.File;
            return TurnRecordOf(*rows);
        };
        job.Recheck = [&] {
            std::lock_guard lock(writtenLock_);
            writtenLock_.ReadOnly();
            const auto found = written_.find(sessionID);
            if (found != written_.end() && found->second.Copy > copy)
                return TGameFileWriter::TJob::TRecordIs::Needless;
            // Written since the record was made: it may have left in the file what the record does not touch.
            if (found == written_.end() || found->second.Copy != seen)
                return TGameFileWriter::TJob::TRecordIs::Stale;
            return TGameFileWriter::TJob::TRecordIs::Current;
        };
        job.Committed = [&] {
            std::lock_guard lock(writtenLock_);
            if (rows)
                written_[sessionID] = {copy, digest, mark, parts, file};
            else
                written_.erase(sessionID);
            unsaved_.erase(sessionID);
        };
        if (const std::optional<std::string> error = writer_->Run(job)) throw Error(*error);
        return true;
    } catch (const std::exception& e) {
        // A full disk fails every request of the game until room is made: one line, then a count.
        for (const std::string& line :
             ownLog_->Note("session not saved", Format("session %0:d", {sessionID}),
                           Format("Session %0:d could not be saved; its previous save is kept: %1:s",
                                  {sessionID, e.what()})))
            Log(line);
        if (failure) *failure = e.what();
        std::lock_guard lock(writtenLock_);
        // The rows of a removed session go with the next write.
        if (!exists)
            removed_.insert(sessionID);
        else
            unsaved_.insert(sessionID);
        return false;
    }
}

void TTolvaneServer::GiveFerryLines(TGameSession& session,
                                    const std::vector<std::pair<TFerryKey, TPlayer>>& owners) {
    TGuard lock(ModelLock());
    // Bought before the save: the lines come back without a second purchase.
    const double purchaseFerry = session.GetRuleDouble("PurchaseFerry");
    session.SetRuleDouble("PurchaseFerry", 0.0);
    try {
        for (const auto& [line, owner] : owners)
            session.SetOwnerFerryLine(owner, line, true);
    } catch (...) {
        session.SetRuleDouble("PurchaseFerry", purchaseFerry);
        throw;
    }
    session.SetRuleDouble("PurchaseFerry", purchaseFerry);
}

void TTolvaneServer::RestoreFerries(TGameSession& session) {
    TGuard lock(ModelLock());
    TGameMap* map = session.GetMap();
    if (map == nullptr) return;
    // A game saved before ferry owners were kept. A line goes to a player with track at both its ends,
    // built in the line's own direction: a line is bought from its first end to its last, and the way back
    // over the same water is a line of its own with its ends the other way round. A player gets one line
    // between the same two ends; lines between them go out in the order met.
    using TEnd = std::pair<TTileID, TMapDirection>;
    const auto endOf = [](const TTrackSegment& segment) {
        return TEnd(segment.TileID, segment.GetMapDirection());
    };
    std::map<std::pair<TEnd, TEnd>, std::set<TPlayerID>> served;
    std::vector<std::pair<TFerryKey, TPlayer>> owners;
    const std::vector<TPlayerID> players = session.GetPlayerIDs().TakeRest();
    for (const TFerryKey& line : map->GetFerries().TakeRest()) {
        const TTrackSegment first = map->GetFerryFirstSegment(line);
        const TTrackSegment last = map->GetFerryLastSegment(line);
        std::set<TPlayerID>& given = served[std::minmax(endOf(first), endOf(last))];
        for (const TPlayerID playerID : players) {
            const TPlayer player = TPlayer::CreateAny(playerID);
            if (given.count(playerID) != 0 || !session.IsTrackSegmentBuilt(player, first) ||
                !session.IsTrackSegmentBuilt(player, last) ||
                session.GetSegmentChronology(player, first) > session.GetSegmentChronology(player, last))
                continue;
            owners.emplace_back(line, player);
            given.insert(playerID);
            break;
        }
    }
    GiveFerryLines(session, owners);
}

void TTolvaneServer::LoadFerryLines(SQLite::Database& db, TGameSession& session) {
    if (!db.tableExists("ferryline")) {
        RestoreFerries(session);
        return;
    }
    TGameMap* map = session.GetMap();
    std::set<TFerryKey, TFerryKeyOrder> lines;
    if (map != nullptr)
        for (const TFerryKey& line : map->GetFerries().TakeRest())
            lines.insert(line);
    SQLite::Statement rows(db, "SELECT ferryid, branch, playerid1, playerid2 FROM ferryline WHERE "
                               "sessionid=:sid ORDER BY ferryid, branch");
    rows.bind(":sid", static_cast<int64_t>(session.GetSessionID()));
    std::vector<std::pair<TFerryKey, TPlayer>> owners;
    std::set<TFerryKey, TFerryKeyOrder> given;
    while (rows.executeStep()) {
        const TFerryKey line{UInt32Of(rows.getColumn(0)), UInt32Of(rows.getColumn(1))};
        const TPlayerID playerA = UInt32Of(rows.getColumn(2));
        const TPlayerID playerB = UInt32Of(rows.getColumn(3));
        if (lines.count(line) == 0 || !session.HasPlayer(playerA) || !session.HasPlayer(playerB) ||
            !given.insert(line).second) {
            Log(Format(
                "The saved owner of ferry line %0:s %1:s in session %2:d names no line of the map, no "
                "player of the session, or a line owned already; the line is not given to it",
                {rows.getColumn(0).getString(), rows.getColumn(1).getString(), session.GetSessionID()}));
            continue;
        }
        owners.emplace_back(line, TPlayer(playerA, playerB));
    }
    GiveFerryLines(session, owners);
}

bool TTolvaneServer::LoadGame() {
    if (IsInitialized()) return false;
    for (TSessionID sessionID : GetSessionIDs().TakeRest())
        DoSetSessionExists(sessionID, false);
    TGuard lock(ModelLock());
    {
        // What a start that was refused read stands for nothing: this one reads the file afresh.
        std::lock_guard written(writtenLock_);
        written_.clear();
    }
    keptSessions_.clear();
    keptPlayers_.clear();
    bool complete = true;
    try {
        // The turns a server that ended without its stop's save left in the turn log.
        writer_->Recover();
    } catch (const std::exception& e) {
        // A damaged file is read below, and put aside with its log.
        if (IsDamagedFileError(e)) {
            Log(e.what());
        } else {
            // Served without them, the games would stand below answers given: the start is refused until
            // the file can take them in.
            Log(Format("%0:s; the game server does not start until it can", {e.what()}));
            throw;
        }
    }
    try {
        auto connection = OpenDatabase(dbGame, false);
        SQLite::Database& db = connection->Db();
        for (const auto& [sql, counter] : {std::pair{"SELECT max(id) FROM session", &lastSessionID_},
                                           std::pair{"SELECT max(id) FROM player", &lastPlayerID_}}) {
            SQLite::Statement query(db, sql);
            if (query.executeStep() && !query.getColumn(0).isNull()) *counter = UInt32Of(query.getColumn(0));
        }
        {
            // A file written before rounds were saved has no such column: its sessions start at round 0.
            const bool rounds = HasColumn(db, "session", "rounds");
            // Nor before the turn in play was saved: its turn starts afresh.
            const bool sharedRoll = HasColumn(db, "session", "sharedroll");
            // Nor before the rounds without progress and the ferry's prices were: the count starts at 0,
            // the prices are worked out from the rules.
            const bool idleRounds = HasColumn(db, "session", "idlerounds");
            const bool ferryCosts =
                HasColumn(db, "session", "ferryloadcost") && HasColumn(db, "session", "ferryunloadcost");
            // Nor before a game finished in its building stage was told from one still in it: a game with
            // races shows that it is over, and one out of its stages that has been played (it has track or
            // rounds) but whose players have no turns, which only the end of the building stage takes.
            const bool finished = HasColumn(db, "session", "finished");
            const std::string turnsTaken =
                "(SELECT IFNULL(max(turns), 0) FROM player WHERE sessionid=session.id)>0";
            const std::string played = "((SELECT count(*) FROM track WHERE sessionid=session.id)>0 OR " +
                                       std::string(rounds ? "rounds" : "0") + ">0)";
            // Nor before a settled race was: a building allowance left in the operating stage tells it.
            const bool raceSettled = HasColumn(db, "session", "racesettled");
            // Nor before the time a client last held it was: its time starts at this start.
            const bool lastHeld = HasColumn(db, "session", "lastheld");
            SQLite::Statement sessions(
                db,
                std::string("SELECT id, name, date, mapid, rules, operatingstage, races, (SELECT IFNULL "
                            "(max(turns), 0) FROM player WHERE sessionid=session.id)+(SELECT count(*) FROM "
                            "track WHERE sessionid=session.id)>0 AS buildingstage, ") +
                    (rounds ? "rounds" : "0 AS rounds") + ", " +
                    (sharedRoll ? "sharedroll" : "0 AS sharedroll") + ", " +
                    (idleRounds ? "idlerounds" : "0 AS idlerounds") + ", " +
                    (ferryCosts ? "ferryloadcost, ferryunloadcost"
                                : "NULL AS ferryloadcost, NULL AS ferryunloadcost") +
                    ", " +
                    (finished
                         ? "finished"
                         : "(operatingstage=0 AND NOT " + turnsTaken + " AND " + played + ") AS finished") +
                    ", " + (raceSettled ? "racesettled" : "NULL AS racesettled") + ", " +
                    (lastHeld ? "lastheld" : "NULL AS lastheld") + " FROM session");
            while (sessions.executeStep()) {
                const std::string sessionText = sessions.getColumn(0).getString();
                try {
                    std::unique_ptr<TGameEngine> session = LoadSession(db, sessions);
                    const TSessionID sessionID = session->GetSessionID();
                    if (!AddEngineSession(std::move(session)))
                        throw Error(Format("Session %0:s is loaded already", {sessionText}));
                    LoadSideCharges(db, sessionID);
                    RestoreLastHeld(sessionID, sessions.getColumn("lastheld"));
                    // In the file, with rows that the next write of the session replaces.
                    std::lock_guard written(writtenLock_);
                    written_[sessionID] = {};
                } catch (const std::exception& e) {
                    // A file that cannot be read now fails the whole start, as its first read would have.
                    if (IsNotNowError(e)) throw;
                    // One unusable session does not cost the others, and is not lost with the next save.
                    complete = false;
                    Log(Format("Saved session %0:s not loaded (kept in the database): %1:s",
                               {sessionText, e.what()}));
                    KeepUnloadedSession(db, sessions.getColumn(0).getInt64());
                }
            }
        }
        connection->Finish();
    } catch (const std::exception& e) {
        // Only a file SQLite finds damaged, or no database, is read no more: it is kept aside at the first
        // save. One that cannot be read now (a full or read-only disk, no inode, a lock another program
        // holds) is neither put aside nor written over, nor are the games served around it: the start is
        // refused, and the next one reads the file again.
        if (!IsDamagedFileError(e)) {
            Log(Format("Saved sessions not loaded, the game server does not start until they can be: %0:s",
                       {e.what()}));
            for (TSessionID sessionID : GetSessionIDs().TakeRest())
                DoSetSessionExists(sessionID, false);
            throw;
        }
        Log(Format("Saved sessions not loaded: %0:s", {e.what()}));
        savedGamesUnread_ = RegularFileSize(GetGameDatabaseFile()).value_or(0) > 0;
        return false;
    }
    return complete;
}

void TTolvaneServer::KeepUnloadedSession(SQLite::Database& db, int64_t sessionID) {
    keptSessions_.insert(sessionID);
    SQLite::Statement players(db, "SELECT id FROM player WHERE sessionid=:sid");
    players.bind(":sid", sessionID);
    while (players.executeStep())
        if (const TPlayerID playerID = UInt32Of(players.getColumn(0)); playerID != 0)
            keptPlayers_.insert(playerID);
}

void TTolvaneServer::LoadSideCharges(SQLite::Database& db, TSessionID sessionID) {
    SQLite::Statement table(db,
                            "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='trackcharge'");
    if (!table.executeStep() || table.getColumn(0).getInt64() == 0) return;
    SQLite::Statement rows(
        db, "SELECT track.playerid1, track.playerid2, track.tile1, track.tile2, trackcharge.playerid, "
            "trackcharge.allowance, trackcharge.credit FROM trackcharge JOIN track ON "
            "trackcharge.trackid=track.id WHERE track.sessionid=:sid ORDER BY trackcharge.rowid ASC");
    rows.bind(":sid", static_cast<int64_t>(sessionID));
    const std::vector<TPlayerID> players = GetSessionPlayerIDs(sessionID).TakeRest();
    const std::set<TPlayerID> seated(players.begin(), players.end());
    using TSide = std::tuple<TPlayerID, TPlayerID, TTileID, TTileID>;
    std::map<TSide, std::vector<TSideCharge>> charges;
    // Why the side's rows cannot be what its build took, by side: the side gives back what the rules say
    // then, as for a game saved before charges were kept, rather than money that never was paid.
    std::map<TSide, std::string> refused;
    while (rows.executeStep()) {
        const TSide side{UInt32Of(rows.getColumn(0)), UInt32Of(rows.getColumn(1)),
                         UInt32Of(rows.getColumn(2)), UInt32Of(rows.getColumn(3))};
        const TPlayerID playerID = UInt32Of(rows.getColumn(4));
        const double allowance = rows.getColumn(5).getDouble();
        const double credit = rows.getColumn(6).getDouble();
        std::vector<TSideCharge>& charge = charges[side];
        std::string reason;
        if (seated.count(playerID) == 0)
            reason = Format("player %0:s is not in the session", {rows.getColumn(4).getString()});
        else if (std::any_of(charge.begin(), charge.end(),
                             [&](const TSideCharge& paid) { return paid.PlayerID == playerID; }))
            reason = Format("player %0:d is named twice", {playerID});
        else if (!(std::abs(allowance) <= kMaxSavedCharge) || !(std::abs(credit) <= kMaxSavedCharge))
            reason = Format("an amount beyond %0:g", {kMaxSavedCharge});
        if (!reason.empty()) refused.emplace(side, reason);
        charge.push_back({playerID, allowance, credit});
    }
    for (auto& [side, charge] : charges) {
        const auto& [playerA, playerB, tile1, tile2] = side;
        const auto [d12, d21] = SidesBetween(*this, tile1, tile2);
        if (d12 == mdNone) continue;
        if (const auto found = refused.find(side); found != refused.end()) {
            Log(Format(
                "The saved charge of the side from %0:d to %1:d of session %2:d is not loaded (%3:s); its "
                "removal gives back what the rules say",
                {tile1, tile2, sessionID, found->second}));
            continue;
        }
        // The row of a charge of nothing names the owner with nothing to give back.
        std::erase_if(charge,
                      [](const TSideCharge& paid) { return paid.Allowance == 0.0 && paid.Credit == 0.0; });
        SetSideCharge(sessionID, TPlayer(playerA, playerB), tile1, d12, std::move(charge));
    }
}

namespace {

// A text where the option holds a number or a truth value, which reads as 0 (or False).
bool IsTextOfTheWrongType(TOptionValueKind kind, TOptionValueKind saved, const std::string& text) {
    if (saved != vkString || (kind != vkBoolean && kind != vkInteger && kind != vkDouble)) return false;
    std::string_view word = Trim(text);
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
    // The option table keeps truth values as 0 and 1: a rule of either kind may hold True or False.
    return !(ParseFloat(text) || SameText(word, "inf") || SameText(word, "true") || SameText(word, "false"));
}

} // namespace

void TTolvaneServer::LogRulesOfTheWrongType(TGameSession& session) {
    for (const std::string& name : session.GetRuleNames().TakeRest()) {
        const TOptionValueKind kind = defaultOptions_->GetSessionValueKind(0, name);
        const std::string text = session.GetRuleString(name);
        if (!IsTextOfTheWrongType(kind, session.GetRuleType(name), text)) continue;
        Log(Format("Rule %0:s of session %1:d is saved as \"%2:s\", no value of its type; it reads as %3:s",
                   {name, session.GetSessionID(), LogExcerpt(text), kind == vkBoolean ? "False" : "0"}));
    }
}

void TTolvaneServer::ResetRulesOutOfBounds(TGameEngine& session) {
    for (const std::string& name : session.GetRuleNames().TakeRest()) {
        const std::string text = session.GetRuleString(name);
        const TOptionValueKind kind = defaultOptions_->GetSessionValueKind(0, name);
        // A value past the size caps, saved before them, would be held and saved again at every start,
        // whatever its kind; a shorter text where a number belongs is told of, and read, as a rule of the
        // wrong type.
        if (!RuleValueSizeRefusal(name, text) &&
            (IsTextOfTheWrongType(kind, session.GetRuleType(name), text) ||
             !TGameEngine::RuleValueRefusal(name, text)))
            continue;
        // The session's own default is the value as saved: the option table's is the one to go back to.
        session.SetRuleString(name, defaultOptions_->GetSessionString(0, name));
        Log(Format("Rule %0:s of session %1:d is saved as \"%2:s\", outside its bounds; it reads as %3:s",
                   {name, session.GetSessionID(), LogExcerpt(text), session.GetRuleString(name)}));
    }
}

std::string TTolvaneServer::SavedNameWithinCap(std::string name, size_t cap, const std::string& owner) {
    if (name.size() <= cap) return name;
    Log(Format("The name of %0:s is saved as \"%1:s\", longer than %2:d bytes; it reads as empty",
               {owner, LogExcerpt(name), static_cast<int64_t>(cap)}));
    return {};
}

void TTolvaneServer::ResetPlayerOptionsPastTheCap(TGameEngine& session, TPlayerID playerID) {
    for (const std::string& name : session.GetPlayerOptionNames(playerID).TakeRest()) {
        const std::string text = session.GetPlayerOptionString(playerID, name);
        if (text.size() <= kMaxOptionValueBytes) continue;
        session.SetPlayerOptionString(playerID, name, defaultOptions_->GetPlayerString(0, name));
        Log(Format("Option %0:s of player %1:d of session %2:d is saved as \"%3:s\", longer than %4:d bytes; "
                   "it reads as %5:s",
                   {name, playerID, session.GetSessionID(), LogExcerpt(text),
                    static_cast<int64_t>(kMaxOptionValueBytes),
                    session.GetPlayerOptionString(playerID, name)}));
    }
}

void TTolvaneServer::RestoreFerryHandlingCosts(TGameEngine& session, SQLite::Statement& row) {
    // Each is a handling rule's amount and a crossing's.
    constexpr double kMaxPrice = 2 * kMaxRuleAmount;
    const std::pair<const char*, TOperatingCostType> prices[] = {{"ferryloadcost", ocLoadFerry},
                                                                 {"ferryunloadcost", ocUnloadFerry}};
    for (const auto& [name, type] : prices) {
        const SQLite::Column column = row.getColumn(name);
        if (column.isNull()) continue;
        const double price = column.getDouble();
        if (price >= 0.0 && price <= kMaxPrice) {
            session.SetOperatingCost(type, price);
            continue;
        }
        Log(Format("Column %0:s of session %1:d holds %2:s, outside 0 to %3:g; the price is worked out from "
                   "the rules",
                   {name, session.GetSessionID(), column.getString(), kMaxPrice}));
    }
}

std::unique_ptr<TGameEngine> TTolvaneServer::LoadSession(SQLite::Database& db, SQLite::Statement& row) {
    const int64_t rawID = row.getColumn(0).getInt64();
    if (rawID <= 0 || rawID > UINT32_MAX) throw Error("Invalid session id");
    const auto sessionID = static_cast<TSessionID>(rawID);
    // A value that does not read keeps the session aside, in the file, for the operator to mend.
    CheckNumberColumns(row,
                       {"mapid", "operatingstage", "races", "rounds", "sharedroll", "idlerounds",
                        "ferryloadcost", "ferryunloadcost", "finished", "racesettled"},
                       "the session");
    if (!IsDiceWord(row.getColumn("sharedroll").getInt64()))
        RaiseOutOfRange(row.getColumn("sharedroll"), "the session", "no roll of the dice");
    // Each round without progress is a round played.
    const int64_t rounds = row.getColumn("rounds").getInt64();
    const int64_t idleRounds = row.getColumn("idlerounds").getInt64();
    if (rounds < 0 || rounds > UINT32_MAX)
        RaiseOutOfRange(row.getColumn("rounds"), "the session", "no count of rounds");
    if (idleRounds < 0 || idleRounds > rounds)
        RaiseOutOfRange(row.getColumn("idlerounds"), "the session",
                        Format("more than the %0:d rounds played", {rounds}));
    auto session = std::make_unique<TGameEngine>(sessionID, randomSource_, clock_);
    session->SetOnGetNeighbourTiles(GetNeighbourFunction());
    session->SetOnGetMapTile(GetMapTileFunction());
    session->SetName(SavedNameWithinCap(row.getColumn(1).getString(), kMaxSessionNameLength,
                                        Format("session %0:d", {sessionID})));
    const auto date = ScanDateTime(row.getColumn(2).getString());
    if (!date) throw Error(Format("Invalid session date \"%0:s\"", {row.getColumn(2).getString()}));
    session->SetDate(*date);
    if (!row.getColumn(3).isNull()) {
        // Loaded without its map, the session would be saved without it: the map would be lost for good,
        // even once the map database holds it again.
        TGameMap* map = FindMapByID(UInt32Of(row.getColumn(3)));
        if (map == nullptr)
            throw Error(Format("Map %0:s is not in the map database", {row.getColumn(3).getString()}));
        session->SetMap(map);
    }
    session->SetRulesJSON(row.getColumn(4).getString());
    ResetRulesOutOfBounds(*session);
    LogRulesOfTheWrongType(*session);
    const bool operatingStage = row.getColumn(5).getInt64() != 0;
    const uint32_t races = UInt32Of(row.getColumn(6));
    const bool buildingStage = row.getColumn(7).getInt64() != 0;
    if (row.getColumn("finished").getInt64() != 0 || (!operatingStage && races >= 1)) {
        // Races are counted only in the operating stage, which a session leaves only by finishing; a file
        // from before the end was saved shows only so that a game is over.
        session->SetOperatingStage(true);
        session->SetFinished(true);
        // It ran when it ended, and runs on with nothing left to play: one not running reads as a game
        // waiting for its start, which every client lists so and offers to start.
        session->SetRunning(true);
    } else {
        session->SetOperatingStage(operatingStage);
        session->SetBuildingStage(buildingStage && !operatingStage);
    }
    session->SetRaceCount(races);
    session->SetRounds(UInt32Of(row.getColumn(8)));

    const int64_t sid = sessionID;
    std::map<TPlayerID, int32_t> trainPositions;
    // Every saved player comes back, whatever the limit says: the rules command may have lowered it
    // below the players seated (or made it no number), and one refused player would cost the session.
    // The saved rules are put back once the players sit.
    const bool limited = session->HasRule("MaxPlayers");
    const std::string savedRules = session->GetRulesJSON();
    if (limited) session->SetRuleInteger("MaxPlayers", INT32_MAX);
    struct TTurnState {
        uint32_t Dice = 0;
        bool Started = false;
        bool Finished = false;
        bool Active = false;
    };
    std::map<TPlayerID, TTurnState> turnStates;
    const bool settledSaved = !row.getColumn("racesettled").isNull();
    const bool turnSaved = HasColumn(db, "player", "dice");
    SQLite::Statement players(
        db, std::string("SELECT id, name, color1, color2, credit, turns, buildingallowance, terminal1number, "
                        "terminal1tile, terminal2number, terminal2tile, trainpos, motionallowance, options, "
                        "ai, ") +
                (turnSaved ? "dice, turnstarted, turnfinished, active"
                           : "0 AS dice, 0 AS turnstarted, 0 AS turnfinished, 0 AS active") +
                " FROM player WHERE sessionid=:sid");
    players.bind(":sid", sid);
    while (players.executeStep()) {
        const TPlayerID playerID = UInt32Of(players.getColumn(0));
        if (playerID == 0) throw Error("Invalid player id");
        const std::string owner = Format("player %0:d", {playerID});
        CheckNumberColumns(players,
                           {"color1", "color2", "credit", "turns", "buildingallowance", "terminal1number",
                            "terminal1tile", "terminal2number", "terminal2tile", "trainpos",
                            "motionallowance", "ai", "dice", "turnstarted", "turnfinished", "active"},
                           owner);
        if (!IsDiceWord(players.getColumn("dice").getInt64()))
            RaiseOutOfRange(players.getColumn("dice"), owner, "no roll of the dice");
        session->SetPlayerExists(playerID, true);
        session->SetPlayerName(
            playerID, SavedNameWithinCap(players.getColumn(1).getString(), kMaxPlayerNameLength,
                                         Format("player %0:d of session %1:d", {playerID, sessionID})));
        session->SetPlayerColor1(playerID, UInt32Of(players.getColumn(2)));
        session->SetPlayerColor2(playerID, UInt32Of(players.getColumn(3)));
        session->SetPlayerCredit(playerID, players.getColumn(4).getDouble());
        session->SetPlayerTurns(playerID, UInt32Of(players.getColumn(5)));
        session->SetPlayerOptionsJSON(playerID, players.getColumn(13).getString());
        ResetPlayerOptionsPastTheCap(*session, playerID);
        const double allowance = players.getColumn(6).getDouble();
        session->SetPlayerBuildingAllowance(playerID, allowance);
        if (TGamePlayer* player = session->GetPlayer(playerID))
            player->SetMotionAllowance(players.getColumn(12).getDouble());
        const TTerminal start(TileNumberFromInteger(Int32Of(players.getColumn(7))),
                              UInt32Of(players.getColumn(8)));
        const TTerminal end(TileNumberFromInteger(Int32Of(players.getColumn(9))),
                            UInt32Of(players.getColumn(10)));
        session->SetPlayerStartTerminal(playerID, start);
        session->SetPlayerEndTerminal(playerID, end);
        session->SetPlayerRacing(playerID, start.Number != tnNone && end.Number != tnNone);
        session->SetPlayerAI(playerID, players.getColumn(14).getInt64() != 0);
        trainPositions[playerID] = Int32Of(players.getColumn(11));
        session->SetPlayerItineraryFlag(playerID, !players.getColumn(11).isNull());
        turnStates[playerID] = {UInt32Of(players.getColumn(15)), players.getColumn(16).getInt64() != 0,
                                players.getColumn(17).getInt64() != 0, players.getColumn(18).getInt64() != 0};
        if (!settledSaved && session->IsOperatingStage() && allowance > 0.0) {
            session->SetAllowanceShared(true);
            session->SetTrackFeesPaid(true);
        }
    }
    // The last builder may have spent all it was paid: only the saved mark tells that its race is settled.
    if (settledSaved && session->IsOperatingStage()) {
        const bool settled = row.getColumn("racesettled").getInt64() != 0;
        session->SetAllowanceShared(settled);
        session->SetTrackFeesPaid(settled);
    }
    if (limited) session->SetRulesJSON(savedRules);
    // The saved rules reach their handlers in the order the rule set is read, where loading a ferry can
    // take the crossing's cost from before it was read: worked out from the rules as a whole, a line is
    // priced as it was before the save.
    session->ApplyOperatingCosts();
    RestoreFerryHandlingCosts(*session, row);

    // Partners race and pay as one: without them a line run over the partner's track is no line of the
    // player's. A file from before they were kept has none.
    if (db.tableExists("jointventure")) {
        SQLite::Statement partners(db,
                                   "SELECT jointventure.playerid, partnerid FROM jointventure JOIN player "
                                   "ON player.id=jointventure.playerid WHERE player.sessionid=:sid "
                                   "ORDER BY jointventure.rowid");
        partners.bind(":sid", sid);
        while (partners.executeStep()) {
            const TPlayerID playerID = UInt32Of(partners.getColumn(0));
            const int64_t partner = partners.getColumn(1).getInt64();
            if (partner == playerID || partner <= 0 || partner > UINT32_MAX ||
                !session->HasPlayer(static_cast<TPlayerID>(partner)))
                RaiseOutOfRange(partners.getColumn(1), Format("player %0:d", {playerID}),
                                "no other player of the session");
            session->SetPlayerJointVenturePartner(playerID, static_cast<TPlayerID>(partner), true);
        }
    }

    SQLite::Statement tracks(
        db, "SELECT playerid1, playerid2, tile1, tile2, turn, id FROM track WHERE sessionid=:sid "
            "ORDER BY id ASC");
    tracks.bind(":sid", sid);
    // Each owner's networks are numbered once all its track is in.
    session->DeferRailNetworkNumbering(true);
    while (tracks.executeStep()) {
        const TPlayerID playerA = UInt32Of(tracks.getColumn(0));
        const TPlayerID playerB = tracks.getColumn(1).isNull() ? playerA : UInt32Of(tracks.getColumn(1));
        const TTileID tile1 = UInt32Of(tracks.getColumn(2));
        const TTileID tile2 = UInt32Of(tracks.getColumn(3));
        const auto [d12, d21] = SidesBetween(*this, tile1, tile2);
        // A row that names no player of the session or no side between two tiles is not track; the next save
        // leaves it out.
        if (!session->HasPlayer(playerA) || !session->HasPlayer(playerB) || d12 == mdNone) {
            Log(Format("Track row %0:s of session %1:d is not loaded: %2:s",
                       {tracks.getColumn(5).getString(), sessionID,
                        d12 == mdNone
                            ? Format("tiles %0:s and %1:s are no neighbours",
                                     {tracks.getColumn(2).getString(), tracks.getColumn(3).getString()})
                            : std::string("it names a player outside the session")}));
            continue;
        }
        const TPlayer owner(playerA, playerB);
        const TTrackSegment halves[] = {session->MakeSegment(tile1, ToInboundTrackDirection(d12)),
                                        session->MakeSegment(tile1, ToOutboundTrackDirection(d12)),
                                        session->MakeSegment(tile2, ToInboundTrackDirection(d21)),
                                        session->MakeSegment(tile2, ToOutboundTrackDirection(d21))};
        for (const TTrackSegment& half : halves)
            session->SetTrackSegmentBuilt(owner, half, true);
        // Building the halves gave each the operating cost it had when it was built (a climb, a ferry's
        // loading, its crossing): the line over them costs what it cost before the save.
        const uint32_t turn = UInt32Of(tracks.getColumn(4));
        for (const TTrackSegment& half : halves)
            session->SetTrackSegmentTurn(owner, half, turn);
    }
    session->DeferRailNetworkNumbering(false);

    LoadFerryLines(db, *session);

    // Each player's line as saved: its steps from the itinerary rows in order, with the steps that no
    // track row holds put back at their places.
    struct TStep {
        TTileID Tile1 = 0;
        TTileID Tile2 = 0;
        TPlayerID TrackOwner = 0;   // 0: nobody's track; else the larger id of the track row's owner
        TPlayerID TrackPartner = 0; // the smaller id of the track row's owner
    };
    std::map<TPlayerID, std::vector<TStep>> lines;
    SQLite::Statement itinerary(
        db, "SELECT itinerary.playerid AS playerid, track.tile1, track.tile2, track.playerid1 "
            "AS trackowner, track.playerid2 FROM itinerary LEFT JOIN track ON itinerary.trackid=track.id "
            "WHERE track.sessionid=:sid ORDER BY itinerary.id ASC");
    itinerary.bind(":sid", sid);
    while (itinerary.executeStep())
        lines[UInt32Of(itinerary.getColumn(0))].push_back(
            {UInt32Of(itinerary.getColumn(1)), UInt32Of(itinerary.getColumn(2)),
             UInt32Of(itinerary.getColumn(3)), UInt32Of(itinerary.getColumn(4))});
    std::set<TPlayerID> broken;
    if (db.tableExists("itinerarystep")) {
        SQLite::Statement steps(db,
                                "SELECT itinerarystep.playerid, step, tile1, tile2 FROM itinerarystep JOIN "
                                "player ON player.id=itinerarystep.playerid WHERE player.sessionid=:sid "
                                "ORDER BY itinerarystep.playerid, step");
        steps.bind(":sid", sid);
        while (steps.executeStep()) {
            const TPlayerID playerID = UInt32Of(steps.getColumn(0));
            std::vector<TStep>& line = lines[playerID];
            const int64_t index = steps.getColumn(1).getInt64();
            // In ascending order each place lies within the line as far as it is put together.
            if (index < 0 || index > static_cast<int64_t>(line.size())) {
                broken.insert(playerID);
                continue;
            }
            line.insert(line.begin() + index,
                        {UInt32Of(steps.getColumn(2)), UInt32Of(steps.getColumn(3)), 0, 0});
        }
    }
    for (const auto& [playerID, line] : lines) {
        if (!session->HasPlayer(playerID)) continue;
        // A step between tiles that are no neighbours, or one that does not start where the one before
        // ended, breaks the line: loading the rest would make another line of it.
        bool joined = broken.count(playerID) == 0;
        for (size_t k = 0; joined && k < line.size(); ++k)
            joined = SidesBetween(*this, line[k].Tile1, line[k].Tile2).first != mdNone &&
                     (k == 0 || line[k - 1].Tile2 == line[k].Tile1);
        if (!joined) {
            broken.insert(playerID);
            continue;
        }
        int32_t index = 0;
        for (const TStep& step : line) {
            const auto [d12, d21] = SidesBetween(*this, step.Tile1, step.Tile2);
            const TTrackDirection out12 = ToOutboundTrackDirection(d12);
            const TTrackDirection out21 = ToOutboundTrackDirection(d21);
            session->SetPlayerItineraryItem(playerID, index, session->MakeSegment(step.Tile1, out12));
            session->SetPlayerItineraryItem(playerID, index + 1,
                                            session->MakeSegment(step.Tile2, ToInboundTrackDirection(d21)));
            if (step.TrackOwner != 0) {
                session->SetPlayerItineraryOwner(
                    playerID, static_cast<uint32_t>(index),
                    SavedOwnerAt(*session, step.TrackOwner, step.TrackPartner, step.Tile1, out12));
                session->SetPlayerItineraryOwner(
                    playerID, static_cast<uint32_t>(index + 1),
                    SavedOwnerAt(*session, step.TrackOwner, step.TrackPartner, step.Tile2, out21));
            }
            index += 2;
        }
    }
    // A line that lost its first or last steps still joins up, but no longer runs from terminal to terminal:
    // a player who had decided on it could neither race it nor choose another.
    for (const auto& [playerID, line] : lines)
        if (session->HasPlayer(playerID) && session->GetPlayerItineraryFlag(playerID) &&
            !session->IsPlayerItineraryValid(playerID))
            broken.insert(playerID);
    for (const TPlayerID playerID : broken) {
        if (!session->HasPlayer(playerID)) continue;
        // The player chooses its line again; the race goes on once every player has one.
        Log(Format("The saved line of player %0:d in session %1:d is broken; the player chooses a new one",
                   {playerID, sessionID}));
        session->SetPlayerItineraryCount(playerID, 0);
        session->SetPlayerItineraryFlag(playerID, false);
        trainPositions.erase(playerID);
    }

    SQLite::Statement terminals(
        db, "SELECT playerid, terminalnumber, terminalid, isendterminal, count FROM terminal "
            "WHERE sessionid=:sid");
    terminals.bind(":sid", sid);
    while (terminals.executeStep()) {
        const TPlayerID playerID = UInt32Of(terminals.getColumn(0));
        const TTerminal terminal(TileNumberFromInteger(Int32Of(terminals.getColumn(1))),
                                 UInt32Of(terminals.getColumn(2)));
        if (!session->HasPlayer(playerID) || terminal.Number == tnNone) continue;
        const uint32_t count = UInt32Of(terminals.getColumn(4));
        if (terminals.getColumn(3).getInt64() != 0)
            session->SetPlayerEndTerminalFrequency(playerID, terminal, count);
        else
            session->SetPlayerStartTerminalFrequency(playerID, terminal, count);
    }

    if (session->CanStartRace()) {
        session->SetRaceStarted(true);
        // Restarting the race of a loaded session is no new race.
        session->SetRaceCount(races);
        for (const auto& [playerID, position] : trainPositions)
            if (TGamePlayer* player = session->GetPlayer(playerID)) {
                const int32_t last = session->GetPlayerItineraryCount(playerID) - 1;
                player->SetTrainPosition(std::clamp(position, -1, std::max(last, -1)));
            }
    }

    // The end of the game put every train on the first item of its line; the session was ended above,
    // before its players sat.
    if (session->IsFinished())
        for (const TPlayerID playerID : session->GetPlayerIDs().TakeRest())
            if (TGamePlayer* player = session->GetPlayer(playerID)) player->SetTrainPosition(0);

    // One player is on turn, with its mutual venture partners: more are no turn the game gave.
    std::vector<TPlayerID> active;
    for (const auto& [playerID, state] : turnStates)
        if (state.Active) active.push_back(playerID);
    const auto withPartners = [&](TPlayerID chosen) {
        return std::all_of(active.begin(), active.end(), [&](TPlayerID other) {
            return other == chosen || (session->IsPlayerJointVenturePartner(chosen, other) &&
                                       session->IsPlayerJointVenturePartner(other, chosen));
        });
    };
    if (active.size() > 1 && std::none_of(active.begin(), active.end(), withPartners))
        throw Error(Format("column active of players %0:s holds 1, more players on turn than one with its "
                           "partners",
                           {[&] {
                               std::string ids;
                               for (const TPlayerID playerID : active)
                                   ids += (ids.empty() ? "" : ", ") + std::to_string(playerID);
                               return ids;
                           }()}));

    // The turn goes on where it stood: what was rolled is not rolled again, nor a turn begun counted twice.
    // Put on the players as they are, since the rules' setters would pay the dice out again.
    for (const auto& [playerID, state] : turnStates)
        if (TGamePlayer* player = session->GetPlayer(playerID)) {
            for (uint8_t i = 0; i < TGamePlayer::MaxDice; ++i)
                player->SetDiceValue(i, static_cast<uint8_t>((state.Dice >> (4 * i)) & 0xFu));
            player->SetTurnStarted(state.Started);
            player->SetTurnFinished(state.Finished);
            player->SetActivePlayer(state.Active);
        }
    session->SetSharedRoll(UInt32Of(row.getColumn(9)));
    // Last: putting the track back counts as building it.
    session->SetRoundsWithoutProgress(UInt32Of(row.getColumn(10)));
    return session;
}

} // namespace tolvane
