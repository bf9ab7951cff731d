#include "HubHost.h"
#include "ScriptedClient.h"
#include "hub/HubCP.h"
#include "hub/Limits.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace tolvane::testing {
namespace {

using Texts = std::vector<std::string>;

class HubRequestTest : public HubTest {};

TEST_F(HubRequestTest, TaggedHubCommandsAreAnsweredOneByOne) {
    Connect(7);
    EXPECT_EQ(Ask(7, "TAG 5;?CLIENTID;?VERSION", 2),
              (Texts{"TAG 5;CLIENTID 7;", "TAG 5;VERSION HUBCP 0.14.0.0;"}));
    Use(7, "testcp");
    EXPECT_EQ(Ask(7, "TAG 5;?CLIENTID;?VERSION", 2),
              (Texts{"TAG 5;CLIENTID 7;", "TAG 5;VERSION HUBCP 0.14.0.0;VERSION TESTCP 1.0;"}));
}

TEST_F(HubRequestTest, TagLinesAppearWhereTheTagChanges) {
    Connect(7);
    Use(7, "testcp");
    EXPECT_EQ(Ask(7, "TAG a;ECHO 1;ECHO 2;TAG b;ECHO 3;TAG;ECHO 4"),
              Texts{"TAG a;ECHO 1;ECHO 2;TAG b;ECHO 3;TAG \"\";ECHO 4;"});
    EXPECT_EQ(Ask(7, "tag \"x y\";ECHO 1;ECHO 2"), Texts{"TAG \"x y\";ECHO 1;ECHO 2;"});
}

// A client that matches replies by their tags waits for the refusal of a line too long under the line's tag.
TEST_F(HubRequestTest, ALineRefusedForItsLengthKeepsItsTag) {
    Connect(7);
    const std::string refusal =
        "ERROR \"A line holds at most " + std::to_string(kMaxCommandsPerLine) + " commands.\";";
    const struct {
        std::string Head;
        std::string Reply;
    } cases[] = {
        {"TAG q1;", "TAG q1;" + refusal},
        {"tag \"x y\";", "TAG \"x y\";" + refusal},
        {"", refusal},
    };
    for (const auto& c : cases) {
        std::string line = c.Head;
        for (size_t i = 0; i <= kMaxCommandsPerLine; ++i)
            line += "?CLIENTID;";
        EXPECT_EQ(Ask(7, line), Texts{c.Reply}) << c.Head;
    }
}

TEST_F(HubRequestTest, CommandsNobodyAnswersGetNop) {
    Connect(7);
    EXPECT_EQ(Ask(7, "FOO;BAR 1"), Texts{"NOP;NOP;"}) << "no processor at all";
    Use(7, "testcp");
    EXPECT_EQ(Ask(7, "SKIP;ECHO x;SKIP"), Texts{"NOP;ECHO x;NOP;"});
}

TEST_F(HubRequestTest, KeptCommandsStayForTheRestOfTheItem) {
    Connect(7);
    Use(7, "testcp");
    // ?VERSION keeps itself and every hub command after it; all of them also reach the processor.
    EXPECT_EQ(Ask(7, "?VERSION;?CLIENTID"), Texts{"VERSION HUBCP 0.14.0.0;VERSION TESTCP 1.0;CLIENTID 7;"});
}

TEST_F(HubRequestTest, HostStartLineIsAnsweredWithInitAndOk) {
    StartServer(1, false);
    EXPECT_EQ(Ask(0, "TAG s;INIT CP \"\""), Texts{"TAG s;INIT \"\";OK;"});
    EXPECT_EQ(Ask(0, "?CLIENTID"), Texts{"NOP;"}) << "the host has no client id";
}

TEST_F(HubRequestTest, ClientsMayNotSendInit) {
    Connect(7);
    EXPECT_EQ(Ask(7, "INIT CP \"\" THREADS 4 REQUIREAUTH 1"),
              Texts{"ERROR \"Command not allowed from client.\";"});
    EXPECT_EQ(Ask(7, "?CLIENTID"), Texts{"CLIENTID 7;"}) << "authentication was not switched on";
}

TEST_F(HubRequestTest, WorkersReportsTheThreadsThatExist) {
    Connect(7);
    EXPECT_EQ(Ask(7, "?WORKERS"), Texts{"WORKERS 1 \"This command is currently unsupported.\";"});
    // Four allowed, still one started: the request runs on it.
    EXPECT_EQ(Ask(0, "INIT CP \"\" THREADS 4;?WORKERS", 2),
              (Texts{"INIT \"\";OK;", "WORKERS 1 \"This command is currently unsupported.\";"}));
}

TEST_F(HubRequestTest, ReprocessedResponsesBecomeFromLines) {
    for (TClientID id : {3, 5, 7})
        Connect(id);
    Use(7, "testcp");
    EXPECT_EQ(Ask(7, "TAG 12;RP SENDTO 3 5 NOTICE SESSIONLISTCHANGE", 2),
              (Texts{"TAG 12;SENDTO 3 5;", "TAG 12;NOP;"}));
    EXPECT_EQ(host_.WaitTexts(3, 1), Texts{"FROM 7 NOTICE SESSIONLISTCHANGE;"});
    EXPECT_EQ(host_.WaitTexts(5, 1), Texts{"FROM 7 NOTICE SESSIONLISTCHANGE;"});
}

TEST_F(HubRequestTest, AllReprocessResponsesOfAnItemFormOneRequest) {
    for (TClientID id : {3, 5, 7})
        Connect(id);
    Use(7, "testcp");
    // The new request holds one SENDTO per REPROCESS response (the last one adds only its tag), and each
    // SENDTO is answered on its own.
    EXPECT_EQ(Ask(7, "TAG a;RP SENDTO 3 \"x y\";TAG b;RP SENDTO 5 z;RP", 3),
              (Texts{"TAG a;SENDTO 3;", "TAG b;SENDTO 5;", "TAG a;NOP;TAG b;NOP;NOP;"}));
    EXPECT_EQ(host_.WaitTexts(3, 1), Texts{"FROM 7 \"x y\";"});
    EXPECT_EQ(host_.WaitTexts(5, 1), Texts{"FROM 7 z;"});
}

// A client acts on its replies: were a request's lines to its game's clients, its own among them, to come
// after its reply, the client could act on the reply and then be told an older state over the newer one.
// A line for processors cannot run on the worker that is still ending its request: it is queued, and
// comes after the reply.
TEST_F(HubRequestTest, ReprocessedLinesReachTheRequesterBeforeItsReply) {
    for (TClientID id : {3, 7})
        Connect(id);
    Use(7, "testcp");
    const struct {
        std::string Line;
        Texts Replies;
    } cases[] = {
        {"TAG 12;RP SENDTO 3 7 X", {"FROM 7 X;", "TAG 12;SENDTO 3 7;", "TAG 12;NOP;"}},
        {"TAG 13;RP ECHO Y", {"TAG 13;NOP;", "TAG 13;ECHO Y;"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ask(7, c.Line, c.Replies.size()), c.Replies) << c.Line;
    EXPECT_EQ(host_.WaitTexts(3, 1), Texts{"FROM 7 X;"});
}

// A processor's delivery of a state it read at a ticket (LATEST kind ticket): two requests changing a game
// on two workers may hand theirs over in the other order, and a client sent the newer state must not be
// left with the older. It is not sent (nor listed in the answer); other states and other clients pass.
TEST_F(HubRequestTest, AnOlderStateIsNotDeliveredAfterANewerOne) {
    for (TClientID id : {3, 5, 7})
        Connect(id);
    Use(7, "testcp");
    const struct {
        std::string Line;
        std::string Answer;
    } cases[] = {
        {"RP SENDTO LATEST 1:RULES 20 3 new", "SENDTO 3;"},
        {"RP SENDTO LATEST 1:RULES 10 3 5 old", "SENDTO 5;"},
        {"RP SENDTO LATEST 1:RULES 20 3 again", "SENDTO;"},
        {"RP SENDTO LATEST 1:SESSION 10 3 other", "SENDTO 3;"},
        {"RP SENDTO LATEST 1:RULES 30 3 newer", "SENDTO 3;"},
        {"RP SENDTO 3 plain", "SENDTO 3;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ask(7, c.Line, 2), (Texts{c.Answer, "NOP;"})) << c.Line;
    EXPECT_EQ(host_.Texts(3), (Texts{"FROM 7 new;", "FROM 7 other;", "FROM 7 newer;", "FROM 7 plain;"}));
    EXPECT_EQ(host_.Texts(5), Texts{"FROM 7 old;"});
}

// A request's reply shows the state as its request left it, and a newer delivery of another request may have
// reached the client first. The request's own delivery of the state to its client follows the reply; when
// that one is older than a delivery the client was sent, the newest comes again instead. Each case: the
// client, its line, what it is sent in order.
TEST_F(HubRequestTest, AReplyIsFollowedByTheNewestStateItsRequestDelivered) {
    for (TClientID id : {3, 7}) {
        Connect(id);
        Use(id, "testcp");
    }
    const struct {
        TClientID Client;
        std::string Line;
        Texts Sent;
    } cases[] = {
        {7, "RP SENDTO LATEST 1:RULES 20 3 new", {"SENDTO 3;", "NOP;"}},
        {3, "RP SENDTO LATEST 1:RULES 10 3 old", {"SENDTO 3;", "NOP;", "FROM 7 new;"}},
        {3, "RP SENDTO LATEST 1:RULES 30 3 7 newer", {"SENDTO 3 7;", "NOP;", "FROM 3 newer;"}},
        {7,
         "RP SENDTO LATEST 1:SESSION 5 7 mine;RP SENDTO LATEST 1:RULES 25 7 older",
         {"SENDTO 7;", "SENDTO 7;", "NOP;NOP;", "FROM 7 mine;", "FROM 3 newer;"}},
        // Two of one kind, both older than the newest: it comes again once.
        {7,
         "RP SENDTO LATEST 1:RULES 26 7 first;RP SENDTO LATEST 1:RULES 27 7 second",
         {"SENDTO 7;", "SENDTO 7;", "NOP;NOP;", "FROM 3 newer;"}},
        {3, "RP SENDTO 3 plain", {"FROM 3 plain;", "SENDTO 3;", "NOP;"}},
    };
    for (const auto& c : cases) {
        const size_t before = host_.Texts(c.Client).size();
        EXPECT_EQ(Ask(c.Client, c.Line, c.Sent.size()), c.Sent) << c.Line;
        // The client's next reply waits for the send lock under which the states went: whatever came after
        // them is there by then.
        const std::string id = "CLIENTID " + std::to_string(c.Client) + ";";
        EXPECT_EQ(Ask(c.Client, "?CLIENTID"), Texts{id}) << c.Line;
        Texts sent = host_.Texts(c.Client);
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
        Texts expected = c.Sent;
        expected.push_back(id);
        EXPECT_EQ(sent, expected) << "nothing more was sent: " << c.Line;
    }
}

// The newest state of each kind is kept to be sent again up to kMaxKeptStateBytesPerClient for each client: a
// state of that size comes again after an older one's reply; one a byte longer is not kept, and the log says
// why the reply stands.
TEST_F(HubRequestTest, AStateIsKeptToComeAgainUpToItsCap) {
    for (TClientID id : {3, 7}) {
        Connect(id);
        Use(id, "testcp");
    }
    const std::string head = "FROM 7 ";
    const size_t atCap = kMaxKeptStateBytesPerClient - head.size() - 1;
    // A long text shows as its length.
    const auto shown = [](Texts texts) {
        for (std::string& text : texts)
            if (text.size() > 64) text = std::to_string(text.size()) + " bytes";
        return texts;
    };
    for (const size_t size : {atCap, atCap + 1}) {
        const std::string kind = std::to_string(size) + ":RULES";
        const std::string state(size, 'x');
        EXPECT_EQ(Ask(7, "RP SENDTO LATEST " + kind + " 20 3 " + state, 2), (Texts{"SENDTO 3;", "NOP;"}));
        Texts sent{"SENDTO 3;", "NOP;"};
        if (size == atCap) sent.push_back(head + state + ";");
        EXPECT_EQ(shown(Ask(3, "RP SENDTO LATEST " + kind + " 10 3 old", sent.size())), shown(sent)) << size;
        EXPECT_EQ(Ask(3, "?CLIENTID"), Texts{"CLIENTID 3;"}) << size;
    }
    const auto logs = host_.Logs();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const auto& log) {
                                return log.first.find("kMaxKeptStateBytesPerClient") != std::string::npos;
                            }),
              1);
}

TEST_F(HubRequestTest, NoticesReachOnlyTheClientsOfTheActiveProcessor) {
    for (TClientID id : {1, 2, 3})
        Connect(id);
    Use(1, "testcp");
    Use(2, "othercp");
    Use(3, "testcp");
    EXPECT_EQ(Ask(1, "NT SESSIONLISTCHANGE 4", 2), (Texts{"NOTICE SESSIONLISTCHANGE 4;", "NOP;"}));
    EXPECT_EQ(host_.WaitTexts(3, 3).back(), "NOTICE SESSIONLISTCHANGE 4;");
    // Requests run in order on the one worker: client 2 would have had the notice before this answer.
    EXPECT_EQ(Ask(2, "?CLIENTID"), Texts{"CLIENTID 2;"});
    EXPECT_EQ(host_.Texts(2).size(), 3u);
}

} // namespace
} // namespace tolvane::testing

