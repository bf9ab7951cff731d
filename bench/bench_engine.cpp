// The engine's searches over track segments on generated maps of 750, 3,000 and 12,000 tiles with six
// dense networks: building paths and reachable tiles, per-search percentiles and callback counts, and a
// plain Dijkstra over the same graph as the reference, so that their ratio shows at each size. Then the build
// checks of the engine over all sessions on a map where one player's four networks are crossed by twenty
// lines of other players, and the numbering of a large network.

#include "engine/GameEngine.h"
#include "engine/TolvaneEngine.h"

#include "base/Random.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPlayers = 6;
constexpr int kCrossingsPer3000Tiles = 160; // of each network
constexpr int kQueries = 256;
// Each query twice in every run, so that runs before and after a change time the same searches.
constexpr int kSearchRuns = 2 * kQueries;
constexpr double kBudget = 12.0; // a good roll of two dice

// A parallelogram of hexagonal tiles in axial coordinates (q to the right, r downward), ids from 1 row by
// row; cells outside are 0.
struct THexGrid {
    int Width;
    int Height;

    TTileID TileAt(int q, int r) const {
        if (q < 0 || q >= Width || r < 0 || r >= Height) return 0;
        return static_cast<TTileID>(1 + r * Width + q);
    }

    TTileNeighbours Neighbours(TTileID tile) const {
        TTileNeighbours result{};
        if (tile == 0 || tile > static_cast<TTileID>(Width * Height)) return result;
        const int q = static_cast<int>((tile - 1) % Width);
        const int r = static_cast<int>((tile - 1) / Width);
        result[mdLeft] = TileAt(q - 1, r);
        result[mdRight] = TileAt(q + 1, r);
        result[mdTopLeft] = TileAt(q, r - 1);
        result[mdTopRight] = TileAt(q + 1, r - 1);
        result[mdBottomLeft] = TileAt(q - 1, r + 1);
        result[mdBottomRight] = TileAt(q, r + 1);
        return result;
    }

    TPointF Position(TTileID tile) const {
        if (tile == 0) return {};
        const int q = static_cast<int>((tile - 1) % Width);
        const int r = static_cast<int>((tile - 1) / Width);
        return {static_cast<float>(q + 0.5 * r), static_cast<float>(-0.8660254037844386 * r)};
    }
};

// The search maps by their number of tiles.
THexGrid SearchGrid(int64_t tiles) {
    switch (tiles) {
    case 750:
        return {30, 25};
    case 12000:
        return {120, 100};
    default:
        return {60, 50};
    }
}
constexpr int64_t kMapSizes[] = {750, 3000, 12000};

// Counts the callbacks a search makes.
class TCountingEngine : public TGameEngine {
public:
    using TGameEngine::TGameEngine;
    void GetBuildingStepCost(const TTrackSegment& from, const TTrackSegment& to, TRouteHelper* helper,
                             double& cost) override {
        ++StepCosts;
        TGameEngine::GetBuildingStepCost(from, to, helper, cost);
    }
    void EstimateBuildDistance(const TTrackSegment& node, const TTrackSegment& goal, TRouteHelper* helper,
                               double& cost) override {
        ++Estimates;
        TGameEngine::EstimateBuildDistance(node, goal, helper, cost);
    }
    void GetBuildNeighbours(const std::vector<TTrackSegment>& path, TRouteHelper* helper,
                            std::vector<TTrackSegment>& list) override {
        ++Expansions;
        TGameEngine::GetBuildNeighbours(path, helper, list);
    }
    void ResetCounts() { StepCosts = Estimates = Expansions = 0; }

    uint64_t StepCosts = 0;
    uint64_t Estimates = 0;
    uint64_t Expansions = 0;
};

struct TQuery {
    TPlayerID Player = 0;
    TTileID From = 0; // a tile of the player's network
    TTileID Goal = 0;
};

// Goals a few crossings off the network, as a turn's allowance reaches, or anywhere on the map.
enum TGoals { gNear, gFar };

struct TPlainGraph;

