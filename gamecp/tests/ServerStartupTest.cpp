// The server's start-up: data folder, installing the map database, creating and opening the game database.

#include "ServerFixture.h"

#include "base/Error.h"
#include "base/Files.h"
#include "gamecp/GameDatabase.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace tolvane {
namespace {

using testing::DefaultMapFile;
using testing::TTempFolder;
using testing::TTestServer;

// Starts a test server on a throwaway folder and checks the result from two sides: the server's
// own answers, and the files left on disk, read through separate SQLite connections. The
// constructor takes the path of the default map, and Initialize takes the data folder, where
// map.db and tolvane.db are found or made. Failed starts are checked by the text of the exception,
// the lines collected in Logs and the files that must not have appeared or changed. Tests that
// need an earlier run put its server or connection in an inner block, so it is gone before the
// next step touches the same files.
uint32_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the permission bits: a regular file's 0100644 becomes
    // 0644.
    return info.st_mode & 07777;
}

int64_t Scalar(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement query(db, sql);
    EXPECT_TRUE(query.executeStep()) << sql;
    return query.getColumn(0).getInt64();
}

// Returns an empty string when the action throws nothing, so comparing the result with a message
// also proves that there was an exception. Anything not derived from std::exception passes
// through.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(DatabaseUriTest, PercentEncodesAllButTheUnreservedBytes) {
    EXPECT_EQ(DatabaseUri("/data/a-b_c.~d:e/map.db", "ro"), "file:/data/a-b_c.~d:e/map.db?mode=ro");
    // A raw ? would begin the query part of the URI and a raw # the fragment, cutting the path
    // short. Encoding works byte by byte: the two UTF-8 bytes of the accented letter become
    // %C3%A9.
    EXPECT_EQ(DatabaseUri("/x y/%?#&=\xC3\xA9.db", "rw"), "file:/x%20y/%25%3F%23%26%3D%C3%A9.db?mode=rw");
}

TEST(DatabaseUriTest, BlanksAndBackslashesOfAFolderNameReachSQLiteEncoded) {
    EXPECT_EQ(DatabaseUri("/games/my saves\\old/tolvane.db", "rw"),
              "file:/games/my%20saves%5Cold/tolvane.db?mode=rw");
    // And such a folder serves as the data folder.
    TTempFolder base;
    const std::string folder = base.File("my saves\\old");
    // The folder has to exist first, because Initialize refuses a missing one instead of creating
    // it.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    TTestServer server(DefaultMapFile());
    server.Initialize(folder);
    EXPECT_EQ(server.GetMapNames().TakeRest(), std::vector<std::string>{"Sundmark"});
    EXPECT_EQ(server.NewSession(), 1u);
    EXPECT_TRUE(server.SaveGame());
    // value_or(0) makes a missing file fail just as an empty one does.
    EXPECT_GT(RegularFileSize(folder + "/tolvane.db").value_or(0), 0);
}

TEST(ServerStartupTest, MissingDataDirectoryFailsAndLeavesTheServerUninitialised) {
    TTempFolder folder;
    TTestServer server(DefaultMapFile());
    EXPECT_EQ(ErrorOf([&] { server.Initialize(folder.File("nothing")); }),
              "Data directory not available: " + folder.File("nothing"));
    EXPECT_FALSE(server.IsInitialized());
    server.Initialize(folder.Path()); // a later INIT tries again
    EXPECT_TRUE(server.IsInitialized());
}

// TERMINATE saves whatever the start-up did: a server that could not open its map read no saved games,
// and its save must not replace them with nothing.
TEST(ServerStartupTest, AServerThatDidNotStartKeepsTheSavedGames) {
    TTempFolder folder;
    {
        TTestServer saver(DefaultMapFile());
        saver.Initialize(folder.Path());
        saver.NewSession();
        // Puts one session row into tolvane.db, the row that must survive the failed start below.
        ASSERT_TRUE(saver.SaveGame());
    }
    ASSERT_EQ(std::remove(folder.File("map.db").c_str()), 0);
    TTestServer server(""); // no default map to install
    EXPECT_EQ(ErrorOf([&] { server.Initialize(folder.Path()); }),
              "Map database not found: " + folder.File("map.db"));
    // Saving without a start is reported by the return value and a log line, not by an exception.
    EXPECT_FALSE(server.SaveGame());
    // Must stop the test when there are no logs, since back() on an empty vector is undefined.
    ASSERT_FALSE(server.Logs.empty());
    EXPECT_EQ(server.Logs.back(),
              "Saving the game failed, the previous save is kept: The game server has not started");
    // Opened read-only, so the check itself can neither create the file nor alter it.
    SQLite::Database db(folder.File("tolvane.db"), SQLite::OPEN_READONLY);
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM session"), 1);
}

