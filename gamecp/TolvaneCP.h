#pragma once
// The game command processor: the keyword table of the game commands, the game context of a request, the
// SID, PLAYERID and MAP prefixes with their checks, change notifications, suggestions, help, client
// options and aliases.

#include "base/DateTime.h"
#include "base/Ids.h"
#include "base/LogThrottle.h"
#include "engine/SearchBudget.h"
#include "gamecp/CustomCommandProcessor.h"
#include "gamecp/Limits.h"
#include "gamecp/TolvaneServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

// A command item with the game context that the prefixes fill while the commands run; none of it is part
// of the JSON form.
class TTolvaneCommand : public TCommandItem {
public:
    TTolvaneCommand();

    TSessionID SessionID = 0;
    TPlayerID PlayerID = 0;
    TClientID PlayerClientID = 0; // the client holding PlayerID, 0 for none
    TMapID MapID = 0;
    bool AllowOverride = false;
    TDateTime CreatedAt = 0.0; // UTC
    // How many alias expansions this item lies inside.
    int32_t AliasDepth = 0;
    // What the alias commands run for this request have used so far: how many ran, and the length of
    // the texts they expanded to. An expansion counts into its request's item.
    struct TAliasBudget {
        int32_t Runs = 0;
        size_t Text = 0;
        // Sleeps met in the aliases of a request that the hub pauses: waited for after the alias command.
        int64_t PauseMilliseconds = 0;
    };
    TAliasBudget AliasBudget;
    TAliasBudget* RequestAliasBudget = nullptr;
    // What the searches of the request's line may still take: its commands, and the aliases they run, spend
    // it together.
    TSearchBudget SearchBudget;
    // What the budget held when the line last took its worker: the searches of a slice are counted from it.
    uint64_t SliceStart = kMaxSearchStepsPerLine;
    // The notices the current session command has already sent (TAnnouncement bits), so that the SID
    // prefix does not send them a second time.
    uint32_t Announced = 0;
    // The sessions the request's commands (and the aliases they run) named: once it has run, the game
    // file gets those that changed.
    std::set<TSessionID> Sessions;
    std::set<TSessionID>* RequestSessions = nullptr;
    void UseSession(TSessionID sessionID) {
        if (sessionID != 0) (RequestSessions ? *RequestSessions : Sessions).insert(sessionID);
    }
    // Whether the request (or an alias it ran) ran a command other than a question or a prefix.
    bool Changing = false;
    bool* RequestChanging = nullptr;
    void NoteChanging() { *(RequestChanging ? RequestChanging : &Changing) = true; }
};

class TTolvaneCP : public TCustomCommandProcessor {
public:
    enum TAnnouncement : uint32_t { anSessionInfo = 1, anRules = 2 };

    // A handler of a game command.
    using THandlerMethod = void (TTolvaneCP::*)(TTolvaneCommand&);
    // Appends the delivered tokens of a notification to the item's last response; nullptr for none.
    using TBuilder = void (TTolvaneCP::*)(TTolvaneCommand&);

    // Holds the calling worker for that many milliseconds.
    using TSleeper = std::function<void(int32_t milliseconds)>;

    // Without a server, one whose default map is data/map.db beside this library. Opens no database: the
    // INIT command does.
    explicit TTolvaneCP(std::unique_ptr<TTolvaneServer> server = nullptr);
    ~TTolvaneCP() override;

    TTolvaneServer& Server() const { return *server_; }
    // A line that pauses at a sleep goes on, as a request of its own, with the search steps it had left.
    int32_t ProcessRequest(uint32_t requestID) override;
    // The search steps each new request line may take (kMaxSearchStepsPerLine); smaller in tests.
    void SetSearchStepsPerLine(uint64_t steps);
    // The same for kSearchStepsPerSlice.
    void SetSearchStepsPerSlice(uint64_t steps);
    std::string GetInternalName() const override;
    std::string GetFileVersion() const override;
    std::string GetProductVersion() const;
    // Keeps the log lines a client may cause with every line it sends to one of each kind a period.
    TLogThrottle& ClientLog() { return Server().ClientLog(); }

    // Dice coefficient of character bigrams: 1 for texts equal without ASCII case, 0 with an empty or
    // one-character text.
    double CommandSimilarity(std::string_view a, std::string_view b) const override;

