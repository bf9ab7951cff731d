#pragma once
// One game session: its players, rules, track, map, home towns, ferries, dice statistics and clients.

#include "base/DateTime.h"
#include "base/Ids.h"
#include "base/Iterator.h"
#include "base/Random.h"
#include "model/GameMap.h"
#include "model/GamePlayer.h"
#include "model/GameTrack.h"
#include "model/HomeTowns.h"
#include "model/LightDictionary.h"
#include "model/MapLabel.h"
#include "model/OptionValue.h"
#include "model/Options.h"
#include "model/SessionLock.h"
#include "model/TLTypes.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tolvane {

// The stages of a game, passed through in this order.
enum TGameStage : int32_t { gsNone, gsBuildingStage, gsOperatingStage, gsFinished };
inline constexpr std::array<std::string_view, 4> GameStageNames{"gsNone", "gsBuildingStage",
                                                                "gsOperatingStage", "gsFinished"};
std::string ToString(TGameStage stage);
TGameStage GameStageFromString(std::string_view text); // unknown text gives gsNone

// Looks a tile up in the model root and gives its centre; (0, 0) for a tile the root does not hold.
using TMapTileFunction = std::function<TPointF(TTileID)>;

// Ferry lines of a session and their owners. An owner with B = ReservedFerryOwner marks a reservation.
struct TFerryKeyOrder {
    bool operator()(const TFerryKey& a, const TFerryKey& b) const {
        return a.Key != b.Key ? a.Key < b.Key : a.Value < b.Value;
    }
};
using TSessionFerries = std::map<TFerryKey, TPlayer, TFerryKeyOrder>;
inline constexpr TPlayerID ReservedFerryOwner = 0xFFFFFFFFu;

// The "Ferries" array of the session's JSON form.
std::string FerriesToJson(const TSessionFerries& ferries);

// Told, while the session's lock is held, of each player a session seats or unseats and of each change
// of the client that holds one, so that a lookup over all sessions never has to visit them. Client 0
// stands for no holder. An implementation takes no session lock and calls nothing back.
class TSessionPlayerIndex {
public:
    virtual ~TSessionPlayerIndex() = default;
    virtual void PlayerSeated(TSessionID sessionID, TPlayerID playerID, TClientID holder, bool seated) = 0;
    virtual void HolderChanged(TSessionID sessionID, TClientID from, TClientID to) = 0;
};

// Every public operation is virtual (the rules engine's and the client cache's sessions override them)
// and holds the session's re-entrant lock for its whole run, except the use-count operations and the few
// that only forward. Operations that yield a value return it; iterators are fresh copies.
//
// No operation is const: several queries change state as a side effect by design (track lookups that
// find or add an empty item, the random source, home towns loaded on demand).
//
// A virtual call from the constructor does not reach a subclass, so the constructor initialises this
// class explicitly; a subclass initialises its own part in its own constructor.
class TGameSession {
public:
    // Bits of the session's flag word.
    static constexpr uint32_t FlagModified = 0x01;
    static constexpr uint32_t FlagRaceStarted = 0x02;
    static constexpr uint32_t FlagAllowanceShared = 0x04;
    static constexpr uint32_t FlagTrackFeesPaid = 0x08;

    // The colour a player id that the session does not hold reads as.
    static constexpr uint32_t NoPlayerColor = 0x1FFFFFFFu;

    // randomSource: where dice and draws come from (null: the system's source); it must outlive the
    // session. clock: stamps the creation date, rule writes and track changes, and measures time-outs
    // (empty: the system clock).
    explicit TGameSession(TSessionID sessionID, TRandomSource* randomSource = nullptr, TClock clock = {});
    virtual ~TGameSession();

    TGameSession(const TGameSession&) = delete;
    TGameSession& operator=(const TGameSession&) = delete;

    // ---- Use references: the model root hands a session out only with one (see TSessionUseReference).
    // None of the three takes the session lock.
    void BeginUse();
    void EndUse();
    // Returns once no use reference is left; no time-out.
    void WaitUntilUnused();
    int32_t GetUseCount() const;

    // Replaces the random source (for tests); the source must outlive the session.
    void SetRandomSource(TRandomSource& source);
    // Reports the players seated now to the index (null: none) and from then on each change; the index
    // left is told that they are all gone. The index must outlive its attachment.
    void SetPlayerIndex(TSessionPlayerIndex* index);

