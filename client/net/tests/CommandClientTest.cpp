// The command client: connection states, handlers by keyword, keys and line encryption.

#include "client/net/CommandClient.h"

#include "client/net/tests/NetTestSupport.h"
#include "protocol/OpenSSLDiffieHellman.h"
#include "protocol/TransportCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace tolvane::testing;

// Fixture that joins a client to a fake server on one event queue. The client's handlers write
// into three vectors, so a test pumps the queue first and then compares the whole record, which
// also shows order and unwanted extras.
class CommandClientTest : public ::testing::Test {
protected:
    CommandClientTest() {
        client_.OnStateChange = [this](TCommandClient&, int32_t state) { states_.push_back(state); };
        client_.OnReceive = [this](TCommandClient&, const std::string& text) { received_.push_back(text); };
        client_.OnLog = [this](const std::string& text) { log_.push_back(text); };
    }

    // Connect only starts the attempt. The accept and the client's change to connected both need
    // the queue pumped, so the helper returns with state 2 reached, though the notification of it
    // may still be queued. An ASSERT that fails here leaves this helper, not the calling test.
    void ConnectToServer() {
        client_.SetHost("127.0.0.1");
        client_.SetPort(server_.Port());
        client_.Connect();
        ASSERT_TRUE(server_.Accept(queue_));
        ASSERT_TRUE(PumpUntil(queue_, [&] { return client_.IsConnected(); }));
    }

    TEventQueue queue_;
    TFakeServer server_;
    // The states as they were notified: 0 disconnected, 1 connecting, 2 connected.
    std::vector<int32_t> states_;
    std::vector<std::string> received_;
    std::vector<std::string> log_;
    // Declared last, so it is destroyed first: its handlers write into the vectors above, and it
    // refers to the queue.
    TCommandClient client_{queue_};
};

TEST_F(CommandClientTest, StatesOfAConnectionAndItsEnd) {
    EXPECT_EQ(client_.GetState(), 0);
    EXPECT_EQ(client_.GetHost(), "localhost");
    EXPECT_EQ(client_.GetPort(), 0);
    ConnectToServer();
    // IsConnected reads the state itself, while states_ grows as notifications run; draining the
    // queue here makes sure the 2 is recorded before the comparison.
    queue_.ProcessEvents();
    EXPECT_EQ(states_, (std::vector<int32_t>{1, 2}));

    client_.Connect(); // connected already
    client_.Disconnect();
    // Read without pumping: Disconnect sets the state before it returns, and just the
    // notifications come later.
    EXPECT_EQ(client_.GetState(), 0);
    ASSERT_TRUE(PumpUntil(queue_, [&] { return states_.size() >= 4; }));
    // The thread's end and the disconnect each notify; both read state 0.
    EXPECT_EQ(states_, (std::vector<int32_t>{1, 2, 0, 0}));
    EXPECT_TRUE(server_.WaitClosed(queue_));
    client_.Disconnect(); // disconnected already: no notification
    // An absent notification can't be waited for, so the queue is pumped for a while to give a
    // stray one the time to show up.
    queue_.ProcessEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(states_.size(), 4u);
}

// Events queued before a disconnect run while the connection thread is joined; one that raises must not
// leave the client connected without a thread, unable to send or to connect again.
TEST_F(CommandClientTest, AnEventThatRaisesDuringADisconnectStillEndsTheConnection) {
    ConnectToServer();
    queue_.ProcessEvents();
    // Left in the queue unpumped, so that it is still pending when Disconnect joins the thread.
    queue_.Post([] { throw std::runtime_error("a window's handler failed"); });
    try {
        client_.Disconnect();
    } catch (const std::runtime_error&) {
        // Raised here while the thread was joined, as the event usually runs then; else at the next pump.
    }
    // Checked before any further pumping: the state has to be 0 even where Disconnect itself was
    // left by the exception.
    EXPECT_EQ(client_.GetState(), 0);
    // If the event did not run during the join, it raises here, inside a try, and not in the
    // PumpUntil below, where it would fail the test.
    try {
        queue_.ProcessEvents(std::chrono::milliseconds(50));
    } catch (const std::runtime_error&) {
    }
    // The list held 1, 2 before, so a third entry is the end's. The exact count is left open, as
    // it may depend on where the exception struck.
    ASSERT_TRUE(PumpUntil(queue_, [&] { return states_.size() >= 3 && states_.back() == 0; }));
    EXPECT_TRUE(server_.WaitClosed(queue_));
    client_.Connect();
    // Connect sets state 1 before it returns, so no pumping is needed to see it.
    EXPECT_EQ(client_.GetState(), 1) << "a new connection can start";
    ASSERT_TRUE(server_.Accept(queue_));
    ASSERT_TRUE(PumpUntil(queue_, [&] { return client_.IsConnected(); }));
}

