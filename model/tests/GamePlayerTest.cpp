/*
 * Pins down how TGamePlayer behaves through its public interface: dice slots, the modified mark,
 * race state, permissions, the itinerary, the activation time and the JSON form. The tables for
 * marks, flags, distances and colours build a new player for each row, so one row cannot influence
 * the next. WatchedPlayer overrides SetModified to see when a mark arrives, and Fill prepares a
 * player with rich content for the JSON tests. Several tests compare ToJson text before and after
 * a call, which catches a change in whatever the text carries, not just in the field under test.
 */
#include "model/GamePlayer.h"

#include "base/DateTime.h"
#include "base/Error.h"
#include "base/tests/support/TimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// NaN is unequal even to itself, so a setter that compares the old value with the new one sees a
// change each time NaN is stored. The marking table relies on this, and the permission test uses
// NaN as an allowance that must not count as positive.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<TTileID> Tiles(TIterator<TTileID> it) {
    return it.TakeRest();
}

// Fills the itinerary with one outbound segment per tile.
void SetItineraryTiles(TGamePlayer& player, const std::vector<TTileID>& tiles) {
    // Emptying first matters twice: it drops any owners left on old items, and it makes the
    // current count the next free index. Writing a segment at that index appends it, so the tiles
    // end up in the given order.
    player.SetItineraryCount(0);
    for (TTileID tile : tiles)
        player.SetItinerarySegment(player.GetItineraryCount(), {tile, tdLeftOutbound, tlGround});
}

// ---------------------------------------------------------------------------------------------------
// Dice

TEST(GamePlayerDice, ClearingASlotEmptiesItAndEveryHigherOne) {
    TGamePlayer player(1);
    player.SetDiceValue(0, 3);
    player.SetDiceValue(1, 4);
    player.SetDiceValue(2, 5);
    EXPECT_EQ(player.GetDiceSum(), 12u);
    // Writing 0 to slot 1 also empties slot 2, so the sum falls from 3+4+5=12 to 3 and not to 8.
    player.SetDiceValue(1, 0);
    EXPECT_EQ(player.GetDiceValue(0), 3);
    EXPECT_EQ(player.GetDiceValue(1), 0);
    EXPECT_EQ(player.GetDiceValue(2), 0);
    EXPECT_EQ(player.GetDiceSum(), 3u);

    // Slot 1 is refilled so that clearing slot 0 has something above it to remove.
    player.SetDiceValue(1, 6);
    player.SetDiceValue(0, 0);
    EXPECT_EQ(player.GetDiceValue(1), 0);
    EXPECT_EQ(player.GetDiceSum(), 0u);
    EXPECT_FALSE(player.IsModified()); // dice never mark the player
}

TEST(GamePlayerDice, EightSlotsAreSummedAndANinthDieIsNeverWritten) {
    TGamePlayer player(1);
    uint32_t expected = 0;
    for (uint8_t slot = 0; slot < 8; ++slot) {
        // The values run from 15 in slot 0 down to 8 in slot 7, so the sum is 92. Distinct values,
        // with the largest at 15, would expose slots that overlap or lose their top bit.
        player.SetDiceValue(slot, static_cast<uint8_t>(15 - slot));
        expected += 15u - slot;
    }
    EXPECT_EQ(player.GetDiceSum(), expected);
    // The text holds the whole dice word, so comparing it shows that a write out of range did not
    // spill into any of the eight real slots.
    const std::string before = player.ToJson();
    player.SetDiceValue(8, 6);
    player.SetDiceValue(255, 6);
    // A clear also empties the higher slots, so it is tried out of range separately from a write:
    // it must leave slots 0 to 7 alone.
    player.SetDiceValue(8, 0);
    EXPECT_EQ(player.ToJson(), before);
    EXPECT_EQ(player.GetDiceValue(8), 0);
    EXPECT_EQ(player.GetDiceSum(), expected);
}

TEST(GamePlayerDice, SumStopsAtTheFirstEmptySlotAndRollingNeedsSlotZeroEmpty) {
    TGamePlayer player(1);
    EXPECT_TRUE(player.MayRollDice());
    player.SetDiceValue(1, 5); // a gap in slot 0
    // Summing starts at slot 0 and stops at once, yet the 5 in slot 1 is still stored: filling
    // slot 0 with 2 below gives 2+5=7.
    EXPECT_EQ(player.GetDiceSum(), 0u);
    EXPECT_TRUE(player.MayRollDice());
    player.SetDiceValue(0, 2);
    EXPECT_EQ(player.GetDiceSum(), 7u);
    EXPECT_FALSE(player.MayRollDice());
    player.ClearDiceValues();
    EXPECT_TRUE(player.MayRollDice());
}

// ---------------------------------------------------------------------------------------------------
// Which operations mark the player modified

struct MarkCase {
    const char* name;
    std::function<void(TGamePlayer&)> setup; // runs before the modified bit is cleared
    // The single operation under test, run after the modified bit has been cleared.
    std::function<void(TGamePlayer&)> action;
    // What IsModified must return after the action. It reflects the bit, not whether a value
    // changed: some rows change state and still expect false.
    bool marks;
};

// Terminal number 11 on tile 4. In the JSON tests it appears with SpecialDestination false.
const TTerminal kT1(tn11, 4);
// In the JSON form this one has the negative number -23, tile 9 and SpecialDestination true, so
// the two constants cover both kinds of terminal.
const TTerminal kT2(tni23, 9);