    // ---- Shared by the handlers
    [[noreturn]] void RaiseCommandError(const std::string& message) const;
    void CheckSession(TSessionID sessionID);
    void CheckSessionNotRunning(TTolvaneCommand& item);
    void CheckSessionRunning(TTolvaneCommand& item);
    void CheckSessionConnected(TTolvaneCommand& item);
    void CheckSessionConnectedEx(TTolvaneCommand& item);
    void CheckPlayer(TTolvaneCommand& item);
    void CheckActivePlayer(TTolvaneCommand& item);
    void CheckOperatingStage(TTolvaneCommand& item);
    // A game that is over keeps its track, money and results: "Session is finished." for a change.
    void CheckSessionNotFinished(TTolvaneCommand& item);
    void CheckPlayerConnected(TTolvaneCommand& item);
    // An empty message raises "Not allowed while another client is connected.".
    void CheckNoOtherClient(TTolvaneCommand& item, const std::string& message = {});
    // The tile as the requesting client reads tiles, appended to the last response.
    void AddTileToken(TTolvaneCommand& item, TTileID tileID);

    // Empty restores the thread's own sleep.
    void SetSleeper(TSleeper sleeper);

    // ---- Attachment
    // Releases every player of the session that the requesting client holds; true when it holds none
    // afterwards. Its responses go in front of the item's last one.
    bool DisconnectFromSession(TTolvaneCommand& item, TSessionID sessionID, bool report);
    void DisconnectFromPlayer(TTolvaneCommand& item, TSessionID sessionID, TPlayerID playerID);
    // The response "SID s PLAYERID p DISCONNECT OK" (ERROR when the player was not released), put in
    // front of the command's own.
    void InsertDisconnectReport(TTolvaneCommand& item, TSessionID sessionID, TPlayerID playerID,
                                bool released);

    // ---- Session change notifications
    // To the clients holding players of the item's session; true when the requester is one of them.
    bool NotifySession(TTolvaneCommand& item, std::initializer_list<std::string_view> tokens);
    bool NotifySession(TTolvaneCommand& item, const std::vector<std::string>& tokens);
    // To the clients attached to the session: the notice to those without DirectUpdate, the direct update
    // to those with it (built per client when perClient). True when any attached client uses DirectUpdate.
    // A direct update that holds a state whole names it as `latest` ("RULES"): it carries the ticket taken
    // as it begins to read, and a client sent a newer one of the same state is not sent it.
    bool NotifySessionDirect(TTolvaneCommand& item, TBuilder notice, TBuilder direct, bool perClient,
                             std::string_view latest = {});
    void NotifySessionInfo(TTolvaneCommand& item);
    void NotifyPlayerInfo(TTolvaneCommand& item);
    void NotifyRules(TTolvaneCommand& item);
    void NotifySessionChange(TTolvaneCommand& item);
    void NotifyRulesChange(TTolvaneCommand& item);
    void NotifyPlayerChange(TTolvaneCommand& item);
    void NotifyTrackChange(TTolvaneCommand& item);
    void NotifyRoll(TTolvaneCommand& item);
    // What the SID prefix announces after its command: session info, each modified player, and the rules
    // when one changed during this request.
    void AnnounceSessionChanges(TTolvaneCommand& item);

    // ---- Unknown commands, options and aliases
    void DoUnknownCommand(TCommandItem& item);
    void AddOptionTokens(TTolvaneCommand& item, bool modifiedOnly, std::string_view filter);

protected:
    // Registers a game command; its handler receives the item as a game command item.
    void RegisterGameCommand(std::string_view keyword, THandlerMethod handler, std::string_view name);
    static TTolvaneCommand& GameItem(TCommandItem& item);
    // The parameters from the cursor on; the cursor ends past the last.
    static std::vector<std::string> RemainingParams(TCommandItem& item);
    // The same for a list of tiles: more than kMaxTilesPerCommand are refused.
    std::vector<std::string> RemainingTileParams(TCommandItem& item) const;
    // Appends to the response this command has begun (a prefix's header), else begins one: a command never
    // adds to the answer of another command.
    static void AddCommandToken(TCommandItem& item, std::string_view token);

