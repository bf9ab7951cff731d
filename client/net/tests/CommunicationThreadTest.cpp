// The connection thread: TCP lines both ways, and local play with the hub library in process.

#include "client/net/CommunicationThread.h"

#include "base/Plugin.h"
#include "client/net/tests/NetTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace tolvane::testing;

// A started thread with every notification written down.
struct TRun {
    TRun(TEventQueue& queue, const std::string& host, uint16_t port, const std::string& library = {},
         size_t maxLineLength = TCommunicationThread::kDefaultMaxLineLength,
         decltype(TCommunicationThread::Resolve) resolve = nullptr,
         size_t maxPendingBytes = TCommunicationThread::kDefaultMaxPendingBytes, TClock arrivalClock = {})
        : Thread(queue, host, port, library) {
        // The handlers share the record, so that it outlives the thread.
        auto log = Log;
        auto arrivals = Arrivals;
        Thread.OnConnected = [log](const std::string&) { log->push_back("connected"); };
        Thread.OnReceive = [log, arrivals](const std::string& text, TDateTime arrived) {
            log->push_back("receive " + text);
            arrivals->push_back(arrived);
        };
        Thread.ArrivalClock = std::move(arrivalClock);
        Thread.OnTerminate = [log](const std::string&) { log->push_back("terminate"); };
        Thread.OnError = [log](const std::string& text) { log->push_back("error " + text); };
        Thread.MaxLineLength = maxLineLength;
        Thread.MaxPendingBytes = maxPendingBytes;
        if (resolve) Thread.Resolve = std::move(resolve);
        Thread.Start();
    }
    bool Has(const std::string& event) const {
        return std::find(Events.begin(), Events.end(), event) != Events.end();
    }

    std::shared_ptr<std::vector<std::string>> Log = std::make_shared<std::vector<std::string>>();
    std::vector<std::string>& Events = *Log;
    // Of each line received.
    std::shared_ptr<std::vector<TDateTime>> Arrivals = std::make_shared<std::vector<TDateTime>>();
    TCommunicationThread Thread;
};

std::string HubPath() {
    return ProcessorFilePath("hubcp", BinFolder());
}

TSocketAddress Loopback(int family, uint16_t port) {
    TSocketAddress result;
    result.Family = family;
    if (family == AF_INET6) {
        auto& address = reinterpret_cast<sockaddr_in6&>(result.Address);
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        result.Length = sizeof(address);
    } else {
        auto& address = reinterpret_cast<sockaddr_in&>(result.Address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        result.Length = sizeof(address);
    }
    return result;
}

TEST(CommunicationThread, LinesBothWaysWithEmptyAndSplitLines) {
    TEventQueue queue;
    TFakeServer server;
    TRun run(queue, "127.0.0.1", server.Port());
    ASSERT_TRUE(server.Accept(queue));
    ASSERT_TRUE(PumpUntil(queue, [&] { return run.Has("connected"); }));

    run.Thread.Send("?CLIENTID;");
    EXPECT_EQ(server.ReadLine(queue), "?CLIENTID;");

    ASSERT_TRUE(server.Write("first\r\n\r\nsec"));
    ASSERT_TRUE(PumpUntil(queue, [&] { return run.Events.size() >= 3; }));
    ASSERT_TRUE(server.Write("ond line\r\n"));
    ASSERT_TRUE(PumpUntil(queue, [&] { return run.Events.size() >= 4; }));
    EXPECT_EQ(run.Events,
              (std::vector<std::string>{"connected", "receive first", "receive ", "receive second line"}));

    server.CloseConnection();
    EXPECT_TRUE(PumpUntil(queue, [&] { return run.Has("terminate"); }));
}

// The moment a line came is read as it comes, on the connection's thread: the window thread may take the
// line seconds later, and a chat message would show that later second. Remote and local play alike.
TEST(CommunicationThread, ALineCarriesTheMomentItCame) {
    const TDateTime came = EncodeDateTime(2026, 12, 16, 23, 59, 58, 999);
    std::atomic<TDateTime> now{came};
    std::atomic<int> reads{0};
    const TClock clock = [&] {
        ++reads;
        return now.load();
    };
    // Until the connection's thread has read the clock, without running the window thread's events.
    const auto waitForTheRead = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reads == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return reads > 0;
    };
    const TDateTime handled = came + 2.5 / 86400;
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "local play" : "remote");
        now = came;
        reads = 0;
        TEventQueue queue;
        TFakeServer server;
        TRun run(queue, "127.0.0.1", local ? 0 : server.Port(), local ? HubPath() : std::string(),
                 TCommunicationThread::kDefaultMaxLineLength, nullptr,
                 TCommunicationThread::kDefaultMaxPendingBytes, clock);
        if (!local) {
            ASSERT_TRUE(server.Accept(queue));
        }
        ASSERT_TRUE(PumpUntil(queue, [&] { return run.Has("connected"); }));
        ASSERT_EQ(reads, 0);
        if (local) {
            run.Thread.Send("?CLIENTID;");
        } else {
            ASSERT_TRUE(server.Write("CLIENTID 1;\r\n"));
        }
        ASSERT_TRUE(waitForTheRead());
        now = handled;
        ASSERT_TRUE(PumpUntil(queue, [&] { return run.Has("receive CLIENTID 1;"); }));
        EXPECT_EQ(*run.Arrivals, std::vector<TDateTime>{came});
        run.Thread.StopAndJoin();
    }
}

