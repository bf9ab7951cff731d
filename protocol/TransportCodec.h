#pragma once
// The encrypted line of a connection after the key exchange, shared by the hub and the client:
// Base64 of AES-CBC (zero IV, PKCS#5 padding) over a 4-byte little-endian counter followed by the text.

#include "protocol/ReplayWindow.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Both ends key the connection with this: SHA-256 over the whole shared secret, as the key agreement
// hands it out (left-padded to the prime's length). 32 raw bytes.
std::string DeriveTransportKey(std::string_view sharedSecret);
// The same as 64 lower-case hexadecimal digits, the form the client keys its codec with.
std::string DeriveTransportKeyText(std::string_view sharedSecret);

// One decoded line.
struct TTransportPlain {
    uint32_t Counter = 0;
    std::string Text;
};

// The line for a counter and a text with a raw key of 16, 24 or 32 bytes (AES-128/192/256); any other key
// raises the AES key-size message.
std::string EncodeTransportLine(std::string_view key, uint32_t counter, std::string_view text);
// Nullopt when the line cannot be decoded, decrypted or unpadded, or holds fewer than the 4 counter bytes.
std::optional<TTransportPlain> DecodeTransportLine(std::string_view key, std::string_view line);

// Hub side: the key and the counter live in the client's record; the caller reads them, calls, and
// stores the counter back. A line that does not decode is an empty result, never an exception; a key of
// the wrong size is the caller's fault and raises.
//
// Advances the counter (0xFFFFFFFF wraps to 0) and replaces Text by its line. False, with Text and the
// counter unchanged, for an empty key or an empty text.
bool EncryptHubText(std::string_view key, uint32_t& counter, std::string& text);
// The plain text; empty on any failure, and the counter is left alone then. A received counter above
// the stored one (unsigned) becomes the stored one; lower or repeated ones are accepted as they are.
std::string DecryptHubText(std::string_view key, std::string_view line, uint32_t& counter);

// Client side: one connection's key and counter under one lock.
class TTransportCodec {
public:
    TTransportCodec() = default;
    ~TTransportCodec();
    TTransportCodec(const TTransportCodec&) = delete;
    TTransportCodec& operator=(const TTransportCodec&) = delete;

    // Hexadecimal key text, two digits per byte, read up to 32 bytes or the first pair that is not
    // hexadecimal. Empty text drops the key. A key of other than 16, 24 or 32 bytes raises the AES
    // key-size message and leaves the codec as it was. A new key starts a new stream of received lines.
    void SetKey(std::string_view hexKey);
    bool IsActive() const;

    // The next counter (the first line carries 1) and the text as one line; empty for an empty text or
    // without a key, and the counter does not move then.
    std::string Encrypt(std::string_view text);
    // The text of a line; empty for a line that does not decrypt, or that repeats a received counter or
    // lies a window's length behind the newest one received; the counter is unchanged then.
    std::string Decrypt(std::string_view line);

    uint32_t GetCounter() const;

private:
    mutable std::mutex mutex_;
    std::string key_;
    uint32_t counter_ = 0;
    // Received counters only: the shared counter also counts what was sent, and replies to lines sent
    // ahead of them carry lower numbers that must still be taken.
    TReplayWindow window_;
};

} // namespace tolvane
