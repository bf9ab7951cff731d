// The engine over all sessions: session lookup, stages, racing, terminals and their statistics.

#include "engine/TolvaneEngine.h"

#include "base/Format.h"
#include "engine/Limits.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

// One distinct position of the track store, counted back from the most recent item; both empty past
// the last one.
struct TTrackPosition {
    TTileSegment Segment;
    TPlayer Owner;
};

TTrackPosition TrackPositionAt(TGameSession& session, uint32_t index) {
    int64_t position = -1;
    TTrackPosition previous;
    for (uint32_t i = 0;; ++i) {
        const TTrackSegment segment = session.GetTrackSegmentFromLatest(i);
        if (segment.IsEmpty()) return {};
        const TTrackPosition current{segment.ToTileSegment(), session.GetTrackOwnerFromLatest(i)};
        if (position < 0 || !(current.Segment == previous.Segment && current.Owner.Matches(previous.Owner)))
            ++position;
        if (position == int64_t{index}) return current;
        previous = current;
    }
}

// The tiles a terminal stands for: its own, else every tile of the map with its number.
std::vector<TTileID> TerminalTiles(TGameMap* map, const TTerminal& terminal) {
    if (terminal.TileID != 0) return {terminal.TileID};
    if (map == nullptr) return {};
    return map->GetTilesWithNumber(terminal.Number).TakeRest();
}

// The town terminals of the session's map that pass the test; none without a map.
std::vector<TTerminal> TownTerminals(TGameEngine& engine, const std::function<bool(const TTerminal&)>& test) {
    std::vector<TTerminal> towns;
    if (TGameMap* map = engine.GetMap())
        for (const TTerminal& town : map->GetTownTerminals())
            if (test(town)) towns.push_back(town);
    return towns;
}

// Whether the routes between terminals are long enough for a race, each pair of tiles searched once.
class TRouteLengths {
public:
    explicit TRouteLengths(TGameEngine& engine)
        : engine_(engine), minimum_(2 * int64_t{engine.GetRuleInteger("MinRouteLength")}) {}

    // Some pair of their tiles is joined, and every joined pair is far enough apart.
    bool LongEnough(const std::vector<TTileID>& starts, const std::vector<TTileID>& ends) {
        bool connected = false;
        for (TTileID from : starts)
            for (TTileID to : ends) {
                const int64_t length = Length(from, to);
                if (length < 0) continue;
                if (length < minimum_) return false;
                connected = true;
            }
        return connected;
    }

private:
    // The half-tracks of the route between the tiles; -1 when none joins them.
    int64_t Length(TTileID from, TTileID to) {
        const auto [at, added] = lengths_.try_emplace({from, to}, -1);
        if (added && engine_.HasRoute(from, to))
            at->second =
                CountItems(engine_.FindTerminalRoute(TTerminal(tnNone, from), TTerminal(tnNone, to)));
        return at->second;
    }

    TGameEngine& engine_;
    int64_t minimum_;
    std::map<std::pair<TTileID, TTileID>, int64_t> lengths_;
};

// The candidates whose use is at most the level-th smallest use among them (all of them past the last).
std::vector<TTerminal> UpToLevel(const std::vector<TGameEngine::TTerminalUse>& candidates, size_t level) {
    std::vector<uint64_t> uses;
    for (const TGameEngine::TTerminalUse& candidate : candidates)
        if (uses.empty() || uses.back() != candidate.Uses) uses.push_back(candidate.Uses);
    std::vector<TTerminal> result;
    for (const TGameEngine::TTerminalUse& candidate : candidates)
        if (level >= uses.size() || candidate.Uses <= uses[level]) result.push_back(candidate.Terminal);
    return result;
}

// How many levels of use the candidates have.
size_t Levels(const std::vector<TGameEngine::TTerminalUse>& candidates) {
    size_t levels = 0;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (i == 0 || candidates[i].Uses != candidates[i - 1].Uses) ++levels;
    return levels;
}

} // namespace

TTolvaneEngine::TTolvaneEngine(TRandomSource* randomSource, TClock clock)
    : randomSource_(randomSource), clock_(std::move(clock)) {}

