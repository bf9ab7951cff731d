// The client against the game processor in process, on the processor tests' small map: what the client
// offers to confirm is what the server accepts.

#include "client/net/TolvaneClient.h"

#include "base/Format.h"
#include "base/Numbers.h"
#include "engine/GameEngine.h"

#include "client/net/tests/ClientTestSupport.h"
#include "gamecp/tests/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

// The reply text as the hub delivers it to client 5: the notices addressed to it unwrapped, the others
// dropped.
std::string DeliveredTo5(const std::string& reply) {
    TCommandItem item;
    item.ParseCommandText(reply);
    std::string line;
    for (int32_t c = 0; c < item.GetCommandCount(); ++c) {
        const int32_t count = item.GetParamCount(c);
        int32_t first = 0;
        if (item.GetCommandOf(c) == "REPROCESS" && item.GetParamOf(c, 1) == "SENDTO") {
            bool addressed = false;
            for (first = 2; first <= count && ParseInt32(item.GetParamOf(c, first)); ++first)
                addressed = addressed || item.GetParamOf(c, first) == "5";
            if (!addressed) continue;
        }
        for (int32_t p = first; p <= count; ++p)
            line += (p > first ? " " : "") + item.GetQuotedParamOf(c, p);
        line += ";";
    }
    return line;
}

// Session 1 on Testland with Ann and Ben, both held by client 5 (this client), in the operating stage. a_ is
// the active player, b_ the other. Towns 12 at 102 and 13 at 201 join the map's towns as terminals.
class ClientProcessorTest : public ProcessorTest {
protected:
    std::string ExtraMapSql() const override {
        return "INSERT INTO destinations VALUES (7, 102, 12, FALSE), (7, 201, 13, FALSE);";
    }

    void SetUp() override {
        ProcessorTest::SetUp();
        Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT START");
        server_->SetSessionRuleInteger(1, "MinRouteLength", 1);
        server_->SetSessionOperatingStage(1, true);
        server_->UpdateActivePlayer(1);
        a_ = server_->GetActivePlayerID(1);
        ASSERT_NE(a_, 0u);
        b_ = a_ == 1 ? 2 : 1;
        client_.RegisterReplyHandlers();
        // Up and proved, as a connection is after its login.
        client_.Fake().SetActive(true);
        client_.Fake().SetPeerKey("server key");
        client_.OnToastMessage = [this](uint8_t, const std::string& text) { toasts_.push_back(text); };
    }

    // The client starts as after its login, and opens the session.
    void OpenSession() {
        client_.ReceiveText("CLIENTID 5;INIT;");
        Exchange();
        client_.RequestSessionList();
        Exchange();
        client_.SetActiveSessionID(1);
        Exchange();
        ASSERT_TRUE(client_.IsMapLoaded("Testland"));
        ASSERT_TRUE(client_.IsPlayerConnected(1, a_));
        ASSERT_EQ(client_.GetActivePlayerID(1), a_);
    }

    // What the client sent goes to the processor as client 5, and the answers come back, until the client
    // has nothing more to send (a few rounds at most). The processor's answers are kept in replies_.
    void Exchange() {
        for (int round = 0; round < 20 && !client_.Fake().Lines.empty(); ++round) {
            std::vector<std::string> lines;
            lines.swap(client_.Fake().Lines);
            for (const std::string& line : lines) {
                const std::string reply = DeliveredTo5(
                    asTheHub_ ? ReplyText(*ProcessAsTheHub(*processor_, *NewRequest(line))) : Run(line));
                replies_.push_back(reply);
                client_.ReceiveText(reply);
            }
        }
        EXPECT_TRUE(client_.Fake().Lines.empty()) << "the exchange came to an end";
    }

    // The player's own track, one step at a time between neighbours.
    void BuildLine(TPlayerID player, const std::vector<TTileID>& tiles) {
        for (size_t i = 0; i + 1 < tiles.size(); ++i) {
            const TMapDirection side = server_->GetNeighbourDirection(tiles[i], tiles[i + 1]);
            ASSERT_NE(side, mdNone) << tiles[i] << " " << tiles[i + 1];
            server_->SetPlayerTrackBuilt(1, player, tiles[i], ToOutboundTrackDirection(side), true);
            server_->SetPlayerTrackBuilt(1, player, tiles[i + 1], ToInboundTrackDirection(Opposite(side)),
                                         true);
        }
    }

    void Send(const std::string& format) {
        client_.SendCommand(Format(format, {static_cast<int32_t>(a_), static_cast<int32_t>(b_)}));
    }

    // The player clicks the tiles one after the other, faster than the server answers.
    void Click(const std::vector<TTileID>& tiles) {
        for (const TTileID tile : tiles)
            client_.SetPlannedItineraryTile(1, a_, client_.GetPlannedItineraryCount(1, a_), tile);
    }

    // The server's answer to the confirmation of the plan.
    std::string Confirm() {
        replies_.clear();
        client_.ConfirmItinerary(1, a_);
        Exchange();
        return replies_.empty() ? std::string() : replies_.front();
    }

    static bool Accepted(const std::string& reply) {
        return reply.find(" ITINERARY FROM ") != std::string::npos &&
               reply.find("ERROR") == std::string::npos;
    }

    // Requests run as the hub runs them, each answered once its game is saved.
    bool asTheHub_ = false;
    TEventQueue queue_;
    TFakeTransportClient client_{queue_};
    std::vector<std::string> replies_;
    std::vector<std::string> toasts_;
    TPlayerID a_ = 0;
    TPlayerID b_ = 0;
};

