// Sessions, players, colours, the start delay, client options, option setters, aliases and tile format.

#include "ServerFixture.h"

#include "base/DateTime.h"
#include "base/Error.h"
#include "base/tests/support/TimeZone.h"

#include <atomic>
#include <set>
#include <thread>

namespace tolvane {
namespace {

using testing::DefaultMapFile;
using testing::TTempFolder;
using testing::TTestServer;

// Drives a real server object through its public calls against a temporary folder, a scripted
// random source and a clock the tests move by hand. SetUp writes the map and hands the folder to
// the server before a test body runs, so tests can name "Testland" at once. GoogleTest builds a
// new fixture for each test, so session and player ids start again at 1 and nothing carries over.
// The usual path is to create a session, seat players, connect clients or set options, then read
// the result back through the server.
class ServerSessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The map file has to be in the folder before Initialize is given that folder; tests that
        // start a session choose this map by name.
        testing::WriteTestMap(folder_.File("map.db"));
        server_.Initialize(folder_.Path());
    }

    // Moves the server's clock by seconds.
    void Advance(double seconds) { now_ += seconds / 86400.0; }

    TTempFolder folder_;
    // TDateTime counts in days, which is why Advance divides by 86400. The start is a fixed date,
    // so results do not depend on when the tests run.
    TDateTime now_ = EncodeDateTime(2026, 3, 9, 12, 0, 0);
    TScriptedRandom random_{{7, 300, 11, 5000, 42, 99, 123456, 3}};
    // Declared last on purpose: the server holds a pointer to random_ and a callback reading now_,
    // so both must be built before it and destroyed after it. The callback reads now_ afresh at
    // each call, so Advance takes effect without telling the server.
    TTestServer server_{DefaultMapFile(), &random_, [this] { return now_; }};
};

TEST_F(ServerSessionsTest, SessionIdsCountUpAndFollowExplicitIds) {
    EXPECT_EQ(server_.NewSession(), 1u);
    EXPECT_EQ(server_.NewSession(), 2u);
    server_.SetSessionExists(12, true);
    EXPECT_EQ(server_.GetLastSessionID(), 12u);
    // Creating a session under a lower id must not pull the counter back. With 12 the highest id
    // so far, adding 5 leaves it at 12 and the next new session gets 13, so ids in use are not
    // handed out again.
    server_.SetSessionExists(5, true);
    EXPECT_EQ(server_.GetLastSessionID(), 12u);
    EXPECT_TRUE(server_.HasSession(5));
    EXPECT_EQ(server_.NewSession(), 13u);
}

TEST_F(ServerSessionsTest, ANewSessionCarriesEverySessionDefault) {
    const TSessionID sessionID = server_.NewSession();
    EXPECT_GE(server_.GetSessionRuleNames(sessionID).TakeRest().size(), 78u);
    EXPECT_DOUBLE_EQ(server_.GetSessionRuleDouble(sessionID, "InitialCredit"), 20.0);
    EXPECT_EQ(server_.GetSessionRuleString(sessionID, "RaceBonus3"), "16;9;5");
    EXPECT_EQ(server_.GetSessionRuleInteger(sessionID, "MaxPlayers"), 6);
}

TEST_F(ServerSessionsTest, EverySessionDefaultBecomesARuleAlsoUnderAGivenId) {
    std::vector<std::pair<std::string, std::string>> defaults;
    {
        // The defaults are read directly from the store, so the model lock is held for the loop.
        // Names and values are copied out, and the inner scope ends the lock before the server's
        // own methods are called below.
        std::lock_guard lock(server_.ModelLockForTest());
        for (const std::string& name : server_.GetDefaultOptions().GetSessionNames(0))
            defaults.emplace_back(name, server_.GetDefaultOptions().GetSessionString(0, name));
    }
    // Stops the test if the list is short or empty; otherwise the loops below would pass while
    // checking little or nothing.
    ASSERT_EQ(defaults.size(), 78u);
    server_.SetSessionExists(12, true);
    // Covers both ways a session comes into being: by explicit id 12 and by NewSession, which
    // returns 13 here because 12 already exists.
    for (const TSessionID sessionID : {server_.NewSession(), TSessionID{12}}) {
        // Also the rules the engine watches from the session's creation on (operating costs, prebuilt
        // track), before any map is chosen.
        for (const auto& [name, value] : defaults) {
            EXPECT_TRUE(server_.HasSessionRule(sessionID, name)) << sessionID << " " << name;
            EXPECT_EQ(server_.GetSessionRuleString(sessionID, name), value) << sessionID << " " << name;
        }
    }
}

