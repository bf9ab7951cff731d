#pragma once
// The base of a command processor in a plug-in library: its keyword table, its open requests with their
// command items, its data folder and host callback, and the commands every processor knows (INIT,
// TERMINATE, ?VERSION).

#include "base/Iterator.h"
#include "protocol/CommandItem.h"
#include "protocol/ProcessorInterface.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class TCustomCommandProcessor {
public:
    using THandler = std::function<void(TCommandItem&)>;
    using TItemFactory = std::function<std::unique_ptr<TCommandItem>()>;

    // Registers INIT, TERMINATE and ?VERSION.
    TCustomCommandProcessor();
    virtual ~TCustomCommandProcessor();
    TCustomCommandProcessor(const TCustomCommandProcessor&) = delete;
    TCustomCommandProcessor& operator=(const TCustomCommandProcessor&) = delete;

    // Runs every command of the request's item from the first on and gives the first code other than 0
    // and -1 that a command gave: -6 when a handler raised (its partial answer replaced by ERROR, the
    // keyword and the message; the next command still runs), -2 when only unknown commands were met, -1
    // when nothing gave a result, -4 when the request holds no item. When the host's stop check says the
    // request should stop, the command it would run next is answered with an ERROR that says so and none
    // after it runs (-6).
    virtual int32_t ProcessRequest(uint32_t requestID);
    // The host's stop check (TProcessorStopCheck); none never stops a request.
    void SetStopCheck(TProcessorStopCheck check);
    // The same walk over an item; unknown keywords go to OnUnknownCommand only when answerUnknown.
    int32_t ProcessItem(TCommandItem& item, bool answerUnknown);
    // False when the id is already open.
    virtual bool OpenRequest(uint32_t requestID);
    // Frees the request's item; false when the id is not open.
    virtual bool CloseRequest(uint32_t requestID);
    // Runs the handler of the keyword on the item without the processor's lock (handlers re-enter here)
    // and returns the item's status for its active processor: -2 for an unknown keyword (after
    // OnUnknownCommand), -7 for a keyword without handler. A handler's exception passes through.
    virtual int32_t ProcessCommand(std::string_view keyword, TCommandItem& item);
    // A keyword is stored in upper case; registering it again replaces the handler. `name` names the
    // handler for GetName.
    virtual void RegisterCommand(std::string_view keyword, THandler handler, std::string_view name = {});
    virtual void UnregisterCommand(std::string_view keyword);
    // The data folder, made (mode 0700) when missing. Throws "Cannot create empty directory" without one
    // and "Data directory not available: <path>" for a folder given by DATADIR that does not exist or a
    // folder that cannot be made: the processor never works in a shared temporary folder.
    virtual std::string GetDataDir() const;
    // BaseDir + "/" + the processor name in lower case, when BaseDir is not empty.
    virtual void SetBaseDir(std::string_view baseDir, std::string_view name);
    // Dir, when not empty; it must exist.
    virtual void SetDataDir(std::string_view dir);
    // The handler's name as registered with the keyword ("TTolvaneCP.CmdSid"); empty when none.
    virtual std::string GetName(std::string_view keyword) const;
    virtual bool HasCommand(std::string_view keyword) const;
    virtual bool HasRequestItem(uint32_t requestID) const;
    virtual bool IsRequestEmpty(uint32_t requestID) const;
    // The item's JSON form; empty when the request is not open or holds no item.
    virtual std::string GetRequestText(uint32_t requestID) const;
    // Creates the request's item when it has none and loads the JSON into it; nothing for a request that
    // is not open. A text that does not load leaves the item as far as it was loaded.
    virtual void SetRequestText(uint32_t requestID, std::string_view json);
    // The item stays owned by the processor until its request is closed.
    virtual TCommandItem* GetRequestItem(uint32_t requestID) const;
    // GetRequestText for a host that asks for the length first: with a null buffer *size becomes the
    // length plus one; with a buffer (of *size + 1 bytes) at most *size bytes and a zero are written and
    // *size becomes the length. The text written for the length serves the next read of the text. -4 for
    // a request open without item.
    virtual int32_t ReadRequestText(uint32_t requestID, char* buffer, int32_t* size);
    THandler GetOnInit() const;
    void SetOnInit(THandler handler);
    THandler GetOnTerminate() const;
    void SetOnTerminate(THandler handler);
    THandler GetOnUnknownCommand() const;
    void SetOnUnknownCommand(THandler handler);
    TItemFactory GetItemClass() const;
    void SetItemClass(TItemFactory factory);
    // Every keyword, sorted without ASCII case.
    virtual TStringIterator GetCommandList() const;
    virtual TStringIterator SuggestCommand(std::string_view text) const;
    // One keyword per distinct score of CommandSimilarity (the first in GetCommandList order), best first,
    // while the score is at least the threshold.
    virtual TStringIterator SuggestCommands(std::string_view text, double threshold) const;
    // 1 when either text contains the other without ASCII case, else 0.
    virtual double CommandSimilarity(std::string_view a, std::string_view b) const;
    intptr_t GetCallback() const;
    void SetCallback(intptr_t callback);

    // The name and version the library reports for ?VERSION.
    virtual std::string GetInternalName() const = 0;
    virtual std::string GetFileVersion() const = 0;

