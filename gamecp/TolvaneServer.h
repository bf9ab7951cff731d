#pragma once
// The game server object: the model root of the game processor, with its map and game databases.

#include "base/LogThrottle.h"
#include "engine/TolvaneEngine.h"
#include "gamecp/GameDatabase.h"
#include "gamecp/GameFileWriter.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

enum TDatabaseSelector : int32_t { dbMap = 0, dbGame = 1 };

// The folder of the help pages, searched in the data folder and beside the default map.
inline constexpr const char* kHelpFolderName = "help";

// Uses the model lock of the root and leaf locks of its own. Reads of the databases open a connection for
// their run; the writes of the game file go through the one connection its writer keeps.
class TTolvaneServer : public TTolvaneEngine {
public:
    // defaultMapFile: the map database shipped with the processor, installed into the data folder when
    // that has none. The random source draws player colours and dice (null: the system's); the clock
    // times the start delay (empty: the system clock).
    explicit TTolvaneServer(std::string defaultMapFile, TRandomSource* randomSource = nullptr,
                            TClock clock = {});
    ~TTolvaneServer() override;

    // ---- Start-up and the databases
    // Once: installs the default map when the folder has none, reads the map list, the tiles, the
    // colours and option defaults, and the saved sessions. Throws "Data directory not available: <path>"
    // for a folder that does not exist and "Map database not found: <path>" when no map database can be
    // had, and what LoadGame throws when the saved games cannot be read now; then nothing is marked
    // initialised and a later call tries again.
    virtual void Initialize(const std::string& dataDirectory);
    bool IsInitialized() const;
    std::string GetDataDirectory() const;
    std::string GetDefaultMapFile() const { return defaultMapFile_; }
    virtual int32_t GetBusyTimeout() const;
    // How long a start waits for a game file another program holds: kStartBusyTimeoutMs, at most the busy
    // time.
    virtual int32_t GetStartBusyTimeout() const;
    virtual std::string GetMapDatabaseFile() const;
    virtual std::string GetGameDatabaseFile() const;
    // A new connection inside its transaction. The map database is always read-only and never created;
    // a missing or empty game database is created with its schema first.
    virtual std::unique_ptr<TDatabaseConnection> OpenDatabase(TDatabaseSelector database, bool writable);
    virtual void CreateGameDatabase(SQLite::Database& db);
    virtual int32_t GetDatabaseVersion() const;

    // ---- Maps
    virtual bool LoadCoordinates();
    virtual void LoadMapList();
    // False for null, a map already loaded, or a map without its mapinfo row.
    virtual bool LoadMap(TGameMap* map);
    virtual void CompleteMapMargin(std::string_view mapName);
    virtual void CompleteMapTerrain(std::string_view mapName);
    virtual void CompleteMapTiles(std::string_view mapName);
    virtual void CompleteMapEdges(std::string_view mapName);
    // The lookups read the map list when no map is held, and a map's contents on its first lookup.
    TStringIterator GetMapNames() const override;
    TGameMap* FindMap(std::string_view mapName) const override;
    TGameMap* FindMapByID(TMapID mapID) const override;