TEST_F(ServerSessionsTest, PlayersGetIdsOptionsAndDistinctColours) {
    const TSessionID sessionID = server_.NewSession();
    // A set drops duplicates, so a size of 4 after four players proves that no two share a colour.
    std::set<uint32_t> colours;
    for (TPlayerID expected = 1; expected <= 4; ++expected) {
        EXPECT_EQ(server_.AddPlayer(sessionID), expected);
        colours.insert(server_.GetPlayerColor1(sessionID, expected));
        EXPECT_EQ(server_.GetPlayerOptionNames(sessionID, expected).TakeRest().size(), 5u);
        EXPECT_DOUBLE_EQ(
            server_.GetPlayerOptionDouble(sessionID, expected, "VirtualOperatingCostForeignTracks"), 2.0);
    }
    EXPECT_EQ(colours.size(), 4u);
    for (uint32_t colour : colours)
        EXPECT_LE(colour, 0xFFFFFFu);
    // An unknown session seats nobody, but the id is used up.
    EXPECT_EQ(server_.AddPlayer(99), 5u);
    // The failed join above returned 5 without storing a player, and the next successful join gets
    // 6. A returned id is therefore no proof that the player was seated.
    EXPECT_FALSE(server_.HasPlayer(5));
    EXPECT_EQ(server_.AddPlayer(sessionID), 6u);
}

// Guards against picking a colour by drawing again until a free one turns up, which would use more
// random numbers as seats fill and shift later scripted values.
TEST_F(ServerSessionsTest, AJoiningPlayerDrawsOneColourHoweverManyAreSeated) {
    const TSessionID sessionID = server_.NewSession();
    std::vector<size_t> draws;
    for (int seat = 0; seat < 6; ++seat) {
        const size_t before = random_.Draws();
        server_.AddPlayer(sessionID);
        draws.push_back(random_.Draws() - before);
    }
    // Compares all six joins with the first, so the test fixes that the number of draws is
    // constant, not what that number is.
    EXPECT_EQ(draws, std::vector<size_t>(6, draws.front()));
}

TEST_F(ServerSessionsTest, ColourTexts) {
    const TSessionID sessionID = server_.NewSession();
    const TPlayerID playerID = server_.AddPlayer(sessionID);
    constexpr uint32_t kBefore = 0x123456;
    // One row per input text. A null Error means the setter must not throw; Expected is checked in
    // either case, so a throwing setter must also leave the old colour in place.
    struct TCase {
        const char* Text;
        uint32_t Expected; // kBefore: unchanged
        const char* Error;
    };
    // Colours keep red in the lowest byte: #FF8000 has red 255, green 128 and blue 0, giving 255 +
    // 128 * 256 = 33023. Malformed hex throws, while numbers outside 0 to 16777215 and unknown
    // names are ignored without an error.
    const TCase cases[] = {
        {"#FF8000", 33023, nullptr},
        {"#ff8000", 33023, nullptr},
        {"#FF80", kBefore, "invalid hex color \"#FF80"},
        {"#GGGGGG", kBefore, "invalid hex color \"#GGGGGG"},
        {"255", 255, nullptr},
        {"0", 0, nullptr},
        {"16777215", 0xFFFFFF, nullptr},
        {"Orange", 33023, nullptr},
        {"white smoke", 0xF5F5F5, nullptr},
        {"16777216", kBefore, nullptr},
        {"-1", kBefore, nullptr},
        {"nosuchcolour", kBefore, nullptr},
    };
    for (const TCase& c : cases) {
        for (const bool first : {true, false}) {
            SCOPED_TRACE(std::string(c.Text) + (first ? " colour 1" : " colour 2"));
            // Both colours are reset on each pass, so a value left by the previous row cannot pass
            // for the result of this one.
            server_.SetPlayerColor1(sessionID, playerID, kBefore);
            server_.SetPlayerColor2(sessionID, playerID, kBefore);
            std::string error;
            try {
                if (first)
                    server_.SetPlayerColor1Text(sessionID, playerID, c.Text);
                else
                    server_.SetPlayerColor2Text(sessionID, playerID, c.Text);
            } catch (const Error& e) {
                error = e.what();
            }
            // The text stays empty when nothing was thrown, so this one comparison catches a
            // missing error, an unexpected one and a wrong message.
            EXPECT_EQ(error, c.Error ? c.Error : "");
            EXPECT_EQ(first ? server_.GetPlayerColor1(sessionID, playerID)
                            : server_.GetPlayerColor2(sessionID, playerID),
                      c.Expected);
        }
    }
    // The way back from number to text: the low byte is written first as red, in upper-case hex
    // digits, so 33023 becomes #FF8000 again.
    server_.SetPlayerColor1(sessionID, playerID, 33023);
    EXPECT_EQ(server_.GetPlayerColor1Text(sessionID, playerID), "#FF8000");
    server_.SetPlayerColor2(sessionID, playerID, 0xF5F5F5);
    EXPECT_EQ(server_.GetPlayerColor2Text(sessionID, playerID), "#F5F5F5");
}

