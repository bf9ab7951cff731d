/*
 * Opens an SQLite file by URI, with a transaction begun before the constructor returns, then lets
 * the caller end it and begin others on the same connection. Two members carry the state: whether
 * a connection exists and whether a transaction is under way; the methods that end or begin one
 * check both first. Begin and Commit run statements kept prepared, which must be finalized before
 * the connection closes. The free functions build the URI, sort errors by result code and check
 * what a row holds.
 */
#include "gamecp/GameDatabase.h"

#include "base/Error.h"
#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"

#include <sqlite3.h>

#include <cstdio>
#include <functional>

namespace tolvane {

namespace {

// Bytes of 0x80 and up match no range here, so they are encoded. So are '?', '#' and '%', which in
// a URI would end the path or start an escape.
bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
}

} // namespace

int ResultCodeOf(const std::exception& e) {
    // The extended codes name the primary one in their low byte.
    if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&e)) return sqlite->getErrorCode() & 0xFF;
    if (const auto* database = dynamic_cast<const TDatabaseError*>(&e)) return database->ResultCode() & 0xFF;
    // Zero is SQLITE_OK, so an exception of another kind never matches an error code.
    return 0;
}

bool IsDamagedFileError(const std::exception& e) {
    const int code = ResultCodeOf(e);
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

bool HasColumn(SQLite::Database& db, const std::string& table, const std::string& column) {
    SQLite::Statement found(db, "SELECT count(*) FROM pragma_table_info(:table) WHERE name=:column");
    found.bind(":table", table);
    found.bind(":column", column);
    return found.executeStep() && found.getColumn(0).getInt64() > 0;
}

void CheckNumberColumns(const SQLite::Statement& row, std::initializer_list<const char*> columns,
                        std::string_view owner) {
    // The most of a bad value that the log shows: enough to recognise it.
    constexpr size_t kShownBytes = 40;
    for (const char* name : columns) {
        const SQLite::Column column = row.getColumn(name);
        // Integers, floats and NULL pass unchecked. A blob is refused below even when its bytes
        // spell a number.
        if (!column.isText() && !column.isBlob()) continue;
        const std::string text = column.getString();
        if (column.isText() && ParseFloat(text)) continue;
        throw Error(
            Format("column %0:s of %1:s does not read as a number: \"%2:s\"%3:s",
                   {name, std::string(owner), EscapeControlCharacters(text.substr(0, kShownBytes)),
                    text.size() > kShownBytes ? Format(" (%0:d bytes)", {static_cast<int64_t>(text.size())})
                                              : std::string()}));
    }
}

std::string DatabaseUri(std::string_view path, std::string_view mode) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            uri += ch;
        } else {
            uri += '%';
            // The high half of the byte comes first: 0xC3 becomes "%C3", a space "%20".
            uri += kHex[c >> 4];
            uri += kHex[c & 0x0F];
        }
    }
    uri += "?mode=";
    uri += mode;
    return uri;
}

// The kept statements go first, since SQLite does not close a connection that still has
// statements.
TDatabaseConnection::~TDatabaseConnection() {
    FinalizeKept();
    if (inTransaction_ && db_) sqlite3_exec(db_->getHandle(), "ROLLBACK;", nullptr, nullptr, nullptr);
}

int TDatabaseConnection::RunKept(sqlite3_stmt*& kept, const char* sql) {
    sqlite3* handle = db_->getHandle();
    if (kept == nullptr && sqlite3_prepare_v2(handle, sql, -1, &kept, nullptr) != SQLITE_OK)
        return sqlite3_errcode(handle);
    // The result is taken before the reset, which makes the statement ready for its next run. A
    // failed prepare leaves the pointer null, so the next call prepares again.
    const int result = sqlite3_step(kept);
    sqlite3_reset(kept);
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

void TDatabaseConnection::FinalizeKept() {
    sqlite3_finalize(begin_);
    sqlite3_finalize(commit_);
    begin_ = nullptr;
    commit_ = nullptr;
}

TDatabaseConnection::TDatabaseConnection(const std::string& path, bool writable, int32_t busyTimeoutMs,
                                         const std::function<void(SQLite::Database&)>& prepare)
    : path_(path), writable_(writable) {
    try {
        // A file being prepared is written to even when the caller only reads.
        const bool openWritable = writable || static_cast<bool>(prepare);
        // The flags and the URI's mode must agree: SQLite refuses a mode that asks for more than
        // the flags allow. Neither creates a missing file.
        const int flags = (openWritable ? SQLite::OPEN_READWRITE : SQLite::OPEN_READONLY) | SQLite::OPEN_URI;
        db_ = std::make_unique<SQLite::Database>(DatabaseUri(path_, openWritable ? "rw" : "ro"), flags,
                                                 busyTimeoutMs);
        db_->exec("PRAGMA cell_size_check=TRUE;");
        if (prepare) prepare(*db_);
        db_->exec("PRAGMA foreign_keys=ON;");
        db_->exec(writable ? "BEGIN IMMEDIATE;" : "BEGIN DEFERRED;");
        inTransaction_ = true;
    } catch (const std::exception& e) {
        db_.reset();
        throw TDatabaseError(
            Format("Failed to establish connection to database \"%0:s\" (%1:s)", {path_, e.what()}),
            ResultCodeOf(e));
    }
}

void TDatabaseConnection::Commit() {
    if (!db_ || !inTransaction_) throw Error("No transaction to commit");
    // Cleared before the attempt, because either way no transaction is meant to be left for the
    // destructor.
    inTransaction_ = false;
    if (RunKept(commit_, writable_ ? "COMMIT;" : "ROLLBACK;") == SQLITE_OK) return;
    // A commit refused (the file busy past the time-out) leaves the transaction open.
    const std::string reason = sqlite3_errmsg(db_->getHandle());
    // The reason was copied first, as this statement replaces the connection's error message.
    sqlite3_exec(db_->getHandle(), "ROLLBACK;", nullptr, nullptr, nullptr);
    throw Error(Format("The transaction could not be committed (%0:s)", {reason}));
}

void TDatabaseConnection::Begin() {
    if (!db_ || inTransaction_) throw Error("A transaction is under way");
    // On failure the flag stays false, so Begin may be called again.
    if (RunKept(begin_, writable_ ? "BEGIN IMMEDIATE;" : "BEGIN DEFERRED;") != SQLITE_OK)
        throw SQLite::Exception(db_->getHandle());
    inTransaction_ = true;
}

void TDatabaseConnection::Rollback() {
    if (!db_ || !inTransaction_) return;
    inTransaction_ = false;
    sqlite3_exec(db_->getHandle(), "ROLLBACK;", nullptr, nullptr, nullptr);
}

bool TDatabaseConnection::Finish() {
    if (!db_ || !inTransaction_) return false;
    FinalizeKept();
    inTransaction_ = false;
    bool finished = true;
    try {
        db_->exec(writable_ ? "COMMIT;" : "ROLLBACK;");
    } catch (const std::exception&) {
        sqlite3_exec(db_->getHandle(), "ROLLBACK;", nullptr, nullptr, nullptr);
        finished = false;
    }
    // From here Db() has nothing to refer to, and Commit and Begin throw.
    db_.reset();
    return finished;
}

} // namespace tolvane
