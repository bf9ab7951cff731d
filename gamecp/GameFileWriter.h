#pragma once
// Writes to the game file through one connection kept open: the writes handed in while one is under way go
// together in the next transaction, and each caller returns once its own write is committed.
//
// A turn's end changes a few columns of a few rows, and a commit costs far more than that on most machines.
// Such a write may go to the turn log beside the file instead: one record appended with a single write, on
// disk (in the system's cache) when its caller returns, as a commit with synchronous NORMAL is. A thread of
// the writer takes the records into the file in batches behind them. The file's "turnlog" row names the last
// record it holds, so a record is taken in once however the server ended; a start takes in those the file
// lacks before it reads the games.

#include "gamecp/GameDatabase.h"
#include "gamecp/Limits.h"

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
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;

namespace tolvane {

// A record of the turn log as it lies in the file: a header of magic, payload length, log id, sequence, key
// and a check of all of them, then the payload.
std::string EncodeTurnRecord(uint64_t logID, uint64_t sequence, uint64_t key, std::string_view payload);
struct TTurnLogRead {
    struct TRecord {
        uint64_t LogID = 0;
        uint64_t Sequence = 0;
        uint64_t Key = 0;
        std::string Payload;
    };
    // The records up to the first that does not read whole with its check, in order.
    std::vector<TRecord> Records;
    // The bytes from there on.
    size_t Unread = 0;
};
TTurnLogRead ReadTurnLog(std::string_view bytes);

class TGameFileWriter {
public:
    // Opens the game file for writing, inside a transaction begun.
    using TOpen = std::function<std::unique_ptr<TDatabaseConnection>()>;
    // Makes in the file the writes a turn log record holds; throws when it cannot read them.
    using TApply = std::function<void(SQLite::Database&, std::string_view)>;
    // What the writer has to tell the server's operator.
    using TNote = std::function<void(const std::string&)>;
    explicit TGameFileWriter(TOpen open);
    // The log is copied into the file once it holds this many pages (kCheckpointPages).
    TGameFileWriter(TOpen open, int32_t checkpointPages);
    // With a turn log at the path logPath gives once Recover is called, whose records apply makes in the
    // file.
    TGameFileWriter(TOpen open, std::function<std::string()> logPath, TApply apply, TNote note,
                    int32_t checkpointPages = kCheckpointPages);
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
        // The record of the write for the turn log, made before the writer's lock is taken: none when the
        // write must go to the file itself. A record holds every row it updates whole, so that of the records
        // with one key (not 0) only the last need be made. Committed runs once the record is in the log.
        std::function<std::optional<std::string>()> Record;
        // Under the writer's lock, when no write to the file is under way or waiting: whether the record is
        // still the write to make, or a later write of its key has made it needless, or a write since has
        // made it stale (the write then goes to the file itself).
        enum class TRecordIs { Current, Needless, Stale };
        std::function<TRecordIs()> Recheck;
    };
    // Hands the job in and waits until it is committed: nothing then, else why it was not. The thread
    // that finds no write under way makes the writes waiting, its own and others', so the caller holds no
    // lock that a write needs.
    std::optional<std::string> Run(const TJob& job);
    // The writes handed in that no transaction has taken yet.
    size_t GetWaitingCount();
    // Takes into the file the records of the turn log that it lacks, and empties the log; a start does so
    // before it reads the file. A log that cannot be read whole is put aside beside it. Nothing without a
    // log. Throws a TDatabaseError when the log cannot be opened or read now, or is held by another process,
    // or when the file cannot take its records: the log is left as it is, and unless the
    // file is damaged the writer makes no write until a Recover has taken the log in, so that no write marks
    // a record it did not take in as taken in, nor makes the records that of another state of the file.
    void Recover();
    // Takes the records of the turn log into the file now; false when the file could not take them.
    bool Flush();
    // Ends the thread that takes the log in, takes in what it holds and closes the file, as the destructor
    // does; the writer is used no more after it.
    void Stop();
    // How many connections the writer has opened: a write learns from it whether the file it writes is
    // the one its last write went to, as it was left.
    uint64_t GetFileGeneration() const { return generation_.load(); }
    // For the writes: what they keep for the connection of the moment (prepared statements), dropped
    // before it closes and after a write that failed. Only the thread that writes uses it.
    std::shared_ptr<void>& GetConnectionCache() { return cache_; }

private:
    struct TRecord {
        uint64_t Sequence = 0;
        uint64_t Key = 0;
        std::string Payload;
    };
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
    // Writes and commits the logged records and then the entries, setting each one's result; throws nothing.
    // False when nothing was committed.
    bool WriteBatch(const TBatch& batch, const std::vector<TRecord>& records, uint64_t last);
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

