// Random games of building and removing on the hex patch: whatever was built, by whom and in which order
// it goes again, every credit and allowance comes back.

#include "engine/TolvaneEngine.h"

#include "EngineFixture.h"
#include "RootEngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;

constexpr TFerryKey kLine{7, 0};
constexpr TFerryKey kReturn{7, 1};

struct TBuilt {
    TPlayerID Player;
    std::vector<TTileID> Tiles;
};

class TRandomGame {
public:
    // With toggleVentures a venture is formed or ended now and then between moves.
    TRandomGame(uint32_t seed, std::ostringstream& log, bool toggleVentures = false)
        : random_(seed), log_(log), toggleVentures_(toggleVentures) {
        players_ = 2 + Below(3);
        if (players_ == 4) {
            w_.engine->AddPlayer(4);
            w_.engine->SetPlayerConnectedClient(4, 4);
            w_.engine->SetPlayerBuildingAllowance(4, 50.0);
            w_.engine->SetPlayerCredit(4, 100.0);
        }
        // Whole amounts throughout, so that a quote and the charge it names compare exactly.
        w_.engine->SetRuleDouble("InterconnectionCostTownTown", 2.0);
        testing::AddFerryRow(*w_.map, kLine); // with its return line
        w_.engine->SetRuleInteger("PlayerMaxFerries", 2);
        w_.MakeTown(HexTile(1, 1), tn11);
        w_.MakeTown(HexTile(2, 0), tn12);
        w_.MakeTown(HexTile(3, 0), tn11); // beside another town
        w_.MakeTown(HexTile(3, 3), tn12, true);
        w_.MakeTown(HexTile(0, 2), tn11); // a ferry port
        const bool venture12 = Below(2) == 0;
        const bool venture34 = players_ == 4 && Below(2) == 0;
        if (venture12) Partners(1, 2);
        if (venture34) Partners(3, 4);
        log_ << players_ << " players" << (venture12 ? ", 1+2" : "") << (venture34 ? ", 3+4" : "") << "\n";
    }

    std::vector<double> Money() {
        std::vector<double> money;
        for (TPlayerID id = 1; id <= 4; ++id) {
            money.push_back(w_.engine->GetPlayerBuildingAllowance(id));
            money.push_back(w_.engine->GetPlayerCredit(id));
        }
        return money;
    }

    void Play(int moves) {
        for (int move = 0; move < moves; ++move) {
            if (toggleVentures_ && Below(4) == 0) ToggleVenture();
            if (!built_.empty() && Below(3) == 0)
                RemoveOne();
            else
                BuildOne();
        }
    }

    // Everything that is left goes, in an order of its own.
    void RemoveAll() {
        std::shuffle(built_.begin(), built_.end(), random_);
        while (!built_.empty())
            RemoveOne();
        for (TPlayerID id = 1; id <= players_; ++id)
            for (const TFerryKey& line : {kLine, kReturn})
                if (w_.engine->IsFerryOwnedBy(TPlayer(id), line)) {
                    log_ << "release " << id << " " << line.Key << "," << line.Value << "\n";
                    w_.root.ReleaseFerry(w_.kSession, id, line, false);
                }
    }

    // The built track that is left, as "owner: tile side" items.
    std::string TrackLeft() {
        std::ostringstream left;
        for (TPlayerID id = 1; id <= players_; ++id)
            for (const TTrackSegment& segment : w_.engine->GetOwnerTrackSegments(TPlayer::CreateAny(id)))
                left << id << ": " << segment.TileID << " " << static_cast<int>(segment.Direction) << "\n";
        return left.str();
    }

