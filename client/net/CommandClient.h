#pragma once
// The client's command connection: its state, the connection thread, line encryption once a key is agreed,
// received lines delivered on the main thread, the reply handlers by keyword, and the client's keys.

#include "base/EventQueue.h"
#include "client/net/CommunicationThread.h"
#include "client/net/TransportEncryption.h"
#include "protocol/CommandItem.h"
#include "protocol/OpenSSLDiffieHellman.h"
#include "protocol/OpenSSLSignature.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolvane {

// Meant for the main thread (ProcessCommand insists); the lock also lets other threads read host, port
// and state. State notifications are always queued, also when raised on the main thread, and nothing of the
// connection runs inside another call: stopping the thread never runs queued events.
class TCommandClient {
public:
    static constexpr int32_t kDisconnected = 0;
    static constexpr int32_t kConnecting = 1;
    static constexpr int32_t kConnected = 2;

    using THandler = std::function<void(TCommandItem& item)>;

    explicit TCommandClient(TEventQueue& queue);
    virtual ~TCommandClient();
    TCommandClient(const TCommandClient&) = delete;
    TCommandClient& operator=(const TCommandClient&) = delete;

    // Keywords are kept in upper case; a later handler replaces an earlier one.
    virtual void RegisterHandler(const std::string& keyword, THandler handler);
    // Runs the handler of the keyword as given (callers pass upper case); whether there was one. Raises
    // off the main thread.
    virtual bool ProcessCommand(const std::string& keyword, TCommandItem& item);
    // Only while connected; encrypted once a key is agreed (a line that fails to encrypt is dropped).
    virtual void Send(const std::string& text);

    // Key exchange of this connection: a new key pair on the first call of each connection. False when it
    // cannot be generated (the next call tries again).
    virtual bool CreateKeyExchange(std::string& publicKey, std::string& prime, std::string& generator);
    // Derives and switches on the line encryption; false when it is on already or no key pair exists.
    virtual bool SetPeerKey(const std::string& peerPublicKey);
    virtual bool VerifySignature(const std::string& data, const std::string& signature,
                                 const std::string& publicKey);
    virtual bool IsEncrypted() const;

    // A different host or port disconnects first.
    virtual std::string GetHost() const;
    virtual void SetHost(const std::string& value);
    virtual uint16_t GetPort() const;
    virtual void SetPort(uint16_t value);
    virtual bool GetTag() const;
    virtual void SetTag(bool value);
    virtual int32_t GetPendingCount() const;

    virtual void Connect();
    // From a handler of a received line (OnReceive) the connection ends after that line: nothing more is
    // sent or taken meanwhile, and the rest of the line still finds it connected.
    virtual void Disconnect();
    // A remote connection the server has not closed within the time is ended by the client.
    virtual void EndWithin(std::chrono::milliseconds time);
    // A remote connection whose login has not ended (LoginDone) within the time is ended by the client, with
    // the reason as its last error.
    virtual void EndLoginWithin(std::chrono::milliseconds time, const std::string& reason);
    virtual void LoginDone();
    // False when disconnected; otherwise stops, waits for and frees the thread (its end runs here, and what
    // it had queued is dropped), state 0.
    virtual bool StopThread();
    virtual int32_t GetState() const;
    virtual bool IsConnected() const;
    // Why the connection thread ended the last connection itself, in words; empty when it gave no reason.
    std::string GetLastError() const;
    virtual void SetActive(bool value);

    virtual std::string GetPublicKey() const;
    // Generates a key pair when there is none.
    virtual std::string GetPrivateKey();
    // An empty text is ignored; a key pair, or a public key alone.
    virtual void SetPrivateKey(const std::string& pem);
    virtual std::string GetAuthChallenge() const;
    virtual void SetAuthChallenge(const std::string& value);
    virtual std::string SignAuthChallenge() const;
    virtual bool IsCryptoAvailable() const;

    // With the state the notification tells of: by the time it runs the client may be in another one. The
    // connecting and connected news of a connection that a newer one has replaced are dropped.
    std::function<void(TCommandClient& sender, int32_t state)> OnStateChange;
    std::function<void(TCommandClient& sender, const std::string& text)> OnReceive;
    // Why the connection thread ended a connection itself, and lines dropped, in words.
    std::function<void(const std::string& text)> OnLog;

    // Local play loads libhubcp.so from this folder only; empty means the program's folder.
    std::string LocalFolder;
    size_t MaxLineLength = TCommunicationThread::kDefaultMaxLineLength;
    std::chrono::milliseconds SendTimeout = TCommunicationThread::kDefaultSendTimeout;
    // The clock of the connection's time limits (the steady clock when empty), for the next connection.
    TCommunicationThread::TSteadyClock Clock;
    // The clock (UTC) the arrival of received lines is read on (the system's when empty), for the next
    // connection.
    TClock ArrivalClock;
    // While OnReceive runs: the moment its line arrived, read by the connection thread as it came.
    std::optional<TDateTime> LineArrivedUTC() const { return lineArrivedUTC_; }

protected:
    // The connection thread's notifications, on the main thread.
    virtual void DoConnected();
    virtual void DoDisconnected();
    virtual void DoReceive(const std::string& line, TDateTime arrivedUTC);
    // TAG, a tag: the tag marks this command and every later one of the item, up to the next TAG, which
    // marks the rest in its turn.
    virtual void HandleTag(TCommandItem& item);

private:
    void QueueStateChange();
    // Stops, joins and frees the thread object, if any.
    void FreeThread();
    // The line handed to OnReceive is done: a disconnect asked for meanwhile happens now.
    void EndDelivery();

    TEventQueue& queue_;
    mutable std::recursive_mutex lock_;
    std::string host_ = "localhost";
    uint16_t port_ = 0;
    std::map<std::string, THandler> handlers_;
    int32_t state_ = kDisconnected;
    std::unique_ptr<TCommunicationThread> thread_;
    bool tag_ = false;
    std::unique_ptr<TOpenSSLDiffieHellman> keyExchange_;
    std::unique_ptr<TTransportEncryption> encryption_;
    TOpenSSLSignature signingKey_;
    std::string authChallenge_;
    // Counts the connections, so that the news of a replaced one can be told apart.
    uint64_t connection_ = 0;
    // Lines being handed to OnReceive (one, as nothing runs nested), and whether a disconnect waits for
    // their end.
    int32_t delivering_ = 0;
    bool disconnectAfterLine_ = false;
    std::optional<TDateTime> lineArrivedUTC_; // of the line being delivered
    // An undecryptable line is logged once per connection.
    bool undecryptableLogged_ = false;
    // The connection thread sets it while the window thread may be joining that thread under lock_: a leaf
    // lock of its own.
    mutable std::mutex errorLock_;
    std::string lastError_;
    // Queued state notifications hold a weak reference: they do nothing once the client is gone.
    const std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace tolvane
