#include "server/TCPBase.h"
#include "server/tests/ServerTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <system_error>
#include <thread>

namespace tolvane {
namespace {

using namespace tolvane::testing;
using ::testing::ElementsAre;

// A server whose connection threads fail to start while `Failing` says so, as when the system has no
// thread to give.
class TThreadStarvedServer : public TTCPServer {
public:
    using TTCPServer::TTCPServer;
    std::function<bool(const TTCPBaseThread&)> Failing;

protected:
    void StartThread(TTCPBaseThread& thread) override {
        if (Failing && Failing(thread))
            throw std::system_error(EAGAIN, std::generic_category(), "no thread for the connection");
        TTCPServer::StartThread(thread);
    }
};

// A server on a loopback port with every notification written down as text.
class TCPServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = std::make_unique<TThreadStarvedServer>(queue_);
        starved_ = server.get();
        server_ = std::move(server);
        server_->OnConnect = [this](TTCPBaseThread& sender, const TTCPConnection& c) {
            EXPECT_EQ(sender.ClientID(), c.ClientID);
            EXPECT_TRUE(queue_.IsMainThread());
            Note("connect " + std::to_string(c.ClientID) + " " + c.RemoteIP);
        };
        server_->OnDisconnect = [this](TTCPBase&, const TTCPConnection& c, bool) {
            EXPECT_TRUE(queue_.IsMainThread());
            Note("disconnect " + std::to_string(c.ClientID) + " " + c.RemoteIP);
        };
        server_->OnError = [this](TTCPBaseThread&, const std::string& text, const TTCPConnection& c,
                                  int32_t) {
            EXPECT_TRUE(queue_.IsMainThread());
            Note("error " + std::to_string(c.ClientID) + " " + text);
        };
        server_->OnMessage = [this](TTCPBaseThread&, const std::string& text, const TTCPConnection& c) {
            EXPECT_TRUE(queue_.IsMainThread());
            Note("message " + std::to_string(c.ClientID) + " " + text);
        };
        server_->OnStarted = [this](TTCPServer&) { Note("started"); };
        server_->OnStopped = [this](TTCPServer&) { Note("stopped"); };
    }

    void TearDown() override { server_.reset(); }

    void Note(const std::string& event) { events_.push_back(event); }

    void Listen(const std::string& address = "127.0.0.1", const std::string& port = "0") {
        TTCPConnection info;
        info.Address = address;
        info.Port = port;
        server_->Listen(info);
        ASSERT_TRUE(server_->Active());
        port_ = server_->FindConnection(0)->Connection.LocalPort;
    }

    bool Seen(const std::string& event) const {
        for (const std::string& e : events_)
            if (e == event) return true;
        return false;
    }

    bool WaitFor(const std::string& event) {
        return PumpUntil(queue_, [&] { return Seen(event); });
    }

