#include "gamecp/GameFileWriter.h"

#include "base/Error.h"
#include "base/Files.h"
#include "base/Format.h"
#include "base/Random.h"
#include "gamecp/Digest.h"
#include "gamecp/Limits.h"
#include "gamecp/Words.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <set>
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

// "TLG1", read as a little-endian word.
constexpr uint32_t kRecordMagic = 0x31474C54;
// Magic and length, log id, sequence, key and check.
constexpr size_t kRecordHeader = 4 + 4 + 8 + 8 + 8 + 8;

// A check of the record's words and payload: a record written over in part or cut short does not pass for
// one.
uint64_t RecordCheck(uint64_t logID, uint64_t sequence, uint64_t key, std::string_view payload) {
    TDigest check;
    check.Add(logID);
    check.Add(sequence);
    check.Add(key);
    check.Add(payload);
    return check.Value();
}

std::string TakeInFailed(const std::string& reason) {
    return Format("The turn log could not be written into the game file; it keeps the turn ends (%0:s)",
                  {reason});
}

} // namespace

std::string EncodeTurnRecord(uint64_t logID, uint64_t sequence, uint64_t key, std::string_view payload) {
    std::string record;
    record.reserve(kRecordHeader + payload.size());
    PutWord(record, kRecordMagic, 4);
    PutWord(record, payload.size(), 4);
    PutWord(record, logID, 8);
    PutWord(record, sequence, 8);
    PutWord(record, key, 8);
    PutWord(record, RecordCheck(logID, sequence, key, payload), 8);
    record.append(payload);
    return record;
}

TTurnLogRead ReadTurnLog(std::string_view bytes) {
    TTurnLogRead read;
    size_t at = 0;
    while (bytes.size() - at >= kRecordHeader) {
        if (GetWord(bytes, at, 4) != kRecordMagic) break;
        const uint64_t length = GetWord(bytes, at + 4, 4);
        if (length > bytes.size() - at - kRecordHeader) break;
        TTurnLogRead::TRecord record;
        record.LogID = GetWord(bytes, at + 8, 8);
        record.Sequence = GetWord(bytes, at + 16, 8);
        record.Key = GetWord(bytes, at + 24, 8);
        const std::string_view payload = bytes.substr(at + kRecordHeader, length);
        if (GetWord(bytes, at + 32, 8) != RecordCheck(record.LogID, record.Sequence, record.Key, payload))
            break;
        record.Payload = payload;
        read.Records.push_back(std::move(record));
        at += kRecordHeader + length;
    }
    read.Unread = bytes.size() - at;
    return read;
}

TGameFileWriter::TGameFileWriter(TOpen open) : TGameFileWriter(std::move(open), kCheckpointPages) {}

TGameFileWriter::TGameFileWriter(TOpen open, int32_t checkpointPages)
    : open_(std::move(open)), checkpointPages_(checkpointPages) {}

TGameFileWriter::TGameFileWriter(TOpen open, std::function<std::string()> logPath, TApply apply, TNote note,
                                 int32_t checkpointPages)
    : open_(std::move(open)), checkpointPages_(checkpointPages), logPathOf_(std::move(logPath)),
      apply_(std::move(apply)), note_(std::move(note)) {}

TGameFileWriter::~TGameFileWriter() {
    Stop();
}

void TGameFileWriter::Stop() {
    {
        std::lock_guard lock(lock_);
        if (stopped_) return;
        stopped_ = true;
        applierEnd_ = true;
    }
    applierWake_.notify_all();
    if (applier_.joinable()) applier_.join();
    // A stop leaves the file with every record in it and no log beside it; a file that cannot take them
    // keeps the log for the next start.
    if (Flush()) RemoveEmptyLog();
    if (logFd_ >= 0) close(logFd_);
    logFd_ = -1;
    Close();
}

void TGameFileWriter::Note(const std::string& text) {
    if (note_) note_(text);
}

void TGameFileWriter::TellNotes() {
    std::vector<std::string> notes;
    {
        std::lock_guard lock(lock_);
        notes.swap(applierNotes_);
        notesWaiting_.store(false, std::memory_order_release);
    }
    for (const std::string& text : notes)
        Note(text);
}

void TGameFileWriter::WaitToWrite(std::unique_lock<std::mutex>& lock) {
    idle_.wait(lock, [this] { return !writing_; });
    writing_ = true;
}

void TGameFileWriter::WakeNext() {
    if (!queue_.empty()) queue_.front()->Wake.notify_one();
    idle_.notify_all();
}