TTolvaneEngine::~TTolvaneEngine() = default;

bool TTolvaneEngine::AddEngineSession(std::unique_ptr<TGameEngine> session) {
    session->SetOnGetNeighbourTiles(GetNeighbourFunction());
    session->SetOnGetMapTile(GetMapTileFunction());
    session->SetOnGetTileSize([this] { return GetTileSize(); });
    return AddSession(std::move(session));
}

void TTolvaneEngine::DoSetSessionExists(TSessionID sessionID, bool value) {
    // The charges of a session's track and its players' first tiles go with it; a new session under the
    // id starts without any.
    const auto forgetCharges = [&] {
        std::erase_if(sideCharges_, [sessionID](const auto& kept) { return kept.first.first == sessionID; });
        std::erase_if(firstTiles_, [sessionID](const auto& kept) { return kept.first.first == sessionID; });
    };
    if (!value) {
        TTolvaneData::DoSetSessionExists(sessionID, false);
        TGuard lock(ModelLock());
        forgetCharges();
        return;
    }
    TGuard lock(ModelLock());
    if (HasSession(sessionID)) return;
    forgetCharges();
    AddEngineSession(std::make_unique<TGameEngine>(sessionID, randomSource_, clock_));
}

// ---------------------------------------------------------------------------------------------------
// Stages

void TTolvaneEngine::SetSessionRunning(TSessionID sessionID, bool value) {
    TGuard lock(ModelLock());
    WithEngine(sessionID, [&](TGameEngine& engine) {
        if (!value) {
            engine.SetRunning(false);
            return;
        }
        if (engine.IsRunning()) return;
        engine.SetRunning(true);
        if (!engine.IsBuildingStage() && !engine.IsOperatingStage() && !engine.IsFinished())
            engine.SetBuildingStage(true);
        // A stage or the game ends where a turn ends. A game stopped in the middle of a turn (every game
        // after a restart, or one paused) resumes that turn as it stood, its roll and allowances with it;
        // the turn's end weighs the stage.
        if (engine.GetActivePlayerID() == 0) {
            if (CanEndBuildingStage(sessionID)) engine.SetOperatingStage(true);
            if (IsGameOver(sessionID)) engine.SetFinished(true);
        }
        engine.SelectActivePlayers();
    });
}

bool TTolvaneEngine::CanEndBuildingStage(TSessionID sessionID) {
    return WithEngine(sessionID, false, [&](TGameEngine& engine) {
        if (!engine.IsBuildingStage() || !IsBuildingStageComplete(sessionID)) return false;
        return GetUnconnectedTowns(sessionID).TakeRest().empty() ||
               !engine.GetRuleBoolean("EndBuildingStageRequireDeclare") ||
               engine.GetRuleBoolean("EndBuildingStage");
    });
}

void TTolvaneEngine::Log(std::string_view) {}

bool TTolvaneEngine::IsGameOver(TSessionID sessionID) {
    return WithEngine(sessionID, false, [&](TGameEngine& engine) {
        if (!engine.IsOperatingStage()) return false;
        const double creditLimit = engine.GetEndOperatingStageCredit(engine.GetPlayerCount());
        if (creditLimit > 0.0)
            for (TPlayerID playerID : engine.GetPlayerIDs())
                if (engine.GetPlayerCredit(playerID) >= creditLimit) return true;
        // A race is counted from its start; the one still running is not settled, or the game's last
        // race would end the game before anybody ran it.
        const int32_t raceLimit = engine.GetEndOperatingStageRaces();
        const int64_t settled = int64_t{engine.GetRaceCount()} - (engine.IsRaceStarted() ? 1 : 0);
        if (raceLimit != 0 && settled >= int64_t{raceLimit}) return true;
        // Between races with nothing left to build the track stays as it is: when no race can be drawn
        // for any player, none will ever run, and the stage has nothing left to play. A player who can
        // still build may yet join the track up, but one who never does must not hold the game open.
        const bool building = engine.CanAnyPlayerBuild();
        if (engine.IsRaceStarted() && !building) return false;
        if (building && engine.GetRoundsWithoutProgress() < kMaxRoundsWithoutProgress) return false;
        const std::vector<TPlayerID> players = engine.GetPlayerIDs().TakeRest();
        if (!building)
            for (TPlayerID playerID : players)
                if (engine.IsPlayerRacing(playerID)) return false;
        for (TPlayerID playerID : players)
            if (IsRacePossible(sessionID, playerID)) return false;
        if (players.empty()) return false;
        if (building)
            Log(Format("Session %0:d is over: no race can be drawn and nobody has built for %1:d rounds, "
                       "the most a game waits for a build",
                       {static_cast<int64_t>(sessionID), static_cast<int64_t>(kMaxRoundsWithoutProgress)}));
        return true;
    });
}

