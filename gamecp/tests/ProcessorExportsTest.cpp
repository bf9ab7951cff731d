// The entry points of libtolvanecp.so, loaded as the hub loads it.

#include "ProcessorFixture.h"

#include "HubHost.h"
#include "base/Files.h"
#include "base/Plugin.h"
#include "protocol/ProcessorInterface.h"

#include <vector>

namespace tolvane::testing {
namespace {

// Drives the game processor through the plain function pointers its library exports, checking
// result codes, reference counting, request slots and the sizes Get reports. A request travels as
// JSON: Open reserves its number, Set stores the text, Process runs it, Get copies the result out
// and Close frees the number. The library holds one processor shared by the whole test program, so
// the fixture destroys it around each test and a test needs its own Init before requests work.
// Reply wraps the whole path, from command text to response text, for tests that care only about
// answers.
struct TGameExports {
    TProcessorInitProc Init;
    TProcessorDoneProc Done;
    TProcessorDestroyProc Destroy;
    TProcessorOpenRequestProc Open;
    TProcessorSetRequestProc Set;
    TProcessorProcessRequestProc Process;
    TProcessorGetRequestProc Get;
    TProcessorCloseRequestProc Close;

    static const TGameExports& Load() {
        // Kept loaded for the whole program, as the hub keeps it while a worker uses it.
        static TPlugin plugin = TPlugin::LoadProcessor("TolvaneCP", BinFolder());
        // Initialised after plugin, since the pointers are looked up in it and are valid only
        // while the library stays loaded.
        static const TGameExports exports{
            plugin.Function<TProcessorInitProc>(kProcInit),
            plugin.Function<TProcessorDoneProc>(kProcDone),
            plugin.Function<TProcessorDestroyProc>(kProcDestroy),
            plugin.Function<TProcessorOpenRequestProc>(kProcOpenRequest),
            plugin.Function<TProcessorSetRequestProc>(kProcSetRequest),
            plugin.Function<TProcessorProcessRequestProc>(kProcProcessRequest),
            plugin.Function<TProcessorGetRequestProc>(kProcGetRequest),
            plugin.Function<TProcessorCloseRequestProc>(kProcCloseRequest),
        };
        return exports;
    }
};

class ProcessorExportsTest : public ::testing::Test {
protected:
    // Destroy must return 0 even with no processor there, which is the state before the first test
    // and after each TearDown.
    void SetUp() override { ASSERT_EQ(Lib().Destroy(), 0); }
    void TearDown() override { Lib().Destroy(); }

    static const TGameExports& Lib() { return TGameExports::Load(); }

    // Opens, sets and processes one request; its JSON text afterwards.
    std::string Forward(int32_t id, const TCommandItem& item, int32_t expectedCode) {
        EXPECT_EQ(Lib().Open(id), 0);
        EXPECT_EQ(Lib().Set(id, item.SaveToJson().c_str()), 0);
        EXPECT_EQ(Lib().Process(id), expectedCode);
        // Read before Close: a number that is not open reads back as empty text.
        std::string text = ReadBack(id);
        EXPECT_EQ(Lib().Close(id), 0);
        return text;
    }

    // As the hub reads it: the length first, then the text.
    std::string ReadBack(int32_t id) {
        int32_t size = 0;
        EXPECT_EQ(Lib().Get(id, nullptr, &size), 0);
        // The first call counts the ending zero, the second returns the length without it. For a
        // text of 10 characters, size is 11, the buffer 12 bytes, then size becomes 10 and the
        // resize cuts the rest off.
        std::string buffer(static_cast<size_t>(size) + 1, '\0');
        EXPECT_EQ(Lib().Get(id, buffer.data(), &size), 0);
        buffer.resize(static_cast<size_t>(size));
        return buffer;
    }

    // The responses of a request after it went through the library.
    std::string Reply(const std::string& text, int32_t expectedCode, uint32_t flags = 0) {
        std::unique_ptr<TTolvaneCommand> request = NewRequest(text, 5, flags);
        TCommandItem answer;
        // Numbers start at 101, clear of the small ones the tests open by hand.
        answer.LoadFromJson(Forward(++lastID_, *request, expectedCode));
        return ReplyText(answer);
    }

    std::string InitLine(const std::string& cp, const std::string& dataDir) {
        return "INIT CP " + TCommandItem::QuoteToken(cp) + " DATADIR " + TCommandItem::QuoteToken(dataDir);
    }

