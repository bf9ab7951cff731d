#include "HubHost.h"

#include "base/Plugin.h"
#include "base/Strings.h"
#include "hub/Limits.h"
#include "protocol/Base64.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tolvane::testing {
namespace {

using Texts = std::vector<std::string>;

class HubProcessorTest : public HubTest {
protected:
    const TTestProcessor& testcp_ = TTestProcessor::Get("testcp");

    // Two workers: the one worker there is stays busy inside callback 1 (a text to client 9), so the next
    // request starts a second one. Both steps are one request, so no second worker can appear before.
    void HoldFirstWorker() {
        Connect(9);
        host_.HoldTextsTo(9);
        Send(0, "INIT CP \"\" THREADS 2;SENDTO 9 hold");
        EXPECT_EQ(host_.WaitTexts(9, 1), Texts{"FROM 0 hold;"});
    }
};

TEST_F(HubProcessorTest, UseQueuesTheProcessorsStartLine) {
    Connect(7);
    EXPECT_EQ(Ask(7, "TAG t1;USE testcp", 2), (Texts{"TAG t1;OK;", "TAG t1;INIT testcp;"}));
    const std::string line = testcp_.LastInit();
    const std::string head = "t1|INIT|CP|testcp|BASEDIR|" + dataHome_ + "/HUBCP|CALLBACK|";
    ASSERT_EQ(line.substr(0, head.size()), head);
    const std::string hex = line.substr(head.size());
    ASSERT_EQ(hex.size(), 2 * sizeof(void*));
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;

    // The address is the hub's own callback, which only gives back its argument array.
    auto callback =
        reinterpret_cast<THostCallbackProc>(static_cast<uintptr_t>(std::stoull(hex, nullptr, 16)));
    const intptr_t args[2] = {1, 2};
    EXPECT_EQ(callback(2, args), static_cast<int32_t>(reinterpret_cast<intptr_t>(args)));
}

TEST_F(HubProcessorTest, ASecondUseOnlyAnswersOk) {
    Connect(7);
    Use(7, "testcp");
    EXPECT_EQ(Ask(7, "USE testcp;?CLIENTID", 2), (Texts{"OK;", "CLIENTID 7;"}));
    // The name of the library file is in lower case: another spelling is the same processor.
    EXPECT_EQ(Ask(7, "USE TESTCP;?CLIENTID", 2), (Texts{"OK;", "CLIENTID 7;"}));
    EXPECT_EQ(Ask(7, "ECHO x"), Texts{"ECHO x;"}) << "answered once";
    EXPECT_EQ(testcp_.InitCalls(), 1) << "one worker loads a processor once";
    EXPECT_EQ(testcp_.InitCommands(), 1) << "no second start line was queued";
}

TEST_F(HubProcessorTest, NamesThatCannotBeLoadedAreReported) {
    Connect(7);
    EXPECT_EQ(Ask(7, "USE nosuchcp \"../bin/testcp\" \" \" \"\" Test-CP"),
              Texts{"OK;ERROR USE \"Command processor not available: nosuchcp.\";"
                    "ERROR USE \"Command processor not available: ../bin/testcp.\";"
                    "ERROR USE \"Command processor not available: Test-CP.\";"});
    EXPECT_EQ(Ask(7, "ECHO x"), Texts{"NOP;"}) << "no processor was added";
    std::vector<std::string> warnings;
    for (const auto& [text, level] : host_.Logs())
        if (level == kWarningLogLevel) warnings.push_back(text.substr(text.find("] ") + 2));
    // The rest from the same address are counted, as a client may send a thousand names a line.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "Command processor nosuchcp not available: no library libnosuchcp.so was found"}));
}

// A name that a client sent reaches the log escaped, as every line of the hub: a line break and a terminal
// escape in it can neither start a line of their own nor reach the operator's terminal.
TEST_F(HubProcessorTest, AClientsTextReachesTheLogEscaped) {
    Connect(7);
    const std::string name = "x\nFAKE: Server stopped.\x1b[31m";
    Ask(7, "USE \\" + EncodeBase64(name));
    const auto logs = host_.Logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_FALSE(HasControlCharacter(logs[0].first)) << logs[0].first;
    EXPECT_NE(logs[0].first.find("Command processor x\\x0AFAKE: Server stopped.\\x1B[31m not available"),
              std::string::npos)
        << logs[0].first;
}

// Log lines that a client causes with each line it sends: the first from its address is written, the rest
// are counted (and summed up a minute later, which the throttle's own tests show).
TEST_F(HubProcessorTest, LinesThatAClientCausesAtWillAreLoggedOnce) {
    std::string longLine = "?CLIENTID";
    for (size_t i = 0; i < kMaxCommandsPerLine; ++i)
        longLine += ";?CLIENTID";
    struct TCase {
        const char* Line;
        std::string Logged;
    };
    const TCase cases[] = {
        {"USE nosuchcp", "Command processor nosuchcp not available: no library libnosuchcp.so was found"},
        {longLine.c_str(),
         "Client 7 sent a line of 1001 commands; a line holds at most 1000 commands: none of "
         "them runs"},
    };
    Connect(7);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Logged);
        std::vector<std::string> before;
        for (const auto& [text, level] : host_.Logs())
            if (level == kWarningLogLevel) before.push_back(text.substr(text.find("] ") + 2));
        for (int i = 0; i < 5; ++i)
            Ask(7, c.Line);
        std::vector<std::string> logged;
        for (const auto& [text, level] : host_.Logs())
            if (level == kWarningLogLevel) logged.push_back(text.substr(text.find("] ") + 2));
        ASSERT_EQ(logged.size(), before.size() + 1);
        EXPECT_EQ(logged.back(), c.Logged);
    }
}

