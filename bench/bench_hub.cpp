// Throughput and latency of the hub through its exports, the cost of long request lines, and the worker
// pool's hand-over of tasks.

#include "base/Plugin.h"
#include "hub/HostCallbacks.h"
#include "hub/Limits.h"
#include "hub/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

// The hub library as a host binds it; the data folder goes to a temporary folder.
struct THubLibrary {
    TPlugin plugin;
    int32_t (*Init)();
    int32_t (*Done)();
    int32_t (*AddRequest)(int32_t, const char*, int32_t);
    int32_t (*RegisterCallback)(int32_t, THostCallbackProc);
    int32_t (*RegisterClient)(int32_t, int32_t, const char*);

    THubLibrary() : plugin(ProgramFolder() + "/libhubcp.so") {
        Init = plugin.Function<decltype(Init)>("TESSELCP_INIT");
        Done = plugin.Function<decltype(Done)>("TESSELCP_DONE");
        AddRequest = plugin.Function<decltype(AddRequest)>("TESSELCP_ADDREQUEST");
        RegisterCallback = plugin.Function<decltype(RegisterCallback)>("TESSELCP_REGISTERCALLBACK");
        RegisterClient = plugin.Function<decltype(RegisterClient)>("TESSELCP_REGISTERCLIENT");
    }

    static THubLibrary& Get() {
        static THubLibrary library = [] {
            std::string folder = (std::filesystem::temp_directory_path() / "bench_hub.XXXXXX").string();
            if (!mkdtemp(folder.data())) throw std::runtime_error("no temporary folder");
            setenv("XDG_DATA_HOME", folder.c_str(), 1);
            return THubLibrary();
        }();
        return library;
    }
};

// Counts the texts the hub sends and, for tagged requests, when each answer arrived.
struct TReplySink {
    std::mutex mutex;
    std::condition_variable changed;
    size_t received = 0;
    size_t expected = 0;
    std::vector<Clock::time_point> sent;
    std::vector<double> latencies; // microseconds

    void Expect(size_t count) {
        std::lock_guard lock(mutex);
        received = 0;
        expected = count;
    }
    void Wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return received >= expected; });
    }
};
TReplySink gSink;

int32_t OnSend(int32_t argCount, const intptr_t* args) {
    if (argCount != 3) return 0;
    const auto now = Clock::now();
    const char* text = reinterpret_cast<const char*>(args[1]);
    std::lock_guard lock(gSink.mutex);
    // "TAG <n>;..." names the request this answers.
    if (std::strncmp(text, "TAG ", 4) == 0) {
        const size_t index = std::strtoul(text + 4, nullptr, 10);
        if (index < gSink.sent.size())
            gSink.latencies.push_back(
                std::chrono::duration<double, std::micro>(now - gSink.sent[index]).count());
    }
    ++gSink.received;
    gSink.changed.notify_all();
    return 0;
}

constexpr int kClients = 64;

// A started hub with `threads` workers and registered clients.
class THubSession {
public:
    explicit THubSession(int threads) : hub_(THubLibrary::Get()) {
        hub_.Init();
        hub_.RegisterCallback(hcSendText, &OnSend);
        for (int id = 1; id <= kClients; ++id)
            hub_.RegisterClient(id, -1, "127.0.0.1");
        gSink.Expect(1);
        const std::string line = "INIT CP \"\" THREADS " + std::to_string(threads) + ";";
        hub_.AddRequest(0, line.c_str(), 0);
        gSink.Wait();
    }
    ~THubSession() { hub_.Done(); }
    const THubLibrary& Hub() const { return hub_; }

private:
    THubLibrary& hub_;
};

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

