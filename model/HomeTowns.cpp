/*
 * Keeps the home towns of all player counts in one sorted table and converts one count's entries
 * to and from text. Entries sort by player count first, so each count forms one contiguous run;
 * the text, replacement and listing methods find its start with FirstOf and walk until the count
 * changes. SetHomeTownsText clears such a run, then passes each item to AddHomeTownText. The
 * remaining methods look up a single entry by its full key. A stored limit of 0 stands for no
 * limit throughout.
 */
#include "model/HomeTowns.h"

#include "base/Numbers.h"

#include <limits>

namespace tolvane {

namespace {

constexpr auto kLowestNumber = static_cast<TTileNumber>(std::numeric_limits<int32_t>::min());

// Text that is no signed decimal counts as 0.
int64_t ReadNumber(std::string_view text) {
    return ParseInt32(text).value_or(0);
}

} // namespace

THomeTowns::TTable::iterator THomeTowns::FirstOf(uint32_t playerCount) {
    // No tile number sorts below kLowestNumber, so this lands on the count's first entry. When the
    // count has none, it gives the next higher count's first entry or end(), so callers must check
    // both.
    return table_.lower_bound({kLowestNumber, playerCount});
}

THomeTowns::TTable::const_iterator THomeTowns::FirstOf(uint32_t playerCount) const {
    return table_.lower_bound({kLowestNumber, playerCount});
}

void THomeTowns::Clear() {
    table_.clear();
}

std::string THomeTowns::GetHomeTownsText(uint32_t playerCount) const {
    std::string text;
    for (auto it = FirstOf(playerCount); it != table_.end() && it->first.PlayerCount == playerCount; ++it) {
        const THomeTownProperties& p = it->second;
        const bool limited = p.UsageLimit != 0 && p.UsageLimit < playerCount;
        std::string item = ToString(it->first.Number);
        if (p.LeaveInDifferentDirections) {
            // The direction rule always carries a count, negated: the limit, or else the player count.
            item += ':';
            // Widened to 64 bits before negating, because an unsigned 32-bit value would wrap.
            // With 4 players, limit 2 gives ":-2" and no limit gives ":-4", which AddHomeTownText
            // reads back as no limit.
            item += std::to_string(-int64_t{limited ? p.UsageLimit : playerCount});
        } else if (limited) {
            item += ':';
            item += std::to_string(p.UsageLimit);
        }
        if (!text.empty()) text += ';';
        text += item;
    }
    return text;
}

void THomeTowns::SetHomeTownsText(uint32_t playerCount, std::string_view text) {
    auto first = FirstOf(playerCount);
    auto last = first;
    while (last != table_.end() && last->first.PlayerCount == playerCount)
        ++last;
    table_.erase(first, last);
    // A trailing ";" adds nothing, but an empty item between two ";" is passed on.
    while (!text.empty()) {
        const size_t p = text.find(';');
        AddHomeTownText(playerCount, text.substr(0, p));
        // The npos test ends the loop after the last item: npos + 1 wraps to 0 and would yield the
        // same text again.
        text = p == std::string_view::npos ? std::string_view() : text.substr(p + 1);
    }
}

void THomeTowns::AddHomeTownText(uint32_t playerCount, std::string_view item) {
    const size_t colon = item.find(':');
    const auto number = TileNumberFromInteger(static_cast<int32_t>(ReadNumber(item.substr(0, colon))));
    THomeTownProperties properties;
    if (colon != std::string_view::npos) {
        int64_t m = ReadNumber(item.substr(colon + 1));
        if (m < 0) {
            properties.LeaveInDifferentDirections = true;
            m = -m;
        }
        // With 4 players, "23:-2" stores limit 2 plus the direction rule, while "23:4" stores no
        // limit.
        if (m > 0 && m < playerCount) properties.UsageLimit = static_cast<uint32_t>(m);
    }
    // A repeated number replaces both properties, so the last item in a text wins.
    table_.insert_or_assign({number, playerCount}, properties);
}

bool THomeTowns::IsHomeTown(TTileNumber number, uint32_t playerCount) const {
    return table_.contains({number, playerCount});
}

void THomeTowns::SetHomeTown(TTileNumber number, uint32_t playerCount, bool value) {
    if (value)
        table_.try_emplace({number, playerCount});
    else
        table_.erase({number, playerCount});
}

uint32_t THomeTowns::GetUsageLimit(TTileNumber number, uint32_t playerCount) const {
    const auto it = table_.find({number, playerCount});
    if (it == table_.end()) return 0;
    return it->second.UsageLimit != 0 ? it->second.UsageLimit : playerCount;
}

void THomeTowns::SetUsageLimit(TTileNumber number, uint32_t playerCount, uint32_t limit) {
    const auto it = table_.find({number, playerCount});
    // A limit equal to the player count is stored as 0, yet GetUsageLimit still returns that
    // count.
    if (it != table_.end()) it->second.UsageLimit = limit < playerCount ? limit : 0;
}

bool THomeTowns::GetLeaveInDifferentDirections(TTileNumber number, uint32_t playerCount) const {
    const auto it = table_.find({number, playerCount});
    return it != table_.end() && it->second.LeaveInDifferentDirections;
}

void THomeTowns::SetLeaveInDifferentDirections(TTileNumber number, uint32_t playerCount, bool value) {
    const auto it = table_.find({number, playerCount});
    if (it != table_.end()) it->second.LeaveInDifferentDirections = value;
}

TTileNumbers THomeTowns::GetHomeTownNumbers(uint32_t playerCount) const {
    TTileNumbers numbers;
    for (auto it = FirstOf(playerCount); it != table_.end() && it->first.PlayerCount == playerCount; ++it)
        numbers.Include(it->first.Number);
    return numbers;
}

} // namespace tolvane
