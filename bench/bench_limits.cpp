// What the command server program holds under the floods that once held the most, with its default
// settings, and what a client that loops at a connection cap adds to its log.
//
// Peak memory: connections from 32 addresses, 31 from each, that each hold an unfinished line of nearly
// MaxLineLength; and 8 clients whose lines of 998 map queries stop at the reply cap, each reading its
// answers. The server's resident peak (VmHWM) is read from /proc once the floods have run side by side.
// `unbounded` runs the server with no total of unfinished lines, as it was before it had one.
//
// Refusal log: one address holds its 32 places and connects and closes in a loop for 20 s; the bytes the
// server writes to its log meanwhile. Connection log: 16 addresses connect and close in a loop; the bytes
// of log a second.
//
// Shedding: 992 connections from 31 addresses each send an unfinished line of nearly MaxLineLength within
// about a second, which passes the total of unfinished lines many times over; 3 s after they began, a fresh
// client from another address asks for its id. The time until its answer, and the connections closed.
//
// Line flood on one core: the server is held to one processor, with `workers` hub workers (the program's
// default is one); the flood and the fresh clients run on the others. `connections` connections from
// `addresses` addresses each send lines of one unknown command (of nearly MaxLineLength, or of one-letter
// words, to the hub or after "USE TolvaneCP" to the game processor) as fast as the server takes them or one
// at a time under 128 KiB/s, read and drop the short answers, and connect again 20 ms after they are
// closed; meanwhile a fresh client of another address asks for the version every 0.3 s, and a player of a
// third address, who holds both seats of a started game, sends ROLL and DONE in turn as often. How many fresh
// clients and player's requests were answered within a second, the longest answer times, and the server's
// resident peak; the case without connections is the player's measure on a quiet server.

#include "bench/ServerProgram.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using tolvane::bench::AskFor;
using tolvane::bench::ConnectLoopback;
using tolvane::bench::Running;
using tolvane::bench::TLineClient;
using tolvane::bench::TServerProgram;
using namespace std::chrono_literals;

constexpr int kWorkers = 8;
constexpr int kAddresses = 32;
constexpr int kPerAddress = 31;
// An unfinished line just short of the default MaxLineLength.
constexpr size_t kUnfinishedBytes = 1048560;
constexpr int kReplyClients = 8;
constexpr int kQueriesPerLine = 998;
constexpr int kLinesPerReplyClient = 3;

std::string Address(int i) {
    return "127.0.1." + std::to_string(10 + i);
}

// Each holds its connections open until it is gone; what the server closed for its totals stays closed.
struct TUnfinishedLines {
    std::vector<std::unique_ptr<TLineClient>> Clients;

