#pragma once
// One elliptic-curve key (secp256k1) that signs and verifies texts with ECDSA over SHA-256.

#include "protocol/OpenSSLBase.h"

#include <string>
#include <string_view>

namespace tolvane {

// Failures are results, never exceptions (unless RaiseErrors is set): False or an empty text.
// Sign, Verify and the PEM getters only read the key, so threads may share one object for them; the
// operations that replace the key need the object to themselves.
class TOpenSSLSignature : public TOpenSSLBase {
public:
    TOpenSSLSignature() = default;
    ~TOpenSSLSignature() override = default;

    // A new key pair on secp256k1, replacing the current key.
    virtual bool GenerateKey();
    // Base64 of the DER signature over the SHA-256 digest of the text; empty without a key.
    virtual std::string Sign(std::string_view text) const;
    virtual bool Verify(std::string_view text, std::string_view signature) const;
    // PEM or DER; the current key is dropped first, so a failure leaves no key.
    virtual bool LoadPrivateKey(std::string_view text);
    virtual bool LoadPublicKey(std::string_view text);
    // A key pair, else a public key alone; neither leaves no key.
    virtual bool SetKey(std::string_view text);
    // The PEM texts, complete whatever their length; empty without a key.
    virtual std::string GetPrivateKeyPEM() const;
    virtual std::string GetPublicKeyPEM() const;

private:
    bool LoadKey(std::string_view text, int selection);
    std::string EncodePEM(int selection) const;

    TPKeyPtr key_;
};

} // namespace tolvane
