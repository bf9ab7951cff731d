#include "hub/HubCPBase.h"

#include <utility>

namespace tolvane {

THubCPBase::THubCPBase() {
    pool_.SetMaxThreads(1);
}

THubCPBase::~THubCPBase() {
    ShutdownPool();
}

void THubCPBase::ShutdownPool() {
    pool_.Shutdown();
}

uint32_t THubCPBase::AddRequest(TClientID clientID, std::string_view text, uint32_t flags) {
    return AddRequestWithID(clientID, text, 0, flags);
}

uint32_t THubCPBase::AddRequestWithID(TClientID clientID, std::string_view text, uint32_t commandID,
                                      uint32_t flags) {
    if (text.empty()) return 0;
    // The counter wraps; 0 stays "nothing queued".
    if (commandID == 0 && (commandID = ++requestCounter_) == 0) commandID = ++requestCounter_;
    auto item = std::make_shared<TCommandItem>();
    item->SetText(text);
    item->SetCommandID(commandID);
    item->SetClientID(clientID);
    item->SetFlags(flags);
    QueueRequest(std::move(item));
    return commandID;
}

void THubCPBase::QueueRequest(std::shared_ptr<TCommandItem> item) {
    // The pool serialises its own state; the hub lock is not needed around it.
    pool_.QueueWork([this, item = std::move(item)] { ProcessRequest(*item); }, nullptr);
}

void THubCPBase::SetThreads(uint8_t count) {
    pool_.SetMaxThreads(count == 0 ? 1 : count);
}

uint8_t THubCPBase::GetThreads() const {
    const size_t count = pool_.GetThreadCount();
    return static_cast<uint8_t>(count > 255 ? 255 : count);
}

void THubCPBase::ProcessRequest(TCommandItem& item) {
    // An exception ends the request; the worker swallows it and takes the next one.
    item.Parse();
    PreProcess(item);
    item.SetPhase(ipExecuting);
    ExecuteCommands(item);
    item.SetPhase(ipProcessed);
    PostProcess(item);
}

void THubCPBase::ExecuteCommands(TCommandItem&) {}

void THubCPBase::PreProcess(TCommandItem&) {}

void THubCPBase::PostProcess(TCommandItem&) {}

} // namespace tolvane