    // ==== Game session: identity, map, clients, players, flags and start ====
    virtual void ClearPlayers();
    virtual TSessionID GetSessionID();
    virtual std::string GetName();
    virtual void SetName(std::string_view value);
    virtual TDateTime GetDate(); // UTC, as stored
    virtual void SetDate(TDateTime value);
    virtual bool IsRunning();
    virtual void SetRunning(bool value);
    virtual bool IsStarting();
    virtual TGameMap* GetMap();
    // Takes a usage reference on the new map and releases the one on the old map.
    virtual void SetMap(TGameMap* map);
    virtual std::string GetMapName();
    virtual int32_t GetTag();
    virtual void SetTag(int32_t value);
    virtual TIterator<TClientID> GetConnectedClientIDs();
    virtual bool IsClientConnected(TClientID clientID);
    virtual void DisconnectClient(TClientID clientID, bool keepPlayers);
    // False for an id already seated; throws "Maximum number of players reached" when full.
    virtual bool AddPlayer(TPlayerID playerID);
    virtual bool RemovePlayer(TPlayerID playerID);
    virtual bool HasPlayer(TPlayerID playerID);
    virtual void SetPlayerExists(TPlayerID playerID, bool value);
    virtual int32_t GetPlayerCount();
    // The player object itself (null when not seated); later use is guarded by the player's own lock.
    virtual TGamePlayer* GetPlayer(TPlayerID playerID);
    virtual TIterator<TPlayerID> GetClientPlayerIDs(TClientID clientID);
    virtual TPlayerID GetPlayerIDAt(uint32_t index);
    virtual int32_t IndexOfPlayer(TPlayerID playerID);
    virtual TPlayerID GetActivePlayerID();
    virtual void SetActivePlayerID(TPlayerID playerID);
    virtual uint32_t GetFlags();
    virtual void SetFlags(uint32_t value);
    virtual TDateTime GetStartTime();           // local time; 0: none
    virtual void SetStartTime(TDateTime value); // local time; 0: none
    // The same in UTC, as held: waits are measured on it, whatever the clocks do in between.
    TDateTime GetStartTimeUTC();
    void SetStartTimeUTC(TDateTime value);
    virtual bool CanStart();
    virtual TIterator<TPlayerID> GetConnectedPlayerIDs();
    virtual TIterator<TPlayerID> GetPlayerIDs();
    virtual TNeighbourFunction GetOnGetNeighbourTiles();
    virtual void SetOnGetNeighbourTiles(TNeighbourFunction handler);
    virtual uint32_t GetRounds();
    virtual void SetRounds(uint32_t value);
    virtual bool TestAndClearModified();
    virtual void SetModified(bool value);

    // ==== Session rules ====
    virtual TStringIterator GetRuleNames();
    virtual std::string GetRulesJSON();
    virtual void SetRulesJSON(std::string_view text);
    virtual TStringIterator GetModifiedRuleNames(TDateTime since);
    virtual bool HasModifiedRules(TDateTime since);
    virtual bool HasRule(std::string_view name);
    virtual TOptionValueKind GetRuleType(std::string_view name);
    virtual bool IsRuleTextSet(std::string_view name);
    virtual bool GetRuleBoolean(std::string_view name);
    virtual bool GetRuleBooleanDef(std::string_view name, bool defaultValue);
    virtual void SetRuleBoolean(std::string_view name, bool value);
    virtual int32_t GetRuleInteger(std::string_view name);
    virtual int32_t GetRuleIntegerDef(std::string_view name, int32_t defaultValue);
    virtual void SetRuleInteger(std::string_view name, int32_t value);
    virtual double GetRuleDouble(std::string_view name);
    virtual double GetRuleDoubleDef(std::string_view name, double defaultValue);
    virtual void SetRuleDouble(std::string_view name, double value);
    virtual std::string GetRuleString(std::string_view name);
    virtual std::string GetRuleStringDef(std::string_view name, std::string_view defaultValue);
    virtual void SetRuleString(std::string_view name, std::string_view value);
    virtual std::vector<bool> GetRuleBooleanArray(std::string_view name);
    virtual std::vector<bool> GetRuleBooleanArrayDef(std::string_view name,
                                                     const std::vector<bool>& defaultValue);
    virtual void SetRuleBooleanArray(std::string_view name, const std::vector<bool>& value);
    virtual std::vector<int32_t> GetRuleIntegerArray(std::string_view name);
    virtual std::vector<int32_t> GetRuleIntegerArrayDef(std::string_view name,
                                                        const std::vector<int32_t>& defaultValue);
    virtual void SetRuleIntegerArray(std::string_view name, const std::vector<int32_t>& value);
    virtual std::vector<double> GetRuleDoubleArray(std::string_view name);
    virtual std::vector<double> GetRuleDoubleArrayDef(std::string_view name,
                                                      const std::vector<double>& defaultValue);
    virtual void SetRuleDoubleArray(std::string_view name, const std::vector<double>& value);
    virtual double GetInitialCredit();
    virtual void SetInitialCredit(double value);
    virtual int32_t GetMaxPlayers();
    virtual void SetMaxPlayers(int32_t value);
    virtual double GetTownConnectionBonus();
    virtual void SetTownConnectionBonus(double value);

