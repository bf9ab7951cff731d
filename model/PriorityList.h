#pragma once
// A queue of (priority, value) pairs kept in ascending priority, with the tie placement the searches rely on.

#include "base/Error.h"
#include "base/Iterator.h"

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace tolvane {

// What an insertion does when its priority equals a queued one.
enum TDuplicates : int32_t { dupIgnore, dupAccept, dupError };

// A value that is a small number counted from 0 (DenseIndex) is indexed by a plain array instead of a hash
// table: searches that number their nodes queue such values.
template <class TValue>
concept PriorityListDenseValue = requires(const TValue& value) {
    { value.DenseIndex() } -> std::convertible_to<std::size_t>;
};

// Only priorities are compared, never values; a NaN priority compares equal to everything. A new pair goes
// where a binary search first meets an equal priority (in front of it), so among equal priorities the
// order is neither first-in-first-out nor last-in-first-out: route searches depend on exactly this order.
//
// The pairs are stored highest priority first, so that Pop takes the last element of the array and the
// pairs that a search queues just above the cheapest one go in near its end: positions below count from
// the lowest priority, as the queue's users see them. For a hashable value type an index remembers the
// priority of each queued value, so that Update searches only the pairs of that priority instead of
// walking the whole queue; a value queued more than once, or any NaN priority, falls back to the walk.
// A dense value (PriorityListDenseValue) keeps that index in an array; the order is the same.
template <class TKey, class TValue>
class TPriorityList {
public:
    using TItem = TPair<TKey, TValue>;

    TPriorityList() = default;
    virtual ~TPriorityList() = default;
    TPriorityList(const TPriorityList&) = default;
    TPriorityList& operator=(const TPriorityList&) = default;
    TPriorityList(TPriorityList&&) noexcept = default;
    TPriorityList& operator=(TPriorityList&&) noexcept = default;

    virtual int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
    virtual TDuplicates GetDuplicates() const { return duplicates_; }
    virtual void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }

    // Throws tolvane::Error only in the dupError mode, on a priority that is queued already.
    void Add(const TKey& priority, const TValue& value) {
        const TSlot slot = FindSlot(priority);
        if (slot.Hit) {
            if (duplicates_ == dupIgnore) return;
            if (duplicates_ == dupError) throw Error("List does not allow duplicates");
        }
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(items_.size() - slot.Position),
                      TItem{priority, value});
        Indexed(priority, value);
    }

    // Requeues value with a new priority: its first queued pair (lowest position) is removed first.
    void Update(const TKey& priority, const TValue& value) {
        const std::ptrdiff_t position = FindFirst(value);
        if (position >= 0) Remove(static_cast<std::size_t>(position));
        Add(priority, value);
    }

    // Removes and returns the pair at index; a negative index counts from the end (-1 = highest priority).
    // Any other index removes nothing and returns the zero pair.
    TItem Extract(int32_t index) {
        const auto count = static_cast<int64_t>(items_.size());
        int64_t position = index;
        if (position < 0) position += count;
        if (position < 0 || position >= count) return TItem{};
        return Remove(static_cast<std::size_t>(position));
    }

    // The pair of lowest priority, or the zero pair when the list is empty.
    TItem Pop() { return Extract(0); }

    // The queued pairs in ascending priority.
    auto begin() const { return items_.rbegin(); }
    auto end() const { return items_.rend(); }

