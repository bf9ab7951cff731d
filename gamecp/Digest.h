#pragma once
// A digest of a run of values, each mixed in as a word of 64 bits, in the order given: a value's place counts
// as well as its value. The words go round four lanes, each mixed on its own, so that the processor mixes
// four at once rather than each waiting for the one before. Not for secrets: it tells changed or damaged data
// from the data it was made of.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

namespace tolvane {

class TDigest {
public:
    uint64_t Value() const {
        uint64_t value = Mix(count_);
        for (const uint64_t lane : lanes_)
            value = Mix(value ^ lane);
        return value;
    }

    template <class T>
    requires std::is_arithmetic_v<T> || std::is_enum_v<T>
    void Add(T value) {
        if constexpr (std::is_floating_point_v<T>)
            AddWord(std::bit_cast<uint64_t>(static_cast<double>(value)));
        else
            AddWord(static_cast<uint64_t>(static_cast<int64_t>(value)));
    }
    void Add(std::string_view text) {
        Add(text.size());
        for (size_t at = 0; at < text.size(); at += sizeof(uint64_t)) {
            uint64_t word = 0;
            std::memcpy(&word, text.data() + at, std::min(sizeof word, text.size() - at));
            AddWord(word);
        }
    }
    template <class T>
    void Add(const std::optional<T>& value) {
        Add(value.has_value());
        if (value) Add(*value);
    }

private:
    // The finalizer of SplitMix64: every bit of its argument moves about half of the result's.
    static uint64_t Mix(uint64_t word) {
        uint64_t z = word + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The lane's digest so far and the word, mixed.
    void AddWord(uint64_t word) {
        uint64_t& lane = lanes_[count_++ % lanes_.size()];
        lane = Mix(lane ^ word);
    }

    std::array<uint64_t, 4> lanes_{14695981039346656037ull, 1099511628211ull, 0x243F6A8885A308D3ull,
                                   0x13198A2E03707344ull};
    uint64_t count_ = 0;
};

} // namespace tolvane
