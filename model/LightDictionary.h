#pragma once
// A compact sorted map for many entries keyed by dense ids: a row of sorted blocks of at most 256 entries.

#include "base/Error.h"
#include "base/Format.h"
#include "base/Iterator.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvane {

// Negative, zero or positive. Comparing keys never subtracts them: for 32-bit unsigned keys a difference
// taken as a signed number puts 0 after 2^31.
template <class K>
struct TThreeWayKeyCompare {
    int32_t operator()(const K& left, const K& right) const {
        return left < right ? -1 : (right < left ? 1 : 0);
    }
};

// Keys ascend block after block. A block's FirstKey is a lower bound of its keys (kept on removal), so the
// block of a key is the last one whose FirstKey is not above it. Blocks that removals empty stay in place
// and are filled again by later insertions. Appending in ascending key order moves nothing and fills blocks
// to 192 entries. The dictionary has no lock; its owner serialises access, and changing it while a range
// of it is walked is not allowed.
template <class K, class V, class Compare = TThreeWayKeyCompare<K>>
class TLightDictionary {
public:
    static constexpr int32_t MaxBlockSize = 256; // a block that reaches this count is split 3:1
    static constexpr int32_t InitialBlockCapacity = 16;

    TLightDictionary() { Clear(); }

    // Exactly one empty block; every entry dropped.
    void Clear() {
        std::vector<TBlock>(1).swap(blocks_);
        count_ = 0;
    }

    // Inserts the entry; a present key keeps its stored value.
    void Add(const K& key, V value) {
        int32_t b = FindBlock(key);
        if (b < 0) b = 0;
        TBlock& block = blocks_[static_cast<std::size_t>(b)];
        if (block.Keys.empty()) {
            // A block emptied by removals starts afresh with small arrays.
            std::vector<K>().swap(block.Keys);
            std::vector<V>().swap(block.Values);
            block.Reserve(InitialBlockCapacity);
            block.Keys.push_back(key);
            block.Values.push_back(std::move(value));
            block.FirstKey = key;
            ++count_;
            return;
        }
        int32_t p = FindInBlock(block, key);
        if (p < 0) p = 0;
        const int32_t count = block.Count();
        if (p < count && compare_(block.Keys[static_cast<std::size_t>(p)], key) == 0) return;
        // Room doubles as the block fills, but never beyond the size at which it splits.
        if (count + 1 == block.Capacity) block.Reserve(std::min(block.Capacity * 2, MaxBlockSize));
        block.Keys.insert(block.Keys.begin() + p, key);
        block.Values.insert(block.Values.begin() + p, std::move(value));
        if (p == 0) block.FirstKey = key;
        ++count_;
        if (block.Count() >= MaxBlockSize) Split(b);
    }

    // Replaces the value of a present key; nothing when the key is absent.
    void SetValue(const K& key, V value) {
        if (V* stored = Find(key)) *stored = std::move(value);
    }

    void AddOrSetValue(const K& key, V value) {
        if (V* stored = Find(key))
            *stored = std::move(value);
        else
            Add(key, std::move(value));
    }

    // True and a copy of the value when present; value is left as it was otherwise.
    bool TryGetValue(const K& key, V& value) const {
        const V* stored = Find(key);
        if (!stored) return false;
        value = *stored;
        return true;
    }

    // The stored value, or null; valid until the dictionary is next changed.
    const V* Find(const K& key) const {
        const std::optional<TPosition> at = Locate(key);
        return at ? &blocks_[at->Block].Values[at->Index] : nullptr;
    }
    V* Find(const K& key) {
        const std::optional<TPosition> at = Locate(key);
        return at ? &blocks_[at->Block].Values[at->Index] : nullptr;
    }

    bool ContainsKey(const K& key) const { return Locate(key).has_value(); }

    // Removes the entry when present. The block keeps its place and its FirstKey.
    void Remove(const K& key) {
        const std::optional<TPosition> at = Locate(key);
        if (!at) return;
        TBlock& block = blocks_[at->Block];
        block.Keys.erase(block.Keys.begin() + static_cast<std::ptrdiff_t>(at->Index));
        block.Values.erase(block.Values.begin() + static_cast<std::ptrdiff_t>(at->Index));
        --count_;
    }

