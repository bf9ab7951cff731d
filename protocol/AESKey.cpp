/*
 * Encrypts and decrypts one text with AES through OpenSSL, in ECB, CBC, CFB or OFB mode. A caller
 * sets one of the two texts and asks for the other, which Run then makes on demand with the stored
 * key or one derived from a password. Run applies and checks the padding itself, with OpenSSL's
 * own padding switched off. Keys, passwords and plain texts are overwritten before their strings
 * are dropped or reused, on the error paths in Run too.
 */
#include "protocol/AESKey.h"

#include "base/Error.h"
#include "base/Format.h"
#include "protocol/OpenSSLHandles.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace tolvane {

namespace {

constexpr const char* kKeySizeMessage =
    "Unsupported key size: %0:d bit. Key size is required to be 128 bit, 192 bit, or 256 bit.";

// Expects a mode and key length that Run has already checked: any other length would land in the
// 256-bit row and any other mode in the OFB column.
const char* CipherName(TBlockCipherMode mode, size_t keyBytes) {
    static constexpr const char* kNames[3][4] = {
        {"AES-128-ECB", "AES-128-CBC", "AES-128-CFB", "AES-128-OFB"},
        {"AES-192-ECB", "AES-192-CBC", "AES-192-CFB", "AES-192-OFB"},
        {"AES-256-ECB", "AES-256-CBC", "AES-256-CFB", "AES-256-OFB"},
    };
    size_t row = keyBytes == 16 ? 0 : keyBytes == 24 ? 1 : 2;
    size_t column = mode == bcmECB ? 0 : mode == bcmCBC ? 1 : mode == bcmCFB ? 2 : 3;
    return kNames[row][column];
}

// clear() only resets the length and leaves the bytes in memory. OPENSSL_cleanse overwrites them
// in a way the compiler does not optimise away.
void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

} // namespace

// Run passes iv_ to OpenSSL without checking its length, so it has to be a full block from the
// start.
TAESKey::TAESKey() : iv_(kBlockSize, '\0') {}

TAESKey::~TAESKey() {
    Wipe(key_);
    Wipe(plainText_);
}

// The length is checked before the old key is wiped, so a rejected key leaves the previous one in
// place. A key of 20 bytes is reported as 160 bit.
void TAESKey::SetKey(std::string_view key) {
    if (key.size() != 16 && key.size() != 24 && key.size() != 32)
        throw Error(Format(kKeySizeMessage, {key.size() * 8}));
    Wipe(key_);
    key_.assign(key);
    keySize_ = static_cast<int32_t>(key.size());
}

// The two sets of values do not overlap, so the unit follows from the number. The size matters for
// keys derived from a password; a key that was set brings its own length. Widening to 64 bits
// keeps the product in the message from overflowing.
void TAESKey::SetKeySize(int32_t size) {
    if (size == 128 || size == 192 || size == 256)
        keySize_ = size / 8;
    else if (size == 16 || size == 24 || size == 32)
        keySize_ = size;
    else
        throw Error(Format(kKeySizeMessage, {int64_t{size} * 8}));
}

void TAESKey::SetIV(std::string_view iv) {
    if (iv.size() != kBlockSize) throw Error("The initialisation vector must be 16 bytes long.");
    iv_.assign(iv);
}

void TAESKey::SetPlainText(std::string_view text) {
    Wipe(plainText_);
    plainText_.assign(text);
    cipherText_.clear();
}

void TAESKey::SetCipherText(std::string_view text) {
    cipherText_.assign(text);
    Wipe(plainText_);
}

const std::string& TAESKey::GetPlainText() {
    // Empty means not made yet, so a text that decrypts to nothing is worked out again on each
    // call.
    if (plainText_.empty()) Decrypt();
    return plainText_;
}

const std::string& TAESKey::GetCipherText() {
    // A finished cipher text is never empty, because padding adds at least one byte.
    if (cipherText_.empty()) Encrypt();
    return cipherText_;
}

std::string TAESKey::DeriveKey(std::string_view password) const {
    switch (keyDerivation_) {
    case kdPBKDF2:
        break;
    }
    return PBKDF2(password, salt_, hashType_, keySize_, iterations_);
}