// The map, the session with its networks and the queries, built once per size.
struct TWorld {
    THexGrid grid;
    TGameMap map{1};
    TScriptedRandom random{std::vector<uint32_t>{0}};
    std::unique_ptr<TCountingEngine> engine;
    std::vector<TQuery> queries[2];
    std::vector<std::vector<TTileID>> networks; // per player, its tiles
    std::unique_ptr<TPlainGraph> plain;

    static TWorld& Get(int64_t tiles) {
        static std::map<int64_t, std::unique_ptr<TWorld>> worlds;
        std::unique_ptr<TWorld>& world = worlds[tiles];
        if (!world) world = std::make_unique<TWorld>(SearchGrid(tiles));
        return *world;
    }

    const TPlainGraph& Plain();

    TTileID TileAt(int q, int r) const { return grid.TileAt(q, r); }
    TTileNeighbours Neighbours(TTileID tile) const { return grid.Neighbours(tile); }
    int Tiles() const { return grid.Width * grid.Height; }

    explicit TWorld(THexGrid size) : grid(size) {
        const int width = grid.Width;
        const int height = grid.Height;
        const int crossings = kCrossingsPer3000Tiles * Tiles() / 3000;
        std::mt19937 rng(20261213);
        const auto neighbours = [size](TTileID tile) { return size.Neighbours(tile); };
        map.SetNeighbourFunction(neighbours);
        for (int r = 0; r < height; ++r)
            for (int q = 0; q < width; ++q) {
                map.SetHasTile(TileAt(q, r), true);
                map.SetTerrain(TileAt(q, r), TTerrainTypes{rng() % 7 == 0 ? ttHill : ttLand});
            }
        engine = std::make_unique<TCountingEngine>(1, &random);
        engine->SetOnGetNeighbourTiles(neighbours);
        engine->SetOnGetMapTile([size](TTileID tile) { return size.Position(tile); });
        engine->SetOnGetTileSize([] { return 1.0 / std::sqrt(3.0); });
        engine->SetMap(&map);
        // Every terrain costs something, as in the shipped rules, so the estimate can guide the search.
        for (size_t t = ttLand; t < TerrainTypeNames.size(); ++t)
            engine->SetBuildingCost(static_cast<TTerrainType>(t), 1.0);
        engine->SetRuleDouble("BuildingCostLand", 1.0);
        engine->SetRuleDouble("BuildingCostHill", 3.0);
        engine->SetRuleDouble("RegularOperatingCost", 1.0);
        engine->SetRuleDouble("UphillOperatingCost", 2.0);
        engine->SetRuleDouble("SlightCurveOperatingCost", 0.5);
        engine->SetRuleDouble("SharpCurveOperatingCost", 1.0);
        engine->SetRuleDouble("InterconnectionCostAlongside", 2.0);
        engine->SetRuleDouble("InterconnectionCostJunction", 1.0);
        for (TPlayerID player = 1; player <= kPlayers; ++player) {
            engine->AddPlayer(player);
            engine->SetPlayerOptionDouble(player, "VirtualBuildingCostWeightBuilding", 1.0);
            engine->SetPlayerOptionDouble(player, "VirtualBuildingCostWeightInterconnect", 1.0);
            engine->SetPlayerOptionDouble(player, "VirtualBuildingCostWeightOperating", 0.5);
        }
        networks.resize(kPlayers + 1);
        // Each network grows from a seed by random crossings out of tiles it already holds.
        for (TPlayerID player = 1; player <= kPlayers; ++player) {
            std::vector<TTileID>& tiles = networks[player];
            tiles.push_back(TileAt(static_cast<int>(rng() % width), static_cast<int>(rng() % height)));
            for (int i = 0; i < crossings; ++i) {
                const TTileID from = tiles[rng() % tiles.size()];
                const auto side = static_cast<TMapDirection>(1 + rng() % 6);
                const TTileID to = Neighbours(from)[side];
                if (to == 0) continue;
                const TTrackDirection out = ToOutboundTrackDirection(side);
                for (const TTrackSegment& half :
                     {engine->MakeSegment(from, out), engine->MakeSegment(to, AcrossEdge(out))}) {
                    engine->SetTrackSegmentBuilt(TPlayer(player), half, true);
                    engine->SetTrackSegmentBuilt(TPlayer(player), half.Reverse(), true);
                }
                if (std::find(tiles.begin(), tiles.end(), to) == tiles.end()) tiles.push_back(to);
            }
        }
        const auto owned = [&](TPlayerID player, TTileID tile) {
            return std::find(networks[player].begin(), networks[player].end(), tile) !=
                   networks[player].end();
        };
        for (int i = 0; i < kQueries; ++i) {
            const auto player = static_cast<TPlayerID>(1 + rng() % kPlayers);
            const std::vector<TTileID>& own = networks[player];
            const TTileID from = own[rng() % own.size()];
            TTileID far = 0;
            while (far == 0 || owned(player, far))
                far = static_cast<TTileID>(1 + rng() % (width * height));
            queries[gFar].push_back({player, from, far});
            TTileID near = from;
            while (owned(player, near)) {
                near = from;
                for (int step = 2 + static_cast<int>(rng() % 5); step > 0; --step) {
                    const TTileID next = Neighbours(near)[1 + rng() % 6];
                    if (next != 0) near = next;
                }
            }
            queries[gNear].push_back({player, from, near});
        }
    }
};

