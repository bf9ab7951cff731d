#pragma once
// One finite-field Diffie-Hellman agreement: own key pair, peer value, shared secret.

#include "protocol/OpenSSLBase.h"

#include <openssl/dh.h>

#include <string>
#include <string_view>

namespace tolvane {

// Failures are False results (unless RaiseErrors is set) and leave the shared secret as it was.
class TOpenSSLDiffieHellman : public TOpenSSLBase {
public:
    // Numbers past this size are refused before they reach libcrypto (its own limit for the modulus).
    static constexpr size_t kMaxBits = OPENSSL_DH_MAX_MODULUS_BITS;

    TOpenSSLDiffieHellman() = default;
    ~TOpenSSLDiffieHellman() override;

    // Hexadecimal, either case, most significant first. An empty text leaves the value as it is; a text
    // that is not hexadecimal, or longer than kMaxBits, is refused with False and changes nothing.
    virtual bool SetPrime(std::string_view hex);
    virtual bool SetGenerator(std::string_view hex);
    virtual bool SetPeerPublicKey(std::string_view hex);

    // In the hexadecimal form of HugeWordToHex.
    virtual std::string GetPublicKey() const;
    virtual std::string GetPrime() const;
    virtual std::string GetGenerator() const;

    // A key pair on the named group "ffdhe2048" (224-bit private value), read into this object.
    virtual bool GenerateParameters();

    // Generates the own key pair on the prime and generator when there is none yet (else uses the one
    // held), then derives the secret with the peer value. Fails when no own public value results.
    virtual bool ComputeSharedSecret();

    // The secret as raw bytes, left-padded with zeros to the prime's length; empty until derived.
    const std::string& GetSharedSecret() const { return sharedSecret_; }

    // Takes p, q (when present), g and the key pair out of a libcrypto key; each group independently.
    virtual void ReadKeyParameters(const EVP_PKEY* key);

private:
    bool SetNumber(std::string_view hex, THugeWord& target);
    TPKeyPtr BuildKey(int selection, bool withPublic, bool withPrivate, const THugeWord* publicValue);

    std::string sharedSecret_;
    THugeWord p_, q_, g_, publicKey_, privateKey_, peerPublicKey_;
};

} // namespace tolvane
