// The default map database as the build ships it, read with the loader's own queries.

#include "base/Format.h"
#include "gamecp/MapQueries.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// Checks a shipped SQLite map against the rules a rail-building board needs: a complete hexagonal
// grid, known terrain, numbered towns, and side features, ferries and home towns that fit
// together. The fixture opens the database once for the suite, takes the first map's id, loads the
// tiles and then links each to its neighbours, and that order matters because each step reads what
// the one before it stored. Tests then fetch further tables through one query helper and compare
// them with the linked tiles. Several of them walk the neighbour links breadth first. The tests
// share this state and leave it unchanged.
enum TDirection { dirNone, dirLeft, dirRight, dirTopLeft, dirTopRight, dirBottomLeft, dirBottomRight };
// Indexed by a TDirection, this gives the way back: entry 3 (dirTopLeft) holds dirBottomRight.
// Reordering the enum without reordering this table breaks the check that links agree both ways.
constexpr std::array<TDirection, 7> kOpposite{dirNone,       dirRight,    dirLeft,   dirBottomRight,
                                              dirBottomLeft, dirTopRight, dirTopLeft};

// A column's value is kept as text beside its SQLite storage class, so a test can check how a
// value is stored as well as what it says.
struct TValue {
    int Type = SQLITE_NULL;
    std::string Text;
    // Throws on the empty text of a NULL column, and stops at the first character that is no
    // digit, so "3.7" gives 3. Check Type first where NULL is possible.
    long long Integer() const { return std::stoll(Text); }
};
using TRow = std::vector<TValue>;

// An unset variable and an empty one both fall back to the directory compiled in.
std::string MapFile() {
    const char* bin = std::getenv("TOLVANE_BIN_DIR");
    return std::string(bin && *bin ? bin : TOLVANE_DEFAULT_BIN_DIR) + "/data/map.db";
}

struct TTile {
    std::string Coordinate;
    double X = 0, Y = 0;
    std::string Terrain;
    // Indexed by TDirection and holding tile ids. 0 means that no tile lies that way, and slot 0
    // (dirNone) stays 0, so loops start at dirLeft.
    std::array<int64_t, 7> Neighbours{};
};

