/*
 * Keeps one line-based connection to a server, run by a TCommunicationThread, and hands its lines
 * and state changes to the owner's callbacks. The state goes from disconnected to connecting to
 * connected and back, and each change is posted to the event queue. CreateKeyExchange must come
 * before SetPeerKey; once that succeeds, Send encrypts and DoReceive decrypts until the connection
 * ends. The recursive lock_ guards this state, and neither command handlers nor OnReceive are
 * called with it held by this class. A disconnect asked for during a delivery waits until the line
 * is done.
 */
#include "client/net/CommandClient.h"

#include "base/Error.h"
#include "base/Format.h"
#include "base/Plugin.h"
#include "base/Strings.h"

#include <openssl/crypto.h>

#include <utility>

namespace tolvane {

namespace {

using TLock = std::lock_guard<std::recursive_mutex>;

constexpr const char* kHubLibraryName = "hubcp";

} // namespace

TCommandClient::TCommandClient(TEventQueue& queue) : queue_(queue) {
    RegisterHandler("TAG", [this](TCommandItem& item) { HandleTag(item); });
}

// Nothing of the owner runs while it goes away: the thread is joined (it never waits for the main thread),
// and what it queued is dropped.
TCommandClient::~TCommandClient() {
    OnStateChange = nullptr;
    OnReceive = nullptr;
    OnLog = nullptr;
    // The thread ends here, while the members its callbacks reach through this still exist.
    std::unique_ptr<TCommunicationThread> thread = std::move(thread_);
    thread.reset();
}

// Keywords are kept in upper case, and registering one again replaces its handler.
void TCommandClient::RegisterHandler(const std::string& keyword, THandler handler) {
    TLock lock(lock_);
    handlers_[UpperCase(keyword)] = std::move(handler);
}

// The keyword is looked up as given, so it must already be in upper case: "tag" would not find the
// handler stored as "TAG". False means that no handler is registered.
bool TCommandClient::ProcessCommand(const std::string& keyword, TCommandItem& item) {
    if (!queue_.IsMainThread())
        throw Error("TCommandClient.ProcessCommand should be called from within main thread only!");
    THandler handler;
    {
        TLock lock(lock_);
        auto found = handlers_.find(keyword);
        if (found == handlers_.end()) return false;
        // Copied so that it can run after the lock is released; a handler may then replace its own
        // entry without destroying the function being run.
        handler = found->second;
    }
    if (handler) handler(item);
    return true;
}

// Text sent while not connected is dropped without notice. Encrypting and handing over happen
// under one lock, so lines reach the thread in the order they were encrypted.
void TCommandClient::Send(const std::string& text) {
    TLock lock(lock_);
    if (state_ != kConnected || !thread_) return;
    std::string line = text;
    if (encryption_) {
        try {
            line = encryption_->Encrypt(text);
        } catch (...) {
            // A line that cannot be encrypted is dropped rather than sent as plain text.
            return;
        }
    }
    thread_->Send(line);
}

// Repeated calls on one connection return the same values, because the key pair is made once and
// kept until DoDisconnected. On failure the three outputs stay empty and a later call tries again.
bool TCommandClient::CreateKeyExchange(std::string& publicKey, std::string& prime, std::string& generator) {
    TLock lock(lock_);
    publicKey.clear();
    prime.clear();
    generator.clear();
    if (!keyExchange_) {
        auto key = std::make_unique<TOpenSSLDiffieHellman>();
        if (!key->GenerateParameters()) return false;
        keyExchange_ = std::move(key);
    }
    publicKey = keyExchange_->GetPublicKey();
    prime = keyExchange_->GetPrime();
    generator = keyExchange_->GetGenerator();
    return true;
}

bool TCommandClient::SetPeerKey(const std::string& peerPublicKey) {
    TLock lock(lock_);
    // The key can be set once per connection, and only after CreateKeyExchange.
    if (encryption_ || !keyExchange_) return false;
    if (!keyExchange_->SetPeerPublicKey(peerPublicKey) || !keyExchange_->ComputeSharedSecret()) return false;
    std::string keyText = DeriveTransportKeyText(keyExchange_->GetSharedSecret());
    auto encryption = std::make_unique<TTransportEncryption>();
    bool keyed = true;
    try {
        encryption->SetKey(keyText);
    } catch (const Error&) {
        keyed = false;
    }
    // Wipes the key text whether or not SetKey accepted it, which is why its Error is caught and
    // remembered instead of returned on at once.
    OPENSSL_cleanse(keyText.data(), keyText.size());
    if (!keyed) return false;
    encryption_ = std::move(encryption);
    return encryption_->IsActive();
}

bool TCommandClient::VerifySignature(const std::string& data, const std::string& signature,
                                     const std::string& publicKey) {
    TOpenSSLSignature key;
    return key.SetKey(publicKey) && key.Verify(data, signature);
}

bool TCommandClient::IsEncrypted() const {
    TLock lock(lock_);
    return encryption_ != nullptr;
}

std::string TCommandClient::GetHost() const {
    TLock lock(lock_);
    return host_;
}

void TCommandClient::SetHost(const std::string& value) {
    TLock lock(lock_);
    if (value == host_) return;
    // The host reaches the thread only when Connect creates it, so a new value ends the current
    // connection. Setting the same value leaves the connection alone.
    Disconnect();
    host_ = value;
}

uint16_t TCommandClient::GetPort() const {
    TLock lock(lock_);
    return port_;
}

void TCommandClient::SetPort(uint16_t value) {
    TLock lock(lock_);
    if (value == port_) return;
    Disconnect();
    port_ = value;
}

bool TCommandClient::GetTag() const {
    TLock lock(lock_);
    return tag_;
}

void TCommandClient::SetTag(bool value) {
    TLock lock(lock_);
    tag_ = value;
}

int32_t TCommandClient::GetPendingCount() const {
    return 0; // nothing is ever kept pending
}

void TCommandClient::Connect() {
    TLock lock(lock_);
    if (state_ != kDisconnected) return;
    // After the server ends a connection the state is disconnected but the old thread object is
    // still held; it is joined before a new one takes its place.
    FreeThread();
    // Raised before the first notice is queued, so that QueueStateChange can tell this
    // connection's notices from those of earlier ones.
    ++connection_;
    undecryptableLogged_ = false;
    state_ = kConnecting;
    QueueStateChange();
    // Only port 0 gives the thread a library path; for other ports it is empty.
    const std::string library = port_ == 0 ? ProcessorFilePath(kHubLibraryName, LocalFolder) : std::string();
    auto thread = std::make_unique<TCommunicationThread>(queue_, host_, port_, library);
    thread->MaxLineLength = MaxLineLength;
    thread->SendTimeout = SendTimeout;
    thread->Clock = Clock;
    thread->ArrivalClock = ArrivalClock;
    thread->OnConnected = [this](const std::string&) { DoConnected(); };
    thread->OnTerminate = [this](const std::string&) { DoDisconnected(); };
    thread->OnReceive = [this](const std::string& line, TDateTime arrivedUTC) {
        DoReceive(line, arrivedUTC);
    };
    {
        std::lock_guard errorLock(errorLock_);
        lastError_.clear();
    }
    // errorLock_ is separate from lock_, which FreeThread holds while it joins the thread, so
    // recording an error never waits for that join. It is released before OnLog runs.
    thread->OnError = [this](const std::string& text) {
        {
            std::lock_guard errorLock(errorLock_);
            lastError_ = text;
        }
        if (OnLog) OnLog(text);
    };
    thread_ = std::move(thread);
    thread_->Start();
}

std::string TCommandClient::GetLastError() const {
    std::lock_guard errorLock(errorLock_);
    return lastError_;
}

void TCommandClient::Disconnect() {
    TLock lock(lock_);
    if (delivering_ > 0) {
        // The rest of the line is applied first, as sent; ending the connection now would apply it to a
        // client that has already dropped its key.
        if (state_ != kDisconnected) {
            disconnectAfterLine_ = true;
            if (thread_) thread_->Stop();
        }
        return;
    }
    // StopThread answers False when already disconnected, so a second call queues no second
    // notice.
    if (StopThread()) QueueStateChange();
}

void TCommandClient::EndWithin(std::chrono::milliseconds time) {
    TLock lock(lock_);
    if (thread_) thread_->EndWithin(time);
}

void TCommandClient::EndLoginWithin(std::chrono::milliseconds time, const std::string& reason) {
    TLock lock(lock_);
    if (thread_) thread_->EndLoginWithin(time, reason);
}

void TCommandClient::LoginDone() {
    TLock lock(lock_);
    if (thread_) thread_->LoginDone();
}

void TCommandClient::FreeThread() {
    TLock lock(lock_);
    // Moved out first: an event run while it ends may disconnect again and must find no thread to join.
    std::unique_ptr<TCommunicationThread> thread = std::move(thread_);
    if (thread) thread->StopAndJoin();
}

bool TCommandClient::StopThread() {
    TLock lock(lock_);
    if (state_ == kDisconnected) return false;
    FreeThread();
    state_ = kDisconnected;
    return true;
}

int32_t TCommandClient::GetState() const {
    TLock lock(lock_);
    return state_;
}

bool TCommandClient::IsConnected() const {
    return GetState() == kConnected;
}

void TCommandClient::SetActive(bool value) {
    TLock lock(lock_);
    if (value)
        Connect();
    else
        Disconnect();
}

void TCommandClient::DoConnected() {
    TLock lock(lock_);
    if (state_ == kConnected) return;
    state_ = kConnected;
    QueueStateChange();
}

void TCommandClient::DoDisconnected() {
    TLock lock(lock_);
    // Both belong to the connection that ended: the next one agrees on a new key pair and key.
    encryption_.reset();
    keyExchange_.reset();
    // Tested only after the keys are dropped, since StopThread may have set the state already.
    if (state_ == kDisconnected) return;
    state_ = kDisconnected;
    QueueStateChange();
}

// An empty line skips decryption. A line that fails to decrypt becomes empty text, which still
// goes to OnReceive; the log notice appears once per connection, because Connect resets its mark.
void TCommandClient::DoReceive(const std::string& line, TDateTime arrivedUTC) {
    std::string text = line;
    std::string dropped;
    {
        TLock lock(lock_);
        if (encryption_ && !line.empty()) {
            text = encryption_->Decrypt(line);
            if (text.empty() && !std::exchange(undecryptableLogged_, true))
                dropped = Format("Connection to server %0:s: a line that cannot be decrypted was dropped.",
                                 {host_});
        }
        ++delivering_;
    }
    // Nothing runs nested in a delivery: the line's moment is that of the one line being handed on.
    lineArrivedUTC_ = arrivedUTC;
    try {
        if (!dropped.empty() && OnLog) OnLog(dropped);
        if (OnReceive) OnReceive(*this, text);
    } catch (...) {
        // The failure path must end the delivery too, or delivering_ would stay above 0 and every
        // later Disconnect would be put off.
        lineArrivedUTC_.reset();
        EndDelivery();
        throw;
    }
    lineArrivedUTC_.reset();
    EndDelivery();
}

void TCommandClient::EndDelivery() {
    bool disconnect = false;
    {
        TLock lock(lock_);
        // The request is taken and cleared only when the count reaches 0, so the Disconnect below
        // no longer finds a delivery under way.
        disconnect = --delivering_ == 0 && std::exchange(disconnectAfterLine_, false);
    }
    if (disconnect) Disconnect();
}

// Up to the next tag of the line only: that one marks the rest when its turn comes. Marking every later
// command at each tag would cost a line of n tags n²/2 writes, and a copy of a long tag in each command
// would cost its length times the commands: they share one.
void TCommandClient::HandleTag(TCommandItem& item) {
    // With TAG commands at 2 and 5 of 7, the first marks 3 commands, 2 to 4, and stops at 5, which
    // then marks 5 and 6.
    const int32_t first = item.GetCommandIndex();
    const int32_t count = item.GetCommandCount();
    int32_t end = first + 1;
    while (first >= 0 && end < count && item.GetCommandOf(end) != "TAG")
        ++end;
    item.SetTagOfCommands(first, end - first, item.GetParam(1));
}

// Handler, state and connection number are copied when the notice is queued, and alive_ lets it
// lapse once the client is gone.
void TCommandClient::QueueStateChange() {
    TLock lock(lock_);
    std::weak_ptr<int> alive = alive_;
    auto handler = OnStateChange;
    const int32_t state = state_;
    const uint64_t connection = connection_;
    queue_.Post([alive, handler, this, state, connection] {
        if (!alive.lock() || !handler) return;
        if (state != kDisconnected) {
            TLock lock(lock_);
            // A late connecting or connected notice of connection 3 is dropped once connection 4
            // has begun, while a disconnected notice is still delivered.
            if (connection != connection_) return;
        }
        handler(*this, state);
    });
}

std::string TCommandClient::GetPublicKey() const {
    TLock lock(lock_);
    return signingKey_.GetPublicKeyPEM();
}

// Makes a key pair on the first call when none is held, which GetPublicKey does not do. The result
// is empty if that fails.
std::string TCommandClient::GetPrivateKey() {
    TLock lock(lock_);
    std::string pem = signingKey_.GetPrivateKeyPEM();
    if (pem.empty() && signingKey_.GenerateKey()) pem = signingKey_.GetPrivateKeyPEM();
    return pem;
}

void TCommandClient::SetPrivateKey(const std::string& pem) {
    TLock lock(lock_);
    // An empty text keeps the present key instead of clearing it.
    if (!pem.empty()) signingKey_.SetKey(pem);
}

std::string TCommandClient::GetAuthChallenge() const {
    TLock lock(lock_);
    return authChallenge_;
}

void TCommandClient::SetAuthChallenge(const std::string& value) {
    TLock lock(lock_);
    authChallenge_ = value;
}

std::string TCommandClient::SignAuthChallenge() const {
    TLock lock(lock_);
    return signingKey_.Sign(authChallenge_);
}

bool TCommandClient::IsCryptoAvailable() const {
    return signingKey_.IsLoaded();
}

} // namespace tolvane
