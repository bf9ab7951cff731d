/*
 * Checks TLightUIntDictionary, which keeps its entries in ascending unsigned key order, spread
 * over a row of blocks. Positions count across the blocks, so index and key must agree however the
 * entries are divided. A block that ascending adds bring to 256 entries splits into 192 and 64,
 * and one that loses all its entries stays in the row, is skipped and can be filled again. The
 * first tests pin these steps with known counts; the last one runs random operations beside a
 * std::map and compares the two.
 */
#include "model/LightDictionary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Dictionary = TLightUIntDictionary<std::string>;

std::vector<uint32_t> KeysOf(const Dictionary& dictionary) {
    std::vector<uint32_t> keys;
    for (uint32_t key : dictionary.GetKeys())
        keys.push_back(key);
    return keys;
}

std::vector<int32_t> BlockCounts(const Dictionary& dictionary) {
    std::vector<int32_t> counts;
    for (int32_t b = 0; b < dictionary.GetBlockCount(); ++b)
        counts.push_back(dictionary.GetBlockEntryCount(b));
    return counts;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
    std::vector<uint32_t> keys;
    // Both ends are included. last has to stay below 4294967295, since key <= last holds for every
    // uint32_t at that value and the loop would not end.
    for (uint32_t key = first; key <= last; ++key)
        keys.push_back(key);
    return keys;
}

void AddRange(Dictionary& dictionary, uint32_t first, uint32_t last) {
    for (uint32_t key = first; key <= last; ++key)
        dictionary.Add(key, std::to_string(key));
}