    // ==== Session player state ====
    virtual TClientID GetPlayerConnectedClient(TPlayerID playerID);
    virtual void SetPlayerConnectedClient(TPlayerID playerID, TClientID clientID);
    virtual std::string GetPlayerName(TPlayerID playerID);
    virtual void SetPlayerName(TPlayerID playerID, std::string_view value);
    virtual uint32_t GetPlayerColor1(TPlayerID playerID);
    virtual void SetPlayerColor1(TPlayerID playerID, uint32_t value);
    virtual uint32_t GetPlayerColor2(TPlayerID playerID);
    virtual void SetPlayerColor2(TPlayerID playerID, uint32_t value);
    virtual double GetPlayerCredit(TPlayerID playerID);
    virtual void SetPlayerCredit(TPlayerID playerID, double value);
    virtual double GetOwnerCredit(const TPlayer& owner);
    virtual void SetOwnerCredit(const TPlayer& owner, double value);
    virtual uint32_t GetPlayerFlags(TPlayerID playerID);
    virtual void SetPlayerFlags(TPlayerID playerID, uint32_t value);
    virtual bool IsPlayerTurnStarted(TPlayerID playerID);
    virtual void SetPlayerTurnStarted(TPlayerID playerID, bool value);
    virtual bool IsPlayerTurnFinished(TPlayerID playerID);
    virtual void SetPlayerTurnFinished(TPlayerID playerID, bool value);
    virtual TDateTime GetPlayerActivationTime(TPlayerID playerID); // local time
    virtual void SetPlayerActivationTime(TPlayerID playerID, TDateTime value);
    virtual bool HasPlayerFailed(TPlayerID playerID);
    virtual void SetPlayerFailed(TPlayerID playerID, bool value);
    virtual uint32_t GetPlayerFailureCount(TPlayerID playerID);
    virtual void SetPlayerFailureCount(TPlayerID playerID, uint32_t value);
    virtual double GetPlayerBuildingAllowance(TPlayerID playerID);
    virtual void SetPlayerBuildingAllowance(TPlayerID playerID, double value);
    virtual double GetOwnerBuildingAllowance(const TPlayer& owner);
    virtual void SetOwnerBuildingAllowance(const TPlayer& owner, double value);
    virtual bool IsPlayerModified(TPlayerID playerID);
    virtual void SetPlayerModified(TPlayerID playerID, bool value);
    // Reads and clears the player's modified mark in one step under the session lock, so a change made
    // between the two can never lose its mark.
    virtual bool TestAndClearPlayerModified(TPlayerID playerID);
    virtual TTerminal GetPlayerStartTerminal(TPlayerID playerID);
    virtual void SetPlayerStartTerminal(TPlayerID playerID, const TTerminal& value);
    virtual TTerminal GetPlayerEndTerminal(TPlayerID playerID);
    virtual void SetPlayerEndTerminal(TPlayerID playerID, const TTerminal& value);
    virtual TTerminal GetPlayerPreviousEndTerminal(TPlayerID playerID);
    virtual void SetPlayerPreviousEndTerminal(TPlayerID playerID, const TTerminal& value);
    virtual bool CanPlayerRollDice(TPlayerID playerID);
    virtual void SetCanPlayerRollDice(TPlayerID playerID, bool value);
    virtual bool CanPlayerBuild(TPlayerID playerID);
    virtual void SetCanPlayerBuild(TPlayerID playerID, bool value);
    virtual bool CanPlayerEndTurn(TPlayerID playerID);
    virtual void SetCanPlayerEndTurn(TPlayerID playerID, bool value);
    virtual bool CanPlayerChooseTerminal(TPlayerID playerID);

    // ==== Session dice, stages and train position ====
    virtual int32_t GetBuildingStageDiceMax();
    virtual int32_t GetOperatingStageDiceMax();
    virtual uint32_t GetPlayerTurns(TPlayerID playerID);
    virtual void SetPlayerTurns(TPlayerID playerID, uint32_t value);
    virtual uint32_t GetTotalTurns();
    virtual bool IsPlayerRacing(TPlayerID playerID);
    virtual void SetPlayerRacing(TPlayerID playerID, bool value);
    virtual bool IsPlayerItineraryReady(TPlayerID playerID);
    virtual bool GetPlayerItineraryFlag(TPlayerID playerID);
    virtual void SetPlayerItineraryFlag(TPlayerID playerID, bool value);
    virtual uint32_t GetPlayerDiceTotal(TPlayerID playerID);
    virtual void SetPlayerDice(TPlayerID playerID, uint32_t total);
    virtual uint8_t GetPlayerDie(TPlayerID playerID, uint8_t index);
    virtual void SetPlayerDie(TPlayerID playerID, uint8_t index, uint8_t value);
    virtual bool IsBuildingStage();
    virtual void SetBuildingStage(bool value);
    virtual bool IsOperatingStage();
    virtual void SetOperatingStage(bool value);
    virtual bool IsFinished();
    virtual void SetFinished(bool value);
    virtual TTrackSegment GetPlayerTrainItem(TPlayerID playerID);
    virtual void ResetPlayerTrainPosition(TPlayerID playerID, const TTrackSegment& segment);
    virtual void SetPlayerTrainPosition(TPlayerID playerID, const TTrackSegment& segment);
    virtual TTrackSegment GetPlayerItineraryItemFrom(TPlayerID playerID, int32_t offset);
    virtual TTrackSegment GetPlayerNextItineraryItem(TPlayerID playerID);
    virtual bool IsPlayerItineraryValid(TPlayerID playerID);

