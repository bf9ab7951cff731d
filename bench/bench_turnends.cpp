// Turn ends a second through the hub's 8 workers and the game processor, with 1, 8 and 64 games each played
// by a client of its own that sends ROLL and DONE as fast as their answers come, and meanwhile the time
// another game's client waits for the answer to a question (p50 and p99). The game file lies in a folder of
// the disk the temporary folder is on, as a server's data folder would.

#include "base/Plugin.h"
#include "bench/Percentile.h"
#include "bench/TempServer.h"
#include "protocol/CommandItem.h"
#include "protocol/ProcessorInterface.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tolvane;
using TClockType = std::chrono::steady_clock;
using tolvane::bench::Percentile;
using tolvane::bench::TTempFolder;

constexpr int kWorkers = 8;
constexpr int kMaxGames = 64;
// The client of the other game, after those of the games played.
constexpr int kAsker = kMaxGames + 1;
// A hub that stops answering ends the benchmark, not the run.
constexpr auto kAnswerBound = std::chrono::seconds(60);

double MillisecondsSince(TClockType::time_point start) {
    return std::chrono::duration<double, std::milli>(TClockType::now() - start).count();
}

// The tagged answers each client receives, in order; notices and the hub's SENDTO lines are left out.
struct TMailbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::pair<int, std::string>> texts; // client, text
};
std::array<TMailbox, kAsker + 1> gBoxes;
// The answers to the played games' clients come to one box, which the driving thread empties.
TMailbox gPlayed;
std::atomic<bool> gRouteToPlayed{false};

int32_t OnSendText(int32_t argCount, const intptr_t* args) {
    if (argCount != 3) return 0;
    const auto client = static_cast<int>(args[0]);
    std::string text(reinterpret_cast<const char*>(args[1]), static_cast<size_t>(args[2]));
    if (client < 1 || client > kAsker) return 0;
    const bool tagged = text.rfind("TAG ", 0) == 0;
    if (tagged && text.find(";SENDTO ") != std::string::npos) return 0;
    if (!tagged && text != "OK;") return 0;
    TMailbox& box = gRouteToPlayed.load() && client != kAsker ? gPlayed : gBoxes[client];
    {
        std::lock_guard lock(box.mutex);
        box.texts.emplace_back(client, std::move(text));
    }
    box.arrived.notify_all();
    return 0;
}

std::optional<std::pair<int, std::string>> Take(TMailbox& box) {
    std::unique_lock lock(box.mutex);
    if (!box.arrived.wait_for(lock, kAnswerBound, [&box] { return !box.texts.empty(); })) return std::nullopt;
    auto text = std::move(box.texts.front());
    box.texts.pop_front();
    return text;
}

