#include "hub/UsersDatabase.h"

#include "base/Error.h"
#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "hub/HubVersion.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {

namespace {

// An administrator's tool may hold the file for a moment.
constexpr int kBusyTimeoutMs = 2000;

// When each pending user was first seen, beside the user table that operators' tools and older files
// rely on. A file of an older hub gets the table with its first registration.
constexpr const char* kCreatePendingSince =
    "CREATE TABLE IF NOT EXISTS pendingsince (userid INTEGER PRIMARY KEY NOT NULL, since TEXT NOT NULL);";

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
    kCreatePendingSince,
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

// network(ip): TUsersDatabase::NetworkOf in SQL, NULL for no address.
void NetworkFunction(sqlite3_context* context, int count, sqlite3_value** values) {
    const unsigned char* text = count == 1 ? sqlite3_value_text(values[0]) : nullptr;
    const std::string network = text ? TUsersDatabase::NetworkOf(reinterpret_cast<const char*>(text)) : "";
    if (network.empty())
        sqlite3_result_null(context);
    else
        sqlite3_result_text(context, network.c_str(), static_cast<int>(network.size()), SQLITE_TRANSIENT);
}

} // namespace

std::string TUsersDatabase::NetworkOf(std::string_view ip) {
    std::string text(ip.substr(0, ip.find('%')));
    in_addr v4{};
    in6_addr v6{};
    char buffer[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, text.c_str(), &v4) != 1) {
        if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return {};
        if (!IN6_IS_ADDR_V4MAPPED(&v6)) {
            std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
            return inet_ntop(AF_INET6, &v6, buffer, sizeof(buffer)) ? std::string(buffer) + "/64" : "";
        }
        std::memcpy(&v4, v6.s6_addr + 12, sizeof(v4));
    }
    reinterpret_cast<unsigned char*>(&v4)[3] = 0;
    return inet_ntop(AF_INET, &v4, buffer, sizeof(buffer)) ? std::string(buffer) + "/24" : "";
}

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

