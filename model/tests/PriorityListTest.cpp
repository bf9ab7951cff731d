/*
 * Checks the order in which a priority list hands out its pairs, above all where equal priorities
 * land. The first tests add, pop, extract and update small lists and compare the result with
 * orders worked out by hand. The last one drives the list and a simple vector model through the
 * same random operations and compares their contents after each step. The model's binary search
 * therefore defines the tie order, and a change to its probing changes what the list has to match.
 */
#include "model/PriorityList.h"

#include "model/TLTypes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using List = TPriorityList<uint32_t, char>;
using Item = List::TItem;

// Reads the pairs front to back without popping, so a test can look at the order and go on using
// the list.
std::vector<char> ValuesOf(const List& list) {
    std::vector<char> values;
    for (const Item& item : list)
        values.push_back(item.Value);
    return values;
}

TEST(PriorityList, PopsInAscendingPriorityThenTheZeroPair) {
    List list;
    list.Add(5, 'a');
    list.Add(2, 'b');
    list.Add(9, 'c');
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.Pop(), (Item{2, 'b'}));
    EXPECT_EQ(list.Pop(), (Item{5, 'a'}));
    EXPECT_EQ(list.Pop(), (Item{9, 'c'}));
    EXPECT_EQ(list.Pop(), (Item{0, '\0'}));
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(PriorityList, ExtractCountsNegativePositionsFromTheEnd) {
    List list;
    list.Add(5, 'a');
    list.Add(2, 'b');
    list.Add(9, 'c');
    // With three pairs, -1 means position 2. The next call sees only two pairs, so -2 means
    // position 0, which holds 'b'.
    EXPECT_EQ(list.Extract(-1), (Item{9, 'c'}));
    EXPECT_EQ(list.Extract(-2), (Item{2, 'b'}));
    EXPECT_THAT(ValuesOf(list), ElementsAre('a'));
}

TEST(PriorityList, ExtractOutsideTheListChangesNothing) {
    // Two pairs make -2 to 1 the valid range. The values 2 and -3 lie just outside it, and the two
    // extremes check that adding the count to an index does no harm.
    for (int32_t index :
         {2, 3, -3, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
        List list;
        list.Add(2, 'b');
        list.Add(5, 'a');
        EXPECT_EQ(list.Extract(index), (Item{0, '\0'})) << index;
        EXPECT_THAT(ValuesOf(list), ElementsAre('b', 'a')) << index;
    }
    List empty;
    EXPECT_EQ(empty.Extract(-1), (Item{}));
    EXPECT_EQ(empty.Extract(0), (Item{}));
}

// Equal priorities go in front of the first equal pair that the binary search meets: neither a heap, nor
// lower_bound (always in front of all equals) nor upper_bound (always behind them) gives this order.
TEST(PriorityList, TiesGoInFrontOfTheFirstEqualPairTheSearchMeets) {
    struct Row {
        std::vector<Item> Adds;
        std::vector<char> Expected;
    };
    // The row of sevens, traced: 'b' goes in front of 'a', and 'c' probes position 0 of two and
    // lands there. With three pairs 'd' probes position 1, giving c d b a, and with four 'e'
    // probes position 1 again, giving c e d b a.
    const Row table[] = {
        {{{4, 'y'}, {4, 'x'}}, {'x', 'y'}},
        // Built as p, q, r; the fourth probes position 1 first and lands there.
        {{{4, 'r'}, {4, 'q'}, {4, 'p'}, {4, 'n'}}, {'p', 'n', 'q', 'r'}},
        {{{1, 'a'}, {2, 'b'}, {2, 'c'}, {2, 'd'}, {3, 'e'}, {2, 'f'}}, {'a', 'd', 'f', 'c', 'b', 'e'}},
        {{{7, 'a'}, {7, 'b'}, {7, 'c'}, {7, 'd'}, {7, 'e'}}, {'c', 'e', 'd', 'b', 'a'}},
        {{{3, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}, {3, 'e'}}, {'d', 'b', 'c', 'e', 'a'}},
    };
    for (const Row& row : table) {
        List list;
        for (const Item& item : row.Adds)
            list.Add(item.Key, item.Value);
        EXPECT_EQ(ValuesOf(list), row.Expected) << std::string(row.Expected.begin(), row.Expected.end());
    }
}

TEST(PriorityList, UpdateRequeuesTheFirstPairOfTheValue) {
    List list;
    list.Add(2, 'b');
    list.Add(5, 'a');
    list.Update(1, 'b');
    EXPECT_EQ(list.Pop(), (Item{1, 'b'}));
    EXPECT_EQ(list.Pop(), (Item{5, 'a'}));

    // The pops above emptied the list, so the count of 2 below comes from 'x' and 'z' alone.
    list.Add(4, 'x');
    list.Update(3, 'z'); // not queued: added
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.Pop(), (Item{3, 'z'}));

    // Only the first pair holding the value goes.
    List twice;
    twice.Add(1, 'x');
    twice.Add(2, 'x');
    twice.Add(5, 'y');
    twice.Update(3, 'x');
    EXPECT_EQ(twice.Pop(), (Item{2, 'x'}));
    EXPECT_EQ(twice.Pop(), (Item{3, 'x'}));
    EXPECT_EQ(twice.Pop(), (Item{5, 'y'}));
}

