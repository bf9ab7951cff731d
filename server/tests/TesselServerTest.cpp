#include "server/TesselServer.h"
#include "base/Error.h"
#include "server/tests/ServerTestSupport.h"

#include <gmock/gmock.h>

#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace tolvane {
namespace {

using namespace tolvane::testing;
using ::testing::ElementsAre;

class TesselServerTest;
// The callbacks are plain functions without a context argument, so they reach the fixture through
// this pointer. While it is null they return 0 and do nothing. It is atomic because a callback may
// run on another thread than the one that sets it.
std::atomic<TesselServerTest*> gTest{nullptr};

// A server with the stand-in hub beside the test program, listening on a loopback port.
class TesselServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.Loaded()) << TFakeHub::Path();
        // Set before the server is made, so that its default base directory lies in the test's
        // private folder and not in the user's own.
        environment_.Set("XDG_DATA_HOME", data_.Path());
        server_ = std::make_unique<TTesselServer>(queue_);
        server_->SetAddress("127.0.0.1");
        // A line is kept as its level, a space and its text: Log("something broke", 0) becomes "0
        // something broke". Lines arrive while the queue is processed, which the test's own thread
        // does, so log_ needs no lock.
        server_->OnLog = [this](TTesselServer&, const std::string& text, int32_t level) {
            log_.push_back(std::to_string(level) + " " + text);
        };
        // The .dll name is resolved to the .so of the same base name in the program's folder.
        server_->SetHubCPLibrary("libtl_fake_hubcp.dll");
        server_->RegisterCallback(1, SendCallback);
        server_->RegisterCallback(3, CloseCallback);
        gTest = this;
    }

    // Left to the members' own destruction, log_, mutex_ and otherTexts_ would go before server_,
    // being declared after it, though its handlers and callbacks use them. Resetting the server
    // here ends it while they still exist.
    void TearDown() override {
        server_.reset();
        gTest = nullptr;
    }

    // As the program does: copy at once, act on the main thread.
    static int32_t SendCallback(int32_t count, const intptr_t* args) {
        TesselServerTest* test = gTest;
        // The arguments are the client's ID, the address of the text and its length; a call with
        // fewer than three is ignored.
        if (!test || count < 3) return 0;
        TTesselSrvDaemon::TServerEvent event;
        event.ClientID = static_cast<int32_t>(args[0]);
        // Copied by length, so the text needs no terminator.
        event.Text.assign(reinterpret_cast<const char*>(args[1]), static_cast<size_t>(args[2]));
        event.Handler = [test](TTesselSrvDaemon::TServerEvent& e) {
            // SendMessage with ID 0 hands the text to the hub as a request, so without this check
            // a message the hub addressed to client 0 would come back to it.
            if (e.ClientID != 0) test->server_->SendMessage(e.ClientID, e.Text);
        };
        test->server_->QueueEvent(std::move(event));
        return 0;
    }

    static int32_t CloseCallback(int32_t count, const intptr_t* args) {
        TesselServerTest* test = gTest;
        // Unlike SendCallback, this acts within the callback. The second argument must be false:
        // with true, CloseClient leaves the client connected.
        if (test && count >= 1) test->server_->CloseClient(static_cast<int32_t>(args[0]), false);
        return 0;
    }

    // Stores the text within the callback instead of queueing an event, so the test's thread may
    // be looking at otherTexts_ meanwhile; hence the lock on both sides.
    static int32_t OtherSendCallback(int32_t count, const intptr_t* args) {
        TesselServerTest* test = gTest;
        if (!test || count < 3) return 0;
        std::lock_guard lock(test->mutex_);
        test->otherTexts_.emplace_back(reinterpret_cast<const char*>(args[1]), static_cast<size_t>(args[2]));
        return 0;
    }

    // No port is set, so the server listens on port 0 and the system picks a free one. Connection
    // 0 is the listener, and its LocalPort tells which port that was. A second Start may get
    // another port, so port_ is read anew each time.
    void Start() {
        server_->SetActive(true);
        // A failed assertion returns from Start alone; the calling test goes on with port_
        // unchanged.
        ASSERT_TRUE(server_->GetActive());
        port_ = server_->TCPServer().FindConnection(0)->Connection.LocalPort;
    }

    // Compares the whole line, level included: "Server started." without its "3 " is not found.
    bool Logged(const std::string& line) const {
        return std::find(log_.begin(), log_.end(), line) != log_.end();
    }

    // Log lines are delivered through the queue, so a wait that did not process it would not see
    // them come.
    bool WaitForLog(const std::string& line) {
        return PumpUntil(queue_, [&] { return Logged(line); });
    }

    bool WaitForHub(const std::string& event) {
        return PumpUntil(queue_, [&] { return hub_.Has(event); });
    }

    TFakeHub hub_;
    TPrivateFolder data_;
    TEnvironment environment_;
    // Declared before server_, which is constructed with it, so that it outlives the server.
    TEventQueue queue_;
    std::unique_ptr<TTesselServer> server_;
    std::vector<std::string> log_;
    // Guards otherTexts_.
    std::mutex mutex_;
    std::vector<std::string> otherTexts_;
    int port_ = 0;
};

