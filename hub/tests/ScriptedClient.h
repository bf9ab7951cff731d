#pragma once
// A scripted client of the hub for tests and benchmarks: its own user key, the server key it trusts, the
// login, the key exchange and the encrypted line, built only on the shared protocol library. The line
// under it is any pair of functions, so the same script runs against the hub's exports and over TCP.

#include "base/Format.h"
#include "base/Strings.h"
#include "protocol/Base64.h"
#include "protocol/CommandItem.h"
#include "protocol/OpenSSLDiffieHellman.h"
#include "protocol/OpenSSLSignature.h"
#include "protocol/TransportCodec.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

// One connection as the script sees it: a line out, the next line in (nullopt when none comes).
struct TLineChannel {
    std::function<void(const std::string&)> Send;
    std::function<std::optional<std::string>()> Receive;
};

class TScriptedClient {
public:
    TScriptedClient() { userKey_.GenerateKey(); }
    TScriptedClient(const TScriptedClient&) = delete;
    TScriptedClient& operator=(const TScriptedClient&) = delete;

    std::string PublicKeyPEM() const { return userKey_.GetPublicKeyPEM(); }
    // The server key this client trusts (PEM or DER); empty until it learnt one.
    const std::string& ServerKey() const { return serverKey_; }
    void TrustServerKey(const std::string& key) { serverKey_ = key; }
    const std::string& Error() const { return error_; }
    bool IsEncrypting() const { return codec_.IsActive(); }

    // ---- lines and the answers to them -------------------------------------------------------------

    std::string AuthQueryLine(const std::string& user = "tester") const {
        return Format("?AUTH PUBKEY %0:s USER %1:s;",
                      {TCommandItem::QuoteToken(PublicKeyPEM()), TCommandItem::QuoteToken(user)});
    }

    // The reply to ?AUTH: its server key becomes the trusted one when none is trusted yet, and the
    // challenge's signature must verify with the trusted key. The AUTH line with the signed challenge, or
    // nullopt.
    std::optional<std::string> AnswerAuthReply(const std::string& reply) {
        const std::vector<std::string> params = Params(reply, "AUTH");
        std::string key, challenge, signature;
        for (size_t i = 0; i < params.size(); ++i) {
            if (params[i] == "PUBKEY" && i + 1 < params.size()) key = params[++i];
            if (params[i] == "AUTHKEY" && i + 1 < params.size()) {
                challenge = params[++i];
                if (i + 1 < params.size()) signature = params[++i];
            }
        }
        if (serverKey_.empty()) serverKey_ = key;
        if (challenge.empty()) return Fail("no challenge in " + reply);
        if (!Verify(challenge, signature)) return Fail("the challenge's signature does not verify");
        return Format("AUTH %0:s;", {TCommandItem::QuoteToken(userKey_.Sign(challenge))});
    }

    // The reply to ?PUBKEY: the server key, as DER, becomes the trusted one.
    bool AcceptPubKeyReply(const std::string& reply) {
        const std::vector<std::string> params = Params(reply, "PUBKEY");
        std::optional<std::string> der = params.empty() ? std::nullopt : DecodeBase64(params[0]);
        if (!der || der->empty()) return Refuse("no server key in " + reply);
        serverKey_ = *der;
        return true;
    }

    std::string EncryptLine() {
        if (!dh_) {
            dh_ = std::make_unique<TOpenSSLDiffieHellman>();
            dh_->GenerateParameters();
        }
        return Format("ENCRYPT DHE_ECDSA_WITH_AES_256_CBC_SHA256 %0:s %1:s %2:s;",
                      {dh_->GetPublicKey(), dh_->GetPrime(), dh_->GetGenerator()});
    }

