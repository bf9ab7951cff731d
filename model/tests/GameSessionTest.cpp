/*
 * Covers the base session object: its identity, modified flag, seated players, connected clients,
 * map, rules, owner amounts and use references. The fixture gives the session a clock that tests
 * move by hand, and a subclass counts calls to the virtual SetModified. Further subclasses log
 * calls to virtual methods, proving that the typed operations can be intercepted by an override.
 * Player state lives in per-player records reached by id, while rules are named values stored
 * under the session's id. Two tests use a second thread to check what waits and what does not.
 * Route searches are expected to throw here, since a derived class has to supply them.
 */
#include "model/GameSession.h"

#include "base/DateTime.h"
#include "base/Error.h"
#include "base/tests/support/TimeZone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr auto kBoundedWait = 10s; // only reached when the code under test is broken

// Drains the iterator into a vector so that a whole sequence, including its order and duplicates,
// can be compared at once. The iterator is used up by this, so each check asks the session for a
// new one.
template <class T>
std::vector<T> Items(TIterator<T> iterator) {
    return iterator.TakeRest();
}

// Opens the protected parts for tests and counts how often the session marks itself modified.
class TTestSession : public TGameSession {
public:
    using TGameSession::Lock;
    using TGameSession::Rules;
    using TGameSession::TGameSession;

    // Counts marks and not clears. The base call has to follow, or the flag bit itself would never
    // be set and TestAndClearModified would report nothing.
    void SetModified(bool value) override {
        if (value) ++ModifiedMarks;
        TGameSession::SetModified(value);
    }

    int ModifiedMarks = 0;
};

class GameSessionTest : public ::testing::Test {
protected:
    TDateTime now = EncodeDateTime(2024, 5, 1, 12);
    // The clock function reads the fixture's now at every call, so assigning to now moves the
    // session's time. now is declared first and so has its value before the session is
    // constructed.
    TTestSession session{7, nullptr, [this] { return now; }};

    // A failed ASSERT leaves this helper and not the calling test, which then goes on with fewer
    // players. The macro also requires the function to return void.
    void Seat(std::initializer_list<TPlayerID> ids) {
        for (TPlayerID id : ids)
            ASSERT_TRUE(session.AddPlayer(id));
    }
};

// ---------------------------------------------------------------------------------------------------
// Creation and identity

TEST_F(GameSessionTest, NewSessionStartsEmpty) {
    EXPECT_EQ(session.GetSessionID(), 7u);
    EXPECT_EQ(session.GetName(), "");
    EXPECT_EQ(session.GetPlayerCount(), 0);
    EXPECT_EQ(session.GetMap(), nullptr);
    EXPECT_EQ(session.GetMapName(), "");
    EXPECT_FALSE(session.IsRunning());
    EXPECT_FALSE(session.IsStarting());
    EXPECT_EQ(session.GetFlags(), 0u);
    EXPECT_EQ(session.GetRounds(), 0u);
    EXPECT_EQ(session.GetTag(), 0);
    EXPECT_EQ(session.GetUseCount(), 0);
    EXPECT_FALSE(session.GetOnGetNeighbourTiles());
}

TEST_F(GameSessionTest, DateIsTheClockInUtcAndIsReturnedAsStored) {
    // A new session takes its date from the clock, without conversion to local time.
    EXPECT_DOUBLE_EQ(session.GetDate(), now);
    const TDateTime stored = EncodeDateTime(2023, 1, 2, 3, 4, 5);
    session.SetDate(stored);
    EXPECT_DOUBLE_EQ(session.GetDate(), stored);
}

TEST_F(GameSessionTest, StartTimeIsHeldInUtcAndReadBackInLocalTime) {
    const TDateTime local = EncodeDateTime(2024, 7, 14, 18, 30);
    session.SetStartTime(local);
    // The round trip through UTC works on floating-point days, so the result is compared to within
    // one millisecond.
    EXPECT_NEAR(session.GetStartTime(), local, 1.0 / kMillisecondsPerDay);
}

// Day 0 means no start time in every time zone: it is held as 0, not as the zone's offset from it.
TEST_F(GameSessionTest, NoStartTimeStaysZeroEastAndWestOfGreenwich) {
    // One zone lies east and one west of Greenwich. Converting 0 like an ordinary time would move
    // it to one side or the other of day 0.
    for (const char* zone : {testing::kCentralEurope, "EST5EDT,M3.2.0,M11.1.0"}) {
        SCOPED_TRACE(zone);
        const testing::TScopedTimeZone timeZone(zone);
        // A real start time is set first, so the zero that follows has to replace something.
        session.SetStartTime(EncodeDateTime(2024, 7, 14, 18, 30));
        session.SetStartTime(0.0);
        EXPECT_EQ(session.GetStartTimeUTC(), 0.0);
        EXPECT_EQ(session.GetStartTime(), 0.0);
        // Day 0 of this date type is 30 December 1899, so an unset start time is still written out
        // as a full date.
        EXPECT_NE(session.ToJSON().find(R"("StartTime":"1899-12-30 00:00:00")"), std::string::npos);
    }
}

// The text has to be the whole identifier, in any letter case. "GSFINISHED" is found, while
// "finished" lacks the prefix and gives gsNone.
TEST(GameStageTest, NamesRoundTripAndUnknownTextIsNone) {
    EXPECT_EQ(ToString(gsOperatingStage), "gsOperatingStage");
    EXPECT_EQ(GameStageFromString("GSFINISHED"), gsFinished);
    EXPECT_EQ(GameStageFromString("finished"), gsNone);
}

// ---------------------------------------------------------------------------------------------------
// Modified flag