    // The position of key in ascending key order (0 for the smallest), -1 when absent.
    int32_t IndexOfKey(const K& key) const {
        const std::optional<TPosition> at = Locate(key);
        if (!at) return -1;
        int32_t index = 0;
        for (std::size_t b = 0; b < at->Block; ++b)
            index += blocks_[b].Count();
        return index + static_cast<int32_t>(at->Index);
    }

    // The key at a position in ascending key order; throws tolvane::Error outside 0 .. GetCount() - 1.
    K GetKey(int32_t index) const {
        if (index < 0 || index >= count_) throw Error(Format("No name=value pair at position %d.", {index}));
        int32_t rest = index;
        for (const TBlock& block : blocks_) {
            if (rest < block.Count()) return block.Keys[static_cast<std::size_t>(rest)];
            rest -= block.Count();
        }
        throw Error(Format("No name=value pair at position %d.", {index})); // not reached: count_ holds
    }

    int32_t GetCount() const { return count_; }

    // Inspection of the block layout.
    int32_t GetBlockCount() const { return static_cast<int32_t>(blocks_.size()); }
    int32_t GetBlockEntryCount(int32_t block) const {
        return blocks_.at(static_cast<std::size_t>(block)).Count();
    }
    int32_t GetBlockCapacity(int32_t block) const {
        return blocks_.at(static_cast<std::size_t>(block)).Capacity;
    }

private:
    struct TBlock {
        int32_t Capacity = 0; // the room both arrays are given; doubles when it is nearly full
        K FirstKey{};
        std::vector<K> Keys;
        std::vector<V> Values;

        int32_t Count() const { return static_cast<int32_t>(Keys.size()); }
        void Reserve(int32_t capacity) {
            Capacity = capacity;
            Keys.reserve(static_cast<std::size_t>(capacity));
            Values.reserve(static_cast<std::size_t>(capacity));
        }
    };

    struct TPosition {
        std::size_t Block;
        std::size_t Index;
    };

    enum class TView { Keys, Values, Pairs };

public:
    // Walks the entries in ascending key order, skipping empty blocks.
    template <TView Kind>
    class TCursor {
    public:
        using iterator_category = std::forward_iterator_tag;
        using difference_type = std::ptrdiff_t;
        using value_type = std::conditional_t<Kind == TView::Keys, K,
                                              std::conditional_t<Kind == TView::Values, V, TPair<K, V>>>;
        using pointer = void;
        using reference =
            std::conditional_t<Kind == TView::Keys, const K&,
                               std::conditional_t<Kind == TView::Values, const V&, TPair<K, V>>>;

        TCursor() = default;
        reference operator*() const {
            const TBlock& block = (*blocks_)[block_];
            if constexpr (Kind == TView::Keys)
                return block.Keys[index_];
            else if constexpr (Kind == TView::Values)
                return block.Values[index_];
            else
                return TPair<K, V>{block.Keys[index_], block.Values[index_]};
        }
        TCursor& operator++() {
            ++index_;
            Settle();
            return *this;
        }
        TCursor operator++(int) {
            TCursor old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const TCursor& a, const TCursor& b) {
            return a.block_ == b.block_ && a.index_ == b.index_;
        }

    private:
        friend class TLightDictionary;
        TCursor(const std::vector<TBlock>* blocks, std::size_t block) : blocks_(blocks), block_(block) {
            Settle();
        }
        void Settle() {
            while (block_ < blocks_->size() && index_ >= (*blocks_)[block_].Keys.size()) {
                ++block_;
                index_ = 0;
            }
        }
        const std::vector<TBlock>* blocks_ = nullptr;
        std::size_t block_ = 0;
        std::size_t index_ = 0;
    };

    template <TView Kind>
    class TRange {
    public:
        TCursor<Kind> begin() const { return TCursor<Kind>(blocks_, 0); }
        TCursor<Kind> end() const { return TCursor<Kind>(blocks_, blocks_->size()); }