TEST_F(TesselServerTest, LibraryIsTheBaseNameInTheProgramsFolder) {
    EXPECT_EQ(server_->GetHubCPLibrary(), ProgramFolder() + "/libtl_fake_hubcp.so");
    // The folder given is dropped and the base name looked up beside the program, so the result is
    // the same as before.
    server_->SetHubCPLibrary("/elsewhere/lib/libtl_fake_hubcp.so");
    EXPECT_EQ(server_->GetHubCPLibrary(), ProgramFolder() + "/libtl_fake_hubcp.so");

    // A library that is not found clears the earlier choice instead of keeping it, and logs at
    // level 0.
    server_->SetHubCPLibrary("libhubcp_missing.dll");
    EXPECT_EQ(server_->GetHubCPLibrary(), "");
    queue_.ProcessEvents();
    EXPECT_THAT(log_, ElementsAre("0 HubCP not found: " + ProgramFolder() + "/libhubcp_missing.so"));
    server_->SetActive(true); // without a library: nothing at all
    queue_.ProcessEvents();
    EXPECT_FALSE(server_->GetActive());
    // Still the one line from the missing library: the attempt to start added none.
    EXPECT_EQ(log_.size(), 1u);
    EXPECT_TRUE(hub_.Events().empty());
}

TEST_F(TesselServerTest, LibraryCannotChangeWhileRunning) {
    Start();
    try {
        server_->SetHubCPLibrary("libother.dll");
        FAIL() << "changed";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "HubCP cannot be changed while server is running.");
    }
    EXPECT_EQ(server_->GetHubCPLibrary(), ProgramFolder() + "/libtl_fake_hubcp.so");
}

TEST_F(TesselServerTest, StartLoadsTheHubThenListensAndLogsTheSettings) {
    server_->SetInitCommand("INIT CP \"\" THREADS 2;");
    Start();
    // The callbacks are in place before the start-up command, so the hub can already answer it.
    // The fixture registers 1 and 3; 8 comes from the server itself.
    EXPECT_THAT(hub_.Events(), ElementsAre("INIT", "CALLBACK 1", "CALLBACK 3", "CALLBACK 8",
                                           "REQUEST 0 INIT CP \"\" THREADS 2; 0"));
    ASSERT_TRUE(WaitForLog("3 Server started."));
    // The port logged is the configured 0, not the one the system picked.
    EXPECT_THAT(log_, ElementsAre("3 Host: 127.0.0.1", "3 IP: 127.0.0.1", "3 Port: 0", "3 Server started."));

    log_.clear();
    server_->SetActive(false);
    // Checked without pumping: the hub is done by the time SetActive returns.
    EXPECT_EQ(hub_.Events().back(), "DONE");
    ASSERT_TRUE(WaitForLog("3 Server stopped."));
    EXPECT_THAT(log_, ElementsAre("3 Host: 127.0.0.1", "3 IP: 127.0.0.1", "3 Port: 0", "3 Server stopped."));

    // The next start loads the hub again and sends the start-up command again.
    Start();
    EXPECT_EQ(hub_.EventsStartingWith("REQUEST 0 INIT").size(), 2u);
    // Matches by prefix, so "REQUEST 0 INIT ..." is not counted here; the two are one INIT for
    // each start.
    EXPECT_EQ(hub_.EventsStartingWith("INIT").size(), 2u);
}

