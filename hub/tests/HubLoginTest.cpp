// The login commands on a hub object of the test's own, whose clock and random source the test sets.

#include "HubHost.h"
#include "ScriptedClient.h"
#include "UserApproval.h"
#include "hub/HubCP.h"
#include "hub/HubSecurity.h"
#include "protocol/Base64.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tolvane::testing {
namespace {

using Texts = std::vector<std::string>;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const TDateTime kStart = EncodeDateTime(2024, 3, 1, 12, 0, 0);

TDateTime Seconds(double seconds) {
    return seconds / 86400.0;
}

// The challenge of an AUTH reply; empty when it has none.
std::string ChallengeOf(const std::string& reply) {
    const size_t start = reply.find(" AUTHKEY {");
    const size_t end = reply.find('}', start);
    return start == std::string::npos || end == std::string::npos ? ""
                                                                  : reply.substr(start + 9, end - start - 8);
}

// Where a worker waits while the test holds it closed; it counts the workers that came.
class TGate {
public:
    explicit TGate(bool open) : open_(open) {}
    void Pass() {
        std::unique_lock lock(mutex_);
        ++passes_;
        changed_.notify_all();
        changed_.wait_for(lock, TRecordingHost::kTimeout, [this] { return open_; });
    }
    bool WaitPasses(int32_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, TRecordingHost::kTimeout, [&] { return passes_ >= count; });
    }
    int32_t Passes() {
        std::lock_guard lock(mutex_);
        return passes_;
    }
    void Set(bool open) {
        std::lock_guard lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int32_t passes_ = 0;
    bool open_;
};

// A hub whose key preparation waits until the test opens the gate.
class TGatedHub : public THubCP {
public:
    ~TGatedHub() override {
        gate_.Set(true);
        ShutdownPool();
    }
    bool EnsureServerKey() override {
        gate_.Pass();
        return THubCP::EnsureServerKey();
    }
    bool WaitEntered() { return gate_.WaitPasses(1); }
    void Open() { gate_.Set(true); }

private:
    TGate gate_{false};
};

// A hub whose users database lookups pass a gate: counted, and held while the test closes it.
class TLookupHub : public THubCP {
public:
    ~TLookupHub() override {
        Lookups.Set(true);
        ShutdownPool();
    }
    bool IsActiveUser(std::string_view pubKey) override {
        Lookups.Pass();
        return THubCP::IsActiveUser(pubKey);
    }

    TGate Lookups{true};
};

class HubLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = NewTempFolder("hublogin");
        ASSERT_FALSE(folder_.empty());
        setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        StartHub();
    }

    void TearDown() override {
        hub_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    void StartHub(std::unique_ptr<THubCP> hub = std::make_unique<THubCP>()) {
        hub_ = std::move(hub);
        hub_->RegisterCallback(hcSendText, &TRecordingHost::OnSend);
        hub_->RegisterCallback(hcCloseClient, &TRecordingHost::OnClose);
        hub_->RegisterCallback(hcLog, &TRecordingHost::OnLog);
        hub_->SetClock([this] { return now_.load(); });
    }

    std::string InitLine(bool requireAuth) const {
        return "INIT CP \"\" DATADIR \"" + folder_ + "\" REQUIREAUTH " + (requireAuth ? "1" : "0") + ";";
    }

    void Connect(TClientID clientID, const std::string& address = "127.0.0.1") const {
        hub_->RegisterClient(clientID, true);
        hub_->SetClientProperty(clientID, "", "IP", address);
    }

    Texts Ask(TClientID clientID, const std::string& line, size_t count = 1, uint32_t flags = 0) const {
        const size_t before = host_.Texts(clientID).size();
        hub_->AddRequest(clientID, line, flags);
        Texts texts = host_.WaitTexts(clientID, before + count);
        EXPECT_GE(texts.size(), before + count) << "no answer to " << line;
        texts.erase(texts.begin(),
                    texts.begin() + static_cast<std::ptrdiff_t>(std::min(before, texts.size())));
        return texts;
    }

    std::string AskOne(TClientID clientID, const std::string& line, uint32_t flags = 0) const {
        const Texts texts = Ask(clientID, line, 1, flags);
        return texts.empty() ? std::string() : texts.front();
    }

    std::string Database() const { return folder_ + "/hubcp.db"; }

    int64_t UserRows() const {
        SQLite::Database db(Database(), SQLite::OPEN_READONLY);
        return db.execAndGet("SELECT count(*) FROM user").getInt64();
    }

    TRecordingHost host_;
    std::string folder_;
    std::atomic<TDateTime> now_{kStart};
    std::unique_ptr<THubCP> hub_;
};

