#pragma once
// The share of the workers each client gets: requests wait in their client's own line, and the next one
// taken is the oldest of the client that has been charged the least since it began to wait. A client is
// charged what its requests cost (the hub charges their bytes when one is taken and the time it took once
// it has run), so a client with many requests waiting gets its turn among the others, each turn weighted by
// its cost, and a client that comes with one request is served after at most a turn of each other client.
// Not thread-safe: the owner locks around it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace tolvane {

template <class T>
class TFairQueue {
public:
    using TCost = uint64_t;

    // At the back of the client's line. A client that had nothing waiting begins where the others stand now:
    // the time it was idle is no credit.
    void Push(const std::string& client, T item) {
        auto found = clients_.find(client);
        if (found == clients_.end()) found = clients_.emplace(client, TClient{}).first;
        TClient& entry = found->second;
        if (entry.Items.empty()) {
            if (entry.Charged < now_) entry.Charged = now_;
            entry.Turn = ++turns_;
            order_.emplace(entry.Charged, entry.Turn, &entry);
        }
        entry.Items.push_back(std::move(item));
        ++size_;
    }

    // The next item, its client charged costOf(item) for it; none when nothing waits.
    template <class F>
    std::optional<T> Pop(F&& costOf) {
        if (order_.empty()) return std::nullopt;
        // The client's place in the order moves by its node: taken under the owner's lock, a pop allocates
        // nothing.
        auto place = order_.extract(order_.begin());
        TClient& entry = *std::get<2>(place.value());
        now_ = entry.Charged;
        std::optional<T> next{std::move(entry.Items.front())};
        entry.Items.pop_front();
        --size_;
        entry.Charged += costOf(std::as_const(*next));
        if (!entry.Items.empty()) {
            entry.Turn = ++turns_;
            place.value() = {entry.Charged, entry.Turn, &entry};
            order_.insert(std::move(place));
        }
        Prune();
        return next;
    }

    // An item of the client taken as it comes, when nothing waits: the client is charged costOf(item), as a
    // Push and a Pop of it would charge it. False, and nothing changes, while items wait.
    template <class F>
    bool TakeAtOnce(const std::string& client, const T& item, F&& costOf) {
        if (size_ != 0) return false;
        auto found = clients_.find(client);
        if (found == clients_.end()) found = clients_.emplace(client, TClient{}).first;
        TClient& entry = found->second;
        if (entry.Charged < now_) entry.Charged = now_;
        entry.Turn = ++turns_;
        now_ = entry.Charged;
        entry.Charged += costOf(item);
        Prune();
        return true;
    }

    // What an item of the client cost beyond what it was charged when it was taken.
    void Charge(const std::string& client, TCost cost) {
        if (cost == 0) return;
        auto found = clients_.find(client);
        if (found == clients_.end()) {
            // Forgotten while idle: it stood no further than the others.
            found = clients_.emplace(client, TClient{now_, 0, {}}).first;
        }
        TClient& entry = found->second;
        if (entry.Items.empty()) {
            entry.Charged += cost;
            return;
        }
        auto place = order_.extract({entry.Charged, entry.Turn, &entry});
        entry.Charged += cost;
        std::get<0>(place.value()) = entry.Charged;
        order_.insert(std::move(place));
    }

    size_t Size() const { return size_; }
    size_t Waiting(std::string_view client) const {
        const auto found = clients_.find(client);
        return found == clients_.end() ? 0 : found->second.Items.size();
    }
    // Clients remembered, with items or with charges the others have not yet caught up with.
    size_t Clients() const { return clients_.size(); }

    // Every item goes; the charges stay.
    void Clear() {
        for (auto& [name, entry] : clients_)
            entry.Items.clear();
        order_.clear();
        size_ = 0;
    }

private:
    struct TClient {
        TCost Charged = 0;
        uint64_t Turn = 0; // when it joined the order last: the earlier goes first among equals
        std::deque<T> Items;
    };

    // Idle clients that the others have caught up with would begin at now_ anyway: forgotten now and then, so
    // that clients that come and go leave nothing behind. The next look comes once the clients remembered
    // have doubled, so that the looks cost a constant share of the pops.
    void Prune() {
        if (clients_.size() <= pruneAt_) return;
        for (auto it = clients_.begin(); it != clients_.end();)
            it = it->second.Items.empty() && it->second.Charged <= now_ ? clients_.erase(it) : std::next(it);
        pruneAt_ = 2 * clients_.size() + kKeptIdle;
    }

    static constexpr size_t kKeptIdle = 64;
    size_t pruneAt_ = kKeptIdle;
    std::map<std::string, TClient, std::less<>> clients_;
    // The clients with items, by what they were charged, then by when they joined.
    // The client's record, which stays where it is in clients_ while it has items.
    std::set<std::tuple<TCost, uint64_t, TClient*>> order_;
    TCost now_ = 0; // what the client served last had been charged before it
    uint64_t turns_ = 0;
    size_t size_ = 0;
};

} // namespace tolvane
