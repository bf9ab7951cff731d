#pragma once
// Digests, HMAC and PBKDF2 by the system's hash type codes.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

// Hash type codes: 0 none (empty digest), 2 MD5, 8 SHA-1, 256 SHA-256; 1, 4 and 128 name digests that are
// not supported. Every other code is an error.
class TCryptBase {
public:
    virtual ~TCryptBase() = default;

    static std::string MD5(std::string_view data);
    static std::string SHA1(std::string_view data);
    static std::string SHA256(std::string_view data);

    // Throws tolvane::Error "Unsupported hash function" for an unknown code.
    static int32_t GetDigestBits(int32_t hashType);
    // Throws "Unsupported hash function" for every code without a digest of its own (0 gives empty).
    static std::string Digest(std::string_view data, int32_t hashType);
    // A xor B over the length of A; B must be at least as long.
    static std::string XorBytes(std::string_view a, std::string_view b);
    // RFC 2104 with a 64-byte block.
    static std::string HMAC(std::string_view data, std::string_view key, int32_t hashType);
    // RFC 8018 with HMAC keyed by Password.
    static std::string PBKDF2(std::string_view password, std::string_view salt, int32_t hashType,
                              int32_t keyLength, int32_t iterations);
};

} // namespace tolvane
