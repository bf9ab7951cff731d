/*
 * Runs the commands of a request against a table of keyword handlers and leaves their answers in
 * the request's item. A request is opened by id, filled with JSON by SetRequestText, which makes
 * its item, run by ProcessRequest, read back as JSON and closed, which frees the item. ProcessItem
 * walks the commands and hands known ones to ProcessCommand, which copies the handler out of the
 * table and calls it with no table lock held. Shared state is split over three kinds of lock: one
 * per shard of requests, one for the keyword table and item factory, one for folders, events and
 * callback.
 */
#include "gamecp/CustomCommandProcessor.h"

#include "base/Error.h"
#include "base/Files.h"
#include "base/Format.h"
#include "base/RequestStop.h"
#include "base/Strings.h"
#include "gamecp/Limits.h"
#include "protocol/ProcessorInterface.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

// The host's callback address: up to 16 hexadecimal digits (a 64-bit address); 0 when not a number.
intptr_t ParseCallbackAddress(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '$') text.remove_prefix(1);
    // Two digits per byte of the pointer type is the limit, so the shifts below cannot push a
    // digit out at the top. An empty text gives 0, which is what an INIT without CALLBACK ends up
    // storing.
    if (text.empty() || text.size() > 2 * sizeof(intptr_t)) return 0;
    uintptr_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return 0;
        // Each digit moves the value up by four bits: "$1F" gives 1, then 1 * 16 + 15 = 31. "0x1F"
        // gives 0, because x is no digit.
        value = (value << 4) | static_cast<uintptr_t>(digit);
    }
    return static_cast<intptr_t>(value);
}

bool IsTrusted(const TCommandItem& item) {
    return (item.GetFlags() & rfTrusted) != 0;
}

} // namespace

TCustomCommandProcessor::TCustomCommandProcessor()
    : itemClass_([] { return std::make_unique<TCommandItem>(); }) {
    // The lambdas hold this, so the object must stay where it is. They call the Cmd methods
    // virtually when the command runs, so an override in a derived class takes effect without
    // registering the keyword again.
    RegisterCommand(
        "INIT", [this](TCommandItem& item) { CmdInit(item); }, "TCustomCommandProcessor.CmdInit");
    RegisterCommand(
        "TERMINATE", [this](TCommandItem& item) { CmdTerminate(item); },
        "TCustomCommandProcessor.CmdTerminate");
    RegisterCommand(
        "?VERSION", [this](TCommandItem& item) { CmdVersion(item); }, "TCustomCommandProcessor.CmdVersion");
}

TCustomCommandProcessor::~TCustomCommandProcessor() = default;

bool TCustomCommandProcessor::OpenRequest(uint32_t requestID) {
    TRequestShard& shard = ShardOf(requestID);
    std::lock_guard lock(shard.Lock);
    // A new request starts without an item; SetRequestText makes it. For an id that is already
    // open try_emplace changes nothing, so the item there survives.
    return shard.Items.try_emplace(requestID).second;
}

bool TCustomCommandProcessor::CloseRequest(uint32_t requestID) {
    std::unique_ptr<TCommandItem> item;
    {
        TRequestShard& shard = ShardOf(requestID);
        std::lock_guard lock(shard.Lock);
        auto it = shard.Items.find(requestID);
        if (it == shard.Items.end()) return false;
        // Moved out so that the item is destroyed after the shard lock is released; freeing a
        // large item does not hold up the other requests of the shard.
        item = std::move(it->second.Item);
        shard.Items.erase(it);
    }
    return true;
}

int32_t TCustomCommandProcessor::ProcessRequest(uint32_t requestID) {
    TCommandItem* item = GetRequestItem(requestID);
    if (!item) return kProcNoItem;
    // The handlers are about to change the item, so a JSON text kept by ReadRequestText would no
    // longer match it.
    DropMeasuredText(requestID);
    // A named local, so that the scope lasts until ProcessItem has returned; the walk asks
    // RequestStopWanted before each command. The acquire load pairs with the release store in
    // SetStopCheck.
    const TRequestStopScope stop(stopCheck_.load(std::memory_order_acquire), static_cast<int32_t>(requestID));
    return ProcessItem(*item, true);
}

