/*
 * Checks the SQL script that creates a game database, first as text and then by running it into
 * SQLite databases in memory. The fixture runs the script anew for each of its tests and only then
 * turns foreign keys on, since the script itself starts by turning them off; a second fixture adds
 * a session, two players and a track for the constraint tests. Results are read through one helper
 * that returns a single value as text, which is why numbers are compared as strings. Counts, ids
 * and positions are exact, so a change to the script's rows has to be matched here.
 */
#include "gamecp/InitGameDb.h"
#include "gamecp/GameCPVersion.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace tolvane {
namespace {

// Reads the first column of the first row and ignores the rest, so a query over several rows has
// to gather them itself, for example with group_concat. A missing row and a NULL get texts of
// their own; otherwise both could pass for an empty value, which is a valid default for an option.
std::string Scalar(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement query(db, sql);
    if (!query.executeStep()) return "(no row)";
    return query.getColumn(0).isNull() ? "(null)" : query.getColumn(0).getString();
}

// A fresh game database in memory, created as a new file is.
class GameDatabaseTest : public ::testing::Test {
protected:
    // The order matters: the script's first statement switches foreign keys off for the
    // connection. Without switching them on afterwards, a player of session 99 would be stored and
    // deleting a session would leave its players behind.
    void SetUp() override {
        ExecuteInitGameDb(db_);
        db_.exec("PRAGMA foreign_keys=ON;");
    }
    std::string Query(const std::string& sql) { return Scalar(db_, sql); }