// Per-search times in microseconds, reported as percentiles: the wall clock, and the CPU time of the
// searching thread, which other work on a shared machine does not inflate.
class TSearchTimes {
public:
    // Times one search.
    template <class F>
    void Time(F search) {
        const auto wall = Clock::now();
        const double cpu = ThreadMicros();
        search();
        cpu_.push_back(ThreadMicros() - cpu);
        wall_.push_back(std::chrono::duration<double, std::micro>(Clock::now() - wall).count());
    }

    size_t Count() const { return wall_.size(); }

    void Report(benchmark::State& state) {
        Percentiles(state, wall_, "");
        Percentiles(state, cpu_, "cpu_");
    }

private:
    static double ThreadMicros() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
    }

    static void Percentiles(benchmark::State& state, std::vector<double>& micros, const std::string& prefix) {
        if (micros.empty()) return;
        std::sort(micros.begin(), micros.end());
        const auto at = [&](double p) {
            return micros[std::min(micros.size() - 1, size_t(p * double(micros.size())))];
        };
        state.counters[prefix + "p50_us"] = at(0.50);
        state.counters[prefix + "p99_us"] = at(0.99);
        state.counters[prefix + "max_us"] = micros.back();
    }

    std::vector<double> wall_;
    std::vector<double> cpu_;
};

// A checksum of what the searches return, shown to six digits: a change that makes them faster must leave
// it as it is.
class TResultCheck {
public:
    void Add(const std::vector<uint32_t>& numbers) {
        for (uint32_t number : numbers)
            value_ = (value_ ^ number) * 1099511628211ull;
        value_ = (value_ ^ 0xFFu) * 1099511628211ull; // the end of one result
    }
    double Value() const { return static_cast<double>(value_ % 1000000); }

private:
    uint64_t value_ = 14695981039346656037ull;
};

void ReportCallbacks(benchmark::State& state, const TCountingEngine& engine, size_t searches) {
    const double n = static_cast<double>(std::max<size_t>(searches, 1));
    state.counters["step_costs"] = static_cast<double>(engine.StepCosts) / n;
    state.counters["estimates"] = static_cast<double>(engine.Estimates) / n;
    state.counters["expansions"] = static_cast<double>(engine.Expansions) / n;
}