TEST_F(TesselServerTest, RelaysClientsLinesAndReplies) {
    Start();
    TTestClient client("127.0.0.1", port_);
    // The hub hears of an arrival as the ID, -1 and the address, and of a departure as the ID, 0
    // and null. Client IDs here start at 2 and go up by two.
    ASSERT_TRUE(WaitForHub("CLIENT 2 -1 127.0.0.1"));
    ASSERT_TRUE(WaitForLog("3 Client connected: 127.0.0.1 as ID 2"));
    client.WriteLine("?CLIENTID");
    EXPECT_EQ(ReadLinePumping(queue_, client), "CLIENTID 2");
    EXPECT_TRUE(hub_.Has("REQUEST 2 ?CLIENTID 0"));
    client.Close();
    ASSERT_TRUE(WaitForHub("CLIENT 2 0 null"));
    EXPECT_TRUE(WaitForLog("3 Client disconnected: 127.0.0.1 as ID 2"));
    EXPECT_TRUE(WaitForLog("1 Connection reset by peer"));
}

// A client that connects and closes in a loop leaves the lines of its first connection (its arrival, why
// it closed, its departure), then a count of each kind a minute later; another address has lines of its own.
TEST_F(TesselServerTest, ConnectionsInALoopLeaveOneLineOfEachKindThenACount) {
    // The clock stands still until the test moves it, so the first eleven connections fall in one
    // period however long they take. It is atomic because the server may read it on its own
    // threads.
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
    server_->ConnectionLog().SetClock([&now] { return now.load(); });
    Start();
    ASSERT_TRUE(WaitForLog("3 Server started."));
    log_.clear();
    size_t gone = 0;
    const auto connectAndClose = [&](const std::string& source) {
        TTestClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", port_, source));
        // Each finished connection leaves two CLIENT events, an arrival and a departure. For the
        // third one gone is 2: it waits for 5 events, closes, then waits for 6. Connections thus
        // do not overlap, and their IDs are predictable.
        ASSERT_TRUE(
            PumpUntil(queue_, [&] { return hub_.EventsStartingWith("CLIENT ").size() == 2 * gone + 1; }));
        client.Close();
        ++gone;
        ASSERT_TRUE(PumpUntil(queue_, [&] { return hub_.EventsStartingWith("CLIENT ").size() == 2 * gone; }));
    };
    for (int i = 0; i < 10; ++i)
        connectAndClose("127.0.0.1");
    connectAndClose("127.0.0.2");
    // Lines that should be absent cannot be waited for, so the queue is processed a while longer
    // to let a surplus one show up.
    PumpUntil(
        queue_, [] { return false; }, 100ms);
    EXPECT_THAT(log_,
                ::testing::UnorderedElementsAre(
                    "3 Client connected: 127.0.0.1 as ID 2", "1 Connection reset by peer",
                    "3 Client disconnected: 127.0.0.1 as ID 2", "3 Client connected: 127.0.0.2 as ID 22",
                    "1 Connection reset by peer", "3 Client disconnected: 127.0.0.2 as ID 22"));
    log_.clear();
    now = now.load() + kLogSummaryPeriod;
    connectAndClose("127.0.0.1");
    PumpUntil(
        queue_, [] { return false; }, 100ms);
    EXPECT_THAT(log_,
                ::testing::UnorderedElementsAre(
                    // The first line of the new minute is summed up with those of the last.
                    "3 10 more like this in 60 s, the last: Client connected: 127.0.0.1 as ID 24",
                    // A summary goes out with the line that finds its minute over, at that line's level.
                    "3 9 more like this in 60 s, the last: Connection reset by peer",
                    "3 9 more like this in 60 s, the last: Client disconnected: 127.0.0.1 as ID 20"))
        << ::testing::PrintToString(log_);
}

