// One client's slow or pipelined requests against the others', on a hub object of the test's own (its queue
// lengths are no export).

#include "HubHost.h"
#include "hub/HubCP.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvane::testing {
namespace {

using Texts = std::vector<std::string>;
using namespace std::chrono_literals;

// Polls a condition that no callback reports (counters of the hub or the test processor).
bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + TRecordingHost::kTimeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class HubFairnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = NewTempFolder("hubfair");
        ASSERT_FALSE(folder_.empty());
        setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        testcp_.Reset();
        hub_ = NewHub();
        hub_->AddRequest(7, "USE testcp", 0);
        std::vector<std::string> started = host_.WaitTexts(7, 2);
        std::sort(started.begin(), started.end());
        ASSERT_EQ(started, (Texts{"INIT testcp;", "OK;"}));
    }

    // A hub of four workers (unless told otherwise) that has run nothing yet, with clients 7 and 9.
    static std::unique_ptr<THubCP> NewHub(uint8_t workers = 4) {
        auto hub = std::make_unique<THubCP>();
        hub->RegisterCallback(hcSendText, &TRecordingHost::OnSend);
        hub->RegisterCallback(hcCloseClient, &TRecordingHost::OnClose);
        hub->RegisterCallback(hcLog, &TRecordingHost::OnLog);
        hub->SetThreads(workers);
        for (TClientID id : {7, 9})
            hub->RegisterClient(id, true);
        return hub;
    }

    void TearDown() override {
        testcp_.Release();
        host_.Release();
        hub_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Two requests of client 7 that run until the test releases them.
    void HoldTwo() {
        hub_->AddRequest(7, "HOLD", 0);
        hub_->AddRequest(7, "HOLD", 0);
        ASSERT_TRUE(Eventually([&] { return testcp_.Held() == 2; }));
    }

    // A line of client 9 that sets its start options, USEs the test processor and asks it whether it has
    // started: it is answered only once the start line it queued has run.
    void CheckTheRestOfAUsesLineWaits();

    bool Drained() const {
        return hub_->GetQueuedRequestCount() == 0 && hub_->GetClientRequestCount(7) == 0 &&
               hub_->GetClientRequestCount(9) == 0;
    }

    const TTestProcessor& testcp_ = TTestProcessor::Get("testcp");
    TRecordingHost host_;
    std::string folder_;
    std::unique_ptr<THubCP> hub_;
};

TEST_F(HubFairnessTest, AClientsSlowRequestsLeaveWorkersForTheOthers) {
    HoldTwo();
    hub_->AddRequest(7, "HOLD", 0);
    // Two workers are free, but the third HOLD waits for one of client 7's two.
    hub_->AddRequest(9, "?CLIENTID", 0);
    EXPECT_EQ(host_.WaitTexts(9, 1), Texts{"CLIENTID 9;"}) << "answered while client 7 is held";
    EXPECT_EQ(testcp_.Held(), 2);
    EXPECT_EQ(hub_->GetClientRequestCount(7), 3u);
    EXPECT_EQ(hub_->GetQueuedRequestCount(), 1u);

    testcp_.Release();
    const Texts texts = host_.WaitTexts(7, 5);
    EXPECT_EQ(Texts(texts.begin() + 2, texts.end()), (Texts{"HELD;", "HELD;", "HELD;"}));
    EXPECT_TRUE(Eventually([&] { return Drained(); }));
}

TEST_F(HubFairnessTest, AClientPipeliningWithoutEndIsClosedAndTheOthersAreServed) {
    HoldTwo();
    for (int i = 0; i < 10000; ++i)
        hub_->AddRequest(7, "?CLIENTID", 0);
    EXPECT_EQ(host_.Closed(), std::vector<TClientID>{7}) << "asked once";
    EXPECT_EQ(hub_->GetClientRequestCount(7), THubCP::kMaxClientRequests) << "the rest was dropped";
    std::vector<std::string> warnings;
    for (const auto& [text, level] : host_.Logs())
        if (level == kWarningLogLevel) warnings.push_back(text.substr(text.find("] ") + 2));
    EXPECT_EQ(warnings, Texts{"Client 7 has more than 256 requests waiting: its connection is to be closed"});

    hub_->AddRequest(9, "?CLIENTID", 0);
    EXPECT_EQ(host_.WaitTexts(9, 1), Texts{"CLIENTID 9;"}) << "answered while client 7 is held";

    testcp_.Release();
    // The accepted ones are all answered, the two HOLDs and the queries that fitted, and nothing else.
    ASSERT_TRUE(Eventually([&] { return hub_->GetClientRequestCount(7) == 0; }));
    EXPECT_EQ(host_.Texts(7).size(), 2 + THubCP::kMaxClientRequests);
    hub_->RegisterClient(7, false);
    EXPECT_TRUE(Eventually([&] { return Drained(); }));
}

// A request of the given length, answered at once when it runs: blanks after the command keep its parsing
// and its reply short.
std::string EchoOfLength(size_t length) {
    return "ECHO" + std::string(length - 4, ' ');
}

std::vector<std::string> Warnings(const TRecordingHost& host) {
    std::vector<std::string> warnings;
    for (const auto& [text, level] : host.Logs())
        if (level == kWarningLogLevel) warnings.push_back(text.substr(text.find("] ") + 2));
    return warnings;
}