TEST_F(GameSessionTest, MarkingSettersGoThroughTheVirtualSetModified) {
    TGameMap map;
    // The entries run in this order on one session: RemovePlayer needs the player added by the
    // entry before it. SetRunning(false) leaves the state as it was and must mark the session all
    // the same.
    const std::vector<std::pair<std::string, std::function<void()>>> marking{
        {"SetName", [&] { session.SetName("x"); }},
        {"SetDate", [&] { session.SetDate(1.0); }},
        {"SetRunning", [&] { session.SetRunning(false); }},
        {"SetStartTime", [&] { session.SetStartTime(2.0); }},
        {"SetMap", [&] { session.SetMap(&map); }},
        {"AddPlayer", [&] { session.AddPlayer(1); }},
        {"RemovePlayer", [&] { session.RemovePlayer(1); }},
    };
    for (const auto& [name, call] : marking) {
        // Each entry starts from a clear flag and a zero counter, so a mark left by the previous
        // one cannot make it pass.
        session.TestAndClearModified();
        session.ModifiedMarks = 0;
        call();
        EXPECT_EQ(session.ModifiedMarks, 1) << name;
        EXPECT_TRUE(session.TestAndClearModified()) << name;
    }
    // The map is local to this test, but the session belongs to the fixture and outlives it.
    // Letting go of the map here keeps the session from holding a destroyed object.
    session.SetMap(nullptr);
}

TEST_F(GameSessionTest, OtherSettersDoNotMarkModified) {
    Seat({1});
    // The order matters: DisconnectClient(3) acts on the client assigned a few entries earlier,
    // and ClearPlayers comes last because the player setters need player 1 to be seated.
    const std::vector<std::pair<std::string, std::function<void()>>> silent{
        {"SetTag", [&] { session.SetTag(-4); }},
        {"SetFlags", [&] { session.SetFlags(0x10); }},
        {"SetRounds", [&] { session.SetRounds(3); }},
        {"SetRuleInteger", [&] { session.SetRuleInteger("MaxPlayers", 5); }},
        {"SetRulesJSON", [&] { session.SetRulesJSON(R"({"a":1})"); }},
        {"SetMaxPlayers", [&] { session.SetMaxPlayers(4); }},
        {"SetInitialCredit", [&] { session.SetInitialCredit(20.0); }},
        {"SetPlayerName", [&] { session.SetPlayerName(1, "Ann"); }},
        {"SetPlayerCredit", [&] { session.SetPlayerCredit(1, 5.0); }},
        {"SetOwnerCredit", [&] { session.SetOwnerCredit(TPlayer(1), 6.0); }},
        {"SetPlayerConnectedClient", [&] { session.SetPlayerConnectedClient(1, 3); }},
        {"SetActivePlayerID", [&] { session.SetActivePlayerID(1); }},
        {"DisconnectClient", [&] { session.DisconnectClient(3, false); }},
        {"ClearPlayers", [&] { session.ClearPlayers(); }},
    };
    // Seating the player has marked the session, which would otherwise show up in the flag check
    // of the first entry.
    session.TestAndClearModified();
    for (const auto& [name, call] : silent) {
        session.ModifiedMarks = 0;
        call();
        EXPECT_EQ(session.ModifiedMarks, 0) << name;
        // The counter alone would miss a setter that wrote the bit directly instead of calling
        // SetModified.
        EXPECT_EQ(session.GetFlags() & TGameSession::FlagModified, 0u) << name;
    }
}

TEST_F(GameSessionTest, TestAndClearModifiedReportsOnceAndKeepsTheOtherBits) {
    // The value leaves the modified bit clear and sets others at both ends of the word. The last
    // line of the test ends in 9 where this one ends in 8, because the modified flag is the lowest
    // bit.
    session.SetFlags(0xA0000008u);
    session.SetName("n");
    EXPECT_TRUE(session.TestAndClearModified());
    EXPECT_FALSE(session.TestAndClearModified());
    EXPECT_EQ(session.GetFlags(), 0xA0000008u);
    session.SetModified(true);
    EXPECT_EQ(session.GetFlags(), 0xA0000009u);
}

// ---------------------------------------------------------------------------------------------------
// Players

TEST_F(GameSessionTest, AddingAnIdTwiceFailsAndMarksNothing) {
    Seat({5});
    // Clears the mark left by seating player 5, so that the check below sees the refused call
    // alone.
    session.TestAndClearModified();
    EXPECT_FALSE(session.AddPlayer(5));
    EXPECT_FALSE(session.TestAndClearModified());
    EXPECT_EQ(session.GetPlayerCount(), 1);
}

// With no MaxPlayers rule the limit is six. The refusal has to come before anything is changed: no
// player is added, none is counted and the session is not marked.
TEST_F(GameSessionTest, TheSeventhPlayerIsRefusedWithoutAMaxPlayersRule) {
    Seat({1, 2, 3, 4, 5, 6});
    session.TestAndClearModified();
    try {
        session.AddPlayer(7);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Maximum number of players reached");
    }
    EXPECT_EQ(session.GetPlayerCount(), 6);
    EXPECT_FALSE(session.HasPlayer(7));
    EXPECT_FALSE(session.TestAndClearModified());
    // Seating through this method obeys the same limit as AddPlayer and reports it by throwing.
    EXPECT_THROW(session.SetPlayerExists(7, true), Error);
}

TEST_F(GameSessionTest, ARuleBelowTheCountOnlyStopsFurtherPlayers) {
    Seat({1, 2, 3});
    // Writes the raw rule, which may lie below the number of seated players. SetMaxPlayers would
    // raise the value to 3 instead.
    session.SetRuleInteger("MaxPlayers", 2);
    EXPECT_THROW(session.AddPlayer(4), Error);
    EXPECT_EQ(session.GetPlayerCount(), 3);
    EXPECT_TRUE(session.RemovePlayer(3));
    // After the removal two players remain, which is exactly the limit, so there is still no free
    // seat.
    EXPECT_THROW(session.AddPlayer(4), Error);
}