// Each kind of connection error has a throttle of its own: a client whose connections keep closing one way
// cannot hide that another of its connections closed another way.
TEST_F(TesselServerTest, EachKindOfConnectionErrorIsThrottledApart) {
    server_->TCPServer().SetMaxLineLength(16);
    Start();
    ASSERT_TRUE(WaitForLog("3 Server started."));
    // With data, the server closes the connection for the line that is too long; without, the
    // client closes it. Waiting for the departure keeps the connections in order.
    const auto closeWith = [&](const std::string& data, int32_t id) {
        TTestClient client("127.0.0.1", port_);
        ASSERT_TRUE(client.IsOpen());
        ASSERT_TRUE(WaitForHub("CLIENT " + std::to_string(id) + " -1 127.0.0.1"));
        if (data.empty())
            client.Close();
        else
            ASSERT_TRUE(client.Write(data));
        ASSERT_TRUE(WaitForHub("CLIENT " + std::to_string(id) + " 0 null"));
    };
    // One byte past the limit of 16, with no line end.
    const std::string tooLong(17, 'x');
    // The two kinds alternate. With one throttle for both, the reset of client 4 would be held
    // back behind the error of client 2. Clients 6 and 8 repeat a kind within the period and leave
    // no line, although the text for client 6 would differ from that for client 2.
    closeWith(tooLong, 2);
    closeWith("", 4);
    closeWith(tooLong, 6);
    closeWith("", 8);
    PumpUntil(
        queue_, [] { return false; }, 100ms);
    std::vector<std::string> errors;
    for (const std::string& line : log_)
        if (line.rfind("1 ", 0) == 0) errors.push_back(line);
    EXPECT_THAT(errors,
                ElementsAre("1 Client 2 sent a line longer than 16 bytes", "1 Connection reset by peer"))
        << ::testing::PrintToString(log_);
}

// The listener's refusals and the connections' lines go to one log, which writes no more client lines in a
// period than its budget, however they are shared between the two.
TEST_F(TesselServerTest, TheListenersRefusalsAndTheConnectionsLinesShareOneBudget) {
    size_t written = 0;
    // Each of the 300 notes has an address of its own, so no limit on a single address or a
    // repeated line holds any back, and the shared budget is what stops them.
    for (int i = 0; i < 150; ++i) {
        written += server_->ConnectionLog().Note("connected", "10.0.0." + std::to_string(i), "line").size();
        written +=
            server_->TCPServer().RefusalLog().Note("refused", "10.1.0." + std::to_string(i), "line").size();
    }
    EXPECT_EQ(written, kMaxClientLogLinesPerPeriod);
    // The count of those dropped is written when the period ends, though no line comes after it.
    const auto due = server_->ConnectionLog().Budget()->CountDue();
    ASSERT_TRUE(due.has_value());
    EXPECT_LE(*due, std::chrono::steady_clock::now() + kLogSummaryPeriod);
}