// Lines queued behind a client's running requests (a sleep) hold their bytes: up to the cap they are kept,
// the request that would pass it closes the client, and the count falls back to nothing as they run.
TEST_F(HubFairnessTest, TheBytesOfAClientsQueuedRequestsAreCapped) {
    HoldTwo();
    const size_t held = hub_->GetClientRequestBytes(7);
    EXPECT_EQ(held, 8u);
    const size_t quarter = kMaxQueuedRequestBytesPerClient / 4;
    for (int i = 0; i < 3; ++i)
        hub_->AddRequest(7, EchoOfLength(quarter), 0);
    hub_->AddRequest(7, EchoOfLength(kMaxQueuedRequestBytesPerClient - held - 3 * quarter), 0);
    EXPECT_EQ(hub_->GetClientRequestBytes(7), kMaxQueuedRequestBytesPerClient);
    EXPECT_TRUE(host_.Closed().empty()) << "at the cap";
    EXPECT_EQ(hub_->GetQueuedRequestBytes(), kMaxQueuedRequestBytesPerClient);

    hub_->AddRequest(7, "E", 0);
    EXPECT_EQ(host_.Closed(), std::vector<TClientID>{7}) << "one byte past it";
    EXPECT_EQ(hub_->GetClientRequestBytes(7), kMaxQueuedRequestBytesPerClient);
    EXPECT_EQ(Warnings(host_), Texts{"Client 7 has requests waiting that would pass "
                                     "kMaxQueuedRequestBytesPerClient (4194304 bytes): its connection is to "
                                     "be closed"});
    hub_->AddRequest(9, "?CLIENTID", 0);
    EXPECT_EQ(host_.WaitTexts(9, 1), Texts{"CLIENTID 9;"}) << "answered while client 7 is held";

    testcp_.Release();
    ASSERT_TRUE(Eventually([&] { return hub_->GetClientRequestCount(7) == 0; }));
    EXPECT_EQ(host_.Texts(7).size(), 2u + 2 + 4) << "the HOLDs and the echoes that fitted";
    EXPECT_EQ(hub_->GetClientRequestBytes(7), 0u);
    EXPECT_EQ(hub_->GetQueuedRequestBytes(), 0u);
}

// Many clients each within their own cap: the request that would pass the total closes its client, while a
// client with nothing queued is still served a short request.
TEST_F(HubFairnessTest, TheBytesOfAllClientsQueuedRequestsAreCapped) {
    // Two clients' worth, so that the test fills it in reasonable time also under a sanitizer.
    constexpr size_t kTotal = 2 * kMaxQueuedRequestBytesPerClient;
    hub_->SetMaxQueuedRequestBytes(kTotal);
    constexpr size_t kClients = kTotal / kMaxQueuedRequestBytesPerClient + 1;
    hub_->SetThreads(static_cast<uint8_t>(2 * kClients + 4));
    std::vector<TClientID> clients;
    for (size_t i = 0; i < kClients; ++i) {
        const auto id = static_cast<TClientID>(100 + 2 * i);
        clients.push_back(id);
        hub_->RegisterClient(id, true);
        hub_->AddRequest(id, "USE testcp", 0);
    }
    for (TClientID id : clients)
        ASSERT_EQ(host_.WaitTexts(id, 2).size(), 2u);
    // The HOLDs come last and close together: each waits a bounded time for its release.
    for (TClientID id : clients) {
        hub_->AddRequest(id, "HOLD", 0);
        hub_->AddRequest(id, "HOLD", 0);
    }
    ASSERT_TRUE(Eventually([&] { return testcp_.Held() == static_cast<int>(2 * kClients); }));
    // All but the last fill up to the total, each within its own cap.
    for (size_t i = 0; i + 1 < kClients; ++i) {
        const size_t room =
            std::min(kMaxQueuedRequestBytesPerClient - hub_->GetClientRequestBytes(clients[i]),
                     kTotal - hub_->GetQueuedRequestBytes());
        if (room >= 8) hub_->AddRequest(clients[i], EchoOfLength(room), 0);
    }
    EXPECT_EQ(hub_->GetQueuedRequestBytes(), kTotal) << "at the cap";
    EXPECT_TRUE(host_.Closed().empty());

    const TClientID last = clients.back();
    hub_->AddRequest(last, "ECHO", 0);
    EXPECT_EQ(host_.Closed(), std::vector<TClientID>{last}) << "past it, within its own cap";
    EXPECT_EQ(Warnings(host_), Texts{"Client " + std::to_string(last) +
                                     " has requests waiting that would pass kMaxQueuedRequestBytes "
                                     "(8388608 bytes): its connection is to be closed"});
    // A client with nothing queued is still served a request of kMaxRequestBytesPastTheTotal, not longer.
    hub_->AddRequest(9, EchoOfLength(kMaxRequestBytesPastTheTotal), 0);
    EXPECT_EQ(host_.WaitTexts(9, 1).size(), 1u) << "answered";
    hub_->RegisterClient(11, true);
    hub_->AddRequest(11, EchoOfLength(kMaxRequestBytesPastTheTotal + 1), 0);
    EXPECT_EQ(host_.Closed(), (std::vector<TClientID>{last, 11}));
    EXPECT_TRUE(host_.Texts(11).empty());

    testcp_.Release();
    EXPECT_TRUE(Eventually([&] { return hub_->GetQueuedRequestBytes() == 0; }));
}