    // Connects a client and waits until the server has announced it; its id.
    int32_t Connect(TTestClient& client, const std::string& host = "127.0.0.1",
                    const std::string& source = "") {
        const size_t before = CountStarting("connect ");
        if (!client.Connect(host, port_, source)) return -1;
        if (!PumpUntil(queue_, [&] { return CountStarting("connect ") > before; })) return -1;
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->rfind("connect ", 0) == 0) return std::stoi(it->substr(8));
        return -1;
    }

    // Connects a client that reads next to nothing (its receive buffer shrunk); its id.
    int32_t ConnectSlowReader(TTestClient& client) {
        const int32_t id = Connect(client);
        const int small = 4096;
        setsockopt(client.FD(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        return id;
    }

    // The reader of a connected client; it lives while the connection is listed, and the test holds it.
    std::shared_ptr<const TTCPClientThread> ReaderOf(int32_t id) const {
        return std::static_pointer_cast<const TTCPClientThread>(server_->FindConnection(id));
    }

    // The bulk window's clock, which moves only when the test moves it, however long the machine takes.
    std::shared_ptr<std::atomic<std::chrono::steady_clock::time_point>> BulkWindowByHand() {
        const auto now = std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>(
            std::chrono::steady_clock::time_point{} + std::chrono::hours(1));
        server_->SetBulkWindowClock([now] { return now->load(); });
        return now;
    }

    size_t CountStarting(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& e : events_)
            if (e.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    std::vector<std::string> EventsStartingWith(const std::string& prefix) const {
        std::vector<std::string> list;
        for (const std::string& e : events_)
            if (e.rfind(prefix, 0) == 0) list.push_back(e);
        return list;
    }

    TEventQueue queue_;
    std::unique_ptr<TTCPServer> server_;
    TThreadStarvedServer* starved_ = nullptr;
    std::vector<std::string> events_;
    int port_ = 0;
};

TEST_F(TCPServerTest, LinesArriveWhateverTheSegments) {
    Listen();
    TTestClient client;
    ASSERT_EQ(Connect(client), 2);
    for (const char* chunk : {"abc\r", "\n", "one\rtwo\n", "\r\n", "\n\r", "three\n\rfour\r\n", "end\n"}) {
        ASSERT_TRUE(client.Write(chunk));
    }
    ASSERT_TRUE(WaitFor("message 2 end"));
    EXPECT_THAT(EventsStartingWith("message"),
                ElementsAre("message 2 abc", "message 2 one", "message 2 two", "message 2 three",
                            "message 2 four", "message 2 end"));
}

TEST_F(TCPServerTest, LinesOfManyClientsReachTheMainThreadInEachClientsOrder) {
    Listen();
    constexpr int kClients = 8;
    constexpr int kLines = 200;
    std::vector<std::unique_ptr<TTestClient>> clients;
    std::vector<int32_t> ids;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TTestClient>());
        ids.push_back(Connect(*clients.back()));
        ASSERT_GT(ids.back(), 0);
    }
    // Written from threads of their own while the main thread is away, so that the lines of every client
    // wait together, interleaved, in segments of all sizes.
    std::vector<std::thread> writers;
    for (int i = 0; i < kClients; ++i)
        writers.emplace_back([&client = *clients[static_cast<size_t>(i)], kLines] {
            for (int line = 0; line < kLines; line += 3) {
                std::string text;
                for (int k = line; k < std::min(line + 3, kLines); ++k)
                    text += std::to_string(k) + "\r\n";
                client.Write(text);
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    ASSERT_TRUE(PumpUntil(queue_, [&] { return CountStarting("message") == size_t{kClients} * kLines; }));
    for (const int32_t id : ids) {
        const std::vector<std::string> received = EventsStartingWith("message " + std::to_string(id) + " ");
        ASSERT_EQ(received.size(), static_cast<size_t>(kLines));
        for (int line = 0; line < kLines; ++line)
            EXPECT_EQ(received[static_cast<size_t>(line)],
                      "message " + std::to_string(id) + " " + std::to_string(line));
    }
}

TEST_F(TCPServerTest, AFailingHandlerLosesNoLineAndKeepsTheOrder) {
    Listen();
    TTestClient client;
    ASSERT_EQ(Connect(client), 2);
    server_->OnMessage = [this](TTCPBaseThread&, const std::string& text, const TTCPConnection&) {
        Note("message " + text);
        if (text.rfind("bad", 0) == 0) throw std::runtime_error("handler failed");
    };
    ASSERT_TRUE(client.Write("one\r\nbad1\r\ntwo\r\nbad2\r\nthree\r\n"));
    size_t failures = 0;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!Seen("message three") && std::chrono::steady_clock::now() < deadline) {
        try {
            queue_.ProcessEvents(20ms);
        } catch (const std::runtime_error&) {
            ++failures;
        }
    }
    EXPECT_EQ(failures, 2u);
    EXPECT_THAT(EventsStartingWith("message"),
                ElementsAre("message one", "message bad1", "message two", "message bad2", "message three"));
}

TEST_F(TCPServerTest, AHandlerThatRunsTheQueueKeepsTheOrder) {
    Listen();
    TTestClient client, other;
    ASSERT_EQ(Connect(client), 2);
    ASSERT_EQ(Connect(other), 4);
    server_->OnMessage = [this, &other](TTCPBaseThread&, const std::string& text, const TTCPConnection& c) {
        Note("message " + std::to_string(c.ClientID) + " " + text);
        if (text != "pump") return;
        // The other client's last line and its close arrive while this handler runs the queue for a while.
        other.WriteLine("later");
        other.Close();
        const auto until = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < until)
            queue_.ProcessEvents(20ms);
    };
    ASSERT_TRUE(client.Write("pump\r\nafter\r\n"));
    ASSERT_TRUE(WaitFor("disconnect 4 127.0.0.1"));
    client.WriteLine("last");
    ASSERT_TRUE(WaitFor("message 2 last"));
    std::vector<std::string> seen;
    for (const std::string& e : events_)
        if (e.rfind("message", 0) == 0 || e.rfind("disconnect", 0) == 0) seen.push_back(e);
    EXPECT_THAT(seen, ElementsAre("message 2 pump", "message 2 after", "message 4 later",
                                  "disconnect 4 127.0.0.1", "message 2 last"));
}

TEST_F(TCPServerTest, ClientIdsComeFromOneCounterThatSurvivesARestart) {
    Listen();
    TTestClient a, b, c;
    EXPECT_EQ(Connect(a), 2);
    EXPECT_EQ(Connect(b), 4);
    EXPECT_EQ(Connect(c), 6);
    server_->StopListening();
    EXPECT_FALSE(server_->Active());
    Listen();
    TTestClient d;
    EXPECT_EQ(Connect(d), 9); // the new listener took 8
}

TEST_F(TCPServerTest, PeerCloseGivesOneErrorThenOneDisconnectWithTheAddress) {
    Listen();
    TTestClient leaving, staying;
    ASSERT_EQ(Connect(leaving), 2);
    ASSERT_EQ(Connect(staying), 4);
    leaving.Close();
    ASSERT_TRUE(WaitFor("disconnect 2 127.0.0.1"));
    // A round trip on the other connection: anything still coming for client 2 would be queued by now.
    staying.WriteLine("ping");
    ASSERT_TRUE(WaitFor("message 4 ping"));
    std::vector<std::string> aboutTwo;
    for (const std::string& e : events_)
        if (e.find(" 2 ") != std::string::npos) aboutTwo.push_back(e);
    ASSERT_EQ(aboutTwo.size(), 3u) << ::testing::PrintToString(events_);
    EXPECT_EQ(aboutTwo[0], "connect 2 127.0.0.1");
    EXPECT_EQ(aboutTwo[1], "error 2 Connection reset by peer");
    EXPECT_EQ(aboutTwo[2], "disconnect 2 127.0.0.1");
    EXPECT_FALSE(server_->IsConnected(2));
    EXPECT_TRUE(server_->IsConnected(4));
}

TEST_F(TCPServerTest, SendKeepsTheOrderAndRefusesUnknownClients) {
    Listen();
    TTestClient client;
    ASSERT_EQ(Connect(client), 2);
    // All queued before the writer can run: they leave in the order given.
    EXPECT_TRUE(server_->Send("one", 2));
    EXPECT_TRUE(server_->Send("two", 2));
    EXPECT_TRUE(server_->Send("three", 2));
    EXPECT_EQ(client.ReadLine(), "one");
    EXPECT_EQ(client.ReadLine(), "two");
    EXPECT_EQ(client.ReadLine(), "three");

    EXPECT_FALSE(server_->Send("to the listener", 0));
    EXPECT_FALSE(server_->Send("to nobody", 3)); // the writer's own number is no client id
    EXPECT_FALSE(server_->Send("to nobody", 42));
    server_->StopListening();
    EXPECT_FALSE(server_->Send("too late", 2));
}

TEST_F(TCPServerTest, StopListeningClosesTheNewestFirstAndTheListenerLast) {
    Listen();
    TTestClient a, b, c;
    ASSERT_EQ(Connect(a), 2);
    ASSERT_EQ(Connect(b), 4);
    ASSERT_EQ(Connect(c), 6);
    events_.clear();
    server_->StopListening();
    EXPECT_THAT(events_, ElementsAre("disconnect 6 127.0.0.1", "disconnect 4 127.0.0.1",
                                     "disconnect 2 127.0.0.1", "stopped"));
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_FALSE(server_->FindConnection(0));
    server_->StopListening(); // once inactive, nothing more
    EXPECT_EQ(events_.size(), 4u);
}

TEST_F(TCPServerTest, DisconnectOfZeroStopsListening) {
    Listen();
    TTestClient client;
    ASSERT_EQ(Connect(client), 2);
    server_->Disconnect(0);
    EXPECT_FALSE(server_->Active());
    EXPECT_TRUE(Seen("disconnect 2 127.0.0.1"));
    EXPECT_TRUE(Seen("stopped"));
    TTestClient late;
    EXPECT_FALSE(late.Connect("127.0.0.1", port_));
}

TEST_F(TCPServerTest, DisconnectClosesOneClient) {
    Listen();
    TTestClient a, b;
    ASSERT_EQ(Connect(a), 2);
    ASSERT_EQ(Connect(b), 4);
    EXPECT_TRUE(server_->IsConnected(2));
    server_->Disconnect(2);
    EXPECT_TRUE(Seen("disconnect 2 127.0.0.1"));
    EXPECT_FALSE(server_->IsConnected(2));
    EXPECT_TRUE(a.WaitClosed());
    server_->Disconnect(2); // gone already: nothing
    server_->Disconnect(77);
    EXPECT_EQ(CountStarting("disconnect"), 1u);
    b.WriteLine("still here");
    EXPECT_TRUE(WaitFor("message 4 still here"));
}

TEST_F(TCPServerTest, BusyPortGivesAnErrorAndNoStart) {
    Listen();
    const std::string busy = std::to_string(port_);
    TTCPServer second(queue_);
    std::vector<std::string> seen;
    second.OnError = [&](TTCPBaseThread&, const std::string& text, const TTCPConnection& c, int32_t code) {
        seen.push_back("error " + c.Address + ":" + c.Port + " " + text + " " + std::to_string(code));
    };
    second.OnStarted = [&](TTCPServer&) { seen.push_back("started"); };
    TTCPConnection info;
    info.Address = "127.0.0.1";
    info.Port = busy;
    second.Listen(info);
    EXPECT_FALSE(second.Active());
    EXPECT_THAT(seen, ElementsAre("error 127.0.0.1:" + busy + " Address already in use " +
                                  std::to_string(EADDRINUSE)));
    EXPECT_EQ(second.LastErrorCode(), EADDRINUSE);

    info.Address = "no.such.host.invalid";
    second.Listen(info);
    EXPECT_FALSE(second.Active());
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(TCPServerTest, LineLongerThanTheLimitClosesTheConnection) {
    server_->SetMaxLineLength(16);
    Listen();
    TTestClient client;
    ASSERT_EQ(Connect(client), 2);
    client.Write(std::string(16, 'x') + "\n" + std::string(17, 'y'));
    ASSERT_TRUE(WaitFor("disconnect 2 127.0.0.1"));
    EXPECT_THAT(EventsStartingWith("message"), ElementsAre("message 2 " + std::string(16, 'x')));
    EXPECT_TRUE(Seen("error 2 Client 2 sent a line longer than 16 bytes"));
    EXPECT_TRUE(client.WaitClosed());
}

TEST_F(TCPServerTest, StopDeliveryDropsTheClientsLines) {
    Listen();
    TTestClient client, other;
    ASSERT_EQ(Connect(client), 2);
    ASSERT_EQ(Connect(other), 4);
    server_->StopDelivery(2);
    client.WriteLine("dropped");
    EXPECT_TRUE(server_->Send("still sent", 2));
    EXPECT_EQ(ReadLinePumping(queue_, client), "still sent");
    other.WriteLine("ping");
    ASSERT_TRUE(WaitFor("message 4 ping"));
    EXPECT_FALSE(Seen("message 2 dropped"));
}

TEST_F(TCPServerTest, CloseAfterSendingDeliversTheQueuedLinesThenEnds) {
    Listen();
    TTestClient client, other;
    ASSERT_EQ(Connect(client), 2);
    ASSERT_EQ(Connect(other), 4);
    for (const char* line : {"one", "two", "three"})
        EXPECT_TRUE(server_->Send(line, 2));
    server_->CloseAfterSending(2);
    EXPECT_FALSE(Seen("disconnect 2 127.0.0.1")) << "the lines go out first";
    EXPECT_FALSE(server_->Send("after the close", 2));
    client.WriteLine("late");
    for (const char* line : {"one", "two", "three"})
        EXPECT_EQ(ReadLinePumping(queue_, client), line);
    EXPECT_TRUE(WaitClosedPumping(queue_, client));
    ASSERT_TRUE(WaitFor("disconnect 2 127.0.0.1"));
    // A round trip on the other connection: a line of client 2 would have been delivered by now.
    other.WriteLine("ping");
    ASSERT_TRUE(WaitFor("message 4 ping"));
    EXPECT_FALSE(Seen("message 2 late")) << "nothing read after the close request reaches the owner";
    EXPECT_EQ(CountStarting("disconnect 2"), 1u);
}

TEST_F(TCPServerTest, ClientThatDoesNotReadIsClosed) {
    constexpr auto linger = 300ms;
    server_->SetMaxQueuedBytes(256 * 1024);
    server_->SetLingerTime(linger);
    Listen();
    TTestClient client;
    ASSERT_EQ(ConnectSlowReader(client), 2);
    const std::string line(16 * 1024, 'z');
    int sent = 0;
    // The socket buffers take a few megabytes at most; then the queue fills and the client is dropped.
    while (sent < 4096 && server_->Send(line, 2))
        ++sent;
    const auto refused = std::chrono::steady_clock::now();
    EXPECT_LT(sent, 4096);
    ASSERT_TRUE(WaitFor("disconnect 2 127.0.0.1"));
    EXPECT_LT(std::chrono::steady_clock::now() - refused, linger + 1500ms) << "bounded by the linger time";
    EXPECT_TRUE(Seen("error 2 Client 2 does not read: more than 262144 bytes are waiting to be sent"));
    EXPECT_FALSE(server_->Send(line, 2));
}

// Two clients that never read, each within its own cap, and one that reads. The socket buffers take a few
// megabytes of each: the larger waiter's queue passes the smaller one's long before the total is reached.
TEST_F(TCPServerTest, WhenAllWaitingOutputPassesTheTotalTheBiggestWaiterIsClosed) {
    constexpr size_t kTotal = 12 * 1024 * 1024;
    server_->SetMaxTotalQueuedBytes(kTotal);
    Listen();
    TTestClient big, small, reader;
    ASSERT_EQ(ConnectSlowReader(big), 2);
    ASSERT_EQ(ConnectSlowReader(small), 4);
    ASSERT_EQ(Connect(reader), 6);
    const std::string line(256 * 1024, 'z');
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(server_->Send(line, 4));
    int sent = 0;
    while (sent < 256 && server_->Send(line, 2))
        ++sent;
    EXPECT_LT(sent, 256) << "the big waiter was cut off";
    EXPECT_LE(server_->TotalQueuedBytes(), kTotal);
    ASSERT_TRUE(WaitFor("disconnect 2 127.0.0.1"));
    const std::string expected = "error 2 Client 2 has the most output waiting (";
    ASSERT_EQ(EventsStartingWith(expected).size(), 1u) << ::testing::PrintToString(events_);
    EXPECT_NE(EventsStartingWith(expected)[0].find("passed 12582912 bytes: connection closed"),
              std::string::npos);
    EXPECT_TRUE(server_->IsConnected(4));
    // The one that reads is answered meanwhile.
    ASSERT_TRUE(server_->Send("still served", 6));
    EXPECT_EQ(ReadLinePumping(queue_, reader), "still served");
    EXPECT_FALSE(Seen("disconnect 4 127.0.0.1"));
    EXPECT_FALSE(Seen("disconnect 6 127.0.0.1"));
}

TEST_F(TCPServerTest, ACloseWhoseLinesCannotLeaveEndsAtTheLingerTime) {
    constexpr auto linger = 300ms;
    server_->SetLingerTime(linger);
    Listen();
    TTestClient client;
    ASSERT_EQ(ConnectSlowReader(client), 2);
    // Far more than the socket buffers hold: the writer is stuck with most of it whatever its pace.
    const std::string line(64 * 1024, 'z');
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(server_->Send(line, 2));
    const auto asked = std::chrono::steady_clock::now();
    server_->CloseAfterSending(2);
    ASSERT_TRUE(WaitFor("disconnect 2 127.0.0.1"));
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(took, linger) << "the lines had their chance";
    EXPECT_LT(took, linger + 1500ms);
    EXPECT_TRUE(
        Seen("error 2 Client 2 did not take the lines queued for it within 300 ms: connection closed"))
        << ::testing::PrintToString(events_);
    EXPECT_FALSE(server_->IsConnected(2));
}

TEST_F(TCPServerTest, DestroyingTheServerClosesEveryConnection) {
    Listen();
    TTestClient a, b;
    ASSERT_EQ(Connect(a), 2);
    ASSERT_EQ(Connect(b), 4);
    server_.reset();
    EXPECT_TRUE(Seen("disconnect 4 127.0.0.1"));
    EXPECT_TRUE(Seen("disconnect 2 127.0.0.1"));
    EXPECT_TRUE(Seen("stopped"));
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(b.WaitClosed());
}

TEST_F(TCPServerTest, LocalhostBindsTheIPv4Loopback) {
    Listen("localhost");
    EXPECT_EQ(server_->FindConnection(0)->Connection.LocalIP, "127.0.0.1");
    TTestClient client;
    EXPECT_EQ(Connect(client), 2);
}

TEST_F(TCPServerTest, ServesTheIPv6Loopback) {
    Listen("::1");
    if (server_->FindConnection(0)->Connection.LocalIP != "::1") GTEST_SKIP() << "no IPv6 loopback";
    TTestClient client;
    ASSERT_EQ(Connect(client, "::1"), 2);
    EXPECT_TRUE(Seen("connect 2 ::1"));
    client.WriteLine("hello");
    EXPECT_TRUE(WaitFor("message 2 hello"));
}

TEST_F(TCPServerTest, ManyClientsAtOnce) {
    constexpr int kClients = 40;
    // All from one address, as from a shared gateway.
    server_->SetMaxConnectionsPerAddress(kClients);
    Listen();
    std::vector<std::unique_ptr<TTestClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TTestClient>("127.0.0.1", port_));
        ASSERT_TRUE(clients.back()->IsOpen());
    }
    for (int i = 0; i < kClients; ++i)
        clients[static_cast<size_t>(i)]->WriteLine("from " + std::to_string(i));
    ASSERT_TRUE(PumpUntil(queue_, [&] { return CountStarting("message") == kClients; }));
    // Each connection's own id answers it.
    for (const std::string& e : EventsStartingWith("connect ")) {
        const int32_t id = std::stoi(e.substr(8));
        EXPECT_TRUE(server_->Send("for " + std::to_string(id), id));
    }
    std::set<std::string> answers;
    for (auto& client : clients) {
        const auto line = client->ReadLine();
        ASSERT_TRUE(line);
        answers.insert(*line);
    }
    EXPECT_EQ(answers.size(), static_cast<size_t>(kClients));
    server_->StopListening();
    EXPECT_EQ(CountStarting("disconnect"), static_cast<size_t>(kClients));
}