// Rows come in pairs where the rule is conditional: a new value marks, an equal one does not, and
// NaN over NaN does. The flags row passes 0xFFFFFFFE, which has every bit set except bit 0, the
// modified bit itself, so the player still reads as unmodified. The list is built once, on the
// first call, and returned by reference.
const std::vector<MarkCase>& MarkCases() {
    static const std::vector<MarkCase> cases = {
        {"name changed", {}, [](TGamePlayer& p) { p.SetPlayerName("Ada"); }, true},
        {"name equal", {}, [](TGamePlayer& p) { p.SetPlayerName(""); }, false},
        {"name differs in case", [](TGamePlayer& p) { p.SetPlayerName("ada"); },
         [](TGamePlayer& p) { p.SetPlayerName("Ada"); }, true},
        {"colour 1", {}, [](TGamePlayer& p) { p.SetPlayerColor1(0xFF); }, true},
        {"colour 2 equal", {}, [](TGamePlayer& p) { p.SetPlayerColor2(0); }, false},
        {"credit", {}, [](TGamePlayer& p) { p.SetPlayerCredit(10.5); }, true},
        {"credit equal", {}, [](TGamePlayer& p) { p.SetPlayerCredit(0.0); }, false},
        {"credit NaN", {}, [](TGamePlayer& p) { p.SetPlayerCredit(kNaN); }, true},
        {"credit NaN over NaN", [](TGamePlayer& p) { p.SetPlayerCredit(kNaN); },
         [](TGamePlayer& p) { p.SetPlayerCredit(kNaN); }, true},
        {"building allowance NaN over NaN", [](TGamePlayer& p) { p.SetBuildingAllowance(kNaN); },
         [](TGamePlayer& p) { p.SetBuildingAllowance(kNaN); }, true},
        {"motion allowance", {}, [](TGamePlayer& p) { p.SetMotionAllowance(3); }, true},
        {"motion leftover NaN", {}, [](TGamePlayer& p) { p.SetMotionAllowanceLeftover(kNaN); }, true},
        {"connected client", {}, [](TGamePlayer& p) { p.SetConnectedClient(3); }, true},
        {"turns", {}, [](TGamePlayer& p) { p.SetTurns(1); }, true},
        {"train position equal", {}, [](TGamePlayer& p) { p.SetTrainPosition(-1); }, false},
        {"train position", {}, [](TGamePlayer& p) { p.SetTrainPosition(0); }, true},
        {"flags", {}, [](TGamePlayer& p) { p.SetFlags(0xFFFFFFFE); }, false},
        {"turn started", {}, [](TGamePlayer& p) { p.SetTurnStarted(true); }, false},
        {"turn finished", {}, [](TGamePlayer& p) { p.SetTurnFinished(true); }, false},
        {"failed", {}, [](TGamePlayer& p) { p.SetFailed(true); }, false},
        {"failure count", {}, [](TGamePlayer& p) { p.SetFailureCount(4); }, false},
        {"activation time", {}, [](TGamePlayer& p) { p.SetActivationTimestamp(45000.5); }, false},
        {"dice", {}, [](TGamePlayer& p) { p.SetDiceValue(0, 6); }, false},
        {"itinerary count", {}, [](TGamePlayer& p) { p.SetItineraryCount(3); }, false},
        {"itinerary segment",
         {},
         [](TGamePlayer& p) {
             // The itinerary is empty here, so index 0 is past the end and the segment is
             // appended. Even growing the itinerary leaves the mark alone.
             p.SetItinerarySegment(0, {1, tdLeftInbound, tlGround});
         },
         false},
        {"itinerary owner", [](TGamePlayer& p) { p.SetItineraryCount(1); },
         [](TGamePlayer& p) { p.SetItineraryTrackOwner(0, TPlayer(4)); }, false},
        {"terminal frequency", {}, [](TGamePlayer& p) { p.SetStartTerminalFrequency(kT1, 2); }, false},
        {"start terminal", {}, [](TGamePlayer& p) { p.SetStartTerminal(kT1); }, true},
        {"start terminal equal", [](TGamePlayer& p) { p.SetStartTerminal(kT1); },
         [](TGamePlayer& p) { p.SetStartTerminal(kT1); }, false},
        {"end terminal other tile", [](TGamePlayer& p) { p.SetEndTerminal(kT1); },
         [](TGamePlayer& p) { p.SetEndTerminal(TTerminal(tn11, 5)); }, true},
        {"previous end terminal", {}, [](TGamePlayer& p) { p.SetPreviousEndTerminal(kT2); }, true},
        {"racing without terminals", {}, [](TGamePlayer& p) { p.SetRacing(true); }, true},
        {"not racing, bit clear, terminals set",
         [](TGamePlayer& p) {
             // With the race bit clear, SetRacing(false) still empties both terminals, but the
             // mark depends on the bit changing and so is not set.
             p.SetStartTerminal(kT1);
             p.SetEndTerminal(kT2);
         },
         [](TGamePlayer& p) { p.SetRacing(false); }, false},
        {"stop racing",
         [](TGamePlayer& p) {
             // Unlike the row before, the setup turns the race bit on, so stopping changes the bit
             // and must mark.
             p.SetStartTerminal(kT1);
             p.SetEndTerminal(kT2);
             p.SetRacing(true);
         },
         [](TGamePlayer& p) { p.SetRacing(false); }, true},
        {"itinerary decided", {}, [](TGamePlayer& p) { p.SetItineraryDecided(true); }, true},
        {"itinerary decided unchanged", {}, [](TGamePlayer& p) { p.SetItineraryDecided(false); }, false},
        {"may not choose itinerary", {}, [](TGamePlayer& p) { p.SetMayChooseItinerary(false); }, true},
        {"may choose itinerary", {}, [](TGamePlayer& p) { p.SetMayChooseItinerary(true); }, false},
        {"active player", {}, [](TGamePlayer& p) { p.SetActivePlayer(true); }, true},
        {"AI", {}, [](TGamePlayer& p) { p.SetAI(true); }, true},
        {"busy", {}, [](TGamePlayer& p) { p.SetBusy(true); }, true},
        {"busy unchanged", [](TGamePlayer& p) { p.SetBusy(true); }, [](TGamePlayer& p) { p.SetBusy(true); },
         false},
        {"partner added", {}, [](TGamePlayer& p) { p.SetJointVenturePartner(7, true); }, true},
        {"partner added again", [](TGamePlayer& p) { p.SetJointVenturePartner(7, true); },
         [](TGamePlayer& p) { p.SetJointVenturePartner(7, true); }, false},
        {"own id as partner", {}, [](TGamePlayer& p) { p.SetJointVenturePartner(1, true); }, false},
        {"partner removed", [](TGamePlayer& p) { p.SetJointVenturePartner(7, true); },
         [](TGamePlayer& p) { p.SetJointVenturePartner(7, false); }, true},
        {"absent partner removed", {}, [](TGamePlayer& p) { p.SetJointVenturePartner(7, false); }, false},
        {"JSON read",
         {},
         [](TGamePlayer& p) { p.FromJson(R"({"PlayerName":"X","PlayerCredit":5,"Turns":2})"); },
         false},
    };
    return cases;
}

TEST(GamePlayerModified, EachOperationMarksOnlyAsItShould) {
    for (const MarkCase& c : MarkCases()) {
        SCOPED_TRACE(c.name);
        TGamePlayer player(1);
        if (c.setup) c.setup(player);
        // The setup may itself mark the player through the setters it calls. Without this reset, a
        // row expecting true could pass without its action doing anything, and a row expecting
        // false could fail because of its setup.
        player.SetModified(false);
        c.action(player);
        EXPECT_EQ(player.IsModified(), c.marks);
    }
}

