// Fuzz target: saved sessions read back by the game server. The input becomes the values of session,
// player, track, itinerary and terminal rows (CHECK constraints off, so that any value can be stored), and
// then the records of a turn log left beside the file, whose updates name columns and values of any type;
// taking them in, loading what results, and saving what was loaded, must end in a clear error or a skipped
// row, never a crash.

#include "gamecp/GameFileWriter.h"
#include "gamecp/TolvaneServer.h"
#include "gamecp/Words.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Reads typed values off the input; past its end every value is NULL.
class TInput {
public:
    TInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
    bool AtEnd() const { return position_ >= size_; }

    // A turn log record's updates: rows of the two kinds and of none, with names the statements have and
    // names they lack, and values of every tag and of none.
    std::string TurnRecord() {
        static const char* const names[] = {":id",     ":date",       ":operatingstage",    ":races",
                                            ":rounds", ":sharedroll", ":idlerounds",        ":finished",
                                            ":credit", ":turns",      ":buildingallowance", ":trainpos",
                                            ":dice",   ":active",     ":turnstarted",       ":nosuch"};
        std::string record;
        for (int row = Byte() % 4; row > 0 && !AtEnd(); --row) {
            record.push_back(static_cast<char>(Byte() % 3));
            const int count = Byte() % 8;
            record.push_back(static_cast<char>(count));
            for (int value = 0; value < count; ++value) {
                const std::string name = names[Byte() % std::size(names)];
                record.push_back(static_cast<char>(name.size()));
                record += name;
                const char tags[] = {'n', 'i', 'f', 't', 'x'};
                const char tag = tags[Byte() % std::size(tags)];
                record.push_back(tag);
                if (tag == 'i' || tag == 'f')
                    for (int i = 0; i < 8; ++i)
                        record.push_back(static_cast<char>(Byte()));
                if (tag == 't') {
                    const std::string text = Text();
                    tolvane::PutWord(record, text.size(), 4);
                    record += text;
                }
            }
        }
        // Cut short, at times.
        if (Byte() % 8 == 0 && !record.empty()) record.resize(Byte() % record.size());
        return record;
    }

    void BindNext(SQLite::Statement& statement, int index) {
        if (position_ >= size_) {
            statement.bind(index);
            return;
        }
        switch (Byte() % 6) {
        case 0:
            statement.bind(index);
            break;
        case 1: // small numbers: ids, tiles, counts, town numbers
            statement.bind(index, static_cast<int64_t>(static_cast<int8_t>(Byte())) + (Byte() % 2 ? 100 : 0));
            break;
        case 2: {
            int64_t value = 0;
            for (int i = 0; i < 8; ++i)
                value = (value << 8) | Byte();
            statement.bind(index, value);
            break;
        }
        case 3: {
            double value = 0;
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i)
                bits = (bits << 8) | Byte();
            std::memcpy(&value, &bits, sizeof value);
            if (std::isnan(value))
                statement.bind(index);
            else
                statement.bind(index, value);
            break;
        }
        default:
            statement.bind(index, Text());
            break;
        }
    }

private:
    std::string Text() {
        const size_t length = std::min<size_t>(Byte() % 48, size_ - position_);
        std::string text(reinterpret_cast<const char*>(data_ + position_), length);
        position_ += length;
        return text;
    }

    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

class TQuietServer : public tolvane::TTolvaneServer {
public:
    using TTolvaneServer::TTolvaneServer;
    ~TQuietServer() override { StopGameFileWriter(); }

protected:
    void WriteLogLine(const std::string&) override {}
};