protected:
    using TGuard = std::lock_guard<std::recursive_mutex>;
    // The keywords SuggestCommands ranks, in GetCommandList order: all of them.
    virtual std::vector<std::string> SuggestionCandidates() const;
    std::recursive_mutex& Lock() const { return lock_; }

    // INIT {key value}: CP (must name the active processor), BASEDIR, DATADIR, CALLBACK (hexadecimal);
    // answers INIT and the processor's name, then fires OnInit. Trusted requests only.
    virtual void CmdInit(TCommandItem& item);
    // Appends CP and the processor's name to the last response; fires OnTerminate once. Trusted only.
    virtual void CmdTerminate(TCommandItem& item);
    // Appends the internal name and file version to this command's response (the hub's VERSION), else
    // begins a response.
    virtual void CmdVersion(TCommandItem& item);
    // The responses of the item have passed kMaxReplyBytes with the command under the cursor, whose answer
    // is now the ERROR that says so; the commands after it are gone. For the log.
    virtual void ReplyCapReached(TCommandItem& item, std::string_view keyword);
    // Asked after each command: the text of the ERROR that answers the command under the cursor when the
    // rest of the line must not run, else empty.
    virtual std::string LineStopReason(TCommandItem& item);

private:
    // The written size of the responses [first, end).
    static size_t ResponseBytes(const TCommandItem& item, int32_t first, int32_t end);
    // Answers the command under the cursor with an ERROR of the text and drops the commands after it.
    static void StopLine(TCommandItem& item, std::string_view keyword, std::string_view text);
    // A setting read or replaced under the lock.
    template <class T>
    T Read(const T& field) const {
        TGuard lock(lock_);
        return field;
    }
    template <class T>
    void Write(T& field, T value) {
        TGuard lock(lock_);
        field = std::move(value);
    }

    struct TCommandEntry {
        THandler Handler;
        std::string Name;
    };

    // An open request: its item, and the text last written for the length of the item's JSON until
    // the text is read or the item changes.
    struct TRequest {
        std::unique_ptr<TCommandItem> Item;
        std::optional<std::string> MeasuredText;
    };
    // The open requests, by id over shards: every worker opens, reads and closes its own requests, and
    // one lock for all of them would make the workers queue on it.
    struct TRequestShard {
        std::mutex Lock;
        std::map<uint32_t, TRequest> Items;
    };
    // Forgets the text measured for the request, as its item is about to change.
    void DropMeasuredText(uint32_t requestID);
    static constexpr size_t kRequestShards = 16;
    TRequestShard& ShardOf(uint32_t requestID) const { return requests_[requestID % kRequestShards]; }

    mutable std::recursive_mutex lock_; // the settings below
    // Looked up for every command (and the item factory for every request), changed rarely.
    mutable std::shared_mutex commandsLock_;
    std::map<std::string, TCommandEntry, std::less<>> commands_;
    mutable std::array<TRequestShard, kRequestShards> requests_;
    THandler onInit_;
    THandler onTerminate_;
    std::string dataDir_;
    // DATADIR names a folder that must exist; a folder under BASEDIR is made.
    bool dataDirGiven_ = false;
    TItemFactory itemClass_; // under commandsLock_: every request makes an item
    THandler onUnknownCommand_;
    intptr_t callback_ = 0;
    std::atomic<TProcessorStopCheck> stopCheck_{nullptr};
};

} // namespace tolvane