// Other addresses have spent the period's client lines; a client that the server closes for a reason of
// its own still has that reason written.
TEST_F(TesselServerTest, WhyTheServerClosedAClientIsWrittenWhateverOtherAddressesCaused) {
    // Both clocks stand still, so no new period begins and the budget spent below stays spent.
    const auto now = std::chrono::steady_clock::now();
    server_->ConnectionLog().SetClock([now] { return now; });
    server_->TCPServer().RefusalLog().SetClock([now] { return now; });
    server_->TCPServer().SetMaxLineLength(64);
    server_->TCPServer().SetLineTimeout(200ms);
    server_->TCPServer().SetMaxQueuedBytes(16);
    Start();
    for (int i = 0; i < 2 * static_cast<int>(kMaxClientLogLinesPerPeriod); ++i) {
        // Spreads the number over the last two parts to keep addresses distinct: 300 gives
        // 10.0.1.44.
        const std::string address = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        server_->ConnectionLog().Note("connected", address, "connected " + address);
        server_->TCPServer().RefusalLog().Note("refused", address, "refused " + address);
    }
    struct TCase {
        std::string Sent; // never reading a reply; none: the client closes
        std::string Line;
        bool Written;
    };
    // Each case trips one limit and stays clear of the others. "ECHO unfinished" is 15 bytes
    // without a line end, so it meets the 200 ms timeout and not the 64 bytes. The third line is
    // 39 bytes with its line end, within the limit, but its reply of 32 is more than the 16 that
    // may wait.
    const std::vector<TCase> cases = {
        {std::string(65, 'x'), "1 Client 2 sent a line longer than 64 bytes", true},
        {"ECHO unfinished", "1 Client 4 held an unfinished line for more than 200 ms: connection closed",
         true},
        {"ECHO " + std::string(32, 'x') + "\r\n",
         "1 Client 6 does not read: more than 16 bytes are waiting to be sent", true},
        // The client's own doing spends the clients' lines.
        {"", "1 Connection reset by peer", false},
    };
    int32_t id = 2;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        TTestClient client("127.0.0.1", port_);
        ASSERT_TRUE(WaitForHub("CLIENT " + std::to_string(id) + " -1 127.0.0.1"));
        if (c.Sent.empty())
            client.Close();
        else
            ASSERT_TRUE(client.Write(c.Sent));
        ASSERT_TRUE(WaitForHub("CLIENT " + std::to_string(id) + " 0 null"));
        if (c.Written) {
            EXPECT_TRUE(WaitForLog(c.Line)) << ::testing::PrintToString(log_);
        } else {
            PumpUntil(
                queue_, [] { return false; }, 100ms);
            EXPECT_FALSE(Logged(c.Line)) << ::testing::PrintToString(log_);
        }
        id += 2;
    }
}

// The server's lines on the clients it closed have a budget of their own: bounded, shared out by address,
// and its count names it.
TEST_F(TesselServerTest, TheServersLinesOnClientsItClosedHaveABudgetOfTheirOwn) {
    // A plain variable will do: the server is not started, and the clock is moved between calls.
    auto now = std::chrono::steady_clock::now();
    server_->ClosedClientLog().SetClock([&now] { return now; });
    size_t written = 0;
    // One address with 40 different kinds, so that the address's share is the limit met and not
    // the throttle on a repeated kind.
    for (int kind = 0; kind < 40; ++kind)
        written +=
            server_->ClosedClientLog().Note("error " + std::to_string(kind), "10.1.0.1", "line").size();
    EXPECT_EQ(written, kMaxClientLogLinesPerAddress) << "one address's share";
    for (int i = 0; i < 150; ++i)
        written += server_->ClosedClientLog().Note("error 1", "10.0.0." + std::to_string(i), "line").size();
    EXPECT_EQ(written, kMaxClosedClientLogLinesPerPeriod);
    // The clients' lines have their own budget, which the closed clients' lines have not touched.
    EXPECT_THAT(server_->ConnectionLog().Note("connected", "10.2.0.1", "connected"),
                ElementsAre("connected"));
    now += kLogSummaryPeriod;
    const std::vector<std::string> next = server_->ClosedClientLog().Note("error 1", "10.2.0.1", "line");
    ASSERT_FALSE(next.empty());
    // 40 notes from one address and 150 from others make 190; 100 were written, which leaves 90.
    // The count comes ahead of the new period's first line.
    EXPECT_EQ(next.front(), "90 more lines on clients the server closed were not written in 60 s: past "
                            "kMaxClosedClientLogLinesPerPeriod (100) in a period they are only counted");
}