TEST(CommunicationThread, SilenceIsNotAnError) {
    TEventQueue queue;
    TFakeServer server;
    TRun run(queue, "127.0.0.1", server.Port());
    ASSERT_TRUE(server.Accept(queue));
    // Longer than one receive time-out.
    PumpUntil(
        queue, [] { return false; }, std::chrono::milliseconds(1300));
    EXPECT_FALSE(run.Has("terminate"));
    ASSERT_TRUE(server.Write("late\r\n"));
    EXPECT_TRUE(PumpUntil(queue, [&] { return run.Has("receive late"); }));
    run.Thread.StopAndJoin();
    EXPECT_TRUE(run.Has("terminate"));
}

// After CLOSE a server that neither answers nor closes does not keep the connection for good.
TEST(CommunicationThread, AConnectionTheServerKeepsOpenEndsAfterItsTime) {
    TEventQueue queue;
    TFakeServer server;
    TRun run(queue, "127.0.0.1", server.Port());
    ASSERT_TRUE(server.Accept(queue));
    ASSERT_TRUE(PumpUntil(queue, [&] { return run.Has("connected"); }));
    run.Thread.EndWithin(std::chrono::milliseconds(200));
    EXPECT_TRUE(PumpUntil(queue, [&] { return run.Has("terminate"); }));
    EXPECT_TRUE(server.WaitClosed(queue));
}