// ---- on a hub object of the test's own, whose processors are functions of this test ---------------------

namespace tolvane::testing {
namespace {

// One fake processor: what it was handed and how it answers.
struct TFakeProcessor {
    std::mutex Lock;
    int32_t OpenResult = 0;
    int32_t ProcessResult = 0;
    bool AddsNotice = false;
    std::vector<std::string> Given;          // the JSON of every item it was handed
    std::map<int32_t, std::string> Requests; // open requests by id: the item as JSON

    void Reset() {
        std::lock_guard lock(Lock);
        OpenResult = 0;
        ProcessResult = 0;
        AddsNotice = false;
        Given.clear();
        Requests.clear();
    }
};

template <int N>
TFakeProcessor& Fake() {
    static TFakeProcessor processor;
    return processor;
}

template <int N>
int32_t FakeInit() {
    return 0;
}

template <int N>
int32_t FakeOpen(int32_t id) {
    TFakeProcessor& fake = Fake<N>();
    std::lock_guard lock(fake.Lock);
    if (fake.OpenResult != 0) return fake.OpenResult;
    fake.Requests[id];
    return 0;
}

template <int N>
int32_t FakeSet(int32_t id, const char* json) {
    TFakeProcessor& fake = Fake<N>();
    std::lock_guard lock(fake.Lock);
    fake.Given.emplace_back(json);
    fake.Requests[id] = json;
    return 0;
}

template <int N>
int32_t FakeProcess(int32_t id) {
    TFakeProcessor& fake = Fake<N>();
    std::lock_guard lock(fake.Lock);
    if (fake.AddsNotice) {
        TCommandItem item;
        item.LoadFromJson(fake.Requests[id]);
        item.FirstCommand();
        item.AddResponseToken("NOTICE", true);
        item.AddResponseToken("SESSIONLISTCHANGE", false);
        fake.Requests[id] = item.SaveToJson();
    }
    return fake.ProcessResult;
}

template <int N>
int32_t FakeGet(int32_t id, char* buffer, int32_t* size) {
    TFakeProcessor& fake = Fake<N>();
    std::lock_guard lock(fake.Lock);
    const std::string& text = fake.Requests[id];
    if (!buffer) {
        *size = static_cast<int32_t>(text.size()) + 1;
        return 0;
    }
    const size_t length = std::min(text.size(), static_cast<size_t>(*size));
    std::copy_n(text.data(), length, buffer);
    buffer[length] = '\0';
    *size = static_cast<int32_t>(length);
    return 0;
}

template <int N>
int32_t FakeClose(int32_t id) {
    TFakeProcessor& fake = Fake<N>();
    std::lock_guard lock(fake.Lock);
    fake.Requests.erase(id);
    return 0;
}

template <int N>
void* FakeProc(std::string_view procName) {
    const std::map<std::string_view, void*> procs{
        {kProcInit, reinterpret_cast<void*>(&FakeInit<N>)},
        {kProcOpenRequest, reinterpret_cast<void*>(&FakeOpen<N>)},
        {kProcSetRequest, reinterpret_cast<void*>(&FakeSet<N>)},
        {kProcProcessRequest, reinterpret_cast<void*>(&FakeProcess<N>)},
        {kProcGetRequest, reinterpret_cast<void*>(&FakeGet<N>)},
        {kProcCloseRequest, reinterpret_cast<void*>(&FakeClose<N>)}};
    auto it = procs.find(procName);
    return it == procs.end() ? nullptr : it->second;
}

// Processors FAKEA and FAKEB are the fakes above, whatever the worker.
class TFakeProcessorHub : public THubCP {
public:
    // The workers call this object's overrides until they end: stop them before it goes.
    ~TFakeProcessorHub() override { ShutdownPool(); }
    void* GetProcessorProc(std::string_view processor, std::string_view procName) override {
        ++procLookups_;
        if (processor == "FAKEA") return FakeProc<0>(procName);
        if (processor == "FAKEB") return FakeProc<1>(procName);
        return nullptr;
    }
    int32_t MaxThreads() { return Pool().GetMaxThreads(); }
    int32_t ProcLookups() const { return procLookups_.load(); }

private:
    std::atomic<int32_t> procLookups_{0};
};

class HubObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = NewTempFolder("hubforward");
        ASSERT_FALSE(folder_.empty());
        setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        a_.Reset();
        b_.Reset();
        hub_ = std::make_unique<TFakeProcessorHub>();
        hub_->RegisterCallback(hcSendText, &TRecordingHost::OnSend);
        hub_->RegisterCallback(hcCloseClient, &TRecordingHost::OnClose);
        for (TClientID id : {7, 9}) {
            hub_->RegisterClient(id, true);
            hub_->SetClientProcessor(id, "FAKEB", true);
        }
        hub_->SetClientProcessor(7, "FAKEA", true);
    }