TEST_F(CommandClientTest, ServerClosingEndsTheConnection) {
    ConnectToServer();
    server_.CloseConnection();
    ASSERT_TRUE(PumpUntil(queue_, [&] { return client_.GetState() == 0; }));
    queue_.ProcessEvents();
    // One 0 here, against two after a Disconnect call: just the thread's end notifies.
    EXPECT_EQ(states_, (std::vector<int32_t>{1, 2, 0}));
}

TEST_F(CommandClientTest, RefusedConnectionGoesBackToDisconnected) {
    client_.SetHost("127.0.0.1");
    client_.SetPort(static_cast<uint16_t>(ReservePort()));
    client_.Connect();
    // The refusal reaches the client through the queue, which has not been pumped since Connect,
    // so the state is still 1 however fast the attempt fails.
    EXPECT_EQ(client_.GetState(), 1);
    client_.Connect(); // connecting already
    ASSERT_TRUE(PumpUntil(queue_, [&] { return states_.size() >= 2; }));
    // A second attempt from the repeated Connect would have added another 1.
    EXPECT_EQ(states_, (std::vector<int32_t>{1, 0}));
}

TEST_F(CommandClientTest, SamePortKeepsTheConnectionAnotherDisconnects) {
    ConnectToServer();
    // Setting the values already in use is no change and must not cut the connection; a differing
    // port ends it inside SetPort, before any pumping.
    client_.SetPort(server_.Port());
    client_.SetHost("127.0.0.1");
    EXPECT_TRUE(client_.IsConnected());
    client_.SetPort(static_cast<uint16_t>(server_.Port() + 1));
    EXPECT_EQ(client_.GetState(), 0);
    EXPECT_EQ(client_.GetPort(), server_.Port() + 1);
}

TEST_F(CommandClientTest, SendOnlyWhileConnected) {
    // Dropped, not kept for later: the first line the server reads below is the one sent after
    // connecting.
    client_.Send("lost;");
    ConnectToServer();
    client_.Send("?CLIENTID;");
    EXPECT_EQ(server_.ReadLine(queue_), "?CLIENTID;");
    // Two line ends make two texts: the empty line is delivered as an empty string and not
    // swallowed.
    ASSERT_TRUE(server_.Write("CLIENTID 2;\r\n\r\n"));
    ASSERT_TRUE(PumpUntil(queue_, [&] { return received_.size() >= 2; }));
    EXPECT_EQ(received_, (std::vector<std::string>{"CLIENTID 2;", ""}));
}

// A server that stops reading holds a send no longer than its time; the connection ends then, and says why.
TEST_F(CommandClientTest, ALineThePeerDoesNotTakeEndsTheConnectionInTime) {
    client_.SendTimeout = std::chrono::milliseconds(200);
    ConnectToServer();
    // More than the socket buffers of both ends hold; the server never reads.
    const std::string line(16 << 20, 'x');
    auto longest = std::chrono::steady_clock::duration::zero();
    // Up to four lines of 16 MiB, 64 MiB in all, so that a send has to block even if large buffers
    // swallow the first ones.
    for (int i = 0; i < 4 && client_.IsConnected(); ++i) {
        const auto start = std::chrono::steady_clock::now();
        client_.Send(line);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        // Lets the end of the connection reach the client, so that the loop condition can see it.
        queue_.ProcessEvents();
    }
    ASSERT_TRUE(PumpUntil(queue_, [&] { return client_.GetState() == 0; }));
    // Well below the default time: the one set ended it (copying the line takes long under a sanitizer).
    EXPECT_LT(longest, std::chrono::seconds(20)) << "gave up soon after its time";
    EXPECT_EQ(log_, std::vector<std::string>{
                        "Connection to server 127.0.0.1 closed: a line could not be sent within 200 ms."});
}