    // ---- Sessions, players, colours and defaults
    // A new session with the default rules, created for a client (0: the host, or none) from an origin
    // (the hub's name for the client's address, or for its user once logged in). The server holds at most
    // kMaxSessions, and the sessions of one origin that still exist are at most kMaxSessionsPerClient
    // (those of a client without an origin count as its own): past either, an Error that names the cap,
    // with a log line. First the sessions left unused for kUnusedSessionLifetimeHours are removed.
    virtual TSessionID NewSession(TClientID creator = 0, std::string_view origin = {});
    // A client without an origin that has gone no longer counts its sessions: they stay, without a
    // creator. The sessions of an origin count for it until they are removed.
    void ForgetSessionCreator(TClientID clientID);
    // Removes, with a log line each, the sessions that were never started and that no client has held for
    // kUnusedSessionLifetimeHours, and those started that no client has held for kUnheldGameLifetimeDays
    // (since their creation, at the longest; the time is saved with the session, and one saved without it
    // counts from the start that loaded it).
    void RemoveUnusedSessions();
    // Whether the game has been played: a stage or a round begun.
    bool HasSessionBeenPlayed(TSessionID sessionID);
    // Whether the client may remove the session; when not, the reason as the refusal gives it.
    std::optional<std::string> RefuseSessionRemoval(TSessionID sessionID, TClientID clientID);
    // A name longer than kMaxSessionNameLength or kMaxPlayerNameLength raises an Error that names the cap,
    // with a log line that names the client (its origin as for NewSession).
    void CheckSessionName(std::string_view name, TClientID clientID, std::string_view origin);
    void CheckPlayerName(std::string_view name, TClientID clientID, std::string_view origin);
    // The same for the bytes of a chat text's words together, past kMaxChatTextBytes.
    void CheckChatText(const std::vector<std::string>& words, TClientID clientID, std::string_view origin);
    // Raises, with a log line, for a client or player option value past kMaxOptionValueBytes.
    void CheckOptionValue(std::string_view value, TClientID clientID, std::string_view origin);
    // The name under which the lines and sessions of a client are counted: its origin, else the connection
    // itself.
    static std::string SenderOf(TClientID clientID, std::string_view origin);
    // Writes a line that a client may cause with every line it sends: the first of its kind from the sender,
    // then a count at most once per kLogSummaryPeriod.
    void LogFromClient(std::string_view kind, TClientID clientID, std::string_view origin, std::string line);
    TLogThrottle& ClientLog() { return clientLog_; }
    virtual TPlayerID AddPlayer(TSessionID sessionID);
    virtual bool ConnectPlayer(TSessionID sessionID, TPlayerID playerID, TClientID clientID);
    virtual bool DisconnectPlayer(TSessionID sessionID, TPlayerID playerID, TClientID clientID);
    // Ends the client's hold on these players together and answers those released. While others hold a
    // player of the session, the turn of one on turn ends as DONE ends it and the turn is handed on; once
    // nobody holds one, the game waits as it stands for its players to come back.
    std::vector<TPlayerID> DisconnectPlayers(TSessionID sessionID, const std::vector<TPlayerID>& playerIDs,
                                             TClientID clientID);
    // At a stop: every client lets go of every player at once, so that each game waits as it stands. Let go
    // one client after the other, the first would leave while the others stay and be skipped.
    void ReleaseAllPlayers();
    virtual TIterator<TClientID> GetSessionClients(TSessionID sessionID);
    virtual void LoadColors();
    virtual void LoadDefaultOptions();
    // Seconds left of the start delay; -1 without a pending start (and for an unknown session).
    virtual double GetStartDelayRemaining(TSessionID sessionID);
    virtual std::string GetPlayerColor1Text(TSessionID sessionID, TPlayerID playerID);
    virtual std::string GetPlayerColor2Text(TSessionID sessionID, TPlayerID playerID);
    // "#RRGGBB", a decimal colour value, a colour name, or empty for a random colour. A "#" text of
    // another length or with a non-hex digit throws "invalid hex color "<text>" and changes nothing;
    // an unknown name changes nothing.
    virtual void SetPlayerColor1Text(TSessionID sessionID, TPlayerID playerID, std::string_view text);
    virtual void SetPlayerColor2Text(TSessionID sessionID, TPlayerID playerID, std::string_view text);
    void DoSetSessionExists(TSessionID sessionID, bool value) override;
    void SetSessionRunning(TSessionID sessionID, bool value) override;
    void DoSetPlayerExists(TSessionID sessionID, TPlayerID playerID, bool value) override;
    TSessionID GetLastSessionID() const;
    TPlayerID GetLastPlayerID() const;
    // The colour of a name of the game database (lower case); nullopt when unknown.
    std::optional<uint32_t> FindColor(std::string_view name) const;
    // The defaults of every scope under id 0; use them under the model lock.
    const TOptions& GetDefaultOptions() const { return *defaultOptions_; }

    // ---- Saving and loading
    // Writes every session in one transaction; false (the previous save kept, the reason logged) when
    // anything fails. A session whose rows the database refuses keeps its previous saved copy (logged) and
    // costs the others nothing: the save still succeeds.
    virtual bool SaveGame();
    // Writes each named session that changed since it was last written, alone and in a transaction of its
    // own, and removes the rows of those (and of any session removed since) that no longer exist: a crash
    // then loses at most what a request is still doing. The model is held only while a session is copied;
    // requests that change nothing never wait for the file. False when a write failed (logged, throttled by
    // session; the session's previous rows are kept, with the reason in failure when given): the session
    // stays as it is in memory, and every later call that names it writes it again, asked or not, until a
    // write succeeds.
    // A running game is written when a turn ends or begins; one that is not running when `changed` (a request
    // that asked only questions changed nothing of it).
    bool SaveSessions(const std::set<TSessionID>& sessionIDs, bool changed = true,
                      std::string* failure = nullptr);
    // A change of a running game that no turn makes (a name, a colour, a rule, a venture, a computer player):
    // the request that makes it writes the game, as the end of a turn would. They are rare, and a crash
    // must lose no more than the turn in progress.
    void NoteSettingChange(TSessionID sessionID);
    // Once, before the server is initialised; false when some saved session could not be loaded. Throws when
    // the game file or its turn log cannot be read now (not damaged): the start fails, and the next one
    // reads them again.
    virtual bool LoadGame();
    // The ferry lines of a game saved before their owners were kept, given to the players whose track
    // shows they bought them.
    virtual void RestoreFerries(TGameSession& session);