// ?CLIENTID from many clients, at most one request of each client under way: requests per second and the
// time from handing a request to the hub to receiving its answer.
void BM_ClientIdRequests(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    constexpr size_t kBatch = 5000;
    THubSession session(threads);
    std::vector<std::string> lines(kBatch);
    for (size_t i = 0; i < kBatch; ++i)
        lines[i] = "TAG " + std::to_string(i) + ";?CLIENTID";
    std::vector<double> latencies;
    for (auto _ : state) {
        {
            std::lock_guard lock(gSink.mutex);
            gSink.sent.assign(kBatch, Clock::time_point());
            gSink.latencies.clear();
        }
        gSink.Expect(kBatch);
        for (size_t i = 0; i < kBatch; ++i) {
            {
                std::unique_lock lock(gSink.mutex);
                gSink.changed.wait(lock, [i] { return i - gSink.received < static_cast<size_t>(kClients); });
                gSink.sent[i] = Clock::now();
            }
            session.Hub().AddRequest(static_cast<int32_t>(1 + i % kClients), lines[i].c_str(), 0);
        }
        gSink.Wait();
        std::lock_guard lock(gSink.mutex);
        latencies.insert(latencies.end(), gSink.latencies.begin(), gSink.latencies.end());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
    state.counters["p50_us"] = Percentile(latencies, 0.50);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
}
BENCHMARK(BM_ClientIdRequests)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// One request at a time: the round trip through a worker.
void BM_ClientIdRoundTrip(benchmark::State& state) {
    THubSession session(static_cast<int>(state.range(0)));
    {
        std::lock_guard lock(gSink.mutex);
        gSink.sent.assign(1, Clock::time_point());
        gSink.latencies.clear();
    }
    for (auto _ : state) {
        gSink.Expect(1);
        {
            std::lock_guard lock(gSink.mutex);
            gSink.sent[0] = Clock::now();
        }
        session.Hub().AddRequest(1, "TAG 0;?CLIENTID", 0);
        gSink.Wait();
    }
    std::lock_guard lock(gSink.mutex);
    state.counters["p50_us"] = Percentile(gSink.latencies, 0.50);
    state.counters["p99_us"] = Percentile(gSink.latencies, 0.99);
}
BENCHMARK(BM_ClientIdRoundTrip)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

std::string RepeatedLine(const std::string& command, int64_t count) {
    std::string line;
    line.reserve(command.size() * static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        line += command;
    return line;
}

// One line of n ?CLIENTID commands: each is answered and removed on its own.
void BM_LongLineOfHubCommands(benchmark::State& state) {
    THubSession session(1);
    const std::string line = RepeatedLine("?CLIENTID;", state.range(0));
    for (auto _ : state) {
        gSink.Expect(static_cast<size_t>(state.range(0)));
        session.Hub().AddRequest(1, line.c_str(), 0);
        gSink.Wait();
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Up to the longest line the hub takes: a longer one is refused with one ERROR, and its answers never come.
BENCHMARK(BM_LongLineOfHubCommands)
    ->Arg(kMaxCommandsPerLine / 16)
    ->Arg(kMaxCommandsPerLine / 4)
    ->Arg(kMaxCommandsPerLine)
    ->Complexity(benchmark::oN)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One line of n commands nobody answers: a single reply of n NOP answers.
void BM_LongLineOfUnansweredCommands(benchmark::State& state) {
    THubSession session(1);
    const std::string line = RepeatedLine("FOO;", state.range(0));
    for (auto _ : state) {
        gSink.Expect(1);
        session.Hub().AddRequest(1, line.c_str(), 0);
        gSink.Wait();
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LongLineOfUnansweredCommands)
    ->Arg(kMaxCommandsPerLine / 16)
    ->Arg(kMaxCommandsPerLine / 4)
    ->Arg(kMaxCommandsPerLine)
    ->Complexity(benchmark::oN)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 100,000 empty tasks through the pool.
void BM_PoolNoopTasks(benchmark::State& state) {
    constexpr int kTasks = 100000;
    TQPThreadPool pool;
    pool.SetMaxThreads(static_cast<int32_t>(state.range(0)));
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<int> left{0};
    const TQPMethod task = [&] {
        if (left.fetch_sub(1) == 1) {
            std::lock_guard lock(mutex);
            finished.notify_all();
        }
    };
    for (auto _ : state) {
        left = kTasks;
        for (int i = 0; i < kTasks; ++i)
            pool.QueueWork(task, nullptr);
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return left.load() == 0; });
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
    state.counters["threads"] = static_cast<double>(pool.GetThreadCount());
}
BENCHMARK(BM_PoolNoopTasks)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tolvane
