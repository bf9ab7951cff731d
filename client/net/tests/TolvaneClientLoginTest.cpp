// Login to a remote server over a fake transport: the server's key first, pinned per host and port, the
// key exchange it signs, then the login and the game processor over the encrypted line.

#include "client/net/tests/ClientTestSupport.h"

#include "base/Format.h"
#include "protocol/OpenSSLSignature.h"
#include "settings/AppSettings.h"
#include "settings/SettingsStore.h"

#include <filesystem>
#include <fstream>
#include <functional>

namespace tolvane {
namespace {

using namespace tolvane::testing;

constexpr const char* kMITM = "Error: Verification of server authenticity failed. This might be caused by a "
                              "man-in-the-middle attack.\r\n\r\nConnection failed.";
constexpr const char* kUseProcessor = "USE tolvanecp; ?CLIENTID;";

std::string AuthError(const std::string& host) {
    return "Error: Connection to server " + host + " failed: Authentication error.";
}

// The body of a PEM text: Base64 of its DER.
std::string DerBase64(const std::string& pem) {
    std::string body;
    size_t at = 0;
    while (at < pem.size()) {
        size_t end = pem.find('\n', at);
        if (end == std::string::npos) end = pem.size();
        const std::string line = pem.substr(at, end - at);
        if (line.rfind("-----", 0) != 0) body += line;
        at = end + 1;
    }
    return body;
}

class TServerKey {
public:
    TServerKey() { EXPECT_TRUE(key_.GenerateKey()); }
    std::string Pem() const { return key_.GetPublicKeyPEM(); }
    std::string PubKeyReply() const { return "PUBKEY " + DerBase64(Pem()) + ";"; }
    std::string EncryptReply(const std::string& value = "ABCDEF0123") const {
        return "ENCRYPT " + value + " " + key_.Sign(value) + ";";
    }
    std::string Sign(const std::string& text) const { return key_.Sign(text); }

private:
    TOpenSSLSignature key_;
};

class LoginTest : public TClientTest {
protected:
    void Connect(const std::string& host = "game.example", uint16_t port = 7777) {
        client.SetHost(host);
        client.SetPort(port);
        client.SetLogin("ann");
        client.Fake().Lines.clear();
        client.Fake().Encrypted.clear();
        client.Fake().Dropped = false;
        client.Connect();
        client.ConnectionStateChanged();
    }
    std::vector<std::string>& Lines() { return client.Fake().Lines; }
    std::string AuthQuery() {
        return Format("?AUTH PUBKEY %0:s USER ann;", {TCommandItem::QuoteToken(client.ClientPublicKey())});
    }
    // Up to the encrypted line, checked on the way.
    void ExchangeKeys(const TServerKey& server, bool firstUse = true) {
        Connect();
        ASSERT_EQ(Lines(), std::vector<std::string>{"?PUBKEY;"});
        client.ReceiveText(server.PubKeyReply());
        ASSERT_EQ(Lines().size(), 2u);
        ASSERT_EQ(Lines()[1].rfind("ENCRYPT DHE_ECDSA_WITH_AES_256_CBC_SHA256 ", 0), 0u) << Lines()[1];
        if (firstUse) {
            EXPECT_TRUE(client.GetServerKey().empty()) << "not pinned before the exchange is proved";
        }
        client.ReceiveText(server.EncryptReply());
        ASSERT_EQ(client.Fake().PeerKey, "ABCDEF0123");
        ASSERT_EQ(Lines().size(), 3u);
        EXPECT_EQ(Lines()[2], AuthQuery());
        EXPECT_EQ(client.Fake().Encrypted, (std::vector<bool>{false, false, true}))
            << "the server's key and the exchange in clear, the login encrypted";
        EXPECT_TRUE(sent.empty()) << "login lines are not commands of the windows";
    }