    // The reply to ENCRYPT: the server's value must carry the trusted key's signature; then the line is
    // keyed.
    bool AcceptEncryptReply(const std::string& reply) {
        const std::vector<std::string> params = Params(reply, "ENCRYPT");
        if (params.size() < 2 || !dh_) return Refuse("no key exchange in " + reply);
        if (!Verify(params[0], params[1])) return Refuse("the server's value is not signed by its key");
        if (!dh_->SetPeerPublicKey(params[0]) || !dh_->ComputeSharedSecret())
            return Refuse("no shared secret");
        codec_.SetKey(DeriveTransportKeyText(dh_->GetSharedSecret()));
        return true;
    }

    // The raw AES key of the line, for lines built by hand with a chosen counter; empty before the exchange.
    std::string TransportKey() const {
        return codec_.IsActive() && dh_ ? DeriveTransportKey(dh_->GetSharedSecret()) : std::string();
    }

    // A line as it goes on the wire, and a received line as text: encrypted once the key is agreed.
    std::string Seal(const std::string& text) { return codec_.IsActive() ? codec_.Encrypt(text) : text; }
    std::string Open(const std::string& line) { return codec_.IsActive() ? codec_.Decrypt(line) : line; }

    // ---- whole conversations -----------------------------------------------------------------------

    // Sends a text (sealed) and gives back the opened answer; nullopt when none comes.
    std::optional<std::string> Ask(TLineChannel& line, const std::string& text) {
        line.Send(Seal(text));
        std::optional<std::string> answer = line.Receive();
        if (!answer) return Fail("no answer to " + text);
        return Open(*answer);
    }

    // The order this project's client uses: the server key by ?PUBKEY (or the one already trusted), the
    // key exchange checked against it, then the login over the encrypted line. `approve` runs after the
    // first ?AUTH, when the hub has recorded the key as pending, and the login asks again.
    bool EncryptThenLogin(TLineChannel& line, const std::function<void(const std::string& pem)>& approve) {
        if (serverKey_.empty()) {
            const std::optional<std::string> pubKey = Ask(line, "?PUBKEY;");
            if (!pubKey || !AcceptPubKeyReply(*pubKey)) return false;
        }
        const std::optional<std::string> exchange = Ask(line, EncryptLine());
        if (!exchange || !AcceptEncryptReply(*exchange)) return false;
        return Login(line, approve);
    }

    // ?AUTH, the approval, ?AUTH again and AUTH; over whatever the line is now.
    bool Login(TLineChannel& line, const std::function<void(const std::string& pem)>& approve) {
        if (!Ask(line, AuthQueryLine())) return false;
        if (approve) approve(PublicKeyPEM());
        const std::optional<std::string> query = Ask(line, AuthQueryLine());
        if (!query) return false;
        const std::optional<std::string> auth = AnswerAuthReply(*query);
        if (!auth) return false;
        const std::optional<std::string> result = Ask(line, *auth);
        if (!result || *result != "AUTH OK;") return Refuse("login refused: " + result.value_or(""));
        return true;
    }

private:
    // The parameters of a reply's first command when its keyword is `keyword`.
    static std::vector<std::string> Params(const std::string& reply, const std::string& keyword) {
        TCommandItem item;
        item.SetText(reply);
        item.Parse();
        std::vector<std::string> params;
        if (!item.FirstCommand() || item.GetCommand() != keyword) return params;
        if (item.FirstParam(false)) {
            do
                params.push_back(item.GetString());
            while (item.NextParam());
        }
        return params;
    }

    bool Verify(const std::string& text, const std::string& signature) const {
        TOpenSSLSignature key;
        return !serverKey_.empty() && key.LoadPublicKey(serverKey_) && key.Verify(text, signature);
    }

    std::optional<std::string> Fail(const std::string& why) {
        error_ = why;
        return std::nullopt;
    }
    bool Refuse(const std::string& why) {
        error_ = why;
        return false;
    }

    TOpenSSLSignature userKey_;
    std::unique_ptr<TOpenSSLDiffieHellman> dh_;
    TTransportCodec codec_;
    std::string serverKey_;
    std::string error_;
};

} // namespace tolvane::testing
