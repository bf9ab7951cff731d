#include "gamecp/GameFileWriter.h"

#include "base/Error.h"
#include "base/Format.h"
#include "gamecp/Limits.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

std::string ReasonOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown error";
    }
}

} // namespace

TGameFileWriter::TGameFileWriter(TOpen open) : TGameFileWriter(std::move(open), kCheckpointPages) {}

TGameFileWriter::TGameFileWriter(TOpen open, int32_t checkpointPages)
    : open_(std::move(open)), checkpointPages_(checkpointPages) {}

TGameFileWriter::~TGameFileWriter() {
    Close();
}

std::optional<std::string> TGameFileWriter::Run(const TJob& job) {
    const auto entry = std::make_shared<TEntry>();
    entry->Job = &job;
    std::unique_lock lock(lock_);
    queue_.push_back(entry);
    for (;;) {
        if (entry->Done) return entry->Error;
        TBatch batch;
        if (!writing_) batch = TakeBatch(*entry);
        if (batch.empty()) {
            entry->Wake.wait(lock);
            continue;
        }
        writing_ = true;
        lock.unlock();
        WriteBatch(batch);
        lock.lock();
        writing_ = false;
        for (const std::shared_ptr<TEntry>& done : batch)
            done->Done = true;
        // Each caller of the transaction returns, and the caller of the next write waiting makes the next
        // transaction: the others sleep on.
        const std::shared_ptr<TEntry> next = queue_.empty() ? nullptr : queue_.front();
        lock.unlock();
        for (const std::shared_ptr<TEntry>& done : batch)
            if (done != entry) done->Wake.notify_one();
        if (next) next->Wake.notify_one();
        return entry->Error;
    }
}

size_t TGameFileWriter::GetWaitingCount() {
    std::lock_guard lock(lock_);
    return queue_.size();
}

TGameFileWriter::TBatch TGameFileWriter::TakeBatch(const TEntry& own) {
    size_t count = 1;
    if (!queue_.front()->Job->Alone)
        while (count < queue_.size() && !queue_[count]->Job->Alone)
            ++count;
    const auto end = queue_.begin() + static_cast<std::ptrdiff_t>(count);
    // A thread writes only a transaction that holds its own write: a write of every game then runs on the
    // thread that asked for it, with the locks that thread holds.
    if (std::find_if(queue_.begin(), end, [&own](const auto& entry) { return entry.get() == &own; }) == end)
        return {};
    TBatch batch(queue_.begin(), end);
    queue_.erase(queue_.begin(), end);
    // The requests that hand in copies of one session may do so in another order than they made them.
    std::stable_sort(batch.begin(), batch.end(),
                     [](const auto& x, const auto& y) { return x->Job->Order < y->Job->Order; });
    for (size_t i = 0; i < batch.size(); ++i)
        for (size_t later = i + 1; later < batch.size() && batch[i]->Job->Key != 0; ++later)
            if (batch[later]->Job->Key == batch[i]->Job->Key) {
                batch[i]->Replaced = batch[later].get();
                break;
            }
    return batch;
}

void TGameFileWriter::WriteBatch(const TBatch& batch) {
    const bool alone = batch.size() == 1 && batch.front()->Job->Alone;
    try {
        if (alone) {
            Close();
            if (batch.front()->Job->Prepare) batch.front()->Job->Prepare();
        }
        BeginTransaction();
        SQLite::Database& db = connection_->Db();
        // A write alone in its transaction needs no savepoint: when it fails, the transaction goes with it.
        const bool shared =
            std::count_if(batch.begin(), batch.end(), [](const auto& entry) { return !entry->Replaced; }) > 1;
        for (const std::shared_ptr<TEntry>& entry : batch) {
            if (entry->Replaced) continue;
            if (shared) db.exec("SAVEPOINT write");
            try {
                entry->Wrote = entry->Job->Write(db);
                if (shared) db.exec("RELEASE write");
            } catch (const std::exception& e) {
                entry->Error = e.what();
                // Its statements may have been left half way.
                cache_.reset();
                if (!shared) {
                    connection_->Rollback();
                    continue;
                }
                // A write the file refuses costs only its own rows; a failure that took the whole
                // transaction with it (a full disk, a failed read) costs all of them.
                if (sqlite3_get_autocommit(db.getHandle()) != 0)
                    throw Error(Format("The transaction was rolled back (%0:s)", {e.what()}));
                db.exec("ROLLBACK TO write");
                db.exec("RELEASE write");
            }
        }
        if (connection_->InTransaction()) connection_->Commit();
    } catch (...) {
        const std::string reason = ReasonOf(std::current_exception());
        for (const std::shared_ptr<TEntry>& entry : batch)
            if (!entry->Error) entry->Error = reason;
        // The connection is opened afresh for the next write, whatever state this one left it in.
        Close();
        return;
    }
    for (const std::shared_ptr<TEntry>& entry : batch) {
        if (entry->Replaced) {
            const TEntry* last = entry->Replaced;
            while (last->Replaced)
                last = last->Replaced;
            entry->Error = last->Error;
            continue;
        }
        if (entry->Error || !entry->Wrote || !entry->Job->Committed) continue;
        try {
            entry->Job->Committed();
        } catch (...) {
            entry->Error = ReasonOf(std::current_exception());
        }
    }
    if (alone) Close();
}

