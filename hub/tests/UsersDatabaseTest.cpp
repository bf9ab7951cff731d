#include "hub/UsersDatabase.h"

#include "UserApproval.h"
#include "base/Error.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace tolvane {
namespace {

using testing::ApproveUser;

class UsersDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/usersdb.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string File() const { return folder_ + "/hubcp.db"; }

    // One query's first value, through a connection of the test's own.
    std::string Query(const std::string& sql) const {
        SQLite::Database db(File(), SQLite::OPEN_READONLY);
        SQLite::Statement query(db, sql);
        if (!query.executeStep()) return "(no row)";
        return query.getColumn(0).isNull() ? "(null)" : query.getColumn(0).getString();
    }

    std::string folder_;
};

TEST_F(UsersDatabaseTest, ANewFileHasTheHeaderValuesAndTheSchema) {
    TUsersDatabase database(folder_);
    EXPECT_EQ(database.GetFileName(), File());
    ASSERT_TRUE(database.CreateDatabase());
    EXPECT_FALSE(database.CreateDatabase()) << "the file exists";

    EXPECT_EQ(Query("PRAGMA application_id"), "1938414753");
    EXPECT_EQ(Query("PRAGMA user_version"), "14");
    EXPECT_EQ(TUsersDatabase::GetSchemaVersion(), 14);
    EXPECT_EQ(
        Query("SELECT sql FROM sqlite_master WHERE name='user'"),
        "CREATE TABLE user (id INTEGER PRIMARY KEY UNIQUE NOT NULL, username TEXT UNIQUE COLLATE NOCASE "
        "CHECK (trim(username) <> ''), ip TEXT COLLATE NOCASE CHECK (trim(ip) <> ''), pending BOOLEAN NOT "
        "NULL DEFAULT (TRUE) CHECK (pending IN (TRUE, FALSE) ), enabled BOOLEAN NOT NULL DEFAULT (TRUE) "
        "CHECK (enabled IN (TRUE, FALSE) ), pubkey TEXT UNIQUE NOT NULL)");
    EXPECT_EQ(
        Query("SELECT sql FROM sqlite_master WHERE name='config'"),
        "CREATE TABLE config (name TEXT COLLATE NOCASE PRIMARY KEY UNIQUE NOT NULL CHECK (trim(name) <> "
        "''), value TEXT COLLATE NOCASE)");
    EXPECT_EQ(Query("SELECT sql FROM sqlite_master WHERE name='activeusers'"),
              "CREATE VIEW activeusers AS SELECT username, pubkey FROM user WHERE enabled AND NOT pending");
}

TEST_F(UsersDatabaseTest, TheFileIsPrivateToTheUser) {
    TUsersDatabase database(folder_);
    database.WriteConfig("ServerKey", "secret");
    struct stat info {};
    ASSERT_EQ(stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(UsersDatabaseTest, AKeyIsRecordedOnceAsPending) {
    TUsersDatabase database(folder_);
    EXPECT_FALSE(database.IsActiveUser("key-1")) << "the first look creates the file";
    EXPECT_TRUE(std::filesystem::exists(File()));
    EXPECT_TRUE(database.AddPendingUser("alice", "127.0.0.1", "key-1"));
    EXPECT_FALSE(database.AddPendingUser("alice", "127.0.0.1", "key-1"));
    EXPECT_FALSE(database.AddPendingUser("ALICE", "10.0.0.1", "key-2")) << "the name is taken (without case)";
    EXPECT_EQ(Query("SELECT count(*) FROM user"), "1");
    EXPECT_EQ(Query("SELECT pending || enabled || ip FROM user"), "11127.0.0.1");
    EXPECT_FALSE(database.IsActiveUser("key-1")) << "pending";
}

TEST_F(UsersDatabaseTest, BlankNamesAndAddressesAreStoredAsNull) {
    TUsersDatabase database(folder_);
    EXPECT_TRUE(database.AddPendingUser("  ", "", "key-1"));
    EXPECT_TRUE(database.AddPendingUser("", " ", "key-2")) << "NULL names do not collide";
    EXPECT_EQ(Query("SELECT count(*) FROM user WHERE username IS NULL AND ip IS NULL"), "2");
}

TEST_F(UsersDatabaseTest, AnApprovedKeyIsActiveUntilItIsDisabled) {
    TUsersDatabase database(folder_);
    ASSERT_TRUE(database.AddPendingUser("bob", "127.0.0.1", "key-1"));
    EXPECT_EQ(ApproveUser(File(), "key-1"), 1);
    EXPECT_TRUE(database.IsActiveUser("key-1"));
    EXPECT_FALSE(database.IsActiveUser("KEY-1")) << "keys compare as exact texts";
    {
        SQLite::Database db(File(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE user SET enabled=FALSE");
    }
    EXPECT_FALSE(database.IsActiveUser("key-1"));
}

TEST_F(UsersDatabaseTest, TheTableHoldsAtMostTenThousandPendingUsers) {
    TUsersDatabase database(folder_);
    ASSERT_TRUE(database.CreateDatabase());
    {
        SQLite::Database db(File(), SQLite::OPEN_READWRITE);
        SQLite::Transaction transaction(db);
        SQLite::Statement insert(db, "INSERT INTO user (pubkey) VALUES (:key)");
        for (int64_t i = 0; i < TUsersDatabase::kMaxPendingUsers; ++i) {
            insert.bind(":key", "filler-" + std::to_string(i));
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    }
    EXPECT_FALSE(database.AddPendingUser("carol", "127.0.0.1", "key-1"));
    EXPECT_EQ(ApproveUser(File(), "filler-0"), 1);
    EXPECT_TRUE(database.AddPendingUser("carol", "127.0.0.1", "key-1"));
}

TEST_F(UsersDatabaseTest, ConfigNamesCompareWithoutCase) {
    TUsersDatabase database(folder_);
    EXPECT_EQ(database.ReadConfig("ServerKey"), std::nullopt);
    database.WriteConfig("ServerKey", "first");
    EXPECT_EQ(database.ReadConfig("serverkey"), "first");
    database.WriteConfig("SERVERKEY", "second");
    EXPECT_EQ(database.ReadConfig("ServerKey"), "second");
    EXPECT_EQ(Query("SELECT count(*) FROM config"), "1");
}

TEST_F(UsersDatabaseTest, AFileThatIsNoDatabaseIsAnError) {
    std::ofstream(File())
        << "not a database, but long enough to have a header of its own....................";
    TUsersDatabase database(folder_);
    EXPECT_THROW(database.ReadConfig("ServerKey"), Error);
    EXPECT_THROW(database.AddPendingUser("dave", "", "key-1"), Error);
}

TEST_F(UsersDatabaseTest, AFolderThatDoesNotExistLeavesNoFile) {
    TUsersDatabase database(folder_ + "/missing");
    EXPECT_THROW(database.CreateDatabase(), Error);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/missing"));
}

} // namespace
} // namespace tolvane