TEST(ServerStartupTest, AFolderWithOrWithoutItsTrailingDelimiterNamesTheSameDatabases) {
    TTempFolder folder;
    TTestServer plain(DefaultMapFile());
    plain.Initialize(folder.Path());
    TTestServer trailing(DefaultMapFile());
    // Both servers must arrive at the same file names, with one delimiter between folder and file.
    trailing.Initialize(folder.Path() + "/");
    for (const TTestServer* server : {&plain, &trailing}) {
        EXPECT_EQ(server->GetMapDatabaseFile(), folder.File("map.db"));
        EXPECT_EQ(server->GetGameDatabaseFile(), folder.File("tolvane.db"));
    }
}

TEST(ServerStartupTest, ASecondStartUpReadsNothingAgain) {
    TTempFolder folder;
    TTestServer server(DefaultMapFile());
    server.Initialize(folder.Path());
    // This session exists only in the running server. Reading the database again would lose it and
    // bring in session 40 instead.
    const TSessionID unsaved = server.NewSession();
    {
        // What a second start-up would read, changed behind the server's back.
        SQLite::Database db(folder.File("tolvane.db"), SQLite::OPEN_READWRITE);
        // Each change has its check in the loop below: session 40 would show in the IDs, the
        // emptied color table would lose orange, and TileFormat would answer 1 instead of 0.
        db.exec("INSERT INTO session (id, name) VALUES (40, 'saved later'); DELETE FROM color;"
                "UPDATE option SET defaultvalue=1 WHERE name='TileFormat';");
    }
    TTempFolder other;
    // This folder's map is Testland, so a server that moved to it would no longer answer Sundmark.
    testing::WriteTestMap(other.File("map.db"));
    // The first pass repeats the start with the same folder, the second tries another one; neither
    // may change anything.
    for (const std::string& path : {folder.Path(), other.Path()}) {
        server.Initialize(path);
        EXPECT_EQ(server.GetDataDirectory(), folder.Path());
        EXPECT_EQ(server.GetSessionIDs().TakeRest(), std::vector<TSessionID>{unsaved});
        EXPECT_EQ(server.FindColor("orange"), 33023u);
        EXPECT_EQ(server.GetClientOptionInteger(1, "TileFormat"), 0);
        EXPECT_EQ(server.GetMapNames().TakeRest(), std::vector<std::string>{"Sundmark"});
    }
}

TEST(ServerStartupTest, BeforeStartUpNothingIsSavedAnywhere) {
    TTestServer server(DefaultMapFile());
    server.NewSession();
    EXPECT_FALSE(server.SaveGame());
    ASSERT_EQ(server.Logs.size(), 1u);
    EXPECT_EQ(server.Logs[0],
              "Saving the game failed, the previous save is kept: The game server has not started");
    // A file name joined to an unset data folder would land in the root of the file system, so
    // that is where a stray save is looked for.
    EXPECT_FALSE(RegularFileSize("/tolvane.db"));
}

TEST(ServerStartupTest, TheServerLogsToStandardErrorUnderItsName) {
    // The processor has no log channel of its own.
    TTolvaneServer server(DefaultMapFile());
    ::testing::internal::CaptureStderr();
    // Only this call runs while stderr is captured; the expectations wait until the capture has
    // ended.
    const bool saved = server.SaveGame();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(saved);
    // rfind with position 0 can match only at the very start, so this is a prefix test; without a
    // match it gives npos.
    EXPECT_EQ(logged.rfind("tolvanecp: Saving the game failed", 0), 0u) << logged;
    EXPECT_EQ(logged.back(), '\n');
}

TEST(ServerStartupTest, InstallsTheDefaultMapWhenTheFolderHasNone) {
    TTempFolder folder;
    TTestServer server(DefaultMapFile());
    server.Initialize(folder.Path());
    EXPECT_EQ(RegularFileSize(folder.File("map.db")), RegularFileSize(DefaultMapFile()));
    // The installed map is readable by everyone, while the game database is open to its owner
    // alone.
    EXPECT_EQ(ModeOf(folder.File("map.db")), 0644u);
    EXPECT_EQ(ModeOf(folder.File("tolvane.db")), 0600u);
    EXPECT_EQ(server.GetMapNames().TakeRest(), std::vector<std::string>{"Sundmark"});
    EXPECT_GT(server.GetTileCount(), 1000);
}