void TCustomCommandProcessor::SetStopCheck(TProcessorStopCheck check) {
    stopCheck_.store(check, std::memory_order_release);
}

int32_t TCustomCommandProcessor::ProcessItem(TCommandItem& item, bool answerUnknown) {
    int32_t result = kProcNothingDone;
    bool unknown = false;
    if (!item.FirstCommand()) return result;
    // A request that was paused goes on after the sleep that paused it.
    if ((item.GetFlags() & rfPausable) != 0)
        for (int32_t c = 0; c < item.GetCustomID(); ++c)
            if (!item.NextCommand()) return result;
    // The written size of the responses, kept as the commands run: a command may still add to the last
    // response before it ("open"), the ones before that are settled.
    int32_t open = std::max(item.GetResponseCount() - 1, 0);
    // Example: with 3 responses at the start, open is 2 and settled holds the bytes of responses 0
    // and 1. If the next command adds one, count is 4 and the check measures settled plus
    // responses 2 and 3; then response 2 is settled and open becomes 3. Only the tail is measured
    // again, not the whole reply after every command.
    size_t settled = ResponseBytes(item, 0, open);
    // Handlers may move the cursor within their command; the walk goes on from where it stands.
    do {
        // Kept as a copy because the handler may move the cursor or change the item, and the error
        // answers below still need the keyword.
        const std::string keyword = item.GetCommand();
        if (RequestStopWanted()) {
            StopLine(item, keyword,
                     "The request was stopped: its client has gone or the server is stopping.");
            return kProcCommandFailed;
        }
        // Tested here, ahead of ProcessCommand, because ProcessCommand fires OnUnknownCommand
        // regardless of answerUnknown.
        if (!HasCommand(keyword)) {
            unknown = true;
            if (THandler onUnknown = answerUnknown ? GetOnUnknownCommand() : nullptr) onUnknown(item);
            // In a do-while, continue jumps to the condition, so NextCommand still advances. The
            // size check is skipped, but whatever the event added from the open response on is
            // counted after the next known command.
            continue;
        }
        try {
            const int32_t code = ProcessCommand(keyword, item);
            // The first code other than kProcOk and kProcNothingDone sticks: codes 0, 5, 3 give 5.
            // An exception is stronger and replaces even a code already kept.
            if (result == kProcOk || result == kProcNothingDone) result = code;
        } catch (const std::exception& e) {
            result = kProcCommandFailed;
            item.DeleteCommandResponse(-1);
            item.AddResponseToken("ERROR", true);
            item.AddResponseToken(keyword, false);
            item.AddResponseToken(e.what(), false);
        }
        const int32_t count = item.GetResponseCount();
        if (settled + ResponseBytes(item, open, count) > kMaxReplyBytes) {
            StopLine(item, keyword,
                     Format("The reply grew past %0:d bytes: the rest of the line was not run.",
                            {static_cast<int64_t>(kMaxReplyBytes)}));
            ReplyCapReached(item, keyword);
            return kProcCommandFailed;
        }
        if (const std::string reason = LineStopReason(item); !reason.empty()) {
            StopLine(item, keyword, reason);
            return kProcCommandFailed;
        }
        // The maximum keeps open from moving back when a handler has deleted responses, so no
        // response is added to settled twice by this step.
        const int32_t nextOpen = std::max(count - 1, open);
        settled += ResponseBytes(item, open, nextOpen);
        open = nextOpen;
        // The commands after a pausing one stay in the item. The next run skips the first
        // GetCustomID commands and goes on from there.
        if ((item.GetFlags() & rfPaused) != 0) break;
    } while (item.NextCommand());
    // An unknown keyword shows in the code only when no known command gave a result; one command
    // that ended with kProcOk is enough to hide it.
    return unknown && result == kProcNothingDone ? kProcUnknownCommand : result;
}

size_t TCustomCommandProcessor::ResponseBytes(const TCommandItem& item, int32_t first, int32_t end) {
    size_t bytes = 0;
    for (int32_t r = first; r < end; ++r)
        bytes += item.GetResponseText(r).size();
    return bytes;
}

