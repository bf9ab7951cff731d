/*
 * Exercises the track store on its own: how it numbers items, stamps changes, keeps operating
 * costs, writes and reads JSON, and finds items by tile, side, direction, segment, owner and
 * state. Most tests put items in through a fixture whose clock moves only when the test says so,
 * which makes change times exact. Three rules run through the checks: id 0 means no item, ids and
 * chronology numbers count up separately, and the states passed to a query decide which items it
 * may return. The last test runs several writers on one store at once.
 */
#include "model/GameTrack.h"

#include "base/DateTime.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

const double kInf = std::numeric_limits<double>::infinity();

const TTrackStates kAll{tsNone, tsPending, tsBuilt};
// A query returns only items whose state is in the set it is given, so these sets act as filters
// and an empty set matches nothing.
const TTrackStates kPendingOrBuilt{tsPending, tsBuilt};
const TTrackStates kBuilt{tsBuilt};

const TTrackSegment kSeg(10, tdLeftOutbound, tlGround);

// The cost part of the JSON for a store without any prices set. 1E999 lies beyond the range of a
// double and is how infinity is written. The text has no closing brace, so the tests add one after
// it.
const std::string kInitialCosts =
    R"("OperatingCost":[{"Type":"ocNone","Value":0},{"Type":"ocRegular","Value":1E999},)"
    R"({"Type":"ocUphill","Value":1E999},{"Type":"ocTunnel","Value":1E999},{"Type":"ocSlightCurve","Value":1E999},)"
    R"({"Type":"ocSharpCurve","Value":1E999},{"Type":"ocLoadFerry","Value":1E999},)"
    R"({"Type":"ocUnloadFerry","Value":1E999},{"Type":"ocFerryLine","Value":1E999},)"
    R"({"Type":"ocInvalid","Value":1E999}])";

// Drains the iterator into a vector, so a test can compare the ids and their order in one step.
std::vector<uint32_t> Ids(TIterator<uint32_t> it) {
    return it.TakeRest();
}

// A store on a clock the test moves.
class GameTrackTest : public ::testing::Test {
protected:
    // Time is counted in days as a floating-point number, which is why AdvanceMs divides by the
    // milliseconds of a day.
    TDateTime now = EncodeDateTime(2024, 5, 1, 12);
    // The store calls this function when it needs the time, so it sees each change of now. The
    // lambda keeps a pointer to the fixture.
    TGameTrack track{[this] { return now; }};

    void AdvanceMs(double ms) { now += ms / kMillisecondsPerDay; }

    // Id 0 asks the store to generate one. PutTrack writes the final id into the local item, which
    // is how it gets back to the caller.
    uint32_t Put(const TTrackSegment& segment, const TPlayer& owner, TTrackState state, uint32_t id = 0) {
        TTrackItem item(segment, id, 0.0);
        item.Owner = owner;
        item.State = state;
        track.PutTrack(item);
        return item.TrackID;
    }

    TTrackItem Get(uint32_t id) const {
        TTrackItem item;
        // A missing id marks the test as failed but doesn't stop it; the caller then goes on with
        // an empty record.
        EXPECT_TRUE(track.GetTrack(id, item));
        return item;
    }
};

// ---------------------------------------------------------------------------------------------------
// Ids, chronology and change times

TEST_F(GameTrackTest, IdsStartAtOneAndRestartAfterClear) {
    EXPECT_EQ(Put(kSeg, TPlayer(3), tsPending), 1u);
    // Same segment, owner and state as before, yet a second item: PutTrack doesn't merge equal
    // tracks, unlike FindOrAddTrack.
    EXPECT_EQ(Put(kSeg, TPlayer(3), tsPending), 2u);
    EXPECT_EQ(track.GetLastTrackID(), 2u);
    track.Clear();
    TTrackItem item;
    EXPECT_FALSE(track.GetTrack(1, item));
    EXPECT_EQ(Put(kSeg, TPlayer(3), tsPending), 1u);
}

TEST_F(GameTrackTest, ExplicitIdsAreNeverOverwrittenByGeneratedOnes) {
    EXPECT_EQ(Put(kSeg, TPlayer(3), tsPending, 50), 50u);
    // An id given by the caller doesn't move the counter of generated ids, so the next generated
    // one is still 1 and not 51.
    EXPECT_EQ(track.GetLastTrackID(), 0u);
    EXPECT_EQ(Put(kSeg, TPlayer(3), tsPending), 1u);

    Put({20, tdRightInbound, tlGround}, TPlayer(4), tsBuilt, 2);
    Put({21, tdRightInbound, tlGround}, TPlayer(4), tsBuilt, 3);
    // The counter stands at 1 while 2 and 3 are taken by explicit ids, so generation skips both
    // and gives 4.
    EXPECT_EQ(Put(kSeg, TPlayer(3), tsPending), 4u);
    EXPECT_EQ(track.GetTrackSegment(2).TileID, 20u);
    EXPECT_EQ(track.GetTrackSegment(3).TileID, 21u);
    EXPECT_EQ(track.GetTrackOwner(3), TPlayer(4));
}