// The system may have no thread to give (a task limit of the service manager): that one connection is
// refused, unannounced, and the server goes on serving the next.
TEST_F(TCPServerTest, AConnectionWhoseThreadCannotStartIsRefusedAndTheNextIsServed) {
    auto now = std::chrono::steady_clock::now();
    server_->RefusalLog().SetClock([&now] { return now; });
    Listen();
    for (const int32_t failingRole : {TTCPClientThread::kReader, TTCPClientThread::kWriter}) {
        SCOPED_TRACE(failingRole);
        // Each refusal in a minute of its own, so that each is logged as it comes.
        now += kLogSummaryPeriod;
        const size_t errorsBefore = CountStarting("error 0 Connection from 127.0.0.1 refused: its threads");
        const size_t connectsBefore = CountStarting("connect ");
        starved_->Failing = [failingRole](const TTCPBaseThread& thread) {
            return static_cast<const TTCPClientThread&>(thread).Role() == failingRole;
        };
        TTestClient refused;
        ASSERT_TRUE(refused.Connect("127.0.0.1", port_));
        ASSERT_TRUE(PumpUntil(queue_, [&] {
            return CountStarting("error 0 Connection from 127.0.0.1 refused: its threads") > errorsBefore;
        }));
        EXPECT_TRUE(WaitClosedPumping(queue_, refused));
        EXPECT_EQ(CountStarting("connect "), connectsBefore) << "the hub never hears of it";
        EXPECT_EQ(server_->ConnectionCount(), 0u) << "its place is given back";

        starved_->Failing = nullptr;
        TTestClient next;
        const int32_t id = Connect(next);
        ASSERT_GT(id, 0);
        next.WriteLine("ping");
        ASSERT_TRUE(WaitFor("message " + std::to_string(id) + " ping"));
        ASSERT_TRUE(server_->Send("pong", id));
        EXPECT_EQ(ReadLinePumping(queue_, next), "pong");
        next.Close();
        ASSERT_TRUE(WaitFor("disconnect " + std::to_string(id) + " 127.0.0.1"));
    }
    const std::vector<std::string> errors = EventsStartingWith("error 0 Connection from 127.0.0.1 refused");
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("no thread for the connection"), std::string::npos) << errors[0];
}

// Each cap admits exactly its number of connections, refuses the next with a log line naming it, and gives
// a place back when a connection ends, however often clients come and go.
TEST_F(TCPServerTest, ConnectionsAreCappedInTotalAndPerAddress) {
    struct TCase {
        const char* Name;
        size_t Total;
        size_t PerAddress;
        bool OtherAddressAdmitted;
        const char* Refusal;
    };
    const TCase cases[] = {
        {"in total", 2, 8, false, "MaxConnections (2) connections are open"},
        {"per address", 8, 2, true, "MaxConnectionsPerAddress (2) connections are open"},
    };
    Listen();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        server_->SetMaxConnections(c.Total);
        server_->SetMaxConnectionsPerAddress(c.PerAddress);
        const std::string refusal = std::string("error 0 Connection from 127.0.0.1 refused: ") + c.Refusal;
        std::vector<std::unique_ptr<TTestClient>> open;
        for (int i = 0; i < 2; ++i) {
            open.push_back(std::make_unique<TTestClient>());
            ASSERT_GT(Connect(*open.back()), 0) << "at the cap";
        }
        const size_t connects = CountStarting("connect ");
        TTestClient pastCap;
        ASSERT_TRUE(pastCap.Connect("127.0.0.1", port_));
        ASSERT_TRUE(WaitFor(refusal)) << ::testing::PrintToString(events_);
        EXPECT_TRUE(WaitClosedPumping(queue_, pastCap));
        EXPECT_EQ(CountStarting("connect "), connects);

        TTestClient other;
        if (c.OtherAddressAdmitted) {
            EXPECT_GT(Connect(other, "127.0.0.1", "127.0.0.2"), 0) << "another address has places of its own";
        } else {
            ASSERT_TRUE(other.Connect("127.0.0.1", port_, "127.0.0.2"));
            EXPECT_TRUE(WaitClosedPumping(queue_, other));
        }
        // Honest comings and goings: each close gives its place back.
        for (int round = 0; round < 5; ++round) {
            const size_t held = server_->ConnectionCount();
            open.back()->Close();
            ASSERT_TRUE(PumpUntil(queue_, [&] { return server_->ConnectionCount() < held; }));
            open.back() = std::make_unique<TTestClient>();
            ASSERT_GT(Connect(*open.back()), 0) << "round " << round;
        }
        open.clear();
        other.Close();
        ASSERT_TRUE(PumpUntil(queue_, [&] { return server_->ConnectionCount() == 0; }));
    }
}

