#pragma once
// The transport state of one client: its AES key, the counter both directions share, the counters of the
// lines already accepted, and the lock that keeps the client's encrypted lines in counter order.

#include "hub/Limits.h"
#include "protocol/ReplayWindow.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Every operation takes the channel's own lock; none calls out of the hub.
class TClientChannel {
public:
    TClientChannel() = default;
    ~TClientChannel();
    TClientChannel(const TClientChannel&) = delete;
    TClientChannel& operator=(const TClientChannel&) = delete;

    bool HasKey() const;
    // The 32-byte AES key, set once: false (and the key wiped) when there is one already or it has
    // another size.
    bool SetKey(std::string key);

    // The next counter (0 after 0xFFFFFFFF) and the text as one line; false, with the text and the counter
    // unchanged, for an empty text or without a key.
    bool Encrypt(std::string& text);
    // The text of a line. Nullopt without a key, for a line that does not decrypt, and for a counter that
    // was accepted before or lies behind the window: nothing changes then. An accepted counter above the
    // stored one (unsigned) becomes the stored one, so the next line sent carries a higher counter.
    std::optional<std::string> Decrypt(std::string_view line);

    uint32_t GetCounter() const;
    void SetCounter(uint32_t value);

    // Held from encrypting a line until the host has taken it, so that lines leave in counter order.
    std::mutex& SendLock() { return sendLock_; }

    // Reserves one of the pending users this connection may add; false once they are used up. A
    // reservation that added nothing is handed back.
    bool TakePendingAllowance();
    void ReturnPendingAllowance();
    // Adds the login commands of a line to those the connection sent before its login; the new total.
    size_t AddLoginCommands(size_t count);

    // Whether a delivery of the state named `kind`, read at `ticket`, is newer than every one of that kind
    // the client was sent; if so it becomes the newest, and its text is kept to be sent again. Asked under
    // the send lock, so that the deliveries that pass leave in ticket order. Past
    // kMaxNewestDeliveriesPerClient kinds the oldest is forgotten; past kMaxKeptStateBytesPerClient the
    // texts of the oldest are (their tickets stay).
    bool TakeNewest(std::string_view kind, int64_t ticket, std::shared_ptr<const std::string> text = nullptr);
    // The kept text of the newest delivery of the kind; null when none is kept.
    std::shared_ptr<const std::string> KeptNewest(std::string_view kind) const;

private:
    mutable std::mutex lock_;
    std::mutex sendLock_;
    std::string key_;
    uint32_t counter_ = 0;
    TReplayWindow window_;
    int32_t pendingUsersAdded_ = 0;
    size_t loginCommands_ = 0;
    struct TNewest {
        int64_t Ticket = 0;
        std::shared_ptr<const std::string> Text;
    };
    std::map<std::string, TNewest, std::less<>> newest_;
    // The bytes of the texts newest_ keeps.
    size_t keptBytes_ = 0;
};

} // namespace tolvane