    // ---- Client options, option setters, aliases and tile format
    std::string GetClientOptionString(TClientID clientID, std::string_view name) const override;
    bool GetClientOptionBoolean(TClientID clientID, std::string_view name) const override;
    int32_t GetClientOptionInteger(TClientID clientID, std::string_view name) const override;
    TStringIterator GetClientOptionNames(TClientID clientID) const override;
    void SetClientOptionString(TClientID clientID, std::string_view name, std::string_view value) override;
    void SetClientOptionBoolean(TClientID clientID, std::string_view name, bool value) override;
    void SetClientOptionInteger(TClientID clientID, std::string_view name, int32_t value) override;
    void SetSessionRuleString(TSessionID sessionID, std::string_view name, std::string_view value) override;
    // Why the rule cannot take the value (its size, kMaxRuleValueBytes and kMaxRuleListItems, or its bounds,
    // engine/Limits.h), with a log line of the client's; none when it can.
    std::optional<std::string> RefuseSessionRuleValue(TSessionID sessionID, TClientID clientID,
                                                      std::string_view origin, std::string_view name,
                                                      std::string_view value);
    void SetSessionRuleBoolean(TSessionID sessionID, std::string_view name, bool value) override;
    void SetSessionRuleInteger(TSessionID sessionID, std::string_view name, int32_t value) override;
    void SetSessionRuleDouble(TSessionID sessionID, std::string_view name, double value) override;
    void SetPlayerOptionString(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                               std::string_view value) override;
    void SetPlayerOptionBoolean(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                                bool value) override;
    void SetPlayerOptionInteger(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                                int32_t value) override;
    void SetPlayerOptionDouble(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                               double value) override;
    // The tile's coordinate text for a client whose TileFormat is 1, else its id in decimal.
    virtual std::string FormatTile(TClientID clientID, TTileID tileID);
    virtual std::string GetAlias(std::string_view keyword) const;
    // An empty text removes the alias. The alias is the server's own, no client's.
    virtual void SetAlias(std::string_view keyword, std::string_view text);
    // The same for a client: why it may not (another client's alias, one it holds already, a cap), with a
    // log line for a cap; nothing when the change is made.
    std::optional<std::string> ChangeAlias(TClientID clientID, std::string_view origin,
                                           std::string_view keyword, std::string_view text);
    // Removes the client's aliases, which nobody could remove once it has gone; their keywords.
    std::vector<std::string> DropClientAliases(TClientID clientID);

    // ---- Help pages: one HTML file per page, "<stem in lower case>.htm", in a folder "help" of the data
    // folder or beside the default map.
    // The help folder found, while it exists; else empty.
    virtual std::string GetHelpFile() const;
    // Takes the first folder of that name in the data folder, then beside the default map; leaves the one
    // found before when there is none.
    virtual void FindHelpFile(std::string_view folderName);
    // The text of the page's topic: the text between its div "topic_content" and its first paragraph of
    // class "rvps5". Empty without help, for a page that does not exist, and for a name ("/CMD_echo.htm",
    // "CMD_echo") whose stem is not [A-Za-z0-9_]+.
    virtual std::string GetHelpTopic(std::string_view page);
    // The page as it is stored.
    virtual std::string ReadHelpPage(std::string_view page);

protected:
    // The processor logs what its requests meet through the server's log.
    friend class TTolvaneCP;
    // Every line escaped as the command server escapes its own (EscapeControlCharacters): lines carry what
    // clients sent and what files held, which must not start a line of their own or reach the terminal.
    void Log(std::string_view message) final;
    // The processor has no log channel of its own: standard error, as "tolvanecp: <line>".
    virtual void WriteLogLine(const std::string& line);
    // Takes the turn log into the game file now, as the writer does a moment after each record; false when
    // the file could not take it.
    bool TakeInTheTurnLog();
    // Takes the turn log in and ends the writer's thread; nothing is written after it. Every class below this
    // one calls it first in its destructor: the writer's thread calls the server's own functions, and would
    // otherwise run them on an object whose derived part is already gone.
    void StopGameFileWriter();

private:
    using TGuard = std::lock_guard<std::recursive_mutex>;