private:
    static constexpr bool Dense = PriorityListDenseValue<TValue>;
    static constexpr bool Hashable = !Dense && requires(const TValue& v) { std::hash<TValue>{}(v); };
    static constexpr bool Indexable = Dense || Hashable;

    struct TSlot {
        std::size_t Position;
        bool Hit; // an equal priority was met at Position
    };

    // How often a value is queued and, while it is queued once, at which priority.
    struct TQueued {
        uint32_t Count = 0;
        bool KeyKnown = false;
        TKey Key{};
    };
    // A value absent from the array's index has Count 0.
    using TIndex = std::conditional_t<Dense, std::vector<TQueued>,
                                      std::conditional_t<Hashable, std::unordered_map<TValue, TQueued>, int>>;

    static int32_t ComparePriorities(const TKey& left, const TKey& right) {
        if (left < right) return -1;
        if (right < left) return 1;
        return 0;
    }

    static bool IsNaN(const TKey& key) {
        if constexpr (std::is_floating_point_v<TKey>)
            return std::isnan(key);
        else
            return false;
    }

    // The pair at a position counted from the lowest priority.
    const TItem& At(std::size_t position) const { return items_[items_.size() - 1 - position]; }

    // Binary search over [0, n - 1] that stops at the first probe of equal priority.
    TSlot FindSlot(const TKey& priority) const {
        if (items_.empty()) return {0, false};
        std::size_t lo = 0;
        std::size_t hi = items_.size() - 1;
        // The equal priority is the rare case: tested last, the two others can go without a branch.
        while (hi > lo) {
            const std::size_t mid = lo + (hi - lo) / 2;
            const TKey& key = At(mid).Key;
            const bool below = key < priority;
            if (!below && !(priority < key)) return {mid, true};
            lo = below ? mid + 1 : lo;
            hi = below ? hi : mid;
        }
        const int32_t c = ComparePriorities(At(lo).Key, priority);
        if (c == 0) return {lo, true};
        return {c > 0 ? lo : lo + 1, false};
    }

    // The lowest position holding value, -1 when it is not queued.
    std::ptrdiff_t FindFirst(const TValue& value) const {
        if constexpr (Indexable) {
            if (indexUsable_) {
                const TQueued* queued = FindQueued(value);
                if (queued == nullptr) return -1;
                if (queued->KeyKnown) {
                    // Without NaN the pairs are in order, so the equal priorities are contiguous.
                    const TKey& key = queued->Key;
                    std::size_t lo = 0;
                    std::size_t hi = items_.size();
                    while (lo < hi) {
                        const std::size_t mid = lo + (hi - lo) / 2;
                        if (At(mid).Key < key)
                            lo = mid + 1;
                        else
                            hi = mid;
                    }
                    for (std::size_t i = lo; i < items_.size() && !(key < At(i).Key); ++i)
                        if (At(i).Value == value) return static_cast<std::ptrdiff_t>(i);
                }
            }
        }
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (At(i).Value == value) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }

    // The value's entry in the index; nullptr while it is not queued.
    const TQueued* FindQueued(const TValue& value) const {
        if constexpr (Dense) {
            const std::size_t at = value.DenseIndex();
            return at < index_.size() && index_[at].Count > 0 ? &index_[at] : nullptr;
        } else {
            const auto it = index_.find(value);
            return it != index_.end() ? &it->second : nullptr;
        }
    }

    TQueued& QueuedEntry(const TValue& value) {
        if constexpr (Dense) {
            const std::size_t at = value.DenseIndex();
            if (at >= index_.size()) index_.resize(at + 1);
            return index_[at];
        } else {
            return index_[value];
        }
    }

    void Indexed(const TKey& priority, const TValue& value) {
        if constexpr (Indexable) {
            if (!indexUsable_) return;
            if (IsNaN(priority)) {
                indexUsable_ = false;
                index_.clear();
                return;
            }
            TQueued& queued = QueuedEntry(value);
            queued.KeyKnown = queued.Count == 0;
            queued.Key = priority;
            ++queued.Count;
        }
    }

    TItem Remove(std::size_t position) {
        const std::size_t physical = items_.size() - 1 - position;
        TItem item = std::move(items_[physical]);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(physical));
        if constexpr (Indexable) {
            if (indexUsable_) {
                if constexpr (Dense) {
                    const std::size_t at = item.Value.DenseIndex();
                    if (at < index_.size() && index_[at].Count > 0 && --index_[at].Count > 0)
                        index_[at].KeyKnown = false;
                } else {
                    const auto it = index_.find(item.Value);
                    if (it != index_.end()) {
                        if (--it->second.Count == 0)
                            index_.erase(it);
                        else
                            it->second.KeyKnown = false; // which of its priorities remains is not tracked
                    }
                }
            }
        }
        return item;
    }

    std::vector<TItem> items_; // highest priority first
    TDuplicates duplicates_ = dupAccept;
    [[no_unique_address]] TIndex index_{};
    bool indexUsable_ = Indexable;
};

} // namespace tolvane