TEST_F(GameTrackTest, StaleLastTrackIDFromJsonIsSkipped) {
    // LastTrackID says 1 although id 2 is in use. Trusting it would overwrite item 2, so the
    // reader has to step over used ids for the element without one.
    track.FromJson(R"({"Tracks":[{"TrackID":1,"Infrastructure":{"TrackSegment":{"TileID":5}}},)"
                   R"({"TrackID":2,"Infrastructure":{"TrackSegment":{"TileID":6}}},)"
                   R"({"Infrastructure":{"TrackSegment":{"TileID":7}}}],"LastTrackID":1})");
    EXPECT_EQ(track.GetTrackSegment(3).TileID, 7u); // the element without an id took the first free one
    EXPECT_EQ(Put(kSeg, TPlayer(3), tsPending), 4u);
    EXPECT_EQ(track.GetTrackSegment(1).TileID, 5u);
    EXPECT_EQ(track.GetTrackSegment(2).TileID, 6u);
}

TEST_F(GameTrackTest, BuildingGivesTheNextChronologyAndLeavingDropsIt) {
    const uint32_t a = Put(kSeg, TPlayer(3), tsPending);
    EXPECT_EQ(track.GetChronology(a), 0u);
    track.SetTrackState(a, tsBuilt);
    // Chronology numbers builds, not items. It runs 1 for a, 2 for b, then 3 when a is built
    // again, because a number once dropped isn't given out a second time.
    EXPECT_EQ(track.GetChronology(a), 1u);
    const uint32_t b = Put({11, tdLeftOutbound, tlGround}, TPlayer(3), tsBuilt);
    EXPECT_EQ(track.GetChronology(b), 2u);
    track.SetTrackState(a, tsPending);
    EXPECT_EQ(track.GetChronology(a), 0u);
    track.SetTrackState(a, tsBuilt);
    EXPECT_EQ(track.GetChronology(a), 3u);
    track.SetTrackTurn(a, 4); // other changes keep the number
    EXPECT_EQ(track.GetChronology(a), 3u);
    EXPECT_EQ(track.GetLastChronology(), 3u);
}

TEST_F(GameTrackTest, PutTrackFillsTheCallersRecord) {
    TTrackItem item(kSeg, 0, 0.0);
    item.State = tsBuilt;
    // Passed as a selector for any track of player 3, to show that storing it turns it into a
    // plain exclusive owner in the caller's record too.
    item.Owner = TPlayer::CreateAny(3);
    track.PutTrack(item);
    EXPECT_EQ(item.TrackID, 1u);
    EXPECT_EQ(item.Chronology, 1u);
    EXPECT_EQ(item.Modified, now);
    EXPECT_EQ(item.Owner, TPlayer(3)); // stored owners are exclusive
}

TEST_F(GameTrackTest, OnlyARealChangeStampsTheChangeTime) {
    const TDateTime created = now;
    const uint32_t id = Put(kSeg, TPlayer(3), tsPending);
    // These two calls run before the clock moves, so the stamp equals created whether or not they
    // count as changes.
    track.SetRailNetworkID(id, 0);
    track.SetTrackOperatingCost(id, ocInvalid);
    AdvanceMs(5000);
    // State and turn are set to the values they already have, five seconds later. The stamp must
    // stay, or queries for recent changes would return untouched items.
    track.SetTrackState(id, tsPending);
    track.SetTrackTurn(id, 0);
    EXPECT_EQ(Get(id).Modified, created);

    // The setters run in this order on the same item. The clock moves one second before each, so a
    // stamp equal to now can only come from the setter just called.
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"state", [&] { track.SetTrackState(id, tsBuilt); }},
        {"turn", [&] { track.SetTrackTurn(id, 7); }},
        {"network", [&] { track.SetRailNetworkID(id, 2); }},
        {"cost class", [&] { track.SetTrackOperatingCost(id, ocUphill); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        AdvanceMs(1000);
        c.change();
        EXPECT_EQ(Get(id).Modified, now);
    }
}

TEST_F(GameTrackTest, OwnerOfAnUnusedItemIsEmpty) {
    const uint32_t id = Put(kSeg, TPlayer(3, 4), tsNone);
    // The store hides the owner only in GetTrackOwner. The record keeps the joint owner, so it
    // shows again once the item becomes pending.
    EXPECT_EQ(track.GetTrackOwner(id), TPlayer::Clear());
    EXPECT_EQ(Get(id).Owner, TPlayer(3, 4));
    track.SetTrackState(id, tsPending);
    EXPECT_EQ(track.GetTrackOwner(id), TPlayer(3, 4));
}

TEST_F(GameTrackTest, IdsThatAreNotStoredGiveNeutralValues) {
    const uint32_t id = track.FindOrAddTrack(kSeg, TPlayer(3), kBuilt);
    // A stored item without a class gives ocInvalid, while an id that isn't stored gives ocNone
    // further down. The two must not be confused.
    EXPECT_EQ(track.GetTrackOperatingCost(id), ocInvalid); // a new item
    const uint32_t missing = 99;
    TTrackItem item;
    // Filled beforehand, to show that a failed GetTrack resets the record instead of leaving old
    // values in it.
    item.TrackID = 5;
    EXPECT_FALSE(track.GetTrack(missing, item));
    EXPECT_EQ(item.TrackID, 0u);
    EXPECT_EQ(item.TrackSegment, TTrackSegment());
    EXPECT_EQ(track.GetTrackSegment(missing), TTrackSegment());
    EXPECT_EQ(track.GetTrackState(missing), tsNone);
    EXPECT_EQ(track.GetTrackOwner(missing), TPlayer::Clear());
    EXPECT_EQ(track.GetTrackOperatingCost(missing), ocNone);
    EXPECT_EQ(track.GetRailNetworkID(missing), 0u);
    EXPECT_EQ(track.GetTrackTurn(missing), 0u);
    EXPECT_EQ(track.GetChronology(missing), 0u);

    // Comparing the whole JSON text shows that setters on an unknown id neither create an item nor
    // touch the counters.
    const std::string before = track.ToJson();
    track.SetTrackState(missing, tsBuilt);
    track.SetTrackOperatingCost(missing, ocRegular);
    track.SetRailNetworkID(missing, 1);
    track.SetTrackTurn(missing, 1);
    EXPECT_EQ(track.ToJson(), before);
}

