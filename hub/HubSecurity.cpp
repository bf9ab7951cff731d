#include "hub/HubSecurity.h"

#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "protocol/Base64.h"
#include "protocol/CryptBase.h"
#include "protocol/OpenSSLDiffieHellman.h"
#include "protocol/OpenSSLHandles.h"
#include "protocol/TransportCodec.h"

#include <openssl/core_names.h>
#include <openssl/err.h>

namespace tolvane {

namespace {

constexpr const char* kCurve = "secp256k1";

// Keys never come encrypted here: refuse instead of asking for a pass phrase.
int NoPassphrase(char*, size_t, size_t*, const OSSL_PARAM*, void*) {
    return 0;
}

// An EC key on the hub's curve decoded from the text, or none.
TPKeyPtr DecodeCurveKey(std::string_view text, int selection, const char* structure) {
    if (text.empty()) return nullptr;
    EVP_PKEY* key = nullptr;
    TDecoderCtxPtr ctx(
        OSSL_DECODER_CTX_new_for_pkey(&key, nullptr, structure, "EC", selection, nullptr, nullptr));
    if (!ctx || OSSL_DECODER_CTX_set_passphrase_cb(ctx.get(), NoPassphrase, nullptr) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    size_t size = text.size();
    const bool decoded = OSSL_DECODER_from_data(ctx.get(), &data, &size) == 1 && key != nullptr;
    ERR_clear_error();
    TPKeyPtr owner(key);
    if (!decoded || !EVP_PKEY_is_a(key, "EC")) return nullptr;
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1 ||
        std::string_view(group) != kCurve) {
        ERR_clear_error();
        return nullptr;
    }
    return owner;
}

struct TNamedGroup {
    THugeWord Prime;
    THugeWord Generator;
};

// The prime and generator of the group the hub agrees keys on, without a key pair.
std::optional<TNamedGroup> NamedGroup() {
    TPKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    char name[] = "ffdhe2048";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, name, 0),
                                 OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 ||
        EVP_PKEY_paramgen(ctx.get(), &key) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    TPKeyPtr owner(key);
    BIGNUM* prime = nullptr;
    BIGNUM* generator = nullptr;
    const bool read = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_FFC_P, &prime) == 1 &&
                      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_FFC_G, &generator) == 1;
    TBigNumPtr primeOwner(prime);
    TBigNumPtr generatorOwner(generator);
    ERR_clear_error();
    if (!read) return std::nullopt;
    return TNamedGroup{TOpenSSLBase::BigNumToHugeWord(prime), TOpenSSLBase::BigNumToHugeWord(generator)};
}

} // namespace

bool IsClientPublicKey(std::string_view text) {
    if (text.size() > kMaxClientKeyLength) return false;
    // Only the public structure: a private key sent as the login key must never land in the database.
    return DecodeCurveKey(text, EVP_PKEY_PUBLIC_KEY, "SubjectPublicKeyInfo") != nullptr;
}

bool IsServerPrivateKey(std::string_view text) {
    return DecodeCurveKey(text, EVP_PKEY_KEYPAIR, nullptr) != nullptr;
}

std::string PemBody(std::string_view pem) {
    std::string body;
    body.reserve(pem.size());
    size_t start = 0;
    while (start < pem.size()) {
        size_t end = pem.find('\n', start);
        if (end == std::string_view::npos) end = pem.size();
        std::string_view line = pem.substr(start, end - start);
        if (line.substr(0, 5) != "-----")
            for (char c : line)
                if (c != '\r') body.push_back(c);
        start = end + 1;
    }
    return body;
}

std::string KeyFingerprint(std::string_view pubKey) {
    const std::optional<std::string> der = DecodeBase64(PemBody(pubKey));
    const std::string digest = TCryptBase::SHA256(der && !der->empty() ? std::string_view(*der) : pubKey);
    return "SHA256:" + LowerHex(digest);
}

std::string CreateChallenge(TRandomSource& random) {
    uint8_t bytes[16];
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random.Random(256));
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // the standard variant
    const uint32_t data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    const uint32_t data2 = static_cast<uint32_t>(bytes[4]) << 8 | bytes[5];
    const uint32_t data3 = static_cast<uint32_t>(bytes[6]) << 8 | bytes[7];
    return Format("{%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x}",
                  {data1, data2, data3, bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13],
                   bytes[14], bytes[15]});
}

bool IsChallengeReusable(TDateTime issued, TDateTime now) {
    // Whole milliseconds first, so that a day fraction a hair below a full second still counts it.
    const double milliseconds = RoundHalfEven((now - issued) * kMillisecondsPerDay);
    if (!(milliseconds >= 0)) return false;
    return milliseconds < static_cast<double>(kChallengeLifetimeSeconds) * 1000.0;
}

std::optional<TSessionKey> AgreeSessionKey(std::string_view peerValue, std::string_view prime,
                                           std::string_view generator) {
    TOpenSSLDiffieHellman own;
    return AgreeSessionKey(peerValue, prime, generator, own);
}

std::optional<TSessionKey> AgreeSessionKey(std::string_view peerValue, std::string_view prime,
                                           std::string_view generator, TOpenSSLDiffieHellman& own) {
    const std::optional<THugeWord> peer = THugeWord::FromHex(peerValue);
    const std::optional<THugeWord> p = THugeWord::FromHex(prime);
    const std::optional<THugeWord> g = THugeWord::FromHex(generator);
    if (!peer || !p || !g) return std::nullopt;

    // The client must have used the hub's named group, since a prime or generator of its choosing could make
    // the secret guessable. Compared before the hub makes its own key pair, which costs far more than the
    // group: a client that sends another one again and again costs next to nothing.
    const std::optional<TNamedGroup> group = NamedGroup();
    if (!group || group->Prime != *p || group->Generator != *g) return std::nullopt;

    // 1, p-1 and anything outside the group pin the secret to a few values.
    TBigNumPtr peerNumber = TOpenSSLBase::HugeWordToBigNum(*peer);
    TBigNumPtr upper = TOpenSSLBase::HugeWordToBigNum(*p);
    if (!peerNumber || !upper || BN_sub_word(upper.get(), 1) != 1) return std::nullopt;
    if (BN_cmp(peerNumber.get(), BN_value_one()) <= 0 || BN_cmp(peerNumber.get(), upper.get()) >= 0)
        return std::nullopt;

    // The hub's own key pair on the same group.
    if (!own.GenerateParameters()) return std::nullopt;
    if (THugeWord::FromHex(own.GetPrime()) != p || THugeWord::FromHex(own.GetGenerator()) != g)
        return std::nullopt;
    if (!own.SetPeerPublicKey(peerValue) || !own.ComputeSharedSecret()) return std::nullopt;
    return TSessionKey{own.GetPublicKey(), DeriveTransportKey(own.GetSharedSecret())};
}

} // namespace tolvane