// The map read once, with the neighbours worked out from the centre positions on the model's grid: half a
// unit across, 1 / (2 sqrt 3) up, origin at the lower-left bound.
class DefaultMapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Opened read only, so a missing file raises an error instead of leaving a new, empty
        // database behind.
        db_ = std::make_unique<SQLite::Database>("file:" + MapFile() + "?mode=ro",
                                                 SQLite::OPEN_READONLY | SQLite::OPEN_URI);
        // This query must not use :mapid, because its own result supplies the value that later
        // queries bind.
        mapID_ = Rows("SELECT mapid, map FROM mapinfo").at(0).at(0).Integer();
        for (const TRow& row : Rows("SELECT id, xy, posx, posy FROM coord;")) {
            TTile& tile = tiles_[row[0].Integer()];
            tile.Coordinate = row[1].Text;
            tile.X = std::stod(row[2].Text);
            tile.Y = std::stod(row[3].Text);
        }
        // A layout row for a tile that coord does not list makes at() throw here, which stops the
        // suite's set-up rather than adding a tile without a position.
        for (const TRow& row : Rows("SELECT coordid, terrain, name FROM layouts WHERE mapid=:mapid"))
            tiles_.at(row[0].Integer()).Terrain = row[1].Text;
        LinkTiles();
    }
    static void TearDownTestSuite() {
        db_.reset();
        tiles_.clear();
    }

    // Turns centre positions into whole cell numbers, indexes the tiles by cell, and then looks up
    // the six surrounding cells. Needs the positions of all tiles, since the lower-left bound
    // comes from them.
    static void LinkTiles() {
        float minX = INFINITY, minY = INFINITY;
        for (const auto& [id, tile] : tiles_) {
            minX = std::min(minX, static_cast<float>(tile.X));
            minY = std::min(minY, static_cast<float>(tile.Y));
        }
        const long double sqrt3 = std::sqrt(3.0L);
        std::map<std::pair<int64_t, int64_t>, int64_t> cells;
        // Columns count half units and rows count steps of 1 / (2 sqrt 3). A tile 1.5 right of and
        // 0.866 above the bound gets column 3 and row 0.866 * 2 * 1.732 = 3. Rounding to the
        // nearest integer takes up the small error left by keeping the bound as a float.
        const auto cellOf = [&](const TTile& tile) {
            return std::pair<int64_t, int64_t>(
                std::llrint((static_cast<long double>(tile.X) - minX) * 2.0L),
                std::llrint((static_cast<long double>(tile.Y) - minY) * 2.0L * sqrt3));
        };
        // Two tiles on one cell would leave just the higher id in the index. The other would still
        // find its neighbours, but they would not link back to it, and the grid test would report
        // that.
        for (const auto& [id, tile] : tiles_)
            cells[cellOf(tile)] = id;
        const auto at = [&](int64_t column, int64_t row) {
            // Uses find because operator[] would add an entry for each cell looked up beyond the
            // map's edge.
            const auto found = cells.find({column, row});
            return found == cells.end() ? 0 : found->second;
        };
        for (auto& [id, tile] : tiles_) {
            const auto [c, r] = cellOf(tile);
            // The entries must stand in TDirection order. A step sideways is two columns; a step
            // up or down is one column and three rows, that is 0.5 across and 0.866 up, which is
            // again a distance of 1.
            tile.Neighbours = {0,
                               at(c - 2, r),
                               at(c + 2, r),
                               at(c - 1, r + 3),
                               at(c + 1, r + 3),
                               at(c - 1, r - 3),
                               at(c + 1, r - 3)};
        }
    }

    // Returns rows in the order SQLite yields them, with columns addressed by their position in
    // the SELECT.
    static std::vector<TRow> Rows(const std::string& sql) {
        SQLite::Statement query(*db_, sql);
        // Binding a name that the statement lacks throws, so the value is bound only when the text
        // mentions it.
        if (sql.find(":mapid") != std::string::npos) query.bind(":mapid", static_cast<int64_t>(mapID_));
        std::vector<TRow> rows;
        while (query.executeStep()) {
            TRow row;
            // The type is read before the text, and the braces guarantee that order: asking SQLite
            // for the text may convert the value, after which its reported type is no longer
            // reliable.
            for (int i = 0; i < query.getColumnCount(); ++i)
                row.push_back({query.getColumn(i).getType(), query.getColumn(i).getString()});
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // The table name goes into the SQL text itself, because a bound parameter cannot stand for a
    // table. Callers read column 0 as a tile id and column 1 as the direction that indexes
    // Neighbours.
    static std::vector<TRow> Sides(const char* table) {
        return Rows(Format(kSideQuery, {1, 2, 3, 4, 5, 6, table}));
    }

    // Compares the text exactly, including its case, and returns 0 if no tile matches.
    static int64_t IdOf(const std::string& coordinate) {
        for (const auto& [id, tile] : tiles_)
            if (tile.Coordinate == coordinate) return id;
        return 0;
    }

    // Edges in both directions, as the loader marks both faces.
    static std::set<std::pair<int64_t, int64_t>> Edges(const char* table) {
        // A side between tiles 5 and 6 gives (5,6) and (6,5), whichever face the table lists; a
        // second row for the other face adds nothing. Callers can therefore look up a crossing
        // from either tile.
        std::set<std::pair<int64_t, int64_t>> edges;
        for (const TRow& row : Sides(table)) {
            const int64_t tile = row[0].Integer();
            const int64_t next = tiles_.at(tile).Neighbours.at(row[1].Integer());
            edges.insert({tile, next});
            edges.insert({next, tile});
        }
        return edges;
    }

    // Town number of every tile that carries one (special destinations apart).
    static std::map<int64_t, int64_t> TownNumbers() {
        // Keyed by tile, not by number, because several tiles may share one town number.
        std::map<int64_t, int64_t> numbers;
        for (const TRow& row : Rows("SELECT coordid, number, specialdestination FROM destinations WHERE "
                                    "mapid=:mapid"))
            if (row[2].Integer() == 0) numbers[row[0].Integer()] = row[1].Integer();
        return numbers;
    }

    // Static, because gtest builds a new fixture object for each test while the map is to be
    // loaded just once.
    static inline std::unique_ptr<SQLite::Database> db_;
    static inline int64_t mapID_ = 0;
    static inline std::map<int64_t, TTile> tiles_;
};

TEST_F(DefaultMapTest, MapListAndExtent) {
    const auto maps = Rows("SELECT mapid, map FROM mapinfo");
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0][0].Type, SQLITE_INTEGER);
    EXPECT_EQ(maps[0][1].Text, "Sundmark");

    const auto info = Rows("SELECT flag, orientation, xmin, ymin, xmin+width AS xmax, ymin+height AS ymax, "
                           "hasmargin FROM mapinfo WHERE mapid=:mapid");
    // Fatal, since the lines below index the first row.
    ASSERT_EQ(info.size(), 1u);
    EXPECT_FALSE(info[0][0].Text.empty());
    EXPECT_EQ(info[0][1].Type, SQLITE_INTEGER);
    EXPECT_EQ(info[0][6].Integer(), 1) << "hasmargin";
    const double xmin = std::stod(info[0][2].Text), ymin = std::stod(info[0][3].Text);
    const double xmax = std::stod(info[0][4].Text), ymax = std::stod(info[0][5].Text);
    // The comparisons are strict: a centre exactly on the edge of the extent fails.
    for (const auto& [id, tile] : tiles_) {
        EXPECT_TRUE(tile.X > xmin && tile.X < xmax && tile.Y > ymin && tile.Y < ymax) << tile.Coordinate;
    }
}