// ---------------------------------------------------------------------------------------------------
// Turns

void TTolvaneEngine::RollDice(TSessionID sessionID, TPlayerID playerID) {
    WithEngine(sessionID, [&](TGameEngine& engine) { engine.RollDice(playerID); });
}

void TTolvaneEngine::EndPlayerTurn(TSessionID sessionID, TPlayerID playerID) {
    SetPlayerActive(sessionID, playerID, false);
    if (CanEndBuildingStage(sessionID)) SetSessionOperatingStage(sessionID, true);
    if (IsGameOver(sessionID)) SetSessionFinished(sessionID, true);
}

TPlayerID TTolvaneEngine::UpdateActivePlayer(TSessionID sessionID) {
    return WithEngine(sessionID, TPlayerID{0},
                      [](TGameEngine& engine) { return engine.SelectActivePlayers(); });
}

void TTolvaneEngine::SetPlayerActive(TSessionID sessionID, TPlayerID playerID, bool value) {
    const bool found = WithEngine(sessionID, false, [&](TGameEngine& engine) {
        // Only the end of a turn keeps no more motion than the line still needs: a player not on turn keeps
        // what it kept.
        if (!value && engine.IsPlayerActive(playerID) && engine.IsOperatingStage() &&
            engine.GetPlayerItineraryFlag(playerID)) {
            const auto cost = static_cast<float>(
                GetPlayerRouteCostBetween(sessionID, playerID, GetPlayerTrainItem(sessionID, playerID),
                                          GetPlayerItineraryItemFrom(sessionID, playerID)));
            const auto allowance = static_cast<float>(engine.GetPlayerMotionAllowance(playerID));
            engine.SetPlayerMotionAllowance(playerID, std::min(cost, allowance));
        }
        return true;
    });
    if (found) TTolvaneData::SetPlayerActive(sessionID, playerID, value);
}

// ---------------------------------------------------------------------------------------------------
// Races and terminals

void TTolvaneEngine::SetPlayerRacing(TSessionID sessionID, TPlayerID playerID, bool value) {
    TGuard lock(ModelLock());
    WithEngine(sessionID, [&](TGameEngine& engine) {
        if (!value) {
            engine.SetPlayerRacing(playerID, false);
            engine.ResetRaceState();
            return;
        }
        TTerminal start = engine.GetPlayerStartTerminal(playerID);
        TTerminal end = engine.GetPlayerEndTerminal(playerID);
        engine.ResetRaceState();
        if (start.Number == tnNone && engine.GetRuleBoolean("NextRaceStartsAtPreviousEndTerminal"))
            start = engine.GetPlayerPreviousEndTerminal(playerID);
        const bool drawnStart = start.Number == tnNone;
        if (drawnStart) start = engine.ChooseStartTerminal(playerID);
        // Every N-th race, counted from 1, runs to a special destination. While no start the race can
        // have is joined to one, every draw would fail the same way and nobody could build until a race
        // has run, so the game could never go on: that race runs between towns instead.
        const bool specialEnd =
            end.Number == tnNone && engine.IsSpecialTransportDue() &&
            CanReachSpecialDestination(sessionID, engine, drawnStart ? TTerminal() : start);
        const bool drawnEnd = end.Number == tnNone;
        if (specialEnd)
            end = TTerminal(engine.ChooseSpecialTransport(playerID), 0);
        else if (drawnEnd)
            end = engine.ChooseEndTerminal(playerID);
        bool racing = IsRouteLongEnough(sessionID, playerID, start, end);
        // A drawn pair that no route joins far enough could only be drawn again and again: the draw is
        // made among the pairs that can carry the race. The rules' draw gives each pair the same chance,
        // and so does this one, so together they still do.
        if (!racing && (drawnStart || drawnEnd)) {
            const std::vector<TTerminalPair> pairs =
                RaceablePairs(engine, playerID, drawnStart ? std::nullopt : std::optional(start), specialEnd,
                              drawnEnd ? std::nullopt : std::optional(end), false);
            if (!pairs.empty()) {
                std::tie(start, end) = pairs[engine.Random(static_cast<uint32_t>(pairs.size()))];
                racing = true;
            }
        }
        engine.SetPlayerRacing(playerID, racing);
        engine.SetPlayerStartTerminal(playerID, start);
        engine.SetPlayerEndTerminal(playerID, end);
    });
}

