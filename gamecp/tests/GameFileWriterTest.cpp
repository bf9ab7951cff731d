// The writer of the game file: writes handed in together share a commit, each caller returns once its own
// write is committed, and a write or a commit that fails is reported while the next write is made.

#include "ServerFixture.h"

#include "base/Error.h"
#include "gamecp/GameFileWriter.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using testing::TTempFolder;

// Every wait of these tests is bounded far beyond what the work needs.
constexpr auto kBound = std::chrono::seconds(60);

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int CountCommit(void* commits) {
    ++*static_cast<std::atomic<int>*>(commits);
    return 0;
}

// Runs the jobs in one transaction of the writer: a first job, which writes nothing, holds it until all of
// them are handed in; holding runs in that job. Each job's result, once returned given to returned.
std::vector<std::optional<std::string>>
RunInOneTransaction(TGameFileWriter& writer, const std::vector<TGameFileWriter::TJob>& jobs,
                    const std::function<void(SQLite::Database&)>& holding = {},
                    const std::function<void(size_t)>& returned = {}) {
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TGameFileWriter::TJob first;
    first.Write = [&](SQLite::Database& db) {
        if (holding) holding(db);
        held.set_value();
        EXPECT_EQ(released.wait_for(kBound), std::future_status::ready);
        return false;
    };
    std::thread holder([&] { EXPECT_EQ(writer.Run(first), std::nullopt); });
    EXPECT_EQ(held.get_future().wait_for(kBound), std::future_status::ready);
    std::vector<std::optional<std::string>> results(jobs.size());
    std::vector<std::thread> callers;
    for (size_t i = 0; i < jobs.size(); ++i)
        callers.emplace_back([&, i] {
            results[i] = writer.Run(jobs[i]);
            if (returned) returned(i);
        });
    const auto start = std::chrono::steady_clock::now();
    while (writer.GetWaitingCount() < jobs.size() && std::chrono::steady_clock::now() - start < kBound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(writer.GetWaitingCount(), jobs.size());
    release.set_value();
    holder.join();
    for (std::thread& caller : callers)
        caller.join();
    return results;
}

class GameFileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        SQLite::Database db(file_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                "CREATE TABLE row (job INTEGER NOT NULL, parent INTEGER REFERENCES parent (id) DEFERRABLE "
                "INITIALLY DEFERRED);"
                "INSERT INTO parent (id) VALUES (1);");
    }

    // Whether a connection of its own sees the job's row in the file.
    bool InTheFile(int job) {
        SQLite::Database reader(file_);
        return reader.execAndGet("SELECT count(*) FROM row WHERE job=" + std::to_string(job)).getInt64() == 1;
    }

    // A job that writes its row (parent 1 names a parent row, 99 none) and notes its commit.
    TGameFileWriter::TJob RowJob(int job, int parent = 1) {
        TGameFileWriter::TJob write;
        write.Order = static_cast<uint64_t>(job);
        write.Write = [job, parent](SQLite::Database& db) {
            db.exec("INSERT INTO row (job, parent) VALUES (" + std::to_string(job) + ", " +
                    std::to_string(parent) + ")");
            return true;
        };
        write.Committed = [this, job] { committed_[static_cast<size_t>(job)] = true; };
        return write;
    }

    // Runs the jobs in one transaction: a first job holds the writer until all of them are handed in. The
    // result of each, and whether its row was in the file when its call returned.
    struct TResult {
        std::optional<std::string> Error;
        bool InTheFile = false;
    };
    std::vector<TResult> RunTogether(const std::vector<TGameFileWriter::TJob>& jobs) {
        std::vector<TResult> results(jobs.size());
        const std::vector<std::optional<std::string>> errors = RunInOneTransaction(
            writer_, jobs,
            [this](SQLite::Database& db) {
                sqlite3_commit_hook(db.getHandle(), &CountCommit, &commits_);
                commits_ = 0;
            },
            [&](size_t i) { results[i].InTheFile = InTheFile(static_cast<int>(jobs[i].Order)); });
        for (size_t i = 0; i < jobs.size(); ++i)
            results[i].Error = errors[i];
        return results;
    }

    TTempFolder folder_;
    const std::string file_ = folder_.File("game.db");
    int32_t busyTimeoutMs_ = 30000;
    TGameFileWriter writer_{
        [this] { return std::make_unique<TDatabaseConnection>(file_, true, busyTimeoutMs_); }};
    std::atomic<int> commits_{0};
    bool committed_[16] = {};
};

TEST_F(GameFileWriterTest, WritesHandedInMeanwhileShareOneCommitAndEachWaitsForItsOwn) {
    std::vector<TGameFileWriter::TJob> jobs;
    for (int job = 1; job <= 7; ++job)
        jobs.push_back(RowJob(job));
    const std::vector<TResult> results = RunTogether(jobs);
    // The holding write's commit, then one for all seven.
    EXPECT_EQ(commits_.load(), 2);
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(results[i].Error, std::nullopt);
        EXPECT_TRUE(results[i].InTheFile) << "the call returned before its write was committed";
        EXPECT_TRUE(committed_[i + 1]);
    }
}