// Two clients of one address fill the total behind their held requests; a long request of another address
// that would pass it closes the client of theirs that holds the most, whose waiting requests make room, and
// runs. (Clients of one address, as in the test before, lose their own request.)
TEST_F(HubFairnessTest, PastTheTotalTheAddressHoldingTheMostLosesAClientFirst) {
    constexpr size_t kTotal = 2 * kMaxQueuedRequestBytesPerClient;
    hub_->SetMaxQueuedRequestBytes(kTotal);
    hub_->SetThreads(8);
    hub_->RegisterClient(13, true);
    hub_->AddRequest(13, "USE testcp", 0);
    ASSERT_EQ(host_.WaitTexts(13, 2).size(), 2u);
    for (TClientID id : {7, 13})
        hub_->SetClientProperty(id, "", "IP", "127.0.0.31");
    hub_->SetClientProperty(9, "", "IP", "127.0.0.30");
    for (TClientID id : {7, 7, 13, 13})
        hub_->AddRequest(id, "HOLD", 0);
    ASSERT_TRUE(Eventually([&] { return testcp_.Held() == 4; }));
    hub_->AddRequest(7, EchoOfLength(kMaxQueuedRequestBytesPerClient - hub_->GetClientRequestBytes(7)), 0);
    hub_->AddRequest(
        13, EchoOfLength(kMaxQueuedRequestBytesPerClient - hub_->GetClientRequestBytes(13) - 1000), 0);
    EXPECT_EQ(hub_->GetQueuedRequestBytes(), kTotal - 1000);
    EXPECT_TRUE(host_.Closed().empty());

    // A chat line's worth, longer than kMaxRequestBytesPastTheTotal.
    hub_->AddRequest(9, EchoOfLength(100000), 0);
    EXPECT_EQ(host_.Closed(), std::vector<TClientID>{7});
    EXPECT_EQ(Warnings(host_), Texts{"Client 7 has requests waiting that would pass kMaxQueuedRequestBytes "
                                     "(8388608 bytes): its connection is to be closed"});
    EXPECT_EQ(host_.WaitTexts(9, 1).size(), 1u) << "answered";

    testcp_.Release();
    EXPECT_TRUE(Eventually([&] { return hub_->GetQueuedRequestBytes() == 0; }));
}

// A parsed request holds several times its text. What it holds counts once it is parsed: exactly at the total
// it runs; one byte past it, it does not and its client is closed. Either way the count falls back to
// nothing at its end.
TEST_F(HubFairnessTest, WhatAParsedRequestHoldsCountsInTheCaps) {
    // A keyword and one long parameter: the text, the two tokens twice over, their ends and one command.
    const auto held = [](size_t n) { return (n + 5) + 2 * (4 + n) + 2 * 4 * 2 + 48; };
    constexpr size_t kTotal = 30077;
    ASSERT_EQ(held(10000), kTotal);
    hub_->SetMaxQueuedRequestBytes(kTotal);
    hub_->AddRequest(9, "ECHO " + std::string(10000, 'e'), 0);
    EXPECT_EQ(host_.WaitTexts(9, 1).size(), 1u) << "exactly at the total";
    EXPECT_TRUE(host_.Closed().empty());
    ASSERT_TRUE(Eventually([&] { return hub_->GetQueuedRequestBytes() == 0; }));

    hub_->AddRequest(9, "ECHO " + std::string(10001, 'e'), 0);
    ASSERT_TRUE(Eventually([&] { return !host_.Closed().empty(); }));
    EXPECT_EQ(host_.Closed(), std::vector<TClientID>{9}) << "one byte past it";
    EXPECT_EQ(Warnings(host_), Texts{"Client 9 has requests waiting that would pass kMaxQueuedRequestBytes "
                                     "(30077 bytes): its connection is to be closed"});
    EXPECT_TRUE(Eventually([&] { return hub_->GetQueuedRequestBytes() == 0; }));
    EXPECT_EQ(host_.Texts(9).size(), 1u) << "the request did not run";
}

// The parse of a request counts against all its client holds (here a running request of nearly the whole
// cap), not only the request's own share; and a short request of many words is measured too, with what each
// byte of its text may add.
TEST_F(HubFairnessTest, AParseCountsAgainstAllItsClientHolds) {
    struct TCase {
        const char* Name;
        TClientID Client;
        size_t HeldText; // the text of a running request, which with its parse holds three times as much
        size_t Words;    // the one-letter words of the request that passes the cap once parsed
    };
    const TCase cases[] = {
        {"a long request beside one that holds most of the cap", 7, 1258291, 100000},
        {"a short request at the edge of the cap", 9, 1393409, 2000},
    };
    hub_->AddRequest(9, "USE testcp", 0);
    ASSERT_EQ(host_.WaitTexts(9, 2).size(), 2u);
    std::vector<TClientID> closed;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        hub_->AddRequest(c.Client, "HOLD " + std::string(c.HeldText, 'h'), 0);
        ASSERT_TRUE(Eventually([&] { return testcp_.Held() == 1; }));
        std::string words = "ECHO";
        for (size_t i = 0; i < c.Words; ++i)
            words += " a";
        ASSERT_LE(hub_->GetClientRequestBytes(c.Client) + words.size(), kMaxQueuedRequestBytesPerClient);
        hub_->AddRequest(c.Client, words, 0);
        closed.push_back(c.Client);
        ASSERT_TRUE(Eventually([&] { return host_.Closed().size() == closed.size(); }));
        EXPECT_EQ(host_.Closed(), closed);
        testcp_.Release();
        EXPECT_TRUE(Eventually([&] { return hub_->GetQueuedRequestBytes() == 0 && testcp_.Held() == 0; }));
        testcp_.Reset();
    }
    // The second of the address is counted.
    EXPECT_EQ(Warnings(host_),
              Texts{"Client 7 has requests waiting that would pass "
                    "kMaxQueuedRequestBytesPerClient (4194304 bytes): its connection is to be "
                    "closed"});
}

