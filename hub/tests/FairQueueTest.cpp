// The order in which clients' requests are taken: by turns among the clients with requests waiting, each turn
// weighted by what it cost.

#include "hub/FairQueue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// An item names itself and what it costs when it is taken.
struct TItem {
    std::string Name;
    uint64_t Cost = 1;
};

struct TStep {
    enum { push, pop, charge } Kind;
    std::string Client;
    TItem Item; // pushed; for a charge, its Cost is charged
};

TStep Push(const std::string& client, const std::string& name, uint64_t cost = 1) {
    return {TStep::push, client, {name, cost}};
}
TStep Pop() {
    return {TStep::pop, {}, {}};
}
TStep Charge(const std::string& client, uint64_t cost) {
    return {TStep::charge, client, {{}, cost}};
}
// Pushes `count` items of cost `cost` named client + 1, 2, ...
std::vector<TStep> Many(const std::string& client, int count, uint64_t cost = 1) {
    std::vector<TStep> steps;
    for (int i = 1; i <= count; ++i)
        steps.push_back(Push(client, client + std::to_string(i), cost));
    return steps;
}
std::vector<TStep> Pops(int count) {
    return std::vector<TStep>(static_cast<size_t>(count), Pop());
}
std::vector<TStep> Then(std::vector<TStep> steps, const std::vector<TStep>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// Runs the steps and then pops what is left: the names in the order taken.
std::string Served(const std::vector<TStep>& steps) {
    TFairQueue<TItem> queue;
    std::string served;
    const auto pop = [&] {
        std::optional<TItem> next = queue.Pop([](const TItem& item) { return item.Cost; });
        if (!next) return false;
        served += (served.empty() ? "" : " ") + next->Name;
        return true;
    };
    for (const TStep& step : steps) {
        switch (step.Kind) {
        case TStep::push:
            queue.Push(step.Client, step.Item);
            break;
        case TStep::pop:
            EXPECT_TRUE(pop());
            break;
        case TStep::charge:
            queue.Charge(step.Client, step.Item.Cost);
            break;
        }
    }
    while (pop()) {
    }
    EXPECT_EQ(queue.Size(), 0u);
    return served;
}

TEST(FairQueueTest, ClientsAreServedByTurnsWeightedByCost) {
    const struct {
        const char* Name;
        std::vector<TStep> Steps;
        std::string Served;
    } cases[] = {
        {"each client in turn, each in its own order",
         Then(Then(Many("a", 3), Many("b", 2)), {Push("c", "c1")}), "a1 b1 c1 a2 b2 a3"},
        {"a client whose requests cost three times as much is served a third as often",
         Then(Many("a", 3, 3), Many("b", 6)), "a1 b1 b2 b3 a2 b4 b5 b6 a3"},
        {"one request that comes behind many of another client waits for no more than one of theirs",
         Then(Then(Many("a", 10), Pops(3)), {Push("b", "b1")}), "a1 a2 a3 b1 a4 a5 a6 a7 a8 a9 a10"},
        {"many clients with many each: a newcomer waits at most a turn of each",
         Then(Then(Then(Many("a", 4), Many("b", 4)), Then(Many("c", 4), Pops(4))), {Push("d", "d1")}),
         "a1 b1 c1 a2 b2 c2 d1 a3 b3 c3 a4 b4 c4"},
        {"the time a request took counts after it ran",
         Then(Then(Then(Many("a", 3), Many("b", 3)), Pops(2)), {Charge("a", 2)}), "a1 b1 b2 b3 a2 a3"},
        {"a client idle while the others were served gets no credit for it",
         Then(Then(Then(Many("a", 8), {Push("b", "b1")}), Pops(6)), Many("c", 3)),
         "a1 b1 a2 a3 a4 a5 c1 a6 c2 a7 c3 a8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Served(c.Steps), c.Served) << c.Name;
}

// An item taken as it comes, while nothing waits, is charged as one pushed and popped at once: the clients
// that come after it stand where they would have stood.
TEST(FairQueueTest, AnItemTakenAtOnceIsChargedAsOnePushedAndPopped) {
    const std::vector<std::pair<std::string, uint64_t>> taken = {{"a", 5}, {"b", 1}, {"a", 3}, {"c", 10}};
    const auto served = [&](bool atOnce) {
        TFairQueue<TItem> queue;
        for (const auto& [client, cost] : taken) {
            if (atOnce) {
                EXPECT_TRUE(
                    queue.TakeAtOnce(client, {client, cost}, [](const TItem& item) { return item.Cost; }));
            } else {
                queue.Push(client, {client, cost});
                EXPECT_TRUE(queue.Pop([](const TItem& item) { return item.Cost; }));
            }
        }
        for (const std::string client : {"a", "b", "c"})
            for (int i = 1; i <= 3; ++i)
                queue.Push(client, {client + std::to_string(i), 2});
        // While items wait nothing is taken at once, and nothing changes.
        EXPECT_FALSE(queue.TakeAtOnce("b", {"b", 100}, [](const TItem& item) { return item.Cost; }));
        std::string order;
        while (std::optional<TItem> next = queue.Pop([](const TItem& item) { return item.Cost; }))
            order += (order.empty() ? "" : " ") + next->Name;
        return order;
    };
    EXPECT_EQ(served(false), "b1 b2 a1 b3 a2 a3 c1 c2 c3");
    EXPECT_EQ(served(true), served(false));
}

// Clients that come once and go leave nothing behind for good, and those with items stay.
TEST(FairQueueTest, ClientsThatCameAndWentAreForgotten) {
    TFairQueue<int> queue;
    queue.Push("steady", 0);
    for (int i = 0; i < 10000; ++i) {
        queue.Push("once " + std::to_string(i), i);
        queue.Push("steady", i);
        ASSERT_TRUE(queue.Pop([](int) { return 1; }));
        ASSERT_TRUE(queue.Pop([](int) { return 1; }));
    }
    EXPECT_EQ(queue.Size(), 1u);
    EXPECT_EQ(queue.Waiting("steady"), 1u);
    EXPECT_LT(queue.Clients(), 200u);
}

} // namespace
} // namespace tolvane