TEST_F(GameFileWriterTest, AFailedWriteOrCommitIsReportedAndTheNextWriteIsMade) {
    // Another writer holds the file past the busy time-out of the writer's connection: the write cannot
    // begin, and says why.
    busyTimeoutMs_ = 50;
    {
        SQLite::Database holder(file_, SQLite::OPEN_READWRITE);
        holder.exec("BEGIN IMMEDIATE");
        const std::optional<std::string> error = writer_.Run(RowJob(5));
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find("database is locked"), std::string::npos) << *error;
        EXPECT_FALSE(committed_[5]);
    }
    EXPECT_FALSE(InTheFile(5));
    EXPECT_EQ(writer_.Run(RowJob(6)), std::nullopt);
    EXPECT_TRUE(InTheFile(6));

    // A write alone in its transaction that the file refuses half way: none of its rows stays.
    TGameFileWriter::TJob halfWay = RowJob(7);
    halfWay.Write = [](SQLite::Database& db) {
        db.exec("INSERT INTO row (job, parent) VALUES (7, 1)");
        db.exec("INSERT INTO row (job) VALUES (NULL)");
        return true;
    };
    const std::optional<std::string> refusedAlone = writer_.Run(halfWay);
    ASSERT_TRUE(refusedAlone.has_value());
    EXPECT_NE(refusedAlone->find("NOT NULL constraint failed"), std::string::npos) << *refusedAlone;
    EXPECT_FALSE(InTheFile(7));
    EXPECT_FALSE(committed_[7]);
    EXPECT_EQ(writer_.Run(RowJob(8)), std::nullopt);
    EXPECT_TRUE(InTheFile(8));

    struct TCase {
        const char* Name;
        std::vector<TGameFileWriter::TJob> Jobs;
        // Per job: the text its error holds, or none when it is committed.
        std::vector<const char*> Errors;
    };
    TGameFileWriter::TJob refused = RowJob(2);
    refused.Write = [](SQLite::Database& db) {
        db.exec("INSERT INTO row (job) VALUES (NULL)");
        return true;
    };
    TGameFileWriter::TJob nothing = RowJob(3);
    nothing.Write = [](SQLite::Database&) { return false; };
    const TCase cases[] = {
        {"a row the file refuses costs only its own write",
         {RowJob(1), refused, nothing, RowJob(4)},
         {nullptr, "NOT NULL constraint failed", nullptr, nullptr}},
        {"a commit refused costs every write of the transaction",
         {RowJob(1), RowJob(2, 99)},
         {"FOREIGN KEY constraint failed", "FOREIGN KEY constraint failed"}},
    };
    int next = 10;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::fill(std::begin(committed_), std::end(committed_), false);
        const std::vector<TResult> results = RunTogether(c.Jobs);
        for (size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(i);
            const auto job = static_cast<size_t>(c.Jobs[i].Order);
            const bool wrote = c.Errors[i] == nullptr && job != 3;
            if (c.Errors[i] == nullptr) {
                EXPECT_EQ(results[i].Error, std::nullopt);
            } else {
                ASSERT_TRUE(results[i].Error.has_value());
                EXPECT_NE(results[i].Error->find(c.Errors[i]), std::string::npos) << *results[i].Error;
            }
            EXPECT_EQ(results[i].InTheFile, wrote);
            EXPECT_EQ(committed_[job], wrote);
        }
        EXPECT_EQ(writer_.Run(RowJob(next)), std::nullopt);
        EXPECT_TRUE(InTheFile(next++));
        SQLite::Database(file_, SQLite::OPEN_READWRITE).exec("DELETE FROM row");
    }
}