// ---------------------------------------------------------------------------------------------------
// Operating costs and JSON

TEST(GameTrackCosts, NewAndClearedStoresCostNothingOnlyForOcNone) {
    TGameTrack track;
    // Used twice, for a new store and after Clear, so both have to end in the same state.
    auto expectInitial = [&] {
        EXPECT_EQ(track.GetOperatingCost(ocNone), 0.0);
        for (TOperatingCostType type : {ocRegular, ocUphill, ocTunnel, ocSlightCurve, ocSharpCurve,
                                        ocLoadFerry, ocUnloadFerry, ocFerryLine, ocInvalid})
            EXPECT_EQ(track.GetOperatingCost(type), kInf) << ToString(type);
    };
    expectInitial();
    // ocNone is changed as well, because Clear must bring it back to 0 and not to infinity like
    // the other classes.
    track.SetOperatingCost(ocNone, 3);
    track.SetOperatingCost(ocRegular, 1.5);
    EXPECT_EQ(track.GetOperatingCost(ocRegular), 1.5);
    track.Clear();
    expectInitial();

    track.SetOperatingCost(static_cast<TOperatingCostType>(10), 1); // outside the table: ignored
    // Reading outside the table gives 0 on both ends, not infinity, so such a value looks free of
    // charge.
    EXPECT_EQ(track.GetOperatingCost(static_cast<TOperatingCostType>(10)), 0.0);
    EXPECT_EQ(track.GetOperatingCost(static_cast<TOperatingCostType>(-1)), 0.0);
}

TEST_F(GameTrackTest, JsonOfAnEmptyStore) {
    EXPECT_EQ(track.ToJson(), R"({"Tracks":[],"LastTrackID":0,)" + kInitialCosts + "}");
}

TEST_F(GameTrackTest, JsonOfAnItem) {
    TTrackItem item(kSeg, 0, 0.0);
    item.Owner = TPlayer(3, 4);
    item.RailNetworkID = 2;
    item.Turn = 5;
    item.OperatingCost = ocRegular;
    item.State = tsBuilt;
    track.PutTrack(item);
    // The explicit id 40 leaves LastTrackID at 1 in the expected text. As a pending item it is
    // written with chronology 0.
    Put({11, tdTopRightInbound, tlGroundToRaised}, TPlayer(6), tsPending, 40);
    track.SetOperatingCost(ocRegular, 2.5);
    // The text is compared character by character, so the order of the members matters as well.
    // The change time isn't written, which is why reading stamps items anew.
    EXPECT_EQ(
        track.ToJson(),
        R"({"Tracks":[{"TrackID":1,"Infrastructure":{"TrackSegment":{"TileID":10,"Direction":"tdLeftOutbound",)"
        R"("Level":"tlGround"},"Owner":[3,4],"RailNetworkID":2,"Turn":5,"OperatingCost":"ocRegular",)"
        R"("State":"tsBuilt","Chronology":1}},{"TrackID":40,"Infrastructure":{"TrackSegment":{"TileID":11,)"
        R"("Direction":"tdTopRightInbound","Level":"tlGroundToRaised"},"Owner":[6],"RailNetworkID":0,)"
        R"("Turn":0,"OperatingCost":"ocInvalid","State":"tsPending","Chronology":0}}],"LastTrackID":1,)"
        R"("OperatingCost":[{"Type":"ocNone","Value":0},{"Type":"ocRegular","Value":2.5},)"
        R"({"Type":"ocUphill","Value":1E999},{"Type":"ocTunnel","Value":1E999},)"
        R"({"Type":"ocSlightCurve","Value":1E999},{"Type":"ocSharpCurve","Value":1E999},)"
        R"({"Type":"ocLoadFerry","Value":1E999},{"Type":"ocUnloadFerry","Value":1E999},)"
        R"({"Type":"ocFerryLine","Value":1E999},{"Type":"ocInvalid","Value":1E999}]})");
}

