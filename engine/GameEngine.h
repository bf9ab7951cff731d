#pragma once
// The rules of one game session: stages, turns, dice, races, terminals and the rules that reach other
// objects.

#include "model/GameSession.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvane {

// Every operation holds the session's re-entrant lock for its whole run; the operations call each other
// (and the session's accessors) while they hold it. A refused action (rolling twice, acting out of turn,
// a stage change in the wrong stage) is ignored without an error.
//
// The member functions live in several source files (GameEngine*.cpp), one per family of rules.
class TGameEngine : public TGameSession {
public:
    explicit TGameEngine(TSessionID sessionID, TRandomSource* randomSource = nullptr, TClock clock = {});
    ~TGameEngine() override;

    // ==== Stages, turns and dice
    // The active player (the lowest id when several are), else one drawn from the candidates; 0 when
    // nobody can take a turn.
    TPlayerID SelectActivePlayers();
    // The players among whom the next active player is drawn, ascending.
    TIterator<TPlayerID> CollectTurnCandidates();
    virtual void RollDice(TPlayerID playerID);
    // One roll from the stage's list of die faces; throws "No die faces defined." for an empty list.
    void RollBuildingDice(TPlayerID playerID);
    void RollOperatingDice(TPlayerID playerID);
    virtual void BeginTurn(TPlayerID playerID);
    virtual void EndTurn(TPlayerID playerID);
    virtual void StartNextRound();
    virtual void AssignClient(TPlayerID playerID, TClientID clientID);

    void SetRounds(uint32_t value) override;
    void SetPlayerActive(TPlayerID playerID, bool value) override;
    void SetPlayerTurnStarted(TPlayerID playerID, bool value) override;
    void SetPlayerTurnFinished(TPlayerID playerID, bool value) override;
    bool CanPlayerTakeTurn(TPlayerID playerID) override;
    void SetBuildingStage(bool value) override;
    void SetOperatingStage(bool value) override;
    void SetFinished(bool value) override;
    void SetInitialCredit(double value) override;
    void SetPlayerDice(TPlayerID playerID, uint32_t total) override;
    bool CanPlayerRollDice(TPlayerID playerID) override;
    bool CanPlayerBuild(TPlayerID playerID) override;
    bool CanPlayerEndTurn(TPlayerID playerID) override;
    bool CanPlayerChooseTerminal(TPlayerID playerID) override;
    bool CanPlayerSetItinerary(TPlayerID playerID) override;
    bool CanPlayerMove(TPlayerID playerID) override;
    void SetPlayerJointVenturePartner(TPlayerID playerID, TPlayerID otherID, bool value) override;
    void SetMap(TGameMap* map) override;

    // ==== Races, itineraries and player groups. A group is the player alone (A = B) or with one partner.
    virtual void ResetRaceState();
    virtual void ShareRaceBonus();
    virtual void PayTrackFees();
    virtual TPlayer GetPlayerGroup(TPlayerID playerID);
    virtual TPlayer GetJointVentureGroup(TPlayerID playerID);
    virtual TPlayer GetPositionGroup(TPlayerID playerID);
    // One player's move along its itinerary, paid from its motion allowance.
    void MovePlayerTrain(TPlayerID playerID, const TTrackSegment& target);

    void SetPlayerStartTerminal(TPlayerID playerID, const TTerminal& value) override;
    void SetPlayerEndTerminal(TPlayerID playerID, const TTerminal& value) override;
    uint32_t GetPlayerStartTerminalFrequency(TPlayerID playerID, const TTerminal& terminal) override;
    void SetPlayerStartTerminalFrequency(TPlayerID playerID, const TTerminal& terminal,
                                         uint32_t count) override;
    uint32_t GetPlayerEndTerminalFrequency(TPlayerID playerID, const TTerminal& terminal) override;
    void SetPlayerEndTerminalFrequency(TPlayerID playerID, const TTerminal& terminal,
                                       uint32_t count) override;
    void SetPlayerRacing(TPlayerID playerID, bool value) override;
    void SetPlayerItineraryItem(TPlayerID playerID, int32_t index, const TTrackSegment& segment) override;
    void SetPlayerItineraryCount(TPlayerID playerID, int32_t count) override;
    bool IsPlayerItineraryValid(TPlayerID playerID) override;
    TPlayer GetPlayerItineraryOwner(TPlayerID playerID, uint32_t index) override;
    TTrackSegment GetPlayerTrainItem(TPlayerID playerID) override;
    void ResetPlayerTrainPosition(TPlayerID playerID, const TTrackSegment& target) override;
    void SetRaceStarted(bool value) override;
    bool CheckRaceEnd() override;
    void FinishAllRaces(bool value) override;
    void CompletePlayerRace(TPlayerID playerID, bool value) override;
    double AwardRaceResult(TPlayerID playerID) override;

