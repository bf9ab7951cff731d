#pragma once
// The server's model root: applies the rules of each session's engine to the operations that name it.

#include "engine/GameEngine.h"
#include "model/TolvaneData.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tolvane {

// A build path: pairs of tile sides, one pair per crossed edge (the side left, then the facing side
// entered). The item at an even position is built outbound, at an odd position inbound.
using TBuildPath = std::vector<TTileSegment>;

// What building one tile side took from one player (negative amounts: what it gave the player).
struct TSideCharge {
    TPlayerID PlayerID = 0;
    double Allowance = 0.0;
    double Credit = 0.0;
    friend bool operator==(const TSideCharge&, const TSideCharge&) = default;
};

// Every operation that names a session holds a use reference on it for its whole run; for a missing
// session it changes nothing and answers the neutral value (False, 0, an empty list, the empty owner or
// segment). The operations that settle money or change the stage (SetSessionRunning, SetPlayerRacing,
// ChargeBuiltSegment, RefundRemovedSegment, CompleteFerryLine) also hold the model lock.
//
// Path costs are handed out as integers: the sum rounded half to even, an impossible (infinite) sum as
// the session rule Infinity. A missing path (null) costs Infinity, an empty one 0.
class TTolvaneEngine : public TTolvaneData {
public:
    // Sessions created here draw from the random source (null: the system's) and read the clock (empty:
    // the system clock); the source must outlive the model.
    explicit TTolvaneEngine(TRandomSource* randomSource = nullptr, TClock clock = {});
    ~TTolvaneEngine() override;

    // True files a new engine session under the id, unless one exists.
    void DoSetSessionExists(TSessionID sessionID, bool value) override;