    // ==== Session track queries ====
    virtual TIterator<TTrackSegment> GetOwnerTrackSegments(const TPlayer& owner);
    virtual TIterator<TTrackSegment> GetOwnerTrackSegmentsAtTile(const TPlayer& owner, TTileID tileID);
    virtual TIterator<TTrackSegment> GetOwnerTrackSegmentsAtTileSide(const TPlayer& owner, TTileID tileID,
                                                                     TTrackDirection direction);
    virtual TIterator<TTileID> GetOwnerTiles(const TPlayer& owner);
    virtual TIterator<TTrackSegment> GetAllTrackSegments();
    virtual TIterator<TTrackSegment> GetTrackSegments(bool includeUnowned);
    virtual TIterator<TTrackSegment> GetAllTrackSegmentsAtTile(TTileID tileID);
    virtual TIterator<TTrackSegment> GetTrackSegmentsAtTile(TTileID tileID, bool includeUnowned);
    virtual TIterator<TTileID> GetTrackTiles(bool includeUnowned);
    virtual bool IsTileBuiltBy(const TPlayer& owner, TTileID tileID);
    virtual bool IsTileSideBuiltBy(const TPlayer& owner, TTileID tileID, TTrackDirection direction);
    virtual bool IsTrackSegmentBuilt(const TPlayer& owner, const TTrackSegment& segment);
    virtual void SetTrackSegmentBuilt(const TPlayer& owner, const TTrackSegment& segment, bool value);
    virtual bool HasBuiltInnerHeightAtTileSide(const TPlayer& owner, TTileID tileID,
                                               TTrackDirection direction, TTrackHeight height);
    virtual bool HasBuiltInnerHeightAtTile(const TPlayer& owner, TTileID tileID, TTrackHeight height);
    virtual bool HasBuiltOuterHeightAtTileSide(const TPlayer& owner, TTileID tileID,
                                               TTrackDirection direction, TTrackHeight height);
    virtual bool HasBuiltOuterHeightAtTile(const TPlayer& owner, TTileID tileID, TTrackHeight height);
    virtual bool IsTrackSegmentPending(const TPlayer& owner, const TTrackSegment& segment);
    virtual void SetTrackSegmentPending(const TPlayer& owner, const TTrackSegment& segment, bool value);
    virtual bool HasPendingInnerHeightAtTileSide(const TPlayer& owner, TTileID tileID,
                                                 TTrackDirection direction, TTrackHeight height);
    virtual bool HasPendingInnerHeightAtTile(const TPlayer& owner, TTileID tileID, TTrackHeight height);
    virtual bool HasPendingOuterHeightAtTileSide(const TPlayer& owner, TTileID tileID,
                                                 TTrackDirection direction, TTrackHeight height);
    virtual bool HasPendingOuterHeightAtTile(const TPlayer& owner, TTileID tileID, TTrackHeight height);
    virtual TTrackLevel GetOwnerTrackLevel(const TPlayer& owner, TTileID tileID, TTrackDirection direction);
    virtual bool IsOwnerTrackLevelValid(const TPlayer& owner, TTileID tileID, TTrackDirection direction);
    virtual TIterator<TPlayerID> GetTrackOwnerIDsAtSegment(const TTrackSegment& segment);
    virtual TIterator<TPlayerID> GetTrackOwnerIDsAtTileSide(TTileID tileID, TTrackDirection direction);
    virtual TIterator<TPlayerID> GetTrackOwnerIDsAtTile(TTileID tileID);
    virtual TIterator<TPlayer> GetTrackOwnersAtSegment(const TTrackSegment& segment);
    virtual TIterator<TPlayer> GetTrackOwnersAtTileSide(TTileID tileID, TTrackDirection direction);
    virtual TIterator<TPlayer> GetTrackOwnersAtTile(TTileID tileID);
    virtual bool IsTileConnected(TTileID tileID);
    virtual bool HasPlayerTrackAtTile(TTileID tileID, TPlayerID playerID);
    virtual TPlayer GetFirstTrackOwnerAtTile(TTileID tileID);
    virtual uint32_t GetEarliestTurnAtTile(TTileID tileID);
    virtual TOperatingCostType GetSegmentOperatingCostType(const TPlayer& owner,
                                                           const TTrackSegment& segment);
    virtual void SetSegmentOperatingCostType(const TPlayer& owner, const TTrackSegment& segment,
                                             TOperatingCostType type);
    virtual double GetSegmentOperatingCost(const TPlayer& owner, const TTrackSegment& segment);
    virtual double GetStepOperatingCost(const TPlayer& owner, const TTrackSegment& previous,
                                        const TTrackSegment& next);
    virtual TIterator<TTrackSegment> GetPrecedingSegments(const TTrackSegment& segment);
    virtual TIterator<TTrackSegment> GetFollowingSegments(const TTrackSegment& segment);

    // ==== Session JSON form ====
    virtual std::string GetPlayerJSON(TPlayerID playerID); // "{}" for a player not seated
    virtual void SetPlayerJSON(TPlayerID playerID, std::string_view text);
    virtual std::string ToJSON();

    // ==== Random numbers and dice outcomes ====
    virtual uint8_t GetBuildingStageDiceCount();
    virtual void SetBuildingStageDiceCount(uint8_t count);
    virtual uint8_t GetOperatingStageDiceCount();
    virtual void SetOperatingStageDiceCount(uint8_t count);
    virtual std::vector<int32_t> BuildDiceOutcomes(uint8_t count); // takes no lock
    virtual TPlayerID GetRandomPlayerID();
    virtual uint32_t GetBuildingStageRollCount(uint8_t value);
    virtual uint32_t GetOperatingStageRollCount(uint8_t value);
    virtual uint32_t Random(uint32_t range);
    // Binds the random source given to the constructor (or SetRandomSource); True when one is bound.
    virtual bool InitRandom();

