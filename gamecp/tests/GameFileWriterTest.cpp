// The writer of the game file: writes handed in together share a commit, each caller returns once its own
// write is committed, and a write or a commit that fails is reported while the next write is made.

#include "ServerFixture.h"

#include "gamecp/GameFileWriter.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using testing::TTempFolder;

// Every wait of these tests is bounded far beyond what the work needs.
constexpr auto kBound = std::chrono::seconds(60);

int CountCommit(void* commits) {
    ++*static_cast<std::atomic<int>*>(commits);
    return 0;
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
        std::promise<void> holding;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        TGameFileWriter::TJob first;
        first.Write = [&](SQLite::Database& db) {
            sqlite3_commit_hook(db.getHandle(), &CountCommit, &commits_);
            holding.set_value();
            EXPECT_EQ(released.wait_for(kBound), std::future_status::ready);
            return false;
        };
        std::thread holder([&] { EXPECT_EQ(writer_.Run(first), std::nullopt); });
        EXPECT_EQ(holding.get_future().wait_for(kBound), std::future_status::ready);
        std::vector<TResult> results(jobs.size());
        std::vector<std::thread> callers;
        for (size_t i = 0; i < jobs.size(); ++i)
            callers.emplace_back([&, i] {
                results[i].Error = writer_.Run(jobs[i]);
                results[i].InTheFile = InTheFile(static_cast<int>(jobs[i].Order));
            });
        const auto start = std::chrono::steady_clock::now();
        while (writer_.GetWaitingCount() < jobs.size() && std::chrono::steady_clock::now() - start < kBound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(writer_.GetWaitingCount(), jobs.size());
        commits_ = 0;
        release.set_value();
        holder.join();
        for (std::thread& caller : callers)
            caller.join();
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

} // namespace
} // namespace tolvane