    // Starting puts a session without a stage into the building stage and, unless a turn is under way,
    // passes on the stages whose end condition already holds; a turn under way goes on as it stood, and its
    // end weighs the stage. Stopping keeps the stage and the turn.
    void SetSessionRunning(TSessionID sessionID, bool value) override;
    // A terminal given by number only, or by tile only, is completed from the map first.
    void SetPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID, const TTerminal& terminal) override;
    void SetPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID, const TTerminal& terminal) override;
    // True draws the terminals that are not yet set and starts the players racing.
    void SetPlayerRacing(TSessionID sessionID, TPlayerID playerID, bool value) override;
    // Deactivating a player in a race keeps no more motion allowance than its next two steps cost.
    void SetPlayerActive(TSessionID sessionID, TPlayerID playerID, bool value) override;
    // Counted back from the most recent track; both halves of one side count as one position.
    TTileSegment GetTrackSegmentAt(TSessionID sessionID, uint32_t index) override;
    TPlayer GetTrackOwnerAt(TSessionID sessionID, uint32_t index) override;

    virtual void RollDice(TSessionID sessionID, TPlayerID playerID);
    // Ends the player's turn as DONE ends it: deactivated (a held player closes its turn: the roll goes, the
    // allowances keep what the rules save), then the building stage or the game ends where its condition
    // holds. The caller chooses who is on turn next (UpdateActivePlayer).
    void EndPlayerTurn(TSessionID sessionID, TPlayerID playerID);
    // The active player after the draw; 0 when nobody can take a turn.
    virtual TPlayerID UpdateActivePlayer(TSessionID sessionID);
    virtual bool CanEndBuildingStage(TSessionID sessionID);
    virtual bool IsGameOver(TSessionID sessionID);
    virtual uint32_t GetPlayerTerminalUse(TSessionID sessionID, TPlayerID playerID,
                                          const TTerminal& terminal);
    virtual int32_t CountTileTerminals(TSessionID sessionID, TTileID tileID);
    virtual int32_t CountNumberTerminals(TSessionID sessionID, TTileNumber number);
    // Some pair of start and end tiles is joined by built track, and every joined pair is at least
    // MinRouteLength tiles apart.
    virtual bool IsRouteLongEnough(TSessionID sessionID, TPlayerID playerID, const TTerminal& start,
                                   const TTerminal& end);
    // Some race can be drawn for the player: two terminals its draw can give (its start, where the rules
    // fix it) are joined by a route long enough. Without one, and nothing left to build, no race can ever
    // run for it.
    virtual bool IsRacePossible(TSessionID sessionID, TPlayerID playerID);
    // The run of the player's train to the tile, priced as its moves are charged (TGameEngine's).
    virtual TGameEngine::TTrainRun GetPlayerTrainRun(TSessionID sessionID, TPlayerID playerID,
                                                     TTileID tileID);
    // Uses per player (start and end together); 0.0 for a session without players.
    virtual double GetTerminalUse(TSessionID sessionID, const TTerminal& terminal);
    virtual double GetTileTerminalUse(TSessionID sessionID, TTileID tileID);
    virtual double GetNumberTerminalUse(TSessionID sessionID, TTileNumber number);
    virtual TIterator<TTileIDPair> GetLeapfrogs(TSessionID sessionID, TPlayerID playerID);
    virtual TIterator<TTileIDPair> GetLeaps(TSessionID sessionID, TPlayerID playerID, TPlayerID otherID);
    virtual bool HasRoute(TSessionID sessionID, TTileID fromTile, TTileID toTile);
    virtual TIterator<TTileID> GetDeadEnds(TSessionID sessionID, TPlayerID playerID);

    // ==== Building and removing track, with its charges and refunds
    // Builds (settling allowance, town bonus and interconnection) or removes (giving back what the
    // charge took) the player's track on the tile side; a ferry-line side is claimed instead of built.
    void SetPlayerTrackBuilt(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                             TTrackDirection direction, bool built) override;
    // The interconnection is priced on the track as it stands before the side is built, as the build's
    // quote prices it; what each player paid, and the town bonus the side earned, is kept as the side's
    // charge.
    virtual void ChargeBuiltSegment(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                    TTrackDirection direction);
    // Gives each player back the side's charge, however the track around it has changed since. A town
    // bonus the side carried stays with its owner while the owner has other track on the town, else it
    // goes on to the earliest track left there. A side without a charge (from a game saved before charges
    // were kept) gives back what the charge's formulas make of the track as it stands before the removal.
    // The session's lines that no longer hold are dropped (TGameEngine::DropLinesThatNoLongerHold): after a
    // command that changes ventures or rules, once all its changes are made.
    void DropLinesThatNoLongerHold(TSessionID sessionID);
    virtual void RefundRemovedSegment(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                      TTrackDirection direction);
    // The charge kept for the owner's built side of the tile, until the side is removed; nullopt forgets
    // it. Nothing is kept for a side the owner has not built.
    void SetSideCharge(TSessionID sessionID, const TPlayer& owner, TTileID tileID, TMapDirection side,
                       std::optional<std::vector<TSideCharge>> charge);
    std::optional<std::vector<TSideCharge>> GetSideCharge(TSessionID sessionID, const TPlayer& owner,
                                                          TTileID tileID, TMapDirection side);
    struct TKeptCharge {
        TPlayer Owner;
        TTileID TileID = 0;
        TMapDirection Side = mdNone;
        TTileID Neighbour = 0; // across Side
        std::vector<TSideCharge> Charge;
    };
    // Every charge kept for the session's sides, as a save writes them.
    std::vector<TKeptCharge> GetSideCharges(TSessionID sessionID);
    // The group that will own a segment the player builds: the player with a mutual partner whose track
    // both reach there, else the player alone.
    virtual TPlayer GetSegmentOperator(TSessionID sessionID, TPlayerID playerID,
                                       const TTrackSegment& segment);
    virtual TPlayer GetSegmentOperatorAt(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                         TTrackDirection direction);
    // The group whose allowance and credit pay for a build that starts on the tile.
    virtual TPlayer GetBuilder(TSessionID sessionID, TPlayerID playerID, TTileID tileID);

    // ==== Ferry lines in building
    // True when a line through the side is reserved by the player afterwards (the side is then pending).
    // Throws the session's ferry-limit messages.
    virtual bool ClaimFerryLine(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                TTrackDirection direction);
    // After an inbound half on a port side: buys the reserved line ending there and drops the others.
    virtual void CompleteFerryLine(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                   TTrackDirection direction);
    // True makes the player the owner of the line and builds it, False gives it up and removes it.
    void ReleaseFerry(TSessionID sessionID, TPlayerID playerID, const TFerryKey& line, bool value) override;
    // Continues a path that ends in a free ferry line as far as every free line through it agrees.
    virtual void ResolveFerryCrossings(TSessionID sessionID, TBuildPath& path);

    // ==== Build targets, build paths and their costs
    virtual TIterator<TTileID> GetReachableTiles(TSessionID sessionID, TTileID tileID, double budget);
    virtual TIterator<TTileID> GetBuildTargetsFrom(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    virtual TIterator<TTileID> GetBuildTargets(TSessionID sessionID, TPlayerID playerID);
    virtual TIterator<TTileSegment> FindBuildPath(TSessionID sessionID, const TPlayer& builder,
                                                  TTileID fromTile, TTileID toTile);
    // The cheapest buildable path between the tiles, not just the facing sides of two neighbours.
    TIterator<TTileSegment> GetSidesBetween(TSessionID sessionID, TTileID tileA, TTileID tileB) override;
    virtual TIterator<TTileSegment> FindBuildPathTiles(TSessionID sessionID, TPlayerID playerID);
    // Why the build refuses a path, in the order it checks: fewer than two sides, a start the rules do not
    // allow there, a price the rule Infinity calls impossible, more than the builder's allowance, more owed
    // to other players than the builder's credit, or a ferry line it may not reserve or cannot pay for.
    enum TBuildRefusal {
        brNone,
        brTooShort,
        brNotPossible,
        brFerry,
        brNotAllowed,
        brOverAllowance,
        brOverCredit,
    };
    // The build's verdict on a path with the prices it weighs, whole numbers as they are compared. The
    // build command and the choice of a path for a player who names no target both go by it.
    struct TBuildAdmission {
        TBuildRefusal Refusal = brNone;
        int32_t Cost = 0;
        int32_t Interconnection = 0;
        TPlayer Builder;       // who pays
        int32_t Allowance = 0; // the builder's
        int32_t Credit = 0;    // the builder's; a debt counts as none
        int32_t Ferry = 0;     // what the ferry lines the build buys cost
        std::string Reason;    // of a brFerry: the refusal the reservation would raise
    };
    virtual TBuildAdmission AdmitBuildPath(TSessionID sessionID, TPlayerID playerID, const TBuildPath& path);
    virtual bool IsBuildPathPossible(TSessionID sessionID, TPlayerID playerID, const TBuildPath* path);
    // The same for the sides of the path from the index on, as a path grows piece by piece (its start is
    // weighed with its first piece): a side that fails here fails the whole path.
    bool IsBuildPathPossibleFrom(TSessionID sessionID, TPlayerID playerID, const TBuildPath& path,
                                 size_t from);
    virtual int32_t GetPathBuildingCost(TSessionID sessionID, TPlayerID playerID, const TBuildPath* path);
    virtual int32_t GetSegmentInterconnectionCosts(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                                   TTrackDirection direction);
    virtual int32_t GetPathInterconnectionCost(TSessionID sessionID, TPlayerID playerID,
                                               const TBuildPath* path);
    virtual int32_t GetSegmentInterconnectionCost(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                                  TTrackDirection direction, TPlayerID ownerID);
    virtual int32_t GetInterconnectionCostByOwner(TSessionID sessionID, TPlayerID playerID,
                                                  const TBuildPath* path, TPlayerID ownerID);
    // What removing the path gives back to the building allowance.
    virtual int32_t GetRemovalRefund(TSessionID sessionID, const TBuildPath* path);
    // Builds the path side by side as the build command does, each side charged what the path's quote
    // (GetPathInterconnectionCost) named for it.
    virtual void BuildPlayerPath(TSessionID sessionID, TPlayerID playerID, const TBuildPath& path);
    // Removes the player's track along the path, each side once, and answers what the removal gave back
    // to the building allowances: the charges kept for the sides, not today's prices.
    virtual int32_t RemovePlayerPath(TSessionID sessionID, TPlayerID playerID, const TBuildPath& path);
    virtual bool IsLeapfrogTarget(TSessionID sessionID, TPlayerID playerID, TTileID tileID);

protected:
    // The engine alone has no log channel; the server gives it one.
    virtual void Log(std::string_view message);
    // Files the session with this model's neighbour and tile-position functions; false when the id is
    // taken (the session is dropped).
    bool AddEngineSession(std::unique_ptr<TGameEngine> session);

    // Runs fn on the session's engine under a use reference; `missing` when there is none.
    template <class R, class F>
    R WithEngine(TSessionID sessionID, R missing, F fn) {
        TSessionUseReference session = FindSession(sessionID);
        auto* engine = dynamic_cast<TGameEngine*>(session.Get());
        if (engine == nullptr) return missing;
        return fn(*engine);
    }
    template <class F>
    void WithEngine(TSessionID sessionID, F fn) {
        TSessionUseReference session = FindSession(sessionID);
        if (auto* engine = dynamic_cast<TGameEngine*>(session.Get())) fn(*engine);
    }

private:
    // The integer form of a cost sum for the session.
    static int32_t CostToInteger(TGameEngine& engine, double cost);
    // Builds or removes the path's sides in its order: outbound at even positions, inbound at odd ones.
    void SetPlayerPathBuilt(TSessionID sessionID, TPlayerID playerID, const TBuildPath& path, bool value);
    // The track segment of path item i: outbound at even positions, inbound at odd ones.
    static TTrackSegment PathSegment(TGameEngine& engine, const TBuildPath& path, size_t index);
    using TSegmentCost = std::function<double(TGameEngine&, const TPlayer&, const TTrackSegment&)>;
    // The path's interconnection cost summed by cost; skipOwned leaves out segments the builder owns.
    int32_t SumPathInterconnection(TSessionID sessionID, TPlayerID playerID, const TBuildPath* path,
                                   bool skipOwned, const TSegmentCost& cost);
    // The same checks and prices on a session at hand, for use inside its own searches: looking the session
    // up there would take the model's lock after the session's.
    static TPlayer BuilderOn(TGameEngine& engine, TPlayerID playerID, TTileID tileID);
    // The group that will own the segment the player builds, as the track stands. previous names the group
    // that builds the item just before it in the same build (empty: none, or nothing built there), whose
    // centre height is previousHeight.
    static TPlayer OperatorOn(TGameEngine& engine, TPlayerID playerID, const TTrackSegment& segment,
                              const TPlayer& previous, TTrackHeight previousHeight);
    static bool BuildPathPossibleOn(TGameEngine& engine, TPlayerID playerID, const TBuildPath& path,
                                    size_t from = 0);
    static TBuildAdmission AdmitBuildPathOn(TGameEngine& engine, TPlayerID playerID, const TBuildPath& path);
    // first: the index of the first item that names each item's side (a side named again is stored as then).
    static std::vector<bool> PathSidesStored(TGameEngine& engine, TPlayerID playerID, const TBuildPath& path,
                                             const std::vector<size_t>& first);
    static int32_t PathBuildingCostOn(TGameEngine& engine, TPlayerID playerID, const TBuildPath& path);
    static int32_t PathInterconnectionOn(TGameEngine& engine, TPlayerID playerID, const TBuildPath& path,
                                         bool skipOwned, const TSegmentCost& cost);
    // What a build of the path charges for each side it stores, as it will charge it: the group that pays
    // and what it pays each other player, priced on the track before the build.
    struct TPlannedSide {
        TTrackSegment Segment;
        TPlayer Payer;
        std::vector<std::pair<TPlayerID, double>> Payments;
    };
    // With a plan, the sum is that of the plan's payments, which it records.
    static double PathInterconnectionSumOn(TGameEngine& engine, TPlayerID playerID, const TBuildPath& path,
                                           bool skipOwned, const TSegmentCost& cost,
                                           std::vector<TPlannedSide>* plan = nullptr);
    static std::vector<TPlannedSide> PlanPathInterconnectionOn(TGameEngine& engine, TPlayerID playerID,
                                                               const TBuildPath& path);
    // The quote of the build: the sum of its plan.
    static double PlannedInterconnectionOn(TGameEngine& engine, TPlayerID playerID, const TBuildPath& path);
    struct TFerryPurchases {
        double Price = 0.0;
        std::optional<std::string> Refusal; // the first reservation the build would be refused
    };
    // The ferry lines the build of the path reserves and buys, side by side as the build claims them.
    static TFerryPurchases FerryPurchasesOn(TGameEngine& engine, TPlayerID playerID, const TBuildPath& path);

    using TTerminalTest = std::function<bool(const TTerminal&)>;

    // The terminal's use (start and end) summed over the players.
    double SumTerminalUse(TGameEngine& engine, const TTerminal& terminal);
    // Over the map's town terminals that pass the test: their number, their use per player.
    int32_t CountTownTerminals(TSessionID sessionID, const TTerminalTest& test);
    double GetTownTerminalsUse(TSessionID sessionID, const TTerminalTest& test);
    // The terminal completed from the map (for a tile only, by the player's start or end uses); none when
    // nothing is to be stored.
    std::optional<TTerminal> CompleteTerminal(TGameEngine& engine, TPlayerID playerID,
                                              const TTerminal& terminal, bool start);
    void SetPlayerTerminal(TSessionID sessionID, TPlayerID playerID, const TTerminal& terminal, bool start);
    using TTerminalPair = std::pair<TTerminal, TTerminal>;
    // The pairs a draw can give whose route is long enough, among the terminals the player has used least
    // that give any (a given start or end stays as it is); with firstOnly at most one, from every terminal.
    std::vector<TTerminalPair> RaceablePairs(TGameEngine& engine, TPlayerID playerID,
                                             const std::optional<TTerminal>& start, bool specialEnd,
                                             const std::optional<TTerminal>& end, bool firstOnly);
    // Some start the race can have (any town when the start is still to be drawn) is joined by built
    // track to a special destination far enough for a race.
    bool CanReachSpecialDestination(TSessionID sessionID, TGameEngine& engine, const TTerminal& start);

    // A charge belongs to the side's outbound item with the chronology it is filed under: a side built
    // anew gets a new number, so a charge never outlives its track.
    static uint32_t SideChronology(TGameEngine& engine, const TPlayer& owner, TTileID tileID,
                                   TMapDirection side);
    // The tile of the player's first track: as kept, else (a game loaded from a save) where the player's
    // earliest track lies, which is kept from then on; 0 while the player has no track.
    TTileID FirstTileOf(TGameEngine& engine, TSessionID sessionID, TPlayerID playerID);
    // Hands the bonus of the town that the owner's removed side carried to the side that carries it now:
    // the owner's own track left on the town first, then a partner's, then the earliest left there. The
    // bonus is kept as that side's charge; where only track without a charge is left, the owner of the
    // earliest receives it, and with no track left nobody does.
    void PassOnTownBonus(TGameEngine& engine, TSessionID sessionID, const TPlayer& owner, TTileID town,
                         double bonus);

    TRandomSource* randomSource_;
    TClock clock_;
    std::map<std::pair<TSessionID, uint32_t>, TKeptCharge> sideCharges_; // under the model lock
    // The tile of each player's first track, which earns no town bonus, kept while the player has track
    // when that track goes: built again it would earn one. Under the model lock.
    std::map<std::pair<TSessionID, TPlayerID>, TTileID> firstTiles_;
    struct TPlannedCharge {
        TPlayer Payer;
        std::vector<std::pair<TPlayerID, double>> Payments;
    };
    // The sides of the path a build is building, with what its quote named for each; under the model lock
    // and only while the build runs.
    std::map<std::tuple<TSessionID, TTileID, TTrackDirection>, TPlannedCharge> plannedCharges_;
};

} // namespace tolvane