std::vector<TTolvaneEngine::TTerminalPair>
TTolvaneEngine::RaceablePairs(TGameEngine& engine, TPlayerID playerID, const std::optional<TTerminal>& start,
                              bool specialEnd, const std::optional<TTerminal>& end, bool firstOnly) {
    std::vector<TTerminalPair> pairs;
    TGameMap* map = engine.GetMap();
    if (map == nullptr) return pairs;
    const std::vector<TGameEngine::TTerminalUse> starts =
        start ? std::vector<TGameEngine::TTerminalUse>{{*start, 0}}
              : engine.GetTerminalCandidates(playerID, false);
    const std::vector<TGameEngine::TTerminalUse> ends =
        end ? std::vector<TGameEngine::TTerminalUse>{{*end, 0}}
            : engine.GetTerminalCandidates(playerID, specialEnd);
    TRouteLengths routes(engine);
    // The least used first, as the draw has them; the next level only when none of these can race.
    const size_t last = std::max<size_t>({Levels(starts), Levels(ends), 1}) - 1;
    for (size_t level = firstOnly ? last : 0; level <= last; ++level) {
        for (const TTerminal& from : UpToLevel(starts, level))
            for (const TTerminal& to : UpToLevel(ends, level))
                if (routes.LongEnough(TerminalTiles(map, from), TerminalTiles(map, to))) {
                    pairs.emplace_back(from, to);
                    if (firstOnly) return pairs;
                }
        if (!pairs.empty()) break;
    }
    return pairs;
}

bool TTolvaneEngine::IsRacePossible(TSessionID sessionID, TPlayerID playerID) {
    return WithEngine(sessionID, false, [&](TGameEngine& engine) {
        std::optional<TTerminal> start;
        if (engine.GetRuleBoolean("NextRaceStartsAtPreviousEndTerminal")) {
            const TTerminal previous = engine.GetPlayerPreviousEndTerminal(playerID);
            if (previous.Number != tnNone) start = previous;
        }
        if (!RaceablePairs(engine, playerID, start, false, std::nullopt, true).empty()) return true;
        return engine.IsSpecialTransportDue() &&
               !RaceablePairs(engine, playerID, start, true, std::nullopt, true).empty();
    });
}

TGameEngine::TTrainRun TTolvaneEngine::GetPlayerTrainRun(TSessionID sessionID, TPlayerID playerID,
                                                         TTileID tileID) {
    return WithEngine(sessionID, TGameEngine::TTrainRun{},
                      [&](TGameEngine& engine) { return engine.GetPlayerTrainRun(playerID, tileID); });
}

bool TTolvaneEngine::CanReachSpecialDestination(TSessionID sessionID, TGameEngine& engine,
                                                const TTerminal& start) {
    TGameMap* map = engine.GetMap();
    if (map == nullptr) return false;
    const bool anyTown = start.Number == tnNone && start.TileID == 0;
    const std::vector<TTileID> starts =
        anyTown ? map->GetAllTownTiles().TakeRest() : TerminalTiles(map, start);
    for (TTileID destination : map->GetAllSpecialDestinationTiles()) {
        if (!engine.IsTileBuilt(destination)) continue;
        for (TTileID from : starts)
            if (IsRouteLongEnough(sessionID, 0, TTerminal(from), TTerminal(destination))) return true;
    }
    return false;
}