    void DoInit(TCommandItem& item);
    void ReplyCapReached(TCommandItem& item, std::string_view keyword) override;
    // The line's searches passed their budget.
    std::string LineStopReason(TCommandItem& item) override;
    void DoTerminate(TCommandItem& item);

    // Handlers. Each comment gives the request and the reply.
    // ?VERSIONNAME -> VERSIONNAME <product version>
    void CmdQueryVersionName(TTolvaneCommand& item);
    // ?OPTIONS [filter] -> OPTIONS {name value}, names sorted, containing the filter
    void CmdQueryOptions(TTolvaneCommand& item);
    // OPTIONS {name value} -> OPTIONS {name value} of the options this request changed
    void CmdOptions(TTolvaneCommand& item);
    // ALIAS name [text] -> ALIAS NAME text; an empty text removes the alias
    void CmdAlias(TTolvaneCommand& item);
    // <alias> [params] -> the responses of the alias text, $n replaced by parameter n
    void RunAlias(TTolvaneCommand& item);
    // Removes the aliases of a client that has gone.
    void DropClientAliases(TClientID clientID);
    // The keywords that unknown words are compared with: every keyword but the aliases, whose number
    // would make each unknown word cost a scan of them all (and other clients' aliases are theirs).
    std::vector<std::string> SuggestionCandidates() const override;
    // Keep the candidates in step with the keyword table.
    void RegisterCommand(std::string_view keyword, THandler handler, std::string_view name = {}) override;
    void UnregisterCommand(std::string_view keyword) override;
    // ?MAPS -> MAPS {id name}
    void CmdQueryMaps(TTolvaneCommand& item);
    // MAP name-or-id [sub-command ...] -> MAP id name [answer of MAP sub-command], or MAP id name ERROR SUB
    // message
    void CmdMap(TTolvaneCommand& item);
    // HELP [words] -> HELP {keyword}, HELP <topic text>, or HELP {suggested keyword}
    void CmdHelp(TTolvaneCommand& item);
    // SID session [keyword params] -> SID session [answer of SID keyword], or SID session ERROR KEYWORD
    // message
    void CmdSid(TTolvaneCommand& item);
    // [SID session] PLAYERID player {player} [keyword params] -> per player SID session PLAYERID player
    // [answer of PLAYERID keyword], or ... ERROR KEYWORD message
    void CmdPlayerId(TTolvaneCommand& item);

    // The direct updates of the change notifications, set by the queries that build them; until then the
    // notice goes to every attached client.
    TBuilder sessionInfoUpdate_ = nullptr;
    TBuilder playerInfoUpdate_ = nullptr;
    TBuilder rulesUpdate_ = nullptr;

private:
    // ---- Session commands (the SID prefix has begun "SID s" for those reached through it)
    // ADDSESSION {NAME text | MAP map | ADDPLAYER [name [colour]] [CONNECT] | START | NOTIFY} -> SID s;
    // NOTICE SESSIONLISTCHANGE; [SID s PLAYERS {p}]; {SID s PLAYERID p CONNECT OK|ERROR}; [SID s START ...]
    void CmdAddSession(TTolvaneCommand& item);
    // REMOVESESSION s | SID s REMOVE -> REMOVESESSION s; NOTICE SESSIONLISTCHANGE
    void CmdRemoveSession(TTolvaneCommand& item);
    // ?SESSIONS -> SESSIONS {s}
    void CmdQuerySessions(TTolvaneCommand& item);
    // ?SESSIONLIST -> SESSIONLIST {s name running date}
    void CmdQuerySessionList(TTolvaneCommand& item);
    // SID s ?NAME -> SID s NAME name
    void CmdSidQueryName(TTolvaneCommand& item);
    // SID s NAME text -> SID s NAME name
    void CmdSidName(TTolvaneCommand& item);
    // SID s ?QINFO -> SID s QINFO name date map running delay startable nplayers maxplayers deletable
    // connected buildingstage operatingstage rounds towns(2) specialdestinations(2) races
    void CmdSidQueryQInfo(TTolvaneCommand& item);
    // SID s ?INFO -> SID s INFO {label value}, the values of ?QINFO
    void CmdSidQueryInfo(TTolvaneCommand& item);
    // SID s ?MAP -> SID s MAP name
    void CmdSidQueryMap(TTolvaneCommand& item);
    // SID s MAP name-or-id -> SID s MAP name
    void CmdSidMap(TTolvaneCommand& item);
    // SID s START -> SID s START OK | START DELAY seconds
    void CmdSidStart(TTolvaneCommand& item);
    // SID s STOP -> SID s
    void CmdSidStop(TTolvaneCommand& item);
    // SID s ADDPLAYER [name [colour]] -> SID s PLAYERID p
    void CmdSidAddPlayer(TTolvaneCommand& item);
    // SID s ?PLAYERS -> SID s PLAYERS {p}
    void CmdSidQueryPlayers(TTolvaneCommand& item);
    // SID s ?RUNNING -> SID s RUNNING 0|1
    void CmdSidQueryRunning(TTolvaneCommand& item);
    // SID s ?STATUS -> SID s STATUS STARTING secs | PAUSED | FINISHED | WAITING | [BUILDINGSTAGE]
    // [OPERATINGSTAGE] {PLAYERID p [DICE {die}] [RACE FROM ... TO ...] [ACTIVE] (BUSY | WAIT [secs] |
    // {ROLL | BUILD allowance | TERMINAL | ITINERARY | MOVE allowance | DONE})}
    void CmdSidQueryStatus(TTolvaneCommand& item);
    // SAVE -> SAVE OK|ERROR
    void CmdSave(TTolvaneCommand& item);
    // SLEEP [seconds] -> SLEEP seconds OK, at most a minute
    void CmdSleep(TTolvaneCommand& item);