// The line that is finished in time has far more than it needs: a slow machine does not close it.
TEST_F(TCPServerTest, ALineUnfinishedForTheLineTimeoutClosesTheConnection) {
    constexpr auto timeout = 2000ms;
    server_->SetLineTimeout(timeout);
    Listen();
    TTestClient idle, pieces, stuck;
    const int32_t idleID = Connect(idle);
    const int32_t piecesID = Connect(pieces);
    const int32_t stuckID = Connect(stuck);
    ASSERT_GT(stuckID, 0);
    ASSERT_TRUE(pieces.Write("par"));
    ASSERT_TRUE(stuck.Write("unfinished"));
    const auto began = std::chrono::steady_clock::now();
    PumpUntil(
        queue_, [] { return false; }, timeout / 10);
    ASSERT_TRUE(pieces.Write("ts\r\n"));
    ASSERT_TRUE(WaitFor("message " + std::to_string(piecesID) + " parts")) << "a line finished in time";
    ASSERT_TRUE(WaitFor("disconnect " + std::to_string(stuckID) + " 127.0.0.1"));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, timeout);
    EXPECT_LT(took, timeout + 5000ms);
    EXPECT_TRUE(Seen("error " + std::to_string(stuckID) + " Client " + std::to_string(stuckID) +
                     " held an unfinished line for more than 2000 ms: connection closed"))
        << ::testing::PrintToString(events_);
    EXPECT_TRUE(stuck.WaitClosed());
    // Quiet between lines is no unfinished line.
    EXPECT_TRUE(server_->IsConnected(idleID));
    EXPECT_TRUE(server_->IsConnected(piecesID));
}

// The clock of an unfinished line starts with the line: a chunk that finishes one line and begins the next
// gives the next its own time, however long the first one took. Each line leaves the machine 1.5 s to spare;
// both together are well past the limit.
TEST_F(TCPServerTest, AChunkThatBeginsALineStartsThatLinesClock) {
    constexpr auto timeout = 3500ms;
    constexpr auto gap = 2000ms;
    server_->SetLineTimeout(timeout);
    Listen();
    TTestClient client;
    const int32_t id = Connect(client);
    ASSERT_GT(id, 0);
    const auto wait = [&] {
        PumpUntil(
            queue_, [] { return false; }, gap);
    };
    ASSERT_TRUE(client.Write("a"));
    wait();
    ASSERT_TRUE(client.Write("\r\nb"));
    wait();
    ASSERT_TRUE(client.Write("\r\n"));
    const std::string last = "message " + std::to_string(id) + " b";
    ASSERT_TRUE(PumpUntil(queue_, [&] { return Seen(last) || !server_->IsConnected(id); }))
        << ::testing::PrintToString(events_);
    EXPECT_THAT(EventsStartingWith("message"), ElementsAre("message " + std::to_string(id) + " a", last));
    EXPECT_TRUE(EventsStartingWith("error").empty()) << ::testing::PrintToString(events_);
    EXPECT_TRUE(server_->IsConnected(id));
}

// The error event of a client closed past the total of received bytes, as a pattern.
std::string ShedLine(int32_t id, const std::string& address, size_t addressBytes, size_t bytes,
                     size_t total) {
    return "error " + std::to_string(id) + " Client " + std::to_string(id) + " of " + address +
           ", the address holding the most bytes received \\(" + std::to_string(addressBytes) +
           "\\), holds " + std::to_string(bytes) +
           " of them, the first begun [0-9]+ ms ago, while the bytes received from all "
           "clients passed " +
           std::to_string(total) + ": connection closed";
}

// The unfinished lines of all clients together may reach the total exactly; one byte past it closes, of the
// address holding the most (here the only one), the client whose line began first, with a log line, until
// the total is within it again (here exactly at it), and the others are served on. Finished lines and closed
// connections give their bytes back, so honest traffic far beyond the total never meets it.
TEST_F(TCPServerTest, UnfinishedLinesPastTheTotalCloseTheOldest) {
    constexpr size_t kTotal = 1000;
    server_->SetMaxTotalReceivedBytes(kTotal);
    Listen();
    TTestClient oldest, longest, shorter, last;
    const int32_t oldestID = Connect(oldest);
    const int32_t longestID = Connect(longest);
    const int32_t shorterID = Connect(shorter);
    const int32_t lastID = Connect(last);
    ASSERT_GT(lastID, 0);
    // One after another, so that each line surely began after the one before.
    size_t total = 0;
    for (const auto& [client, bytes] : {std::pair{&oldest, 1}, {&longest, 599}, {&shorter, 400}}) {
        ASSERT_TRUE(client->Write(std::string(bytes, 'x')));
        total += static_cast<size_t>(bytes);
        ASSERT_TRUE(PumpUntil(queue_, [&] { return server_->TotalReceivedBytes() == total; }))
            << server_->TotalReceivedBytes();
    }
    ASSERT_EQ(total, kTotal);
    PumpUntil(
        queue_, [] { return false; }, 100ms);
    EXPECT_TRUE(EventsStartingWith("disconnect").empty()) << "exactly at the total";
    EXPECT_TRUE(EventsStartingWith("error").empty());

    // One byte past it: the oldest line goes, which brings the total back to it, so nobody else does.
    ASSERT_TRUE(last.Write("x"));
    ASSERT_TRUE(WaitFor("disconnect " + std::to_string(oldestID) + " 127.0.0.1"));
    EXPECT_TRUE(oldest.WaitClosed());
    PumpUntil(
        queue_, [] { return false; }, 100ms);
    const std::vector<std::string> errors = EventsStartingWith("error");
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(events_);
    EXPECT_THAT(errors[0], ::testing::MatchesRegex(ShedLine(oldestID, "127.0.0.1", 1001, 1, kTotal)));
    EXPECT_EQ(EventsStartingWith("disconnect").size(), 1u);
    EXPECT_EQ(server_->TotalReceivedBytes(), kTotal) << "the bytes received, not the room they take";

    ASSERT_TRUE(shorter.Write("\r\n"));
    ASSERT_TRUE(WaitFor("message " + std::to_string(shorterID) + " " + std::string(400, 'x')));
    EXPECT_TRUE(PumpUntil(queue_, [&] { return server_->TotalReceivedBytes() == 600u; }));
    last.Close();
    ASSERT_TRUE(WaitFor("disconnect " + std::to_string(lastID) + " 127.0.0.1"));
    longest.Close();
    ASSERT_TRUE(WaitFor("disconnect " + std::to_string(longestID) + " 127.0.0.1"));
    EXPECT_TRUE(PumpUntil(queue_, [&] { return server_->TotalReceivedBytes() == 0; }));

    // Forty lines of 900 bytes, each sent in two pieces that leave it unfinished a moment, and each once the
    // one before has arrived: lines that waited for the main thread all together would pass the total.
    const std::string half(450, 'h');
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(shorter.Write(half));
        ASSERT_TRUE(shorter.Write(half + "\r\n"));
        ASSERT_TRUE(PumpUntil(
            queue_, [&] { return CountStarting("message " + std::to_string(shorterID)) == 2u + i; }));
    }
    // The reader counts what is left of its receive after it has handed the lines on.
    EXPECT_TRUE(PumpUntil(queue_, [&] { return server_->TotalReceivedBytes() == 0; }))
        << server_->TotalReceivedBytes();
    EXPECT_TRUE(server_->IsConnected(shorterID));
    size_t sheds = 0;
    for (const std::string& error : EventsStartingWith("error"))
        sheds += error.find("the address holding the most bytes received") != std::string::npos ? 1 : 0;
    EXPECT_EQ(sheds, 1u);
}

