// Key exchange, encrypted lines and whole logins through the hub library's exports, as a host drives it.

#include "HubHost.h"
#include "ScriptedClient.h"
#include "UserApproval.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace tolvane::testing {
namespace {

using Texts = std::vector<std::string>;
using ::testing::MatchesRegex;

constexpr TClientID kClient = 7;

// Joins the scripted client, which plays the client's side of the exchange and the login, to a hub
// reached through its exports.
class HubEncryptionTest : public HubTest {
protected:
    // The client's line through the exports: each Receive takes the client's next text.
    TLineChannel Line(TClientID clientID) {
        // The position is shared because the returned function outlives this call and must
        // remember how far it has read. It starts behind the texts already received, so earlier
        // replies are not taken for new ones.
        auto next = std::make_shared<size_t>(host_.Texts(clientID).size());
        return {[this, clientID](const std::string& line) { Send(clientID, line); },
                [this, clientID, next]() -> std::optional<std::string> {
                    const Texts texts = host_.WaitTexts(clientID, *next + 1);
                    // Fewer texts than asked for means the wait ran out. The client then gets no
                    // line instead of a read past the end.
                    if (texts.size() <= *next) return std::nullopt;
                    return texts[(*next)++];
                }};
    }

    // Where a start line puts the database. Local play keeps it one folder deeper, in HUBCP.
    std::string Database() const { return dataHome_ + "/hubcp.db"; }

    // Stands in for the person who approves a new user: it works on the database file directly,
    // next to the running hub.
    std::function<void(const std::string&)> Approver() const {
        return [this](const std::string& pem) { EXPECT_EQ(ApproveUser(Database(), pem), 1); };
    }

    // A client of a hub without authentication that has agreed a key.
    void StartEncrypted(TScriptedClient& client, int threads = 1) {
        // Authentication is off, so encrypted commands can be tested without a login.
        StartServer(threads, false);
        Connect(kClient);
        // The server key has to come first, since the client checks the signature in the ENCRYPT
        // reply against it. A failed ASSERT leaves this helper alone, and the calling test goes
        // on.
        ASSERT_TRUE(client.AcceptPubKeyReply(Ask(kClient, "?PUBKEY").at(0)));
        ASSERT_TRUE(client.AcceptEncryptReply(Ask(kClient, client.EncryptLine()).at(0))) << client.Error();
    }

