#pragma once
// Common ground of the libcrypto-backed key classes: error checks and big-number conversions.

#include "protocol/HugeWord.h"
#include "protocol/OpenSSLHandles.h"

#include <string>

namespace tolvane {

class TOpenSSLBase {
public:
    TOpenSSLBase() = default;
    virtual ~TOpenSSLBase() = default;
    TOpenSSLBase(const TOpenSSLBase&) = delete;
    TOpenSSLBase& operator=(const TOpenSSLBase&) = delete;

    // libcrypto is linked, so it is always there; kept for callers that ask before using cryptography.
    virtual bool IsLoaded() const { return true; }

    // True means failure: Result is not 1. The error queue is drained; with RaiseErrors set, its most
    // recent entry is raised as a tolvane::Error with libcrypto's text.
    virtual bool CheckError(int result) const;

    bool GetRaiseErrors() const { return raiseErrors_; }
    void SetRaiseErrors(bool value) { raiseErrors_ = value; }

    // A null BIGNUM gives 0.
    static THugeWord BigNumToHugeWord(const BIGNUM* bigNum);
    // Null only when libcrypto is out of memory.
    static TBigNumPtr HugeWordToBigNum(const THugeWord& value);
    // Upper-case digits, most significant first, an even count, "00" in front when the top bit is set,
    // "00" for zero: 128 -> "0080", 2748 -> "0ABC".
    static std::string HugeWordToHex(const THugeWord& value);

private:
    bool raiseErrors_ = false;
};

} // namespace tolvane