TEST_F(TesselServerTest, MessageNotificationsAreQueued) {
    std::vector<std::string> seen;
    server_->OnMessageReceived = [&](TTesselSrvDaemon::TServerEvent& e) {
        seen.push_back("in " + std::to_string(e.ClientID) + " " + e.Text);
    };
    server_->OnMessageSent = [&](TTesselSrvDaemon::TServerEvent& e) {
        seen.push_back("out " + std::to_string(e.ClientID) + " " + e.Text);
    };
    Start();
    TTestClient client("127.0.0.1", port_);
    client.WriteLine("ECHO hello");
    EXPECT_EQ(ReadLinePumping(queue_, client), "hello");
    // The client having its reply does not prove that both notifications have been handled, so the
    // queue is processed until they are.
    ASSERT_TRUE(PumpUntil(queue_, [&] { return seen.size() == 2; }));
    EXPECT_THAT(seen, ElementsAre("in 2 ECHO hello", "out 2 hello"));
}

TEST_F(TesselServerTest, TextForClientZeroIsARequestAndReachesNoSocket) {
    Start();
    TTestClient client("127.0.0.1", port_);
    ASSERT_TRUE(WaitForHub("CLIENT 2 -1 127.0.0.1"));
    server_->SendMessage(0, "HELLO HUB");
    // The request reaches the hub within SendMessage; no queue has to be processed first.
    EXPECT_TRUE(hub_.Has("REQUEST 0 HELLO HUB 0"));
    // The hub addresses client 0: dropped by the host, so the echo that follows is the first line.
    client.WriteLine("SENDTO 0 secret");
    client.WriteLine("ECHO after");
    EXPECT_EQ(ReadLinePumping(queue_, client), "after");
}

TEST_F(TesselServerTest, StoppingReportsEveryDisconnectBeforeTheHubIsDone) {
    Start();
    TTestClient a("127.0.0.1", port_), b("127.0.0.1", port_), c("127.0.0.1", port_);
    // IDs are given in order, so the arrival of 6 means that all three clients are in.
    ASSERT_TRUE(WaitForHub("CLIENT 6 -1 127.0.0.1"));
    server_->SetActive(false);
    const std::vector<std::string> events = hub_.Events();
    // The last four events are the three departures, newest client first, and then DONE. A
    // departure reported after DONE would reach a hub that has already finished.
    std::vector<std::string> tail(events.end() - 4, events.end());
    EXPECT_THAT(tail, ElementsAre("CLIENT 6 0 null", "CLIENT 4 0 null", "CLIENT 2 0 null", "DONE"));
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(c.WaitClosed());
}

TEST_F(TesselServerTest, HubAsksToCloseAClient) {
    Start();
    TTestClient a("127.0.0.1", port_), b("127.0.0.1", port_);
    ASSERT_TRUE(WaitForHub("CLIENT 4 -1 127.0.0.1"));
    EXPECT_TRUE(server_->IsClientConnected(2));
    a.WriteLine("CLOSE");
    EXPECT_TRUE(WaitClosedPumping(queue_, a));
    ASSERT_TRUE(WaitForHub("CLIENT 2 0 null"));
    EXPECT_FALSE(server_->IsClientConnected(2));
    EXPECT_TRUE(server_->IsClientConnected(4));
    server_->CloseClient(4, true); // skipped
    // An echo shows that client 4 is still relayed both ways, which IsClientConnected alone would
    // not.
    b.WriteLine("ECHO still");
    EXPECT_EQ(ReadLinePumping(queue_, b), "still");
}