// From the player's whole network (no start tile) to a tile anywhere on the map.
void BM_FindBuildPath(benchmark::State& state) {
    TWorld& world = TWorld::Get(state.range(1));
    const std::vector<TQuery>& queries = world.queries[state.range(0)];
    world.engine->ResetCounts();
    TSearchTimes times;
    size_t i = 0;
    size_t found = 0;
    TResultCheck check;
    for (auto _ : state) {
        const TQuery& query = queries[i++ % queries.size()];
        TIterator<TTrackSegment> path;
        times.Time([&] { path = world.engine->FindBuildPath(TPlayer(query.Player), 0, query.Goal); });
        const std::vector<TTrackSegment> segments = path.TakeRest();
        found += segments.empty() ? 0 : 1;
        for (const TTrackSegment& segment : segments)
            check.Add({segment.TileID, uint32_t(segment.Direction), uint32_t(segment.Level)});
    }
    times.Report(state);
    ReportCallbacks(state, *world.engine, times.Count());
    state.counters["result_check"] = check.Value();
    state.counters["found"] =
        static_cast<double>(found) / static_cast<double>(std::max<size_t>(times.Count(), 1));
}
BENCHMARK(BM_FindBuildPath)
    ->ArgsProduct({{gNear, gFar}, {std::begin(kMapSizes), std::end(kMapSizes)}})
    ->Iterations(kSearchRuns)
    ->Unit(benchmark::kMicrosecond);

// The tiles a roll of 12 reaches from one tile of the network.
void BM_CollectReachableTiles(benchmark::State& state) {
    TWorld& world = TWorld::Get(state.range(0));
    world.engine->ResetCounts();
    TSearchTimes times;
    size_t i = 0;
    size_t tiles = 0;
    TResultCheck check;
    for (auto _ : state) {
        const TQuery& query = world.queries[gNear][i++ % kQueries];
        TIterator<TTileID> reached;
        times.Time([&] {
            reached = world.engine->CollectReachableTiles(TPlayer(query.Player), {query.From}, kBudget);
        });
        const std::vector<TTileID> reachedTiles = reached.TakeRest();
        tiles += reachedTiles.size();
        check.Add(reachedTiles);
    }
    times.Report(state);
    ReportCallbacks(state, *world.engine, times.Count());
    state.counters["result_check"] = check.Value();
    state.counters["tiles"] =
        static_cast<double>(tiles) / static_cast<double>(std::max<size_t>(times.Count(), 1));
}
BENCHMARK(BM_CollectReachableTiles)
    ->ArgsProduct({{std::begin(kMapSizes), std::end(kMapSizes)}})
    ->Iterations(kSearchRuns)
    ->Unit(benchmark::kMicrosecond);

// ---- The reference: the same segment graph with the terrain costs read into arrays beforehand, searched
// by a plain Dijkstra with a binary heap.

struct TPlainGraph {
    THexGrid grid;
    // Node = tile * 13 + direction; the building cost of entering each node.
    std::vector<double> cost;

    TPlainGraph(TGameEngine& engine, THexGrid size)
        : grid(size), cost(size_t(grid.Width * grid.Height + 1) * 13, 0.0) {
        for (TTileID tile = 1; tile <= TTileID(grid.Width * grid.Height); ++tile)
            for (int d = tdRightOutbound; d <= tdTopRightInbound; ++d)
                cost[tile * 13 + d] =
                    engine.GetSegmentTerrainCost(engine.MakeSegment(tile, static_cast<TTrackDirection>(d)));
    }

    template <class F>
    void ForNeighbours(size_t node, F visit) const {
        const auto tile = static_cast<TTileID>(node / 13);
        const auto direction = static_cast<TTrackDirection>(node % 13);
        if (IsOutbound(direction)) {
            const TTileID next = grid.Neighbours(tile)[ToMapDirection(direction)];
            if (next != 0) visit(size_t(next) * 13 + AcrossEdge(direction));
            return;
        }
        const TMapDirection own = ToMapDirection(direction);
        for (int side = mdLeft; side <= mdBottomRight; ++side)
            if (static_cast<TMapDirection>(side) != own)
                visit(size_t(tile) * 13 + ToOutboundTrackDirection(static_cast<TMapDirection>(side)));
    }

    // The tiles reached from the start tile within the budget.
    size_t Reach(TTileID startTile, double budget, std::vector<double>& best) const {
        using TEntry = std::pair<double, size_t>;
        std::priority_queue<TEntry, std::vector<TEntry>, std::greater<>> open;
        std::fill(best.begin(), best.end(), std::numeric_limits<double>::infinity());
        std::vector<TTileID> tiles;
        best[startTile * 13] = 0.0;
        open.push({0.0, size_t(startTile) * 13});
        while (!open.empty()) {
            const auto [c, node] = open.top();
            open.pop();
            if (c > best[node]) continue;
            tiles.push_back(static_cast<TTileID>(node / 13));
            ForNeighbours(node, [&](size_t next) {
                const double nc = c + cost[next];
                if (nc <= budget && nc < best[next]) {
                    best[next] = nc;
                    open.push({nc, next});
                }
            });
        }
        std::sort(tiles.begin(), tiles.end());
        return static_cast<size_t>(std::unique(tiles.begin(), tiles.end()) - tiles.begin());
    }

