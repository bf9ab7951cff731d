#include "hub/ClientChannel.h"
#include "hub/Limits.h"

#include "protocol/ReplayWindow.h"
#include "protocol/TransportCodec.h"

#include <gtest/gtest.h>

#include <memory>

namespace tolvane {
namespace {

const std::string kKey(32, '\x5A');

uint32_t CounterOf(const std::string& line) {
    const std::optional<TTransportPlain> plain = DecodeTransportLine(kKey, line);
    EXPECT_TRUE(plain.has_value()) << line;
    return plain ? plain->Counter : 0;
}

class ClientChannelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(channel_.SetKey(kKey)); }

    // The counter of the next line the hub sends.
    uint32_t NextSentCounter() {
        std::string text = "NOP;";
        EXPECT_TRUE(channel_.Encrypt(text));
        return CounterOf(text);
    }

    TClientChannel channel_;
};

TEST_F(ClientChannelTest, TheFirstLineSentCarriesOne) {
    EXPECT_EQ(NextSentCounter(), 1u);
    EXPECT_EQ(NextSentCounter(), 2u);
}

TEST_F(ClientChannelTest, TheNextCounterFollowsTheHighestSeen) {
    struct Case {
        uint32_t Stored;
        std::vector<uint32_t> Received;
        uint32_t Next;
    };
    const Case cases[] = {
        {0, {7}, 8},           // a reply to the client's line 7
        {3, {10}, 11},         // the client ran ahead
        {3, {10, 2}, 11},      // a late line does not lower it
        {12, {10}, 13},        // the hub ran ahead
        {0xFFFFFFFFu, {}, 0},  // all bits set wraps to 0
        {0xFFFFFFFFu, {5}, 0}, // compared unsigned: 5 is below the stored value
    };
    for (const Case& c : cases) {
        TClientChannel channel;
        ASSERT_TRUE(channel.SetKey(kKey));
        channel.SetCounter(c.Stored);
        for (uint32_t counter : c.Received)
            EXPECT_EQ(channel.Decrypt(EncodeTransportLine(kKey, counter, "?CLIENTID;")), "?CLIENTID;");
        std::string text = "NOP;";
        ASSERT_TRUE(channel.Encrypt(text));
        EXPECT_EQ(CounterOf(text), c.Next) << "stored " << c.Stored;
    }
}

TEST_F(ClientChannelTest, AReplayedOrUnreadableLineIsRefused) {
    const std::string line = EncodeTransportLine(kKey, 4, "?CLIENTID;");
    EXPECT_EQ(channel_.Decrypt(line), "?CLIENTID;");
    EXPECT_EQ(channel_.Decrypt(line), std::nullopt) << "the same line again";
    EXPECT_EQ(channel_.Decrypt("?CLIENTID;"), std::nullopt) << "clear text";
    EXPECT_EQ(channel_.Decrypt(EncodeTransportLine(std::string(32, 'x'), 5, "?CLIENTID;")), std::nullopt)
        << "another key";
    EXPECT_EQ(channel_.Decrypt(""), std::nullopt);
    EXPECT_EQ(channel_.Decrypt(EncodeTransportLine(kKey, 5 + TReplayWindow::kMaxAhead, "?CLIENTID;")),
              std::nullopt)
        << "a counter beyond the lines that can be on their way";
    EXPECT_EQ(channel_.GetCounter(), 4u) << "refused lines change nothing";
}

// Each kind lets through only a delivery newer than the newest it let through before, from the second one
// of the kind on too; kinds are told apart.
TEST(ClientChannelNewestTest, OnlyADeliveryNewerThanTheNewestLetThroughPasses) {
    struct TStep {
        const char* Kind;
        int64_t Ticket;
        bool Passes;
    };
    const TStep steps[] = {
        {"rules 1", 5, true},  {"rules 1", 7, true},   {"rules 1", 6, false},
        {"rules 1", 7, false}, {"rules 1", 9, true},   {"rules 1", 8, false},
        {"player 2", 6, true}, {"player 2", 4, false}, {"rules 1", 10, true},
    };
    TClientChannel channel;
    for (const TStep& step : steps)
        EXPECT_EQ(channel.TakeNewest(step.Kind, step.Ticket), step.Passes) << step.Kind << " " << step.Ticket;
}

