#pragma once
// The hub's machinery below its command set: command table, client table, host callbacks, reply
// building, reprocessing and the forwarding of requests to command processors.

#include "base/Iterator.h"
#include "base/LogThrottle.h"
#include "hub/CPWorkerThread.h"
#include "hub/HostCallbacks.h"
#include "hub/HubCPBase.h"
#include "hub/TesselClient.h"

#include <atomic>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// A hub command; its result is not read. Shared, so that a lookup hands it out without copying it.
using THubCommandHandler = std::shared_ptr<const std::function<bool(TCommandItem&)>>;

class TCustomHubCP : public THubCPBase {
public:
    TCustomHubCP();
    ~TCustomHubCP() override;

    // Host callback 5 with "[time] text" and the level.
    virtual void Log(std::string_view text, int32_t level);
    // Log, for a line the client can cause again and again: the first of its kind from the client's address
    // is written, the rest are summed up now and then.
    void LogFromClient(std::string_view kind, TClientID clientID, std::string text, int32_t level);
    // A warning that the hub closes the client, and why: throttled as LogFromClient, but from a budget that
    // only such lines spend, so that what other clients cause cannot keep the hub's decision out of the log.
    void LogClientClosing(std::string_view kind, TClientID clientID, std::string text);
    // Host callback 1; nothing for an empty text.
    virtual void SendText(TClientID clientID, const std::string& text);
    // The folder the host gave; without one, the default folder, made at the first call (a failure is
    // logged once at error level, and its name still given, for what uses it to fail with its own error).
    virtual std::string GetDataDir() const;
    // An existing folder, or with an empty text the default folder, made now when missing.
    virtual void SetDataDir(const std::string& dir);

    virtual bool RegisterCommand(std::string_view keyword, std::function<bool(TCommandItem&)> handler);
    virtual bool UnregisterCommand(std::string_view keyword);
    virtual bool HasClient(TClientID clientID) const;
    // Connected adds a record (keeping an existing one); otherwise the record goes. Client 0, the host
    // itself, never has one.
    virtual void RegisterClient(TClientID clientID, bool connected);
    virtual THostCallbackProc GetCallback(uint32_t id) const;
    // A null function removes the entry.
    virtual void RegisterCallback(uint32_t id, THostCallbackProc proc);
    // False when nothing is registered under the id. Called on the current thread, never under the hub lock.
    virtual bool DoCallback(uint32_t id, const std::vector<intptr_t>& values);
    // Runs the hub handler of the command under the cursor; false when there is none or it may not run.
    virtual bool ExecuteCommand(TCommandItem& item);
    // Whether the handler of this keyword may run for the item (the hub's login gate).
    virtual bool MayExecute(TCommandItem& item, std::string_view keyword);
    // Hands the item to each of its processors in turn (only while executing).
    virtual void ForwardRequest(TCommandItem& item);
    virtual THubCommandHandler FindCommand(std::string_view keyword) const;
    virtual void ApplyTagCommands(TCommandItem& item);
    // The reply for one command, or for all remaining commands with -1.
    virtual std::string BuildReplyText(TCommandItem& item, int32_t commandIndex);
    virtual void SendReply(TCommandItem& item, int32_t commandIndex);
    // REPROCESS responses become one new trusted request of the same client.
    virtual void ReprocessResponses(TCommandItem& item);

    virtual TIterator<TClientID> GetClientsUsing(std::string_view processor) const;
    virtual bool ClientUsesProcessor(TClientID clientID, std::string_view processor) const;
    virtual void SetClientProcessor(TClientID clientID, std::string_view processor, bool use);
    virtual TStringIterator GetClientProcessors(TClientID clientID) const;
    // The value after the first CP of the first command becomes the active processor; true when that
    // processor has handled the item without error.
    virtual bool SelectActiveCP(TCommandItem& item);
    // The entry point as the current worker has it, loading the processor there when needed; none off a
    // worker or when the processor cannot be loaded.
    virtual void* GetProcessorProc(std::string_view processor, std::string_view procName);
    // The library of a processor: lib<name>.so beside the running program, else beside this library.
    virtual std::string FindProcessorFile(std::string_view processor) const;
    // Why GetProcessorProc of the current worker gave none for the processor.
    virtual std::string ProcessorLoadError(std::string_view processor) const;