TEST_F(HubLoginTest, TheChallengeIsSignedAndHandedOutAgainForSixHundredSeconds) {
    hub_->SetRandomSource(std::make_shared<TScriptedRandom>(std::vector<uint32_t>{0x12, 0x34, 0xAB, 0xCD}));
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    Connect(3);
    TScriptedClient client;
    const std::string first = AskOne(3, client.AuthQueryLine());
    EXPECT_THAT(
        first,
        MatchesRegex(R"(AUTH ENABLED 1 PUBKEY \\[A-Za-z0-9+/=]+ AUTHKEY \{[0-9A-F-]+\} [A-Za-z0-9+/=]+;)"));
    EXPECT_EQ(ChallengeOf(first), "{1234ABCD-1234-4BCD-9234-ABCD1234ABCD}");
    EXPECT_TRUE(client.AnswerAuthReply(first)) << client.Error();

    // The random source now gives other bytes, so a new challenge would show.
    hub_->SetRandomSource(std::make_shared<TScriptedRandom>(std::vector<uint32_t>{0x00}));
    now_ = kStart + Seconds(600.999);
    EXPECT_EQ(ChallengeOf(AskOne(3, client.AuthQueryLine())), "{1234ABCD-1234-4BCD-9234-ABCD1234ABCD}");
    now_ = kStart + Seconds(601);
    const std::string renewed = ChallengeOf(AskOne(3, client.AuthQueryLine()));
    EXPECT_EQ(renewed, "{00000000-0000-4000-8000-000000000000}") << "reusing it did not renew its time";
    hub_->SetRandomSource(nullptr);
    now_ = kStart + Seconds(601 + 600);
    EXPECT_EQ(ChallengeOf(AskOne(3, client.AuthQueryLine())), renewed);
}

TEST_F(HubLoginTest, RequestsAfterTheStartLineWaitForTheServerKey) {
    auto gated = std::make_unique<TGatedHub>();
    TGatedHub& gate = *gated;
    StartHub(std::move(gated));
    Connect(3);
    hub_->AddRequest(0, InitLine(true).substr(0, InitLine(true).size() - 1) + " THREADS 4;", 0);
    ASSERT_TRUE(gate.WaitEntered());
    // Queued while the start line prepares the key: no other worker may answer it without the key.
    hub_->AddRequest(3, "?PUBKEY", 0);
    gate.Open();
    const Texts texts = host_.WaitTexts(3, 1);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_THAT(texts[0], MatchesRegex("PUBKEY [A-Za-z0-9+/]+=*;"));
}

TEST_F(HubLoginTest, AClockThatWentBackGivesANewChallenge) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    Connect(3);
    TScriptedClient client;
    const std::string first = ChallengeOf(AskOne(3, client.AuthQueryLine()));
    now_ = kStart - Seconds(1);
    EXPECT_NE(ChallengeOf(AskOne(3, client.AuthQueryLine())), first);
}

TEST_F(HubLoginTest, WithoutAuthenticationThereIsNoChallenge) {
    ASSERT_EQ(AskOne(0, InitLine(false)), "INIT \"\";OK;");
    Connect(3);
    TScriptedClient client;
    EXPECT_THAT(AskOne(3, client.AuthQueryLine()),
                MatchesRegex(R"(AUTH ENABLED 0 PUBKEY \\[A-Za-z0-9+/=]+;)"));
    EXPECT_EQ(AskOne(3, "?CLIENTID"), "CLIENTID 3;");
}

TEST_F(HubLoginTest, PubKeyGivesTheServerKeyOfTheLoginAsDer) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    Connect(3);
    const std::string reply = AskOne(3, "?PUBKEY");
    ASSERT_THAT(reply, MatchesRegex(R"(PUBKEY [A-Za-z0-9+/]+=*;)"));
    TScriptedClient client;
    ASSERT_TRUE(client.AcceptPubKeyReply(reply));
    // The login's challenge verifies with the key ?PUBKEY gave.
    EXPECT_TRUE(client.AnswerAuthReply(AskOne(3, client.AuthQueryLine()))) << client.Error();
}

TEST_F(HubLoginTest, AnApprovedKeyLogsIn) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    Connect(3);
    TScriptedClient client;
    AskOne(3, client.AuthQueryLine("erin"));
    const std::string pending = AskOne(3, client.AuthQueryLine("erin"));
    EXPECT_EQ(UserRows(), 1) << "one pending row however often the key is announced";
    EXPECT_EQ(AskOne(3, *client.AnswerAuthReply(pending)), "AUTH ERROR;") << "the key is pending";

    Connect(4);
    ASSERT_EQ(ApproveUser(Database(), client.PublicKeyPEM()), 1);
    const std::optional<std::string> auth = client.AnswerAuthReply(AskOne(4, client.AuthQueryLine("erin")));
    ASSERT_TRUE(auth) << client.Error();
    EXPECT_EQ(Ask(4, *auth + "?CLIENTID", 2), (Texts{"AUTH OK;", "CLIENTID 4;"}));
    EXPECT_EQ(hub_->GetClientProperty(4, "", "AUTH"), "1");
    EXPECT_EQ(UserRows(), 1) << "asking again with the same key adds no row";
}

