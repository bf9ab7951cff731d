/*
 * Pins down how a cached player stores its tile selection, target tiles, planned route, recent
 * tracks, itinerary count and permission bits. Each test drives a fresh player directly, without a
 * session or cache, and reads the result back through the getters. The lists differ in how they
 * treat counts and indexes: the route pads with empty items when its count grows, while the
 * selection and the recent tracks can only shrink that way. The route tests build their start
 * state with SetRoute and read it with Route.
 */
#include "client/net/CachedPlayer.h"

#include "model/tests/HexPatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane::testing {
namespace {

std::vector<TTileID> Route(const TCachedPlayer& player) {
    return Items(player.GetPlannedItineraryTiles());
}

// Empties the route first, so each tile is appended at the next index. The tiles pass through the
// normal placing rules, so the list must not repeat one: a repeat would cut the route back.
void SetRoute(TCachedPlayer& player, std::initializer_list<TTileID> tiles) {
    player.SetPlannedItineraryCount(0);
    uint32_t index = 0;
    for (const TTileID tileID : tiles)
        player.SetPlannedItineraryTile(index++, tileID);
}

TEST(CachedPlayerTest, NewPlayerHasDefaultsAndNoClientBits) {
    const TCachedPlayer player(4);
    EXPECT_FLOAT_EQ(player.GetTrackWidth(), 0.3F);
    EXPECT_EQ(player.GetSelectedTileCount(), 0u);
    EXPECT_EQ(player.GetTargetTileCount(), 0u);
    EXPECT_EQ(player.GetPlannedItineraryLength(), 0u);
    EXPECT_EQ(player.GetPlannedItineraryCount(), 0u);
    // The mask covers bits 18 to 25, the same eight bits that the permission table further down
    // goes through one by one.
    EXPECT_EQ(player.GetFlags() & 0x03FC0000u, 0u);
    EXPECT_FALSE(player.MayFinishTurn()); // the base answers True
}

TEST(CachedPlayerTest, SelectionIsSortedWithoutDuplicates) {
    TCachedPlayer player(1);
    // The ids arrive out of order and 5 comes twice, so both sorting and the refusal of duplicates
    // show in the result.
    for (const TTileID tileID : {7u, 3u, 5u, 5u})
        player.SetTileSelected(tileID, true);
    EXPECT_EQ(Items(player.GetSelectedTiles()), (std::vector<TTileID>{3, 5, 7}));
    // A single tile is reported only when exactly one is selected; 0 means none or several.
    EXPECT_EQ(player.GetSelectedTile(), 0u); // several
    player.SetSelectedTileCount(1);          // drops the highest ids
    EXPECT_EQ(Items(player.GetSelectedTiles()), (std::vector<TTileID>{3}));
    EXPECT_EQ(player.GetSelectedTile(), 3u);
    player.SetSelectedTileCount(4); // cannot grow
    EXPECT_EQ(player.GetSelectedTileCount(), 1u);
    // Tile 0 stands for no tile, so setting it empties the selection, while another id replaces
    // what was selected.
    player.SetSelectedTile(0);
    EXPECT_EQ(player.GetSelectedTileCount(), 0u);
    player.SetSelectedTile(9);
    EXPECT_TRUE(player.IsTileSelected(9));
    player.SetTileSelected(9, false);
    // Deselecting a tile that is no longer selected has no effect.
    player.SetTileSelected(9, false);
    EXPECT_FALSE(player.IsTileSelected(9));
}

TEST(CachedPlayerTest, TargetTilesAreKeptLikeTheSelection) {
    TCachedPlayer player(1);
    player.SetTargetTile(12, true);
    player.SetTargetTile(11, true);
    EXPECT_EQ(Items(player.GetTargetTiles()), (std::vector<TTileID>{11, 12}));
    EXPECT_TRUE(player.IsTargetTile(12));
    player.SetTargetTileCount(0);
    EXPECT_EQ(player.GetTargetTileCount(), 0u);
}

struct TPlannedTileCase {
    uint32_t Index;
    TTileID Tile;
    std::vector<TTileID> Expected;
};

class PlannedItineraryTileTest : public ::testing::TestWithParam<TPlannedTileCase> {};

// Every case starts again from the same four tiles, so the cases do not depend on their order.
TEST_P(PlannedItineraryTileTest, PlacingATileOnRoute10To13) {
    TCachedPlayer player(1);
    SetRoute(player, {10, 11, 12, 13});
    player.SetPlannedItineraryTile(GetParam().Index, GetParam().Tile);
    EXPECT_EQ(Route(player), GetParam().Expected);
}

// The results fit one rule: a tile already on the route first cuts it from that tile on, then goes
// to the given index, or to the end if the index lies past it. Index 1 with tile 12 cuts to 10, 11
// and then overwrites 11, giving 10, 12. Index 4 with tile 11 cuts to 10 and appends 11.
INSTANTIATE_TEST_SUITE_P(Cases, PlannedItineraryTileTest,
                         ::testing::Values(TPlannedTileCase{4, 11, {10, 11}}, // cut back to 11
                                           TPlannedTileCase{1, 12, {10, 12}}, // cut, then replaced
                                           TPlannedTileCase{9, 14, {10, 11, 12, 13, 14}}, // appended, no gap
                                           TPlannedTileCase{4, 13, {10, 11, 12, 13}},     // no repeat
                                           TPlannedTileCase{2, 20, {10, 11, 20, 13}}));   // replaced

TEST(CachedPlayerTest, LengthZeroLeavesOneEmptyItemThatTheNextTileReplaces) {
    TCachedPlayer player(1);
    SetRoute(player, {10, 11, 12});
    // Length counts steps and count counts tiles, so a length of 0 still needs one item, here the
    // empty tile 0. A route with no items also has length 0, so length alone cannot tell the two
    // apart.
    player.SetPlannedItineraryLength(0);
    EXPECT_EQ(Route(player), (std::vector<TTileID>{0}));
    EXPECT_EQ(player.GetPlannedItineraryLength(), 0u);
    EXPECT_EQ(player.GetPlannedItineraryCount(), 1u);
    EXPECT_TRUE(player.PlannedItineraryContains(0));
    player.SetPlannedItineraryTile(0, 20);
    EXPECT_EQ(Route(player), (std::vector<TTileID>{20}));
}

TEST(CachedPlayerTest, LengthAndCountPadWithEmptyItems) {
    TCachedPlayer player(1);
    SetRoute(player, {10});
    // Three steps need four items, so three empty ones follow tile 10. Padding may repeat tile 0,
    // although placing a tile does not leave repeats.
    player.SetPlannedItineraryLength(3);
    EXPECT_EQ(player.GetPlannedItineraryCount(), 4u);
    EXPECT_EQ(player.GetPlannedItineraryLength(), 3u);
    EXPECT_EQ(Route(player), (std::vector<TTileID>{10, 0, 0, 0}));
    player.SetPlannedItineraryCount(2);
    EXPECT_EQ(Route(player), (std::vector<TTileID>{10, 0}));
    // Reading past the end gives 0, the same answer as an empty item.
    EXPECT_EQ(player.GetPlannedItineraryTile(5), 0u);
}

TEST(CachedPlayerTest, RecentTracksDropTheOldestAndAppendPastTheEnd) {
    TCachedPlayer player(1);
    const TTileSegment a(1, mdLeft), b(2, mdRight), c(3, mdTopLeft), d(4, mdBottomLeft);
    for (const TTileSegment& segment : {a, b, c})
        player.SetRecentTrackSegment(player.GetRecentTrackCount(), segment);
    // Unlike the planned route, this list is not padded: a count above its size changes nothing.
    player.SetRecentTrackCount(5);
    EXPECT_EQ(player.GetRecentTrackCount(), 3u);
    // Shrinking keeps the newest entries: a and b go, and c moves from index 2 to index 0.
    player.SetRecentTrackCount(1);
    EXPECT_EQ(player.GetRecentTrackCount(), 1u);
    EXPECT_EQ(player.GetRecentTrackSegment(0), c);
    // Index 7 lies past the end, so d is appended at index 1 and no gap opens.
    player.SetRecentTrackSegment(7, d);
    EXPECT_EQ(player.GetRecentTrackSegment(1), d);
    EXPECT_EQ(player.GetRecentTrackSegment(2), TTileSegment());
}

TEST(CachedPlayerTest, ItineraryCountIsTheNumberOfSteps) {
    TCachedPlayer player(1);
    // Steps are the gaps between items, so five items make four. No items give 0 rather than -1.
    for (const auto& [items, steps] : {std::pair{0u, 0}, std::pair{1u, 0}, std::pair{5u, 4}}) {
        player.SetItineraryCount(items);
        EXPECT_EQ(player.GetItineraryCount(), steps) << items << " items";
    }
}

TEST(CachedPlayerTest, PermissionsAreTheStoredBits) {
    using TGet = bool (TCachedPlayer::*)() const;
    using TSet = void (TCachedPlayer::*)(bool);
    struct TRow {
        TGet Get;
        TSet Set;
        uint32_t Bit;
    };
    // Ties each getter and setter to its bit number, so moving a flag or crossing two accessors
    // fails on the row concerned.
    const TRow rows[] = {{&TCachedPlayer::MayRollDice, &TCachedPlayer::SetMayRollDice, 18},
                         {&TCachedPlayer::MayBuild, &TCachedPlayer::SetMayBuild, 19},
                         {&TCachedPlayer::MayFinishTurn, &TCachedPlayer::SetMayFinishTurn, 20},
                         {&TCachedPlayer::MayDrawTerminals, &TCachedPlayer::SetMayDrawTerminals, 21},
                         {&TCachedPlayer::MayChooseItinerary, &TCachedPlayer::SetMayChooseItinerary, 22},
                         {&TCachedPlayer::MayMoveTrain, &TCachedPlayer::SetMayMoveTrain, 23},
                         {&TCachedPlayer::IsConnected, &TCachedPlayer::SetConnected, 24},
                         {&TCachedPlayer::IsControlled, &TCachedPlayer::SetControlled, 25}};
    for (const TRow& row : rows) {
        TCachedPlayer player(1);
        // A flag outside the permission bits is set beforehand, so comparing the whole word below
        // also shows that the setter leaves other bits alone.
        player.SetFlags(TGamePlayer::FlagTurnStarted);
        (player.*row.Set)(true);
        EXPECT_TRUE((player.*row.Get)()) << row.Bit;
        EXPECT_EQ(player.GetFlags(), TGamePlayer::FlagTurnStarted | (1u << row.Bit)) << row.Bit;
        (player.*row.Set)(false);
        EXPECT_FALSE((player.*row.Get)()) << row.Bit;
        EXPECT_EQ(player.GetFlags(), TGamePlayer::FlagTurnStarted) << row.Bit;
    }
}

TEST(CachedPlayerTest, WithdrawingTheItineraryPermissionLeavesTheDecidedMarkAlone) {
    TCachedPlayer player(1);
    player.SetMayChooseItinerary(true);
    // Taking the permission back must not count as the player having decided, nor mark the player
    // as modified.
    player.SetMayChooseItinerary(false);
    EXPECT_FALSE(player.IsItineraryDecided());
    EXPECT_FALSE(player.IsModified());
}

} // namespace
} // namespace tolvane::testing