// The log is copied into the file by a thread of the writer's own once it holds the pages set, while the
// writes go on; the writer closed leaves the file alone, without a log.
TEST_F(GameFileWriterTest, TheLogIsCopiedIntoTheFileBesideTheWrites) {
    namespace fs = std::filesystem;
    constexpr int32_t kPages = 8;
    {
        TGameFileWriter writer([this] { return std::make_unique<TDatabaseConnection>(file_, true, 30000); },
                               kPages);
        const auto unwritten = fs::file_size(file_);
        // Each row takes a page or more of the log.
        for (int write = 1; write <= 2 * kPages; ++write) {
            TGameFileWriter::TJob bulk;
            bulk.Write = [](SQLite::Database& db) {
                db.exec("CREATE TABLE IF NOT EXISTS bulk (b); INSERT INTO bulk (b) VALUES (zeroblob(6000))");
                return true;
            };
            ASSERT_EQ(writer.Run(bulk), std::nullopt);
        }
        EXPECT_TRUE(fs::exists(file_ + "-wal"));
        const auto start = std::chrono::steady_clock::now();
        while (fs::file_size(file_) == unwritten && std::chrono::steady_clock::now() - start < kBound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GT(fs::file_size(file_), unwritten) << "the log was not copied into the file";
        EXPECT_EQ(writer.Run(RowJob(1)), std::nullopt);
        EXPECT_TRUE(InTheFile(1));
    }
    EXPECT_FALSE(fs::exists(file_ + "-wal"));
    SQLite::Database reader(file_);
    EXPECT_EQ(reader.execAndGet("SELECT count(*) FROM bulk").getInt64(), 2 * kPages);
    EXPECT_EQ(reader.execAndGet("SELECT count(*) FROM row").getInt64(), 1);
}

// The records of the turn log read back whole, in order; a record cut short or written over ends what reads,
// whichever byte it is.
TEST(TurnLogRecords, ReadBackUpToTheFirstThatIsNotWhole) {
    const std::string first = EncodeTurnRecord(7, 1, 3, "first");
    const std::string second = EncodeTurnRecord(7, 2, 3, std::string(300, 'x'));
    const std::string log = first + second;
    const TTurnLogRead whole = ReadTurnLog(log);
    ASSERT_EQ(whole.Records.size(), 2u);
    EXPECT_EQ(whole.Unread, 0u);
    EXPECT_EQ(whole.Records[0].Payload, "first");
    EXPECT_EQ(whole.Records[1].Sequence, 2u);
    EXPECT_EQ(whole.Records[1].LogID, 7u);
    for (size_t cut = first.size(); cut < log.size(); ++cut) {
        const TTurnLogRead read = ReadTurnLog(std::string_view(log).substr(0, cut));
        ASSERT_EQ(read.Records.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(read.Unread, cut - first.size());
    }
    for (size_t at = first.size(); at < log.size(); ++at) {
        std::string spoilt = log;
        spoilt[at] = static_cast<char>(spoilt[at] ^ 0x10);
        const TTurnLogRead read = ReadTurnLog(spoilt);
        ASSERT_EQ(read.Records.size(), 1u) << "byte " << at;
        EXPECT_EQ(read.Unread, second.size());
    }
}

// A writer with a turn log: each record sets a value of the file's kv table, "key=value".
class TurnLogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        SQLite::Database db(file_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT);"
                "CREATE TABLE turnlog (logid INTEGER NOT NULL, applied INTEGER NOT NULL);");
    }

    std::unique_ptr<TGameFileWriter> NewWriter(const std::string& file) {
        return std::make_unique<TGameFileWriter>(
            [this, file] {
                if (const int code = openFails_.load())
                    throw TDatabaseError("The game file cannot be opened", code);
                return std::make_unique<TDatabaseConnection>(file, true, 30000);
            },
            [file] { return file + "-turns"; },
            [this](SQLite::Database& db, std::string_view record) {
                if (onApply_) onApply_(db, record);
                const size_t equals = record.find('=');
                if (equals == std::string_view::npos) throw Error("no value");
                SQLite::Statement set(db, "INSERT OR REPLACE INTO kv (k, v) VALUES (:k, :v)");
                set.bind(":k", std::string(record.substr(0, equals)));
                set.bind(":v", std::string(record.substr(equals + 1)));
                set.exec();
            },
            [this](const std::string& text) {
                std::lock_guard lock(notesLock_);
                notes_.push_back(text);
            });
    }

    // A job that logs "key=value", or writes it into the file itself when record is false.
    static TGameFileWriter::TJob SetJob(const std::string& key, const std::string& value,
                                        bool record = true) {
        TGameFileWriter::TJob job;
        job.Write = [key, value](SQLite::Database& db) {
            SQLite::Statement set(db, "INSERT OR REPLACE INTO kv (k, v) VALUES (:k, :v)");
            set.bind(":k", key);
            set.bind(":v", value);
            set.exec();
            return true;
        };
        if (record) job.Record = [key, value]() -> std::optional<std::string> { return key + "=" + value; };
        return job;
    }

    // A writer started on the file whose first write, into the file itself, gave its log an id.
    std::unique_ptr<TGameFileWriter> OpenedWriter() {
        auto writer = NewWriter(file_);
        writer->Recover();
        EXPECT_EQ(writer->Run(SetJob("a", "0", false)), std::nullopt);
        return writer;
    }

    // Another connection holding the file: nothing can be committed to it until it lets go.
    std::unique_ptr<SQLite::Database> HoldFile() {
        auto holder = std::make_unique<SQLite::Database>(file_, SQLite::OPEN_READWRITE);
        holder->exec("BEGIN IMMEDIATE");
        return holder;
    }

    static std::string ValueIn(const std::string& file, const std::string& key) {
        SQLite::Database reader(file);
        SQLite::Statement get(reader, "SELECT v FROM kv WHERE k=:k");
        get.bind(":k", key);
        return get.executeStep() ? get.getColumn(0).getString() : std::string("(none)");
    }

    // The files as a kill leaves them at this moment.
    void CopyAsKilled(const std::string& to) {
        namespace fs = std::filesystem;
        for (const char* companion : {"", "-wal", "-shm", "-turns"})
            if (fs::exists(file_ + companion)) fs::copy_file(file_ + companion, to + companion);
    }

    // A writer on the file logs "a=1" while nothing can be taken into the file, and the files as a kill
    // leaves them then go to copy.
    void KillWithARecordLogged(const std::string& copy) {
        auto running = OpenedWriter();
        auto holder = HoldFile();
        ASSERT_EQ(running->Run(SetJob("a", "1")), std::nullopt);
        CopyAsKilled(copy);
        holder->exec("ROLLBACK");
    }

    // Logs key=value through the writer while nothing can be taken into the file, and starts on the files
    // as a kill leaves them then: the value the start finds.
    std::string ValueAfterAKill(TGameFileWriter& writer, const std::string& key, const std::string& value) {
        TTempFolder killed;
        const std::string copy = killed.File("game.db");
        {
            auto holder = HoldFile();
            EXPECT_EQ(writer.Run(SetJob(key, value)), std::nullopt);
            CopyAsKilled(copy);
            holder->exec("ROLLBACK");
        }
        NewWriter(copy)->Recover();
        return ValueIn(copy, key);
    }

    // Makes the first take-in of "a=1" wait until the test lets it go, and fail then, as a failure that takes
    // its transaction with it.
    void HoldTheTakeIn() {
        onApply_ = [this](SQLite::Database& db, std::string_view record) {
            if (record != "a=1" || takeInHeld_.exchange(true)) return;
            takingIn_.set_value();
            EXPECT_EQ(letGo_.wait_for(kBound), std::future_status::ready);
            db.exec("ROLLBACK");
            throw Error("The take-in failed");
        };
    }
    // Whether the take-in of "a=1" waits.
    bool TakeInWaits() { return takingIn_.get_future().wait_for(kBound) == std::future_status::ready; }
    void LetTheTakeInGo() { letGoPromise_.set_value(); }

    // The logs kept aside beside the file.
    std::vector<std::string> LogsAside() const {
        namespace fs = std::filesystem;
        std::vector<std::string> aside;
        for (const auto& entry : fs::directory_iterator(folder_.Path()))
            if (entry.path().filename().string().rfind("game.db-turns.unread", 0) == 0)
                aside.push_back(entry.path().filename().string());
        std::sort(aside.begin(), aside.end());
        return aside;
    }

    TTempFolder folder_;
    const std::string file_ = folder_.File("game.db");
    std::mutex notesLock_;
    std::vector<std::string> notes_;
    std::function<void(SQLite::Database&, std::string_view)> onApply_;
    // While not 0, opening the file fails with this SQLite result code.
    std::atomic<int> openFails_{0};
    std::atomic<bool> takeInHeld_{false};
    std::promise<void> takingIn_;
    std::promise<void> letGoPromise_;
    std::shared_future<void> letGo_ = letGoPromise_.get_future().share();
};