// The processors count a client by its address until it has logged in, then by its user: the name they are
// handed follows the login and the address, though the hub keeps it from one request to the next.
TEST_F(HubLoginTest, TheProcessorsCountAClientByItsUserOnceItHasLoggedIn) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    Connect(4, "10.0.0.4");
    // Before the login only the hub's own requests for the client reach the processors.
    Texts used = Ask(4, "USE testcp", 2, rfTrusted);
    std::sort(used.begin(), used.end());
    ASSERT_EQ(used, (Texts{"INIT testcp;", "OK;"}));
    auto origin = [](const std::string& name) { return "ORIGIN " + TCommandItem::QuoteToken(name) + ";"; };
    EXPECT_EQ(AskOne(4, "?ORIGIN", rfTrusted), origin("address 10.0.0.4"));
    EXPECT_EQ(AskOne(4, "?ORIGIN", rfTrusted), origin("address 10.0.0.4")) << "asked again";
    hub_->SetClientProperty(4, "", "IP", "10.0.0.5");
    EXPECT_EQ(AskOne(4, "?ORIGIN", rfTrusted), origin("address 10.0.0.5")) << "after the address changed";

    TScriptedClient client;
    AskOne(4, client.AuthQueryLine("erin"));
    ASSERT_EQ(ApproveUser(Database(), client.PublicKeyPEM()), 1);
    const std::optional<std::string> auth = client.AnswerAuthReply(AskOne(4, client.AuthQueryLine("erin")));
    ASSERT_TRUE(auth) << client.Error();
    EXPECT_EQ(Ask(4, *auth + "?ORIGIN", 2),
              (Texts{"AUTH OK;", origin("user " + KeyFingerprint(client.PublicKeyPEM()))}))
        << "the login's own line goes on as the user";
}

// While logins are required, a connection that has not logged in by the timeout is closed with a log line;
// one that logged in stays, and so does every connection while they are not required.
// The deadlines' clock moves only when the test moves it: however long the login takes on a slow machine,
// nobody is closed a moment before the limit, and at it only the connection that has not logged in.
TEST_F(HubLoginTest, AConnectionThatHasNotLoggedInInTimeIsClosed) {
    using namespace std::chrono_literals;
    constexpr auto timeout = 500ms;
    struct TCase {
        bool Required;
        TClientID Idle;
        TClientID LoggedIn;
    };
    for (const TCase& c : {TCase{true, 3, 4}, TCase{false, 13, 14}}) {
        SCOPED_TRACE(c.Required);
        StartHub();
        hub_->SetLoginTimeout(timeout);
        const auto start = std::chrono::steady_clock::time_point{} + 1h;
        const auto now = std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>(start);
        hub_->SetLoginDeadlineClock([now] { return now->load(); });
        ASSERT_EQ(AskOne(0, InitLine(c.Required)), "INIT \"\";OK;");
        TScriptedClient client;
        if (c.Required) {
            // From an address of its own: its time runs out too, and of one address only the first such
            // line is written.
            Connect(c.Idle + 100, "127.0.0.9");
            AskOne(c.Idle + 100, client.AuthQueryLine("erin"));
            ASSERT_EQ(ApproveUser(Database(), client.PublicKeyPEM()), 1);
        }
        Connect(c.Idle);
        Connect(c.LoggedIn);
        if (c.Required) {
            const std::optional<std::string> auth =
                client.AnswerAuthReply(AskOne(c.LoggedIn, client.AuthQueryLine("erin")));
            ASSERT_TRUE(auth) << client.Error();
            ASSERT_EQ(AskOne(c.LoggedIn, *auth), "AUTH OK;");
        }
        const auto closedOfCase = [&] {
            std::vector<TClientID> closed;
            for (TClientID id : host_.Closed())
                if (id == c.Idle || id == c.LoggedIn) closed.push_back(id);
            return closed;
        };
        *now = start + timeout - 1ms;
        hub_->ExpireLoginDeadlines();
        EXPECT_EQ(closedOfCase(), std::vector<TClientID>{}) << "a moment before the limit";
        *now = start + timeout;
        hub_->ExpireLoginDeadlines();
        EXPECT_EQ(closedOfCase(), c.Required ? std::vector<TClientID>{c.Idle} : std::vector<TClientID>{});
        if (!c.Required) continue;
        bool logged = false;
        for (const auto& [text, level] : host_.Logs())
            logged |= level == kWarningLogLevel &&
                      text.find("Client 3 has not logged in within 500 ms (kLoginTimeoutSeconds): its "
                                "connection is to be closed") != std::string::npos;
        EXPECT_TRUE(logged);
    }
}

TEST_F(HubLoginTest, ABadSignatureEndsTheConnectionAndTheRestOfTheLine) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    Connect(3);
    TScriptedClient client, stranger;
    AskOne(3, client.AuthQueryLine());
    ASSERT_EQ(ApproveUser(Database(), client.PublicKeyPEM()), 1);
    const std::string reply = AskOne(3, client.AuthQueryLine());
    stranger.TrustServerKey(client.ServerKey());
    // Signed with a key that is not the announced one.
    const std::optional<std::string> forged = stranger.AnswerAuthReply(reply);
    ASSERT_TRUE(forged);
    EXPECT_EQ(AskOne(3, *forged + "?CLIENTID;TAG x;?VERSION"), "AUTH ERROR;");
    ASSERT_TRUE(host_.WaitUntil([&] { return !host_.Closed().empty(); }));
    EXPECT_EQ(host_.Closed(), std::vector<TClientID>{3});
    EXPECT_EQ(hub_->GetClientProperty(3, "", "AUTH"), "0");
    // One worker: once the next request is answered, nothing more of the refused line can come.
    EXPECT_THAT(AskOne(3, "?PUBKEY"), HasSubstr("PUBKEY "));
    EXPECT_EQ(host_.Texts(3).size(), 4u);
}

