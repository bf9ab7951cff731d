// The encrypted transport line: key derivation, both ends' counters, bad lines, and Base64.

#include "protocol/TransportCodec.h"

#include "base/Error.h"
#include "protocol/AESKey.h"
#include "protocol/Base64.h"
#include "protocol/CryptBase.h"
#include "protocol/OpenSSLDiffieHellman.h"
#include "protocol/ReplayWindow.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

// Raw key bytes, as the hub functions and TAESKey take them; TTransportCodec::SetKey takes
// hexadecimal text, hence HexOf(kKey) in the codec tests.
const std::string kKey(32, '\x42');
const std::string kOtherKey(32, '\x43');

std::string HexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (char c : bytes) {
        // The cast comes before the shift: where char is signed, a byte from 0x80 up would
        // otherwise give a negative index.
        hex.push_back(kDigits[static_cast<uint8_t>(c) >> 4]);
        hex.push_back(kDigits[static_cast<uint8_t>(c) & 15]);
    }
    return hex;
}

// The plain bytes of a line, read with the cipher object rather than the codec.
std::string RawPlain(std::string_view key, std::string_view line) {
    TAESKey aes;
    aes.SetKey(key);
    // value() throws when the Base64 cannot be read, so this helper suits lines that are expected
    // to be well formed.
    aes.SetCipherText(DecodeBase64(line).value());
    return aes.GetPlainText();
}

// A line whose plain text is exactly the given bytes.
std::string RawLine(std::string_view key, std::string_view plain) {
    // No counter is added here, so a test can forge one with CounterBytes or leave too few bytes
    // for it.
    TAESKey aes;
    aes.SetKey(key);
    aes.SetPlainText(plain);
    return EncodeBase64(aes.GetCipherText());
}

// Lowest byte first, and four bytes even when some are zero: 100 gives 64 00 00 00 in hexadecimal.
std::string CounterBytes(uint32_t counter) {
    return {static_cast<char>(counter), static_cast<char>(counter >> 8), static_cast<char>(counter >> 16),
            static_cast<char>(counter >> 24)};
}

TEST(Base64, EncodesAndReadsLeniently) {
    struct Case {
        const char* plain;
        const char* encoded;
    };
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
        EXPECT_EQ(EncodeBase64(c.plain), c.encoded);
        EXPECT_EQ(DecodeBase64(c.encoded), c.plain);
    }
    EXPECT_EQ(DecodeBase64("Zm9vYg"), "foob");         // padding supplied
    EXPECT_EQ(DecodeBase64("Zm 9v\r\nYg=*="), "foob"); // characters outside the alphabet skipped
    EXPECT_EQ(DecodeBase64("Zm9vY"), std::nullopt);    // a single character cannot make a byte
    // With every character skipped the result is an empty string, not nullopt.
    EXPECT_EQ(DecodeBase64("!!!"), "");
    // The length is given because the last byte is zero. The 24 bits FF FE 00 split into 63, 63,
    // 56 and 0, which are "//4A".
    EXPECT_EQ(EncodeBase64(std::string("\xFF\xFE\x00", 3)), "//4A");
}

TEST(TransportKey, HashesTheWholeSecret) {
    // The secret starts with two zero bytes. Dropping them, as a conversion through a number
    // might, must give another key, or two ends that differ in this would go unnoticed.
    const std::string secret = std::string("\0\0\x01\x80", 4) + std::string(252, '\x07');
    EXPECT_EQ(DeriveTransportKey(secret), TCryptBase::SHA256(secret));
    EXPECT_NE(DeriveTransportKey(secret), DeriveTransportKey(secret.substr(2)));
    EXPECT_EQ(DeriveTransportKeyText(secret), HexOf(TCryptBase::SHA256(secret)));
    EXPECT_EQ(DeriveTransportKeyText(secret).size(), 64u);
}

TEST(TransportCodec, FirstLineCarriesCounterOne) {
    TTransportCodec codec;
    codec.SetKey(HexOf(kKey));
    ASSERT_TRUE(codec.IsActive());
    const std::string line = codec.Encrypt("twelve bytes");
    // Four counter bytes and twelve of text fill one 16-byte block, so the padding takes a whole
    // second one; 32 bytes make 44 Base64 characters.
    EXPECT_EQ(line.size(), 44u); // two blocks
    EXPECT_EQ(RawPlain(kKey, line), std::string("\x01\x00\x00\x00", 4) + "twelve bytes");
    EXPECT_EQ(codec.GetCounter(), 1u);
}