    // Sends a text encrypted and gives back the decrypted answers.
    Texts AskSealed(TScriptedClient& client, const std::string& text, size_t count = 1) {
        Texts answers;
        // The count is the number of texts to wait for, not of commands in the line. Each text is
        // opened separately.
        for (const std::string& line : Ask(kClient, client.Seal(text), count))
            answers.push_back(client.Open(line));
        return answers;
    }
};

TEST_F(HubEncryptionTest, EncryptIsAnsweredInClearWithASignedValue) {
    StartServer(1, false);
    Connect(kClient);
    TScriptedClient client;
    ASSERT_TRUE(client.AcceptPubKeyReply(Ask(kClient, "?PUBKEY").at(0)));
    // The rest of the same line is answered in clear too.
    const Texts texts = Ask(kClient, client.EncryptLine() + "?CLIENTID", 2);
    ASSERT_EQ(texts.size(), 2u);
    // A value in hexadecimal, then its signature in base64.
    EXPECT_THAT(texts[0], MatchesRegex("ENCRYPT [0-9A-F]+ [A-Za-z0-9+/]+=*;"));
    EXPECT_EQ(texts[1], "CLIENTID 7;");
    // The client has its key from here on, so the next line can be sealed.
    EXPECT_TRUE(client.AcceptEncryptReply(texts[0])) << client.Error();
    EXPECT_EQ(AskSealed(client, "?CLIENTID"), Texts{"CLIENTID 7;"});
}

TEST_F(HubEncryptionTest, TheAlgorithmNameIsReadWithoutCase) {
    StartServer(1, false);
    Connect(kClient);
    TScriptedClient client;
    std::string line = client.EncryptLine();
    // "ENCRYPT", a space and the 33 characters of the algorithm name make 41. The numbers behind
    // them stay as they were.
    std::transform(line.begin(), line.begin() + 41, line.begin(), [](char c) { return AsciiLower(c); });
    ASSERT_EQ(line.substr(0, 41), "encrypt dhe_ecdsa_with_aes_256_cbc_sha256");
    EXPECT_THAT(Ask(kClient, line).at(0), MatchesRegex("ENCRYPT [0-9A-F]+ .+;"));
}

TEST_F(HubEncryptionTest, ExchangesTheHubRefuses) {
    StartServer(1, false);
    Connect(kClient);
    TScriptedClient client;
    const std::string line = client.EncryptLine(); // ENCRYPT algorithm value p g;
    // The closing semicolon is cut off first, or it would stick to the last word.
    const std::vector<std::string> words = SplitString(line.substr(0, line.size() - 1), ' ');
    ASSERT_EQ(words.size(), 5u);
    const std::string& value = words[2];
    const std::string& prime = words[3];
    const std::string unavailable = "ERROR ENCRYPT \"Crytography services not available.\";";
    // The first two cases name another algorithm or none. The others change one number of a valid
    // line: the generator, the prime or the client's value. A value of 01 would make the shared
    // secret 1 whatever the hub picks, and a value equal to the prime would make it 0.
    const struct {
        std::string Line, Reply;
    } cases[] = {
        {"ENCRYPT DHE_RSA_WITH_AES_128_CBC_SHA " + value + " " + prime + " 02",
         "ERROR \"Unsupported key exchange algorithm\";"},
        {"ENCRYPT", "ERROR \"Unsupported key exchange algorithm\";"},
        {"ENCRYPT DHE_ECDSA_WITH_AES_256_CBC_SHA256 " + value + " " + prime + " 05", unavailable},
        {"ENCRYPT DHE_ECDSA_WITH_AES_256_CBC_SHA256 " + value + " 17 02", unavailable},
        {"ENCRYPT DHE_ECDSA_WITH_AES_256_CBC_SHA256 01 " + prime + " 02", unavailable},
        {"ENCRYPT DHE_ECDSA_WITH_AES_256_CBC_SHA256 " + prime + " " + prime + " 02", unavailable},
    };
    // The cases share one connection, so a refused exchange that left a key behind would show in
    // the next case, whose clear line would get no answer.
    for (const auto& c : cases)
        EXPECT_EQ(Ask(kClient, c.Line), Texts{c.Reply}) << c.Line;
    EXPECT_EQ(Ask(kClient, "?CLIENTID"), Texts{"CLIENTID 7;"}) << "the line stays in clear";
}

TEST_F(HubEncryptionTest, ASecondExchangeIsRefusedAndTheKeyStays) {
    TScriptedClient client;
    StartEncrypted(client);
    // The line comes from a fresh client with its own value but is sealed with the first client's
    // key, so it gets as far as the exchange and is refused there.
    EXPECT_EQ(AskSealed(client, TScriptedClient().EncryptLine()),
              Texts{"ERROR ENCRYPT \"Crytography services not available.\";"});
    EXPECT_EQ(AskSealed(client, "?CLIENTID"), Texts{"CLIENTID 7;"});
}

TEST_F(HubEncryptionTest, AfterTheExchangeALineInClearIsDropped) {
    TScriptedClient client;
    StartEncrypted(client);
    // Counts the replies of the exchange, so that later texts can be told from them.
    const size_t before = host_.Texts(kClient).size();
    // Sent without waiting, because no answer is expected to either clear line.
    Send(kClient, "?CLIENTID");
    Send(kClient, "FWIW;not base64 at all");
    Send(kClient, client.Seal("TAG z;?CLIENTID"));
    // One worker, first in first out: the sealed line's answer comes after whatever the clear lines caused.
    const Texts texts = host_.WaitTexts(kClient, before + 1);
    ASSERT_EQ(texts.size(), before + 1);
    EXPECT_EQ(client.Open(texts.back()), "TAG z;CLIENTID 7;");
}

TEST_F(HubEncryptionTest, TheSameLineTwiceIsAnsweredOnce) {
    TScriptedClient client;
    StartEncrypted(client);
    // Sealed once and sent twice: both copies carry the same counter. Sealing the text again would
    // give a new counter and a valid second line.
    const std::string line = client.Seal("?CLIENTID");
    const size_t before = host_.Texts(kClient).size();
    Send(kClient, line);
    Send(kClient, line);
    Send(kClient, client.Seal("TAG z;?CLIENTID"));
    const Texts texts = host_.WaitTexts(kClient, before + 2);
    // Two answers for three lines. The tag in the last one shows that the missing answer belongs
    // to the repeated line.
    ASSERT_EQ(texts.size(), before + 2);
    EXPECT_EQ(client.Open(texts[before]), "CLIENTID 7;");
    EXPECT_EQ(client.Open(texts[before + 1]), "TAG z;CLIENTID 7;");
}

TEST_F(HubEncryptionTest, CountersFollowTheHighestSeenInBothDirections) {
    TScriptedClient client;
    StartEncrypted(client);
    // With the key in hand the test picks the counters itself instead of leaving them to the
    // client.
    const std::string key = client.TransportKey();
    ASSERT_EQ(key.size(), 32u);
    auto counterOf = [&](const std::string& line) {
        const std::optional<TTransportPlain> plain = DecodeTransportLine(key, line);
        EXPECT_TRUE(plain) << line;
        return plain ? plain->Counter : 0u;
    };
    // A line the hub sends on its own before any encrypted line of the client.
    EXPECT_EQ(Ask(0, "SENDTO 7 hello"), Texts{"SENDTO 7;"});
    // The third text: the replies to ?PUBKEY and ENCRYPT came before it.
    const std::string from = host_.WaitTexts(kClient, 3).back();
    EXPECT_EQ(counterOf(from), 1u);
    EXPECT_EQ(DecodeTransportLine(key, from)->Text, "FROM 0 hello;");

    // The hub has sent 1 and now sees 10, the highest so far, so it answers with 11.
    EXPECT_EQ(counterOf(Ask(kClient, EncodeTransportLine(key, 10, "?CLIENTID")).at(0)), 11u);
    // 2 was not used before and is still accepted, though it comes late. The highest counter is
    // the hub's own 11, so the answer carries 12.
    EXPECT_EQ(counterOf(Ask(kClient, EncodeTransportLine(key, 2, "?CLIENTID")).at(0)), 12u)
        << "a late line does not lower the counter";
}

TEST_F(HubEncryptionTest, PipelinedLinesOfOneClientAreAllAnswered) {
    constexpr int kLines = 50;
    // Four workers may finish the lines in any order, which is why the answers are compared as
    // sets.
    StartServer(4, true);
    Connect(kClient);
    TScriptedClient client;
    TLineChannel line = Line(kClient);
    ASSERT_TRUE(client.EncryptThenLogin(line, Approver())) << client.Error();
    const size_t before = host_.Texts(kClient).size();
    for (int i = 0; i < kLines; ++i)
        Send(kClient, client.Seal("TAG " + std::to_string(i) + ";?CLIENTID"));
    const Texts texts = host_.WaitTexts(kClient, before + kLines);
    // The number is checked before the texts go into a set, which would hide a repeated answer.
    ASSERT_EQ(texts.size(), before + kLines);
    std::set<std::string> answers;
    for (size_t i = before; i < texts.size(); ++i)
        answers.insert(client.Open(texts[i]));
    std::set<std::string> expected;
    for (int i = 0; i < kLines; ++i)
        expected.insert("TAG " + std::to_string(i) + ";CLIENTID 7;");
    EXPECT_EQ(answers, expected);
}

// The order of the login and the exchange that the protocol was first described with: login in clear.
TEST_F(HubEncryptionTest, LoginThenEncrypt) {
    // Authentication is on, so the ?VERSION below is answered only if the login succeeded.
    StartServer(2, true);
    Connect(kClient);
    TScriptedClient client;
    TLineChannel line = Line(kClient);
    ASSERT_TRUE(client.Login(line, Approver())) << client.Error();
    EXPECT_EQ(client.Ask(line, "?VERSION"), "VERSION HUBCP 0.14.0.0;") << "logged in, in clear";
    // A reply that never came turns into an empty text, which the client refuses with an error.
    ASSERT_TRUE(client.AcceptEncryptReply(client.Ask(line, client.EncryptLine()).value_or("")))
        << client.Error();
    EXPECT_EQ(client.Ask(line, "?CLIENTID"), "CLIENTID 7;");
    EXPECT_TRUE(client.IsEncrypting());
    // The answer in clear would be "CLIENTID 7;" with its space, while an encrypted line contains
    // none.
    EXPECT_EQ(host_.Texts(kClient).back().find(' '), std::string::npos) << "the answer travelled encrypted";
}

// This project's client: the exchange first, checked against the server key, then the login encrypted.
TEST_F(HubEncryptionTest, EncryptThenLogin) {
    StartServer(2, true);
    Connect(kClient);
    TScriptedClient client;
    TLineChannel line = Line(kClient);
    ASSERT_TRUE(client.EncryptThenLogin(line, Approver())) << client.Error();
    EXPECT_EQ(client.Ask(line, "?CLIENTID"), "CLIENTID 7;");
    const Texts texts = host_.Texts(kClient);
    // Guards the index below and makes sure that there are encrypted texts for the loop to check.
    ASSERT_GE(texts.size(), 6u);
    // ?PUBKEY and ENCRYPT in clear; from then on nothing readable.
    EXPECT_EQ(texts[1].rfind("ENCRYPT ", 0), 0u);
    // Commands in clear end in a semicolon, so a text without spaces and semicolons was not sent
    // in clear.
    for (size_t i = 2; i < texts.size(); ++i)
        EXPECT_EQ(texts[i].find_first_of(" ;"), std::string::npos) << texts[i];
}

TEST_F(HubEncryptionTest, LocalPlayKeepsItsUsersDatabaseInTheDefaultFolder) {
    // No start line: the game processor's start line is the first INIT the hub accepts.
    Connect(1);
    Use(1, "testcp");
    struct stat info {};
    ASSERT_EQ(stat((dataHome_ + "/HUBCP/hubcp.db").c_str(), &info), 0);
    // Reading and writing for the owner and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The hub has a server key in local play too, although no start line was given.
    EXPECT_THAT(Ask(1, "?PUBKEY").at(0), MatchesRegex("PUBKEY [A-Za-z0-9+/]+=*;"));
}

TEST_F(HubEncryptionTest, AClientThatTrustsAnotherKeyRefusesTheExchange) {
    StartServer(1, true);
    Connect(kClient);
    TScriptedClient client;
    TOpenSSLSignature impostor;
    ASSERT_TRUE(impostor.GenerateKey());
    // The client is told to expect a key the hub does not own. The hub signs its value with its
    // own key, so the check fails and the login is never reached.
    client.TrustServerKey(impostor.GetPublicKeyPEM());
    TLineChannel line = Line(kClient);
    EXPECT_FALSE(client.EncryptThenLogin(line, Approver()));
    EXPECT_EQ(client.Error(), "the server's value is not signed by its key");
}

} // namespace
} // namespace tolvane::testing