// A key that was set takes precedence. Otherwise the password is asked for on every run, and
// neither it nor the derived key is stored in the object.
std::string TAESKey::EffectiveKey() const {
    if (!key_.empty()) return key_;
    if (!OnPassword) throw Error("No password function assigned (OnPassword).");
    std::string password = OnPassword();
    std::string key = DeriveKey(password);
    Wipe(password);
    return key;
}

void TAESKey::Encrypt() {
    Run(true);
}
void TAESKey::Decrypt() {
    Run(false);
}

void TAESKey::Run(bool encrypt) {
    if (cipherMode_ != bcmECB && cipherMode_ != bcmCBC && cipherMode_ != bcmCFB && cipherMode_ != bcmOFB)
        throw Error(Format("Unsupported cipher mode: %0:s.", {kBlockCipherModeNames[cipherMode_]}));
    if (paddingMode_ != pmPKCS5)
        throw Error(Format("Unsupported padding mode: %0:s.", {kPaddingModeNames[paddingMode_]}));
    // Fetched only after mode and padding are accepted, so an unsupported setting does not ask for
    // a password first.
    std::string key = EffectiveKey();
    if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
        // Taken before the wipe, which sets the size to 0.
        size_t bits = key.size() * 8;
        Wipe(key);
        throw Error(Format(kKeySizeMessage, {bits}));
    }

    // Padding is applied here for every mode, the stream-like ones included, so that all modes agree on
    // the length of a cipher text.
    std::string input;
    if (encrypt) {
        input = plainText_;
        // Between 1 and 16 bytes are added, each holding the count: 20 bytes get 12 bytes of value
        // 12, and a full block of 16 gets another 16, so the end can be told apart from data.
        size_t pad = kBlockSize - input.size() % kBlockSize;
        input.append(pad, static_cast<char>(pad));
    } else {
        input = cipherText_;
        if (input.empty() || input.size() % kBlockSize != 0) {
            Wipe(key);
            throw Error("Invalid cipher text length.");
        }
    }

    // Drops errors left in this thread's queue by earlier OpenSSL calls.
    ERR_clear_error();
    TCipherPtr cipher(EVP_CIPHER_fetch(nullptr, CipherName(cipherMode_, key.size()), nullptr));
    TCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // One spare block gives the update and final calls room; the surplus is cut off below.
    std::string output(input.size() + kBlockSize, '\0');
    int size = 0;
    int last = 0;
    // The chain stops at the first failure, so a null cipher or context is never used. Padding is
    // switched off after the init call, as the context must be set up first.
    bool ok =
        cipher && ctx &&
        EVP_CipherInit_ex2(ctx.get(), cipher.get(), reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv_.data()), encrypt ? 1 : 0,
                           nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
        EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(output.data()), &size,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) == 1 &&
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(output.data()) + size, &last) == 1;
    // Wiped before the result is looked at, so success and failure both pass through here.
    Wipe(key);
    Wipe(input);
    if (!ok) {
        ERR_clear_error();
        Wipe(output);
        throw Error("AES cipher failed.");
    }
    output.resize(static_cast<size_t>(size + last));
    if (encrypt) {
        cipherText_ = std::move(output);
        return;
    }
    const size_t length = output.size();
    // char may be signed, so the cast keeps large byte values from turning into huge sizes.
    const size_t pad = length == 0 ? 0 : size_t{static_cast<uint8_t>(output[length - 1])};
    bool padOk = pad >= 1 && pad <= kBlockSize && pad <= length;
    // If pad exceeds length the start index wraps around, but padOk is then already false and the
    // loop never runs. A wrong key usually shows up here.
    for (size_t i = length - pad; padOk && i < length; ++i)
        padOk = size_t{static_cast<uint8_t>(output[i])} == pad;
    if (!padOk) {
        Wipe(output);
        throw Error("Invalid padding.");
    }
    output.erase(length - pad);
    Wipe(plainText_);
    plainText_ = std::move(output);
}

} // namespace tolvane