// The two segments differ only in their last argument. If the lookup ignored it, the update would
// remove the ground segment at 2.0 and leave the raised one queued twice.
TEST(PriorityList, UpdateComparesWholeTrackSegments) {
    TPriorityList<double, TTrackSegment> list;
    const TTrackSegment ground(4, tdLeftInbound, tlGround);
    const TTrackSegment raised(4, tdLeftInbound, tlRaised);
    list.Add(2.0, ground);
    list.Add(3.0, raised);
    list.Update(1.0, raised);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.Pop().Value, raised);
    EXPECT_EQ(list.Pop().Value, ground);
    EXPECT_EQ(list.Pop().Value, TTrackSegment());
}

// A duplicate here is an equal priority, whatever the value: 'b' is dropped because 3 is already
// queued. The throwing mode leaves the list as it was and still accepts a new priority.
TEST(PriorityList, DuplicatesModes) {
    List list;
    EXPECT_EQ(list.GetDuplicates(), dupAccept);
    list.Add(3, 'a');
    list.SetDuplicates(dupIgnore);
    list.Add(3, 'b');
    list.Add(4, 'c');
    EXPECT_THAT(ValuesOf(list), ElementsAre('a', 'c'));
    list.SetDuplicates(dupError);
    EXPECT_THROW(list.Add(4, 'd'), Error);
    EXPECT_THAT(ValuesOf(list), ElementsAre('a', 'c'));
    list.Add(1, 'e');
    EXPECT_THAT(ValuesOf(list), ElementsAre('e', 'a', 'c'));
}

// Compared as signed 32-bit numbers, 2147483648 and 4294967295 would be negative and come out
// before 0.
TEST(PriorityList, UnsignedPrioritiesKeepUnsignedOrder) {
    List list;
    list.Add(4294967295u, 'c');
    list.Add(0, 'a');
    list.Add(2147483648u, 'b');
    EXPECT_THAT(ValuesOf(list), ElementsAre('a', 'b', 'c'));
}

TEST(PriorityList, NanPriorityIsEqualToEverything) {
    TPriorityList<double, char> list;
    list.Add(1.0, 'a');
    list.Add(2.0, 'b');
    list.Add(3.0, 'c');
    // The search over three pairs probes position 1 first. Neither 2.0 < NaN nor NaN < 2.0 holds,
    // which counts as a hit, so 'n' goes in front of 'b'.
    list.Add(std::numeric_limits<double>::quiet_NaN(), 'n');
    std::vector<char> values;
    while (list.GetCount() > 0)
        values.push_back(list.Pop().Value);
    EXPECT_THAT(values, ElementsAre('a', 'n', 'b', 'c'));
}

// The plain form of the queue: a vector, the binary search that stops at the first equal probe, and
// Update by a walk from the front. The list must give the same order whatever it does to be faster.
template <class TKey, class TValue>
class PlainPriorityList {
public:
    using Item = TPair<TKey, TValue>;

    void Add(const TKey& key, const TValue& value) {
        size_t position = 0;
        // An empty vector must skip the search, since size() - 1 would wrap around to the largest
        // size_t.
        if (!items_.empty()) {
            size_t lo = 0;
            size_t hi = items_.size() - 1;
            bool hit = false;
            while (hi > lo && !hit) {
                const size_t mid = lo + (hi - lo) / 2;
                if (items_[mid].Key < key) {
                    lo = mid + 1;
                } else {
                    hi = mid;
                    // Reached only when the probed key is not smaller, so a new key that is not
                    // smaller either makes the two equal. hi then already stands on the probed
                    // pair.
                    hit = !(key < items_[mid].Key);
                }
            }
            // Without a hit the search ends on one pair that may not have been compared, as mid
            // stays below hi. Adding 3 to keys 1, 2 ends on position 1, and 2 < 3 puts the new
            // pair behind it, at 2.
            if (hit)
                position = hi;
            else
                position = key < items_[lo].Key || !(items_[lo].Key < key) ? lo : lo + 1;
        }
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), Item{key, value});
    }
    void Update(const TKey& key, const TValue& value) {
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->Value == value) {
                // The erase invalidates the iterator, so the walk must stop here; this also leaves
                // later pairs with the same value queued.
                items_.erase(it);
                break;
            }
        Add(key, value);
    }
    void Extract(int32_t index) {
        // Widened to 64 bits so that adding the count cannot overflow for any index. With three
        // pairs, -4 becomes -1 and is ignored.
        const auto count = static_cast<int64_t>(items_.size());
        const int64_t position = index < 0 ? index + count : index;
        if (position >= 0 && position < count)
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    }
    const std::vector<Item>& Items() const { return items_; }

