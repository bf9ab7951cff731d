/*
 * Carries what happens on the TCP server over to the owner's handlers by way of the event queue.
 * The constructor hooks the server's callbacks to virtual members; these wrap the news in a
 * closure or a TServerEvent and post it, so handlers run from the queue and not inside the
 * callback. The address and port are guarded by lock_ and reach the TCP server only when Start
 * copies them, so a change while listening has no effect until the next Start.
 */
#include "server/TesselSrvDaemon.h"

#include <string>

namespace tolvane {

void TTesselSrvDaemon::TServerEvent::Dispatch() {
    if (Handler) Handler(*this);
}

TTesselSrvDaemon::TTesselSrvDaemon(TEventQueue& queue)
    : queue_(queue), server_(std::make_unique<TTCPServer>(queue)) {
    server_->OnStarted = [this](TTCPServer& sender) { ServerStarted(sender); };
    server_->OnStopped = [this](TTCPServer& sender) { ServerStopped(sender); };
    server_->OnError = [this](TTCPBaseThread& sender, const std::string& text,
                              const TTCPConnection& connection,
                              int32_t code) { ServerError(sender, text, connection, code); };
    server_->OnConnect = [this](TTCPBaseThread& sender, const TTCPConnection& connection) {
        ClientConnected(sender, connection);
    };
    server_->OnDisconnect = [this](TTCPBase& sender, const TTCPConnection& connection, bool flag) {
        ClientDisconnected(sender, connection, flag);
    };
}

TTesselSrvDaemon::~TTesselSrvDaemon() {
    // What the closing connections queue now would reach an object that is gone.
    destroying_ = true;
    // Reset here and not left to member destruction: alive_ is declared after server_ and would be
    // gone first, while callbacks from closing connections still copy it in QueueCall.
    server_.reset();
}

void TTesselSrvDaemon::QueueCall(std::function<void()> call) {
    std::weak_ptr<int> alive = alive_;
    queue_.Post([this, alive, call = std::move(call)] {
        // The order of the tests matters: destroying_ is read through `this`, which is valid only
        // while alive_ still has its owner.
        if (alive.expired() || destroying_) return;
        call();
    });
}

void TTesselSrvDaemon::QueueEvent(TServerEvent event) {
    QueueCall([event = std::move(event)]() mutable { event.Dispatch(); });
}

void TTesselSrvDaemon::Start() {
    if (server_->Active()) return;
    {
        std::lock_guard lock(lock_);
        connectionInfo_.Address = address_;
        connectionInfo_.Port = std::to_string(port_);
        connectionInfo_.ClientID = 0;
    }
    server_->Listen(connectionInfo_);
}

void TTesselSrvDaemon::Stop() {
    if (server_->Active()) server_->StopListening();
}

std::string TTesselSrvDaemon::GetAddress() const {
    std::lock_guard lock(lock_);
    return address_;
}

void TTesselSrvDaemon::SetAddress(const std::string& value) {
    std::lock_guard lock(lock_);
    address_ = value;
}

std::string TTesselSrvDaemon::GetIP() const {
    // Returns the configured text as it is, without a lookup: "localhost" stays "localhost".
    std::lock_guard lock(lock_);
    return address_;
}

uint16_t TTesselSrvDaemon::GetPort() const {
    std::lock_guard lock(lock_);
    return port_;
}

void TTesselSrvDaemon::SetPort(uint16_t value) {
    std::lock_guard lock(lock_);
    port_ = value;
}

bool TTesselSrvDaemon::GetActive() const {
    return server_->Active();
}

void TTesselSrvDaemon::SetActive(bool value) {
    if (value == GetActive()) return;
    // Start and Stop test Active again, because the state may have changed by the time the queue
    // runs this.
    queue_.InvokeAndWait([this, value] {
        if (value)
            Start();
        else
            Stop();
    });
}

void TTesselSrvDaemon::DoStarted() {
    if (OnStarted) OnStarted(*this);
}

void TTesselSrvDaemon::ServerStarted(TTCPServer&) {
    QueueCall([this] { DoStarted(); });
}

void TTesselSrvDaemon::DoStopped() {
    if (OnStopped) OnStopped(*this);
}

void TTesselSrvDaemon::ServerStopped(TTCPServer&) {
    QueueCall([this] { DoStopped(); });
}

void TTesselSrvDaemon::ServerError(TTCPBaseThread&, const std::string& text, const TTCPConnection& connection,
                                   int32_t) {
    TServerEvent event;
    // The handler is copied now, so replacing OnError later does not affect an event already
    // queued; OnStarted and OnStopped are instead read when their call runs.
    event.Handler = OnError;
    event.Text = text;
    event.Address = connection.Address;
    QueueEvent(std::move(event));
}

void TTesselSrvDaemon::ClientConnected(TTCPBaseThread&, const TTCPConnection& connection) {
    TServerEvent event;
    event.Handler = OnClientConnected;
    event.ClientID = connection.ClientID;
    event.Address = connection.RemoteIP;
    QueueEvent(std::move(event));
}

void TTesselSrvDaemon::ClientDisconnected(TTCPBase&, const TTCPConnection& connection, bool) {
    TServerEvent event;
    event.Handler = OnClientDisconnected;
    event.ClientID = connection.ClientID;
    event.Address = connection.RemoteIP;
    QueueEvent(std::move(event));
}

} // namespace tolvane