TEST(TransportCodec, CounterFollowsTheHighestSeen) {
    TTransportCodec codec;
    codec.SetKey(HexOf(kKey));
    EXPECT_EQ(codec.Decrypt(RawLine(kKey, CounterBytes(100) + "hello")), "hello");
    EXPECT_EQ(RawPlain(kKey, codec.Encrypt("a")), CounterBytes(101) + "a");
    // Counter 5 is behind but still within the window, so the line is read; the shared counter
    // stays at 101 and the next line sent carries 102.
    EXPECT_EQ(codec.Decrypt(RawLine(kKey, CounterBytes(5) + "old")), "old");
    EXPECT_EQ(RawPlain(kKey, codec.Encrypt("b")), CounterBytes(102) + "b");
}

TEST(TransportCodec, RepeatedAndStaleLinesAreRefused) {
    TTransportCodec codec;
    codec.SetKey(HexOf(kKey));
    const std::string newest = RawLine(kKey, CounterBytes(2000) + "newest");
    ASSERT_EQ(codec.Decrypt(newest), "newest");
    EXPECT_EQ(codec.Decrypt(newest), "") << "a replayed line";
    // With 2000 as the highest received, the window holds 977 to 2000: 976 is just outside it,
    // while 977 is taken once and refused when it comes again.
    EXPECT_EQ(codec.Decrypt(RawLine(kKey, CounterBytes(2000 - 1024) + "stale")), "");
    EXPECT_EQ(codec.Decrypt(RawLine(kKey, CounterBytes(2000 - 1023) + "late")), "late");
    EXPECT_EQ(codec.Decrypt(RawLine(kKey, CounterBytes(2000 - 1023) + "late")), "");
    EXPECT_EQ(codec.GetCounter(), 2000u);

    // Sending moves the shared counter but not the window: a reply to an earlier line is still taken.
    codec.Encrypt("a");
    // The two sends bring the shared counter to 2002. A received 2001 is below that but above the
    // highest received, so it is read, and the next send carries 2003.
    codec.Encrypt("b");
    EXPECT_EQ(codec.Decrypt(RawLine(kKey, CounterBytes(2001) + "reply")), "reply");
    EXPECT_EQ(RawPlain(kKey, codec.Encrypt("c")), CounterBytes(2003) + "c");
}

// An old line cut short at its front still decrypts, its counter noise; one that far ahead is refused.
TEST(TransportCodec, ACounterFarAheadOfTheSharedOneIsRefused) {
    TTransportCodec codec;
    codec.SetKey(HexOf(kKey));
    ASSERT_EQ(codec.Decrypt(RawLine(kKey, CounterBytes(10) + "first")), "first");
    codec.Encrypt("a");
    // The send after counter 10 makes the shared counter 11, so reach is the highest value still
    // accepted and reach + 1 misses by one. Reading 12 later moves the limit up by one, and the
    // same counter then passes.
    const uint32_t reach = 11 + TReplayWindow::kMaxAhead;
    EXPECT_EQ(codec.Decrypt(RawLine(kKey, CounterBytes(reach + 1) + "noise")), "");
    EXPECT_EQ(codec.Decrypt(RawLine(kKey, CounterBytes(0x2bb667d3) + "noise")), "");
    EXPECT_EQ(codec.GetCounter(), 11u) << "a refused line moves nothing";
    EXPECT_EQ(codec.Decrypt(RawLine(kKey, CounterBytes(12) + "reply")), "reply");
    EXPECT_EQ(codec.Decrypt(RawLine(kKey, CounterBytes(reach + 1) + "far")), "far") << "within reach again";
}

TEST(TransportCodec, WrongKeyGivesEmptyTextAndKeepsTheCounter) {
    TTransportCodec codec;
    codec.SetKey(HexOf(kKey));
    codec.Encrypt("x");
    const std::string foreign = RawLine(kOtherKey, CounterBytes(500) + "not for you");
    EXPECT_EQ(codec.Decrypt(foreign), "");
    // The one Encrypt left the counter at 1; taking the foreign line's 500 would have raised it.
    EXPECT_EQ(codec.GetCounter(), 1u);
}