private:
    std::vector<Item> items_;
};

struct TDenseNumber {
    uint32_t Value = 0;
    // The index is the number itself, so two values share an index exactly when they are equal.
    size_t DenseIndex() const { return Value; }
    friend bool operator==(const TDenseNumber&, const TDenseNumber&) = default;
};

template <class TKey, class TValue>
std::vector<TPair<TKey, TValue>> ItemsOf(const TPriorityList<TKey, TValue>& list) {
    return {list.begin(), list.end()};
}

// Few priorities and few values, so that ties are common and most updates meet a queued value; plain
// adds queue some values twice.
template <class TKey, class TValue, class MakeKey, class MakeValue>
void CompareWithPlainForm(uint32_t seed, MakeKey makeKey, MakeValue makeValue) {
    std::mt19937 random(seed);
    TPriorityList<TKey, TValue> list;
    PlainPriorityList<TKey, TValue> plain;
    for (int step = 0; step < 4000; ++step) {
        // Key and value are drawn in separate statements, which fixes their order in the random
        // stream, and both containers get the same pair.
        const TKey key = makeKey(random);
        const TValue value = makeValue(random);
        switch (random() % 8) {
        case 0:
            list.Add(key, value);
            plain.Add(key, value);
            break;
        case 1:
            list.Pop();
            plain.Extract(0);
            break;
        case 2: {
            // The cast comes before the subtraction, because unsigned arithmetic would wrap below
            // zero. The result runs from -4 to 4, so short lists also meet positions outside their
            // range.
            const auto index = static_cast<int32_t>(random() % 9) - 4;
            list.Extract(index);
            plain.Extract(index);
            break;
        }
        default:
            list.Update(key, value);
            plain.Update(key, value);
            break;
        }
        const auto items = ItemsOf(list);
        // The sizes must agree before the loop indexes the model by the list's positions.
        ASSERT_EQ(items.size(), plain.Items().size()) << "step " << step;
        for (size_t i = 0; i < items.size(); ++i) {
            ASSERT_EQ(items[i].Value, plain.Items()[i].Value) << "step " << step << " position " << i;
            // NaN differs from itself, so the second condition accepts a NaN key that the equality
            // would reject.
            ASSERT_TRUE(items[i].Key == plain.Items()[i].Key || (items[i].Key != items[i].Key))
                << "step " << step << " position " << i;
        }
    }
}

TEST(PriorityList, UpdatesGiveTheOrderOfThePlainForm) {
    CompareWithPlainForm<uint32_t, uint32_t>(
        7, [](std::mt19937& r) { return static_cast<uint32_t>(r() % 40); },
        [](std::mt19937& r) { return static_cast<uint32_t>(r() % 120); });
    // Priorities are quarters from 0 to 14.75, which a double holds exactly, so equal draws are
    // true ties.
    CompareWithPlainForm<double, TTrackSegment>(
        8, [](std::mt19937& r) { return static_cast<double>(r() % 60) / 4.0; },
        [](std::mt19937& r) {
            return TTrackSegment(r() % 30 + 1, static_cast<TTrackDirection>(r() % 12 + 1),
                                 r() % 2 ? tlGround : tlRaised);
        });
    // Values that are small numbers keep their index in an array.
    CompareWithPlainForm<double, TDenseNumber>(
        10, [](std::mt19937& r) { return static_cast<double>(r() % 30) / 2.0; },
        [](std::mt19937& r) { return TDenseNumber{static_cast<uint32_t>(r() % 100)}; });
    // A NaN priority now and then: it compares equal to everything, and the order still follows.
    CompareWithPlainForm<double, uint32_t>(
        9,
        [](std::mt19937& r) {
            // Once a NaN is queued, the keys no longer form a sorted sequence, and where a pair
            // lands depends on which positions the search probes.
            return r() % 50 == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(r() % 30);
        },
        [](std::mt19937& r) { return static_cast<uint32_t>(r() % 80); });
}

} // namespace
} // namespace tolvane
