/*
 * Builds unsigned big integers from a 64-bit number, hexadecimal text or raw bytes, and keeps each
 * without leading zero bytes, so that equal values have equal bytes.
 */
#include "protocol/HugeWord.h"

#include <openssl/crypto.h>

namespace tolvane {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// Skips zero bytes until the first nonzero one: 256 is stored as the two bytes 01 00, and 0 stores
// nothing.
THugeWord::THugeWord(uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        auto byte = static_cast<char>((value >> shift) & 0xFF);
        if (byte != 0 || !bytes_.empty()) bytes_.push_back(byte);
    }
}

std::optional<THugeWord> THugeWord::FromHex(std::string_view hex) {
    if (hex.empty()) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2 + 1);
    size_t i = 0;
    // With an odd count the first digit becomes a byte of its own, which leaves full pairs for the
    // loop: "ABC" gives 0A BC.
    if (hex.size() % 2 != 0) {
        int v = HexValue(hex[0]);
        if (v < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(v));
        i = 1;
    }
    for (; i < hex.size(); i += 2) {
        int hi = HexValue(hex[i]);
        int lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return FromBytes(bytes);
}

THugeWord THugeWord::FromBytes(std::string_view bigEndian) {
    size_t first = 0;
    while (first < bigEndian.size() && bigEndian[first] == 0)
        ++first;
    THugeWord result;
    result.bytes_.assign(bigEndian.substr(first));
    return result;
}

// Relies on the first byte being nonzero: 256 has one byte below a top byte of 1, so 8 + 1 = 9
// bits.
size_t THugeWord::BitCount() const {
    if (bytes_.empty()) return 0;
    auto top = static_cast<uint8_t>(bytes_[0]);
    size_t bits = (bytes_.size() - 1) * 8;
    while (top != 0) {
        ++bits;
        top >>= 1;
    }
    return bits;
}

void THugeWord::Wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
}

} // namespace tolvane