// Turns the exception into text so that a test can compare the exact message; an index that raises
// nothing gives "no error" and fails that comparison.
std::string GetKeyError(const Dictionary& dictionary, int32_t index) {
    try {
        dictionary.GetKey(index);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(LightDictionary, NewDictionaryIsOneEmptyBlock) {
    Dictionary dictionary;
    EXPECT_EQ(dictionary.GetCount(), 0);
    EXPECT_EQ(dictionary.GetBlockCount(), 1);
    EXPECT_THAT(KeysOf(dictionary), IsEmpty());
    EXPECT_EQ(dictionary.begin(), dictionary.end());
    EXPECT_EQ(GetKeyError(dictionary, 0), "No name=value pair at position 0.");
    EXPECT_EQ(dictionary.IndexOfKey(0), -1);
    EXPECT_FALSE(dictionary.ContainsKey(0));
}

TEST(LightDictionary, AscendingKeysFillBlocksOf192) {
    Dictionary dictionary;
    // The 256th key splits the only block: 1 to 192 stay, and 193 to 256 form the next block with
    // 64 entries. Key 257 then joins that last block.
    AddRange(dictionary, 1, 256);
    EXPECT_THAT(BlockCounts(dictionary), ElementsAre(192, 64));
    dictionary.Add(257, "257");
    EXPECT_THAT(BlockCounts(dictionary), ElementsAre(192, 65));
    EXPECT_EQ(KeysOf(dictionary), Range(1, 257));
    EXPECT_EQ(dictionary.IndexOfKey(200), 199);
    EXPECT_EQ(dictionary.GetKey(199), 200u);
    EXPECT_EQ(dictionary.GetCount(), 257);

    AddRange(dictionary, 258, 1000);
    // The last block is left out, as it is still filling: with 1000 keys four blocks hold 192 and
    // the fifth 232.
    for (int32_t b = 0; b + 1 < dictionary.GetBlockCount(); ++b)
        EXPECT_EQ(dictionary.GetBlockEntryCount(b), 192);
}

TEST(LightDictionary, KeyBelowEveryKeyGoesFirst) {
    Dictionary dictionary;
    AddRange(dictionary, 10, 300);
    dictionary.Add(3, "3");
    // The 291 keys from 10 to 300 lie as 192 and 99. Key 3 is below them all and joins the first
    // block, making 193, and the other keys move up one position.
    EXPECT_THAT(BlockCounts(dictionary), ElementsAre(193, 99));
    EXPECT_EQ(dictionary.IndexOfKey(3), 0);
    EXPECT_EQ(dictionary.GetKey(0), 3u);
    // A key between the new first key and the old one is found in the first block as well.
    dictionary.Add(5, "5");
    EXPECT_EQ(dictionary.IndexOfKey(5), 1);
    const std::vector<uint32_t> keys = KeysOf(dictionary);
    EXPECT_THAT(std::vector<uint32_t>(keys.begin(), keys.begin() + 3), ElementsAre(3u, 5u, 10u));
}

TEST(LightDictionary, AddKeepsAndAddOrSetReplaces) {
    Dictionary dictionary;
    dictionary.Add(4, "first");
    dictionary.Add(4, "second");
    std::string value;
    ASSERT_TRUE(dictionary.TryGetValue(4, value));
    EXPECT_EQ(value, "first");
    EXPECT_EQ(dictionary.GetCount(), 1);

    dictionary.AddOrSetValue(4, "third");
    dictionary.AddOrSetValue(5, "fifth");
    EXPECT_EQ(*dictionary.Find(4), "third");
    EXPECT_EQ(*dictionary.Find(5), "fifth");

    dictionary.SetValue(6, "absent");
    EXPECT_FALSE(dictionary.ContainsKey(6));
    dictionary.SetValue(5, "changed");
    EXPECT_EQ(*dictionary.Find(5), "changed");
    EXPECT_EQ(dictionary.GetCount(), 2);

    // The marker shows that a failed lookup leaves the caller's value as it was.
    value = "untouched";
    EXPECT_FALSE(dictionary.TryGetValue(7, value));
    EXPECT_EQ(value, "untouched");
    EXPECT_EQ(dictionary.Find(7), nullptr);
}

// Blocks [1..192], [193..384], [385..600]: the middle one is emptied and filled again.
class LightDictionaryMiddleBlock : public ::testing::Test {
protected:
    void SetUp() override {
        // The second block splits when key 448 brings it to 256 entries: 193 to 384 stay, and 385
        // to 448 start the third block, which grows to 216 by key 600.
        AddRange(dictionary_, 1, 600);
        ASSERT_THAT(BlockCounts(dictionary_), ElementsAre(192, 192, 216));
    }
    Dictionary dictionary_;
};

TEST_F(LightDictionaryMiddleBlock, EmptiedBlockIsSkippedAndRefilled) {
    for (uint32_t key = 193; key <= 384; ++key)
        dictionary_.Remove(key);
    EXPECT_THAT(BlockCounts(dictionary_), ElementsAre(192, 0, 216));
    std::vector<uint32_t> expected = Range(1, 192);
    const std::vector<uint32_t> tail = Range(385, 600);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(KeysOf(dictionary_), expected);
    // The empty block adds nothing to the positions: 192 entries lie before key 385, so its index
    // is 192.
    EXPECT_EQ(dictionary_.IndexOfKey(385), 192);
    EXPECT_EQ(dictionary_.GetKey(192), 385u);
    EXPECT_EQ(dictionary_.IndexOfKey(300), -1);

    dictionary_.Add(300, "again");
    EXPECT_THAT(BlockCounts(dictionary_), ElementsAre(192, 1, 216));
    EXPECT_EQ(dictionary_.GetBlockCapacity(1), Dictionary::InitialBlockCapacity);
    EXPECT_EQ(dictionary_.IndexOfKey(300), 192);
    EXPECT_EQ(dictionary_.IndexOfKey(385), 193);
    EXPECT_EQ(*dictionary_.Find(300), "again");
    // The refilled block starts at its new key: a key below it joins the block before.
    dictionary_.Add(200, "200");
    EXPECT_THAT(BlockCounts(dictionary_), ElementsAre(193, 1, 216));
    EXPECT_EQ(dictionary_.IndexOfKey(200), 192);
    EXPECT_EQ(dictionary_.IndexOfKey(300), 193);
}

TEST_F(LightDictionaryMiddleBlock, SingleEntryLeftKeepsItsPlace) {
    // Key 250 lies inside the block, so entries are removed on both sides of it.
    for (uint32_t key = 193; key <= 384; ++key)
        if (key != 250) dictionary_.Remove(key);
    std::vector<std::pair<uint32_t, std::string>> pairs;
    for (const auto& [key, value] : dictionary_)
        pairs.emplace_back(key, value);
    ASSERT_EQ(pairs.size(), 192u + 1u + 216u);
    EXPECT_EQ(pairs[191].first, 192u);
    EXPECT_EQ(pairs[192], std::make_pair(250u, std::string("250")));
    EXPECT_EQ(pairs[193].first, 385u);
    EXPECT_EQ(dictionary_.IndexOfKey(250), 192);
}

TEST(LightDictionary, KeysAcrossTheSignBitStayInUnsignedOrder) {
    Dictionary dictionary;
    // Read as signed numbers, 2147483648 and 4294967295 would be negative and come before 0.
    // Adding the keys out of order shows that the dictionary does the sorting.
    dictionary.Add(4294967295u, "max");
    dictionary.Add(0, "zero");
    dictionary.Add(2147483648u, "half");
    EXPECT_THAT(KeysOf(dictionary), ElementsAre(0u, 2147483648u, 4294967295u));
    std::vector<std::string> values;
    for (const std::string& value : dictionary.GetValues())
        values.push_back(value);
    EXPECT_THAT(values, ElementsAre("zero", "half", "max"));
    EXPECT_EQ(dictionary.IndexOfKey(2147483648u), 1);
    EXPECT_EQ(dictionary.IndexOfKey(4294967295u), 2);
}

TEST(LightDictionary, GetKeyOutsideTheEntriesRaises) {
    Dictionary dictionary;
    AddRange(dictionary, 1, 300);
    // With 300 entries the valid positions are 0 to 299, so the count itself is the first one past
    // the end.
    EXPECT_EQ(GetKeyError(dictionary, 300), "No name=value pair at position 300.");
    EXPECT_EQ(GetKeyError(dictionary, -1), "No name=value pair at position -1.");
    EXPECT_EQ(dictionary.GetKey(299), 300u);
}

TEST(LightDictionary, ClearLeavesOneEmptyBlock) {
    Dictionary dictionary;
    AddRange(dictionary, 1, 1000);
    dictionary.Clear();
    EXPECT_EQ(dictionary.GetCount(), 0);
    EXPECT_EQ(dictionary.GetBlockCount(), 1);
    EXPECT_THAT(KeysOf(dictionary), IsEmpty());
    dictionary.Add(9, "9");
    EXPECT_THAT(KeysOf(dictionary), ElementsAre(9u));
}

// Every operation against std::map, with keys dense at both ends of the range and around the sign bit,
// in random order so that blocks split, empty and refill in the middle.
TEST(LightDictionary, AgreesWithStdMapUnderRandomOperations) {
    // The fixed seed makes each run take the same steps, so a failing step number can be reached
    // again.
    std::mt19937 random(20240611);
    auto randomKey = [&random]() -> uint32_t {
        // Offsets 0 to 2499 keep three of the four cases in narrow bands, so that keys repeat and
        // operations meet existing entries. The middle band runs from 2147482398 to 2147484897,
        // across the sign bit.
        const uint32_t offset = random() % 2500;
        switch (random() % 4) {
        case 0:
            return offset;
        case 1:
            return 2147483648u - 1250 + offset;
        case 2:
            return 4294967295u - offset;
        default:
            return static_cast<uint32_t>(random());
        }
    };

    Dictionary dictionary;
    std::map<uint32_t, std::string> expected;
    for (int step = 1; step <= 40000; ++step) {
        const uint32_t key = randomKey();
        const std::string value = std::to_string(step);
        switch (random() % 6) {
        case 0:
        case 1:
            dictionary.Add(key, value);
            // emplace keeps the value of a key that is already there, as Add does.
            expected.emplace(key, value);
            break;
        case 2:
            dictionary.AddOrSetValue(key, value);
            expected[key] = value;
            break;
        case 3:
            dictionary.SetValue(key, value);
            // Looks the key up first, because expected[key] would insert a missing one, which
            // SetValue does not do.
            if (auto it = expected.find(key); it != expected.end()) it->second = value;
            break;
        default:
            dictionary.Remove(key);
            expected.erase(key);
            break;
        }
        std::string found = "unset";
        const auto it = expected.find(key);
        // ASSERT ends the test at the first difference, so the reported step is the first at which
        // the two disagree on the key just used.
        ASSERT_EQ(dictionary.TryGetValue(key, found), it != expected.end()) << "step " << step;
        if (it != expected.end()) {
            ASSERT_EQ(found, it->second);
        }

        if (step % 2000 == 0) {
            ASSERT_EQ(dictionary.GetCount(), static_cast<int32_t>(expected.size()));
            int32_t index = 0;
            auto pairs = dictionary.begin();
            for (const auto& [k, v] : expected) {
                ASSERT_NE(pairs, dictionary.end());
                ASSERT_EQ((*pairs).Key, k) << "step " << step << " index " << index;
                ASSERT_EQ((*pairs).Value, v);
                ASSERT_EQ(dictionary.IndexOfKey(k), index);
                ASSERT_EQ(dictionary.GetKey(index), k);
                ++pairs;
                ++index;
            }
            ASSERT_EQ(pairs, dictionary.end());
            for (int32_t b = 0; b < dictionary.GetBlockCount(); ++b)
                ASSERT_LT(dictionary.GetBlockEntryCount(b), Dictionary::MaxBlockSize);
        }
    }
    // Shows that the run did split blocks many times; with a single block, finding the right one
    // and counting across blocks would go untested.
    EXPECT_GT(dictionary.GetBlockCount(), 10);
}

} // namespace
} // namespace tolvane