    testing::TBuildingWorld w_;
    int misquoted = 0; // builds that moved other than they quoted
    int enriching = 0; // removals after which the players held more credit than before

private:
    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }

    void Partners(TPlayerID a, TPlayerID b) {
        w_.engine->SetPlayerJointVenturePartner(a, b, true);
        w_.engine->SetPlayerJointVenturePartner(b, a, true);
    }

    void ToggleVenture() {
        const TPlayerID a = players_ == 4 && Below(2) == 0 ? 3 : 1;
        const TPlayerID b = a + 1;
        if (b > players_) return;
        const bool formed = !w_.engine->IsPlayerJointVenturePartner(a, b);
        w_.engine->SetPlayerJointVenturePartner(a, b, formed);
        w_.engine->SetPlayerJointVenturePartner(b, a, formed);
        log_ << (formed ? "venture " : "venture ended ") << a << "+" << b << "\n";
    }

    bool Stored(TPlayerID player, const TBuildPath& path, size_t i) {
        return w_.engine->IsTileSideBuiltBy(TPlayer::CreateAny(player), path[i].TileID,
                                            w_.DirectionAt(path, i));
    }

    static bool IsWater(TTileID tile) { return tile == HexTile(1, 2) || tile == HexTile(2, 2); }

    std::vector<TTileID> RandomPath(TPlayerID player) {
        if (Below(6) == 0) return {HexTile(0, 2), HexTile(1, 2), HexTile(2, 2), HexTile(3, 2)}; // the ferry
        std::vector<TTileID> own;
        for (TTileID tile : w_.engine->GetOwnerTiles(TPlayer::CreateAny(player)))
            if (!IsWater(tile)) own.push_back(tile);
        std::vector<TTileID> path;
        if (!own.empty() && Below(5) != 0)
            path.push_back(own[Below(static_cast<uint32_t>(own.size()))]);
        else
            do
                path.assign(1, HexTile(static_cast<int>(Below(5)), static_cast<int>(Below(5))));
            while (IsWater(path.front()));
        const uint32_t steps = 1 + Below(3);
        for (uint32_t step = 0; step < steps; ++step) {
            std::vector<TTileID> next;
            for (int side = mdLeft; side <= mdBottomRight; ++side) {
                const TTileID tile =
                    w_.engine->GetNeighbourTile(path.back(), static_cast<TMapDirection>(side));
                if (tile != 0 && !IsWater(tile) && std::find(path.begin(), path.end(), tile) == path.end())
                    next.push_back(tile);
            }
            if (next.empty()) break;
            path.push_back(next[Below(static_cast<uint32_t>(next.size()))]);
        }
        return path;
    }

    // As the build command: the quote decides, and the build moves what was quoted.
    void BuildOne() {
        const TPlayerID player = 1 + Below(players_);
        const std::vector<TTileID> tiles = RandomPath(player);
        if (tiles.size() < 2) return;
        const TBuildPath path = w_.Through(tiles);
        log_ << "build " << player << ":";
        for (TTileID tile : tiles)
            log_ << " " << tile;
        const TPlayer builder = w_.root.GetBuilder(w_.kSession, player, tiles.front());
        const int32_t cost = w_.root.GetPathBuildingCost(w_.kSession, player, &path);
        const int32_t interconnection = w_.root.GetPathInterconnectionCost(w_.kSession, player, &path);
        if (cost > w_.root.GetOwnerBuildingAllowance(w_.kSession, builder) ||
            interconnection > w_.root.GetOwnerCredit(w_.kSession, builder)) {
            log_ << " refused\n";
            return;
        }
        log_ << " cost " << cost << " interconnection " << interconnection << "\n";
        std::vector<bool> added(path.size());
        for (size_t i = 0; i < path.size(); ++i)
            added[i] = !Stored(player, path, i);
        bool stopped = false;
        try {
            w_.root.BuildPlayerPath(w_.kSession, player, path);
        } catch (const std::exception& error) {
            log_ << "  stopped: " << error.what() << "\n";
            stopped = true;
        }
        built_.push_back({player, tiles});
        // What the other players received, by the charges of the sides the build added, is what the
        // quote named; a side that is not stored (a ferry line the player cannot claim) was quoted nothing.
        double paid = 0.0;
        for (size_t i = 0; i < path.size() && !stopped; ++i) {
            if (!added[i] || !Stored(player, path, i)) continue;
            const TTrackDirection direction = w_.DirectionAt(path, i);
            const TPlayer owner = w_.engine->GetTrackOwnerAtTileSide(player, path[i].TileID, direction);
            const auto charge =
                w_.root.GetSideCharge(w_.kSession, owner, path[i].TileID, ToMapDirection(direction));
            if (!charge) {
                log_ << "  no charge kept at " << path[i].TileID << "\n";
                ++misquoted;
                continue;
            }
            // The owner's own entries hold what it paid and a town bonus it earned.
            for (const TSideCharge& entry : *charge)
                if (!owner.Contains(entry.PlayerID)) paid -= entry.Credit;
        }
        if (!stopped && std::fabs(paid - interconnection) > 1E-9) {
            log_ << "  paid " << paid << " to the others\n";
            ++misquoted;
        }
    }

    void RemoveOne() {
        const size_t index = Below(static_cast<uint32_t>(built_.size()));
        const TBuilt entry = built_[index];
        built_.erase(built_.begin() + static_cast<std::ptrdiff_t>(index));
        // A partner may remove the pair's track as well as its builder.
        TPlayerID player = entry.Player;
        if (player <= players_ && Below(2) == 0) {
            const TPlayerID partner = player % 2 == 1 ? player + 1 : player - 1;
            if (partner <= players_ && w_.engine->IsPlayerJointVenturePartner(player, partner))
                player = partner;
        }
        std::vector<TTileID> tiles = entry.Tiles;
        if (Below(2) == 0) std::reverse(tiles.begin(), tiles.end());
        const bool backwards = Below(2) == 0;
        log_ << "remove " << player << ":";
        for (TTileID tile : tiles)
            log_ << " " << tile;
        log_ << (backwards ? " backwards\n" : "\n");
        const double credits = CreditSum();
        w_.Build(player, w_.Through(tiles), false, backwards);
        // The partner takes only the pair's track away; the builder's own goes with the builder.
        if (player != entry.Player) w_.Build(entry.Player, w_.Through(tiles), false, backwards);
        if (CreditSum() > credits + 1E-9) {
            log_ << "  the credits grew by " << CreditSum() - credits << "\n";
            ++enriching;
        }
    }

    double CreditSum() {
        double sum = 0.0;
        for (TPlayerID id = 1; id <= 4; ++id)
            sum += w_.engine->GetPlayerCredit(id);
        return sum;
    }

    std::mt19937 random_;
    std::ostringstream& log_;
    bool toggleVentures_ = false;
    TPlayerID players_ = 2;
    std::vector<TBuilt> built_;
};