bool TUsersDatabase::IsReady() const {
    struct stat info {};
    return stat(fileName_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
           !FileExists(fileName_ + "-journal");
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
    return RegisterPendingUser(userName, ip, pubKey, SystemNowUTC()).Kind == TPendingResult::added;
}

TUsersDatabase::TPendingResult TUsersDatabase::RegisterPendingUser(std::string_view userName,
                                                                   std::string_view ip,
                                                                   std::string_view pubKey, TDateTime now) {
    EnsureCreated();
    return Guarded(fileName_, [&] {
        SQLite::Database db(fileName_, SQLite::OPEN_READWRITE, kBusyTimeoutMs);
        SQLite::Transaction transaction(db);
        const TPendingResult result = RegisterPendingUser(db, userName, ip, pubKey, now);
        // The expired rows go also when nothing is added.
        transaction.commit();
        return result;
    });
}

TUsersDatabase::TPendingResult TUsersDatabase::RegisterPendingUser(SQLite::Database& db,
                                                                   std::string_view userName,
                                                                   std::string_view ip,
                                                                   std::string_view pubKey, TDateTime now) {
    using TKind = TPendingResult::TKind;
    const auto refused = [](TKind kind) {
        TPendingResult result;
        result.Kind = kind;
        return result;
    };
    // Times are stored as UTC text of fixed width, which compares in time order and reads well in a tool.
    const std::string nowText = FormatDateTime(now);
    const std::string cutoff = FormatDateTime(now - static_cast<double>(kPendingUserLifetimeHours) / 24.0);
    db.exec(kCreatePendingSince);
    // An operator may have approved or removed a user (and SQLite may hand its id out again): only
    // pending users keep a time.
    db.exec("DELETE FROM pendingsince WHERE userid NOT IN (SELECT id FROM user WHERE pending)");
    {
        SQLite::Statement stamp(db, "INSERT INTO pendingsince (userid, since) SELECT id, :now FROM user "
                                    "WHERE pending AND id NOT IN (SELECT userid FROM pendingsince)");
        stamp.bind(":now", nowText);
        stamp.exec();
    }
    {
        SQLite::Statement expire(db, "DELETE FROM user WHERE pending AND id IN (SELECT userid FROM "
                                     "pendingsince WHERE since <= :cutoff)");
        expire.bind(":cutoff", cutoff);
        expire.exec();
        SQLite::Statement forget(db, "DELETE FROM pendingsince WHERE since <= :cutoff");
        forget.bind(":cutoff", cutoff);
        forget.exec();
    }
    auto count = [&](const char* sql, const char* name, std::string_view value) {
        SQLite::Statement query(db, sql);
        if (name) BindText(query, name, value);
        return query.executeStep() ? query.getColumn(0).getInt64() : 0;
    };
    TPendingResult result;
    // A waiting player refused without a name is asked to give one, and comes back with it: the operator
    // should see it. A name once given stays, so that nobody renames another's waiting key.
    bool unnamed = false;
    {
        SQLite::Statement known(db, "SELECT pending AND username IS NULL FROM user WHERE pubkey=:pubkey");
        known.bind(":pubkey", std::string(pubKey));
        if (known.executeStep()) {
            unnamed = known.getColumn(0).getInt64() != 0;
            if (!unnamed || Trim(userName).empty()) return refused(TKind::keyKnown);
        }
    }
    if (!Trim(userName).empty()) {
        SQLite::Statement holder(db, "SELECT pending, ip, pubkey FROM user WHERE username=:username");
        holder.bind(":username", std::string(userName));
        if (holder.executeStep()) {
            if (holder.getColumn(0).getInt64() == 0) return refused(TKind::nameTaken);
            result.Kind = TKind::nameHeld;
            result.HolderIP = holder.getColumn(1).isNull() ? std::string() : holder.getColumn(1).getString();
            result.HolderKey = holder.getColumn(2).getString();
            return result;
        }
    }
    if (unnamed) {
        SQLite::Statement name(db, "UPDATE user SET username=:username WHERE pubkey=:pubkey AND pending AND "
                                   "username IS NULL");
        BindText(name, ":username", userName);
        name.bind(":pubkey", std::string(pubKey));
        result.Kind = name.exec() > 0 ? TKind::named : TKind::keyKnown;
        return result;
    }
    if (count("SELECT count(*) FROM user WHERE pending", nullptr, {}) >= kMaxPendingUsers)
        return refused(TKind::tableFull);
    // Users without an address are counted together, as one address.
    if (count("SELECT count(*) FROM user WHERE pending AND ip IS :ip", ":ip", ip) >=
        kMaxPendingUsersPerAddress)
        return refused(TKind::addressFull);
    if (const std::string network = NetworkOf(ip); !network.empty()) {
        db.createFunction("network", 1, true, nullptr, &NetworkFunction);
        if (count("SELECT count(*) FROM user WHERE pending AND network(ip) = :network", ":network",
                  network) >= kMaxPendingUsersPerNetwork)
            return refused(TKind::networkFull);
    }

    SQLite::Statement insert(db, "INSERT OR IGNORE INTO user (username, ip, pubkey) VALUES (:username, :ip, "
                                 ":pubkey) RETURNING id");
    BindText(insert, ":username", userName);
    BindText(insert, ":ip", ip);
    insert.bind(":pubkey", std::string(pubKey));
    // The row is written by the first step; an ignored insert returns no row.
    if (!insert.executeStep()) return refused(TKind::keyKnown);
    const int64_t id = insert.getColumn(0).getInt64();
    SQLite::Statement since(db, "INSERT OR REPLACE INTO pendingsince (userid, since) VALUES (:id, :now)");
    since.bind(":id", id);
    since.bind(":now", nowText);
    // The insert's statement is still open on its row: it ends before the next write.
    insert.reset();
    since.exec();
    return result;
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
