#pragma once
// Unsigned big integers as the crypto classes hold them: the big-endian magnitude without leading zeros.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class THugeWord {
public:
    THugeWord() = default; // zero
    explicit THugeWord(uint64_t value);

    // Hexadecimal digits in either case, most significant first (any count of digits); nullopt for an empty
    // text or any other character.
    static std::optional<THugeWord> FromHex(std::string_view hex);
    // Big-endian bytes; leading zero bytes are dropped.
    static THugeWord FromBytes(std::string_view bigEndian);

    const std::string& Bytes() const { return bytes_; } // empty for zero
    bool IsZero() const { return bytes_.empty(); }
    size_t BitCount() const;
    // Overwrites the digits before they are dropped (private values and secrets).
    void Wipe();

    friend bool operator==(const THugeWord&, const THugeWord&) = default;

private:
    std::string bytes_;
};

} // namespace tolvane