    // Appends the job's record to the turn log; false when the job must be written into the file. Under
    // lock_.
    bool LogRecord(const TJob& job, std::string& payload, std::optional<std::string>& error);
    // Makes the records in the open transaction, of those with one key the last alone, and marks the file as
    // holding every record up to last.
    void ApplyRecords(const std::vector<TRecord>& records, uint64_t last);
    // The thread that takes the logged records into the file, a batch at a time.
    void RunApplier();
    // Takes the logged records into the file in a transaction of their own; on a failure they stay logged,
    // and it says why. Called under lock, with a transaction marked as under way, which it lets go meanwhile
    // and ends.
    // The failure's SQLite result code goes to failureCode when it is given.
    std::optional<std::string> TakeInLogged(std::unique_lock<std::mutex>& lock, int* failureCode = nullptr);
    // Waits under lock_ until no transaction is under way, and marks one as under way.
    void WaitToWrite(std::unique_lock<std::mutex>& lock);
    // Once a transaction has ended: the next caller waiting, or the applier, goes on. Under lock_.
    void WakeNext();
    // Empties the log when the file holds all its records. Under lock_.
    void TrimLog();
    // Removes the log when the file holds all of it, so that the file stands alone. Under lock_.
    void RemoveEmptyLog();
    // The log, opened for appending when none is open; false when it cannot be. Under lock_.
    bool OpenLog();
    // Reads the file's "turnlog" row in the connection just opened, making it for a file without one.
    void ReadLogMark(TDatabaseConnection& opened);
    // A log id no file has had.
    static uint64_t NewLogID();
    // Gives the file's "turnlog" row a new log id, in the open transaction: the id the records made from
    // its commit on name.
    static uint64_t MoveLogID(SQLite::Database& db);
    // The logs kept aside beside the file, "<log>.unread<n>", by their numbers n (1 for the first, which has
    // none), from the oldest on.
    std::vector<std::pair<uint64_t, std::string>> LogsAside() const;
    // Renames the log past every one kept aside, and removes the oldest past kMaxTurnLogsAside: its new
    // name, or empty when it could not be renamed.
    std::string KeepLogAside();
    void Note(const std::string& text);
    // Marks the log as not taken in, so that no write is made, and throws why as a TDatabaseError.
    [[noreturn]] void RefuseRecover(const std::string& why, int resultCode);
    // Tells what the applier has noted since, on the caller's thread.
    void TellNotes();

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

    // The turn log; all under lock_ but the thread. No path: no turn log.
    std::function<std::string()> logPathOf_;
    std::string logPath_;
    TApply apply_;
    TNote note_;
    int logFd_ = -1;
    uint64_t logBytes_ = 0;
    // The file's log id, read with its "turnlog" row when the connection opens and moved by every write of
    // the file itself: a record names the state of the file it was made over, and a record made over
    // another (another file's, or this file's before a copy was put back) is no write of this one. 0 until
    // then.
    uint64_t logID_ = 0;
    // The last record appended, and the last one the file holds.
    uint64_t lastSequence_ = 0;
    uint64_t appliedSequence_ = 0;
    // Why the last Recover could not take the log in: no write is made meanwhile.
    std::optional<std::string> unrecovered_;
    // Appended and not yet in the file, in order.
    std::vector<TRecord> logged_;
    // A transaction that writes more than the logged records is under way: records then wait in the queue.
    bool writingJobs_ = false;
    // The applier's last attempt failed: it waits before the next, and tells only the first failure.
    bool applierFailed_ = false;
    std::vector<std::string> applierNotes_;
    // Whether applierNotes_ holds any: a caller learns it without the lock.
    std::atomic<bool> notesWaiting_{false};
    bool applierEnd_ = false;
    bool stopped_ = false;
    // Only the thread that writes uses them: the last record the file is marked as holding, and its log id.
    uint64_t markedSequence_ = 0;
    uint64_t fileLogID_ = 0;
    std::condition_variable idle_;
    std::condition_variable applierWake_;
    std::thread applier_;
};

} // namespace tolvane
