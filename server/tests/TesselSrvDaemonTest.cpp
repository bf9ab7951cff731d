/*
 * These tests drive a TTesselSrvDaemon through a TEventQueue that the test thread pumps itself.
 * The fixture's handlers turn each notification into a line of text in events_, so a test acts,
 * pumps the queue and compares the recorded lines. Nothing is expected in events_ until the queue
 * has been pumped. Tests with clients use real loopback connections and take the port from the
 * running listener.
 */
#include "server/TesselSrvDaemon.h"
#include "server/tests/ServerTestSupport.h"

#include <gmock/gmock.h>

namespace tolvane {
namespace {

using namespace tolvane::testing;
using ::testing::ElementsAre;

class TesselSrvDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The daemon is built on queue_, which is declared before daemon_ and is therefore
        // destroyed after it.
        daemon_ = std::make_unique<TTesselSrvDaemon>(queue_);
        daemon_->SetAddress("127.0.0.1");
        daemon_->OnStarted = [this](TTesselSrvDaemon&) { events_.push_back("started"); };
        daemon_->OnStopped = [this](TTesselSrvDaemon&) { events_.push_back("stopped"); };
        daemon_->OnError = [this](TTesselSrvDaemon::TServerEvent& e) {
            events_.push_back("error " + e.Text);
        };
        daemon_->OnClientConnected = [this](TTesselSrvDaemon::TServerEvent& e) {
            events_.push_back("connected " + std::to_string(e.ClientID) + " " + e.Address);
        };
        daemon_->OnClientDisconnected = [this](TTesselSrvDaemon::TServerEvent& e) {
            events_.push_back("disconnected " + std::to_string(e.ClientID) + " " + e.Address);
        };
    }

    // Connection 0 is the listener, and the result is dereferenced unchecked, so call this only
    // while the daemon is listening.
    int Port() { return daemon_->TCPServer().FindConnection(0)->Connection.LocalPort; }

    bool Seen(const std::string& event) const {
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }

    TEventQueue queue_;
    std::unique_ptr<TTesselSrvDaemon> daemon_;
    std::vector<std::string> events_;
};

TEST_F(TesselSrvDaemonTest, NotificationsComeOnlyAfterTheRaisingCallReturns) {
    daemon_->SetActive(true);
    EXPECT_TRUE(daemon_->GetActive());
    EXPECT_TRUE(events_.empty()); // queued, not yet delivered
    queue_.ProcessEvents();
    EXPECT_THAT(events_, ElementsAre("started"));

    daemon_->SetActive(true); // listening already: nothing
    queue_.ProcessEvents();
    EXPECT_THAT(events_, ElementsAre("started"));

    daemon_->SetActive(false);
    EXPECT_FALSE(daemon_->GetActive());
    // The second switch-off must add nothing, so a single pump afterwards yields exactly one
    // "stopped".
    daemon_->SetActive(false);
    queue_.ProcessEvents();
    EXPECT_THAT(events_, ElementsAre("started", "stopped"));
}

TEST_F(TesselSrvDaemonTest, SwitchedFromAnotherThreadItRunsOnTheMainThread) {
    std::thread other([this] { daemon_->SetActive(true); });
    // The helper thread is handed to JoinPumping with the queue instead of being joined directly,
    // and the state is checked only after that returns.
    queue_.JoinPumping(other);
    EXPECT_TRUE(daemon_->GetActive());
    std::thread stopper([this] { daemon_->SetActive(false); });
    queue_.JoinPumping(stopper);
    EXPECT_FALSE(daemon_->GetActive());
}

TEST_F(TesselSrvDaemonTest, ClientEventsCarryIdAndAddressInOrder) {
    daemon_->SetActive(true);
    TTestClient client("127.0.0.1", Port());
    ASSERT_TRUE(PumpUntil(queue_, [&] { return Seen("connected 2 127.0.0.1"); }));
    client.Close();
    ASSERT_TRUE(PumpUntil(queue_, [&] { return Seen("disconnected 2 127.0.0.1"); }));
    // ElementsAre demands the full list in this order, so a closing client must give its error
    // before its disconnect, and any extra event fails the test.
    EXPECT_THAT(events_, ElementsAre("started", "connected 2 127.0.0.1", "error Connection reset by peer",
                                     "disconnected 2 127.0.0.1"));
}

TEST_F(TesselSrvDaemonTest, QueuedEventsRunInOrderAndNeverAtOnce) {
    std::vector<int> order;
    for (int i = 1; i <= 3; ++i) {
        TTesselSrvDaemon::TServerEvent event;
        event.ClientID = i;
        event.Handler = [&order](TTesselSrvDaemon::TServerEvent& e) { order.push_back(e.ClientID); };
        // The event is a local of the loop body and is gone before the queue is pumped, so the
        // queued entry has to hold its own copy.
        daemon_->QueueEvent(event);
    }
    daemon_->QueueEvent({}); // no handler: dispatched as nothing
    EXPECT_TRUE(order.empty());
    queue_.ProcessEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(TesselSrvDaemonTest, ListenSettingsTakeEffectAtTheNextStart) {
    const int port = ReservePort();
    daemon_->SetPort(static_cast<uint16_t>(port));
    EXPECT_EQ(daemon_->GetPort(), port);
    EXPECT_EQ(daemon_->GetIP(), "127.0.0.1");
    daemon_->SetActive(true);
    EXPECT_EQ(Port(), port);
    daemon_->SetAddress("localhost");
    // The listener already running keeps the address it was started with; the new one must not
    // touch it.
    EXPECT_EQ(daemon_->TCPServer().FindConnection(0)->Connection.Address, "127.0.0.1");
}

TEST_F(TesselSrvDaemonTest, BusyPortReportsAnErrorAndStaysOff) {
    daemon_->SetActive(true);
    TTesselSrvDaemon second(queue_);
    second.SetAddress("127.0.0.1");
    second.SetPort(static_cast<uint16_t>(Port()));
    std::vector<std::string> seen;
    second.OnError = [&](TTesselSrvDaemon::TServerEvent& e) { seen.push_back(e.Text + " @" + e.Address); };
    second.OnStarted = [&](TTesselSrvDaemon&) { seen.push_back("started"); };
    second.SetActive(true);
    // The failure is visible in the state at once, while its message arrives only with the next
    // pump.
    EXPECT_FALSE(second.GetActive());
    queue_.ProcessEvents();
    EXPECT_THAT(seen, ElementsAre("Address already in use @127.0.0.1"));
}

TEST_F(TesselSrvDaemonTest, DestroyingItClosesEveryConnection) {
    daemon_->SetActive(true);
    TTestClient a("127.0.0.1", Port());
    TTestClient b("127.0.0.1", Port());
    // The first client gets id 2 and the second id 4, so this waits until the second one has been
    // reported.
    ASSERT_TRUE(PumpUntil(queue_, [&] { return Seen("connected 4 127.0.0.1"); }));
    daemon_.reset();
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(b.WaitClosed());
    queue_.ProcessEvents(); // what the closing queued is dropped with the object
    EXPECT_FALSE(Seen("disconnected 2 127.0.0.1"));
}

} // namespace
} // namespace tolvane
