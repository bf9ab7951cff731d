#include "engine/GameEngine.h"

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::TEnginePlay;

// The draw that ChooseTown turns into the number (tn11 + draw).
uint32_t DrawOf(TTileNumber number) {
    return static_cast<uint32_t>(number - tn11);
}

class EngineTerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        play.AddConnectedPlayers({1});
        play.map.SetTileNumbers(HexTile(1, 1), TTileNumbers({tn23}));
        play.map.SetTileNumbers(HexTile(3, 3), TTileNumbers({tn23}));
        play.map.SetTileNumbers(HexTile(2, 4), TTileNumbers({tn45}));
    }

    // Replaces the draws the engine will see.
    void Script(std::vector<uint32_t> draws) {
        random = std::make_unique<TScriptedRandom>(std::move(draws));
        play.engine.SetRandomSource(*random);
    }

    TEnginePlay play;
    std::unique_ptr<TScriptedRandom> random;
};

TEST_F(EngineTerminalTest, TownIsAnyOfTheNumbersOrOneTownTile) {
    Script({DrawOf(tn66), 2});
    // Any of the 36 numbers, whether or not a town carries it.
    EXPECT_EQ(play.engine.ChooseTerminal(1), TTerminal(tn66, 0));
    // With distinct towns one town tile (by number, then tile): [23 at (1,1), 23 at (3,3), 45].
    play.engine.SetRuleBoolean("DistinctSmallTowns", true);
    EXPECT_EQ(play.engine.ChooseTerminal(1), TTerminal(tn45, HexTile(2, 4)));
}