// The partner's track is the player's own for its itinerary: the client learns the venture from the
// server and offers the plan the server accepts.
TEST_F(ClientProcessorTest, JointVenturePartnersPlanOnEachOthersTrack) {
    BuildLine(b_, {101, 102, 103, 104, 105});
    OpenSession();
    if (HasFatalFailure()) return;
    Send("SID 1 PLAYERID %0:d JOINTVENTURE %1:d;");
    Exchange();
    Send("SID 1 PLAYERID %0:d TERMINAL 101 105;");
    Exchange();
    ASSERT_TRUE(client_.CanPlayerSetItinerary(1, a_)) << toasts_.size();
    Click({105});
    Exchange();
    EXPECT_EQ(client_.GetPlannedItineraryRefusal(1, a_), "");
    EXPECT_TRUE(client_.IsPlannedItineraryValid(1, a_)) << "Confirm is offered";
    const std::string answer = Confirm();
    EXPECT_TRUE(Accepted(answer)) << answer;
}

// A turn's end that the server could not save is not done: the window keeps the player on turn with the
// allowance it had and the actions of its turn, also when the status asked for then is refused as well, and
// follows the server once a request has saved the game.
TEST_F(ClientProcessorTest, ATurnEndThatCouldNotBeSavedIsNotShownDone) {
    asTheHub_ = true;
    // Track for a race, so that the end of the turn does not end the game.
    BuildLine(a_, {101, 102, 103, 104, 105});
    BuildLine(b_, {101, 102, 103, 104, 105});
    // An allowance left from the building, as the window knows it from the building's status: the turn's
    // end pays it out.
    server_->SetPlayerBuildingAllowance(1, a_, 16);
    OpenSession();
    if (HasFatalFailure()) return;
    client_.DoSetPlayerBuildingAllowance(1, a_, 16);
    ASSERT_TRUE(client_.CanPlayerChooseTerminal(1, a_));
    ASSERT_TRUE(client_.CanPlayerEndTurn(1, a_));
    const auto saveRefused = [this] {
        return std::any_of(toasts_.begin(), toasts_.end(), [](const std::string& text) {
            return text.rfind("The game could not be saved (", 0) == 0;
        });
    };
    {
        const TFullDisk full;
        client_.FinishTurn(1, a_);
        Exchange();
        ASSERT_TRUE(saveRefused()) << "the disk is not full for the processor";
        EXPECT_TRUE(client_.IsPlayerActive(1, a_));
        EXPECT_FALSE(client_.IsPlayerActive(1, b_));
        EXPECT_EQ(client_.GetPlayerBuildingAllowance(1, a_), 16);
        EXPECT_TRUE(client_.CanPlayerChooseTerminal(1, a_));
        EXPECT_TRUE(client_.CanPlayerEndTurn(1, a_));
    }
    // Room again: the next request of the game writes the turn's end.
    client_.RequestSessionStatus();
    Exchange();
    EXPECT_FALSE(client_.IsPlayerActive(1, a_));
    EXPECT_TRUE(client_.IsPlayerActive(1, b_));
    EXPECT_EQ(client_.GetPlayerBuildingAllowance(1, a_), 0);
    EXPECT_FALSE(client_.CanPlayerChooseTerminal(1, a_));
}

// Track from A (101) to B (102) is the other player's; the player's own runs from A through C (201) to B.
// The server lays out every pair of clicked tiles by its own search, so the client's judgement of the
// clicked tiles as direct steps is no judgement at all: only the plan the server laid out for the latest
// click may be confirmed, and then the client offers it exactly when the server accepts it.
struct TLayoutCase {
    const char* Name;
    std::vector<TTileID> Clicks; // after the start terminal A
};

void PrintTo(const TLayoutCase& c, std::ostream* out) {
    *out << c.Name;
}

class ClientLayoutTest : public ClientProcessorTest, public ::testing::WithParamInterface<TLayoutCase> {};

TEST_P(ClientLayoutTest, OnlyThePlanTheServerLaidOutIsJudged) {
    const TLayoutCase& c = GetParam();
    BuildLine(b_, {101, 102});
    BuildLine(a_, {101, 201, 102});
    server_->SetSessionRuleInteger(1, "MaxUsageOfForeignTracks", 10);
    OpenSession();
    if (HasFatalFailure()) return;
    Send("SID 1 PLAYERID %0:d TERMINAL 101 " + std::to_string(c.Clicks.back()) + ";");
    Exchange();
    ASSERT_TRUE(client_.CanPlayerSetItinerary(1, a_));
    Click(c.Clicks);
    EXPECT_FALSE(client_.IsPlannedItineraryValid(1, a_)) << "no Confirm before the server's answer";
    EXPECT_EQ(client_.GetPlannedItineraryRefusal(1, a_), "") << "nor a refusal";
    Exchange();
    const bool offered = client_.IsPlannedItineraryValid(1, a_);
    const std::string answer = Confirm();
    EXPECT_EQ(offered, Accepted(answer)) << answer;
}

INSTANTIATE_TEST_SUITE_P(Plans, ClientLayoutTest,
                         ::testing::Values(TLayoutCase{"ABC", {102, 201}}, TLayoutCase{"AB", {102}}),
                         [](const ::testing::TestParamInfo<TLayoutCase>& info) { return info.param.Name; });

} // namespace
} // namespace tolvane::testing