void TCustomCommandProcessor::StopLine(TCommandItem& item, std::string_view keyword, std::string_view text) {
    // Read before anything is deleted: it decides which commands go and where the cursor returns
    // to. Deleting from the last one down keeps the remaining indexes valid; with 5 commands and
    // index 1, commands 4, 3 and 2 go in that order.
    const int32_t index = item.GetCommandIndex();
    item.DeleteCommandResponse(-1);
    item.AddResponseToken("ERROR", true);
    item.AddResponseToken(keyword, false);
    item.AddResponseToken(text, false);
    // Left in the item, the commands after it would still be answered, by the hub or another processor.
    for (int32_t c = item.GetCommandCount() - 1; c > index; --c)
        item.DeleteCommand(c);
    // Walks the cursor back to the command just answered, so that ReplyCapReached finds it there:
    // index 2 takes FirstCommand and two steps.
    item.FirstCommand();
    for (int32_t c = 0; c < index; ++c)
        item.NextCommand();
}

void TCustomCommandProcessor::ReplyCapReached(TCommandItem&, std::string_view) {}

// An empty reason lets the line go on, so the base class never stops one here; a derived class
// overrides this to do so.
std::string TCustomCommandProcessor::LineStopReason(TCommandItem&) {
    return {};
}

int32_t TCustomCommandProcessor::ProcessCommand(std::string_view keyword, TCommandItem& item) {
    const std::string key = UpperCase(keyword);
    THandler handler;
    bool registered = false;
    {
        std::shared_lock lock(commandsLock_);
        auto it = commands_.find(key);
        registered = it != commands_.end();
        // A copy, so the function being run stays alive even if the keyword is registered again or
        // removed meanwhile, possibly by the handler itself.
        if (registered) handler = it->second.Handler;
    }
    // Handlers and events run without the lock: they look keywords up again.
    if (!registered) {
        if (THandler onUnknown = GetOnUnknownCommand()) onUnknown(item);
        return kProcUnknownCommand;
    }
    // The keyword is in the table but was registered with an empty function; calling that would
    // throw std::bad_function_call.
    if (!handler) return kProcNotInitialised;
    const std::string active = item.GetActiveCP();
    // Set to kProcOk first, so a handler that reports nothing counts as success and the status of
    // an earlier command does not show through. The name is taken before the call, so the same
    // processor's status is read afterwards even if the handler changes the active one.
    item.SetCommandProcessorStatus(active, kProcOk);
    handler(item);
    return item.GetCommandProcessorStatus(active);
}

void TCustomCommandProcessor::RegisterCommand(std::string_view keyword, THandler handler,
                                              std::string_view name) {
    std::unique_lock lock(commandsLock_);
    commands_[UpperCase(keyword)] = TCommandEntry{std::move(handler), std::string(name)};
}

void TCustomCommandProcessor::UnregisterCommand(std::string_view keyword) {
    const std::string key = UpperCase(keyword);
    std::unique_lock lock(commandsLock_);
    if (auto it = commands_.find(key); it != commands_.end()) commands_.erase(it);
}

std::string TCustomCommandProcessor::GetDataDir() const {
    std::string dir;
    bool given = false;
    {
        // The settings are copied as a pair under the lock, and the file system is touched only
        // after it is released.
        TGuard lock(lock_);
        dir = dataDir_;
        given = dataDirGiven_;
    }
    if (dir.empty()) throw Error("Cannot create empty directory");
    // Must come before CreateFolder, which would otherwise make a mistyped DATADIR instead of
    // reporting it.
    if (given && !IsDirectory(dir)) throw Error(Format("Data directory not available: %0:s", {dir}));
    try {
        CreateFolder(dir);
    } catch (const std::exception&) {
        throw Error(Format("Data directory not available: %0:s", {dir}));
    }
    return dir;
}

void TCustomCommandProcessor::SetBaseDir(std::string_view baseDir, std::string_view name) {
    if (baseDir.empty()) return;
    std::string dir(baseDir);
    // "/srv/data" and "/srv/data/" with the name TolvaneCP both give "/srv/data/tolvanecp". An
    // empty base returns above and leaves the folder set before.
    if (dir.back() != '/') dir += '/';
    // USE TolvaneCP and USE tolvanecp reach the same folder.
    dir += LowerCase(name);
    TGuard lock(lock_);
    dataDir_ = std::move(dir);
    dataDirGiven_ = false;
}

