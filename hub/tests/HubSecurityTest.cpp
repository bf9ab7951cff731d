/*
 * Feeds the hub's security helpers with fresh OpenSSL keys, fixed texts and scripted random bytes,
 * and checks what they accept, refuse and compute. Key tests begin with GenerateKey, because the
 * PEM texts they compare come from that pair. The session key tests play both ends: the fixture
 * holds the client's Diffie-Hellman half, AgreeSessionKey answers as the hub, and both must derive
 * the same transport key. Refusals vary one input at a time where they can, so that a failure
 * points at the check that let it through.
 */
#include "hub/HubSecurity.h"

#include "base/Strings.h"
#include "protocol/Base64.h"
#include "protocol/OpenSSLBase.h"
#include "protocol/OpenSSLDiffieHellman.h"
#include "protocol/OpenSSLSignature.h"
#include "protocol/TransportCodec.h"

#include <gmock/gmock.h>
#include <openssl/pem.h>

namespace tolvane {
namespace {

// A key pair on another curve, as PEM texts.
std::pair<std::string, std::string> OtherCurveKey() {
    // This is a well-formed EC key, so a refusal of it comes from the check of the curve and not
    // from a failed parse.
    TPKeyPtr key(EVP_EC_gen("P-256"));
    TBioPtr privateText(BIO_new(BIO_s_mem()));
    TBioPtr publicText(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(privateText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_bio_PUBKEY(publicText.get(), key.get());
    auto read = [](BIO* bio) {
        char* data = nullptr;
        // The memory BIO keeps ownership of the bytes and does not end them with a zero, so they
        // are copied by length while the BIO still lives.
        const long size = BIO_get_mem_data(bio, &data);
        return std::string(data, static_cast<size_t>(size));
    };
    return {read(privateText.get()), read(publicText.get())};
}

TEST(HubSecurityTest, OnlyPublicKeysOnTheCurveMayBeAnnounced) {
    TOpenSSLSignature key;
    ASSERT_TRUE(key.GenerateKey());
    const std::string pem = key.GetPublicKeyPEM();
    // The paddings below subtract this size from the limit; a longer text would wrap the unsigned
    // difference to a huge count.
    ASSERT_LT(pem.size(), kMaxClientKeyLength);
    EXPECT_TRUE(IsClientPublicKey(pem));
    // Trailing newlines leave the PEM readable, so length alone decides: exactly the limit passes,
    // one newline more fails.
    EXPECT_TRUE(IsClientPublicKey(pem + std::string(kMaxClientKeyLength - pem.size(), '\n')));
    EXPECT_FALSE(IsClientPublicKey(pem + std::string(kMaxClientKeyLength - pem.size() + 1, '\n')))
        << "longer than the limit";
    EXPECT_FALSE(IsClientPublicKey(key.GetPrivateKeyPEM())) << "a private key is never stored as a user";
    EXPECT_FALSE(IsClientPublicKey(OtherCurveKey().second));
    // The armour is right, but AAAA decodes to three zero bytes, which are no DER key.
    EXPECT_FALSE(IsClientPublicKey("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
    EXPECT_FALSE(IsClientPublicKey(""));
}

TEST(HubSecurityTest, TheServerKeyMustBeAPrivateKeyOnTheCurve) {
    TOpenSSLSignature key;
    ASSERT_TRUE(key.GenerateKey());
    EXPECT_TRUE(IsServerPrivateKey(key.GetPrivateKeyPEM()));
    EXPECT_FALSE(IsServerPrivateKey(key.GetPublicKeyPEM()));
    EXPECT_FALSE(IsServerPrivateKey(OtherCurveKey().first));
    EXPECT_FALSE(IsServerPrivateKey("garbage"));
}

TEST(HubSecurityTest, PemBodyIsTheBase64OfTheKey) {
    // The two kinds of line break are mixed on purpose: MFYw and EAYH must be joined with neither
    // a CR nor an LF between them.
    EXPECT_EQ(PemBody("-----BEGIN PUBLIC KEY-----\r\nMFYw\r\nEAYH\n-----END PUBLIC KEY-----\n"), "MFYwEAYH");
    TOpenSSLSignature key, copy;
    ASSERT_TRUE(key.GenerateKey());
    const std::string body = PemBody(key.GetPublicKeyPEM());
    // A dash is not in the standard Base64 alphabet, so finding one would mean that a piece of the
    // armour lines was left in the body.
    EXPECT_EQ(body.find_first_of("\r\n-"), std::string::npos);
    ASSERT_TRUE(copy.LoadPublicKey(*DecodeBase64(body))) << "the DER form of the key";
    EXPECT_EQ(copy.GetPublicKeyPEM(), key.GetPublicKeyPEM());
}

// The operator checks a key that a user sends with the usual tool: the fingerprint is that of the key's
// DER form, whatever line breaks its PEM text carries.
TEST(HubSecurityTest, AKeyFingerprintIsTheDigestOfItsDerForm) {
    const std::string pem = "-----BEGIN PUBLIC KEY-----\n"
                            "MFYwEAYHKoZIzj0CAQYFK4EEAAoDQgAEZWZzz6Y1aqPQbEQQ4nl5tZJcjGHxs0r9\n"
                            "7t5Y20XU9YBEG4V5DVeNeT3IH/A26mRcQ6bCpAFveBRRpLM0XuiGdA==\n"
                            "-----END PUBLIC KEY-----\n";
    // openssl pkey -pubin -outform DER | sha256sum
    const std::string expected = "SHA256:43238cc4594395acd685d92a723d7a65f2e99cb50e9d7b24edd083e91969243d";
    ASSERT_TRUE(IsClientPublicKey(pem));
    EXPECT_EQ(KeyFingerprint(pem), expected);
    std::string crlf;
    // Each LF becomes CR LF, which changes the text but not the DER bytes that are hashed.
    for (const char c : pem)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(KeyFingerprint(crlf), expected);
    EXPECT_EQ(KeyFingerprint(PemBody(pem)), expected) << "the bare Base64 body";
    EXPECT_NE(KeyFingerprint("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"), expected);
}

TEST(HubSecurityTest, ChallengesAreVersionFourGuidsInUpperCase) {
    // Fourteen of the sixteen bytes appear unchanged and in order. Byte 6 gets the version in its
    // high half, 06 to 46, and byte 8 gets the variant in its top two bits, 08 to 88.
    TScriptedRandom scripted({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xAB, 0xCD, 0xEF});
    EXPECT_EQ(CreateChallenge(scripted), "{00010203-0405-4607-8809-0A0B0CABCDEF}");
    const std::string challenge = CreateChallenge(SystemRandom());
    EXPECT_THAT(challenge,
                ::testing::MatchesRegex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-)"
                                        R"([0-9A-F]{12}\})"));
    EXPECT_NE(CreateChallenge(SystemRandom()), challenge);
}

TEST(HubSecurityTest, AChallengeIsReusedForSixHundredSeconds) {
    const TDateTime issued = EncodeDateTime(2024, 3, 1, 12, 0, 0);
    const struct {
        // TDateTime counts days, hence the division by 86400 below. Age is judged in whole
        // seconds: 600.999 still counts as 600, while 601 is too old. A challenge issued in the
        // future, at -1, is not reused either.
        double Seconds;
        bool Reused;
    } cases[] = {{0, true}, {600.999, true}, {601, false}, {86400, false}, {-1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsChallengeReusable(issued, issued + c.Seconds / 86400.0), c.Reused) << c.Seconds;
}

// Counts the key pairs it makes.
class TCountingDiffieHellman : public TOpenSSLDiffieHellman {
public:
    // The base class still makes the pair, so an agreement through this object works as usual and
    // the count is its one addition.
    bool GenerateParameters() override {
        ++Generated;
        return TOpenSSLDiffieHellman::GenerateParameters();
    }
    int Generated = 0;
};

class SessionKeyTest : public ::testing::Test {
protected:
    // The prime and the public value that the tests send exist only after this call.
    void SetUp() override { ASSERT_TRUE(client_.GenerateParameters()); }

    // p - 1 + delta, as hexadecimal.
    std::string NearPrime(int delta) const {
        // Starting from p, 1 is taken off and delta applied: 0 gives p-1, 1 gives p and -2 gives
        // p-3. The BN word functions take unsigned amounts, so a negative delta needs its own
        // subtraction.
        TBigNumPtr value = TOpenSSLBase::HugeWordToBigNum(*THugeWord::FromHex(client_.GetPrime()));
        BN_sub_word(value.get(), 1);
        if (delta > 0) BN_add_word(value.get(), static_cast<BN_ULONG>(delta));
        if (delta < 0) BN_sub_word(value.get(), static_cast<BN_ULONG>(-delta));
        return TOpenSSLBase::HugeWordToHex(TOpenSSLBase::BigNumToHugeWord(value.get()));
    }

    TOpenSSLDiffieHellman client_;
};

TEST_F(SessionKeyTest, BothEndsAgreeOnTheNamedGroup) {
    // Lower case, extra leading zeros and a generator without padding are all accepted, because
    // the values are compared as numbers and not as texts.
    const std::optional<TSessionKey> agreed =
        AgreeSessionKey(LowerCase(client_.GetPublicKey()), "00" + client_.GetPrime(), "2");
    ASSERT_TRUE(agreed);
    EXPECT_EQ(agreed->OwnValue, TOpenSSLBase::HugeWordToHex(*THugeWord::FromHex(agreed->OwnValue)))
        << "upper case, without extra leading zeros";
    // The client now does its half: the peer's value must be set before the secret can be computed
    // from it.
    ASSERT_TRUE(client_.SetPeerPublicKey(agreed->OwnValue));
    ASSERT_TRUE(client_.ComputeSharedSecret());
    EXPECT_EQ(agreed->Key, DeriveTransportKey(client_.GetSharedSecret()));
    EXPECT_EQ(agreed->Key.size(), 32u);
}

TEST_F(SessionKeyTest, OtherGroupsAndDegenerateValuesAreRefused) {
    const std::string value = client_.GetPublicKey();
    const std::string prime = client_.GetPrime();
    const struct {
        // The values 0, 1, p-1 and p would confine the shared secret to 0, 1 or p-1, whatever the
        // hub's private number is.
        std::string Value, Prime, Generator, Why;
    } cases[] = {
        {value, NearPrime(-2), "02", "another prime"},
        {value, "17", "05", "a tiny group"},
        {value, prime, "05", "another generator"},
        {"01", prime, "02", "the value 1"},
        {"00", prime, "02", "the value 0"},
        {NearPrime(0), prime, "02", "the value p-1"},
        {NearPrime(1), prime, "02", "the value p"},
        {"xyz", prime, "02", "not hexadecimal"},
        {"", prime, "02", "no value"},
    };
    for (const auto& c : cases) {
        // A refusal costs no key pair: the group and the value are checked before the hub makes its own.
        TCountingDiffieHellman own;
        EXPECT_EQ(AgreeSessionKey(c.Value, c.Prime, c.Generator, own), std::nullopt) << c.Why;
        EXPECT_EQ(own.Generated, 0) << c.Why;
    }
    // The count of 1 here also proves that the counter works, without which the zeros above would
    // say nothing.
    TCountingDiffieHellman own;
    EXPECT_TRUE(AgreeSessionKey("02", prime, "02", own)) << "the smallest value allowed";
    EXPECT_EQ(own.Generated, 1);
}

} // namespace
} // namespace tolvane
