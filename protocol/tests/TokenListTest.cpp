#include "protocol/TokenList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tolvane {
namespace {

std::vector<std::string> Contents(const TTokenList& list) {
    std::vector<std::string> tokens;
    for (size_t i = 0; i < list.size(); ++i)
        tokens.emplace_back(list[i]);
    return tokens;
}

// Edits far apart move the gap across the whole list, and both ways; the list must read as a plain vector
// of strings that took the same edits.
TEST(TokenListTest, EditsAnywhereReadAsTheSameEditsOfAVector) {
    std::mt19937 random(7);
    TTokenList list;
    std::vector<std::string> model;
    for (int step = 0; step < 3000; ++step) {
        const size_t pos = model.empty() ? 0 : random() % (model.size() + 1);
        const std::string token(random() % 6, static_cast<char>('a' + step % 26));
        switch (random() % 4) {
        case 0:
        case 1:
            list.insert(pos, token);
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(pos), token);
            break;
        case 2:
            if (pos < model.size()) {
                const size_t count = std::min<size_t>(1 + random() % 3, model.size() - pos);
                list.erase(pos, count);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos),
                            model.begin() + static_cast<std::ptrdiff_t>(pos + count));
            }
            break;
        default:
            if (pos < model.size()) {
                list.set(pos, token + "x");
                model[pos] = token + "x";
            }
        }
        ASSERT_EQ(list.size(), model.size()) << "step " << step;
        if (!model.empty()) {
            ASSERT_EQ(list[pos % model.size()], model[pos % model.size()]) << "step " << step;
        }
    }
    EXPECT_EQ(Contents(list), model);
}

// Whichever part is the larger keeps the buffers; both read as they were, also with the gap inside.
TEST(TokenListTest, SplitOffKeepsBothPartsWholeAtAnyPosition) {
    const std::vector<std::string> tokens = {"SID", "1", "", "NAME", "a longer token than fits inline", "x"};
    for (size_t at = 0; at <= tokens.size(); ++at) {
        TTokenList list;
        for (const std::string& token : tokens)
            list.push_back(token);
        list.insert(2, "gap");
        list.erase(2, 1);
        TTokenList tail = list.SplitOff(at);
        EXPECT_EQ(Contents(list), std::vector<std::string>(tokens.begin(), tokens.begin() + at)) << at;
        EXPECT_EQ(Contents(tail), std::vector<std::string>(tokens.begin() + at, tokens.end())) << at;
        tail.push_back("more");
        EXPECT_EQ(tail[tail.size() - 1], "more");
    }
}

} // namespace
} // namespace tolvane
