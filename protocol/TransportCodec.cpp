/*
 * Seals and opens single lines with OpenSSL's EVP calls, using one cipher context per thread.
 * Encoding runs the counter and text through EncryptTransportText and then Base64; decoding undoes
 * both and reports a bad line as an empty optional. The hub functions work on a key and counter
 * the caller holds, while TTransportCodec keeps its own under a mutex and also checks received
 * counters against a replay window. On either side, sending and receiving move the same counter.
 */
#include "protocol/TransportCodec.h"

#include "base/Error.h"
#include "base/Strings.h"
#include "protocol/AESKey.h"
#include "protocol/Base64.h"
#include "protocol/CryptBase.h"
#include "protocol/OpenSSLHandles.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace tolvane {

namespace {

constexpr size_t kCounterBytes = 4;
constexpr size_t kBlock = 16;
constexpr size_t kMaxKeyBytes = 32;
// What one call of the cipher takes; far above any line a connection accepts.
constexpr size_t kMaxLineBytes = (size_t{1} << 30);
constexpr unsigned char kZeroIV[kBlock] = {};

bool ValidKeySize(size_t bytes) {
    return bytes == 16 || bytes == 24 || bytes == 32;
}

// Raises the cipher's own message for a key of the wrong size.
void RequireKeySize(std::string_view key) {
    if (!ValidKeySize(key.size())) TAESKey().SetKey(key);
}

// Fetched once: an implicit fetch on every line costs more than the cipher itself on short lines.
const EVP_CIPHER* CbcCipher(size_t keyBytes) {
    static const TCipherPtr aes128(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    static const TCipherPtr aes192(EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr));
    static const TCipherPtr aes256(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
    // Sizes other than 16 and 24 fall through to AES-256, so callers check the key size first.
    return keyBytes == 16 ? aes128.get() : keyBytes == 24 ? aes192.get() : aes256.get();
}

// One context per thread, reset for every line, so the hub's workers and the client never allocate one
// per line nor share one.
EVP_CIPHER_CTX* ThreadContext() {
    thread_local TCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw Error("Out of memory");
    return ctx.get();
}

void Wipe(std::string& s) {
    // clear() alone would leave the bytes in memory, and a plain memset before it may be optimised
    // away; OPENSSL_cleanse is not.
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

std::string DeriveTransportKey(std::string_view sharedSecret) {
    return TCryptBase::SHA256(sharedSecret);
}

std::string DeriveTransportKeyText(std::string_view sharedSecret) {
    std::string key = DeriveTransportKey(sharedSecret);
    std::string hex = LowerHex(key);
    Wipe(key);
    return hex;
}

namespace {

// The counter and the text, encrypted; the line is its Base64.
std::string EncryptTransportText(std::string_view key, uint32_t counter, std::string_view text) {
    RequireKeySize(key);
    if (text.size() > kMaxLineBytes) throw Error("Line too long to encrypt.");
    // Least significant byte first, whatever the host's byte order: counter 0x01020304 goes in as
    // 04 03 02 01.
    const unsigned char prefix[kCounterBytes] = {
        static_cast<unsigned char>(counter), static_cast<unsigned char>(counter >> 8),
        static_cast<unsigned char>(counter >> 16), static_cast<unsigned char>(counter >> 24)};
    EVP_CIPHER_CTX* ctx = ThreadContext();
    // Padding adds 1 to 16 bytes, so one spare block is enough: 4 counter bytes and 12 of text
    // make 16 and grow to 32.
    std::string cipher(kCounterBytes + text.size() + kBlock, '\0');
    auto* out = reinterpret_cast<unsigned char*>(cipher.data());
    int n1 = 0, n2 = 0, n3 = 0;
    ERR_clear_error();
    // The chain stops at the first failing call. Each call writes behind the output so far; the
    // 4-byte prefix fills no block, so n1 is 0 and its bytes come out with the text.
    bool ok =
        EVP_EncryptInit_ex2(ctx, CbcCipher(key.size()), reinterpret_cast<const unsigned char*>(key.data()),
                            kZeroIV, nullptr) == 1 &&
        EVP_EncryptUpdate(ctx, out, &n1, prefix, kCounterBytes) == 1 &&
        EVP_EncryptUpdate(ctx, out + n1, &n2, reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, out + n1 + n2, &n3) == 1;
    if (!ok) {
        ERR_clear_error();
        throw Error("AES cipher failed.");
    }
    cipher.resize(static_cast<size_t>(n1 + n2 + n3));
    return cipher;
}

} // namespace

std::string EncodeTransportLine(std::string_view key, uint32_t counter, std::string_view text) {
    return EncodeBase64(EncryptTransportText(key, counter, text));
}

std::optional<TTransportPlain> DecodeTransportLine(std::string_view key, std::string_view line) {
    if (!ValidKeySize(key.size()) || line.empty()) return std::nullopt;
    std::optional<std::string> cipher = DecodeBase64(line);
    // CBC with padding yields whole blocks and at least one, so other lengths are refused here.
    // The upper bound also keeps the size within the int that EVP takes.
    if (!cipher || cipher->empty() || cipher->size() % kBlock != 0 || cipher->size() > kMaxLineBytes)
        return std::nullopt;
    EVP_CIPHER_CTX* ctx = ThreadContext();
    std::string plain(cipher->size() + kBlock, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int n1 = 0, n2 = 0;
    ERR_clear_error();
    bool ok =
        EVP_DecryptInit_ex2(ctx, CbcCipher(key.size()), reinterpret_cast<const unsigned char*>(key.data()),
                            kZeroIV, nullptr) == 1 &&
        EVP_DecryptUpdate(ctx, out, &n1, reinterpret_cast<const unsigned char*>(cipher->data()),
                          static_cast<int>(cipher->size())) == 1 &&
        EVP_DecryptFinal_ex(ctx, out + n1, &n2) == 1;
    if (!ok) {
        // A wrong key or a forged line shows as bad padding; it must not pile up in the error queue.
        ERR_clear_error();
        // The update call may already have written decrypted bytes before the final call rejects
        // the padding.
        Wipe(plain);
        return std::nullopt;
    }
    plain.resize(static_cast<size_t>(n1 + n2));
    // Too short to hold a counter: nothing trustworthy to read the counter from.
    if (plain.size() < kCounterBytes) return std::nullopt;
    TTransportPlain result;
    // Each char passes through uint8_t first: where char is signed, 0x80 would otherwise
    // sign-extend and set all the bits above it.
    result.Counter = static_cast<uint32_t>(static_cast<uint8_t>(plain[0])) |
                     static_cast<uint32_t>(static_cast<uint8_t>(plain[1])) << 8 |
                     static_cast<uint32_t>(static_cast<uint8_t>(plain[2])) << 16 |
                     static_cast<uint32_t>(static_cast<uint8_t>(plain[3])) << 24;
    plain.erase(0, kCounterBytes);
    result.Text = std::move(plain);
    return result;
}

bool EncryptHubText(std::string_view key, uint32_t& counter, std::string& text) {
    if (key.empty() || text.empty()) return false;
    uint32_t next = counter + 1; // wraps from 0xFFFFFFFF to 0
    // Runs before text and counter are touched, so an exception from the cipher leaves both as the
    // caller had them.
    std::string cipher = EncryptTransportText(key, next, text);
    // A long reply is held in two forms at a time, not three.
    std::string().swap(text);
    text = EncodeBase64(cipher);
    counter = next;
    return true;
}

std::string DecryptHubText(std::string_view key, std::string_view line, uint32_t& counter) {
    if (key.empty() || line.empty()) return {};
    std::optional<TTransportPlain> plain = DecodeTransportLine(key, line);
    if (!plain) return {};
    if (plain->Counter > counter) counter = plain->Counter;
    return std::move(plain->Text);
}

TTransportCodec::~TTransportCodec() {
    Wipe(key_);
}

void TTransportCodec::SetKey(std::string_view hexKey) {
    std::string bytes;
    // Takes whole pairs only, so a last odd digit is ignored: "0a1" gives the single byte 0x0A.
    for (size_t i = 0; i + 1 < hexKey.size() && bytes.size() < kMaxKeyBytes; i += 2) {
        int hi = HexValue(hexKey[i]);
        int lo = HexValue(hexKey[i + 1]);
        if (hi < 0 || lo < 0) break;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    // Looks at the text, not at the parsed bytes: "zz" also parses to nothing, but goes on to the
    // size check instead of dropping the key.
    if (hexKey.empty()) {
        std::lock_guard lock(mutex_);
        Wipe(key_);
        return;
    }
    if (!ValidKeySize(bytes.size())) {
        size_t size = bytes.size();
        Wipe(bytes);
        // The message depends on the length alone, so zeros of the same length take the place of
        // the bytes just wiped.
        RequireKeySize(std::string(size, '\0'));
    }
    std::lock_guard lock(mutex_);
    Wipe(key_);
    key_ = std::move(bytes);
    // Only the record of received counters starts afresh; counter_ runs on, so the next line sent
    // continues the numbering.
    window_ = TReplayWindow();
}

bool TTransportCodec::IsActive() const {
    std::lock_guard lock(mutex_);
    return !key_.empty();
}

std::string TTransportCodec::Encrypt(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (text.empty() || key_.empty()) return {};
    uint32_t next = counter_ + 1;
    std::string line = EncodeTransportLine(key_, next, text);
    // Moved only after the line exists, so an exception while encoding uses up no number.
    counter_ = next;
    return line;
}

std::string TTransportCodec::Decrypt(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (key_.empty() || line.empty()) return {};
    std::optional<TTransportPlain> plain = DecodeTransportLine(key_, line);
    // The reach test must come before Accept, which records the counter: a far-off value would
    // drag the window forward and shut out the genuine lines. With counter_ at 5, 1048581 is still
    // within reach and 1048582 is not.
    if (!plain || !TReplayWindow::WithinReach(plain->Counter, counter_) || !window_.Accept(plain->Counter))
        return {};
    if (plain->Counter > counter_) counter_ = plain->Counter;
    return std::move(plain->Text);
}

uint32_t TTransportCodec::GetCounter() const {
    std::lock_guard lock(mutex_);
    return counter_;
}

} // namespace tolvane
