// Drawing the terminals of a race and the destination of a special transport.

#include "engine/GameEngine.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace tolvane {

namespace {

using TGuard = TLockGuard;

// The numbers in ascending order; tnNone is never one of them.
std::vector<TTileNumber> Members(const TTileNumbers& numbers) {
    std::vector<TTileNumber> result;
    for (TTileNumber number : numbers)
        if (number != tnNone) result.push_back(number);
    return result;
}

// Keeps the terminals with the smallest use count, in the order they come; repeats are passed over.
std::vector<TTerminal> LeastUsed(const std::vector<TTerminal>& terminals,
                                 const std::function<uint64_t(const TTerminal&)>& useCount) {
    std::vector<TTerminal> result;
    // This 0 is never compared: while the result is empty both count tests are skipped, and the
    // first terminal sets the value. Terminals A, B, C, D with counts 2, 1, 1, 3 give A, then B
    // alone, then B and C, and D is passed over.
    uint64_t least = 0;
    for (const TTerminal& terminal : terminals) {
        if (std::find(result.begin(), result.end(), terminal) != result.end()) continue;
        const uint64_t count = useCount(terminal);
        if (!result.empty() && count > least) continue;
        if (!result.empty() && count < least) result.clear();
        least = count;
        result.push_back(terminal);
    }
    return result;
}

} // namespace

// A default terminal means there was nothing to draw from. ChooseTerminal calls this with the lock
// already held, so the lock must let the same thread take it again.
TTerminal TGameEngine::ChooseTown() {
    TGuard guard(Lock());
    TGameMap* map = GetMap();
    if (map == nullptr) return TTerminal();
    if (GetRuleBoolean("DistinctSmallTowns")) {
        const std::vector<TTerminal> towns = map->GetTownTerminals().TakeRest();
        if (towns.empty()) return TTerminal();
        // The draw indexes the vector directly, so Random has to stay below its argument; the test
        // above keeps that argument from being 0.
        return towns[Random(static_cast<uint32_t>(towns.size()))];
    }
    // Drawn from all 36 numbers, whether or not a town of the map carries the number.
    constexpr int32_t kTownNumbers = tn66 - tn11 + 1;
    // A draw of 0 gives tn11 and a draw of 35 gives tn66, which relies on the town numbers being
    // consecutive values. Tile 0 leaves the terminal naming a number and no particular tile.
    return TTerminal(static_cast<TTileNumber>(tn11 + static_cast<int32_t>(Random(kTownNumbers))), 0);
}

TTerminal TGameEngine::ChooseSpecialDestination() {
    TGuard guard(Lock());
    TGameMap* map = GetMap();
    if (map == nullptr) return TTerminal();
    const std::vector<TTileNumber> numbers = Members(map->GetSpecialDestinationNumbers());
    if (numbers.empty()) return TTerminal();
    return TTerminal(numbers[Random(static_cast<uint32_t>(numbers.size()))], 0);
}

// With EqualTerminalDistribution only the terminals the player has used least may come up. The draw is
// repeated until one of them does; every draw can hit a candidate, so the repetition ends.
TTerminal TGameEngine::ChooseTerminal(TPlayerID playerID) {
    TGuard guard(Lock());
    TGameMap* map = GetMap();
    if (map == nullptr) return TTerminal();
    if (!GetRuleBoolean("EqualTerminalDistribution")) return ChooseTown();

    const bool distinct = GetRuleBoolean("DistinctSmallTowns");
    const bool endsOnly = GetRuleBoolean("NextRaceStartsAtPreviousEndTerminal");
    std::vector<TTerminal> towns = map->GetTownTerminals().TakeRest();
    // ChooseTown returns tile 0 when towns are not distinct, and the candidates need the same form
    // to be found among its draws. Towns that share a number become equal here, and LeastUsed
    // keeps one of them.
    if (!distinct)
        for (TTerminal& town : towns)
            town.TileID = 0;
    const std::vector<TTerminal> candidates = LeastUsed(towns, [&](const TTerminal& terminal) {
        // A terminal with 2 ends and 3 starts of this player counts as 5 uses, or as 2 when only
        // ends count.
        const uint64_t ends = GetPlayerEndTerminalFrequency(playerID, terminal);
        return endsOnly ? ends : ends + GetPlayerStartTerminalFrequency(playerID, terminal);
    });
    // This has to come before the loop: without distinct towns ChooseTown draws a number even for
    // a map that has no towns, and no draw would ever match.
    if (candidates.empty()) return TTerminal();
    // Without distinct towns a draw is one of the 36 numbers; only the map's numbers are candidates.
    for (;;) {
        // Dropping the misses leaves the candidates equally likely if Random is even, at the price
        // of more draws: a single candidate among the 36 numbers takes 36 draws on average.
        const TTerminal drawn = ChooseTown();
        if (drawn.Number == tnNone) return TTerminal();
        if (std::find(candidates.begin(), candidates.end(), drawn) != candidates.end()) return drawn;
    }
}