void TGameFileWriter::BeginTransaction() {
    if (connection_) {
        struct stat file {};
        if (stat(connection_->Path().c_str(), &file) == 0 && file.st_dev == device_ &&
            file.st_ino == inode_) {
            connection_->Begin();
            return;
        }
        Close();
    }
    std::unique_ptr<TDatabaseConnection> opened = open_();
    SQLite::Database& db = opened->Db();
    // What opening it added to an older file (tables, indexes, columns).
    opened->Commit();
    // With a write-ahead log a commit appends to the log and need not wait for the disk to have the file
    // too. Synchronous NORMAL then leaves the log to the system's cache at each commit, where a killed
    // process cannot take it back: a turn whose end was answered survives any end of the server, and only
    // a failure of the machine itself may cost the last turns (never the file's consistency). A file that
    // cannot take the log (a file system without shared memory) keeps its journal and full syncs.
    if (db.execAndGet("PRAGMA journal_mode=WAL").getString() == "wal") {
        db.exec("PRAGMA synchronous=NORMAL");
        // In place of SQLite's own copy of the log into the file, which would run in a commit and hold up
        // every write waiting for it.
        sqlite3_wal_hook(db.getHandle(), &TGameFileWriter::OnCommitted, this);
    }
    struct stat file {};
    if (stat(opened->Path().c_str(), &file) != 0) throw Error("The game file went while it was opened");
    device_ = file.st_dev;
    inode_ = file.st_ino;
    ++generation_;
    opened->Begin();
    connection_ = std::move(opened);
}

int TGameFileWriter::OnCommitted(void* writer, sqlite3*, const char*, int pages) {
    auto* self = static_cast<TGameFileWriter*>(writer);
    if (pages >= self->checkpointPages_) self->WantCheckpoint();
    return SQLITE_OK;
}

void TGameFileWriter::WantCheckpoint() {
    {
        std::lock_guard lock(checkpointLock_);
        checkpointDue_ = true;
        if (!checkpointer_.joinable()) {
            try {
                checkpointer_ = std::thread(&TGameFileWriter::RunCheckpoints, this, connection_->Path());
            } catch (const std::system_error&) {
                // Without a thread of its own the log is copied as SQLite would, by the commit.
                checkpointDue_ = false;
                sqlite3_wal_checkpoint_v2(connection_->Db().getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                          nullptr, nullptr);
                return;
            }
        }
    }
    checkpointWanted_.notify_one();
}

void TGameFileWriter::RunCheckpoints(std::string path) {
    sqlite3* db = nullptr;
    std::unique_lock lock(checkpointLock_);
    for (;;) {
        checkpointWanted_.wait(lock, [this] { return checkpointDue_ || checkpointsEnd_; });
        if (checkpointsEnd_) break;
        checkpointDue_ = false;
        lock.unlock();
        // A connection finds the file's log only once it reads the file: before that it has no log to copy.
        if (db == nullptr &&
            (sqlite3_open_v2(DatabaseUri(path, "rw").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI,
                             nullptr) != SQLITE_OK ||
             sqlite3_exec(db, "PRAGMA schema_version;", nullptr, nullptr, nullptr) != SQLITE_OK)) {
            sqlite3_close(db);
            db = nullptr;
        }
        // A copy that cannot be made now (the file gone, or busy) is asked for again by the next commit.
        if (db != nullptr)
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
    lock.unlock();
    sqlite3_close(db);
}

void TGameFileWriter::StopCheckpoints() {
    {
        std::lock_guard lock(checkpointLock_);
        checkpointsEnd_ = true;
    }
    checkpointWanted_.notify_one();
    if (checkpointer_.joinable()) checkpointer_.join();
    std::lock_guard lock(checkpointLock_);
    checkpointsEnd_ = false;
    checkpointDue_ = false;
}

void TGameFileWriter::Close() {
    cache_.reset();
    // Its connection goes before the kept one: the last connection to close leaves the file alone.
    StopCheckpoints();
    if (!connection_) return;
    try {
        sqlite3* handle = connection_->Db().getHandle();
        if (sqlite3_get_autocommit(handle) == 0) sqlite3_exec(handle, "ROLLBACK;", nullptr, nullptr, nullptr);
        // Another connection that has the file open keeps it in its log mode; nobody waits for it.
        sqlite3_busy_timeout(handle, 0);
        sqlite3_exec(handle, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
    } catch (const std::exception&) {
    }
    connection_.reset();
}

} // namespace tolvane