    // The cheapest cost from any start tile to an inbound half on the goal tile.
    double Search(const std::vector<TTileID>& starts, TTileID goal, std::vector<double>& best) const {
        using TEntry = std::pair<double, size_t>;
        std::priority_queue<TEntry, std::vector<TEntry>, std::greater<>> open;
        std::fill(best.begin(), best.end(), std::numeric_limits<double>::infinity());
        for (TTileID tile : starts) {
            best[tile * 13] = 0.0;
            open.push({0.0, size_t(tile) * 13});
        }
        while (!open.empty()) {
            const auto [c, node] = open.top();
            open.pop();
            if (c > best[node]) continue;
            if (node / 13 == goal && IsInbound(static_cast<TTrackDirection>(node % 13))) return c;
            ForNeighbours(node, [&](size_t next) {
                const double nc = c + cost[next];
                if (nc < best[next]) {
                    best[next] = nc;
                    open.push({nc, next});
                }
            });
        }
        return std::numeric_limits<double>::infinity();
    }
};

const TPlainGraph& TWorld::Plain() {
    if (!plain) plain = std::make_unique<TPlainGraph>(*engine, grid);
    return *plain;
}

void BM_PlainDijkstra(benchmark::State& state) {
    TWorld& world = TWorld::Get(state.range(1));
    const TPlainGraph& graph = world.Plain();
    const std::vector<TQuery>& queries = world.queries[state.range(0)];
    std::vector<double> best(graph.cost.size());
    TSearchTimes times;
    size_t i = 0;
    for (auto _ : state) {
        const TQuery& query = queries[i++ % queries.size()];
        times.Time(
            [&] { benchmark::DoNotOptimize(graph.Search(world.networks[query.Player], query.Goal, best)); });
    }
    times.Report(state);
}
BENCHMARK(BM_PlainDijkstra)
    ->ArgsProduct({{gNear, gFar}, {std::begin(kMapSizes), std::end(kMapSizes)}})
    ->Iterations(kSearchRuns)
    ->Unit(benchmark::kMicrosecond);

void BM_PlainReachable(benchmark::State& state) {
    TWorld& world = TWorld::Get(state.range(0));
    const TPlainGraph& graph = world.Plain();
    std::vector<double> best(graph.cost.size());
    TSearchTimes times;
    size_t i = 0;
    size_t tiles = 0;
    for (auto _ : state) {
        const TQuery& query = world.queries[gNear][i++ % kQueries];
        times.Time([&] { tiles += graph.Reach(query.From, kBudget, best); });
    }
    times.Report(state);
    // Equal to CollectReachableTiles' count: the same graph at the same costs.
    state.counters["tiles"] =
        static_cast<double>(tiles) / static_cast<double>(std::max<size_t>(times.Count(), 1));
}
BENCHMARK(BM_PlainReachable)
    ->ArgsProduct({{std::begin(kMapSizes), std::end(kMapSizes)}})
    ->Iterations(kSearchRuns)
    ->Unit(benchmark::kMicrosecond);

// ---- Build checks and network numbers. Player 1 holds four lines along rows 5, 15, 25 and 35 (columns
// 5 to 34); players 2 to 4 run twenty lines down columns 7 to 26 across all of them, so each of player
// 1's networks has twenty junctions and every two of them are joined by other players' track.

constexpr int kGrid = 40;
constexpr int kNetworkRows[] = {5, 15, 25, 35};
constexpr int kFirstCrossingColumn = 7;
constexpr int kCrossingLines = 20;

constexpr THexGrid kCheckGrid{kGrid, kGrid};

TTileID GridTile(int q, int r) {
    return kCheckGrid.TileAt(q, r);
}