bool TTolvaneEngine::IsRouteLongEnough(TSessionID sessionID, TPlayerID /*playerID*/, const TTerminal& start,
                                       const TTerminal& end) {
    return WithEngine(sessionID, false, [&](TGameEngine& engine) {
        TGameMap* map = engine.GetMap();
        const std::vector<TTileID> starts = TerminalTiles(map, start);
        const std::vector<TTileID> ends = TerminalTiles(map, end);
        const int64_t minimum = 2 * int64_t{engine.GetRuleInteger("MinRouteLength")};
        bool connected = false;
        for (TTileID from : starts)
            for (TTileID to : ends) {
                if (!engine.HasRoute(from, to)) continue;
                const int64_t length =
                    CountItems(engine.FindTerminalRoute(TTerminal(tnNone, from), TTerminal(tnNone, to)));
                if (length < minimum) return false;
                connected = true;
            }
        return connected;
    });
}

std::optional<TTerminal> TTolvaneEngine::CompleteTerminal(TGameEngine& engine, TPlayerID playerID,
                                                          const TTerminal& terminal, bool start) {
    if ((terminal.Number == tnNone) == (terminal.TileID == 0)) return terminal; // empty, or both given
    TGameMap* map = engine.GetMap();
    if (terminal.TileID == 0) {
        if (IsSpecialDestinationTerminal(terminal)) return terminal;
        if (map == nullptr) return std::nullopt;
        return TTerminal(terminal.Number, map->FindTileByNumber(terminal.Number));
    }
    // A tile only: the town terminal on it that the player has used least, the first one on a tie.
    std::optional<TTerminal> best;
    uint32_t least = 0;
    for (const TTerminal& town : TownTerminals(
             engine, [&](const TTerminal& candidate) { return candidate.TileID == terminal.TileID; })) {
        const uint32_t uses = start ? engine.GetPlayerStartTerminalFrequency(playerID, town)
                                    : engine.GetPlayerEndTerminalFrequency(playerID, town);
        if (best && uses >= least) continue;
        best = town;
        least = uses;
    }
    return best;
}

void TTolvaneEngine::SetPlayerTerminal(TSessionID sessionID, TPlayerID playerID, const TTerminal& terminal,
                                       bool start) {
    WithEngine(sessionID, [&](TGameEngine& engine) {
        const std::optional<TTerminal> completed = CompleteTerminal(engine, playerID, terminal, start);
        if (!completed) return;
        if (start)
            engine.SetPlayerStartTerminal(playerID, *completed);
        else
            engine.SetPlayerEndTerminal(playerID, *completed);
    });
}

void TTolvaneEngine::SetPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID,
                                            const TTerminal& terminal) {
    SetPlayerTerminal(sessionID, playerID, terminal, true);
}

void TTolvaneEngine::SetPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID,
                                          const TTerminal& terminal) {
    SetPlayerTerminal(sessionID, playerID, terminal, false);
}

// ---------------------------------------------------------------------------------------------------
// Terminal statistics

uint32_t TTolvaneEngine::GetPlayerTerminalUse(TSessionID sessionID, TPlayerID playerID,
                                              const TTerminal& terminal) {
    return WithEngine(sessionID, uint32_t{0}, [&](TGameEngine& engine) {
        return engine.GetPlayerStartTerminalFrequency(playerID, terminal) +
               engine.GetPlayerEndTerminalFrequency(playerID, terminal);
    });
}

int32_t TTolvaneEngine::CountTileTerminals(TSessionID sessionID, TTileID tileID) {
    return CountTownTerminals(sessionID, [tileID](const TTerminal& town) { return town.TileID == tileID; });
}

int32_t TTolvaneEngine::CountNumberTerminals(TSessionID sessionID, TTileNumber number) {
    return CountTownTerminals(sessionID, [number](const TTerminal& town) { return town.Number == number; });
}