TEST_F(DefaultMapTest, TilesFormOneHexagonalGrid) {
    const auto rows = Rows("SELECT id, xy, posx, posy FROM coord;");
    // 32 rows of 44 tiles, 1408 in all.
    ASSERT_EQ(rows.size(), 44u * 32u);
    std::set<std::string> coordinates;
    for (const TRow& row : rows) {
        EXPECT_EQ(row[0].Type, SQLITE_INTEGER);
        EXPECT_GT(row[0].Integer(), 0);
        EXPECT_EQ(row[2].Type, SQLITE_FLOAT);
        EXPECT_EQ(row[3].Type, SQLITE_FLOAT);
        // Folded to upper case, so that "18n" and "18N" count as the same coordinate.
        std::string folded = row[1].Text;
        // The cast to unsigned char is needed because toupper is undefined for the negative values
        // a plain char can hold.
        for (char& c : folded)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(coordinates.insert(folded).second) << "coordinate texts are unique: " << row[1].Text;
    }

    // Links agree both ways; an inner tile has all six neighbours, a corner fewer.
    size_t inner = 0;
    for (const auto& [id, tile] : tiles_) {
        size_t count = 0;
        for (int d = dirLeft; d <= dirBottomRight; ++d) {
            const int64_t next = tile.Neighbours[d];
            if (next == 0) continue;
            ++count;
            EXPECT_EQ(tiles_.at(next).Neighbours[kOpposite[d]], id) << tile.Coordinate;
            // Checks the stored positions themselves, as the rounding to cells would hide a tile
            // that sits slightly off its place.
            EXPECT_NEAR(std::hypot(tiles_.at(next).X - tile.X, tiles_.at(next).Y - tile.Y), 1.0, 1e-9);
        }
        inner += count == 6;
    }
    EXPECT_EQ(inner, 30u * 42u) << "rows 2 to 31 without their end tiles";
    // These three pin the orientation: letters grow to the right and numbers grow downwards. A
    // mirrored map would still pass the link and distance checks above.
    const TTile& capital = tiles_.at(IdOf("18N"));
    EXPECT_EQ(tiles_.at(capital.Neighbours[dirRight]).Coordinate, "18O");
    EXPECT_EQ(tiles_.at(capital.Neighbours[dirTopLeft]).Coordinate, "17N");
    EXPECT_EQ(tiles_.at(capital.Neighbours[dirBottomRight]).Coordinate, "19O");
}