    // ---- Player commands (after "SID s PLAYERID p")
    // ?INFO -> INFO NAME n COLOR c1 c2 CREDIT c TURNS t TRACKLENGTH l POS tile NEXTPOS tile ACTIVE b
    // CONNECTED b CHANGABLE b AI b
    void CmdPlayerQueryInfo(TTolvaneCommand& item);
    // ?QINFO -> [PLAYERID p] QINFO and the values of ?INFO, tiles as ids
    void CmdPlayerQueryQInfo(TTolvaneCommand& item);
    // NAME text -> NAME name
    void CmdPlayerName(TTolvaneCommand& item);
    // ?NAME -> NAME name
    void CmdPlayerQueryName(TTolvaneCommand& item);
    // COLOR (r g b | text) [(r g b | text)] -> COLOR #RRGGBB #RRGGBB
    void CmdPlayerColor(TTolvaneCommand& item);
    // ?COLOR -> COLOR #RRGGBB #RRGGBB
    void CmdPlayerQueryColor(TTolvaneCommand& item);
    // AI bool -> AI 0|1
    void CmdPlayerAi(TTolvaneCommand& item);
    // ?AI -> AI 0|1
    void CmdPlayerQueryAi(TTolvaneCommand& item);
    // ?CREDIT -> CREDIT whole
    void CmdPlayerQueryCredit(TTolvaneCommand& item);
    // ?TURNS -> TURNS n
    void CmdPlayerQueryTurns(TTolvaneCommand& item);
    // ?TURN -> TURN PENDING|ACTIVE|FINISHED
    void CmdPlayerQueryTurn(TTolvaneCommand& item);
    // ?TRACKLEN -> TRACKLEN n
    void CmdPlayerQueryTrackLen(TTolvaneCommand& item);
    // ?CONNECTED -> CONNECTED held-by-any held-by-requester
    void CmdPlayerQueryConnected(TTolvaneCommand& item);
    // ?TRACKS -> TRACKS {tile neighbour}
    void CmdPlayerQueryTracks(TTolvaneCommand& item);
    // REMOVE -> [SID s PLAYERID p DISCONNECT OK;] SID s PLAYERID p REMOVE OK
    void CmdPlayerRemove(TTolvaneCommand& item);