TEST_F(ServerSessionsTest, AnEmptyColourTextDrawsAFullySaturatedColour) {
    const TSessionID sessionID = server_.NewSession();
    const TPlayerID playerID = server_.AddPlayer(sessionID);
    server_.SetPlayerColor1(sessionID, playerID, 0x123456);
    server_.SetPlayerColor1Text(sessionID, playerID, "");
    const uint32_t colour = server_.GetPlayerColor1(sessionID, playerID);
    EXPECT_NE(colour, 0x123456u);
    // The top channel is shifted without a mask, so stray bits above the 24 colour bits would show
    // up as an oversized channel.
    const uint32_t channels[] = {colour & 0xFF, (colour >> 8) & 0xFF, colour >> 16};
    // Lightness 96 or 128 at full saturation: the strongest channel is far above the weakest.
    EXPECT_GE(*std::max_element(std::begin(channels), std::end(channels)), 190u);
    // On a scale of 0 to 255, full saturation at lightness 96 spans about 0 to 192, and at 128
    // about 1 to 255. The limits 190 and 2 leave a little room for rounding.
    EXPECT_LE(*std::min_element(std::begin(channels), std::end(channels)), 2u);
}

TEST_F(ServerSessionsTest, StartDelayWaitsForMissingClients) {
    const TSessionID sessionID = server_.NewSession();
    server_.SetSessionMap(sessionID, "Testland");
    const TPlayerID connected = server_.AddPlayer(sessionID);
    server_.AddPlayer(sessionID); // no client
    ASSERT_TRUE(server_.ConnectPlayer(sessionID, connected, 21));
    server_.SetSessionRuleDouble(sessionID, "StartDelay", 30.0);

    // -1 means that no wait is in progress; it is reported both before a start is asked for and
    // once the session runs.
    EXPECT_EQ(server_.GetStartDelayRemaining(sessionID), -1.0);
    // The first request starts the wait instead of the session. Later requests neither restart nor
    // extend it: the one at 29.9 s is refused, yet the one at 30 s succeeds, so time counts from
    // the first.
    server_.SetSessionRunning(sessionID, true);
    EXPECT_FALSE(server_.IsSessionRunning(sessionID));
    Advance(5.5);
    EXPECT_DOUBLE_EQ(server_.GetStartDelayRemaining(sessionID), 24.5);
    Advance(24.4); // 29.9 s
    server_.SetSessionRunning(sessionID, true);
    EXPECT_FALSE(server_.IsSessionRunning(sessionID));
    Advance(0.1); // 30 s
    server_.SetSessionRunning(sessionID, true);
    EXPECT_TRUE(server_.IsSessionRunning(sessionID));
    EXPECT_EQ(server_.GetStartDelayRemaining(sessionID), -1.0);

    // Stopping clears the start time: the next start waits the full delay again.
    server_.SetSessionRunning(sessionID, false);
    EXPECT_EQ(server_.GetStartDelayRemaining(sessionID), -1.0);
    server_.SetSessionRunning(sessionID, true);
    EXPECT_FALSE(server_.IsSessionRunning(sessionID));
    EXPECT_DOUBLE_EQ(server_.GetStartDelayRemaining(sessionID), 30.0);
    Advance(31.0);
    // Once the wait has run out the remainder stops at 0. Plain subtraction would give 30 - 31 =
    // -1, the value that means no wait. Time alone does not start the session; another request is
    // needed.
    EXPECT_EQ(server_.GetStartDelayRemaining(sessionID), 0.0);
}