// The worker that has loaded a processor keys it without ":": such a spelling of a name in use must not
// become another processor of the client, each of which would get every request once more.
TEST_F(HubProcessorTest, AnInvalidNameNeverReachesALoadedProcessor) {
    Connect(7);
    Use(7, "testcp");
    EXPECT_EQ(Ask(7, "USE testcp: :testcp"),
              Texts{"OK;ERROR USE \"Command processor not available: testcp:.\";"
                    "ERROR USE \"Command processor not available: :testcp.\";"});
    EXPECT_EQ(Ask(7, "ECHO x"), Texts{"ECHO x;"}) << "answered once";
    EXPECT_EQ(testcp_.InitCommands(), 1) << "no further start line";
}

TEST_F(HubProcessorTest, AProcessorWhoseLibraryFailsToStartIsSkipped) {
    testcp_.SetInitResult(-1);
    Connect(7);
    EXPECT_EQ(Ask(7, "USE testcp;?CLIENTID", 2),
              (Texts{"OK;ERROR USE \"Command processor not available: testcp.\";", "CLIENTID 7;"}));
    EXPECT_EQ(Ask(7, "ECHO x"), Texts{"NOP;"});
    ASSERT_FALSE(host_.Logs().empty());
    const std::string log = host_.Logs().back().first;
    EXPECT_EQ(log.substr(log.find("] ") + 2), "Command processor testcp not available: TESSELCP_INIT of " +
                                                  ProgramFolder() + "/libtestcp.so returned -1");
    EXPECT_EQ(host_.Logs().back().second, kWarningLogLevel);
}

TEST_F(HubProcessorTest, AFailedStartIsReportedAndDropsTheProcessor) {
    Connect(7);
    EXPECT_EQ(Ask(7, "SET testcp FAILINIT 1;USE testcp", 3),
              (Texts{"SET TESTCP FAILINIT 1;", "OK;",
                     "ERROR USE \"Initialization of command processor failed (testcp: error code = -6)\";"}));
    EXPECT_EQ(Ask(7, "ECHO x"), Texts{"NOP;"});
}

TEST_F(HubProcessorTest, ProcessorsSeeWhatThoseBeforeThemAnswered) {
    Connect(7);
    Use(7, "testcp");
    Use(7, "othercp");
    // Both answer; the hub goes on with what the last one returned.
    EXPECT_EQ(Ask(7, "ECHO x;?VERSION"),
              Texts{"ECHO x;ECHO x;VERSION HUBCP 0.14.0.0;VERSION OTHERCP 1.0;VERSION TESTCP 1.0;"});
}

TEST_F(HubProcessorTest, AnErrorOfOneCommandLeavesTheOthers) {
    Connect(7);
    Use(7, "testcp");
    EXPECT_EQ(Ask(7, "ECHO 1;FAIL;ECHO 2"), Texts{"ECHO 1;ERROR FAIL \"Failed on purpose.\";ECHO 2;"});
}

TEST_F(HubProcessorTest, AWorkerThatCannotLoadAProcessorSkipsIt) {
    StartServer(1, false);
    Connect(1);
    Use(1, "testcp");
    // From now on testcp refuses to start in any further worker.
    testcp_.SetInitResult(-1);
    HoldFirstWorker();
    EXPECT_EQ(Ask(1, "ECHO x"), Texts{"NOP;"});
    EXPECT_EQ(testcp_.InitCalls(), 2);
    EXPECT_EQ(Ask(0, "?WORKERS"), Texts{"WORKERS 2 \"This command is currently unsupported.\";"});
    host_.Release();
}

TEST_F(HubProcessorTest, EveryWorkerReleasesItsProcessorsAtShutdown) {
    StartServer(1, false);
    Connect(1);
    Use(1, "testcp");
    HoldFirstWorker();
    EXPECT_EQ(Ask(1, "ECHO x"), Texts{"ECHO x;"});
    EXPECT_EQ(testcp_.References(), 2) << "one reference per worker that loaded it";
    host_.Release();
    Shutdown();
    EXPECT_EQ(testcp_.References(), 0);
    EXPECT_EQ(testcp_.DoneCalls(), 2);
}

// The host's TERMINATE is what has the processors save: the hub may be unloaded before a worker took it.
TEST_F(HubProcessorTest, TheHostsTerminateWaitingWhenTheHubIsUnloadedIsStillRun) {
    StartServer(1, false);
    Connect(1);
    Use(1, "testcp");
    // The one worker stays busy inside callback 1 while the TERMINATE waits behind it.
    Connect(9);
    host_.HoldTextsTo(9);
    Send(0, "SENDTO 9 hold");
    ASSERT_EQ(host_.WaitTexts(9, 1), Texts{"FROM 0 hold;"});
    Send(0, "TERMINATE");
    std::thread unload([this] { Shutdown(); });
    // Once the unloading has begun the hub takes no more requests.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Hub().AddRequest(0, "?CLIENTID", 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    host_.Release();
    unload.join();
    EXPECT_EQ(testcp_.Terminates(), 1);
    EXPECT_EQ(host_.Terminated(), 1);
}

} // namespace
} // namespace tolvane::testing