// The credit is copied once, when the player is added. Player 1 was seated before the rule existed
// and stays at 0, and raising the rule to 250 does not touch player 2's 100.
TEST_F(GameSessionTest, ANewPlayerGetsTheInitialCreditOfTheMomentItIsAdded) {
    Seat({1});
    session.SetInitialCredit(100.0);
    Seat({2});
    session.SetInitialCredit(250.0);
    Seat({3});
    EXPECT_DOUBLE_EQ(session.GetPlayerCredit(1), 0.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerCredit(2), 100.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerCredit(3), 250.0);
}

TEST_F(GameSessionTest, PlayersAreHeldInAscendingIdOrder) {
    // 4000000000 does not fit a signed 32-bit integer. If ids were compared as signed it would
    // become negative and sort first.
    Seat({30, 10, 4000000000u, 20});
    EXPECT_EQ(Items(session.GetPlayerIDs()), (std::vector<TPlayerID>{10, 20, 30, 4000000000u}));
    EXPECT_EQ(session.GetPlayerIDAt(0), 10u);
    EXPECT_EQ(session.GetPlayerIDAt(3), 4000000000u);
    EXPECT_EQ(session.GetPlayerIDAt(4), 0u);
    // The largest unsigned index would be -1 if treated as signed. It must count as out of range
    // and give 0, the id that means nobody.
    EXPECT_EQ(session.GetPlayerIDAt(4294967295u), 0u);
    EXPECT_EQ(session.IndexOfPlayer(30), 2);
    EXPECT_EQ(session.IndexOfPlayer(31), -1);
    ASSERT_NE(session.GetPlayer(20), nullptr);
    EXPECT_EQ(session.GetPlayer(20)->GetPlayerID(), 20u);
    EXPECT_EQ(session.GetPlayer(21), nullptr);
}

TEST_F(GameSessionTest, RemovingAPlayerEndsEveryJointVentureWithIt) {
    Seat({1, 2, 3});
    // Partnerships are noted on the players themselves, so removing player 2 has to clean up the
    // records of 1 and 3. The link from 3 to 1 has nothing to do with player 2 and must survive.
    session.GetPlayer(1)->SetJointVenturePartner(2, true);
    session.GetPlayer(3)->SetJointVenturePartner(2, true);
    session.GetPlayer(3)->SetJointVenturePartner(1, true);
    EXPECT_FALSE(session.RemovePlayer(9));
    EXPECT_TRUE(session.RemovePlayer(2));
    EXPECT_FALSE(session.HasPlayer(2));
    EXPECT_FALSE(session.GetPlayer(1)->IsJointVenturePartner(2));
    EXPECT_FALSE(session.GetPlayer(3)->IsJointVenturePartner(2));
    EXPECT_TRUE(session.GetPlayer(3)->IsJointVenturePartner(1));
}

// Asking for a state that already holds is accepted quietly, both when adding and when removing,
// so the repeated calls neither throw nor change the count.
TEST_F(GameSessionTest, SetPlayerExistsAddsAndRemoves) {
    session.SetPlayerExists(4, true);
    EXPECT_TRUE(session.HasPlayer(4));
    session.SetPlayerExists(4, true);
    session.SetPlayerExists(4, false);
    session.SetPlayerExists(4, false);
    EXPECT_EQ(session.GetPlayerCount(), 0);
}

TEST_F(GameSessionTest, ActivePlayerIsTheFirstFlaggedOne) {
    Seat({1, 2, 3});
    session.SetActivePlayerID(2);
    EXPECT_EQ(session.GetActivePlayerID(), 2u);
    EXPECT_FALSE(session.GetPlayer(1)->IsActivePlayer());
    EXPECT_FALSE(session.GetPlayer(3)->IsActivePlayer());
    // Sets the flag on the player objects directly, which leaves 1, 2 and 3 all flagged. The
    // session searches in ascending id order, so it reports player 1 whatever was flagged first.
    session.GetPlayer(3)->SetActivePlayer(true);
    session.GetPlayer(1)->SetActivePlayer(true);
    EXPECT_EQ(session.GetActivePlayerID(), 1u);
    // Id 0 matches no seated player, so this clears the flag of all three.
    session.SetActivePlayerID(0);
    EXPECT_EQ(session.GetActivePlayerID(), 0u);
    for (TPlayerID id : {1u, 2u, 3u})
        EXPECT_FALSE(session.GetPlayer(id)->IsActivePlayer());
}

// ---------------------------------------------------------------------------------------------------
// Clients

class GameSessionClientTest : public GameSessionTest {
protected:
    // Client 7 holds players 1 and 3 and client 9 holds player 4. Player 2 is left without a
    // client, which is stored as client 0.
    void SetUp() override {
        Seat({1, 2, 3, 4});
        session.SetPlayerConnectedClient(1, 7);
        session.SetPlayerConnectedClient(3, 7);
        session.SetPlayerConnectedClient(4, 9);
    }
};

TEST_F(GameSessionClientTest, ClientsAreFoundThroughThePlayersTheyHold) {
    // The list has one entry per connected player and is not reduced to distinct clients, so
    // client 7 appears twice.
    EXPECT_EQ(Items(session.GetConnectedClientIDs()), (std::vector<TClientID>{7, 7, 9}));
    EXPECT_EQ(Items(session.GetConnectedPlayerIDs()), (std::vector<TPlayerID>{1, 3, 4}));
    EXPECT_EQ(Items(session.GetClientPlayerIDs(7)), (std::vector<TPlayerID>{1, 3}));
    // Client 0 can be asked for and yields the players nobody holds, although it never counts as a
    // connected client itself.
    EXPECT_EQ(Items(session.GetClientPlayerIDs(0)), (std::vector<TPlayerID>{2}));
    EXPECT_TRUE(Items(session.GetClientPlayerIDs(8)).empty());
    EXPECT_TRUE(session.IsClientConnected(7));
    EXPECT_FALSE(session.IsClientConnected(8));
    EXPECT_FALSE(session.IsClientConnected(0)); // although player 2 is held by no client
}