    void TearDown() override {
        hub_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    Texts Ask(TClientID clientID, const std::string& line, size_t count = 1) const {
        const size_t before = host_.Texts(clientID).size();
        hub_->AddRequest(clientID, line, 0);
        Texts texts = host_.WaitTexts(clientID, before + count);
        texts.erase(texts.begin(),
                    texts.begin() + static_cast<std::ptrdiff_t>(std::min(before, texts.size())));
        return texts;
    }

    static std::vector<std::string> Given(TFakeProcessor& fake) {
        std::lock_guard lock(fake.Lock);
        return fake.Given;
    }

    TFakeProcessor& a_ = Fake<0>();
    TFakeProcessor& b_ = Fake<1>();
    TRecordingHost host_;
    std::string folder_;
    std::unique_ptr<TFakeProcessorHub> hub_;
};

// What the processors are handed, after the hub has taken out the commands it answered. One worker runs
// the requests in order, so each answer shows that the requests before it have ended.
TEST_F(HubObjectTest, ProcessorsGetWhatTheHubLeaves) {
    struct TCase {
        std::string Line;
        Texts Answers;
        std::vector<std::string> Forwarded; // keywords the processors were handed; none: not forwarded
        int32_t Responses;                  // responses in the item they were handed
    };
    const std::vector<TCase> cases{
        {"?CLIENTID;?WORKERS",
         {"CLIENTID 7;", "WORKERS 1 \"This command is currently unsupported.\";"},
         {},
         0},
        {"FOO;BAR 1", {"NOP;NOP;"}, {"FOO", "BAR"}, 0},
        // Kept by ?VERSION, USE stays too, with its answer.
        {"?VERSION;USE FAKEB", {"VERSION HUBCP 0.14.0.0;OK;"}, {"?VERSION", "USE"}, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        a_.Reset();
        b_.Reset();
        EXPECT_EQ(Ask(7, c.Line, c.Answers.size()), c.Answers);
        EXPECT_EQ(Ask(9, "?CLIENTID"), Texts{"CLIENTID 9;"});
        const std::vector<std::string> givenToA = Given(a_);
        const std::vector<std::string> givenToB = Given(b_);
        ASSERT_EQ(givenToA.size(), c.Forwarded.empty() ? 0u : 1u);
        ASSERT_EQ(givenToB.size(), givenToA.size());
        if (c.Forwarded.empty()) continue;
        TCommandItem item;
        item.LoadFromJson(givenToA[0]);
        std::vector<std::string> keywords;
        for (int32_t i = 0; i < item.GetCommandCount(); ++i)
            keywords.push_back(item.GetCommandOf(i));
        EXPECT_EQ(keywords, c.Forwarded);
        EXPECT_EQ(item.GetResponseCount(), c.Responses);
        EXPECT_EQ(item.GetClientID(), 7u);
    }
    EXPECT_EQ(hub_->AddRequest(7, "", 0), 0u) << "an empty line queues nothing";
}

// A processor that cannot open the request is never handed the item and keeps the open's result.
TEST_F(HubObjectTest, AFailedOpenKeepsItsResultAsTheStatus) {
    {
        std::lock_guard lock(a_.Lock);
        a_.OpenResult = kProcNotInitialised;
    }
    EXPECT_EQ(Ask(7, "FOO"), Texts{"NOP;"});
    EXPECT_TRUE(Given(a_).empty());
    const std::vector<std::string> givenToB = Given(b_);
    ASSERT_EQ(givenToB.size(), 1u);
    TCommandItem item;
    item.LoadFromJson(givenToB[0]);
    EXPECT_EQ(item.GetCommandProcessorStatus("FAKEA"), kProcNotInitialised);
    EXPECT_EQ(item.GetCommandProcessorStatus("FAKEB"), -1);
}

// A notice goes to the clients of the processor that answered last; when every processor declined the
// item, there is none and the notice reaches nobody.
TEST_F(HubObjectTest, NoticesFollowTheProcessorThatAnswered) {
    struct TCase {
        int32_t Result;
        bool Relayed;
    };
    for (const TCase& c : {TCase{kProcOk, true}, TCase{kProcUnknownCommand, false}}) {
        SCOPED_TRACE(c.Result);
        {
            std::lock_guard lock(b_.Lock);
            b_.AddsNotice = true;
            b_.ProcessResult = c.Result;
        }
        {
            std::lock_guard lock(a_.Lock);
            a_.ProcessResult = kProcUnknownCommand;
        }
        const size_t toNine = host_.Texts(9).size();
        const Texts texts = Ask(7, "FOO", c.Relayed ? 2 : 1);
        EXPECT_EQ(texts, c.Relayed ? (Texts{"NOTICE SESSIONLISTCHANGE;", "NOP;"}) : Texts{"NOP;"});
        // Client 9 is served after client 7's request has ended.
        EXPECT_EQ(Ask(9, "?CLIENTID"), Texts{"CLIENTID 9;"});
        const Texts nine = host_.Texts(9);
        EXPECT_EQ(Texts(nine.begin() + static_cast<std::ptrdiff_t>(toNine), nine.end()),
                  c.Relayed ? (Texts{"NOTICE SESSIONLISTCHANGE;", "CLIENTID 9;"}) : Texts{"CLIENTID 9;"});
    }
}

// EXIT suppresses the reply to its line; the notices of the line's other commands still go out.
TEST_F(HubObjectTest, NoticesAreRelayedWhenTheReplyIsSuppressed) {
    {
        std::lock_guard lock(b_.Lock);
        b_.AddsNotice = true;
    }
    EXPECT_EQ(Ask(7, "FOO;EXIT"), Texts{"NOTICE SESSIONLISTCHANGE;"});
    EXPECT_EQ(host_.WaitTexts(9, 1), Texts{"NOTICE SESSIONLISTCHANGE;"});
    EXPECT_EQ(Ask(9, "?CLIENTID"), Texts{"CLIENTID 9;"});
    EXPECT_EQ(host_.Texts(7), Texts{"NOTICE SESSIONLISTCHANGE;"}) << "no reply to the line of EXIT";
    EXPECT_EQ(host_.Closed(), std::vector<TClientID>{7});
}

// A client that does not ask back is sent a notice text once: a burst of a thousand changes cannot pile up
// a thousand notices for each client. Its next request reads the change, and the one after it is news.
TEST_F(HubObjectTest, ABurstOfNoticesReachesAClientAsOneUntilItAsks) {
    {
        std::lock_guard lock(b_.Lock);
        b_.AddsNotice = true;
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Ask(7, "FOO", 2), (Texts{"NOTICE SESSIONLISTCHANGE;", "NOP;"}))
            << "the sender asks each time";
    // One worker: client 9's answer comes after every notice of client 7's requests.
    EXPECT_EQ(Ask(9, "?CLIENTID"), Texts{"CLIENTID 9;"});
    EXPECT_EQ(host_.Texts(9), (Texts{"NOTICE SESSIONLISTCHANGE;", "CLIENTID 9;"})) << "one notice for five";
    Ask(7, "FOO", 2);
    Ask(7, "FOO", 2);
    EXPECT_EQ(Ask(9, "?CLIENTID"), Texts{"CLIENTID 9;"});
    EXPECT_EQ(host_.Texts(9),
              (Texts{"NOTICE SESSIONLISTCHANGE;", "CLIENTID 9;", "NOTICE SESSIONLISTCHANGE;", "CLIENTID 9;"}))
        << "its request let the next notice through";
}

// A relayed notice is encrypted for a client that has a key, also when the line's reply goes out in clear.
TEST_F(HubObjectTest, NoticesAreEncryptedForAClientWithAKey) {
    ASSERT_EQ(Ask(0, "INIT CP \"\" DATADIR \"" + folder_ + "\""), Texts{"INIT \"\";OK;"});
    TScriptedClient client;
    ASSERT_TRUE(client.AcceptPubKeyReply(Ask(7, "?PUBKEY").at(0)));
    {
        std::lock_guard lock(b_.Lock);
        b_.AddsNotice = true;
    }
    // ENCRYPT is answered in clear; the notice of the same line is not.
    const Texts texts = Ask(7, client.EncryptLine() + "FOO", 3);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_TRUE(client.AcceptEncryptReply(texts[0])) << client.Error();
    EXPECT_EQ(client.Open(texts[1]), "NOTICE SESSIONLISTCHANGE;");
    EXPECT_EQ(texts[2], "NOP;");
}

// The thread option counts only once the line has been marked as the hub's own.
TEST_F(HubObjectTest, ThreadsBeforeCpAreNotTheHubs) {
    EXPECT_EQ(Ask(0, "INIT THREADS 4 CP \"\""), Texts{"INIT \"\";OK;"});
    EXPECT_EQ(hub_->MaxThreads(), 1);
    EXPECT_EQ(Ask(0, "INIT CP \"\" THREADS 259"), Texts{"INIT \"\";OK;"});
    EXPECT_EQ(hub_->MaxThreads(), 3) << "taken modulo 256";
}

// A worker finds a processor's entry points once: the requests after the first look none up again.
TEST_F(HubObjectTest, AWorkerLooksUpTheEntryPointsOnce) {
    EXPECT_EQ(Ask(7, "FOO"), Texts{"NOP;"});
    const int32_t afterFirst = hub_->ProcLookups();
    EXPECT_GT(afterFirst, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Ask(7, "FOO"), Texts{"NOP;"});
    EXPECT_EQ(hub_->ProcLookups(), afterFirst);
    EXPECT_EQ(Given(a_).size(), 4u);
    EXPECT_EQ(Given(b_).size(), 4u);
}

TEST_F(HubObjectTest, RegisteringAConnectedClientAgainKeepsItsLogin) {
    hub_->SetClientProperty(7, "", "AUTH", "1");
    hub_->RegisterClient(7, true);
    EXPECT_EQ(hub_->GetClientPropertyInt(7, "", "AUTH"), 1);
    EXPECT_TRUE(hub_->ClientUsesProcessor(7, "FAKEA"));
}

TEST_F(HubObjectTest, TheHostAndUnusedProcessorsHaveNoRecords) {
    hub_->SetClientProperty(0, "", "AUTH", "1");
    EXPECT_EQ(hub_->GetClientProperty(0, "", "AUTH"), "");
    EXPECT_EQ(hub_->GetClientPropertyInt(0, "", "AUTH"), 0);
    EXPECT_EQ(hub_->GetClientPropertyFloat(0, "", "AUTH"), 0.0);
    EXPECT_FALSE(hub_->GetClientPropertyKeys(0, "").MoveNext());
    EXPECT_TRUE(hub_->GetClientsUsing("NOBODYCP").TakeRest().empty());
    EXPECT_EQ(hub_->GetClientsUsing("FAKEB").TakeRest(), (std::vector<TClientID>{7, 9}));
}

} // namespace
} // namespace tolvane::testing
