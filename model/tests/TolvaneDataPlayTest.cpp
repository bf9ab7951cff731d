/*
 * Checks how the root passes play state between its callers and a session: amounts, flags,
 * counters, stages, modified marks and the calls behind the public setters. Many tests write
 * through the root and read back through the root or the session, so a value lost or changed on
 * the way shows up. Where a test needs a particular answer or moment, it plants a session subclass
 * with NewSession whose overrides supply it. The last part overrides the root's Do methods
 * instead, so that calls are recorded and the session stays untouched.
 */
#include "model/TolvaneData.h"

#include "HexPatch.h"
#include "RouteScriptFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::IsLockedByThisThread;
using testing::Items;
using testing::TScriptedRoot;
using testing::TScriptedSession;

constexpr TSessionID kSession = 1;
constexpr TPlayerID kPlayer = 5;
constexpr TPlayerID kOther = 6;

class TolvaneDataPlayTest : public ::testing::Test {
protected:
    TolvaneDataPlayTest() : session(root.NewSession(kSession)) {
        session.AddPlayer(kPlayer);
        session.AddPlayer(kOther);
    }

    TScriptedRoot root;
    // Bound to the session that root creates, so root has to be declared first. Tests use it to
    // reach past the root, to prepare state or to look at what was stored.
    TScriptedSession& session;
};

// ---- Amounts

// Answers one amount wherever the session computes a double that crosses the root as an integer.
class AmountSession : public TScriptedSession {
public:
    using TScriptedSession::TScriptedSession;
    // The overrides ignore their arguments, so the same Amount comes back for whichever player,
    // place or tile the root asks about.
    double GetPlayerBuildingAllowance(TPlayerID) override { return Amount; }
    double GetOwnerBuildingAllowance(const TPlayer&) override { return Amount; }
    double GetPlayerMotionAllowance(TPlayerID) override { return Amount; }
    double GetRaceBonus(int32_t) override { return Amount; }
    double AwardRaceResult(TPlayerID) override { return Amount; }
    double GetEndOperatingStageCredit(int32_t) override { return Amount; }
    double GetPlayerRouteCost(const TPlayer&, const TTerminal&, const TTerminal&) override { return Amount; }
    double GetPlayerItineraryCostBetweenTiles(TPlayerID, TTileID, TTileID) override { return Amount; }
    double GetPlayerItineraryCost(TPlayerID) override { return Amount; }
    double GetPlayerFeeOwed(TPlayerID, TPlayerID) override { return Amount; }
    // Read at call time, so a test can change it between rounds and use one session for a whole
    // table of amounts.
    double Amount = 0.0;
};