// Connections from several addresses hold unfinished lines that fill the total, then an honest client sends
// a long line in the pieces of a slow link, a millisecond apart. Each piece passes the total: the holders
// whose lines began first are closed, as many as the honest line needs, and the honest line arrives whole,
// however long it grows beside theirs.
TEST_F(TCPServerTest, AnHonestLineArrivingPieceByPieceOutlastsTheLinesHeldToFillTheTotal) {
    constexpr size_t kHeld = 4097;
    constexpr int kHolders = 16;
    server_->SetMaxTotalReceivedBytes(kHolders * kHeld);
    Listen();
    std::vector<std::unique_ptr<TTestClient>> holders;
    std::vector<int32_t> holderIDs;
    for (int i = 0; i < kHolders; ++i) {
        holders.push_back(std::make_unique<TTestClient>());
        holderIDs.push_back(Connect(*holders.back(), "127.0.0.1", "127.0.0." + std::to_string(10 + i % 4)));
        ASSERT_GT(holderIDs.back(), 0);
        ASSERT_TRUE(holders.back()->Write(std::string(kHeld, 'h')));
        ASSERT_TRUE(PumpUntil(queue_, [&] { return server_->TotalReceivedBytes() == (i + 1) * kHeld; }));
    }
    TTestClient honest;
    const int32_t honestID = Connect(honest, "127.0.0.1", "127.0.0.20");
    ASSERT_GT(honestID, 0);
    constexpr size_t kPiece = 1460;
    const std::string line = "SID 1 CHAT " + std::string(7 * kPiece, 'c');
    for (size_t at = 0; at < line.size(); at += kPiece) {
        ASSERT_TRUE(honest.Write(line.substr(at, kPiece)));
        std::this_thread::sleep_for(1ms);
        queue_.ProcessEvents();
    }
    // Closed: the first holders, just enough to make room for the whole line. The line end waits for them,
    // so that the server has counted the whole line.
    const size_t needed = (line.size() + kHeld - 1) / kHeld;
    std::vector<std::string> expected;
    for (size_t i = 0; i < needed; ++i)
        expected.push_back("disconnect " + std::to_string(holderIDs[i]) + " 127.0.0." +
                           std::to_string(10 + i % 4));
    ASSERT_TRUE(PumpUntil(queue_, [&] { return EventsStartingWith("disconnect").size() >= needed; }))
        << ::testing::PrintToString(events_);
    ASSERT_TRUE(honest.Write("\r\n"));
    ASSERT_TRUE(WaitFor("message " + std::to_string(honestID) + " " + line));
    EXPECT_TRUE(server_->IsConnected(honestID));
    PumpUntil(
        queue_, [] { return false; }, 100ms);
    // Their closes may come to the main thread in any order.
    EXPECT_THAT(EventsStartingWith("disconnect"), ::testing::UnorderedElementsAreArray(expected));
    for (size_t i = needed; i < holderIDs.size(); ++i)
        EXPECT_TRUE(server_->IsConnected(holderIDs[i])) << i;
}