// A logged write returns without a commit of the file; a start after a kill takes what the file lacks from
// the log, and a writer that ends takes it in and leaves no log.
TEST_F(TurnLogWriterTest, AStartAfterAKillTakesTheLoggedWritesTheFileLacks) {
    namespace fs = std::filesystem;
    TTempFolder killed;
    const std::string copy = killed.File("game.db");
    {
        // A kill just after the log was emptied leaves it empty: the start takes it away.
        std::ofstream(file_ + "-turns").flush();
        ASSERT_TRUE(fs::exists(file_ + "-turns"));
        auto writer = NewWriter(file_);
        writer->Recover();
        EXPECT_FALSE(fs::exists(file_ + "-turns"));
        // The first write opens the file, which gives the log its id.
        ASSERT_EQ(writer->Run(SetJob("a", "0", false)), std::nullopt);
        auto holder = HoldFile();
        // Nothing can be committed to the file now, and the logged writes return all the same.
        for (int turn = 1; turn <= 3; ++turn)
            ASSERT_EQ(writer->Run(SetJob("a", std::to_string(turn))), std::nullopt);
        ASSERT_EQ(writer->Run(SetJob("b", "1")), std::nullopt);
        CopyAsKilled(copy);
        holder->exec("ROLLBACK");
    }
    EXPECT_EQ(ValueIn(file_, "a"), "3");
    EXPECT_FALSE(fs::exists(file_ + "-turns"));
    EXPECT_EQ(ValueIn(copy, "a"), "0") << "the copy is not as a kill leaves the file";
    ASSERT_GT(fs::file_size(copy + "-turns"), 0u);
    {
        auto writer = NewWriter(copy);
        writer->Recover();
        EXPECT_EQ(ValueIn(copy, "a"), "3");
        EXPECT_EQ(ValueIn(copy, "b"), "1");
        EXPECT_FALSE(fs::exists(copy + "-turns"));
    }
    EXPECT_TRUE(notes_.empty()) << notes_.front();
}

// A record the file already holds is not taken in again: a kill between a commit and the emptying of the
// log would otherwise put an older turn over a later write.
TEST_F(TurnLogWriterTest, ARecordTheFileHoldsIsNotTakenInAgain) {
    std::string logged;
    {
        auto writer = OpenedWriter();
        auto holder = HoldFile();
        ASSERT_EQ(writer->Run(SetJob("a", "1")), std::nullopt);
        std::ifstream in(file_ + "-turns", std::ios::binary);
        logged.assign(std::istreambuf_iterator<char>(in), {});
        holder->exec("ROLLBACK");
        ASSERT_TRUE(writer->Flush());
        // A later write into the file itself.
        ASSERT_EQ(writer->Run(SetJob("a", "2", false)), std::nullopt);
    }
    ASSERT_FALSE(logged.empty());
    {
        std::ofstream out(file_ + "-turns", std::ios::binary);
        out << logged;
    }
    auto writer = NewWriter(file_);
    writer->Recover();
    EXPECT_EQ(ValueIn(file_, "a"), "2");
    EXPECT_TRUE(notes_.empty()) << notes_.front();
}

