// Writes the default map database as SQL text (data/map.sql), after checking that the map is playable.
//
//   tolvane_mapgen               writes the SQL to standard output
//   tolvane_mapgen --compare F   fails unless file F holds exactly that text
//
// The map is laid out on rows of hexagonal tiles, numbered from 1 at the top; odd rows (counted from 0)
// stand half a tile to the right. A tile is named by its row number and column letters ("18N"); its id is
// row * 100 + column.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kRows = 32;
// Must stay below 100, because a tile id is row * 100 + column and would otherwise run into the
// next row. The last tile, 32AR, has id 3244.
constexpr int kColumns = 44;
constexpr int kMapID = 1;
// Counted in steps from tile to tile: two towns 5 steps apart are refused, 6 are accepted.
constexpr int kMinTownDistance = 6;
// Tiles are 1 wide, which makes the distance between row centres half of this value and the
// distance from centre to corner its reciprocal.
const double kSqrt3 = std::sqrt(3.0);

// ~ water, . land, ^ hill, % swamp. Places, ports and destinations are laid over it below.
// clang-format off
constexpr std::array<std::string_view, kRows> kArt{
    "~~~~........................................", // 1
    "~~~.......^^^^..............................", // 2
    "~~~.........^^^^^^..........................", // 3
    "~~.........^^^^^^^^......................^^^", // 4
    "~~..........^^^^^^^.........................", // 5
    "~~~..........^^^^^.........~~~..............", // 6
    "~~~~............^^........~~~~~.............", // 7
    "~~~~~.....................~~~~...^^^........", // 8
    "~~~~~~~.......................^^^^..........", // 9
    "~~~~~.........................^^............", // 10
    "~~~~~~~~~~~~~~~~~~~~........................", // 11
    "~~~~~.......................................", // 12
    "~~~~..................................%%%...", // 13
    "~~~.......................~~~~..............", // 14
    "~~~^^....................~~~~~~.............", // 15
    "~~.^^^..................~~~~~...............", // 16
    "~~.......................~~~................", // 17
    "~~.....................................%%%..", // 18
    "~~~.....................................%%..", // 19
    "~~~.............~...........................", // 20
    "~~~.............~~..........................", // 21
    "~~~..............~~.....~~~~~~~~~...........", // 22
    "~~~.....%%%.......~~~~~~~~~~~~~~~~~~~.......", // 23
    "~~~....%%%%%.......~~~~~~~~~~~~~~~~~~~~.....", // 24
    "~~~~....%%%%.......~~~~~~~~~~~~~~~~~~~~~~~~~", // 25
    "~~~~~....%%.......~~~~~~.....~~~~~~~~~~~~~~~", // 26
    "~~~~~~...........~~~~~~.......~~~~~..~~~~~~~", // 27
    "~~~~~~~..........~~~~~~~.....~~~~~....~~~~~~", // 28
    "~~~~~~~~.........~~~~~~~~~~~~~~~~~~..~~~~~~~", // 29
    "~~~~~~~~~........~~~~~~~~~~~~~~~~~~~~~~~~~~~", // 30
    "~~~~~~~~~~......~~~~~~~~~~~~~~~~~~~~~~~~~~~~", // 31
    "~~~~~~~~~~~~~..~~~~~~~~~~~~~~~~~~~~~~~~~~~~~", // 32
};
// clang-format on

// The neighbouring country: rows 1 to 14 from column AK on.
bool IsAbroad(int row, int column) {
    return row <= 13 && column >= 36;
}

// One named tile laid over the art. Two tiles may share a number and then form one destination, as
// Varrow and Varrow Mill do with 44.
struct TPlace {
    const char* Tile;
    const char* Terrain;
    int Number;   // 0: none
    // Keeps the two kinds of number apart: 12 is the town Brennick as well as the special
    // destination Nordhavn. It has no effect when Number is 0.
    bool Special; // a special destination's number
    const char* Name;
};