void TCustomCommandProcessor::SetDataDir(std::string_view dir) {
    if (dir.empty()) return;
    TGuard lock(lock_);
    dataDir_ = std::string(dir);
    dataDirGiven_ = true;
}

std::string TCustomCommandProcessor::GetName(std::string_view keyword) const {
    const std::string key = UpperCase(keyword);
    std::shared_lock lock(commandsLock_);
    auto it = commands_.find(key);
    return it == commands_.end() ? std::string() : it->second.Name;
}

bool TCustomCommandProcessor::HasCommand(std::string_view keyword) const {
    const std::string key = UpperCase(keyword);
    std::shared_lock lock(commandsLock_);
    return commands_.find(key) != commands_.end();
}

bool TCustomCommandProcessor::HasRequestItem(uint32_t requestID) const {
    TRequestShard& shard = ShardOf(requestID);
    std::lock_guard lock(shard.Lock);
    auto it = shard.Items.find(requestID);
    return it != shard.Items.end() && it->second.Item != nullptr;
}

// Not the opposite of HasRequestItem: for an id that is not open both give false.
bool TCustomCommandProcessor::IsRequestEmpty(uint32_t requestID) const {
    TRequestShard& shard = ShardOf(requestID);
    std::lock_guard lock(shard.Lock);
    auto it = shard.Items.find(requestID);
    return it != shard.Items.end() && it->second.Item == nullptr;
}

std::string TCustomCommandProcessor::GetRequestText(uint32_t requestID) const {
    TCommandItem* item = GetRequestItem(requestID);
    return item ? item->SaveToJson() : std::string();
}

void TCustomCommandProcessor::SetRequestText(uint32_t requestID, std::string_view json) {
    TCommandItem* item = nullptr;
    // Fetched before the shard lock is taken, so commandsLock_ is not acquired inside it.
    const TItemFactory factory = GetItemClass();
    {
        TRequestShard& shard = ShardOf(requestID);
        std::lock_guard lock(shard.Lock);
        auto it = shard.Items.find(requestID);
        if (it == shard.Items.end()) return;
        if (!it->second.Item) it->second.Item = factory();
        // Dropped before loading, or the next read would return the JSON of the old content.
        it->second.MeasuredText.reset();
        // The loading runs on this pointer without the shard lock, so a long text does not block
        // other requests. The request must therefore not be closed by another thread meanwhile,
        // which holds for ProcessRequest too.
        item = it->second.Item.get();
    }
    try {
        item->LoadFromJson(json);
    } catch (const std::exception&) {
    }
}

TCommandItem* TCustomCommandProcessor::GetRequestItem(uint32_t requestID) const {
    TRequestShard& shard = ShardOf(requestID);
    std::lock_guard lock(shard.Lock);
    auto it = shard.Items.find(requestID);
    return it == shard.Items.end() ? nullptr : it->second.Item.get();
}

void TCustomCommandProcessor::DropMeasuredText(uint32_t requestID) {
    TRequestShard& shard = ShardOf(requestID);
    std::lock_guard lock(shard.Lock);
    if (auto it = shard.Items.find(requestID); it != shard.Items.end()) it->second.MeasuredText.reset();
}