// A connection whose client has its share of the hub's workers waiting is read no further: its next line
// does not reach the hub while another client is served, and it does once the hub tells the server that the
// share has room. No recheck comes within the test.
TEST_F(TesselServerTest, AConnectionWhoseClientHasItsShareWaitingIsReadOnceTheHubTellsItHasRoom) {
    Start();
    server_->TCPServer().SetReadHoldRecheck(std::chrono::hours(1));
    TTestClient held("127.0.0.1", port_), other("127.0.0.1", port_);
    ASSERT_TRUE(WaitForHub("CLIENT 4 -1 127.0.0.1"));
    // Its reader has asked before its first receive, and waits in it: the line it takes next is relayed,
    // then the hub holds it.
    ASSERT_TRUE(PumpUntil(queue_, [&] { return hub_.ShareAsks(2) >= 1; }));
    other.WriteLine("HOLDSHARE 2");
    ASSERT_EQ(ReadLinePumping(queue_, other), "HELD 2");
    held.WriteLine("ECHO one");
    EXPECT_EQ(ReadLinePumping(queue_, held), "one");
    // Wait for the hold to be in force; a line sent sooner might still be read.
    ASSERT_TRUE(WaitForHub("SHAREWAITING 2 1"));
    held.WriteLine("ECHO two");
    other.WriteLine("?CLIENTID");
    EXPECT_EQ(ReadLinePumping(queue_, other), "CLIENTID 4");
    // Gives a line read by mistake time to reach the hub; without the pause the check below could
    // pass merely by coming too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    queue_.ProcessEvents();
    EXPECT_FALSE(hub_.Has("REQUEST 2 ECHO two 0")) << "read while its client's share waited";
    other.WriteLine("DRAINSHARE 2");
    // The held line was left unread, not lost: it is answered once the share has room.
    EXPECT_EQ(ReadLinePumping(queue_, held), "two");
}

TEST_F(TesselServerTest, ALaterCallbackForTheSameIdReplacesTheEarlier) {
    server_->RegisterCallback(1, OtherSendCallback);
    Start();
    // SetUp has already registered SendCallback under 1. One event means that the later
    // registration took its place and was not added to it.
    EXPECT_EQ(hub_.EventsStartingWith("CALLBACK 1").size(), 1u);
    TTestClient client("127.0.0.1", port_);
    client.WriteLine("ECHO replaced");
    ASSERT_TRUE(PumpUntil(queue_, [&] {
        std::lock_guard lock(mutex_);
        return !otherTexts_.empty();
    }));
    std::lock_guard lock(mutex_);
    EXPECT_THAT(otherTexts_, ElementsAre("replaced"));
}

TEST_F(TesselServerTest, BusyPortUnloadsTheHubAndLogsTheError) {
    TTCPServer blocker(queue_);
    TTCPConnection info;
    info.Address = "127.0.0.1";
    info.Port = "0";
    blocker.Listen(info);
    // The blocker lets the system choose a port and keeps listening on it, so the server's own
    // attempt must fail.
    server_->SetPort(static_cast<uint16_t>(blocker.FindConnection(0)->Connection.LocalPort));
    bool stopped = false;
    server_->OnStopped = [&](TTesselSrvDaemon&) { stopped = true; };
    server_->SetActive(true);
    EXPECT_FALSE(server_->GetActive());
    EXPECT_TRUE(stopped);
    // The hub is loaded before the server listens, so a failed listen has to unload it again: INIT
    // comes first and DONE last.
    EXPECT_EQ(hub_.Events().front(), "INIT");
    EXPECT_EQ(hub_.Events().back(), "DONE");
    EXPECT_TRUE(WaitForLog("1 Address already in use"));
    EXPECT_FALSE(Logged("3 Server started."));
}

