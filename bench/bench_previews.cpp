// Another game's requests while clients send building previews on one session, through the command server
// program on 8 workers: the p50 and p99 of "SID 2 ?QINFO" from a client of the other game, with no previews,
// beside previews from a tile (the builder's home town) and the same previews without a tile, from one
// client and from seven at once. A preview reads only its own session: the other game waits for none.

#include "bench/Percentile.h"
#include "bench/ServerProgram.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using tolvane::bench::AskFor;
using tolvane::bench::Percentile;
using tolvane::bench::Running;
using tolvane::bench::TLineClient;
using tolvane::bench::TServerProgram;
using namespace std::chrono_literals;

constexpr int kWorkers = 8;
// The home towns of two players on the default map, and the die that gives the builder a wide reach.
constexpr const char* kHomeTowns[] = {"1814", "1227"};
constexpr auto kMeasured = 4s;

bool UseGame(TLineClient& client) {
    return client.Ok() && AskFor(client, "USE TolvaneCP", "OK;");
}

// The builder of session 1 and the preview line of the kind asked for; empty when the game cannot be set up.
std::string SetUpPreviews(TLineClient& host, bool fromTile) {
    std::string answer;
    if (!AskFor(host, "addsession NAME previews MAP 1 ADDPLAYER A CONNECT ADDPLAYER B CONNECT", "SID 1") ||
        !AskFor(host, "SID 1 RULES BuildingStageDice 40", "SID 1") || !AskFor(host, "SID 1 START", "SID 1") ||
        !AskFor(host, "SID 1 ROLL", "SID 1") ||
        !AskFor(host, "addsession NAME other MAP 1 ADDPLAYER C CONNECT ADDPLAYER D CONNECT START", "SID 2"))
        return {};
    for (const char* player : {"1", "2"}) {
        const std::string prefix = std::string("SID 1 PLAYERID ") + player;
        if (!AskFor(host, prefix + " ?ALLOWANCE", prefix, &answer) ||
            answer.find("ALLOWANCE 0") != std::string::npos)
            continue;
        if (!fromTile) return prefix + " ?BUILD";
        for (const char* tile : kHomeTowns) {
            const std::string line = prefix + " ?BUILD " + tile;
            if (AskFor(host, line, prefix, &answer) && answer.find(" BUILD FROM ") != std::string::npos)
                return line;
        }
    }
    return {};
}

void BM_OtherGameBesidePreviews(benchmark::State& state) {
    // 0: no previews; 1: previews from a tile; 2: the same previews without a tile.
    const int64_t kind = state.range(0);
    const int clients = static_cast<int>(state.range(1));
    for (auto _ : state) {
        TServerProgram server(kWorkers);
        if (!Running(server, state)) return;
        TLineClient host(server.Port());
        const std::string preview = UseGame(host) ? SetUpPreviews(host, kind == 1) : std::string();
        if (preview.empty()) {
            state.SkipWithError("the games could not be set up");
            return;
        }
        std::atomic<bool> stop{false};
        std::atomic<int64_t> previews{0};
        std::vector<std::thread> senders;
        for (int c = 0; kind != 0 && c < clients; ++c)
            senders.emplace_back([&] {
                TLineClient client(server.Port());
                if (!UseGame(client)) return;
                while (!stop && AskFor(client, preview, "SID 1 PLAYERID"))
                    ++previews;
            });
        std::this_thread::sleep_for(500ms);
        TLineClient other(server.Port());
        std::vector<double> millis;
        const int64_t before = previews.load();
        if (UseGame(other)) {
            const auto until = std::chrono::steady_clock::now() + kMeasured;
            while (std::chrono::steady_clock::now() < until) {
                const auto start = std::chrono::steady_clock::now();
                if (!AskFor(other, "SID 2 ?QINFO", "SID 2")) break;
                millis.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                        .count());
            }
        }
        const int64_t during = previews.load() - before;
        stop = true;
        for (std::thread& sender : senders)
            sender.join();
        if (millis.empty()) {
            state.SkipWithError("the other game was not answered");
            return;
        }
        state.counters["qinfo_p50_ms"] = Percentile(millis, 0.50);
        state.counters["qinfo_p99_ms"] = Percentile(millis, 0.99);
        state.counters["qinfo"] = static_cast<double>(millis.size());
        state.counters["previews_per_s"] =
            static_cast<double>(during) / std::chrono::duration<double>(kMeasured).count();
    }
}
BENCHMARK(BM_OtherGameBesidePreviews)
    ->ArgNames({"kind", "clients"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({1, 7})
    ->Args({2, 7})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
