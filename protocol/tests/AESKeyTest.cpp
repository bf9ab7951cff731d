// Digests, HMAC, PBKDF2 and the AES key object.

#include "protocol/AESKey.h"

#include "base/Error.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (char c : bytes) {
        // Without the cast, a byte above 0x7F could be a negative char and index in front of the
        // table.
        hex.push_back(kDigits[static_cast<uint8_t>(c) >> 4]);
        hex.push_back(kDigits[static_cast<uint8_t>(c) & 15]);
    }
    return hex;
}

// Hands back the message so that tests can compare its exact wording. An action that does not
// throw gives a marker no test expects, and an exception other than Error passes through and fails
// the test.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(CryptBase, DigestsOfAbc) {
    EXPECT_EQ(Hex(TCryptBase::SHA256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(TCryptBase::MD5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Hex(TCryptBase::SHA1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(TCryptBase::Digest("abc", 256), TCryptBase::SHA256("abc"));
    EXPECT_EQ(TCryptBase::Digest("abc", 8), TCryptBase::SHA1("abc"));
    EXPECT_EQ(TCryptBase::Digest("abc", 2), TCryptBase::MD5("abc"));
    EXPECT_EQ(TCryptBase::Digest("abc", 0), "");
}

TEST(CryptBase, HashTypeCodes) {
    struct Case {
        int32_t code;
        int32_t bits;
        bool digests;
    };
    // A code can have a known length and still no digest: 4 reports 160 bits, yet Digest raises
    // for it, so the two calls are checked apart. Code 0 passes as a digest of zero bits, the
    // empty string.
    for (const Case& c : {Case{0, 0, true}, Case{1, 128, false}, Case{2, 128, true}, Case{4, 160, false},
                          Case{8, 160, true}, Case{128, 160, false}, Case{256, 256, true}}) {
        EXPECT_EQ(TCryptBase::GetDigestBits(c.code), c.bits) << c.code;
        if (c.digests)
            EXPECT_EQ(TCryptBase::Digest("x", c.code).size() * 8, static_cast<size_t>(c.bits)) << c.code;
        else
            EXPECT_EQ(ErrorOf([&] { TCryptBase::Digest("x", c.code); }), "Unsupported hash function")
                << c.code;
    }
    EXPECT_EQ(ErrorOf([] { TCryptBase::GetDigestBits(3); }), "Unsupported hash function");
    EXPECT_EQ(ErrorOf([] { TCryptBase::Digest("x", 512); }), "Unsupported hash function");
}

TEST(CryptBase, XorBytes) {
    // The result is as long as the first argument: 0F^FF is F0, F0^FF is 0F, and the third byte of
    // the second argument goes unused. A second argument shorter than the first raises.
    EXPECT_EQ(TCryptBase::XorBytes("\x0F\xF0", "\xFF\xFF\x01"), "\xF0\x0F");
    EXPECT_THROW(TCryptBase::XorBytes("abc", "ab"), Error);
}

TEST(CryptBase, Hmac) {
    // RFC 4231, test case 2.
    EXPECT_EQ(Hex(TCryptBase::HMAC("what do ya want for nothing?", "Jefe", 256)),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // RFC 2202, test case 2 (HMAC-MD5 and HMAC-SHA-1).
    EXPECT_EQ(Hex(TCryptBase::HMAC("what do ya want for nothing?", "Jefe", 2)),
              "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_EQ(Hex(TCryptBase::HMAC("what do ya want for nothing?", "Jefe", 8)),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    const std::string longKey(100, '\xAA');
    // HMAC replaces a key longer than the hash's block, 64 bytes for SHA-256, by its digest, so
    // the 100-byte key and its 32-byte hash must give the same result.
    EXPECT_EQ(TCryptBase::HMAC("data", longKey, 256),
              TCryptBase::HMAC("data", TCryptBase::SHA256(longKey), 256));
    EXPECT_EQ(TCryptBase::HMAC("data", "key", 0), "");
}

TEST(CryptBase, Pbkdf2MatchesPublishedVectors) {
    // The numbers are the hash code, the output length in bytes and the iterations. 64 bytes take
    // two SHA-256 blocks, so the joining of blocks is covered too.
    EXPECT_EQ(Hex(TCryptBase::PBKDF2("passwd", "salt", 256, 64, 1)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(Hex(TCryptBase::PBKDF2("Password", "NaCl", 256, 64, 80000)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
    // 20 bytes are less than one 32-byte digest, so the output must be cut, not rounded up to a
    // block.
    EXPECT_EQ(TCryptBase::PBKDF2("p", "s", 256, 20, 2).size(), 20u);
    // HMAC answers code 0 with an empty string, but PBKDF2 has to refuse it.
    EXPECT_EQ(ErrorOf([] { TCryptBase::PBKDF2("p", "s", 0, 16, 1); }), "Unsupported hash function");
}

TEST(AESKey, CounterAndTwelveBytesMakeTwoBlocks) {
    TAESKey aes;
    aes.SetKey(std::string(32, '\x11'));
    // The explicit length keeps the three zero bytes, at which a C string would end. 4 + 12 bytes
    // fill one block exactly, and padding then adds a whole second one, hence the 32 below.
    const std::string plain = std::string("\x01\x00\x00\x00", 4) + "twelve bytes";
    aes.SetPlainText(plain);
    const std::string cipher = aes.GetCipherText();
    EXPECT_EQ(cipher.size(), 32u);

    // A second object, given only the key and the cipher text, does the decrypting, so plain text
    // still held by the first cannot make the test pass.
    TAESKey back;
    back.SetKey(std::string(32, '\x11'));
    back.SetCipherText(cipher);
    EXPECT_EQ(back.GetPlainText(), plain);
}

TEST(AESKey, KnownAnswer) {
    // AES-256 of the zero block under the zero key; with a zero IV it is CBC's first block.
    TAESKey aes;
    aes.SetKey(std::string(32, '\0'));
    aes.SetPlainText(std::string(16, '\0'));
    const std::string cipher = aes.GetCipherText();
    ASSERT_EQ(cipher.size(), 32u);
    // The other 16 bytes are the encrypted padding block, which the known answer does not cover.
    EXPECT_EQ(Hex(cipher.substr(0, 16)), "dc95c078a2408989ad48a21492842087");
}

TEST(AESKey, KeySizes) {
    TAESKey aes;
    EXPECT_EQ(aes.GetKeySize(), 32);
    EXPECT_EQ(ErrorOf([&] { aes.SetKey(std::string(20, 'k')); }),
              "Unsupported key size: 160 bit. Key size is required to be 128 bit, 192 bit, or 256 bit.");
    // The size may be given in bits or in bytes: 256 and 128 are read as bits, 24 as bytes. 100 is
    // taken as bytes too, which is why its message speaks of 800 bit.
    aes.SetKeySize(256);
    EXPECT_EQ(aes.GetKeySize(), 32);
    aes.SetKeySize(128);
    EXPECT_EQ(aes.GetKeySize(), 16);
    aes.SetKeySize(24);
    EXPECT_EQ(aes.GetKeySize(), 24);
    EXPECT_EQ(ErrorOf([&] { aes.SetKeySize(100); }),
              "Unsupported key size: 800 bit. Key size is required to be 128 bit, 192 bit, or 256 bit.");
    // A key brings its own size, replacing the 24 set before.
    aes.SetKey(std::string(16, 'k'));
    EXPECT_EQ(aes.GetKeySize(), 16);
}

TEST(AESKey, ModesAndPadding) {
    for (TBlockCipherMode mode : {bcmECB, bcmCBC, bcmCFB, bcmOFB}) {
        TAESKey aes;
        aes.SetKey(std::string(24, 'k'));
        aes.SetCipherMode(mode);
        aes.SetPlainText("seventeen bytes!!");
        const std::string cipher = aes.GetCipherText();
        // 17 bytes pad to 32 in all four modes, including CFB and OFB, which as stream modes could
        // do without padding.
        EXPECT_EQ(cipher.size(), 32u) << mode;
        aes.SetCipherText(cipher);
        EXPECT_EQ(aes.GetPlainText(), "seventeen bytes!!") << mode;
    }
    TAESKey aes;
    aes.SetKey(std::string(32, 'k'));
    aes.SetPlainText("x");
    // The setter takes an unsupported mode without complaint; the refusal comes from Encrypt.
    aes.SetCipherMode(bcmPCBC);
    EXPECT_EQ(ErrorOf([&] { aes.Encrypt(); }), "Unsupported cipher mode: bcmPCBC.");
    aes.SetCipherMode(bcmCTR);
    EXPECT_EQ(ErrorOf([&] { aes.Encrypt(); }), "Unsupported cipher mode: bcmCTR.");
    // Back to a supported mode, so that the errors that follow can only be about the padding.
    aes.SetCipherMode(bcmCBC);
    aes.SetPaddingMode(pmZero);
    EXPECT_EQ(ErrorOf([&] { aes.Encrypt(); }), "Unsupported padding mode: pmZero.");
    aes.SetPaddingMode(ISO7816);
    EXPECT_EQ(ErrorOf([&] { aes.Encrypt(); }), "Unsupported padding mode: ISO7816.");
}

TEST(AESKey, UndecryptableTextsRaise) {
    TAESKey aes;
    aes.SetKey(std::string(32, 'a'));
    aes.SetPlainText("some secret line");
    const std::string cipher = aes.GetCipherText();

    TAESKey wrong;
    wrong.SetKey(std::string(32, 'b'));
    wrong.SetCipherText(cipher);
    // A wrong key is noticed only through bad padding, which about one in 256 would pass by
    // chance; key and text are fixed here, so the outcome does not vary between runs.
    EXPECT_THROW(wrong.Decrypt(), Error);
    // 20 bytes are not a whole number of blocks, and the empty text further down lacks even the
    // one block that padding guarantees.
    wrong.SetCipherText(cipher.substr(0, 20));
    EXPECT_THROW(wrong.Decrypt(), Error);
    wrong.SetCipherText("");
    EXPECT_THROW(wrong.Decrypt(), Error);
}

TEST(AESKey, PasswordThroughPbkdf2) {
    TAESKey aes;
    aes.SetPlainText("x");
    EXPECT_EQ(ErrorOf([&] { aes.Encrypt(); }), "No password function assigned (OnPassword).");
    aes.SetSalt("salt");
    aes.SetIterations(10);
    aes.OnPassword = [] { return std::string("secret"); };
    aes.Encrypt();
    // With no hash or key size set, the derivation must use SHA-256 and 32 bytes, along with the
    // salt and the 10 iterations given above.
    EXPECT_EQ(aes.DeriveKey("secret"), TCryptBase::PBKDF2("secret", "salt", 256, 32, 10));

    TAESKey keyed;
    keyed.SetKey(aes.DeriveKey("secret"));
    keyed.SetPlainText("x");
    // Equal cipher texts show that Encrypt really used the password's derived key, and that both
    // objects start from the same IV.
    EXPECT_EQ(keyed.GetCipherText(), aes.GetCipherText());
}

} // namespace
} // namespace tolvane