TEST_F(TesselServerTest, AHubWhoseInitFailsIsAFailedStart) {
    environment_.Set("TL_FAKEHUB_INIT_RESULT", "-7");
    server_->SetInitCommand("INIT CP \"\";");
    bool stopped = false;
    server_->OnStopped = [&](TTesselSrvDaemon&) { stopped = true; };
    server_->SetActive(true);
    EXPECT_FALSE(server_->GetActive()) << "no listener for clients nobody would answer";
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(server_->HubInitFailed());
    EXPECT_FALSE(server_->IsHubLoaded());
    // Neither callbacks nor the start-up command, and no DONE for an INIT that did not count.
    EXPECT_THAT(hub_.Events(), ElementsAre("INIT"));
    EXPECT_TRUE(WaitForLog("0 HubCP could not be initialised: " + TFakeHub::Path() + " returned -7"));
    EXPECT_FALSE(Logged("3 Server started."));
}

TEST_F(TesselServerTest, AFailedHubStartNamesItsCause) {
    environment_.Set("TL_FAKEHUB_INIT_RESULT", "-7");
    environment_.Set("TL_FAKEHUB_INIT_ERROR",
                     "Unable to create directory \"/nonexistent/.local\": Permission denied");
    server_->SetActive(true);
    EXPECT_FALSE(server_->GetActive());
    // The same line as without a cause, followed by a colon and the hub's own words.
    EXPECT_TRUE(
        WaitForLog("0 HubCP could not be initialised: " + TFakeHub::Path() +
                   " returned -7: Unable to create directory \"/nonexistent/.local\": Permission denied"));
}

TEST_F(TesselServerTest, LevelZeroLineSwitchesTheServerOff) {
    Start();
    server_->Log("something broke", 0);
    EXPECT_TRUE(server_->GetActive()); // queued
    // The line takes effect when the queue delivers it: once it is in the log, the server is off
    // and the hub is done.
    ASSERT_TRUE(WaitForLog("0 something broke"));
    EXPECT_FALSE(server_->GetActive());
    EXPECT_EQ(hub_.Events().back(), "DONE");
}

TEST_F(TesselServerTest, BaseDirectoryIsAPrivateDataFolderUnlessAnExistingOneIsGiven) {
    const std::string expected = data_.Path() + "/server_tests"; // the program's own name: no version info
    EXPECT_EQ(server_->GetBaseDirectory(), expected);
    struct stat info {};
    ASSERT_EQ(stat(expected.c_str(), &info), 0);
    // The mask leaves the permission bits: access for the owner and nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A folder that does not exist is ignored, and the earlier one stays.
    server_->SetBaseDirectory(data_.Path() + "/missing");
    EXPECT_EQ(server_->GetBaseDirectory(), expected);
    const std::string withControl = data_.Path() + "/bad\nname";
    // The folder is created so that the control character in its name is the one reason left to
    // refuse it.
    std::filesystem::create_directories(withControl);
    server_->SetBaseDirectory(withControl);
    EXPECT_EQ(server_->GetBaseDirectory(), expected);
    server_->SetBaseDirectory(data_.Path());
    EXPECT_EQ(server_->GetBaseDirectory(), data_.Path());
}

TEST_F(TesselServerTest, DefaultBaseDirectoryFallsBackToTheTemporaryFolder) {
    // A plain file stands where the data folder should be, so no folder can be made below it.
    // TMPDIR points into the private folder to keep the fallback inside the test's own data.
    WriteTextFile(data_.Path() + "/file", "not a folder");
    environment_.Set("XDG_DATA_HOME", data_.Path() + "/file");
    environment_.Set("TMPDIR", data_.Path());
    std::string dir;
    server_->GetDefaultBaseDirectory(dir);
    // The fallback ends in a slash and has no folder named after the program, unlike the usual
    // default.
    EXPECT_EQ(dir, data_.Path() + "/");
}

} // namespace
} // namespace tolvane