TEST(TolvaneDataAmountsTest, AllowanceFloorsOtherAmountsRoundHalfToEven) {
    TScriptedRoot root;
    AmountSession& session = root.NewSession<AmountSession>(kSession);
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr uint32_t kUMax = std::numeric_limits<uint32_t>::max();
    // One amount with the three integers expected from it: rounded down, rounded to the nearest,
    // and rounded to the nearest for an unsigned result.
    struct TCase {
        double Amount;
        int32_t Floor;
        int32_t Round;
        uint32_t Unsigned;
    };
    // The rows tell the rules apart. -0.5 gives -1 by floor but 0 by rounding, and 2.5 and 3.5
    // round to 2 and 4, their even neighbours. Signed results stop at kMin and kMax, unsigned ones
    // at 0 and kUMax, and NaN becomes 0. 4294967295.4 is too large for int32_t but rounds to
    // exactly kUMax.
    const std::vector<TCase> cases{
        {2.7, 2, 3, 3},
        {-0.5, -1, 0, 0},
        {2.5, 2, 2, 2},
        {3.5, 3, 4, 4},
        {-3.5, -4, -4, 0},
        {std::nan(""), 0, 0, 0},
        {1e10, kMax, kMax, kUMax},
        {-1e10, kMin, kMin, 0},
        {4294967295.4, kMax, kMax, kUMax},
        {std::numeric_limits<double>::infinity(), kMax, kMax, kUMax},
    };
    for (const TCase& c : cases) {
        // Names the amount in a failure message, since the checks below are the same lines for
        // each row.
        SCOPED_TRACE(c.Amount);
        session.Amount = c.Amount;
        // AmountSession overrides the route cost between terminals only. Cost comes from the
        // scripted session and is set alike, so that the tile-based route costs below can be held
        // to the same row.
        session.Cost = c.Amount;

        // The two building allowances round down: 2.7 is reported as 2, where the amounts further
        // down report 3.
        EXPECT_EQ(root.GetPlayerBuildingAllowance(kSession, kPlayer), c.Floor);
        EXPECT_EQ(root.GetOwnerBuildingAllowance(kSession, TPlayer(kPlayer, kOther)), c.Floor);

        EXPECT_EQ(root.GetPlayerMotionAllowance(kSession, kPlayer), c.Round);
        EXPECT_EQ(root.GetPlayerRouteCost(kSession, kPlayer, TTerminal(), TTerminal()), c.Round);
        EXPECT_EQ(root.GetPlayerRouteCostBetweenTiles(kSession, kPlayer, HexTile(0, 0), HexTile(1, 0)),
                  c.Round);
        EXPECT_EQ(root.GetPlayerRouteCostBetween(kSession, kPlayer, HexTile(0, 0), HexTile(1, 0)), c.Round);
        EXPECT_EQ(root.GetPlayerItineraryCost(kSession, kPlayer), c.Round);
        EXPECT_EQ(root.GetPlayerFeeRate(kSession, kPlayer, kOther), c.Round);

        // An unsigned result cannot go below zero, so -3.5 comes back as 0 here while the signed
        // calls above give -4.
        EXPECT_EQ(root.GetRaceBonus(kSession, 0), c.Unsigned);
        EXPECT_EQ(root.AwardRaceResult(kSession, kPlayer), c.Unsigned);
        EXPECT_EQ(root.GetEndOperatingStageCredit(kSession, 3), c.Unsigned);
    }
}

// The unrounded itinerary cost keeps what rounding loses: NaN rounds to 0, which reads as a free way.
TEST(TolvaneDataAmountsTest, TheUnroundedItineraryCostKeepsImpossibleWays) {
    TScriptedRoot root;
    AmountSession& session = root.NewSession<AmountSession>(kSession);
    for (double amount : {2.5, -1.5, std::numeric_limits<double>::infinity(), std::nan("")}) {
        SCOPED_TRACE(amount);
        session.Amount = amount;
        const double cost =
            root.GetPlayerItineraryCostBetweenTiles(kSession, kPlayer, HexTile(0, 0), HexTile(1, 0));
        // NaN compares unequal to itself, so EXPECT_EQ would fail even on the right answer.
        // Infinity equals itself and needs no case of its own.
        if (std::isnan(amount)) {
            EXPECT_TRUE(std::isnan(cost));
        } else {
            EXPECT_EQ(cost, amount);
        }
    }
}

// Integers written through the root reach the session as doubles and read back unchanged.
TEST_F(TolvaneDataPlayTest, WrittenAmountsReadBack) {
    // A negative allowance shows that the sign survives both ways: -3 is held as -3.0 and comes
    // back as -3.
    root.SetPlayerBuildingAllowance(kSession, kPlayer, -3);
    EXPECT_EQ(session.GetPlayerBuildingAllowance(kPlayer), -3.0);
    EXPECT_EQ(root.GetPlayerBuildingAllowance(kSession, kPlayer), -3);

    root.SetOwnerBuildingAllowance(kSession, TPlayer(kPlayer, kOther), 8);
    EXPECT_EQ(root.GetOwnerBuildingAllowance(kSession, TPlayer(kPlayer, kOther)), 8);

    root.SetPlayerMotionAllowance(kSession, kPlayer, 12);
    EXPECT_EQ(session.GetPlayerMotionAllowance(kPlayer), 12.0);

    root.SetRaceBonus(kSession, 1, 20);
    EXPECT_EQ(root.GetRaceBonus(kSession, 1), 20u);
    // 4000000000 lies above the int32_t maximum of 2147483647 but fits uint32_t, so a detour
    // through a signed integer would show here.
    root.SetEndOperatingStageCredit(kSession, 2, 4000000000u);
    EXPECT_EQ(session.GetEndOperatingStageCredit(2), 4000000000.0);
    EXPECT_EQ(root.GetEndOperatingStageCredit(kSession, 2), 4000000000u);
}