// Each draw of the range gives another terminal, and the range is the whole set: draw n (one past the
// last) comes round to the first again.
TEST_F(EngineTerminalTest, EveryNumberOrTownTileIsOneDrawOfTheRange) {
    std::vector<TTerminal> numbers;
    for (int32_t number = tn11; number <= tn66; ++number)
        numbers.emplace_back(static_cast<TTileNumber>(number), 0);
    ASSERT_EQ(numbers.size(), 36u);
    const struct {
        bool Distinct;
        std::vector<TTerminal> Expected;
    } cases[] = {
        {false, numbers},
        {true,
         {TTerminal(tn23, HexTile(1, 1)), TTerminal(tn23, HexTile(3, 3)), TTerminal(tn45, HexTile(2, 4))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Distinct);
        play.engine.SetRuleBoolean("DistinctSmallTowns", c.Distinct);
        std::vector<uint32_t> draws(c.Expected.size() + 1);
        std::iota(draws.begin(), draws.end(), 0u);
        Script(draws);
        for (const TTerminal& terminal : c.Expected)
            EXPECT_EQ(play.engine.ChooseTerminal(1), terminal);
        EXPECT_EQ(play.engine.ChooseTerminal(1), c.Expected.front());
    }
}

TEST_F(EngineTerminalTest, EqualDistributionExcludesUsedNumbersWhileUnusedRemain) {
    play.engine.SetRuleBoolean("EqualTerminalDistribution", true);
    play.engine.SetPlayerStartTerminalFrequency(1, TTerminal(tn23, 0), 1);
    play.engine.SetPlayerEndTerminalFrequency(1, TTerminal(tn23, 0), 1);
    Script({DrawOf(tn23), DrawOf(tn66), DrawOf(tn45)});
    EXPECT_EQ(play.engine.ChooseTerminal(1), TTerminal(tn45, 0));
    EXPECT_EQ(random->Draws(), 3u);

    // Once 45 has been used as often, 23 may come up again.
    play.engine.SetPlayerStartTerminalFrequency(1, TTerminal(tn45, 0), 2);
    Script({DrawOf(tn23)});
    EXPECT_EQ(play.engine.ChooseTerminal(1), TTerminal(tn23, 0));
}

TEST_F(EngineTerminalTest, NextRaceFromPreviousEndCountsOnlyEndUses) {
    play.engine.SetRuleBoolean("EqualTerminalDistribution", true);
    play.engine.SetPlayerStartTerminalFrequency(1, TTerminal(tn45, 0), 5);
    play.engine.SetPlayerEndTerminalFrequency(1, TTerminal(tn23, 0), 1);
    Script({DrawOf(tn45), DrawOf(tn23)});
    EXPECT_EQ(play.engine.ChooseTerminal(1), TTerminal(tn23, 0));
    play.engine.SetRuleBoolean("NextRaceStartsAtPreviousEndTerminal", true);
    Script({DrawOf(tn23), DrawOf(tn45)});
    EXPECT_EQ(play.engine.ChooseTerminal(1), TTerminal(tn45, 0));
}

TEST_F(EngineTerminalTest, DistinctTownsOfOneNumberShareTheirCount) {
    play.engine.SetRuleBoolean("EqualTerminalDistribution", true);
    play.engine.SetRuleBoolean("DistinctSmallTowns", true);
    play.engine.SetPlayerEndTerminalFrequency(1, TTerminal(tn45, HexTile(2, 4)), 1);
    Script({2, 1});                                                           // 45, then 23 at (3,3)
    EXPECT_EQ(play.engine.ChooseTerminal(1), TTerminal(tn23, HexTile(3, 3))); // both 23s are candidates

    // Two uses of the town 23 at (1,1) count for the one at (3,3) as well: only 45 is left.
    play.engine.SetPlayerEndTerminalFrequency(1, TTerminal(tn23, HexTile(1, 1)), 2);
    Script({1, 0, 2});
    EXPECT_EQ(play.engine.ChooseTerminal(1), TTerminal(tn45, HexTile(2, 4)));
    EXPECT_EQ(random->Draws(), 3u);
}

TEST_F(EngineTerminalTest, SpecialTransportDrawsAmongTheLeastUsedDestinations) {
    play.map.SetSpecialDestinationName(tni12, "Harbour");
    play.map.SetSpecialDestinationName(tni34, "Mine");
    Script({1});
    EXPECT_EQ(play.engine.ChooseSpecialTransport(1), tni34);
    play.engine.SetRuleBoolean("EqualTerminalDistribution", true);
    play.engine.SetPlayerEndTerminalFrequency(1, TTerminal(tni34, 0), 1);
    Script({1, 1, 0});
    EXPECT_EQ(play.engine.ChooseSpecialTransport(1), tni12);
}

// Draws from an empty set give the empty terminal instead of dividing by zero or drawing for ever.
TEST(EngineEmptyTerminalTest, NothingToDrawFromGivesTheEmptyTerminal) {
    const auto bare = [](TEnginePlay& play) { (void)play; };
    const auto noMap = [](TEnginePlay& play) { play.engine.SetMap(nullptr); };
    for (const auto& setup :
         {std::function<void(TEnginePlay&)>(bare), std::function<void(TEnginePlay&)>(noMap)}) {
        TEnginePlay play;
        play.AddConnectedPlayers({1});
        setup(play);
        const bool hasMap = play.engine.GetMap() != nullptr;
        SCOPED_TRACE(hasMap ? "map without towns" : "no map");
        play.engine.SetRuleBoolean("EqualTerminalDistribution", true);
        EXPECT_EQ(play.engine.ChooseTerminal(1), TTerminal());
        EXPECT_EQ(play.engine.ChooseSpecialTransport(1), tnNone);
        EXPECT_EQ(play.engine.ChooseSpecialDestination(), TTerminal());
        play.engine.SetRuleBoolean("DistinctSmallTowns", true);
        EXPECT_EQ(play.engine.ChooseTown(), TTerminal());
        EXPECT_EQ(play.engine.ChooseTerminal(1), TTerminal());
        play.engine.SetRuleBoolean("EqualTerminalDistribution", false);
        EXPECT_EQ(play.engine.ChooseStartTerminal(1), TTerminal());
    }
}

} // namespace
} // namespace tolvane