// Records what the player held when it was marked, to see the mark come through the override and first.
class WatchedPlayer : public TGamePlayer {
public:
    using TGamePlayer::TGamePlayer;
    // The setters of the base class must reach this through the virtual call. The getters run
    // before the call is forwarded, so they show the player as it was at the moment of marking.
    void SetModified(bool value) override {
        // Clearing the mark is not counted and does not overwrite the recorded values.
        if (value) {
            ++marks;
            creditSeen = GetPlayerCredit();
            partnersSeen = GetJointVentureCount();
        }
        // Forwarding keeps the real bit up to date; without it IsModified would not follow the
        // mark.
        TGamePlayer::SetModified(value);
    }
    int marks = 0;
    // Starts at -1 so that the expected 0.0 can come only from a recorded mark and not from the
    // initial value. The partner count below does the same.
    double creditSeen = -1;
    int32_t partnersSeen = -1;
};

TEST(GamePlayerModified, MarkGoesThroughTheOverrideBeforeTheValueIsStored) {
    WatchedPlayer player(1);
    player.SetPlayerCredit(20);
    EXPECT_EQ(player.marks, 1);
    // The old credit was still in place when the mark arrived, so the setter marks first and
    // stores 20 afterwards. An override can therefore read the previous value.
    EXPECT_EQ(player.creditSeen, 0.0);
    EXPECT_EQ(player.GetPlayerCredit(), 20.0);

    player.SetJointVenturePartner(7, true);
    player.SetJointVenturePartner(7, true);
    // One mark came from the credit and one from adding partner 7. Adding 7 a second time neither
    // marks nor stores a duplicate.
    EXPECT_EQ(player.marks, 2);
    EXPECT_EQ(player.partnersSeen, 0);
    EXPECT_EQ(player.GetJointVentureCount(), 1);

    // Refused without a mark, although the JSON reader accepts the same id.
    player.SetJointVenturePartner(1, true); // the player's own id
    EXPECT_EQ(player.marks, 2);
    EXPECT_FALSE(player.IsJointVenturePartner(1));
    EXPECT_EQ(player.GetJointVentureCount(), 1);
}

TEST(GamePlayerModified, SetFlagsReplacesTheWholeWordWithoutMarking) {
    WatchedPlayer player(1);
    // The modified bit is part of the word, so replacing the word can set or clear the mark
    // without any call to SetModified. That is why marks stays 0 while IsModified changes.
    player.SetFlags(0xABCD0001u);
    EXPECT_EQ(player.GetFlags(), 0xABCD0001u);
    EXPECT_TRUE(player.IsModified()); // bit 0 of the new word
    EXPECT_EQ(player.marks, 0);
    player.SetFlags(0xABCD0000u);
    EXPECT_FALSE(player.IsModified());

    // Both setters mark, so bit 0 comes back although the word was just written without it. The
    // result is 0xABCD00C1.
    player.SetBusy(true);
    player.SetAI(true);
    EXPECT_EQ(player.GetFlags(), 0xABCD0000u | 0x80u | 0x40u | 0x01u); // high bits pass through
}

TEST(GamePlayerFlags, EachFlagHasItsBit) {
    // Racing has no row here because IsRacing also needs two terminals; its bit 0x08 is checked in
    // the race tests.
    struct FlagCase {
        const char* name;
        std::function<void(TGamePlayer&)> set;
        std::function<bool(const TGamePlayer&)> get;
        uint32_t bit;
    };
    const std::vector<FlagCase> cases = {
        {"turn started", [](TGamePlayer& p) { p.SetTurnStarted(true); },
         [](const TGamePlayer& p) { return p.IsTurnStarted(); }, 0x02},
        {"turn finished", [](TGamePlayer& p) { p.SetTurnFinished(true); },
         [](const TGamePlayer& p) { return p.IsTurnFinished(); }, 0x04},
        {"itinerary decided", [](TGamePlayer& p) { p.SetItineraryDecided(true); },
         [](const TGamePlayer& p) { return p.IsItineraryDecided(); }, 0x10},
        {"active", [](TGamePlayer& p) { p.SetActivePlayer(true); },
         [](const TGamePlayer& p) { return p.IsActivePlayer(); }, 0x20},
        {"AI", [](TGamePlayer& p) { p.SetAI(true); }, [](const TGamePlayer& p) { return p.IsAI(); }, 0x40},
        {"busy", [](TGamePlayer& p) { p.SetBusy(true); }, [](const TGamePlayer& p) { return p.IsBusy(); },
         0x80},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        TGamePlayer player(1);
        c.set(player);
        EXPECT_TRUE(c.get(player));
        // Bit 0 is masked out because some of these setters mark the player and others do not.
        // What remains must be exactly the one bit.
        EXPECT_EQ(player.GetFlags() & ~0x01u, c.bit);
        // With every other bit set and the tested one clear, the getter must return false, which
        // shows that it looks at no other bit.
        player.SetFlags(0xFFFFFFFFu & ~c.bit);
        EXPECT_FALSE(c.get(player));
    }
}

// ---------------------------------------------------------------------------------------------------
// Race state

TEST(GamePlayerRace, RacingNeedsTheBitAndBothTerminals) {
    TGamePlayer player(1);
    // The bit is stored at once even though there is nowhere to race to yet. IsRacing combines it
    // with the terminals on each query, so setting both terminals later is enough to make it true.
    player.SetRacing(true);
    EXPECT_FALSE(player.IsRacing());
    EXPECT_EQ(player.GetFlags() & 0x08u, 0x08u);
    player.SetStartTerminal(kT1);
    EXPECT_FALSE(player.IsRacing());
    player.SetEndTerminal(TTerminal(7)); // a tile without a number is no terminal to race to
    EXPECT_FALSE(player.IsRacing());
    player.SetEndTerminal(kT2);
    EXPECT_TRUE(player.IsRacing());

    player.SetPreviousEndTerminal(kT2);
    // Stopping empties the start and end terminals and clears the bit, but leaves the previous end
    // terminal for later use.
    player.SetRacing(false);
    EXPECT_FALSE(player.IsRacing());
    EXPECT_EQ(player.GetStartTerminal(), TTerminal());
    EXPECT_EQ(player.GetEndTerminal(), TTerminal());
    EXPECT_EQ(player.GetPreviousEndTerminal(), kT2);
    EXPECT_EQ(player.GetFlags() & 0x08u, 0u);
}