    // ---- Attachment, chat and echo
    // ECHO {token} -> ECHO {token}
    void CmdEcho(TTolvaneCommand& item);
    // CLOSE, from the hub for a client that went away -> [NOP], the client released everywhere
    void CmdClose(TTolvaneCommand& item);
    // SID s DISCONNECT -> {SID s PLAYERID p DISCONNECT OK|ERROR}; SID s DISCONNECT OK|ERROR
    void CmdSidDisconnect(TTolvaneCommand& item);
    // SID s CHAT {text} -> SID s CHAT OK; the session's players' clients get FROM c SID s CHAT names text
    void CmdSidChat(TTolvaneCommand& item);
    // SID s ?CONNECTED -> SID s CONNECTED 0|1
    void CmdSidQueryConnected(TTolvaneCommand& item);
    // SID s ?CONNECTEDPLAYERID -> SID s CONNECTEDPLAYERID {p}
    void CmdSidQueryConnectedPlayerId(TTolvaneCommand& item);
    // SID s ?ACTIVEPLAYERID -> SID s ACTIVEPLAYERID {p}
    void CmdSidQueryActivePlayerId(TTolvaneCommand& item);
    // SID s NOTIFY bool -> SID s NOTIFY 0|1
    void CmdSidNotify(TTolvaneCommand& item);
    // SID s ?NOTIFY -> SID s NOTIFY 0|1
    void CmdSidQueryNotify(TTolvaneCommand& item);
    // CONNECT -> [disconnections from another session;] ... CONNECT OK|ERROR
    void CmdPlayerConnect(TTolvaneCommand& item);
    // DISCONNECT -> DISCONNECT OK|ERROR
    void CmdPlayerDisconnect(TTolvaneCommand& item);
    // ?CONNECTEDSID -> CONNECTEDSID s (0 for none)
    void CmdQueryConnectedSid(TTolvaneCommand& item);

    // ---- Rules and options
    // SID s ?RULES [filter] -> SID s RULES {name value}, sorted
    void CmdSidQueryRules(TTolvaneCommand& item);
    // SID s RULES {name [value]} -> SID s RULES {name value} of the rules this request set
    void CmdSidRules(TTolvaneCommand& item);
    // ?OPTIONS [filter] -> OPTIONS {name value}
    void CmdPlayerQueryOptions(TTolvaneCommand& item);
    // OPTIONS {name [value]} -> OPTIONS {name value} of the options this request set
    void CmdPlayerOptions(TTolvaneCommand& item);
    // MAP m ?RULES [filter] -> MAP id name RULES {name value}
    void CmdMapQueryRules(TTolvaneCommand& item);
    void AddRulesTokens(TTolvaneCommand& item, bool modifiedOnly, std::string_view filter);
    void AddPlayerOptionTokens(TTolvaneCommand& item, bool modifiedOnly, std::string_view filter);
    // The direct update of the rules notice: RULES and every session rule.
    void AddAllRulesTokens(TTolvaneCommand& item);

    // ---- Map queries (after "MAP id name", except ?COORD and ?TILESIZE)
    // ?COORD -> COORD {id coordinate x y}
    void CmdQueryCoord(TTolvaneCommand& item);
    // ?TILESIZE -> TILESIZE distance
    void CmdQueryTileSize(TTolvaneCommand& item);
    // ?LAYOUT -> LAYOUT EXTENT x y x y ORIENTATION o {LABEL count TILES {tile [name]}}
    void CmdMapQueryLayout(TTolvaneCommand& item);
    // ?DESTINATIONS -> DESTINATIONS {number tile}, special destinations negative
    void CmdMapQueryDestinations(TTolvaneCommand& item);
    // ?ICON -> ICON text
    void CmdMapQueryIcon(TTolvaneCommand& item);
    // ?BORDERS, ?RIVERS, ?STREAMS, ?BOUNDARIES, ?TRACKS -> WORD {side {tile}} for the six sides
    void CmdMapQueryBorders(TTolvaneCommand& item);
    void CmdMapQueryRivers(TTolvaneCommand& item);
    void CmdMapQueryStreams(TTolvaneCommand& item);
    void CmdMapQueryBoundaries(TTolvaneCommand& item);
    void CmdMapQueryTracks(TTolvaneCommand& item);
    // ?FERRIES -> FERRIES {ID id BRANCH b (INVALID | TERMINALS t1 t2 TILES {tile})}
    void CmdMapQueryFerries(TTolvaneCommand& item);
    // ?LABELS -> LABELS {label JSON}
    void CmdMapQueryLabels(TTolvaneCommand& item);
    // ?INTERIOR -> INTERIOR {tile}
    void CmdMapQueryInterior(TTolvaneCommand& item);