TEST(TransportCodec, BadLinesGiveEmptyText) {
    TTransportCodec codec;
    codec.SetKey(HexOf(kKey));
    // "abc" decrypts to three bytes, too few for a counter. The last line is cut from 24
    // characters to 20, which decode to 15 bytes, less than a block. One codec serves all the
    // lines, so the counter also shows that none of them moved it.
    for (const std::string& line :
         {std::string(), std::string("?CLIENTID"), std::string("AAAA"), std::string("not base64 at all"),
          RawLine(kKey, "abc"), RawLine(kKey, "").substr(0, 20)}) {
        EXPECT_EQ(codec.Decrypt(line), "") << line;
        EXPECT_EQ(codec.GetCounter(), 0u) << line;
    }
    // Exactly the counter and nothing else is a valid, empty line.
    EXPECT_EQ(codec.Decrypt(RawLine(kKey, CounterBytes(9))), "");
    // An empty result alone looks like a refusal; the counter's move to 9 tells that the line was
    // accepted.
    EXPECT_EQ(codec.GetCounter(), 9u);
}

TEST(TransportCodec, EmptyTextAndNoKey) {
    TTransportCodec codec;
    EXPECT_FALSE(codec.IsActive());
    EXPECT_EQ(codec.Encrypt("x"), "");
    codec.SetKey(HexOf(kKey));
    // Empty text yields no line and uses up no counter value.
    EXPECT_EQ(codec.Encrypt(""), "");
    EXPECT_EQ(codec.GetCounter(), 0u);
    codec.SetKey("");
    EXPECT_FALSE(codec.IsActive());
    EXPECT_EQ(codec.Encrypt("x"), "");
    EXPECT_EQ(codec.Decrypt(RawLine(kKey, CounterBytes(1) + "x")), "");
}

TEST(TransportCodec, KeyText) {
    TTransportCodec codec;
    try {
        // Forty hexadecimal digits are 20 bytes, the 160 bits that the message names.
        codec.SetKey(std::string(40, 'a'));
        FAIL() << "no exception";
    } catch (const Error& e) {
        EXPECT_STREQ(
            e.what(),
            "Unsupported key size: 160 bit. Key size is required to be 128 bit, 192 bit, or 256 bit.");
    }
    EXPECT_FALSE(codec.IsActive());
    // Reading stops after 32 bytes, or at the first pair that is not hexadecimal.
    codec.SetKey(HexOf(kKey) + "ffff");
    EXPECT_EQ(RawPlain(kKey, codec.Encrypt("x")), CounterBytes(1) + "x");
    codec.SetKey(HexOf(std::string(16, '\x42')) + "zz00");
    // Reading stopped at "zz" with 16 bytes, a valid 128-bit key. The counter goes on to 2 because
    // setting a new key does not reset it.
    EXPECT_EQ(RawPlain(std::string(16, '\x42'), codec.Encrypt("x")), CounterBytes(2) + "x");
    EXPECT_THROW(codec.SetKey("abc"), Error);
}

TEST(HubTransport, CounterWrapsAndRises) {
    // EncryptHubText raises the counter before it writes it into the line, so the highest value
    // wraps to 0 and the line carries 0.
    uint32_t counter = 0xFFFFFFFF;
    std::string text = "reply";
    ASSERT_TRUE(EncryptHubText(kKey, counter, text));
    EXPECT_EQ(counter, 0u);
    EXPECT_EQ(RawPlain(kKey, text), CounterBytes(0) + "reply");

    counter = 3;
    EXPECT_EQ(DecryptHubText(kKey, RawLine(kKey, CounterBytes(10) + "ROLL"), counter), "ROLL");
    EXPECT_EQ(counter, 10u);
    text = "OK";
    ASSERT_TRUE(EncryptHubText(kKey, counter, text));
    EXPECT_EQ(RawPlain(kKey, text), CounterBytes(11) + "OK");
    // A lower counter is read too, but the caller's counter never goes down: it stays at 11.
    EXPECT_EQ(DecryptHubText(kKey, RawLine(kKey, CounterBytes(2) + "x"), counter), "x");
    EXPECT_EQ(counter, 11u);
}

