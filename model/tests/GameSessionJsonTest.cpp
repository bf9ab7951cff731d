/*
 * Checks the JSON text a game session writes, for the whole session, for its ferry owners and for
 * one player. The session tests put state in through setters, call ToJSON, then either compare raw
 * text, where member order and number notation matter, or parse it and look at single values. The
 * fixture's session takes its creation time from a fixed clock, so its text is the same on each
 * run. Infinite numbers are expected as 1E999, since JSON has no literal for infinity.
 */
#include "model/GameSession.h"

#include "base/DateTime.h"
#include "base/Error.h"
#include "base/JsonText.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tolvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

const TDateTime kCreated = EncodeDateTime(2024, 5, 6, 7, 8, 9);

// The track store's form of a store without items: every cost class but ocNone is +Inf.
const std::string kEmptyTracks =
    R"({"Tracks":[],"LastTrackID":0,"OperatingCost":[{"Type":"ocNone","Value":0},)"
    R"({"Type":"ocRegular","Value":1E999},{"Type":"ocUphill","Value":1E999},)"
    R"({"Type":"ocTunnel","Value":1E999},{"Type":"ocSlightCurve","Value":1E999},)"
    R"({"Type":"ocSharpCurve","Value":1E999},{"Type":"ocLoadFerry","Value":1E999},)"
    R"({"Type":"ocUnloadFerry","Value":1E999},{"Type":"ocFerryLine","Value":1E999},)"
    R"({"Type":"ocInvalid","Value":1E999}]})";

class SessionJsonTest : public ::testing::Test {
protected:
    // The lambda replaces the real clock; without it the Date member would change from run to run
    // and could not be compared as literal text.
    TGameSession session{12, nullptr, [] { return kCreated; }};
};

// Unset members are still written: the start time as 1899-12-30 00:00:00, the rules as an empty
// object, the players and ferries as empty arrays.
TEST_F(SessionJsonTest, NewSession) {
    EXPECT_EQ(session.ToJSON(),
              R"({"SessionID":12,"Name":"","Date":"2024-05-06 07:08:09","StartTime":"1899-12-30 00:00:00",)"
              R"("GameStage":"gsNone","Running":false,"Players":[],"Map":"","Tag":0,)"
              R"("Flags":"0000 0000 0000 0000 0000 0000 0000 0000","Rules":{},"Tracks":)" +
                  kEmptyTracks + R"(,"RaceCount":0,"Rounds":0,"DiceStatistics":null,"Ferries":[]})");
}

// Comparing the result with a fixed list checks order only because Json keeps members as they
// stood in the text. A type that sorts its keys would give an alphabetical list.
std::vector<std::string> MemberNames(const Json& object) {
    std::vector<std::string> names;
    for (const auto& member : object.items())
        names.push_back(member.key());
    return names;
}