    int32_t lastID_ = 100;
    // Outlives TearDown, so a processor that INIT pointed at this folder is destroyed before the
    // folder object is.
    TTempFolder data_;
};

TEST_F(ProcessorExportsTest, LifecycleCountsInitAndDone) {
    EXPECT_EQ(Lib().Open(1), kProcNotInitialised) << "no processor yet";
    // The count goes to 2 here, then to 1 and 0 with the two Done calls; a further Done is refused
    // instead of going below zero.
    EXPECT_EQ(Lib().Init(), 0);
    EXPECT_EQ(Lib().Init(), 0);
    EXPECT_EQ(Lib().Done(), 0);
    EXPECT_EQ(Lib().Open(1), 0) << "one reference keeps the processor";
    EXPECT_EQ(Lib().Done(), 0);
    EXPECT_EQ(Lib().Open(2), kProcNotInitialised) << "the last reference freed it";
    EXPECT_EQ(Lib().Done(), kProcNotInitialised);
    EXPECT_EQ(Lib().Init(), 0);
    EXPECT_EQ(Lib().Destroy(), 0);
    EXPECT_EQ(Lib().Process(1), kProcNotInitialised) << "destroyed regardless of the count";
}

TEST_F(ProcessorExportsTest, RequestSlotsAnswerTheirStates) {
    ASSERT_EQ(Lib().Init(), 0);
    EXPECT_EQ(Lib().Open(3), 0);
    EXPECT_EQ(Lib().Open(3), kProcRequestState);
    EXPECT_EQ(Lib().Process(3), kProcNoItem) << "open without item";
    int32_t size = 0;
    // An open request without an item is an error for Get, whereas number 4 below, never opened,
    // succeeds with size 1, the ending zero alone.
    EXPECT_EQ(Lib().Get(3, nullptr, &size), kProcNoItem);
    EXPECT_EQ(Lib().Set(3, "{}"), 0);
    EXPECT_EQ(Lib().Set(3, "{}"), kProcItemSet);
    EXPECT_EQ(Lib().Close(3), 0);
    EXPECT_EQ(Lib().Close(3), kProcRequestState);
    // A request that is not open stores nothing and reads back empty.
    EXPECT_EQ(Lib().Set(4, "{}"), 0);
    EXPECT_EQ(Lib().Process(4), kProcNoItem);
    EXPECT_EQ(Lib().Get(4, nullptr, &size), 0);
    EXPECT_EQ(size, 1);
    // Text that is no JSON gives an empty item: nothing to run.
    EXPECT_EQ(Lib().Open(5), 0);
    EXPECT_EQ(Lib().Set(5, "not json"), 0);
    // Differs from kProcNoItem: an item was stored, it just holds no command.
    EXPECT_EQ(Lib().Process(5), kProcNothingDone);
}

TEST_F(ProcessorExportsTest, GetRequestWritesAtMostSizeBytesAndAZero) {
    ASSERT_EQ(Lib().Init(), 0);
    // The JSON form of the smallest item is longer than 100 bytes: the length L stands for 100 here.
    TCommandItem item;
    item.AddRequestToken("ECHO", true);
    const std::string json = item.SaveToJson();
    const auto length = static_cast<int32_t>(json.size());
    // The case of Size 10 below must really cut the text short.
    ASSERT_GT(length, 10);
    ASSERT_EQ(Lib().Open(7), 0);
    ASSERT_EQ(Lib().Set(7, json.c_str()), 0);
    ASSERT_EQ(ReadBack(7), json) << "the item reads back as it was set";

    int32_t size = 0;
    EXPECT_EQ(Lib().Get(7, nullptr, &size), 0);
    EXPECT_EQ(size, length + 1);

    constexpr char kGuard = '\x5A';
    // Size is the capacity handed to Get, Written the text bytes expected before the zero.
    struct TCase {
        int32_t Size;
        size_t Written;
    };
    const auto whole = static_cast<size_t>(length);
    // Size leaves out the ending zero, so a capacity of exactly length still takes the whole text.
    // With Size 10 the buffer has 12 bytes: text in 0 to 9, the zero at 10, the guard at 11. With
    // Size 0 only the zero is written.
    for (const TCase& c : {TCase{length + 1, whole}, TCase{length, whole}, TCase{10, 10}, TCase{0, 0}}) {
        // Size + 1 bytes, as the hub allocates, and a guard byte behind them.
        std::vector<char> buffer(static_cast<size_t>(c.Size) + 2, '\x7F');
        buffer.back() = kGuard;
        // Get overwrites this with the full length even when it cut the text, so a caller can tell
        // that something is missing.
        int32_t capacity = c.Size;
        EXPECT_EQ(Lib().Get(7, buffer.data(), &capacity), 0);
        EXPECT_EQ(capacity, length) << "Size " << c.Size << " gives the whole length back";
        EXPECT_EQ(std::string(buffer.data()), json.substr(0, c.Written));
        EXPECT_EQ(buffer[c.Written], '\0');
        EXPECT_EQ(buffer.back(), kGuard) << "Size " << c.Size << " wrote past its buffer";
    }
}

TEST_F(ProcessorExportsTest, ProcessRequestAggregatesTheCommandsCodes) {
    ASSERT_EQ(Lib().Init(), 0);
    EXPECT_EQ(Reply("", kProcNothingDone), "");
    EXPECT_EQ(Reply("XYZZY", kProcUnknownCommand), "ERROR \"Invalid command: XYZZY. Suggestions: \";");
    // A good command, then one whose handler answers in part and raises: the part is replaced.
    EXPECT_EQ(Reply("?VERSIONNAME;ALIAS sid x;XYZZY", kProcCommandFailed),
              "VERSIONNAME 0.20.0.7;ERROR ALIAS \"Cannot set alias SID: Command exists.\";"
              "ERROR \"Invalid command: XYZZY. Suggestions: \";");
}

TEST_F(ProcessorExportsTest, InitAndTerminateComeOnlyFromTheHub) {
    ASSERT_EQ(Lib().Init(), 0);
    // Without rfTrusted the command counts as unknown but, unlike XYZZY above, leaves no error
    // text.
    EXPECT_EQ(Reply(InitLine(kProcessorName, data_.Path()), kProcUnknownCommand), "") << "untrusted";
    EXPECT_EQ(Reply("TERMINATE", kProcUnknownCommand), "");
    EXPECT_EQ(Reply(InitLine("OtherCP", data_.Path()), kProcOtherProcessor, rfTrusted), "");
    EXPECT_EQ(Reply("?MAPS", kProcOk), "MAPS;") << "a refused INIT opened nothing";

    // The processor name matches in any case, and the reply gives it in its own spelling.
    EXPECT_EQ(Reply(InitLine("tolvanecp", data_.Path()), kProcOk, rfTrusted), "INIT TolvaneCP;");
    EXPECT_NE(Reply("?MAPS", kProcOk), "MAPS;") << "INIT installed and read the default map";
    EXPECT_TRUE(RegularFileSize(data_.File("map.db")).has_value());
    EXPECT_EQ(Reply("TERMINATE", kProcOk, rfTrusted), "CP TolvaneCP;");
    EXPECT_TRUE(RegularFileSize(data_.File("tolvane.db")).has_value()) << "TERMINATE saved the game";
}

TEST_F(ProcessorExportsTest, InitFailsForADataFolderThatDoesNotExist) {
    ASSERT_EQ(Lib().Init(), 0);
    // Only the last folder of the path is missing, so creating it would be possible; the check at
    // the end shows that INIT doesn't.
    const std::string missing = data_.File("missing");
    EXPECT_EQ(Reply(InitLine(kProcessorName, missing), kProcCommandFailed, rfTrusted),
              "ERROR INIT \"Data directory not available: " + missing + "\";");
    EXPECT_FALSE(IsDirectory(missing)) << "never made in place of the one named";
}

TEST_F(ProcessorExportsTest, VersionJoinsTheHubsVersionResponse) {
    ASSERT_EQ(Lib().Init(), 0);
    std::unique_ptr<TTolvaneCommand> request = NewRequest("?VERSION");
    // Stands for the answer the hub has already written. It travels in the JSON with the request,
    // and the processor appends its name and version to that same response instead of starting a
    // second one. Reply can't be used here, as it builds requests without responses.
    request->AddResponseToken("VERSION", true);
    request->AddResponseToken("HUBCP", false);
    TCommandItem answer;
    answer.LoadFromJson(Forward(9, *request, kProcOk));
    EXPECT_EQ(ReplyText(answer), "VERSION HUBCP TOLVANECP 0.20.0.7;");
}

} // namespace
} // namespace tolvane::testing