// The text of each kind's newest delivery is kept; past kMaxKeptStateBytesPerClient together the texts of
// the oldest tickets go, while their tickets still refuse older deliveries.
TEST(ClientChannelNewestTest, TheNewestTextsAreKeptWithinTheCap) {
    const auto text = [](size_t bytes) { return std::make_shared<const std::string>(bytes, 'x'); };
    TClientChannel channel;
    const auto kept = [&channel](const char* kind) {
        const std::shared_ptr<const std::string> state = channel.KeptNewest(kind);
        return state ? state->size() : 0;
    };
    const size_t half = kMaxKeptStateBytesPerClient / 2;
    ASSERT_TRUE(channel.TakeNewest("rules 1", 5, text(half)));
    ASSERT_TRUE(channel.TakeNewest("player 2", 3, text(kMaxKeptStateBytesPerClient - half)));
    EXPECT_EQ(kept("rules 1"), half) << "at the cap";
    EXPECT_EQ(kept("player 2"), kMaxKeptStateBytesPerClient - half) << "at the cap";
    // One byte past the cap: the oldest ticket's text goes.
    ASSERT_TRUE(channel.TakeNewest("session 1", 7, text(1)));
    EXPECT_EQ(kept("player 2"), 0u);
    EXPECT_EQ(kept("rules 1"), half);
    EXPECT_EQ(kept("session 1"), 1u);
    EXPECT_FALSE(channel.TakeNewest("player 2", 2, text(1))) << "its ticket stays";
    EXPECT_FALSE(channel.TakeNewest("rules 1", 4, text(1)));
    // A newer one of a kind replaces its text.
    ASSERT_TRUE(channel.TakeNewest("rules 1", 9, text(half + 1)));
    EXPECT_EQ(kept("rules 1"), half + 1);
    EXPECT_EQ(kept("session 1"), 1u);
    EXPECT_EQ(kept("none"), 0u);
}

// A kind forgotten past kMaxNewestDeliveriesPerClient takes its text's bytes with it: kinds that come and go
// all the while (a client following one session after another) keep each newest text, for every round.
TEST(ClientChannelNewestTest, AForgottenKindGivesBackItsTextsBytes) {
    TClientChannel channel;
    // The kinds remembered together hold the whole cap, so that every byte left counted shows.
    const size_t bytes = kMaxKeptStateBytesPerClient / kMaxNewestDeliveriesPerClient;
    const auto kind = [](size_t i) { return "player " + std::to_string(i); };
    const size_t kinds = 5 * kMaxNewestDeliveriesPerClient;
    for (size_t i = 0; i < kinds; ++i) {
        ASSERT_TRUE(channel.TakeNewest(kind(i), static_cast<int64_t>(i) + 1,
                                       std::make_shared<const std::string>(bytes, 'x')));
        ASSERT_NE(channel.KeptNewest(kind(i)), nullptr) << i;
    }
    for (size_t i = kinds - kMaxNewestDeliveriesPerClient; i < kinds; ++i)
        EXPECT_NE(channel.KeptNewest(kind(i)), nullptr) << "the kinds remembered keep their texts: " << i;
    EXPECT_EQ(channel.KeptNewest(kind(kinds - kMaxNewestDeliveriesPerClient - 1)), nullptr) << "forgotten";
}

TEST(ClientChannelKeyTest, TheKeyIsSetOnceAndOnlyWithItsSize) {
    TClientChannel channel;
    std::string text = "NOP;";
    EXPECT_FALSE(channel.Encrypt(text));
    EXPECT_EQ(text, "NOP;");
    EXPECT_EQ(channel.Decrypt(EncodeTransportLine(kKey, 1, "x")), std::nullopt);
    EXPECT_FALSE(channel.SetKey(std::string(16, 'k')));
    EXPECT_FALSE(channel.HasKey());
    EXPECT_TRUE(channel.SetKey(kKey));
    EXPECT_FALSE(channel.SetKey(std::string(32, 'y')));
    text = "NOP;";
    ASSERT_TRUE(channel.Encrypt(text));
    EXPECT_TRUE(DecodeTransportLine(kKey, text).has_value()) << "the first key stays";
    std::string empty;
    EXPECT_FALSE(channel.Encrypt(empty));
    EXPECT_EQ(channel.GetCounter(), 1u);
}

TEST(ClientChannelKeyTest, AConnectionMayAddEightPendingUsers) {
    TClientChannel channel;
    for (int i = 0; i < kMaxPendingUsersPerConnection; ++i)
        ASSERT_TRUE(channel.TakePendingAllowance()) << i;
    EXPECT_FALSE(channel.TakePendingAllowance());
    channel.ReturnPendingAllowance();
    EXPECT_TRUE(channel.TakePendingAllowance()) << "a reservation that added nothing is handed back";
}

} // namespace
} // namespace tolvane