TEST_F(DefaultMapTest, EveryTileHasAKnownTerrain) {
    const std::set<std::string> terrains{"land", "water",           "hill",      "swamp",
                                         "town", "junctionstation", "ferryport", "smalltown"};
    const auto layouts = Rows("SELECT coordid, terrain, name FROM layouts WHERE mapid=:mapid");
    EXPECT_EQ(layouts.size(), tiles_.size());
    std::map<std::string, int> counts;
    for (const TRow& row : layouts) {
        // Lower-cased for this test only. Other tests compare Terrain with the stored spelling,
        // such as "JunctionStation", "FerryPort" and "Water", so a change of case in the data
        // passes here and fails there.
        std::string terrain = row[1].Text;
        for (char& c : terrain)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(terrains.count(terrain)) << row[1].Text;
        ++counts[terrain];
        if (terrain == "town" || terrain == "smalltown" || terrain == "ferryport") {
            EXPECT_FALSE(row[2].Text.empty()) << "named place " << row[0].Text;
        }
    }
    // A kind the map lacks reads as 0 through operator[] and fails by name.
    for (const char* kind :
         {"land", "water", "hill", "swamp", "town", "junctionstation", "ferryport", "smalltown"})
        EXPECT_GT(counts[kind], 0) << kind;
}

TEST_F(DefaultMapTest, AllTownNumbersSmallTownsJunctionsAndSpecialDestinations) {
    const auto numbers = TownNumbers();
    std::map<int64_t, std::vector<int64_t>> tilesOf;
    for (const auto& [tile, number] : numbers)
        tilesOf[number].push_back(tile);
    // Both digits run from 1 to 6, which gives 36 numbers: 11 to 16, 21 to 26 and so on up to 66.
    // Numbers such as 17 or 20 must not occur.
    std::set<int64_t> expected;
    for (int a = 1; a <= 6; ++a)
        for (int b = 1; b <= 6; ++b)
            expected.insert(10 * a + b);
    std::set<int64_t> found;
    for (const auto& [number, tiles] : tilesOf)
        found.insert(number);
    EXPECT_EQ(found, expected);

    // A number that stands on more than one tile is counted as a small-town number, whatever the
    // terrain of those tiles.
    int smallTownNumbers = 0, junctions = 0;
    for (const auto& [number, tiles] : tilesOf) {
        if (tiles.size() > 1) ++smallTownNumbers;
        for (int64_t tile : tiles)
            junctions += tiles_.at(tile).Terrain == "JunctionStation";
    }
    EXPECT_GE(smallTownNumbers, 2);
    EXPECT_GE(junctions, 2);

    // The two sets must be equal, so a special destination without a name fails, and so does a
    // name that no tile uses.
    std::set<int64_t> special, named;
    for (const TRow& row :
         Rows("SELECT coordid, number, specialdestination FROM destinations WHERE mapid=:mapid"))
        if (row[2].Integer() != 0) special.insert(row[1].Integer());
    for (const TRow& row : Rows("SELECT number, name FROM specialdestinations WHERE mapid=:mapid")) {
        EXPECT_FALSE(row[1].Text.empty());
        named.insert(row[0].Integer());
    }
    EXPECT_GE(special.size(), 2u);
    EXPECT_EQ(named, special);
}

