#pragma once
// A sequence of short texts kept in two byte buffers with an end offset each, and a movable gap between
// the buffers: a reply of a million four-byte tokens takes some 8 bytes a token, not a string object each,
// and an edit where the last one happened costs nothing, elsewhere the distance the gap moves.

#include "base/Error.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class TTokenList {
public:
    size_t size() const { return front_.Count() + back_.Count(); }
    bool empty() const { return size() == 0; }
    // Valid until the list changes.
    std::string_view operator[](size_t i) const {
        return i < front_.Count() ? front_.At(i) : back_.At(size() - 1 - i);
    }

    // Gives back the memory too: a long reply's tokens are cleared before its text is sent.
    void clear() {
        front_.Release();
        back_.Release();
    }
    // Room for this many more tokens of this many bytes in all, appended at the end.
    void reserve(size_t tokens, size_t bytes) {
        MoveGap(size());
        front_.Reserve(tokens, bytes);
    }

    void push_back(std::string_view token) { insert(size(), token); }
    void insert(size_t pos, std::string_view token) {
        MoveGap(pos);
        front_.Push(token);
    }
    void erase(size_t pos, size_t count) {
        MoveGap(pos);
        for (size_t i = 0; i < count; ++i)
            back_.Pop();
    }
    void set(size_t pos, std::string_view token) {
        MoveGap(pos + 1);
        front_.Pop();
        front_.Push(token);
    }

    // The tokens from `pos` on leave this list for the one returned. The smaller part is copied, the larger
    // keeps its buffers, so a long reply is never held twice.
    TTokenList SplitOff(size_t pos) {
        MoveGap(size());
        TTokenList tail;
        if (pos * 2 >= size()) {
            tail.front_.Reserve(size() - pos, front_.Bytes(pos, size()));
            for (size_t i = pos; i < size(); ++i)
                tail.front_.Push(front_.At(i));
            front_.Truncate(pos);
        } else {
            TTokenList head;
            head.front_.Reserve(pos, front_.Bytes(0, pos));
            for (size_t i = 0; i < pos; ++i)
                head.front_.Push(front_.At(i));
            tail.front_ = std::move(front_);
            tail.front_.DropFirst(pos);
            front_ = std::move(head.front_);
        }
        return tail;
    }

private:
    // Tokens one after another, each ending at its offset into the bytes.
    class TStack {
    public:
        size_t Count() const { return ends_.size(); }
        std::string_view At(size_t i) const {
            const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
            return std::string_view(bytes_).substr(begin, ends_[i] - begin);
        }
        std::string_view Top() const { return At(Count() - 1); }
        // The bytes of tokens first .. end - 1.
        size_t Bytes(size_t first, size_t end) const {
            return first == end ? 0 : ends_[end - 1] - (first == 0 ? 0 : ends_[first - 1]);
        }
        void Push(std::string_view token) {
            if (token.size() > std::numeric_limits<uint32_t>::max() - bytes_.size())
                throw Error("The tokens of one request passed 4 GiB.");
            bytes_.append(token);
            // A request's first few tokens take one allocation, not one for each doubling.
            if (ends_.capacity() == 0) ends_.reserve(kFirstRoom);
            ends_.push_back(static_cast<uint32_t>(bytes_.size()));
        }
        void Pop() {
            ends_.pop_back();
            bytes_.resize(ends_.empty() ? 0 : ends_.back());
        }
        void Release() {
            if (ends_.capacity() == 0 && bytes_.empty()) return;
            bytes_ = std::string();
            ends_ = std::vector<uint32_t>();
        }
        void Truncate(size_t count) {
            ends_.resize(count);
            bytes_.resize(ends_.empty() ? 0 : ends_.back());
        }
        void Reserve(size_t tokens, size_t bytes) {
            ends_.reserve(ends_.size() + tokens);
            bytes_.reserve(bytes_.size() + bytes);
        }
        // Drops the first tokens in place.
        void DropFirst(size_t count) {
            if (count == 0) return;
            const uint32_t cut = ends_[count - 1];
            bytes_.erase(0, cut);
            ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(count));
            for (uint32_t& end : ends_)
                end -= cut;
        }

    private:
        static constexpr size_t kFirstRoom = 8;
        std::string bytes_;
        std::vector<uint32_t> ends_;
    };

    // Puts the gap in front of token `pos`. The tokens behind it are stacked from the last one on.
    void MoveGap(size_t pos) {
        while (front_.Count() > pos) {
            back_.Push(front_.Top());
            front_.Pop();
        }
        while (front_.Count() < pos) {
            front_.Push(back_.Top());
            back_.Pop();
        }
    }

    TStack front_; // tokens 0 .. gap - 1
    TStack back_;  // tokens gap .. size - 1, the last one first
};

} // namespace tolvane