TEST_F(GameTrackTest, JsonRoundTripReproducesEveryItem) {
    TTrackItem item(kSeg, 0, 0.0);
    item.Owner = TPlayer::CreateAny(3, 4);
    item.RailNetworkID = 2;
    item.Turn = 5;
    item.OperatingCost = ocSharpCurve;
    item.State = tsBuilt;
    track.PutTrack(item);
    const uint32_t b = Put({11, tdRightInbound, tlRaised}, TPlayer(6), tsBuilt);
    // An item in state tsNone is written and read like the others, although queries for built or
    // pending track don't return it.
    const uint32_t c = Put({12, tdRightInbound, tlRaised}, TPlayer(7), tsNone, 30);
    // Taking the item out of tsBuilt and back moves it from chronology 1 to 3. Build order now
    // differs from id order, and the copy has to keep that.
    track.SetTrackState(1, tsPending);
    track.SetTrackState(1, tsBuilt); // chronology 3
    track.SetOperatingCost(ocRegular, 1.25);
    // Negative infinity has to survive the round trip with its sign.
    track.SetOperatingCost(ocFerryLine, -kInf);

    // The copy's clock runs a day ahead, so the check on Modified can tell the time of reading
    // from the time of the original change.
    TDateTime later = now + 1.0;
    TGameTrack copy([&] { return later; });
    copy.FromJson(track.ToJson());
    EXPECT_EQ(copy.ToJson(), track.ToJson());
    for (uint32_t id : {1u, b, c}) {
        SCOPED_TRACE(id);
        TTrackItem original;
        TTrackItem read;
        ASSERT_TRUE(track.GetTrack(id, original));
        ASSERT_TRUE(copy.GetTrack(id, read));
        // Holds although the two change times differ by a day, so Equals doesn't take Modified
        // into account.
        EXPECT_TRUE(read.Equals(original));
        EXPECT_EQ(read.Owner.Mask, pkExclusive_AB);
        EXPECT_EQ(read.Modified, later);
    }
    EXPECT_EQ(copy.GetOperatingCost(ocFerryLine), -kInf);
    EXPECT_EQ(copy.GetLastTrackID(), 2u);
    EXPECT_EQ(copy.GetLastChronology(), 3u);
    // The copy goes on numbering after what it read, and its indexes know the items.
    EXPECT_EQ(copy.FindTrackAtSegment(kSeg, kBuilt), 1u);
    const uint32_t next = copy.FindOrAddTrack({13, tdLeftInbound, tlGround}, TPlayer(6), kBuilt);
    // The highest generated id read was 2. The explicit 30 doesn't count, so numbering goes on
    // with 3.
    EXPECT_EQ(next, 3u);
    copy.SetTrackState(next, tsBuilt);
    EXPECT_EQ(copy.GetChronology(next), 4u);
}

TEST_F(GameTrackTest, TextThatIsNotJsonLeavesTheStoreEmpty) {
    Put(kSeg, TPlayer(3), tsBuilt);
    track.SetOperatingCost(ocRegular, 1);
    // Only the first text meets a filled store. It shows that a failed read drops the old items
    // and prices instead of keeping them.
    for (const char* text : {"", "{\"Tracks\":[", "Tracks"}) {
        track.FromJson(text);
        EXPECT_EQ(track.ToJson(), R"({"Tracks":[],"LastTrackID":0,)" + kInitialCosts + "}") << text;
        // The tile index has to be emptied together with the items, or this search would still
        // come upon the old id.
        EXPECT_EQ(track.FindTrackAtTile(10, kAll), 0u);
    }
}

TEST_F(GameTrackTest, JsonReaderToleratesOddMembers) {
    // Each odd member is dealt with on its own: a wrong type or unknown name costs only that
    // value, and reading goes on with the next member. Names of states and classes match in any
    // letter case.
    track.FromJson(
        R"({"Tracks":[{"TrackID":4,"Infrastructure":7},)"
        R"({"TrackID":5,"Infrastructure":{"Owner":{"A":1},"State":"TSBUILT","OperatingCost":"ocWarp",)"
        R"("Turn":2.5,"Chronology":9}}],"LastTrackID":"x",)"
        R"("OperatingCost":[{"Type":"ocSlope","Value":4},{"Value":5},{"Type":"ocUphill"},)"
        R"({"Type":"OCTUNNEL","Value":1E999},{"Type":"ocRegular","Value":3}]})");
    const TTrackItem four = Get(4);
    EXPECT_EQ(four.State, tsNone);
    EXPECT_EQ(four.OperatingCost, ocInvalid); // the values of a new item
    const TTrackItem five = Get(5);
    EXPECT_EQ(five.State, tsBuilt);
    // An unknown class name becomes ocNone, whereas item 4, which has no usable data, keeps the
    // ocInvalid of a new item.
    EXPECT_EQ(five.OperatingCost, ocNone);
    // A turn of 2.5 isn't a whole number and is dropped, not rounded.
    EXPECT_EQ(five.Turn, 0u);
    EXPECT_EQ(five.Chronology, 9u);
    EXPECT_EQ(five.Owner, TPlayer(0, 0, pkExclusive_AB));
    EXPECT_EQ(track.GetLastTrackID(), 0u);

    // The entry without a type that follows, with value 5, changes nothing; otherwise this would
    // not still be 4.
    EXPECT_EQ(track.GetOperatingCost(ocNone), 4.0); // an unknown class name sets ocNone
    // The entry names the class but has no value, so the initial infinity stays.
    EXPECT_EQ(track.GetOperatingCost(ocUphill), kInf);
    EXPECT_EQ(track.GetOperatingCost(ocTunnel), kInf);
    EXPECT_EQ(track.GetOperatingCost(ocRegular), 3.0);
    EXPECT_EQ(track.GetOperatingCost(ocInvalid), kInf);
}

// ---------------------------------------------------------------------------------------------------
// Indexes and queries