TTerminal TGameEngine::ChooseStartTerminal(TPlayerID playerID) {
    return ChooseTerminal(playerID);
}

TTerminal TGameEngine::ChooseEndTerminal(TPlayerID playerID) {
    return ChooseTerminal(playerID);
}

TTileNumber TGameEngine::ChooseSpecialTransport(TPlayerID playerID) {
    TGuard guard(Lock());
    TGameMap* map = GetMap();
    if (map == nullptr) return tnNone;
    if (!GetRuleBoolean("EqualTerminalDistribution")) return ChooseSpecialDestination().Number;

    std::vector<TTerminal> destinations;
    for (TTileNumber number : Members(map->GetSpecialDestinationNumbers()))
        destinations.emplace_back(number, 0);
    // Start counts play no part here, whatever NextRaceStartsAtPreviousEndTerminal says;
    // GetTerminalCandidates treats special destinations the same way.
    const std::vector<TTerminal> candidates = LeastUsed(destinations, [&](const TTerminal& terminal) {
        return uint64_t{GetPlayerEndTerminalFrequency(playerID, terminal)};
    });
    if (candidates.empty()) return tnNone;
    for (;;) {
        const TTerminal drawn = ChooseSpecialDestination();
        if (drawn.Number == tnNone) return tnNone;
        if (std::find(candidates.begin(), candidates.end(), drawn) != candidates.end()) return drawn.Number;
    }
}

// Draws nothing, but lists the terminals with their use counts, least used first. With
// EqualTerminalDistribution the leading entries that share the lowest count are those
// ChooseTerminal or ChooseSpecialTransport can return, so a change to the counting there has to be
// made here too.
std::vector<TGameEngine::TTerminalUse> TGameEngine::GetTerminalCandidates(TPlayerID playerID,
                                                                          bool specialDestinations) {
    TGuard guard(Lock());
    std::vector<TTerminalUse> result;
    TGameMap* map = GetMap();
    if (map == nullptr) return result;
    const bool equal = GetRuleBoolean("EqualTerminalDistribution");
    const bool endsOnly = specialDestinations || GetRuleBoolean("NextRaceStartsAtPreviousEndTerminal");
    std::vector<TTerminal> terminals;
    if (specialDestinations) {
        for (TTileNumber number : Members(map->GetSpecialDestinationNumbers()))
            terminals.emplace_back(number, 0);
    } else {
        const bool distinct = GetRuleBoolean("DistinctSmallTowns");
        for (TTerminal town : map->GetTownTerminals()) {
            if (!distinct) town.TileID = 0;
            if (std::find(terminals.begin(), terminals.end(), town) == terminals.end())
                terminals.push_back(town);
        }
    }
    for (const TTerminal& terminal : terminals) {
        uint64_t uses = 0;
        // Without the rule each entry keeps 0 uses, and the stable sort then leaves the order of
        // the map as it is.
        if (equal) {
            uses = GetPlayerEndTerminalFrequency(playerID, terminal);
            if (!endsOnly) uses += GetPlayerStartTerminalFrequency(playerID, terminal);
        }
        result.push_back({terminal, uses});
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const TTerminalUse& a, const TTerminalUse& b) { return a.Uses < b.Uses; });
    return result;
}

bool TGameEngine::AreSpecialTransportsOn() {
    TGuard guard(Lock());
    return GetRuleBoolean("EnableSpecialTransports") && GetRuleInteger("SpecialTransport") > 0;
}

bool TGameEngine::IsSpecialTransportDue() {
    TGuard guard(Lock());
    // The left side keeps the divisor above 0. With an interval of 5 and 4 races counted, 5 % 5 is
    // 0 and the coming race is a special one. The sum is made in 64 bits, so a large race count
    // cannot overflow it.
    return AreSpecialTransportsOn() &&
           (int64_t{GetRaceCount()} + 1) % int64_t{GetRuleInteger("SpecialTransport")} == 0;
}

} // namespace tolvane