    // ==== Itinerary and race progress ====
    virtual void SetCanPlayerChooseTerminal(TPlayerID playerID, bool value);
    virtual bool CanPlayerSetItinerary(TPlayerID playerID);
    virtual void SetCanPlayerSetItinerary(TPlayerID playerID, bool value);
    virtual bool CanPlayerMove(TPlayerID playerID);
    virtual void SetCanPlayerMove(TPlayerID playerID, bool value);
    virtual double GetPlayerMotionAllowance(TPlayerID playerID);
    virtual void SetPlayerMotionAllowance(TPlayerID playerID, double value);
    virtual double GetPlayerMotionAllowanceLeftover(TPlayerID playerID);
    virtual void SetPlayerMotionAllowanceLeftover(TPlayerID playerID, double value);
    virtual TTileID GetNextSwitch(const TTrackSegment& segment);
    virtual TTileID GetNextSwitchFrom(const TTrackSegment& segment, const TTerminal& terminal);
    virtual TIterator<TTileID> GetPlayerItineraryTiles(TPlayerID playerID);
    virtual TIterator<TTrackSegment> GetPlayerItinerarySegments(TPlayerID playerID);
    virtual int32_t GetPlayerItineraryCount(TPlayerID playerID);
    virtual void SetPlayerItineraryCount(TPlayerID playerID, int32_t count);
    virtual TTrackSegment GetPlayerItineraryItem(TPlayerID playerID, int32_t index);
    virtual void SetPlayerItineraryItem(TPlayerID playerID, int32_t index, const TTrackSegment& segment);
    virtual bool IsTileInPlayerItinerary(TPlayerID playerID, TTileID tileID);
    virtual TTrackSegment GetPlayerFirstItineraryItem(TPlayerID playerID);
    virtual TTrackSegment GetPlayerLastItineraryItem(TPlayerID playerID);
    virtual int32_t GetPlayerItineraryDistance(TPlayerID playerID, TTileID tileA, TTileID tileB);
    virtual TPlayer GetPlayerItineraryOwner(TPlayerID playerID, uint32_t index);
    virtual void SetPlayerItineraryOwner(TPlayerID playerID, uint32_t index, const TPlayer& owner);
    virtual bool IsItineraryItemFerry(TPlayerID playerID, int32_t index);
    virtual bool CanAnyPlayerSetItinerary();
    virtual bool CanAnyPlayerRollDice();
    virtual bool CanAnyPlayerChooseTerminal();
    virtual bool CanAnyPlayerBuild();
    virtual int32_t GetPlayerStepsLeft(TPlayerID playerID);
    virtual bool HasPlayerArrived(TPlayerID playerID);
    virtual bool IsPlayerAtItineraryEnd(TPlayerID playerID);
    virtual void CompletePlayerRace(TPlayerID playerID, bool value);
    virtual bool CanPlayerAct(TPlayerID playerID);
    virtual uint32_t GetPlayerStartTerminalFrequency(TPlayerID playerID, const TTerminal& terminal);
    virtual void SetPlayerStartTerminalFrequency(TPlayerID playerID, const TTerminal& terminal,
                                                 uint32_t count);
    virtual void ClearPlayerStartTerminalFrequencies(TPlayerID playerID, bool value);
    virtual uint32_t GetPlayerEndTerminalFrequency(TPlayerID playerID, const TTerminal& terminal);
    virtual void SetPlayerEndTerminalFrequency(TPlayerID playerID, const TTerminal& terminal, uint32_t count);
    virtual void ClearPlayerEndTerminalFrequencies(TPlayerID playerID, bool value);
    virtual bool CanStartRace();
    virtual bool IsRaceStarted();
    virtual void SetRaceStarted(bool value);
    virtual bool HaveAllPlayersArrived();
    virtual void FinishAllRaces(bool value);
    virtual bool CheckRaceEnd();
    virtual TIterator<TPlayerID> GetTravellingPlayerIDs();
    virtual double GetPlayerItineraryCostBetween(TPlayerID playerID, const TTrackSegment& from,
                                                 const TTrackSegment& to);
    virtual double GetPlayerItineraryCost(TPlayerID playerID);
    virtual double GetPlayerItineraryCostBetweenTiles(TPlayerID playerID, TTileID fromTile, TTileID toTile);
    virtual int32_t EstimatePlayerTurnsLeft(TPlayerID playerID);
    virtual bool IsItineraryAtStartTerminal(TPlayerID playerID);
    virtual bool IsItineraryAtEndTerminal(TPlayerID playerID);
    virtual bool CheckPlayerStartTerminal(TPlayerID playerID, TTileID tileID);
    virtual bool CheckPlayerEndTerminal(TPlayerID playerID, TTileID tileID);

    // ==== Race results, track fees and end-of-game rules ====
    virtual double GetPlayerFeeOwed(TPlayerID playerID, TPlayerID ownerID);
    virtual double AwardRaceResult(TPlayerID playerID);
    virtual int32_t GetPlayerRacePlace(TPlayerID playerID);
    virtual int32_t GetPlayerRacePlace2(TPlayerID playerID);
    virtual bool IsAllowanceShared();
    virtual void SetAllowanceShared(bool value);
    virtual bool AreTrackFeesPaid();
    virtual void SetTrackFeesPaid(bool value);
    virtual int32_t CountStepsOwnedBy(TPlayerID playerID, TPlayerID ownerID);
    virtual void SetStepsOnTrackOf(TPlayerID playerID, TPlayerID ownerID, int32_t count);
    virtual int32_t CountStepsOnSoleTrackOf(TPlayerID playerID, TPlayerID ownerID);
    virtual int32_t CountStepsOnTrackOf(TPlayerID playerID, TPlayerID ownerID);
    virtual int32_t CountOwnTrackSteps(const TPlayer& owner);
    virtual double GetRaceBonus(int32_t place);
    virtual void SetRaceBonus(int32_t place, double value);
    virtual int32_t GetLastPaidRacePlace();
    virtual uint32_t GetRaceCount();
    virtual void SetRaceCount(uint32_t value);
    virtual int32_t GetEndOperatingStageRaces();
    virtual void SetEndOperatingStageRaces(int32_t value);
    virtual double GetEndOperatingStageCredit(int32_t playerCount);
    virtual void SetEndOperatingStageCredit(int32_t playerCount, double value);
    virtual TPlayerID GetRankedPlayerID(int32_t place);
    virtual bool CanPlayerTakeTurn(TPlayerID playerID);
    virtual bool IsPlayerTimedOut(TPlayerID playerID);
    virtual float GetPlayerActivationTimeLeft(TPlayerID playerID); // seconds