void PlayRandomGames(uint32_t firstSeed, uint32_t lastSeed, bool toggleVentures) {
    for (uint32_t seed = firstSeed; seed <= lastSeed; ++seed) {
        std::ostringstream log;
        log << "seed " << seed << "\n";
        TRandomGame game(seed, log, toggleVentures);
        const std::vector<double> start = game.Money();
        game.Play(40);
        game.RemoveAll();
        ASSERT_EQ(game.TrackLeft(), "") << log.str();
        EXPECT_EQ(game.misquoted, 0) << log.str();
        EXPECT_EQ(game.enriching, 0) << log.str();
        const std::vector<double> end = game.Money();
        bool same = true;
        for (size_t i = 0; i < end.size(); ++i)
            same = same && std::fabs(end[i] - start[i]) <= 1E-9;
        ASSERT_TRUE(same) << ::testing::PrintToString(end) << " instead of "
                          << ::testing::PrintToString(start) << "\n"
                          << log.str();
    }
}

// A removal gives back what the removed sides earned and moves a town's bonus only when its holder leaves
// the town: whoever removes what, in whichever order, no removal creates credit.
TEST(BuildRemovalPropertyTest, NoRemovalRaisesTheSumOfCredits) {
    for (uint32_t seed = 1001; seed <= 1060; ++seed) {
        std::ostringstream log;
        log << "seed " << seed << "\n";
        TRandomGame game(seed, log, true);
        game.Play(60);
        game.RemoveAll();
        ASSERT_EQ(game.enriching, 0) << log.str();
    }
}

TEST(BuildRemovalPropertyTest, RemovingEverythingGivesBackEveryCreditAndAllowance) {
    PlayRandomGames(1, 40, false);
}

// 300 games, in shards of 50 that run side by side, each well within a test's time under a sanitizer.
class BuildRemovalVenturesTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BuildRemovalVenturesTest, VenturesFormedAndEndedBetweenMovesMoveWhatTheQuotesName) {
    PlayRandomGames(GetParam(), GetParam() + 49, true);
}

INSTANTIATE_TEST_SUITE_P(Seeds, BuildRemovalVenturesTest, ::testing::Values(1u, 51u, 101u, 151u, 201u, 251u));

// A venture formed after a partner built alone: the pair pays the third player for a side of a path whose
// first sides the partner builds alone.
TEST(BuildRemovalPropertyTest, AVentureFormedAfterAPartnerBuiltAloneMovesWhatTheQuotesName) {
    PlayRandomGames(9321, 9321, true);
}

} // namespace
} // namespace tolvane