// A server writing faster than the window thread takes its lines waits: the thread stops reading while
// too much is queued.
TEST(CommunicationThread, ReadingWaitsWhileTooMuchIsQueued) {
    TEventQueue queue;
    TFakeServer server;
    TRun run(queue, "127.0.0.1", server.Port(), {}, TCommunicationThread::kDefaultMaxLineLength, nullptr, 1);
    ASSERT_TRUE(server.Accept(queue));
    ASSERT_TRUE(server.Write("first\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // read and queued on its own
    ASSERT_TRUE(server.Write("second\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    queue.ProcessEvents();
    EXPECT_EQ(run.Events, (std::vector<std::string>{"connected", "receive first"}))
        << "the second not read yet";
    EXPECT_TRUE(PumpUntil(queue, [&] { return run.Has("receive second"); }));
    run.Thread.StopAndJoin();
}

TEST(CommunicationThread, ConnectsByHostName) {
    TEventQueue queue;
    TFakeServer server;
    TRun run(queue, "localhost", server.Port());
    ASSERT_TRUE(server.Accept(queue));
    EXPECT_TRUE(PumpUntil(queue, [&] { return run.Has("connected"); }));
}

// A name may give addresses nobody listens on ahead of the server's (::1 before 127.0.0.1).
TEST(CommunicationThread, TriesEveryAddressOfTheHost) {
    TEventQueue queue;
    TFakeServer server;
    const auto closed = static_cast<uint16_t>(ReservePort());
    std::string asked; // written on the thread before the connected event is queued
    TRun run(queue, "game.example", 7777, {}, TCommunicationThread::kDefaultMaxLineLength,
             [&](const std::string& host, uint16_t port) {
                 asked = host + ":" + std::to_string(port);
                 return std::vector{Loopback(AF_INET, closed), Loopback(AF_INET6, closed),
                                    Loopback(AF_INET, server.Port())};
             });
    ASSERT_TRUE(server.Accept(queue));
    ASSERT_TRUE(PumpUntil(queue, [&] { return run.Has("connected"); }));
    EXPECT_EQ(asked, "game.example:7777");
    run.Thread.Send("?CLIENTID;");
    EXPECT_EQ(server.ReadLine(queue), "?CLIENTID;");
}

// A connection that is never made ends with the reason of the last address tried, naming host and port.
TEST(CommunicationThread, NoAnsweringAddressSaysWhyAndEnds) {
    const auto closed = static_cast<uint16_t>(ReservePort());
    struct TCase {
        std::vector<TSocketAddress> Addresses;
        const char* Reason;
    };
    const TCase cases[] = {{{}, "the host name is not known"},
                           {{Loopback(AF_INET, closed), Loopback(AF_INET6, closed)}, "Connection refused"}};
    for (const TCase& c : cases) {
        TEventQueue queue;
        TRun run(queue, "game.example", 7777, {}, TCommunicationThread::kDefaultMaxLineLength,
                 [&c](const std::string&, uint16_t) { return c.Addresses; });
        ASSERT_TRUE(PumpUntil(queue, [&] { return run.Has("terminate"); })) << c.Reason;
        EXPECT_EQ(
            run.Events,
            (std::vector<std::string>{
                std::string("error Connection to server game.example on port 7777 failed: ") + c.Reason + ".",
                "terminate"}));
    }
}

TEST(CommunicationThread, RefusedConnectionSaysWhyAndEnds) {
    TEventQueue queue;
    const auto port = static_cast<uint16_t>(ReservePort());
    TRun run(queue, "127.0.0.1", port);
    ASSERT_TRUE(PumpUntil(queue, [&] { return run.Has("terminate"); }));
    EXPECT_EQ(run.Events, (std::vector<std::string>{"error Connection to server 127.0.0.1 on port " +
                                                        std::to_string(port) + " failed: Connection refused.",
                                                    "terminate"}));
}

TEST(CommunicationThread, OverlongLineClosesTheConnection) {
    TEventQueue queue;
    TFakeServer server;
    TRun run(queue, "127.0.0.1", server.Port(), {}, 16);
    ASSERT_TRUE(server.Accept(queue));
    ASSERT_TRUE(server.Write("short\r\n" + std::string(40, 'x')));
    ASSERT_TRUE(PumpUntil(queue, [&] { return run.Has("terminate"); }));
    EXPECT_TRUE(run.Has("receive short"));
    EXPECT_TRUE(run.Has("error Connection to server 127.0.0.1 closed: a line is longer than 16 bytes."));
    EXPECT_TRUE(server.WaitClosed(queue));
}

TEST(CommunicationThread, EventsOfAFreedThreadAreDropped) {
    TEventQueue queue;
    std::atomic<int> posted{0};
    queue.SetOnEventPosted([&posted] { ++posted; });
    TFakeServer server;
    std::shared_ptr<std::vector<std::string>> log;
    {
        TRun run(queue, "127.0.0.1", server.Port());
        ASSERT_TRUE(server.Accept(queue));
        ASSERT_TRUE(server.Write("queued\r\n"));
        // The connected event and the line are queued, not run, when the thread is freed.
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (posted < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(posted, 2);
        log = run.Log;
    }
    queue.ProcessEvents();
    EXPECT_EQ(std::count(log->begin(), log->end(), "receive queued"), 0);
    EXPECT_EQ(std::count(log->begin(), log->end(), "terminate"), 0);
}

TEST(CommunicationThread, LocalPlayWithoutLibraryEndsWithoutConnecting) {
    TEventQueue queue;
    TPrivateFolder folder;
    TRun run(queue, "", 0, ProcessorFilePath("hubcp", folder.Path()));
    ASSERT_TRUE(PumpUntil(queue, [&] { return run.Has("terminate"); }));
    EXPECT_EQ(run.Events, std::vector<std::string>{"terminate"});
}

TEST(CommunicationThread, LocalPlayTalksToTheHubAsClientOne) {
    TEventQueue queue;
    TRun run(queue, "ignored host", 0, HubPath());
    ASSERT_TRUE(PumpUntil(queue, [&] { return run.Has("connected"); }));
    run.Thread.Send("?CLIENTID;");
    EXPECT_TRUE(PumpUntil(queue, [&] { return run.Has("receive CLIENTID 1;"); }));

    // The hub closes the client: the thread ends and later sends go nowhere.
    run.Thread.Send("CLOSE;");
    ASSERT_TRUE(PumpUntil(queue, [&] { return run.Has("terminate"); }));
    EXPECT_TRUE(run.Thread.IsTerminated());
    const size_t count = run.Events.size();
    run.Thread.Send("?CLIENTID;");
    PumpUntil(
        queue, [] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(run.Events.size(), count);
}

TEST(CommunicationThread, LocalPlayStopsAtOnce) {
    TEventQueue queue;
    TRun run(queue, "", 0, HubPath());
    ASSERT_TRUE(PumpUntil(queue, [&] { return run.Has("connected"); }));
    run.Thread.StopAndJoin();
    EXPECT_EQ(std::count(run.Events.begin(), run.Events.end(), "terminate"), 1);
    queue.ProcessEvents();
    EXPECT_EQ(std::count(run.Events.begin(), run.Events.end(), "terminate"), 1) << "delivered once";
}

// The hub's workers answer on their own threads while the window thread stops the connection: the two
// must not meet unguarded (ThreadSanitizer watches). Replies queued before the stop may still arrive.
TEST(CommunicationThread, LocalPlayStopsWhileRepliesStillCome) {
    TEventQueue queue;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        TRun run(queue, "", 0, HubPath());
        ASSERT_TRUE(PumpUntil(queue, [&] { return run.Has("connected"); }));
        // Fewer than the hub lets wait for one client before it closes the connection.
        for (int i = 0; i < 200; ++i)
            run.Thread.Send("?CLIENTID;");
        ASSERT_TRUE(PumpUntil(queue, [&] { return run.Has("receive CLIENTID 1;"); }));
        run.Thread.StopAndJoin();
        EXPECT_TRUE(run.Thread.IsTerminated());
        queue.ProcessEvents();
        EXPECT_EQ(std::count(run.Events.begin(), run.Events.end(), "terminate"), 1);
    }
}

} // namespace
} // namespace tolvane