    TUnfinishedLines(int port, int connections) {
        std::vector<std::vector<std::unique_ptr<TLineClient>>> byAddress(kAddresses);
        std::vector<std::thread> threads;
        const std::string line(kUnfinishedBytes, 'u');
        for (int a = 0; a < kAddresses; ++a)
            threads.emplace_back([&, a] {
                for (int i = a; i < connections; i += kAddresses) {
                    auto client = std::make_unique<TLineClient>(port, Address(a).c_str());
                    if (client->Ok()) client->Send(line); // fails once the server has closed it
                    byAddress[a].push_back(std::move(client));
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        for (auto& clients : byAddress)
            for (auto& client : clients)
                Clients.push_back(std::move(client));
    }
};

// The number of replies read; each client sends its lines one after another.
int AskForMapQueries(int port, int clients) {
    std::string line;
    for (int i = 0; i < kQueriesPerLine; ++i)
        line += i == 0 ? "?coord" : ";?coord";
    line += "\r\n";
    std::atomic<int> replies{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            TLineClient client(port);
            if (!client.Ok() || !client.Send("USE TolvaneCP\r\n")) return;
            for (std::optional<std::string> got; (got = client.ReadLine()) && *got != "OK;";) {
            }
            for (int i = 0; i < kLinesPerReplyClient; ++i) {
                if (!client.Send(line)) return;
                // The processor's answer to its start line may come after OK; the reply is the long one.
                std::optional<std::string> got;
                while ((got = client.ReadLine()) && got->size() < 1024 * 1024) {
                }
                if (!got) return;
                ++replies;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    return replies.load();
}

void BM_ServerPeakMemory(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    const int replyClients = static_cast<int>(state.range(1));
    // Without a total of unfinished lines, as the server was before it had one.
    const bool unbounded = state.range(2) != 0;
    for (auto _ : state) {
        TServerProgram server(kWorkers, unbounded ? "MaxTotalUnfinishedLineSize=int32:2147483647\n" : "");
        if (!server.Error().empty()) {
            state.SkipWithError(server.Error().c_str());
            return;
        }
        server.DrainOutput();
        const long start = server.StatusKiB("VmHWM");
        int replies = 0;
        {
            std::thread asking;
            if (replyClients > 0)
                asking = std::thread([&] { replies = AskForMapQueries(server.Port(), replyClients); });
            TUnfinishedLines held(server.Port(), connections);
            if (asking.joinable()) asking.join();
            // What was sent may still wait in the sockets: the server has read it once its memory settles.
            long last = -1;
            for (int i = 0; i < 60 && server.StatusKiB("VmRSS") != last; ++i) {
                last = server.StatusKiB("VmRSS");
                std::this_thread::sleep_for(500ms);
            }
            state.counters["peak_MiB"] = static_cast<double>(server.StatusKiB("VmHWM")) / 1024.0;
            state.counters["held_MiB"] = static_cast<double>(server.StatusKiB("VmRSS")) / 1024.0;
        }
        state.counters["start_MiB"] = static_cast<double>(start) / 1024.0;
        state.counters["replies"] = replies;
    }
}
BENCHMARK(BM_ServerPeakMemory)
    ->ArgNames({"connections", "replyclients", "unbounded"})
    ->Args({0, 0, 0})
    ->Args({kAddresses * kPerAddress, 0, 1})
    ->Args({kAddresses * kPerAddress, 0, 0})
    ->Args({0, kReplyClients, 0})
    ->Args({kAddresses * kPerAddress, kReplyClients, 1})
    ->Args({kAddresses * kPerAddress, kReplyClients, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_RefusedConnectionsLog(benchmark::State& state) {
    const auto duration = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        TServerProgram server(kWorkers);
        if (!server.Error().empty()) {
            state.SkipWithError(server.Error().c_str());
            return;
        }
        std::vector<std::unique_ptr<TLineClient>> held;
        for (int i = 0; i < 32; ++i)
            held.push_back(std::make_unique<TLineClient>(server.Port()));
        // The connections' own lines are not what is measured.
        std::this_thread::sleep_for(500ms);
        server.DrainOutput();
        std::this_thread::sleep_for(500ms);
        const size_t before = server.Drained();
        int64_t refused = 0;
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            TLineClient client(server.Port());
            // Closed by the server at once: the read sees the end.
            if (client.Ok() && !client.ReadLine()) ++refused;
        }
        std::this_thread::sleep_for(500ms);
        state.counters["refused"] = static_cast<double>(refused);
        state.counters["log_KiB"] = static_cast<double>(server.Drained() - before) / 1024.0;
    }
}
BENCHMARK(BM_RefusedConnectionsLog)
    ->ArgName("seconds")
    ->Arg(20)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_ConnectCloseLog(benchmark::State& state) {
    const auto duration = std::chrono::seconds(state.range(0));
    constexpr int kFloodAddresses = 16;
    for (auto _ : state) {
        TServerProgram server(kWorkers);
        if (!server.Error().empty()) {
            state.SkipWithError(server.Error().c_str());
            return;
        }
        server.DrainOutput();
        std::this_thread::sleep_for(500ms);
        const size_t before = server.Drained();
        const size_t linesBefore = server.DrainedLines();
        std::atomic<int64_t> connections{0};
        const auto until = std::chrono::steady_clock::now() + duration;
        std::vector<std::thread> threads;
        for (int a = 0; a < kFloodAddresses; ++a)
            threads.emplace_back([&, a] {
                const std::string source = "127.0.2." + std::to_string(10 + a);
                while (std::chrono::steady_clock::now() < until) {
                    TLineClient client(server.Port(), source.c_str());
                    if (client.Ok()) ++connections;
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        // The closes of the last connections reach the log.
        std::this_thread::sleep_for(1s);
        const double seconds = std::chrono::duration<double>(duration).count();
        const double bytes = static_cast<double>(server.Drained() - before);
        state.counters["connections"] = static_cast<double>(connections.load());
        state.counters["log_lines"] = static_cast<double>(server.DrainedLines() - linesBefore);
        state.counters["log_KiB"] = bytes / 1024.0;
        state.counters["log_KiB_per_s"] = bytes / 1024.0 / seconds;
        state.counters["log_MiB_per_day"] = bytes / seconds * 86400.0 / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_ConnectCloseLog)
    ->ArgName("seconds")
    ->Arg(10)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_FreshClientWhileShedding(benchmark::State& state) {
    constexpr int kShedAddresses = 31;
    const int connections = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TServerProgram server(kWorkers);
        if (!server.Error().empty()) {
            state.SkipWithError(server.Error().c_str());
            return;
        }
        server.DrainOutput("unfinished line");
        const auto began = std::chrono::steady_clock::now();
        std::vector<std::vector<std::unique_ptr<TLineClient>>> byAddress(kShedAddresses);
        std::vector<std::thread> threads;
        const std::string line(kUnfinishedBytes, 'u');
        for (int a = 0; a < kShedAddresses; ++a)
            threads.emplace_back([&, a] {
                for (int i = a; i < connections; i += kShedAddresses) {
                    auto client = std::make_unique<TLineClient>(server.Port(), Address(a).c_str());
                    if (client->Ok()) client->Send(line); // fails once the server has closed it
                    byAddress[a].push_back(std::move(client));
                }
            });
        std::this_thread::sleep_until(began + 3s);
        const double sent_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        TLineClient fresh(server.Port(), "127.0.3.1");
        const auto asked = std::chrono::steady_clock::now();
        std::optional<std::string> answer;
        // Each read waits at most 10 s; the answer may take longer.
        if (fresh.Ok() && fresh.Send("?CLIENTID\r\n"))
            for (int i = 0; i < 3 && !answer; ++i)
                answer = fresh.ReadLine();
        const double answerMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        for (std::thread& thread : threads)
            thread.join();
        const double floodS = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::this_thread::sleep_for(1s);
        state.counters["answered"] = answer ? 1 : 0;
        state.counters["answer_ms"] = answerMs;
        state.counters["asked_at_s"] = sent_s;
        state.counters["flood_s"] = floodS;
        state.counters["closed_for_total"] = static_cast<double>(server.WatchedLines());
        state.counters["log_lines"] = static_cast<double>(server.DrainedLines());
    }
}
BENCHMARK(BM_FreshClientWhileShedding)
    ->ArgName("connections")
    ->Arg(kAddresses* kPerAddress)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// One connection of the line flood, which drops what the server answers. It sends `first` once after each
// connect, then its line again and again: without waiting, or a line at most every `every`.
class TFloodConnection {
public:
    TFloodConnection(int port, std::string source, const std::string& line, const std::string& first,
                     std::chrono::milliseconds every)
        : port_(port), source_(std::move(source)), line_(line), first_(first), every_(every) {}
    ~TFloodConnection() { Close(); }
    TFloodConnection(const TFloodConnection&) = delete;
    TFloodConnection& operator=(const TFloodConnection&) = delete;

    // Opens the connection again once the server has closed it and a moment has passed, as a flooding
    // client that reconnects does; what to wait for in `events`.
    void Prepare(pollfd& entry, size_t& reconnects) {
        const auto now = std::chrono::steady_clock::now();
        if (fd_ < 0 && now >= closed_ + kReconnectAfter &&
            (fd_ = ConnectLoopback(port_, source_.c_str())) >= 0) {
            fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
            sent_ = 0;
            firstSent_ = 0;
            ++reconnects;
        }
        // A paced connection waits for its next line without asking to write.
        const bool paced = sent_ == 0 && firstSent_ == first_.size() && now < nextLine_;
        entry = {fd_, static_cast<short>(paced ? POLLIN : POLLIN | POLLOUT), 0};
    }
    // Sends and reads what the socket takes and holds; the lines finished.
    size_t Serve(const pollfd& entry) {
        if (fd_ < 0) return 0;
        if (entry.revents & (POLLIN | POLLERR | POLLHUP)) {
            char chunk[65536];
            const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                Close();
                return 0;
            }
        }
        if (!(entry.revents & POLLOUT)) return 0;
        const bool first = firstSent_ < first_.size();
        const std::string& text = first ? first_ : line_;
        size_t& sent = first ? firstSent_ : sent_;
        const auto began = std::chrono::steady_clock::now();
        const ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0 && !first && sent == 0) nextLine_ = began + every_;
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            Close();
            return 0;
        }
        if (n > 0) sent += static_cast<size_t>(n);
        if (first || sent_ < line_.size()) return 0;
        sent_ = 0;
        return 1;
    }

private:
    void Close() {
        if (fd_ >= 0) {
            close(fd_);
            closed_ = std::chrono::steady_clock::now();
        }
        fd_ = -1;
    }

    static constexpr std::chrono::milliseconds kReconnectAfter{20};

    const int port_;
    const std::string source_;
    const std::string& line_;
    const std::string& first_;
    const std::chrono::milliseconds every_;
    int fd_ = -1;
    size_t sent_ = 0;
    size_t firstSent_ = 0;
    std::chrono::steady_clock::time_point closed_{};
    std::chrono::steady_clock::time_point nextLine_{};
};

// The flood's lines by kind: 0, one of the longest a client may send; 1, one of one-letter words just under
// the size from which a connection counts as sending in bulk, which costs the parse the most for its bytes;
// 2, the same to the game processor, which parses it again; 3, such a line of 16,000 bytes to the game
// processor, sent at most every kPacedEvery: under kMaxBytesPerWindowUnlessBulk a second, never bulk.
struct TFloodKind {
    std::string Line;
    std::string First; // sent once after each connect
    std::chrono::milliseconds Every{0};
};

constexpr std::chrono::milliseconds kPacedEvery{125};

std::string WordLine(size_t bytes) {
    std::string line = "Z";
    while (line.size() + 2 + 2 <= bytes)
        line += " a";
    return line + "\r\n";
}

TFloodKind FloodKind(int64_t kind) {
    if (kind == 0) return {"Z " + std::string(1048566, 'z') + "\r\n", "", {}};
    if (kind == 1) return {WordLine(65528), "", {}};
    if (kind == 2) return {WordLine(65528), "USE TolvaneCP\r\n", {}};
    return {WordLine(16000), "USE TolvaneCP\r\n", kPacedEvery};
}

// Holds every thread of the process to `cpu`; those it starts later are held there with their starter.
void HoldToProcessor(pid_t pid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        sched_setaffinity(std::stoi(task.path().filename()), sizeof(set), &set);
}

// A player's client of another address, which holds both seats of a started game; the game's "SID s", empty
// when it could not be made.
std::string StartGame(TLineClient& player) {
    std::string made;
    if (!AskFor(player, "USE TolvaneCP", "OK;") ||
        !AskFor(player, "addsession NAME turns MAP 1 ADDPLAYER A CONNECT ADDPLAYER B CONNECT START", "SID ",
                &made))
        return {};
    return made.substr(0, made.find_first_of(" ;", 4));
}

// The player sends ROLL and DONE in turn, one every `every` until `end`; how long each answer took in ms,
// negative for none.
std::vector<double> PlayTurns(TLineClient& player, const std::string& session,
                              std::chrono::steady_clock::time_point end, std::chrono::milliseconds every,
                              int& errors) {
    std::vector<double> answers;
    for (int i = 0; std::chrono::steady_clock::now() + every < end; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        const std::string tag = "TAG p" + std::to_string(i) + ";";
        std::string answer;
        const bool got = AskFor(player, tag + session + (i % 2 == 0 ? " ROLL" : " DONE"), tag, &answer);
        answers.push_back(
            got ? std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count()
                : -1);
        if (got && answer.find("ERROR") != std::string::npos) ++errors;
        std::this_thread::sleep_until(asked + every);
    }
    return answers;
}

// The count within a second, the median and the longest of answer times in ms (negative for none).
struct TAnswerTimes {
    double Answered = 0;
    double WithinSecond = 0;
    double Median = -1;
    double Longest = -1;
};

TAnswerTimes Summarize(const std::vector<double>& answers) {
    std::vector<double> times;
    for (double ms : answers)
        if (ms >= 0) times.push_back(ms);
    std::sort(times.begin(), times.end());
    TAnswerTimes summary;
    summary.Answered = static_cast<double>(times.size());
    summary.WithinSecond =
        static_cast<double>(std::count_if(times.begin(), times.end(), [](double ms) { return ms <= 1000; }));
    if (!times.empty()) {
        summary.Median = times[times.size() / 2];
        summary.Longest = times.back();
    }
    return summary;
}

void BM_FreshClientDuringLineFlood(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    const int addresses = static_cast<int>(state.range(1));
    const int workers = static_cast<int>(state.range(2));
    const TFloodKind kind = FloodKind(state.range(3));
    constexpr auto kFlood = 20s;
    constexpr auto kFreshEvery = 300ms;
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof(allowed), &allowed);
    if (CPU_COUNT(&allowed) < 2) {
        state.SkipWithError("one processor: the server and the flood would share it");
        return;
    }
    int serverCPU = 0;
    while (!CPU_ISSET(serverCPU, &allowed))
        ++serverCPU;
    for (auto _ : state) {
        TServerProgram server(workers);
        if (!server.Error().empty()) {
            state.SkipWithError(server.Error().c_str());
            return;
        }
        server.DrainOutput();
        TLineClient player(server.Port(), "127.0.3.2");
        const std::string session = StartGame(player);
        if (session.empty()) {
            state.SkipWithError("the player's game could not be made");
            return;
        }
        HoldToProcessor(server.Pid(), serverCPU);
        // The flood and the fresh clients keep off the server's processor.
        cpu_set_t others = allowed;
        CPU_CLR(serverCPU, &others);
        sched_setaffinity(0, sizeof(others), &others);
        const auto end = std::chrono::steady_clock::now() + kFlood;
        std::atomic<size_t> lines{0};
        size_t reconnects = 0;
        std::thread flood([&] {
            std::vector<std::unique_ptr<TFloodConnection>> flooding;
            for (int i = 0; i < connections; ++i)
                flooding.push_back(std::make_unique<TFloodConnection>(server.Port(), Address(i % addresses),
                                                                      kind.Line, kind.First, kind.Every));
            std::vector<pollfd> entries(flooding.size());
            while (std::chrono::steady_clock::now() < end) {
                for (size_t i = 0; i < flooding.size(); ++i)
                    flooding[i]->Prepare(entries[i], reconnects);
                poll(entries.data(), entries.size(), 50);
                for (size_t i = 0; i < flooding.size(); ++i)
                    lines += flooding[i]->Serve(entries[i]);
            }
        });
        int playerErrors = 0;
        std::vector<double> turns;
        std::thread playing([&] { turns = PlayTurns(player, session, end, kFreshEvery, playerErrors); });
        std::vector<double> answers; // ms; negative for none
        while (std::chrono::steady_clock::now() + kFreshEvery < end) {
            const auto asked = std::chrono::steady_clock::now();
            TLineClient fresh(server.Port(), "127.0.3.1");
            std::optional<std::string> answer;
            if (fresh.Ok() && fresh.Send("?VERSION;\r\n")) answer = fresh.ReadLine();
            const auto answered = std::chrono::steady_clock::now();
            answers.push_back(answer ? std::chrono::duration<double, std::milli>(answered - asked).count()
                                     : -1);
            std::this_thread::sleep_until(asked + kFreshEvery);
        }
        flood.join();
        playing.join();
        sched_setaffinity(0, sizeof(allowed), &allowed);
        const TAnswerTimes fresh = Summarize(answers);
        state.counters["fresh"] = static_cast<double>(answers.size());
        state.counters["answered"] = fresh.Answered;
        state.counters["within_1s"] = fresh.WithinSecond;
        state.counters["median_ms"] = fresh.Median;
        state.counters["max_ms"] = fresh.Longest;
        const TAnswerTimes played = Summarize(turns);
        state.counters["turns"] = static_cast<double>(turns.size());
        state.counters["turns_within_1s"] = played.WithinSecond;
        state.counters["turn_max_ms"] = played.Longest;
        state.counters["turn_errors"] = playerErrors;
        state.counters["peak_MiB"] = static_cast<double>(server.StatusKiB("VmHWM")) / 1024.0;
        state.counters["flood_lines"] = static_cast<double>(lines.load());
        state.counters["reconnects"] =
            static_cast<double>(reconnects - std::min(reconnects, static_cast<size_t>(connections)));
    }
}
// Lines of 1 MiB (line 0) or of one-letter words just under the bulk mark (line 1, to the game processor line
// 2), from one address's connections up to nearly every connection the server takes, 32 of each of 30
// addresses; and paced lines of words to the game processor (line 3), which never count as bulk.
BENCHMARK(BM_FreshClientDuringLineFlood)
    ->ArgNames({"connections", "addresses", "workers", "line"})
    ->Args({0, 1, kWorkers, 0})
    ->Args({32, 32, 1, 0})
    ->Args({32, 1, 1, 0})
    ->Args({32, 32, kWorkers, 0})
    ->Args({256, 8, kWorkers, 0})
    ->Args({960, 30, kWorkers, 0})
    ->Args({256, 8, kWorkers, 1})
    ->Args({960, 30, kWorkers, 1})
    ->Args({256, 8, kWorkers, 2})
    ->Args({960, 30, kWorkers, 2})
    ->Args({256, 8, kWorkers, 3})
    ->Args({960, 30, kWorkers, 3})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// What the search memos leave behind: `sessions` started games on the default map, made from 10 each by as
// many addresses, a path preview across the map on each, then seven at once on each of the first `busy` by
// clients that hold no player. The server's resident memory after the games are made, after the previews
// (once it has settled), and its peak.
constexpr const char* kAcrossTheMap = " ?BUILD 207 2837";

std::string MemoAddress(int i) {
    return "127.0.2." + std::to_string(10 + i);
}

// Each session's first player, by session id; sessions are made ten by each address.
std::vector<std::pair<int, int>> MakeStartedGames(int port, int sessions) {
    std::vector<std::pair<int, int>> made;
    for (int a = 0; a * 10 < sessions; ++a) {
        TLineClient client(port, MemoAddress(a).c_str());
        if (!AskFor(client, "USE TolvaneCP", "OK;")) break;
        for (int i = 0; i < 10 && a * 10 + i < sessions; ++i) {
            if (!client.Send("addsession NAME junk MAP 1 ADDPLAYER A CONNECT ADDPLAYER B CONNECT START\r\n"))
                break;
            std::optional<std::string> got;
            while ((got = client.ReadLine()) && got->find(" PLAYERS ") == std::string::npos) {
            }
            if (!got) break;
            // "SID s ...;SID s PLAYERS p q;..."
            const size_t players = got->find(" PLAYERS ");
            const size_t sid = got->rfind("SID ", players);
            made.emplace_back(std::stoi(got->substr(sid + 4)), std::stoi(got->substr(players + 9)));
        }
    }
    return made;
}

// Each client previews across the map on each session of the list, one after another.
void PreviewAcross(int port, const std::vector<std::pair<int, int>>& sessions, int clients, int sources) {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            TLineClient client(port, MemoAddress(sources + c).c_str());
            if (!AskFor(client, "USE TolvaneCP", "OK;")) return;
            for (size_t i = static_cast<size_t>(c) % sessions.size(), n = 0; n < sessions.size(); ++n, ++i) {
                const auto& [session, player] = sessions[i % sessions.size()];
                const std::string prefix =
                    "SID " + std::to_string(session) + " PLAYERID " + std::to_string(player);
                if (!AskFor(client, prefix + kAcrossTheMap, prefix)) return;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
}

void BM_SearchMemoMemory(benchmark::State& state) {
    const int sessions = static_cast<int>(state.range(0));
    const int busy = static_cast<int>(state.range(1));
    for (auto _ : state) {
        TServerProgram server(kWorkers);
        if (!Running(server, state)) return;
        const std::vector<std::pair<int, int>> made = MakeStartedGames(server.Port(), sessions);
        if (static_cast<int>(made.size()) != sessions) {
            state.SkipWithError("the games could not be made");
            return;
        }
        std::this_thread::sleep_for(1s);
        const long games = server.StatusKiB("VmRSS");
        const int sources = (sessions + 9) / 10;
        // One preview on each, spread over the workers: each client starts at another session.
        PreviewAcross(server.Port(), made, kWorkers, sources);
        // Then seven at once on each of the busy ones: the clients go through them side by side.
        const std::vector<std::pair<int, int>> first(made.begin(), made.begin() + busy);
        std::vector<std::thread> together;
        for (int c = 0; c < 7; ++c)
            together.emplace_back([&, c] {
                TLineClient client(server.Port(), MemoAddress(sources + kWorkers + c).c_str());
                if (!AskFor(client, "USE TolvaneCP", "OK;")) return;
                for (const auto& [session, player] : first) {
                    const std::string prefix =
                        "SID " + std::to_string(session) + " PLAYERID " + std::to_string(player);
                    if (!AskFor(client, prefix + kAcrossTheMap, prefix)) return;
                }
            });
        for (std::thread& thread : together)
            thread.join();
        long last = -1;
        for (int i = 0; i < 20 && server.StatusKiB("VmRSS") != last; ++i) {
            last = server.StatusKiB("VmRSS");
            std::this_thread::sleep_for(500ms);
        }
        state.counters["games_MiB"] = static_cast<double>(games) / 1024.0;
        state.counters["held_MiB"] = static_cast<double>(server.StatusKiB("VmRSS")) / 1024.0;
        state.counters["peak_MiB"] = static_cast<double>(server.StatusKiB("VmHWM")) / 1024.0;
    }
}
BENCHMARK(BM_SearchMemoMemory)
    ->ArgNames({"sessions", "busy"})
    ->Args({300, 60})
    ->Args({1000, 1000})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
