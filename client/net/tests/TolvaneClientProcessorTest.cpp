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
#include <cmath>
#include <memory>
#include <ostream>
#include <set>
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
        SetUpClient();
    }

    // a_ on turn, b_ the other; the client as after its login.
    void SetUpClient() {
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
    void OpenSession(const std::string& map = "Testland") {
        client_.ReceiveText("CLIENTID 5;INIT;");
        Exchange();
        client_.RequestSessionList();
        Exchange();
        client_.SetActiveSessionID(1);
        Exchange();
        ASSERT_TRUE(client_.IsMapLoaded(map));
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
// allowances it had, its dice and the actions of its turn, also when the status asked for then is refused as
// well, and follows the server once a request has saved the game. The turn ends while the player chooses
// the race's terminals, with building allowance left, or while its train may still move.
enum TTurnEndMoment { kChoosingTerminals, kMovingTheTrain };

class TurnEndNotSavedTest : public ClientProcessorTest, public ::testing::WithParamInterface<TTurnEndMoment> {
protected:
    // What the window shows of the player on turn.
    std::string TurnView() {
        return Format(
            "active %0:d, terminals %1:d, move %2:d, end %3:d, building %4:d, motion %5:d, dice %6:d "
            "%7:d",
            {client_.IsPlayerActive(1, a_) ? 1 : 0, client_.CanPlayerChooseTerminal(1, a_) ? 1 : 0,
             client_.CanPlayerMove(1, a_) ? 1 : 0, client_.CanPlayerEndTurn(1, a_) ? 1 : 0,
             client_.GetPlayerBuildingAllowance(1, a_), client_.GetPlayerMotionAllowance(1, a_),
             int32_t{client_.GetPlayerDie(1, a_, 0)}, int32_t{client_.GetPlayerDie(1, a_, 1)}});
    }
};

TEST_P(TurnEndNotSavedTest, ATurnEndThatCouldNotBeSavedIsNotShownDone) {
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
    if (GetParam() == kChoosingTerminals) {
        // The dice of the turn, which the window shows beside the player on turn.
        for (uint8_t index : {0, 1})
            client_.DoSetPlayerDie(1, a_, index, static_cast<uint8_t>(3 + index));
        ASSERT_TRUE(client_.CanPlayerChooseTerminal(1, a_));
    } else {
        Send("SID 1 PLAYERID %0:d TERMINAL 101 105;");
        Exchange();
        ASSERT_TRUE(client_.CanPlayerSetItinerary(1, a_));
        Click({105});
        Exchange();
        ASSERT_TRUE(Accepted(Confirm()));
        // Steps the dice gave the train, and the player's window told so.
        server_->SetPlayerMotionAllowance(1, a_, 5);
        client_.RequestSessionStatus();
        Exchange();
        ASSERT_TRUE(client_.CanPlayerMove(1, a_)) << TurnView();
        ASSERT_GT(client_.GetPlayerMotionAllowance(1, a_), 0);
    }
    ASSERT_TRUE(client_.CanPlayerEndTurn(1, a_));
    const std::string before = TurnView();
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
        EXPECT_EQ(TurnView(), before);
        EXPECT_FALSE(client_.IsPlayerActive(1, b_));
    }
    // Room again: the next request of the game writes the turn's end.
    client_.RequestSessionStatus();
    Exchange();
    EXPECT_FALSE(client_.IsPlayerActive(1, a_));
    EXPECT_TRUE(client_.IsPlayerActive(1, b_));
    EXPECT_EQ(client_.GetPlayerBuildingAllowance(1, a_), 0);
    EXPECT_EQ(client_.GetPlayerMotionAllowance(1, a_), 0);
    EXPECT_FALSE(client_.CanPlayerChooseTerminal(1, a_));
    EXPECT_FALSE(client_.CanPlayerMove(1, a_));
}

INSTANTIATE_TEST_SUITE_P(Moments, TurnEndNotSavedTest, ::testing::Values(kChoosingTerminals, kMovingTheTrain),
                         [](const ::testing::TestParamInfo<TTurnEndMoment>& info) {
                             return info.param == kChoosingTerminals ? "ChoosingTerminals" : "MovingTheTrain";
                         });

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

// Session 1 on the map the build ships, with Ann and Ben held by this client (client 5). Each has laid its
// line through every town of the mainland, from town to nearest town, from towns far apart; their track is
// taken off the map's own piece of track again, so that piece carries trains between their lines, as it does
// where players build around it.
class DefaultMapClientTest : public ClientProcessorTest {
protected:
    void SetUp() override {
        server_ = new TTestServer(DefaultMapFile(), nullptr, [this] { return now_; });
        processor_ = std::make_unique<TTestCP>(std::unique_ptr<TTolvaneServer>(server_));
        server_->Initialize(folder_.Path());
        Run("addsession MAP 1 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT START");
        map_ = server_->GetSessionMapName(1);
        ASSERT_NE(server_->FindMap(map_), nullptr);
        for (const TTerminal& town : server_->GetMapTownTerminals(map_))
            if (std::find(towns_.begin(), towns_.end(), town.TileID) == towns_.end())
                towns_.push_back(town.TileID);
        std::sort(towns_.begin(), towns_.end());
        ASSERT_GT(towns_.size(), 20u);
        LayLine(1, towns_.front());
        LayLine(2, towns_.back());
        for (const TTileSegment& side : server_->FindMap(map_)->GetPrebuiltTrackSegments())
            for (const TPlayerID player : {1u, 2u}) {
                server_->SetPlayerTrackBuilt(1, player, side.TileID, ToOutboundTrackDirection(side.Direction),
                                             false);
                server_->SetPlayerTrackBuilt(1, player, side.TileID, ToInboundTrackDirection(side.Direction),
                                             false);
            }
        server_->SetSessionOperatingStage(1, true);
        SetUpClient();
    }

    double Distance(TTileID a, TTileID b) const {
        const TPointF p = server_->GetTilePosition(a), q = server_->GetTilePosition(b);
        return std::hypot(p.X - q.X, p.Y - q.Y);
    }

    // From the first town to the nearest town not yet joined, and on; a town that only a ferry line
    // reaches is left out of the mainland.
    void LayLine(TPlayerID player, TTileID first) {
        TGameMap& map = *server_->FindMap(map_);
        std::vector<TTileID> left = towns_;
        std::erase(left, first);
        for (TTileID from = first; !left.empty();) {
            const auto next = std::min_element(left.begin(), left.end(), [&](TTileID a, TTileID b) {
                return Distance(from, a) < Distance(from, b);
            });
            const TTileID to = *next;
            left.erase(next);
            const std::vector<TTileSegment> path =
                server_->FindBuildPath(1, TPlayer::CreateAny(player), from, to).TakeRest();
            if (path.empty() || std::any_of(path.begin(), path.end(), [&](const TTileSegment& side) {
                    return map.GetSideTerrain(side.TileID, side.Direction).Contains(ttFerryLine);
                }))
                continue;
            for (size_t i = 0; i < path.size(); ++i)
                server_->SetPlayerTrackBuilt(1, player, path[i].TileID,
                                             ToTrackDirection(path[i].Direction, (i & 1) != 0), true);
            mainland_.insert(from);
            mainland_.insert(to);
            from = to;
        }
    }

    TTerminal TerminalAt(TTileID tile) const {
        for (int32_t number = tn11; number <= tn66; ++number)
            if (server_->GetMapTileNumbers(map_, tile).Contains(static_cast<TTileNumber>(number)))
                return TTerminal(static_cast<TTileNumber>(number), tile);
        return TTerminal(tile);
    }

    // Whether the way between two neighbours runs on track that belongs to nobody.
    bool IsTheMapsOwnTrack(TTileID from, TTileID to) {
        const TTrackDirection out = ToOutboundTrackDirection(server_->GetNeighbourDirection(from, to));
        return !server_->GetTrackOwnerIDsAtTileSegment(1, from, out).MoveNext() ||
               !server_->GetTrackOwnerIDsAtTileSegment(1, to, AcrossEdge(out)).MoveNext();
    }

    std::string map_;
    std::vector<TTileID> towns_;
    std::set<TTileID> mainland_;
};

// The race between far terminals, the player clicks the end terminal: the server lays out the itinerary
// over built track, and the client offers it for confirmation exactly where the server accepts it; where the
// server accepts it, the client also knows that the player can join the race. Every side of track of the
// server is in the client's copy.
TEST_F(DefaultMapClientTest, TheAutomaticItineraryBetweenFarTerminalsIsJudgedAsTheServerJudgesIt) {
    if (HasFatalFailure()) return;
    ASSERT_GT(mainland_.size(), 20u);
    OpenSession(map_);
    if (HasFatalFailure()) return;
    const auto sides = [](TIterator<TTileSegment> segments) {
        std::set<std::pair<TTileID, TMapDirection>> all;
        for (const TTileSegment& side : segments)
            all.insert({side.TileID, side.Direction});
        return all;
    };
    EXPECT_EQ(sides(client_.GetTrackSegments(1, true)), sides(server_->GetTrackSegments(1, true)));

    // 61 to 41 both ways, and each mainland town to the one farthest from it.
    const TTileID t61 = server_->FindMapTileByNumber(map_, tn61);
    const TTileID t41 = server_->FindMapTileByNumber(map_, tn41);
    ASSERT_TRUE(mainland_.count(t61) && mainland_.count(t41));
    std::vector<std::pair<TTileID, TTileID>> races = {{t61, t41}, {t41, t61}};
    for (const TTileID from : mainland_)
        races.emplace_back(from,
                           *std::max_element(mainland_.begin(), mainland_.end(), [&](TTileID a, TTileID b) {
                               return Distance(from, a) < Distance(from, b);
                           }));
    int32_t accepted = 0;
    int32_t overTheMapsOwnTrack = 0;
    for (const auto& [from, to] : races)
        for (const TPlayerID player : {a_, b_}) {
            const std::string race = Format("%0:s to %1:s, player %2:d",
                                            {server_->GetTileCoordinate(from), server_->GetTileCoordinate(to),
                                             static_cast<int32_t>(player)});
            // The terminals anew clear every itinerary, so that no other line offsets the player's.
            server_->SetPlayerStartTerminal(1, player, TerminalAt(from));
            server_->SetPlayerEndTerminal(1, player, TerminalAt(to));
            server_->SetPlayerRacing(1, player, true);
            client_.DoSetStartTerminalOption(1, TerminalAt(from));
            client_.DoSetEndTerminalOption(1, TerminalAt(to));
            client_.DoSetPlannedItineraryCount(1, player, 0);
            client_.DoAddPlannedItineraryTile(1, player, from);
            // The request of a click on the end terminal.
            client_.SendCommand(Format("SID 1 PLAYERID %0:d ?NEXTSWITCH %1:d %2:d;",
                                       {static_cast<int32_t>(player), from, to}));
            Exchange();
            const std::vector<TTileID> plan = PlannedTiles(client_, 1, player);
            ASSERT_TRUE(client_.IsPlannedItineraryComplete(1, player)) << race;
            std::string confirmation =
                Format("SID 1 PLAYERID %0:d ITINERARY", {static_cast<int32_t>(player)});
            for (const TTileID tile : plan)
                confirmation += Format(" %0:d", {tile});
            const std::string answer = Run(confirmation + ";");
            const std::string refusal = client_.GetPlannedItineraryRefusal(1, player);
            EXPECT_EQ(refusal.empty(), Accepted(answer)) << race << ": " << refusal << " / " << answer;
            if (Accepted(answer)) {
                ++accepted;
                EXPECT_TRUE(client_.CanPlayerJoinRace(1, player)) << race;
                for (size_t i = 0; i + 1 < plan.size(); ++i)
                    if (IsTheMapsOwnTrack(plan[i], plan[i + 1])) {
                        ++overTheMapsOwnTrack;
                        break;
                    }
            }
            server_->SetPlayerRacing(1, player, false);
        }
    // The sweep holds the cases it is for.
    EXPECT_GT(accepted, static_cast<int32_t>(races.size()));
    EXPECT_GT(overTheMapsOwnTrack, 0);
}

} // namespace
} // namespace tolvane::testing
