#pragma once
// One connection to the map or the game database, opened inside the transaction it will be used in.

#include "base/Error.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3_stmt;

namespace tolvane {

// "file:" + the path with every byte but letters, digits and "-._~/:" percent-encoded + "?mode=" + mode.
std::string DatabaseUri(std::string_view path, std::string_view mode);

// Whether the table has the column: an older file lacks the columns added since.
bool HasColumn(SQLite::Database& db, const std::string& table, const std::string& column);

// Raises tolvane::Error naming the column and the owner ("player 5") when one of the named columns of the
// statement's current row holds a text or a blob that is no number: read as a number it would become 0
// without a word, and the next save would write the 0.
void CheckNumberColumns(const SQLite::Statement& row, std::initializer_list<const char*> columns,
                        std::string_view owner);

// An error of a database that keeps SQLite's result code behind its text, so that a caller can tell a file
// that cannot be opened or written now from a damaged one.
class TDatabaseError : public Error {
public:
    TDatabaseError(const std::string& message, int resultCode) : Error(message), resultCode_(resultCode) {}
    int ResultCode() const { return resultCode_; }

private:
    int resultCode_;
};

// SQLite's primary result code behind the error (of SQLite itself or a TDatabaseError); 0 when it is none.
int ResultCodeOf(const std::exception& e);
// Whether SQLite found the file damaged or no database at all (CORRUPT, NOTADB). A file that cannot be read
// because the disk is full or read-only, an inode or a lock is missing, or another program holds it, is not.
bool IsDamagedFileError(const std::exception& e);

// Opens the file through its URI (read-only unless writable), checks cell sizes, switches foreign keys
// on (or deleting a session would not cascade) and begins the transaction: BEGIN IMMEDIATE when
// writable, so that the write lock is taken at once, else BEGIN DEFERRED. A connection that is not
// finished with Finish() rolls back when it is destroyed.
class TDatabaseConnection {
public:
    // prepare runs after the cell-size check and before foreign keys are switched on (a new game
    // database gets its schema there); a connection with prepare is opened read-write. Every failure throws
    // a TDatabaseError "Failed to establish connection to database "<path>" (<reason>)".
    TDatabaseConnection(const std::string& path, bool writable, int32_t busyTimeoutMs,
                        const std::function<void(SQLite::Database&)>& prepare = {});
    ~TDatabaseConnection();
    TDatabaseConnection(const TDatabaseConnection&) = delete;
    TDatabaseConnection& operator=(const TDatabaseConnection&) = delete;

    SQLite::Database& Db() { return *db_; }
    const std::string& Path() const { return path_; }
    bool IsWritable() const { return writable_; }
    // Commits a writable transaction, rolls a read-only one back, and closes the connection. False when
    // the transaction was already finished or finishing failed (then it is rolled back).
    bool Finish();
    // For a connection kept open between writes: commits the transaction and leaves the connection open
    // outside any; when the commit fails, the transaction is rolled back and tolvane::Error says why.
    void Commit();
    // Begins the next transaction as the first one began.
    void Begin();
    // For a connection kept open between writes: rolls the transaction back and leaves the connection open
    // outside any.
    void Rollback();
    bool InTransaction() const { return inTransaction_; }

private:
    // Runs the statement kept in `kept`, preparing it the first time: a connection kept open for many
    // transactions does not parse its beginning and end each time. The result code of the step.
    int RunKept(sqlite3_stmt*& kept, const char* sql);
    void FinalizeKept();

    std::string path_;
    std::unique_ptr<SQLite::Database> db_;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    bool writable_ = false;
    bool inTransaction_ = false;
};

} // namespace tolvane