TTileNeighbours GridNeighbours(TTileID tile) {
    return kCheckGrid.Neighbours(tile);
}

TPointF GridPosition(TTileID tile) {
    return kCheckGrid.Position(tile);
}

// Both halves of every side crossed from the tile in the direction, count times.
void LayLine(TGameEngine& engine, const TPlayer& owner, TTileID tile, TMapDirection side, int count) {
    for (int i = 0; i < count && tile != 0; ++i) {
        const TTileID next = GridNeighbours(tile)[side];
        if (next == 0) return;
        const TTrackDirection out = ToOutboundTrackDirection(side);
        for (const TTrackSegment& half :
             {engine.MakeSegment(tile, out), engine.MakeSegment(next, AcrossEdge(out))}) {
            engine.SetTrackSegmentBuilt(owner, half, true);
            engine.SetTrackSegmentBuilt(owner, half.Reverse(), true);
        }
        tile = next;
    }
}

struct TCheckWorld {
    static constexpr TSessionID kSession = 1;
    TScriptedRandom random{std::vector<uint32_t>{0}};
    TTolvaneEngine root{&random};
    TGameEngine* engine = nullptr;

    static TCheckWorld& Get() {
        static TCheckWorld world;
        return world;
    }

    TCheckWorld() {
        root.SetMapExists("Grid", true);
        TGameMap* map = root.FindMap("Grid");
        map->SetNeighbourFunction(GridNeighbours);
        for (int r = 0; r < kGrid; ++r)
            for (int q = 0; q < kGrid; ++q) {
                map->SetHasTile(GridTile(q, r), true);
                map->SetTerrain(GridTile(q, r), TTerrainTypes{ttLand});
            }
        root.SetSessionExists(kSession, true);
        engine = dynamic_cast<TGameEngine*>(root.FindSession(kSession).Get());
        engine->SetOnGetNeighbourTiles(GridNeighbours);
        engine->SetOnGetMapTile(GridPosition);
        engine->SetOnGetTileSize([] { return 1.0 / std::sqrt(3.0); });
        engine->SetMap(map);
        engine->SetRuleDouble("BuildingCostLand", 1.0);
        // Every class costs something, so the route searches of the leap rules have an estimate.
        for (const char* rule : {"RegularOperatingCost", "UphillOperatingCost", "TunnelOperatingCost",
                                 "SlightCurveOperatingCost", "SharpCurveOperatingCost", "FerryOperatingCost",
                                 "FerryLoadOperatingCost", "FerryUnloadOperatingCost"})
            engine->SetRuleDouble(rule, 1.0);
        for (TPlayerID player = 1; player <= 4; ++player)
            engine->AddPlayer(player);
        for (int row : kNetworkRows)
            LayLine(*engine, TPlayer(1), GridTile(5, row), mdRight, 29);
        for (int line = 0; line < kCrossingLines; ++line)
            LayLine(*engine, TPlayer(2 + line % 3), GridTile(kFirstCrossingColumn + line, 0), mdBottomRight,
                    kGrid - 1);
    }

    // Leapfrogs not at all (the shipped default: 0), over a few crossings (3), or without limits (-1);
    // as often as a player likes (-1) or a few times each (the leaps already made are then counted).
    void SetLeapfrogs(int32_t length, int32_t count = -1) {
        engine->SetRuleInteger("LeapfrogCount", length == 0 ? 0 : count);
        engine->SetRuleInteger("LeapfrogLength", length);
    }
};