TEST_F(CommandClientTest, HandlersByUpperCaseKeyword) {
    std::vector<std::string> calls;
    // Registering turns the keyword to upper case, so "chat" is found as "CHAT"; ProcessCommand
    // does no such conversion.
    client_.RegisterHandler("chat", [&](TCommandItem& item) { calls.push_back("chat " + item.GetString()); });
    TCommandItem item;
    item.ParseCommandText("CHAT hello");
    item.FirstCommand();
    // Moves to the first parameter, from which the handler's GetString reads "hello".
    item.FirstParam(false);
    EXPECT_TRUE(client_.ProcessCommand("CHAT", item));
    EXPECT_FALSE(client_.ProcessCommand("chat", item)) << "the keyword is looked up as given";
    EXPECT_FALSE(client_.ProcessCommand("ROLL", item));
    EXPECT_EQ(calls, std::vector<std::string>{"chat hello"});

    // The client handles TAG by itself without any registration; a handler registered for the
    // keyword takes its place.
    client_.RegisterHandler("tag", [&](TCommandItem&) { calls.push_back("own tag"); });
    EXPECT_TRUE(client_.ProcessCommand("TAG", item));
    EXPECT_EQ(calls.back(), "own tag");
}

TEST_F(CommandClientTest, ProcessCommandOnlyOnTheMainThread) {
    TCommandItem item;
    std::string message;
    // The exception is caught inside the thread, since one leaving a std::thread's function ends
    // the program. The join makes the message readable here.
    std::thread other([&] {
        try {
            client_.ProcessCommand("TAG", item);
        } catch (const std::exception& e) {
            message = e.what();
        }
    });
    other.join();
    EXPECT_EQ(message, "TCommandClient.ProcessCommand should be called from within main thread only!");
}

TEST_F(CommandClientTest, TagMarksTheFollowingCommands) {
    TCommandItem item;
    item.ParseCommandText("NOP;TAG t1;CHAT hello;ROLL 3");
    // Walks to index 1, the TAG command, and its parameter. The tag is then set from that command
    // to the end of the line, so NOP at index 0 stays untagged.
    item.FirstCommand();
    item.NextCommand();
    item.FirstParam(false);
    ASSERT_TRUE(client_.ProcessCommand("TAG", item));
    EXPECT_EQ(item.GetTagOf(0), "");
    EXPECT_EQ(item.GetTagOf(1), "t1");
    EXPECT_EQ(item.GetTagOf(2), "t1");
    EXPECT_EQ(item.GetTagOf(3), "t1");
}

// Walked as the client walks a reply line: each tag holds up to the next one, also in a long line.
TEST_F(CommandClientTest, EachTagHoldsUntilTheNextOne) {
    struct TCase {
        std::string Line;
        std::vector<std::string> Tags;
    };
    std::string longLine;
    std::vector<std::string> longTags;
    for (int i = 0; i < 1000; ++i) {
        // Two commands per round and i / 2 as the tag number: rounds 0 and 1 both give t0, rounds
        // 2 and 3 give t1. That makes 2000 commands, with the same tag set twice in a row.
        longLine += "TAG t" + std::to_string(i / 2) + ";CHAT x;";
        longTags.insert(longTags.end(), 2, "t" + std::to_string(i / 2));
    }
    const TCase cases[] = {
        {"NOP;TAG t1;CHAT hello;TAG t2;ROLL 3;TAG;NOP", {"", "t1", "t1", "t2", "t2", "", ""}},
        {"TAG a;TAG b;CHAT x", {"a", "b", "b"}},
        {longLine, longTags},
    };
    for (const TCase& c : cases) {
        TCommandItem item;
        item.ParseCommandText(c.Line);
        // TAG commands take effect during the walk, a later one overwriting what an earlier one
        // set up to the line's end. In the first case t1 covers indexes 1 and 2, t2 covers 3 and
        // 4, and the bare TAG clears 5 and 6.
        for (bool more = item.FirstCommand(); more; more = item.NextCommand()) {
            item.FirstParam(false);
            client_.ProcessCommand(item.GetCommand(), item);
        }
        std::vector<std::string> tags;
        for (int32_t i = 0; i < item.GetCommandCount(); ++i)
            tags.push_back(item.GetTagOf(i));
        EXPECT_EQ(tags, c.Tags) << c.Line.substr(0, 60);
    }
}