    // ---- Track commands: building, destroying and listing track; ferries, leapfrogs, dead ends and joint
    // ventures; the session and map queries of play. Registered by RegisterTrackCommands.
    void RegisterTrackCommands();
    // BUILD [TUNNEL] {tile} -> BUILD {tile} COST n INTERCONNECTION n ALLOWANCE n CREDIT n
    void CmdPlayerBuild(TTolvaneCommand& item);
    // ?BUILD {tile} -> BUILD TO {tile} | BUILD FROM tile TO {tile} | BUILD {tile} COST n INTERCONNECTION n
    // ALLOWANCE n CREDIT n
    void CmdPlayerQueryBuild(TTolvaneCommand& item);
    // DESTROY {tile} -> DESTROY {tile} COST -refund ALLOWANCE n
    void CmdPlayerDestroy(TTolvaneCommand& item);
    // SID s ?TRACKS -> SID s TRACKS {(PLAYERID a | PLAYERID2 a b) {tile neighbour}} OTHER {tile neighbour}
    void CmdSidQueryTracks(TTolvaneCommand& item);
    // The requested tiles (any side) become the build path that joins them.
    void ExpandBuildPath(TTolvaneCommand& item, TBuildPath& tiles);
    // TRACKS and, per run of one owner and kind, the owner, ADD or DESTROY, and {tile neighbour} of the
    // track this request changed.
    void AddTrackChanges(TTolvaneCommand& item);
    void AddTrackTokens(TTolvaneCommand& item);
    // The track notice to the attached clients, the change list to those with DirectUpdate.
    void NotifyTrackChanges(TTolvaneCommand& item);
    // What a build path costs the item's player, and the group that pays.
    using TBuildQuote = TTolvaneEngine::TBuildAdmission;
    // Refuses a path of fewer than two sides and one the rules do not allow to start there.
    TBuildQuote QuoteBuildPath(TTolvaneCommand& item, const TBuildPath& path);
    // Refuses a price the rule Infinity calls impossible or the builder cannot pay, then builds the path.
    void BuildQuotedPath(TTolvaneCommand& item, const TBuildPath& path, const TBuildQuote& quote);
    // BUILD {tile} COST n INTERCONNECTION n ALLOWANCE allowance CREDIT credit
    void AddBuildTokens(TTolvaneCommand& item, const TBuildPath& path, const TBuildQuote& quote,
                        int32_t allowance, int32_t credit);
    // ?FERRIES -> FERRIES {id branch}
    void CmdPlayerQueryFerries(TTolvaneCommand& item);
    // SID s ?FERRIES -> per player SID s PLAYERID p FERRIES {id branch}
    void CmdSidQueryFerries(TTolvaneCommand& item);
    // ?DEADEND -> DEADEND {tile}
    void CmdPlayerQueryDeadEnd(TTolvaneCommand& item);
    // ?LEAPFROG -> LEAPFROG {far tile}
    void CmdPlayerQueryLeapfrog(TTolvaneCommand& item);
    // ?LEAPS -> LEAPS {PLAYERID q {tile tile}}
    void CmdPlayerQueryLeaps(TTolvaneCommand& item);
    // ?JOINTVENTURE -> JOINTVENTURE {partner}
    void CmdPlayerQueryJointVenture(TTolvaneCommand& item);
    // JOINTVENTURE [ADD | REMOVE] {player} -> JOINTVENTURE {partner}
    void CmdPlayerJointVenture(TTolvaneCommand& item);
    // SID s ?BUILD from -> SID s PLAYERID active BUILD FROM from TO {tile} ALLOWANCE n;
    // SID s ?BUILD from to -> SID s BUILD {tile} COST n
    void CmdSidQueryBuild(TTolvaneCommand& item);
    // SID s ?REACHABLE tile budget -> SID s REACHABLE tile {tile}
    void CmdSidQueryReachable(TTolvaneCommand& item);
    // SID s ?TOWNS -> SID s TOWNS {tile name 1 use} {tile name 0 0}
    void CmdSidQueryTowns(TTolvaneCommand& item);
    // SID s ?RACES -> SID s RACES n
    void CmdSidQueryRaces(TTolvaneCommand& item);
    // SID s ?PLAYERINFO -> per player SID s PLAYERID p QINFO ...
    void CmdSidQueryPlayerInfo(TTolvaneCommand& item);
    // ?SPECIAL -> SPECIAL {number name}
    void CmdMapQuerySpecial(TTolvaneCommand& item);
    // ?TERRAIN {tile} -> TERRAIN {TILE tile {side {terrain}}}
    void CmdMapQueryTerrain(TTolvaneCommand& item);
    // (end of track commands)

