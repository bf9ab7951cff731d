#pragma once
// A sequence kept in one array with a movable gap: inserting or erasing where the last edit happened costs
// nothing, and an edit elsewhere costs only the distance the gap moves, so a walk that edits as it goes
// stays linear.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tolvane {

template <class T>
class TGapList {
public:
    size_t size() const { return items_.size() - GapLength(); }
    bool empty() const { return size() == 0; }
    const T& operator[](size_t i) const { return items_[Slot(i)]; }
    T& operator[](size_t i) { return items_[Slot(i)]; }
    const T& back() const { return (*this)[size() - 1]; }

    // Index of the first item behind the gap.
    size_t GapBegin() const { return gapBegin_; }

    void clear() {
        items_.clear();
        gapBegin_ = gapEnd_ = 0;
    }
    // The items of the vector become the list, without a copy or a move of each.
    void assign(std::vector<T> items) {
        items_ = std::move(items);
        gapBegin_ = gapEnd_ = items_.size();
    }

    // Puts the gap in front of item `pos`. cross(item, toBack) sees every item that changes sides, so
    // that a list can store items before and behind the gap in different forms.
    template <class Cross>
    void MoveGap(size_t pos, Cross&& cross) {
        const size_t gap = GapLength();
        while (gapBegin_ > pos) { // items move from before the gap to behind it
            --gapBegin_;
            --gapEnd_;
            if (gap != 0) items_[gapEnd_] = std::move(items_[gapBegin_]);
            cross(items_[gapEnd_], true);
        }
        while (gapBegin_ < pos) {
            if (gap != 0) items_[gapBegin_] = std::move(items_[gapEnd_]);
            cross(items_[gapBegin_], false);
            ++gapBegin_;
            ++gapEnd_;
        }
    }
    void MoveGap(size_t pos) {
        MoveGap(pos, [](T&, bool) {});
    }

    void erase(size_t pos, size_t count) {
        MoveGap(pos);
        for (size_t i = 0; i < count; ++i)
            items_[gapEnd_ + i] = T(); // release what the items hold
        gapEnd_ += count;
    }

    // The new item lands in front of the gap.
    void insert(size_t pos, T value) {
        MoveGap(pos);
        if (GapLength() == 0) {
            if (gapEnd_ == items_.size()) { // at the end the array grows as it always does
                items_.push_back(std::move(value));
                ++gapBegin_;
                ++gapEnd_;
                return;
            }
            Grow();
        }
        items_[gapBegin_++] = std::move(value);
    }
    void push_back(T value) { insert(size(), std::move(value)); }

private:
    size_t GapLength() const { return gapEnd_ - gapBegin_; }
    size_t Slot(size_t i) const { return i < gapBegin_ ? i : i + GapLength(); }

    void Grow() {
        const size_t behind = items_.size() - gapEnd_;
        const size_t capacity = std::max<size_t>(16, items_.size() * 2);
        std::vector<T> grown(capacity);
        std::move(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(gapBegin_), grown.begin());
        std::move(items_.begin() + static_cast<std::ptrdiff_t>(gapEnd_), items_.end(),
                  grown.end() - static_cast<std::ptrdiff_t>(behind));
        items_ = std::move(grown);
        gapEnd_ = capacity - behind;
    }

    std::vector<T> items_;
    size_t gapBegin_ = 0;
    size_t gapEnd_ = 0;
};

} // namespace tolvane