    private:
        friend class TLightDictionary;
        explicit TRange(const std::vector<TBlock>* blocks) : blocks_(blocks) {}
        const std::vector<TBlock>* blocks_;
    };

    using TKeyRange = TRange<TView::Keys>;
    using TValueRange = TRange<TView::Values>;
    using TPairRange = TRange<TView::Pairs>;

    TKeyRange GetKeys() const { return TKeyRange(&blocks_); }
    TValueRange GetValues() const { return TValueRange(&blocks_); }
    TPairRange GetPairs() const { return TPairRange(&blocks_); }
    // Range-for over the dictionary yields TPair<K, V> (key and a copy of the value).
    TCursor<TView::Pairs> begin() const { return GetPairs().begin(); }
    TCursor<TView::Pairs> end() const { return GetPairs().end(); }

private:
    // The last block whose FirstKey is not above key; -1 when key lies below the first block's FirstKey.
    int32_t FindBlock(const K& key) const {
        const auto blockCount = static_cast<int32_t>(blocks_.size());
        if (blockCount == 0) return -1;
        if (compare_(key, blocks_.back().FirstKey) > 0) return blockCount - 1; // appending stays cheap
        int32_t lo = -1;
        int32_t hi = blockCount;
        while (hi - lo > 1) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (compare_(key, blocks_[static_cast<std::size_t>(mid)].FirstKey) < 0)
                hi = mid;
            else
                lo = mid;
        }
        return lo;
    }

    // The position of key in the block, else of the first key above it; -1 for an empty block.
    int32_t FindInBlock(const TBlock& block, const K& key) const {
        const int32_t count = block.Count();
        if (count == 0) return -1;
        if (compare_(key, block.Keys[static_cast<std::size_t>(count - 1)]) > 0) return count;
        int32_t lo = -1;
        int32_t hi = count;
        while (hi - lo > 1) {
            const int32_t mid = lo + (hi - lo) / 2;
            const int32_t c = compare_(key, block.Keys[static_cast<std::size_t>(mid)]);
            if (c == 0) return mid;
            if (c < 0)
                hi = mid;
            else
                lo = mid;
        }
        return hi;
    }

    std::optional<TPosition> Locate(const K& key) const {
        const int32_t b = FindBlock(key);
        if (b < 0) return std::nullopt;
        const TBlock& block = blocks_[static_cast<std::size_t>(b)];
        const int32_t p = FindInBlock(block, key);
        if (p < 0 || p >= block.Count()) return std::nullopt;
        if (compare_(key, block.Keys[static_cast<std::size_t>(p)]) != 0) return std::nullopt;
        return TPosition{static_cast<std::size_t>(b), static_cast<std::size_t>(p)};
    }

    // The last quarter of a full block moves to a new block behind it, created with room for the rest.
    void Split(int32_t b) {
        TBlock& full = blocks_[static_cast<std::size_t>(b)];
        const int32_t count = full.Count();
        const int32_t moved = count / 4;
        const auto keep = static_cast<std::ptrdiff_t>(count - moved);
        TBlock fresh;
        fresh.Reserve(count - moved);
        fresh.Keys.assign(full.Keys.begin() + keep, full.Keys.end());
        fresh.Values.assign(std::make_move_iterator(full.Values.begin() + keep),
                            std::make_move_iterator(full.Values.end()));
        fresh.FirstKey = fresh.Keys.front();
        full.Keys.erase(full.Keys.begin() + keep, full.Keys.end());
        full.Values.erase(full.Values.begin() + keep, full.Values.end());
        blocks_.insert(blocks_.begin() + b + 1, std::move(fresh));
    }

    std::vector<TBlock> blocks_;
    int32_t count_ = 0;
    [[no_unique_address]] Compare compare_{};
};

// The dictionary of the model's 32-bit ids (tiles, players), compared as unsigned numbers.
template <class V>
using TLightUIntDictionary = TLightDictionary<uint32_t, V>;
// Signed native-integer keys.
template <class V>
using TLightIntDictionary = TLightDictionary<intptr_t, V>;

} // namespace tolvane