void TGameFileWriter::TrimLog() {
    if (logFd_ < 0 || logBytes_ == 0 || !logged_.empty() || appliedSequence_ != lastSequence_) return;
    if (ftruncate(logFd_, 0) == 0) {
        logBytes_ = 0;
        return;
    }
    // The log is opened again for the next record, at its end.
    close(logFd_);
    logFd_ = -1;
}

void TGameFileWriter::RemoveEmptyLog() {
    if (logFd_ < 0 || logBytes_ != 0) return;
    unlink(logPath_.c_str());
    close(logFd_);
    logFd_ = -1;
}

bool TGameFileWriter::OpenLog() {
    if (logFd_ >= 0) return true;
    const int fd = open(logPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat file {};
    // Another server on the same file holds its log: its records are none of this one's to append to.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        close(fd);
        return false;
    }
    logFd_ = fd;
    logBytes_ = static_cast<uint64_t>(file.st_size);
    return true;
}

bool TGameFileWriter::LogRecord(const TJob& job, std::string& payload, std::optional<std::string>& error) {
    // A write into the file under way or waiting may hold an older copy of the same game: a record logged
    // now would be taken in after it.
    if (logPath_.empty() || writingJobs_ || !queue_.empty() || logID_ == 0 || logBytes_ >= kMaxTurnLogBytes)
        return false;
    if (!OpenLog()) return false;
    if (!applier_.joinable()) {
        try {
            applier_ = std::thread(&TGameFileWriter::RunApplier, this);
        } catch (const std::system_error&) {
            return false;
        }
    }
    if (job.Recheck) {
        const TJob::TRecordIs is = job.Recheck();
        if (is == TJob::TRecordIs::Needless) return true;
        if (is == TJob::TRecordIs::Stale) return false;
    }
    const uint64_t sequence = lastSequence_ + 1;
    const std::string record = EncodeTurnRecord(logID_, sequence, job.Key, payload);
    ssize_t written = -1;
    do
        written = write(logFd_, record.data(), record.size());
    while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(record.size())) {
        // A record cut short is no record: the log goes back to its last whole one, or is given up.
        if (written > 0 && ftruncate(logFd_, static_cast<off_t>(logBytes_)) != 0) {
            close(logFd_);
            logFd_ = -1;
            logBytes_ = kMaxTurnLogBytes;
        }
        return false;
    }
    lastSequence_ = sequence;
    logBytes_ += record.size();
    logged_.push_back({sequence, job.Key, std::move(payload)});
    if (job.Committed) {
        try {
            job.Committed();
        } catch (...) {
            error = ReasonOf(std::current_exception());
        }
    }
    applierWake_.notify_one();
    return true;
}

void TGameFileWriter::ApplyRecords(const std::vector<TRecord>& records, uint64_t last) {
    SQLite::Database& db = connection_->Db();
    // The last record of each key holds what the earlier ones would write.
    std::vector<bool> needless(records.size());
    std::set<uint64_t> keys;
    for (size_t i = records.size(); i-- > 0;)
        needless[i] = records[i].Key != 0 && !keys.insert(records[i].Key).second;
    for (size_t i = 0; i < records.size(); ++i) {
        if (needless[i]) continue;
        const TRecord& record = records[i];
        try {
            apply_(db, record.Payload);
        } catch (const std::exception& e) {
            // A failure that took the transaction with it costs all of its writes.
            if (sqlite3_get_autocommit(db.getHandle()) != 0) throw;
            const std::string text = Format(
                "A turn end of the turn log could not be written into the game file (%0:s)", {e.what()});
            std::lock_guard lock(lock_);
            applierNotes_.push_back(text);
            notesWaiting_.store(true, std::memory_order_release);
        }
    }
    if (last > markedSequence_) {
        SQLite::Statement mark(db, "UPDATE turnlog SET applied=:applied");
        mark.bind(":applied", static_cast<int64_t>(last));
        mark.exec();
    }
}

void TGameFileWriter::RunApplier() {
    std::unique_lock lock(lock_);
    for (;;) {
        applierWake_.wait(lock, [this] { return applierEnd_ || !logged_.empty(); });
        // The records that come meanwhile go into the same transaction; after a failure the file has longer.
        const auto pause = std::chrono::microseconds(kTurnLogPauseMicroseconds) * (applierFailed_ ? 500 : 1);
        applierWake_.wait_for(lock, pause, [this] { return applierEnd_; });
        if (applierEnd_) return;
        WaitToWrite(lock);
        const std::optional<std::string> failure = TakeInLogged(lock);
        if (!failure) {
            applierFailed_ = false;
            continue;
        }
        // Told by the next caller, among the requests' own lines.
        if (!applierFailed_) {
            applierNotes_.push_back(TakeInFailed(*failure));
            notesWaiting_.store(true, std::memory_order_release);
        }
        applierFailed_ = true;
    }
}

