#pragma once
// The client's protocol object and the one cached model: the server to talk to, the command connection,
// the table of reply handlers through which received batches update the cache, and the notifications the
// windows listen to.

#include "base/EventQueue.h"
#include "client/net/CommandClient.h"
#include "client/net/Limits.h"
#include "client/net/TolvaneCache.h"
#include "protocol/CommandItem.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

// Window thread only, like the cache it is.
class TTolvaneClient : public TTolvaneCache {
public:
    // A command server, or with port 0 local play with the hub library.
    struct TServer {
        std::string Host;
        uint16_t Port = 0;
        std::string Key; // the server's PEM public key from its last login answer

        TServer() = default;
        TServer(std::string host, uint16_t port) : Host(std::move(host)), Port(port) {}
    };

    static constexpr uint16_t kDefaultPort = 7777;
    // The Kind of OnCommandSent and OnReplyReceived.
    static constexpr int32_t kTextKind = 4;
    static constexpr uint8_t kToastInfo = 1;
    static constexpr uint8_t kToastError = 2;
    // After CLOSE on an encrypted line, how long the server has to close the connection.
    static constexpr std::chrono::milliseconds kCloseWait{5000};

    using TNotify = std::function<void(TTolvaneClient& sender)>;
    using TTextNotify = std::function<void(TTolvaneClient& sender, int32_t kind, const std::string& text)>;

    // Main-thread events go through `queue`; the clock is the cache's.
    explicit TTolvaneClient(TEventQueue& queue, TClock clock = {});
    ~TTolvaneClient() override;

    // Creates the command connection and binds the reply table; the main window calls it once.
    virtual void RegisterReplyHandlers();
    // Connects the command client to the current server. A connection still up ends completely first: its
    // end reaches the windows (OnDisconnected, once) before anything of the new one.
    virtual void Connect();
    // Asks the server to close the connection ("CLOSE;"), or the local hub to end ("TERMINATE;").
    virtual void Disconnect();
    bool IsConnected() const;
    // The connection's own words for why it ended the last connection; empty when it gave none.
    std::string GetConnectionError() const;
    // Every command of the client goes out here, after OnCommunicationStart and OnCommandSent.
    virtual void SendCommand(const std::string& text);
    virtual void UseGameProcessor();

    // The command client's receive event: one decrypted line, a batch of replies.
    virtual void ReceiveText(const std::string& text);
    // The command client's state event, with the state it tells of; a second disconnection in a row is
    // not told again.
    virtual void ConnectionStateChanged(int32_t state);
    // The same with the command client's state now.
    void ConnectionStateChanged();

    // Known servers; an index outside the list reads empty and is not written.
    virtual int32_t GetKnownServerCount() const;
    virtual void SetKnownServerCount(int32_t count);
    virtual std::string GetKnownServerHost(int32_t index) const;
    virtual void SetKnownServerHost(int32_t index, const std::string& value);
    virtual uint16_t GetKnownServerPort(int32_t index) const;
    virtual void SetKnownServerPort(int32_t index, uint16_t value);
    virtual std::string GetKnownServerKey(int32_t index) const;
    virtual void SetKnownServerKey(int32_t index, const std::string& value);
    // The current server overwrites the first known entry with its host (ignoring case) and port, else
    // is appended.
    void RememberCurrentServer();

    virtual std::string GetHost() const;
    virtual void SetHost(const std::string& value);
    virtual uint16_t GetPort() const;
    virtual void SetPort(uint16_t value);
    virtual std::string GetLogin() const;
    virtual void SetLogin(const std::string& value);
    virtual std::string GetServerKey() const;
    virtual void SetServerKey(const std::string& value);

    virtual std::string GetFileVersion() const;
    virtual std::string GetProductVersion() const;
    // The hub library for local play (libhubcp.so in LocalProcessorFolder), "" when it is not there.
    virtual std::string LocalProcessorPath() const;
    virtual std::string GetHelpFilePath() const;
    virtual double GetShowCoordinates() const;
    virtual int32_t GetRotateMap() const;
    virtual double GetMapExteriorIntensity() const; // 0..1
    // The client's public key, created and stored in the settings on first use; "" without crypto, and
    // "" when a stored key cannot be read (that key is kept as it is).
    virtual std::string ClientPublicKey();

