/*
 * Keeps one elliptic-curve key in key_, which is generated or decoded from text, and uses it to
 * sign, verify and write PEM. Signing and verifying both hash the text with SHA-256 first and hand
 * libcrypto only the digest; signatures travel as Base64. Operations that replace the key empty
 * key_ before they start and fill it only on success. Each operation makes its own libcrypto
 * context and clears the error queue before using it, so CheckError sees no older errors.
 */
#include "protocol/OpenSSLSignature.h"

#include "protocol/Base64.h"

#include <openssl/core_names.h>
#include <openssl/err.h>

namespace tolvane {

namespace {

// Keys never come encrypted here: refuse instead of letting libcrypto ask on a terminal.
int NoPassphrase(char*, size_t, size_t*, const OSSL_PARAM*, void*) {
    // Zero tells libcrypto that no passphrase was obtained, so an encrypted key fails to decode.
    return 0;
}

// Succeeds only when all 32 bytes were written, so callers never use a partly filled digest.
bool Sha256(std::string_view text, unsigned char (&digest)[32]) {
    size_t size = 0;
    return EVP_Q_digest(nullptr, "SHA256", nullptr, text.data(), text.size(), digest, &size) == 1 &&
           size == sizeof digest;
}

} // namespace

bool TOpenSSLSignature::GenerateKey() {
    ERR_clear_error();
    key_.reset();
    TPKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx) {
        CheckError(0);
        return false;
    }
    char group[] = "secp256k1";
    char encoding[] = "named_curve";
    int includePublic = 1;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_EC_ENCODING, encoding, 0),
        OSSL_PARAM_construct_int(OSSL_PKEY_PARAM_EC_INCLUDE_PUBLIC, &includePublic),
        OSSL_PARAM_construct_end(),
    };
    if (CheckError(EVP_PKEY_keygen_init(ctx.get()))) return false;
    if (CheckError(EVP_PKEY_CTX_set_params(ctx.get(), params))) return false;
    EVP_PKEY* key = nullptr;
    if (CheckError(EVP_PKEY_generate(ctx.get(), &key))) return false;
    key_.reset(key);
    return true;
}

std::string TOpenSSLSignature::Sign(std::string_view text) const {
    if (!key_) return {};
    ERR_clear_error();
    TPKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    if (!ctx) {
        CheckError(0);
        return {};
    }
    if (CheckError(EVP_PKEY_sign_init(ctx.get()))) return {};
    // EVP_PKEY_sign takes a finished digest and does not hash; this names the hash that the digest
    // came from.
    if (CheckError(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()))) return {};
    unsigned char digest[32];
    // CheckError expects 1 for success, so the bool is translated.
    if (CheckError(Sha256(text, digest) ? 1 : 0)) return {};
    // The first call gives an upper bound, the second the real length. A DER signature on this
    // curve takes at most 72 bytes and is often 70 or 71, so the buffer is cut before encoding.
    size_t size = 0;
    if (CheckError(EVP_PKEY_sign(ctx.get(), nullptr, &size, digest, sizeof digest))) return {};
    std::string signature(size, '\0');
    if (CheckError(EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, digest,
                                 sizeof digest)))
        return {};
    signature.resize(size);
    return EncodeBase64(signature);
}

// False covers a missing key, text that is not Base64, an empty signature and a mismatch alike.
bool TOpenSSLSignature::Verify(std::string_view text, std::string_view signature) const {
    if (!key_) return false;
    std::optional<std::string> raw = DecodeBase64(signature);
    if (!raw || raw->empty()) return false;
    ERR_clear_error();
    TPKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    if (!ctx) {
        CheckError(0);
        return false;
    }
    if (CheckError(EVP_PKEY_verify_init(ctx.get()))) return false;
    if (CheckError(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()))) return false;
    unsigned char digest[32];
    if (CheckError(Sha256(text, digest) ? 1 : 0)) return false;
    // The result bypasses CheckError, so a mismatch is a plain false even with RaiseErrors set.
    // Zero and negative results both count as not verified.
    int result = EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                                 digest, sizeof digest);
    // A signature that does not match leaves entries in the queue, which are no error of ours.
    ERR_clear_error();
    return result == 1;
}

// `selection` tells the decoder which parts of a key to look for. The decoder stores the key it
// makes in the local `key`, and key_ takes it over only after success.
bool TOpenSSLSignature::LoadKey(std::string_view text, int selection) {
    key_.reset();
    ERR_clear_error();
    EVP_PKEY* key = nullptr;
    TDecoderCtxPtr ctx(
        OSSL_DECODER_CTX_new_for_pkey(&key, nullptr, nullptr, nullptr, selection, nullptr, nullptr));
    if (!ctx) {
        CheckError(0);
        return false;
    }
    if (CheckError(OSSL_DECODER_CTX_set_passphrase_cb(ctx.get(), NoPassphrase, nullptr))) return false;
    // The decoder advances the pointer and reduces the size as it reads, so it gets local copies.
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    size_t size = text.size();
    int result = OSSL_DECODER_from_data(ctx.get(), &data, &size);
    if (CheckError(result) || key == nullptr) {
        EVP_PKEY_free(key);
        return false;
    }
    key_.reset(key);
    return true;
}

bool TOpenSSLSignature::LoadPrivateKey(std::string_view text) {
    return LoadKey(text, EVP_PKEY_KEYPAIR);
}

bool TOpenSSLSignature::LoadPublicKey(std::string_view text) {
    return LoadKey(text, EVP_PKEY_PUBLIC_KEY);
}

// The public key is tried only after the key pair failed, and LoadKey starts each attempt with no
// key.
bool TOpenSSLSignature::SetKey(std::string_view text) {
    return LoadPrivateKey(text) || LoadPublicKey(text);
}

std::string TOpenSSLSignature::EncodePEM(int selection) const {
    if (!key_) return {};
    ERR_clear_error();
    TEncoderCtxPtr ctx(OSSL_ENCODER_CTX_new_for_pkey(key_.get(), selection, "PEM", nullptr, nullptr));
    // A context can exist without any encoder that fits the key, so the count is checked as well.
    if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0) {
        CheckError(0);
        return {};
    }
    // The private text goes through memory that is wiped when freed.
    TBioPtr bio(BIO_new(selection == EVP_PKEY_KEYPAIR ? BIO_s_secmem() : BIO_s_mem()));
    if (!bio) {
        CheckError(0);
        return {};
    }
    if (CheckError(OSSL_ENCODER_to_bio(ctx.get(), bio.get()))) return {};
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || data == nullptr) return {};
    // `data` points into the BIO's own memory, so the text is copied out before the handle frees
    // it.
    return std::string(data, static_cast<size_t>(size));
}

std::string TOpenSSLSignature::GetPrivateKeyPEM() const {
    return EncodePEM(EVP_PKEY_KEYPAIR);
}

std::string TOpenSSLSignature::GetPublicKeyPEM() const {
    return EncodePEM(EVP_PKEY_PUBLIC_KEY);
}

} // namespace tolvane
