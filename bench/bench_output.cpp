// Output waiting for clients that never read: 24 loopback clients, each sent 24 lines of 1 MiB (within the
// per-client cap of 32 MiB), and one client that reads and is answered meanwhile. With the total cap off
// (the second argument 0) the server holds what the kernel does not take for as long as they stay; with a
// total of 64 MiB the clients with the most waiting are closed first. Counters: the output waiting once
// everything was sent, the clients closed, and the resident memory while they stay and after all have gone.

#include "base/EventQueue.h"
#include "server/TCPBase.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tolvane;
using namespace std::chrono_literals;

// Runs the main thread's events until `done` holds or the bound passes.
void PumpUntil(TEventQueue& queue, const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        queue.ProcessEvents(20ms);
}

// A loopback client that takes next to nothing (its receive buffer shrunk).
int ConnectClient(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One line from the socket, pumping the server's events meanwhile; empty after the bound.
std::string ReadLine(TEventQueue& queue, int fd) {
    std::string buffer;
    timeval slice{0, 20000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof(slice));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (buffer.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
        queue.ProcessEvents(1ms);
    }
    return buffer.substr(0, buffer.find("\r\n"));
}

// Resident memory in MiB, from /proc.
double ResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

void BM_NonReadingClients(benchmark::State& state) {
    constexpr int kClients = 24;
    constexpr int kLines = 24;
    const bool capped = state.range(0) != 0;
    const std::string line(1024 * 1024, 'z');
    double waiting = 0, closed = 0, staying = 0, after = 0, answered = 0;
    for (auto _ : state) {
        TEventQueue queue;
        TTCPServer server(queue);
        server.SetMaxTotalQueuedBytes(capped ? 64u * 1024 * 1024 : size_t{1} << 40);
        std::vector<int32_t> ids;
        int closures = 0;
        server.OnConnect = [&](TTCPBaseThread&, const TTCPConnection& c) { ids.push_back(c.ClientID); };
        server.OnDisconnect = [&](TTCPBase&, const TTCPConnection&, bool) { ++closures; };
        TTCPConnection info;
        info.Address = "127.0.0.1";
        info.Port = "0";
        server.Listen(info);
        const int port = server.FindConnection(0)->Connection.LocalPort;
        std::vector<int> clients;
        for (int i = 0; i <= kClients; ++i)
            clients.push_back(ConnectClient(port));
        PumpUntil(
            queue, [&] { return ids.size() == kClients + 1; }, 10s);
        for (int n = 0; n < kLines; ++n)
            for (int i = 0; i < kClients; ++i)
                server.Send(line, ids[static_cast<size_t>(i)]);
        PumpUntil(
            queue, [] { return false; }, 300ms);
        waiting = static_cast<double>(server.TotalQueuedBytes()) / (1024 * 1024);
        closed = closures;
        staying = ResidentMiB();
        server.Send("still served", ids.back());
        answered = ReadLine(queue, clients.back()) == "still served" ? 1 : 0;
        for (int i = 0; i < kClients; ++i)
            server.Disconnect(ids[static_cast<size_t>(i)]);
        for (int fd : clients)
            close(fd);
        PumpUntil(
            queue, [] { return false; }, 100ms);
        after = ResidentMiB();
    }
    state.counters["waiting_MiB"] = waiting;
    state.counters["closed"] = closed;
    state.counters["rss_staying_MiB"] = staying;
    state.counters["rss_after_MiB"] = after;
    state.counters["reader_answered"] = answered;
}
BENCHMARK(BM_NonReadingClients)
    ->ArgName("total_cap")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