// The log is emptied only when the file holds all of it: a write that finds it at kMaxTurnLogBytes goes to
// the file itself, which takes the log in, and the log starts empty again.
TEST_F(TurnLogWriterTest, AWriteThatFindsTheLogFullGoesToTheFileAndEmptiesTheLog) {
    namespace fs = std::filesystem;
    auto writer = OpenedWriter();
    const std::string value(4000, 'v');
    // The last record's key and the length of its value.
    std::string key;
    uint64_t fill = 0;
    const auto logged = [this] {
        const std::string log = file_ + "-turns";
        return fs::exists(log) ? static_cast<uint64_t>(fs::file_size(log)) : uint64_t{0};
    };
    {
        auto holder = HoldFile();
        // Nothing is taken in meanwhile: each record lies in the log until the file is let go.
        int written = 0;
        while (kMaxTurnLogBytes - logged() > 2 * value.size()) {
            ASSERT_EQ(writer->Run(SetJob("k" + std::to_string(written % 50), value)), std::nullopt);
            ++written;
        }
        // The last record fills the log to its size exactly: it found the log below it, and passed.
        key = "k" + std::to_string(written % 50);
        const uint64_t header = EncodeTurnRecord(0, 0, 0, "").size();
        fill = kMaxTurnLogBytes - logged() - header - key.size() - 1;
        ASSERT_EQ(writer->Run(SetJob(key, std::string(fill, 'v'))), std::nullopt);
        const uint64_t full = logged();
        ASSERT_EQ(full, kMaxTurnLogBytes);
        std::promise<std::optional<std::string>> next;
        std::thread caller([&] { next.set_value(writer->Run(SetJob("a", "last"))); });
        auto answered = next.get_future();
        // It waits for the file, not for the log.
        EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        EXPECT_EQ(logged(), full);
        holder->exec("ROLLBACK");
        EXPECT_EQ(answered.wait_for(kBound), std::future_status::ready);
        caller.join();
        EXPECT_EQ(answered.get(), std::nullopt);
    }
    EXPECT_EQ(ValueIn(file_, "a"), "last");
    EXPECT_EQ(ValueIn(file_, "k7"), value);
    EXPECT_EQ(ValueIn(file_, key).size(), fill);
    EXPECT_EQ(logged(), 0u);
    EXPECT_TRUE(notes_.empty()) << notes_.front();
}

// A second server started on the same file is refused while the one running holds its log, and leaves the
// log alone: its records are that server's to take in.
TEST_F(TurnLogWriterTest, AStartBesideARunningWriterIsRefusedAndLeavesItsLogAlone) {
    namespace fs = std::filesystem;
    auto running = OpenedWriter();
    auto holder = HoldFile();
    ASSERT_EQ(running->Run(SetJob("a", "1")), std::nullopt);
    const auto logged = fs::file_size(file_ + "-turns");
    ASSERT_GT(logged, 0u);
    holder->exec("ROLLBACK");
    {
        auto second = NewWriter(file_);
        EXPECT_THROW(second->Recover(), TDatabaseError);
        EXPECT_NE(second->Run(SetJob("b", "1")), std::nullopt);
        EXPECT_EQ(ValueIn(file_, "b"), "(none)");
    }
    EXPECT_EQ(fs::file_size(file_ + "-turns"), logged);
    ASSERT_TRUE(running->Flush());
    EXPECT_EQ(ValueIn(file_, "a"), "1");
}

// A turn log that is there but cannot be read now is no missing log: it holds turns answered as done. The
// start is refused as for a file that cannot be opened now, the log stays byte for byte, and the start made
// again once it can be read takes its records in. The log is never read through a link, and a lock on it
// is its writer's.
TEST_F(TurnLogWriterTest, ALogThatCannotBeReadNowRefusesTheStartAndTheNextTakesItIn) {
    namespace fs = std::filesystem;
    const struct {
        const char* Name;
        // Makes the log unreadable until the result goes.
        std::function<std::shared_ptr<void>(const std::string& log)> Hinder;
    } cases[] = {
        {"a link in its place",
         [](const std::string& log) {
             fs::rename(log, log + ".moved");
             fs::create_symlink(log + ".moved", log);
             return std::shared_ptr<void>(nullptr, [log](void*) {
                 fs::remove(log);
                 fs::rename(log + ".moved", log);
             });
         }},
        {"a lock another process holds",
         [](const std::string& log) {
             const int fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
             EXPECT_GE(fd, 0);
             EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
             return std::shared_ptr<void>(nullptr, [fd](void*) { close(fd); });
         }},
    };
    auto running = OpenedWriter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder killed;
        const std::string copy = killed.File("game.db");
        const std::string log = copy + "-turns";
        const std::string value = std::string("logged with ") + c.Name;
        {
            auto holder = HoldFile();
            ASSERT_EQ(running->Run(SetJob("a", value)), std::nullopt);
            CopyAsKilled(copy);
            holder->exec("ROLLBACK");
        }
        const std::string bytes = ReadAll(log);
        ASSERT_FALSE(bytes.empty());
        const std::string before = ValueIn(copy, "a");
        ASSERT_NE(before, value);
        auto writer = NewWriter(copy);
        {
            const std::shared_ptr<void> hindrance = c.Hinder(log);
            try {
                writer->Recover();
                ADD_FAILURE() << "the start was not refused";
            } catch (const TDatabaseError& e) {
                EXPECT_TRUE(IsNotNowError(e)) << e.what();
                EXPECT_NE(std::string(e.what()).find(log), std::string::npos) << e.what();
            }
            EXPECT_NE(writer->Run(SetJob("b", "1")), std::nullopt) << "a write was made over the log";
            EXPECT_EQ(ValueIn(copy, "a"), before);
        }
        EXPECT_EQ(ReadAll(log), bytes);
        EXPECT_FALSE(fs::exists(log + ".unread"));
        writer->Recover();
        EXPECT_EQ(ValueIn(copy, "a"), value);
        EXPECT_FALSE(fs::exists(log));
        EXPECT_EQ(writer->Run(SetJob("b", "1")), std::nullopt);
    }
    EXPECT_TRUE(notes_.empty()) << notes_.front();
}