TEST_F(CommandClientTest, SigningKeyIsGeneratedOnce) {
    EXPECT_TRUE(client_.IsCryptoAvailable());
    EXPECT_EQ(client_.GetPublicKey(), "");
    // The first call generates the key pair; until then the public key is empty. Later calls
    // return the same PEM.
    const std::string pem = client_.GetPrivateKey();
    ASSERT_FALSE(pem.empty());
    EXPECT_EQ(client_.GetPrivateKey(), pem);
    EXPECT_FALSE(client_.GetPublicKey().empty());

    client_.SetAuthChallenge("challenge");
    EXPECT_TRUE(client_.VerifySignature("challenge", client_.SignAuthChallenge(), client_.GetPublicKey()));
    EXPECT_FALSE(client_.VerifySignature("other", client_.SignAuthChallenge(), client_.GetPublicKey()));
    EXPECT_FALSE(client_.VerifySignature("challenge", client_.SignAuthChallenge(), ""));

    TCommandClient other(queue_);
    other.SetPrivateKey("");
    EXPECT_EQ(other.GetPublicKey(), "");
    // The PEM alone is enough: the public key is derived from it, so both clients end up with the
    // same one.
    other.SetPrivateKey(pem);
    EXPECT_EQ(other.GetPublicKey(), client_.GetPublicKey());
}

// The server's side of the exchange: its key for the hub's codec functions.
std::string AgreeAsServer(const std::string& clientPublic, const std::string& prime,
                          const std::string& generator, std::string& serverPublic) {
    // Prime and generator come from the client's CreateKeyExchange, as both sides must compute in
    // the same group. An empty result means the agreement failed, and serverPublic is then left as
    // it was.
    TOpenSSLDiffieHellman server;
    server.SetPrime(prime);
    server.SetGenerator(generator);
    server.SetPeerPublicKey(clientPublic);
    if (!server.ComputeSharedSecret()) return {};
    serverPublic = server.GetPublicKey();
    return DeriveTransportKey(server.GetSharedSecret());
}

TEST_F(CommandClientTest, EncryptedLinesAfterTheKeyExchange) {
    ConnectToServer();
    std::string publicKey, prime, generator;
    EXPECT_FALSE(client_.SetPeerKey("1234")) << "no key pair yet";
    ASSERT_TRUE(client_.CreateKeyExchange(publicKey, prime, generator));
    std::string again, againPrime, againGenerator;
    ASSERT_TRUE(client_.CreateKeyExchange(again, againPrime, againGenerator));
    EXPECT_EQ(again, publicKey) << "one key pair for the whole connection";

    std::string serverPublic;
    // The server keeps the key and hands over just its public key, from which the client must
    // derive the same key; the decryption below proves that it did.
    const std::string key = AgreeAsServer(publicKey, prime, generator, serverPublic);
    ASSERT_FALSE(key.empty());
    ASSERT_TRUE(client_.SetPeerKey(serverPublic));
    EXPECT_TRUE(client_.IsEncrypted());
    EXPECT_FALSE(client_.SetPeerKey(serverPublic)) << "one key per connection";

    client_.Send("SID 3 PLAYERID 7 ROLL;");
    const std::optional<std::string> line = server_.ReadLine(queue_);
    ASSERT_TRUE(line);
    // One counter goes through the server's decryption and then its encryption, so the order of
    // these calls matters.
    uint32_t serverCounter = 0;
    EXPECT_EQ(DecryptHubText(key, *line, serverCounter), "SID 3 PLAYERID 7 ROLL;");

    std::string reply = "SID 3 PLAYERID 7 ROLL 4 2;";
    // Encrypts in place: from here on, reply holds the text for the wire.
    ASSERT_TRUE(EncryptHubText(key, serverCounter, reply));
    ASSERT_TRUE(server_.Write(reply + "\r\n" + reply + "\r\nnot a line of ours\r\n"));
    ASSERT_TRUE(PumpUntil(queue_, [&] { return received_.size() >= 3; }));
    // The replayed line and the foreign one reach the owner as empty texts; the log tells of them once.
    EXPECT_EQ(received_, (std::vector<std::string>{"SID 3 PLAYERID 7 ROLL 4 2;", "", ""}));
    EXPECT_EQ(log_, std::vector<std::string>{
                        "Connection to server 127.0.0.1: a line that cannot be decrypted was dropped."});
}