TEST(GamePlayerRace, StoppingWithoutTheBitStillEmptiesTheTerminals) {
    WatchedPlayer player(1);
    player.SetStartTerminal(kT1);
    player.SetEndTerminal(kT2);
    // Setting the terminals has marked the player, so both the bit and the counter are reset to
    // isolate the effect of SetRacing.
    player.SetModified(false);
    player.marks = 0;
    player.SetRacing(false);
    EXPECT_EQ(player.GetStartTerminal(), TTerminal());
    EXPECT_EQ(player.GetEndTerminal(), TTerminal());
    // The terminals have just been emptied, yet no mark arrives, because the race bit was already
    // clear. Code that watches the mark does not learn of this change.
    EXPECT_EQ(player.marks, 0);
    EXPECT_FALSE(player.IsModified());
}

TEST(GamePlayerRace, TerminalStatisticsIgnoreTheEmptyTerminalAndResetOnlyOnFalse) {
    TGamePlayer player(1);
    // The setter drops the empty terminal silently. The JSON reader does not filter it, as the
    // reader test further down shows.
    player.SetStartTerminalFrequency(TTerminal(), 3);
    EXPECT_EQ(player.GetStartTerminalFrequency(TTerminal()), 0u);
    player.SetStartTerminalFrequency(kT1, 3);
    // A second write replaces the count: the result is 4, not 3+4=7.
    player.SetStartTerminalFrequency(kT1, 4);
    player.SetEndTerminalFrequency(kT2, 1);
    EXPECT_EQ(player.GetStartTerminalFrequency(kT1), 4u);
    EXPECT_EQ(player.GetEndTerminalFrequency(kT1), 0u);
    EXPECT_EQ(player.GetEndTerminalFrequency(kT2), 1u);

    // The argument reads as a state to keep: true leaves the statistics alone and false empties
    // them. Each of the two resets touches only its own list, so the end count survives the start
    // reset.
    player.ResetStartTerminalFrequencies(true);
    EXPECT_EQ(player.GetStartTerminalFrequency(kT1), 4u);
    player.ResetStartTerminalFrequencies(false);
    EXPECT_EQ(player.GetStartTerminalFrequency(kT1), 0u);
    EXPECT_EQ(player.GetEndTerminalFrequency(kT2), 1u);
    player.ResetEndTerminalFrequencies(false);
    EXPECT_EQ(player.GetEndTerminalFrequency(kT2), 0u);
}

TEST(GamePlayerRace, FailuresCountUpAndReset) {
    TGamePlayer player(1);
    EXPECT_FALSE(player.HasFailures());
    player.SetFailed(true);
    // Each call with true adds one failure, so two calls give 2. A call with false sets the count
    // back to zero instead of taking one off.
    player.SetFailed(true);
    EXPECT_EQ(player.GetFailureCount(), 2u);
    EXPECT_TRUE(player.HasFailures());
    player.SetFailed(false);
    EXPECT_EQ(player.GetFailureCount(), 0u);
}

// ---------------------------------------------------------------------------------------------------
// Permissions

TEST(GamePlayerPermissions, AllowancesMustBePositive) {
    // Every comparison with NaN is false, so a check of the form allowance > 0 refuses it, while a
    // negated check such as !(allowance <= 0) would let it through.
    for (double value : {0.0, -1.0, kNaN, -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(value);
        TGamePlayer player(1);
        player.SetBuildingAllowance(value);
        player.SetMotionAllowance(value);
        EXPECT_FALSE(player.MayBuild());
        EXPECT_FALSE(player.MayMoveTrain());
    }
    TGamePlayer player(1);
    player.SetBuildingAllowance(0.5);
    // There is no minimum or tolerance: any amount above zero is enough.
    player.SetMotionAllowance(1e-9);
    EXPECT_TRUE(player.MayBuild());
    EXPECT_TRUE(player.MayMoveTrain());
}

TEST(GamePlayerPermissions, HooksOfTheBaseClass) {
    TGamePlayer player(1);
    EXPECT_TRUE(player.MayFinishTurn());
    EXPECT_FALSE(player.MayDrawTerminals());
    // These three setters have no effect in this class. The answers stay as they were: drawing is
    // refused, finishing is allowed, and building still depends on the allowance, which is 0 for a
    // new player.
    player.SetMayDrawTerminals(true);
    player.SetMayFinishTurn(false);
    player.SetMayBuild(true);
    EXPECT_FALSE(player.MayDrawTerminals());
    EXPECT_TRUE(player.MayFinishTurn());
    EXPECT_FALSE(player.MayBuild());

    EXPECT_TRUE(player.MayChooseItinerary());
    // Taking the choice away is stored as a decided itinerary, so the two queries are opposite
    // views of the same state.
    player.SetMayChooseItinerary(false);
    EXPECT_FALSE(player.MayChooseItinerary());
    EXPECT_TRUE(player.IsItineraryDecided());
    player.SetMayChooseItinerary(true); // only the rules engine undoes a decision
    EXPECT_FALSE(player.MayChooseItinerary());
}

// ---------------------------------------------------------------------------------------------------
// Itinerary

TEST(GamePlayerItinerary, SegmentIndexesCountFromTheEndWhenNegative) {
    TGamePlayer player(1);
    EXPECT_EQ(player.GetItinerarySegment(-1), TTrackSegment());
    EXPECT_EQ(player.GetItinerarySegment(0), TTrackSegment());
    SetItineraryTiles(player, {1, 2, 3});
    EXPECT_EQ(player.GetItinerarySegment(-1).TileID, 3u);
    EXPECT_EQ(player.GetItinerarySegment(-3).TileID, 1u);
    // With three items, -1 is the last and -3 the first. Anything before that yields an empty
    // segment instead of wrapping around again.
    EXPECT_EQ(player.GetItinerarySegment(-4), TTrackSegment());
    EXPECT_EQ(player.GetItinerarySegment(3), TTrackSegment());
    // The smallest int32_t has no positive counterpart, so an implementation that negates the
    // index would overflow. Adding the count of 3 stays in range and still gives a negative index.
    EXPECT_EQ(player.GetItinerarySegment(std::numeric_limits<int32_t>::min()), TTrackSegment());
}

TEST(GamePlayerItinerary, SettingASegmentReplacesAppendsOrDoesNothing) {
    TGamePlayer player(1);
    SetItineraryTiles(player, {1, 2});
    player.SetItineraryTrackOwner(0, TPlayer(4));
    player.SetItineraryTrackOwner(1, TPlayer(4));

    const TTrackSegment s(9, tdRightInbound, tlRaised);
    // Two items exist, so -3 lies before the first one and nothing happens. An index past the end
    // is treated differently: it appends.
    player.SetItinerarySegment(-3, s);
    EXPECT_EQ(player.GetItineraryCount(), 2);

    player.SetItinerarySegment(0, s);
    EXPECT_EQ(player.GetItinerarySegment(0), s);
    EXPECT_EQ(player.GetItineraryTrackOwner(0), TPlayer::Clear()); // the owner goes with the old segment
    EXPECT_EQ(player.GetItineraryTrackOwner(1), TPlayer(4));

    player.SetItinerarySegment(-1, s);
    EXPECT_EQ(player.GetItinerarySegment(1), s);

    // Index 5 is beyond the two items, but no gap is created: the segment lands at index 2.
    player.SetItinerarySegment(5, {8, tdLeftOutbound, tlGround});
    ASSERT_EQ(player.GetItineraryCount(), 3);
    EXPECT_EQ(player.GetItinerarySegment(2).TileID, 8u);
}

TEST(GamePlayerItinerary, CountTruncatesOrAppendsEmptyItems) {
    TGamePlayer player(1);
    SetItineraryTiles(player, {1, 2, 3});
    player.SetItineraryCount(1);
    EXPECT_EQ(player.GetItineraryCount(), 1);
    EXPECT_EQ(player.GetItinerarySegment(0).TileID, 1u);
    // Growing again must not bring back tile 3: items cut off earlier are gone, and the new ones
    // have an empty segment and an empty owner.
    player.SetItineraryCount(3);
    EXPECT_EQ(player.GetItineraryCount(), 3);
    EXPECT_EQ(player.GetItinerarySegment(2), TTrackSegment());
    EXPECT_EQ(player.GetItineraryTrackOwner(2), TPlayer::Clear());
    EXPECT_EQ(player.GetItineraryTrackOwner(3), TPlayer::Clear());
    player.SetItineraryTrackOwner(3, TPlayer(4)); // past the end: nothing
    EXPECT_EQ(player.GetItineraryCount(), 3);
}

TEST(GamePlayerItinerary, TilesDropConsecutiveRepeatsOnly) {
    TGamePlayer player(1);
    EXPECT_TRUE(Tiles(player.GetItineraryTiles()).empty());
    // Only neighbours are compared, so the last 7 is listed again after the 9s. The result follows
    // the path and is not a set of distinct tiles.
    SetItineraryTiles(player, {7, 7, 9, 9, 7});
    EXPECT_EQ(Tiles(player.GetItineraryTiles()), (std::vector<TTileID>{7, 9, 7}));
    EXPECT_TRUE(player.ItineraryContainsTile(9));
    EXPECT_FALSE(player.ItineraryContainsTile(8));
}

TEST(GamePlayerItinerary, IteratorsAreCopies) {
    TGamePlayer player(1);
    SetItineraryTiles(player, {4, 5});
    player.SetJointVenturePartner(7, true);
    // Both iterators are taken before the player is emptied and still deliver the old content, so
    // a caller may change the itinerary or the partners while walking through them.
    TIterator<TTrackSegment> segments = player.GetItinerary();
    TIterator<TPlayerID> partners = player.GetJointVenturePartners();
    player.SetItineraryCount(0);
    player.SetJointVenturePartner(7, false);
    const std::vector<TTrackSegment> rest = segments.TakeRest();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[1].TileID, 5u);
    EXPECT_EQ(partners.TakeRest(), (std::vector<TPlayerID>{7}));
}