// After a take-in of the turn log that failed, the writer makes no write and no take-in until a take-in
// has succeeded: none could mark the log's records as in the file, nor make them records of another state
// of it. A start made again that takes the log in writes again.
TEST_F(TurnLogWriterTest, AfterAFailedTakeInNothingIsWrittenUntilATakeInSucceeds) {
    TTempFolder killed;
    const std::string copy = killed.File("game.db");
    ASSERT_NO_FATAL_FAILURE(KillWithARecordLogged(copy));
    auto writer = NewWriter(copy);
    openFails_ = SQLITE_BUSY;
    EXPECT_THROW(writer->Recover(), TDatabaseError);
    // The file could be opened now: the refusal is the writer's own.
    openFails_ = 0;
    EXPECT_NE(writer->Run(SetJob("b", "1")), std::nullopt);
    EXPECT_NE(writer->Run(SetJob("b", "1", false)), std::nullopt);
    EXPECT_FALSE(writer->Flush());
    EXPECT_EQ(ValueIn(copy, "a"), "0");
    EXPECT_EQ(ValueIn(copy, "b"), "(none)");
    writer->Recover();
    EXPECT_EQ(ValueIn(copy, "a"), "1");
    EXPECT_EQ(writer->Run(SetJob("b", "1")), std::nullopt);
    EXPECT_TRUE(writer->Flush());
    EXPECT_EQ(ValueIn(copy, "b"), "1");
}

// A take-in that failed for a damaged file refuses no write (the file is put aside with its log, and the
// writes go to a new one), but marks none of the log's records as taken in: a start made later on that
// file finds them and keeps them aside for the operator, made over another state of it.
TEST_F(TurnLogWriterTest, AFailedTakeInMarksNoRecordAsTakenIn) {
    namespace fs = std::filesystem;
    TTempFolder killed;
    const std::string copy = killed.File("game.db");
    ASSERT_NO_FATAL_FAILURE(KillWithARecordLogged(copy));
    {
        auto writer = NewWriter(copy);
        openFails_ = SQLITE_CORRUPT;
        EXPECT_THROW(writer->Recover(), TDatabaseError);
        openFails_ = 0;
        EXPECT_EQ(writer->Run(SetJob("b", "1", false)), std::nullopt);
    }
    ASSERT_TRUE(fs::exists(copy + "-turns"));
    NewWriter(copy)->Recover();
    EXPECT_EQ(ValueIn(copy, "a"), "0");
    EXPECT_TRUE(fs::exists(copy + "-turns.unread")) << "the log's record was dropped as taken in";
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("1 turn ends made over another state"), std::string::npos) << notes_[0];
}

// What does not read in a log left behind (a record cut short, another file's records) is left out with a
// note, and what cannot be read is kept beside the file for its operator.
TEST_F(TurnLogWriterTest, WhatDoesNotReadInTheLogIsLeftOutAndTold) {
    namespace fs = std::filesystem;
    uint64_t logID = 0;
    {
        auto writer = OpenedWriter();
        SQLite::Database reader(file_);
        logID = static_cast<uint64_t>(reader.execAndGet("SELECT logid FROM turnlog").getInt64());
    }
    const std::string whole = EncodeTurnRecord(logID, 5, 0, "a=5");
    const std::string foreign = EncodeTurnRecord(logID + 1, 6, 0, "a=6");
    const std::string cut = EncodeTurnRecord(logID, 7, 0, "a=7").substr(0, 20);
    {
        std::ofstream out(file_ + "-turns", std::ios::binary);
        out << whole << foreign << cut;
    }
    auto writer = NewWriter(file_);
    writer->Recover();
    EXPECT_EQ(ValueIn(file_, "a"), "5");
    ASSERT_EQ(notes_.size(), 2u);
    EXPECT_NE(notes_[0].find("another state of the game file"), std::string::npos) << notes_[0];
    EXPECT_NE(notes_[1].find("20 bytes"), std::string::npos) << notes_[1];
    EXPECT_FALSE(fs::exists(file_ + "-turns"));
    EXPECT_EQ(fs::file_size(file_ + "-turns.unread"), whole.size() + foreign.size() + cut.size());
    // The next records go on past those read.
    ASSERT_EQ(writer->Run(SetJob("a", "8")), std::nullopt);
    ASSERT_TRUE(writer->Flush());
    EXPECT_EQ(ValueIn(file_, "a"), "8");
}