TEST_F(HubLoginTest, AuthWithoutAChallengeFails) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    Connect(3);
    EXPECT_EQ(AskOne(3, "AUTH \"MEUCIQ==\";?CLIENTID"), "AUTH ERROR;");
    ASSERT_TRUE(host_.WaitUntil([&] { return !host_.Closed().empty(); }));
    EXPECT_EQ(host_.Closed(), std::vector<TClientID>{3});
}

TEST_F(HubLoginTest, OnlyTheLoginCommandsAndEncryptPassTheGate) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    TScriptedClient client;
    const struct {
        std::string Line;
        std::string Reply; // a regular expression; empty: no reply
        bool Refused;
    } cases[] = {
        {"?AUTH", R"(AUTH ENABLED 1 PUBKEY .*)", false},
        {"?PUBKEY", R"(PUBKEY .*)", false},
        {client.EncryptLine(), R"(ENCRYPT [0-9A-F]+ .*)", false},
        {"AUTH x", R"(AUTH ERROR;)", false},
        {"EXIT", "", false},
        {"CLOSE", "", false},
        {"?CLIENTID", R"(ERROR "Not authenticated.";)", true},
        {"?VERSION", R"(ERROR "Not authenticated.";)", true},
        {"USE testcp", R"(ERROR "Not authenticated.";)", true},
        {"SET testcp LEVEL 2", R"(ERROR "Not authenticated.";)", true},
    };
    TClientID clientID = 10;
    for (const auto& c : cases) {
        ++clientID;
        // Each from an address of its own: of one address only the first refusal is written.
        Connect(clientID, "127.0.0." + std::to_string(clientID));
        const size_t logs = host_.Logs().size();
        const size_t closed = host_.Closed().size();
        hub_->AddRequest(clientID, c.Line, 0);
        // A fence: the one worker has finished the line once the host's next request is answered.
        ASSERT_EQ(AskOne(0, "?WORKERS"), "WORKERS 1 \"This command is currently unsupported.\";");
        const Texts texts = host_.Texts(clientID);
        if (c.Reply.empty()) {
            EXPECT_TRUE(texts.empty()) << c.Line;
        } else {
            ASSERT_EQ(texts.size(), 1u) << c.Line;
            EXPECT_THAT(texts[0], MatchesRegex(c.Reply)) << c.Line;
        }
        const auto newLogs = host_.Logs();
        if (c.Refused) {
            ASSERT_EQ(newLogs.size(), logs + 1) << c.Line;
            EXPECT_THAT(newLogs.back().first, MatchesRegex(R"(\[..:..:..\] Not authenticated: client id )" +
                                                           std::to_string(clientID) +
                                                           R"(; client exists = True; command id [0-9]+)"));
            EXPECT_EQ(newLogs.back().second, 5);
        } else {
            EXPECT_EQ(newLogs.size(), logs) << c.Line;
        }
        const bool closes = c.Refused || c.Line == "EXIT" || c.Line == "CLOSE" || c.Line == "AUTH x";
        EXPECT_EQ(host_.Closed().size(), closed + (closes ? 1 : 0)) << c.Line;
    }
    // The host itself never logs in.
    const size_t closed = host_.Closed().size();
    EXPECT_EQ(AskOne(0, "USE testcp"), "OK;");
    EXPECT_EQ(host_.Closed().size(), closed);
}

TEST_F(HubLoginTest, UnknownKeysArePendingWithinLimits) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    Connect(3);
    TOpenSSLSignature key;
    ASSERT_TRUE(key.GenerateKey());
    const struct {
        std::string Key;
        std::string Why;
    } refused[] = {
        {key.GetPrivateKeyPEM(), "a private key"},
        {key.GetPublicKeyPEM() + std::string(1024, '\n'), "too long"},
        {"not a key", "not a key"},
    };
    for (const auto& r : refused)
        EXPECT_THAT(AskOne(3, "?AUTH PUBKEY " + TCommandItem::QuoteToken(r.Key)), HasSubstr("AUTH ENABLED 1"))
            << r.Why;
    TScriptedClient longName;
    EXPECT_THAT(AskOne(3, longName.AuthQueryLine(std::string(kMaxUserNameLength + 1, 'n'))),
                HasSubstr("AUTHKEY"))
        << "a user name too long";
    EXPECT_EQ(UserRows(), 0);

    for (int i = 0; i < 9; ++i) {
        TScriptedClient client;
        EXPECT_THAT(AskOne(3, client.AuthQueryLine("")), HasSubstr("AUTHKEY")) << i;
    }
    EXPECT_EQ(UserRows(), 8) << "a connection adds at most eight pending users";
    Connect(4);
    TScriptedClient other;
    AskOne(4, other.AuthQueryLine(""));
    EXPECT_EQ(UserRows(), 9) << "the limit is the connection's";
}

// A player refused while its key waits without a name is told to set one and comes back with it: the
// operator then sees the name beside the key.
TEST_F(HubLoginTest, AKeyWaitingWithoutANameTakesTheNameItComesBackWith) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    Connect(3);
    TScriptedClient client;
    EXPECT_EQ(AskOne(3, *client.AnswerAuthReply(AskOne(3, client.AuthQueryLine("")))), "AUTH ERROR;");
    Connect(4);
    AskOne(4, client.AuthQueryLine("tess"));
    EXPECT_EQ(UserRows(), 1);
    SQLite::Database db(Database(), SQLite::OPEN_READONLY);
    SQLite::Statement name(db, "SELECT username FROM user WHERE pending");
    ASSERT_TRUE(name.executeStep());
    EXPECT_EQ(name.getColumn(0).getString(), "tess");
}

