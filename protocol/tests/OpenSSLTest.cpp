// Big-number text forms, ECDSA signatures and Diffie-Hellman agreement.

#include "protocol/OpenSSLDiffieHellman.h"
#include "protocol/OpenSSLSignature.h"
#include "protocol/TransportCodec.h"

#include "base/Error.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

namespace tolvane {
namespace {

// A 1024-bit safe prime (the second Oakley group) for which libcrypto knows no subprime.
constexpr const char* kPrimeWithoutKnownSubprime =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";

TEST(HugeWord, HexForm) {
    struct Case {
        uint64_t value;
        const char* hex;
    };
    // The form has whole bytes, with 00 in front when the top bit of the first byte is set. So 128
    // (80) becomes 0080, while 2748 (ABC) only gets its missing digit and becomes 0ABC.
    for (const Case& c : {Case{0, "00"}, Case{128, "0080"}, Case{2748, "0ABC"}, Case{0x7F, "7F"},
                          Case{0x100, "0100"}, Case{0xFFFFFFFFFFFFFFFF, "00FFFFFFFFFFFFFFFF"}}) {
        EXPECT_EQ(TOpenSSLBase::HugeWordToHex(THugeWord(c.value)), c.hex) << c.value;
        EXPECT_EQ(THugeWord::FromHex(c.hex), THugeWord(c.value)) << c.hex;
    }
    // Reading is looser than writing: lower case, an odd number of digits and extra leading zeros
    // are all accepted.
    EXPECT_EQ(THugeWord::FromHex("abc"), THugeWord(2748));
    EXPECT_EQ(THugeWord::FromHex("000abc"), THugeWord(2748));
    // These check that no value came back, which differs from the number zero: "00" reads as a
    // value.
    EXPECT_FALSE(THugeWord::FromHex(""));
    EXPECT_FALSE(THugeWord::FromHex("0x12"));
    EXPECT_FALSE(THugeWord::FromHex("12 "));
}

TEST(HugeWord, ThroughBigNumbers) {
    THugeWord value = *THugeWord::FromHex(kPrimeWithoutKnownSubprime);
    TBigNumPtr bn = TOpenSSLBase::HugeWordToBigNum(value);
    ASSERT_TRUE(bn);
    EXPECT_EQ(BN_num_bits(bn.get()), 1024);
    EXPECT_EQ(TOpenSSLBase::BigNumToHugeWord(bn.get()), value);
    // A null number reads as zero instead of failing.
    EXPECT_TRUE(TOpenSSLBase::BigNumToHugeWord(nullptr).IsZero());
    // The prime starts with FF, so its written form gains a 00 byte that the constant lacks.
    EXPECT_EQ(TOpenSSLBase::HugeWordToHex(value), std::string("00") + kPrimeWithoutKnownSubprime);
}

TEST(OpenSSLBase, CheckError) {
    TOpenSSLSignature base;
    EXPECT_TRUE(base.IsLoaded());
    EXPECT_FALSE(base.CheckError(1));
    EXPECT_TRUE(base.CheckError(0));
    // Some EVP calls return negative codes such as -2 for an unsupported operation, so a test
    // against zero alone would take them for success.
    EXPECT_TRUE(base.CheckError(-2));
    // With RaiseErrors, a failure that left an entry in libcrypto's queue is raised with its text.
    base.SetRaiseErrors(true);
    EXPECT_THROW(base.LoadPublicKey("not a key"), Error);
}

TEST(Signature, WithoutKeyNothingSignsOrVerifies) {
    TOpenSSLSignature signer;
    // A missing key shows only as empty text or false, so callers have to check the result.
    EXPECT_EQ(signer.Sign("text"), "");
    EXPECT_FALSE(signer.Verify("text", "AAAA"));
    EXPECT_EQ(signer.GetPublicKeyPEM(), "");
    EXPECT_EQ(signer.GetPrivateKeyPEM(), "");
}

TEST(Signature, VerifiesWithAKeyLoadedFromThePublicText) {
    TOpenSSLSignature signer;
    ASSERT_TRUE(signer.GenerateKey());
    const std::string publicPEM = signer.GetPublicKeyPEM();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(publicPEM.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << publicPEM;
    const std::string signature = signer.Sign("challenge 42");
    ASSERT_FALSE(signature.empty());
    EXPECT_TRUE(signer.Verify("challenge 42", signature));

    TOpenSSLSignature verifier;
    // LoadPrivateKey refuses a public text, while SetKey accepts either kind.
    EXPECT_FALSE(verifier.LoadPrivateKey(publicPEM));
    ASSERT_TRUE(verifier.SetKey(publicPEM));
    EXPECT_TRUE(verifier.Verify("challenge 42", signature));
    EXPECT_FALSE(verifier.Verify("challenge 43", signature));
    // AAAA decodes to three zero bytes, so the text is still valid base64 of the same length and
    // the check fails on the signature's bytes, not on decoding.
    EXPECT_FALSE(verifier.Verify("challenge 42", "AAAA" + signature.substr(4)));
    EXPECT_FALSE(verifier.Verify("challenge 42", "not base64 at all!"));
    EXPECT_EQ(verifier.Sign("challenge 42"), ""); // a public key cannot sign

    TOpenSSLSignature stranger;
    ASSERT_TRUE(stranger.GenerateKey());
    EXPECT_FALSE(stranger.Verify("challenge 42", signature));
}

TEST(Signature, PrivateKeyTextRoundTrip) {
    TOpenSSLSignature first;
    ASSERT_TRUE(first.GenerateKey());
    const std::string privatePEM = first.GetPrivateKeyPEM();
    ASSERT_NE(privatePEM.find("PRIVATE KEY-----"), std::string::npos);

    TOpenSSLSignature second;
    ASSERT_TRUE(second.LoadPrivateKey(privatePEM));
    // The second object was given only the private text, so the public half must come from it.
    EXPECT_EQ(second.GetPublicKeyPEM(), first.GetPublicKeyPEM());
    EXPECT_TRUE(first.Verify("abc", second.Sign("abc")));
}

TEST(Signature, TextThatIsNoKeyLeavesNoKey) {
    TOpenSSLSignature signer;
    ASSERT_TRUE(signer.GenerateKey());
    // The body is valid base64 but holds only three zero bytes. The failed load also drops the
    // generated key, as the empty signature below shows.
    EXPECT_FALSE(signer.SetKey("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
    EXPECT_EQ(signer.Sign("abc"), "");
    EXPECT_FALSE(signer.SetKey(""));
}

// Key texts longer than a kilobyte come back whole.
TEST(Signature, LongKeyTextsComeBackWhole) {
    // The size goes through a variable argument list and is read there as size_t, so a plain int
    // would be undefined behaviour. RSA is used here because its private text is long enough.
    EVP_PKEY* rsa = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
    ASSERT_NE(rsa, nullptr);
    BIO* bio = BIO_new(BIO_s_mem());
    ASSERT_EQ(PEM_write_bio_PrivateKey(bio, rsa, nullptr, nullptr, 0, nullptr, nullptr), 1);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // The data pointer leads into the BIO's own buffer, so the text is copied before BIO_free.
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    EVP_PKEY_free(rsa);
    ASSERT_GT(pem.size(), 1024u);

    TOpenSSLSignature key;
    ASSERT_TRUE(key.SetKey(pem));
    std::string written = key.GetPrivateKeyPEM();
    EXPECT_GT(written.size(), 1024u);
    // The closing words, five dashes and line end are 17 characters; finding them last shows that
    // the tail was not cut off.
    EXPECT_EQ(written.substr(written.size() - 17), "PRIVATE KEY-----\n");
    TOpenSSLSignature again;
    EXPECT_TRUE(again.LoadPrivateKey(written));
}

TEST(DiffieHellman, TwoEndsOnFfdhe2048ReachTheSameSecret) {
    TOpenSSLDiffieHellman client;
    ASSERT_TRUE(client.GenerateParameters());
    const std::string clientValue = client.GetPublicKey();
    // 2048 bits are 256 bytes or 512 digits, plus two for a leading 00 when the top bit is set.
    EXPECT_LE(clientValue.size(), 514u);
    EXPECT_EQ(clientValue.size() % 2, 0u);
    EXPECT_EQ(client.GetGenerator(), "02");

    TOpenSSLDiffieHellman hub;
    ASSERT_TRUE(hub.SetPrime(client.GetPrime()));
    ASSERT_TRUE(hub.SetGenerator(client.GetGenerator()));
    ASSERT_TRUE(hub.SetPeerPublicKey(clientValue));
    // This call also makes the hub's key pair, so GetPublicKey has a value to send only after it.
    ASSERT_TRUE(hub.ComputeSharedSecret());
    const std::string hubValue = hub.GetPublicKey();
    EXPECT_NE(hubValue, "00");

    ASSERT_TRUE(client.SetPeerPublicKey(hubValue));
    ASSERT_TRUE(client.ComputeSharedSecret());
    EXPECT_EQ(client.GetSharedSecret(), hub.GetSharedSecret());
    EXPECT_EQ(client.GetSharedSecret().size(), 256u); // always the prime's length
    EXPECT_EQ(DeriveTransportKey(hub.GetSharedSecret()).size(), 32u);

    // The client keeps its key pair for a later exchange with another hub object.
    TOpenSSLDiffieHellman hub2;
    hub2.SetPrime(client.GetPrime());
    // "2" and "02" are the same number, so both ends still share one group.
    hub2.SetGenerator("2");
    hub2.SetPeerPublicKey(clientValue);
    ASSERT_TRUE(hub2.ComputeSharedSecret());
    client.SetPeerPublicKey(hub2.GetPublicKey());
    ASSERT_TRUE(client.ComputeSharedSecret());
    EXPECT_EQ(client.GetPublicKey(), clientValue);
    EXPECT_EQ(client.GetSharedSecret(), hub2.GetSharedSecret());
    // The client's pair is unchanged, so the difference comes from the new pair that hub2 made.
    EXPECT_NE(hub2.GetSharedSecret(), hub.GetSharedSecret());
}

TEST(DiffieHellman, GroupWithoutKnownSubprimeStillHandsOutItsValue) {
    TOpenSSLDiffieHellman a;
    TOpenSSLDiffieHellman b;
    for (TOpenSSLDiffieHellman* end : {&a, &b}) {
        ASSERT_TRUE(end->SetPrime(kPrimeWithoutKnownSubprime));
        ASSERT_TRUE(end->SetGenerator("02"));
    }
    // Any value in range will do to make a's key pair; the real peer value follows.
    a.SetPeerPublicKey("05");
    ASSERT_TRUE(a.ComputeSharedSecret());
    ASSERT_NE(a.GetPublicKey(), "00");
    b.SetPeerPublicKey(a.GetPublicKey());
    ASSERT_TRUE(b.ComputeSharedSecret());
    ASSERT_NE(b.GetPublicKey(), "00");
    a.SetPeerPublicKey(b.GetPublicKey());
    // The second call must keep the pair made by the first. A fresh pair would leave b with a
    // secret based on a value that a no longer uses, and the two would differ.
    ASSERT_TRUE(a.ComputeSharedSecret());
    EXPECT_EQ(a.GetSharedSecret(), b.GetSharedSecret());
    // 1024 bits are 128 bytes.
    EXPECT_EQ(a.GetSharedSecret().size(), 128u);
}

TEST(DiffieHellman, RefusesMissingOrUnusablePeerValues) {
    TOpenSSLDiffieHellman client;
    ASSERT_TRUE(client.GenerateParameters());
    const std::string prime = client.GetPrime();

    TOpenSSLDiffieHellman noPeer;
    noPeer.SetPrime(prime);
    noPeer.SetGenerator("02");
    EXPECT_FALSE(noPeer.ComputeSharedSecret());
    EXPECT_EQ(noPeer.GetSharedSecret(), "");
    noPeer.SetPeerPublicKey("00");
    EXPECT_FALSE(noPeer.ComputeSharedSecret());

    // 1 and p - 1 would force a known secret.
    for (const std::string& peer : {std::string("01"), std::string("00"), prime}) {
        TOpenSSLDiffieHellman hub;
        // The loop's last peer is the prime itself, which is zero modulo p and so has to be
        // refused like "00".
        hub.SetPrime(prime);
        hub.SetGenerator("02");
        hub.SetPeerPublicKey(peer);
        EXPECT_FALSE(hub.ComputeSharedSecret()) << peer.substr(0, 8);
        EXPECT_EQ(hub.GetSharedSecret(), "");
    }
    THugeWord pMinusOne = *THugeWord::FromHex(prime);
    std::string bytes = pMinusOne.Bytes();
    // Despite its name, the number parsed above is still p. An odd prime never ends in a zero
    // byte, so lowering the last byte needs no borrow.
    bytes.back() = static_cast<char>(bytes.back() - 1);
    TOpenSSLDiffieHellman hub;
    hub.SetPrime(prime);
    hub.SetGenerator("02");
    hub.SetPeerPublicKey(TOpenSSLBase::HugeWordToHex(THugeWord::FromBytes(bytes)));
    // Powers of p - 1 are only 1 or p - 1: with p = 23, 22 * 22 = 484 = 21 * 23 + 1.
    EXPECT_FALSE(hub.ComputeSharedSecret());

    TOpenSSLDiffieHellman fresh;
    fresh.SetPeerPublicKey("05");
    EXPECT_FALSE(fresh.ComputeSharedSecret()); // no prime
}

TEST(DiffieHellman, NumbersThatAreNotHexadecimalChangeNothing) {
    TOpenSSLDiffieHellman dh;
    ASSERT_TRUE(dh.SetPrime("17"));
    EXPECT_FALSE(dh.SetPrime("12G4"));
    EXPECT_EQ(dh.GetPrime(), "17");
    EXPECT_TRUE(dh.SetPrime("")); // empty leaves the value
    EXPECT_EQ(dh.GetPrime(), "17");
    // kMaxBits / 4 digits fill the limit exactly, and eight more exceed it by 32 bits. The digits
    // are valid, so only the length can be the reason for refusal.
    EXPECT_FALSE(dh.SetGenerator(std::string(TOpenSSLDiffieHellman::kMaxBits / 4 + 8, 'F')));
    EXPECT_EQ(dh.GetGenerator(), "00");
    // With no key pair made yet, the public value reads as zero.
    EXPECT_EQ(dh.GetPublicKey(), "00");
}

} // namespace
} // namespace tolvane