    // A database in memory lives as long as its connection, and the test framework builds a new
    // fixture object for each test, so rows inserted by one test are gone in the next.
    SQLite::Database db_{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
};

TEST(InitGameDbScriptTest, OneCompleteStatementPerCrlfLine) {
    const std::string_view script = InitGameDbScript();
    size_t lines = 0;
    for (size_t at = script.find('\n'); at != std::string_view::npos; at = script.find('\n', at + 1)) {
        ++lines;
        // Must stop the test when it fails: a line break at position 0 has no character before it
        // for the next check to read.
        ASSERT_GT(at, 0u);
        EXPECT_EQ(script[at - 1], '\r') << "line " << lines;
    }
    // With a line break at the very end, the number of line breaks is also the number of lines,
    // with no unfinished line left over.
    EXPECT_EQ(script.back(), '\n');
    EXPECT_EQ(lines, 694u);

    const auto statements = InitGameDbStatements();
    // The same number as the lines above, which together with the completeness check below means
    // one statement per line. It is an assertion because the following lines index into the list.
    ASSERT_EQ(statements.size(), 694u);
    EXPECT_EQ(statements.front(), "PRAGMA foreign_keys=OFF;");
    EXPECT_EQ(statements[1], "BEGIN TRANSACTION;");
    EXPECT_EQ(statements.back(), "COMMIT;");
    // Eighteen characters reach as far as "option", enough to tell that the view is created last,
    // just before the commit.
    EXPECT_EQ(statements[statements.size() - 2].substr(0, 18), "CREATE VIEW option");
    for (std::string_view statement : statements) {
        // SQLite wants a text that ends in a null character, which a string_view does not promise,
        // hence the copy. The function also knows trigger bodies, so a trigger cut off at an inner
        // semicolon would be reported as incomplete.
        EXPECT_TRUE(sqlite3_complete(std::string(statement).c_str())) << statement;
        EXPECT_EQ(statement.find('\r'), std::string_view::npos);
    }
}

TEST(InitGameDbScriptTest, DatabaseVersionIsMajorShiftedAndMinor) {
    const struct {
        const char* version;
        int32_t expected;
    } cases[] = {
        {"0.20.0.7", 20}, {"1.2.3.4", 65538}, {"3", 196608}, {"x.5.0.0", 5}, {"2.y", 131072}, {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GameDatabaseVersion(c.version), c.expected) << c.version;
    // Without an argument the program's own version is used; the same 20 is expected as
    // user_version in a new database.
    EXPECT_EQ(GameDatabaseVersion(), 20);
    EXPECT_STREQ(kGameCPInternalName, "TOLVANECP");
}

TEST_F(GameDatabaseTest, ANewFileHasTheSchemaRowsAndStamp) {
    // The name filter leaves out SQLite's internal tables, such as the sqlite_sequence table
    // queried further down.
    EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite%'"),
              "7");
    // The inner query sorts because group_concat takes rows in the order they arrive, which is not
    // fixed without it.
    EXPECT_EQ(Query("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='view' "
                    "ORDER BY name)"),
              "options,rules");
    EXPECT_EQ(Query("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='trigger' "
                    "ORDER BY name)"),
              "rules_insert,rules_update");
    EXPECT_EQ(Query("SELECT count(*) FROM color"), "593");
    // Fewer values than names, because several names stand for the same colour: only the name has
    // to be unique.
    EXPECT_EQ(Query("SELECT count(DISTINCT color) FROM color"), "552");
    EXPECT_EQ(Query("SELECT count(*) FROM option"), "85");
    EXPECT_EQ(Query("PRAGMA user_version"), "20");
    EXPECT_EQ(Query("PRAGMA application_id"), "0");
    // SQLite keeps the highest id handed out in an AUTOINCREMENT table here. It is 599 with 593
    // rows because six ids are left out.
    EXPECT_EQ(Query("SELECT seq FROM sqlite_sequence WHERE name='color'"), "599");
    // No table but color has an entry yet.
    EXPECT_EQ(Query("SELECT count(*) FROM sqlite_sequence"), "1");
}

TEST_F(GameDatabaseTest, ColourIdsLeaveTheGapsAndTheNextIdIs600) {
    EXPECT_EQ(Query("SELECT min(id) || '-' || max(id) FROM color"), "1-599");
    // Looks for ids whose successor is missing and reports that successor. Ids 200 and 201 are
    // both missing but form one gap, so only 200 appears; the next query checks all six ids.
    EXPECT_EQ(Query("SELECT group_concat(id + 1) FROM color c WHERE id < 599 AND NOT EXISTS "
                    "(SELECT 1 FROM color d WHERE d.id = c.id + 1)"),
              "134,200,261,411,593");
    EXPECT_EQ(Query("SELECT count(*) FROM color WHERE id IN (134, 200, 201, 261, 411, 593)"), "0");
    // No id is given, so SQLite continues after 599 rather than filling a gap.
    db_.exec("INSERT INTO color (name, color) VALUES ('new colour', 1);");
    EXPECT_EQ(Query("SELECT id FROM color WHERE name='new colour'"), "600");
}

TEST_F(GameDatabaseTest, TellingColourRows) {
    // Values hold red in the lowest byte and blue in the highest: red is 255, blue is 255 * 65536
    // = 16711680, and orange is 128 * 256 + 255 = 33023. A value written in the usual web order
    // would swap red and blue.
    const struct {
        const char* name;
        int id;
        int value;
    } rows[] = {
        {"black", 1, 0},
        {"blue", 27, 16711680},
        {"gray", 163, 8421504},
        {"gray 1", 164, 0x030303},
        {"gray 99", 264, 0xFCFCFC},
        {"green", 265, 32768},
        {"lime", 357, 65280},
        {"orange", 410, 33023},
        {"orange 1", 412, 0x00A5FF},
        {"red", 468, 255},
        {"silver*", 527, 0xC0C0C0},
        {"white", 591, 16777215},
        {"white smoke", 592, 0xF5F5F5},
        {"yellow", 594, 65535},
    };
    for (const auto& row : rows) {
        SQLite::Statement query(db_, "SELECT id, color FROM color WHERE name = ?");
        query.bind(1, row.name);
        // Reading a column without a row throws, so a missing name ends the test here with the
        // name in the message.
        ASSERT_TRUE(query.executeStep()) << row.name;
        EXPECT_EQ(query.getColumn(0).getInt(), row.id) << row.name;
        EXPECT_EQ(query.getColumn(1).getInt(), row.value) << row.name;
    }
    EXPECT_EQ(Query("SELECT id FROM color WHERE name='ORANGE'"), "410") << "names compare without case";
}

TEST_F(GameDatabaseTest, OptionRowsAndTheirTypes) {
    EXPECT_EQ(Query("SELECT min(id) || '-' || max(id) FROM option"), "1-88");
    // These three holes explain the numbers: ids run to 88, and 88 - 3 = 85 rows.
    EXPECT_EQ(Query("SELECT count(*) FROM option WHERE id IN (63, 68, 69)"), "0");
    // The scope columns are flags, so each sum is the number of options in that scope. They add up
    // to 161 for 85 options because one option can belong to several scopes.
    EXPECT_EQ(Query("SELECT sum(sessionscope) || ',' || sum(playerscope) || ',' || sum(clientscope) || ',' "
                    "|| sum(mapscope) FROM option"),
              "78,5,3,75");
    // Compared inside SQLite, so the stored number must be exactly the double 0.3, without a
    // detour through text.
    EXPECT_EQ(Query("SELECT defaultvalue = 0.3 AND type = 'real' FROM option "
                    "WHERE name = 'VirtualBuildingCostWeightOperating'"),
              "1");
    // The script spells the number with twenty digits; read back, it is the same double as 0.3.
    EXPECT_NE(InitGameDbScript().find(",'VirtualBuildingCostWeightOperating',0.29999999999999998889,"),
              std::string_view::npos);
    // The values are cast to text to fit one column of expectations. The cast keeps the kind
    // visible: a real reads "20.0", an integer "0".
    const struct {
        const char* name;
        const char* type;
        const char* value;
    } rows[] = {
        {"TileFormat", "integer", "0"},
        {"InitialCredit", "real", "20.0"},
        {"HomeTowns", "text", ""},
        {"BuildingStageDice", "text", "[1,2,3,4,5,6]"},
        {"Infinity", "integer", "1000"},
        {"RaceBonus6", "text", "[10,6,5,4,3,2]"},
        {"PlayerMaxFerries", "integer", "0"},
        {"EnablePrebuiltTracks", "integer", "1"},
    };
    for (const auto& row : rows) {
        SQLite::Statement query(db_, "SELECT type, CAST(defaultvalue AS TEXT) FROM option WHERE name = ?");
        query.bind(1, row.name);
        ASSERT_TRUE(query.executeStep()) << row.name;
        EXPECT_EQ(query.getColumn(0).getString(), row.type) << row.name;
        EXPECT_EQ(query.getColumn(1).getString(), row.value) << row.name;
    }
    EXPECT_EQ(Query("SELECT count(*) FROM option WHERE explanation IS NULL OR explanation = ''"), "0");
}

TEST_F(GameDatabaseTest, OptionsViewHasOneJsonObjectPerScope) {
    EXPECT_EQ(Query("SELECT count(*) FROM options"), "4");
    // The whole text is compared, so the order of the members counts too. The player scope below
    // also shows that reals keep their ".0" and that the long spelling of 0.3 comes out short.
    EXPECT_EQ(Query("SELECT value FROM options WHERE scope='client'"),
              R"({"TileFormat":0,"DirectUpdate":0,"AllowOverride":0})");
    EXPECT_EQ(Query("SELECT value FROM options WHERE scope='player'"),
              R"({"EndBuildingStage":0,"VirtualOperatingCostForeignTracks":2.0,)"
              R"("VirtualBuildingCostWeightBuilding":1.0,"VirtualBuildingCostWeightInterconnect":0.5,)"
              R"("VirtualBuildingCostWeightOperating":0.3})");
    // json_each gives one row per member, so these counts must equal the sums of the scope flags
    // in the option table.
    const struct {
        const char* scope;
        const char* members;
    } counts[] = {{"session", "78"}, {"player", "5"}, {"client", "3"}, {"map", "75"}};
    for (const auto& c : counts)
        EXPECT_EQ(Query(std::string("SELECT count(*) FROM options, json_each(options.value) WHERE scope='") +
                        c.scope + "'"),
                  c.members)
            << c.scope;

    // The fragments carry their brace or comma, which fixes EndBuildingStage as the first member
    // and EnablePrebuiltTracks as the last. Lists must appear as JSON arrays without quotes, while
    // the empty HomeTowns stays a text.
    const std::string session = Query("SELECT value FROM options WHERE scope='session'");
    for (const char* member : {R"({"EndBuildingStage":0,"MaxPlayers":6,)", R"("InitialCredit":20.0,)",
                               R"("HomeTowns":"",)", R"("BuildingStageDice":[1,2,3,4,5,6],)",
                               R"("EndOperatingStageCredit":[0,250,250,250,225,200,200],)",
                               R"("StartDelay":0.0,)", R"("Infinity":1000,)", R"("EnablePrebuiltTracks":1})"})
        EXPECT_NE(session.find(member), std::string::npos) << member;
    // TileFormat belongs to the client scope and must not turn up here.
    EXPECT_EQ(session.find("TileFormat"), std::string::npos);
    const std::string map = Query("SELECT value FROM options WHERE scope='map'");
    // The map scope has 75 members against 78 of the session; these two are among those it lacks.
    EXPECT_EQ(map.find("StartDelay"), std::string::npos);
    EXPECT_EQ(map.find("Infinity"), std::string::npos);
    EXPECT_NE(map.find(R"("PlayerMaxFerries":0,)"), std::string::npos);
}

// What became of one statement: it changed a row, it ran without changing anything, or SQLite
// raised an error.
enum TOutcome { Stored, Ignored, Refused };

// One row with every neighbour the constraints look at: session 1, players 1 and 2, track 1.
class GameDatabaseRowsTest : public GameDatabaseTest {
protected:
    // The base class must go first, since it creates the tables and turns on the foreign keys. The
    // rows then follow from parent to child, because a player needs its session and a track needs
    // its players.
    void SetUp() override {
        GameDatabaseTest::SetUp();
        db_.exec("INSERT INTO session (id, name) VALUES (1, 'one');");
        db_.exec(
            "INSERT INTO player (id, sessionid, name, credit) VALUES (1, 1, 'ann', 20), (2, 1, 'bob', 20);");
        db_.exec("INSERT INTO track (id, sessionid, playerid1, playerid2, tile1, tile2, turn) "
                 "VALUES (1, 1, 1, 1, 100, 101, 1);");
    }