// For a JSON of 10 bytes, a call with a null buffer sets *size to 11 and keeps the text; the call
// with the buffer then uses that text instead of writing the JSON a second time. An id that is not
// open passes the first test and reads as an empty text.
int32_t TCustomCommandProcessor::ReadRequestText(uint32_t requestID, char* buffer, int32_t* size) {
    if (IsRequestEmpty(requestID)) return kProcNoItem;
    if (!size) return kProcOk;
    std::optional<std::string> measured;
    {
        TRequestShard& shard = ShardOf(requestID);
        std::lock_guard lock(shard.Lock);
        if (auto it = shard.Items.find(requestID); it != shard.Items.end())
            measured = std::exchange(it->second.MeasuredText, std::nullopt);
    }
    std::string text = measured ? std::move(*measured) : GetRequestText(requestID);
    if (!buffer) {
        *size = static_cast<int32_t>(text.size()) + 1;
        // Kept for the read of the text that follows. The request belongs to the calling worker until it
        // is closed, so no other thread changes the item meanwhile.
        TRequestShard& shard = ShardOf(requestID);
        std::lock_guard lock(shard.Lock);
        if (auto it = shard.Items.find(requestID); it != shard.Items.end())
            it->second.MeasuredText = std::move(text);
        return kProcOk;
    }
    // A negative *size counts as 0. With *size 4 and a text of 10 bytes, 4 bytes are copied, the
    // zero goes to buffer[4] and *size becomes 10, which tells the caller that the text was cut.
    const size_t count = std::min(text.size(), static_cast<size_t>(std::max(*size, 0)));
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    *size = static_cast<int32_t>(text.size());
    return kProcOk;
}

TCustomCommandProcessor::THandler TCustomCommandProcessor::GetOnInit() const {
    return Read(onInit_);
}

void TCustomCommandProcessor::SetOnInit(THandler handler) {
    Write(onInit_, std::move(handler));
}

TCustomCommandProcessor::THandler TCustomCommandProcessor::GetOnTerminate() const {
    return Read(onTerminate_);
}

void TCustomCommandProcessor::SetOnTerminate(THandler handler) {
    Write(onTerminate_, std::move(handler));
}

TCustomCommandProcessor::THandler TCustomCommandProcessor::GetOnUnknownCommand() const {
    return Read(onUnknownCommand_);
}

void TCustomCommandProcessor::SetOnUnknownCommand(THandler handler) {
    Write(onUnknownCommand_, std::move(handler));
}

TCustomCommandProcessor::TItemFactory TCustomCommandProcessor::GetItemClass() const {
    std::shared_lock lock(commandsLock_);
    return itemClass_;
}

void TCustomCommandProcessor::SetItemClass(TItemFactory factory) {
    // An empty factory is ignored, as SetRequestText calls whatever is stored without testing it.
    // A new factory affects only items made later.
    if (!factory) return;
    std::unique_lock lock(commandsLock_);
    itemClass_ = std::move(factory);
}