    // Copies the default map into the data folder when that has none (or an empty one).
    void InstallMapDatabase();
    // A new engine session with the server's map callbacks and the session defaults, filed under the id.
    void AddDefaultSession(TSessionID sessionID);
    // Why a rule value is too long to keep (kMaxRuleValueBytes, kMaxRuleListItems): the cap and the text.
    static std::optional<std::pair<std::string_view, std::string>>
    RuleValueSizeRefusal(std::string_view name, std::string_view value);
    // Logs the text of a cap for the client (throttled by the cap's name) and raises it.
    [[noreturn]] void RaiseLimit(TClientID clientID, std::string_view origin, std::string_view cap,
                                 const std::string& text);
    void SetPlayerColorText(TSessionID sessionID, TPlayerID playerID, std::string_view text, bool first);
    TDateTime Now() const;
    // When a client last held the session: now while one does.
    TDateTime LastHeld(TSessionID sessionID);
    // Takes the saved time a client last held a loaded session; none (an older file) leaves the start's.
    void RestoreLastHeld(TSessionID sessionID, const SQLite::Column& saved);
    // Writes the session alone when its rows changed since they were last written, or removes its rows when
    // it no longer exists; false (logged) when the file refuses.
    bool SaveSessionAlone(TSessionID sessionID, bool changed, std::string* failure);
    // Makes in the game file the updates of a record of the turn log.
    void ApplyTurnRecord(SQLite::Database& db, std::string_view record);
    // True when the session's file rows stand as they are: a running game within the turn last written, or
    // a game not running that was written and that the request did not change.
    bool IsWrittenAsItStands(TSessionID sessionID, bool changed);
    // One saved session rebuilt from its rows; throws on rows it cannot use.
    std::unique_ptr<TGameEngine> LoadSession(SQLite::Database& db, SQLite::Statement& row);
    // Notes the ids of a saved session that could not be loaded and of its players.
    void KeepUnloadedSession(SQLite::Database& db, int64_t sessionID);
    // The saved charges of the session's track, once the session is filed; a game saved before charges
    // were kept has none, and its removals give back what the rules make of the track then.
    void LoadSideCharges(SQLite::Database& db, TSessionID sessionID);
    // Logs each rule of a loaded session that holds a text where its option holds a number or a truth
    // value: the rule reads as 0 (or False) from then on, not as saved.
    void LogRulesOfTheWrongType(TGameSession& session);
    // Puts each saved rule whose value lies outside its bounds (written before the bounds held, or by hand)
    // back to its default, with a log line: an infinite amount would make the next charge no number.
    void ResetRulesOutOfBounds(TGameEngine& session);
    // A saved name or player option past its cap, written before the caps: its default, with a log line.
    std::string SavedNameWithinCap(std::string name, size_t cap, const std::string& owner);
    void ResetPlayerOptionsPastTheCap(TGameEngine& session, TPlayerID playerID);
    // Puts back the saved prices of loading onto and unloading from a ferry, which the rules alone cannot
    // give once the crossing's cost has changed since; a price that cannot be one is logged and worked out
    // from the rules.
    void RestoreFerryHandlingCosts(TGameEngine& session, SQLite::Statement& row);
    // The saved owners of the session's ferry lines (a row naming no line of the map or no player of the
    // session is logged and left out); without the table, the lines restored from the track.
    void LoadFerryLines(SQLite::Database& db, TGameSession& session);
    // Gives each line to its owner without charging the purchase again.
    void GiveFerryLines(TGameSession& session, const std::vector<std::pair<TFerryKey, TPlayer>>& owners);
    // Logs that what the start reads from the game file was not read; rethrows, refusing the start, when
    // the file cannot be read now.
    void LogUnreadAtStart(const std::exception& e, const char* what);

