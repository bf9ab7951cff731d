#pragma once
// One AES key with one pair of plain and cipher text; the key may come from a password through PBKDF2.

#include "protocol/CryptBase.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolvane {

enum TBlockCipherMode : int32_t { bcmECB, bcmCBC, bcmPCBC, bcmCFB, bcmOFB, bcmCTR };
enum TPaddingMode : int32_t { pmX923, pmISO10126, pmPKCS5, pmPKCS7, ISO7816, pmZero };
enum TKeyDerivation : int32_t { kdPBKDF2 };

constexpr const char* kBlockCipherModeNames[] = {"bcmECB", "bcmCBC", "bcmPCBC", "bcmCFB", "bcmOFB", "bcmCTR"};
constexpr const char* kPaddingModeNames[] = {"pmX923",  "pmISO10126", "pmPKCS5",
                                             "pmPKCS7", "ISO7816",    "pmZero"};

// Misuse and undecryptable texts raise tolvane::Error.
class TAESKey : public TCryptBase {
public:
    static constexpr size_t kBlockSize = 16;

    TAESKey();
    ~TAESKey() override;
    TAESKey(const TAESKey&) = delete;
    TAESKey& operator=(const TAESKey&) = delete;

    // 16, 24 or 32 bytes; anything else raises the key-size message with the length in bits.
    void SetKey(std::string_view key);
    const std::string& GetKey() const { return key_; }
    // 128, 192, 256 (bits) or 16, 24, 32 (bytes); stored in bytes.
    void SetKeySize(int32_t size);
    int32_t GetKeySize() const { return keySize_; }

    void SetIV(std::string_view iv); // 16 bytes
    const std::string& GetIV() const { return iv_; }
    void SetSalt(std::string_view salt) { salt_ = salt; }
    void SetCipherMode(TBlockCipherMode mode) { cipherMode_ = mode; }
    TBlockCipherMode GetCipherMode() const { return cipherMode_; }
    void SetPaddingMode(TPaddingMode mode) { paddingMode_ = mode; }
    void SetIterations(int32_t iterations) { iterations_ = iterations; }
    void SetHashType(int32_t hashType) { hashType_ = hashType; }

    // Setting one text drops the other, which is then made afresh on demand.
    void SetPlainText(std::string_view text);
    void SetCipherText(std::string_view text);
    const std::string& GetPlainText();
    const std::string& GetCipherText();

    void Encrypt();
    void Decrypt();

    // PBKDF2 over the password with Salt, HashType, KeySize and Iterations.
    std::string DeriveKey(std::string_view password) const;

    // Supplies a password when no key is set.
    std::function<std::string()> OnPassword;

private:
    std::string EffectiveKey() const;
    void Run(bool encrypt);

    std::string key_;
    int32_t keySize_ = 32;
    std::string iv_;
    std::string salt_;
    TBlockCipherMode cipherMode_ = bcmCBC;
    TPaddingMode paddingMode_ = pmPKCS5;
    TKeyDerivation keyDerivation_ = kdPBKDF2;
    int32_t iterations_ = 4096;
    int32_t hashType_ = 256;
    std::string plainText_;
    std::string cipherText_;
};

} // namespace tolvane