    // ---- Game commands: what the windows change goes to the server as a command.
    virtual void RequestSessionList();
    // What the list of games shows may change without a word to this client: the server tells none of a
    // game's start or end but to the clients that opened it. Asks for the list, whose answer tells the
    // starts and stops and asks for the information of the games that started or stopped, and of at most
    // kMaxSessionInfoQueriesPerFollow running games in turn, which may have ended. Nothing while the login
    // goes on, nor while the list asked for last time has not come.
    virtual void FollowSessionList();
    virtual void RefreshActiveSession();
    struct TNewPlayer {
        std::string Name;
        uint32_t Color = 0;
        bool Connect = false;
    };
    // At most six players are added; a name or map with a control byte sends nothing (false).
    virtual bool CreateSession(const std::string& name, const std::string& map, bool editOptions,
                               const std::vector<TNewPlayer>& players);
    virtual void RequestSessionStatus();
    virtual void DeleteSession();
    virtual void SendChatMessage();
    virtual bool AddPlayer(const std::string& name, uint32_t color, bool connect, bool ai);
    virtual void RemovePlayer(TPlayerID playerID);
    virtual void SendPlayerGo(TSessionID sessionID, TPlayerID playerID);
    virtual void RollDice(TSessionID sessionID, TPlayerID playerID);
    virtual void FinishTurn(TSessionID sessionID, TPlayerID playerID);
    virtual void ConfirmItinerary(TSessionID sessionID, TPlayerID playerID);
    virtual void SetSessionRules(TSessionID sessionID);
    // Sends the named rules of the session as the cache holds them.
    void SetSessionRules(TSessionID sessionID, const std::vector<std::string>& names);
    virtual bool HasPlayerTrackBetween(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                       TTileID neighbourID);
    virtual void BuildTrack(TSessionID sessionID, TPlayerID playerID, TTileID from, TTileID to);
    virtual void SendDeclaration(TSessionID sessionID, TPlayerID playerID, const std::string& declaration);
    virtual void SetTileFormat(int32_t format);
    // Asks for every part of a map that is not loaded yet.
    void RequestMapData(const std::string& mapName);

    std::string GetActiveSessionPlayerName(TPlayerID playerID);
    void SetActiveSessionPlayerName(TPlayerID playerID, const std::string& name);
    uint32_t GetActiveSessionPlayerColor(TPlayerID playerID);
    void SetActiveSessionPlayerColor(TPlayerID playerID, uint32_t color);
    bool IsActiveSessionPlayerConnected(TPlayerID playerID);
    int32_t GetActiveSessionPlayerCredit(TPlayerID playerID);

