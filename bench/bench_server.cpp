// Round trips through the command server and the hub, against a bare echo server with the same framing.
//
// N loopback clients each send "?CLIENTID" and wait for the answer, in a closed loop. The server is the
// real program (tesselsrvcli beside this one, with libhubcp.so beside it) started without authentication;
// the echo server answers every line at once from one thread per connection. The encrypted variant runs
// the same loop against the same server after each client's key exchange (checked against the server's
// key), every line and answer encrypted. The summary at the end gives lines per second, p50 and p99
// round-trip times, the ratio server/echo and the ratio encrypted/clear for each N.

#include "bench/ServerProgram.h"
#include "hub/tests/ScriptedClient.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLinesPerIteration = 20000; // spread over the clients of one run
constexpr int kMinRoundsPerClient = 20;
constexpr int kHubThreads = 4;

using tolvane::bench::TLineClient;
using tolvane::bench::TServerProgram;

// ---- the bare echo server --------------------------------------------------------------------------------

// Splits at CR or LF, skips empty lines, answers each line with CR LF: the command server's framing.
class TEchoServer {
public:
    TEchoServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(listener_, SOMAXCONN);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~TEchoServer() {
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        close(listener_);
        std::lock_guard lock(mutex_);
        for (int fd : connections_)
            shutdown(fd, SHUT_RDWR);
        for (std::thread& thread : threads_)
            thread.join();
        for (int fd : connections_)
            close(fd);
    }
    int Port() const { return port_; }

private:
    void Accept() {
        for (;;) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            std::lock_guard lock(mutex_);
            connections_.push_back(fd);
            threads_.emplace_back([fd] { Serve(fd); });
        }
    }

    static void Serve(int fd) {
        std::string pending;
        char chunk[65536];
        for (;;) {
            const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0) return;
            std::string replies;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = chunk[i];
                if (c != '\r' && c != '\n') {
                    pending.push_back(c);
                } else if (!pending.empty()) {
                    replies += "CLIENTID 0\r\n";
                    pending.clear();
                }
            }
            if (!replies.empty() && send(fd, replies.data(), replies.size(), MSG_NOSIGNAL) <= 0) return;
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
};

// ---- the closed loop -------------------------------------------------------------------------------------

struct TRunResult {
    double Seconds = 0;
    int64_t Lines = 0;
    std::vector<double> Micros; // every round trip
    std::string Error;
};

// With `sealed` clients, each line goes out encrypted by the client of the same index and each answer is
// decrypted by it.
TRunResult RunClosedLoop(std::vector<std::unique_ptr<TLineClient>>& clients, int rounds,
                         const std::vector<std::unique_ptr<tolvane::testing::TScriptedClient>>& sealed) {
    TRunResult result;
    std::vector<std::vector<double>> micros(clients.size());
    std::atomic<bool> failed{false};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < clients.size(); ++i)
        threads.emplace_back([&, i] {
            TLineClient& client = *clients[i];
            tolvane::testing::TScriptedClient* crypto = sealed.empty() ? nullptr : sealed[i].get();
            const std::string clearLine = "?CLIENTID\r\n";
            micros[i].reserve(static_cast<size_t>(rounds));
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            for (int r = 0; r < rounds && !failed; ++r) {
                const auto start = Clock::now();
                if (!client.Send(crypto ? crypto->Seal("?CLIENTID") + "\r\n" : clearLine)) {
                    failed = true;
                    return;
                }
                std::optional<std::string> reply = client.ReadLine();
                if (reply && crypto) reply = crypto->Open(*reply);
                if (!reply || reply->rfind("CLIENTID", 0) != 0) {
                    failed = true;
                    return;
                }
                micros[i].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    while (ready.load() < static_cast<int>(clients.size()))
        std::this_thread::yield();
    const auto start = Clock::now();
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    result.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed) result.Error = "a round trip failed";
    for (auto& list : micros) {
        result.Lines += static_cast<int64_t>(list.size());
        result.Micros.insert(result.Micros.end(), list.begin(), list.end());
    }
    return result;
}

double Percentile(std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

struct TSummary {
    double LinesPerSecond = 0;
    double P50 = 0;
    double P99 = 0;
};

std::map<std::string, std::map<int, TSummary>> gSummaries; // target -> clients -> figures

std::unique_ptr<TServerProgram> gServer;
std::unique_ptr<TEchoServer> gEcho;

// The key exchange of one connection, as the client program makes it: the server key by ?PUBKEY, then
// ENCRYPT, whose answer must carry that key's signature.
bool Encrypt(TLineClient& line, tolvane::testing::TScriptedClient& client) {
    tolvane::testing::TLineChannel channel{[&line](const std::string& text) { line.Send(text + "\r\n"); },
                                           [&line] { return line.ReadLine(); }};
    const std::optional<std::string> pubKey = client.Ask(channel, "?PUBKEY;");
    if (!pubKey || !client.AcceptPubKeyReply(*pubKey)) return false;
    const std::optional<std::string> exchange = client.Ask(channel, client.EncryptLine());
    return exchange && client.AcceptEncryptReply(*exchange);
}

void RoundTrips(benchmark::State& state, const std::string& target) {
    const int count = static_cast<int>(state.range(0));
    const bool encrypted = target == "encrypted";
    int port = 0;
    if (target == "server" || encrypted) {
        // Every connection of the run comes from one address: the per-address cap would refuse all past it.
        if (!gServer) gServer = std::make_unique<TServerProgram>(kHubThreads, "MaxConnectionsPerAddress=int32:1000\n");
        if (!gServer->Error().empty()) {
            state.SkipWithError(gServer->Error().c_str());
            return;
        }
        port = gServer->Port();
    } else {
        if (!gEcho) gEcho = std::make_unique<TEchoServer>();
        port = gEcho->Port();
    }
    std::vector<std::unique_ptr<TLineClient>> clients;
    std::vector<std::unique_ptr<tolvane::testing::TScriptedClient>> sealed;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<TLineClient>(port));
        if (!clients.back()->Ok()) {
            state.SkipWithError("cannot connect");
            return;
        }
        if (!encrypted) continue;
        sealed.push_back(std::make_unique<tolvane::testing::TScriptedClient>());
        if (!Encrypt(*clients.back(), *sealed.back())) {
            state.SkipWithError(("key exchange failed: " + sealed.back()->Error()).c_str());
            return;
        }
    }
    const int rounds = std::max(kMinRoundsPerClient, kLinesPerIteration / count);
    std::vector<double> all;
    int64_t lines = 0;
    double seconds = 0;
    for (auto _ : state) {
        TRunResult run = RunClosedLoop(clients, rounds, sealed);
        if (!run.Error.empty()) {
            state.SkipWithError(run.Error.c_str());
            return;
        }
        state.SetIterationTime(run.Seconds);
        lines += run.Lines;
        seconds += run.Seconds;
        all.insert(all.end(), run.Micros.begin(), run.Micros.end());
    }
    TSummary summary;
    summary.LinesPerSecond = seconds > 0 ? static_cast<double>(lines) / seconds : 0;
    summary.P50 = Percentile(all, 0.50);
    summary.P99 = Percentile(all, 0.99);
    state.counters["lines_per_s"] = summary.LinesPerSecond;
    state.counters["p50_us"] = summary.P50;
    state.counters["p99_us"] = summary.P99;
    gSummaries[target][count] = summary;
}