TEST_F(GameTrackTest, PendingItemIsFoundOnlyWhenTheStatesAllowIt) {
    const uint32_t id = Put(kSeg, TPlayer(3), tsPending);
    EXPECT_EQ(track.FindTrackAtTile(10, kPendingOrBuilt), id);
    EXPECT_EQ(track.FindTrackAtTile(10, kBuilt), 0u);
    EXPECT_EQ(track.FindTrackAtTile(10, TTrackStates()), 0u);
    EXPECT_EQ(track.FindTrackAtTile(11, kAll), 0u);
    EXPECT_EQ(track.FindOwnedTrackAtTile(10, TPlayer(3), kPendingOrBuilt), id);
    EXPECT_EQ(track.FindOwnedTrackAtTile(10, TPlayer(4), kPendingOrBuilt), 0u);
}

TEST_F(GameTrackTest, FindRuleFirstBuiltElseLastOfTheHighestState) {
    struct Case {
        std::vector<TTrackState> states; // in index order, all on kSeg
        TTrackStates wanted;
        int winner; // index into states, -1 for none
    };
    // Built items win by coming first, others by coming last. With pending, built, built the
    // answer is index 1, the first built one; with pending, pending it is also index 1, but as the
    // last of its state.
    const std::vector<Case> cases = {
        {{tsBuilt, tsBuilt}, kAll, 0},
        {{tsPending, tsBuilt}, kAll, 1},
        {{tsPending, tsPending}, kAll, 1},
        {{tsBuilt, tsPending}, kAll, 0},
        {{tsPending, tsBuilt, tsBuilt}, kAll, 1},
        {{tsNone, tsPending}, kAll, 1},
        {{tsPending, tsNone}, kAll, 0},
        {{tsNone, tsNone}, kAll, 1},
        {{tsNone}, kPendingOrBuilt, -1},
        {{tsBuilt, tsPending}, TTrackStates{tsPending}, 1},
        {{tsPending, tsBuilt}, TTrackStates{tsNone}, -1},
    };
    const TPlayer owner(3);
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        const Case& c = cases[n];
        // A new store per case keeps earlier items out of the search.
        TGameTrack store;
        std::vector<uint32_t> ids;
        for (TTrackState state : c.states) {
            TTrackItem item(kSeg, 0, 0.0);
            item.Owner = owner;
            item.State = state;
            store.PutTrack(item);
            ids.push_back(item.TrackID);
        }
        // A case without a winner expects 0, which can't clash with a real item because generated
        // ids start at 1.
        const uint32_t expected = c.winner < 0 ? 0 : ids[static_cast<size_t>(c.winner)];
        // The items of a case share segment and owner, so each search, however narrow its key,
        // sees the same candidates and must choose the same one.
        EXPECT_EQ(store.FindTrackAtTile(kSeg.TileID, c.wanted), expected);
        EXPECT_EQ(store.FindTrackAtTileSegment(kSeg.ToTileSegment(), c.wanted), expected);
        EXPECT_EQ(store.FindTrackInDirection(kSeg.TileID, kSeg.Direction, c.wanted), expected);
        EXPECT_EQ(store.FindTrackAtSegment(kSeg, c.wanted), expected);
        EXPECT_EQ(store.FindOwnedTrackAtTile(kSeg.TileID, owner, c.wanted), expected);
        EXPECT_EQ(store.FindOwnedTrackAtTileSegment(kSeg.ToTileSegment(), owner, c.wanted), expected);
        EXPECT_EQ(store.FindOwnedTrackInDirection(kSeg.TileID, kSeg.Direction, owner, c.wanted), expected);
    }
}

TEST_F(GameTrackTest, KeysSeparateTilesSidesDirectionsAndLevels) {
    const uint32_t out = Put({10, tdLeftOutbound, tlGround}, TPlayer(3), tsPending);
    const uint32_t in = Put({10, tdLeftInbound, tlGround}, TPlayer(3), tsBuilt);
    const uint32_t raised = Put({10, tdLeftOutbound, tlRaised}, TPlayer(3), tsPending);
    const uint32_t right = Put({10, tdRightOutbound, tlGround}, TPlayer(3), tsPending);
    const uint32_t other = Put({11, tdLeftOutbound, tlGround}, TPlayer(3), tsBuilt);

    EXPECT_EQ(Ids(track.GetTracksAtTile(10, kAll)), (std::vector<uint32_t>{out, in, raised, right}));
    // A tile side covers both directions and each level on it, so only the item on the right side
    // drops out.
    EXPECT_EQ(Ids(track.GetTracksAtTileSegment({10, mdLeft}, kAll)),
              (std::vector<uint32_t>{out, in, raised}));
    // The direction key still ignores the level, so the ground and the raised track both match.
    EXPECT_EQ(Ids(track.GetTracksInDirection(10, tdLeftOutbound, kAll)),
              (std::vector<uint32_t>{out, raised}));
    EXPECT_EQ(Ids(track.GetTracksAtSegment({10, tdLeftOutbound, tlGround}, kAll)),
              (std::vector<uint32_t>{out}));
    // tlNone is compared like any other level and doesn't stand for all of them.
    EXPECT_EQ(Ids(track.GetTracksAtSegment({10, tdLeftOutbound, tlNone}, kAll)), (std::vector<uint32_t>{}));
    EXPECT_EQ(Ids(track.GetTracksAtTile(11, kAll)), (std::vector<uint32_t>{other}));

    // The inbound item is the only built one on this side, so it beats the two pending ones around
    // it.
    EXPECT_EQ(track.FindTrackAtTileSegment({10, mdLeft}, kAll), in);
    EXPECT_EQ(track.FindTrackInDirection(10, tdLeftOutbound, kAll), raised); // the last pending one
    EXPECT_EQ(track.FindTrackInDirection(10, tdRightInbound, kAll), 0u);
}