    std::string defaultMapFile_;
    TRandomSource* randomSource_;
    TClock clock_;
    std::atomic<bool> initialized_{false};
    // While a start reads the files: its connections wait GetStartBusyTimeout for a file held.
    std::atomic<bool> starting_{false};
    std::string dataDirectory_;
    std::string mapDatabaseFile_;
    std::string gameDatabaseFile_;
    TSessionID lastSessionID_ = 0;
    TPlayerID lastPlayerID_ = 0;
    // Saved sessions that could not be loaded: their rows stay in the database through every save, and
    // their ids (and those of their players) are not handed out again.
    std::set<int64_t> keptSessions_;
    std::set<TPlayerID> keptPlayers_;
    // Under the model lock: the origin that created each session that still exists, how many each origin
    // has, and when each session was last held by a client (or created, or found at the start).
    std::map<TSessionID, std::string> sessionCreators_;
    std::map<std::string, int32_t, std::less<>> createdSessions_;
    std::map<TSessionID, TDateTime> sessionLastHeld_;
    TLogThrottle clientLog_;
    // A failed save or take-in: the server's own state, which no client may keep out of the log.
    std::unique_ptr<TLogThrottle> ownLog_ = TLogThrottle::WithoutBudget();
    // The saved games could not be read at all: the first save puts that file aside instead of over it.
    std::atomic<bool> savedGamesUnread_{false};
    // Whatever writes the game file goes through it: a whole save alone, the writes of sessions that come
    // together in one transaction.
    std::unique_ptr<TGameFileWriter> writer_;
    // What was last written of each session: the order of its copy (copies are numbered under the
    // session's lock, so a later number holds a later state) and a digest of its rows. A write of an
    // older copy than the one in the file is dropped. Sessions in the file are those with an entry.
    struct TWritten {
        uint64_t Copy = 0;
        uint64_t Digest = 0;
        // Where the game stood between turns at the write, while it was running.
        std::optional<uint64_t> TurnMark;
        // The digests of the parts of its rows, when the writer's connection of the moment (File, as the
        // writer counts them) wrote them: a write through it replaces only the parts that changed since.
        std::vector<uint64_t> Parts;
        uint64_t File = 0;
    };
    // A leaf lock under every other: held only to read or note these. It also keeps which sessions stand
    // written and not running, for questions to learn it without the lock that every worker shares: a hold
    // that only read keeps them, any other forgets them all as it lets go, before anyone can see its change.
    class TWrittenLock {
    public:
        void lock() {
            mutex_.lock();
            readOnly_ = false;
        }
        void unlock() {
            if (!readOnly_)
                for (std::atomic<uint64_t>& quiet : quiet_)
                    quiet.store(0, std::memory_order_release);
            mutex_.unlock();
        }
        // Held: this hold changes nothing it guards.
        void ReadOnly() { readOnly_ = true; }
        // Held: the session is written and was not running then.
        void NoteQuiet(TSessionID sessionID) {
            quiet_[sessionID % kQuiet].store(uint64_t{sessionID} + 1, std::memory_order_release);
        }
        // Without the lock: what the last hold that changed anything left of the session's rows is as
        // NoteQuiet found it.
        bool IsQuiet(TSessionID sessionID) const {
            return quiet_[sessionID % kQuiet].load(std::memory_order_acquire) == uint64_t{sessionID} + 1;
        }

    private:
        // One place for each session id modulo this: a game is seldom asked about beside 63 others at once.
        static constexpr size_t kQuiet = 64;
        std::mutex mutex_;
        bool readOnly_ = false;
        alignas(64) std::array<std::atomic<uint64_t>, kQuiet> quiet_{};
    };
    TWrittenLock writtenLock_;
    std::map<TSessionID, TWritten> written_;
    // Sessions whose last write failed: they differ from their rows in the file, whatever a request asked.
    std::set<TSessionID> unsaved_;
    // How often each session's settings changed (NoteSettingChange), part of a running game's turn mark.
    std::map<TSessionID, uint64_t> settingChanges_;
    uint64_t SettingChangesOf(TSessionID sessionID);
    // Sessions removed since the last write: their rows go with the next one. Changed under writtenLock_;
    // their count is read without it, so that a request finds none to write without the lock all share.
    class TRemovedSessions {
    public:
        void insert(TSessionID sessionID) {
            ids_.insert(sessionID);
            count_.store(ids_.size(), std::memory_order_release);
        }
        bool Empty() const { return count_.load(std::memory_order_acquire) == 0; }
        std::set<TSessionID> Take() {
            count_.store(0, std::memory_order_release);
            return std::exchange(ids_, {});
        }

    private:
        std::set<TSessionID> ids_;
        std::atomic<size_t> count_{0};
    };
    TRemovedSessions removed_;
    std::atomic<uint64_t> copies_{0};
    std::map<std::string, uint32_t> colors_;
    std::unique_ptr<TOptions> defaultOptions_;
    struct TAlias {
        std::string Text;
        TClientID Owner = 0;
        std::string Sender; // the owner's address or user, as SenderOf names it
    };
    // Under the model lock: the aliases by keyword, how many each connection holds, and how many each sender
    // holds over all its connections.
    std::map<std::string, TAlias> aliases_;
    std::map<TClientID, int32_t> clientAliases_;
    std::map<std::string, int32_t> senderAliases_;
    // Stores the alias (an empty text removes it) and counts it for its owner and its sender.
    void StoreAlias(const std::string& keyword, std::string_view text, TClientID owner,
                    const std::string& sender = {});
    std::string helpFile_;
};

} // namespace tolvane
