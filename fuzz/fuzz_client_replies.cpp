// Fuzz target: lines from a server as the client applies them to its cache. Each input line is one reply
// text; whatever it holds, the client logs or ignores what it cannot use and stays whole.

#include "base/EventQueue.h"
#include "client/net/TolvaneClient.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using namespace tolvane;

// Sends nothing and never connects: the replies are all there is.
class TSilentCommandClient : public TCommandClient {
public:
    using TCommandClient::TCommandClient;

    void Send(const std::string&) override {}
    void Connect() override {}
    void Disconnect() override { state_ = kDisconnected; }
    bool StopThread() override {
        state_ = kDisconnected;
        return true;
    }
    void SetActive(bool value) override { state_ = value ? kConnected : kDisconnected; }
    int32_t GetState() const override { return state_; }
    bool IsConnected() const override { return state_ == kConnected; }

private:
    int32_t state_ = kConnected;
};

class TFuzzClient : public TTolvaneClient {
public:
    using TTolvaneClient::TTolvaneClient;

protected:
    std::unique_ptr<TCommandClient> CreateCommandClient(TEventQueue& queue) override {
        return std::make_unique<TSilentCommandClient>(queue);
    }
};

constexpr const char* kMap = "Patch";

// Tiles (q, r) with ids 100 * (r + 1) + q + 1 on a 5 x 5 patch, a land map on them, and session 1 with
// players 1 and 2 on it, so that replies about tiles, tracks and players reach real objects.
void Prepare(TTolvaneClient& client) {
    for (int r = 0; r <= 4; ++r)
        for (int q = 0; q <= 4; ++q) {
            TTolvaneData::TMapTile tile =
                TTolvaneData::TMapTile::Create(static_cast<TTileID>(100 * (r + 1) + q + 1));
            tile.PosX = q + 0.5 * r;
            tile.PosY = -std::sqrt(3.0) / 2.0 * r;
            tile.Coordinate = std::to_string(q) + "," + std::to_string(r);
            client.AddTile(tile);
        }
    client.LinkTiles();
    client.SetMapExists(kMap, true);
    client.DoSetSessionExists(1, true);
    client.DoSetSessionMap(1, kMap);
    client.DoSetPlayerExists(1, 1, true);
    client.DoSetPlayerExists(1, 2, true);
    client.DoSetActiveSessionID(1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The client keeps known servers and keys in its settings: never the user's own.
    static char folder[] = "/tmp/tolvane_fuzz_client_XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    setenv("XDG_CONFIG_HOME", folder, 1);
    setenv("XDG_CONFIG_DIRS", folder, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TEventQueue queue;
    TFuzzClient client(queue);
    client.RegisterReplyHandlers();
    client.OnToastMessage = [](uint8_t, const std::string&) {};
    client.OnLog = [](const std::string&) {};
    client.OnErrorDialog = [](const std::string&, const std::string&) {};
    Prepare(client);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        client.ReceiveText(std::string(text.substr(0, end)));
        queue.ProcessEvents();
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return 0;
}