std::optional<std::string> TGameFileWriter::TakeInLogged(std::unique_lock<std::mutex>& lock,
                                                         int* failureCode) {
    std::vector<TRecord> records = std::move(logged_);
    logged_.clear();
    const uint64_t last = lastSequence_;
    lock.unlock();
    std::optional<std::string> failure;
    if (!records.empty() || last > markedSequence_) {
        try {
            BeginTransaction();
            ApplyRecords(records, last);
            connection_->Commit();
            markedSequence_ = std::max(markedSequence_, last);
        } catch (const std::exception& e) {
            failure = e.what();
            if (failureCode) *failureCode = ResultCodeOf(e);
            Close();
        }
    }
    lock.lock();
    writing_ = false;
    if (!failure) {
        appliedSequence_ = last;
        TrimLog();
    } else {
        logged_.insert(logged_.begin(), std::make_move_iterator(records.begin()),
                       std::make_move_iterator(records.end()));
    }
    WakeNext();
    return failure;
}

bool TGameFileWriter::Flush() {
    if (logPath_.empty()) return true;
    std::unique_lock lock(lock_);
    if (unrecovered_) return false;
    WaitToWrite(lock);
    const std::optional<std::string> failure = TakeInLogged(lock);
    lock.unlock();
    if (failure) Note(TakeInFailed(*failure));
    return !failure;
}

void TGameFileWriter::RefuseRecover(const std::string& why, int resultCode) {
    TDatabaseError error(why, resultCode);
    {
        std::lock_guard lock(lock_);
        unrecovered_ = error.what();
    }
    throw error;
}