    TServerKey server;
};

TEST_F(LoginTest, KeyExchangeLineHasThreeHexValues) {
    Connect();
    client.ReceiveText(server.PubKeyReply());
    ASSERT_EQ(Lines().size(), 2u);
    TCommandItem item;
    item.ParseCommandText(Lines()[1]);
    ASSERT_TRUE(item.FirstCommand());
    EXPECT_EQ(item.GetParamCount(-1), 4);
    for (int32_t i = 2; i <= 4; ++i) {
        const std::string value = item.GetParam(i);
        EXPECT_FALSE(value.empty());
        EXPECT_EQ(value.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos) << value;
    }
}

TEST_F(LoginTest, RequiredAuthenticationSignsTheChallengeThenSelectsTheProcessor) {
    ExchangeKeys(server);
    EXPECT_EQ(client.GetServerKey(), server.Pem());
    client.ReceiveText(Format("AUTH ENABLED 1 PUBKEY %0:s AUTHKEY challenge-1 %1:s;",
                              {TCommandItem::QuoteToken(server.Pem()), server.Sign("challenge-1")}));
    ASSERT_EQ(Lines().size(), 4u);
    ASSERT_EQ(Lines()[3].rfind("AUTH \"", 0), 0u) << Lines()[3];
    EXPECT_TRUE(client.Fake().Encrypted[3]);
    const std::string signature = Lines()[3].substr(6, Lines()[3].size() - 8);
    TOpenSSLSignature clientKey;
    ASSERT_TRUE(clientKey.LoadPublicKey(client.ClientPublicKey()));
    EXPECT_TRUE(clientKey.Verify("challenge-1", signature));
    EXPECT_TRUE(sent.empty());

    client.ReceiveText("AUTH OK;");
    EXPECT_EQ(sent, std::vector<std::string>{kUseProcessor});
    EXPECT_FALSE(client.Fake().Dropped);
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(LoginTest, AuthenticationAnswers) {
    struct Case {
        const char* Name;
        std::string Reply;
        bool SelectsProcessor;
        bool Dropped;
        std::string Dialog;
    };
    TServerKey other;
    const std::string pem = TCommandItem::QuoteToken(server.Pem());
    const Case cases[] = {
        {"not required", "AUTH ENABLED 0 PUBKEY " + pem + ";", true, false, ""},
        {"not required, key first", "AUTH PUBKEY " + pem + " ENABLED false;", true, false, ""},
        {"required without a challenge waits", "AUTH ENABLED 1 PUBKEY " + pem + ";", false, false, ""},
        {"accepted, a challenge left unanswered",
         "AUTH ENABLED 1 PUBKEY " + pem + " AUTHKEY c1 " + server.Sign("c1") + " OK;", true, false, ""},
        {"challenge signed by another key",
         "AUTH ENABLED 1 PUBKEY " + pem + " AUTHKEY c1 " + other.Sign("c1") + ";", false, true, kMITM},
        {"another key in the answer", "AUTH ENABLED 0 PUBKEY " + TCommandItem::QuoteToken(other.Pem()) + ";",
         false, true, kMITM},
        {"waiting for the operator's approval, or disabled by the operator", "AUTH ERROR;", false, false,
         "Error: Connection to server game.example failed: Authentication error.\r\n\r\nThe server lets a "
         "client in only once its operator has approved the client's key, and not while the operator has "
         "disabled it: the first connection asks for that approval. This client's key may be waiting for "
         "approval or disabled: ask the server's operator to approve or enable it, then connect "
         "again.\r\n\r\n"
         "The request for approval has reached the server's operator with the login name \"ann\": tell the "
         "operator that name."},
        {"malformed flag", "AUTH ENABLED maybe;", false, true,
         "Error: Connection to server game.example closed: invalid login answer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        sent.clear();
        dialogs.clear();
        ExchangeKeys(server, false);
        client.ReceiveText(c.Reply);
        EXPECT_EQ(sent,
                  c.SelectsProcessor ? std::vector<std::string>{kUseProcessor} : std::vector<std::string>{});
        EXPECT_EQ(Lines().size(), c.SelectsProcessor ? 4u : 3u) << "no answer to the challenge";
        EXPECT_EQ(client.Fake().Dropped, c.Dropped);
        EXPECT_EQ(dialogs,
                  c.Dialog.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Dialog});
        EXPECT_EQ(client.GetServerKey(), server.Pem()) << "an answer never replaces the pinned key";
        // Each case a new connection with a new key exchange.
        client.RegisterReplyHandlers();
    }
}

// A refused client that sent no login name is told to set one before asking for the approval: the operator
// sees the waiting clients by their names only. One that sent a name is told that its request reached the
// operator with it.
TEST_F(LoginTest, RefusalWithoutALoginNameSuggestsSettingIt) {
    const std::string refusal = "Error: " + Format(TTolvaneClient::kLoginRefused, {"game.example"});
    const std::pair<const char*, std::string> cases[] = {
        {"ann", refusal +
                    "\r\n\r\nThe request for approval has reached the server's operator with the login name "
                    "\"ann\": tell the operator that name."},
        {"", refusal + TTolvaneClient::kLoginRefusedWithoutName}};
    for (const auto& [login, shown] : cases) {
        dialogs.clear();
        ExchangeKeys(server, false);
        client.SetLogin(login);
        client.ReceiveText("AUTH ERROR;");
        EXPECT_EQ(dialogs, std::vector<std::string>{shown}) << login;
        client.RegisterReplyHandlers();
    }
    EXPECT_NE(std::string(TTolvaneClient::kLoginRefusedWithoutName).find("\"Tools \xE2\x9E\x9C Options\""),
              std::string::npos);
    // Named as the options name it: a login name, which need not be an e-mail address.
    EXPECT_NE(std::string(TTolvaneClient::kLoginRefusedWithoutName).find("a login name under \"Remote login\""),
              std::string::npos);
}

// What would leave the line in clear or trust a stranger's key breaks the login off.
TEST_F(LoginTest, UnsafeTurnsEndTheConnection) {
    struct Case {
        const char* Name;
        std::vector<std::string> Replies;
        std::string Dialog;
    };
    TServerKey other;
    const Case cases[] = {
        {"no key offered", {"PUBKEY;"}, AuthError("game.example")},
        {"a key that is no key", {"PUBKEY bm90IGEga2V5;"}, AuthError("game.example")},
        {"refused encryption",
         {server.PubKeyReply(), "ERROR ENCRYPT \"Crytography services not available.\";"},
         AuthError("game.example")},
        {"refused encryption before any key",
         {"ERROR ENCRYPT \"Crytography services not available.\";"},
         AuthError("game.example")},
        {"exchange signed by another key", {server.PubKeyReply(), other.EncryptReply()}, kMITM},
        {"injected answer in clear", {"AUTH ENABLED 0;"}, AuthError("game.example")},
        {"exchange before any key", {server.EncryptReply()}, AuthError("game.example")},
        {"the game answered in clear", {"ECHO INIT_DONE;"}, AuthError("game.example")},
        {"the game answered in clear after the key",
         {server.PubKeyReply(), "SESSIONLIST 4 North 1 2026-01-02T03:04:05Z;"},
         AuthError("game.example")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        client.RegisterReplyHandlers();
        sent.clear();
        dialogs.clear();
        Connect();
        for (const std::string& reply : c.Replies)
            client.ReceiveText(reply);
        EXPECT_TRUE(client.Fake().Dropped);
        EXPECT_EQ(dialogs, std::vector<std::string>{c.Dialog});
        EXPECT_TRUE(sent.empty()) << "no processor selected";
        for (const std::string& line : Lines())
            EXPECT_EQ(line.find("?AUTH"), std::string::npos) << "no login in clear or to a stranger";
        EXPECT_TRUE(client.GetServerKey().empty());
    }
}

// Without the crypto library the client has no key to offer: a server that needs no login lets it play,
// one that sends a challenge is left.
TEST_F(LoginTest, WithoutTheCryptoLibrary) {
    struct Case {
        const char* Name;
        std::string Reply;
        bool SelectsProcessor;
        std::string Dialog;
    };
    const std::string pem = TCommandItem::QuoteToken(server.Pem());
    const Case cases[] = {
        {"login not required", "AUTH ENABLED 0 PUBKEY " + pem + ";", true, ""},
        {"login required", "AUTH ENABLED 1 PUBKEY " + pem + " AUTHKEY c1 " + server.Sign("c1") + ";", false,
         "Error: Connection to server game.example failed: The server requires authentication, but "
         "libcrypto3.dll couldn't be found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        client.RegisterReplyHandlers();
        client.Fake().CryptoAvailable = false;
        sent.clear();
        dialogs.clear();
        ExchangeKeys(server, false);
        EXPECT_EQ(Lines().back(), "?AUTH PUBKEY \"\" USER ann;") << "asked with an empty key";
        client.ReceiveText(c.Reply);
        EXPECT_EQ(sent,
                  c.SelectsProcessor ? std::vector<std::string>{kUseProcessor} : std::vector<std::string>{});
        EXPECT_EQ(Lines().size(), c.SelectsProcessor ? 4u : 3u) << "no answer to the challenge";
        EXPECT_EQ(client.Fake().Dropped, !c.SelectsProcessor);
        EXPECT_EQ(dialogs,
                  c.Dialog.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Dialog});
    }
}

TEST_F(LoginTest, ClientKeyWithoutTheCryptoLibrary) {
    client.Fake().CryptoAvailable = false;
    EXPECT_EQ(client.ClientPublicKey(), "");
    EXPECT_EQ(TAppSettings().ReadStringDefault("ClientKey", ""), "") << "no key made, none written";

    client.Fake().CryptoAvailable = true;
    const std::string key = client.ClientPublicKey();
    ASSERT_FALSE(key.empty());
    const std::string stored = TAppSettings().ReadString("ClientKey");
    client.Fake().CryptoAvailable = false;
    EXPECT_EQ(client.ClientPublicKey(), key) << "a key already held stays the client's key";
    EXPECT_EQ(TAppSettings().ReadString("ClientKey"), stored);
}

// A key offered again, or an exchange that comes after the line is encrypted, changes nothing of the
// login under way.
TEST_F(LoginTest, RepeatedKeyAndLateExchangeAreIgnored) {
    struct Case {
        const char* Name;
        bool Encrypted; // the reply comes after the key exchange
        std::string Reply;
    };
    TServerKey other;
    const Case cases[] = {
        {"the same key again", false, server.PubKeyReply()},
        {"another key", false, other.PubKeyReply()},
        {"a key once encrypted", true, other.PubKeyReply()},
        {"an exchange once encrypted", true, server.EncryptReply("FEDCBA9876")},
        {"a stranger's exchange once encrypted", true, other.EncryptReply("FEDCBA9876")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        client.RegisterReplyHandlers();
        dialogs.clear();
        Connect();
        client.ReceiveText(server.PubKeyReply());
        if (c.Encrypted) client.ReceiveText(server.EncryptReply());
        const std::vector<std::string> before = Lines();
        client.ReceiveText(c.Reply);
        EXPECT_EQ(Lines(), before) << "nothing sent";
        EXPECT_FALSE(client.Fake().Dropped);
        EXPECT_TRUE(dialogs.empty());
        if (!c.Encrypted) {
            // The exchange is still checked against the key offered first.
            client.ReceiveText(server.EncryptReply());
            EXPECT_FALSE(client.Fake().Dropped);
            EXPECT_EQ(Lines().back(), AuthQuery());
        }
        EXPECT_EQ(client.Fake().PeerKey, "ABCDEF0123");
        EXPECT_EQ(client.GetServerKey(), server.Pem());
    }
}

// Once the login failed, neither the rest of that batch nor anything later from the peer is applied.
TEST_F(LoginTest, FailedLoginTakesNothingMoreFromThePeer) {
    struct Case {
        const char* Name;
        bool Encrypted; // the failing reply comes after the key exchange
        std::string Failing;
    };
    TServerKey other;
    const Case cases[] = {
        {"no key offered", false, "PUBKEY;"},
        {"exchange signed by another key", false, server.PubKeyReply() + other.EncryptReply()},
        {"malformed flag", true, "AUTH ENABLED maybe;"},
        {"another key in the answer", true,
         "AUTH ENABLED 0 PUBKEY " + TCommandItem::QuoteToken(other.Pem()) + ";"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        client.RegisterReplyHandlers();
        Connect();
        if (c.Encrypted) {
            client.ReceiveText(server.PubKeyReply());
            client.ReceiveText(server.EncryptReply());
        }
        client.DoSetSessionExists(9, true);
        client.FlushGameEvents();
        sent.clear();
        client.ReceiveText(c.Failing + "SESSIONLIST 4 North 1 2026-01-02T03:04:05Z;");
        ASSERT_TRUE(client.Fake().Dropped);
        const std::vector<std::string> lines = Lines();
        const std::vector<std::string> shown = dialogs;
        client.ReceiveText("SESSIONLIST 6 South 0 2026-01-02T03:04:05Z;AUTH ENABLED 0;" +
                           server.EncryptReply());
        EXPECT_FALSE(client.HasSession(4)) << "the rest of the batch";
        EXPECT_FALSE(client.HasSession(6)) << "a later line";
        EXPECT_TRUE(client.HasSession(9)) << "the session list stays as it was";
        EXPECT_EQ(Lines(), lines) << "nothing answered";
        EXPECT_EQ(dialogs, shown) << "one failure, one dialog at most";
        EXPECT_TRUE(sent.empty());
    }
}

// The exchange's signature covers its own value only: what follows it on its clear line could have been
// added by anyone on the way, and is not taken.
TEST_F(LoginTest, CommandsAfterTheExchangeOnItsClearLineAreNotTaken) {
    client.RegisterReplyHandlers();
    Connect();
    client.ReceiveText(server.PubKeyReply());
    client.ReceiveText(server.EncryptReply() +
                       "AUTH ENABLED 0;SESSIONLIST 4 North 1 2026-01-02T03:04:05Z;ECHO INIT_DONE;");
    ASSERT_EQ(Lines().size(), 3u);
    EXPECT_EQ(Lines()[2], AuthQuery()) << "the exchange itself is taken";
    EXPECT_TRUE(sent.empty()) << "no processor chosen without the login";
    EXPECT_FALSE(client.HasSession(4));
    EXPECT_FALSE(client.Fake().Dropped);

    client.ReceiveText("AUTH ENABLED 0;SESSIONLIST 4 North 1 2026-01-02T03:04:05Z;");
    EXPECT_EQ(sent, (std::vector<std::string>{kUseProcessor, "SID 4 ?QINFO;"}))
        << "the same over the encrypted line";
    EXPECT_TRUE(client.HasSession(4));
}

// Over the encrypted line the server closes the connection on CLOSE; one that stalls has a few seconds.
TEST_F(LoginTest, DisconnectAsksTheServerAndEndsTheConnectionAfterAWhile) {
    ExchangeKeys(server);
    client.Disconnect();
    EXPECT_EQ(Lines().back(), "CLOSE;");
    EXPECT_TRUE(client.Fake().Encrypted.back());
    EXPECT_FALSE(client.Fake().Dropped) << "not at once: the server closes it";
    EXPECT_EQ(client.Fake().EndTimes, std::vector<std::chrono::milliseconds>{TTolvaneClient::kCloseWait});
}

TEST_F(LoginTest, FirstUsePinsTheKeyPerHostAndPort) {
    ExchangeKeys(server);
    ASSERT_EQ(client.GetKnownServerCount(), 2);
    EXPECT_EQ(client.GetKnownServerHost(1), "game.example");
    EXPECT_EQ(client.GetKnownServerKey(1), server.Pem());

    // The same host and port with another key: refused before any key exchange.
    TServerKey impostor;
    client.RegisterReplyHandlers();
    Connect();
    EXPECT_EQ(client.GetServerKey(), server.Pem()) << "taken from the known servers";
    client.ReceiveText(impostor.PubKeyReply());
    EXPECT_EQ(Lines(), std::vector<std::string>{"?PUBKEY;"});
    EXPECT_TRUE(client.Fake().Dropped);
    EXPECT_EQ(dialogs, std::vector<std::string>{kMITM});
    EXPECT_EQ(client.GetKnownServerKey(1), server.Pem());

    // Another port of that host is another server: its key is its own.
    client.RegisterReplyHandlers();
    dialogs.clear();
    Connect("game.example", 7778);
    EXPECT_TRUE(client.GetServerKey().empty()) << "another server's pin is never used";
    client.ReceiveText(impostor.PubKeyReply());
    client.ReceiveText(impostor.EncryptReply());
    EXPECT_FALSE(client.Fake().Dropped);
    EXPECT_EQ(client.GetServerKey(), impostor.Pem());
    EXPECT_EQ(client.GetKnownServerKey(1), server.Pem());
    EXPECT_EQ(client.GetKnownServerKey(2), impostor.Pem());

    // The pinned server itself is welcome again.
    client.RegisterReplyHandlers();
    Connect();
    client.ReceiveText(server.PubKeyReply());
    client.ReceiveText(server.EncryptReply());
    EXPECT_FALSE(client.Fake().Dropped);
    EXPECT_EQ(Lines().back(), AuthQuery());

    // Another host on that port knows no pin either.
    client.RegisterReplyHandlers();
    Connect("other.example", 7777);
    EXPECT_TRUE(client.GetServerKey().empty()) << "another host's pin is never used";
}

TEST_F(LoginTest, StoredClientKeyGivesTheSameKeyInEveryRun) {
    const std::string first = client.ClientPublicKey();
    ASSERT_FALSE(first.empty());
    const std::string stored = TAppSettings().ReadString("ClientKey");
    EXPECT_EQ(stored.find('\n'), std::string::npos);
    EXPECT_NE(stored.find("\\n"), std::string::npos);

    TFakeTransportClient nextRun(queue);
    nextRun.RegisterReplyHandlers();
    EXPECT_EQ(nextRun.ClientPublicKey(), first);
    EXPECT_EQ(TAppSettings().ReadString("ClientKey"), stored) << "nothing written again";
}

// A stored identity that cannot be read, or a settings file that would not keep a new one, ends the
// login with a dialog; nothing is written, so the identity is the user's to repair.
TEST_F(LoginTest, UnreadableClientKeyIsKeptAndNoLoginIsSent) {
    const std::string file = SettingsUserFile(TAppSettings().GetAppName());
    const std::string section = "[" + SettingsSection(TAppSettings().GetAppName()) + "]\n";
    struct TCase {
        const char* Name;
        std::function<void()> Store;
    };
    const TCase cases[] = {
        {"no key",
         [] { TAppSettings().WriteString("ClientKey", "-----BEGIN EC PRIVATE KEY-----\\ngarbage\\n"); }},
        {"a value of no known form",
         [&] { std::ofstream(file, std::ios::trunc) << section << "ClientKey=binary:zz\n"; }},
        {"a settings file that cannot be read",
         [&] {
             std::filesystem::remove(file);
             std::filesystem::create_directories(file);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(file);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        c.Store();
        const auto stored = [&] {
            if (std::filesystem::is_directory(file)) return std::string("(a folder)");
            std::ifstream in(file);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string before = stored();
        TFakeTransportClient fresh(queue);
        fresh.RegisterReplyHandlers();
        std::vector<std::string> shown;
        fresh.OnErrorDialog = [&](const std::string&, const std::string& text) { shown.push_back(text); };
        fresh.SetHost("game.example");
        fresh.SetPort(7777);
        fresh.Connect();
        fresh.ConnectionStateChanged();
        fresh.ReceiveText(server.PubKeyReply());
        fresh.ReceiveText(server.EncryptReply());
        ASSERT_EQ(fresh.Fake().Lines.size(), 2u) << "no login request";
        EXPECT_TRUE(fresh.Fake().Dropped);
        EXPECT_EQ(shown,
                  std::vector<std::string>{
                      "Connection to server game.example failed: The stored client key cannot be read."});
        EXPECT_EQ(stored(), before) << "nothing written";
        EXPECT_TRUE(fresh.ClientPublicKey().empty()) << "and no key made for a later try";
    }
    std::filesystem::remove_all(file);
    for (const std::string& line : log)
        EXPECT_EQ(line.find("PRIVATE"), std::string::npos) << "the key is never logged";
}

// Local play has no key exchange: a refusal of encryption changes nothing there.
TEST_F(LoginTest, LocalPlayGoesOnWithoutEncryption) {
    client.SetPort(0);
    client.ReceiveText("ERROR ENCRYPT \"Crytography services not available.\";");
    EXPECT_EQ(sent, std::vector<std::string>{kUseProcessor});
    EXPECT_FALSE(client.Fake().Dropped);
}

} // namespace
} // namespace tolvane