TEST(GamePlayerItinerary, DistanceIsHalfTheItemsBetweenTheLastVisits) {
    struct Case {
        std::vector<TTileID> tiles;
        TTileID a, b;
        // Last index of b minus last index of a, halved and truncated toward zero. The first row
        // gives (6-1)/2=2; counting from the first visit of a would give (6-0)/2=3. The second
        // gives (0-5)/2=-2. A result of 0 is ambiguous: a tile is absent, both are the same, or
        // they are one item apart.
        int32_t distance;
    };
    const std::vector<Case> cases = {
        {{1, 1, 3, 3, 4, 4, 2}, 1, 2, 2}, // A on items 0 and 1, B on item 6
        {{2, 3, 3, 4, 4, 1}, 1, 2, -2},   // A on item 5, B on item 0
        {{1, 2}, 1, 2, 0},                // one item apart truncates toward zero
        {{2, 1}, 1, 2, 0},
        {{1, 5, 5, 2}, 1, 2, 1},
        {{1, 2, 3}, 1, 9, 0}, // B not on the itinerary
        {{1, 2, 3}, 9, 1, 0},
        {{1, 2, 3}, 2, 2, 0},
    };
    for (const Case& c : cases) {
        TGamePlayer player(1);
        SetItineraryTiles(player, c.tiles);
        EXPECT_EQ(player.GetItineraryDistance(c.a, c.b), c.distance) << c.a << " -> " << c.b;
    }
}

// An item counts for an owner when that owner is on it and the player asking is not. Owner 2 gets
// items 0 and 3, while item 1 is left out because player 1 shares it; owner 3 gets items 2 and 3.
// Asking for the player's own id therefore gives 0.
TEST(GamePlayerItinerary, CountsStepsOnForeignTrackOfAnOwner) {
    TGamePlayer player(1);
    // The items must exist before their owners are set, because setting an owner past the end does
    // nothing.
    SetItineraryTiles(player, {10, 11, 12, 13, 14, 15});
    player.SetItineraryTrackOwner(0, TPlayer(2));
    player.SetItineraryTrackOwner(1, TPlayer(1, 2)); // shared with this player: not foreign
    player.SetItineraryTrackOwner(2, TPlayer(3));
    player.SetItineraryTrackOwner(3, TPlayer(2, 3));
    player.SetItineraryTrackOwner(4, TPlayer(1));
    // item 5 keeps the empty owner
    EXPECT_EQ(player.CountItineraryItemsOwnedBy(2), 2u);
    EXPECT_EQ(player.CountItineraryItemsOwnedBy(3), 2u);
    EXPECT_EQ(player.CountItineraryItemsOwnedBy(1), 0u);
    EXPECT_EQ(player.CountItineraryItemsOwnedBy(9), 0u);
}

TEST(GamePlayerItinerary, HasItineraryNeedsADecisionAndItems) {
    TGamePlayer player(1);
    // The decision alone is not enough while the itinerary is empty. Filling it below leaves the
    // decision in place, so both conditions are then met.
    player.SetItineraryDecided(true);
    EXPECT_FALSE(player.HasItinerary());
    SetItineraryTiles(player, {3});
    EXPECT_TRUE(player.HasItinerary());
    player.SetItineraryDecided(false);
    EXPECT_FALSE(player.HasItinerary());
}