TEST_F(DefaultMapTest, SideFeaturesLieBetweenNeighbours) {
    for (const char* table : {"rivers", "streams", "borders", "boundaries", "tracks"}) {
        const auto rows = Sides(table);
        EXPECT_FALSE(rows.empty()) << table;
        for (const TRow& row : rows) {
            // Both assertions come before the lookup: Integer would throw on a NULL side, and
            // operator[] on the array checks no bounds.
            ASSERT_EQ(row[1].Type, SQLITE_INTEGER) << table << " side of " << row[0].Text;
            const int64_t direction = row[1].Integer();
            ASSERT_TRUE(direction >= dirLeft && direction <= dirBottomRight) << table;
            EXPECT_NE(tiles_.at(row[0].Integer()).Neighbours[direction], 0) << table << " at " << row[0].Text;
        }
    }
    // Prebuilt track is given per face: each half-track meets the one facing it.
    std::set<std::pair<int64_t, int64_t>> halves;
    // Reads the rows directly instead of through Edges, which adds the reverse pair itself and
    // would hide a missing half. A row from 5 to 6 needs its own row from 6 to 5.
    for (const TRow& row : Sides("tracks"))
        halves.insert({row[0].Integer(), tiles_.at(row[0].Integer()).Neighbours[row[1].Integer()]});
    for (const auto& [tile, next] : halves)
        EXPECT_TRUE(halves.count({next, tile})) << tiles_.at(tile).Coordinate;
    // Checked one way only: each border edge must be a boundary edge, while a boundary may run
    // where there is no border.
    const auto borders = Edges("borders"), boundaries = Edges("boundaries");
    for (const auto& edge : borders)
        EXPECT_TRUE(boundaries.count(edge)) << "the country border follows the boundary";
}

// The boundary must cut the map in two, so the territory walk gives the same answer whichever way it goes:
// the side of town 11 at home, the other side abroad with the special destinations and no town.
TEST_F(DefaultMapTest, BoundaryPartsHomeFromAbroad) {
    const auto boundaries = Edges("boundaries");
    const auto numbers = TownNumbers();
    int64_t capital = 0;
    for (const auto& [tile, number] : numbers)
        if (number == 11) capital = tile;
    // Stops here when no tile carries number 11, since the walk would otherwise start from tile 0.
    ASSERT_NE(capital, 0);

    // Collects the tiles that can be reached from town 11 without crossing a boundary edge. A tile
    // is queued only when its insertion is new, so the walk ends even though the links run in
    // circles.
    std::set<int64_t> home{capital};
    std::deque<int64_t> queue{capital};
    while (!queue.empty()) {
        const int64_t tile = queue.front();
        queue.pop_front();
        for (int d = dirLeft; d <= dirBottomRight; ++d) {
            const int64_t next = tiles_.at(tile).Neighbours[d];
            if (next != 0 && !boundaries.count({tile, next}) && home.insert(next).second)
                queue.push_back(next);
        }
    }
    // One gap in the boundary lets the walk leak through and reach the far side, so that home
    // would cover the whole connected map.
    ASSERT_LT(home.size(), tiles_.size()) << "some tiles lie abroad";
    // Each count is 0 or 1, so unequal counts mean that the edge has one tile at home and one
    // abroad. A stray piece of boundary that separates nothing has both tiles on the same side and
    // fails.
    for (const auto& [tile, next] : boundaries)
        EXPECT_NE(home.count(tile), home.count(next))
            << "a boundary inside one part at " << tiles_.at(tile).Coordinate;
    for (const auto& [tile, number] : numbers)
        EXPECT_TRUE(home.count(tile)) << "town " << number << " abroad";
    for (const TRow& row :
         Rows("SELECT coordid, number, specialdestination FROM destinations WHERE mapid=:mapid")) {
        if (row[2].Integer() == 0) continue;
        const int64_t tile = row[0].Integer();
        EXPECT_FALSE(home.count(tile)) << "special destination at home: " << tiles_.at(tile).Coordinate;
        // Being abroad is not enough: at least one of the tile's six sides must itself be a
        // boundary edge.
        bool onBoundary = false;
        for (int d = dirLeft; d <= dirBottomRight; ++d)
            onBoundary = onBoundary || boundaries.count({tile, tiles_.at(tile).Neighbours[d]});
        EXPECT_TRUE(onBoundary) << "special destination off the boundary: " << tiles_.at(tile).Coordinate;
    }
}