    // ---- Play commands: dice, turns and the computer player, itineraries, train positions and moves,
    // terminals and fees. Registered by RegisterPlayCommands.
    void RegisterPlayCommands();
    // SID s ROLL -> per active player SID s PLAYERID p ROLL {die}
    void CmdSidRoll(TTolvaneCommand& item);
    // ROLL -> ROLL {die}
    void CmdPlayerRoll(TTolvaneCommand& item);
    // GO -> the answer of the computer player's next step (roll, build, terminal, itinerary, move, done)
    void CmdGo(TTolvaneCommand& item);
    // DONE -> DONE OK | DONE ERROR message
    void CmdDone(TTolvaneCommand& item);
    // DECLARE ENDBUILDINGSTAGE -> DECLARE [ERROR message]
    void CmdPlayerDeclare(TTolvaneCommand& item);
    // ?ALLOWANCE -> ALLOWANCE building motion
    void CmdPlayerQueryAllowance(TTolvaneCommand& item);
    // The computer player's build step -> BUILD {tile} COST n INTERCONNECTION n ALLOWANCE n CREDIT n
    void CmdAiBuild(TTolvaneCommand& item);
    // ?ITINERARY [from to] -> ITINERARY (CLEAR | [FROM dest TO dest] ... LINE {tile} COST n LENGTH n)
    void CmdPlayerQueryItinerary(TTolvaneCommand& item);
    // ITINERARY [CLEAR | {tile}] -> ITINERARY (CLEAR | FROM tile TO tile LINE {tile} COST n LENGTH n |
    // ERROR message)
    void CmdPlayerItinerary(TTolvaneCommand& item);
    // SID s ?ITINERARY [from to] -> ITINERARY FROM dest TO dest LINE {tile}
    void CmdSidQueryItinerary(TTolvaneCommand& item);
    // SID s ?ITINERARIES -> per player SID s PLAYERID p ITINERARY ...
    void CmdSidQueryItineraries(TTolvaneCommand& item);
    // ?NEXTSWITCH tile {tile} -> NEXTSWITCH {tile} CONTINUE {tile}
    void CmdQueryNextSwitch(TTolvaneCommand& item);
    // The computer player's itinerary step -> the itinerary as ?ITINERARY writes it, or nothing
    void CmdAiItinerary(TTolvaneCommand& item);
    // ?POS -> POS tile bearing
    void CmdPlayerQueryPos(TTolvaneCommand& item);
    // POS [tile] -> POS {tile} COST n DIR bearing
    void CmdPlayerPos(TTolvaneCommand& item);
    // MOVE [steps] -> POS {tile} COST n DIR bearing
    void CmdPlayerMove(TTolvaneCommand& item);
    // TERMINAL (CLEAR | OVERRIDE {word} | [start [end]]) -> TERMINAL [CLEAR | OK | ERROR] and the report
    void CmdPlayerTerminal(TTolvaneCommand& item);
    // ?TERMINAL -> TERMINAL and the report
    void CmdPlayerQueryTerminal(TTolvaneCommand& item);
    // ?FEE -> FEE {PLAYERID q usage...} OWN n
    void CmdPlayerQueryFee(TTolvaneCommand& item);
    // FEE {PLAYERID q tiles} -> the answer of ?FEE
    void CmdPlayerFee(TTolvaneCommand& item);
    // The terminal report: [SPECIAL] number tile name, twice, then OK or ERROR reason.
    // drawn: the terminals were left to the engine, so a pair that cannot race means no race can.
    void AddTerminalTokens(TTolvaneCommand& item, bool drawn = false);
    // ITINERARY FROM tile TO tile LINE {tile} COST n LENGTH n, or ITINERARY CLEAR.
    void AddItineraryTokens(TTolvaneCommand& item);
    // (end of play commands)

