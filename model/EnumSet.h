#pragma once
// A set of the values of an enumeration: member n stands for ordinal n; iteration ascends by ordinal.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>

namespace tolvane {

// E is an unscoped enumeration whose ordinals run from 0 to N - 1. Sets of up to 32 members convert to
// and from the 32-bit mask (bit n = ordinal n) in which they are stored and sent.
template <class E, std::size_t N>
class TEnumSet {
public:
    static constexpr std::size_t Capacity = N;

    constexpr TEnumSet() = default;
    TEnumSet(std::initializer_list<E> members) {
        for (E member : members)
            Include(member);
    }

    static TEnumSet FromMask(uint32_t mask) requires(N <= 32) {
        TEnumSet result;
        result.bits_ = std::bitset<N>(mask);
        return result;
    }
    uint32_t ToMask() const requires(N <= 32) { return static_cast<uint32_t>(bits_.to_ulong()); }

    // Ordinals outside 0 .. N - 1 are never members: Include ignores them, Contains answers false.
    bool Contains(E member) const { return InRange(member) && bits_.test(static_cast<std::size_t>(member)); }
    void Include(E member) {
        if (InRange(member)) bits_.set(static_cast<std::size_t>(member));
    }
    void Exclude(E member) {
        if (InRange(member)) bits_.reset(static_cast<std::size_t>(member));
    }
    void Clear() { bits_.reset(); }
    bool IsEmpty() const { return bits_.none(); }
    std::size_t Size() const { return bits_.count(); }

    TEnumSet& operator|=(const TEnumSet& other) {
        bits_ |= other.bits_;
        return *this;
    }
    TEnumSet& operator&=(const TEnumSet& other) {
        bits_ &= other.bits_;
        return *this;
    }
    TEnumSet& operator-=(const TEnumSet& other) {
        bits_ &= ~other.bits_;
        return *this;
    }
    friend TEnumSet operator|(TEnumSet a, const TEnumSet& b) { return a |= b; }
    friend TEnumSet operator&(TEnumSet a, const TEnumSet& b) { return a &= b; }
    friend TEnumSet operator-(TEnumSet a, const TEnumSet& b) { return a -= b; }
    friend bool operator==(const TEnumSet&, const TEnumSet&) = default;

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = E;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = E;

        iterator() = default;
        E operator*() const { return static_cast<E>(pos_); }
        iterator& operator++() {
            pos_ = set_->NextFrom(pos_ + 1);
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.pos_ == b.pos_; }

    private:
        friend class TEnumSet;
        iterator(const TEnumSet* set, std::size_t pos) : set_(set), pos_(pos) {}
        const TEnumSet* set_ = nullptr;
        std::size_t pos_ = N;
    };

    iterator begin() const { return iterator(this, NextFrom(0)); }
    iterator end() const { return iterator(this, N); }

private:
    static bool InRange(E member) {
        return static_cast<int64_t>(member) >= 0 && static_cast<int64_t>(member) < static_cast<int64_t>(N);
    }
    std::size_t NextFrom(std::size_t pos) const {
        while (pos < N && !bits_.test(pos))
            ++pos;
        return pos;
    }

    std::bitset<N> bits_;
};

} // namespace tolvane
