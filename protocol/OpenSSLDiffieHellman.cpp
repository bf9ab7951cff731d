/*
 * Holds the numbers of one finite-field Diffie-Hellman exchange and has libcrypto generate the key
 * pair and derive the secret. The numbers come from hexadecimal text or out of a generated key and
 * are kept as THugeWord; libcrypto keys are rebuilt from them when needed and freed when the call
 * ends. Prime and generator must be set or generated before ComputeSharedSecret, which takes a
 * nonzero publicKey_ as the sign that a key pair is held. GenerateParameters and
 * ComputeSharedSecret clear libcrypto's error queue first, so that CheckError does not report an
 * older error.
 */
#include "protocol/OpenSSLDiffieHellman.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <optional>

namespace tolvane {

namespace {

// The null pointer makes libcrypto allocate the number, which then belongs to the caller; the
// owner clears and frees it on return. The flag tells a missing parameter from one whose value is
// zero.
THugeWord ReadNumber(const EVP_PKEY* key, const char* name, bool& found) {
    BIGNUM* bn = nullptr;
    found = EVP_PKEY_get_bn_param(key, name, &bn) == 1;
    TBigNumPtr owner(bn);
    return found ? TOpenSSLBase::BigNumToHugeWord(bn) : THugeWord();
}

} // namespace

TOpenSSLDiffieHellman::~TOpenSSLDiffieHellman() {
    privateKey_.Wipe();
    if (!sharedSecret_.empty()) OPENSSL_cleanse(sharedSecret_.data(), sharedSecret_.size());
}

bool TOpenSSLDiffieHellman::SetNumber(std::string_view hex, THugeWord& target) {
    if (hex.empty()) return true;
    // Bounds the text before it is decoded. The two extra digits leave room for the "00" of
    // HugeWordToHex: with a limit of 10000 bits, a full-size value has 2500 digits, or 2502 with
    // that prefix. A text of 2502 digits without leading zeros passes here and is refused by the
    // bit count below.
    if (hex.size() > kMaxBits / 4 + 2) return false;
    std::optional<THugeWord> value = THugeWord::FromHex(hex);
    if (!value || value->BitCount() > kMaxBits) return false;
    target = std::move(*value);
    return true;
}

bool TOpenSSLDiffieHellman::SetPrime(std::string_view hex) {
    return SetNumber(hex, p_);
}
bool TOpenSSLDiffieHellman::SetGenerator(std::string_view hex) {
    return SetNumber(hex, g_);
}
bool TOpenSSLDiffieHellman::SetPeerPublicKey(std::string_view hex) {
    return SetNumber(hex, peerPublicKey_);
}

std::string TOpenSSLDiffieHellman::GetPublicKey() const {
    return HugeWordToHex(publicKey_);
}
std::string TOpenSSLDiffieHellman::GetPrime() const {
    return HugeWordToHex(p_);
}
std::string TOpenSSLDiffieHellman::GetGenerator() const {
    return HugeWordToHex(g_);
}

void TOpenSSLDiffieHellman::ReadKeyParameters(const EVP_PKEY* key) {
    if (key == nullptr) return;
    bool hasP = false, hasQ = false, hasG = false;
    THugeWord p = ReadNumber(key, OSSL_PKEY_PARAM_FFC_P, hasP);
    THugeWord q = ReadNumber(key, OSSL_PKEY_PARAM_FFC_Q, hasQ);
    THugeWord g = ReadNumber(key, OSSL_PKEY_PARAM_FFC_G, hasG);
    // Prime and generator are replaced only together, since one without the other would mix two
    // groups.
    if (hasP && hasG) {
        p_ = std::move(p);
        g_ = std::move(g);
        q_ = hasQ ? std::move(q) : THugeWord();
    }
    // The key pair does not depend on q: a group that libcrypto knows no subprime for still has one.
    bool hasPublic = false, hasPrivate = false;
    THugeWord publicKey = ReadNumber(key, OSSL_PKEY_PARAM_PUB_KEY, hasPublic);
    THugeWord privateKey = ReadNumber(key, OSSL_PKEY_PARAM_PRIV_KEY, hasPrivate);
    // The pair is also replaced only as a whole, so publicKey_ never ends up beside the private
    // value of another key.
    if (hasPublic && hasPrivate) {
        publicKey_ = std::move(publicKey);
        privateKey_.Wipe();
        privateKey_ = std::move(privateKey);
    } else {
        // A private value that is not taken over must not stay readable in released memory.
        privateKey.Wipe();
    }
}

// Makes a libcrypto key from the stored prime and generator plus the chosen values. `publicValue`
// is read only when `withPublic` is set and may be null otherwise. Null means failure.
TPKeyPtr TOpenSSLDiffieHellman::BuildKey(int selection, bool withPublic, bool withPrivate,
                                         const THugeWord* publicValue) {
    TParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!builder) return nullptr;
    TBigNumPtr p = HugeWordToBigNum(p_);
    TBigNumPtr g = HugeWordToBigNum(g_);
    TBigNumPtr pub = withPublic ? HugeWordToBigNum(*publicValue) : nullptr;
    TBigNumPtr priv = withPrivate ? HugeWordToBigNum(privateKey_) : nullptr;
    if (!p || !g || (withPublic && !pub) || (withPrivate && !priv)) return nullptr;
    if (OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) != 1)
        return nullptr;
    if (withPublic && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.get()) != 1)
        return nullptr;
    if (withPrivate && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1)
        return nullptr;
    // The builder only refers to the BIGNUMs until this call copies them, so their handles must
    // live at least this long.
    TParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    if (!params) return nullptr;
    TPKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    if (!ctx || CheckError(EVP_PKEY_fromdata_init(ctx.get()))) return nullptr;
    EVP_PKEY* key = nullptr;
    if (CheckError(EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()))) return nullptr;
    return TPKeyPtr(key);
}