TEST_F(GameSessionClientTest, DisconnectingReleasesOnlyThatClientsPlayers) {
    // With true as the second argument the client's players stay assigned to it. Neither this call
    // nor the one for client 0 may change the list below.
    session.DisconnectClient(7, true);
    session.DisconnectClient(0, false);
    EXPECT_EQ(Items(session.GetConnectedPlayerIDs()), (std::vector<TPlayerID>{1, 3, 4}));
    session.DisconnectClient(7, false);
    EXPECT_EQ(session.GetPlayerConnectedClient(1), 0u);
    EXPECT_EQ(session.GetPlayerConnectedClient(3), 0u);
    EXPECT_EQ(session.GetPlayerConnectedClient(4), 9u);
}

TEST_F(GameSessionClientTest, KeepingThePlayersDoesNotWaitForTheLock) {
    // Holds the session's lock on this thread while another thread disconnects the client. If that
    // path took the lock, the call could not return until the unlock below.
    std::unique_lock held(session.Lock());
    auto call = std::async(std::launch::async, [this] { session.DisconnectClient(7, true); });
    // The outcome is stored and the lock released before get() is called. Checking it while still
    // holding the lock would leave a blocked call waiting for this thread, and the test would hang
    // instead of failing.
    const bool returned = call.wait_for(kBoundedWait) == std::future_status::ready;
    held.unlock();
    call.get();
    EXPECT_TRUE(returned);
}

// ---------------------------------------------------------------------------------------------------
// Map and start

TEST_F(GameSessionTest, TheSessionHoldsAUsageReferenceOnItsMap) {
    TGameMap first;
    first.SetName("Hills");
    TGameMap second;
    session.SetMap(&first);
    EXPECT_EQ(first.GetUsageCount(), 1);
    EXPECT_EQ(session.GetMapName(), "Hills");
    // Changing maps has to return the old reference and take the new one. Doing half of it would
    // show as a count of 1 on the first map or 0 on the second.
    session.SetMap(&second);
    EXPECT_EQ(first.GetUsageCount(), 0);
    EXPECT_EQ(second.GetUsageCount(), 1);
    session.TestAndClearModified();
    session.SetMap(nullptr);
    EXPECT_TRUE(session.TestAndClearModified());
    EXPECT_EQ(second.GetUsageCount(), 0);
    EXPECT_EQ(session.GetMapName(), "");
    {
        // A session that still has its map when it is destroyed returns the reference in its
        // destructor, which the count after the block confirms.
        TGameSession other(8);
        other.SetMap(&first);
        EXPECT_EQ(first.GetUsageCount(), 1);
    }
    EXPECT_EQ(first.GetUsageCount(), 0);
}

