#include "HubHost.h"

namespace tolvane::testing {
namespace {

using Texts = std::vector<std::string>;

class HubRequestTest : public HubTest {};

TEST_F(HubRequestTest, TaggedHubCommandsAreAnsweredOneByOne) {
    Connect(7);
    EXPECT_EQ(Ask(7, "TAG 5;?CLIENTID;?VERSION", 2),
              (Texts{"TAG 5;CLIENTID 7;", "TAG 5;VERSION HUBCP 0.14.0.0;"}));
    Use(7, "testcp");
    EXPECT_EQ(Ask(7, "TAG 5;?CLIENTID;?VERSION", 2),
              (Texts{"TAG 5;CLIENTID 7;", "TAG 5;VERSION HUBCP 0.14.0.0;VERSION TESTCP 1.0;"}));
}

TEST_F(HubRequestTest, TagLinesAppearWhereTheTagChanges) {
    Connect(7);
    Use(7, "testcp");
    EXPECT_EQ(Ask(7, "TAG a;ECHO 1;ECHO 2;TAG b;ECHO 3;TAG;ECHO 4"),
              Texts{"TAG a;ECHO 1;ECHO 2;TAG b;ECHO 3;TAG \"\";ECHO 4;"});
    EXPECT_EQ(Ask(7, "tag \"x y\";ECHO 1;ECHO 2"), Texts{"TAG \"x y\";ECHO 1;ECHO 2;"});
}

TEST_F(HubRequestTest, CommandsNobodyAnswersGetNop) {
    Connect(7);
    EXPECT_EQ(Ask(7, "FOO;BAR 1"), Texts{"NOP;NOP;"}) << "no processor at all";
    Use(7, "testcp");
    EXPECT_EQ(Ask(7, "SKIP;ECHO x;SKIP"), Texts{"NOP;ECHO x;NOP;"});
}

TEST_F(HubRequestTest, KeptCommandsStayForTheRestOfTheItem) {
    Connect(7);
    Use(7, "testcp");
    // ?VERSION keeps itself and every hub command after it; all of them also reach the processor.
    EXPECT_EQ(Ask(7, "?VERSION;?CLIENTID"), Texts{"VERSION HUBCP 0.14.0.0;VERSION TESTCP 1.0;CLIENTID 7;"});
}

TEST_F(HubRequestTest, HostStartLineIsAnsweredWithInitAndOk) {
    StartServer(1, false);
    EXPECT_EQ(Ask(0, "TAG s;INIT CP \"\""), Texts{"TAG s;INIT \"\";OK;"});
    EXPECT_EQ(Ask(0, "?CLIENTID"), Texts{"NOP;"}) << "the host has no client id";
}

TEST_F(HubRequestTest, ClientsMayNotSendInit) {
    Connect(7);
    EXPECT_EQ(Ask(7, "INIT CP \"\" THREADS 4 REQUIREAUTH 1"),
              Texts{"ERROR \"Command not allowed from client.\";"});
    EXPECT_EQ(Ask(7, "?CLIENTID"), Texts{"CLIENTID 7;"}) << "authentication was not switched on";
}

TEST_F(HubRequestTest, WorkersReportsTheThreadsThatExist) {
    Connect(7);
    EXPECT_EQ(Ask(7, "?WORKERS"), Texts{"WORKERS 1 \"This command is currently unsupported.\";"});
    // Four allowed, still one started: the request runs on it.
    EXPECT_EQ(Ask(0, "INIT CP \"\" THREADS 4;?WORKERS", 2),
              (Texts{"INIT \"\";OK;", "WORKERS 1 \"This command is currently unsupported.\";"}));
}

TEST_F(HubRequestTest, ReprocessedResponsesBecomeFromLines) {
    for (TClientID id : {3, 5, 7})
        Connect(id);
    Use(7, "testcp");
    // One worker: the request's own reply leaves before the new request runs.
    EXPECT_EQ(Ask(7, "TAG 12;RP SENDTO 3 5 NOTICE SESSIONLISTCHANGE", 2),
              (Texts{"TAG 12;NOP;", "TAG 12;SENDTO 3 5;"}));
    EXPECT_EQ(host_.WaitTexts(3, 1), Texts{"FROM 7 NOTICE SESSIONLISTCHANGE;"});
    EXPECT_EQ(host_.WaitTexts(5, 1), Texts{"FROM 7 NOTICE SESSIONLISTCHANGE;"});
}

TEST_F(HubRequestTest, AllReprocessResponsesOfAnItemFormOneRequest) {
    for (TClientID id : {3, 5, 7})
        Connect(id);
    Use(7, "testcp");
    // The new request holds one SENDTO per REPROCESS response (the last one adds only its tag), and each
    // SENDTO is answered on its own.
    EXPECT_EQ(Ask(7, "TAG a;RP SENDTO 3 \"x y\";TAG b;RP SENDTO 5 z;RP", 3),
              (Texts{"TAG a;NOP;TAG b;NOP;NOP;", "TAG a;SENDTO 3;", "TAG b;SENDTO 5;"}));
    EXPECT_EQ(host_.WaitTexts(3, 1), Texts{"FROM 7 \"x y\";"});
    EXPECT_EQ(host_.WaitTexts(5, 1), Texts{"FROM 7 z;"});
}

TEST_F(HubRequestTest, NoticesReachOnlyTheClientsOfTheActiveProcessor) {
    for (TClientID id : {1, 2, 3})
        Connect(id);
    Use(1, "testcp");
    Use(2, "othercp");
    Use(3, "testcp");
    EXPECT_EQ(Ask(1, "NT SESSIONLISTCHANGE 4", 2), (Texts{"NOTICE SESSIONLISTCHANGE 4;", "NOP;"}));
    EXPECT_EQ(host_.WaitTexts(3, 3).back(), "NOTICE SESSIONLISTCHANGE 4;");
    // Requests run in order on the one worker: client 2 would have had the notice before this answer.
    EXPECT_EQ(Ask(2, "?CLIENTID"), Texts{"CLIENTID 2;"});
    EXPECT_EQ(host_.Texts(2).size(), 3u);
}

} // namespace
} // namespace tolvane::testing