// Refusals that add no row cost the connection none of its registrations, so that a client that asks
// again with its pending key, or during a database failure, can still register later.
TEST_F(HubLoginTest, RefusalsThatAddNothingLeaveTheConnectionItsRegistrations) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    Connect(2);
    TScriptedClient owner;
    AskOne(2, owner.AuthQueryLine("olga"));
    ASSERT_EQ(ApproveUser(Database(), owner.PublicKeyPEM()), 1);
    Connect(3);
    TScriptedClient pending;
    AskOne(3, pending.AuthQueryLine("pia"));
    ASSERT_EQ(UserRows(), 2);

    const std::string aside = Database() + ".aside";
    const struct {
        std::string Why;
        std::function<std::string()> Line;
        std::function<void()> Before, After;
    } refusals[] = {
        {"the key is pending already", [&] { return pending.AuthQueryLine("pia"); }, nullptr, nullptr},
        {"an approved user holds the name", [] { return TScriptedClient().AuthQueryLine("OLGA"); }, nullptr,
         nullptr},
        {"the database fails", [] { return TScriptedClient().AuthQueryLine(""); },
         [&] {
             std::filesystem::rename(Database(), aside);
             std::filesystem::create_directory(Database());
         },
         [&] {
             std::filesystem::remove(Database());
             std::filesystem::rename(aside, Database());
         }},
    };
    for (const auto& refusal : refusals) {
        if (refusal.Before) refusal.Before();
        for (int32_t i = 0; i < kMaxPendingUsersPerConnection; ++i)
            EXPECT_THAT(AskOne(3, refusal.Line()), HasSubstr("AUTHKEY")) << refusal.Why;
        if (refusal.After) refusal.After();
        EXPECT_EQ(UserRows(), 2) << refusal.Why;
    }
    TScriptedClient fresh;
    AskOne(3, fresh.AuthQueryLine("quinn"));
    EXPECT_EQ(UserRows(), 3) << "a fresh key still gets its pending row";
}

// A stranger announced the owner's name first. The owner's key gets no row, but the operator reads both
// keys' fingerprints and addresses and can approve the right one; once the stranger's row has expired,
// the owner's key is recorded.
TEST_F(HubLoginTest, ANameHeldByAPendingKeyLeavesTheOwnerALogLine) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    Connect(3);
    TScriptedClient stranger, owner;
    AskOne(3, stranger.AuthQueryLine("lena"));
    Connect(4);
    hub_->SetClientProperty(4, "", "IP", "10.0.0.4");
    const size_t logs = host_.Logs().size();
    EXPECT_THAT(AskOne(4, owner.AuthQueryLine("LENA")), HasSubstr("AUTHKEY")) << "the answer stays as it was";
    EXPECT_EQ(UserRows(), 1);
    const auto newLogs = host_.Logs();
    ASSERT_EQ(newLogs.size(), logs + 1);
    EXPECT_THAT(newLogs.back().first,
                HasSubstr("Registration of user \"LENA\" from 10.0.0.4 with key " +
                          KeyFingerprint(owner.PublicKeyPEM()) +
                          " refused: the name is held by a pending user from 127.0.0.1 with key " +
                          KeyFingerprint(stranger.PublicKeyPEM())));
    EXPECT_EQ(newLogs.back().second, kWarningLogLevel);

    now_ = now_.load() + static_cast<double>(kPendingUserLifetimeHours) / 24.0;
    Connect(5);
    AskOne(5, owner.AuthQueryLine("lena"));
    EXPECT_EQ(UserRows(), 1);
    ASSERT_EQ(ApproveUser(Database(), owner.PublicKeyPEM()), 1) << "the owner's key took the name";
}

// One host opening connection after connection fills at most its address's share of the table.
TEST_F(HubLoginTest, PendingUsersFromOneAddressAreCappedWithALogLine) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    TClientID clientID = 10;
    for (int64_t i = 0; i < kMaxPendingUsersPerAddress; ++i) {
        if (i % kMaxPendingUsersPerConnection == 0) Connect(++clientID);
        TScriptedClient client;
        AskOne(clientID, client.AuthQueryLine(""));
    }
    ASSERT_EQ(UserRows(), kMaxPendingUsersPerAddress);
    Connect(++clientID);
    const size_t logs = host_.Logs().size();
    TScriptedClient refused;
    AskOne(clientID, refused.AuthQueryLine("mona"));
    EXPECT_EQ(UserRows(), kMaxPendingUsersPerAddress);
    const auto newLogs = host_.Logs();
    ASSERT_EQ(newLogs.size(), logs + 1);
    EXPECT_THAT(newLogs.back().first, HasSubstr("Registration of user \"mona\" from 127.0.0.1 refused: "
                                                "kMaxPendingUsersPerAddress (" +
                                                std::to_string(kMaxPendingUsersPerAddress) + ")"));
    Connect(++clientID);
    hub_->SetClientProperty(clientID, "", "IP", "10.0.0.9");
    TScriptedClient elsewhere;
    AskOne(clientID, elsewhere.AuthQueryLine("mona"));
    EXPECT_EQ(UserRows(), kMaxPendingUsersPerAddress + 1) << "another address still registers";
}

