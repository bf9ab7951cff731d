/*
 * Encrypts and decrypts one client's lines with a single key and counter, and tracks that client's
 * allowances and the newest state texts sent to it. SetKey has to succeed before Encrypt or
 * Decrypt yields anything. Decrypt can raise the counter Encrypt uses, so both hold lock_, which
 * is not recursive: a method holding it must not call another that takes it.
 */
#include "hub/ClientChannel.h"

#include "protocol/TransportCodec.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace tolvane {

namespace {

constexpr size_t kKeyBytes = 32;

void Wipe(std::string& secret) {
    // Clearing alone would leave the key bytes in the buffer, and a compiler may drop a plain
    // overwrite of memory that is not read again.
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace

TClientChannel::~TClientChannel() {
    Wipe(key_);
}

bool TClientChannel::HasKey() const {
    std::lock_guard lock(lock_);
    return !key_.empty();
}

bool TClientChannel::SetKey(std::string key) {
    std::lock_guard lock(lock_);
    if (!key_.empty() || key.size() != kKeyBytes) {
        Wipe(key);
        return false;
    }
    key_ = std::move(key);
    return true;
}

bool TClientChannel::Encrypt(std::string& text) {
    std::lock_guard lock(lock_);
    return EncryptHubText(key_, counter_, text);
}

std::optional<std::string> TClientChannel::Decrypt(std::string_view line) {
    std::lock_guard lock(lock_);
    if (key_.empty() || line.empty()) return std::nullopt;
    std::optional<TTransportPlain> plain = DecodeTransportLine(key_, line);
    // Accept records the counter, so it comes last: a line that fails to decrypt or is out of
    // reach must not use one up.
    if (!plain || !TReplayWindow::WithinReach(plain->Counter, counter_) || !window_.Accept(plain->Counter))
        return std::nullopt;
    // With 5 stored, a line carrying 9 raises it to 9; a 7 accepted after that leaves it at 9.
    if (plain->Counter > counter_) counter_ = plain->Counter;
    return std::move(plain->Text);
}

uint32_t TClientChannel::GetCounter() const {
    std::lock_guard lock(lock_);
    return counter_;
}

void TClientChannel::SetCounter(uint32_t value) {
    std::lock_guard lock(lock_);
    counter_ = value;
}

bool TClientChannel::TakePendingAllowance() {
    std::lock_guard lock(lock_);
    if (pendingUsersAdded_ >= kMaxPendingUsersPerConnection) return false;
    ++pendingUsersAdded_;
    return true;
}

void TClientChannel::ReturnPendingAllowance() {
    std::lock_guard lock(lock_);
    if (pendingUsersAdded_ > 0) --pendingUsersAdded_;
}

size_t TClientChannel::AddLoginCommands(size_t count) {
    std::lock_guard lock(lock_);
    loginCommands_ += count;
    return loginCommands_;
}

bool TClientChannel::TakeNewest(std::string_view kind, int64_t ticket,
                                std::shared_ptr<const std::string> text) {
    std::lock_guard lock(lock_);
    const auto forgetText = [this](TNewest& newest) {
        if (newest.Text) keptBytes_ -= newest.Text->size();
        newest.Text.reset();
    };
    auto found = newest_.find(kind);
    if (found != newest_.end()) {
        if (ticket <= found->second.Ticket) return false;
        forgetText(found->second);
        found->second.Ticket = ticket;
    } else {
        // Evicting a kind loses its ticket too, so the next delivery of that kind passes whatever
        // its ticket.
        if (newest_.size() >= kMaxNewestDeliveriesPerClient) {
            const auto oldest =
                std::min_element(newest_.begin(), newest_.end(), [](const auto& a, const auto& b) {
                    return a.second.Ticket < b.second.Ticket;
                });
            forgetText(oldest->second);
            newest_.erase(oldest);
        }
        found = newest_.emplace(kind, TNewest{ticket, nullptr}).first;
    }
    // The ticket is recorded and the older text dropped by now, so an oversized text still counts
    // as newest and KeptNewest gives null instead of stale text. The size test also guarantees
    // that the text fits once nothing else is kept.
    if (!text || text->size() > kMaxKeptStateBytesPerClient) return true;
    while (keptBytes_ + text->size() > kMaxKeptStateBytesPerClient) {
        auto oldest = newest_.end();
        for (auto it = newest_.begin(); it != newest_.end(); ++it)
            if (it->second.Text && (oldest == newest_.end() || it->second.Ticket < oldest->second.Ticket))
                oldest = it;
        // Only a count gone wrong leaves no text to forget: the text is then not kept.
        if (oldest == newest_.end()) return true;
        forgetText(oldest->second);
    }
    // Counted before the move, which leaves text null.
    keptBytes_ += text->size();
    found->second.Text = std::move(text);
    return true;
}

std::shared_ptr<const std::string> TClientChannel::KeptNewest(std::string_view kind) const {
    std::lock_guard lock(lock_);
    const auto found = newest_.find(kind);
    return found == newest_.end() ? nullptr : found->second.Text;
}

} // namespace tolvane