// The wait is real time: the clocks going forward or back during it neither start the session at once
// nor hold it an hour longer.
TEST_F(ServerSessionsTest, StartDelayIsRealTimeAcrossAChangeOfTheClocks) {
    const testing::TScopedTimeZone zone(testing::kCentralEurope);
    // Ten seconds before the change, in UTC.
    for (const TDateTime before :
         {EncodeDateTime(2024, 3, 31, 0, 59, 50), EncodeDateTime(2024, 10, 27, 0, 59, 50)}) {
        SCOPED_TRACE(FormatDateTime(before));
        now_ = before;
        const TSessionID sessionID = server_.NewSession();
        server_.SetSessionMap(sessionID, "Testland");
        const TPlayerID connected = server_.AddPlayer(sessionID);
        server_.AddPlayer(sessionID); // no client
        // The client id is derived from the session id, so the two passes use different clients.
        ASSERT_TRUE(server_.ConnectPlayer(sessionID, connected, 40 + sessionID));
        server_.SetSessionRuleDouble(sessionID, "StartDelay", 30.0);
        server_.SetSessionRunning(sessionID, true);
        Advance(20.0);
        EXPECT_DOUBLE_EQ(server_.GetStartDelayRemaining(sessionID), 10.0);
        server_.SetSessionRunning(sessionID, true);
        EXPECT_FALSE(server_.IsSessionRunning(sessionID));
        Advance(10.0);
        server_.SetSessionRunning(sessionID, true);
        EXPECT_TRUE(server_.IsSessionRunning(sessionID));
    }
}

TEST_F(ServerSessionsTest, StartIsImmediateWithEveryPlayerConnectedOrNoDelay) {
    // The first pass sets a 30 second delay but has its single player connected; the second leaves
    // the player without a client and the delay at its default. Either condition alone lets the
    // first request start the session.
    for (const bool allConnected : {true, false}) {
        const TSessionID sessionID = server_.NewSession();
        server_.SetSessionMap(sessionID, "Testland");
        const TPlayerID playerID = server_.AddPlayer(sessionID);
        if (allConnected) {
            server_.ConnectPlayer(sessionID, playerID, 30 + sessionID);
            server_.SetSessionRuleDouble(sessionID, "StartDelay", 30.0);
        }
        server_.SetSessionRunning(sessionID, true);
        EXPECT_TRUE(server_.IsSessionRunning(sessionID)) << allConnected;
    }
}

TEST_F(ServerSessionsTest, PlayersAreConnectedAndReleasedByTheirOwnClientOnly) {
    const TSessionID sessionID = server_.NewSession();
    const TPlayerID playerID = server_.AddPlayer(sessionID);
    EXPECT_TRUE(server_.ConnectPlayer(sessionID, playerID, 3));
    EXPECT_EQ(server_.GetSessionClients(sessionID).TakeRest(), std::vector<TClientID>{3});
    // A client that does not hold the player is refused and the connection stays with client 3.
    // After a proper release the connected client reads 0, meaning none.
    EXPECT_FALSE(server_.DisconnectPlayer(sessionID, playerID, 4));
    EXPECT_EQ(server_.GetPlayerConnectedClient(sessionID, playerID), 3u);
    EXPECT_TRUE(server_.DisconnectPlayer(sessionID, playerID, 3));
    EXPECT_EQ(server_.GetPlayerConnectedClient(sessionID, playerID), 0u);
    EXPECT_TRUE(server_.GetSessionClients(sessionID).TakeRest().empty());
    // An unknown session gives an empty list, not an error.
    EXPECT_TRUE(server_.GetSessionClients(77).TakeRest().empty());
}