    // The model's setters send commands; the stored state changes when the answer arrives.
    void SetSessionName(TSessionID sessionID, std::string_view name) override;
    void SetSessionMap(TSessionID sessionID, std::string_view map) override;
    void SetSessionRunning(TSessionID sessionID, bool value) override;
    void SetPlayerName(TSessionID sessionID, TPlayerID playerID, std::string_view name) override;
    void SetPlayerColor1(TSessionID sessionID, TPlayerID playerID, uint32_t color) override;
    void SetPlayerColor2(TSessionID sessionID, TPlayerID playerID, uint32_t color) override;
    void SetPlayerAI(TSessionID sessionID, TPlayerID playerID, bool value) override;
    using TTolvaneCache::SetPlayerConnected;
    void SetPlayerConnected(TSessionID sessionID, TPlayerID playerID, bool connect) override;
    void DoSetPlayerConnected(TSessionID sessionID, TPlayerID playerID, bool connect) override;
    void DoSetPlayerActive(TSessionID sessionID, TPlayerID playerID, bool value) override;
    void DoSetSessionRounds(TSessionID sessionID, uint32_t rounds) override;
    void SetSessionConnected(TSessionID sessionID, bool connect) override;
    void SetActiveSessionID(TSessionID sessionID) override;
    void SetSelectedTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID) override;
    void SetPlayerTrainPosition(TSessionID sessionID, TPlayerID playerID, TTileID tileID) override;
    void SetPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID, const TTerminal& terminal) override;
    void SetPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID, const TTerminal& terminal) override;
    void SetPlayerRacing(TSessionID sessionID, TPlayerID playerID, bool value) override;
    void SetSessionFinished(TSessionID sessionID, bool value) override;
    void DoSetSessionFinished(TSessionID sessionID, bool value) override;
    // The winners are ranked by the credits the game ended with: the server pays the last allowances as
    // it ends the game, and the update of a payout may come after the status that tells of the end. The
    // end is announced once the players' information asked for after it has been read.
    void AnnounceGameEnd(TSessionID sessionID) override;
    void SetCanPlayerBuild(TSessionID sessionID, TPlayerID playerID, bool value) override;
    void SetCanPlayerSetItinerary(TSessionID sessionID, TPlayerID playerID, bool value) override;
    void SetPlannedItineraryTile(TSessionID sessionID, TPlayerID playerID, uint32_t index,
                                 TTileID tileID) override;
    void CutPlannedItinerary(TSessionID sessionID, TPlayerID playerID, TTileID tileID) override;
    // The server lays out every click of a plan by its own search: until it has answered the latest one,
    // the plan is neither offered for confirmation nor refused.
    bool IsPlannedItineraryValid(TSessionID sessionID, TPlayerID playerID) override;
    std::string GetPlannedItineraryRefusal(TSessionID sessionID, TPlayerID playerID) override;
    bool IsPlannedItineraryLaidOut(TSessionID sessionID, TPlayerID playerID) const;
    // The number of the race the players are busy with in the operating stage: the one running (and the
    // building after it), else the next one, whose terminals and itineraries are being chosen.
    uint32_t GetRaceNumberInPlay(TSessionID sessionID);

    // One player's status flags as the session status collects them (bit 5 active, 18..23 the actions).
    virtual void ApplyPlayerStatusFlags(TSessionID sessionID, TPlayerID playerID, uint32_t flags);

    // ---- Map export: an SQL script that updates the map database; empty for an unknown map.
    virtual std::string ExportMapAsSQL(const std::string& mapName);

    // ---- Presentation helpers
    // A random colour apart from the first colours of the active session's players.
    virtual uint32_t NewPlayerColor();
    // White or black, whichever reads better on the colour ($BBGGRR).
    virtual uint32_t GetContrastColor(uint32_t color) const;

    // Keeps three parts of a longer version.
    void SetServerVersion(std::string_view text) override;

    // Who plays the new player of the active session (a tag of the ADDPLAYER answer).
    virtual void SetActiveSessionPlayerConnected(TPlayerID playerID, bool connect);

    // ---- Seats. The server binds no seat to a user: the client keeps, per server and game, the players it
    // held, so that reopening a game after the server's restart takes back its own seats and no other's.
    // Kept in the user's settings, so they outlast this program too; none in local play.
    virtual std::vector<TPlayerID> GetRememberedSeats(TSessionID sessionID) const;
    // The seats nobody holds that this client may take, as the server says with each player's information.
    std::vector<TPlayerID> GetFreeSeats(TSessionID sessionID);
    // Which of the free seats this client takes of itself when the player opens or joins the game: its
    // remembered ones; in a game never played without any, the first free seat; none in a game played
    // without any (running or not, as after a restart of the server), where a seat is taken only when the
    // player picks it.
    std::vector<TPlayerID> SeatsToTake(TSessionID sessionID, const std::vector<TPlayerID>& free);
    // The remembered seats of the game that another client holds now, among the players whose information
    // has come.
    std::vector<TPlayerID> GetRememberedSeatsHeldByOthers(TSessionID sessionID);
    // Tells the player that, naming the players; empty when no remembered seat is held by another client.
    std::string SeatsHeldByOthersText(TSessionID sessionID);
    // Names the remembered seats of the game that nobody holds, and how to take them back; empty when none
    // is free (or the players' information has not come).
    std::string RememberedFreeSeatsText(TSessionID sessionID);
    // Tells the player that no seat of the game can be taken, since other clients hold every one; empty
    // while any seat is free or this client's, or the players' information has not all come.
    std::string NoFreeSeatText(TSessionID sessionID);

    // How long the login may take (kLoginTimeout).
    std::chrono::milliseconds LoginTimeout = kLoginTimeout;

    // The client's marker behind the players' information asked for at the end of a game.
    static constexpr const char* kGameEndMarker = "GAME_END";

    // Texts of the login, shown in error dialogs.
    static constexpr const char* kAuthenticationError =
        "Connection to server %0:s failed: Authentication error.";
    // The server refused the login. It answers the same for a key whose approval waits for the operator as
    // for one the operator has disabled, so the text names both.
    static constexpr const char* kLoginRefused =
        "Connection to server %0:s failed: Authentication error.\r\n\r\nThe server lets a client in only "
        "once its operator has approved the client's key, and not while the operator has disabled it: the "
        "first connection asks for that approval. This client's key may be waiting for approval or disabled: "
        "ask the server's operator to approve or enable it, then connect again.";
    // Added to the refusal when this client sent no login name: the operator sees the waiting clients by
    // their names only.
    static constexpr const char* kLoginRefusedWithoutName =
        "\r\n\r\nThis client sends no login name, so the operator cannot tell it from other clients waiting "
        "for approval. Before you ask for the approval, go to \"Tools \xE2\x9E\x9C Options\" and enter a "
        "login name under \"Remote login\", then connect again.";
    static constexpr const char* kCryptoMissing =
        "Connection to server %0:s failed: The server requires authentication, but libcrypto3.dll couldn't "
        "be found.";
    static constexpr const char* kVerificationFailed =
        "Verification of server authenticity failed. This might be caused by a man-in-the-middle "
        "attack.\r\n\r\nConnection failed.";

    TCommandClient* CommandClient() const { return commandClient_.get(); }

    // Ids named by the reply being dispatched.
    TSessionID ReplySessionID = 0;
    TPlayerID ReplyPlayerID = 0;
    TMapID ReplyMapID = 0;

    // Folder of the hub library for local play; empty means the program's folder.
    std::string LocalProcessorFolder;

    TNotify OnConnecting;
    TNotify OnSocketConnected;
    TNotify OnDisconnected;
    TNotify OnUpdateView;
    TNotify OnCommunicationStart;
    TNotify OnCommunicationIdle;
    TTextNotify OnCommandSent;
    TTextNotify OnReplyReceived;
    std::function<void(TCommandItem& sender)> OnReady;
    std::function<void(TSessionID, TPlayerID, bool& proceed)> OnFinishTurnQuery;
    std::function<void(TSessionID, TPlayerID)> OnChatMessage;
    std::function<void(uint8_t kind, const std::string& text)> OnToastMessage;
    // A toast told before no longer holds (a refused draw of terminals, once a draw succeeds).
    std::function<void(const std::string& text)> OnToastWithdrawn;
    TNotify OnAssertionQuery;
    TNotify OnAssertionDone;
    // The windows show these as error dialogs with one OK button.
    std::function<void(const std::string& caption, const std::string& text)> OnErrorDialog;
    // Lines for the program's log: replies that could not be applied, connections ended by the client.
    std::function<void(const std::string& text)> OnLog;