// What else goes into the transaction of the write the copy lacks: a write alone, or one beside a write that
// wrote nothing, one the file refused, or an earlier write of the same key that it replaced.
enum class TBeside { Nothing, AWriteOfNothing, ARefusedWrite, AWriteItReplaces };

class PutBackTest : public TurnLogWriterTest, public ::testing::WithParamInterface<TBeside> {
protected:
    // Writes the job into the file itself, in one transaction with what the parameter puts beside it.
    void WriteBeside(TGameFileWriter& writer, TGameFileWriter::TJob job) {
        if (GetParam() == TBeside::Nothing) {
            ASSERT_EQ(writer.Run(job), std::nullopt);
            return;
        }
        TGameFileWriter::TJob other;
        other.Write = [](SQLite::Database&) { return false; };
        if (GetParam() == TBeside::ARefusedWrite)
            other.Write = [](SQLite::Database&) -> bool { throw Error("refused by the test"); };
        if (GetParam() == TBeside::AWriteItReplaces) {
            other = SetJob("a", "-1", false);
            other.Key = job.Key = 7;
            other.Order = 1;
            job.Order = 2;
        }
        const std::vector<std::optional<std::string>> errors = RunInOneTransaction(writer, {job, other});
        ASSERT_EQ(errors[0], std::nullopt);
    }
};

// A copy of the file put back after a kill, beside the log the kill left: a record made after a write into
// the file that the copy lacks is set aside with a line, and the file is as the copy holds it, not a mix of
// the copy and later turns.
TEST_P(PutBackTest, ARecordMadeOverAWriteACopyLacksIsSetAsideWhenTheCopyIsPutBack) {
    namespace fs = std::filesystem;
    TTempFolder saved;
    const std::string copy = saved.File("game.db");
    TTempFolder killed;
    const std::string log = killed.File("game.db-turns");
    {
        auto writer = OpenedWriter();
        // A record made over the file as the copy holds it, taken in before the copy.
        ASSERT_EQ(writer->Run(SetJob("b", "1")), std::nullopt);
        ASSERT_TRUE(writer->Flush());
        {
            SQLite::Database source(file_);
            source.exec("VACUUM INTO '" + copy + "'");
        }
        // A write into the file itself, which the copy lacks, and a record made over it.
        ASSERT_NO_FATAL_FAILURE(WriteBeside(*writer, SetJob("a", "1", false)));
        auto holder = HoldFile();
        ASSERT_EQ(writer->Run(SetJob("b", "2")), std::nullopt);
        fs::copy_file(file_ + "-turns", log);
        holder->exec("ROLLBACK");
    }
    ASSERT_GT(fs::file_size(log), 0u);
    fs::copy_file(log, copy + "-turns");
    auto writer = NewWriter(copy);
    writer->Recover();
    EXPECT_EQ(ValueIn(copy, "a"), "0");
    EXPECT_EQ(ValueIn(copy, "b"), "1") << "a turn made after a write the file lacks was taken in";
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("1 turn ends made over another state of the game file"), std::string::npos)
        << notes_[0];
    EXPECT_FALSE(fs::exists(copy + "-turns"));
    EXPECT_EQ(fs::file_size(copy + "-turns.unread"), fs::file_size(log));
}

INSTANTIATE_TEST_SUITE_P(Batches, PutBackTest,
                         ::testing::Values(TBeside::Nothing, TBeside::AWriteOfNothing, TBeside::ARefusedWrite,
                                           TBeside::AWriteItReplaces));

// A start numbers the records it logs past those the file holds, also when the last server left no log: a
// start after a kill takes in the records logged just before it.
TEST_F(TurnLogWriterTest, TheRecordsOfALaterLifeAreNumberedPastThoseTheFileHolds) {
    {
        auto writer = OpenedWriter();
        for (const char* value : {"1", "2", "3"})
            ASSERT_EQ(writer->Run(SetJob("a", value)), std::nullopt);
    }
    ASSERT_EQ(ValueIn(file_, "a"), "3");
    auto writer = NewWriter(file_);
    writer->Recover();
    ASSERT_EQ(writer->Run(SetJob("c", "0", false)), std::nullopt);
    EXPECT_EQ(ValueAfterAKill(*writer, "a", "9"), "9");
    EXPECT_TRUE(notes_.empty()) << notes_.front();
}