TEST_F(HubFairnessTest, TheHubsOwnRequestsAreNotLimited) {
    HoldTwo();
    // Trusted requests of the same client run beside its two, as the host's own do.
    hub_->AddRequest(7, "ECHO trusted", rfTrusted);
    hub_->AddRequest(0, "?VERSION", 0);
    EXPECT_EQ(host_.WaitTexts(7, 3).back(), "ECHO trusted;");
    EXPECT_EQ(host_.WaitTexts(0, 1), Texts{"VERSION HUBCP 0.14.0.0;"});
    EXPECT_EQ(testcp_.Held(), 2);
}

// A client sends its next request as soon as it reads OK for USE, while the processor's start line may still
// be running on another worker: that request must wait for it, also when the start fails. Three of the four
// workers are held (two HOLDs and the start line), so that the fourth runs whatever reaches the pool in
// order and the host's request shows that the client's one has been passed over, not merely not yet run.
TEST_F(HubFairnessTest, ARequestAfterUseWaitsUntilTheProcessorHasStarted) {
    struct TCase {
        TClientID Client;
        std::string Options;
        Texts Expected; // after the answer to SET
    };
    const std::vector<TCase> cases{
        {9, "testcp HOLDINIT 1", {"OK;", "INIT testcp;", "STARTED 1;"}},
        {11,
         "testcp HOLDINIT 1 testcp FAILINIT 1",
         {"OK;", "ERROR USE \"Initialization of command processor failed (testcp: error code = -6)\";",
          "NOP;"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options);
        testcp_.Reset();
        hub_->RegisterClient(c.Client, true);
        HoldTwo();
        hub_->AddRequest(c.Client, "SET " + c.Options + ";USE testcp", 0);
        ASSERT_EQ(host_.WaitTexts(c.Client, 2).size(), 2u);
        ASSERT_TRUE(Eventually([&] { return testcp_.Held() == 3; })) << "the start line is running";

        const size_t hostTexts = host_.Texts(0).size();
        hub_->AddRequest(c.Client, "?STARTED", 0);
        hub_->AddRequest(0, "?WORKERS", 0);
        const Texts host = host_.WaitTexts(0, hostTexts + 1);
        ASSERT_EQ(host.size(), hostTexts + 1);
        EXPECT_EQ(host.back(), "WORKERS 4 \"This command is currently unsupported.\";");
        EXPECT_EQ(host_.Texts(c.Client).size(), 2u) << "not answered before the processor has started";

        testcp_.Release();
        const Texts texts = host_.WaitTexts(c.Client, 4);
        EXPECT_EQ(Texts(texts.begin() + 1, texts.end()), c.Expected);
        ASSERT_TRUE(Eventually(
            [&] { return Drained() && hub_->GetClientRequestCount(c.Client) == 0 && testcp_.Held() == 0; }));
    }
}

// The commands after a USE on the same line reach the processor only once the start line that the USE queued
// has run: the processor would answer them as a client that has not started. The start line is held until
// the test lets it go.
void HubFairnessTest::CheckTheRestOfAUsesLineWaits() {
    hub_->RegisterClient(9, true);
    hub_->AddRequest(9, "SET testcp HOLDINIT 1;USE testcp;?STARTED", 0);
    ASSERT_EQ(host_.WaitTexts(9, 2), (Texts{"SET TESTCP HOLDINIT 1;", "OK;"}));
    ASSERT_TRUE(Eventually([&] { return testcp_.Held() == 1; })) << "the start line is running";
    // A worker is free for the host's request: the client's waits, it was not merely not yet run.
    const size_t hostTexts = host_.Texts(0).size();
    hub_->AddRequest(0, "?WORKERS", 0);
    ASSERT_EQ(host_.WaitTexts(0, hostTexts + 1).size(), hostTexts + 1);
    EXPECT_EQ(host_.Texts(9).size(), 2u) << "not answered before the processor has started";

    testcp_.Release();
    EXPECT_EQ(host_.WaitTexts(9, 4), (Texts{"SET TESTCP HOLDINIT 1;", "OK;", "INIT testcp;", "STARTED 1;"}));
    EXPECT_TRUE(Eventually([&] { return Drained() && testcp_.Held() == 0; }));
}

TEST_F(HubFairnessTest, TheRestOfAUsesLineWaitsUntilTheProcessorHasStarted) {
    CheckTheRestOfAUsesLineWaits();
}

// The same on a hub whose first line it is: the count of held lines starts at nothing there, and a first
// barrier that the count missed would let the rest of the line pass.
TEST_F(HubFairnessTest, TheRestOfAFreshHubsFirstUseLineWaitsUntilTheProcessorHasStarted) {
    hub_.reset();
    testcp_.Reset();
    hub_ = NewHub();
    CheckTheRestOfAUsesLineWaits();
}

// A client that goes away while a request of its own still runs: its processors must hear of the departure
// after that request, which could otherwise take a player for the client after the processor has released
// what it held. Three of the four workers are held (the two HOLDs of client 7 and one of client 9), so that
// the fourth runs whatever reaches the pool in order, and the host's request shows that the departure was
// not among it.
TEST_F(HubFairnessTest, TheNewsOfADepartureWaitsForTheClientsRequests) {
    hub_->AddRequest(9, "USE testcp", 0);
    ASSERT_EQ(host_.WaitTexts(9, 2).size(), 2u);
    HoldTwo();
    hub_->AddRequest(9, "HOLD", 0);
    ASSERT_TRUE(Eventually([&] { return testcp_.Held() == 3; }));

    hub_->RegisterClient(7, false);
    hub_->AddRequest(0, "?WORKERS", 0);
    EXPECT_EQ(host_.WaitTexts(0, 1), Texts{"WORKERS 4 \"This command is currently unsupported.\";"});
    EXPECT_EQ(testcp_.Closes(), 0) << "not told before the client's requests have ended";
    EXPECT_TRUE(hub_->HasClient(7));

    testcp_.Release();
    ASSERT_TRUE(Eventually([&] { return testcp_.Closes() == 1 && !hub_->HasClient(7); }));
    // After the start: the answers to the HOLDs, then those to the departure (its own, and the one to the
    // delivery to client 9 it asked for, in either order).
    Texts texts = host_.WaitTexts(7, 6);
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(Texts(texts.begin() + 2, texts.begin() + 4), (Texts{"HELD;", "HELD;"}));
    std::sort(texts.begin() + 4, texts.end());
    EXPECT_EQ(Texts(texts.begin() + 4, texts.end()), (Texts{"NOP;", "SENDTO 9;"}));
    ASSERT_TRUE(Eventually([&] { return Drained(); }));
}

// A client that goes away while two requests of its own run long and two more wait: nothing it asked for
// runs on. The running ones stop at their long work's next look at the stop check and run no further
// command, the waiting ones never start, and the processors hear of the departure.
TEST_F(HubFairnessTest, AClientThatHasGoneHasItsWorkDroppedAndStopped) {
    hub_->AddRequest(7, "WAITSTOP;ECHO a", 0);
    hub_->AddRequest(7, "WAITSTOP;ECHO b", 0);
    hub_->AddRequest(7, "ECHO c", 0);
    hub_->AddRequest(7, "ECHO d", 0);
    ASSERT_TRUE(Eventually([&] { return testcp_.Held() == 2; }));
    EXPECT_EQ(hub_->GetQueuedRequestCount(), 2u);

    hub_->RegisterClient(7, false);
    ASSERT_TRUE(Eventually([&] { return testcp_.Closes() == 1 && !hub_->HasClient(7); }));
    EXPECT_EQ(testcp_.Echoes(), 0);
    const Texts texts = host_.Texts(7);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "STOPPED;ERROR ECHO Stopped.;"), 2);
    EXPECT_TRUE(Eventually([&] { return Drained(); }));
    // The dropped requests no longer count against the byte caps of the client and of all clients.
    EXPECT_EQ(hub_->GetClientRequestBytes(7), 0u);
    EXPECT_EQ(hub_->GetQueuedRequestBytes(), 0u);
}