TEST(ServerStartupTest, ReplacesAnEmptyMapDatabaseButKeepsAnExistingOne) {
    TTempFolder folder;
    // The temporary stream creates a file of zero bytes and closes it at the end of the statement.
    std::ofstream(folder.File("map.db")); // empty
    {
        TTestServer server(DefaultMapFile());
        server.Initialize(folder.Path());
        // The map is named Sundmark, so this also shows that the lookup ignores case.
        EXPECT_TRUE(server.FindMap("sundmark"));
    }
    TTempFolder own;
    testing::WriteTestMap(own.File("map.db"));
    TTestServer server(DefaultMapFile());
    server.Initialize(own.Path());
    // Had the existing file been overwritten by the default map, the name would be Sundmark.
    EXPECT_EQ(server.GetMapNames().TakeRest(), std::vector<std::string>{"Testland"});
}

// A map database that cannot be read stops the start; the log says which file and what SQLite said of it.
TEST(ServerStartupTest, AMapDatabaseThatCannotBeReadIsNamedInTheLogWithTheReason) {
    // Damage spoils a good copy of the default map at the given path; Reason is a part of SQLite's
    // message that must then reach the log.
    struct TCase {
        const char* Name;
        std::function<void(const std::string& path)> Damage;
        const char* Reason;
    };
    // The first case overwrites the file header, so SQLite does not recognise a database at all.
    // The second keeps a valid header but loses half of the file, so the damage shows only when
    // missing content is needed.
    const TCase cases[] = {
        {"random bytes",
         [](const std::string& path) { std::ofstream(path, std::ios::binary) << std::string(8192, '\x5a'); },
         "file is not a database"},
        {"cut short",
         [](const std::string& path) {
             std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
         },
         "malformed"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder folder;
        std::filesystem::copy_file(DefaultMapFile(), folder.File("map.db"));
        c.Damage(folder.File("map.db"));
        TTestServer server(DefaultMapFile());
        EXPECT_THROW(server.Initialize(folder.Path()), std::exception);
        EXPECT_FALSE(server.IsInitialized());
        // One failed start writes exactly one line; the checks below index into it, so the test
        // must stop here if it is absent.
        ASSERT_EQ(server.Logs.size(), 1u);
        EXPECT_EQ(
            server.Logs[0].rfind("The map database " + folder.File("map.db") + " could not be read: ", 0), 0u)
            << server.Logs[0];
        EXPECT_NE(server.Logs[0].find(c.Reason), std::string::npos) << server.Logs[0];
    }
}

TEST(ServerStartupTest, WithoutAnyMapDatabaseFailsAndCreatesNoEmptyFile) {
    TTempFolder folder;
    // A default map is named here but does not exist. The error still names the map file in the
    // data folder, not the missing default.
    TTestServer server(folder.File("no-default.db"));
    EXPECT_EQ(ErrorOf([&] { server.Initialize(folder.Path()); }),
              "Map database not found: " + folder.File("map.db"));
    EXPECT_FALSE(RegularFileSize(folder.File("map.db")));
    EXPECT_FALSE(server.IsInitialized());
    // A query made later must not create it either.
    EXPECT_THROW(server.OpenDatabase(dbMap, false), Error);
    EXPECT_FALSE(RegularFileSize(folder.File("map.db")));
}

TEST(ServerStartupTest, ANewGameDatabaseHoldsTheDefaultsAndTheStamp) {
    TTempFolder folder;
    TTestServer server(DefaultMapFile());
    server.Initialize(folder.Path());
    // SQLiteCpp opens read-only unless told otherwise, so these checks leave the new database as
    // the start-up wrote it.
    SQLite::Database db(folder.File("tolvane.db"));
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM color"), 593);
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM option"), 85);
    SQLite::Statement client(db, "SELECT value FROM options WHERE scope='client'");
    ASSERT_TRUE(client.executeStep());
    // The options are compared as text, so the order of the keys and the absence of blanks count
    // too.
    EXPECT_EQ(client.getColumn(0).getString(), R"({"TileFormat":0,"DirectUpdate":0,"AllowOverride":0})");
    EXPECT_EQ(Scalar(db, "PRAGMA user_version"), 20);
    EXPECT_EQ(Scalar(db, "PRAGMA application_id"), 0);
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name='track_tiles'"), 1);
    // What start-up read from it.
    EXPECT_EQ(server.FindColor("Orange"), 33023u);
    // Held until the end of the test for the option lists below. Being declared after the server,
    // the lock is released before the server is destroyed.
    std::lock_guard lock(server.ModelLockForTest());
    EXPECT_EQ(server.GetDefaultOptions().GetSessionNames(0).TakeRest().size(), 78u);
    EXPECT_EQ(server.GetDefaultOptions().GetPlayerNames(0).TakeRest().size(), 5u);
    EXPECT_EQ(server.GetDefaultOptions().GetMapNames(0).TakeRest().size(), 75u);
}

TEST(ServerStartupTest, AnEmptyGameDatabaseFileIsTreatedAsNew) {
    TTempFolder folder;
    // The file exists but holds no tables, so testing for existence alone would leave the server
    // without its defaults.
    std::ofstream(folder.File("tolvane.db"));
    TTestServer server(DefaultMapFile());
    server.Initialize(folder.Path());
    SQLite::Database db(folder.File("tolvane.db"));
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM color"), 593);
}

TEST(ServerStartupTest, AnExistingGameDatabaseGetsTheTrackIndexOnItsFirstWrite) {
    TTempFolder folder;
    {
        TTestServer server(DefaultMapFile());
        server.Initialize(folder.Path());
    }
    {
        SQLite::Database db(folder.File("tolvane.db"), SQLite::OPEN_READWRITE);
        // Leaves a complete database that lacks only this index, as the server may find an
        // existing one.
        db.exec("DROP INDEX track_tiles");
    }
    TTestServer server(DefaultMapFile());
    server.Initialize(folder.Path());
    // The save supplies the write after which the index must be back.
    ASSERT_TRUE(server.SaveGame());
    SQLite::Database db(folder.File("tolvane.db"));
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name='track_tiles'"), 1);
}

TEST(ServerStartupTest, ConnectionsCascadeAndKeepTheirMode) {
    TTempFolder folder;
    TTestServer server(DefaultMapFile());
    server.Initialize(folder.Path());
    {
        auto writer = server.OpenDatabase(dbGame, true);
        // SQLite keeps this setting per connection rather than in the file, so a connection opened
        // without setting it could skip the cascade tested below.
        EXPECT_EQ(Scalar(writer->Db(), "PRAGMA foreign_keys"), 1);
        // Player 5 belongs to session 1, so deleting the session must remove the player as well:
        // the count goes from 1 to 0.
        writer->Db().exec(
            "INSERT INTO session (id, name) VALUES (1, 's'); INSERT INTO player (id, sessionid, name, "
            "credit) VALUES (5, 1, 'p', 0); DELETE FROM session;");
        EXPECT_EQ(Scalar(writer->Db(), "SELECT count(*) FROM player"), 0);
        EXPECT_TRUE(writer->Finish());
        // A writer can be finished once; a repeated call reports false instead of throwing.
        EXPECT_FALSE(writer->Finish());
    }
    auto reader = server.OpenDatabase(dbGame, false);
    // The same insert form that worked through the writer has to fail here, which shows that the
    // connection is really read-only.
    EXPECT_THROW(reader->Db().exec("INSERT INTO session (id, name) VALUES (2, 's')"), SQLite::Exception);
    auto map = server.OpenDatabase(dbMap, true); // the map database is never opened for writing
    EXPECT_THROW(map->Db().exec("DELETE FROM coord"), SQLite::Exception);
}

TEST(ServerStartupTest, AnUnopenableGameDatabaseReportsThePathAndReason) {
    TTempFolder folder;
    TTestServer server(DefaultMapFile());
    server.Initialize(folder.Path());
    {
        // The file is spoiled only after a successful start, so the failure comes from opening a
        // connection later. The block closes the stream, which flushes the garbage before the
        // open.
        std::ofstream garbage(folder.File("tolvane.db"), std::ios::trunc);
        garbage << std::string(4096, 'x');
    }
    // Only the beginning, up to the opening parenthesis, is compared; the reason that follows is
    // left free.
    const std::string message = ErrorOf([&] { server.OpenDatabase(dbGame, true); });
    EXPECT_EQ(message.rfind(
                  "Failed to establish connection to database \"" + folder.File("tolvane.db") + "\" (", 0),
              0u)
        << message;
    // The same unreadable file makes a save return false, with no exception reaching the caller.
    EXPECT_FALSE(server.SaveGame());
}

} // namespace
} // namespace tolvane