// Every member, in the fixed order, whatever the state; embedded texts become JSON values.
TEST_F(SessionJsonTest, PlayedSession) {
    TGameMap map;
    map.SetName("Europe");
    session.SetMap(&map);
    session.SetName("Friday");
    // Joined as 9 then 7 but expected below as 7 then 9: players are written by ascending id, not
    // in joining order.
    session.AddPlayer(9);
    session.AddPlayer(7);
    session.SetPlayerName(7, "Ann");
    session.SetTag(-4);
    session.SetFlags(3);
    session.SetRounds(5);
    session.SetRuleDouble("Minus", -kInf);
    session.SetRuleDoubleArray("RaceBonus", {1.5, kInf});
    session.SetBuildingStage(true);
    session.SetPlayerDice(7, 4); // counted in the statistics, which are not written
    session.SetTrackSegmentBuilt(TPlayer(7), {3, tdLeftOutbound, tlGround}, true);
    session.SetFerryReserved(9, {4, 0}, true);

    const std::string text = session.ToJSON();
    const std::optional<Json> json = ParseJsonText(text);
    ASSERT_TRUE(json.has_value()) << text;
    EXPECT_EQ(MemberNames(*json),
              (std::vector<std::string>{"SessionID", "Name", "Date", "StartTime", "GameStage", "Running",
                                        "Players", "Map", "Tag", "Flags", "Rules", "Tracks", "RaceCount",
                                        "Rounds", "DiceStatistics", "Ferries"}));
    EXPECT_EQ((*json)["Name"], "Friday");
    EXPECT_EQ((*json)["GameStage"], "gsBuildingStage");
    EXPECT_EQ((*json)["Map"], "Europe");
    EXPECT_EQ((*json)["Tag"], -4);
    EXPECT_EQ((*json)["Flags"], "0000 0000 0000 0000 0000 0000 0000 0011");
    EXPECT_EQ((*json)["Rounds"], 5);
    EXPECT_TRUE((*json)["DiceStatistics"].is_null());
    ASSERT_EQ((*json)["Players"].size(), 2U);
    EXPECT_EQ(JsonToText((*json)["Players"][0]), session.GetPlayerJSON(7));
    EXPECT_EQ(JsonToText((*json)["Players"][1]), session.GetPlayerJSON(9));
    // Rule names come out in lower case, and infinities as bare numbers rather than quoted
    // strings.
    EXPECT_EQ(JsonToText((*json)["Rules"]), R"({"minus":-1E999,"racebonus":[1.5,1E999]})");
    EXPECT_EQ((*json)["Tracks"]["Tracks"].size(), 1U);
    EXPECT_NE(text.find(R"("Rules":{"minus":-1E999,"racebonus":[1.5,1E999]},"Tracks":{"Tracks":[{)"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find(R"("DiceStatistics":null,"Ferries":[{"FerryID":"4.0","Players":[9],"Reserved":true}]})"),
        std::string::npos)
        << text;
    // The map is a local that dies before the fixture's session, so the session must let go of it
    // here.
    session.SetMap(nullptr);
}

// Only the tag is signed: the id and the counters above 2^31 stay positive.
TEST(SessionCountersJsonTest, OnlyTheTagIsWrittenSigned) {
    // Read as a signed 32-bit number, this id would be written as -294967296.
    TGameSession session(4000000000u);
    session.SetTag(-7);
    session.SetRaceCount(3000000000u);
    session.SetRounds(0xFFFFFFFFu);
    const std::string text = session.ToJSON();
    // Starting at position 0, rfind can match only there, so this tests the beginning of the text.
    EXPECT_EQ(text.rfind(R"({"SessionID":4000000000,)", 0), 0U) << text;
    EXPECT_NE(text.find(R"("Tag":-7,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("RaceCount":3000000000,"Rounds":4294967295,)"), std::string::npos) << text;
}

TEST(SessionFlagsJsonTest, FlagWordInGroupsOfFour) {
    TGameSession session(1);
    session.SetFlags(0x80000001u);
    const Json json = ParseJsonTextOrThrow(session.ToJSON());
    EXPECT_EQ(json["Flags"], "1000 0000 0000 0000 0000 0000 0000 0001");
    // 32 digits and 7 spaces between the eight groups.
    EXPECT_EQ(json["Flags"].get<std::string>().size(), 39U);
}

// Entries are ordered by number, so 4.0 precedes 12.3, which sorting as text would reverse.
// ReservedFerryOwner is not listed as a player but adds the Reserved member, which other ferries
// lack.
TEST(FerriesJsonTest, ReservedJointVentureAndSingleOwner) {
    TSessionFerries ferries;
    ferries[{12, 3}] = TPlayer(8);
    ferries[{5, 1}] = TPlayer(7, 9);
    ferries[{4, 0}] = TPlayer(7, ReservedFerryOwner);
    EXPECT_EQ(FerriesToJson(ferries), R"([{"FerryID":"4.0","Players":[7],"Reserved":true},)"
                                      R"({"FerryID":"5.1","Players":[7,9]},)"
                                      R"({"FerryID":"12.3","Players":[8]}])");
    EXPECT_EQ(FerriesToJson({}), "[]");
}

TEST(FerriesJsonTest, IdsAreWrittenUnsigned) {
    TSessionFerries ferries;
    ferries[{4294967295u, 0}] = TPlayer(4000000000u);
    EXPECT_EQ(FerriesToJson(ferries), R"([{"FerryID":"4294967295.0","Players":[4000000000]}])");
}

TEST(SessionPlayerJsonTest, UnknownPlayer) {
    TGameSession session(1);
    session.AddPlayer(7);
    EXPECT_EQ(session.GetPlayerJSON(8), "{}");
    // Writing to an id the session does not hold neither creates that player nor touches player 7.
    session.SetPlayerJSON(8, R"({"PlayerName":"Bob"})");
    EXPECT_FALSE(session.HasPlayer(8));
    EXPECT_EQ(session.GetPlayerName(7), "");
}

TEST(SessionPlayerJsonTest, PlayerReadsItself) {
    TGameSession session(1);
    session.AddPlayer(7);
    session.SetPlayerJSON(7, R"({"PlayerName":"Bob","Turns":3})");
    EXPECT_EQ(session.GetPlayerName(7), "Bob");
    EXPECT_EQ(session.GetPlayerTurns(7), 3U);
    EXPECT_EQ(session.GetPlayerJSON(7), session.GetPlayer(7)->ToJson());
    // Broken text throws and leaves the player as it was, so the name is still Bob afterwards.
    EXPECT_THROW(session.SetPlayerJSON(7, "{not json"), Error);
    EXPECT_EQ(session.GetPlayerName(7), "Bob");
}

} // namespace
} // namespace tolvane