// The host's TERMINATE, which saves the games, comes while a client's request runs long: the request stops
// first, runs no further command, and the processors are told to end only then.
TEST_F(HubFairnessTest, AStopEndsTheClientsRequestsBeforeTheProcessorsEnd) {
    hub_->AddRequest(7, "WAITSTOP;ECHO a", 0);
    ASSERT_TRUE(Eventually([&] { return testcp_.Held() == 1; }));

    hub_->AddRequest(0, "TERMINATE", 0);
    ASSERT_TRUE(Eventually([&] { return testcp_.Terminates() == 1; }));
    EXPECT_EQ(testcp_.HeldAtTerminate(), 0);
    EXPECT_EQ(host_.WaitTexts(7, 3).back(), "STOPPED;ERROR ECHO Stopped.;");
    EXPECT_EQ(testcp_.Echoes(), 0);
    // A request that comes afterwards does not reach the processors.
    hub_->AddRequest(7, "ECHO late", 0);
    EXPECT_EQ(host_.WaitTexts(7, 4).back(),
              "ERROR ECHO \"The request was stopped: its client has gone or the server is stopping.\";");
    EXPECT_EQ(testcp_.Echoes(), 0);
}

// Once a stop has begun, the news that a client has gone no longer reaches the processors: a client told
// that its request was stopped may close at once, and its going must change no game before the processors'
// own stop lets go of every client as the games stood.
// The stop begins with the host's word that it is stopping (at its signal), or with the TERMINATE that saves.
TEST_F(HubFairnessTest, ADepartureAfterTheStopHasBegunIsNotPassedOnToTheProcessors) {
    const std::function<void(THubCP&)> begins[] = {
        [](THubCP& hub) { ASSERT_TRUE(hub.StopClientRequests(0ms)); },
        [](THubCP& hub) { hub.SetStopping(); },
    };
    for (const auto& begin : begins) {
        if (!hub_) {
            hub_ = NewHub();
            hub_->AddRequest(7, "USE testcp", 0);
            ASSERT_TRUE(Eventually([&] { return testcp_.InitCommands() == 1; }));
        }
        begin(*hub_);
        EXPECT_TRUE(hub_->IsStopping());
        hub_->RegisterClient(7, false);
        ASSERT_TRUE(Eventually([&] { return !hub_->HasClient(7); }));
        EXPECT_EQ(testcp_.Closes(), 0);

        hub_->AddRequest(0, "TERMINATE", 0);
        EXPECT_TRUE(Eventually([&] { return testcp_.Terminates() == 1; }));
        hub_.reset();
        testcp_.Reset();
    }
}