    // Handlers suggested with a player command are written behind a session prefix.
    static std::string SuggestionText(const std::string& keyword);

    // The session and player values of ?INFO (labelled) and ?QINFO.
    void AddSessionInfoTokens(TTolvaneCommand& item, bool labels);
    void AddPlayerInfoTokens(TTolvaneCommand& item, bool labels);
    // The steps of PLAYERID CONNECT and SID START, also run by ADDSESSION.
    void ConnectPlayer(TTolvaneCommand& item);
    void StartSession(TTolvaneCommand& item);
    // One side list of the map: the word, then per side the tiles whose feature is set there.
    using TSideTest = bool (TTolvaneData::*)(TMapID, TTileID, TMapDirection) const;
    void AddSideList(TTolvaneCommand& item, std::string_view word, TSideTest test, bool tileFormat);

    std::unique_ptr<TTolvaneServer> server_;
    TSleeper sleeper_;
    std::atomic<uint64_t> searchStepsPerLine_{kMaxSearchStepsPerLine};
    std::atomic<uint64_t> searchStepsPerSlice_{kSearchStepsPerSlice};
    // A line whose searches have taken kSearchStepsPerSlice since it took its worker stops after this
    // command, which the hub may resume it from, and gives its worker back: it goes on behind the requests
    // that came meanwhile, so that a line of searches keeps no other game waiting for the whole of its
    // budget.
    void YieldAfterSlice(TTolvaneCommand& item);
    // The answers this run of the request gave (from response `first` on) when its games could not be
    // written: each command answered is answered with an error instead, and the others are not told: the
    // notices go to `notices`, each its tokens.
    static void AnswerNotSaved(TTolvaneCommand& item, int32_t first, const std::string& reason,
                               std::vector<std::vector<std::string>>& notices);
    // Keeps the notices of changes whose save failed until a request of their game saves it.
    void KeepUnsavedNotices(std::vector<std::vector<std::string>> notices);
    // Adds to the answer of a request whose save succeeded the notices kept for its games: the changes they
    // tell of are written now.
    void AnnounceSavedLate(TTolvaneCommand& item);
    // Forgets the paused lines of a client that has gone.
    void ForgetPausedLines(TClientID clientID);
    static constexpr std::string_view kAliasHandlerName = "TTolvaneCP.RunAlias";
    std::mutex aliasLock_; // held by each change of the aliases
    // The keywords without the aliases, sorted; rebuilt after a keyword other than an alias changed.
    mutable std::mutex candidatesLock_;
    mutable std::vector<std::string> candidates_;
    mutable bool candidatesKnown_ = false;
    // The search steps left to each line paused at a sleep, by client and request, until it goes on or its
    // client leaves.
    std::mutex pausedLinesLock_;
    std::map<std::pair<TClientID, uint32_t>, uint64_t> pausedLines_;
    // How many pausedLines_ holds, changed with it: a request finds without the lock that no line is
    // paused, as it does all the time when nobody sleeps.
    std::atomic<size_t> pausedLineCount_{0};
    // The notices kept by KeepUnsavedNotices, by session, each with the key under which a later one
    // replaces it: a notice that holds a state whole (LATEST) is replaced by a later one of the same state
    // and recipients, another by the same text, so that a disk full for long keeps a few per player.
    std::mutex unsavedNoticesLock_;
    std::map<TSessionID, std::vector<std::pair<std::string, std::vector<std::string>>>> unsavedNotices_;
    // How many sessions unsavedNotices_ holds: a request learns without the lock that none is waiting.
    std::atomic<size_t> unsavedNoticeSessions_{0};
    // The order of the direct updates that hold a state whole. From the steady clock, so that the tickets
    // of a processor started again still follow those the hub remembers.
    std::atomic<int64_t> deliveryTicket_{std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count()};
    // Set by TERMINATE: a sleep still running ends, and a later one does not wait, so that no request of
    // sleeps holds the workers the host waits for as it stops.
    std::mutex sleepLock_;
    std::condition_variable sleepWake_;
    bool terminating_ = false;
};

} // namespace tolvane