TEST_F(HubLoginTest, TheServerKeyIsKeptInTheUsersDatabase) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    Connect(3);
    const std::string first = AskOne(3, "?PUBKEY");
    hub_.reset();
    StartHub();
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    Connect(3);
    EXPECT_EQ(AskOne(3, "?PUBKEY"), first);
    for (const auto& [text, level] : host_.Logs())
        EXPECT_EQ(text.find("PRIVATE"), std::string::npos) << text;
}

TEST_F(HubLoginTest, AStoredKeyThatDoesNotLoadFailsTheStart) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    hub_.reset();
    {
        SQLite::Database db(Database(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE config SET value='-----BEGIN PRIVATE KEY-----\nbroken\n-----END PRIVATE KEY-----\n'");
    }
    StartHub();
    EXPECT_EQ(AskOne(0, InitLine(true)), "ERROR INIT \"Server key not available.\";");
    const auto logs = host_.Logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].second, 0);
    EXPECT_THAT(logs[0].first, HasSubstr("] Server key not available: the key stored in \"" + Database() +
                                         "\" is not a private key on secp256k1"));
    EXPECT_THAT(logs[0].first, ::testing::Not(HasSubstr("broken")));
    SQLite::Database db(Database(), SQLite::OPEN_READONLY);
    EXPECT_THAT(db.execAndGet("SELECT value FROM config").getString(), HasSubstr("broken"))
        << "the stored key is never replaced";
    Connect(3);
    EXPECT_EQ(AskOne(3, "?PUBKEY"), "PUBKEY;");
}

TEST_F(HubLoginTest, AFileThatIsNoDatabaseFailsTheStart) {
    std::ofstream(Database()) << std::string(200, 'x');
    EXPECT_EQ(AskOne(0, InitLine(false)), "ERROR INIT \"Server key not available.\";");
    const auto logs = host_.Logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].second, 0);
    EXPECT_THAT(logs[0].first, HasSubstr("Server key not available: Users database \"" + Database()));
}

TEST_F(HubLoginTest, TheHostMayGiveTheServerKey) {
    TOpenSSLSignature key;
    ASSERT_TRUE(key.GenerateKey());
    // The option is taken only from the hub's own trusted line of the host.
    ASSERT_EQ(AskOne(0,
                     "INIT CP \"\" DATADIR \"" + folder_ + "\" KEY " + EncodeBase64(key.GetPrivateKeyPEM()),
                     rfTrusted),
              "INIT \"\";OK;");
    Connect(3);
    TScriptedClient client;
    ASSERT_TRUE(client.AcceptPubKeyReply(AskOne(3, "?PUBKEY")));
    TOpenSSLSignature given;
    ASSERT_TRUE(given.LoadPublicKey(client.ServerKey()));
    EXPECT_EQ(given.GetPublicKeyPEM(), key.GetPublicKeyPEM());
}

TEST_F(HubLoginTest, AKeyOptionThatIsNoKeyIsNotStored) {
    ASSERT_EQ(
        AskOne(0, "INIT CP \"\" DATADIR \"" + folder_ + "\" KEY " + EncodeBase64("nonsense"), rfTrusted),
        "INIT \"\";OK;");
    const auto logs = host_.Logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_THAT(logs[0].first, HasSubstr("Server key not stored: the KEY option holds no private key"));
    EXPECT_EQ(logs[0].second, 0);
    Connect(3);
    EXPECT_THAT(AskOne(3, "?PUBKEY"), MatchesRegex("PUBKEY .+;")) << "a key of its own instead";
}

// A line of `count` key queries with the tag "t".
std::string PubKeyQueries(size_t count) {
    std::string line = "TAG t;";
    for (size_t i = 0; i < count; ++i)
        line += "?PUBKEY;";
    return line;
}

