#pragma once
// The home towns of a session for each player count: where players may start building, how many from each.

#include "model/TLTypes.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tolvane {

// Text form of one player count: items "number[:m]" joined by ";", the number in the integer form of a
// tile number ("23", "-23" for a special destination); m > 0 is the usage limit, m < 0 also makes players
// leave in different directions with |m| as the limit. Only limits below the player count are kept.
// No lock of its own: the owning session's lock guards it.
class THomeTowns {
public:
    struct THomeTownKey {
        TTileNumber Number = tnNone;
        uint32_t PlayerCount = 0;
    };

    struct THomeTownProperties {
        uint32_t UsageLimit = 0; // 0: no limit below the player count
        bool LeaveInDifferentDirections = false;
    };

    THomeTowns() = default;
    virtual ~THomeTowns() = default;

    // Removes every entry of every player count.
    void Clear();

    // Items in ascending order of tile number ordinal (special destinations first); "" for none.
    virtual std::string GetHomeTownsText(uint32_t playerCount) const;
    // Replaces the home towns of that player count by those of the text.
    virtual void SetHomeTownsText(uint32_t playerCount, std::string_view text);
    // Adds or replaces one home town given as one item of the text form.
    virtual void AddHomeTownText(uint32_t playerCount, std::string_view item);
    virtual bool IsHomeTown(TTileNumber number, uint32_t playerCount) const;
    // True adds the entry without limit or direction rule when absent (an existing entry keeps both);
    // False removes it.
    virtual void SetHomeTown(TTileNumber number, uint32_t playerCount, bool value);
    // The stored limit, or playerCount when there is none; 0 when the entry is absent.
    virtual uint32_t GetUsageLimit(TTileNumber number, uint32_t playerCount) const;
    // Keeps the limit only when it is below playerCount (else 0); nothing when the entry is absent.
    virtual void SetUsageLimit(TTileNumber number, uint32_t playerCount, uint32_t limit);
    virtual bool GetLeaveInDifferentDirections(TTileNumber number, uint32_t playerCount) const;
    virtual void SetLeaveInDifferentDirections(TTileNumber number, uint32_t playerCount, bool value);
    virtual TTileNumbers GetHomeTownNumbers(uint32_t playerCount) const;

private:
    // Ordered by player count, then tile number, so one count's entries lie together in a fixed order.
    struct TKeyOrder {
        bool operator()(const THomeTownKey& a, const THomeTownKey& b) const {
            return a.PlayerCount != b.PlayerCount ? a.PlayerCount < b.PlayerCount : a.Number < b.Number;
        }
    };
    using TTable = std::map<THomeTownKey, THomeTownProperties, TKeyOrder>;

    TTable::iterator FirstOf(uint32_t playerCount);
    TTable::const_iterator FirstOf(uint32_t playerCount) const;

    TTable table_;
};

} // namespace tolvane