constexpr TPlace kPlaces[] = {
    {"18N", "Town", 11, false, "Aldermoor"},
    {"2G", "Town", 12, false, "Brennick"},
    {"2P", "Town", 13, false, "Caldhollow"},
    {"2AE", "Town", 14, false, "Dunvale"},
    {"3V", "Town", 15, false, "Elmsted"},
    {"4AJ", "Town", 16, false, "Fennwick"},
    {"5C", "Town", 21, false, "Gorran"},
    {"6K", "Town", 22, false, "Hollin"},
    {"6AA", "Town", 23, false, "Ivenrue"},
    {"8P", "Town", 24, false, "Jessop"},
    {"8AE", "Town", 25, false, "Kelderby"},
    {"9W", "Town", 26, false, "Lannock"},
    {"10F", "Town", 31, false, "Marrowby"},
    {"10AJ", "JunctionStation", 32, false, "Nethercott Junction"},
    {"12L", "Town", 33, false, "Orlen"},
    {"12AA", "Town", 34, false, "Pellham"},
    {"13G", "Town", 35, false, "Quarrin"},
    {"13R", "Town", 36, false, "Rookham"},
    {"14AF", "Town", 41, false, "Saltry"},
    {"16W", "Town", 42, false, "Tansey"},
    {"16AK", "Town", 43, false, "Ulverholm"},
    {"16AQ", "SmallTown", 44, false, "Varrow"},
    {"22AQ", "SmallTown", 44, false, "Varrow Mill"},
    {"17C", "Town", 45, false, "Wenlow"},
    {"18AB", "Town", 46, false, "Yarrowmere"},
    {"20I", "Town", 51, false, "Ashcombe"},
    {"20AG", "Town", 52, false, "Birchfold"},
    {"21S", "JunctionStation", 53, false, "Coldwater Junction"},
    {"22X", "Town", 54, false, "Dorrin"},
    {"23D", "SmallTown", 55, false, "Estwick"},
    {"26H", "SmallTown", 55, false, "Estwick Marsh"},
    {"23AL", "Town", 56, false, "Foxmere"},
    {"24M", "Town", 61, false, "Greywell"},
    {"25S", "Town", 62, false, "Hatherby"},
    {"27X", "Town", 63, false, "Irnholt"},
    {"28AC", "Town", 64, false, "Larkfield"},
    {"28AK", "Town", 65, false, "Millbeck"},
    {"30Q", "SmallTown", 66, false, "Norrholm"},
    {"31L", "SmallTown", 66, false, "Oakhurst"},
    {"19D", "JunctionStation", 0, false, "Westmere Halt"},
    {"22AH", "FerryPort", 0, false, "Saltry Quay"},
    {"26AC", "FerryPort", 0, false, "Skerry Pier"},
    {"27AJ", "FerryPort", 0, false, "Gull Pier"},
    {"2AK", "Land", 12, true, "Nordhavn"},
    {"3AK", "Land", 12, true, "Nordhavn"},
    {"7AK", "Land", 34, true, "Kronstad"},
    {"8AK", "Land", 34, true, "Kronstad"},
    {"14AO", "Land", 56, true, "Ostmark Market"},
    {"14AP", "Land", 56, true, "Ostmark Market"},
};

// Has one entry per number, although each special destination covers two tiles in kPlaces, because
// the table's key is map and number. A number changed here must be changed in kPlaces too.
constexpr struct {
    int Number;
    const char* Name;
} kSpecialDestinations[] = {{12, "Nordhavn"}, {34, "Kronstad"}, {56, "Ostmark Market"}};

// Rivers and streams run along tile sides. Each starts on the right side of its first tile and runs down
// the map: L bends half a tile to the left, R half a tile to the right.
constexpr struct {
    // Must be "rivers" or "streams"; WriteSql looks for these two names only.
    const char* Table;
    const char* Start;
    const char* Steps;
} kWaterways[] = {
    {"rivers", "5S", "LLRLLRLRLLRLRLRL"}, // the Ostra, from the Kaldfjell to the Coldwater inlet
    {"rivers", "18AA", "LRLR"},           // the Lenna, from Vesla Lake to Selvik Bay
    {"streams", "2M", "RLR"},
    {"streams", "8AH", "RLRL"},
};

// One ferry line with two branches from Saltry Quay; each branch is listed from its far port, so that
// the quay is the port side added last and each line starts there.
constexpr struct {
    int Ferry;
    int Branch;
    // Unused slots at the end are null, as in the second branch with its six tiles. The readers
    // rely on the tiles standing without gaps at the front.
    std::array<const char*, 8> Tiles;
} kFerries[] = {
    {1, 0, {"26AC", "26AD", "25AE", "25AF", "24AF", "23AG", "22AG", "22AH"}},
    {1, 1, {"27AJ", "26AJ", "25AJ", "24AI", "23AI", "22AH"}},
};

// Prebuilt track: a line of tiles; each step gives the two facing half-tracks.
constexpr std::array<const char*, 4> kPrebuiltTrack{"18N", "18O", "18P", "18Q"};

constexpr struct {
    const char* Text;
    // Each pair is x, then y, in the units of PosX and PosY, with y growing upwards. WriteSql
    // writes the six numbers in this order into the columns xl, yl, xc, yc, xr, yr.
    double Anchors[3][2]; // left-justified, centred, right-justified; NaN for none
    int Orientation;
} kLabels[] = {
    {"Westmere Sea", {{NAN, NAN}, {0.6, 11.0}, {NAN, NAN}}, 90},
    {"Selvik Bay", {{19.5, 2.2}, {27.0, 2.2}, {34.5, 2.2}}, 0},
    {"Kaldfjell", {{NAN, NAN}, {15.0, 24.7}, {NAN, NAN}}, 0},
    {"Vesla Lake", {{NAN, NAN}, {27.5, 14.7}, {NAN, NAN}}, 0},
    {"Vardfjord", {{7.0, 17.8}, {NAN, NAN}, {NAN, NAN}}, 0},
    {"OSTMARK", {{NAN, NAN}, {40.0, 21.5}, {NAN, NAN}}, 0},
    {"Skerry Isles", {{NAN, NAN}, {NAN, NAN}, {33.0, 3.6}}, 20},
};