TEST_F(ServerSessionsTest, ClientOptionsFallBackToTheDefaultsAndTakeOnlyKnownNames) {
    // The store keeps option names in lower case.
    const std::vector<std::string> defaults{"allowoverride", "directupdate", "tileformat"};
    // Client 8 has set nothing yet, and still all three option names and their default values can
    // be read.
    EXPECT_EQ(server_.GetClientOptionNames(8).TakeRest(), defaults);
    EXPECT_EQ(server_.GetClientOptionInteger(8, "TileFormat"), 0);
    EXPECT_EQ(server_.FormatTile(8, 203), "203");
    server_.SetClientOptionInteger(8, "TileFormat", 1);
    EXPECT_EQ(server_.FormatTile(8, 203), "2C");
    // Options belong to one client: client 9 still gets the plain number after client 8 switched
    // format. A value of 2, set next, also falls back to the plain number.
    EXPECT_EQ(server_.FormatTile(9, 203), "203");
    server_.SetClientOptionInteger(8, "TileFormat", 2);
    EXPECT_EQ(server_.FormatTile(8, 203), "203");

    // An unknown name is dropped silently, so the count below stays at 3. The following call
    // writes a known name in lower case and reads it back in mixed case.
    server_.SetClientOptionString(8, "Colour", "red");
    server_.SetClientOptionBoolean(8, "directupdate", true);
    EXPECT_EQ(server_.GetClientOptionNames(8).TakeRest().size(), 3u);
    EXPECT_TRUE(server_.GetClientOptionBoolean(8, "DirectUpdate"));
    EXPECT_FALSE(server_.GetClientOptionBoolean(9, "DirectUpdate"));
}

TEST_F(ServerSessionsTest, RuleAndPlayerOptionSettersTakeOnlyTheirScope) {
    const TSessionID sessionID = server_.NewSession();
    const TPlayerID playerID = server_.AddPlayer(sessionID);
    // TileFormat is a client option, so setting it as a session rule has no effect and raises no
    // error. The same holds further down for MaxPlayers, a session rule, when it is set on a
    // player.
    server_.SetSessionRuleInteger(sessionID, "TileFormat", 1);
    EXPECT_FALSE(server_.HasSessionRule(sessionID, "TileFormat"));
    server_.SetSessionRuleDouble(sessionID, "InitialCredit", 35.0);
    EXPECT_DOUBLE_EQ(server_.GetSessionRuleDouble(sessionID, "InitialCredit"), 35.0);
    server_.SetPlayerOptionInteger(sessionID, playerID, "MaxPlayers", 3);
    EXPECT_FALSE(server_.HasPlayerOption(sessionID, playerID, "MaxPlayers"));
    server_.SetPlayerOptionDouble(sessionID, playerID, "VirtualOperatingCostForeignTracks", 4.5);
    EXPECT_DOUBLE_EQ(server_.GetPlayerOptionDouble(sessionID, playerID, "VirtualOperatingCostForeignTracks"),
                     4.5);
}

TEST_F(ServerSessionsTest, AliasesIgnoreKeywordCase) {
    server_.SetAlias("go2", "SID 1 ROLL");
    EXPECT_EQ(server_.GetAlias("GO2"), "SID 1 ROLL");
    EXPECT_EQ(server_.GetAlias("Go2"), "SID 1 ROLL");
    // Setting an empty text removes the alias, whatever case the keyword was stored in; reading it
    // afterwards gives an empty string.
    server_.SetAlias("GO2", "");
    EXPECT_EQ(server_.GetAlias("go2"), "");
    server_.SetAlias("none", ""); // removing a missing alias is no error
}

TEST_F(ServerSessionsTest, OptionChangesFromSeveralThreadsAllComplete) {
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    // Each thread writes to its own client, so the final values are predictable while the calls
    // still compete for the same server. The id is captured by value because the loop variable
    // keeps changing.
    for (TClientID clientID = 1; clientID <= 4; ++clientID)
        threads.emplace_back([&, clientID] {
            for (int i = 0; i < 200; ++i) {
                server_.SetClientOptionInteger(clientID, "TileFormat", i % 2);
                server_.FormatTile(clientID, 101);
            }
            ++done;
        });
    // All threads must be joined before the checks and before the vector goes away, since
    // destroying a joinable std::thread ends the program. A deadlock in the server would show as a
    // hang here.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(done.load(), 4);
    // The last pass has i = 199, and 199 % 2 = 1, so client 3 must end with 1 whatever the other
    // threads did.
    EXPECT_EQ(server_.GetClientOptionInteger(3, "TileFormat"), 1);
}

} // namespace
} // namespace tolvane
