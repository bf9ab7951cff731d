// Fuzz target: the command item's JSON reader and every operation on what it accepted.

#include "protocol/CommandItem.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tolvane::TCommandItem item;
    item.LoadFromJson(text);

    // What was accepted writes and reads back unchanged.
    const std::string json = item.SaveToJson();
    tolvane::TCommandItem copy;
    copy.LoadFromJson(json);
    Require(copy.SaveToJson() == json);

    // Every reader stays inside the item, whatever the text claimed.
    for (item.FirstCommand(); !item.IsEndOfCommands(); item.NextCommand()) {
        (void)item.GetCommand();
        (void)item.GetQuotedTag();
        (void)item.GetCommandResponses(-1);
        (void)item.GetLastTokenOfCommand(-1);
        for (bool more = item.FirstParam(true); more; more = item.NextParam()) {
            (void)item.GetQuotedString();
            (void)item.PeekNextString();
            (void)item.GetBoolean();
        }
    }
    for (int32_t r = -item.GetResponseCount() - 1; r <= item.GetResponseCount(); ++r) {
        (void)item.GetResponse(r);
        (void)item.GetResponseText(r);
        (void)item.GetResponseTag(r);
        (void)item.GetResponseAssignment(r);
        (void)item.GetResponseParam(r, -1);
        (void)item.GetQuotedResponseParam(r, 1);
        (void)item.GetLastTokenOfResponse(r);
    }
    for (auto names = item.GetCommandProcessors(); names.MoveNext();)
        item.SetCommandProcessorStatus(names.Current(), 0);
    item.SetActiveCP(item.GetActiveCP());

    // Edits: insert before the last response, then take everything apart again.
    item.FirstCommand();
    item.InsertResponseToken("NOTICE", true);
    item.InsertResponseToken("x", false);
    item.AddResponseToken("OK", true);
    while (item.DeleteResponse(0)) {
    }
    Require(item.GetResponseCount() == 0);
    item.FirstCommand();
    while (item.GetCommandCount() > 0)
        item.DeleteCommand(item.GetCommandCount() - 1);
    const std::string emptied = item.SaveToJson();
    copy.LoadFromJson(emptied);
    Require(copy.SaveToJson() == emptied);
    return 0;
}