constexpr struct {
    int Number;
    // The entry applies when the number of players lies in this range, both ends included.
    int MinPlayers, MaxPlayers;
    // How many players may use the town; 0 sets no limit.
    int UsageRestriction;
    bool LeaveInDifferentDirections;
} kHomeTowns[] = {
    {11, 2, 6, 2, true},  {34, 2, 4, 0, false}, {52, 3, 6, 0, false},
    {25, 4, 6, 1, false}, {46, 5, 6, 0, false}, {63, 6, 6, 0, false},
};

// Rule values as SQL literals: their type is what the loader reads ("null" is infinite).
constexpr struct {
    const char* Rule;
    // Copied into the SQL without quotes, so 6 is stored as an integer and NULL as a null. A text
    // value would have to bring its own quotes.
    const char* Value;
} kRules[] = {
    {"PlayerMaxFerries", "2"}, {"EnableSpecialTransports", "1"}, {"SpecialTransport", "6"},
    {"MinRouteLength", "6"},   {"BuildingCostWater", "NULL"},
};

// --- Geometry ------------------------------------------------------------------------------------------

enum TSide { sdLeft, sdRight, sdTopLeft, sdTopRight, sdBottomLeft, sdBottomRight };
// Indexed by TSide, so the order must follow the enum. The spellings must also match the CHECK
// lists of the side tables in kSchema.
constexpr std::array<const char*, 6> kSideNames{"left",     "right",      "topleft",
                                                "topright", "bottomleft", "bottomright"};
constexpr std::array<TSide, 6> kOpposite{sdRight, sdLeft, sdBottomRight, sdBottomLeft, sdTopRight, sdTopLeft};

// Row and column count from 0, while names and ids count from 1. The default value, -1 and -1,
// stands for "no tile" and is what Neighbour returns beyond the edge of the map.
struct TTile {
    int Row = -1, Column = -1;
    bool Valid() const { return Row >= 0 && Row < kRows && Column >= 0 && Column < kColumns; }
    // Tile 18N is row 17, column 13 here, which gives 18 * 100 + 14 = 1814.
    int ID() const { return (Row + 1) * 100 + Column + 1; }
    // Compares the row first, then the column, so a std::map keyed by tiles runs in the order of
    // their ids.
    auto operator<=>(const TTile&) const = default;
};

// Ends the program with status 1. Because it never returns, callers need no return value or
// fallback after it, as in SideTowards.
[[noreturn]] void Fail(const std::string& message) {
    std::cerr << "tolvane_mapgen: " << message << "\n";
    std::exit(1);
}

