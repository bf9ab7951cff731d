#pragma once
// Numbers in the turn log, written as the bytes of a little-endian word whatever the machine's own order, so
// that a log reads the same on the next start.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

// Appends the low `bytes` bytes of the value.
inline void PutWord(std::string& out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The word of `bytes` bytes at `at`; the caller has made sure they are there.
inline uint64_t GetWord(std::string_view in, size_t at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

} // namespace tolvane