protected:
    // The reply handlers of the connection and its start; each is called with the item's cursor on the
    // first parameter after its keyword.
    virtual void HandleClientID(TCommandItem& item);
    virtual void HandleInit(TCommandItem& item);
    virtual void HandleEcho(TCommandItem& item);
    virtual void HandleVersion(TCommandItem& item);
    virtual void HandleVersionName(TCommandItem& item);
    virtual void HandleClose(TCommandItem& item);
    virtual void HandleError(TCommandItem& item);
    virtual void HandleFrom(TCommandItem& item);
    virtual void HandleSid(TCommandItem& item);
    virtual void HandlePlayerID(TCommandItem& item);
    virtual void HandleMap(TCommandItem& item);
    virtual void HandleNotice(TCommandItem& item);
    virtual void HandleSidNotice(TCommandItem& item);
    virtual void HandleNoticeSession(TCommandItem& item);
    virtual void HandleNoticePlayer(TCommandItem& item);

    // Login and key exchange.
    virtual void HandlePubKey(TCommandItem& item);
    virtual void HandleEncrypt(TCommandItem& item);
    virtual void HandleAuth(TCommandItem& item);

    // Session and notice replies.
    virtual void HandleNoticeSessionListChange(TCommandItem& item);
    virtual void HandleNoticeSessionChange(TCommandItem& item);
    virtual void HandleNoticeRulesChange(TCommandItem& item);
    virtual void HandleNoticePlayerListChange(TCommandItem& item);
    virtual void HandleNoticePlayerChange(TCommandItem& item);
    virtual void HandleSessionList(TCommandItem& item);
    virtual void HandleSessionQInfo(TCommandItem& item);
    virtual void HandleSessionStatus(TCommandItem& item);
    virtual void HandlePlayers(TCommandItem& item);
    virtual void HandleRules(TCommandItem& item);
    virtual void HandleChat(TCommandItem& item);
    virtual void HandleSessionDisconnect(TCommandItem& item);
    virtual void HandleTracks(TCommandItem& item);

    // Player replies.
    virtual void HandlePlayerQInfo(TCommandItem& item);
    virtual void HandlePlayerRoll(TCommandItem& item);
    virtual void HandlePlayerBuild(TCommandItem& item);
    virtual void HandlePlayerAllowance(TCommandItem& item);
    virtual void HandlePlayerConnect(TCommandItem& item);
    virtual void HandlePlayerDisconnect(TCommandItem& item);
    virtual void HandlePlayerDone(TCommandItem& item);
    virtual void HandlePlayerPos(TCommandItem& item);
    virtual void HandlePlayerNextSwitch(TCommandItem& item);
    virtual void HandlePlayerItinerary(TCommandItem& item);
    virtual void HandlePlayerFerries(TCommandItem& item);
    virtual void HandlePlayerJointVenture(TCommandItem& item);
    virtual void HandlePlayerDeclare(TCommandItem& item);
    virtual void HandleTerminal(TCommandItem& item);

    // Map replies.
    virtual void HandleMaps(TCommandItem& item);
    virtual void HandleCoord(TCommandItem& item);
    virtual void HandleMapLayout(TCommandItem& item);
    virtual void HandleMapDestinations(TCommandItem& item);
    virtual void HandleMapBorders(TCommandItem& item);
    virtual void HandleMapRivers(TCommandItem& item);
    virtual void HandleMapStreams(TCommandItem& item);
    virtual void HandleMapBoundaries(TCommandItem& item);
    virtual void HandleMapTracks(TCommandItem& item);
    virtual void HandleMapFerries(TCommandItem& item);
    virtual void HandleMapLabels(TCommandItem& item);
    virtual void HandleMapInterior(TCommandItem& item);
    virtual void HandleMapSpecial(TCommandItem& item);
    virtual void HandleMapIcon(TCommandItem& item);

    // The command connection; tests put a fake transport here.
    virtual std::unique_ptr<TCommandClient> CreateCommandClient(TEventQueue& queue);

    // Hands the rest of the current command to the handler of a two-word keyword: the cursor's word in
    // upper case is appended to the prefix, and the cursor moves past it.
    void DispatchNested(const std::string& prefix, TCommandItem& item);
    void Log(const std::string& text) const;
    // A fault a server can repeat in every reply of a line is logged once per kind in the line.
    void LogOncePerLine(const std::string& kind, const std::string& text);
    // The id under the cursor; 0, logged, when it is not a number.
    uint32_t ReadReplyID(TCommandItem& item, const char* what);