// While the main thread is busy, a client that sends line after line is held back at its socket: its reader
// takes no more of its bytes while its finished lines wait, however long the main thread takes. Afterwards
// every line arrives, in order, and nothing stays counted.
TEST_F(TCPServerTest, LinesWaitingForABusyMainThreadHoldTheSenderBack) {
    Listen();
    TTestClient flood;
    const int32_t id = Connect(flood);
    ASSERT_GT(id, 0);
    const int small = 64 * 1024;
    setsockopt(flood.FD(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    const std::string line = std::string(64 * 1024 - 2, 'z') + "\r\n";
    // Far more than the socket buffers of both sides take.
    constexpr size_t kLines = 1024;
    size_t written = 0;
    // The main thread runs nothing meanwhile. The writes stop once they have made no headway for a second.
    auto lastHeadway = std::chrono::steady_clock::now();
    while (written < kLines * line.size() && std::chrono::steady_clock::now() - lastHeadway < 1s) {
        const ssize_t n = send(flood.FD(), line.data() + written % line.size(),
                               line.size() - written % line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += static_cast<size_t>(n);
            lastHeadway = std::chrono::steady_clock::now();
        } else {
            pollfd entry{flood.FD(), POLLOUT, 0};
            poll(&entry, 1, 10);
        }
    }
    // What the socket buffers hold, and a line or so that the reader took.
    EXPECT_LT(written, 24u * 1024 * 1024) << "the reader took every line while the main thread was busy";
    // The rest of the last line, while the main thread takes the lines.
    bool finished = false;
    std::thread rest([&] { finished = flood.Write(line.substr(written % line.size())); });
    const size_t sent = written / line.size() + 1;
    const bool arrived = PumpUntil(queue_, [&] { return CountStarting("message ") == sent; });
    rest.join();
    EXPECT_TRUE(finished);
    ASSERT_TRUE(arrived) << CountStarting("message ") << " of " << sent;
    const std::string expected = "message " + std::to_string(id) + " " + line.substr(0, line.size() - 2);
    for (const std::string& message : EventsStartingWith("message "))
        ASSERT_EQ(message, expected);
    EXPECT_TRUE(PumpUntil(queue_, [&] { return server_->TotalReceivedBytes() == 0; }));
    EXPECT_TRUE(server_->IsConnected(id));
    EXPECT_TRUE(EventsStartingWith("error").empty()) << ::testing::PrintToString(EventsStartingWith("error"));
}

// Waits, without running the main thread, until the server counts `bytes` received.
bool CountsWithoutTheMainThread(const TTCPServer& server, size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (server.TotalReceivedBytes() != bytes) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A reader hands the finished lines of one receive to the main thread and goes on reading while they are
// within kMaxWaitingBytesToReadOn: a client with a line or a few in flight never waits for the hand-over.
// Exactly at it the next line is read while they wait; one byte past it the reader reads no more until they
// are taken, and the next line waits in the socket and does not count.
TEST_F(TCPServerTest, AReaderReadsOnWhileItsWaitingLinesAreWithinTheAllowance) {
    const size_t allowance = TTCPBase::kMaxWaitingBytesToReadOn;
    struct TCase {
        size_t Waiting; // the bytes of the finished lines of the first receive
        bool ReadsOn;
    };
    const TCase cases[] = {{10, true}, {allowance, true}, {allowance + 1, false}};
    Listen();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Waiting);
        TTestClient client;
        const int32_t id = Connect(client);
        ASSERT_GT(id, 0);
        const std::string first(c.Waiting - 6, 'f');
        ASSERT_TRUE(client.Write(first + "\r\nsecond\r\nthi"));
        ASSERT_TRUE(CountsWithoutTheMainThread(*server_, c.Waiting + 3)) << server_->TotalReceivedBytes();
        ASSERT_TRUE(client.Write("rd\r\n"));
        if (c.ReadsOn) {
            EXPECT_TRUE(CountsWithoutTheMainThread(*server_, c.Waiting + 5)) << server_->TotalReceivedBytes();
        } else {
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(server_->TotalReceivedBytes(), c.Waiting + 3) << "read while its lines waited";
        }
        const std::string prefix = "message " + std::to_string(id) + " ";
        ASSERT_TRUE(PumpUntil(queue_, [&] { return CountStarting(prefix) == 3; }));
        EXPECT_THAT(EventsStartingWith(prefix),
                    ElementsAre(prefix + first, prefix + "second", prefix + "third"));
        EXPECT_TRUE(PumpUntil(queue_, [&] { return server_->TotalReceivedBytes() == 0; }))
            << server_->TotalReceivedBytes();
        server_->Disconnect(id);
    }
}

// What HoldReading answers for each client, set by the test, and how often each was asked. The server's
// readers share it: they may ask until the server is gone, after the test's body.
class TReadHolds {
public:
    void Install(TTCPServer& server) {
        server.HoldReading = [state = state_](int32_t id) {
            std::lock_guard lock(state->Mutex);
            ++state->Asks[id];
            return state->Held.count(id) > 0;
        };
    }
    void Hold(int32_t id, bool held) {
        std::lock_guard lock(state_->Mutex);
        if (held)
            state_->Held.insert(id);
        else
            state_->Held.erase(id);
    }
    size_t Asks(int32_t id) const {
        std::lock_guard lock(state_->Mutex);
        const auto found = state_->Asks.find(id);
        return found == state_->Asks.end() ? 0 : found->second;
    }
    // Waits, without running the main thread, until the client's reader has asked `count` times.
    bool WaitForAsks(int32_t id, size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (Asks(id) < count) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    struct TState {
        std::mutex Mutex;
        std::set<int32_t> Held;
        std::map<int32_t, size_t> Asks;
    };
    const std::shared_ptr<TState> state_ = std::make_shared<TState>();
};

// A connection whose client has its share of the workers waiting is read no further: its next line stays in
// the socket, uncounted, while another client is served. Told that the share has room, it reads on at once,
// with no recheck to wait for; with nobody telling it, it looks again at the recheck.
TEST_F(TCPServerTest, AConnectionHeldForItsClientsShareReadsOnOnlyOnceResumed) {
    TReadHolds holds;
    holds.Install(*server_);
    for (const bool resumed : {true, false}) {
        SCOPED_TRACE(resumed ? "resumed" : "rechecked");
        // Resumed, no recheck comes within the test's bounds; else it comes soon.
        server_->SetReadHoldRecheck(resumed ? std::chrono::milliseconds(std::chrono::hours(1)) : 50ms);
        Listen();
        TTestClient held, other;
        const int32_t id = Connect(held);
        const int32_t otherID = Connect(other);
        ASSERT_GT(id, 0);
        ASSERT_GT(otherID, 0);
        // Its reader has asked before its first receive, and waits in it: the hold comes with the next.
        ASSERT_TRUE(holds.WaitForAsks(id, 1));
        holds.Hold(id, true);
        ASSERT_TRUE(held.WriteLine("one"));
        ASSERT_TRUE(WaitFor("message " + std::to_string(id) + " one"));
        ASSERT_TRUE(holds.WaitForAsks(id, 2));
        ASSERT_TRUE(held.WriteLine("two"));
        ASSERT_TRUE(other.WriteLine("ping"));
        ASSERT_TRUE(WaitFor("message " + std::to_string(otherID) + " ping"));
        if (resumed) {
            std::this_thread::sleep_for(200ms);
            queue_.ProcessEvents();
            EXPECT_FALSE(Seen("message " + std::to_string(id) + " two")) << "read while held";
            EXPECT_EQ(server_->TotalReceivedBytes(), 0u);
            EXPECT_EQ(holds.Asks(id), 2u) << "asked again without being told";
        }
        holds.Hold(id, false);
        if (resumed) server_->ResumeReading(id);
        EXPECT_TRUE(WaitFor("message " + std::to_string(id) + " two"));
        EXPECT_TRUE(server_->IsConnected(id));
        server_->StopListening();
        events_.clear();
    }
}

// A held connection still closes: at once when the server closes it, and after its last lines when it is
// closed after sending, its reader dropping what the client sent meanwhile rather than leaving it unread
// until the linger time. Nothing resumes it and no recheck comes within the test.
TEST_F(TCPServerTest, AConnectionHeldForItsClientsShareStillCloses) {
    TReadHolds holds;
    holds.Install(*server_);
    server_->SetReadHoldRecheck(std::chrono::hours(1));
    server_->SetLingerTime(std::chrono::hours(1));
    Listen();
    for (const bool afterSending : {false, true}) {
        SCOPED_TRACE(afterSending ? "closed after sending" : "closed");
        TTestClient held;
        const int32_t id = Connect(held);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(holds.WaitForAsks(id, 1));
        holds.Hold(id, true);
        ASSERT_TRUE(held.WriteLine("one"));
        ASSERT_TRUE(holds.WaitForAsks(id, 2));
        ASSERT_TRUE(held.WriteLine("unread"));
        const size_t before = server_->ConnectionCount();
        if (afterSending) {
            ASSERT_TRUE(server_->Send("bye", id));
            server_->CloseAfterSending(id);
            EXPECT_EQ(ReadLinePumping(queue_, held), "bye");
        } else {
            server_->Disconnect(id);
        }
        EXPECT_TRUE(WaitClosedPumping(queue_, held));
        EXPECT_TRUE(WaitFor("disconnect " + std::to_string(id) + " 127.0.0.1"));
        EXPECT_TRUE(PumpUntil(queue_, [&] { return server_->ConnectionCount() == before - 1; }));
        EXPECT_FALSE(Seen("message " + std::to_string(id) + " unread"));
    }
}

// The time a reader waits for a busy main thread is no fault of its client's: the unfinished line it read
// meanwhile gets that time added, and its rest, waiting in the socket, completes it.
TEST_F(TCPServerTest, AReadersWaitForTheMainThreadDoesNotCountAgainstTheNextLine) {
    constexpr auto timeout = 2000ms;
    server_->SetLineTimeout(timeout);
    Listen();
    TTestClient client;
    const int32_t id = Connect(client);
    ASSERT_GT(id, 0);
    // Past the allowance, so that the reader waits for the main thread.
    const std::string first(TTCPBase::kMaxWaitingBytesToReadOn + 1, 'f');
    ASSERT_TRUE(client.Write(first + "\r\nsec"));
    ASSERT_TRUE(CountsWithoutTheMainThread(*server_, first.size() + 3)) << server_->TotalReceivedBytes();
    ASSERT_TRUE(client.Write("ond\r\n"));
    // The main thread pauses for twice the line timeout.
    std::this_thread::sleep_for(2 * timeout);
    const std::string prefix = "message " + std::to_string(id) + " ";
    ASSERT_TRUE(
        PumpUntil(queue_, [&] { return CountStarting("message ") == 2 || !server_->IsConnected(id); }));
    EXPECT_THAT(EventsStartingWith("message "), ElementsAre(prefix + first, prefix + "second"));
    EXPECT_TRUE(EventsStartingWith("error").empty()) << ::testing::PrintToString(events_);
}

// An honest client's long line comes at the speed of its link, begun before the lines of another address
// that fill the total, finished (waiting for a busy main thread) or not. Exactly at the total nobody is
// closed; one byte past it, a client of the address that holds the most goes, the one whose bytes came first,
// and the honest line arrives whole.
// The scheduling niceness of every thread of this process.
std::vector<int> ThreadNiceValues() {
    std::vector<int> values;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream file(task.path() / "stat");
        std::string stat;
        std::getline(file, stat);
        // The fields after the command name, which may hold spaces: state is the first, nice the 17th.
        const size_t end = stat.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(stat.substr(end + 2));
        std::string field;
        for (int i = 0; i < 17 && fields >> field; ++i) {
        }
        if (fields) values.push_back(std::stoi(field));
    }
    return values;
}

size_t ThreadsNicerThan(int nice) {
    const std::vector<int> values = ThreadNiceValues();
    return static_cast<size_t>(std::count_if(values.begin(), values.end(), [&](int v) { return v > nice; }));
}

// A connection that sends in bulk is read in turns, so that on a busy machine its flood of long lines cannot
// keep a fresh client waiting; a client of short lines is read as soon as they come. No reader is lowered in
// priority: one that held a lock the main thread needs would keep it waiting while the processor is busy.
TEST_F(TCPServerTest, AConnectionThatSendsInBulkIsReadInTurnsAtTheProcessPriority) {
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, 0);
    // At the lowest priority already no thread can be lowered: the turns are still looked at.
    const bool lowerable = base < 19;
    // Short lines of `bytes` in all, each of 100 bytes with its CR LF but the last.
    const auto shortLines = [](size_t bytes) {
        std::string text;
        while (text.size() + 100 <= bytes)
            text += std::string(98, 's') + "\r\n";
        if (text.size() < bytes) text += std::string(bytes - text.size() - 2, 't') + "\r\n";
        return text;
    };
    struct TCase {
        const char* Name;
        std::string Text; // written at once
        bool Bulk;
    };
    const std::vector<TCase> cases = {
        {"short lines", std::string("first\r\nsecond\r\n"), false},
        // Short lines that fill a first receive, as a client's list of queries in one write.
        {"short lines one byte short of a first receive", shortLines(TTCPBase::kMaxReceiveUnlessBulk - 1),
         false},
        {"short lines that fill a first receive", shortLines(17038), true},
        // A line of kMaxReceiveUnlessBulk bytes with its CR LF sends in bulk, one byte shorter does not.
        {"a line just under a first receive", std::string(TTCPBase::kMaxReceiveUnlessBulk - 3, 'a') + "\r\n",
         false},
        {"a line as long as a first receive", std::string(TTCPBase::kMaxReceiveUnlessBulk - 2, 'a') + "\r\n",
         true},
        // Hundreds of connections that each send one such line at once would have the parse of every one
        // before any of them reads in turns.
        {"a line just under a receive in turns", std::string(64 * 1024 - 3, 'a') + "\r\n", true},
        {"a long line, unfinished", std::string(200 * 1024, 'z'), true},
        {"short lines, more than a receive takes",
         [] {
             std::string text;
             while (text.size() < 256 * 1024)
                 text += std::string(98, 'q') + "\r\n";
             return text;
         }(),
         true},
    };
    Listen();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const size_t nicerBefore = ThreadsNicerThan(base);
        const size_t turnsBefore = server_->BulkTurns();
        TTestClient client;
        const int32_t id = Connect(client);
        ASSERT_GT(id, 0);
        const std::shared_ptr<const TTCPClientThread> reader = ReaderOf(id);
        ASSERT_TRUE(reader);
        const size_t lines = static_cast<size_t>(std::count(c.Text.begin(), c.Text.end(), '\n'));
        const size_t before = CountStarting("message " + std::to_string(id) + " ");
        std::thread writer([&] { EXPECT_TRUE(client.Write(c.Text)); });
        const size_t unfinished =
            c.Text.size() - (c.Text.rfind('\n') == std::string::npos ? 0 : c.Text.rfind('\n') + 1);
        const bool read = PumpUntil(queue_, [&] {
            return CountStarting("message " + std::to_string(id) + " ") == before + lines &&
                   server_->TotalReceivedBytes() == unfinished;
        });
        writer.join();
        ASSERT_TRUE(read) << server_->TotalReceivedBytes();
        EXPECT_EQ(reader->SendsInBulk(), c.Bulk);
        // Once a receive has told, the rest comes in turns; a line little longer than a first receive may
        // have come whole in the receives before.
        if (!c.Bulk || c.Text.size() > 2 * TTCPBase::kMaxReceiveUnlessBulk) {
            EXPECT_EQ(server_->BulkTurns() > turnsBefore, c.Bulk);
        }
        if (lowerable) {
            EXPECT_EQ(ThreadsNicerThan(base), nicerBefore);
        }
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), base) << "the main thread's priority";
        // A client of short lines that comes meanwhile is read at once, without a turn.
        const size_t turnsRead = server_->BulkTurns();
        TTestClient fresh;
        const int32_t freshID = Connect(fresh);
        ASSERT_TRUE(fresh.Write("?VERSION;\r\n"));
        ASSERT_TRUE(WaitFor("message " + std::to_string(freshID) + " ?VERSION;"));
        if (lowerable) {
            EXPECT_EQ(ThreadsNicerThan(base), nicerBefore);
        }
        server_->Disconnect(id);
        server_->Disconnect(freshID);
        if (!c.Bulk) {
            EXPECT_EQ(server_->BulkTurns(), turnsRead);
        }
    }
}

