/*
 * Builds the tables of a new game file from a text linked into the program: the text is cut at its
 * line ends, each piece runs as one statement, and the version stamp follows. The pieces are views
 * into that constant text, so they outlive the vector that lists them. A statement that throws
 * ends the run before the stamp.
 */
#include "gamecp/InitGameDb.h"

#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "gamecp/GameCPVersion.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <cstddef>
#include <string>

namespace tolvane {

namespace detail {
// Generated at build time from InitGameDb.sql and colors.tsv.
extern const char kInitGameDbText[];
extern const std::size_t kInitGameDbSize;
} // namespace detail

std::string_view InitGameDbScript() {
    return {detail::kInitGameDbText, detail::kInitGameDbSize};
}

std::vector<std::string_view> InitGameDbStatements() {
    std::vector<std::string_view> statements;
    std::string_view rest = InitGameDbScript();
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a line end gives npos: the line took all that was left, and emptying
        // the rest ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) statements.push_back(line);
    }
    return statements;
}

int32_t GameDatabaseVersion(std::string_view fileVersion) {
    const std::vector<std::string> parts = SplitString(fileVersion, '.');
    const int32_t major = ParseInt32(parts[0]).value_or(0);
    const int32_t minor = parts.size() > 1 ? ParseInt32(parts[1]).value_or(0) : 0;
    return static_cast<int32_t>((static_cast<uint32_t>(major) << 16) | static_cast<uint32_t>(minor));
}

int32_t GameDatabaseVersion() {
    return GameDatabaseVersion(kGameCPFileVersion);
}

void ExecuteInitGameDb(SQLite::Database& db) {
    try {
        for (std::string_view statement : InitGameDbStatements())
            db.exec(std::string(statement));
    } catch (...) {
        // The connection may be reused: it must not stay inside the script's half-done transaction.
        if (!sqlite3_get_autocommit(db.getHandle()))
            sqlite3_exec(db.getHandle(), "ROLLBACK;", nullptr, nullptr, nullptr);
        throw;
    }
    db.exec(Format("PRAGMA application_id=%0:d;", {0}));
    db.exec(Format("PRAGMA user_version=%0:d;", {GameDatabaseVersion()}));
}

} // namespace tolvane