    // ==== Ferries and joint ventures ====
    virtual TPlayer GetFerryOwner(const TFerryKey& line);
    virtual void SetFerryOwner(const TFerryKey& line, const TPlayer& owner);
    virtual bool IsFerryOwned(const TFerryKey& line);
    virtual bool IsFerryReserved(const TFerryKey& line);
    virtual bool IsFerryOwnedBy(const TPlayer& owner, const TFerryKey& line);
    virtual void SetOwnerFerryLine(const TPlayer& owner, const TFerryKey& line, bool value);
    virtual bool IsFerryReservedBy(TPlayerID playerID, const TFerryKey& line);
    virtual void SetFerryReserved(TPlayerID playerID, const TFerryKey& line, bool value);
    virtual bool HasPlayerFerry(TPlayerID playerID);
    virtual TIterator<TFerryKey> GetPlayerFerryLines(TPlayerID playerID);
    virtual TIterator<TFerryKey> GetPlayerFerryLinesAtPort(TPlayerID playerID, TTileID portTileID);
    virtual TIterator<TFerryKey> GetPlayerReservedFerryLines(TPlayerID playerID);
    virtual bool IsPlayerJointVenturePartner(TPlayerID playerID, TPlayerID otherID);
    virtual void SetPlayerJointVenturePartner(TPlayerID playerID, TPlayerID otherID, bool value);
    virtual int32_t GetPlayerJointVentureCount(TPlayerID playerID);
    virtual TIterator<TPlayerID> GetPlayerJointVenturePartners(TPlayerID playerID);

    // ==== Home towns ====
    virtual void LoadHomeTowns();
    virtual TIterator<TTerminal> GetHomeTownTerminals();
    virtual bool IsHomeTownTerminal(TTileID tileID);
    virtual void SetHomeTownTile(TTileID tileID, bool value);
    virtual bool GetTileLeaveInDifferentDirections(TTileID tileID);
    virtual void SetTileLeaveInDifferentDirections(TTileID tileID, bool value);
    virtual TIterator<TTrackSegment> GetHomeTownStartSegments(TPlayerID playerID);
    virtual bool CheckHomeTownSegment(const TPlayer& owner, const TTrackSegment& segment);
    virtual TTileID GetPlayerFirstTrackTile(TPlayerID playerID);
    virtual TIterator<TTileID> GetConnectedTownsByTurn();

    // ==== Costs, turn angles, leapfrog rules and neighbours ====
    virtual TMapTileFunction GetOnGetMapTile();
    virtual void SetOnGetMapTile(TMapTileFunction handler);
    virtual TTileID GetNeighbourTile(TTileID tileID, TMapDirection direction);
    virtual TMapDirection GetNeighbourDirection(TTileID tileID, TTileID neighbourID);
    virtual bool AreTilesAdjacent(TTileID tileA, TTileID tileB);
    virtual uint16_t GetTurnAngleAtTile(TTileID fromTileID, TTileID tileID, TTileID toTileID);
    virtual uint16_t GetTurnAngle(TMapDirection from, TMapDirection to);
    virtual int32_t GetLeapfrogCount();
    virtual int32_t GetLeapfrogLength();
    virtual double GetOperatingCost(TOperatingCostType type);
    virtual void SetOperatingCost(TOperatingCostType type, double value);
    virtual double GetBuildingCost(TTerrainType terrain);
    virtual void SetBuildingCost(TTerrainType terrain, double value);
    virtual double GetTerrainSetCost(TTerrainTypes terrain);
    virtual double GetSegmentTerrainCost(const TTrackSegment& segment);
    virtual double GetMinBuildingCost();
    virtual double GetMinOperatingCost();
    virtual bool IsTileEnterable(TTileID tileID);
    virtual bool IsTileEnterableFrom(TTileID tileID, TTrackDirection direction);
    virtual bool IsTileLeavable(TTileID tileID);
    virtual bool IsTileLeavableTo(TTileID tileID, TTrackDirection direction);

