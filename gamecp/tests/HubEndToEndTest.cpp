// libtolvanecp.so loaded by the real hub through USE, and the hub's delivery of notifications.

#include "HubHost.h"
#include "ServerFixture.h"

#include "protocol/CommandItem.h"

#include <filesystem>

namespace tolvane::testing {
namespace {

using Texts = std::vector<std::string>;

class HubEndToEndTest : public HubTest {};

TEST_F(HubEndToEndTest, TheHubLoadsTheGameProcessorAndForwardsToIt) {
    Connect(7);
    Use(7, "TolvaneCP");
    EXPECT_EQ(Ask(7, "?VERSION"), Texts{"VERSION HUBCP 0.14.0.0 TOLVANECP 0.20.0.7;"});
    EXPECT_EQ(Ask(7, "XYZZY"), Texts{"ERROR \"Invalid command: XYZZY. Suggestions: \";"});
    const Texts maps = Ask(7, "?MAPS");
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].rfind("MAPS 1 ", 0), 0u) << "the default map, installed at INIT: " << maps[0];
    EXPECT_EQ(Ask(7, "TAG t;SID 4"), Texts{"TAG t;SID 4;"});
}

TEST_F(HubEndToEndTest, TheVersionJoinsItsOwnResponseAfterOtherAnswers) {
    Connect(7);
    Use(7, "TolvaneCP");
    EXPECT_EQ(Ask(7, "OPTIONS DirectUpdate TRUE;?VERSION;ECHO x"),
              Texts{"OPTIONS directupdate True;VERSION HUBCP 0.14.0.0 TOLVANECP 0.20.0.7;ECHO x;"});
}

// The commands on the line of a USE that starts the processor run once the saved games are loaded: the
// saved session keeps its id, and the new one gets another.
TEST_F(HubEndToEndTest, TheRestOfAStartingLineWaitsForTheSavedGames) {
    // The processor's folder under the hub's.
    const std::string folder = dataHome_ + "/tolvanecp";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    {
        TTestServer saver(DefaultMapFile());
        saver.Initialize(folder);
        saver.SetSessionName(saver.NewSession(), "x");
        ASSERT_TRUE(saver.SaveGame());
    }
    StartServer(4, false);
    Connect(7);
    Send(7, "USE TolvaneCP;?MAPS;?SESSIONLIST;addsession NAME y MAP 1 ADDPLAYER B CONNECT");
    std::string reply;
    ASSERT_TRUE(host_.WaitUntil([&] {
        for (const std::string& text : host_.Texts(7))
            if (text.rfind("MAPS", 0) == 0) reply = text;
        return !reply.empty();
    }));
    EXPECT_EQ(reply.rfind("MAPS 1 ", 0), 0u) << reply;
    EXPECT_NE(reply.find(";SESSIONLIST 1 x 0 "), std::string::npos) << reply;
    EXPECT_NE(reply.find(";SID 2 PLAYERID "), std::string::npos) << reply;
    EXPECT_EQ(reply.find("SID 1 "), std::string::npos) << reply;
    const std::string list = Ask(7, "?SESSIONLIST").at(0);
    EXPECT_EQ(list.rfind("SESSIONLIST 1 x 0 ", 0), 0u) << list;
    EXPECT_NE(list.find(" 2 y 0 "), std::string::npos) << list;
}

TEST_F(HubEndToEndTest, ANotifiedClientTextIsDeliveredAsOneToken) {
    // The hub runs a REPROCESS response again as a trusted request: a client's text in it must stay one
    // token, whatever it holds.
    Connect(2);
    Connect(7);
    Use(7, "testcp");
    const std::string chat = "hi; \"all\"\r\nTERMINATE;SENDTO 2 x";
    const std::string token = TCommandItem::QuoteToken(chat);
    EXPECT_EQ(Ask(7, "RP SENDTO 2 SID 1 CHAT " + token, 2), (Texts{"SENDTO 2;", "NOP;"}));
    EXPECT_EQ(host_.WaitTexts(2, 1), Texts{"FROM 7 SID 1 CHAT " + token + ";"});
    // Client 2's next answer comes after anything else the notification could have caused.
    EXPECT_EQ(Ask(2, "?CLIENTID"), Texts{"CLIENTID 2;"});
    EXPECT_EQ(host_.Texts(2).size(), 2u) << "exactly one delivery";
    EXPECT_EQ(host_.Terminated(), 0);
}

} // namespace
} // namespace tolvane::testing
