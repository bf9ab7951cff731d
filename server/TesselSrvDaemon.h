#pragma once
// The server base object: listen settings, an Active switch that always acts on the main thread, and
// notifications that are always delivered later on the main thread.

#include "base/EventQueue.h"
#include "server/TCPBase.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tolvane {

class TTesselSrvDaemon {
public:
    // One queued notification; the queue owns it until it has been dispatched.
    class TServerEvent {
    public:
        using THandler = std::function<void(TServerEvent& event)>;

        // Main thread: calls the handler, when there is one.
        void Dispatch();

        THandler Handler;
        std::string Address;
        uint16_t Port = 0;
        int32_t ClientID = 0;
        std::string Text;
        int32_t Level = 0; // 0 error, 1 warning, 3 information
    };
    using TServerEventHandler = TServerEvent::THandler;

    // `queue` belongs to the main thread; it outlives the object.
    explicit TTesselSrvDaemon(TEventQueue& queue);
    // Stops listening, closing every connection, first.
    virtual ~TTesselSrvDaemon();
    TTesselSrvDaemon(const TTesselSrvDaemon&) = delete;
    TTesselSrvDaemon& operator=(const TTesselSrvDaemon&) = delete;

    // Main thread: listen on the address and port unless listening already; stop listening.
    virtual void Start();
    virtual void Stop();
    // Any thread.
    virtual std::string GetAddress() const;
    virtual void SetAddress(const std::string& value);
    virtual std::string GetIP() const;
    virtual uint16_t GetPort() const;
    virtual void SetPort(uint16_t value);
    virtual bool GetActive() const;
    // Runs Start or Stop on the main thread and waits for it (directly when called there).
    virtual void SetActive(bool value);

    // Any thread: always queued, also on the main thread, so it runs after the work in hand.
    void QueueEvent(TServerEvent event);

    TTCPServer& TCPServer() { return *server_; }
    TEventQueue& Queue() { return queue_; }

    std::function<void(TTesselSrvDaemon& sender)> OnStarted;
    std::function<void(TTesselSrvDaemon& sender)> OnStopped;
    TServerEventHandler OnError;
    TServerEventHandler OnClientConnected;
    TServerEventHandler OnClientDisconnected;

protected:
    virtual void DoStarted();
    virtual void ServerStarted(TTCPServer& sender);
    virtual void DoStopped();
    virtual void ServerStopped(TTCPServer& sender);
    virtual void ServerError(TTCPBaseThread& sender, const std::string& text,
                             const TTCPConnection& connection, int32_t code);
    virtual void ClientConnected(TTCPBaseThread& sender, const TTCPConnection& connection);
    virtual void ClientDisconnected(TTCPBase& sender, const TTCPConnection& connection, bool);

    // Queues a call of a member on the main thread; dropped once the object is going away.
    void QueueCall(std::function<void()> call);

    // Guards the address and port, and the derived server's own state.
    mutable std::recursive_mutex lock_;
    TEventQueue& queue_;
    std::unique_ptr<TTCPServer> server_;

private:
    TTCPConnection connectionInfo_;
    std::string address_ = "localhost";
    uint16_t port_ = 0;
    std::atomic<bool> destroying_{false};
    const std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace tolvane
