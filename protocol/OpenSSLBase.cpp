/*
 * Turns libcrypto results into a failure flag or an exception, and converts numbers between
 * THugeWord, BIGNUM and hexadecimal text.
 */
#include "protocol/OpenSSLBase.h"

#include "base/Error.h"

#include <openssl/err.h>

namespace tolvane {

bool TOpenSSLBase::CheckError(int result) const {
    if (result == 1) return false;
    // ERR_get_error removes the oldest entry first, so the last nonzero code is the most recent.
    // With an empty queue the failure is still returned, but nothing is raised.
    unsigned long code = 0;
    while (unsigned long next = ERR_get_error())
        code = next;
    if (code != 0 && raiseErrors_) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        throw Error(text);
    }
    return true;
}

THugeWord TOpenSSLBase::BigNumToHugeWord(const BIGNUM* bigNum) {
    if (bigNum == nullptr) return THugeWord();
    std::string bytes(static_cast<size_t>(BN_num_bytes(bigNum)), '\0');
    if (!bytes.empty()) BN_bn2bin(bigNum, reinterpret_cast<unsigned char*>(bytes.data()));
    THugeWord result = THugeWord::FromBytes(bytes);
    // Private key values pass through here too, so the temporary copy is overwritten before its
    // memory is released.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return result;
}

TBigNumPtr TOpenSSLBase::HugeWordToBigNum(const THugeWord& value) {
    const std::string& bytes = value.Bytes();
    return TBigNumPtr(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()), nullptr));
}

std::string TOpenSSLBase::HugeWordToHex(const THugeWord& value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::string& bytes = value.Bytes();
    if (bytes.empty()) return "00";
    std::string hex;
    hex.reserve(bytes.size() * 2 + 2);
    // 200 is the byte C8, whose top bit is set, and gives "00C8"; 500 is 01 F4 and gives "01F4".
    if (static_cast<uint8_t>(bytes[0]) >= 0x80) hex += "00";
    for (char c : bytes) {
        auto b = static_cast<uint8_t>(c);
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
    return hex;
}

} // namespace tolvane