private:
    // Ends a login that cannot go on safely: the dialog, then the connection is dropped.
    void FailLogin(const std::string& text);
    void ShowError(const std::string& text);
    // Selects the game processor; a remote server only over an encrypted line.
    void SelectProcessorSafely();
    // A part of the map ReplyMapID names has been applied.
    void NoteMapPart(const std::string& part);
    // The end of a map request: the map is loaded when every part it asked for arrived.
    void FinishMapRequest(const std::string& mapName);
    // A side word of the border-like map replies; every parameter with a tile id sets that side.
    void ReadMapSides(TCommandItem& item, bool anyNonZeroIsTile,
                      void (TTolvaneData::*set)(std::string_view, TTileID, TMapDirection, bool));
    void ResetItinerary(TSessionID sessionID, TPlayerID playerID);
    // A layout of the player's plan was asked for (+1) or answered (-1).
    void CountPlanLayouts(TSessionID sessionID, TPlayerID playerID, int32_t change);
    // Both terminals of the player as stored, to the other clients.
    void SendTerminalOverride(TSessionID sessionID, TPlayerID playerID);
    // A terminal as replies write it: optional SPECIAL, number, tile, name; the cursor ends on the name.
    TTerminal ReadReplyTerminal(TCommandItem& item);
    // Adds the player to the seats remembered for the game on this server, or takes it out; a player of
    // 0 with held False forgets the whole game.
    void RememberSeat(TSessionID sessionID, TPlayerID playerID, bool held);
    // The round in which the next turn of a remembered seat was due when this client last held it: the
    // current one until its turn came, then the next. The server counts a turn it skipped as played, so
    // only this tells a player coming back how many it missed. 0: not known.
    uint32_t GetSeatDueRound(TSessionID sessionID, TPlayerID playerID) const;
    // For a remembered seat this client holds: raises its due round to what the game shows now.
    void NoteSeatRound(TSessionID sessionID, TPlayerID playerID);
    // A remembered seat taken back: tells the player how many of its turns passed while it was away.
    void TellSkippedTurns(TSessionID sessionID, TPlayerID playerID);
    // The text for one seat or for more, with the players' names for %0:s; empty without seats.
    std::string SeatsText(TSessionID sessionID, const std::vector<TPlayerID>& seats, const char* one,
                          const char* more);

    TEventQueue& queue_;
    std::vector<TServer> knownServers_;
    TServer currentServer_;
    std::unique_ptr<TCommandClient> commandClient_;
    std::string login_;
    // The key the server named in its PUBKEY answer, until the key exchange proves it (PEM).
    std::string offeredServerKey_;
    // Set when a login was broken off: the rest of that batch is not applied.
    bool loginFailed_ = false;
    // From the start of a connection until the first data are in, while nobody has said why it would end: a
    // connection that ends meanwhile (or is never made) is a login that failed, and the player is told why.
    bool loginUnderWay_ = false;
    // The seats asked for in this connection and not answered yet: only such a seat is remembered when the
    // server grants it, as every seat asked for is the player's choice or one remembered already.
    std::set<std::pair<TSessionID, TPlayerID>> seatsAsked_;
    // How many forwarded replies the one being dispatched lies within.
    int32_t forwardDepth_ = 0;
    // The refusal of the last draw of terminals, while a toast may still show it.
    std::string terminalRefusal_;
    static constexpr int32_t kMaxForwardDepth = 8;
    // The state the windows were last told of.
    int32_t notifiedState_ = TCommandClient::kDisconnected;
    // A reply line of which the client knows nothing is logged once in a connection.
    bool unknownLineLogged_ = false;
    // The kinds of fault logged for the line being applied.
    std::set<std::string> loggedKinds_;
    // The chat messages shown cut in the life of the client, and the count the log tells of next.
    int64_t chatCuts_ = 0;
    int64_t chatCutsToTell_ = 10;
    // The parts of each map (by lower-case name) that arrived since it was last asked for, and how often a
    // request ended without all of them: a server that fails a part is asked again only so often.
    struct TMapRequest {
        std::set<std::string> Parts;
        int32_t Incomplete = 0;
        // Asked for, and its end marker not back yet: another session on the map asks nothing more.
        bool Pending = false;
    };
    std::map<std::string, TMapRequest> mapRequests_;
    // Listed games whose information the list asked for and that has not come yet: the list asks for each
    // once, and the answer loads no map, since the game may never be opened.
    std::set<TSessionID> listInfoAsked_;
    // The race count rises only as a race starts, while a status tells of a race from the choice of its
    // terminals on: sessions whose last status was between two races, and for a race seen beginning with
    // its terminals, the count then. A window that first sees a race under way takes it as started.
    std::set<TSessionID> betweenRaces_;
    std::map<TSessionID, uint32_t> raceCountAtTerminals_;
    // Lists asked for by FollowSessionList that have not come yet: as many of the lists that come ask
    // only for what a look at the list needs.
    int32_t listFollowsAsked_ = 0;
    // The running game whose information a look at the list asked for last: the next look goes on after it.
    TSessionID listFollowedLast_ = 0;
    // Layouts of a plan asked for and not answered yet, by session and player (only the players this
    // client plans for).
    std::map<std::pair<TSessionID, TPlayerID>, int32_t> layoutsPending_;
    // What a turn's end took from its player at once, by session and player: an end the server refuses, or
    // could not save and so has not done, gives it back.
    struct TTurnEndAsked {
        bool Build = false;
        bool SetItinerary = false;
        bool ChooseTerminal = false;
        bool EndTurn = false;
        bool Move = false;
        bool RollDice = false;
        int32_t BuildingAllowance = 0;
        int32_t MotionAllowance = 0;
        // The window forgets them when its player leaves the turn.
        std::vector<uint8_t> Dice;
    };
    std::map<std::pair<TSessionID, TPlayerID>, TTurnEndAsked> turnEndsAsked_;
};

// The version text up to its third dot ("1.2.3.4" gives "1.2.3"); shorter texts as they are.
std::string KeepThreeVersionParts(std::string_view text);

// Every `quote` in the text doubled, so that it stays inside its quotes.
std::string DoubleEvery(std::string_view text, char quote);
// A text for between double quotes in a command line.
std::string QuoteInside(std::string_view text);
// Whether a text holds a byte below 0x20, which would end or reshape a command line.
bool HasControlByte(std::string_view text);
// "#FF0000" (red, green, blue) as $BBGGRR; parts past the end of the text are empty. Raises on a text
// without hexadecimal digits or with another character in the places read.
uint32_t ParseReplyColor(std::string_view text);

} // namespace tolvane
