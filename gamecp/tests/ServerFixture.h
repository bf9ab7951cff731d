#pragma once
// Shared by the server tests: a private temporary folder, a server that keeps its log lines, and a small
// map database written on the spot.

#include "gamecp/TolvaneServer.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace tolvane::testing {

inline std::string DefaultMapFile() {
    const char* bin = std::getenv("TOLVANE_BIN_DIR");
    return std::string(bin && *bin ? bin : TOLVANE_DEFAULT_BIN_DIR) + "/data/map.db";
}

class TTempFolder {
public:
    TTempFolder() {
        char pattern[] = "/tmp/tolvane_gamecp_XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TTempFolder() { [[maybe_unused]] int ignored = std::system(("rm -rf '" + path_ + "'").c_str()); }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// Writes into any file of the process fail from its start, as on a full disk, until it goes.
class TFullDisk {
public:
    TFullDisk() {
        // A write past the limit fails with EFBIG, as one past the disk's room fails with ENOSPC.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit full = saved_;
        full.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &full);
    }
    ~TFullDisk() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    TFullDisk(const TFullDisk&) = delete;
    TFullDisk& operator=(const TFullDisk&) = delete;

private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

class TTestServer : public TTolvaneServer {
public:
    using TTolvaneServer::TTolvaneServer;
    ~TTestServer() override { StopGameFileWriter(); }
    std::vector<std::string> Logs;
    std::recursive_mutex& ModelLockForTest() const { return ModelLock(); }
    using TTolvaneServer::TakeInTheTurnLog;

    // How often the session table was searched, under the model lock that every worker shares.
    int32_t SessionLookups() const { return sessionLookups_.load(); }
    TSessionUseReference FindSession(TSessionID sessionID) override {
        ++sessionLookups_;
        return TTolvaneServer::FindSession(sessionID);
    }
    bool HasSession(TSessionID sessionID) const override {
        ++sessionLookups_;
        return TTolvaneServer::HasSession(sessionID);
    }
    // Runs once a session's name is set, before the request that set it goes on: what another request
    // does in between.
    std::function<void()> AfterSessionName;
    void SetSessionName(TSessionID sessionID, std::string_view name) override {
        TTolvaneServer::SetSessionName(sessionID, name);
        if (AfterSessionName) AfterSessionName();
    }

protected:
    void WriteLogLine(const std::string& line) override { Logs.push_back(line); }

private:
    mutable std::atomic<int32_t> sessionLookups_{0};
};

// A 5 x 4 board "Testland" (map id 7): tile ids row * 100 + column, rows 1-4 from the top, the even rows
// shifted half a tile to the right. Terrain: land, with a hill at 204, water at 302 and ferry ports at
// 301 and 303 joined by ferry 1; towns 11 at 101, 23 at 105 and 45 at 401 and 405 (a small town);
// special destination -61 at 205. extraSql is run after these rows.
inline void WriteTestMap(const std::string& path, std::string_view extraSql = {}, bool hasMargin = false) {
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE mapinfo (mapid INTEGER, map TEXT, flag TEXT, orientation INTEGER, xmin REAL, ymin "
        "REAL, "
        "width REAL, height REAL, hasmargin BOOLEAN);"
        "CREATE TABLE coord (id INTEGER PRIMARY KEY, xy TEXT, posx REAL, posy REAL);"
        "CREATE TABLE layouts (mapid INTEGER, coordid INTEGER, terrain TEXT, name TEXT);"
        "CREATE TABLE destinations (mapid INTEGER, coordid INTEGER, number INTEGER, specialdestination "
        "BOOLEAN);"
        "CREATE TABLE specialdestinations (mapid INTEGER, number INTEGER, name TEXT);"
        "CREATE TABLE rivers (mapid INTEGER, coordid INTEGER, side TEXT);"
        "CREATE TABLE streams (mapid INTEGER, coordid INTEGER, side TEXT);"
        "CREATE TABLE borders (mapid INTEGER, coordid INTEGER, side TEXT);"
        "CREATE TABLE boundaries (mapid INTEGER, coordid INTEGER, side TEXT);"
        "CREATE TABLE tracks (mapid INTEGER, coordid INTEGER, side TEXT);"
        "CREATE TABLE ferries (mapid INTEGER, ferryid INTEGER, branch INTEGER, coordid1 INTEGER, coordid2 "
        "INTEGER);"
        "CREATE TABLE labels (mapid INTEGER, label TEXT, xl REAL, yl REAL, xc REAL, yc REAL, xr REAL, yr "
        "REAL, "
        "orientation INTEGER);"
        "CREATE TABLE hometowns (mapid INTEGER, number INTEGER, minplayers INTEGER, maxplayers INTEGER, "
        "usagerestriction INTEGER, leaveindifferentdirections BOOLEAN);"
        "CREATE TABLE rules (mapid INTEGER, rule TEXT, value, type TEXT GENERATED ALWAYS AS (typeof(value)) "
        "VIRTUAL);");
    SQLite::Transaction transaction(db);
    SQLite::Statement map(
        db, "INSERT INTO mapinfo VALUES (7, 'Testland', 'tl', 370, -0.5, -0.5, 5.5, 3.5, :margin)");
    map.bind(":margin", hasMargin);
    map.exec();
    const double rowHeight = std::sqrt(3.0) / 2.0;
    for (int row = 1; row <= 4; ++row)
        for (int column = 1; column <= 5; ++column) {
            const int id = row * 100 + column;
            SQLite::Statement tile(db, "INSERT INTO coord VALUES (:id, :xy, :x, :y)");
            tile.bind(":id", id);
            tile.bind(":xy", std::to_string(row) + static_cast<char>('A' + column - 1));
            tile.bind(":x", (column - 1) + (row % 2 == 0 ? 0.5 : 0.0));
            tile.bind(":y", (4 - row) * rowHeight);
            tile.exec();
            std::string terrain = "Land";
            if (id == 204) terrain = "Hill";
            if (id == 302) terrain = "Water";
            if (id == 301 || id == 303) terrain = "FerryPort";
            SQLite::Statement layout(db, "INSERT INTO layouts VALUES (7, :id, :terrain, :name)");
            layout.bind(":id", id);
            layout.bind(":terrain", terrain);
            layout.bind(":name", id == 101 ? "Alby" : "");
            layout.exec();
        }
    db.exec("INSERT INTO destinations VALUES (7, 101, 11, FALSE), (7, 105, 23, FALSE), (7, 401, 45, FALSE), "
            "(7, 405, 45, FALSE), (7, 205, 61, TRUE);"
            "INSERT INTO specialdestinations VALUES (7, -61, 'Harbour');"
            "INSERT INTO ferries VALUES (7, 1, 0, 301, 302), (7, 1, 0, 302, 303);");
    if (!extraSql.empty()) db.exec(std::string(extraSql));
    transaction.commit();
}

// A server started on a folder of its own that holds the test map.
struct TTestMapServer {
    TTestMapServer() {
        WriteTestMap(Folder.File("map.db"));
        Server.Initialize(Folder.Path());
    }
    TTempFolder Folder;
    TTestServer Server{DefaultMapFile()};
};

} // namespace tolvane::testing