// Other addresses have spent the period's client lines with refused lines; a client that the hub closes,
// for its login time, for its login commands or for what its requests hold, still has why written.
TEST_F(HubLoginTest, WhyTheHubClosesAClientIsWrittenWhateverOtherAddressesCaused) {
    using namespace std::chrono_literals;
    hub_->SetLoginTimeout(500ms);
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    const auto now = std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>(start);
    hub_->SetLoginDeadlineClock([now] { return now->load(); });
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    const auto logged = [&](const std::string& text) {
        size_t count = 0;
        for (const auto& [line, level] : host_.Logs())
            count += level == kWarningLogLevel && line.find(text) != std::string::npos;
        return count;
    };
    for (TClientID i = 0; i < 2 * static_cast<TClientID>(kMaxClientLogLinesPerPeriod); ++i) {
        Connect(100 + i, "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        AskOne(100 + i, PubKeyQueries(kMaxLoginCommandsPerLine + 1));
        hub_->RegisterClient(100 + i, false);
    }
    ASSERT_EQ(logged("kMaxLoginCommandsPerLine is"), kMaxClientLogLinesPerPeriod) << "the budget is spent";

    Connect(3, "127.0.0.9");
    Connect(4, "127.0.0.10");
    for (size_t i = 0; i < kMaxLoginCommandsPerConnection; ++i)
        ASSERT_THAT(AskOne(4, "?PUBKEY"), MatchesRegex("PUBKEY .*;")) << i;
    hub_->AddRequest(4, "?PUBKEY", 0);
    ASSERT_TRUE(host_.WaitUntil([&] { return !host_.Closed().empty() && host_.Closed().back() == 4; }));
    EXPECT_EQ(logged("Client 4 has sent " + std::to_string(kMaxLoginCommandsPerConnection + 1) +
                     " login commands without logging in"),
              1u);
    *now = start + 500ms;
    hub_->ExpireLoginDeadlines();
    EXPECT_EQ(logged("Client 3 has not logged in within 500 ms (kLoginTimeoutSeconds): its connection is to "
                     "be closed"),
              1u);

    // A line whose parse holds more than the total allows.
    Connect(5, "127.0.0.11");
    hub_->SetMaxQueuedRequestBytes(1000);
    hub_->AddRequest(5, "?PUBKEY " + std::string(10000, 'k'), 0);
    ASSERT_TRUE(host_.WaitUntil([&] { return !host_.Closed().empty() && host_.Closed().back() == 5; }));
    EXPECT_EQ(logged("Client 5 has requests waiting that would pass kMaxQueuedRequestBytes (1000 bytes)"),
              1u);
}

// Before its login a client may send login commands only: a line holds a few of them, a connection a few
// dozen, with or without logins required. The refusal of a line keeps its tag; a connection past its
// bound is closed without an answer.
TEST_F(HubLoginTest, LoginCommandsBeforeTheLoginAreBoundedPerLineAndPerConnection) {
    const auto pubKeys = PubKeyQueries;
    TClientID clientID = 10;
    for (const bool requireAuth : {true, false}) {
        ASSERT_EQ(AskOne(0, InitLine(requireAuth)), "INIT \"\";OK;");
        const size_t closed = host_.Closed().size();
        // An address of its own: the second refusal of a kind from one address is only counted.
        const std::string address = requireAuth ? "127.0.0.1" : "127.0.0.2";
        Connect(++clientID, address);
        size_t logs = host_.Logs().size();
        // The hub answers each of its commands on its own.
        const Texts atTheCap = Ask(clientID, pubKeys(kMaxLoginCommandsPerLine), kMaxLoginCommandsPerLine);
        ASSERT_EQ(atTheCap.size(), kMaxLoginCommandsPerLine) << requireAuth;
        for (const std::string& text : atTheCap)
            EXPECT_THAT(text, MatchesRegex("TAG t;PUBKEY [A-Za-z0-9+/]+=*;")) << requireAuth;
        EXPECT_EQ(host_.Logs().size(), logs);
        EXPECT_EQ(AskOne(clientID, pubKeys(kMaxLoginCommandsPerLine + 1)),
                  "TAG t;ERROR \"At most " + std::to_string(kMaxLoginCommandsPerLine) +
                      " login commands in one line before the login (kMaxLoginCommandsPerLine).\";")
            << requireAuth;
        ASSERT_EQ(host_.Logs().size(), logs + 1);
        EXPECT_THAT(host_.Logs().back().first, HasSubstr("kMaxLoginCommandsPerLine"));
        EXPECT_EQ(host_.Closed().size(), closed) << requireAuth;

        // Honest traffic: one command a line, up to the connection's bound, all answered.
        Connect(++clientID, address);
        for (size_t i = 0; i < kMaxLoginCommandsPerConnection; ++i)
            ASSERT_THAT(AskOne(clientID, "?PUBKEY"), MatchesRegex("PUBKEY .*;")) << i;
        EXPECT_EQ(host_.Closed().size(), closed) << requireAuth;
        logs = host_.Logs().size();
        hub_->AddRequest(clientID, "?PUBKEY", 0);
        ASSERT_TRUE(host_.WaitUntil([&] { return host_.Closed().size() > closed; })) << requireAuth;
        EXPECT_EQ(host_.Closed().back(), clientID);
        ASSERT_EQ(host_.Logs().size(), logs + 1);
        EXPECT_THAT(host_.Logs().back().first, HasSubstr("kMaxLoginCommandsPerConnection"));
        // A fence: the one worker has finished the line once the host's next request is answered.
        ASSERT_EQ(AskOne(0, "?WORKERS"), "WORKERS 1 \"This command is currently unsupported.\";");
        EXPECT_EQ(host_.Texts(clientID).size(), kMaxLoginCommandsPerConnection) << "no answer past the bound";
    }
    // Once logged in, the bound is past.
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    Connect(++clientID);
    TScriptedClient client;
    AskOne(clientID, client.AuthQueryLine());
    ASSERT_EQ(ApproveUser(Database(), client.PublicKeyPEM()), 1);
    ASSERT_EQ(AskOne(clientID, *client.AnswerAuthReply(AskOne(clientID, client.AuthQueryLine()))),
              "AUTH OK;");
    EXPECT_EQ(Ask(clientID, pubKeys(kMaxLoginCommandsPerLine + 1), kMaxLoginCommandsPerLine + 1).size(),
              kMaxLoginCommandsPerLine + 1);
}

// A client that opens connection after connection and passes both bounds on each leaves one line of each
// kind, then a count: the log does not grow with its loop.
TEST_F(HubLoginTest, PassingTheLoginBoundsIsLoggedOncePerAddress) {
    const auto pubKeys = PubKeyQueries;
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    const size_t logs = host_.Logs().size();
    for (TClientID clientID = 20; clientID < 25; ++clientID) {
        Connect(clientID);
        ASSERT_THAT(AskOne(clientID, pubKeys(kMaxLoginCommandsPerLine + 1)),
                    HasSubstr("kMaxLoginCommandsPerLine"));
        size_t sent = kMaxLoginCommandsPerLine + 1;
        for (; sent + kMaxLoginCommandsPerLine <= kMaxLoginCommandsPerConnection;
             sent += kMaxLoginCommandsPerLine)
            ASSERT_EQ(Ask(clientID, pubKeys(kMaxLoginCommandsPerLine), kMaxLoginCommandsPerLine).size(),
                      kMaxLoginCommandsPerLine);
        const size_t closed = host_.Closed().size();
        hub_->AddRequest(clientID, pubKeys(kMaxLoginCommandsPerLine), 0);
        ASSERT_TRUE(host_.WaitUntil([&] { return host_.Closed().size() > closed; })) << clientID;
    }
    // A fence: the one worker has finished the last line once the host's next request is answered.
    ASSERT_EQ(AskOne(0, "?WORKERS"), "WORKERS 1 \"This command is currently unsupported.\";");
    const auto all = host_.Logs();
    std::vector<std::string> logged;
    for (size_t i = logs; i < all.size(); ++i)
        logged.push_back(all[i].first.substr(all[i].first.find("] ") + 2));
    EXPECT_THAT(logged, ::testing::ElementsAre(HasSubstr("kMaxLoginCommandsPerLine"),
                                               HasSubstr("kMaxLoginCommandsPerConnection")));
}

// A client that floods lines of a thousand key queries without logging in gets not one of them looked up:
// each would cost a users database lookup and a signature, and the other clients' logins would wait.
TEST_F(HubLoginTest, AFloodOfKeyQueriesBeforeTheLoginLooksNothingUp) {
    auto counting = std::make_unique<TLookupHub>();
    TLookupHub& hub = *counting;
    StartHub(std::move(counting));
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    std::vector<std::unique_ptr<TScriptedClient>> keys(16);
    for (auto& key : keys)
        key = std::make_unique<TScriptedClient>();
    std::string line;
    for (size_t i = 0; i < kMaxCommandsPerLine; ++i)
        line += keys[i % keys.size()]->AuthQueryLine("u" + std::to_string(i % keys.size()));
    Connect(3);
    hub_->AddRequest(3, line, 0);
    hub_->AddRequest(3, line, 0);
    ASSERT_TRUE(host_.WaitUntil([&] { return !host_.Closed().empty(); }));
    // A fence: the one worker has finished the lines once the host's next request is answered.
    ASSERT_EQ(AskOne(0, "?WORKERS"), "WORKERS 1 \"This command is currently unsupported.\";");
    EXPECT_THAT(host_.Closed(), ::testing::Each(3)) << "the host closes the connection; no other";
    EXPECT_EQ(hub.Lookups.Passes(), 0);
    EXPECT_EQ(UserRows(), 0);
    EXPECT_TRUE(host_.Texts(3).empty());
}

// A client that sends a line of key queries and goes at once: the query under way ends, the others do not
// run, and no key is recorded without the address it came from.
TEST_F(HubLoginTest, TheKeyQueriesOfAClientThatHasGoneStop) {
    auto gated = std::make_unique<TLookupHub>();
    TLookupHub& hub = *gated;
    StartHub(std::move(gated));
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    std::string line;
    std::vector<std::unique_ptr<TScriptedClient>> keys;
    for (int32_t i = 0; i < kMaxPendingUsersPerConnection; ++i) {
        keys.push_back(std::make_unique<TScriptedClient>());
        line += keys.back()->AuthQueryLine("u" + std::to_string(i));
    }
    Connect(3);
    hub.Lookups.Set(false);
    hub_->AddRequest(3, line, 0);
    ASSERT_TRUE(hub.Lookups.WaitPasses(1));
    // As the host registers a departure.
    hub_->RegisterClient(3, false);
    hub.Lookups.Set(true);
    ASSERT_TRUE(host_.WaitUntil([&] { return !hub_->HasClient(3); }));
    EXPECT_EQ(hub.Lookups.Passes(), 1);
    EXPECT_LE(UserRows(), 1);
    SQLite::Database db(Database(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM user WHERE ip IS NOT '127.0.0.1'").getInt64(), 0);
}

// The caps per address count what came from each address: a key from a client without one is not recorded.
TEST_F(HubLoginTest, AKeyWithoutAnAddressIsNotRecorded) {
    ASSERT_EQ(AskOne(0, InitLine(true)), "INIT \"\";OK;");
    hub_->RegisterClient(3, true);
    TScriptedClient client;
    EXPECT_THAT(AskOne(3, client.AuthQueryLine("nora")), HasSubstr("AUTHKEY"))
        << "the answer stays as it was";
    EXPECT_EQ(UserRows(), 0);
    Connect(4);
    AskOne(4, client.AuthQueryLine("nora"));
    EXPECT_EQ(UserRows(), 1) << "the same key from an address";
}

} // namespace
} // namespace tolvane::testing