void TGameFileWriter::Recover() {
    if (!logPathOf_) return;
    {
        std::string path = logPathOf_();
        std::lock_guard lock(lock_);
        logPath_ = std::move(path);
        // A start made again reads the log afresh.
        unrecovered_.reset();
    }
    const int fd = open(logPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Only a log that is not there is no log: one that cannot be opened now (its rights, a link in its
    // place, no descriptor left, a failing disk) holds turns that were answered as done.
    if (fd < 0 && errno == ENOENT) return;
    if (fd < 0) {
        const int error = errno;
        RefuseRecover(Format("The turn log %0:s cannot be opened (%1:s)", {logPath_, std::strerror(error)}),
                      SQLITE_CANTOPEN);
    }
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    struct stat empty {};
    // An empty log has nothing to take in, whoever keeps it; one nobody keeps goes.
    if (fstat(fd, &empty) == 0 && S_ISREG(empty.st_mode) && empty.st_size == 0) {
        if (!held) unlink(logPath_.c_str());
        close(fd);
        return;
    }
    if (held) {
        close(fd);
        // Its writer (a server that runs on the same file) may append to it still.
        RefuseRecover(Format("The turn log %0:s is held by another process", {logPath_}), SQLITE_BUSY);
    }
    std::string bytes;
    struct stat file {};
    bool readWhole = fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
    if (readWhole) {
        const auto size = static_cast<uint64_t>(file.st_size);
        bytes.resize(static_cast<size_t>(std::min(size, kMaxTurnLogReadBytes)));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int error = errno;
                close(fd);
                RefuseRecover(
                    Format("The turn log %0:s cannot be read (%1:s)", {logPath_, std::strerror(error)}),
                    SQLITE_IOERR);
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        readWhole = got == bytes.size() && size <= kMaxTurnLogReadBytes;
        bytes.resize(got);
    }
    // The lock is held until the log is emptied or put aside.
    const TFileDescriptor logFile(fd);
    const TTurnLogRead read = ReadTurnLog(bytes);
    std::unique_lock lock(lock_);
    WaitToWrite(lock);
    // Once they are taken in, later records go on past every one read: a mark past them keeps them from
    // being taken in over later writes at the next start.
    const uint64_t sequenceBefore = lastSequence_;
    for (const TTurnLogRead::TRecord& record : read.Records)
        lastSequence_ = std::max(lastSequence_, record.Sequence);
    lock.unlock();
    std::optional<std::string> failure;
    int failureCode = 0;
    try {
        // The file's log id and mark come with its connection.
        BeginTransaction();
        connection_->Commit();
    } catch (const std::exception& e) {
        failure = e.what();
        failureCode = ResultCodeOf(e);
        Close();
    }
    lock.lock();
    size_t foreign = 0;
    if (!failure) {
        for (const TTurnLogRead::TRecord& record : read.Records) {
            // Taken in already, before or after the file's last direct write.
            if (record.Sequence <= markedSequence_) continue;
            // Made over another state of the file (before a copy was put back, or of another file): taken
            // in, it would mix that state with this one.
            if (record.LogID != logID_)
                ++foreign;
            else
                logged_.push_back({record.Sequence, record.Key, record.Payload});
        }
        failure = TakeInLogged(lock, &failureCode);
        // The games are read from the file as it stands: records taken in later would change them there.
        logged_.clear();
    } else {
        writing_ = false;
        WakeNext();
    }
    if (failure) {
        // The records stay in the log, for the start made again: a write meanwhile would mark them as taken
        // in, or make them records of another state of the file.
        lastSequence_ = sequenceBefore;
        TDatabaseError error(
            Format("The turn log %0:s could not be written into the game file: %1:s", {logPath_, *failure}),
            failureCode);
        // A damaged file is put aside with its log, and the writes go to a new one.
        if (!IsDamagedFileError(error)) unrecovered_ = error.what();
        lock.unlock();
        throw error;
    }
    lock.unlock();
    // What was left out is kept for the operator, beside the file.
    const bool unread = read.Unread > 0 || !readWhole;
    const std::string kept = unread || foreign > 0 ? KeepLogAside() : std::string();
    const std::string where = kept.empty() ? std::string("they are left out") : "the log is kept as " + kept;
    if (foreign > 0)
        Note(
            Format("The turn log held %0:d turn ends made over another state of the game file (before a copy "
                   "was put back, or of another file); %1:s",
                   {static_cast<int64_t>(foreign), where}));
    if (unread)
        Note(Format("The turn log ends in %0:d bytes that are no turn end of this server; %1:s",
                    {static_cast<int64_t>(read.Unread) +
                         std::max<int64_t>(
                             static_cast<int64_t>(file.st_size) - static_cast<int64_t>(bytes.size()), 0),
                     where}));
    if (kept.empty()) unlink(logPath_.c_str());
}

std::vector<std::pair<uint64_t, std::string>> TGameFileWriter::LogsAside() const {
    namespace fs = std::filesystem;
    const fs::path log(logPath_);
    const std::string prefix = log.filename().string() + ".unread";
    std::vector<std::pair<uint64_t, std::string>> aside;
    std::error_code error;
    for (fs::directory_iterator entry(log.parent_path().empty() ? fs::path(".") : log.parent_path(), error),
         end;
         !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string number = name.substr(prefix.size());
        // The first is numberless, as the whole save names the files it puts aside.
        if (number.empty())
            aside.emplace_back(1, entry->path().string());
        else if (number.size() <= 18 && number.find_first_not_of("0123456789") == std::string::npos)
            aside.emplace_back(std::stoull(number), entry->path().string());
    }
    std::sort(aside.begin(), aside.end());
    return aside;
}

std::string TGameFileWriter::KeepLogAside() {
    const std::vector<std::pair<uint64_t, std::string>> before = LogsAside();
    // Numbered past every one kept: the highest number is the newest.
    const std::string aside = before.empty() ? logPath_ + ".unread"
                                             : logPath_ + ".unread" + std::to_string(before.back().first + 1);
    if (std::rename(logPath_.c_str(), aside.c_str()) != 0) return {};
    const std::vector<std::pair<uint64_t, std::string>> kept = LogsAside();
    for (size_t i = 0; i + kMaxTurnLogsAside < kept.size(); ++i)
        unlink(kept[i].second.c_str());
    return aside;
}

std::optional<std::string> TGameFileWriter::Run(const TJob& job) {
    if (notesWaiting_.load(std::memory_order_acquire)) TellNotes();
    // The record is made before the lock that every turn's end takes.
    std::optional<std::string> payload;
    if (job.Record && !logPath_.empty()) {
        try {
            payload = job.Record();
        } catch (const std::exception&) {
            payload.reset();
        }
    }
    std::unique_lock lock(lock_);
    if (unrecovered_) return unrecovered_;
    if (payload) {
        std::optional<std::string> error;
        if (LogRecord(job, *payload, error)) return error;
    }
    const auto entry = std::make_shared<TEntry>();
    entry->Job = &job;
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
        writingJobs_ = true;
        // The records logged so far go first: the jobs' writes are as new as the copies they hold.
        std::vector<TRecord> records = std::move(logged_);
        logged_.clear();
        const uint64_t last = lastSequence_;
        lock.unlock();
        const bool committed = WriteBatch(batch, records, last);
        lock.lock();
        writing_ = false;
        writingJobs_ = false;
        if (committed) {
            appliedSequence_ = last;
            logID_ = fileLogID_;
            TrimLog();
            // A whole save (the stop's among them) leaves the file alone, without a log beside it.
            if (batch.front()->Job->Alone) RemoveEmptyLog();
        } else {
            logged_.insert(logged_.begin(), std::make_move_iterator(records.begin()),
                           std::make_move_iterator(records.end()));
        }
        for (const std::shared_ptr<TEntry>& done : batch)
            done->Done = true;
        // Each caller of the transaction returns, and the caller of the next write waiting makes the next
        // transaction: the others sleep on.
        const std::shared_ptr<TEntry> next = queue_.empty() ? nullptr : queue_.front();
        idle_.notify_all();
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

bool TGameFileWriter::WriteBatch(const TBatch& batch, const std::vector<TRecord>& records, uint64_t last) {
    const bool alone = batch.size() == 1 && batch.front()->Job->Alone;
    try {
        if (alone) {
            Close();
            if (batch.front()->Job->Prepare) batch.front()->Job->Prepare();
        }
        BeginTransaction();
        SQLite::Database& db = connection_->Db();
        if (!logPath_.empty()) ApplyRecords(records, last);
        // A write alone in its transaction needs no savepoint: when it fails, the transaction goes with it.
        const bool shared =
            !records.empty() ||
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
        // A record names the state of the file it was made over: one made before these writes is taken in
        // by them, and one made after them must never be taken into a file without them (a copy put back).
        std::optional<uint64_t> moved;
        if (!logPath_.empty() && connection_->InTransaction() &&
            std::any_of(batch.begin(), batch.end(),
                        [](const auto& entry) { return !entry->Replaced && !entry->Error && entry->Wrote; }))
            moved = MoveLogID(db);
        if (connection_->InTransaction()) {
            connection_->Commit();
            markedSequence_ = std::max(markedSequence_, last);
            if (moved) fileLogID_ = *moved;
        } else if (!records.empty()) {
            // The lone write failed and took the records' writes with it.
            throw Error("The transaction was rolled back");
        }
    } catch (...) {
        const std::string reason = ReasonOf(std::current_exception());
        for (const std::shared_ptr<TEntry>& entry : batch)
            if (!entry->Error) entry->Error = reason;
        // The connection is opened afresh for the next write, whatever state this one left it in.
        Close();
        return false;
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
    return true;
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
    if (!logPath_.empty()) ReadLogMark(*opened);
    connection_ = std::move(opened);
}

void TGameFileWriter::ReadLogMark(TDatabaseConnection& opened) {
    SQLite::Database& db = opened.Db();
    SQLite::Statement row(db, "SELECT logid, applied FROM turnlog");
    uint64_t logID = 0;
    uint64_t applied = 0;
    if (row.executeStep()) {
        logID = static_cast<uint64_t>(row.getColumn(0).getInt64());
        applied = static_cast<uint64_t>(std::max<int64_t>(row.getColumn(1).getInt64(), 0));
    }
    row.reset();
    if (logID == 0) {
        // A file that has had no turn log: records of any other file's log are none of its writes.
        logID = NewLogID();
        {
            std::lock_guard lock(lock_);
            applied = lastSequence_;
        }
        db.exec("DELETE FROM turnlog");
        SQLite::Statement insert(db, "INSERT INTO turnlog (logid, applied) VALUES (:logid, :applied)");
        insert.bind(":logid", static_cast<int64_t>(logID));
        insert.bind(":applied", static_cast<int64_t>(applied));
        insert.exec();
    }
    markedSequence_ = applied;
    fileLogID_ = logID;
    std::lock_guard lock(lock_);
    logID_ = logID;
    // A file put back with a later mark: the sequence goes on from there.
    lastSequence_ = std::max(lastSequence_, applied);
    appliedSequence_ = std::max(appliedSequence_, std::min(applied, lastSequence_));
}

uint64_t TGameFileWriter::NewLogID() {
    uint64_t logID = 0;
    TSystemRandom::Fill(&logID, sizeof logID);
    // Positive, as SQLite keeps an integer.
    logID &= 0x7FFFFFFFFFFFFFFFULL;
    return logID == 0 ? 1 : logID;
}

uint64_t TGameFileWriter::MoveLogID(SQLite::Database& db) {
    const uint64_t logID = NewLogID();
    SQLite::Statement move(db, "UPDATE turnlog SET logid=:logid");
    move.bind(":logid", static_cast<int64_t>(logID));
    move.exec();
    return logID;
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