// Safety: every connection agrees on a key pair of its own; the encryption ends with the connection.
TEST_F(CommandClientTest, EachConnectionHasItsOwnKeyPair) {
    ConnectToServer();
    std::string first, prime, generator;
    ASSERT_TRUE(client_.CreateKeyExchange(first, prime, generator));
    std::string serverPublic;
    ASSERT_FALSE(AgreeAsServer(first, prime, generator, serverPublic).empty());
    ASSERT_TRUE(client_.SetPeerKey(serverPublic));

    client_.Disconnect();
    EXPECT_FALSE(client_.IsEncrypted());
    EXPECT_FALSE(client_.SetPeerKey(serverPublic)) << "the old key pair is gone";
    std::string second;
    // A key pair can be made while disconnected. The call also refills prime and generator, which
    // the second agreement has to use.
    ASSERT_TRUE(client_.CreateKeyExchange(second, prime, generator));
    EXPECT_NE(second, first);
    ASSERT_FALSE(AgreeAsServer(second, prime, generator, serverPublic).empty());
    EXPECT_TRUE(client_.SetPeerKey(serverPublic)) << "a new connection agrees again";
}

TEST_F(CommandClientTest, LocalPlayLoadsTheHubFromItsFolderOnly) {
    TPrivateFolder empty;
    client_.LocalFolder = empty.Path();
    // A full path to the real hub library, while the folder set above is empty. The port stays at
    // its default 0, which means local play. Were the host text used to find the library, a 2
    // would appear among the states.
    client_.SetHost(ProcessorFilePath("hubcp", BinFolder())); // the host text names no library
    client_.Connect();
    ASSERT_TRUE(PumpUntil(queue_, [&] { return states_.size() >= 2; }));
    EXPECT_EQ(states_, (std::vector<int32_t>{1, 0}));

    client_.LocalFolder = BinFolder();
    client_.Connect();
    ASSERT_TRUE(PumpUntil(queue_, [&] { return client_.IsConnected(); }));
    client_.Send("?CLIENTID;");
    ASSERT_TRUE(PumpUntil(queue_, [&] { return !received_.empty(); }));
    EXPECT_EQ(received_.front(), "CLIENTID 1;");
    // The end comes from the hub's side here, without a Disconnect call.
    client_.Send("TERMINATE;");
    EXPECT_TRUE(PumpUntil(queue_, [&] { return client_.GetState() == 0; }));
}

// Works without the fixture, because the client has to be freed before its queue.
TEST(CommandClient, QueuedNotificationsOfAFreedClientAreDropped) {
    TEventQueue queue;
    int calls = 0;
    {
        TCommandClient client(queue);
        client.OnStateChange = [&calls](TCommandClient&, int32_t) { ++calls; };
        client.SetHost("127.0.0.1");
        client.SetPort(static_cast<uint16_t>(ReservePort()));
        // Queues at least the notification of state 1. Nothing pumps the queue before the client
        // is gone, so the pumping below would run a handler of a freed client if its events were
        // not dropped.
        client.Connect();
    }
    queue.ProcessEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace tolvane