// A folder with a map of 3 x 3 tiles (ids 11-33) and a ferry, made once per process.
const std::string& Folder() {
    static const std::string folder = [] {
        // In memory where the system offers it: every run saves, and a disk would make each run wait.
        std::string pattern =
            std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/tolvane_fuzz_rows_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        const std::string path = pattern;
        SQLite::Database db(path + "/map.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(
            "CREATE TABLE mapinfo (mapid, map, flag, orientation, xmin, ymin, width, height, hasmargin);"
            "CREATE TABLE coord (id, xy, posx, posy); CREATE TABLE layouts (mapid, coordid, terrain, name);"
            "CREATE TABLE destinations (mapid, coordid, number, specialdestination);"
            "CREATE TABLE specialdestinations (mapid, number, name);"
            "CREATE TABLE rivers (mapid, coordid, side); CREATE TABLE streams (mapid, coordid, side);"
            "CREATE TABLE borders (mapid, coordid, side); CREATE TABLE boundaries (mapid, coordid, side);"
            "CREATE TABLE tracks (mapid, coordid, side);"
            "CREATE TABLE ferries (mapid, ferryid, branch, coordid1, coordid2);"
            "CREATE TABLE labels (mapid, label, xl, yl, xc, yc, xr, yr, orientation);"
            "CREATE TABLE hometowns (mapid, number, minplayers, maxplayers, usagerestriction, "
            "leaveindifferentdirections);"
            "CREATE TABLE rules (mapid, rule, value, type);"
            "INSERT INTO mapinfo VALUES (1, 'Fuzz', '', 0, -0.5, -0.5, 3.5, 2.5, TRUE);"
            "INSERT INTO coord VALUES (11, '1A', 0, 1.7320508), (12, '1B', 1, 1.7320508), (13, '1C', 2, "
            "1.7320508), (21, '2A', 0.5, 0.8660254), (22, '2B', 1.5, 0.8660254), (23, '2C', 2.5, 0.8660254), "
            "(31, '3A', 0, 0), (32, '3B', 1, 0), (33, '3C', 2, 0);"
            "INSERT INTO layouts SELECT 1, id, 'Land', '' FROM coord WHERE id NOT IN (21, 22, 23);"
            "INSERT INTO layouts VALUES (1, 21, 'FerryPort', ''), (1, 22, 'Water', ''), (1, 23, 'FerryPort', "
            "'');"
            "INSERT INTO destinations VALUES (1, 11, 11, FALSE), (1, 33, 23, FALSE), (1, 13, 34, FALSE);"
            "INSERT INTO ferries VALUES (1, 1, 0, 21, 22), (1, 1, 0, 22, 23);");
        TQuietServer creator(path + "/none.db");
        creator.Initialize(path); // creates the game database
        return path;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TInput input(data, size);
    const std::string& folder = Folder();
    {
        SQLite::Database db(folder + "/tolvane.db", SQLite::OPEN_READWRITE);
        db.exec("PRAGMA ignore_check_constraints=ON; DELETE FROM itinerary; DELETE FROM terminal; DELETE "
                "FROM track; "
                "DELETE FROM player; DELETE FROM session;");
        struct TTable {
            const char* Sql;
            int Columns;
            int Rows;
        };
        const TTable tables[] = {
            {"INSERT OR IGNORE INTO session (id, name, date, mapid, rules, operatingstage, races) VALUES (?, "
             "?, ?, "
             "?, ?, ?, ?)",
             7, 2},
            {"INSERT OR IGNORE INTO player (id, sessionid, name, color1, color2, credit, turns, "
             "buildingallowance, "
             "terminal1number, terminal1tile, terminal2number, terminal2tile, trainpos, motionallowance, ai, "
             "options) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             16, 3},
            {"INSERT OR IGNORE INTO track (id, sessionid, playerid1, playerid2, tile1, tile2, turn) VALUES "
             "(?, ?, ?, "
             "?, ?, ?, ?)",
             7, 6},
            {"INSERT OR IGNORE INTO itinerary (id, playerid, trackid) VALUES (?, ?, ?)", 3, 6},
            {"INSERT OR IGNORE INTO terminal (sessionid, playerid, terminalnumber, terminalid, "
             "isendterminal, count) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             6, 4},
        };
        for (const TTable& table : tables) {
            SQLite::Statement insert(db, table.Sql);
            for (int row = 0; row < table.Rows; ++row) {
                for (int column = 1; column <= table.Columns; ++column)
                    input.BindNext(insert, column);
                try {
                    insert.exec();
                } catch (const SQLite::Exception&) {
                    // A value the schema refuses outright (NOT NULL) is no row.
                }
                insert.tryReset();
                insert.clearBindings();
            }
        }
    }
    {
        // The log of a server killed with turn ends the file had not taken in, and what follows them.
        SQLite::Database db(folder + "/tolvane.db", SQLite::OPEN_READWRITE);
        db.exec("DELETE FROM turnlog; INSERT INTO turnlog (logid, applied) VALUES (1, 0);");
        std::ofstream log(folder + "/tolvane.db-turns", std::ios::binary | std::ios::trunc);
        for (uint64_t sequence = 1; sequence <= 4 && !input.AtEnd(); ++sequence)
            log << tolvane::EncodeTurnRecord(input.Byte() % 8 == 0 ? 2 : 1, sequence, input.Byte() % 3, input.TurnRecord());
        while (!input.AtEnd())
            log.put(static_cast<char>(input.Byte()));
    }
    TQuietServer server(folder + "/none.db");
    server.Initialize(folder);
    server.SaveGame();
    return 0;
}
