#include "hub/UsersDatabase.h"

#include "base/Error.h"
#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "hub/HubVersion.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {

namespace {

// An administrator's tool may hold the file for a moment.
constexpr int kBusyTimeoutMs = 2000;

const char* const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS user (id INTEGER PRIMARY KEY UNIQUE NOT NULL, username TEXT UNIQUE COLLATE "
    "NOCASE CHECK (trim(username) <> ''), ip TEXT COLLATE NOCASE CHECK (trim(ip) <> ''), pending BOOLEAN NOT "
    "NULL DEFAULT (TRUE) CHECK (pending IN (TRUE, FALSE) ), enabled BOOLEAN NOT NULL DEFAULT (TRUE) CHECK "
    "(enabled IN (TRUE, FALSE) ), pubkey TEXT UNIQUE NOT NULL);",
    "CREATE TABLE IF NOT EXISTS config (name TEXT COLLATE NOCASE PRIMARY KEY UNIQUE NOT NULL CHECK "
    "(trim(name) "
    "<> ''), value TEXT COLLATE NOCASE);",
    "CREATE VIEW IF NOT EXISTS activeusers AS SELECT username, pubkey FROM user WHERE enabled AND NOT "
    "pending;",
};

bool FileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// A blank text is stored as NULL.
void BindText(SQLite::Statement& statement, const char* name, std::string_view value) {
    if (Trim(value).empty())
        statement.bind(name);
    else
        statement.bind(name, std::string(value));
}

// SQLite's own exceptions become the project's error, with SQLite's reason.
template <class F>
auto Guarded(const std::string& fileName, F&& body) {
    try {
        return body();
    } catch (const SQLite::Exception& e) {
        throw Error(Format("Users database \"%0:s\": %1:s", {fileName, e.what()}));
    }
}

} // namespace

TUsersDatabase::TUsersDatabase(std::string_view folder) {
    fileName_ = std::string(folder);
    if (fileName_.empty() || fileName_.back() != '/') fileName_ += '/';
    fileName_ += kFileName;
}

TUsersDatabase::~TUsersDatabase() = default;

int32_t TUsersDatabase::GetSchemaVersion() {
    const std::vector<std::string> parts = SplitString(kHubFileVersion, '.');
    if (parts.size() < 2) return 0;
    const int32_t major = ParseInt32(parts[0]).value_or(0);
    const int32_t minor = ParseInt32(parts[1]).value_or(0);
    return (major & 0xFF) * 256 + (minor & 0xFF);
}

bool TUsersDatabase::CreateDatabase() {
    // The file will hold the server's private key: it is made private before SQLite writes to it, and
    // SQLite gives its journal the same mode.
    const int fd = open(fileName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw Error(
            Format("Users database \"%0:s\" cannot be created: %1:s", {fileName_, std::strerror(errno)}));
    }
    close(fd);
    try {
        WriteSchema();
    } catch (...) {
        // A half-made file would be taken as the database from then on.
        unlink(fileName_.c_str());
        throw;
    }
    return true;
}

void TUsersDatabase::WriteSchema() {
    Guarded(fileName_, [&] {
        SQLite::Database db(fileName_, SQLite::OPEN_READWRITE, kBusyTimeoutMs);
        SQLite::Transaction transaction(db);
        db.exec(Format("PRAGMA application_id=%0:d;", {kApplicationID}));
        db.exec(Format("PRAGMA user_version=%0:d;", {GetSchemaVersion()}));
        for (const char* statement : kCreateStatements)
            db.exec(statement);
        transaction.commit();
    });
}

void TUsersDatabase::EnsureCreated() {
    struct stat info {};
    if (stat(fileName_.c_str(), &info) != 0) {
        CreateDatabase();
        return;
    }
    // SQLite would wait for ever on a named pipe or a device.
    if (!S_ISREG(info.st_mode)) throw Error(Format("Users database \"%0:s\" is not a file", {fileName_}));
    // A write that the end of the program cut short leaves a journal, which only a writing connection can
    // roll back (a reading one fails on it); a creation cut short leaves the file empty, or with a journal
    // that takes it back to empty. Without its tables the hub could never start.
    const bool unfinished = info.st_size == 0 || FileExists(fileName_ + "-journal");
    if (unfinished && !HasTables()) WriteSchema();
}

bool TUsersDatabase::HasTables() {
    return Guarded(fileName_, [&] {
        SQLite::Database db(fileName_, SQLite::OPEN_READWRITE, kBusyTimeoutMs);
        SQLite::Statement query(db, "SELECT count(*) FROM sqlite_master");
        return query.executeStep() && query.getColumn(0).getInt64() > 0;
    });
}

bool TUsersDatabase::IsActiveUser(std::string_view pubKey) {
    EnsureCreated();
    return Guarded(fileName_, [&] {
        SQLite::Database db(fileName_, SQLite::OPEN_READONLY, kBusyTimeoutMs);
        SQLite::Statement query(db, "SELECT count(*) FROM activeusers WHERE pubkey=:pubkey");
        query.bind(":pubkey", std::string(pubKey));
        return query.executeStep() && query.getColumn(0).getInt64() == 1;
    });
}

bool TUsersDatabase::AddPendingUser(std::string_view userName, std::string_view ip, std::string_view pubKey) {
    EnsureCreated();
    return Guarded(fileName_, [&] {
        SQLite::Database db(fileName_, SQLite::OPEN_READWRITE, kBusyTimeoutMs);
        SQLite::Transaction transaction(db);
        {
            SQLite::Statement count(db, "SELECT count(*) FROM user WHERE pending");
            if (count.executeStep() && count.getColumn(0).getInt64() >= kMaxPendingUsers) return false;
        }
        bool added = false;
        {
            SQLite::Statement insert(db,
                                     "INSERT OR IGNORE INTO user (username, ip, pubkey) VALUES (:username, "
                                     ":ip, :pubkey) RETURNING id");
            BindText(insert, ":username", userName);
            BindText(insert, ":ip", ip);
            insert.bind(":pubkey", std::string(pubKey));
            // The row is written by the first step; an ignored insert returns no row.
            added = insert.executeStep();
        }
        transaction.commit();
        return added;
    });
}

std::optional<std::string> TUsersDatabase::ReadConfig(std::string_view name) {
    EnsureCreated();
    return Guarded(fileName_, [&]() -> std::optional<std::string> {
        SQLite::Database db(fileName_, SQLite::OPEN_READONLY, kBusyTimeoutMs);
        SQLite::Statement query(db, "SELECT value FROM config WHERE name=:name");
        query.bind(":name", std::string(name));
        if (!query.executeStep()) return std::nullopt;
        return query.getColumn(0).getString();
    });
}

void TUsersDatabase::WriteConfig(std::string_view name, std::string_view value) {
    EnsureCreated();
    Guarded(fileName_, [&] {
        SQLite::Database db(fileName_, SQLite::OPEN_READWRITE, kBusyTimeoutMs);
        SQLite::Transaction transaction(db);
        SQLite::Statement upsert(db,
                                 "INSERT INTO config (name, value) VALUES (:name, :value) ON CONFLICT (name) "
                                 "DO UPDATE SET value=:value WHERE name=:name");
        upsert.bind(":name", std::string(name));
        upsert.bind(":value", std::string(value));
        upsert.exec();
        transaction.commit();
    });
}

} // namespace tolvane