// The text without its tag, "TAG <tag>;".
std::string Untagged(const std::string& text) {
    const size_t end = text.find(';');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

// The words of the first command of a reply.
std::vector<std::string> FirstWords(const std::string& reply) {
    TCommandItem item;
    item.SetText(reply);
    item.Parse();
    std::vector<std::string> words;
    if (item.GetCommandCount() == 0) return words;
    // Parameter 0 is the keyword.
    for (int32_t p = 0; p <= item.GetParamCount(0); ++p)
        words.push_back(item.GetParamOf(0, p));
    return words;
}

struct TGame {
    std::string Session;
    std::string Players[2];
    int OnTurn = 0;
    bool Rolled = false;
    TClockType::time_point DoneSent;
};

class THub {
public:
    THub() {
        setenv("XDG_DATA_HOME", folder_.Path().c_str(), 1);
        init_ = plugin_.Function<int32_t (*)()>("TESSELCP_INIT");
        done_ = plugin_.Function<int32_t (*)()>("TESSELCP_DONE");
        add_ = plugin_.Function<int32_t (*)(int32_t, const char*, int32_t)>("TESSELCP_ADDREQUEST");
        auto registerCallback =
            plugin_.Function<int32_t (*)(int32_t, THostCallbackProc)>("TESSELCP_REGISTERCALLBACK");
        auto registerClient =
            plugin_.Function<int32_t (*)(int32_t, int32_t, const char*)>("TESSELCP_REGISTERCLIENT");
        init_();
        started_ = true;
        registerCallback(hcSendText, &OnSendText);
        // Each client from an address of its own: the sessions of one address are capped.
        for (int id = 1; id <= kAsker; ++id)
            registerClient(id, -1, ("10.7.0." + std::to_string(id)).c_str());
        const std::string folder = TCommandItem::QuoteToken(folder_.Path());
        add_(
            0,
            ("INIT CP \"\" BASEDIR " + folder + " DATADIR " + folder + " THREADS " + std::to_string(kWorkers))
                .c_str(),
            0);
    }
    ~THub() {
        if (started_) done_();
    }

    void Send(int client, const std::string& tag, const std::string& line) {
        add_(client, ("TAG " + tag + ";" + line).c_str(), 0);
    }

    // The answer to a line, without its tag; empty when none comes within the bound.
    std::string Ask(int client, const std::string& line) {
        Send(client, "a", line);
        const auto text = Take(gBoxes[client]);
        return text ? Untagged(text->second) : std::string();
    }

    bool Use(int client) {
        add_(client, "USE TolvaneCP", 0);
        for (;;) {
            const auto text = Take(gBoxes[client]);
            if (!text) return false;
            if (text->second == "OK;") return true;
        }
    }

    // A started game of two players held by the client; empty when it could not be made.
    std::optional<TGame> NewGame(int client) {
        if (!Use(client)) return std::nullopt;
        const std::vector<std::string> created =
            FirstWords(Ask(client, "addsession NAME Game" + std::to_string(client) +
                                       " MAP 1 ADDPLAYER A CONNECT ADDPLAYER B "
                                       "CONNECT"));
        if (created.size() != 2 || created[0] != "SID") return std::nullopt;
        TGame game;
        game.Session = created[1];
        const std::string sid = "SID " + game.Session;
        const std::string players = Ask(client, sid + " ?PLAYERS");
        const std::vector<std::string> listed = FirstWords(players);
        if (listed.size() != 5 || listed[2] != "PLAYERS") return std::nullopt;
        game.Players[0] = listed[3];
        game.Players[1] = listed[4];
        if (Ask(client, sid + " START") != sid + " START OK;") return std::nullopt;
        const std::vector<std::string> active = FirstWords(Ask(client, sid + " ?ACTIVEPLAYERID"));
        if (active.size() != 4) return std::nullopt;
        game.OnTurn = active[3] == game.Players[0] ? 0 : 1;
        return game;
    }

private:
    TTempFolder folder_;
    TPlugin plugin_{ProgramFolder() + "/libhubcp.so"};
    int32_t (*init_)() = nullptr;
    int32_t (*done_)() = nullptr;
    int32_t (*add_)(int32_t, const char*, int32_t) = nullptr;
    bool started_ = false;
};

// The request the game's client sends next: ROLL, or DONE once rolled.
void SendNext(THub& hub, int client, TGame& game) {
    const std::string prefix = "SID " + game.Session + " PLAYERID " + game.Players[game.OnTurn];
    if (game.Rolled) game.DoneSent = TClockType::now();
    hub.Send(client, game.Rolled ? "d" : "r", prefix + (game.Rolled ? " DONE" : " ROLL"));
}

void BM_TurnEnds(benchmark::State& state) {
    const int games = static_cast<int>(state.range(0));
    constexpr auto kWarmUp = std::chrono::milliseconds(500);
    constexpr auto kMeasured = std::chrono::seconds(3);
    // The other game's client asks about once a millisecond, a light load beside the played games.
    constexpr auto kAskerPause = std::chrono::microseconds(1000);
    for (auto _ : state) {
        gRouteToPlayed.store(false);
        for (TMailbox& box : gBoxes)
            box.texts.clear();
        gPlayed.texts.clear();
        THub hub;
        std::vector<TGame> played;
        for (int client = 1; client <= games; ++client) {
            std::optional<TGame> game = hub.NewGame(client);
            if (!game) {
                state.SkipWithError("a game could not be made");
                return;
            }
            played.push_back(*game);
        }
        const std::optional<TGame> other = hub.NewGame(kAsker);
        if (!other) {
            state.SkipWithError("the other game could not be made");
            return;
        }
        const std::string question = "SID " + other->Session + " PLAYERID " + other->Players[0] + " ?CREDIT";

        std::atomic<bool> measuring{false};
        std::atomic<bool> stop{false};
        std::vector<double> asked;
        std::thread asker([&] {
            while (!stop.load()) {
                const auto start = TClockType::now();
                hub.Send(kAsker, "q", question);
                if (!Take(gBoxes[kAsker])) break;
                if (measuring.load()) asked.push_back(MillisecondsSince(start));
                std::this_thread::sleep_for(kAskerPause);
            }
        });

        gRouteToPlayed.store(true);
        for (int client = 1; client <= games; ++client)
            SendNext(hub, client, played[static_cast<size_t>(client - 1)]);
        int64_t turnEnds = 0;
        int64_t errors = 0;
        std::vector<double> done;
        const auto begin = TClockType::now();
        TClockType::time_point measuredFrom;
        bool answered = true;
        for (;;) {
            const auto now = TClockType::now();
            if (!measuring.load() && now - begin >= kWarmUp) {
                measuring.store(true);
                measuredFrom = now;
            }
            if (measuring.load() && now - measuredFrom >= kMeasured) break;
            const auto text = Take(gPlayed);
            if (!text) {
                answered = false;
                break;
            }
            const auto& [client, reply] = *text;
            TGame& game = played[static_cast<size_t>(client - 1)];
            if (reply.rfind("TAG s;", 0) == 0) {
                const std::vector<std::string> active = FirstWords(Untagged(reply));
                game.OnTurn = active.size() == 4 && active[3] == game.Players[0] ? 0 : 1;
                game.Rolled = false;
            } else if (reply.find(" ERROR ") != std::string::npos) {
                // Out of step with the game: its client asks whose turn it is.
                ++errors;
                hub.Send(client, "s", "SID " + game.Session + " ?ACTIVEPLAYERID");
                continue;
            } else if (game.Rolled) {
                if (measuring.load()) {
                    ++turnEnds;
                    done.push_back(MillisecondsSince(game.DoneSent));
                }
                game.OnTurn = 1 - game.OnTurn;
                game.Rolled = false;
            } else {
                game.Rolled = true;
            }
            SendNext(hub, client, game);
        }
        const double seconds = std::chrono::duration<double>(TClockType::now() - measuredFrom).count();
        stop.store(true);
        asker.join();
        // The answers still under way come before the hub stops.
        for (int outstanding = games; answered && outstanding > 0; --outstanding)
            answered = Take(gPlayed).has_value();
        gRouteToPlayed.store(false);
        if (!answered) {
            state.SkipWithError("a request was not answered");
            return;
        }
        state.counters["turn_ends_per_s"] = static_cast<double>(turnEnds) / seconds;
        state.counters["done_p50_ms"] = Percentile(done, 0.50);
        state.counters["done_p99_ms"] = Percentile(done, 0.99);
        state.counters["other_p50_ms"] = Percentile(asked, 0.50);
        state.counters["other_p99_ms"] = Percentile(asked, 0.99);
        state.counters["errors"] = static_cast<double>(errors);
    }
}
BENCHMARK(BM_TurnEnds)
    ->ArgName("games")
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
