// The processor base: keyword table, requests, INIT, TERMINATE, suggestions; the game request context.

#include "ProcessorFixture.h"

#include "base/Files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <thread>

#include <sys/stat.h>

namespace tolvane::testing {
namespace {

using Texts = std::vector<std::string>;

// The base processor alone, with the base similarity.
class TPlainProcessor : public TCustomCommandProcessor {
public:
    // The base leaves its name and version to the derived class, so this subclass supplies both
    // and inherits the rest unchanged.
    std::string GetInternalName() const override { return "PLAIN"; }
    std::string GetFileVersion() const override { return "1.2.3.4"; }
};

// Uses one keyword in several spellings throughout, so registration, lookup, dispatch and removal
// must all fold case in the same way.
TEST(CommandProcessorBaseTest, KeywordsIgnoreCaseAndARegistrationReplacesTheHandler) {
    TPlainProcessor processor;
    std::string ran;
    processor.RegisterCommand("?help", [&](TCommandItem&) { ran = "first"; });
    processor.RegisterCommand("?help", [&](TCommandItem&) { ran = "second"; });
    for (const char* keyword : {"?HELP", "?help", "?Help"})
        EXPECT_TRUE(processor.HasCommand(keyword)) << keyword;
    TCommandItem item;
    // The return value cannot show that the handler ran, because an item without an active
    // processor gives -1 even then. The string written by the handler is the evidence.
    EXPECT_EQ(processor.ProcessCommand("?Help", item), -1) << "no active processor in the item";
    EXPECT_EQ(ran, "second");
    EXPECT_EQ(processor.ProcessCommand("?nothing", item), kProcUnknownCommand);
    // A null handler still takes a place in the table: the keyword answers kProcNotInitialised
    // rather than kProcUnknownCommand, and it is listed below like the others.
    processor.RegisterCommand("EMPTY", nullptr);
    EXPECT_EQ(processor.ProcessCommand("empty", item), kProcNotInitialised);
    processor.UnregisterCommand("?HeLp");
    EXPECT_FALSE(processor.HasCommand("?help"));
    // ?VERSION, INIT and TERMINATE come with the base processor. The list is in character order,
    // which puts '?' before the letters.
    EXPECT_EQ(processor.GetCommandList().TakeRest(), (Texts{"?VERSION", "EMPTY", "INIT", "TERMINATE"}));
}

TEST(CommandProcessorBaseTest, AHandlerRunsWhileAnotherRequestsHandlerIsRunning) {
    // The lock is recursive, so re-entry on one worker would pass even if handlers held it: this takes a
    // second worker. WAIT holds its worker until SIGNAL, a request of another worker, has run.
    TPlainProcessor processor;
    // A promise can be set only once, so each of the two handlers must run exactly once; a second
    // set_value would throw.
    std::promise<void> waiting, signalled;
    std::future<void> signal = signalled.get_future();
    // Starts at a value that wait_for does not return for a future taken from a promise, so a
    // handler that never ran cannot look like success. The worker writes it and the test reads it
    // after join, which orders the two accesses.
    std::future_status seen = std::future_status::deferred;
    processor.RegisterCommand("WAIT", [&](TCommandItem&) {
        waiting.set_value();
        // The time limit turns a blocked SIGNAL into a failed expectation instead of a test that
        // hangs.
        seen = signal.wait_for(std::chrono::seconds(20));
    });
    processor.RegisterCommand("SIGNAL", [&](TCommandItem&) { signalled.set_value(); });
    // Both requests are opened and filled before the thread starts, so only the two ProcessRequest
    // calls overlap.
    for (uint32_t request : {1u, 2u}) {
        processor.OpenRequest(request);
        TCommandItem item;
        item.SetText(request == 1 ? "WAIT" : "SIGNAL");
        item.Parse();
        processor.SetRequestText(request, item.SaveToJson());
    }
    std::thread worker([&] { processor.ProcessRequest(1); });
    // Waits until WAIT is inside its handler. Without this, SIGNAL could finish first and the test
    // would pass with no overlap at all.
    const bool entered = waiting.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Had WAIT kept the lock, SIGNAL would run only after WAIT gave up.
    if (entered) processor.ProcessRequest(2);
    // The join has to come before the ASSERT: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the program.
    worker.join();
    ASSERT_TRUE(entered);
    EXPECT_TRUE(seen == std::future_status::ready) << "SIGNAL ran only after WAIT had given up";
}

// Workers open, fill, run, read and close their own requests side by side (ids of one shard among
// them) while the keyword table changes: every request keeps its own item and gets its own answer.
TEST(CommandProcessorBaseTest, RequestsOfManyWorkersAtOnceKeepTheirOwnItems) {
    TPlainProcessor processor;
    // Echoes the request's own id, so an answer that ended up in another request shows as a wrong
    // number.
    processor.RegisterCommand("ECHO", [](TCommandItem& item) {
        item.AddResponseToken("ECHO", true);
        item.AddResponseToken(item.GetParam(1), false);
    });
    constexpr uint32_t kWorkers = 8;
    constexpr uint32_t kRequests = 200;
    // One string per worker, sized before the threads start: each thread writes only its own
    // element, so no lock is needed. Failures are collected here and checked on the main thread
    // after the joins.
    std::vector<std::string> wrong(kWorkers);
    std::vector<std::thread> workers;
    for (uint32_t w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (uint32_t r = 0; r < kRequests; ++r) {
                // Gives each worker its own series of ids: worker 0 uses 1, 9, 17 and so on,
                // worker 7 uses 8, 16, 24 up to 1600. No id occurs twice, so OpenRequest must
                // succeed each time.
                const uint32_t id = 1 + w + kWorkers * r;
                TCommandItem item;
                item.SetText("ECHO " + std::to_string(id));
                item.Parse();
                if (!processor.OpenRequest(id)) wrong[w] += " open " + std::to_string(id);
                processor.SetRequestText(id, item.SaveToJson());
                processor.ProcessRequest(id);
                // The answer is read back through JSON into a new item, so it shows what the
                // processor stored and not what the worker still holds.
                TCommandItem answer;
                answer.LoadFromJson(processor.GetRequestText(id));
                if (answer.GetCommandResponses(0) != "ECHO " + std::to_string(id) + ";")
                    wrong[w] += " answer " + std::to_string(id);
                if (!processor.CloseRequest(id)) wrong[w] += " close " + std::to_string(id);
            }
        });
    // Changes the table from the main thread while the workers look up ECHO. The names run from
    // OTHER0 to OTHER4, so the first five calls add keywords and the other 95 replace handlers.
    for (int i = 0; i < 100; ++i)
        processor.RegisterCommand("OTHER" + std::to_string(i % 5), [](TCommandItem&) {});
    for (std::thread& worker : workers)
        worker.join();
    for (uint32_t w = 0; w < kWorkers; ++w)
        EXPECT_EQ(wrong[w], "") << "worker " << w;
}

TEST(CommandProcessorBaseTest, RequestsAreOpenedFilledAndClosed) {
    TPlainProcessor processor;
    // False here does not mean that the request holds an item, only that there is no open, empty
    // request with this id.
    EXPECT_FALSE(processor.IsRequestEmpty(1)) << "not open";
    EXPECT_TRUE(processor.OpenRequest(1));
    // An id that is already open is refused, and the request stays as it was: still open and still
    // empty.
    EXPECT_FALSE(processor.OpenRequest(1));
    EXPECT_TRUE(processor.IsRequestEmpty(1));
    EXPECT_FALSE(processor.HasRequestItem(1));
    // An open request without an item reads as an empty text, not as an empty JSON object.
    EXPECT_EQ(processor.GetRequestText(1), "");
    // Setting the text is what creates the item; opening alone does not.
    processor.SetRequestText(1, "{\"ClientID\":4}");
    ASSERT_TRUE(processor.HasRequestItem(1));
    EXPECT_EQ(processor.GetRequestItem(1)->GetClientID(), 4u);
    EXPECT_TRUE(processor.CloseRequest(1));
    EXPECT_FALSE(processor.CloseRequest(1));
    EXPECT_FALSE(processor.CloseRequest(77));
    // After closing, the lookup gives null, so callers have to test the pointer.
    EXPECT_EQ(processor.GetRequestItem(1), nullptr);
    // Items of requests never closed go with the processor (the sanitizer sees a leak otherwise).
    EXPECT_TRUE(processor.OpenRequest(2));
    processor.SetRequestText(2, "{}");
}

// The request the host says should stop; 0 for none.
std::atomic<int32_t> gStoppedRequest{0};
// Nonzero means stop. The check receives nothing but the request id, so the id to stop is kept in
// a global; it is atomic because handlers may change it while a request runs.
int32_t StopCheckOf(int32_t requestID) {
    return requestID == gStoppedRequest.load() ? 1 : 0;
}

// The host's stop check is asked before each command: the command it stops is answered with an ERROR and
// the ones after it are gone, also when the stop comes while the request runs (LEAVE); another request's
// stop changes nothing.
TEST(CommandProcessorBaseTest, ARequestTheHostStopsRunsNoFurtherCommand) {
    TPlainProcessor processor;
    processor.SetStopCheck(&StopCheckOf);
    std::vector<std::string> ran;
    processor.RegisterCommand("ECHO", [&](TCommandItem& item) {
        // Records which handlers really ran, apart from the answers, so a command that ran and was
        // then answered with an error would still be noticed.
        ran.push_back(item.GetParam(1));
        item.AddResponseToken("ECHO", true);
        item.AddResponseToken(item.GetParam(1), false);
    });
    // Sets the id under which the cases below run, so the stop appears in the middle of the
    // request's own command list.
    processor.RegisterCommand("LEAVE", [](TCommandItem&) { gStoppedRequest = 5; });
    const std::string stopped =
        "ERROR ECHO \"The request was stopped: its client has gone or the server is stopping.\";";
    struct TCase {
        const char* Line;
        int32_t StoppedBefore;
        Texts Answers; // by command
        Texts Ran;
        int32_t Result;
    };
    // In the last case ECHO 1 answers, LEAVE runs without an answer, ECHO 2 gets the error and
    // ECHO 3 is removed: three answers remain from four commands, and only "1" was echoed. The
    // case with 6 shows that a stop for another id leaves request 5 alone.
    const TCase cases[] = {
        // The items name no active processor, so that a command that ran gives -1.
        {"ECHO 1;ECHO 2", 0, {"ECHO 1;", "ECHO 2;"}, {"1", "2"}, kProcNothingDone},
        {"ECHO 1;ECHO 2", 6, {"ECHO 1;", "ECHO 2;"}, {"1", "2"}, kProcNothingDone},
        {"ECHO 1;ECHO 2", 5, {stopped}, {}, kProcCommandFailed},
        {"ECHO 1;LEAVE;ECHO 2;ECHO 3", 0, {"ECHO 1;", "", stopped}, {"1"}, kProcCommandFailed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        // Set anew for each case, since LEAVE and the earlier cases leave their own value behind.
        gStoppedRequest = c.StoppedBefore;
        ran.clear();
        TCommandItem item;
        item.SetText(c.Line);
        item.Parse();
        ASSERT_TRUE(processor.OpenRequest(5));
        processor.SetRequestText(5, item.SaveToJson());
        EXPECT_EQ(processor.ProcessRequest(5), c.Result);
        TCommandItem answer;
        answer.LoadFromJson(processor.GetRequestText(5));
        // Collected by command index, so the comparison also checks how many commands are left in
        // the answer.
        Texts answers;
        for (int32_t command = 0; command < answer.GetCommandCount(); ++command)
            answers.push_back(answer.GetCommandResponses(command));
        EXPECT_EQ(answers, c.Answers);
        EXPECT_EQ(ran, c.Ran);
        // The next case opens the same id, which would be refused if this one stayed open.
        processor.CloseRequest(5);
    }
    // The variable outlives this test, so it goes back to the value that stops nothing.
    gStoppedRequest = 0;
}

// A processor that counts how often it writes a request's JSON text.
class TCountingProcessor : public TPlainProcessor {
public:
    // Counts and then passes the call on, so the text is the same as without the count. The count
    // shows how often ReadRequestText really has the text written.
    std::string GetRequestText(uint32_t requestID) const override {
        ++writes_;
        return TPlainProcessor::GetRequestText(requestID);
    }
    int32_t Writes() const { return writes_.load(); }

private:
    // Mutable because the counting happens in a const method.
    mutable std::atomic<int32_t> writes_{0};
};

// The host asks for the length of the text and then for the text: it is written once for both, and a
// request processed again is written afresh.
TEST(CommandProcessorBaseTest, TheLengthAndTheTextOfARequestAreWrittenOnce) {
    TCountingProcessor processor;
    int32_t echoes = 0;
    // The number grows with each run of the handler, so an old text can be told from a new one.
    processor.RegisterCommand("ECHO", [&](TCommandItem& item) {
        item.AddResponseToken("ECHO", true);
        item.AddResponseInt(++echoes);
    });
    TCommandItem item;
    item.SetText("ECHO");
    item.Parse();
    ASSERT_TRUE(processor.OpenRequest(3));
    processor.SetRequestText(3, item.SaveToJson());
    // Reads as a host does: a first call with a null buffer gives only the size, a second call
    // with a buffer of that size gives the text.
    const auto read = [&] {
        int32_t size = 0;
        EXPECT_EQ(processor.ReadRequestText(3, nullptr, &size), kProcOk);
        // One byte more than the reported size, filled with zeros, so the buffer stays terminated
        // whatever the call writes within that size.
        std::string buffer(static_cast<size_t>(size) + 1, '\0');
        EXPECT_EQ(processor.ReadRequestText(3, buffer.data(), &size), kProcOk);
        buffer.resize(static_cast<size_t>(size));
        TCommandItem answer;
        answer.LoadFromJson(buffer);
        return answer.GetCommandResponses(0);
    };
    // The same request is processed twice without being closed. Its item keeps the earlier
    // responses, so the second run adds to them and the text becomes "ECHO 1;ECHO 2;".
    for (const char* expected : {"ECHO 1;", "ECHO 1;ECHO 2;"}) {
        SCOPED_TRACE(expected);
        const int32_t before = processor.Writes();
        processor.ProcessRequest(3);
        EXPECT_EQ(read(), expected);
        // One write for the two calls in read. Two would mean the text was not kept between them;
        // none in the second round would mean the text of the first run was handed out again.
        EXPECT_EQ(processor.Writes() - before, 1);
    }
    EXPECT_TRUE(processor.CloseRequest(3));
    int32_t size = 0;
    // The call still succeeds for a closed request, so a caller cannot tell from the result code
    // that the request is gone.
    EXPECT_EQ(processor.ReadRequestText(3, nullptr, &size), kProcOk);
    EXPECT_EQ(size, 1) << "a request that is not open reads as an empty text";
}

TEST(CommandProcessorBaseTest, SuggestionsKeepOneKeywordPerScoreBestFirst) {
    TPlainProcessor processor;
    // ROLLS is registered before ROLL, so ROLL can win the tie below only through the order of the
    // table, not the order of registration.
    for (const char* keyword : {"ROLLS", "ROLL", "DONE"})
        processor.RegisterCommand(keyword, [](TCommandItem&) {});
    // ROLL and ROLLS both contain ROLL: only ROLL, first in order, stays; of the zeros only ?VERSION.
    EXPECT_EQ(processor.SuggestCommand("roll").TakeRest(), (Texts{"ROLL", "?VERSION"}));
    // The minimum score removes ?VERSION, which scored zero.
    EXPECT_EQ(processor.SuggestCommands("roll", 0.5).TakeRest(), (Texts{"ROLL"}));
    // When no keyword reaches the minimum the list is empty; there is no fallback to the best one.
    EXPECT_TRUE(processor.SuggestCommands("roll", 2.0).TakeRest().empty());
}

TEST(CommandProcessorBaseTest, TheDataFolderIsNeverATemporaryOne) {
    TPlainProcessor processor;
    // EXPECT_THROW checks only the type, so the inner catch compares the message and throws the
    // error on for the outer check.
    EXPECT_THROW(
        {
            try {
                processor.GetDataDir();
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "Cannot create empty directory");
                throw;
            }
        },
        Error);
    TTempFolder base;
    // The folder name is the processor name in lower case, and nothing is made until GetDataDir is
    // called.
    processor.SetBaseDir(base.Path(), "TolvaneCP");
    EXPECT_EQ(processor.GetDataDir(), base.Path() + "/tolvanecp");
    EXPECT_TRUE(IsDirectory(base.Path() + "/tolvanecp")) << "made on first use";
    // A folder set directly must already exist: GetDataDir throws and does not make it, unlike the
    // folder derived from the base.
    processor.SetDataDir(base.File("missing"));
    EXPECT_THROW(processor.GetDataDir(), Error);
    EXPECT_FALSE(IsDirectory(base.File("missing")));
}

TEST(CommandProcessorBaseTest, TheNameInAnyCaseReachesOnePrivateFolderUnderTheBase) {
    TTempFolder base;
    TPlainProcessor upper, lower;
    upper.SetBaseDir(base.Path(), "TolvaneCP");
    // The trailing slash must not give a double slash in the result, since the two paths are
    // compared as text below.
    lower.SetBaseDir(base.Path() + "/", "tolvanecp");
    const std::string folder = upper.GetDataDir();
    EXPECT_EQ(folder, base.Path() + "/tolvanecp");
    // The folder exists by now, made through the other processor; finding it there is no error.
    EXPECT_EQ(lower.GetDataDir(), folder);
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky. What remains must be exactly read, write and search for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // A base folder not there yet is made with it.
    TPlainProcessor fresh;
    // Neither "new" nor "new/base" exists, so more than one level has to be made.
    fresh.SetBaseDir(base.File("new/base"), "TolvaneCP");
    EXPECT_EQ(fresh.GetDataDir(), base.File("new/base") + "/tolvanecp");
    EXPECT_TRUE(IsDirectory(base.File("new/base/tolvanecp")));
    // A file standing where the folder should be is no data folder.
    std::ofstream(base.File("blocked")) << "a file where the folder should be";
    TPlainProcessor blocked;
    blocked.SetBaseDir(base.Path(), "Blocked");
    try {
        blocked.GetDataDir();
        // Without this line a call that returned normally would pass, as the check of the message
        // sits in the catch.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Data directory not available: " + base.File("blocked"));
    }
}

// Adds nothing to the fixture; it gives the tests below a suite name of their own.
class CommandProcessorTest : public ProcessorTest {};

TEST_F(CommandProcessorTest, InitSetsFoldersAndCallbackFromItsParameters) {
    TTempFolder base, data;
    struct TCase {
        std::string Line;
        std::string Reply;
        int32_t Code;
        std::string DataDir;
        intptr_t Callback;
    };
    // CALLBACK is read as hexadecimal: 1f gives 1 * 16 + 15 = 31. Text that is not hexadecimal
    // gives 0, and so do 17 digits, which would need 68 bits. Where both folders are given,
    // DATADIR wins over BASEDIR.
    const TCase cases[] = {
        {"INIT CP tolvanecp BASEDIR " + base.Path() + " CALLBACK 1f", "INIT TolvaneCP;", 0,
         base.Path() + "/tolvanecp", 31},
        // The hub writes its address with 16 digits: read whole.
        {"INIT CP TolvaneCP BASEDIR " + base.Path() + " CALLBACK 00007FAB12345678", "INIT TolvaneCP;", 0,
         base.Path() + "/tolvanecp", static_cast<intptr_t>(0x00007FAB12345678LL)},
        {"INIT CP TolvaneCP BASEDIR " + base.Path() + " DATADIR " + data.Path() + " CALLBACK zz",
         "INIT TolvaneCP;", 0, data.Path(), 0},
        // The hub appends the client's SET values: skipped with their values.
        {"INIT CP TolvaneCP COLOUR red DATADIR " + data.Path() + " CALLBACK 12345678901234567",
         "INIT TolvaneCP;", 0, data.Path(), 0},
    };
    for (const TCase& c : cases) {
        // A value no case expects, so a result of 0 shows that INIT wrote it and not that the
        // field was left alone.
        processor_->SetCallback(-1);
        EXPECT_EQ(Run(c.Line, 0, rfTrusted), c.Reply) << c.Line;
        EXPECT_EQ(lastCode_, c.Code) << c.Line;
        EXPECT_EQ(processor_->GetDataDir(), c.DataDir) << c.Line;
        EXPECT_EQ(processor_->GetCallback(), c.Callback) << c.Line;
    }
}

TEST_F(CommandProcessorTest, InitForAnotherProcessorChangesNothing) {
    TTempFolder base;
    processor_->SetCallback(5);
    // The name after CP decides first: on a mismatch there is no reply, and the callback and
    // folder in the same line are ignored.
    EXPECT_EQ(Run("INIT CP OtherCP BASEDIR " + base.Path() + " CALLBACK 1f", 0, rfTrusted), "");
    EXPECT_EQ(lastCode_, kProcOtherProcessor);
    EXPECT_EQ(processor_->GetCallback(), 5);
    EXPECT_THROW(processor_->GetDataDir(), Error) << "no folder was set";
    // The name fits this time, but without rfTrusted the command is reported as unknown, the same
    // code as for a keyword that does not exist.
    EXPECT_EQ(Run("INIT CP TolvaneCP CALLBACK 1f", 7), "") << "untrusted";
    EXPECT_EQ(lastCode_, kProcUnknownCommand);
    EXPECT_EQ(processor_->GetCallback(), 5);
}

// Only the event is limited to one call: a repeated TERMINATE gets the same reply, and the
// processor still answers ?VERSION afterwards.
TEST_F(CommandProcessorTest, TerminateFiresItsEventOnce) {
    int fired = 0;
    processor_->SetOnTerminate([&](TCommandItem&) { ++fired; });
    EXPECT_EQ(Run("TERMINATE", 0, rfTrusted), "CP TolvaneCP;");
    EXPECT_EQ(Run("TERMINATE", 0, rfTrusted), "CP TolvaneCP;");
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(Run("?VERSION"), "TOLVANECP 0.20.0.7;");
}

TEST_F(CommandProcessorTest, SimilarityIsTheDiceCoefficientOfBigrams) {
    struct TCase {
        const char* A;
        const char* B;
        double Score;
    };
    // The score is twice the shared pairs of neighbouring letters over the pairs of both words.
    // ROLL has RO, OL, LL and ROLE has RO, OL, LE: 2 * 2 / (3 + 3) = 4/6. A repeated pair counts
    // only as often as both words have it, so AAAA and AA give 2 * 1 / (3 + 1). Pairs are compared
    // with their case, yet words that differ only in case score 1. A word too short for a pair
    // scores 0 against a different one.
    for (const TCase& c :
         {TCase{"ROLL", "ROLE", 4.0 / 6.0}, TCase{"ECHO", "echo", 1.0}, TCase{"A", "AB", 0.0},
          TCase{"ROLL", "ROLL?", 6.0 / 7.0}, TCase{"SAVE", "SLEEP", 0.0}, TCase{"", "X", 0.0},
          TCase{"AAAA", "AA", 2.0 / 4.0}, TCase{"roll", "ROLE", 0.0}}) {
        EXPECT_NEAR(processor_->CommandSimilarity(c.A, c.B), c.Score, 1e-12) << c.A << " " << c.B;
    }
    // Two thirds rounded to three places: 666.67 becomes 667, then 0.667.
    EXPECT_EQ(std::round(processor_->CommandSimilarity("ROLL", "ROLE") * 1000) / 1000, 0.667);
}

TEST_F(CommandProcessorTest, TheTableHoldsThePrefixesAndTheirTwoWordKeywords) {
    EXPECT_TRUE(processor_->HasCommand("SID PLAYERID"));
    EXPECT_TRUE(processor_->HasCommand("sid playerid"));
    // A known prefix is not enough: the two words together must be registered.
    EXPECT_FALSE(processor_->HasCommand("SID ?FOO"));
    EXPECT_EQ(processor_->GetName("sid"), "TTolvaneCP.CmdSid");
    EXPECT_EQ(processor_->GetName("?help"), "TTolvaneCP.CmdHelp");
    const Texts list = processor_->GetCommandList().TakeRest();
    // Counts instead of searching, so a keyword listed twice fails as well as a missing one.
    for (const char* keyword :
         {"?HELP",        "?MAPS",     "?OPTIONS",   "?VERSION",    "?VERSIONNAME",   "ALIAS",
          "HELP",         "INIT",      "MAP",        "OPTIONS",     "PLAYERID",       "SID",
          "SID PLAYERID", "TERMINATE", "ADDSESSION", "SID ?STATUS", "PLAYERID COLOR", "MAP ?BORDERS",
          "SID CHAT",     "ECHO",      "?COORD",     "SID RULES",   "SAVE",           "SLEEP"})
        EXPECT_EQ(std::count(list.begin(), list.end(), keyword), 1) << keyword;
    // An exact count, so adding or removing a keyword means changing this number too.
    EXPECT_EQ(list.size(), 117u) << "the game keywords with INIT, TERMINATE and ?VERSION";
    // Two keywords can lead to one handler; the name belongs to the handler, not to the spelling
    // used.
    EXPECT_EQ(processor_->GetName("sid remove"), "TTolvaneCP.CmdRemoveSession");
    EXPECT_EQ(processor_->GetName("removesession"), "TTolvaneCP.CmdRemoveSession");
}

TEST_F(CommandProcessorTest, AFreshRequestHasNoGameContext) {
    // Taken before the request is opened, as the lower limit for its creation time.
    const TDateTime before = SystemNowUTC();
    processor_->OpenRequest(1);
    processor_->SetRequestText(1, NewRequest("?MAPS")->SaveToJson());
    // The cast gives null if the processor made a plain base item. The pointer is looked up, not
    // owned, and is used only until the request is closed.
    auto* item = dynamic_cast<TTolvaneCommand*>(processor_->GetRequestItem(1));
    ASSERT_NE(item, nullptr) << "the processor makes game command items";
    EXPECT_EQ(item->SessionID, 0u);
    EXPECT_EQ(item->PlayerID, 0u);
    EXPECT_EQ(item->PlayerClientID, 0u);
    EXPECT_EQ(item->MapID, 0u);
    EXPECT_FALSE(item->AllowOverride);
    // A day has 86400 seconds, so 1.0 / 86400.0 allows one second on either side for the clock and
    // rounding.
    EXPECT_GE(item->CreatedAt, before - 1.0 / 86400.0);
    EXPECT_LE(item->CreatedAt, SystemNowUTC() + 1.0 / 86400.0);
    processor_->CloseRequest(1);
}

TEST_F(CommandProcessorTest, ClientChecksCompareTheRequesterWithThePlayersClient) {
    struct TCase {
        TClientID Client;
        TClientID PlayerClient;
        bool Connected;
        bool NoOther;
    };
    // The requester is client 5 each time. The checks differ only when the player has no client
    // (0): that fails CheckPlayerConnected but passes CheckNoOtherClient. Another client, 6, fails
    // both.
    for (const TCase& c : {TCase{5, 5, true, true}, TCase{5, 0, false, true}, TCase{5, 6, false, false}}) {
        std::unique_ptr<TTolvaneCommand> item = NewRequest("X", c.Client);
        // Filled in by hand, because a fresh item has no player and no client of a player.
        item->PlayerID = 17;
        item->PlayerClientID = c.PlayerClient;
        if (c.Connected) {
            EXPECT_NO_THROW(processor_->CheckPlayerConnected(*item));
        } else {
            try {
                processor_->CheckPlayerConnected(*item);
                ADD_FAILURE() << "client " << c.PlayerClient << " passed";
            } catch (const Error& e) {
                // The message names the player, not the client that asked.
                EXPECT_STREQ(e.what(), "Client not connected to player 17.");
            }
        }
        if (c.NoOther) {
            EXPECT_NO_THROW(processor_->CheckNoOtherClient(*item));
        } else {
            EXPECT_THROW(processor_->CheckNoOtherClient(*item), Error);
            try {
                // A text given by the caller replaces the default message of the error.
                processor_->CheckNoOtherClient(*item, "Mine.");
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "Mine.");
            }
        }
    }
}

} // namespace
} // namespace tolvane::testing
