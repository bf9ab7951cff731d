#pragma once
// The creation script of the game database, carried inside the library, and the stamp of a new file.

#include <cstdint>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace tolvane {

// The whole script: one statement per line, CRLF line ends.
std::string_view InitGameDbScript();

// The script's statements in order, one per non-empty line, without the line ends.
std::vector<std::string_view> InitGameDbStatements();

// (a shl 16) or b of the library's file version a.b.c.d; a part that is no number counts 0.
int32_t GameDatabaseVersion(std::string_view fileVersion);
int32_t GameDatabaseVersion();

// Runs every statement of the script on the connection, then stamps application_id 0 and user_version.
// The script commits its own transaction; a failing statement throws the library's error.
void ExecuteInitGameDb(SQLite::Database& db);

} // namespace tolvane