// ---------------------------------------------------------------------------------------------------
// Activation time

TEST(GamePlayerTime, UnsetActivationTimeIsZeroInEveryZone) {
    // In this notation the number counts hours west of UTC, so XYZ-3 is ahead of UTC and XYZ+12 is
    // behind it. Zones on both sides would reveal a zero that had been shifted by a conversion.
    for (const char* tz : {"UTC0", "XYZ-3", "XYZ+5", "XYZ+12"}) {
        SCOPED_TRACE(tz);
        const testing::TScopedTimeZone zone(tz);
        TGamePlayer player(1);
        EXPECT_EQ(player.GetActivationTimestamp(), 0.0);
        // A real time goes in first, so the zero read below proves that the next call replaced it.
        player.SetActivationTimestamp(45000.25);
        // Values this close to zero, on either side, count as unset and read back as exactly 0.0.
        player.SetActivationTimestamp(1e-13);
        EXPECT_EQ(player.GetActivationTimestamp(), 0.0);
        player.SetActivationTimestamp(-1e-12);
        EXPECT_EQ(player.GetActivationTimestamp(), 0.0);
        player.SetActivationTimestamp(0.0);
        EXPECT_EQ(player.GetActivationTimestamp(), 0.0);
        // The zero date is written as it stands, with no zone shift, so an unset time has the same
        // text everywhere.
        EXPECT_NE(player.ToJson().find(R"("ActivationTimestamp":"1899-12-30 00:00:00.000")"),
                  std::string::npos);
    }
}

TEST(GamePlayerTime, ActivationTimeIsHeldAndWrittenInUTC) {
    TGamePlayer player(1);
    {
        const testing::TScopedTimeZone east("XYZ-3"); // three hours east of UTC
        // 17:07:09.123 local time at three hours ahead is 14:07:09.123 in UTC, which is what the
        // text must contain.
        const TDateTime local = EncodeDateTime(2024, 3, 5, 17, 7, 9, 123);
        player.SetActivationTimestamp(local);
        EXPECT_TRUE(SameDateTime(player.GetActivationTimestamp(), local));
        EXPECT_NE(player.ToJson().find(R"("ActivationTimestamp":"2024-03-05 14:07:09.123")"),
                  std::string::npos);
    }
    // The same moment is now read five hours behind UTC: 14:07 becomes 09:07. The text carries no
    // zone, so both sides must treat it as UTC.
    const testing::TScopedTimeZone west("XYZ+5");
    TGamePlayer copy(2);
    copy.FromJson(player.ToJson());
    EXPECT_TRUE(SameDateTime(copy.GetActivationTimestamp(), EncodeDateTime(2024, 3, 5, 9, 7, 9, 123)));
}

// ---------------------------------------------------------------------------------------------------
// JSON form

TEST(GamePlayerJson, NewPlayer) {
    TGamePlayer player(5);
    const std::string terminal = R"({"Number":0,"TileID":0,"SpecialDestination":false})";
    // Comparing the complete text also fixes the order of the members and the way numbers are
    // written, for example 0 and not 0.0 for a double.
    EXPECT_EQ(
        player.ToJson(),
        R"({"PlayerID":5,"ConnectedClient":0,"PlayerName":"",)"
        R"("PlayerColor1":{"Red":0,"Green":0,"Blue":0},"PlayerColor2":{"Red":0,"Green":0,"Blue":0},)"
        R"("PlayerCredit":0,"Flags":0,"DiceValue":0,"Turns":0,"BuildingAllowance":0,"MotionAllowance":0,)"
        R"("MotionAllowanceLeftover":0,"Itinerary":[],"TrainPosition":-1,)"
        R"("ActivationTimestamp":"1899-12-30 00:00:00.000","FailureCount":0,)"
        R"("StartTerminal":)" +
            terminal + R"(,"EndTerminal":)" + terminal + R"(,"PreviousEndTerminal":)" + terminal +
            R"(,"StartTerminalFrequency":[],"EndTerminalFrequency":[],"JointVentures":[]})");
}

// Every field set, with the values that do not survive the JSON form.
void Fill(TGamePlayer& player) {
    player.SetConnectedClient(9);
    player.SetPlayerName("Ada \"the\" builder");
    player.SetPlayerColor1(0xFF102030u); // the top byte is not part of the form
    player.SetPlayerColor2(0x00A0B0C0u);
    player.SetPlayerCredit(1234.5);
    player.SetTurns(12);
    player.SetBuildingAllowance(7.25);
    // Infinity is written as 1E999, a number too large for a double, and comes back as infinity
    // when read.
    player.SetMotionAllowance(std::numeric_limits<double>::infinity());
    player.SetMotionAllowanceLeftover(-0.125);
    player.SetDiceValue(0, 6);
    player.SetDiceValue(1, 3);
    player.SetItinerarySegment(0, {4, tdLeftInbound, tlRaised});
    // The text lists just the owner ids 3 and 4, not how they are combined, so this owner reads
    // back as the exclusive kind.
    player.SetItineraryTrackOwner(0, TPlayer::CreateAny(3, 4));
    player.SetItinerarySegment(1, {4, tdRightOutbound, tlGround});
    player.SetItinerarySegment(2, {5, tdLeftInbound, tlGround});
    player.SetItineraryTrackOwner(2, TPlayer(2));
    player.SetTrainPosition(1);
    player.SetFailureCount(2);
    player.SetStartTerminal(kT1);
    player.SetEndTerminal(kT2);
    player.SetPreviousEndTerminal(TTerminal(tn66, 70));
    player.SetStartTerminalFrequency(kT2, 3);
    player.SetStartTerminalFrequency(kT1, 1);
    player.SetEndTerminalFrequency(kT1, 5);
    // 8 goes in before 3 to show that partners keep the order in which they were added and are not
    // sorted.
    player.SetJointVenturePartner(8, true);
    player.SetJointVenturePartner(3, true);
    // This has to come last. It replaces the whole word, including the mark left by the setters
    // above, so that the flags have a known value: 0x12340059, or 305397849 in the text.
    player.SetFlags(0x12340000u | 0x08u | 0x10u | 0x40u | 0x01u);
}

