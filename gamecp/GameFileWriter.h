#pragma once
// Writes to the game file through one connection kept open: the writes handed in while one is under way go
// together in the next transaction, and each caller returns once its own write is committed.

#include "gamecp/GameDatabase.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct sqlite3;

namespace tolvane {

class TGameFileWriter {
public:
    // Opens the game file for writing, inside a transaction begun.
    using TOpen = std::function<std::unique_ptr<TDatabaseConnection>()>;
    explicit TGameFileWriter(TOpen open);
    // The log is copied into the file once it holds this many pages (kCheckpointPages).
    TGameFileWriter(TOpen open, int32_t checkpointPages);
    ~TGameFileWriter();
    TGameFileWriter(const TGameFileWriter&) = delete;
    TGameFileWriter& operator=(const TGameFileWriter&) = delete;

    struct TJob {
        // The writes of one transaction run in this order: a later copy of a session after an earlier one.
        uint64_t Order = 0;
        // Of the writes with one key (not 0) in a transaction only the last in order is made: it holds what
        // the others would write. The others are committed with it.
        uint64_t Key = 0;
        // Writes inside the shared transaction, under a savepoint of its own, so that a throw undoes this
        // write alone. False when it found nothing to write.
        std::function<bool(SQLite::Database&)> Write;
        // Runs once the write is committed, before any later write is made.
        std::function<void()> Committed;
        // A write of every game: alone in its transaction, on the file opened afresh and closed after it, so
        // that the file then stands alone as a stopped server leaves it.
        bool Alone = false;
        // For a write alone: runs before the file is opened; a throw fails the write.
        std::function<void()> Prepare;
    };
    // Hands the job in and waits until it is committed: nothing then, else why it was not. The thread
    // that finds no write under way makes the writes waiting, its own and others', so the caller holds no
    // lock that a write needs.
    std::optional<std::string> Run(const TJob& job);
    // The writes handed in that no transaction has taken yet.
    size_t GetWaitingCount();
    // How many connections the writer has opened: a write learns from it whether the file it writes is
    // the one its last write went to, as it was left.
    uint64_t GetFileGeneration() const { return generation_.load(); }
    // For the writes: what they keep for the connection of the moment (prepared statements), dropped
    // before it closes and after a write that failed. Only the thread that writes uses it.
    std::shared_ptr<void>& GetConnectionCache() { return cache_; }

private:
    struct TEntry {
        const TJob* Job = nullptr;
        bool Done = false;
        bool Wrote = false;
        // The entry of a later write with the same key, made in its place.
        const TEntry* Replaced = nullptr;
        // Its caller waits on it, under the writer's lock. The thread that wakes it holds the entry, so it
        // may do so after letting the lock go: the caller does not wake only to wait for the lock.
        std::condition_variable Wake;
        std::optional<std::string> Error;
    };
    using TBatch = std::vector<std::shared_ptr<TEntry>>;
    // The entries of the next transaction, taken from the queue: those up to the first write alone, or that
    // one by itself; none when they do not hold the caller's own.
    TBatch TakeBatch(const TEntry& own);
    // Writes and commits the entries, setting each one's result; throws nothing.
    void WriteBatch(const TBatch& batch);
    // Called by SQLite after each commit of the kept connection with the pages its log holds.
    static int OnCommitted(void* writer, sqlite3* db, const char* name, int pages);
    // Has the log copied into the file on the checkpoint thread, started when there is none.
    void WantCheckpoint();
    void RunCheckpoints(std::string path);
    // Ends the checkpoint thread and its connection, after the copy under way.
    void StopCheckpoints();
    // The connection in a transaction begun, opened when none is kept or when the file at its path is no
    // longer the one it has open (removed or replaced).
    void BeginTransaction();
    // Ends the kept connection, rolling back what it has not committed and leaving the file as a single
    // file in its rollback-journal mode when no other connection has it open.
    void Close();

    TOpen open_;
    int32_t checkpointPages_;
    std::mutex lock_;
    std::deque<std::shared_ptr<TEntry>> queue_;
    bool writing_ = false;
    // Only the thread that writes uses these.
    std::unique_ptr<TDatabaseConnection> connection_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::atomic<uint64_t> generation_{0};
    std::shared_ptr<void> cache_;
    // The thread that copies the log into the file through a connection of its own, while the kept
    // connection goes on committing: it runs while the kept connection is open.
    std::thread checkpointer_;
    std::mutex checkpointLock_;
    std::condition_variable checkpointWanted_;
    bool checkpointDue_ = false;
    bool checkpointsEnd_ = false;
};

} // namespace tolvane
