#include "model/RandomColor.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tolvane {
namespace {

using TRGB = TRandomColor::TRGB;

// A reproducible stream for property tests over many draws.
class SeededRandom : public TRandomSource {
public:
    explicit SeededRandom(uint32_t seed) : engine_(seed) {}
    uint32_t Random(uint32_t range) override {
        return std::uniform_int_distribution<uint32_t>(0, range - 1)(engine_);
    }
    double RandomFloat() override { return std::generate_canonical<double, 53>(engine_); }

private:
    std::mt19937 engine_;
};

uint32_t Pack(TRGB c) {
    return static_cast<uint32_t>(c.R) | static_cast<uint32_t>(c.G) << 8 | static_cast<uint32_t>(c.B) << 16;
}

void ExpectChannelsInRange(TRGB c) {
    for (int16_t channel : {c.R, c.G, c.B}) {
        EXPECT_GE(channel, 0);
        EXPECT_LE(channel, 255);
    }
}

TEST(RandomColor, EveryDrawnColourHasChannelsWithinAByte) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        SeededRandom random(seed);
        // Targets beyond 64 colours lower the distance a colour must keep as the palette fills.
        TRandomColor palette(static_cast<uint16_t>(seed * 5), random);
        for (uint16_t size : {0, 3, 70, 120}) {
            palette.SetCount(size);
            for (int i = 0; i < 25; ++i)
                ExpectChannelsInRange(palette.NewColor());
        }
        for (uint16_t i = 0; i < palette.GetCount(); ++i)
            EXPECT_LE(palette.GetColor(i), 0xFFFFFFu);
    }
}

TEST(RandomColor, ExtremeWeightsAreScaledIntoRange) {
    // Largest weights, blue boosted almost twofold and red damped: the candidate (10, 166, 333) is scaled.
    TScriptedRandom random(
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF});
    TRandomColor palette(1, random);
    EXPECT_EQ(palette.GetColor(0), Pack({8, 127, 255}));
}

TEST(RandomColor, FirstColourIsAcceptedAtTheFirstAttempt) {
    // All-zero randomness: equal weights, green damped to a sixteenth.
    TScriptedRandom random({0});
    TRandomColor palette(1, random);
    EXPECT_EQ(palette.GetColor(0), Pack({146, 9, 146}));
}

TEST(RandomColor, CandidateMustBeFartherThan250FromEveryColour) {
    // With all-zero randomness the second colour is drawn as (146, 146, 9).
    {
        TScriptedRandom random({0});
        TRandomColor palette(1, random);
        palette.SetColor(0, Pack({0, 41, 9})); // distance 251
        palette.SetCount(2);
        EXPECT_EQ(palette.GetColor(1), Pack({146, 146, 9}));
    }
    {
        TScriptedRandom random({0});
        TRandomColor palette(1, random);
        palette.SetColor(0, Pack({0, 42, 9})); // distance 250: turned
        palette.SetCount(2);
        EXPECT_NE(palette.GetColor(1), Pack({146, 146, 9}));
    }
}

TEST(RandomColor, AfterTwentyFourRejectedAttemptsTheFarthestIsTaken) {
    // With all-zero randomness the damped channel cycles green, blue, red: the 24th colour is drawn as
    // (9, 146, 146) after 23 earlier draws.
    TScriptedRandom probeRandom({0});
    TRandomColor probe(23, probeRandom);
    probe.SetCount(0);
    probe.SetCount(1); // an empty palette accepts the candidate unturned
    ASSERT_EQ(probe.GetColor(0), Pack({9, 146, 146}));

    // A palette holding the candidate and its next 23 turns but one rejects every attempt, all but that
    // one at distance 0, so the farthest attempt is the missing turn, not the last one.
    std::vector<TRGB> turns{{9, 146, 146}};
    while (turns.size() < 24)
        turns.push_back(TRandomColor::RotateHue(15, turns.back()));
    constexpr size_t kMissing = 10;
    TScriptedRandom random({0});
    TRandomColor palette(23, random);
    uint16_t slot = 0;
    for (size_t i = 0; i < turns.size(); ++i)
        if (i != kMissing) palette.SetColor(slot++, Pack(turns[i]));
    palette.SetCount(24);
    EXPECT_EQ(palette.GetColor(23), Pack(turns[kMissing]));

    // The next draw starts afresh: into an empty palette its candidate is taken as drawn.
    palette.SetCount(0);
    palette.SetCount(1);
    EXPECT_EQ(palette.GetColor(0), Pack({146, 9, 146}));
}

TEST(RandomColor, RotateHueTurnsAroundTheColourWheel) {
    struct Case {
        int16_t angle;
        TRGB from, to;
    };
    const Case cases[] = {
        {120, {255, 0, 0}, {0, 255, 0}},
        {240, {255, 0, 0}, {0, 0, 255}},
        {-120, {0, 255, 0}, {255, 0, 0}},
        {15, {90, 90, 90}, {90, 90, 90}},      // a grey has no hue
        {360, {200, 100, 50}, {200, 100, 50}}, // a full turn
        {10, {255, 0, 100}, {255, 0, 60}},
        {-350, {255, 0, 100}, {255, 0, 60}}, // a large negative turn lands on the same hue
        {60, {10, 200, 150}, {10, 61, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        const TRGB turned = TRandomColor::RotateHue(c.angle, c.from);
        EXPECT_EQ(turned, c.to) << turned.R << "," << turned.G << "," << turned.B;
        ExpectChannelsInRange(turned);
    }
}

TEST(RandomColor, ColoursArePackedRedInTheLowestByte) {
    TScriptedRandom random({0});
    TRandomColor palette(2, random);
    palette.SetColor(1, 0xAB123456);
    EXPECT_EQ(palette.GetColor(1), 0x00123456u);
    palette.SetColor(2, 0x00FFFFFF); // out of range: ignored
    EXPECT_EQ(palette.GetCount(), 2);
    EXPECT_EQ(palette.GetColor(2), 0u);
}

TEST(RandomColor, CountGrowsByDrawingAndShrinksFromTheEnd) {
    TScriptedRandom random({0});
    TRandomColor palette(0, random);
    EXPECT_EQ(palette.GetCount(), 0);
    EXPECT_EQ(palette.GetColor(0), 0u);
    palette.SetCount(3);
    ASSERT_EQ(palette.GetCount(), 3);
    const uint32_t first = palette.GetColor(0);
    const uint32_t second = palette.GetColor(1);
    palette.SetCount(2);
    EXPECT_EQ(palette.GetCount(), 2);
    EXPECT_EQ(palette.GetColor(0), first);
    EXPECT_EQ(palette.GetColor(1), second);
    EXPECT_EQ(palette.GetColor(2), 0u);
}

} // namespace
} // namespace tolvane