TEST(GamePlayerJson, FilledPlayerParts) {
    TGamePlayer player(5);
    Fill(player);
    const std::string json = player.ToJson();
    // Red is the lowest byte of a colour, so 0x102030 gives Red 48, Green 32 and Blue 16. Dice
    // take four bits each with slot 0 lowest: 6 and 3 make 0x36, which is 54. The empty owner is
    // written as [0].
    for (
        const char* part : {
            R"("PlayerName":"Ada \"the\" builder")",
            R"("PlayerColor1":{"Red":48,"Green":32,"Blue":16})",
            R"("PlayerCredit":1234.5,"Flags":305397849,"DiceValue":54,"Turns":12)",
            R"("MotionAllowance":1E999,"MotionAllowanceLeftover":-0.125)",
            R"("Itinerary":[{"TileID":4,"Direction":"tdLeftInbound","TrackOwner":[3,4]},)"
            R"({"TileID":4,"Direction":"tdRightOutbound","TrackOwner":[0]},)"
            R"({"TileID":5,"Direction":"tdLeftInbound","TrackOwner":[2]}],"TrainPosition":1)",
            R"("StartTerminalFrequency":[{"Terminal":{"Number":-23,"TileID":9,"SpecialDestination":true},"Count":3},)"
            R"({"Terminal":{"Number":11,"TileID":4,"SpecialDestination":false},"Count":1}])",
            R"("JointVentures":[8,3]})",
        })
        EXPECT_NE(json.find(part), std::string::npos) << part << "\nin " << json;
}