bool TOpenSSLDiffieHellman::GenerateParameters() {
    ERR_clear_error();
    TPKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    if (!ctx) {
        CheckError(0);
        return false;
    }
    // The OSSL_PARAM entries point at these locals instead of copying them, so they must stay
    // alive until the parameters are set.
    char group[] = "ffdhe2048";
    char type[] = "group";
    int privateBits = 224;
    int generator = 2;
    size_t primeBits = 2048;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_int(OSSL_PKEY_PARAM_DH_PRIV_LEN, &privateBits),
        OSSL_PARAM_construct_int(OSSL_PKEY_PARAM_DH_GENERATOR, &generator),
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_FFC_TYPE, type, 0),
        OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_FFC_PBITS, &primeBits),
        OSSL_PARAM_construct_end(),
    };
    // Parameters apply to the operation the context is set up for, so the init call has to come
    // first.
    if (CheckError(EVP_PKEY_keygen_init(ctx.get()))) return false;
    if (CheckError(EVP_PKEY_CTX_set_params(ctx.get(), params))) return false;
    EVP_PKEY* key = nullptr;
    if (CheckError(EVP_PKEY_generate(ctx.get(), &key))) return false;
    TPKeyPtr owner(key);
    ReadKeyParameters(key);
    return !publicKey_.IsZero();
}

// Works in three steps: get the own key, build the peer's key, derive. Without a peer value it
// fails only after the first step, so a key pair generated by that call remains and GetPublicKey
// can already supply the value for the other side.
bool TOpenSSLDiffieHellman::ComputeSharedSecret() {
    ERR_clear_error();
    if (p_.IsZero() || g_.IsZero()) return false;
    TPKeyPtr own;
    if (publicKey_.IsZero()) {
        // A key with only the prime and generator serves as the template from which the new pair
        // is generated.
        TPKeyPtr domain = BuildKey(EVP_PKEY_KEY_PARAMETERS, false, false, nullptr);
        if (!domain) {
            CheckError(0);
            return false;
        }
        TPKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, domain.get(), nullptr));
        if (!ctx) {
            CheckError(0);
            return false;
        }
        if (CheckError(EVP_PKEY_keygen_init(ctx.get()))) return false;
        EVP_PKEY* key = nullptr;
        if (CheckError(EVP_PKEY_generate(ctx.get(), &key))) return false;
        own.reset(key);
        ReadKeyParameters(key);
        // A secret derived for a key whose public value cannot be handed out is of no use to anyone.
        if (publicKey_.IsZero()) return false;
    } else {
        own = BuildKey(EVP_PKEY_KEYPAIR, true, true, &publicKey_);
    }
    if (!own) {
        CheckError(0);
        return false;
    }
    if (peerPublicKey_.IsZero()) return false;
    // The peer sends only its public value; its key is built on the own prime and generator, as
    // both keys must share one group.
    TPKeyPtr peer = BuildKey(EVP_PKEY_PUBLIC_KEY, true, false, &peerPublicKey_);
    if (!peer) {
        CheckError(0);
        return false;
    }
    TPKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    if (!ctx) {
        CheckError(0);
        return false;
    }
    if (CheckError(EVP_PKEY_derive_init(ctx.get()))) return false;
    // The whole secret at the prime's length, so both ends hash the same bytes whatever its leading zeros.
    unsigned int pad = 1;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_EXCHANGE_PARAM_PAD, &pad),
                           OSSL_PARAM_construct_end()};
    if (CheckError(EVP_PKEY_CTX_set_params(ctx.get(), params))) return false;
    if (CheckError(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()))) return false;
    size_t size = 0;
    // A null buffer asks only for the size; with padding and a 2048-bit prime that is 256 bytes.
    if (CheckError(EVP_PKEY_derive(ctx.get(), nullptr, &size))) return false;
    std::string secret(size, '\0');
    if (CheckError(EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &size))) {
        OPENSSL_cleanse(secret.data(), secret.size());
        return false;
    }
    secret.resize(size);
    // The old secret is wiped and replaced only now, after the last step that can fail.
    if (!sharedSecret_.empty()) OPENSSL_cleanse(sharedSecret_.data(), sharedSecret_.size());
    sharedSecret_ = std::move(secret);
    return true;
}

} // namespace tolvane
