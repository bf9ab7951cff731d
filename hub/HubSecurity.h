#pragma once
// Checks and texts of the hub's login and key exchange: key texts a client may announce, the login
// challenge, and the Diffie-Hellman agreement on the one group the hub accepts.

#include "base/DateTime.h"
#include "base/Random.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class TOpenSSLDiffieHellman;

// The longest public key text a client may announce.
inline constexpr size_t kMaxClientKeyLength = 1024;
// The longest user name recorded with a pending user.
inline constexpr size_t kMaxUserNameLength = 256;
// A challenge is handed out again while it is younger than this, in whole seconds.
inline constexpr int64_t kChallengeLifetimeSeconds = 601;
// The key exchange the hub offers.
inline constexpr const char* kKeyExchangeAlgorithm = "DHE_ECDSA_WITH_AES_256_CBC_SHA256";

// A public key (PEM or DER SubjectPublicKeyInfo) on secp256k1 of at most kMaxClientKeyLength bytes.
bool IsClientPublicKey(std::string_view text);
// A private key (PEM or DER) on secp256k1.
bool IsServerPrivateKey(std::string_view text);
// The Base64 body of a PEM text: its marker lines and line breaks removed.
std::string PemBody(std::string_view pem);
// "SHA256:" and the hexadecimal SHA-256 digest of a key's DER form (of the text itself when it holds no
// Base64 body): what `openssl pkey -pubin -outform DER | sha256sum` shows for the key an operator holds.
std::string KeyFingerprint(std::string_view pubKey);

// A random GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (version 4, upper-case digits).
std::string CreateChallenge(TRandomSource& random);
// Whether a challenge issued at `issued` may be handed out again at `now`; a clock that went back gives
// a new one.
bool IsChallengeReusable(TDateTime issued, TDateTime now);

// One side of the exchange: the hub's own value (hexadecimal) and the 32-byte transport key.
struct TSessionKey {
    std::string OwnValue;
    std::string Key;
};
// Agrees a key with a client's value, prime and generator (hexadecimal). Nullopt unless the prime and
// generator are those of the group "ffdhe2048" and the value lies in 2 .. p-2, or when the agreement fails.
std::optional<TSessionKey> AgreeSessionKey(std::string_view peerValue, std::string_view prime,
                                           std::string_view generator);
// The same with the hub's side in `own`, a fresh object that makes its key pair only for a client whose
// group and value pass.
std::optional<TSessionKey> AgreeSessionKey(std::string_view peerValue, std::string_view prime,
                                           std::string_view generator, TOpenSSLDiffieHellman& own);

} // namespace tolvane
