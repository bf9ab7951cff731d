// Fuzz target: the command-language reader, the quoting rule and the item's edits on what it read.

#include "protocol/CommandItem.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// A written token reads back as itself, alone.
void CheckQuoting(const std::string& token) {
    tolvane::TCommandItem item;
    item.ParseCommandText(tolvane::TCommandItem::QuoteToken(token));
    Require(item.GetCommandCount() == 1);
    Require(item.GetLastTokenOfCommand(0) == 0);
    Require(item.GetParamOf(0, 0) == token);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tolvane::TCommandItem item;
    item.ParseCommandText(text);
    const char separator = item.GetTokenSeparator();
    Require(separator == ' ' || separator == ',');

    int32_t previousLast = -1;
    for (int32_t c = 0; c < item.GetCommandCount(); ++c) {
        const int32_t last = item.GetLastTokenOfCommand(c);
        Require(last > previousLast);
        for (int32_t p = 0; p <= last - previousLast - 1; ++p)
            CheckQuoting(item.GetParamOf(c, p));
        previousLast = last;
    }

    // Answer every command with its own tokens; each response text reads back as those tokens.
    for (item.FirstCommand(); !item.IsEndOfCommands(); item.NextCommand()) {
        item.AddResponseToken(item.GetParamOf(-1, 0), true);
        for (bool more = item.FirstParam(false); more; more = item.NextParam()) {
            (void)item.GetInteger();
            (void)item.GetFloat();
            (void)item.GetBoolean();
            item.AddResponseToken(item.GetString(), false);
        }
    }
    for (int32_t r = 0; r < item.GetResponseCount(); ++r) {
        tolvane::TCommandItem reply;
        reply.ParseCommandText(item.GetResponseText(r));
        Require(reply.GetCommandCount() == 1);
        Require(reply.GetLastTokenOfCommand(0) == item.GetResponseParamCount(r));
        for (int32_t p = 0; p <= item.GetResponseParamCount(r); ++p)
            Require(reply.GetParamOf(0, p) == item.GetResponseParam(r, p));
    }

    // Drop every other command the way the hub drops the ones it answered; the JSON form stays whole.
    bool drop = false;
    for (item.FirstCommand(); !item.IsEndOfCommands(); drop = !drop) {
        if (drop) {
            item.DeleteCommandResponse(-1);
            item.DeleteCommand(-1);
        } else {
            item.NextCommand();
        }
    }
    const std::string json = item.SaveToJson();
    tolvane::TCommandItem copy;
    copy.LoadFromJson(json);
    Require(copy.SaveToJson() == json);
    return 0;
}