void BM_ServerRoundTrip(benchmark::State& state) {
    RoundTrips(state, "server");
}
void BM_EncryptedServerRoundTrip(benchmark::State& state) {
    RoundTrips(state, "encrypted");
}
void BM_EchoRoundTrip(benchmark::State& state) {
    RoundTrips(state, "echo");
}

BENCHMARK(BM_ServerRoundTrip)
    ->Arg(1)
    ->Arg(50)
    ->Arg(200)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptedServerRoundTrip)
    ->Arg(1)
    ->Arg(50)
    ->Arg(200)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchoRoundTrip)
    ->Arg(1)
    ->Arg(50)
    ->Arg(200)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void PrintSummary() {
    const auto& server = gSummaries["server"];
    const auto& echo = gSummaries["echo"];
    if (server.empty() || echo.empty()) return;
    std::printf("\n%8s %14s %10s %10s %14s %10s %10s %12s\n", "clients", "server line/s", "p50 us", "p99 us",
                "echo line/s", "p50 us", "p99 us", "server/echo");
    for (const auto& [count, s] : server) {
        const auto e = echo.find(count);
        if (e == echo.end()) continue;
        std::printf("%8d %14.0f %10.1f %10.1f %14.0f %10.1f %10.1f %12.3f\n", count, s.LinesPerSecond, s.P50,
                    s.P99, e->second.LinesPerSecond, e->second.P50, e->second.P99,
                    e->second.LinesPerSecond > 0 ? s.LinesPerSecond / e->second.LinesPerSecond : 0.0);
    }
    const auto& encrypted = gSummaries["encrypted"];
    if (encrypted.empty()) return;
    std::printf("\n%8s %14s %10s %10s %16s\n", "clients", "encrypted l/s", "p50 us", "p99 us",
                "encrypted/clear");
    for (const auto& [count, s] : encrypted) {
        const auto clear = server.find(count);
        if (clear == server.end()) continue;
        std::printf("%8d %14.0f %10.1f %10.1f %16.3f\n", count, s.LinesPerSecond, s.P50, s.P99,
                    clear->second.LinesPerSecond > 0 ? s.LinesPerSecond / clear->second.LinesPerSecond : 0.0);
    }
}

} // namespace

int main(int argc, char** argv) {
    // A server that goes away ends a run with an error, not the program.
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    gServer.reset();
    gEcho.reset();
    PrintSummary();
    benchmark::Shutdown();
    return 0;
}
