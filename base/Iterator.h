#pragma once
// The owning, move-only sequence that every model query returns, and the key/value pair.

#include "base/Error.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvane {

template <class K, class V>
struct TPair {
    K Key{};
    V Value{};
    friend bool operator==(const TPair&, const TPair&) = default;
};

// Walked once: MoveNext() advances, Current() reads. An iterator made without a list (the default)
// yields nothing. Range-for starts at the first item not yet consumed and does not advance the cursor.
template <class T>
class TIterator {
public:
    TIterator() = default;
    explicit TIterator(std::vector<T> items) : items_(std::move(items)) {}

    TIterator(TIterator&&) noexcept = default;
    TIterator& operator=(TIterator&&) noexcept = default;
    TIterator(const TIterator&) = delete;
    TIterator& operator=(const TIterator&) = delete;

    bool HasList() const { return items_.has_value(); }

    bool MoveNext() {
        if (!items_) return false;
        if (index_ < static_cast<int64_t>(items_->size())) ++index_;
        return index_ < static_cast<int64_t>(items_->size());
    }

    const T& Current() const {
        if (!items_) {
            if constexpr (std::is_same_v<T, std::string>)
                throw Error("Assertion failed (iterators, line 137)");
            throw Error("Assertion failed (tltypes, line 80)");
        }
        if (index_ < 0 || index_ >= static_cast<int64_t>(items_->size()))
            throw Error("List index (" + std::to_string(index_) + ") out of bounds");
        return (*items_)[static_cast<size_t>(index_)];
    }

    auto begin() const { return items_ ? items_->begin() + RestStart() : empty().begin(); }
    auto end() const { return items_ ? items_->end() : empty().end(); }

    // The items not yet consumed, leaving this iterator at its end.
    std::vector<T> TakeRest() {
        std::vector<T> rest;
        if (items_) {
            rest.assign(std::make_move_iterator(items_->begin() + RestStart()),
                        std::make_move_iterator(items_->end()));
            index_ = static_cast<int64_t>(items_->size());
        }
        return rest;
    }

private:
    // The position of the first item not yet consumed: the end once MoveNext has gone past the last one.
    std::ptrdiff_t RestStart() const {
        return static_cast<std::ptrdiff_t>(std::min(static_cast<size_t>(index_ + 1), items_->size()));
    }

    static const std::vector<T>& empty() {
        static const std::vector<T> none;
        return none;
    }

    std::optional<std::vector<T>> items_;
    int64_t index_ = -1;
};

using TStringIterator = TIterator<std::string>;

} // namespace tolvane
