/*
 * Computes digests, HMACs and PBKDF2 keys with libcrypto, picking the algorithm by a numeric hash
 * code. Codes are turned into libcrypto names in one place, and the digest calls and the HMAC end
 * in the same one-shot helper, while PBKDF2 calls libcrypto directly. Results are raw bytes, not
 * hex, and may contain zero bytes. An unsupported code and a libcrypto failure raise the same
 * error text. No state is kept between calls.
 */
#include "protocol/CryptBase.h"

#include "base/Error.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace tolvane {

namespace {

constexpr const char* kUnsupportedHash = "Unsupported hash function";
// Input block size in bytes shared by MD5, SHA1 and SHA256; a digest with another block size, such
// as SHA512 with 128, would give wrong HMACs with it.
constexpr size_t kHmacBlock = 64;

// Null for the code without a digest (0); throws for codes that name none that is supported.
const char* DigestName(int32_t hashType) {
    switch (hashType) {
    case 0:
        return nullptr;
    case 2:
        return "MD5";
    case 8:
        return "SHA1";
    case 256:
        return "SHA256";
    default:
        throw Error(kUnsupportedHash);
    }
}

std::string QuickDigest(const char* name, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t size = 0;
    // The error queue belongs to the thread, so this also drops entries left by earlier OpenSSL
    // calls.
    ERR_clear_error();
    if (EVP_Q_digest(nullptr, name, nullptr, data.data(), data.size(), out, &size) != 1) {
        ERR_clear_error();
        throw Error(kUnsupportedHash);
    }
    return std::string(reinterpret_cast<const char*>(out), size);
}

} // namespace

std::string TCryptBase::MD5(std::string_view data) {
    return QuickDigest("MD5", data);
}
std::string TCryptBase::SHA1(std::string_view data) {
    return QuickDigest("SHA1", data);
}
std::string TCryptBase::SHA256(std::string_view data) {
    return QuickDigest("SHA256", data);
}

// Accepts more codes than can be computed here: 1, 4 and 128 have a length, but Digest throws for
// them.
int32_t TCryptBase::GetDigestBits(int32_t hashType) {
    switch (hashType) {
    case 0:
        return 0;
    case 1:
    case 2:
        return 128;
    case 4:
    case 8:
    case 128:
        return 160;
    case 256:
        return 256;
    default:
        throw Error(kUnsupportedHash);
    }
}

std::string TCryptBase::Digest(std::string_view data, int32_t hashType) {
    const char* name = DigestName(hashType);
    return name ? QuickDigest(name, data) : std::string();
}

std::string TCryptBase::XorBytes(std::string_view a, std::string_view b) {
    // A longer second operand is fine; its surplus bytes are ignored.
    if (b.size() < a.size()) throw Error("XorBytes: second operand is shorter than the first");
    std::string out(a);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ b[i]);
    return out;
}

std::string TCryptBase::HMAC(std::string_view data, std::string_view key, int32_t hashType) {
    // Written out rather than handed to libcrypto, so that the code without a digest behaves like the
    // others: its empty digest makes an empty result.
    std::string block = key.size() > kHmacBlock ? Digest(key, hashType) : std::string(key);
    // With SHA256, a 100-byte key becomes 32 digest bytes plus 32 zeros; a 64-byte key is used
    // unchanged.
    block.resize(kHmacBlock, '\0');
    std::string inner(kHmacBlock, '\0');
    std::string outer(kHmacBlock, '\0');
    for (size_t i = 0; i < kHmacBlock; ++i) {
        inner[i] = static_cast<char>(block[i] ^ 0x36);
        outer[i] = static_cast<char>(block[i] ^ 0x5C);
    }
    inner.append(data);
    outer.append(Digest(inner, hashType));
    return Digest(outer, hashType);
}

std::string TCryptBase::PBKDF2(std::string_view password, std::string_view salt, int32_t hashType,
                               int32_t keyLength, int32_t iterations) {
    const char* name = DigestName(hashType);
    // Unlike HMAC, code 0 is an error here, even when no key bytes are requested.
    if (name == nullptr) throw Error(kUnsupportedHash);
    if (keyLength <= 0) return {};
    if (iterations < 1) iterations = 1;
    std::string out(static_cast<size_t>(keyLength), '\0');
    ERR_clear_error();
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_get_digestbyname(name), keyLength,
                          reinterpret_cast<unsigned char*>(out.data())) != 1) {
        ERR_clear_error();
        throw Error(kUnsupportedHash);
    }
    return out;
}

} // namespace tolvane