    // Takes a single INSERT, because exec reports the rows changed by the last such statement. A
    // row dropped by a conflict clause raises no error and gives 0, which is how Ignored differs
    // from Refused.
    TOutcome Run(const std::string& sql) {
        try {
            return db_.exec(sql) > 0 ? Stored : Ignored;
        } catch (const SQLite::Exception&) {
            return Refused;
        }
    }
};

TEST_F(GameDatabaseRowsTest, ConstraintsRefuseOrIgnoreBadRows) {
    // All cases run on one database in this order, and a stored row stays for the later ones.
    // Session 2 is refused with races -1, so the id is still free for the row with races 0; player
    // 6 can be tried again and again because it is refused each time.
    const struct {
        // Two kinds of duplicates differ. A colour name already present, or a track with the same
        // players and tiles as track 1 but another turn, is silently ignored; an id already in use
        // is an error. Two equal terminal tiles are refused, two NULL ones accepted.
        const char* sql;
        // Terminal numbers differ by table: a player's own number may be negative, as -23 shows,
        // while the terminal table refuses -11.
        TOutcome outcome;
    } cases[] = {
        {"INSERT INTO color (name, color) VALUES ('Black', 5)", Ignored},
        {"INSERT INTO color (name, color) VALUES ('c1', 16777215)", Stored},
        {"INSERT INTO color (name, color) VALUES ('c2', 16777216)", Refused},
        {"INSERT INTO color (name, color) VALUES ('c3', -1)", Refused},
        {"INSERT INTO color (name, color) VALUES ('c4', 1.5)", Refused},
        {"INSERT INTO color (name, color) VALUES ('c5', 'red')", Refused},
        {"INSERT INTO color (name, color) VALUES ('c6', NULL)", Refused},
        {"INSERT INTO session (id, name, races) VALUES (2, 's', -1)", Refused},
        {"INSERT INTO session (id, name, races) VALUES (2, 's', 0)", Stored},
        {"INSERT INTO session (id, name, rules) VALUES (3, 's', '{bad')", Refused},
        {"INSERT INTO session (id, name) VALUES (1, 'again')", Refused},
        {"INSERT INTO player (id, sessionid, name, credit, terminal1tile, terminal2tile) "
         "VALUES (3, 1, 'p', 0, 7, 7)",
         Refused},
        {"INSERT INTO player (id, sessionid, name, credit, terminal1tile, terminal2tile) "
         "VALUES (3, 1, 'p', 0, NULL, NULL)",
         Stored},
        {"INSERT INTO player (id, sessionid, name, credit, terminal1tile, terminal2tile) "
         "VALUES (4, 1, 'p', 0, 7, 8)",
         Stored},
        {"INSERT INTO player (id, sessionid, name, credit, terminal1number) VALUES (5, 1, 'p', 0, -23)",
         Stored},
        {"INSERT INTO player (id, sessionid, name, credit, terminal1number) VALUES (6, 1, 'p', 0, 17)",
         Refused},
        {"INSERT INTO player (id, sessionid, name, credit, terminal2number) VALUES (6, 1, 'p', 0, 67)",
         Refused},
        {"INSERT INTO player (id, sessionid, name, credit, options) VALUES (6, 1, 'p', 0, 'x')", Refused},
        {"INSERT INTO player (id, sessionid, name, credit) VALUES (6, 99, 'p', 0)", Refused},
        {"INSERT INTO player (id, sessionid, name, credit) VALUES (1, 1, 'p', 0)", Refused},
        {"INSERT INTO track (id, sessionid, playerid1, playerid2, tile1, tile2, turn) "
         "VALUES (2, 1, 1, 1, 100, 101, 5)",
         Ignored},
        {"INSERT INTO track (id, sessionid, playerid1, playerid2, tile1, tile2, turn) "
         "VALUES (1, 1, 2, 2, 100, 101, 1)",
         Refused},
        {"INSERT INTO track (id, sessionid, playerid1, playerid2, tile1, tile2, turn) "
         "VALUES (3, 1, 2, 1, 100, 101, 1)",
         Stored},
        {"INSERT INTO track (id, sessionid, playerid1, playerid2, tile1, tile2, turn) "
         "VALUES (4, 1, 9, 9, 100, 101, 1)",
         Refused},
        {"INSERT INTO terminal (sessionid, playerid, terminalnumber, terminalid) VALUES (1, 1, 66, 5)",
         Stored},
        {"INSERT INTO terminal (sessionid, playerid, terminalnumber, terminalid) VALUES (1, 1, 10, 5)",
         Refused},
        {"INSERT INTO terminal (sessionid, playerid, terminalnumber, terminalid) VALUES (1, 1, -11, 5)",
         Refused},
        {"INSERT INTO terminal (sessionid, playerid, terminalnumber, terminalid) VALUES (1, 1, 11, 0)",
         Refused},
        {"INSERT INTO terminal (sessionid, playerid, terminalnumber, terminalid, count) "
         "VALUES (1, 1, 11, 5, -1)",
         Refused},
        {"INSERT INTO itinerary (playerid, trackid) VALUES (1, 1)", Stored},
        {"INSERT INTO itinerary (playerid, trackid) VALUES (1, 42)", Refused},
        {"INSERT INTO option (id, name, defaultvalue) VALUES (90, 'tileformat', 1)", Refused},
        {"INSERT INTO option (id, name, defaultvalue) VALUES (90, 'New', NULL)", Refused},
        {"INSERT INTO option (id, name, defaultvalue, sessionscope) VALUES (90, 'New', 1, 'yes')", Refused},
        {"INSERT INTO option (id, name, defaultvalue) VALUES (90, 'New', x'00')", Stored},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.sql), c.outcome) << c.sql;
}

TEST_F(GameDatabaseRowsTest, DeletingASessionDeletesEverythingOfIt) {
    // Session 2 gets a row in each dependent table as well, so a delete that went too far would
    // show.
    db_.exec("INSERT INTO session (id, name) VALUES (2, 'other');");
    db_.exec("INSERT INTO player (id, sessionid, name, credit) VALUES (3, 2, 'cy', 20);");
    // Track 2 joins both players of session 1, and track 3 uses the same tiles as track 1 but in
    // session 2.
    db_.exec("INSERT INTO track (id, sessionid, playerid1, playerid2, tile1, tile2, turn) "
             "VALUES (2, 1, 2, 1, 101, 102, 1), (3, 2, 3, 3, 100, 101, 1);");
    db_.exec("INSERT INTO itinerary (playerid, trackid) VALUES (1, 1), (2, 2), (3, 3);");
    db_.exec("INSERT INTO terminal (sessionid, playerid, terminalnumber, terminalid, count) "
             "VALUES (1, 1, 11, 5, 1), (2, 3, 12, 6, 1);");

    // One statement has to empty five tables. The database has no trigger on delete, so this rests
    // on the foreign keys that the fixture turned on.
    db_.exec("DELETE FROM session WHERE id = 1;");
    EXPECT_EQ(Query("SELECT group_concat(id) FROM player"), "3");
    EXPECT_EQ(Query("SELECT group_concat(id) FROM track"), "3");
    EXPECT_EQ(Query("SELECT group_concat(trackid) FROM itinerary"), "3");
    EXPECT_EQ(Query("SELECT group_concat(sessionid) FROM terminal"), "2");
}

TEST_F(GameDatabaseRowsTest, RulesViewListsMembersAndItsTriggersWriteUpperCaseNames) {
    // Written straight into the session as JSON, with names in mixed case; the view then shows one
    // row per member.
    db_.exec(R"(UPDATE session SET rules = '{"MaxPlayers":4,"InitialCredit":20.0,"RaceBonus2":[20,10]}' )"
             "WHERE id = 1;");
    db_.exec(R"(INSERT INTO session (id, name, rules) VALUES (2, 'two', '{"B":"x","A":true}');)");
    // Rows must come sorted by session and rule name, not as written: session 2 stores B before A.
    // A JSON true reads as 1 with type true, and an array as its text.
    EXPECT_EQ(Query("SELECT group_concat(sessionid || ':' || rule || '=' || value || '/' || type, ' ') "
                    "FROM rules"),
              "1:InitialCredit=20.0/real 1:MaxPlayers=4/integer 1:RaceBonus2=[20,10]/array "
              "2:A=1/true 2:B=x/text");
    EXPECT_EQ(Query("SELECT value FROM rules WHERE rule = 'maxplayers'"), "4") << "rule names ignore case";

    // Reads the JSON anew at each call, so it can be compared before and after a write through the
    // view.
    const auto rules = [&] { return Query("SELECT rules FROM session WHERE id = 1"); };
    const std::string before = rules();
    // Writing to a view only runs its trigger. The trigger compares types and drops a value that
    // does not fit, without an error.
    db_.exec("UPDATE rules SET value = 5.5 WHERE sessionid = 1 AND rule = 'MaxPlayers';");
    EXPECT_EQ(rules(), before) << "a real for an integer rule changes nothing";
    db_.exec("UPDATE rules SET value = 5 WHERE sessionid = 1 AND rule = 'MaxPlayers';");
    // JSON member names are case sensitive, so the upper-case name is added at the end as a member
    // of its own and MaxPlayers keeps its 4.
    EXPECT_EQ(rules(), R"({"MaxPlayers":4,"InitialCredit":20.0,"RaceBonus2":[20,10],"MAXPLAYERS":5})");
    db_.exec("INSERT INTO rules (sessionid, rule, value) VALUES (1, 'StartDelay', 30);");
    EXPECT_EQ(Query("SELECT json_extract(rules, '$.STARTDELAY') FROM session WHERE id = 1"), "30");
    // Writes to session 1 leave the other session's rules as they were.
    EXPECT_EQ(Query(R"(SELECT rules FROM session WHERE id = 2)"), R"({"B":"x","A":true})");
}

TEST(InitGameDbScriptTest, ASecondRunFailsAndLeavesTheConnectionUsable) {
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    ExecuteInitGameDb(db);
    // The tables exist already, so the script fails after it has begun its transaction. If that
    // stayed open, the caller could not begin another on this connection.
    EXPECT_THROW(ExecuteInitGameDb(db), SQLite::Exception);
    EXPECT_TRUE(sqlite3_get_autocommit(db.getHandle())) << "the failed script's transaction is rolled back";
    // The rows are those of the first run, neither doubled nor lost.
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM color"), "593");
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM option"), "85");
}

} // namespace
} // namespace tolvane
