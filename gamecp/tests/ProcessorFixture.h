#pragma once
// Shared by the processor tests: a game processor over a server on the small test map, and requests run
// through it as the hub hands them over.

#include "ServerFixture.h"

#include "base/DateTime.h"
#include "base/Error.h"
#include "base/Random.h"
#include "gamecp/TolvaneCP.h"
#include "protocol/ProcessorInterface.h"

#include <functional>
#include <memory>
#include <random>
#include <string>

namespace tolvane::testing {

// The same game every run.
class TSeededRandom : public TRandomSource {
public:
    explicit TSeededRandom(uint32_t seed) : engine_(seed) {}
    uint32_t Random(uint32_t range) override {
        return std::uniform_int_distribution<uint32_t>(0, range - 1)(engine_);
    }
    double RandomFloat() override { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }

private:
    std::mt19937 engine_;
};

inline constexpr const char* kProcessorName = "TolvaneCP";

// A request of the client as the hub forwards it to the game processor.
inline std::unique_ptr<TTolvaneCommand> NewRequest(const std::string& text, TClientID clientID = 5,
                                                   uint32_t flags = 0) {
    auto item = std::make_unique<TTolvaneCommand>();
    item->SetText(text);
    item->Parse();
    item->SetClientID(clientID);
    item->SetFlags(flags);
    item->SetCommandProcessor(kProcessorName, true);
    item->SetActiveCP(kProcessorName);
    return item;
}

// Every response of the item in its written form.
inline std::string ReplyText(const TCommandItem& item) {
    std::string text;
    for (int32_t r = 0; r < item.GetResponseCount(); ++r)
        text += item.GetResponseText(r);
    return text;
}

// The game processor with a few commands of the tests' own.
class TTestCP : public TTolvaneCP {
public:
    using TTolvaneCP::RegisterGameCommand;
    using TTolvaneCP::TTolvaneCP;

    // A builder that shows for which client it ran.
    void ClientBuilder(TTolvaneCommand& item) {
        item.AddResponseToken("FOR", false);
        item.AddResponseInt(item.GetClientID());
    }
    // A builder that fails once it has begun to write.
    void FailingBuilder(TTolvaneCommand& item) {
        ClientBuilder(item);
        throw Error("Builder failed.");
    }
    static TBuilder Builder(void (TTestCP::*method)(TTolvaneCommand&)) {
        return static_cast<TBuilder>(method);
    }

    // A command handler written on the spot.
    void Register(std::string_view keyword, std::function<void(TTolvaneCommand&)> handler) {
        RegisterCommand(keyword,
                        [handler](TCommandItem& item) { handler(dynamic_cast<TTolvaneCommand&>(item)); });
    }
};

// The request as the hub has it run: opened under a number, run, read back and closed. As after every
// request, the sessions it named go to the game file.
inline std::unique_ptr<TTolvaneCommand> ProcessAsTheHub(TTestCP& processor, const TTolvaneCommand& item,
                                                        uint32_t request = 1) {
    EXPECT_TRUE(processor.OpenRequest(request));
    processor.SetRequestText(request, item.SaveToJson());
    processor.ProcessRequest(request);
    auto answer = std::make_unique<TTolvaneCommand>();
    answer->LoadFromJson(processor.GetRequestText(request));
    processor.CloseRequest(request);
    return answer;
}

class ProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteTestMap(folder_.File("map.db"), ExtraMapSql());
        server_ = new TTestServer(DefaultMapFile(), nullptr, [this] { return now_; });
        processor_ = std::make_unique<TTestCP>(std::unique_ptr<TTolvaneServer>(server_));
        server_->Initialize(folder_.Path());
    }

    // Rows added to the test map.
    virtual std::string ExtraMapSql() const { return {}; }

    // Runs the request; its result code goes to lastCode_, its flags to lastFlags_. A request made at a
    // given time when createdAt is not 0.
    std::string Run(const std::string& text, TClientID clientID = 5, uint32_t flags = 0,
                    TDateTime createdAt = 0) {
        std::unique_ptr<TTolvaneCommand> item = NewRequest(text, clientID, flags);
        if (createdAt != 0) item->CreatedAt = createdAt;
        lastCode_ = processor_->ProcessItem(*item, true);
        lastFlags_ = item->GetFlags();
        return ReplyText(*item);
    }

    TTempFolder folder_;
    TDateTime now_ = EncodeDateTime(2026, 3, 9, 12, 0, 0);
    TTestServer* server_ = nullptr; // owned by the processor
    std::unique_ptr<TTestCP> processor_;
    int32_t lastCode_ = 0;
    uint32_t lastFlags_ = 0;
};

} // namespace tolvane::testing
