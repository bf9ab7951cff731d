/*
 * Runs the users database against real SQLite files in a temporary folder and checks each result
 * twice: by what the method returns and by what a separate connection finds in the file. Keys go
 * in as pending users, ApproveUser plays the operator, and the tests follow them through expiry,
 * the limits per table, address and network, and late naming. RegisterPendingUser takes the time
 * as an argument, so lifetimes are tested without waiting. The last tests put damaged,
 * half-written or unsuitable files in place before the database is used.
 */
#include "hub/UsersDatabase.h"

#include "UserApproval.h"
#include "base/Error.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {
namespace {

using testing::ApproveUser;

// Gives each test a folder of its own, so files never carry over from one test to the next. Query
// and File look at the same file as the database under test but share no connection with it.
class UsersDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the six X in place, so it needs a writable buffer; the string then
        // holds the real folder name. An empty TMPDIR counts as unset.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/usersdb.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // With an error code, remove_all reports a failed clean-up here instead of throwing.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string File() const { return folder_ + "/hubcp.db"; }

    // One query's first value, through a connection of the test's own.
    std::string Query(const std::string& sql) const {
        // Opened read-only, so a query can neither create a missing file nor change what the test
        // is about to check.
        SQLite::Database db(File(), SQLite::OPEN_READONLY);
        SQLite::Statement query(db, sql);
        // A missing row and a NULL get texts of their own, so that neither is mistaken for an
        // empty string.
        if (!query.executeStep()) return "(no row)";
        return query.getColumn(0).isNull() ? "(null)" : query.getColumn(0).getString();
    }