TEST_F(DefaultMapTest, FerryLineHasTwoBranchesFromOnePortOverWater) {
    // Groups the steps by ferry id and branch, and keeps them within a branch in the order the
    // query returned them, which is the order checked below.
    std::map<std::pair<int64_t, int64_t>, std::vector<TRow>> lines;
    for (const TRow& row : Rows("SELECT coordid1, coordid2, ferryid, branch FROM ferries WHERE mapid=:mapid"))
        lines[{row[2].Integer(), row[3].Integer()}].push_back(row);
    std::map<int64_t, int> branches;
    std::set<int64_t> quays;
    for (const auto& [key, steps] : lines) {
        ++branches[key.first];
        for (size_t i = 0; i < steps.size(); ++i) {
            const int64_t from = steps[i][0].Integer(), to = steps[i][1].Integer();
            const auto& links = tiles_.at(from).Neighbours;
            // The search starts after slot 0, which stands for dirNone and is no neighbour.
            EXPECT_NE(std::find(links.begin() + 1, links.end(), to), links.end()) << "steps join neighbours";
            if (i > 0) {
                EXPECT_EQ(steps[i - 1][1].Integer(), from) << "steps follow each other";
            }
            // For the steps P to a, a to b, b to Q, the starting tiles are P, a and b: P must be a
            // port, a and b water. Q starts no step, so it is checked after the loop.
            EXPECT_EQ(tiles_.at(from).Terrain, i == 0 ? "FerryPort" : "Water");
        }
        EXPECT_EQ(tiles_.at(steps.back()[1].Integer()).Terrain, "FerryPort");
        // The port side read last starts the line: every branch leaves from the same quay.
        quays.insert(steps.back()[1].Integer());
    }
    // Fatal, because the next line dereferences the first entry.
    ASSERT_EQ(branches.size(), 1u);
    EXPECT_EQ(branches.begin()->second, 2);
    EXPECT_EQ(quays.size(), 1u);
}

TEST_F(DefaultMapTest, LabelsGiveOneLabelPerAnchor) {
    const auto labels = Rows(kLabelQuery);
    // Each IS NOT NULL yields 0 or 1, so a row with xl and xr set but no xc adds 2 and must
    // produce two labels.
    const auto anchors =
        Rows("SELECT sum((xl IS NOT NULL) + (xc IS NOT NULL) + (xr IS NOT NULL)) FROM labels");
    EXPECT_EQ(labels.size(), static_cast<size_t>(anchors.at(0).at(0).Integer()));
    std::map<std::string, std::set<std::string>> alignments;
    for (const TRow& row : labels) {
        EXPECT_EQ(row[1].Type, SQLITE_FLOAT);
        EXPECT_EQ(row[2].Type, SQLITE_FLOAT);
        EXPECT_EQ(row[4].Type, SQLITE_INTEGER);
        alignments[row[0].Text].insert(row[3].Text);
    }
    // Counts the labels that appear with three different alignments; at least one is required, so
    // that all three anchors are exercised.
    size_t threeWay = 0;
    for (const auto& [label, aligned] : alignments)
        threeWay += aligned.size() == 3;
    EXPECT_GE(threeWay, 1u);
    EXPECT_GE(alignments.size(), 4u);
}

