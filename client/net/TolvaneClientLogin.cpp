// Login to a command server: the server's key (pinned per host and port on first use), the key exchange
// that this key signs, and only then, over the encrypted line, the login and the game processor.

#include "base/Format.h"
#include "client/net/TolvaneClient.h"
#include "protocol/Base64.h"
#include "protocol/OpenSSLSignature.h"
#include "settings/AppSettings.h"

#include <optional>

namespace tolvane {

namespace {

constexpr const char* kKeyExchangeLine = "ENCRYPT DHE_ECDSA_WITH_AES_256_CBC_SHA256 %0:s %1:s %2:s;";
constexpr const char* kUnreadableClientKey =
    "Connection to server %0:s failed: The stored client key cannot be read.";

std::string Replace(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The public key in one canonical PEM form, so that two encodings of one key compare equal; empty when
// the text is no key.
std::string CanonicalPublicKey(std::string_view text) {
    TOpenSSLSignature key;
    return key.LoadPublicKey(text) ? key.GetPublicKeyPEM() : std::string();
}

// Added to the refusal when this client sent its login name: the operator has the request under it.
constexpr const char* kRefusedWithName =
    "\r\n\r\nThe request for approval has reached the server's operator with the login name \"%0:s\": tell "
    "the operator that name.";

} // namespace

std::string TTolvaneClient::ClientPublicKey() {
    if (!commandClient_) return std::string();
    std::lock_guard lock(ModelLock());
    std::string key = commandClient_->GetPublicKey();
    if (!key.empty() || !commandClient_->IsCryptoAvailable()) return key;
    // An empty answer makes the caller report an identity it cannot read; nothing is written then.
    TAppSettings settings;
    const auto readStored = [&]() -> std::optional<std::string> {
        try {
            return settings.ReadStringDefault("ClientKey", "");
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const std::optional<std::string> stored = readStored();
    if (!stored) return std::string();
    if (!stored->empty()) {
        // A stored identity that cannot be read is the user's to repair; a new key would lose it for good.
        commandClient_->SetPrivateKey(Replace(Replace(*stored, "\\n", "\n"), "\\r", "\r"));
        return commandClient_->GetPublicKey();
    }
    TOpenSSLSignature fresh;
    if (!fresh.GenerateKey()) return std::string();
    const std::string pem = fresh.GetPrivateKeyPEM();
    const std::string escaped = Replace(Replace(pem, "\n", "\\n"), "\r", "\\r");
    settings.WriteString("ClientKey", escaped);
    // A key that did not reach the settings (a settings file that cannot be read is not replaced) would
    // be a new identity on every run, each a new user to the server.
    if (readStored() != escaped) return std::string();
    commandClient_->SetPrivateKey(pem);
    return commandClient_->GetPublicKey();
}

void TTolvaneClient::ShowError(const std::string& text) {
    if (OnErrorDialog) OnErrorDialog("Error", text);
}

// A failed login drops the line at once rather than saying CLOSE and waiting: the peer has not
// proved itself, so nothing more is sent to it or taken from it.
void TTolvaneClient::FailLogin(const std::string& text) {
    loginFailed_ = true;
    loginUnderWay_ = false; // said here
    offeredServerKey_.clear();
    Log(text);
    if (commandClient_) commandClient_->SetActive(false);
    ShowError(text);
}

void TTolvaneClient::SelectProcessorSafely() {
    if (GetPort() != 0 && !(commandClient_ && commandClient_->IsEncrypted())) {
        FailLogin(Format(kAuthenticationError, {GetHost()}));
        return;
    }
    UseGameProcessor();
}

// PUBKEY key: Base64 of the server's public key (DER), the answer to the first line of a connection.
void TTolvaneClient::HandlePubKey(TCommandItem& item) {
    if (!commandClient_ || GetPort() == 0 || commandClient_->IsEncrypted() || !offeredServerKey_.empty())
        return;
    const std::optional<std::string> der = DecodeBase64(item.GetString());
    const std::string offered = der && !der->empty() ? CanonicalPublicKey(*der) : std::string();
    if (offered.empty()) {
        FailLogin(Format(kAuthenticationError, {GetHost()}));
        return;
    }
    const std::string pinned = GetServerKey();
    if (!pinned.empty() && CanonicalPublicKey(pinned) != offered) {
        FailLogin(kVerificationFailed);
        return;
    }
    std::string value;
    std::string prime;
    std::string generator;
    if (!commandClient_->CreateKeyExchange(value, prime, generator)) {
        FailLogin(Format(kAuthenticationError, {GetHost()}));
        return;
    }
    offeredServerKey_ = offered;
    commandClient_->Send(Format(kKeyExchangeLine, {value, prime, generator}));
}

// ENCRYPT value signature: the server's half of the key exchange, signed with the key it offered.
void TTolvaneClient::HandleEncrypt(TCommandItem& item) {
    if (!commandClient_ || GetPort() == 0 || commandClient_->IsEncrypted()) return;
    if (offeredServerKey_.empty()) {
        FailLogin(Format(kAuthenticationError, {GetHost()}));
        return;
    }
    const std::string value = item.GetString();
    const std::string signature = item.PeekNextString();
    if (value.empty() || !commandClient_->VerifySignature(value, signature, offeredServerKey_)) {
        FailLogin(kVerificationFailed);
        return;
    }
    if (!commandClient_->SetPeerKey(value)) {
        FailLogin(Format(kAuthenticationError, {GetHost()}));
        return;
    }
    // The exchange proved the key: from now on it is the one trusted for this host and port.
    SetServerKey(offeredServerKey_);
    RememberCurrentServer();
    const std::string key = ClientPublicKey();
    // Without the library there is no key to offer, and a server that needs no login still lets the
    // client in; it is asked with an empty key.
    if (key.empty() && commandClient_->IsCryptoAvailable()) {
        FailLogin(Format(kUnreadableClientKey, {GetHost()}));
        return;
    }
    commandClient_->Send(Format("?AUTH PUBKEY %0:s USER %1:s;",
                                {TCommandItem::QuoteToken(key), TCommandItem::QuoteToken(GetLogin())}));
}

// AUTH [ENABLED b] [PUBKEY pem] [AUTHKEY challenge signature] | OK | ERROR message
void TTolvaneClient::HandleAuth(TCommandItem& item) {
    if (!commandClient_) return;
    if (GetPort() != 0 && !commandClient_->IsEncrypted()) {
        FailLogin(Format(kAuthenticationError, {GetHost()}));
        return;
    }
    std::string answer;
    bool proceed = false;
    for (; !item.IsEndOfParams(); item.NextParam()) {
        const std::string word = UpperCase(item.GetString());
        if (word == "OK") {
            // Accepted: an answer still pending is not needed any more.
            SelectProcessorSafely();
            return;
        } else if (word == "ERROR") {
            loginUnderWay_ = false; // the refusal says why; the server may end the connection
            ShowError(Format(kLoginRefused, {GetHost()}) + (GetLogin().empty()
                                                                ? std::string(kLoginRefusedWithoutName)
                                                                : Format(kRefusedWithName, {GetLogin()})));
            return;
        } else if (word == "ENABLED") {
            item.NextParam();
            if (!item.IsBoolean()) {
                FailLogin(Format("Connection to server %0:s closed: invalid login answer.", {GetHost()}));
                return;
            }
            if (!item.GetBoolean()) proceed = true;
        } else if (word == "PUBKEY") {
            item.NextParam();
            // The key was pinned by the key exchange; a login answer never replaces it.
            if (CanonicalPublicKey(item.GetString()) != CanonicalPublicKey(GetServerKey())) {
                FailLogin(kVerificationFailed);
                return;
            }
        } else if (word == "AUTHKEY") {
            if (!commandClient_->IsCryptoAvailable()) {
                FailLogin(Format(kCryptoMissing, {GetHost()}));
                return;
            }
            item.NextParam();
            const std::string challenge = item.GetString();
            item.NextParam();
            if (!commandClient_->VerifySignature(challenge, item.GetString(), GetServerKey())) {
                FailLogin(kVerificationFailed);
                return;
            }
            commandClient_->SetAuthChallenge(challenge);
            answer = Format("AUTH \"%0:s\";", {QuoteInside(commandClient_->SignAuthChallenge())});
        }
    }
    if (!answer.empty())
        commandClient_->Send(answer);
    else if (proceed)
        SelectProcessorSafely();
}

} // namespace tolvane