    // ==== Track order, ownership and segment operations ====
    virtual uint32_t GetSegmentChronology(const TPlayer& owner, const TTrackSegment& segment);
    virtual TTrackSegment GetOwnerFirstSegmentAtTile(const TPlayer& owner, TTileID tileID);
    virtual TTrackSegment GetOwnerLastSegmentAtTile(const TPlayer& owner, TTileID tileID);
    virtual TTrackSegment GetOwnerFirstInnerHeightSegmentAtTile(const TPlayer& owner, TTileID tileID,
                                                                TTrackHeight height);
    virtual TTrackSegment GetOwnerLastInnerHeightSegmentAtTile(const TPlayer& owner, TTileID tileID,
                                                               TTrackHeight height);
    virtual TTrackSegment GetLatestTrackSegment();
    virtual TTrackSegment GetTrackSegmentFromLatest(uint32_t index);
    virtual TPlayer GetLatestTrackOwner();
    virtual TPlayer GetTrackOwnerFromLatest(uint32_t index);
    virtual TPlayer GetTrackOwnerAtTileSide(TPlayerID playerID, TTileID tileID, TTrackDirection direction);
    virtual TPlayer GetTrackOwnerAtSegment(TPlayerID playerID, const TTrackSegment& segment);
    virtual uint32_t GetTrackRailNetworkID(const TPlayer& owner, TTileID tileID, TTrackDirection direction);
    virtual void SetTrackRailNetworkID(const TPlayer& owner, TTileID tileID, TTrackDirection direction,
                                       uint32_t networkID);
    virtual TIterator<TTrackSegment> GetPendingTrackSegments(const TPlayer& owner);
    virtual TIterator<TTileID> GetPendingTrackTiles(const TPlayer& owner);
    virtual uint32_t GetTrackSegmentTurn(const TPlayer& owner, const TTrackSegment& segment);
    virtual void SetTrackSegmentTurn(const TPlayer& owner, const TTrackSegment& segment, uint32_t turn);
    virtual uint32_t GetTileTrackTurn(const TPlayer& owner, TTileID tileID);
    virtual void SetTileTrackTurn(const TPlayer& owner, TTileID tileID, uint32_t turn);
    virtual TPlayer GetTrackOwner(uint32_t trackID);
    virtual TTrackSegment GetTrackSegment(uint32_t trackID);
    virtual TIterator<uint32_t> GetTrackIDsSince(TDateTime since);
    virtual bool IsTileBuilt(TTileID tileID);
    virtual bool IsSegmentBuilt(const TTrackSegment& segment);
    virtual bool HasJoinedTracksAtTile(TTileID tileID);
    virtual bool HasJoinedTracksAtTileEx(TTileID tileID, bool includeUnowned);
    virtual bool HasJoinedOwnerTrackAtTile(const TPlayer& owner, TTileID tileID);
    virtual bool HasJoinedOwnerTrackAtTileEx(const TPlayer& owner, TTileID tileID, const TPlayer& other);
    virtual bool IsOwnerFirstAtTile(const TPlayer& owner, TTileID tileID, TTrackHeight height);
    virtual bool IsOwnerFirstAtTileEx(const TPlayer& owner, TTileID tileID, const TPlayer& other,
                                      TTrackHeight height);
    virtual TTrackSegment CompleteSegment(const TTrackSegment& segment);
    virtual TTrackSegment MakeSegment(TTileID tileID, TTrackDirection direction);
    virtual bool AreSegmentsConnected(const TTrackSegment& earlier, const TTrackSegment& later);

    // ==== Session clients, player options and player flags ====
    virtual bool HasClient(TClientID clientID);
    virtual void SetClient(TClientID clientID, bool value);
    virtual TIterator<TClientID> GetClientIDs();
    virtual bool IsPlayerActive(TPlayerID playerID);
    virtual void SetPlayerActive(TPlayerID playerID, bool value);
    virtual bool IsPlayerAI(TPlayerID playerID);
    virtual void SetPlayerAI(TPlayerID playerID, bool value);
    virtual bool IsPlayerBusy(TPlayerID playerID);
    virtual void SetPlayerBusy(TPlayerID playerID, bool value);
    virtual TStringIterator GetPlayerOptionNames(TPlayerID playerID);
    virtual bool HasPlayerOption(TPlayerID playerID, std::string_view name);
    virtual std::string GetPlayerOptionString(TPlayerID playerID, std::string_view name);
    virtual void SetPlayerOptionString(TPlayerID playerID, std::string_view name, std::string_view value);
    virtual bool GetPlayerOptionBoolean(TPlayerID playerID, std::string_view name);
    virtual void SetPlayerOptionBoolean(TPlayerID playerID, std::string_view name, bool value);
    virtual int32_t GetPlayerOptionInteger(TPlayerID playerID, std::string_view name);
    virtual void SetPlayerOptionInteger(TPlayerID playerID, std::string_view name, int32_t value);
    virtual double GetPlayerOptionDouble(TPlayerID playerID, std::string_view name);
    virtual void SetPlayerOptionDouble(TPlayerID playerID, std::string_view name, double value);
    virtual std::string GetPlayerOptionsJSON(TPlayerID playerID);
    virtual void SetPlayerOptionsJSON(TPlayerID playerID, std::string_view text);
    virtual TStringIterator GetModifiedPlayerOptionNames(TPlayerID playerID, TDateTime since);

