// Speed of the command language, the command item's JSON form and the transport line codec.

#include "protocol/CommandItem.h"
#include "protocol/TransportCodec.h"

#include <benchmark/benchmark.h>

#include <string>

namespace tolvane {
namespace {

// A request line of about `tokens` tokens with plain, quoted and Base64 tokens in it.
std::string MixedLine(int64_t tokens) {
    std::string line;
    // Each pass writes one group of five tokens: SID, a number, CHAT, a quoted text and a
    // backslash token. 100 tokens give 20 groups; a remainder is dropped, and fewer than five give
    // an empty line.
    for (int64_t i = 0; i < tokens / 5; ++i) {
        line += "SID " + std::to_string(i) + " CHAT \"hello, world\" \\SGVsbG8=";
        // Groups end alternately: a comma after group 0, a semicolon after group 1. The quoted
        // text holds a comma and a space too, which must not split it.
        line += i % 2 ? ";" : ",";
    }
    return line;
}

// The line is built once before the loop; constructing and destroying the item count towards the
// time, since each iteration parses into a fresh one.
void BM_ParseCommandText(benchmark::State& state) {
    const std::string line = MixedLine(state.range(0));
    for (auto _ : state) {
        TCommandItem item;
        item.ParseCommandText(line);
        benchmark::DoNotOptimize(item.GetCommandCount());
    }
    // N is the token count asked for, not the line's bytes, so the linear fit is per token.
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseCommandText)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);

// Parsing stays outside the loop, so only the quoting is timed.
void BM_QuoteTokens(benchmark::State& state) {
    TCommandItem item;
    item.ParseCommandText(MixedLine(state.range(0)));
    for (auto _ : state) {
        size_t size = 0;
        // Parameters 0 to 4 match the five tokens of a MixedLine group; change both together.
        for (int32_t c = 0; c < item.GetCommandCount(); ++c)
            for (int32_t p = 0; p <= 4; ++p)
                size += item.GetQuotedParamOf(c, p).size();
        benchmark::DoNotOptimize(size);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QuoteTokens)->Arg(10000);

// A new target item per iteration keeps each load from meeting the content of an earlier one.
void BM_JsonRoundTrip(benchmark::State& state) {
    TCommandItem item;
    item.ParseCommandText(MixedLine(state.range(0)));
    item.SetCommandProcessor("tolvanecp", true);
    for (auto _ : state) {
        std::string json = item.SaveToJson();
        TCommandItem loaded;
        loaded.LoadFromJson(json);
        benchmark::DoNotOptimize(loaded.GetCommandCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JsonRoundTrip)->Arg(10000);

// The way of one short request through the item, as the hub and a processor take it: the line read, its
// JSON form there and back with the answer added, and the reply text.
void BM_OneShortRequest(benchmark::State& state) {
    for (auto _ : state) {
        TCommandItem hub;
        hub.ParseCommandText("SID 1 ?NAME");
        hub.SetCommandProcessor("tolvanecp", true);
        TCommandItem processor;
        processor.LoadFromJson(hub.SaveToJson());
        // AddResponseToken takes no command index, so the current command has to be chosen first.
        processor.FirstCommand();
        // The flag is true for "SID" alone, the one token starting with S, and so marks the first
        // token of the answer.
        for (const char* token : {"SID", "1", "NAME", "Bench"})
            processor.AddResponseToken(token, token[0] == 'S');
        hub.LoadFromJson(processor.SaveToJson());
        benchmark::DoNotOptimize(hub.GetResponseText(0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneShortRequest);

// What the hub does with a line of its own commands: answer each one and drop it with its response.
void BM_AnswerAndDeleteEveryCommand(benchmark::State& state) {
    std::string line;
    for (int64_t i = 0; i < state.range(0); ++i)
        line += "?CLIENTID;";
    for (auto _ : state) {
        TCommandItem item;
        item.ParseCommandText(line);
        item.FirstCommand();
        // There is no NextCommand here: the loop ends only because DeleteCommand makes the
        // following command current.
        while (!item.IsEndOfCommands()) {
            item.AddResponseToken("CLIENTID", true);
            item.AddResponseInt(5);
            // The response goes first, while its command is still the current one that -1 refers
            // to.
            item.DeleteCommandResponse(-1);
            item.DeleteCommand(-1);
        }
        benchmark::DoNotOptimize(item.GetCommandCount());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AnswerAndDeleteEveryCommand)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);

// The same with every other command kept for the processors, so deletions happen mid-list.
void BM_DeleteEveryOtherCommand(benchmark::State& state) {
    std::string line;
    // Even positions hold ROLL and odd ones ?CLIENTID, so 100 commands leave 50.
    for (int64_t i = 0; i < state.range(0); ++i)
        line += i % 2 ? "?CLIENTID;" : "ROLL;";
    for (auto _ : state) {
        TCommandItem item;
        item.ParseCommandText(line);
        item.FirstCommand();
        while (!item.IsEndOfCommands()) {
            // Only a kept command needs NextCommand; after a deletion the next one is already
            // current, and a further step would skip it.
            if (item.GetCommand() == "ROLL")
                item.NextCommand();
            else
                item.DeleteCommand(-1);
        }
        benchmark::DoNotOptimize(item.GetCommandCount());
    }
    state.SetComplexityN(state.range(0));
}
// Without a given curve the library picks the best fitting one.
BENCHMARK(BM_DeleteEveryOtherCommand)->RangeMultiplier(10)->Range(100, 100000)->Complexity();

void BM_EncryptLine(benchmark::State& state) {
    const std::string key(32, '\x42');
    const std::string text(static_cast<size_t>(state.range(0)), 'x');
    uint32_t counter = 0;
    for (auto _ : state) {
        // Encryption works in place, so every iteration needs a new copy of the plain text; that
        // copy is timed as well.
        std::string line = text;
        EncryptHubText(key, counter, line);
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncryptLine)->Arg(100)->Arg(200 * 1024);

void BM_DecryptLine(benchmark::State& state) {
    const std::string key(32, '\x42');
    uint32_t counter = 0;
    std::string line(static_cast<size_t>(state.range(0)), 'x');
    // Encrypted once up front; the loop then decrypts this same line again and again.
    EncryptHubText(key, counter, line);
    for (auto _ : state) {
        std::string text = DecryptHubText(key, line, counter);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecryptLine)->Arg(100)->Arg(200 * 1024);

void BM_ClientCodecRoundTrip(benchmark::State& state) {
    TTransportCodec codec;
    codec.SetKey(std::string(64, 'a'));
    const std::string text(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        std::string back = codec.Decrypt(codec.Encrypt(text));
        benchmark::DoNotOptimize(back.data());
    }
    // Each text is encrypted and decrypted but its bytes count once, so the rate is for the whole
    // round trip.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClientCodecRoundTrip)->Arg(100)->Arg(200 * 1024);

} // namespace
} // namespace tolvane