// ---- Flags and counters

// The permissions that the base player computes (ROLL, BUILD, ...) have setters that store nothing; the
// client's cached player stores them. Here: the flags that the base session keeps.
TEST_F(TolvaneDataPlayTest, FlagsReadBackWhatTheSettersStore) {
    // A player races only between terminals.
    session.SetPlayerStartTerminal(kPlayer, TTerminal(tn11, HexTile(0, 0)));
    session.SetPlayerEndTerminal(kPlayer, TTerminal(tn12, HexTile(4, 0)));
    // Puts a setter and its getter behind one pair of signatures, so that flags of a player, of
    // two players and of the whole session can share the loop.
    struct TCase {
        const char* Name;
        std::function<void(TTolvaneData&, bool)> Set;
        std::function<bool(TTolvaneData&)> Get;
    };
    const std::vector<TCase> cases{
        {"Racing", [](TTolvaneData& m, bool v) { m.SetPlayerRacing(kSession, kPlayer, v); },
         [](TTolvaneData& m) { return m.IsPlayerRacing(kSession, kPlayer); }},
        {"Active", [](TTolvaneData& m, bool v) { m.SetPlayerActive(kSession, kPlayer, v); },
         [](TTolvaneData& m) { return m.IsPlayerActive(kSession, kPlayer); }},
        {"AI", [](TTolvaneData& m, bool v) { m.SetPlayerAI(kSession, kPlayer, v); },
         [](TTolvaneData& m) { return m.IsPlayerAI(kSession, kPlayer); }},
        {"Busy", [](TTolvaneData& m, bool v) { m.SetPlayerBusy(kSession, kPlayer, v); },
         [](TTolvaneData& m) { return m.IsPlayerBusy(kSession, kPlayer); }},
        {"JointVenture",
         [](TTolvaneData& m, bool v) { m.SetJointVenturePartner(kSession, kPlayer, kOther, v); },
         [](TTolvaneData& m) { return m.IsJointVenturePartner(kSession, kPlayer, kOther); }},
        {"RaceStarted", [](TTolvaneData& m, bool v) { m.SetSessionRaceStarted(kSession, v); },
         [](TTolvaneData& m) { return m.IsSessionRaceStarted(kSession); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Set(root, true);
        EXPECT_TRUE(c.Get(root));
        // Setting the flag back shows that the setter stores its argument and does not merely
        // switch the flag on.
        c.Set(root, false);
        EXPECT_FALSE(c.Get(root));
    }
    // Only the player named was changed.
    root.SetPlayerAI(kSession, kPlayer, true);
    EXPECT_FALSE(root.IsPlayerAI(kSession, kOther));
}

TEST_F(TolvaneDataPlayTest, CountersReadBackWhatTheSettersStore) {
    // The two counts differ, so a mix-up between the stages would show.
    root.SetBuildingStageDiceCount(kSession, 2);
    root.SetOperatingStageDiceCount(kSession, 1);
    EXPECT_EQ(root.GetBuildingStageDiceCount(kSession), 2);
    EXPECT_EQ(root.GetOperatingStageDiceCount(kSession), 1);

    root.SetSessionRaceCount(kSession, 3);
    EXPECT_EQ(root.GetSessionRaceCount(kSession), 3u);
    root.SetEndOperatingStageRaces(kSession, 5);
    EXPECT_EQ(root.GetEndOperatingStageRaces(kSession), 5);

    // A roll is stored and counted by its total.
    session.SetBuildingStage(true);
    // The building stage is on at this point, so this should be the one roll that the stage has
    // counted with a total of 7.
    root.SetPlayerDice(kSession, kPlayer, 7);
    EXPECT_EQ(root.GetPlayerDiceTotal(kSession, kPlayer), 7u);
    EXPECT_EQ(root.GetBuildingStageRollCount(kSession, 7), 1u);

    // One call must show up in both views of the partnership: the count becomes 1 and the list
    // holds just the other player.
    root.SetJointVenturePartner(kSession, kPlayer, kOther, true);
    EXPECT_EQ(root.GetJointVentureCount(kSession, kPlayer), 1);
    EXPECT_EQ(Items(root.GetJointVenturePartners(kSession, kPlayer)), std::vector<TPlayerID>{kOther});
}

TEST_F(TolvaneDataPlayTest, StagesPassInOrder) {
    session.SetBuildingStage(true);
    EXPECT_TRUE(root.IsSessionBuildingStage(kSession));
    // Nothing here switches the building stage off explicitly. Entering the operating stage has to
    // end it, and finishing the session has to end the operating stage in turn.
    root.SetSessionOperatingStage(kSession, true);
    EXPECT_FALSE(root.IsSessionBuildingStage(kSession));
    EXPECT_TRUE(root.IsSessionOperatingStage(kSession));
    root.SetSessionFinished(kSession, true);
    EXPECT_TRUE(root.IsSessionFinished(kSession));
    EXPECT_FALSE(root.IsSessionOperatingStage(kSession));
}

// For a session that exists the two answers are opposites, and a new one starts out stopped. No
// session 99 was made, so there both are false, which means that neither answer can be had by
// simply negating the other.
TEST_F(TolvaneDataPlayTest, StoppedAndActiveFollowTheRunningFlag) {
    EXPECT_TRUE(root.IsSessionStopped(kSession));
    EXPECT_FALSE(root.IsSessionActive(kSession));
    session.SetRunning(true);
    EXPECT_FALSE(root.IsSessionStopped(kSession));
    EXPECT_TRUE(root.IsSessionActive(kSession));
    // Without a session neither holds.
    EXPECT_FALSE(root.IsSessionStopped(99));
    EXPECT_FALSE(root.IsSessionActive(99));
}

// Places are the session's own, counted from 0 for the first.
class PlaceSession : public TScriptedSession {
public:
    using TScriptedSession::TScriptedSession;
    // The answer depends on the id alone, so the test needs no players in the session.
    int32_t GetPlayerRacePlace(TPlayerID playerID) override { return playerID == kPlayer ? 0 : 1; }
};

TEST(TolvaneDataPlacesTest, PlacesPassAsTheSessionCountsThem) {
    TScriptedRoot root;
    root.NewSession<PlaceSession>(kSession);
    // A first place of 0 must arrive as 0. A root that shifted places to count from 1 would return
    // 1 and 2 in this test.
    EXPECT_EQ(root.GetPlayerRacePlace(kSession, kPlayer), 0);
    EXPECT_EQ(root.GetPlayerRacePlace(kSession, kOther), 1);
    EXPECT_EQ(root.GetPlayerRacePlace2(kSession, kOther), 1);
}

// ---- Modified marks

TEST_F(TolvaneDataPlayTest, ModifiedMarksAreReadOnce) {
    // Clears a mark that setting up the fixture may have left, so that the check below starts from
    // a known state.
    session.TestAndClearModified();
    EXPECT_FALSE(root.TestAndClearSessionModified(kSession));
    root.SetSessionModified(kSession, true);
    EXPECT_TRUE(root.TestAndClearSessionModified(kSession));
    EXPECT_FALSE(root.TestAndClearSessionModified(kSession));

    // The same preparation for the player: the mark found below then comes from the credit change
    // and not from adding the player.
    session.SetPlayerModified(kPlayer, false);
    session.SetPlayerCredit(kPlayer, 42.0);
    EXPECT_TRUE(root.TestAndClearPlayerModified(kSession, kPlayer));
    EXPECT_FALSE(root.TestAndClearPlayerModified(kSession, kPlayer));
    // The session has no player 99, and the answer is a plain false.
    EXPECT_FALSE(root.TestAndClearPlayerModified(kSession, 99));
}

// A change that lands right after the session has read and cleared its mark.
class LateChangeSession : public TScriptedSession {
public:
    using TScriptedSession::TScriptedSession;
    // Calls the base first, so the value returned is the old mark, and then marks the session
    // again. This imitates a change by another thread in the gap after the clearing, without
    // needing a second thread.
    bool TestAndClearModified() override {
        const bool modified = TScriptedSession::TestAndClearModified();
        SetModified(true);
        return modified;
    }
};

TEST(TolvaneDataModifiedTest, AChangeAfterTheSessionMarkIsNotLost) {
    TScriptedRoot root;
    root.NewSession<LateChangeSession>(kSession);
    // This call leaves the late mark behind. If the root cleared the session once more after the
    // session's own test and clear, the second call would find nothing.
    root.TestAndClearSessionModified(kSession);
    EXPECT_TRUE(root.TestAndClearSessionModified(kSession));
}

// Records whether the session's lock is held around the reading and the clearing of a player's mark.
class MarkProbeSession : public TScriptedSession {
public:
    using TScriptedSession::TScriptedSession;
    // Notes the lock state before handing on to the base. Each call overwrites the flag, so only
    // the latest one counts.
    bool IsPlayerModified(TPlayerID playerID) override {
        LockedWhileReading = IsLockedByThisThread(Lock());
        return TScriptedSession::IsPlayerModified(playerID);
    }
    void SetPlayerModified(TPlayerID playerID, bool value) override {
        LockedWhileClearing = IsLockedByThisThread(Lock());
        TScriptedSession::SetPlayerModified(playerID, value);
    }
    bool LockedWhileReading = false;
    bool LockedWhileClearing = false;
};

TEST(TolvaneDataModifiedTest, PlayerMarkIsReadAndClearedUnderOneHoldOfTheSessionLock) {
    TScriptedRoot root;
    MarkProbeSession& session = root.NewSession<MarkProbeSession>(kSession);
    session.AddPlayer(kPlayer);
    // Gives the player a mark to find; the root's call below must report it and clear it.
    session.SetPlayerCredit(kPlayer, 3.0);
    EXPECT_TRUE(root.TestAndClearPlayerModified(kSession, kPlayer));
    EXPECT_TRUE(session.LockedWhileReading);
    EXPECT_TRUE(session.LockedWhileClearing);
    // Has to come after the two lock checks: this call runs the override again from the test
    // itself, outside the root's call, and overwrites LockedWhileReading.
    EXPECT_FALSE(session.IsPlayerModified(kPlayer));
}

// ---- Public setters and their Do twins

// Keeps the Do twins from storing and records how they were called.
class TwinRecorder : public TScriptedRoot {
public:
    // Builds one line for each call: the name, then the arguments in order, each after a space.
    // Bools print as 1 or 0, so Record("Racing", 1, 5, true) would give "Racing 1 5 1".
    template <class... A>
    void Record(const char* name, const A&... args) {
        std::ostringstream text;
        text << name;
        ((text << ' ' << args), ...);
        Calls.push_back(text.str());
    }

    // The unary plus promotes the uint8_t to int. Streamed as it is, the count would be written as
    // a character and not as a number.
    void DoSetBuildingStageDiceCount(TSessionID s, uint8_t c) override { Record("BuildingDice", s, +c); }
    void DoSetOperatingStageDiceCount(TSessionID s, uint8_t c) override { Record("OperatingDice", s, +c); }
    void DoSetPlayerBuildingAllowance(TSessionID s, TPlayerID p, int32_t v) override {
        Record("Allowance", s, p, v);
    }
    void DoSetOwnerBuildingAllowance(TSessionID s, const TPlayer& o, int32_t v) override {
        // An owner is recorded by its JSON text, so players 5 and 6 appear as [5,6].
        Record("OwnerAllowance", s, o.ToJson(), v);
    }
    void DoSetPlayerRacing(TSessionID s, TPlayerID p, bool v) override { Record("Racing", s, p, v); }
    void DoSetSessionFinished(TSessionID s, bool v) override { Record("Finished", s, v); }
    void DoSetSessionRaceStarted(TSessionID s, bool v) override { Record("RaceStarted", s, v); }
    void DoFinishAllRaces(TSessionID s, bool v) override { Record("FinishAllRaces", s, v); }
    void DoSetCanPlayerRollDice(TSessionID s, TPlayerID p, bool v) override { Record("Roll", s, p, v); }
    void DoSetCanPlayerBuild(TSessionID s, TPlayerID p, bool v) override { Record("Build", s, p, v); }
    void DoSetCanPlayerEndTurn(TSessionID s, TPlayerID p, bool v) override { Record("Done", s, p, v); }
    void DoSetCanPlayerChooseTerminal(TSessionID s, TPlayerID p, bool v) override {
        Record("Terminal", s, p, v);
    }
    void DoSetCanPlayerSetItinerary(TSessionID s, TPlayerID p, bool v) override {
        Record("Itinerary", s, p, v);
    }
    void DoSetCanPlayerMove(TSessionID s, TPlayerID p, bool v) override { Record("Move", s, p, v); }
    void DoSetPlayerMotionAllowance(TSessionID s, TPlayerID p, int32_t v) override {
        Record("Motion", s, p, v);
    }
    // The place comes before the amount, so a bonus of 20 for place 1 in session 1 reads "Bonus 1
    // 1 20".
    void DoSetRaceBonus(TSessionID s, int32_t place, uint32_t v) override { Record("Bonus", s, place, v); }
    void DoSetSessionRaceCount(TSessionID s, uint32_t c) override { Record("Races", s, c); }
    void DoSetPlayerActive(TSessionID s, TPlayerID p, bool v) override { Record("Active", s, p, v); }
    void DoSetEndOperatingStageRaces(TSessionID s, int32_t c) override { Record("EndRaces", s, c); }
    void DoSetEndOperatingStageCredit(TSessionID s, int32_t n, uint32_t v) override {
        Record("EndCredit", s, n, v);
    }
    void DoSetPlayerAI(TSessionID s, TPlayerID p, bool v) override { Record("AI", s, p, v); }
    // Both halves of the key are recorded ahead of the flag: the key {2, 1} released with true
    // ends in "2 1 1".
    void DoReleaseFerry(TSessionID s, TPlayerID p, const TFerryKey& f, bool v) override {
        Record("ReleaseFerry", s, p, f.Key, f.Value, v);
    }
    TTileID DoGetPlayerNextSwitch(TSessionID s, TPlayerID p, TTileID from, TTileID to,
                                  const TTerminal& t) override {
        Record("NextSwitch", s, p, from, to, t.ToJson());
        // An arbitrary marker that the test expects back from GetPlayerNextSwitch, which shows
        // that the root returns the twin's result unchanged.
        return 77;
    }

    // Holds the lines in the order of the calls, so comparing the list checks the order as well as
    // the arguments.
    std::vector<std::string> Calls;
};

// Calls the public methods one after another and expects one recorded line from each. A method
// that wrote to the session itself, besides calling its twin, would be caught by the checks on the
// session at the end.
TEST(TolvaneDataTwinsTest, PublicSettersOnlyCallTheirTwins) {
    TwinRecorder root;
    TScriptedSession& session = root.NewSession(kSession);
    session.AddPlayer(kPlayer);
    session.AddPlayer(kOther);

    root.SetBuildingStageDiceCount(kSession, 2);
    root.SetOperatingStageDiceCount(kSession, 1);
    root.SetPlayerBuildingAllowance(kSession, kPlayer, -4);
    root.SetOwnerBuildingAllowance(kSession, TPlayer(kPlayer, kOther), 9);
    root.SetPlayerRacing(kSession, kPlayer, true);
    root.SetSessionFinished(kSession, true);
    root.SetSessionRaceStarted(kSession, true);
    root.FinishAllRaces(kSession, true);
    root.SetCanPlayerRollDice(kSession, kPlayer, true);
    root.SetCanPlayerBuild(kSession, kPlayer, true);
    root.SetCanPlayerEndTurn(kSession, kPlayer, true);
    root.SetCanPlayerChooseTerminal(kSession, kPlayer, true);
    root.SetCanPlayerSetItinerary(kSession, kPlayer, true);
    root.SetCanPlayerMove(kSession, kPlayer, true);
    root.SetPlayerMotionAllowance(kSession, kPlayer, 6);
    root.SetRaceBonus(kSession, 1, 20);
    root.SetSessionRaceCount(kSession, 3);
    root.SetPlayerActive(kSession, kPlayer, true);
    root.SetEndOperatingStageRaces(kSession, 4);
    root.SetEndOperatingStageCredit(kSession, 3, 50);
    root.SetPlayerAI(kSession, kPlayer, true);
    root.ReleaseFerry(kSession, kPlayer, {2, 1}, true);
    // Three public methods share one twin and differ in what they fill in. This one names neither
    // player nor terminal, so the twin receives player 0 and an empty terminal. The Towards form
    // passes terminal 23 at tile 104 but still player 0, and the From form passes player 5 with an
    // empty terminal.
    EXPECT_EQ(root.GetPlayerNextSwitch(kSession, 100, 102), 77u);
    root.GetPlayerNextSwitchTowards(kSession, 100, 102, TTerminal(tn23, 104));
    root.GetPlayerNextSwitchFrom(kSession, kPlayer, 100, 102);

    // Comparing the whole list at once catches a missing call, an extra one and swapped arguments
    // alike. A new call above needs its line here at the same position.
    EXPECT_EQ(root.Calls,
              (std::vector<std::string>{
                  "BuildingDice 1 2",
                  "OperatingDice 1 1",
                  "Allowance 1 5 -4",
                  "OwnerAllowance 1 [5,6] 9",
                  "Racing 1 5 1",
                  "Finished 1 1",
                  "RaceStarted 1 1",
                  "FinishAllRaces 1 1",
                  "Roll 1 5 1",
                  "Build 1 5 1",
                  "Done 1 5 1",
                  "Terminal 1 5 1",
                  "Itinerary 1 5 1",
                  "Move 1 5 1",
                  "Motion 1 5 6",
                  "Bonus 1 1 20",
                  "Races 1 3",
                  "Active 1 5 1",
                  "EndRaces 1 4",
                  "EndCredit 1 3 50",
                  "AI 1 5 1",
                  "ReleaseFerry 1 5 2 1 1",
                  R"(NextSwitch 1 0 100 102 {"Number":0,"TileID":0,"SpecialDestination":false})",
                  R"(NextSwitch 1 0 100 102 {"Number":23,"TileID":104,"SpecialDestination":false})",
                  R"(NextSwitch 1 5 100 102 {"Number":0,"TileID":0,"SpecialDestination":false})",
              }));
    // Nothing reached the session.
    EXPECT_FALSE(session.IsFinished());
    // The setters above asked for an AI player, a motion allowance of 6 and 3 races. The session
    // still shows false, 0.0 and 0, because the recording twins pass nothing on.
    EXPECT_FALSE(session.IsPlayerAI(kPlayer));
    EXPECT_EQ(session.GetPlayerMotionAllowance(kPlayer), 0.0);
    EXPECT_EQ(session.GetRaceCount(), 0u);
}

} // namespace
} // namespace tolvane