    // ==== Route searches: only the rules engine's session implements them; here they throw
    // "Abstract method called" ====
    virtual TIterator<TTrackSegment> FindTerminalRoute(const TTerminal& from, const TTerminal& to);
    virtual TTrackSegment GetTerminalRouteFirstSegment(const TTerminal& from, const TTerminal& to,
                                                       int32_t index);
    virtual TIterator<TTrackSegment> FindOwnerRoute(const TPlayer& owner, TTileID fromTile, TTileID toTile);
    virtual TTrackSegment GetOwnerRouteFirstSegment(const TPlayer& owner, TTileID fromTile, TTileID toTile,
                                                    int32_t index);
    virtual TIterator<TTrackSegment> FindPlayerRoute(const TPlayer& player, const TTerminal& from,
                                                     const TTerminal& to);
    virtual TTrackSegment GetPlayerRouteFirstSegment(const TPlayer& player, TTileID fromTile, TTileID toTile,
                                                     int32_t index);
    virtual double GetPlayerRouteCost(const TPlayer& player, const TTerminal& from, const TTerminal& to);
    virtual TIterator<TTileID> GetOwnerRouteTiles(const TPlayer& owner, TTileID tileID, uint32_t steps);
    virtual TIterator<TTileID> GetOwnerRouteTilesUnbounded(const TPlayer& owner, TTileID tileID,
                                                           uint32_t steps);
    virtual TIterator<TTrackSegment> FindOwnerPath(const TPlayer& owner, const TTrackSegment& start,
                                                   uint32_t steps);
    virtual TIterator<TTrackSegment> FindOwnerPathUnbounded(const TPlayer& owner, const TTrackSegment& start,
                                                            uint32_t steps);

protected:
    // For descendants and for operations that already hold the lock. None of these takes the lock:
    // hold Lock() while using them or what they return.
    TSessionLock& Lock() const { return lock_; }
    // The seated player, or null.
    TGamePlayer* FindPlayer(TPlayerID playerID) const;
    // The player's item at its train position plus the offset, of the first itemCount items; an offset
    // past the end gives the last of them.
    static TTrackSegment ItineraryItemFrom(const TGamePlayer& player, int32_t itemCount, int32_t offset);
    // Seats a player object of a descendant's own class; false (and the object dropped) for an id already
    // seated. Checks no limit and marks nothing: the caller decides both.
    bool AdoptPlayer(std::unique_ptr<TGamePlayer> player);
    TOptions& Rules() const { return *rules_; }
    TGameTrack& Track() const { return *track_; }
    // The caller may change them: the next load reads them from the rules again.
    THomeTowns& HomeTowns() const {
        ForgetHomeTownsSource();
        return *homeTowns_;
    }
    TDateTime Now() const { return NowUTC(clock_); }
    const TClock& Clock() const { return clock_; }
    // GetStepOperatingCost over the given readings of a segment's cost and of a cost class's cost, so that
    // a search can read them from its own memo.
    template <class FSegmentCost, class FClassCost>
    static double StepOperatingCost(const TTrackSegment& previous, const TTrackSegment& next,
                                    FSegmentCost segmentCost, FClassCost classCost) {
        if (next.Direction == tdNone) return 0.0;
        const double cost = segmentCost(next);
        if (previous.TileID != next.TileID || previous.Direction == tdNone) return cost;

        // Entry and exit half of a curved passage cost together at least twice the curve's cost; the exit
        // half carries the difference.
        double minimum = 0.0;
        switch (previous.CurveAngle(next)) {
        case 60:
        case -60:
            minimum = 2.0 * classCost(ocSlightCurve);
            break;
        case 120:
        case -120:
            minimum = 2.0 * classCost(ocSharpCurve);
            break;
        default:
            break;
        }
        const double entry = segmentCost(previous);
        // Written so that a NaN on either side yields the minimum.
        const double total = entry + cost > minimum ? entry + cost : minimum;
        return total - entry;
    }

private:
    // The member functions of this class live in several source files (GameSession*.cpp); all of them
    // use these fields directly, under lock_.
    using TPlayers = TLightUIntDictionary<std::unique_ptr<TGamePlayer>>;

    // Sets or clears one bit of the flag word without marking modified.
    void PutFlag(uint32_t flag, bool value);
    // The tile's neighbours from the handler; all 0 without one.
    TTileNeighbours NeighboursOf(TTileID tileID) const;
    // Under lock_: tell the player index, where there is one.
    void ReportSeated(const TGamePlayer& player, bool seated);
    void ReportHolder(TClientID from, TClientID to);

    mutable std::mutex useMutex_;
    std::condition_variable useReleased_;
    int32_t useCount_ = 0;
    mutable TSessionLock lock_;
    const TSessionID sessionID_;
    TClock clock_;
    std::string name_;
    TDateTime date_ = 0.0;      // UTC
    TDateTime startTime_ = 0.0; // UTC
    TGameStage gameStage_ = gsNone;
    bool running_ = false;
    TPlayers players_;
    TSessionPlayerIndex* playerIndex_ = nullptr; // not owned
    TGameMap* map_ = nullptr;                    // not owned: a usage reference is held on it
    int32_t tag_ = 0;
    uint32_t flags_ = 0;
    std::unique_ptr<TOptions> rules_;
    std::unique_ptr<TGameTrack> track_;
    TNeighbourFunction onGetNeighbourTiles_;
    TMapTileFunction onGetMapTile_;
    uint32_t raceCount_ = 0;
    uint32_t rounds_ = 0;
    // Building-stage totals under the total, operating-stage totals under the total with bit 7 set.
    std::map<uint8_t, uint32_t> diceStatistics_;
    TSessionFerries ferries_;
    std::unique_ptr<THomeTowns> homeTowns_;
    // The player count and rule texts the home towns were last loaded from, while nothing else has
    // changed them since (per-count rule set, its text, the general rule's text). Under homeTownsLock_, a
    // leaf lock: readers of the session load the home towns side by side.
    using THomeTownsSource = std::tuple<uint32_t, bool, std::string, std::string>;
    mutable std::mutex homeTownsLock_;
    mutable std::optional<THomeTownsSource> homeTownsSource_;
    void ForgetHomeTownsSource() const;
    std::set<TClientID> clients_;
    TRandomSource* randomSource_ = nullptr; // the source to bind; never null
    TRandomSource* random_ = nullptr;       // the bound source; null until InitRandom
};

// Holds one use reference on a session and returns it when it goes out of scope. Move-only.
class TSessionUseReference {
public:
    TSessionUseReference() = default;
    // Takes a new reference on the session (none when it is null).
    explicit TSessionUseReference(TGameSession* session);
    // Takes over a reference that the caller has already begun.
    static TSessionUseReference Adopt(TGameSession* session);
    ~TSessionUseReference();

    TSessionUseReference(TSessionUseReference&& other) noexcept;
    TSessionUseReference& operator=(TSessionUseReference&& other) noexcept;
    TSessionUseReference(const TSessionUseReference&) = delete;
    TSessionUseReference& operator=(const TSessionUseReference&) = delete;

    TGameSession* Get() const { return session_; }
    TGameSession* operator->() const { return session_; }
    TGameSession& operator*() const { return *session_; }
    explicit operator bool() const { return session_ != nullptr; }
    // Returns the reference now; afterwards this holds none.
    void Release();

private:
    TGameSession* session_ = nullptr;
};

} // namespace tolvane