// Lines of any size count as bulk once a client sends more than kMaxBytesPerWindowUnlessBulk within
// kBulkWindow: exactly that much in short lines, each piece read on its own, leaves the client's reader as
// it was; one byte more and it reads in turns, unless a new window began on the way. Lines just under a
// receive, of one-letter words, cost the parse the most for their bytes.
TEST_F(TCPServerTest, AClientOfShortLinesSendsInBulkPastTheBytesOfAWindow) {
    const size_t limit = TTCPBase::kMaxBytesPerWindowUnlessBulk;
    const auto now = BulkWindowByHand();
    struct TCase {
        size_t Total;
        bool NewWindowHalfway;
        bool Bulk;
    };
    const TCase cases[] = {{limit, false, false}, {limit + 1, false, true}, {limit + 1, true, false}};
    Listen();
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Total << (c.NewWindowHalfway ? " over two windows" : ""));
        TTestClient client;
        const int32_t id = Connect(client);
        ASSERT_GT(id, 0);
        const std::shared_ptr<const TTCPClientThread> reader = ReaderOf(id);
        ASSERT_TRUE(reader);
        // Pieces of 16 lines of 1,000 bytes with their CR LF, far below a receive, each waited for; the
        // last line makes up the total.
        const std::string prefix = "message " + std::to_string(id) + " ";
        size_t sent = 0;
        size_t lines = 0;
        bool moved = false;
        while (sent < c.Total) {
            if (c.NewWindowHalfway && !moved && sent >= c.Total / 2) {
                *now = now->load() + TTCPBase::kBulkWindow;
                moved = true;
            }
            std::string piece;
            for (int i = 0; i < 16 && sent + piece.size() < c.Total; ++i) {
                const size_t size = std::min<size_t>(1000, c.Total - sent - piece.size());
                piece += std::string(size - 2, 'w') + "\r\n";
                ++lines;
            }
            sent += piece.size();
            ASSERT_TRUE(client.Write(piece));
            ASSERT_TRUE(PumpUntil(queue_, [&] { return CountStarting(prefix) == lines; }));
        }
        EXPECT_EQ(reader->SendsInBulk(), c.Bulk);
        server_->Disconnect(id);
    }
}

// A connection closed on the main thread gives back what its reader held at its close, not once its thread
// has ended, which a busy machine may put off: the room it frees is there for the next line at once.
TEST_F(TCPServerTest, AClosedConnectionsBytesLeaveTheTotalAtItsClose) {
    constexpr size_t kClients = 16;
    constexpr size_t kHeld = 100;
    Listen();
    std::vector<std::unique_ptr<TTestClient>> clients;
    std::vector<int32_t> ids;
    for (size_t i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TTestClient>());
        ids.push_back(Connect(*clients.back()));
        ASSERT_GT(ids.back(), 0);
        ASSERT_TRUE(clients.back()->Write(std::string(kHeld, 'u')));
        ASSERT_TRUE(PumpUntil(queue_, [&] { return server_->TotalReceivedBytes() == (i + 1) * kHeld; }));
    }
    for (size_t i = 0; i < kClients; ++i) {
        server_->Disconnect(ids[i]);
        EXPECT_EQ(server_->TotalReceivedBytes(), (kClients - i - 1) * kHeld) << i;
    }
}

// A client is a bulk sender while it sends in bulk. Once a window has passed in which it sent no more than
// the bytes of a window, its next receive is read as any other's, without a turn; a window that was itself
// past them keeps it a bulk sender for the receive after it, and a quiet window after that does not.
TEST_F(TCPServerTest, ABulkSenderThatSendsLittleForAWindowIsReadAsAnyOther) {
    const auto now = BulkWindowByHand();
    struct TCase {
        const char* Name;
        bool Flood;  // past the bytes of a window in the window of the long line
        int Windows; // the windows that pass before the short line
        bool Bulk;   // whether the short line is read in a turn
    };
    const TCase cases[] = {
        {"in the same window", false, 0, true},
        {"a window later", false, 1, false},
        {"a window after a flood", true, 1, true},
        {"two windows after a flood", true, 2, false},
    };
    const std::string longLine = std::string(TTCPBase::kMaxReceiveUnlessBulk - 2, 'a') + "\r\n";
    std::string flood;
    while (flood.size() <= TTCPBase::kMaxBytesPerWindowUnlessBulk)
        flood += std::string(998, 'f') + "\r\n";
    Listen();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestClient client;
        const int32_t id = Connect(client);
        ASSERT_GT(id, 0);
        const std::shared_ptr<const TTCPClientThread> reader = ReaderOf(id);
        ASSERT_TRUE(reader);
        const std::string prefix = "message " + std::to_string(id) + " ";
        size_t lines = 1;
        ASSERT_TRUE(client.Write(longLine));
        if (c.Flood) {
            ASSERT_TRUE(client.Write(flood));
            lines += flood.size() / 1000;
        }
        ASSERT_TRUE(PumpUntil(queue_, [&] { return CountStarting(prefix) == lines; }));
        ASSERT_TRUE(reader->SendsInBulk());
        *now = now->load() + c.Windows * TTCPBase::kBulkWindow;
        const size_t turns = server_->BulkTurns();
        ASSERT_TRUE(client.Write("ROLL\r\n"));
        ASSERT_TRUE(WaitFor(prefix + "ROLL"));
        EXPECT_EQ(reader->SendsInBulk(), c.Bulk);
        EXPECT_EQ(server_->BulkTurns() > turns, c.Bulk);
        server_->Disconnect(id);
    }
}

// A bulk sender that goes quiet between lines holds no unfinished line, and is not held to the line timeout;
// one that leaves a long line unfinished is.
TEST_F(TCPServerTest, AQuietBulkSenderIsHeldToTheLineTimeoutOnlyForAnUnfinishedLine) {
    constexpr auto timeout = 300ms;
    server_->SetLineTimeout(timeout);
    Listen();
    TTestClient finished, unfinished;
    const int32_t finishedID = Connect(finished);
    const int32_t unfinishedID = Connect(unfinished);
    ASSERT_GT(unfinishedID, 0);
    const std::string line(64 * 1024, 'b');
    ASSERT_TRUE(finished.Write(line + "\r\n"));
    ASSERT_TRUE(unfinished.Write(line));
    ASSERT_TRUE(WaitFor("disconnect " + std::to_string(unfinishedID) + " 127.0.0.1"));
    ASSERT_TRUE(WaitFor("message " + std::to_string(finishedID) + " " + line));
    const std::shared_ptr<const TTCPClientThread> reader = ReaderOf(finishedID);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->SendsInBulk());
    PumpUntil(
        queue_, [] { return false; }, 10 * timeout);
    EXPECT_TRUE(server_->IsConnected(finishedID)) << ::testing::PrintToString(events_);
    EXPECT_TRUE(Seen("error " + std::to_string(unfinishedID) + " Client " + std::to_string(unfinishedID) +
                     " held an unfinished line for more than 300 ms: connection closed"));
}

// However many clients send in bulk at once, no more than a few of their readers read at a time, and every
// line of every one of them arrives whole.
TEST_F(TCPServerTest, AFewBulkSendersAreReadAtOnceAndEveryLineArrives) {
    constexpr size_t kClients = 12;
    constexpr size_t kLines = 6;
    Listen();
    std::vector<std::unique_ptr<TTestClient>> clients;
    for (size_t i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TTestClient>());
        ASSERT_GT(Connect(*clients.back()), 0);
    }
    const std::string line = std::string(256 * 1024, 'b') + "\r\n";
    std::vector<std::thread> writers;
    for (auto& client : clients)
        writers.emplace_back([&line, &client] {
            for (size_t i = 0; i < kLines; ++i)
                EXPECT_TRUE(client->Write(line));
        });
    const bool arrived = PumpUntil(queue_, [&] { return CountStarting("message ") == kClients * kLines; });
    for (std::thread& writer : writers)
        writer.join();
    ASSERT_TRUE(arrived) << CountStarting("message ");
    EXPECT_GE(server_->PeakBulkReaders(), 1u);
    EXPECT_LE(server_->PeakBulkReaders(), TTCPBase::kMaxBulkReadersAtOnce);
    EXPECT_TRUE(EventsStartingWith("error").empty()) << ::testing::PrintToString(EventsStartingWith("error"));
}

