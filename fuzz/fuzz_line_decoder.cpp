// Fuzz target: the transport line decoder at both ends, Base64, and the codec's round trip.

#include "protocol/Base64.h"
#include "protocol/TransportCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

const std::string kKey(32, '\x5A');

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    uint32_t counter = 7;
    const std::string plain = tolvane::DecryptHubText(kKey, input, counter);
    Require(counter >= 7);
    if (plain.empty() && counter != 7) {
        // Only a line that decrypted may move the counter.
        Require(tolvane::DecodeTransportLine(kKey, input).has_value());
    }

    static tolvane::TTransportCodec codec;
    if (!codec.IsActive()) codec.SetKey(std::string(64, 'a'));
    (void)codec.Decrypt(input);

    if (std::optional<std::string> decoded = tolvane::DecodeBase64(input)) {
        const std::string encoded = tolvane::EncodeBase64(*decoded);
        Require(tolvane::DecodeBase64(encoded) == decoded);
    }

    // Any text survives the hub's encryption and the client's decryption.
    if (!input.empty()) {
        std::string line(input);
        uint32_t hubCounter = 0;
        Require(tolvane::EncryptHubText(kKey, hubCounter, line));
        uint32_t clientCounter = 0;
        Require(tolvane::DecryptHubText(kKey, line, clientCounter) == input);
        Require(clientCounter == 1);
    }
    return 0;
}
