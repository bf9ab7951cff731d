// The game server object: start-up, database connections, sessions, players, colours, options, aliases.

#include "gamecp/TolvaneServer.h"

#include "base/DateTime.h"
#include "base/Error.h"
#include "base/Files.h"
#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "gamecp/GameCPVersion.h"
#include "gamecp/InitGameDb.h"
#include "gamecp/Limits.h"
#include "model/RandomColor.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <set>
#include <unistd.h>

namespace tolvane {

namespace {

// The steps of the players' lines that no track row holds (those over the map's prebuilt track), each by
// its place in its line. A file written before the table existed gets it at its next save.
constexpr const char* kGameTables =
    "CREATE TABLE IF NOT EXISTS itinerarystep (id INTEGER PRIMARY KEY, playerid INTEGER NOT NULL REFERENCES "
    "player (id) ON DELETE CASCADE ON UPDATE CASCADE, step INTEGER NOT NULL, tile1 INTEGER NOT NULL, tile2 "
    "INTEGER NOT NULL, UNIQUE (playerid, step));"
    // The owner of each ferry line bought, by the line's id and branch on the session's map.
    "CREATE TABLE IF NOT EXISTS ferryline (sessionid INTEGER NOT NULL REFERENCES session (id) ON DELETE "
    "CASCADE ON UPDATE CASCADE, ferryid INTEGER NOT NULL, branch INTEGER NOT NULL, playerid1 INTEGER NOT "
    "NULL, playerid2 INTEGER NOT NULL, UNIQUE (sessionid, ferryid, branch));"
    // The joint-venture partners each player has named, in the order named: partners race and pay as one.
    "CREATE TABLE IF NOT EXISTS jointventure (playerid INTEGER NOT NULL REFERENCES player (id) ON DELETE "
    "CASCADE ON UPDATE CASCADE, partnerid INTEGER NOT NULL, UNIQUE (playerid, partnerid));"
    // The turn log beside the file: its id, and the last of its records that the file holds.
    "CREATE TABLE IF NOT EXISTS turnlog (logid INTEGER NOT NULL, applied INTEGER NOT NULL);";

// The save looks every itinerary step up by its two tiles; without this index each step scans the track.
// The save also replaces every saved game, and each row deleted looks up the rows that refer to it: without
// an index on each referring column every one of them scans a whole table, and the save, which holds every
// game still, grows with the square of the games saved.
constexpr const char* kGameIndexes = "CREATE INDEX IF NOT EXISTS track_tiles ON track (tile1, tile2);"
                                     "CREATE INDEX IF NOT EXISTS player_session ON player (sessionid);"
                                     "CREATE INDEX IF NOT EXISTS track_player1 ON track (playerid1);"
                                     "CREATE INDEX IF NOT EXISTS track_player2 ON track (playerid2);"
                                     "CREATE INDEX IF NOT EXISTS itinerary_player ON itinerary (playerid);"
                                     "CREATE INDEX IF NOT EXISTS itinerary_track ON itinerary (trackid);"
                                     "CREATE INDEX IF NOT EXISTS terminal_session ON terminal (sessionid);"
                                     "CREATE INDEX IF NOT EXISTS terminal_player ON terminal (playerid);"
                                     "CREATE INDEX IF NOT EXISTS jointventure_player ON jointventure "
                                     "(playerid);"
                                     // What building each saved side took from each player; a database
                                     // from before it was kept gains the table at its first save.
                                     "CREATE TABLE IF NOT EXISTS trackcharge (trackid INTEGER NOT NULL "
                                     "REFERENCES track (id) ON DELETE CASCADE ON UPDATE CASCADE, playerid "
                                     "INTEGER NOT NULL, allowance REAL NOT NULL, credit REAL NOT NULL);"
                                     "CREATE INDEX IF NOT EXISTS trackcharge_track ON trackcharge (trackid);";

// The columns added to tables of an older file, each with the value its rows take: (table, column,
// definition). ALTER TABLE cannot be told to skip a column that exists, so each is looked for first.
constexpr const char* kGameColumns[][3] = {
    // The round counter of the session; an older file's sessions start again at round 0.
    {"session", "rounds", "INTEGER NOT NULL DEFAULT 0 CHECK (rounds>=0)"},
    // Where the turn in play stood: the dice each player has rolled in it (die i in bits 4i to 4i + 3),
    // whether its turn has begun or ended and whose turn it is, and the roll shared by all in the round. An
    // older file's turn starts afresh.
    {"player", "dice", "INTEGER NOT NULL DEFAULT 0"},
    {"player", "turnstarted", "BOOLEAN NOT NULL DEFAULT FALSE"},
    {"player", "turnfinished", "BOOLEAN NOT NULL DEFAULT FALSE"},
    {"player", "active", "BOOLEAN NOT NULL DEFAULT FALSE"},
    {"session", "sharedroll", "INTEGER NOT NULL DEFAULT 0"},
    // The rounds the game has gone without progress; an older file's session counts from 0 again.
    {"session", "idlerounds", "INTEGER NOT NULL DEFAULT 0 CHECK (idlerounds>=0)"},
    // The prices of loading onto and unloading from a ferry, which include the crossing's cost of the
    // moment their rules were set, not of now; NULL (an older file): worked out from the rules.
    {"session", "ferryloadcost", "REAL DEFAULT NULL"},
    {"session", "ferryunloadcost", "REAL DEFAULT NULL"},
    // A game that is over, also one ended in its building stage; an older file shows it only by its races.
    {"session", "finished", "BOOLEAN NOT NULL DEFAULT FALSE"},
    // The race of the round has been settled, its bonus and fees paid into the allowances; NULL (an older
    // file): a building allowance left in the operating stage tells it.
    {"session", "racesettled", "BOOLEAN DEFAULT NULL"},
    // When a client last held the session (UTC), so that its expiry counts across restarts; NULL (an older
    // file): from the start that loads it.
    {"session", "lastheld", "DATETIME DEFAULT NULL"},
};

void AddGameColumns(SQLite::Database& db) {
    for (const auto& [table, column, definition] : kGameColumns) {
        if (HasColumn(db, table, column)) continue;
        db.exec(Format("ALTER TABLE %0:s ADD COLUMN %1:s %2:s", {table, column, definition}));
    }
}

// A start delay within this of zero is no delay.
constexpr double kNoDelay = 1e-12;

// Hue, lightness and saturation on 0..255 scales to 0x00BBGGRR.
uint32_t ColorFromHLS(int hue, int lightness, int saturation) {
    constexpr double kMax = 255.0;
    const double l = lightness / kMax;
    const double s = saturation / kMax;
    const double h = hue / kMax;
    auto channel = [](double m1, double m2, double t) {
        if (t < 0.0) t += 1.0;
        if (t > 1.0) t -= 1.0;
        if (t < 1.0 / 6.0) return m1 + (m2 - m1) * 6.0 * t;
        if (t < 0.5) return m2;
        if (t < 2.0 / 3.0) return m1 + (m2 - m1) * (2.0 / 3.0 - t) * 6.0;
        return m1;
    };
    double r = l, g = l, b = l;
    if (s > 0.0) {
        const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
        const double m1 = 2.0 * l - m2;
        r = channel(m1, m2, h + 1.0 / 3.0);
        g = channel(m1, m2, h);
        b = channel(m1, m2, h - 1.0 / 3.0);
    }
    auto byte = [](double v) {
        return static_cast<uint32_t>(std::clamp(RoundHalfEven(v * 255.0), 0.0, 255.0));
    };
    return byte(r) | (byte(g) << 8) | (byte(b) << 16);
}

// "#RRGGBB" of a colour kept with red in the low byte.
std::string ColorText(uint32_t color) {
    const std::string hex = Format("%.6x", {static_cast<int64_t>(color & 0xFFFFFF)});
    return Format("#%2:s%1:s%0:s", {hex.substr(0, 2), hex.substr(2, 2), hex.substr(4, 2)});
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

TTolvaneServer::TTolvaneServer(std::string defaultMapFile, TRandomSource* randomSource, TClock clock)
    : TTolvaneEngine(randomSource, clock), defaultMapFile_(std::move(defaultMapFile)),
      randomSource_(randomSource), clock_(std::move(clock)),
      writer_(std::make_unique<TGameFileWriter>(
          [this] { return OpenDatabase(dbGame, true); }, [this] { return GetGameDatabaseFile() + "-turns"; },
          [this](SQLite::Database& db, std::string_view record) { ApplyTurnRecord(db, record); },
          [this](const std::string& text) {
              // A full disk fails the take-in again at each try: one line of a kind, then a count.
              for (const std::string& line :
                   ownLog_->Note(text.substr(0, text.find(" (")), "game file", text))
                  Log(line);
          })),
      defaultOptions_(std::make_unique<TOptions>()) {
    clientLog_.Budget()->SetLateWriter([this](const std::string& line) { Log(line); });
}

TTolvaneServer::~TTolvaneServer() {
    StopGameFileWriter();
    clientLog_.Budget()->SetLateWriter({});
}

void TTolvaneServer::StopGameFileWriter() {
    writer_->Stop();
}

void TTolvaneServer::Log(std::string_view message) {
    WriteLogLine(EscapeControlCharacters(message));
}

void TTolvaneServer::WriteLogLine(const std::string& line) {
    std::cerr << "tolvanecp: " << line << std::endl;
}

TDateTime TTolvaneServer::Now() const {
    return NowUTC(clock_);
}

// ---------------------------------------------------------------------------------------------------
// Start-up and connections

void TTolvaneServer::Initialize(const std::string& dataDirectory) {
    TGuard lock(ModelLock());
    if (initialized_) return;
    if (dataDirectory.empty() || !IsDirectory(dataDirectory))
        throw Error(Format("Data directory not available: %0:s", {dataDirectory}));
    dataDirectory_ = dataDirectory;
    starting_ = true;
    const std::shared_ptr<void> started(nullptr, [this](void*) { starting_ = false; });
    mapDatabaseFile_ = GetMapDatabaseFile();
    gameDatabaseFile_ = GetGameDatabaseFile();
    try {
        InstallMapDatabase();
        LoadMapList();
        LoadCoordinates();
    } catch (const std::exception& e) {
        // The processor answers only that its start failed: the reason is in the log.
        Log(Format("The map database %0:s could not be read: %1:s", {mapDatabaseFile_, e.what()}));
        throw;
    }
    LoadColors();
    LoadDefaultOptions();
    LoadGame();
    initialized_ = true;
}

bool TTolvaneServer::IsInitialized() const {
    TGuard lock(ModelLock());
    return initialized_;
}

std::string TTolvaneServer::GetDataDirectory() const {
    TGuard lock(ModelLock());
    return dataDirectory_;
}

void TTolvaneServer::InstallMapDatabase() {
    if (RegularFileSize(mapDatabaseFile_).value_or(0) > 0) return;
    if (defaultMapFile_.empty() || RegularFileSize(defaultMapFile_).value_or(0) == 0)
        throw Error(Format("Map database not found: %0:s", {mapDatabaseFile_}));
    CopyFileAtomic(defaultMapFile_, mapDatabaseFile_, 0644);
}

int32_t TTolvaneServer::GetBusyTimeout() const {
    return 30000;
}

int32_t TTolvaneServer::GetStartBusyTimeout() const {
    return kStartBusyTimeoutMs;
}

std::string TTolvaneServer::GetMapDatabaseFile() const {
    TGuard lock(ModelLock());
    std::string path = dataDirectory_;
    if (path.empty() || path.back() != '/') path += '/';
    return path + "map.db";
}

std::string TTolvaneServer::GetGameDatabaseFile() const {
    TGuard lock(ModelLock());
    std::string path = dataDirectory_;
    if (path.empty() || path.back() != '/') path += '/';
    return path + "tolvane.db";
}

int32_t TTolvaneServer::GetDatabaseVersion() const {
    return GameDatabaseVersion(kGameCPFileVersion);
}

void TTolvaneServer::CreateGameDatabase(SQLite::Database& db) {
    TGuard lock(ModelLock());
    ExecuteInitGameDb(db);
    db.exec(kGameTables);
    db.exec(kGameIndexes);
    AddGameColumns(db);
}

std::unique_ptr<TDatabaseConnection> TTolvaneServer::OpenDatabase(TDatabaseSelector database, bool writable) {
    // Before start-up the paths would name files in the root folder.
    if (GetDataDirectory().empty())
        throw Error(Format("Data directory not available: %0:s", {std::string()}));
    const int32_t busyTimeout =
        starting_ ? std::min(GetStartBusyTimeout(), GetBusyTimeout()) : GetBusyTimeout();
    if (database == dbMap) {
        const std::string path = GetMapDatabaseFile();
        // Opening a missing file would create it; the map database is never made here.
        if (RegularFileSize(path).value_or(0) == 0)
            throw Error(Format("Map database not found: %0:s", {path}));
        return std::make_unique<TDatabaseConnection>(path, false, busyTimeout);
    }
    if (database != dbGame) throw Error(Format("Unknown database %0:d", {static_cast<int32_t>(database)}));
    const std::string path = GetGameDatabaseFile();
    bool created = false;
    if (!RegularFileSize(path)) {
        // Saved games are the players' data: private from the first byte on.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            throw Error(Format("Failed to establish connection to database \"%0:s\" (%1:s)",
                               {path, std::strerror(errno)}));
        if (fd >= 0) {
            close(fd);
            created = true;
        }
    }
    const bool isNew = RegularFileSize(path).value_or(0) == 0;
    // A save cut short (the process killed, the power gone) leaves its journal behind, and only a
    // connection that may write rolls it back, at its first read: a read-only one fails until then, and the
    // save after a start that loaded nothing would empty the database. A journal of a save still running
    // elsewhere is left alone by that read. A server killed while it wrote with a write-ahead log leaves the
    // log, whose commits the file has yet to take: a connection that may write takes them in when it is
    // the last to close.
    const bool journal =
        RegularFileSize(path + "-journal").value_or(0) > 0 || RegularFileSize(path + "-wal").value_or(0) > 0;
    try {
        if (isNew)
            return std::make_unique<TDatabaseConnection>(
                path, writable, busyTimeout, [this](SQLite::Database& db) { CreateGameDatabase(db); });
        if (writable)
            return std::make_unique<TDatabaseConnection>(path, true, busyTimeout, [](SQLite::Database& db) {
                db.exec(kGameTables);
                db.exec(kGameIndexes);
                AddGameColumns(db);
            });
        return std::make_unique<TDatabaseConnection>(
            path, false, busyTimeout,
            journal ? [](SQLite::Database& db) { db.exec("SELECT count(*) FROM sqlite_master"); }
                    : std::function<void(SQLite::Database&)>());
    } catch (...) {
        // A half-made file would be taken for the database from then on.
        if (created) unlink(path.c_str());
        throw;
    }
}

// ---------------------------------------------------------------------------------------------------
// Sessions and players

TSessionID TTolvaneServer::GetLastSessionID() const {
    TGuard lock(ModelLock());
    return lastSessionID_;
}

TPlayerID TTolvaneServer::GetLastPlayerID() const {
    TGuard lock(ModelLock());
    return lastPlayerID_;
}

void TTolvaneServer::AddDefaultSession(TSessionID sessionID) {
    auto created = std::make_unique<TGameEngine>(sessionID, randomSource_, clock_);
    TGameEngine* session = created.get();
    if (!AddEngineSession(std::move(created))) return;
    // The rules the engine watches exist from its creation on, without a value: they take the default too.
    for (const std::string& name : defaultOptions_->GetSessionNames(0))
        if (!session->HasRule(name) || session->GetRuleString(name).empty())
            session->SetRuleString(name, defaultOptions_->GetSessionString(0, name));
}

namespace {} // namespace

std::string TTolvaneServer::SenderOf(TClientID clientID, std::string_view origin) {
    return origin.empty() ? Format("client %0:d", {static_cast<int64_t>(clientID)}) : std::string(origin);
}

void TTolvaneServer::LogFromClient(std::string_view kind, TClientID clientID, std::string_view origin,
                                   std::string line) {
    for (const std::string& written : clientLog_.Note(kind, SenderOf(clientID, origin), std::move(line)))
        Log(written);
}

TDateTime TTolvaneServer::LastHeld(TSessionID sessionID) {
    TGuard lock(ModelLock());
    if (GetSessionClients(sessionID).MoveNext()) return Now();
    const auto found = sessionLastHeld_.find(sessionID);
    return found != sessionLastHeld_.end() ? found->second : Now();
}

void TTolvaneServer::RestoreLastHeld(TSessionID sessionID, const SQLite::Column& saved) {
    if (saved.isNull()) return;
    // A time to come (a clock set back, a row changed by hand) would keep the session for good.
    const std::optional<TDateTime> held = ScanDateTime(saved.getString());
    if (!held) return;
    TGuard lock(ModelLock());
    sessionLastHeld_[sessionID] = std::min(*held, Now());
}

void TTolvaneServer::RemoveUnusedSessions() {
    const TDateTime now = Now();
    const TDateTime cutoff = now - static_cast<double>(kUnusedSessionLifetimeHours) / 24.0;
    const TDateTime playedCutoff = now - static_cast<double>(kUnheldGameLifetimeDays);
    // The sessions are asked without the model lock, which their users may wait for while they hold them.
    std::vector<TSessionID> candidates;
    {
        TGuard lock(ModelLock());
        for (TSessionID session : GetSessionIDs()) {
            const auto [entry, added] = sessionLastHeld_.try_emplace(session, now);
            if (!added && entry->second <= cutoff) candidates.push_back(session);
        }
    }
    for (TSessionID session : candidates) {
        const bool inUse = GetSessionClients(session).MoveNext();
        TDateTime held = now;
        {
            TGuard lock(ModelLock());
            if (inUse) {
                if (HasSession(session)) sessionLastHeld_[session] = now;
                continue;
            }
            if (const auto found = sessionLastHeld_.find(session); found != sessionLastHeld_.end())
                held = found->second;
        }
        if (!IsSessionRunning(session) && !HasSessionBeenPlayed(session) &&
            GetStartDelayRemaining(session) < 0) {
            Log(Format(
                "Session %0:d was never started and no client has held it for %1:d hours: it is removed",
                {static_cast<int64_t>(session), kUnusedSessionLifetimeHours}));
        } else if (held <= playedCutoff) {
            Log(Format("Session %0:d was started and no client has held it for %1:d days: it is removed",
                       {static_cast<int64_t>(session), static_cast<int64_t>(kUnheldGameLifetimeDays)}));
        } else {
            continue;
        }
        SetSessionExists(session, false);
    }
}

bool TTolvaneServer::HasSessionBeenPlayed(TSessionID sessionID) {
    return IsSessionBuildingStage(sessionID) || IsSessionOperatingStage(sessionID) ||
           IsSessionFinished(sessionID) || GetSessionRounds(sessionID) > 0;
}

std::optional<std::string> TTolvaneServer::RefuseSessionRemoval(TSessionID sessionID, TClientID clientID) {
    for (TClientID client : GetSessionClients(sessionID))
        if (client != clientID) return "Cannot remove a session with connected clients.";
    // A game that is over runs on with nothing left to play: it is not in play.
    if (IsSessionRunning(sessionID) && !IsSessionFinished(sessionID))
        return "Cannot remove a running session.";
    // Nobody holds a player of any game after a restart: a game that has been played is left to its players.
    if (HasSessionBeenPlayed(sessionID) && !IsSessionClientConnected(sessionID, clientID))
        return "Cannot remove a session that has been played without holding one of its players.";
    return std::nullopt;
}

TSessionID TTolvaneServer::NewSession(TClientID creator, std::string_view origin) {
    RemoveUnusedSessions();
    TGuard lock(ModelLock());
    if (GetSessionCount() >= kMaxSessions)
        RaiseLimit(creator, origin, "kMaxSessions",
                   Format("At most %0:d sessions on the server (kMaxSessions).", {kMaxSessions}));
    int32_t* created = nullptr;
    std::string key;
    if (creator != 0) {
        key = SenderOf(creator, origin);
        created = &createdSessions_[key];
        if (*created >= kMaxSessionsPerClient)
            RaiseLimit(creator, origin, "kMaxSessionsPerClient",
                       Format("At most %0:d sessions created by one client (kMaxSessionsPerClient).",
                              {kMaxSessionsPerClient}));
    }
    // Past the top of the range the count starts again: never at 0 (no session), never on an id in use.
    do
        ++lastSessionID_;
    while (lastSessionID_ == 0 || HasSession(lastSessionID_) || keptSessions_.count(lastSessionID_) != 0);
    const TSessionID sessionID = lastSessionID_;
    AddDefaultSession(sessionID);
    sessionLastHeld_[sessionID] = Now();
    if (created) {
        ++*created;
        sessionCreators_[sessionID] = std::move(key);
    }
    return sessionID;
}

void TTolvaneServer::RaiseLimit(TClientID clientID, std::string_view origin, std::string_view cap,
                                const std::string& text) {
    // A client may send such lines back to back: its first refusal of each cap tells the operator.
    LogFromClient(cap, clientID, origin, Format("Client %0:d: %1:s", {static_cast<int32_t>(clientID), text}));
    throw Error(text);
}

void TTolvaneServer::CheckSessionName(std::string_view name, TClientID clientID, std::string_view origin) {
    if (name.size() <= kMaxSessionNameLength) return;
    RaiseLimit(clientID, origin, "kMaxSessionNameLength",
               Format("A session name has at most %0:d bytes (kMaxSessionNameLength).",
                      {static_cast<int64_t>(kMaxSessionNameLength)}));
}

void TTolvaneServer::CheckPlayerName(std::string_view name, TClientID clientID, std::string_view origin) {
    if (name.size() <= kMaxPlayerNameLength) return;
    RaiseLimit(clientID, origin, "kMaxPlayerNameLength",
               Format("A player name has at most %0:d bytes (kMaxPlayerNameLength).",
                      {static_cast<int64_t>(kMaxPlayerNameLength)}));
}

void TTolvaneServer::CheckOptionValue(std::string_view value, TClientID clientID, std::string_view origin) {
    if (value.size() <= kMaxOptionValueBytes) return;
    RaiseLimit(clientID, origin, "kMaxOptionValueBytes",
               Format("An option value has at most %0:d bytes (kMaxOptionValueBytes).",
                      {static_cast<int64_t>(kMaxOptionValueBytes)}));
}

void TTolvaneServer::CheckChatText(const std::vector<std::string>& words, TClientID clientID,
                                   std::string_view origin) {
    size_t bytes = 0;
    for (const std::string& word : words)
        bytes += word.size();
    if (bytes <= kMaxChatTextBytes) return;
    RaiseLimit(clientID, origin, "kMaxChatTextBytes",
               Format("A chat text has at most %0:d bytes (kMaxChatTextBytes).",
                      {static_cast<int64_t>(kMaxChatTextBytes)}));
}

void TTolvaneServer::ForgetSessionCreator(TClientID clientID) {
    TGuard lock(ModelLock());
    const std::string key = SenderOf(clientID, {});
    if (createdSessions_.erase(key) == 0) return;
    std::erase_if(sessionCreators_, [&key](const auto& entry) { return entry.second == key; });
}

void TTolvaneServer::DoSetSessionExists(TSessionID sessionID, bool value) {
    {
        TGuard lock(ModelLock());
        // A removed session no longer counts for its creator; a session made again under its id has none.
        if (!value) sessionLastHeld_.erase(sessionID);
        const auto found = sessionCreators_.find(sessionID);
        if (found != sessionCreators_.end() && (!value || !HasSession(sessionID))) {
            if (const auto count = createdSessions_.find(found->second); count != createdSessions_.end())
                if (--count->second <= 0) createdSessions_.erase(count);
            sessionCreators_.erase(found);
        }
    }
    // The removal waits for the session's users without the model lock.
    if (!value) {
        TTolvaneEngine::DoSetSessionExists(sessionID, false);
        std::lock_guard written(writtenLock_);
        removed_.insert(sessionID);
        settingChanges_.erase(sessionID);
        return;
    }
    TGuard lock(ModelLock());
    if (HasSession(sessionID)) return;
    // The session in memory takes the place of the saved one that could not be loaded.
    keptSessions_.erase(sessionID);
    AddDefaultSession(sessionID);
    lastSessionID_ = std::max(lastSessionID_, sessionID);
}

TPlayerID TTolvaneServer::AddPlayer(TSessionID sessionID) {
    TGuard lock(ModelLock());
    // Player ids are unique over all sessions, also past the top of the range.
    do
        ++lastPlayerID_;
    while (lastPlayerID_ == 0 || FindPlayerSession(lastPlayerID_) != 0 ||
           keptPlayers_.count(lastPlayerID_) != 0);
    const TPlayerID playerID = lastPlayerID_;
    SetPlayerExists(sessionID, playerID, true);
    return playerID;
}

void TTolvaneServer::DoSetPlayerExists(TSessionID sessionID, TPlayerID playerID, bool value) {
    TGuard lock(ModelLock());
    TTolvaneEngine::DoSetPlayerExists(sessionID, playerID, value);
    if (!value) return;
    WithSession(sessionID, [&](TGameSession& session) {
        if (!session.HasPlayer(playerID)) return;
        // The colours taken go in as they are and only the new one is drawn, spread against them: the cost
        // grows with the players seated, not with their square.
        TRandomColor palette(0, randomSource_ ? *randomSource_ : SystemRandom());
        for (TPlayerID other : session.GetPlayerIDs())
            if (other != playerID) palette.AddColor(session.GetPlayerColor1(other));
        palette.Generate(1);
        session.SetPlayerColor1(playerID, palette.GetColor(static_cast<uint16_t>(palette.GetCount() - 1)));
        for (const std::string& name : defaultOptions_->GetPlayerNames(0))
            if (!session.HasPlayerOption(playerID, name))
                session.SetPlayerOptionString(playerID, name, defaultOptions_->GetPlayerString(0, name));
    });
}

bool TTolvaneServer::ConnectPlayer(TSessionID sessionID, TPlayerID playerID, TClientID clientID) {
    SetPlayerConnectedClient(sessionID, playerID, clientID);
    return GetPlayerConnectedClient(sessionID, playerID) == clientID;
}

bool TTolvaneServer::DisconnectPlayer(TSessionID sessionID, TPlayerID playerID, TClientID clientID) {
    return !DisconnectPlayers(sessionID, {playerID}, clientID).empty();
}

std::vector<TPlayerID> TTolvaneServer::DisconnectPlayers(TSessionID sessionID,
                                                         const std::vector<TPlayerID>& playerIDs,
                                                         TClientID clientID) {
    // One at a time with the others who leave, whether anybody stays would depend on who left first.
    TGuard lock(ModelLock());
    std::vector<TPlayerID> leaving;
    for (TPlayerID playerID : playerIDs)
        if (GetPlayerConnectedClient(sessionID, playerID) == clientID) leaving.push_back(playerID);
    const auto isLeaving = [&leaving](TPlayerID playerID) {
        return std::find(leaving.begin(), leaving.end(), playerID) != leaving.end();
    };
    bool anybodyStays = false;
    for (TPlayerID playerID : GetSessionConnectedPlayerIDs(sessionID))
        anybodyStays = anybodyStays || !isLeaving(playerID);
    // The turn of a player who leaves while others play on ends as DONE ends it, while the player is still
    // held: it takes its roll with it, and its next turn begins with a roll. With nobody left the game waits
    // as it stands: a closed client, a dropped line or a stopped server ends no turn and starts no round.
    // Nor does a paused game take a turn end, from a departure any more than from DONE: its start gives the
    // player on turn that turn back as it stood.
    const bool playsOn = anybodyStays && IsSessionRunning(sessionID);
    if (playsOn)
        for (TPlayerID playerID : leaving)
            if (IsPlayerActive(sessionID, playerID)) EndPlayerTurn(sessionID, playerID);
    std::vector<TPlayerID> released;
    for (TPlayerID playerID : leaving) {
        SetPlayerConnectedClient(sessionID, playerID, 0);
        if (GetPlayerConnectedClient(sessionID, playerID) == 0) released.push_back(playerID);
    }
    if (released.empty()) return released;
    if (HasSession(sessionID)) sessionLastHeld_[sessionID] = Now();
    if (!playsOn) return released;
    for (TPlayerID playerID : released)
        SetPlayerActive(sessionID, playerID, false);
    UpdateActivePlayer(sessionID);
    return released;
}

void TTolvaneServer::ReleaseAllPlayers() {
    TGuard lock(ModelLock());
    const TDateTime now = Now();
    for (TSessionID sessionID : GetSessionIDs().TakeRest()) {
        bool held = false;
        for (TPlayerID playerID : GetSessionPlayerIDs(sessionID).TakeRest()) {
            if (GetPlayerConnectedClient(sessionID, playerID) == 0) continue;
            SetPlayerConnectedClient(sessionID, playerID, 0);
            held = true;
        }
        if (held) sessionLastHeld_[sessionID] = now;
    }
}

TIterator<TClientID> TTolvaneServer::GetSessionClients(TSessionID sessionID) {
    return WithSession(sessionID, TIterator<TClientID>(std::vector<TClientID>{}),
                       [](TGameSession& session) { return session.GetConnectedClientIDs(); });
}

void TTolvaneServer::SetSessionRunning(TSessionID sessionID, bool value) {
    TGuard lock(ModelLock());
    TSessionUseReference session = FindSession(sessionID);
    if (!session) return;
    if (!value) {
        TTolvaneEngine::SetSessionRunning(sessionID, false);
        session->SetStartTime(0.0);
        return;
    }
    if (session->IsRunning()) return;
    bool waiting = false;
    for (TPlayerID playerID : session->GetPlayerIDs())
        if (session->GetPlayerConnectedClient(playerID) == 0) waiting = true;
    const double delay = session->GetRuleDouble("StartDelay");
    // In UTC: a change of the clocks during the wait neither starts the session early nor holds it an hour.
    const TDateTime now = Now();
    const TDateTime startTime = session->GetStartTimeUTC();
    if (!waiting || std::fabs(delay) <= kNoDelay) {
        TTolvaneEngine::SetSessionRunning(sessionID, true);
        session->SetStartTimeUTC(now);
    } else if (startTime > 1.0 && static_cast<double>(Trunc((now - startTime) * 86400.0 + 1e-6)) >= delay) {
        TTolvaneEngine::SetSessionRunning(sessionID, true);
    } else if (startTime < 1.0) {
        session->SetStartTimeUTC(now);
    }
}

double TTolvaneServer::GetStartDelayRemaining(TSessionID sessionID) {
    TSessionUseReference session = FindSession(sessionID);
    if (!session) return -1.0;
    const TDateTime startTime = session->GetStartTimeUTC();
    if (startTime < 1.0 || session->IsRunning()) return -1.0;
    const double elapsed = RoundHalfEven((Now() - startTime) * kMillisecondsPerDay) / 1000.0;
    return std::max(0.0, session->GetRuleDouble("StartDelay") - elapsed);
}

// ---------------------------------------------------------------------------------------------------
// Colours and defaults

void TTolvaneServer::LoadColors() {
    TGuard lock(ModelLock());
    colors_.clear();
    try {
        auto connection = OpenDatabase(dbGame, false);
        {
            SQLite::Statement query(connection->Db(), "SELECT name, color FROM color");
            while (query.executeStep()) {
                const int64_t color = query.getColumn(1).getInt64();
                if (color >= 0 && color <= 0xFFFFFF)
                    colors_[query.getColumn(0).getString()] = static_cast<uint32_t>(color);
            }
        }
        connection->Finish();
    } catch (const std::exception& e) {
        LogUnreadAtStart(e, "Colour names");
    }
}

void TTolvaneServer::LoadDefaultOptions() {
    TGuard lock(ModelLock());
    defaultOptions_ = std::make_unique<TOptions>();
    try {
        auto connection = OpenDatabase(dbGame, false);
        {
            SQLite::Statement query(connection->Db(), "SELECT scope, value FROM options");
            while (query.executeStep()) {
                const std::string scope = LowerCase(query.getColumn(0).getString());
                const std::string value = query.getColumn(1).getString();
                if (scope == "session")
                    defaultOptions_->SessionFromJson(0, value);
                else if (scope == "player")
                    defaultOptions_->PlayerFromJson(0, value);
                else if (scope == "client")
                    defaultOptions_->ClientFromJson(0, value);
                else if (scope == "map")
                    defaultOptions_->MapFromJson(0, value);
            }
        }
        connection->Finish();
    } catch (const std::exception& e) {
        LogUnreadAtStart(e, "Option defaults");
    }
}

void TTolvaneServer::LogUnreadAtStart(const std::exception& e, const char* what) {
    // A file that cannot be read now refuses the start at its first read: each further read would wait for
    // it again.
    if (IsNotNowError(e)) {
        Log(Format("%0:s not read, the game server does not start until they can be: %1:s",
                   {what, e.what()}));
        throw;
    }
    Log(Format("%0:s not read: %1:s", {what, e.what()}));
}

std::optional<uint32_t> TTolvaneServer::FindColor(std::string_view name) const {
    TGuard lock(ModelLock());
    const auto found = colors_.find(LowerCase(name));
    if (found == colors_.end()) return std::nullopt;
    return found->second;
}

std::string TTolvaneServer::GetPlayerColor1Text(TSessionID sessionID, TPlayerID playerID) {
    return ColorText(GetPlayerColor1(sessionID, playerID));
}

std::string TTolvaneServer::GetPlayerColor2Text(TSessionID sessionID, TPlayerID playerID) {
    return ColorText(GetPlayerColor2(sessionID, playerID));
}

void TTolvaneServer::SetPlayerColor1Text(TSessionID sessionID, TPlayerID playerID, std::string_view text) {
    SetPlayerColorText(sessionID, playerID, text, true);
}

void TTolvaneServer::SetPlayerColor2Text(TSessionID sessionID, TPlayerID playerID, std::string_view text) {
    SetPlayerColorText(sessionID, playerID, text, false);
}

void TTolvaneServer::SetPlayerColorText(TSessionID sessionID, TPlayerID playerID, std::string_view text,
                                        bool first) {
    std::optional<uint32_t> color;
    if (text.empty()) {
        TGuard lock(ModelLock());
        const uint32_t r = (randomSource_ ? *randomSource_ : SystemRandom()).Random(512);
        color = ColorFromHLS(static_cast<int>(r / 2), 96 + 32 * static_cast<int>(r % 2), 255);
    } else if (text.front() == '#') {
        // The message has no closing quote: clients match the text as it has always been.
        const Error invalid(Format("invalid hex color \"%0:s", {std::string(text)}));
        if (text.size() != 7) throw invalid;
        uint32_t value = 0;
        for (size_t i = 0; i < 3; ++i) {
            const int high = HexDigit(text[1 + 2 * i]);
            const int low = HexDigit(text[2 + 2 * i]);
            if (high < 0 || low < 0) throw invalid;
            value |= static_cast<uint32_t>(high * 16 + low) << (8 * i);
        }
        color = value;
    } else if (const auto number = ParseInt64(text); number && *number >= 0 && *number <= 0xFFFFFF) {
        color = static_cast<uint32_t>(*number);
    } else {
        color = FindColor(text);
    }
    if (!color) return;
    if (first)
        SetPlayerColor1(sessionID, playerID, *color);
    else
        SetPlayerColor2(sessionID, playerID, *color);
}

// ---------------------------------------------------------------------------------------------------
// Client options, option setters, aliases and tile format

std::string TTolvaneServer::GetClientOptionString(TClientID clientID, std::string_view name) const {
    TGuard lock(ModelLock());
    if (HasClientOption(clientID, name)) return TTolvaneEngine::GetClientOptionString(clientID, name);
    return defaultOptions_->GetClientString(0, name);
}

bool TTolvaneServer::GetClientOptionBoolean(TClientID clientID, std::string_view name) const {
    TGuard lock(ModelLock());
    if (HasClientOption(clientID, name)) return TTolvaneEngine::GetClientOptionBoolean(clientID, name);
    return defaultOptions_->GetClientBoolean(0, name);
}

int32_t TTolvaneServer::GetClientOptionInteger(TClientID clientID, std::string_view name) const {
    TGuard lock(ModelLock());
    if (HasClientOption(clientID, name)) return TTolvaneEngine::GetClientOptionInteger(clientID, name);
    return defaultOptions_->GetClientInteger(0, name);
}

TStringIterator TTolvaneServer::GetClientOptionNames(TClientID clientID) const {
    TGuard lock(ModelLock());
    struct TNoCase {
        bool operator()(const std::string& a, const std::string& b) const { return CompareText(a, b) < 0; }
    };
    std::set<std::string, TNoCase> names;
    for (const std::string& name : TTolvaneEngine::GetClientOptionNames(clientID))
        names.insert(name);
    for (const std::string& name : defaultOptions_->GetClientNames(0))
        names.insert(name);
    return TStringIterator(std::vector<std::string>(names.begin(), names.end()));
}

void TTolvaneServer::SetClientOptionString(TClientID clientID, std::string_view name,
                                           std::string_view value) {
    TGuard lock(ModelLock());
    if (defaultOptions_->ClientExists(0, name)) TTolvaneEngine::SetClientOptionString(clientID, name, value);
}

void TTolvaneServer::SetClientOptionBoolean(TClientID clientID, std::string_view name, bool value) {
    TGuard lock(ModelLock());
    if (defaultOptions_->ClientExists(0, name)) TTolvaneEngine::SetClientOptionBoolean(clientID, name, value);
}

void TTolvaneServer::SetClientOptionInteger(TClientID clientID, std::string_view name, int32_t value) {
    TGuard lock(ModelLock());
    if (defaultOptions_->ClientExists(0, name)) TTolvaneEngine::SetClientOptionInteger(clientID, name, value);
}

void TTolvaneServer::SetSessionRuleString(TSessionID sessionID, std::string_view name,
                                          std::string_view value) {
    TGuard lock(ModelLock());
    if (defaultOptions_->SessionExists(0, name)) TTolvaneEngine::SetSessionRuleString(sessionID, name, value);
}

std::optional<std::pair<std::string_view, std::string>>
TTolvaneServer::RuleValueSizeRefusal(std::string_view name, std::string_view value) {
    if (value.size() > kMaxRuleValueBytes)
        return std::pair{
            std::string_view("kMaxRuleValueBytes"),
            Format("Rule %0:s takes at most %1:d bytes (kMaxRuleValueBytes), not %2:d.",
                   {name, static_cast<int64_t>(kMaxRuleValueBytes), static_cast<int64_t>(value.size())})};
    const size_t items = 1 + static_cast<size_t>(std::count_if(value.begin(), value.end(),
                                                               [](char c) { return c == ',' || c == ';'; }));
    if (items > kMaxRuleListItems)
        return std::pair{
            std::string_view("kMaxRuleListItems"),
            Format("Rule %0:s takes at most %1:d items (kMaxRuleListItems), not %2:d.",
                   {name, static_cast<int64_t>(kMaxRuleListItems), static_cast<int64_t>(items)})};
    return std::nullopt;
}

std::optional<std::string> TTolvaneServer::RefuseSessionRuleValue(TSessionID sessionID, TClientID clientID,
                                                                  std::string_view origin,
                                                                  std::string_view name,
                                                                  std::string_view value) {
    std::string_view kind = "rule bounds";
    std::optional<std::string> refusal;
    if (auto tooLong = RuleValueSizeRefusal(name, value)) {
        kind = tooLong->first;
        refusal = std::move(tooLong->second);
    } else {
        refusal = TGameEngine::RuleValueRefusal(name, value);
    }
    // A client may send one refused value after another, each in a line of many.
    if (refusal)
        LogFromClient(
            kind, clientID, origin,
            Format("Client %0:d: session %1:d: %2:s",
                   {static_cast<int64_t>(clientID), static_cast<int64_t>(sessionID), LogExcerpt(*refusal)}));
    return refusal;
}

void TTolvaneServer::SetSessionRuleBoolean(TSessionID sessionID, std::string_view name, bool value) {
    TGuard lock(ModelLock());
    if (defaultOptions_->SessionExists(0, name))
        TTolvaneEngine::SetSessionRuleBoolean(sessionID, name, value);
}

void TTolvaneServer::SetSessionRuleInteger(TSessionID sessionID, std::string_view name, int32_t value) {
    TGuard lock(ModelLock());
    if (defaultOptions_->SessionExists(0, name))
        TTolvaneEngine::SetSessionRuleInteger(sessionID, name, value);
}

void TTolvaneServer::SetSessionRuleDouble(TSessionID sessionID, std::string_view name, double value) {
    TGuard lock(ModelLock());
    if (defaultOptions_->SessionExists(0, name)) TTolvaneEngine::SetSessionRuleDouble(sessionID, name, value);
}

void TTolvaneServer::SetPlayerOptionString(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                                           std::string_view value) {
    TGuard lock(ModelLock());
    if (defaultOptions_->PlayerExists(0, name))
        TTolvaneEngine::SetPlayerOptionString(sessionID, playerID, name, value);
}

void TTolvaneServer::SetPlayerOptionBoolean(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                                            bool value) {
    TGuard lock(ModelLock());
    if (defaultOptions_->PlayerExists(0, name))
        TTolvaneEngine::SetPlayerOptionBoolean(sessionID, playerID, name, value);
}

void TTolvaneServer::SetPlayerOptionInteger(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                                            int32_t value) {
    TGuard lock(ModelLock());
    if (defaultOptions_->PlayerExists(0, name))
        TTolvaneEngine::SetPlayerOptionInteger(sessionID, playerID, name, value);
}

void TTolvaneServer::SetPlayerOptionDouble(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                                           double value) {
    TGuard lock(ModelLock());
    if (defaultOptions_->PlayerExists(0, name))
        TTolvaneEngine::SetPlayerOptionDouble(sessionID, playerID, name, value);
}

std::string TTolvaneServer::FormatTile(TClientID clientID, TTileID tileID) {
    TGuard lock(ModelLock());
    if (GetClientOptionInteger(clientID, "TileFormat") == 1) return GetTileCoordinate(tileID);
    return std::to_string(tileID);
}

std::string TTolvaneServer::GetAlias(std::string_view keyword) const {
    TGuard lock(ModelLock());
    const auto found = aliases_.find(UpperCase(keyword));
    return found == aliases_.end() ? std::string() : found->second.Text;
}

void TTolvaneServer::SetAlias(std::string_view keyword, std::string_view text) {
    TGuard lock(ModelLock());
    StoreAlias(UpperCase(keyword), text, 0);
}

void TTolvaneServer::StoreAlias(const std::string& keyword, std::string_view text, TClientID owner,
                                const std::string& sender) {
    if (const auto found = aliases_.find(keyword); found != aliases_.end()) {
        if (--clientAliases_[found->second.Owner] == 0) clientAliases_.erase(found->second.Owner);
        if (--senderAliases_[found->second.Sender] == 0) senderAliases_.erase(found->second.Sender);
        aliases_.erase(found);
    }
    if (text.empty()) return;
    aliases_[keyword] = TAlias{std::string(text), owner, sender};
    ++clientAliases_[owner];
    ++senderAliases_[sender];
}

std::optional<std::string> TTolvaneServer::ChangeAlias(TClientID clientID, std::string_view origin,
                                                       std::string_view keyword, std::string_view text) {
    const std::string name = UpperCase(keyword);
    TGuard lock(ModelLock());
    const auto found = aliases_.find(name);
    // Another client would run the new text in its own name.
    if (found != aliases_.end() && found->second.Owner != clientID) return "it belongs to another client.";
    if (text.empty()) {
        StoreAlias(name, text, clientID);
        return std::nullopt;
    }
    if (found != aliases_.end()) return "Command exists.";
    const auto refuse = [&](std::string_view cap, int64_t value, const std::string& why) {
        // A client may define one alias after another past a cap; a name may be as long as a line.
        LogFromClient(cap, clientID, origin,
                      Format("Client %0:d: alias %1:s refused at %2:s (%3:d)",
                             {static_cast<int64_t>(clientID), LogExcerpt(name), cap, value}));
        return why;
    };
    if (name.size() + text.size() > kMaxAliasLength)
        return refuse("kMaxAliasLength", static_cast<int64_t>(kMaxAliasLength),
                      Format("name and text of an alias take at most %0:d bytes (kMaxAliasLength).",
                             {static_cast<int64_t>(kMaxAliasLength)}));
    // Counted by address or user: a client opening more connections holds no more.
    const std::string sender = SenderOf(clientID, origin);
    if (const auto held = senderAliases_.find(sender);
        held != senderAliases_.end() && held->second >= kMaxAliasesPerClient)
        return refuse(
            "kMaxAliasesPerClient", kMaxAliasesPerClient,
            Format("a client may hold at most %0:d aliases (kMaxAliasesPerClient).", {kMaxAliasesPerClient}));
    if (aliases_.size() >= static_cast<size_t>(kMaxAliases))
        return refuse("kMaxAliases", kMaxAliases,
                      Format("the server holds at most %0:d aliases (kMaxAliases).", {kMaxAliases}));
    StoreAlias(name, text, clientID, sender);
    return std::nullopt;
}

std::vector<std::string> TTolvaneServer::DropClientAliases(TClientID clientID) {
    TGuard lock(ModelLock());
    std::vector<std::string> keywords;
    if (!clientAliases_.contains(clientID)) return keywords;
    for (const auto& [keyword, alias] : aliases_)
        if (alias.Owner == clientID) keywords.push_back(keyword);
    for (const std::string& keyword : keywords)
        StoreAlias(keyword, {}, clientID);
    return keywords;
}

} // namespace tolvane