// Letters count without a zero digit: A to Z, then AA. That is why 1 is subtracted before each
// division. Column 36 gives n = 37; 36 % 26 = 10 is K, then n = 36 / 26 = 1 is A, and together
// they make "AK".
std::string ColumnLetters(int column) {
    std::string letters;
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

std::string TileText(TTile tile) {
    return std::to_string(tile.Row + 1) + ColumnLetters(tile.Column);
}

// Reverses TileText: "18N" gives 18 and 14, hence row 17, column 13. Digits must come first and at
// least one capital letter must follow; anything else, or a tile off the map, ends the program.
// Table entries with a typing error are therefore caught here.
TTile ParseTile(std::string_view text) {
    size_t at = 0;
    int row = 0, column = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        row = row * 10 + (text[at++] - '0');
    if (at == 0 || at == text.size()) Fail("bad tile text " + std::string(text));
    for (; at < text.size(); ++at) {
        if (text[at] < 'A' || text[at] > 'Z') Fail("bad tile text " + std::string(text));
        // The first letter counts as 1, not 0, to match ColumnLetters: AK is 1 * 26 + 11 = 37, so
        // column 36.
        column = column * 26 + (text[at] - 'A' + 1);
    }
    const TTile tile{row - 1, column - 1};
    if (!tile.Valid()) Fail("tile outside the map: " + std::string(text));
    return tile;
}

TTile Neighbour(TTile tile, TSide side) {
    // Is 1 for the rows that stand half a tile to the right. From 18N in row 17 the upper
    // neighbours are 17N and 17O; from 5S in row 4 the lower ones are 6R and 6S.
    const int shift = tile.Row & 1;
    TTile next = tile;
    switch (side) {
    case sdLeft:
        next.Column -= 1;
        break;
    case sdRight:
        next.Column += 1;
        break;
    case sdTopLeft:
        next = {tile.Row - 1, tile.Column - 1 + shift};
        break;
    case sdTopRight:
        next = {tile.Row - 1, tile.Column + shift};
        break;
    case sdBottomLeft:
        next = {tile.Row + 1, tile.Column - 1 + shift};
        break;
    case sdBottomRight:
        next = {tile.Row + 1, tile.Column + shift};
        break;
    }
    // Neighbours off the map collapse into the one invalid tile, so callers test Valid() before
    // they look the tile up.
    return next.Valid() ? next : TTile{};
}

// Tries the six sides in turn and ends the program when none leads to the target. The target must
// be a tile of the map, since the invalid tile would match the first side that leaves it.
TSide SideTowards(TTile from, TTile to) {
    for (int side = sdLeft; side <= sdBottomRight; ++side)
        if (Neighbour(from, TSide(side)) == to) return TSide(side);
    Fail(TileText(from) + " and " + TileText(to) + " are not adjacent");
}

// Gives the centre of the tile, with the width of a tile as the unit.
double PosX(TTile tile) {
    return tile.Column + 0.5 * (tile.Row & 1);
}
// Turns the rows round so that y grows upwards: the bottom row lies at 0 and the top row at 31 *
// 0.866, about 26.85.
double PosY(TTile tile) {
    return (kRows - 1 - tile.Row) * kSqrt3 / 2;
}

// A side between two tiles can be named from either of them. Waterways, borders and boundaries
// store one of the two names, track stores both.
struct TEdge {
    TTile Tile;
    TSide Side;
};

// Turns a start tile and its steps into tile sides. Each step adds a slanting side and then an
// upright one, so LRLR gives 1 + 2 * 4 = 9 sides. The variable tile is always the one to the left
// of the latest upright side.
std::vector<TEdge> Waterway(std::string_view start, std::string_view steps) {
    std::vector<TEdge> edges;
    TTile tile = ParseTile(start);
    edges.push_back({tile, sdRight});
    for (char step : steps) {
        // The tile under the lower end of the current upright side; the waterway passes along its
        // top left or its top right. From 5S this is 6S.
        const TTile below = Neighbour(tile, sdBottomRight);
        if (!below.Valid()) Fail("waterway from " + std::string(start) + " leaves the map");
        if (step == 'L') {
            edges.push_back({below, sdTopLeft});
            // The line now runs down the left side of the tile below, which is recorded as the
            // right side of that tile's left neighbour. From 5S, L adds the top left of 6S and
            // then the right of 6R.
            tile = Neighbour(below, sdLeft);
        } else if (step == 'R') {
            edges.push_back({below, sdTopRight});
            tile = below;
        } else {
            Fail("bad waterway step in " + std::string(steps));
        }
        // An upright side needs a tile on both of its flanks, so a waterway cannot run along the
        // edge of the map.
        if (!tile.Valid() || !Neighbour(tile, sdRight).Valid())
            Fail("waterway from " + std::string(start) + " leaves the map");
        edges.push_back({tile, sdRight});
    }
    return edges;
}

// --- The map in memory ---------------------------------------------------------------------------------

struct TMapTile {
    // One of the terrain names that the CHECK of the layouts table in kSchema accepts.
    std::string Terrain;
    std::string Name;
    // Pairs of number and special flag, written out as the rows of the destinations table.
    std::set<std::pair<int, bool>> Numbers;
};

// The finished map: the art gives each tile its terrain, then the places overwrite single tiles.
// It is filled and partly checked in the constructor and offers only const access afterwards; the
// Check functions and WriteSql read it from there.
class TMap {
public:
    TMap() {
        for (int row = 0; row < kRows; ++row) {
            // Has to come before the inner loop, which indexes the row up to kColumns.
            if (kArt[row].size() != kColumns) Fail("art row " + std::to_string(row + 1) + " has wrong width");
            for (int column = 0; column < kColumns; ++column) {
                const char* terrain = nullptr;
                switch (kArt[row][column]) {
                case '~':
                    terrain = "Water";
                    break;
                case '.':
                    terrain = "Land";
                    break;
                case '^':
                    terrain = "Hill";
                    break;
                case '%':
                    terrain = "Swamp";
                    break;
                default:
                    Fail("bad art character in row " + std::to_string(row + 1));
                }
                // Creates an entry for each of the 32 * 44 = 1408 tiles, which is why At() finds
                // any tile that is on the map.
                tiles_[{row, column}].Terrain = terrain;
            }
        }
        for (const TPlace& place : kPlaces) {
            TMapTile& tile = tiles_[ParseTile(place.Tile)];
            // Looks at the terrain from the art, so it must run before the place's own terrain is
            // stored. Ferry ports too must therefore be drawn on something other than water.
            if (tile.Terrain == "Water") Fail(std::string(place.Tile) + " lies in the water");
            tile.Terrain = place.Terrain;
            tile.Name = place.Name;
            if (place.Number != 0) {
                // Both digits must lie between 1 and 6, as in two throws of a die: 17 and 20 are
                // refused, 21 is accepted. The destinations table repeats the rule in its CHECK.
                if (place.Number < 11 || place.Number > 66 || place.Number % 10 < 1 || place.Number % 10 > 6)
                    Fail("bad number at " + std::string(place.Tile));
                tile.Numbers.insert({place.Number, place.Special});
            }
        }
    }

    const std::map<TTile, TMapTile>& Tiles() const { return tiles_; }
    const TMapTile& At(TTile tile) const { return tiles_.at(tile); }
    // Means anything but water, so hills, swamps, towns and ports count as well. The Valid() test
    // comes first because At() throws for a tile that is not in the map.
    bool IsLand(TTile tile) const { return tile.Valid() && At(tile).Terrain != "Water"; }
    // Goes by the number and not by the terrain: a numbered junction station such as 10AJ is a
    // town here, while Westmere Halt with no number and the special destinations are not.
    bool IsTown(TTile tile) const {
        for (const auto& [number, special] : At(tile).Numbers)
            if (!special) return true;
        return false;
    }
    // Returns 0 for a tile without a town number, which cannot be mistaken for a real one, as
    // those start at 11.
    int TownNumber(TTile tile) const {
        for (const auto& [number, special] : At(tile).Numbers)
            if (!special) return number;
        return 0;
    }

private:
    // Sorted by row and column. The SQL rows follow this order, which keeps the output the same
    // from run to run.
    std::map<TTile, TMapTile> tiles_;
};

// True when exactly one of the two tiles is abroad. Both must be on the map, since the invalid
// tile counts as not abroad.
bool IsBoundary(TTile a, TTile b) {
    return IsAbroad(a.Row, a.Column) != IsAbroad(b.Row, b.Column);
}

// --- Checks ----------------------------------------------------------------------------------------------

void CheckTownNumbers(const TMap& map) {
    // A set counts towns that share a number once. The constructor lets only the 6 * 6 = 36 valid
    // numbers through, so a size of 36 means that none is missing.
    std::set<int> numbers;
    for (const auto& [tile, properties] : map.Tiles())
        if (map.IsTown(tile)) numbers.insert(map.TownNumber(tile));
    if (numbers.size() != 36)
        Fail("the map has " + std::to_string(numbers.size()) + " of the 36 town numbers");
}

// Races need their terminals apart: two towns of different numbers must lie at least kMinTownDistance
// tile crossings apart wherever land connects them.
void CheckTownDistance(const TMap& map) {
    // Runs a breadth-first search over land from each town tile. Tiles with the start's own number
    // are exempt, so the two halves of a divided town may lie close together.
    for (const auto& [start, properties] : map.Tiles()) {
        if (!map.IsTown(start)) continue;
        // Also marks the visited tiles: emplace below fails for a tile already reached. As the
        // queue is first in, first out, the first distance stored is the shortest.
        std::map<TTile, int> distance{{start, 0}};
        std::deque<TTile> queue{start};
        while (!queue.empty()) {
            const TTile tile = queue.front();
            queue.pop_front();
            if (map.IsTown(tile) && map.TownNumber(tile) != map.TownNumber(start))
                Fail("towns " + TileText(start) + " and " + TileText(tile) + " are only " +
                     std::to_string(distance[tile]) + " tiles apart");
            // Tiles 5 steps away are still examined but not extended, so a town 6 steps away is
            // never reached and raises no error.
            if (distance[tile] + 1 >= kMinTownDistance) continue;
            for (int side = sdLeft; side <= sdBottomRight; ++side) {
                const TTile next = Neighbour(tile, TSide(side));
                if (map.IsLand(next) && distance.emplace(next, distance[tile] + 1).second)
                    queue.push_back(next);
            }
        }
    }
}

// Keeps numbered towns at home and special destinations abroad, next to the boundary. Tile 2AK
// passes because its left neighbour 2AJ is on the home side.
void CheckTerritory(const TMap& map) {
    for (const auto& [tile, properties] : map.Tiles()) {
        const bool abroad = IsAbroad(tile.Row, tile.Column);
        if (abroad && map.IsTown(tile)) Fail("town " + TileText(tile) + " lies abroad");
        for (const auto& [number, special] : properties.Numbers) {
            if (!special) continue;
            bool onBoundary = false;
            for (int side = sdLeft; side <= sdBottomRight; ++side) {
                const TTile next = Neighbour(tile, TSide(side));
                // Without the Valid() test the edge of the map would look like a boundary, because
                // the invalid tile at -1, -1 counts as not abroad.
                onBoundary = onBoundary || (next.Valid() && IsBoundary(tile, next));
            }
            if (!abroad || !onBoundary)
                Fail("special destination " + TileText(tile) + " must lie abroad on the boundary");
        }
    }
}

// Checks each branch on its own: a ferry port at both ends, water in between, and each tile next
// to the one before it.
void CheckFerries(const TMap& map) {
    for (const auto& ferry : kFerries) {
        std::vector<TTile> tiles;
        for (const char* text : ferry.Tiles)
            if (text) tiles.push_back(ParseTile(text));
        if (tiles.size() < 3) Fail("a ferry line needs water between its ports");
        for (size_t i = 0; i < tiles.size(); ++i) {
            const bool port = i == 0 || i + 1 == tiles.size();
            if (map.At(tiles[i]).Terrain != (port ? "FerryPort" : "Water"))
                Fail("ferry line " + std::to_string(ferry.Ferry) + "/" + std::to_string(ferry.Branch) + ": " +
                     TileText(tiles[i]) + (port ? " is no ferry port" : " is no water"));
            // Called only for its check; it ends the program when the two tiles do not touch, and
            // the side it returns is not needed.
            if (i > 0) SideTowards(tiles[i - 1], tiles[i]);
        }
    }
}

// For each number of players from 2 to 6, adds up the seats in the home towns open to that number
// and demands at least one for each player. With 4 players the towns 11, 34, 52 and 25 give 2 + 4
// + 4 + 1 = 11 seats.
void CheckHomeTowns(const TMap& map) {
    for (int players = 2; players <= 6; ++players) {
        int seats = 0;
        for (const auto& home : kHomeTowns) {
            if (players < home.MinPlayers || players > home.MaxPlayers) continue;
            bool found = false;
            for (const auto& [tile, properties] : map.Tiles())
                found = found || (map.IsTown(tile) && map.TownNumber(tile) == home.Number);
            if (!found) Fail("home town " + std::to_string(home.Number) + " is no town of the map");
            // A town without a limit can take the whole table, so it counts as many seats as there
            // are players.
            seats += home.UsageRestriction > 0 ? home.UsageRestriction : players;
        }
        if (seats < players) Fail("too few home towns for " + std::to_string(players) + " players");
    }
}

// --- SQL -------------------------------------------------------------------------------------------------

std::string Real(double value) {
    char buffer[32];
    // Writes the shortest digits that read back as the same double, and does so independently of
    // the locale, so a decimal comma cannot get into the SQL.
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    std::string text(buffer, result.ptr);
    // Whole numbers get a fraction, 27 becoming 27.0, so that SQL reads them as REAL and not as
    // INTEGER. The value must be finite; WriteSql turns NaN into NULL before it gets here.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Makes an SQL string literal by doubling each single quote inside the text: d'Or becomes 'd''Or'.
std::string Quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

const char* const kSchema[] = {
    "PRAGMA foreign_keys=ON;",
    "BEGIN TRANSACTION;",
    "CREATE TABLE mapinfo (mapid INTEGER PRIMARY KEY NOT NULL, map TEXT NOT NULL UNIQUE COLLATE NOCASE, flag "
    "TEXT NOT NULL DEFAULT '', orientation INTEGER NOT NULL DEFAULT 0, xmin REAL NOT NULL, ymin REAL NOT "
    "NULL, "
    "width REAL NOT NULL CHECK (width > 0), height REAL NOT NULL CHECK (height > 0), hasmargin BOOLEAN NOT "
    "NULL "
    "DEFAULT FALSE);",
    "CREATE TABLE coord (id INTEGER PRIMARY KEY NOT NULL CHECK (id > 0), xy TEXT NOT NULL UNIQUE COLLATE "
    "NOCASE, posx REAL NOT NULL, posy REAL NOT NULL);",
    "CREATE TABLE layouts (mapid INTEGER NOT NULL REFERENCES mapinfo (mapid), coordid INTEGER NOT NULL "
    "REFERENCES coord (id), terrain TEXT NOT NULL CHECK (terrain IN ('Land', 'Water', 'Hill', 'Swamp', "
    "'Town', "
    "'JunctionStation', 'FerryPort', 'SmallTown')), name TEXT NOT NULL DEFAULT '', PRIMARY KEY (mapid, "
    "coordid));",
    "CREATE TABLE destinations (mapid INTEGER NOT NULL, coordid INTEGER NOT NULL, number INTEGER NOT NULL "
    "CHECK "
    "(number IN "
    "(11,12,13,14,15,16,21,22,23,24,25,26,31,32,33,34,35,36,41,42,43,44,45,46,51,52,53,54,55,56,61,"
    "62,63,64,65,66)), specialdestination BOOLEAN NOT NULL DEFAULT FALSE, PRIMARY KEY (mapid, coordid, "
    "number, "
    "specialdestination), FOREIGN KEY (mapid, coordid) REFERENCES layouts (mapid, coordid));",
    "CREATE TABLE specialdestinations (mapid INTEGER NOT NULL REFERENCES mapinfo (mapid), number INTEGER NOT "
    "NULL, name TEXT NOT NULL, PRIMARY KEY (mapid, number));",
    "CREATE TABLE rivers (mapid INTEGER NOT NULL, coordid INTEGER NOT NULL, side TEXT NOT NULL CHECK (side "
    "IN "
    "('left', 'right', 'topleft', 'topright', 'bottomleft', 'bottomright')), PRIMARY KEY (mapid, coordid, "
    "side), FOREIGN KEY (mapid, coordid) REFERENCES layouts (mapid, coordid));",
    "CREATE TABLE streams (mapid INTEGER NOT NULL, coordid INTEGER NOT NULL, side TEXT NOT NULL CHECK (side "
    "IN "
    "('left', 'right', 'topleft', 'topright', 'bottomleft', 'bottomright')), PRIMARY KEY (mapid, coordid, "
    "side), FOREIGN KEY (mapid, coordid) REFERENCES layouts (mapid, coordid));",
    "CREATE TABLE borders (mapid INTEGER NOT NULL, coordid INTEGER NOT NULL, side TEXT NOT NULL CHECK (side "
    "IN "
    "('left', 'right', 'topleft', 'topright', 'bottomleft', 'bottomright')), PRIMARY KEY (mapid, coordid, "
    "side), FOREIGN KEY (mapid, coordid) REFERENCES layouts (mapid, coordid));",
    "CREATE TABLE boundaries (mapid INTEGER NOT NULL, coordid INTEGER NOT NULL, side TEXT NOT NULL CHECK "
    "(side "
    "IN ('left', 'right', 'topleft', 'topright', 'bottomleft', 'bottomright')), PRIMARY KEY (mapid, coordid, "
    "side), FOREIGN KEY (mapid, coordid) REFERENCES layouts (mapid, coordid));",
    "CREATE TABLE tracks (mapid INTEGER NOT NULL, coordid INTEGER NOT NULL, side TEXT NOT NULL CHECK (side "
    "IN "
    "('left', 'right', 'topleft', 'topright', 'bottomleft', 'bottomright')), PRIMARY KEY (mapid, coordid, "
    "side), FOREIGN KEY (mapid, coordid) REFERENCES layouts (mapid, coordid));",
    // The steps of a line are read in the order they are stored: it decides which port a line starts at.
    "CREATE TABLE ferries (mapid INTEGER NOT NULL REFERENCES mapinfo (mapid), ferryid INTEGER NOT NULL CHECK "
    "(ferryid >= 0), branch INTEGER NOT NULL CHECK (branch >= 0), step INTEGER NOT NULL, coordid1 INTEGER "
    "NOT "
    "NULL REFERENCES coord (id), coordid2 INTEGER NOT NULL REFERENCES coord (id), PRIMARY KEY (mapid, "
    "ferryid, "
    "branch, step));",
    "CREATE TABLE labels (mapid INTEGER NOT NULL REFERENCES mapinfo (mapid), label TEXT NOT NULL, xl REAL, "
    "yl "
    "REAL, xc REAL, yc REAL, xr REAL, yr REAL, orientation INTEGER NOT NULL DEFAULT 0);",
    "CREATE TABLE hometowns (mapid INTEGER NOT NULL REFERENCES mapinfo (mapid), number INTEGER NOT NULL "
    "CHECK "
    "(abs(number) BETWEEN 11 AND 66), minplayers INTEGER NOT NULL CHECK (minplayers BETWEEN 1 AND 6), "
    "maxplayers INTEGER NOT NULL CHECK (maxplayers BETWEEN 1 AND 6), usagerestriction INTEGER NOT NULL "
    "DEFAULT "
    "0 CHECK (usagerestriction >= 0), leaveindifferentdirections BOOLEAN NOT NULL DEFAULT FALSE, PRIMARY KEY "
    "(mapid, number, minplayers));",
    "CREATE TABLE rules (mapid INTEGER NOT NULL REFERENCES mapinfo (mapid), rule TEXT NOT NULL COLLATE "
    "NOCASE, "
    "value, type TEXT GENERATED ALWAYS AS (typeof(value)) VIRTUAL, PRIMARY KEY (mapid, rule));",
};

// Serves the five tables that share the columns map, tile and side. The same side given twice from
// the same tile would break their primary key when the SQL is run.
void WriteSides(std::ostream& out, const char* table, const std::vector<TEdge>& edges) {
    for (const TEdge& edge : edges)
        out << "INSERT INTO " << table << " VALUES(" << kMapID << "," << edge.Tile.ID() << ","
            << Quote(kSideNames[edge.Side]) << ");\n";
}

// Builds the whole script as one string. Rows that others refer to come first: map and coordinates
// before layouts, layouts before destinations and sides. The text must depend on nothing but the
// tables above, because --compare expects it byte for byte.
std::string WriteSql(const TMap& map) {
    std::ostringstream out;
    for (const char* statement : kSchema)
        out << statement << "\n";

    const double radius = 1 / kSqrt3; // centre to corner
    // The extent includes the outer halves of the edge tiles. Centres start at x = 0, so the left
    // edge is -0.5; the shifted rows add half a tile, so the width is 44.5. The height is 31 row
    // steps plus a corner radius above and below, about 28.0.
    out << "INSERT INTO mapinfo VALUES(" << kMapID << ",'Sundmark','sundmark',0," << Real(-0.5) << ","
        << Real(-radius) << "," << Real(kColumns + 0.5) << "," << Real((kRows - 1) * kSqrt3 / 2 + 2 * radius)
        << ",TRUE);\n";
    for (const auto& [tile, properties] : map.Tiles())
        out << "INSERT INTO coord VALUES(" << tile.ID() << "," << Quote(TileText(tile)) << ","
            << Real(PosX(tile)) << "," << Real(PosY(tile)) << ");\n";
    for (const auto& [tile, properties] : map.Tiles())
        out << "INSERT INTO layouts VALUES(" << kMapID << "," << tile.ID() << "," << Quote(properties.Terrain)
            << "," << Quote(properties.Name) << ");\n";
    for (const auto& [tile, properties] : map.Tiles())
        for (const auto& [number, special] : properties.Numbers)
            out << "INSERT INTO destinations VALUES(" << kMapID << "," << tile.ID() << "," << number << ","
                << (special ? "TRUE" : "FALSE") << ");\n";
    for (const auto& special : kSpecialDestinations)
        out << "INSERT INTO specialdestinations VALUES(" << kMapID << "," << special.Number << ","
            << Quote(special.Name) << ");\n";

    // Writes the rivers before the streams, whatever their order in kWaterways. The string_view
    // makes the test compare the letters and not the pointers.
    for (const char* table : {"rivers", "streams"})
        for (const auto& waterway : kWaterways)
            if (std::string_view(waterway.Table) == table)
                WriteSides(out, table, Waterway(waterway.Start, waterway.Steps));
    // The border between the two countries is drawn on land; the boundary divides every tile pair.
    std::vector<TEdge> borders, boundaries;
    // Looks at three of the six sides only. The other three are seen from the neighbouring tile,
    // so each pair of tiles is visited once and no side is written under both of its names.
    for (const auto& [tile, properties] : map.Tiles())
        for (TSide side : {sdRight, sdBottomLeft, sdBottomRight}) {
            const TTile next = Neighbour(tile, side);
            if (!next.Valid() || !IsBoundary(tile, next)) continue;
            boundaries.push_back({tile, side});
            if (map.IsLand(tile) && map.IsLand(next)) borders.push_back({tile, side});
        }
    WriteSides(out, "borders", borders);
    WriteSides(out, "boundaries", boundaries);
    std::vector<TEdge> tracks;
    // Each pair of neighbours gives two rows, one from each tile: 18N right and 18O left. The four
    // tiles make three steps and six half-tracks.
    for (size_t i = 1; i < kPrebuiltTrack.size(); ++i) {
        const TTile from = ParseTile(kPrebuiltTrack[i - 1]), to = ParseTile(kPrebuiltTrack[i]);
        tracks.push_back({from, SideTowards(from, to)});
        tracks.push_back({to, SideTowards(to, from)});
    }
    WriteSides(out, "tracks", tracks);

    for (const auto& ferry : kFerries) {
        int step = 0;
        // Stops at the first null slot. Each row joins two neighbouring tiles, so the eight tiles
        // of the first branch give seven rows, starting with step 1 from 2629 to 2630. The count
        // begins again for each branch, which the primary key allows.
        for (size_t i = 1; i < ferry.Tiles.size() && ferry.Tiles[i]; ++i)
            out << "INSERT INTO ferries VALUES(" << kMapID << "," << ferry.Ferry << "," << ferry.Branch << ","
                << ++step << "," << ParseTile(ferry.Tiles[i - 1]).ID() << ","
                << ParseTile(ferry.Tiles[i]).ID() << ");\n";
    }
    for (const auto& label : kLabels) {
        out << "INSERT INTO labels VALUES(" << kMapID << "," << Quote(label.Text);
        for (const auto& anchor : label.Anchors)
            for (double value : anchor)
                out << "," << (std::isnan(value) ? std::string("NULL") : Real(value));
        out << "," << label.Orientation << ");\n";
    }
    for (const auto& home : kHomeTowns)
        out << "INSERT INTO hometowns VALUES(" << kMapID << "," << home.Number << "," << home.MinPlayers
            << "," << home.MaxPlayers << "," << home.UsageRestriction << ","
            << (home.LeaveInDifferentDirections ? "TRUE" : "FALSE") << ");\n";
    // The value goes out as it stands, without Quote, because the generated type column takes its
    // type from the literal.
    for (const auto& rule : kRules)
        out << "INSERT INTO rules VALUES(" << kMapID << "," << Quote(rule.Rule) << "," << rule.Value
            << ");\n";
    out << "COMMIT;\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    // Building the map already ends the program on bad art or places. The checks follow, and the
    // SQL is printed only after they have passed, so a failing run leaves nothing on standard
    // output.
    const TMap map;
    CheckTownNumbers(map);
    CheckTownDistance(map);
    CheckTerritory(map);
    CheckFerries(map);
    CheckHomeTowns(map);
    const std::string sql = WriteSql(map);

    if (argc == 3 && std::string_view(argv[1]) == "--compare") {
        // Opened as binary so that line ends are not converted; the comparison is meant to be
        // exact.
        std::ifstream file(argv[2], std::ios::binary);
        const std::string committed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A file that could not be opened is in a failed state without having reached its end, so
        // it is reported as unreadable and not as different.
        if (!file.eof() && !file) Fail(std::string("cannot read ") + argv[2]);
        if (committed != sql)
            Fail(std::string(argv[2]) +
                 " is not the generator's output; regenerate it with tolvane_mapgen > " + argv[2]);
        return 0;
    }
    // Also reached by --compare without a file and by an unknown option, since only the exact
    // three-argument form is handled above.
    if (argc != 1) Fail("usage: tolvane_mapgen [--compare FILE]");
    std::cout << sql;
    return std::cout.good() ? 0 : 1;
}