TEST(HubTransport, NothingToEncryptOrNoKey) {
    uint32_t counter = 4;
    std::string text;
    EXPECT_FALSE(EncryptHubText(kKey, counter, text));
    text = "?CLIENTID";
    EXPECT_FALSE(EncryptHubText("", counter, text));
    // On failure both the text and the counter are left as they were, so the caller still holds
    // its plain text.
    EXPECT_EQ(text, "?CLIENTID");
    EXPECT_EQ(counter, 4u);
    EXPECT_EQ(DecryptHubText("", RawLine(kKey, CounterBytes(9) + "x"), counter), "");
    EXPECT_EQ(DecryptHubText(kKey, "", counter), "");
    EXPECT_EQ(DecryptHubText(kOtherKey, RawLine(kKey, CounterBytes(9) + "x"), counter), "");
    EXPECT_EQ(DecryptHubText(kKey, RawLine(kKey, "ab"), counter), ""); // no room for a counter
    EXPECT_EQ(counter, 4u);
}

TEST(HubTransport, ToleratesCharactersOutsideTheAlphabet) {
    uint32_t counter = 0;
    std::string line = RawLine(kKey, CounterBytes(1) + "text");
    line.insert(4, "\r\n*");
    EXPECT_EQ(DecryptHubText(kKey, line, counter), "text");
}

// Both ends agree on a key from one exchange and read each other's lines.
TEST(HubTransport, HubAndClientTalk) {
    TOpenSSLDiffieHellman client;
    ASSERT_TRUE(client.GenerateParameters());
    TOpenSSLDiffieHellman hub;
    // The hub generates no parameters of its own: it takes the client's prime and generator, and
    // its public key is read after ComputeSharedSecret.
    hub.SetPrime(client.GetPrime());
    hub.SetGenerator(client.GetGenerator());
    hub.SetPeerPublicKey(client.GetPublicKey());
    ASSERT_TRUE(hub.ComputeSharedSecret());
    client.SetPeerPublicKey(hub.GetPublicKey());
    ASSERT_TRUE(client.ComputeSharedSecret());

    const std::string hubKey = DeriveTransportKey(hub.GetSharedSecret());
    TTransportCodec codec;
    // The codec gets the key as hexadecimal text and the hub as raw bytes; both stand for the same
    // 32 bytes if the secrets agree.
    codec.SetKey(DeriveTransportKeyText(client.GetSharedSecret()));
    uint32_t hubCounter = 0;

    const std::string request = codec.Encrypt("SID 3 PLAYERID 7 ROLL;");
    EXPECT_EQ(DecryptHubText(hubKey, request, hubCounter), "SID 3 PLAYERID 7 ROLL;");
    EXPECT_EQ(hubCounter, 1u);
    std::string reply = "SID 3 PLAYERID 7 ROLL 4 2;";
    // The text is replaced by its encrypted line in place. The hub's counter was raised to 1 by
    // the request, so the reply carries 2.
    ASSERT_TRUE(EncryptHubText(hubKey, hubCounter, reply));
    EXPECT_EQ(codec.Decrypt(reply), "SID 3 PLAYERID 7 ROLL 4 2;");
    EXPECT_EQ(codec.GetCounter(), 2u);

    const std::string big(200000, 'z');
    // A copy is encrypted because the call overwrites it, and the original is needed for the
    // comparison.
    std::string bigLine = big;
    ASSERT_TRUE(EncryptHubText(hubKey, hubCounter, bigLine));
    EXPECT_EQ(codec.Decrypt(bigLine), big);
}

TEST(TransportLine, LowLevelForm) {
    const std::string line = EncodeTransportLine(kKey, 0x04030201, "abc");
    std::optional<TTransportPlain> plain = DecodeTransportLine(kKey, line);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->Counter, 0x04030201u);
    EXPECT_EQ(plain->Text, "abc");
    // The literal is split because a hexadecimal escape takes every hex digit that follows:
    // unsplit, "abc" would become part of \x04.
    EXPECT_EQ(RawPlain(kKey, line), "\x01\x02\x03\x04"
                                    "abc");
    // A key of the wrong size throws when encoding but gives an empty optional when decoding.
    EXPECT_THROW(EncodeTransportLine("short", 1, "abc"), Error);
    EXPECT_FALSE(DecodeTransportLine("short", line));
}

} // namespace
} // namespace tolvane
