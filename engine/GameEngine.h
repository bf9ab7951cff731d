#pragma once
// The rules of one game session: stages, turns, dice, races, terminals and the rules that reach other
// objects.

#include "engine/AStar.h"
#include "model/GameSession.h"

#include <array>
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
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tolvane {

// Every operation holds the session's re-entrant lock for its whole run; the operations call each other
// (and the session's accessors) while they hold it. A refused action (rolling twice, acting out of turn,
// a stage change in the wrong stage) is ignored without an error.
//
// The member functions live in several source files (GameEngine*.cpp), one per family of rules.
class TGameEngine : public TGameSession {
public:
    // The parameters of one search over track segments, handed to every callback. Every cost term is
    // multiplied by its weight (see Weighted).
    struct TRouteHelper {
        double MinBuildingCost = 0.0;  // scales the estimate of building searches
        double MinOperatingCost = 0.0; // scales the estimate of route searches
        TPlayer Player;                // the builder or traveller; empty for searches without one
        double WeightBuilding = 0.0;
        double WeightInterconnect = 0.0; // also weighs the fee for foreign track in route searches
        double WeightOperating = 0.0;
        std::vector<TTileID> Goals;
        // What the estimate needs, filled by the search that assigns one: a lower bound of the cost of
        // any one half-track (0: no estimate), the distance between the centres of adjacent tiles, and
        // the centres of the goal tiles.
        double EstimateStep = 0.0;
        double CrossingLength = 0.0;
        std::vector<TPointF> GoalPositions;
        TMapTileFunction TilePosition;
    };
    using TSegmentSearch = TAStar<TTrackSegment, TRouteHelper>;
    // The size of a tile as the model root measures it (centre distance of neighbours over sqrt 3).
    using TTileSizeFunction = std::function<double()>;

    // W(value, weight): an infinite weight gives 0 for a zero value and +Inf otherwise; a zero weight
    // gives 0 (also for an infinite value); else the product. |value| <= 1E-12 counts as zero.
    static double Weighted(double value, double weight);
    // The player options that weigh the searches' costs.
    static bool IsWeightOption(std::string_view name);

    // The most players a game seats: the home-town tables and the client's player rows go to six. A
    // larger "MaxPlayers" rule reads as this.
    static constexpr int32_t MaxSeats = 6;

    explicit TGameEngine(TSessionID sessionID, TRandomSource* randomSource = nullptr, TClock clock = {});
    ~TGameEngine() override;

    // The bytes of the search memo this session keeps between its searches (0: none), and of those all
    // sessions keep together.
    size_t KeptSearchMemoBytes() const;
    static size_t AllKeptSearchMemoBytes();
    // The most all kept memos may hold together (kMaxKeptSearchMemoBytes); smaller in tests.
    static void SetMaxKeptSearchMemoBytes(size_t bytes);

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
    // What the close of a turn settles of a race: its end, the bonus and the fees once every train has
    // arrived, and the race state once nobody has anything left to build.
    void SettleRace();
    // Whether a client holds any player of the session.
    bool HasConnectedPlayer();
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
    // Drops every line that no longer holds (track under it removed, a venture left, a rule changed), decided
    // or only chosen, as a look at it would: at the change that breaks it, so that questions, a save and a
    // restart all find the race as it goes on. A line dropped takes from the others the track it lent them,
    // so another may break in turn.
    void DropLinesThatNoLongerHold();
    virtual void ShareRaceBonus();
    virtual void PayTrackFees();
    virtual TPlayer GetPlayerGroup(TPlayerID playerID);
    virtual TPlayer GetJointVentureGroup(TPlayerID playerID);
    virtual TPlayer GetPositionGroup(TPlayerID playerID);
    // One player's move along its itinerary, paid from its motion allowance.
    void MovePlayerTrain(TPlayerID playerID, const TTrackSegment& target);
    // A run of the player's train to a tile, one tile at a time as the move commands take it: how many
    // tiles it runs until it first stands on the tile (0 when the tile lies nowhere ahead), and what those
    // moves are charged together, each rounded as it is charged (+infinity when one can never be paid).
    struct TTrainRun {
        int32_t Tiles = 0;
        double Cost = 0.0;
    };
    TTrainRun GetPlayerTrainRun(TPlayerID playerID, TTileID tileID);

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
    // Counts by the owner each step has, recorded or looked up, as the fees are charged.
    int32_t CountStepsOwnedBy(TPlayerID playerID, TPlayerID ownerID) override;
    void SetStepsOnTrackOf(TPlayerID playerID, TPlayerID ownerID, int32_t count) override;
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
    // A terminal a draw can give, with the use count by which EqualTerminalDistribution ranks it (0 for
    // every one without that rule).
    struct TTerminalUse {
        TTerminal Terminal;
        uint64_t Uses = 0;
    };
    // Every terminal the player's draw can give, town terminals or special destinations, least used
    // first; the numbers no place of the map carries are left out, as no race can run to them.
    std::vector<TTerminalUse> GetTerminalCandidates(TPlayerID playerID, bool specialDestinations);
    // EnableSpecialTransports with a positive SpecialTransport: every SpecialTransport-th race runs to a
    // special destination.
    bool AreSpecialTransportsOn();
    // The race about to start is one of those (counted from 1).
    bool IsSpecialTransportDue();

    // ==== Ferries and a player's temporary holdings
    // Buying charges PurchaseFerry and marks the owner's track on the line with the ferry cost classes;
    // giving the line back refunds the price and keeps the marks.
    void SetOwnerFerryLine(const TPlayer& owner, const TFerryKey& line, bool value) override;
    // The tile sides that every line the player has reserved begins with.
    virtual TIterator<TTileSegment> GetFerrySegments(TPlayerID playerID);
    // At the end of a turn: no planned track and no ferry reservation survives.
    virtual void ReleasePlayerHoldings(TPlayerID playerID);

    // ==== Building allowance, building and interconnection costs
    // Never stores a negative allowance.
    void SetPlayerBuildingAllowance(TPlayerID playerID, double value) override;
    // A joint venture of mutual partners spends (A + B) x JointVentureBuildingRatio.
    double GetOwnerBuildingAllowance(const TPlayer& owner) override;
    void SetOwnerBuildingAllowance(const TPlayer& owner, double value) override;
    virtual double GetSegmentBuildingCost(const TPlayer& owner, const TTrackSegment& segment);
    // What the builder owes ownerID for building the segment.
    virtual double GetInterconnectionCost(const TPlayer& builder, const TTrackSegment& segment,
                                          TPlayerID ownerID);
    virtual double GetInterconnectionCosts(const TPlayer& builder, const TTrackSegment& segment);
    // Who holds the connection bonus of each town as the built track stands: the owner of the town's
    // earliest track, unless the town carries the earliest track of one of the owner's players (a first
    // build earns none). A build pays exactly the change it makes here, and so does a removal.
    std::map<TTileID, TPlayer> GetTownBonusHolders();
    // The tiles that building from the start tiles reaches within the budget, ascending.
    TIterator<TTileID> CollectReachableTiles(const TPlayer& owner, const std::vector<TTileID>& startTiles,
                                             double budget);
    // Search callbacks; they run inside a search that holds the lock.
    virtual void GetBuildingStepCost(const TTrackSegment& from, const TTrackSegment& to, TRouteHelper* helper,
                                     double& cost);
    virtual void EstimateBuildDistance(const TTrackSegment& node, const TTrackSegment& goal,
                                       TRouteHelper* helper, double& cost);
    virtual void GetSegmentNeighbours(const TTrackSegment& segment, std::vector<TTrackSegment>& list);
    virtual void GetBuildNeighbours(const std::vector<TTrackSegment>& path, TRouteHelper* helper,
                                    std::vector<TTrackSegment>& list);
    // Whether GetBuildNeighbours reads more of the path than its last segment (at sea on a ferry line);
    // elsewhere the building searches hand it that segment alone.
    virtual bool BuildNeighboursNeedPath(const TTrackSegment& last, TRouteHelper* helper);

    // ==== Building paths. A path runs from the start tile's outbound half to the goal tile's inbound half.
    // fromTile 0: from the owner's network (or its home-town starts).
    virtual TIterator<TTrackSegment> FindBuildPath(const TPlayer& owner, TTileID fromTile, TTileID toTile);
    virtual TIterator<TTileID> GetReachableTiles(const TPlayer& owner, TTileID tileID, double budget);

    // ==== Routes over built track
    TIterator<TTrackSegment> FindTerminalRoute(const TTerminal& from, const TTerminal& to) override;
    TTrackSegment GetTerminalRouteFirstSegment(const TTerminal& from, const TTerminal& to,
                                               int32_t index) override;
    TIterator<TTrackSegment> FindOwnerRoute(const TPlayer& owner, TTileID fromTile, TTileID toTile) override;
    TTrackSegment GetOwnerRouteFirstSegment(const TPlayer& owner, TTileID fromTile, TTileID toTile,
                                            int32_t index) override;
    TIterator<TTrackSegment> FindPlayerRoute(const TPlayer& player, const TTerminal& from,
                                             const TTerminal& to) override;
    TTrackSegment GetPlayerRouteFirstSegment(const TPlayer& player, TTileID fromTile, TTileID toTile,
                                             int32_t index) override;
    double GetPlayerRouteCost(const TPlayer& player, const TTerminal& from, const TTerminal& to) override;
    TIterator<TTileID> GetOwnerRouteTiles(const TPlayer& owner, TTileID tileID, uint32_t steps) override;
    TIterator<TTileID> GetOwnerRouteTilesUnbounded(const TPlayer& owner, TTileID tileID,
                                                   uint32_t steps) override;
    TIterator<TTrackSegment> FindOwnerPath(const TPlayer& owner, const TTrackSegment& start,
                                           uint32_t steps) override;
    TIterator<TTrackSegment> FindOwnerPathUnbounded(const TPlayer& owner, const TTrackSegment& start,
                                                    uint32_t steps) override;
    virtual void GetOperatingStepCost(const TTrackSegment& from, const TTrackSegment& to,
                                      TRouteHelper* helper, double& cost);
    virtual void EstimateRouteDistance(const TTrackSegment& node, const TTrackSegment& goal,
                                       TRouteHelper* helper, double& cost);
    virtual void GetTrackNeighbours(const TTrackSegment& node, TRouteHelper* helper,
                                    std::vector<TTrackSegment>& neighbours);
    virtual void GetUnitStepCost(const TTrackSegment& from, const TTrackSegment& to, TRouteHelper* helper,
                                 double& cost);

    // ==== Ferry reservation, segment terrain cost and built track
    // Throws "Maximum number of ferries (%0:d) reached.", "Insufficient credit." or "Cannot build more
    // than %0:d ferry lines departing at the same port %1:s." before anything changes.
    void SetFerryReserved(TPlayerID playerID, const TFerryKey& line, bool value) override;
    // A reservation of the free line would be taken now: no owner, nobody else's, within the limits.
    bool CanReserveFerry(TPlayerID playerID, const TFerryKey& line);
    // Why a reservation would not be taken: nothing when it would, an empty text when another owner or
    // reservation holds the line, else the error a reservation raises. A build that will have bought
    // `boughtBefore` more lines by then, spending `spentBefore` of the credit, asks with those.
    std::optional<std::string> FerryReservationRefusal(TPlayerID playerID, const TFerryKey& line,
                                                       int32_t boughtBefore = 0, double spentBefore = 0.0);
    // +Inf into or out of extraterritorial sides, but across ferry lines and into special destinations.
    double GetSegmentTerrainCost(const TTrackSegment& segment) override;
    // Also handles prebuilt track, the segment's operating-cost class and the owner's network numbers.
    void SetTrackSegmentBuilt(const TPlayer& owner, const TTrackSegment& segment, bool value) override;
    // Gives the owner's joined pending or built track one fresh network number per network; only the
    // owner's own track joins its networks.
    virtual void RenumberRailNetworks(const TPlayer& owner);
    // While deferred, track built or removed leaves the owners' network numbers as they are; ending the
    // deferral numbers the networks of each owner met meanwhile once. Numbering after every item of a
    // saved game grows with the square of an owner's track.
    void DeferRailNetworkNumbering(bool defer);
    // Every built item that has an owner, copied in one go, in no particular order: for a reader that must
    // not hold the session for long (the save).
    std::vector<TTrackItem> CopyBuiltTrack() const;
    // Holds the session's lock while the caller keeps the result: for a reader that needs several answers
    // from one unchanged session.
    [[nodiscard]] std::unique_lock<TSessionLock> HoldLock() const {
        return std::unique_lock<TSessionLock>(Lock());
    }
    // Clearing never removes built track, and finds the owner's item without adding one.
    void SetTrackSegmentPending(const TPlayer& owner, const TTrackSegment& segment, bool value) override;
    // Kept for the run of a building search.
    double GetSegmentOperatingCost(const TPlayer& owner, const TTrackSegment& segment) override;
    // Whether the owner has an item on the segment in one of the states.
    bool HasOwnedSegmentIn(const TPlayer& owner, const TTrackSegment& segment, TTrackStates states);

    // ==== Player options: a negative or NaN value of a weight option is ignored, since a negative cost
    // would let a search run on under the session lock.
    void SetPlayerOptionString(TPlayerID playerID, std::string_view name, std::string_view value) override;
    void SetPlayerOptionInteger(TPlayerID playerID, std::string_view name, int32_t value) override;
    void SetPlayerOptionDouble(TPlayerID playerID, std::string_view name, double value) override;
    void SetPlayerOptionsJSON(TPlayerID playerID, std::string_view text) override;

    // Where the estimates of the searches learn the tile size; without it they estimate 0.
    void SetOnGetTileSize(TTileSizeFunction handler);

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
    // on). Both always search.
    virtual bool HasRoute(TTileID fromTile, TTileID toTile);
    virtual bool HasOwnerRoute(const TPlayer& owner, TTileID fromTile, TTileID toTile);

    // Why the value is refused for the rule, when it is no number or lies outside the rule's bounds
    // (engine/Limits.h); none for a value within them, or a rule without bounds.
    static std::optional<std::string> RuleValueRefusal(std::string_view name, std::string_view value);
    // A value made of the single character NUL stands for the rule's default. A value that the rule's
    // bounds refuse is ignored. Die faces are read as the list they name ("4;6", "[4,6]"); a value that
    // names no list of faces of 1 or more is ignored. "MaxPlayers" above MaxSeats is written as MaxSeats.
    void SetRuleString(std::string_view name, std::string_view value) override;
    // A list of die faces that is empty or holds a face below 1 is ignored: some roll would show no dice.
    void SetRuleIntegerArray(std::string_view name, const std::vector<int32_t>& value) override;
    // Rules loaded with a saved game: a die-face value that would roll no dice is read as the list it names
    // or replaced by the default.
    void SetRulesJSON(std::string_view text) override;
    int32_t GetMaxPlayers() override;
    // Independent lists without the empty owner.
    TIterator<TPlayerID> GetTrackOwnerIDsAtTileSide(TTileID tileID, TTrackDirection direction) override;
    TIterator<TPlayerID> GetTrackOwnerIDsAtTile(TTileID tileID) override;
    TIterator<TPlayer> GetTrackOwnersAtTileSide(TTileID tileID, TTrackDirection direction) override;

    // ==== Leapfrogs, build starts and dead ends. A tile pair of a leap joins two of the owner's
    // networks over the other's track; of a leapfrog, it leads from the owner's junction to a far tile.
    virtual TIterator<TTileIDPair> GetLeapfrogs(const TPlayer& owner);
    virtual TIterator<TTileIDPair> GetLeaps(const TPlayer& owner, const TPlayer& other);
    virtual TIterator<TTileIDPair> CollectLeapfrogs(const TPlayer& owner, uint32_t length);
    virtual TIterator<TTileIDPair> FindLeapfrogPairs(const TPlayer& owner, const TPlayer& other,
                                                     uint32_t length);
    // The segment is the first half-track of a build.
    virtual bool IsBuildStartAllowed(const TPlayer& owner, const TTrackSegment& segment);
    // Tiles where a segment of the owner joins no other of its segments, but for towns and destinations.
    virtual TIterator<TTileID> GetDeadEnds(const TPlayer& owner);
    virtual bool IsDeadEnd(const TPlayer& owner, TTileID tileID);
    virtual bool IsDeadEndSegment(const TPlayer& owner, const TTrackSegment& segment);

    // ==== Tile path search: where a player who names no target should build.
    // The tile sides of the building path to the best-placed reachable tile; empty when none is found. A
    // path that Accept (when given) refuses drops its tile as if no path led there. Only the best
    // MaxTilePathTries tiles are tried: a tile that no path reaches costs a search over the whole map.
    using TTilePathFilter = std::function<bool(const std::vector<TTileSegment>& path)>;
    static constexpr size_t MaxTilePathTries = 8;
    virtual TIterator<TTileSegment> FindTilePath(TPlayerID playerID, const TTilePathFilter& accept = {});
    // Higher is better: unconnected towns weigh 3, towns others reached 1, by inverse distance; while
    // special transports are on, so do the special destinations the player's track does not reach.
    virtual double EstimateTileDistance(TPlayerID playerID, TTileID tileID);

    // The building-stage roll all players share in this round under SingleDiceRollForAllPlayers: die i
    // in bits 4i .. 4i + 3; 0 while nobody has rolled. Set only by a saved game coming back.
    uint32_t GetSharedRoll() const { return sharedRoll_; }
    void SetSharedRoll(uint32_t value) { sharedRoll_ = value; }
    // The rounds since a player last built track or a race was under way at a round's end. Set only by a
    // saved game coming back, so that a restart neither delays nor hastens the end that the count decides.
    uint32_t GetRoundsWithoutProgress() const { return roundsWithoutProgress_; }
    void SetRoundsWithoutProgress(uint32_t value) { roundsWithoutProgress_ = value; }

    // Every class's operating cost from the rules as they stand, the crossing's cost before the loading
    // and unloading that include it. A rule set read as a whole reaches the handlers in its own order, in
    // which loading may read the crossing's cost from before.
    void ApplyOperatingCosts();

protected:
    // Fills the estimate's part of the helper from its goals; step is a lower bound of one half-track's
    // cost (0 or less, or not finite: no estimate).
    void PrepareEstimate(TRouteHelper& helper, double step);
    // The estimate both kinds of search share: the fewest half-tracks to the nearest goal times the step.
    double EstimateToGoals(const TTrackSegment& node, const TRouteHelper& helper);
    // The smallest building cost any half-track can have (0 when some terrain costs nothing).
    double LowestTerrainCost();

    // The last rail-network number given out; never reset, so every numbering takes fresh numbers.
    uint32_t railNetworkCounter_ = 0;
    bool numberingDeferred_ = false;
    std::vector<TPlayer> ownersToNumber_; // met while the numbering is deferred

private:
    // The first item after position that the target matches (a target without a direction: any item on
    // its tile); -1 for none.
    static int32_t FindTrainDestination(const TGamePlayer& player, int32_t position,
                                        const TTrackSegment& target);
    // Where the train at position stands after a move one tile on, as the move commands take it: to the
    // tile of the item two ahead, none (-1) at the end of the line.
    static int32_t NextTrainStop(const TGamePlayer& player, int32_t position);
    // What the train's move from its item at position to the item at destination costs.
    double GetTrainMoveCost(const TGamePlayer& player, int32_t position, int32_t destination);

    // The shortest join from one of the owner's networks to one with a larger number, over the track
    // of Player; one per network at most.
    struct TLeapfrogGap {
        TPlayer Player;
        TTileID FromTile = 0;
        TTileID ToTile = 0;
        uint32_t Length = 0; // tile crossings
    };
    // The built-track graph of one leapfrog run, read once per segment while the lock keeps the track as
    // it is. Segments are numbered as they are met, so that floods over it use plain arrays.
    struct TSegmentGraph {
        std::unordered_map<TTrackSegment, uint32_t> Numbers;
        std::vector<TTrackSegment> Segments;
        std::vector<std::vector<uint32_t>> Next; // as GetTrackNeighbours gives them without goals
        std::vector<uint8_t> Read;
        uint32_t Number(const TTrackSegment& segment);
    };
    // The steps of the graph that FindOwnerRoute for one owner takes at a finite cost.
    struct TPricedSteps {
        TRouteHelper Helper;
        std::vector<std::vector<uint32_t>> Next;
        std::vector<uint8_t> Read;
    };
    // The fewest half-tracks from a tile to every tile that built track of any owner joins to it (the
    // graph of HasOwnerRoute's search); the start tile is absent unless track leads back to it.
    struct TTrackHops {
        std::unordered_map<TTileID, uint32_t> Tiles;
        std::vector<uint32_t> Layers; // the number of segments first met at each count, the start at 0
    };
    // What one leapfrog run works out once: the graph, the hop counts from junctions and the tiles each
    // junction's flood reaches that the owner has not built on.
    struct TLeapfrogRun {
        TSegmentGraph Graph;
        std::map<TTileID, TTrackHops> Hops;
        std::map<TTileID, std::vector<TTileID>> Floods;
    };
    const std::vector<uint32_t>& TrackSuccessors(TSegmentGraph& graph, uint32_t node);
    const std::vector<uint32_t>& PricedSuccessors(TPricedSteps& priced, TSegmentGraph& graph, uint32_t node);
    TTrackHops CountTrackHops(TTileID fromTile, TSegmentGraph& graph);
    const TTrackHops& TrackHopsFrom(TLeapfrogRun& run, TTileID fromTile);
    // The tiles that FindOwnerRoute from the tile reaches at a finite cost.
    std::unordered_set<TTileID> FloodOwnerRouteTiles(TTileID fromTile, TPricedSteps& priced,
                                                     TSegmentGraph& graph);
    std::vector<TLeapfrogGap> FindLeapfrogGaps(const TPlayer& owner, TLeapfrogRun& run);
    // FindOwnerRoute's weights.
    static TRouteHelper OwnerRouteHelper(const TPlayer& owner);
    // Tile pairs in the order first added, each once: a network crossed by many lines offers tens of
    // thousands of pairs, too many to look each up in the list.
    class TTileIDPairList {
    public:
        void Add(const TTileIDPair& pair) {
            if (seen_.insert({pair.Key, pair.Value}).second) pairs_.push_back(pair);
        }
        TIterator<TTileIDPair> Take() { return TIterator<TTileIDPair>(std::move(pairs_)); }

    private:
        std::vector<TTileIDPair> pairs_;
        std::set<std::pair<TTileID, TTileID>> seen_;
    };
    // The owner's tiles where its track joins track that is none of its players'.
    std::vector<TTileID> OwnerJunctions(const TPlayer& owner);
    // The leapfrog pairs over other's track, with the floods from the junctions kept for reuse.
    void AddLeapfrogPairs(const TPlayer& owner, const TPlayer& other, uint32_t length,
                          const std::vector<TTileID>& junctions, TLeapfrogRun& run, TTileIDPairList& pairs);

    // The start placeholder of a tile: any place on it.
    static TTrackSegment Placeholder(TTileID tileID) { return TTrackSegment(tileID, tdNone, tlNone); }
    // The tiles of a terminal: its tile, else every tile carrying its number.
    std::vector<TTileID> TerminalTiles(const TTerminal& terminal);
    // The owner's built outbound segment on the tile at the height with the highest chronology.
    TTrackSegment LastOutboundSegmentAt(const TPlayer& owner, TTileID tileID, TTrackHeight height);
    // The three route searches over built track: from the start tiles to the goals, placeholders trimmed.
    TIterator<TTrackSegment> SearchRoute(TRouteHelper& helper, const std::vector<TTileID>& startTiles,
                                         bool unitSteps);
    // A flood over built track within the steps (half-tracks count 0.5), start excluded.
    TIterator<TTrackSegment> FloodTrack(const TPlayer& owner, const TTrackSegment& start, uint32_t steps,
                                        double foreignWeight);
    TIterator<TTileID> FloodTiles(const TPlayer& owner, TTileID tileID, uint32_t steps, double foreignWeight);
    // HasRoute's search: some route over built track joins the tiles.
    bool SearchTrackConnection(const TPlayer& owner, double foreignWeight, TTileID fromTile, TTileID toTile);
    // The value would be stored as a negative or NaN weight.
    bool IsUnsafeWeight(std::string_view name, const std::function<void(TOptions&)>& write);

    // Stores the rule as the operating cost of the class; withCrossing adds the ferry crossing's cost.
    void ApplyOperatingCost(TOperatingCostType type, std::string_view rule, bool withCrossing = false);
    // The stage has not begun: none of the three stages holds.
    bool IsBeforeStages();
    void SetTerminalForAll(const TTerminal& value, bool start);
    // One roll from the named list of faces.
    void RollFromFaces(TPlayerID playerID, std::string_view rule);
    // The ids of the session's players now, so that a loop survives a new round started inside it.
    std::vector<TPlayerID> PlayerIDs();

    uint32_t sharedRoll_ = 0;
    uint32_t roundsWithoutProgress_ = 0;
    TTileSizeFunction onGetTileSize_;

    // What the building searches read again and again from the map, the tile table, the rules and the
    // track store, kept for the run of one search: the session lock the search holds keeps all of them as
    // they are. What comes from the map's tiles alone stays for later searches while the map's tile
    // revision is the same; the rest is forgotten when the search ends.
    class TSearchMemo {
    public:
        template <class V, size_t N>
        struct TSlots {
            uint16_t Known = 0; // a bit per index
            std::array<V, N> Values{};
        };
        struct TTile {
            // Read from the map's tiles alone.
            TSlots<bool, 1> HasTile;
            TSlots<TTerrainTypes, 7> Sides; // by map direction
            TSlots<TTrackLevel, 13> Levels; // by track direction
            // Read from the track store alone.
            TSlots<std::vector<TPlayerID>, 1> Owners; // of built track on the tile
            TSlots<bool, 1> Built;                    // built track of anyone or no one lies on the tile
            // Read for one search.
            uint32_t Search = 0; // the search the tables below were filled for
            TSlots<TPointF, 1> Position;
            TSlots<TTileID, 7> Neighbours;
            TSlots<double, 13> Costs; // the segment terrain cost
            // The builder's costs of the segment at the level in Levels.
            TSlots<double, 13> Interconnections;
            TSlots<double, 13> OperatingCosts;
            // Marks the tables of one search unknown (a table added above must be added here): far cheaper
            // than writing the whole tile afresh for each of the thousands a large search meets.
            void ForgetSearch() {
                Position.Known = Neighbours.Known = Costs.Known = Interconnections.Known =
                    OperatingCosts.Known = 0;
            }
            void ForgetTrack() { Owners.Known = Built.Known = 0; }
            void Forget() {
                HasTile.Known = Sides.Known = Levels.Known = 0;
                ForgetTrack();
                ForgetSearch();
            }
        };
        // Stays where it is while the memo lives.
        TTile& At(TTileID tileID) {
            TTile& tile =
                tileID < slots_.size() && slots_[tileID] != 0 ? Stored(slots_[tileID] - 1) : Add(tileID);
            if (tile.Search != search_) {
                tile.ForgetSearch();
                tile.Search = search_;
            }
            return tile;
        }
        // The builder whose costs are kept: the first one asked about.
        bool IsBuilder(const TPlayer& builder);
        // A search on the map and the track store begins: what was read from another map or store, or
        // from an older revision of either, is forgotten.
        void Begin(TGameMap* map, const TGameTrack& track);
        // The search has ended: all that it alone may rely on is forgotten, the storage is kept, so that
        // the next search takes no fresh memory.
        void End();
        // What the memo holds of the heap, near enough to weigh memos against each other and a total.
        size_t Bytes() const;
        std::unordered_map<uint32_t, double> TerrainSetCosts;     // by terrain set mask
        TSlots<double, OperatingCostTypeNames.size()> ClassCosts; // by operating-cost class
        TGameMap* Map = nullptr;                                  // the session's map when the search began
        // The tiles of each owner's built track, then those of its pending track, ascending each: by owner
        // (A, B, Mask), read from the track store alone.
        std::map<std::tuple<TPlayerID, TPlayerID, TPlayerMask>, std::vector<TTileID>> OwnerTiles;

    private:
        static constexpr TTileID DirectTiles = 1u << 20;
        // Tiles are stored in chunks, so that a new one moves none of the others.
        static constexpr uint32_t ChunkBits = 6;
        TTile& Stored(uint32_t index) { return chunks_[index >> ChunkBits][index & ((1u << ChunkBits) - 1)]; }
        TTile& Add(TTileID tileID);
        void Clear();                 // forgets every tile
        std::vector<uint32_t> slots_; // by tile id: 1 + index of the stored tile, 0 for none
        std::unordered_map<TTileID, uint32_t> farSlots_;
        std::vector<TTileID> tiles_; // by index of the stored tile
        std::vector<std::unique_ptr<TTile[]>> chunks_;
        uint32_t count_ = 0;
        uint32_t search_ = 1;
        // Whose tiles the stored tiles were read from.
        TGameMap* tilesMap_ = nullptr;
        uint64_t tilesRevision_ = 0;
        uint64_t trackRevision_ = 0; // of the store the track tables were read from
        bool builderKnown_ = false;
        TPlayer builder_;
    };
    // The engine whose search runs on this thread, and its memo: readers of one session search side by
    // side, each with a memo of its own.
    struct TSearchOn {
        const TGameEngine* Engine; // null: none (thread-local storage starts zeroed)
        TSearchMemo* Memo;
    };
    static inline thread_local TSearchOn tSearchOn_;
    // The memo while a search of this engine runs on this thread, else null.
    TSearchMemo* CurrentMemo() const { return tSearchOn_.Engine == this ? tSearchOn_.Memo : nullptr; }
    // The memos of the outermost searches, kept between searches: a large map's memo would otherwise take
    // fresh pages from the system for every search. A session keeps at most one, and all sessions together
    // at most kMaxKeptSearchMemoBytes, the least recently kept going first; the memo of a search that ran
    // beside the session's other one goes back to the system when its search ends. They sit in one store
    // under a leaf lock of its own, which readers of any session take.
    struct TKeptMemos;
    std::unique_ptr<TSearchMemo> TakeMemo();
    void KeepMemo(std::unique_ptr<TSearchMemo> memo);
    // Gives back the memo the store keeps for the engine when the engine goes: a later engine at the same
    // address must not find it.
    struct TKeptMemoRelease {
        explicit TKeptMemoRelease(const TGameEngine* engine);
        ~TKeptMemoRelease();
        TKeptMemoRelease(const TKeptMemoRelease&) = delete;
        TKeptMemoRelease& operator=(const TKeptMemoRelease&) = delete;
        const TGameEngine* Engine;
    };
    TKeptMemoRelease keptMemoRelease_{this};
    // The search's map while a memo is set (the lock the search holds keeps it), else GetMap().
    TGameMap* SearchMap() {
        TSearchMemo* memo = CurrentMemo();
        return memo != nullptr ? memo->Map : GetMap();
    }

    // What compute() gives for the tile's entry of the table: kept while a memo is set, else asked anew.
    template <class V, size_t N, class F>
    V Memoized(TTileID tileID, size_t index, TSearchMemo::TSlots<V, N> TSearchMemo::TTile::*table, F compute);
    // The same for the builder's segment, while the segment has the level the search gives it.
    template <class F>
    double MemoizedForSegment(TSearchMemo::TSlots<double, 13> TSearchMemo::TTile::*table,
                              const TPlayer& builder, const TTrackSegment& segment, F compute);
    // The lookups of the searches, through the memo while one is set.
    bool SearchHasTile(TGameMap& map, TTileID tileID);
    TTerrainTypes SearchSideTerrain(TGameMap& map, TTileID tileID, TMapDirection side);
    TTileID SearchNeighbourTile(TTileID tileID, TMapDirection side);
    TTrackSegment SearchSegment(TTileID tileID, TTrackDirection direction); // MakeSegment
    double SearchTerrainCost(TGameMap& map, const TTrackSegment& segment);
    double SearchInterconnectionCosts(const TPlayer& builder, const TTrackSegment& segment);
    TPointF SearchTilePosition(const TRouteHelper& helper, TTileID tileID);
    // Most tiles a search meets carry no track: their segments need no look-up of their own.
    bool SearchTileHasBuiltTrack(TTileID tileID);
    // GetOperatingCost, GetSegmentOperatingCost and GetStepOperatingCost without the lock the search holds.
    double SearchOperatingCost(TOperatingCostType type);
    double SearchSegmentOperatingCost(const TPlayer& owner, const TTrackSegment& segment);
    double SearchStepOperatingCost(const TPlayer& owner, const TTrackSegment& from, const TTrackSegment& to);
    std::vector<TPlayerID> SearchTrackOwnerIDs(TTileID tileID); // GetTrackOwnerIDsAtTile
    // The owner's built tiles, then its pending ones, ascending each: a building search's starts. Only
    // while a memo is set.
    const std::vector<TTileID>& OwnerTiles(const TPlayer& owner);
    // GetSegmentTerrainCost without its memo of whole segments.
    double TerrainCostOf(TGameMap& map, const TTrackSegment& segment);

protected:
    // Keeps the memo for the run of one search, under the lock the search holds; an inner scope shares
    // the outer one's memo.
    class TSearchScope {
    public:
        explicit TSearchScope(TGameEngine& engine) : engine_(engine), outer_(tSearchOn_) {
            if (outer_.Engine == &engine) return;
            memo_ = engine.TakeMemo();
            memo_->Begin(engine.GetMap(), engine.Track());
            tSearchOn_ = {&engine, memo_.get()};
        }
        ~TSearchScope() {
            tSearchOn_ = outer_;
            if (memo_ == nullptr) return;
            memo_->End();
            engine_.KeepMemo(std::move(memo_));
        }
        TSearchScope(const TSearchScope&) = delete;
        TSearchScope& operator=(const TSearchScope&) = delete;

    private:
        TGameEngine& engine_;
        TSearchOn outer_;
        std::unique_ptr<TSearchMemo> memo_;
    };
};

} // namespace tolvane