TEST_F(DefaultMapTest, HomeTownsForTwoToSixPlayers) {
    const auto numbers = TownNumbers();
    std::set<int64_t> towns;
    for (const auto& [tile, number] : numbers)
        towns.insert(number);
    // Maps a number of players to the home places open to them, summed over the rows whose range
    // includes that number.
    std::map<int64_t, int64_t> seats;
    for (const TRow& row : Rows("SELECT number, minplayers, maxplayers, usagerestriction, "
                                "leaveindifferentdirections FROM hometowns WHERE mapid=:mapid")) {
        EXPECT_TRUE(towns.count(row[0].Integer())) << row[0].Text;
        EXPECT_TRUE(row[4].Integer() == 0 || row[4].Integer() == 1);
        // A positive restriction adds that many places; otherwise the town has room for all k
        // players. With four players, an unrestricted row adds 4 and a row restricted to 1 adds 1.
        for (int64_t k = row[1].Integer(); k <= row[2].Integer(); ++k)
            seats[k] += row[3].Integer() > 0 ? row[3].Integer() : k;
    }
    // A player count that no row covers reads as 0 and fails.
    for (int64_t k = 2; k <= 6; ++k)
        EXPECT_GE(seats[k], k) << k << " players";
}

TEST_F(DefaultMapTest, RulesLimitFerriesAndMarkInfinityByNull) {
    std::map<std::string, TRow> rules;
    for (const TRow& row : Rows("SELECT rule, value, type FROM rules WHERE mapid=:mapid"))
        rules[row[0].Text] = row;
    // Fatal, because operator[] below would insert an empty row for a missing rule and then index
    // past its end.
    ASSERT_TRUE(rules.count("PlayerMaxFerries"));
    EXPECT_EQ(rules["PlayerMaxFerries"][1].Text, "2");
    EXPECT_EQ(rules["PlayerMaxFerries"][2].Text, "integer");
    // Looks for the word "null" in the rule's type column, which is not the same as the SQLite
    // storage class of its value.
    size_t infinite = 0;
    for (const auto& [name, row] : rules)
        infinite += row[2].Text == "null";
    EXPECT_GE(infinite, 1u);
}

// Race terminals must lie apart: two towns of different numbers are at least six crossings apart wherever
// land joins them.
TEST_F(DefaultMapTest, TownsOfDifferentNumbersLieSixCrossingsApartOverLand) {
    const auto numbers = TownNumbers();
    // Walks outwards from each town tile in turn. Failures do not stop the loop, so one run lists
    // all the pairs that are too close.
    for (const auto& [start, number] : numbers) {
        std::map<int64_t, int> distance{{start, 0}};
        std::deque<int64_t> queue{start};
        while (!queue.empty()) {
            const int64_t tile = queue.front();
            queue.pop_front();
            // The start tile and others with the same number pass, so the tiles of one small-town
            // number may lie close together.
            const auto other = numbers.find(tile);
            if (other != numbers.end() && other->second != number)
                ADD_FAILURE() << "towns " << number << " and " << other->second << " are " << distance[tile]
                              << " apart (" << tiles_.at(start).Coordinate << ", "
                              << tiles_.at(tile).Coordinate << ")";
            // Tiles five crossings away have been checked above but are not expanded: a town at
            // distance 5 fails, one at distance 6 is never reached.
            if (distance[tile] == 5) continue;
            for (int d = dirLeft; d <= dirBottomRight; ++d) {
                const int64_t next = tiles_.at(tile).Neighbours[d];
                // Water is never entered. The first arrival at a tile in a breadth-first walk is
                // by a shortest path, so emplace keeps that distance and ignores later arrivals.
                if (next != 0 && tiles_.at(next).Terrain != "Water" &&
                    distance.emplace(next, distance[tile] + 1).second)
                    queue.push_back(next);
            }
        }
    }
}

} // namespace
} // namespace tolvane