TEST_F(TCPServerTest, PastTheTotalTheAddressHoldingTheMostLosesAConnectionFirst) {
    for (const bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "finished lines" : "unfinished lines");
        if (finished) {
            TearDown();
            SetUp();
            events_.clear();
        }
        constexpr size_t kTotal = 8000;
        server_->SetMaxTotalReceivedBytes(kTotal);
        Listen();
        TTestClient honest, first, second, third;
        const int32_t honestID = Connect(honest, "127.0.0.1", "127.0.0.30");
        const int32_t firstID = Connect(first, "127.0.0.1", "127.0.0.31");
        const int32_t secondID = Connect(second, "127.0.0.1", "127.0.0.31");
        ASSERT_GT(secondID, 0);
        ASSERT_GT(Connect(third, "127.0.0.1", "127.0.0.31"), 0);
        const std::string line = "SID 1 CHAT " + std::string(2989, 'c');
        ASSERT_TRUE(honest.Write(line.substr(0, 3000)));
        ASSERT_TRUE(CountsWithoutTheMainThread(*server_, 3000));
        // From here on the main thread runs nothing until the total is passed.
        const std::string end = finished ? "\r\n" : "";
        ASSERT_TRUE(first.Write(std::string(2500, 'f') + end));
        ASSERT_TRUE(CountsWithoutTheMainThread(*server_, 5500)) << server_->TotalReceivedBytes();
        ASSERT_TRUE(second.Write(std::string(2500, 's') + end));
        ASSERT_TRUE(CountsWithoutTheMainThread(*server_, kTotal)) << server_->TotalReceivedBytes();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(server_->TotalReceivedBytes(), kTotal) << "exactly at the total, nobody is closed";
        ASSERT_TRUE(third.Write("t"));
        // The first client's bytes leave the total as it is closed.
        ASSERT_TRUE(CountsWithoutTheMainThread(*server_, kTotal + 1 - 2500)) << server_->TotalReceivedBytes();
        ASSERT_TRUE(WaitFor("disconnect " + std::to_string(firstID) + " 127.0.0.31"));
        EXPECT_TRUE(first.WaitClosed());
        ASSERT_TRUE(honest.Write(line.substr(3000) + "\r\n"));
        ASSERT_TRUE(WaitFor("message " + std::to_string(honestID) + " " + line));
        EXPECT_TRUE(server_->IsConnected(honestID));
        EXPECT_TRUE(server_->IsConnected(secondID));
        EXPECT_EQ(Seen("message " + std::to_string(secondID) + " " + std::string(2500, 's')), finished);
        EXPECT_FALSE(Seen("message " + std::to_string(firstID) + " " + std::string(2500, 'f')))
            << "the lines of a closed client are dropped";
        const std::vector<std::string> errors = EventsStartingWith("error");
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(events_);
        EXPECT_THAT(errors[0], ::testing::MatchesRegex(ShedLine(firstID, "127.0.0.31", 5001, 2500, kTotal)));
        EXPECT_EQ(EventsStartingWith("disconnect").size(), 1u);
    }
}

// Giving a closed connection's memory back to the system may take long while the allocator is busy: it is
// done on a thread of its own, so that the close and every other connection go on meanwhile. Here it is held
// until a new connection has been served.
TEST_F(TCPServerTest, ANewConnectionIsServedWhileAShedConnectionsMemoryGoesBack) {
    // Shared with the trimming thread, which may outlive this body until the server goes.
    struct TGate {
        std::mutex Lock;
        std::condition_variable Changed;
        bool Trimming = false;
        bool Released = false;
        bool GaveUp = false;
    };
    const auto gate = std::make_shared<TGate>();
    server_->SetMemoryTrim([gate] {
        std::unique_lock lock(gate->Lock);
        gate->Trimming = true;
        gate->Changed.notify_all();
        // Bounded: a close that waits for it ends the wait, and the test, with a failure.
        if (!gate->Released)
            gate->GaveUp = !gate->Changed.wait_for(lock, 30s, [&] { return gate->Released; });
    });
    const std::string held(1024 * 1024 + 1, 'b');
    server_->SetMaxLineLength(2 * held.size());
    server_->SetMaxTotalReceivedBytes(held.size());
    Listen();
    TTestClient big, next, fresh;
    const int32_t bigID = Connect(big);
    ASSERT_GT(Connect(next), 0);
    ASSERT_TRUE(big.Write(held));
    ASSERT_TRUE(PumpUntil(queue_, [&] { return server_->TotalReceivedBytes() == held.size(); }));
    ASSERT_TRUE(next.Write("n"));
    ASSERT_TRUE(WaitFor("disconnect " + std::to_string(bigID) + " 127.0.0.1"));
    {
        std::unique_lock lock(gate->Lock);
        ASSERT_TRUE(gate->Changed.wait_for(lock, 20s, [&] { return gate->Trimming; }))
            << "no memory was given back";
    }
    const int32_t freshID = Connect(fresh);
    ASSERT_GT(freshID, 0);
    ASSERT_TRUE(fresh.WriteLine("hello"));
    const bool served = WaitFor("message " + std::to_string(freshID) + " hello");
    {
        std::lock_guard lock(gate->Lock);
        gate->Released = true;
        EXPECT_FALSE(gate->GaveUp) << "the close waited for the memory to go back";
    }
    gate->Changed.notify_all();
    EXPECT_TRUE(served);
}

// A client that holds its places and loops connecting leaves one refusal line, then a count a minute.
TEST_F(TCPServerTest, RepeatedRefusalsOfOneAddressAreSummedUp) {
    // Read by the listener thread.
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
    server_->RefusalLog().SetClock([&now] { return now.load(); });
    server_->SetMaxConnectionsPerAddress(1);
    Listen();
    TTestClient holder;
    ASSERT_GT(Connect(holder), 0);
    const auto refuse = [&](int times) {
        for (int i = 0; i < times; ++i) {
            TTestClient refused;
            ASSERT_TRUE(refused.Connect("127.0.0.1", port_));
            ASSERT_TRUE(WaitClosedPumping(queue_, refused));
        }
    };
    const std::string refusal =
        "error 0 Connection from 127.0.0.1 refused: MaxConnectionsPerAddress (1) connections are open";
    refuse(20);
    PumpUntil(
        queue_, [] { return false; }, 100ms);
    EXPECT_THAT(EventsStartingWith("error"), ElementsAre(refusal));
    // Another address has a line of its own.
    TTestClient other;
    ASSERT_GT(Connect(other, "127.0.0.1", "127.0.0.2"), 0);
    TTestClient otherRefused;
    ASSERT_TRUE(otherRefused.Connect("127.0.0.1", port_, "127.0.0.2"));
    ASSERT_TRUE(WaitClosedPumping(queue_, otherRefused));
    now = now.load() + kLogSummaryPeriod;
    refuse(1);
    ASSERT_TRUE(PumpUntil(queue_, [&] { return EventsStartingWith("error").size() == 3; }))
        << ::testing::PrintToString(events_);
    EXPECT_THAT(EventsStartingWith("error"),
                ElementsAre(refusal,
                            "error 0 Connection from 127.0.0.2 refused: MaxConnectionsPerAddress (1) "
                            "connections are open",
                            "error 0 20 more like this in 60 s, the last: Connection from 127.0.0.1 refused: "
                            "MaxConnectionsPerAddress (1) connections are open"));
}

// The total of waiting output is what the writers have not sent yet: a client that reads may be sent many
// times the total cap, as long as its sender waits for the output to leave.
TEST_F(TCPServerTest, TheTotalOfWaitingOutputFallsAsItIsSent) {
    constexpr size_t kTotal = 1024 * 1024;
    server_->SetMaxTotalQueuedBytes(kTotal);
    server_->SetMaxQueuedBytes(kTotal);
    Listen();
    TTestClient client;
    const int32_t id = Connect(client);
    ASSERT_GT(id, 0);
    const std::string line(60 * 1024, 'q');
    const int lines = static_cast<int>(8 * kTotal / line.size());
    std::atomic<int> read{0};
    std::thread reader([&] {
        for (int i = 0; i < lines; ++i) {
            const std::optional<std::string> got = client.ReadLine();
            if (!got || *got != line) return;
            ++read;
        }
    });
    int sent = 0;
    for (; sent < lines; ++sent) {
        if (!PumpUntil(queue_, [&] { return server_->TotalQueuedBytes() + line.size() + 2 <= kTotal; }))
            break;
        if (!server_->Send(line, id)) break;
    }
    reader.join();
    EXPECT_EQ(sent, lines);
    EXPECT_EQ(read.load(), lines);
    EXPECT_TRUE(PumpUntil(queue_, [&] { return server_->TotalQueuedBytes() == 0; }))
        << server_->TotalQueuedBytes();
    EXPECT_TRUE(server_->IsConnected(id));
    EXPECT_TRUE(EventsStartingWith("error").empty()) << ::testing::PrintToString(events_);
    EXPECT_TRUE(EventsStartingWith("disconnect").empty());
}

} // namespace
} // namespace tolvane