// Records logged before a write into the file go into its transaction before it: the older turn of a game
// does not undo its newer write.
TEST_F(TurnLogWriterTest, AWriteIntoTheFileComesAfterTheRecordsLoggedBeforeIt) {
    auto writer = OpenedWriter();
    HoldTheTakeIn();
    ASSERT_EQ(writer->Run(SetJob("a", "1")), std::nullopt);
    ASSERT_TRUE(TakeInWaits());
    std::optional<std::string> error{"not run"};
    std::thread direct([&] { error = writer->Run(SetJob("a", "2", false)); });
    const auto start = std::chrono::steady_clock::now();
    while (writer->GetWaitingCount() < 1 && std::chrono::steady_clock::now() - start < kBound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(writer->GetWaitingCount(), 1u);
    // The take-in fails, and the write waiting takes the record along.
    LetTheTakeInGo();
    direct.join();
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(ValueIn(file_, "a"), "2");
}

// The records of a take-in that failed go back before those logged meanwhile: the next take-in leaves the
// newer turn of a game.
TEST_F(TurnLogWriterTest, TheRecordsOfAFailedTakeInGoBackBeforeThoseLoggedMeanwhile) {
    auto writer = OpenedWriter();
    HoldTheTakeIn();
    ASSERT_EQ(writer->Run(SetJob("a", "1")), std::nullopt);
    ASSERT_TRUE(TakeInWaits());
    ASSERT_EQ(writer->Run(SetJob("a", "2")), std::nullopt);
    LetTheTakeInGo();
    ASSERT_TRUE(writer->Flush());
    EXPECT_EQ(ValueIn(file_, "a"), "2");
}

// A second start beside a running writer whose log is empty leaves it too: the writer appends its next
// records to it, and a start after a kill reads them there.
TEST_F(TurnLogWriterTest, AStartBesideARunningWriterLeavesItsEmptiedLogAlone) {
    namespace fs = std::filesystem;
    auto running = OpenedWriter();
    ASSERT_EQ(running->Run(SetJob("a", "1")), std::nullopt);
    ASSERT_TRUE(running->Flush());
    ASSERT_TRUE(fs::exists(file_ + "-turns"));
    ASSERT_EQ(fs::file_size(file_ + "-turns"), 0u);
    {
        auto second = NewWriter(file_);
        second->Recover();
    }
    EXPECT_TRUE(fs::exists(file_ + "-turns"));
    EXPECT_EQ(ValueAfterAKill(*running, "a", "2"), "2");
}

// A log past kMaxTurnLogReadBytes is no log this server wrote, also where the part read ends on a record:
// its records read are taken in, and the log is kept aside, not removed.
TEST_F(TurnLogWriterTest, ALogPastTheReadSizeIsKeptAsideAlsoWhereThePartReadEndsOnARecord) {
    namespace fs = std::filesystem;
    uint64_t logID = 0;
    uint64_t applied = 0;
    { auto writer = OpenedWriter(); }
    {
        SQLite::Database reader(file_);
        logID = static_cast<uint64_t>(reader.execAndGet("SELECT logid FROM turnlog").getInt64());
        applied = static_cast<uint64_t>(reader.execAndGet("SELECT applied FROM turnlog").getInt64());
    }
    const uint64_t header = EncodeTurnRecord(0, 0, 0, "").size();
    constexpr uint64_t kRecords = 256;
    static_assert(kMaxTurnLogReadBytes % kRecords == 0);
    const std::string value(kMaxTurnLogReadBytes / kRecords - header - 2, 'v');
    uint64_t size = 0;
    {
        std::ofstream out(file_ + "-turns", std::ios::binary);
        for (uint64_t i = 1; i <= kRecords + 1; ++i) {
            const std::string record =
                EncodeTurnRecord(logID, applied + i, 0, "a=" + (i <= kRecords ? value : "past"));
            out << record;
            size += record.size();
        }
    }
    ASSERT_GT(size, kMaxTurnLogReadBytes);
    auto writer = NewWriter(file_);
    writer->Recover();
    EXPECT_EQ(ValueIn(file_, "a"), value);
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("kept as"), std::string::npos) << notes_[0];
    EXPECT_FALSE(fs::exists(file_ + "-turns"));
    ASSERT_TRUE(fs::exists(file_ + "-turns.unread"));
    EXPECT_EQ(fs::file_size(file_ + "-turns.unread"), size);
}

// A log of another file's records alone is kept aside as a log that does not read, and a start that puts
// logs aside again and again keeps the newest kMaxTurnLogsAside of them.
TEST_F(TurnLogWriterTest, AnotherFilesLogIsKeptAsideAndOnlyTheNewestLogsAsideStay) {
    namespace fs = std::filesystem;
    {
        auto writer = OpenedWriter();
    }
    const size_t starts = kMaxTurnLogsAside + 2;
    for (size_t start = 1; start <= starts; ++start) {
        SCOPED_TRACE(start);
        {
            // Another file's record, and for every other start a record cut short.
            std::ofstream out(file_ + "-turns", std::ios::binary);
            out << EncodeTurnRecord(1, 100 + start, 0, "a=" + std::to_string(start));
            if (start % 2 == 0) out << EncodeTurnRecord(1, 200, 0, "a=0").substr(0, 20);
        }
        notes_.clear();
        auto writer = NewWriter(file_);
        writer->Recover();
        ASSERT_FALSE(notes_.empty());
        EXPECT_NE(notes_[0].find("another state of the game file"), std::string::npos) << notes_[0];
        EXPECT_NE(notes_[0].find("kept as"), std::string::npos) << notes_[0];
        EXPECT_EQ(ValueIn(file_, "a"), "0");
        EXPECT_FALSE(fs::exists(file_ + "-turns"));
        EXPECT_EQ(LogsAside().size(), std::min(start, kMaxTurnLogsAside));
    }
    // The newest: the logs of the last starts.
    std::vector<std::string> newest;
    for (size_t start = starts - kMaxTurnLogsAside + 1; start <= starts; ++start)
        newest.push_back("game.db-turns.unread" + std::to_string(start));
    std::sort(newest.begin(), newest.end());
    EXPECT_EQ(LogsAside(), newest);
}

} // namespace
} // namespace tolvane