// A stop that meets a running request wakes as soon as the request gives back its processor slot, not when
// its wait is over.
TEST_F(HubFairnessTest, AStopWakesWhenTheLastRequestGivesBackItsSlot) {
    hub_->AddRequest(7, "WAITSTOP", 0);
    ASSERT_TRUE(Eventually([&] { return testcp_.Held() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(hub_->StopClientRequests(30s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(host_.WaitTexts(7, 3).back(), "STOPPED;");
}

// Requests for processors of all clients together leave the last worker to the others: with three of the
// four workers holding, a fourth client's HOLD waits for a worker it may take, and ?CLIENTID is answered.
TEST_F(HubFairnessTest, RequestsForProcessorsLeaveTheLastWorkerToTheOthers) {
    for (TClientID id : {11, 13}) {
        hub_->RegisterClient(id, true);
        hub_->AddRequest(id, "USE testcp", 0);
        ASSERT_EQ(host_.WaitTexts(id, 2).size(), 2u);
    }
    HoldTwo();
    hub_->AddRequest(11, "HOLD", 0);
    ASSERT_TRUE(Eventually([&] { return testcp_.Held() == 3; }));
    hub_->AddRequest(13, "HOLD", 0);
    hub_->AddRequest(9, "?CLIENTID", 0);
    EXPECT_EQ(host_.WaitTexts(9, 1), Texts{"CLIENTID 9;"});
    // Answered while the three still hold, not once a worker came free.
    for (TClientID id : {7, 11}) {
        const Texts texts = host_.Texts(id);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "HELD;"), 0) << "client " << id;
    }
    EXPECT_EQ(testcp_.Held(), 3) << "the fourth HOLD waits";
    EXPECT_TRUE(host_.Texts(13).size() == 2u) << "and is not answered";
    testcp_.Release();
    EXPECT_EQ(host_.WaitTexts(13, 3).back(), "HELD;");
    EXPECT_TRUE(Eventually([&] { return Drained(); }));
}

// The workers are shared by client, an address here, not by connection: an address with many connections,
// each with requests waiting, lets another address's request through after a turn of its own, not after all
// of them. On one worker the order of the answers is the order of service; the first request holds it while
// the others come. The newcomer was a connection of the flooding address when it sent its first request,
// and is another client since (as a login makes it a user): it is shared by what it is now.
TEST_F(HubFairnessTest, AnAddressWithManyConnectionsTakesOneTurnAmongTheOthers) {
    hub_.reset();
    hub_ = NewHub(1);
    const auto connect = [&](TClientID id, const std::string& address) {
        hub_->RegisterClient(id, true);
        hub_->SetClientProperty(id, "", "IP", address);
    };
    connect(200, "10.0.0.1");
    hub_->AddRequest(200, "?CLIENTID", 0);
    ASSERT_EQ(host_.WaitTexts(200, 1).size(), 1u);
    connect(50, "10.0.0.50");
    host_.HoldTextsTo(50);
    hub_->AddRequest(50, "?CLIENTID", 0);
    ASSERT_TRUE(host_.WaitUntil([&] { return host_.Texts(50).size() == 1; })) << "the worker is held";
    for (TClientID id = 100; id < 140; ++id) {
        connect(id, id < 120 ? "10.0.0.1" : "10.0.0.2");
        hub_->AddRequest(id, "?CLIENTID", 0);
        hub_->AddRequest(id, "?CLIENTID", 0);
    }
    hub_->SetClientProperty(200, "", "IP", "10.0.0.3");
    hub_->AddRequest(200, "?CLIENTID", 0);
    host_.Release();
    ASSERT_EQ(host_.WaitTexts(200, 2), (Texts{"CLIENTID 200;", "CLIENTID 200;"}));
    const std::vector<TClientID> order = host_.Recipients();
    const auto held = std::find(order.begin(), order.end(), TClientID{50});
    const auto fresh = std::find(held, order.end(), TClientID{200});
    EXPECT_LE(fresh - held - 1, 2) << "answered after a turn of each of the two other addresses at most";
    EXPECT_EQ(host_.WaitTexts(139, 2).size(), 2u) << "and the others are all answered";
}

// A client request that waits for the one worker, held by the host's own request, counts as queued.
TEST_F(HubFairnessTest, AClientRequestWaitingForABusyWorkerCountsAsQueued) {
    hub_.reset();
    hub_ = NewHub(1);
    host_.HoldTextsTo(0);
    hub_->AddRequest(0, "?WORKERS", 0);
    ASSERT_TRUE(host_.WaitUntil([&] { return host_.Texts(0).size() == 1; })) << "the worker is held";
    hub_->AddRequest(9, "?CLIENTID", 0);
    EXPECT_EQ(hub_->GetQueuedRequestCount(), 1u);
    host_.Release();
    EXPECT_EQ(host_.WaitTexts(9, 1), Texts{"CLIENTID 9;"});
    EXPECT_TRUE(Eventually([&] { return Drained(); }));
}

// The host's own request waits behind no more than the client request a worker's turn is running, however
// many client requests wait: the turn hands the worker back to the pool after each request while other work
// waits there.
TEST_F(HubFairnessTest, TheHostsRequestWaitsOnlyForTheClientRequestRunning) {
    hub_.reset();
    hub_ = NewHub(1);
    hub_->RegisterClient(50, true);
    host_.HoldTextsTo(50);
    hub_->AddRequest(50, "?CLIENTID", 0);
    ASSERT_TRUE(host_.WaitUntil([&] { return host_.Texts(50).size() == 1; })) << "the worker is held";
    for (TClientID id = 100; id < 120; ++id) {
        hub_->RegisterClient(id, true);
        hub_->AddRequest(id, "?CLIENTID", 0);
    }
    hub_->AddRequest(0, "?WORKERS", 0);
    host_.Release();
    ASSERT_EQ(host_.WaitTexts(0, 1).size(), 1u);
    ASSERT_EQ(host_.WaitTexts(119, 1).size(), 1u);
    const std::vector<TClientID> order = host_.Recipients();
    const auto held = std::find(order.begin(), order.end(), TClientID{50});
    EXPECT_EQ(std::find(held, order.end(), TClientID{0}) - held, 1) << "answered next";
}

// The server reads no more of a connection whose client (its address here) has its share waiting for a
// worker, as many requests as there are workers: one, while the one worker is held.
TEST_F(HubFairnessTest, AClientHasItsShareWaitingOverAllItsConnections) {
    hub_.reset();
    hub_ = NewHub(1);
    for (const auto& [id, address] : {std::pair<TClientID, std::string>{50, "10.0.0.50"},
                                      {60, "10.0.0.1"},
                                      {61, "10.0.0.1"},
                                      {70, "10.0.0.2"}}) {
        hub_->RegisterClient(id, true);
        hub_->SetClientProperty(id, "", "IP", address);
    }
    host_.HoldTextsTo(50);
    hub_->AddRequest(50, "?CLIENTID", 0);
    ASSERT_TRUE(host_.WaitUntil([&] { return host_.Texts(50).size() == 1; })) << "the worker is held";
    EXPECT_FALSE(hub_->ClientShareWaiting(60)) << "nothing waits";
    hub_->AddRequest(60, "?CLIENTID", 0);
    EXPECT_TRUE(hub_->ClientShareWaiting(60));
    EXPECT_TRUE(hub_->ClientShareWaiting(61)) << "another connection of the address";
    EXPECT_FALSE(hub_->ClientShareWaiting(70)) << "another address";
    host_.Release();
    ASSERT_EQ(host_.WaitTexts(60, 1), Texts{"CLIENTID 60;"});
    EXPECT_TRUE(Eventually([&] { return !hub_->ClientShareWaiting(61); })) << "drained";
}

// The host's record of the connections the hub told that their client's share has room; the first told
// keeps the worker that tells it waiting until Open.
class TShareDrainedRecord {
public:
    TShareDrainedRecord() { gRecord = this; }
    ~TShareDrainedRecord() {
        Open();
        gRecord = nullptr;
    }
    std::vector<TClientID> Told() const {
        std::lock_guard lock(mutex_);
        return told_;
    }
    // The answers each client had had when it was told, in the order told.
    std::vector<std::pair<TClientID, size_t>> ToldAfter() const {
        std::lock_guard lock(mutex_);
        return toldAfter_;
    }
    // How many answers a client has had.
    std::function<size_t(TClientID)> Answered;
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    static int32_t OnDrained(int32_t argCount, const intptr_t* args) {
        TShareDrainedRecord* record = gRecord.load();
        if (!record || argCount != 1) return 0;
        std::unique_lock lock(record->mutex_);
        const auto id = static_cast<TClientID>(args[0]);
        record->told_.push_back(id);
        record->toldAfter_.emplace_back(id, record->Answered ? record->Answered(id) : 0);
        if (record->told_.size() == 1)
            record->changed_.wait_for(lock, TRecordingHost::kTimeout, [record] { return record->open_; });
        return 0;
    }

private:
    static inline std::atomic<TShareDrainedRecord*> gRecord{nullptr};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TClientID> told_;
    std::vector<std::pair<TClientID, size_t>> toldAfter_;
    bool open_ = false;
};

// The server holds the reading of a connection that WatchClientShare answered true for: its client has its
// share waiting (with one worker, one request: at it the connection is held) and it has a request of its own
// under way. The hub tells it, through the host's callback, once its own requests have ended, while the
// others of its client still wait; and the others once the share has room, before their own requests have
// run. A connection with nothing under way, of its address or another, is not held.
TEST_F(HubFairnessTest, AConnectionHeldForItsClientsShareIsToldOnceItsOwnRequestsEndOrTheShareHasRoom) {
    hub_.reset();
    hub_ = NewHub(1);
    TShareDrainedRecord told;
    told.Answered = [&](TClientID id) { return host_.Texts(id).size(); };
    hub_->RegisterCallback(hcShareDrained, &TShareDrainedRecord::OnDrained);
    for (const auto& [id, address] : {std::pair<TClientID, std::string>{50, "10.0.0.50"},
                                      {60, "10.0.0.1"},
                                      {61, "10.0.0.1"},
                                      {62, "10.0.0.1"},
                                      {70, "10.0.0.2"}}) {
        hub_->RegisterClient(id, true);
        hub_->SetClientProperty(id, "", "IP", address);
    }
    // 62 has been answered: nothing of its own is under way any more.
    hub_->AddRequest(62, "?CLIENTID", 0);
    ASSERT_EQ(host_.WaitTexts(62, 1).size(), 1u);
    ASSERT_TRUE(Eventually([&] { return hub_->GetClientRequestCount(62) == 0; }));
    host_.HoldTextsTo(50);
    hub_->AddRequest(50, "?CLIENTID", 0);
    ASSERT_TRUE(host_.WaitUntil([&] { return host_.Texts(50).size() == 1; })) << "the worker is held";
    EXPECT_FALSE(hub_->WatchClientShare(60)) << "nothing waits";
    hub_->AddRequest(60, "?CLIENTID", 0);
    EXPECT_TRUE(hub_->WatchClientShare(60)) << "its share waits: its own request";
    hub_->AddRequest(61, "?CLIENTID", 0);
    for (const TClientID id : {61, 60})
        EXPECT_TRUE(hub_->WatchClientShare(id)) << id;
    EXPECT_FALSE(hub_->WatchClientShare(62)) << "nothing of its own under way any more";
    EXPECT_FALSE(hub_->WatchClientShare(70)) << "another address";
    EXPECT_TRUE(told.Told().empty());

    host_.Release();
    // The one worker ends 60's request and waits while it tells 60, before it takes 61's.
    ASSERT_TRUE(Eventually([&] { return !told.Told().empty(); }));
    EXPECT_EQ(told.Told(), std::vector<TClientID>{60});
    EXPECT_TRUE(hub_->ClientShareWaiting(61)) << "told while its client's share still waited";
    told.Open();
    EXPECT_TRUE(Eventually([&] { return Drained() && host_.Texts(61).size() == 1; }));
    const std::vector<TClientID> all = told.Told();
    // Once as its requests ended, and once more as the share drained, however often it asked.
    EXPECT_EQ(std::count(all.begin(), all.end(), 60), 2);
    const std::vector<std::pair<TClientID, size_t>> after = told.ToldAfter();
    const auto first61 =
        std::find_if(after.begin(), after.end(), [](const auto& t) { return t.first == 61; });
    ASSERT_NE(first61, after.end());
    EXPECT_EQ(first61->second, 0u) << "told as the share had room, before its own request had run";
    EXPECT_EQ(std::count(all.begin(), all.end(), 62) + std::count(all.begin(), all.end(), 70), 0);
    EXPECT_FALSE(hub_->WatchClientShare(61)) << "drained";
}

// A processor's start that waits long (on a file another program holds) takes one worker, counted as game
// work: the start lines of the other clients of the processor wait for it without a worker each, a newcomer's
// query is answered at once, and so is a game request of a client that has started.
TEST_F(HubFairnessTest, AStartThatWaitsTakesOneWorkerForGameWork) {
    std::vector<TClientID> starting;
    for (TClientID id = 20; id < 26; ++id) {
        starting.push_back(id);
        hub_->RegisterClient(id, true);
        hub_->AddRequest(id, "SET testcp HOLDINIT 1;USE testcp", 0);
    }
    for (TClientID id : starting)
        ASSERT_EQ(host_.WaitTexts(id, 2), (Texts{"SET TESTCP HOLDINIT 1;", "OK;"})) << id;
    ASSERT_TRUE(Eventually([&] { return testcp_.Held() == 1; })) << "one start is under way";
    hub_->RegisterClient(30, true);
    hub_->AddRequest(30, "?VERSION;?CLIENTID", 0);
    EXPECT_EQ(host_.WaitTexts(30, 1), Texts{"VERSION HUBCP 0.14.0.0;CLIENTID 30;"});
    hub_->AddRequest(7, "ECHO game", 0);
    EXPECT_EQ(host_.WaitTexts(7, 3).back(), "ECHO game;") << "a game request finds a worker";
    // Answered while every start waits, not once one of them gave up.
    for (TClientID id : starting)
        EXPECT_EQ(host_.Texts(id).size(), 2u) << id;
    EXPECT_EQ(testcp_.Held(), 1) << "the other starts wait without a worker";

    testcp_.Release();
    for (TClientID id : starting)
        EXPECT_EQ(host_.WaitTexts(id, 3).back(), "INIT testcp;") << id;
    EXPECT_TRUE(Eventually([&] { return Drained(); }));
}

// A start line holds a processor slot: with the three slots of four workers held by game requests, a start
// waits for one, and the last worker answers a newcomer.
TEST_F(HubFairnessTest, AStartLeavesTheLastWorkerToTheOthers) {
    hub_->AddRequest(9, "USE testcp", 0);
    ASSERT_EQ(host_.WaitTexts(9, 2).size(), 2u);
    HoldTwo();
    hub_->AddRequest(9, "HOLD", 0);
    ASSERT_TRUE(Eventually([&] { return testcp_.Held() == 3; }));
    hub_->RegisterClient(11, true);
    hub_->AddRequest(11, "SET testcp HOLDINIT 1;USE testcp", 0);
    ASSERT_EQ(host_.WaitTexts(11, 2), (Texts{"SET TESTCP HOLDINIT 1;", "OK;"}));
    hub_->RegisterClient(13, true);
    hub_->AddRequest(13, "?CLIENTID", 0);
    EXPECT_EQ(host_.WaitTexts(13, 1), Texts{"CLIENTID 13;"});
    // Answered while the three still hold and the start waits, not once one of them gave up.
    for (TClientID id : {7, 9}) {
        const Texts texts = host_.Texts(id);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "HELD;"), 0) << "client " << id;
    }
    EXPECT_EQ(host_.Texts(11).size(), 2u);
    EXPECT_EQ(testcp_.Held(), 3) << "the start waits for a slot";
    testcp_.Release();
    EXPECT_EQ(host_.WaitTexts(11, 3).back(), "INIT testcp;");
    EXPECT_TRUE(Eventually([&] { return Drained() && testcp_.Held() == 0; }));
}

} // namespace
} // namespace tolvane::testing