    // ==== Terminal draws. A draw from an empty set gives the empty terminal (tnNone).
    virtual TTerminal ChooseTown();
    virtual TTerminal ChooseSpecialDestination();
    virtual TTerminal ChooseTerminal(TPlayerID playerID);
    virtual TTerminal ChooseStartTerminal(TPlayerID playerID);
    virtual TTerminal ChooseEndTerminal(TPlayerID playerID);
    virtual TTileNumber ChooseSpecialTransport(TPlayerID playerID);

    // ==== A player's temporary holdings: nothing to release until ferries are reserved in building.
    virtual void ReleasePlayerHoldings(TPlayerID playerID);

    // ==== Rule change handlers, track owners and route tests
    virtual void RegisterRuleHandlers();
    virtual void OnRegularOperatingCostChanged();
    virtual void OnUphillOperatingCostChanged();
    virtual void OnTunnelOperatingCostChanged();
    virtual void OnSlightCurveOperatingCostChanged();
    virtual void OnSharpCurveOperatingCostChanged();
    virtual void OnFerryOperatingCostChanged();
    virtual void OnFerryLoadOperatingCostChanged();
    virtual void OnFerryUnloadOperatingCostChanged();
    virtual void OnEnablePrebuiltTracksChanged();
    virtual void OnHomeTownsChanged();
    // Built track joins the two tiles (for the owner: over any track, between tiles the owner has built
    // on). The search over track comes with the path searches; until then these throw
    // "Abstract method called".
    virtual bool HasRoute(TTileID fromTile, TTileID toTile);
    virtual bool HasOwnerRoute(const TPlayer& owner, TTileID fromTile, TTileID toTile);

    // A value made of the single character NUL stands for the rule's default.
    void SetRuleString(std::string_view name, std::string_view value) override;
    // An empty list of die faces is ignored: no roll could be made from it.
    void SetRuleIntegerArray(std::string_view name, const std::vector<int32_t>& value) override;
    // Independent lists without the empty owner.
    TIterator<TPlayerID> GetTrackOwnerIDsAtTileSide(TTileID tileID, TTrackDirection direction) override;
    TIterator<TPlayerID> GetTrackOwnerIDsAtTile(TTileID tileID) override;
    TIterator<TPlayer> GetTrackOwnersAtTileSide(TTileID tileID, TTrackDirection direction) override;

    // ==== Leapfrogs and dead ends: none until those rules are built.
    virtual TIterator<TTileIDPair> GetLeapfrogs(const TPlayer& owner);
    virtual TIterator<TTileIDPair> GetLeaps(const TPlayer& owner, const TPlayer& other);
    virtual TIterator<TTileID> GetDeadEnds(const TPlayer& owner);

protected:
    // The building-stage roll all players share in this round under SingleDiceRollForAllPlayers: die i
    // in bits 4i .. 4i + 3; 0 while nobody has rolled.
    uint32_t GetSharedRoll() const { return sharedRoll_; }

    // The last rail-network number given out; never reset, so every numbering takes fresh numbers.
    uint32_t railNetworkCounter_ = 0;

private:
    // Stores the rule as the operating cost of the class; withCrossing adds the ferry crossing's cost.
    void ApplyOperatingCost(TOperatingCostType type, std::string_view rule, bool withCrossing = false);
    void ApplyOperatingCosts();
    // The stage has not begun: none of the three stages holds.
    bool IsBeforeStages();
    void SetTerminalForAll(const TTerminal& value, bool start);
    // One roll from the named list of faces.
    void RollFromFaces(TPlayerID playerID, std::string_view rule);
    // The ids of the session's players now, so that a loop survives a new round started inside it.
    std::vector<TPlayerID> PlayerIDs();

    uint32_t sharedRoll_ = 0;
};

} // namespace tolvane