TEST_F(GameTrackTest, OwnerConditionUsesTheStoredOwnerAsSelector) {
    const uint32_t jv = Put(kSeg, TPlayer(3, 4), tsBuilt);
    const uint32_t single = Put(kSeg, TPlayer(3), tsPending);
    struct Case {
        TPlayer owner;
        std::vector<uint32_t> ids;
    };
    // The order of joint owners doesn't matter, so (4, 3) finds the track of (3, 4). An exclusive
    // 3 finds only the track player 3 owns alone, while an any-selector for 3 also finds the joint
    // one.
    const std::vector<Case> cases = {
        {TPlayer(4, 3), {jv}},
        {TPlayer(3), {single}},
        {TPlayer::CreateAny(3), {jv, single}},
        {TPlayer::CreateAny(4), {jv}},
        {TPlayer::CreateExclusiveEach(3, 4), {jv, single}},
        {TPlayer(5), {}},
        {TPlayer::Clear(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner.ToJson() + " " + ToString(c.owner.Mask));
        EXPECT_EQ(Ids(track.GetOwnedTracks(c.owner, kAll)), c.ids);
        EXPECT_EQ(Ids(track.GetOwnedTracksAtTile(10, c.owner, kAll)), c.ids);
        EXPECT_EQ(Ids(track.GetOwnedTracksAtTileSegment(kSeg.ToTileSegment(), c.owner, kAll)), c.ids);
        EXPECT_EQ(Ids(track.GetOwnedTracksInDirection(10, kSeg.Direction, c.owner, kAll)), c.ids);
        EXPECT_EQ(Ids(track.GetOwnedTracksAtSegment(kSeg, c.owner, kAll)), c.ids);
        // The joint item is both the first in the index and the only built one, so wherever it
        // matches, the search must return the front of the list.
        EXPECT_EQ(track.FindOwnedTrackAtTile(10, c.owner, kAll), c.ids.empty() ? 0u : c.ids.front());
    }
    EXPECT_EQ(Ids(track.GetOwnedTracksInDirection(10, tdLeftInbound, TPlayer::CreateAny(3), kAll)),
              (std::vector<uint32_t>{}));
}

TEST_F(GameTrackTest, FindOrAddTrackReturnsTheOwnersItemOrAddsOne) {
    // The new item gets state tsNone, which isn't in the states asked for. Callers have to set the
    // state themselves.
    const uint32_t added = track.FindOrAddTrack(kSeg, TPlayer(3), kBuilt);
    EXPECT_EQ(added, 1u);
    EXPECT_EQ(track.GetTrackState(added), tsNone);
    EXPECT_EQ(track.GetTrackOperatingCost(added), ocInvalid);
    // Nothing in state tsBuilt exists, so the owner's item in another state is returned. Without
    // this fallback each call would add one more item for the same track.
    EXPECT_EQ(track.FindOrAddTrack(kSeg, TPlayer(3), kBuilt), added); // the fallback outside the states
    EXPECT_EQ(track.FindOrAddTrack(kSeg, TPlayer::CreateAny(3), kBuilt), added);
    EXPECT_EQ(track.GetLastTrackID(), 1u);

    const uint32_t foreign = track.FindOrAddTrack(kSeg, TPlayer(4), kBuilt);
    EXPECT_EQ(foreign, 2u);
    EXPECT_EQ(Get(foreign).Owner, TPlayer(4));
    EXPECT_EQ(track.FindOrAddTrack({10, tdLeftOutbound, tlRaised}, TPlayer(3), kBuilt), 3u); // another level

    // Creates a second item for the same owner and segment, so the next two calls must choose
    // between them by state.
    const uint32_t built = Put(kSeg, TPlayer(3), tsBuilt);
    EXPECT_EQ(track.FindOrAddTrack(kSeg, TPlayer(3), kBuilt), built); // preferred: in the states
    EXPECT_EQ(track.FindOrAddTrack(kSeg, TPlayer(3), TTrackStates{tsNone}), added);
}

TEST_F(GameTrackTest, IndexesKeepAnItemUnderItsOldKeys) {
    const uint32_t id = Put(kSeg, TPlayer(3), tsBuilt);
    TTrackItem item = Get(id);
    // Moving a stored item to another segment files it under the new keys as well, but doesn't
    // remove it from the old ones. Searches at tile 10 therefore still return it.
    item.TrackSegment = {12, tdRightInbound, tlGround};
    track.PutTrack(item);
    EXPECT_EQ(Ids(track.GetTracksAtTile(10, kAll)), (std::vector<uint32_t>{id}));
    EXPECT_EQ(Ids(track.GetTracksAtTile(12, kAll)), (std::vector<uint32_t>{id}));
    EXPECT_EQ(track.FindTrackAtSegment(kSeg, kAll), id);
    // The state is read from the item during the search, so a state change takes effect under old
    // and new keys alike without any refiling.
    track.SetTrackState(id, tsPending);
    EXPECT_EQ(Ids(track.GetTracksAtTile(10, kBuilt)), (std::vector<uint32_t>{}));
    // Storing the item again under the same keys adds nothing twice.
    track.SetTrackState(id, tsBuilt);
    EXPECT_EQ(Ids(track.GetTracksAtTile(12, kAll)), (std::vector<uint32_t>{id}));
}

TEST_F(GameTrackTest, IndexesStayCompleteWhileTheyGrow) {
    // Five items per tile over many tiles, filed tile by tile in an interleaved order.
    constexpr uint32_t kTiles = 300;
    // One slot more than there are tiles, because tile numbers start at 1 and slot 0 stays empty.
    std::vector<std::vector<uint32_t>> byTile(kTiles + 1);
    for (uint32_t round = 0; round < 5; ++round)
        for (uint32_t tile = 1; tile <= kTiles; ++tile) {
            // Yields the directions 1 to 12. Tile 1 gets 2, 3, 4, 5 and 6 over the five rounds, so
            // no segment occurs twice and each search below has exactly one right answer.
            const auto direction = static_cast<TTrackDirection>((tile + round) % 12 + 1);
            byTile[tile].push_back(Put({tile * 7919, direction, tlGround}, TPlayer(tile % 4 + 1), tsBuilt));
        }
    for (uint32_t tile = 1; tile <= kTiles; ++tile) {
        // Rounds visit the tiles in turn, so a tile's ids lie 300 apart. Its list must still hold
        // all five in the order they were stored.
        ASSERT_EQ(Ids(track.GetTracksAtTile(tile * 7919, kAll)), byTile[tile]) << tile;
        for (uint32_t id : byTile[tile]) {
            const TTrackSegment segment = track.GetTrackSegment(id);
            ASSERT_EQ(track.FindTrackAtSegment(segment, kAll), id);
            ASSERT_EQ(track.FindTrackInDirection(segment.TileID, segment.Direction, kAll), id);
        }
    }
    // The stored tiles are multiples of 7919, so 7918 lies just below the first one and must not
    // be found.
    EXPECT_EQ(track.FindTrackAtTile(7918, kAll), 0u);
    EXPECT_EQ(track.FindTrackAtSegment({7919, tdNone, tlGround}, kAll), 0u);
}

TEST_F(GameTrackTest, ListsKeepIndexOrderWholeStoreListsAscendingIds) {
    // The ids are stored as 9, 3, 5, 1 on purpose, so that storing order and ascending order give
    // different lists.
    Put(kSeg, TPlayer(3), tsBuilt, 9);
    Put(kSeg, TPlayer(3), tsPending, 3);
    Put(kSeg, TPlayer(4), tsBuilt, 5);
    Put({11, tdLeftInbound, tlGround}, TPlayer(3), tsNone, 1);
    EXPECT_EQ(Ids(track.GetTracksAtTile(10, kAll)), (std::vector<uint32_t>{9, 3, 5}));
    EXPECT_EQ(Ids(track.GetTracksAtSegment(kSeg, kBuilt)), (std::vector<uint32_t>{9, 5}));
    EXPECT_EQ(Ids(track.GetTracks(kAll)), (std::vector<uint32_t>{1, 3, 5, 9}));
    EXPECT_EQ(Ids(track.GetTracks(kPendingOrBuilt)), (std::vector<uint32_t>{3, 5, 9}));
    EXPECT_EQ(Ids(track.GetOwnedTracks(TPlayer(3), kAll)), (std::vector<uint32_t>{1, 3, 9}));
    EXPECT_EQ(Ids(track.GetTracks(TTrackStates())), (std::vector<uint32_t>{}));
}

TEST_F(GameTrackTest, LatestTracksInReverseBuildOrder) {
    // Built in the order 7, 4, 9, which gives them chronology 1, 2 and 3. The newest first is then
    // 9, 4, 7, an order that ids alone would not produce.
    for (uint32_t id : {7u, 4u, 9u})
        Put({id, tdLeftInbound, tlGround}, TPlayer(3), tsBuilt, id);
    Put(kSeg, TPlayer(3), tsPending, 2);
    EXPECT_EQ(track.GetLatestTrack(0), 9u);
    EXPECT_EQ(track.GetLatestTrack(1), 4u);
    EXPECT_EQ(track.GetLatestTrack(2), 7u);
    EXPECT_EQ(track.GetLatestTrack(3), 0u);
    // The largest possible position must run past the end like any other and not wrap around to a
    // valid item.
    EXPECT_EQ(track.GetLatestTrack(std::numeric_limits<uint32_t>::max()), 0u);
    // Leaving tsBuilt drops the chronology number, so the item disappears from the ranking and the
    // next one moves up.
    track.SetTrackState(9, tsPending);
    EXPECT_EQ(track.GetLatestTrack(0), 4u);
}

TEST_F(GameTrackTest, ModifiedSinceOrdersByChronologyNumerically) {
    // Sorted as text, 10 would come before 2. Sorted as numbers the order is 2, 10, 300, and the
    // two items sharing 2 follow by ascending id. The pending item has 0 and leads the list.
    track.FromJson(R"({"Tracks":[)"
                   R"({"TrackID":1,"Infrastructure":{"Owner":[3],"State":"tsBuilt","Chronology":300}},)"
                   R"({"TrackID":2,"Infrastructure":{"Owner":[3],"State":"tsBuilt","Chronology":2}},)"
                   R"({"TrackID":3,"Infrastructure":{"Owner":[4],"State":"tsBuilt","Chronology":10}},)"
                   R"({"TrackID":4,"Infrastructure":{"Owner":[3],"State":"tsPending"}},)"
                   R"({"TrackID":5,"Infrastructure":{"Owner":[3],"State":"tsBuilt","Chronology":2}}]})");
    // Reading stamps the items with the current time, so a query from this moment on includes them
    // all.
    const TDateTime loaded = now;
    EXPECT_EQ(Ids(track.GetTracksModifiedSince(kAll, loaded)), (std::vector<uint32_t>{4, 2, 5, 3, 1}));
    EXPECT_EQ(Ids(track.GetTracksModifiedSince(kBuilt, loaded)), (std::vector<uint32_t>{2, 5, 3, 1}));
    EXPECT_EQ(Ids(track.GetOwnedTracksModifiedSince(TPlayer(4), kAll, loaded)), (std::vector<uint32_t>{3}));

    AdvanceMs(10);
    // Only item 3 gets a newer stamp, so the queries from here on can tell it from the other four.
    track.SetTrackTurn(3, 8);
    // Less than a millisecond apart counts as the same time.
    EXPECT_EQ(Ids(track.GetTracksModifiedSince(kAll, now + 0.5 / kMillisecondsPerDay)),
              (std::vector<uint32_t>{3}));
    EXPECT_EQ(Ids(track.GetTracksModifiedSince(kAll, now + 2 / kMillisecondsPerDay)),
              (std::vector<uint32_t>{}));
    EXPECT_EQ(Ids(track.GetTracksModifiedSince(kAll, loaded - 0.5 / kMillisecondsPerDay)).size(), 5u);
}

TEST_F(GameTrackTest, LatestTrackWithSharedChronologiesStaysDeterministic) {
    // Items 8 and 6 share chronology 5. The higher id counts as the later one, so the ranking
    // doesn't depend on their order in the text.
    track.FromJson(R"({"Tracks":[)"
                   R"({"TrackID":8,"Infrastructure":{"State":"tsBuilt","Chronology":5}},)"
                   R"({"TrackID":6,"Infrastructure":{"State":"tsBuilt","Chronology":5}},)"
                   R"({"TrackID":7,"Infrastructure":{"State":"tsBuilt","Chronology":1}}]})");
    EXPECT_EQ(track.GetLatestTrack(0), 8u);
    EXPECT_EQ(track.GetLatestTrack(1), 6u);
    EXPECT_EQ(track.GetLatestTrack(2), 7u);
    // New builds continue after the highest number read.
    const uint32_t id = Put(kSeg, TPlayer(3), tsBuilt);
    // The text gives no counter for chronology, so it is taken from the items: the highest is 5
    // and the next build gets 6.
    EXPECT_EQ(track.GetChronology(id), 6u);
    EXPECT_EQ(track.GetLatestTrack(0), id);
}

TEST(GameTrackThreads, ConcurrentWritersGetDistinctIds) {
    TGameTrack track;
    constexpr uint32_t kThreads = 4;
    constexpr uint32_t kPerThread = 500;
    // Sized before the threads start. Each thread appends only to its own inner vector, so the
    // test needs no lock for them.
    std::vector<std::vector<uint32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&track, &ids, t] {
            for (uint32_t i = 0; i < kPerThread; ++i) {
                // Writer 0 uses tiles 1000 to 1499, writer 1 uses 2000 to 2499, and so on. The
                // ranges don't overlap, so each call adds a new item.
                const TTrackSegment segment(1000 * (t + 1) + i, tdLeftInbound, tlGround);
                const uint32_t id = track.FindOrAddTrack(segment, TPlayer(t + 1), kBuilt);
                track.SetTrackState(id, tsBuilt);
                ids[t].push_back(id);
                // The result is ignored. The call is there to read where another thread may be
                // writing: writer 0 looks at the tiles of writer 1, and the last writer at those
                // of writer 0.
                track.FindTrackAtTile(1000 * ((t + 1) % kThreads + 1) + i, kBuilt); // another writer's tile
                // Walks a list over the whole store while others add to it. It runs in 20 of the
                // 500 rounds, because the list grows with the store.
                if (i % 25 == 0) CountItems(track.GetTracksModifiedSince(kBuilt, 0.0));
            }
        });
    // The threads have to finish before their lists are read, both for complete results and
    // because nothing else guards those vectors.
    for (std::thread& thread : threads)
        thread.join();
    std::set<uint32_t> distinct;
    for (const auto& list : ids)
        distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), kThreads * kPerThread);
    // With 2000 different ids and a highest one of 2000, the numbers run from 1 without gaps, so
    // no id was lost or given out twice.
    EXPECT_EQ(*distinct.rbegin(), kThreads * kPerThread);
    // Each item was built once, so a lost update of the counter would leave this below 2000.
    EXPECT_EQ(track.GetLastChronology(), kThreads * kPerThread);
    EXPECT_EQ(CountItems(track.GetTracks(kBuilt)), static_cast<int32_t>(kThreads * kPerThread));
}

} // namespace
} // namespace tolvane