// Each condition is broken in turn while the others hold: first no map, then a game already
// running, then a single player.
TEST_F(GameSessionTest, CanStartNeedsAMapTwoPlayersAndNoRunningGame) {
    TGameMap map;
    EXPECT_FALSE(session.CanStart());
    Seat({1, 2});
    EXPECT_FALSE(session.CanStart()); // no map
    session.SetMap(&map);
    EXPECT_TRUE(session.CanStart());
    session.SetRunning(true);
    EXPECT_FALSE(session.CanStart());
    session.SetRunning(false);
    session.RemovePlayer(2);
    EXPECT_FALSE(session.CanStart());
    // Detaches the local map before it goes out of scope, since the fixture's session lives
    // longer.
    session.SetMap(nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Rules

TEST_F(GameSessionTest, MaxPlayersDefaultsToSixAndNeverDropsBelowTheSeatedPlayers) {
    EXPECT_EQ(session.GetMaxPlayers(), 6);
    Seat({1, 2, 3, 4});
    // A request for 2 with four players seated is raised to 4, and the raised value is what gets
    // stored in the rule. A later request for 5 is above the count and is taken as it is.
    session.SetMaxPlayers(2);
    EXPECT_EQ(session.GetMaxPlayers(), 4);
    EXPECT_EQ(session.GetRuleInteger("MaxPlayers"), 4);
    session.SetMaxPlayers(5);
    EXPECT_EQ(session.GetMaxPlayers(), 5);
}

TEST_F(GameSessionTest, DefaultsApplyOnlyToMissingRules) {
    // The default depends on whether the rule exists, not on whether it has a value. The
    // placeholder X therefore reads as 0, empty text or an empty list, while the missing Y gives
    // the default.
    session.Rules().SetSessionExists(7, "X", true); // a placeholder without a value
    EXPECT_EQ(session.GetRuleIntegerDef("X", 5), 0);
    EXPECT_EQ(session.GetRuleIntegerDef("Y", 5), 5);
    EXPECT_TRUE(session.GetRuleBooleanDef("Y", true));
    EXPECT_DOUBLE_EQ(session.GetRuleDoubleDef("Y", 2.5), 2.5);
    EXPECT_EQ(session.GetRuleStringDef("Y", "d"), "d");
    EXPECT_EQ(session.GetRuleStringDef("X", "d"), "");
    EXPECT_EQ(session.GetRuleIntegerArrayDef("Y", {1, 2}), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(session.GetRuleDoubleArrayDef("Y", {0.5}), (std::vector<double>{0.5}));
    EXPECT_EQ(session.GetRuleBooleanArrayDef("Y", {true}), (std::vector<bool>{true}));
    EXPECT_TRUE(session.GetRuleIntegerArrayDef("X", {1, 2}).empty());
    EXPECT_TRUE(session.HasRule("X"));
}

TEST_F(GameSessionTest, RuleKindsAndTexts) {
    session.SetRuleBoolean("Flag", false);
    session.SetRuleInteger("Count", 6);
    EXPECT_TRUE(session.IsRuleTextSet("Flag")); // "false" is a text
    EXPECT_FALSE(session.IsRuleTextSet("Missing"));
    // A missing rule also reports a type, the same one a boolean rule has, so the type cannot tell
    // whether a rule exists. HasRule has to be asked for that.
    EXPECT_EQ(session.GetRuleType("Missing"), vkBoolean);
    EXPECT_FALSE(session.HasRule("Missing"));
    // A rule keeps the kind it was written with but can be read as another: the integer 6 reads as
    // 6.0 and as the text "6".
    EXPECT_DOUBLE_EQ(session.GetRuleDouble("Count"), 6.0);
    EXPECT_EQ(session.GetRuleType("Count"), vkInteger);
    EXPECT_EQ(session.GetRuleString("Count"), "6");
    EXPECT_FALSE(session.GetRuleBoolean("Missing"));
    EXPECT_TRUE(session.GetRuleIntegerArray("Missing").empty());
}

TEST_F(GameSessionTest, RuleNamesMatchWithoutCaseAndAreListedInLowerCase) {
    session.SetRuleInteger("MaxPlayers", 3);
    session.SetRuleString("Alpha", "a");
    EXPECT_TRUE(session.HasRule("maxplayers"));
    EXPECT_TRUE(session.HasRule("MAXPLAYERS"));
    EXPECT_EQ(session.GetRuleInteger("mAxPlAyErS"), 3);
    // The original spelling is not kept. Names come back in lower case and sorted, although
    // "Alpha" was set last.
    EXPECT_EQ(Items(session.GetRuleNames()), (std::vector<std::string>{"alpha", "maxplayers"}));
}

TEST_F(GameSessionTest, RulesOfAnotherSessionAreNotSeen) {
    session.Rules().SetSessionInteger(8, "Shared", 1);
    // Player 7 has the same number as this session. Player values and session values must be kept
    // apart even when the ids are equal.
    session.Rules().SetPlayerInteger(7, "Shared", 2);
    EXPECT_FALSE(session.HasRule("Shared"));
    EXPECT_TRUE(Items(session.GetRuleNames()).empty());
}

TEST_F(GameSessionTest, ModifiedRuleNamesFollowTheClock) {
    session.SetRuleInteger("A", 1);
    // Moves the clock on by one hour, so the two rules get different modification times.
    now += 1.0 / 24;
    session.SetRuleInteger("B", 2);
    // The limit is inclusive: B was written exactly at now and is listed, while A is an hour older
    // and left out.
    EXPECT_EQ(Items(session.GetModifiedRuleNames(now)), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(Items(session.GetModifiedRuleNames(now + 1.0)).empty());
}

TEST_F(GameSessionTest, RulesRoundTripThroughJsonAndBadTextChangesNothing) {
    session.SetRuleInteger("MaxPlayers", 4);
    session.SetRuleDoubleArray("RaceBonus", {10.0, 5.5});
    const std::string json = session.GetRulesJSON();

    TGameSession copy(9);
    copy.SetRuleString("Kept", "k");
    // Loading merges the text into the existing rules. Names it contains are set, and "Kept",
    // which it does not mention, stays.
    copy.SetRulesJSON(json);
    EXPECT_EQ(copy.GetMaxPlayers(), 4);
    EXPECT_EQ(copy.GetRuleDoubleArray("RaceBonus"), (std::vector<double>{10.0, 5.5}));
    EXPECT_EQ(copy.GetRuleString("Kept"), "k");
    const std::string before = copy.GetRulesJSON();
    // The first two are not complete JSON. The other two are valid JSON but no object, so they
    // hold no named rules and must be turned away just the same.
    for (const char* bad : {"", "{", "[1]", "7"}) {
        copy.SetRulesJSON(bad);
        // Comparing the complete rule text catches a partial change that single lookups could
        // miss.
        EXPECT_EQ(copy.GetRulesJSON(), before) << bad;
    }
}

// Records which generic rule operations the typed ones go through.
class TRuleSpySession : public TGameSession {
public:
    using TGameSession::TGameSession;

    // Like the other overrides here, it logs the call and then passes it on, so the session
    // behaves as usual while being watched.
    void SetRuleDouble(std::string_view name, double value) override {
        Calls.push_back("SetRuleDouble " + std::string(name));
        TGameSession::SetRuleDouble(name, value);
    }
    double GetRuleDouble(std::string_view name) override {
        Calls.push_back("GetRuleDouble " + std::string(name));
        return TGameSession::GetRuleDouble(name);
    }
    int32_t GetRuleIntegerDef(std::string_view name, int32_t defaultValue) override {
        Calls.push_back("GetRuleIntegerDef " + std::string(name));
        return TGameSession::GetRuleIntegerDef(name, defaultValue);
    }
    void SetRuleInteger(std::string_view name, int32_t value) override {
        Calls.push_back("SetRuleInteger " + std::string(name));
        TGameSession::SetRuleInteger(name, value);
    }
    std::string GetRuleString(std::string_view name) override {
        Calls.push_back("GetRuleString " + std::string(name));
        return TGameSession::GetRuleString(name);
    }

    // Calls in the order they happened, each as the method name and the rule name.
    std::vector<std::string> Calls;
};

TEST(GameSessionRuleDispatchTest, TypedRulesGoThroughTheVirtualGenericOperations) {
    TRuleSpySession session(1);
    session.SetInitialCredit(5.0);
    session.GetInitialCredit();
    session.SetTownConnectionBonus(2.0);
    session.GetTownConnectionBonus();
    session.SetMaxPlayers(3);
    session.GetMaxPlayers();
    // Whether a text is set is decided by reading the rule as a string, which accounts for the
    // GetRuleString entry.
    session.IsRuleTextSet("Y");
    // Adding a player reads two rules: the limit first, then the initial credit. These are the
    // last two entries expected, and reversing them would fail the test.
    session.AddPlayer(1);
    EXPECT_EQ(session.Calls, (std::vector<std::string>{
                                 "SetRuleDouble InitialCredit",
                                 "GetRuleDouble InitialCredit",
                                 "SetRuleDouble TownConnectionBonus",
                                 "GetRuleDouble TownConnectionBonus",
                                 "SetRuleInteger MaxPlayers",
                                 "GetRuleIntegerDef MaxPlayers",
                                 "GetRuleString Y",
                                 "GetRuleIntegerDef MaxPlayers",
                                 "GetRuleDouble InitialCredit",
                             }));
}

// ---------------------------------------------------------------------------------------------------
// Player state

TEST_F(GameSessionTest, AnIdThatIsNotSeatedReadsAsEmptyAndIsNotWritten) {
    const TPlayerID absent = 42;
    // None of these writes may create a player as a side effect, which the count after them
    // checks.
    session.SetPlayerName(absent, "Ghost");
    session.SetPlayerCredit(absent, 10.0);
    session.SetPlayerColor1(absent, 5);
    session.SetPlayerBuildingAllowance(absent, 3.0);
    session.SetPlayerStartTerminal(absent, TTerminal(tn23, 4));
    session.SetPlayerConnectedClient(absent, 3);
    session.SetCanPlayerBuild(absent, true);
    EXPECT_FALSE(session.HasPlayer(absent));
    EXPECT_EQ(session.GetPlayerCount(), 0);

    EXPECT_EQ(session.GetPlayerName(absent), "");
    // A missing player's colours do not read as 0, unlike its other numbers. Callers can tell this
    // value from a colour of 0.
    EXPECT_EQ(session.GetPlayerColor1(absent), 536870911u);
    EXPECT_EQ(session.GetPlayerColor2(absent), 536870911u);
    EXPECT_DOUBLE_EQ(session.GetPlayerCredit(absent), 0.0);
    EXPECT_EQ(session.GetPlayerConnectedClient(absent), 0u);
    EXPECT_EQ(session.GetPlayerFlags(absent), 0u);
    EXPECT_FALSE(session.IsPlayerTurnStarted(absent));
    EXPECT_FALSE(session.IsPlayerTurnFinished(absent));
    EXPECT_DOUBLE_EQ(session.GetPlayerActivationTime(absent), 0.0);
    EXPECT_TRUE(session.HasPlayerFailed(absent)); // unlike the count
    EXPECT_EQ(session.GetPlayerFailureCount(absent), 0u);
    EXPECT_DOUBLE_EQ(session.GetPlayerBuildingAllowance(absent), 0.0);
    EXPECT_FALSE(session.IsPlayerModified(absent));
    EXPECT_EQ(session.GetPlayerStartTerminal(absent), TTerminal());
    EXPECT_EQ(session.GetPlayerEndTerminal(absent), TTerminal());
    EXPECT_EQ(session.GetPlayerPreviousEndTerminal(absent), TTerminal());
    EXPECT_FALSE(session.CanPlayerRollDice(absent));
    EXPECT_FALSE(session.CanPlayerBuild(absent));
    EXPECT_FALSE(session.CanPlayerEndTurn(absent));
    EXPECT_FALSE(session.CanPlayerChooseTerminal(absent));
}

TEST_F(GameSessionTest, SeatedPlayersAreReadAndWrittenThroughTheSession) {
    Seat({3});
    session.SetPlayerName(3, "Ann");
    session.SetPlayerColor1(3, 0x0000FF);
    session.SetPlayerColor2(3, 0x00FF00);
    session.SetPlayerCredit(3, 12.5);
    session.SetPlayerBuildingAllowance(3, 4.0);
    session.SetPlayerFailed(3, true);
    // Repeated on purpose: each call with true adds one to the failure count, so two calls make
    // the count 2.
    session.SetPlayerFailed(3, true);
    session.SetPlayerTurnStarted(3, true);
    session.SetPlayerStartTerminal(3, TTerminal(tn23, 4));
    session.SetPlayerEndTerminal(3, TTerminal(tn45, 9));
    session.SetPlayerPreviousEndTerminal(3, TTerminal(tn11, 2));
    const TDateTime activated = EncodeDateTime(2024, 1, 1, 9);
    session.SetPlayerActivationTime(3, activated);

    EXPECT_EQ(session.GetPlayerName(3), "Ann");
    EXPECT_EQ(session.GetPlayerColor1(3), 0x0000FFu);
    EXPECT_EQ(session.GetPlayerColor2(3), 0x00FF00u);
    EXPECT_DOUBLE_EQ(session.GetPlayerCredit(3), 12.5);
    EXPECT_DOUBLE_EQ(session.GetPlayerBuildingAllowance(3), 4.0);
    EXPECT_TRUE(session.HasPlayerFailed(3));
    EXPECT_EQ(session.GetPlayerFailureCount(3), 2u);
    EXPECT_TRUE(session.IsPlayerTurnStarted(3));
    EXPECT_FALSE(session.IsPlayerTurnFinished(3));
    EXPECT_EQ(session.GetPlayerFlags(3) & TGamePlayer::FlagTurnStarted, TGamePlayer::FlagTurnStarted);
    EXPECT_EQ(session.GetPlayerStartTerminal(3), TTerminal(tn23, 4));
    EXPECT_EQ(session.GetPlayerEndTerminal(3), TTerminal(tn45, 9));
    EXPECT_EQ(session.GetPlayerPreviousEndTerminal(3), TTerminal(tn11, 2));
    EXPECT_NEAR(session.GetPlayerActivationTime(3), activated, 1.0 / kMillisecondsPerDay);
    EXPECT_TRUE(session.IsPlayerModified(3));
    session.SetPlayerModified(3, false);
    EXPECT_FALSE(session.IsPlayerModified(3));
    // Replaces the whole flag word, so the turn-started bit set earlier goes with it.
    session.SetPlayerFlags(3, 0);
    EXPECT_FALSE(session.IsPlayerTurnStarted(3));
    // Permissions of a plain player: it may roll without dice, build with allowance, always end its turn.
    EXPECT_TRUE(session.CanPlayerRollDice(3));
    EXPECT_TRUE(session.CanPlayerBuild(3));
    EXPECT_TRUE(session.CanPlayerEndTurn(3));
    EXPECT_FALSE(session.CanPlayerChooseTerminal(3));
}

class GameSessionOwnerTest : public GameSessionTest {
protected:
    // The two players start with different amounts, 10 and 30, so an equal split of a change can
    // be told apart from an equal split of the total.
    void SetUp() override {
        Seat({3, 5});
        session.SetPlayerCredit(3, 10.0);
        session.SetPlayerCredit(5, 30.0);
        session.SetPlayerBuildingAllowance(3, 10.0);
        session.SetPlayerBuildingAllowance(5, 30.0);
    }
};

TEST_F(GameSessionOwnerTest, AJointVentureSharesEveryChangeEqually) {
    const TPlayer venture(3, 5);
    EXPECT_DOUBLE_EQ(session.GetOwnerCredit(venture), 40.0);
    // The change is shared, not the total: going from 40 to 60 adds 10 to each, giving 20 and 40.
    // Dividing the total would give 30 and 30.
    session.SetOwnerCredit(venture, 60.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerCredit(3), 20.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerCredit(5), 40.0);

    EXPECT_DOUBLE_EQ(session.GetOwnerBuildingAllowance(venture), 40.0);
    // The same sharing works downwards. From 40 to 20 is -20, so each loses 10 and player 3 ends
    // at 0.
    session.SetOwnerBuildingAllowance(venture, 20.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerBuildingAllowance(3), 0.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerBuildingAllowance(5), 20.0);
}

TEST_F(GameSessionOwnerTest, ASingleOwnerIsThePlayer) {
    // Naming the same player twice makes no venture. Treating it as one would count the 10 twice
    // and report 20.
    const TPlayer single(3, 3);
    EXPECT_DOUBLE_EQ(session.GetOwnerCredit(single), 10.0);
    EXPECT_DOUBLE_EQ(session.GetOwnerBuildingAllowance(single), 10.0);
    session.SetOwnerCredit(single, 7.0);
    session.SetOwnerBuildingAllowance(single, 8.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerCredit(3), 7.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerBuildingAllowance(3), 8.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerCredit(5), 30.0);
}

TEST_F(GameSessionOwnerTest, AMissingPlayerContributesNothing) {
    EXPECT_DOUBLE_EQ(session.GetOwnerCredit(TPlayer(3, 9)), 10.0);
    // The two sides are not alike: when the first player is missing the whole owner reads as 0,
    // even though player 5 is seated with 30. A missing partner merely leaves out its own share.
    EXPECT_DOUBLE_EQ(session.GetOwnerCredit(TPlayer(9, 5)), 0.0);
    EXPECT_DOUBLE_EQ(session.GetOwnerCredit(TPlayer()), 0.0);
    EXPECT_DOUBLE_EQ(session.GetOwnerBuildingAllowance(TPlayer(3, 9)), 10.0);
    EXPECT_DOUBLE_EQ(session.GetOwnerBuildingAllowance(TPlayer()), 0.0);
}

TEST_F(GameSessionOwnerTest, AVentureWhosePartnerIsNotSeatedIsPlayerAAlone) {
    // Splitting the change would credit half of it to nobody.
    session.SetOwnerCredit(TPlayer(3, 9), 50.0);
    // Player 3 takes the full change of 40, from 10 to 50. With half of it the player would have
    // 30, and reading the owner back would no longer give the amount just set.
    EXPECT_DOUBLE_EQ(session.GetPlayerCredit(3), 50.0);
    EXPECT_DOUBLE_EQ(session.GetOwnerCredit(TPlayer(3, 9)), 50.0);
    session.SetOwnerBuildingAllowance(TPlayer(3, 9), 6.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerBuildingAllowance(3), 6.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerCredit(5), 30.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerBuildingAllowance(5), 30.0);
}

// An owner naming no player has no one to receive the amount, so the write is dropped and neither
// seated player changes.
TEST_F(GameSessionOwnerTest, AnEmptyOwnerIsNeverWritten) {
    session.SetOwnerCredit(TPlayer(), 99.0);
    session.SetOwnerBuildingAllowance(TPlayer(), 99.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerCredit(3), 10.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerCredit(5), 30.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerBuildingAllowance(3), 10.0);
    EXPECT_DOUBLE_EQ(session.GetPlayerBuildingAllowance(5), 30.0);
}

// Records the per-player writes the owner operations make.
class TCreditSpySession : public TGameSession {
public:
    using TGameSession::TGameSession;

    // Logs the value about to be written and then lets the base class store it, since the next
    // owner operation reads the stored amounts.
    void SetPlayerCredit(TPlayerID playerID, double value) override {
        Writes.push_back({playerID, value});
        TGameSession::SetPlayerCredit(playerID, value);
    }
    void SetPlayerBuildingAllowance(TPlayerID playerID, double value) override {
        Writes.push_back({playerID, value});
        TGameSession::SetPlayerBuildingAllowance(playerID, value);
    }

    // Holds credit and allowance writes in one list, so they are told apart by their order alone.
    std::vector<std::pair<TPlayerID, double>> Writes;
};

TEST(GameSessionOwnerDispatchTest, OwnerAmountsAreWrittenThroughTheVirtualPlayerSetters) {
    TCreditSpySession session(1);
    session.AddPlayer(3);
    session.AddPlayer(5);
    // Both players start with nothing, so a total of 8 is a change of 8 and each is written 4. The
    // allowance of 2 then gives 1 each, the first player of the pair always being written before
    // the second.
    session.SetOwnerCredit(TPlayer(3, 5), 8.0);
    session.SetOwnerBuildingAllowance(TPlayer(3, 5), 2.0);
    EXPECT_EQ(session.Writes,
              (std::vector<std::pair<TPlayerID, double>>{{3, 4.0}, {5, 4.0}, {3, 1.0}, {5, 1.0}}));
}

// ---------------------------------------------------------------------------------------------------
// Use references

TEST_F(GameSessionTest, WaitingOnAnUnusedSessionReturnsAtOnce) {
    // The session has never been in use, so there is nothing whose end could wake a waiter. The
    // second wait checks the same after a count that went up and came back to zero.
    session.WaitUntilUnused();
    session.BeginUse();
    session.EndUse();
    session.WaitUntilUnused();
    EXPECT_EQ(session.GetUseCount(), 0);
}

TEST_F(GameSessionTest, WaitingEndsWhenTheLastOfSeveralHoldersLetsGo) {
    constexpr int kHolders = 3;
    // One promise per holder lets the test decide when each thread gives its reference back.
    std::vector<std::promise<void>> release(kHolders);
    std::vector<std::thread> holders;
    // The lambda is mutable because releasing changes the captured reference. Moving it into the
    // thread hands over the count without taking another.
    for (int i = 0; i < kHolders; ++i) {
        // The reference is taken here, as the model root would, and handed to the thread.
        holders.emplace_back(
            [reference = TSessionUseReference(&session), done = release[i].get_future()]() mutable {
                done.wait();
                reference.Release();
            });
    }
    // This can be checked straight away because the references were taken on this thread. Had each
    // thread taken its own, the count would depend on how far they had run.
    EXPECT_EQ(session.GetUseCount(), kHolders);

    auto waiter = std::async(std::launch::async, [this] { session.WaitUntilUnused(); });
    for (int i = 0; i < kHolders - 1; ++i) {
        release[i].set_value();
        // Joining guarantees that the release is done before the count is read below.
        holders[i].join();
    }
    EXPECT_EQ(session.GetUseCount(), 1);
    // Looks without waiting. One reference is still held, so the waiter cannot have finished,
    // however the threads were scheduled.
    EXPECT_NE(waiter.wait_for(0s), std::future_status::ready);

    release[kHolders - 1].set_value();
    holders[kHolders - 1].join();
    EXPECT_EQ(waiter.wait_for(kBoundedWait), std::future_status::ready);
    EXPECT_EQ(session.GetUseCount(), 0);
}

TEST_F(GameSessionTest, AUseReferenceIsReturnedExactlyOnce) {
    {
        TSessionUseReference first(&session);
        EXPECT_EQ(session.GetUseCount(), 1);
        // A move passes the single use on: the count stays at 1 and the source becomes empty, so
        // its destructor returns nothing.
        TSessionUseReference moved(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(moved->GetSessionID(), 7u);
        EXPECT_EQ(session.GetUseCount(), 1);
        TSessionUseReference assigned;
        assigned = std::move(moved);
        EXPECT_EQ(session.GetUseCount(), 1);
        session.BeginUse();
        // Takes over the use begun by the line before instead of starting another. With the
        // reference held by assigned that makes 2; counting again would make 3.
        TSessionUseReference adopted = TSessionUseReference::Adopt(&session);
        EXPECT_EQ(session.GetUseCount(), 2);
        assigned.Release();
        // The second release finds the reference already empty and does nothing. Otherwise it
        // would give back the use that adopted still holds.
        assigned.Release();
        EXPECT_EQ(session.GetUseCount(), 1);
    }
    // The adopted reference was not released by hand, so its destructor at the end of the block
    // brought the count down to 0.
    EXPECT_EQ(session.GetUseCount(), 0);
    TSessionUseReference none(nullptr);
    EXPECT_FALSE(none);
}

TEST_F(GameSessionTest, AUseReferenceIsReturnedWhenTheWorkFails) {
    try {
        // The exception leaves the block before any explicit release, so the destructor run during
        // unwinding has to return the use. Otherwise a later WaitUntilUnused would never end.
        TSessionUseReference reference(&session);
        throw Error("failed");
    } catch (const Error&) {
    }
    EXPECT_EQ(session.GetUseCount(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Route searches are the rules engine's

TEST_F(GameSessionTest, RouteSearchesAreAbstractHere) {
    const TTerminal a(tn11, 1);
    const TTerminal b(tn12, 2);
    const TPlayer owner(1);
    const TTrackSegment start(1, tdLeftOutbound, tlGround);
    // No map, track or player is set up, because the calls are expected to fail before the
    // arguments matter.
    const std::vector<std::function<void()>> searches{
        [&] { session.FindTerminalRoute(a, b); },
        [&] { session.GetTerminalRouteFirstSegment(a, b, 0); },
        [&] { session.FindOwnerRoute(owner, 1, 2); },
        [&] { session.GetOwnerRouteFirstSegment(owner, 1, 2, 0); },
        [&] { session.FindPlayerRoute(owner, a, b); },
        [&] { session.GetPlayerRouteFirstSegment(owner, 1, 2, 0); },
        [&] { session.GetPlayerRouteCost(owner, a, b); },
        [&] { session.GetOwnerRouteTiles(owner, 1, 3); },
        [&] { session.GetOwnerRouteTilesUnbounded(owner, 1, 3); },
        [&] { session.FindOwnerPath(owner, start, 3); },
        [&] { session.FindOwnerPathUnbounded(owner, start, 3); },
    };
    for (size_t i = 0; i < searches.size(); ++i) {
        // Each search has its own try block, so one that does not throw is reported by its index
        // and the rest are still checked.
        try {
            searches[i]();
            // Records the failure without leaving the test, unlike FAIL, which would return at
            // once and skip the remaining searches.
            ADD_FAILURE() << "search " << i << " did not throw";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "Abstract method called") << i;
        }
    }
}

} // namespace
} // namespace tolvane