TEST(GamePlayerJson, RoundTripKeepsAllButIdClientLevelsColourTopByteAndOwnerMasks) {
    TGamePlayer original(5);
    Fill(original);
    original.SetActivationTimestamp(45000.5);
    TGamePlayer copy(6);
    // Differs from the 9 in the text, so the check below shows that reading leaves the client of
    // the receiving player alone.
    copy.SetConnectedClient(2);
    copy.FromJson(original.ToJson());

    EXPECT_EQ(copy.GetPlayerID(), 6u);
    EXPECT_EQ(copy.GetConnectedClient(), 2u);
    EXPECT_EQ(copy.GetPlayerName(), original.GetPlayerName());
    EXPECT_EQ(copy.GetPlayerColor1(), 0x00102030u);
    EXPECT_EQ(copy.GetPlayerColor2(), 0x00A0B0C0u);
    EXPECT_EQ(copy.GetPlayerCredit(), 1234.5);
    EXPECT_EQ(copy.GetFlags(), original.GetFlags());
    EXPECT_EQ(copy.GetDiceSum(), 9u);
    EXPECT_EQ(copy.GetTurns(), 12u);
    EXPECT_EQ(copy.GetBuildingAllowance(), 7.25);
    EXPECT_EQ(copy.GetMotionAllowance(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(copy.GetMotionAllowanceLeftover(), -0.125);
    EXPECT_EQ(copy.GetTrainPosition(), 1);
    EXPECT_TRUE(SameDateTime(copy.GetActivationTimestamp(), original.GetActivationTimestamp()));
    EXPECT_EQ(copy.GetFailureCount(), 2u);
    EXPECT_EQ(copy.GetStartTerminal(), kT1);
    EXPECT_EQ(copy.GetEndTerminal(), kT2);
    EXPECT_EQ(copy.GetPreviousEndTerminal(), TTerminal(tn66, 70));
    EXPECT_EQ(copy.GetStartTerminalFrequency(kT2), 3u);
    EXPECT_EQ(copy.GetStartTerminalFrequency(kT1), 1u);
    EXPECT_EQ(copy.GetEndTerminalFrequency(kT1), 5u);
    EXPECT_EQ(copy.GetJointVenturePartners().TakeRest(), (std::vector<TPlayerID>{8, 3}));

    ASSERT_EQ(copy.GetItineraryCount(), 3);
    // The level is not part of the text, so a segment stored as raised or on the ground returns
    // with tlNone.
    EXPECT_EQ(copy.GetItinerarySegment(0), TTrackSegment(4, tdLeftInbound, tlNone));
    EXPECT_EQ(copy.GetItinerarySegment(1), TTrackSegment(4, tdRightOutbound, tlNone));
    EXPECT_EQ(copy.GetItineraryTrackOwner(0), TPlayer(3, 4));                 // exclusive now
    EXPECT_EQ(copy.GetItineraryTrackOwner(1), TPlayer(0, 0, pkExclusive_AB)); // the empty owner
    EXPECT_EQ(copy.GetItineraryTrackOwner(2), TPlayer(2));

    // Everything else is the same text.
    std::string expected = original.ToJson();
    // The two members before PlayerName are the ones that differ, so they are swapped for the
    // values of the copy. The lost levels, owner kinds and colour top byte do not disturb the
    // comparison because the text never holds them.
    expected.replace(0, expected.find(",\"PlayerName\""), R"({"PlayerID":6,"ConnectedClient":2)");
    EXPECT_EQ(copy.ToJson(), expected);
}

TEST(GamePlayerJson, ColourChannelsAreClampedAndTheOthersKept) {
    struct Case {
        const char* text;
        uint32_t colour;
    };
    // Each row starts from 0xFF345678: red 78, green 56, blue 34. Red 300 is clamped to FF and
    // gives 0x003456FF. As soon as one channel is present, the top byte becomes 0; a value of the
    // wrong type still counts as present and reads as 0.
    const std::vector<Case> cases = {
        {R"({"PlayerColor1":{"Red":300}})", 0x003456FFu},
        {R"({"PlayerColor1":{"Red":-4}})", 0x00345600u},
        {R"({"PlayerColor1":{"Blue":1,"Green":2}})", 0x00010278u},
        {R"({"PlayerColor1":{"Green":12.5}})", 0x00340078u}, // a float is no integer: 0
        {R"({"PlayerColor1":{"Red":"7"}})", 0x00345600u},
        {R"({"PlayerColor1":{}})", 0xFF345678u}, // no channel read: unchanged
        {R"({"PlayerColor1":5})", 0xFF345678u},
        {R"({"PlayerColor2":{"Red":1}})", 0xFF345678u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TGamePlayer player(1);
        player.SetPlayerColor1(0xFF345678u);
        player.FromJson(c.text);
        EXPECT_EQ(player.GetPlayerColor1(), c.colour);
    }
}

TEST(GamePlayerJson, FieldsAreWrittenDirectlyWithoutMarking) {
    WatchedPlayer player(1);
    player.SetPlayerCredit(5); // marked
    // The values skip the setters, so they are neither checked nor marked: the negative credit and
    // position are stored as they come. 33 is 0x21, which puts 1 in slot 0 and 2 in slot 1.
    player.FromJson(
        R"({"PlayerCredit":-20,"Flags":4294967294,"DiceValue":33,"Turns":3.5,"TrainPosition":-7})");
    EXPECT_EQ(player.marks, 1);
    EXPECT_EQ(player.GetPlayerCredit(), -20.0);
    EXPECT_EQ(player.GetFlags(), 0xFFFFFFFEu);
    EXPECT_FALSE(player.IsModified());  // bit 0 came from the text
    EXPECT_EQ(player.GetDiceSum(), 3u); // dice 1 and 2
    EXPECT_EQ(player.GetTurns(), 0u);   // a float is no integer
    EXPECT_EQ(player.GetTrainPosition(), -7);
}

TEST(GamePlayerJson, AbsentMembersAndTheIdsStay) {
    TGamePlayer player(5);
    Fill(player);
    const std::string before = player.ToJson();
    player.FromJson("{}");
    // Valid JSON that is not an object is accepted and changes nothing, in contrast to malformed
    // text, which throws.
    player.FromJson("[1,2]");
    player.FromJson(R"({"PlayerID":77,"ConnectedClient":78})");
    EXPECT_EQ(player.ToJson(), before);
}

TEST(GamePlayerJson, PartnersAreTakenAsTheyCome) {
    TGamePlayer player(7);
    player.SetJointVenturePartner(2, true);
    // The list replaces the old partner 2 and bypasses the checks of SetJointVenturePartner, so
    // the player's own id and a duplicate both get in.
    player.FromJson(R"({"JointVentures":[7,7]})");
    EXPECT_EQ(player.GetJointVenturePartners().TakeRest(), (std::vector<TPlayerID>{7, 7}));
    // A member that is present but not an array empties the list, whereas an absent member leaves
    // it alone.
    player.FromJson(R"({"JointVentures":{"a":1}})");
    EXPECT_EQ(player.GetJointVentureCount(), 0);
}

TEST(GamePlayerJson, ItineraryReader) {
    TGamePlayer player(1);
    SetItineraryTiles(player, {1, 2});
    player.FromJson(R"({"Itinerary":5})");
    EXPECT_EQ(player.GetItineraryCount(), 0);

    // Four elements give two items: the one without a TileID and the bare 3 are skipped. A missing
    // direction becomes tdNone, direction names match regardless of case, and Level is ignored.
    player.FromJson(R"({"Itinerary":[{"Direction":"tdLeftInbound"},{"TileID":6},)"
                    R"({"TileID":7,"Direction":"TDRIGHTINBOUND","TrackOwner":[4,5],"Level":"tlRaised"},3]})");
    ASSERT_EQ(player.GetItineraryCount(), 2);
    EXPECT_EQ(player.GetItinerarySegment(0), TTrackSegment(6, tdNone, tlNone));
    EXPECT_EQ(player.GetItineraryTrackOwner(0), TPlayer::Clear());
    EXPECT_EQ(player.GetItinerarySegment(1), TTrackSegment(7, tdRightInbound, tlNone));
    EXPECT_EQ(player.GetItineraryTrackOwner(1), TPlayer(4, 5));

    TItinerary itinerary;
    itinerary.Items.emplace_back(TTrackSegment(1, tdLeftInbound, tlGround), TPlayer(1));
    // Read on its own, the itinerary does not throw on malformed text but ends up empty. The
    // player's reader throws instead.
    itinerary.FromJson("not json");
    EXPECT_TRUE(itinerary.Items.empty());
}

TEST(GamePlayerJson, TerminalStatisticsReaderTakesTheEmptyTerminalAndLastCount) {
    TGamePlayer player(1);
    player.SetEndTerminalFrequency(kT2, 9);
    // The repeated terminal keeps its last count, 5. An entry without a terminal is stored under
    // the empty terminal, and one without a count reads as 0.
    player.FromJson(R"({"StartTerminalFrequency":[)"
                    R"({"Terminal":{"Number":11,"TileID":4,"SpecialDestination":false},"Count":2},)"
                    R"({"Terminal":{"Number":11,"TileID":4,"SpecialDestination":false},"Count":5},)"
                    R"({"Count":1},{"Terminal":{"Number":-23,"TileID":9,"SpecialDestination":true}}],)"
                    R"("EndTerminalFrequency":"none"})");
    EXPECT_EQ(player.GetStartTerminalFrequency(kT1), 5u);
    EXPECT_EQ(player.GetStartTerminalFrequency(TTerminal()), 1u);
    EXPECT_EQ(player.GetStartTerminalFrequency(kT2), 0u);
    EXPECT_EQ(player.GetEndTerminalFrequency(kT2), 0u); // a non-array empties the statistics
}

TEST(GamePlayerJson, InvalidTextChangesNothing) {
    TGamePlayer player(5);
    Fill(player);
    const std::string before = player.ToJson();
    // The texts include an object cut off after a complete member and one with a brace too many at
    // the end. Neither may leave a partial result, so the whole text has to be parsed before any
    // field is written.
    for (const char* text : {"", "{", "{\"PlayerName\":\"X\"", "PlayerName", "{\"Turns\":1}}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(player.FromJson(text), Error);
        EXPECT_EQ(player.ToJson(), before);
    }
}

TEST(GamePlayerJson, BadTimestampChangesNothing) {
    TGamePlayer player(5);
    Fill(player);
    const std::string before = player.ToJson();
    // A timestamp that is present must be a valid date string: month 13, a plain number and null
    // all throw, although leaving the member out is fine.
    for (const char* timestamp : {R"("yesterday")", R"("2024-13-01 00:00:00.000")", "45000.5", "null"}) {
        SCOPED_TRACE(timestamp);
        // The members before the timestamp would have been applied first.
        const std::string text = std::string(R"({"PlayerName":"Bob","PlayerCredit":1,"Flags":0,)") +
                                 R"("ActivationTimestamp":)" + timestamp + R"(,"Turns":99})";
        EXPECT_THROW(player.FromJson(text), Error);
        // PlayerName, PlayerCredit and Flags precede the timestamp in the text and are valid, so
        // an unchanged player shows that the timestamp is checked before the first field is
        // assigned.
        EXPECT_EQ(player.ToJson(), before);
    }
}

// A descendant's form reaches the text too: the text is made from ToJsonValue.
TEST(GamePlayerJson, TextFollowsTheOverriddenForm) {
    struct TTaggedPlayer : TGamePlayer {
        using TGamePlayer::TGamePlayer;
        // Extends the base form by one member. ToJson is not overridden, so the tag can reach the
        // text only if ToJson calls this virtual method.
        Json ToJsonValue() const override {
            Json json = TGamePlayer::ToJsonValue();
            json["Tag"] = 1;
            return json;
        }
    };
    const TTaggedPlayer player(5);
    EXPECT_NE(player.ToJson().find(R"("Tag":1)"), std::string::npos);
}

} // namespace
} // namespace tolvane