    // Defined further down, beside the one test that uses it.
    void LeaveAWriteCutShort(const std::function<void(const std::string& folder)>& prepare);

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
    // SQLite keeps the text of the CREATE statement, so these comparisons fail even for a changed
    // space in the schema.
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
    // The write creates the file, and the mode is checked on what it left behind.
    database.WriteConfig("ServerKey", "secret");
    struct stat info {};
    ASSERT_EQ(stat(File().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(UsersDatabaseTest, AKeyIsRecordedOnceAsPending) {
    TUsersDatabase database(folder_);
    EXPECT_FALSE(database.IsActiveUser("key-1")) << "the first look creates the file";
    EXPECT_TRUE(std::filesystem::exists(File()));
    EXPECT_EQ(Query("PRAGMA application_id"), "1938414753");
    EXPECT_EQ(Query("PRAGMA user_version"), "14");
    EXPECT_TRUE(database.AddPendingUser("alice", "127.0.0.1", "key-1"));
    EXPECT_FALSE(database.AddPendingUser("alice", "127.0.0.1", "key-1"));
    // The key is new, so the refusal comes from the name, whose column is UNIQUE without regard to
    // case.
    EXPECT_FALSE(database.AddPendingUser("ALICE", "10.0.0.1", "key-2")) << "the name is taken (without case)";
    EXPECT_EQ(Query("SELECT count(*) FROM user"), "1");
    // The three columns are joined without separators: pending 1, enabled 1, then the address
    // 127.0.0.1.
    EXPECT_EQ(Query("SELECT pending || enabled || ip FROM user"), "11127.0.0.1");
    EXPECT_FALSE(database.IsActiveUser("key-1")) << "pending";
}

TEST_F(UsersDatabaseTest, BlankNamesAndAddressesAreStoredAsNull) {
    TUsersDatabase database(folder_);
    EXPECT_TRUE(database.AddPendingUser("  ", "", "key-1"));
    // UNIQUE lets several NULLs stand side by side. Stored as blank texts, the values would
    // instead fail the CHECK on trim.
    EXPECT_TRUE(database.AddPendingUser("", " ", "key-2")) << "NULL names do not collide";
    EXPECT_EQ(Query("SELECT count(*) FROM user WHERE username IS NULL AND ip IS NULL"), "2");
}

TEST_F(UsersDatabaseTest, AnApprovedKeyIsActiveUntilItIsDisabled) {
    TUsersDatabase database(folder_);
    ASSERT_TRUE(database.AddPendingUser("bob", "127.0.0.1", "key-1"));
    EXPECT_EQ(ApproveUser(File(), "key-1"), 1);
    EXPECT_TRUE(database.IsActiveUser("key-1"));
    // The case of a letter matters in Base64, so a key in another case is another key.
    EXPECT_FALSE(database.IsActiveUser("KEY-1")) << "keys compare as exact texts";
    {
        // The block closes this connection before the database is asked again.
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
        // One transaction for all the rows spares a commit to disk for each of them.
        SQLite::Transaction transaction(db);
        // Rows put in directly are pending by the column's default and pass by the limits per
        // address and network, which calls from one address would meet first.
        SQLite::Statement insert(db, "INSERT INTO user (pubkey) VALUES (:key)");
        for (int64_t i = 0; i < kMaxPendingUsers; ++i) {
            insert.bind(":key", "filler-" + std::to_string(i));
            insert.exec();
            // A statement that has run must be reset before it takes the next value.
            insert.reset();
        }
        transaction.commit();
    }
    EXPECT_FALSE(database.AddPendingUser("carol", "127.0.0.1", "key-1"));
    // Approval takes one row out of the pending count, and that single free place lets carol in.
    EXPECT_EQ(ApproveUser(File(), "filler-0"), 1);
    EXPECT_TRUE(database.AddPendingUser("carol", "127.0.0.1", "key-1"));
}

using TResult = TUsersDatabase::TPendingResult;

// A fixed starting time, so that the results do not depend on the clock.
const TDateTime kDay1 = EncodeDateTime(2024, 3, 1, 12, 0, 0);

// TDateTime counts in days: 12 hours are 0.5.
TDateTime Hours(double hours) {
    return hours / 24.0;
}

// A stranger who registers a name first holds it only until the operator's time to approve has passed;
// an approved user is never removed.
TEST_F(UsersDatabaseTest, PendingUsersExpireAfterTheirLifetime) {
    TUsersDatabase database(folder_);
    const double lifetime = static_cast<double>(kPendingUserLifetimeHours);
    ASSERT_EQ(database.RegisterPendingUser("gina", "10.0.0.1", "key-a", kDay1).Kind, TResult::added);
    ASSERT_EQ(database.RegisterPendingUser("hank", "10.0.0.1", "key-h", kDay1).Kind, TResult::added);
    ASSERT_EQ(ApproveUser(File(), "key-h"), 1);

    // 0.01 hours is 36 seconds, so this call comes just before the lifetime ends. The name is
    // found despite its case, and the answer describes the holder and not the caller.
    const TResult held =
        database.RegisterPendingUser("GINA", "10.0.0.2", "key-b", kDay1 + Hours(lifetime) - Hours(0.01));
    EXPECT_EQ(held.Kind, TResult::nameHeld);
    EXPECT_EQ(held.HolderIP, "10.0.0.1");
    EXPECT_EQ(held.HolderKey, "key-a");

    // The limit itself counts as expired: at exactly one lifetime gina's old row goes and key-b
    // takes the name.
    EXPECT_EQ(database.RegisterPendingUser("gina", "10.0.0.2", "key-b", kDay1 + Hours(lifetime)).Kind,
              TResult::added);
    // The inner query sorts the rows first, so that the joined text comes out in a known order.
    EXPECT_EQ(Query("SELECT group_concat(pubkey) FROM (SELECT pubkey FROM user ORDER BY pubkey)"),
              "key-b,key-h");
    // The result is nameTaken for an approved holder, where a pending one gives nameHeld. The age
    // of hank's row, ten lifetimes, makes no difference.
    EXPECT_EQ(database.RegisterPendingUser("hank", "10.0.0.3", "key-c", kDay1 + Hours(10 * lifetime)).Kind,
              TResult::nameTaken);
    EXPECT_TRUE(database.IsActiveUser("key-h"));
    // The call for hank was refused, yet it still removed the expired key-b: expiry is kept even
    // when the registration itself fails.
    EXPECT_EQ(Query("SELECT count(*) FROM user WHERE pubkey='key-b'"), "0") << "key-b expired in turn";
}

// A file of an older hub has pending users without a time: they get the time they are first seen.
TEST_F(UsersDatabaseTest, PendingUsersOfAnOlderFileExpireFromTheirFirstSighting) {
    TUsersDatabase database(folder_);
    {
        SQLite::Database db(File(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // This file has the user table alone, without the checks, the config table or the view of
        // a new one, and the calls below must cope with it.
        db.exec(
            "CREATE TABLE user (id INTEGER PRIMARY KEY UNIQUE NOT NULL, username TEXT UNIQUE COLLATE "
            "NOCASE, ip TEXT COLLATE NOCASE, pending BOOLEAN NOT NULL DEFAULT (TRUE), enabled BOOLEAN NOT "
            "NULL DEFAULT (TRUE), pubkey TEXT UNIQUE NOT NULL)");
        db.exec("INSERT INTO user (username, pubkey) VALUES ('ivy', 'key-old')");
    }
    const double lifetime = static_cast<double>(kPendingUserLifetimeHours);
    // This refused call is the first sighting and starts ivy's lifetime at kDay1. The next call,
    // 36 seconds before the end, must not start it again, or the third would still find the name
    // held.
    EXPECT_EQ(database.RegisterPendingUser("ivy", "", "key-new", kDay1).Kind, TResult::nameHeld);
    EXPECT_EQ(database.RegisterPendingUser("ivy", "", "key-new", kDay1 + Hours(lifetime) - Hours(0.01)).Kind,
              TResult::nameHeld);
    EXPECT_EQ(database.RegisterPendingUser("ivy", "", "key-new", kDay1 + Hours(lifetime)).Kind,
              TResult::added);
    EXPECT_EQ(Query("SELECT pubkey FROM user"), "key-new");
}

TEST_F(UsersDatabaseTest, PendingUsersFromOneAddressAreCapped) {
    TUsersDatabase database(folder_);
    // Two groups are filled side by side, one with an address and one without, to show that each
    // has its own count. The names are blank because equal names would collide.
    for (int64_t i = 0; i < kMaxPendingUsersPerAddress; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(database.RegisterPendingUser("", "10.0.0.1", "a-" + n, kDay1).Kind, TResult::added) << i;
        ASSERT_EQ(database.RegisterPendingUser("", "", "none-" + n, kDay1).Kind, TResult::added) << i;
    }
    EXPECT_EQ(database.RegisterPendingUser("jack", "10.0.0.1", "a-x", kDay1).Kind, TResult::addressFull);
    // A single space is treated like the empty address used above, so it falls into the same full
    // group.
    EXPECT_EQ(database.RegisterPendingUser("jack", " ", "none-x", kDay1).Kind, TResult::addressFull)
        << "users without an address count as one address";
    EXPECT_EQ(database.RegisterPendingUser("jack", "10.0.0.2", "b-x", kDay1).Kind, TResult::added);
    // Approved users no longer count.
    ASSERT_EQ(ApproveUser(File(), "a-0"), 1);
    // Approving a-0 freed one place, which the key refused above now gets.
    EXPECT_EQ(database.RegisterPendingUser("kate", "10.0.0.1", "a-x", kDay1).Kind, TResult::added);
    // The two filled groups are the rows without a name. The approved a-0 is still among them, and
    // jack and kate have names.
    EXPECT_EQ(Query("SELECT count(*) FROM user WHERE username IS NULL"),
              std::to_string(2 * kMaxPendingUsersPerAddress));
}

// A host with many addresses of one network fills at most that network's share of the table.
TEST_F(UsersDatabaseTest, PendingUsersFromOneNetworkAreCapped) {
    struct TCase {
        std::string Prefix;   // the network's addresses: Prefix + 1, Prefix + 2, ...
        std::string SameNet;  // one more address of that network, written another way
        std::string OtherNet; // the neighbouring network
    };
    // The second spelling must be reduced to the same network: an IPv4 address mapped into IPv6
    // counts as IPv4, and upper case, a shortened zero group and the zone after the percent sign
    // make no difference.
    const TCase cases[] = {
        {"10.1.2.", "::ffff:10.1.2.250", "10.1.3.1"},
        {"2001:db8:0:7::", "2001:DB8::7:ffff:ffff:ffff:fffe%eth0", "2001:db8:0:8::1"},
    };
    // Both cases share one database, so the second also shows that a full IPv4 network takes
    // nothing from an IPv6 one.
    TUsersDatabase database(folder_);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Prefix);
        for (int64_t i = 1; i <= kMaxPendingUsersPerNetwork; ++i) {
            // Each address is used once, so the limit per address is not what stops the
            // registrations.
            const std::string ip = c.Prefix + std::to_string(i);
            ASSERT_EQ(database.RegisterPendingUser("", ip, "key-" + ip, kDay1).Kind, TResult::added) << ip;
        }
        EXPECT_EQ(database.RegisterPendingUser("", c.SameNet, "key-" + c.SameNet, kDay1).Kind,
                  TResult::networkFull);
        EXPECT_EQ(database.RegisterPendingUser("", c.OtherNet, "key-" + c.OtherNet, kDay1).Kind,
                  TResult::added);
        // Approved users no longer count.
        ASSERT_EQ(ApproveUser(File(), "key-" + c.Prefix + "1"), 1);
        // The same key was refused a moment ago; being added now shows that the refusal left no
        // row behind.
        EXPECT_EQ(database.RegisterPendingUser("", c.SameNet, "key-" + c.SameNet, kDay1).Kind,
                  TResult::added);
    }
    // IPv4 addresses are grouped by their first three bytes and IPv6 addresses by their first four
    // groups. A text that is no address has no network.
    EXPECT_EQ(TUsersDatabase::NetworkOf("192.168.40.17"), "192.168.40.0/24");
    EXPECT_EQ(TUsersDatabase::NetworkOf("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
    EXPECT_EQ(TUsersDatabase::NetworkOf("not an address"), "");
}

// A player refused while its key waits without a name is asked to give one: the name reaches the operator
// when the player comes back with it. A name once given, a name another user has and an approved user's row
// stay as they are.
TEST_F(UsersDatabaseTest, AWaitingKeyWithoutANameTakesTheNameItComesBackWith) {
    TUsersDatabase database(folder_);
    // The four rows cover the combinations: key-1 pending without a name, key-2 pending as carol,
    // key-3 approved without a name and key-4 approved as dave.
    ASSERT_EQ(database.RegisterPendingUser("", "10.0.0.1", "key-1", kDay1).Kind, TResult::added);
    ASSERT_EQ(database.RegisterPendingUser("carol", "10.0.0.2", "key-2", kDay1).Kind, TResult::added);
    ASSERT_EQ(database.RegisterPendingUser("", "10.0.0.3", "key-3", kDay1).Kind, TResult::added);
    ASSERT_EQ(database.RegisterPendingUser("dave", "10.0.0.4", "key-4", kDay1).Kind, TResult::added);
    ASSERT_EQ(ApproveUser(File(), "key-3"), 1);
    ASSERT_EQ(ApproveUser(File(), "key-4"), 1);
    // The cases build on each other in this order: key-1 must still be nameless after the first
    // three, takes alice in the fourth, and so keeps it against alicia in the fifth.
    const struct {
        const char* Name;
        const char* Key;
        TResult::TKind Kind;
        const char* Stored;
    } cases[] = {
        {"", "key-1", TResult::keyKnown, "(null)"},
        {"carol", "key-1", TResult::nameHeld, "(null)"},
        {"dave", "key-1", TResult::nameTaken, "(null)"},
        {"alice", "key-1", TResult::named, "alice"},
        {"alicia", "key-1", TResult::keyKnown, "alice"},
        {"erin", "key-3", TResult::keyKnown, "(null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " for " + c.Key);
        EXPECT_EQ(database.RegisterPendingUser(c.Name, "10.0.0.9", c.Key, kDay1).Kind, c.Kind);
        EXPECT_EQ(Query(std::string("SELECT username FROM user WHERE pubkey='") + c.Key + "'"), c.Stored);
    }
    EXPECT_EQ(Query("SELECT count(*) FROM user"), "4");
    EXPECT_EQ(Query("SELECT ip FROM user WHERE pubkey='key-1'"), "10.0.0.1");
}

TEST_F(UsersDatabaseTest, ConfigNamesCompareWithoutCase) {
    TUsersDatabase database(folder_);
    EXPECT_EQ(database.ReadConfig("ServerKey"), std::nullopt);
    database.WriteConfig("ServerKey", "first");
    EXPECT_EQ(database.ReadConfig("serverkey"), "first");
    // The name differs in case alone, so the write replaces the value instead of adding a second
    // row.
    database.WriteConfig("SERVERKEY", "second");
    EXPECT_EQ(database.ReadConfig("ServerKey"), "second");
    EXPECT_EQ(Query("SELECT count(*) FROM config"), "1");
}

TEST_F(UsersDatabaseTest, AFileThatIsNoDatabaseIsAnError) {
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // the database looks at it.
    std::ofstream(File())
        << "not a database, but long enough to have a header of its own....................";
    TUsersDatabase database(folder_);
    EXPECT_THROW(database.ReadConfig("ServerKey"), Error);
    EXPECT_THROW(database.AddPendingUser("dave", "", "key-1"), Error);
}

// The program ended in the middle of a write: the file holds the pages written so far, and the journal that
// takes them back. `prepare` makes the database in another folder; what the disk holds in the middle of a
// further write to it is copied into the test's folder.
void UsersDatabaseTest::LeaveAWriteCutShort(const std::function<void(const std::string& folder)>& prepare) {
    // The folder lies inside the test's own, so it is removed along with it.
    const std::string writing = folder_ + "/writing";
    std::filesystem::create_directory(writing);
    prepare(writing);
    SQLite::Database db(writing + "/hubcp.db", SQLite::OPEN_READWRITE);
    // With so small a cache SQLite must write changed pages to the file during the transaction,
    // which is the state wanted here.
    db.exec("PRAGMA cache_size=1");
    // Never committed: the destructor rolls the original back, but only after both files have been
    // copied in mid-write.
    SQLite::Transaction transaction(db);
    // This table exists only in the unfinished write, so finding it later would mean that the
    // write was not rolled back.
    db.exec("CREATE TABLE filler (x)");
    // More than the cache holds, so that pages reach the file before the commit.
    for (int i = 0; i < 200; ++i)
        db.exec("INSERT INTO filler VALUES (zeroblob(1000))");
    // The journal holds the old content of the overwritten pages; without it the copy would not
    // show a write that can be undone.
    ASSERT_TRUE(std::filesystem::exists(writing + "/hubcp.db-journal"));
    // SQLite finds a journal by the database's name plus the suffix, so the copies must keep both
    // names in step.
    for (const char* suffix : {"", "-journal"})
        std::filesystem::copy_file(writing + "/hubcp.db" + suffix, File() + suffix);
}

// A creation cut short leaves the file empty or going back to empty: it gets its tables. A write cut short
// is rolled back, also for the reads, which alone could not.
TEST_F(UsersDatabaseTest, WhatAWriteCutShortLeftIsRepaired) {
    // Opening the stream is enough to make a file of zero length, which SQLite takes for an empty
    // database.
    const auto emptyFile = [](const std::string& folder) { std::ofstream touch(folder + "/hubcp.db"); };
    const struct {
        const char* Name;
        std::function<void()> Leave;
        std::optional<std::string> Key;
    } cases[] = {
        {"an empty file", [&] { emptyFile(folder_); }, std::nullopt},
        {"an unfinished creation", [&] { LeaveAWriteCutShort(emptyFile); }, std::nullopt},
        {"an unfinished write",
         [&] {
             // The key is stored before the write that is cut short, so the repair must bring it
             // back while it drops the filler.
             LeaveAWriteCutShort(
                 [](const std::string& folder) { TUsersDatabase(folder).WriteConfig("ServerKey", "kept"); });
         },
         "kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears the files of the case before, including the writing folder, which would otherwise
        // still hold a database.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directory(folder_);
        c.Leave();
        TUsersDatabase database(folder_);
        // An exception is reported under the name of its case and the remaining cases still run.
        // ReadConfig comes first, so that a read is what meets the unrepaired file.
        EXPECT_NO_THROW({
            EXPECT_EQ(database.ReadConfig("ServerKey"), c.Key);
            EXPECT_TRUE(database.AddPendingUser("erin", "", "key-1"));
            EXPECT_EQ(Query("PRAGMA application_id"), "1938414753");
            EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name='filler'"), "0");
        });
    }
}

// A named pipe in place of the file: SQLite would wait on it for ever for something to read.
TEST_F(UsersDatabaseTest, APipeIsAnErrorWithoutWaiting) {
    ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
    // The call runs on a thread of its own, because an open that waits on the pipe would otherwise
    // stop the whole test program.
    auto done = std::async(std::launch::async, [this] {
        try {
            TUsersDatabase(folder_).ReadConfig("ServerKey");
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    });
    // Reporting the failure is not enough: a future from std::async waits for its thread when
    // destroyed, so the reader must be released too.
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "waits on the pipe";
        // Something to read that is no database, so that the test ends.
        for (int i = 0; i < 200 && done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
             ++i) {
            // Opened without blocking, a pipe that nobody is reading gives an error instead of a
            // wait, so the loop tries again, for about ten seconds at most.
            const int writer = open(File().c_str(), O_WRONLY | O_NONBLOCK);
            if (writer < 0) continue;
            const std::string junk(4096, 'x');
            (void)!write(writer, junk.data(), junk.size());
            // Closing the last writing end lets the reader see the end of the data.
            close(writer);
        }
    }
    EXPECT_EQ(done.get(), "Users database \"" + File() + "\" is not a file");
}

TEST_F(UsersDatabaseTest, AFolderThatDoesNotExistLeavesNoFile) {
    TUsersDatabase database(folder_ + "/missing");
    // The missing folder is reported as an error and is not created on the way.
    EXPECT_THROW(database.CreateDatabase(), Error);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/missing"));
}

} // namespace
} // namespace tolvane