    virtual TStringIterator GetClientPropertyKeys(TClientID clientID, std::string_view section) const;
    virtual std::string GetClientProperty(TClientID clientID, std::string_view section,
                                          std::string_view key) const;
    virtual void SetClientProperty(TClientID clientID, std::string_view section, std::string_view key,
                                   std::string_view value);
    // The client's origin as its record keeps it (TTesselClient::GetOrigin); made from no properties for a
    // client without a record.
    std::string GetClientOrigin(TClientID clientID,
                                const std::function<std::string(const TTesselClient&)>& make) const;
    virtual int32_t GetClientPropertyInt(TClientID clientID, std::string_view section,
                                         std::string_view key) const;
    virtual void SetClientPropertyInt(TClientID clientID, std::string_view section, std::string_view key,
                                      int32_t value);
    virtual double GetClientPropertyFloat(TClientID clientID, std::string_view section,
                                          std::string_view key) const;
    virtual void SetClientPropertyFloat(TClientID clientID, std::string_view section, std::string_view key,
                                        double value);
    virtual TStringIterator GetLoadedProcessors() const;

protected:
    void ExecuteCommands(TCommandItem& item) override;
    void PreProcess(TCommandItem& item) override;
    void PostProcess(TCommandItem& item) override;
    // A line of more than kMaxCommandsPerLine commands: none runs, one ERROR answers it, with a log line.
    void RefuseLongLine(TCommandItem& item);
    // None of the line's commands runs: it is answered with one ERROR, under its first command's tag.
    void RefuseLine(TCommandItem& item, std::string_view error);
    // Logged at level 1 and handed to the host to close, as a line too long would be.
    void ClientRequestLimitReached(TClientID clientID) override;
    void ClientRequestBytesLimitReached(TClientID clientID, std::string_view limit, size_t bytes) override;
    // The address the host registered the client with.
    std::string ClientAddress(TClientID clientID) const override;
    // Through the host's callback hcShareDrained.
    void ShareDrained(TClientID clientID) override;

    // The parameters of the command under the cursor; the parameter cursor is left on the first one.
    static std::vector<std::string> CurrentParams(TCommandItem& item);
    // Puts the cursor on the command (past the end when there is none).
    static void SeekCommand(TCommandItem& item, int32_t index);
    // A new response of the command under the cursor.
    static void AddResponse(TCommandItem& item, std::initializer_list<std::string_view> tokens);
    static std::string TagLine(const TCommandItem& item, std::string_view tag);

private:
    struct TForwarding;
    // Hands the item to the processors from where the forwarding stands. With a run (on the pool, holding a
    // processor slot) a sleep sets the run aside and gives the slot back; the run's Next goes on from there.
    void ForwardSteps(TCommandItem& item, TForwarding& forwarding, const std::shared_ptr<TRun>& run);
    // The forwarding kept with a run that is set aside, and the run's Proceed that goes on with it.
    TForwarding& KeepForwarding(const std::shared_ptr<TRun>& run, TForwarding&& forwarding);
    // The processor whose start line the item is (upper case); empty when it is none.
    static std::string StartedProcessor(const TCommandItem& item);
    // A client's start line of a processor holds a processor slot, as game work does. One start of a
    // processor runs at a time: the others wait set aside, without a worker, and go on one after the other.
    void ForwardStart(TCommandItem& item, TForwarding&& forwarding, const std::shared_ptr<TRun>& run,
                      const std::string& processor);
    void StartSteps(TCommandItem& item, TForwarding& forwarding, const std::shared_ptr<TRun>& run,
                    const std::string& processor);
    // The start under way has ended: the next waiting one goes on.
    void EndStart(const std::string& processor);
    // The request should stop before the processors had the command: the command is answered with an ERROR.
    static void RefuseStoppedRequest(TCommandItem& item, int32_t command);
    static bool OnlyVersionQueries(const TCommandItem& item);
    TTesselClient* FindClient(TClientID clientID) const; // under the hub lock
    // An entry point of a processor as the current worker has it.
    template <class F>
    bool Bind(std::string_view processor, std::string_view procName, F& proc);
    // The request entry points of the processor, kept by the current worker after their first lookup;
    // null when one of them cannot be had.
    const TCPWorkerThread::TRequestProcs* FindRequestProcs(std::string_view processor,
                                                           TCPWorkerThread::TRequestProcs& bound);
    // The default folder, named `folder` (named now when empty), made; see GetDataDir.
    std::string MakeDefaultDataDir(std::string folder);

    std::string dataDir_;
    bool dataDirMade_ = false; // under lock_: dataDir_ was given, or made
    std::atomic<bool> defaultDataDirFailed_{false};
    std::map<std::string, THubCommandHandler, std::less<>> commands_;
    std::map<TClientID, std::unique_ptr<TTesselClient>> clients_;
    // Read for every text sent: a lock of its own, so that replies do not queue on the hub lock.
    mutable std::shared_mutex callbacksLock_;
    std::map<uint32_t, THostCallbackProc> callbacks_;
    std::set<std::string, std::less<>> loadedProcessors_;
    // The processors with a start line under way, and the start lines waiting for it, oldest first.
    std::mutex startLock_;
    std::set<std::string, std::less<>> starting_;
    std::map<std::string, std::deque<std::shared_ptr<TRun>>, std::less<>> startsWaiting_;
    TLogThrottle clientLog_;
    TLogThrottle closedClientLog_{TLogBudget::ForClosedClients()};
};

} // namespace tolvane
