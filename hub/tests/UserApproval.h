#pragma once
// What an administrator does with an SQLite tool: approves a user of the hub's users database by key.

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

namespace tolvane::testing {

// The number of rows approved.
inline int ApproveUser(const std::string& databaseFile, const std::string& pubKey) {
    SQLite::Database db(databaseFile, SQLite::OPEN_READWRITE, 2000);
    SQLite::Statement update(db, "UPDATE user SET pending=FALSE, enabled=TRUE WHERE pubkey=:pem");
    update.bind(":pem", pubKey);
    return update.exec();
}

} // namespace tolvane::testing