int32_t TTolvaneEngine::CountTownTerminals(TSessionID sessionID, const TTerminalTest& test) {
    return WithEngine(sessionID, int32_t{0}, [&](TGameEngine& engine) {
        return static_cast<int32_t>(TownTerminals(engine, test).size());
    });
}

double TTolvaneEngine::SumTerminalUse(TGameEngine& engine, const TTerminal& terminal) {
    double sum = 0.0;
    for (TPlayerID playerID : engine.GetPlayerIDs())
        sum += static_cast<double>(engine.GetPlayerStartTerminalFrequency(playerID, terminal)) +
               engine.GetPlayerEndTerminalFrequency(playerID, terminal);
    return sum;
}

double TTolvaneEngine::GetTerminalUse(TSessionID sessionID, const TTerminal& terminal) {
    return WithEngine(sessionID, 0.0, [&](TGameEngine& engine) {
        const int32_t players = engine.GetPlayerCount();
        return players > 0 ? SumTerminalUse(engine, terminal) / players : 0.0;
    });
}

double TTolvaneEngine::GetTileTerminalUse(TSessionID sessionID, TTileID tileID) {
    return GetTownTerminalsUse(sessionID, [tileID](const TTerminal& town) { return town.TileID == tileID; });
}

double TTolvaneEngine::GetNumberTerminalUse(TSessionID sessionID, TTileNumber number) {
    return GetTownTerminalsUse(sessionID, [number](const TTerminal& town) { return town.Number == number; });
}

double TTolvaneEngine::GetTownTerminalsUse(TSessionID sessionID, const TTerminalTest& test) {
    return WithEngine(sessionID, 0.0, [&](TGameEngine& engine) {
        const int32_t players = engine.GetPlayerCount();
        if (players <= 0) return 0.0;
        double sum = 0.0;
        for (const TTerminal& town : TownTerminals(engine, test))
            sum += SumTerminalUse(engine, town);
        return sum / players;
    });
}

// ---------------------------------------------------------------------------------------------------
// Track order, leapfrogs and routes

TTileSegment TTolvaneEngine::GetTrackSegmentAt(TSessionID sessionID, uint32_t index) {
    return WithEngine(sessionID, TTileSegment(),
                      [&](TGameEngine& engine) { return TrackPositionAt(engine, index).Segment; });
}

TPlayer TTolvaneEngine::GetTrackOwnerAt(TSessionID sessionID, uint32_t index) {
    return WithEngine(sessionID, TPlayer::Clear(),
                      [&](TGameEngine& engine) { return TrackPositionAt(engine, index).Owner; });
}

TIterator<TTileIDPair> TTolvaneEngine::GetLeapfrogs(TSessionID sessionID, TPlayerID playerID) {
    return WithEngine(sessionID, TIterator<TTileIDPair>(std::vector<TTileIDPair>()),
                      [&](TGameEngine& engine) { return engine.GetLeapfrogs(TPlayer::CreateAny(playerID)); });
}

TIterator<TTileIDPair> TTolvaneEngine::GetLeaps(TSessionID sessionID, TPlayerID playerID, TPlayerID otherID) {
    return WithEngine(sessionID, TIterator<TTileIDPair>(std::vector<TTileIDPair>()),
                      [&](TGameEngine& engine) {
                          return engine.GetLeaps(TPlayer::CreateAny(playerID), TPlayer::CreateAny(otherID));
                      });
}

bool TTolvaneEngine::HasRoute(TSessionID sessionID, TTileID fromTile, TTileID toTile) {
    return WithEngine(sessionID, false,
                      [&](TGameEngine& engine) { return engine.HasRoute(fromTile, toTile); });
}

TIterator<TTileID> TTolvaneEngine::GetDeadEnds(TSessionID sessionID, TPlayerID playerID) {
    return WithEngine(sessionID, TIterator<TTileID>(std::vector<TTileID>()),
                      [&](TGameEngine& engine) { return engine.GetDeadEnds(TPlayer::CreateAny(playerID)); });
}

} // namespace tolvane
