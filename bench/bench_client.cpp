// Costs of reply lines that a server controls on the client's window thread: each must grow with the
// line, never with its square.

#include "client/net/TolvaneClient.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// A client that takes reply lines as over a local line (no key exchange to wait for).
std::unique_ptr<TTolvaneClient> NewClient(TEventQueue& queue) {
    auto client = std::make_unique<TTolvaneClient>(queue);
    client->SetPort(0);
    client->RegisterReplyHandlers();
    return client;
}

// A line of n tags, each marking every later reply of the line.
void BM_LineOfTags(benchmark::State& state) {
    TEventQueue queue;
    std::unique_ptr<TTolvaneClient> client = NewClient(queue);
    std::string line;
    for (int64_t i = 0; i < state.range(0); ++i)
        line += "TAG t" + std::to_string(i % 10) + ";";
    for (auto _ : state)
        client->ReceiveText(line);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LineOfTags)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

// A session list of n new sessions, with the windows listening (second argument 1) or not (0): every
// session then queues its notifications. Both rates fall a little as the sessions outgrow the processor's
// caches; the listeners' share must stay the same at every n. On a shared machine compare the least of
// repeated runs (--benchmark_repetitions), which the "min" row gives.
void BM_SessionList(benchmark::State& state) {
    TEventQueue queue;
    std::string line = "SESSIONLIST";
    for (int64_t i = 1; i <= state.range(0); ++i)
        line += " " + std::to_string(i) + " \"Game " + std::to_string(i) + "\" 0 2026-01-02T03:04:05Z";
    line += ";";
    const bool listening = state.range(1) != 0;
    int64_t delivered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TTolvaneClient> client = NewClient(queue);
        if (listening) {
            const auto count = [&delivered](TSessionID, TPlayerID) { ++delivered; };
            client->OnSessionAdd = count;
            client->OnSessionChange = count;
            client->OnSessionRunningChange = count;
        }
        state.ResumeTiming();
        client->ReceiveText(line);
        state.PauseTiming();
        client.reset();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(delivered);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SessionList)
    ->ArgNames({"sessions", "listening"})
    ->ArgsProduct({{1000, 4000, 16000}, {0, 1}})
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMillisecond);

// One long tag ahead of n replies, the tag as long as four bytes per reply: each reply may read its tag,
// but must not cost the tag's length.
void BM_LongTagOverManyReplies(benchmark::State& state) {
    TEventQueue queue;
    std::unique_ptr<TTolvaneClient> client = NewClient(queue);
    const int64_t replies = state.range(0);
    std::string line = "TAG " + std::string(static_cast<size_t>(4 * replies), 't') + ";";
    for (int64_t i = 0; i < replies; ++i)
        line += "SID 7;";
    for (auto _ : state)
        client->ReceiveText(line);
    state.SetItemsProcessed(state.iterations() * replies);
}
BENCHMARK(BM_LongTagOverManyReplies)->Arg(2000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);

// n cached sessions and a line of n replies, each marking another of them connected: a client plays in
// one session, and finding the one it leaves must not walk them all.
void BM_SessionsMarkedConnected(benchmark::State& state) {
    TEventQueue queue;
    std::unique_ptr<TTolvaneClient> client = NewClient(queue);
    const int64_t sessions = state.range(0);
    std::string list = "SESSIONLIST";
    std::string line;
    for (int64_t i = 1; i <= sessions; ++i) {
        list += " " + std::to_string(i) + " g 0 2026-01-02T03:04:05Z";
        line += "ECHO ACTIVESESSION " + std::to_string(i) + ";";
    }
    client->ReceiveText(list + ";");
    for (auto _ : state)
        client->ReceiveText(line);
    state.SetItemsProcessed(state.iterations() * sessions);
}
BENCHMARK(BM_SessionsMarkedConnected)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tolvane