// A two-crossing path out of the network (own track: decided at once), or out of a tile without
// track (the leapfrog pairs decide), with leapfrogs off, short and unlimited, as many as a player likes or
// a few each.
void BM_IsBuildPathPossible(benchmark::State& state) {
    TCheckWorld& world = TCheckWorld::Get();
    const bool offNetwork = state.range(0) != 0;
    world.SetLeapfrogs(static_cast<int32_t>(state.range(1)), static_cast<int32_t>(state.range(2)));
    const int row = offNetwork ? 10 : 5;
    const TBuildPath path = {{GridTile(30, row), mdBottomRight},
                             {GridTile(30, row + 1), mdTopLeft},
                             {GridTile(30, row + 1), mdBottomRight},
                             {GridTile(30, row + 2), mdTopLeft}};
    bool possible = false;
    for (auto _ : state)
        possible = world.root.IsBuildPathPossible(TCheckWorld::kSession, 1, &path);
    state.counters["possible"] = possible ? 1 : 0;
    state.counters["leapfrogs"] =
        static_cast<double>(CountItems(world.engine->GetLeapfrogs(TPlayer::CreateAny(1))));
    world.SetLeapfrogs(0);
}
BENCHMARK(BM_IsBuildPathPossible)
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 3, -1})
    ->Args({1, 3, -1})
    ->Args({1, 3, 5})
    ->Args({0, -1, -1})
    ->Args({1, -1, -1})
    ->Args({1, -1, 5})
    ->Unit(benchmark::kMicrosecond);

// One owner's 500 segments (a line of 125 crossings) numbered afresh, and 30 segments built onto that
// network one by one (each takes the network's number; removing them again is not timed).
struct TNumberWorld {
    TGameMap map{2};
    TScriptedRandom random{std::vector<uint32_t>{0}};
    TGameEngine engine{1, &random};
    std::vector<TTrackSegment> extension;

    static TNumberWorld& Get() {
        static TNumberWorld world;
        return world;
    }

    TNumberWorld() {
        map.SetNeighbourFunction(GridNeighbours);
        for (int r = 0; r < kGrid; ++r)
            for (int q = 0; q < kGrid; ++q) {
                map.SetHasTile(GridTile(q, r), true);
                map.SetTerrain(GridTile(q, r), TTerrainTypes{ttLand});
            }
        engine.SetOnGetNeighbourTiles(GridNeighbours);
        engine.SetMap(&map);
        engine.AddPlayer(1);
        // A snake over rows 0 to 3 of 31 crossings each, with the turns down: 125 crossings.
        TTileID tile = GridTile(0, 0);
        for (int row = 0; row < 4; ++row) {
            const TMapDirection along = row % 2 == 0 ? mdRight : mdLeft;
            LayLine(engine, TPlayer(1), tile, along, 30);
            tile = GridTile(row % 2 == 0 ? 30 : 0, row);
            LayLine(engine, TPlayer(1), tile, mdBottomRight, 1);
            tile = GridNeighbours(tile)[mdBottomRight];
        }
        // Down from the snake's end: 30 halves of 7.5 crossings.
        TTileID from = tile;
        for (int i = 0; static_cast<int>(extension.size()) < 30; ++i) {
            const TTileID next = GridNeighbours(from)[mdBottomRight];
            const TTrackDirection out = ToOutboundTrackDirection(mdBottomRight);
            for (const TTrackSegment& half :
                 {engine.MakeSegment(from, out), engine.MakeSegment(next, AcrossEdge(out))})
                for (const TTrackSegment& h : {half, half.Reverse()})
                    if (extension.size() < 30) extension.push_back(h);
            from = next;
        }
    }
};

void BM_RenumberRailNetworks(benchmark::State& state) {
    TNumberWorld& world = TNumberWorld::Get();
    for (auto _ : state)
        world.engine.RenumberRailNetworks(TPlayer(1));
    state.counters["segments"] =
        static_cast<double>(CountItems(world.engine.GetOwnerTrackSegments(TPlayer(1))));
}
BENCHMARK(BM_RenumberRailNetworks)->Unit(benchmark::kMicrosecond);

void BM_BuildOntoNetwork(benchmark::State& state) {
    TNumberWorld& world = TNumberWorld::Get();
    for (auto _ : state) {
        for (const TTrackSegment& half : world.extension)
            world.engine.SetTrackSegmentBuilt(TPlayer(1), half, true);
        state.PauseTiming();
        for (const TTrackSegment& half : world.extension)
            world.engine.SetTrackSegmentBuilt(TPlayer(1), half, false);
        state.ResumeTiming();
    }
    state.counters["segments_built"] = static_cast<double>(world.extension.size());
}
BENCHMARK(BM_BuildOntoNetwork)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tolvane