TStringIterator TCustomCommandProcessor::GetCommandList() const {
    std::vector<std::string> keywords;
    {
        std::shared_lock lock(commandsLock_);
        keywords.reserve(commands_.size());
        for (const auto& entry : commands_)
            keywords.push_back(entry.first);
    }
    std::stable_sort(keywords.begin(), keywords.end(),
                     [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    return TStringIterator(std::move(keywords));
}

std::vector<std::string> TCustomCommandProcessor::SuggestionCandidates() const {
    return GetCommandList().TakeRest();
}

TStringIterator TCustomCommandProcessor::SuggestCommand(std::string_view text) const {
    // The threshold 0.0 lets non-matching keywords through, but with the scores 1 and 0 of this
    // class at most two keywords come back: one that matches and one that does not.
    return SuggestCommands(text, 0.0);
}

TStringIterator TCustomCommandProcessor::SuggestCommands(std::string_view text, double threshold) const {
    // By score; a keyword whose score is already taken is dropped.
    std::map<double, std::string> scored;
    for (const std::string& keyword : SuggestionCandidates())
        scored.emplace(CommandSimilarity(text, keyword), keyword);
    std::vector<std::string> result;
    for (auto it = scored.rbegin(); it != scored.rend() && it->first >= threshold; ++it)
        result.push_back(it->second);
    return TStringIterator(std::move(result));
}

double TCustomCommandProcessor::CommandSimilarity(std::string_view a, std::string_view b) const {
    const std::string upperA = UpperCase(a);
    const std::string upperB = UpperCase(b);
    // An empty text is found in every string, so it scores 1.0 against any keyword.
    return upperA.find(upperB) != std::string::npos || upperB.find(upperA) != std::string::npos ? 1.0 : 0.0;
}

intptr_t TCustomCommandProcessor::GetCallback() const {
    return Read(callback_);
}

void TCustomCommandProcessor::SetCallback(intptr_t callback) {
    Write(callback_, callback);
}

// ---- built-in commands --------------------------------------------------------------------------------

void TCustomCommandProcessor::CmdInit(TCommandItem& item) {
    const std::string active = item.GetActiveCP();
    if (!IsTrusted(item)) {
        // The same code as for a keyword that is not registered; ProcessCommand returns it from
        // the status.
        item.SetCommandProcessorStatus(active, kProcUnknownCommand);
        return;
    }
    // INIT is the first command of its request: the hub sends it so.
    item.FirstCommand();
    // Collected first and applied after the loop, so an INIT whose CP names another processor
    // returns without having changed any setting.
    std::string baseDir, dataDir, callback;
    if (item.FirstParam(false)) {
        do {
            const std::string key = item.GetString();
            // Parameters come as key and value: the value is read ahead while the cursor stays on
            // the key, and the two NextParam calls below step over both to the next key.
            const std::string value = item.PeekNextString();
            if (SameText(key, "CP")) {
                if (!SameText(value, active)) {
                    item.SetCommandProcessorStatus(active, kProcOtherProcessor);
                    return;
                }
            } else if (SameText(key, "BASEDIR")) {
                baseDir = value;
            } else if (SameText(key, "DATADIR")) {
                dataDir = value;
            } else if (SameText(key, "CALLBACK")) {
                callback = value;
            }
        } while (item.NextParam() && item.NextParam());
    }
    // The order matters: both write the same field, so DATADIR wins over BASEDIR when both are
    // given. Empty values leave the folder as it was, whereas the callback is overwritten each
    // time.
    SetBaseDir(baseDir, active);
    SetDataDir(dataDir);
    SetCallback(ParseCallbackAddress(callback));
    item.AddResponseToken("INIT", true);
    item.AddResponseToken(active, false);
    // Back to the first parameter, so that the OnInit handler can read them from the start.
    item.FirstParam(false);
    if (THandler onInit = GetOnInit()) onInit(item);
}

void TCustomCommandProcessor::CmdTerminate(TCommandItem& item) {
    if (!IsTrusted(item)) {
        item.SetCommandProcessorStatus(item.GetActiveCP(), kProcUnknownCommand);
        return;
    }
    item.AddResponseToken("CP", false);
    item.AddResponseToken(item.GetActiveCP(), false);
    THandler onTerminate;
    {
        TGuard lock(lock_);
        // Taken out under the lock, so of two TERMINATE commands only one gets the handler, which
        // then runs with the lock released. A moved-from std::function has an unspecified value,
        // hence the explicit nullptr.
        onTerminate = std::move(onTerminate_);
        onTerminate_ = nullptr;
    }
    if (onTerminate) onTerminate(item);
}

void TCustomCommandProcessor::CmdVersion(TCommandItem& item) {
    // The hub began the VERSION response of this command, but commands before it in the request may have
    // been answered since: the name goes into this command's response, moved to the end to take it, and
    // never into another command's answer.
    const int32_t command = item.GetCommandIndex();
    const int32_t count = item.GetResponseCount();
    int32_t own = -1;
    // Searched from the end, so the latest response assigned to this command is found; own stays
    // -1 when there is none.
    for (int32_t r = count - 1; r >= 0 && own < 0; --r)
        if (item.GetResponseAssignment(r) == command) own = r;
    if (own >= 0 && own != count - 1) {
        std::vector<std::string> tokens;
        const int32_t params = item.GetResponseParamCount(own);
        // Runs up to and including params, because index 0 is the response's first token and the
        // parameters follow from 1: a count of 2 means three tokens.
        for (int32_t p = 0; p <= params; ++p)
            tokens.push_back(item.GetResponseParam(own, p));
        // The tokens were copied before this. With the responses VERSION, SID and own 0, deleting
        // and adding again gives SID, VERSION, and the tokens below then land in VERSION.
        item.DeleteResponse(own);
        for (size_t i = 0; i < tokens.size(); ++i)
            item.AddResponseToken(tokens[i], i == 0);
    }
    // Without a response of its own the command begins a new one here, with the internal name as
    // its first token.
    item.AddResponseToken(GetInternalName(), own < 0);
    item.AddResponseToken(GetFileVersion(), false);
}

} // namespace tolvane
