// The costliest lines a client can send to the game processor, one line per iteration on one thread: lines
// of path previews that search the whole default map, and unknown words while the server holds many
// aliases.

#include "base/Plugin.h"
#include "bench/TempServer.h"
#include "gamecp/TolvaneCP.h"
#include "gamecp/TolvaneServer.h"
#include "hub/Limits.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace tolvane;

constexpr TClientID kClient = 5;
// The longest line the server takes by default.
constexpr size_t kLineBytes = 1024 * 1024;

using tolvane::bench::TQuietServer;
using tolvane::bench::TTempFolder;

// A game processor on the default map, as the hub hands it the lines of one client.
class TLines {
public:
    TLines() {
        auto server = std::make_unique<TQuietServer>(ProgramFolder() + "/data/map.db");
        processor_ = std::make_unique<TTolvaneCP>(std::move(server));
        processor_->Server().Initialize(folder_.Path());
    }

    // The whole reply of the line.
    std::string Run(const std::string& line, TClientID client = kClient) {
        TTolvaneCommand item;
        item.SetText(line);
        item.Parse();
        item.SetClientID(client);
        item.SetCommandProcessor("TolvaneCP", true);
        item.SetActiveCP("TolvaneCP");
        processor_->ProcessItem(item, true);
        std::string reply;
        for (int32_t r = 0; r < item.GetResponseCount(); ++r)
            reply += item.GetResponseText(r);
        return reply;
    }

    // The tokens of the line's first response.
    std::vector<std::string> FirstResponse(const std::string& line) {
        TTolvaneCommand item;
        item.SetText(line);
        item.Parse();
        item.SetClientID(kClient);
        item.SetCommandProcessor("TolvaneCP", true);
        item.SetActiveCP("TolvaneCP");
        processor_->ProcessItem(item, true);
        std::vector<std::string> tokens;
        if (item.GetResponseCount() == 0) return tokens;
        for (int32_t p = 0; p <= item.GetResponseParamCount(0); ++p)
            tokens.push_back(item.GetResponseParam(0, p));
        return tokens;
    }

private:
    TTempFolder folder_;
    std::unique_ptr<TTolvaneCP> processor_;
};

// ---- Path previews across map 1

// Session 1 on map 1, two players, started; the first and the last town of its town list.
struct TPreviewGame {
    TLines Lines;
    std::string FirstTown;
    std::string LastTown;

    TPreviewGame() {
        Lines.Run("addsession MAP 1 ADDPLAYER A CONNECT ADDPLAYER B CONNECT START");
        // SID 1 TOWNS {tile name listed uses}
        const std::vector<std::string> towns = Lines.FirstResponse("SID 1 ?TOWNS");
        if (towns.size() >= 7) {
            FirstTown = towns[3];
            LastTown = towns[towns.size() - 4];
        }
    }

    // ?BUILD of 1,024 tiles alternating between the two towns, for each of `players` players named after
    // PLAYERID (the same player again and again: each runs the command anew).
    std::string Command(int players) const {
        std::string command = "SID 1 PLAYERID";
        for (int p = 0; p < players; ++p)
            command += " 1";
        command += " ?BUILD";
        for (size_t i = 0; i < kMaxTilesPerCommand; ++i)
            command += " " + (i % 2 == 0 ? FirstTown : LastTown);
        return command;
    }
};

TPreviewGame& PreviewGame() {
    static TPreviewGame game;
    return game;
}

// Arguments: commands in the line (0: as many as the line caps let in), players per command.
void BM_LineOfPathPreviews(benchmark::State& state) {
    TPreviewGame& game = PreviewGame();
    if (game.FirstTown.empty()) {
        state.SkipWithError("map 1 lists no towns");
        return;
    }
    const std::string command = game.Command(static_cast<int>(state.range(1)));
    size_t commands = static_cast<size_t>(state.range(0));
    if (commands == 0) commands = std::min(kMaxCommandsPerLine, kLineBytes / (command.size() + 1));
    std::string line;
    for (size_t c = 0; c < commands; ++c)
        line += command + ";";
    std::string reply;
    for (auto _ : state)
        reply = game.Lines.Run(line);
    state.SetLabel(reply.substr(0, 160));
    state.counters["commands"] = static_cast<double>(commands);
    state.counters["line_KiB"] = static_cast<double>(line.size()) / 1024.0;
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_LineOfPathPreviews)
    ->ArgNames({"commands", "players"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({0, static_cast<int64_t>(kMaxPlayerIdsPerCommand)})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- Unknown words beside many aliases

// Arguments: aliases the clients try to define, 64 per client (a client's cap); past the server's cap they
// are refused. One line of 100 unknown words, each answered with its suggestions.
void BM_UnknownWordsBesideAliases(benchmark::State& state) {
    TLines lines;
    const auto aliases = static_cast<int>(state.range(0));
    constexpr int kPerClient = 64;
    int defined = 0;
    for (int a = 0; a < aliases; ++a) {
        const std::string reply =
            lines.Run("alias shortcut" + std::to_string(a) + " \"sid 1 playerid 1 ?build\"",
                      static_cast<TClientID>(100 + a / kPerClient));
        defined += reply.find("ERROR") == std::string::npos ? 1 : 0;
    }
    std::string line;
    for (int w = 0; w < 100; ++w)
        line += "shortcutx" + std::to_string(w) + ";";
    for (auto _ : state)
        benchmark::DoNotOptimize(lines.Run(line));
    state.counters["aliases"] = defined;
}
BENCHMARK(BM_UnknownWordsBesideAliases)
    ->ArgName("aliases")
    ->Arg(0)
    ->Arg(4096)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
