/*
 * Records each exchange as one JSON line in a per-day file, writing on a separate thread so
 * callers never wait on the disk. Record adds entries to queue_ under mutex_ and drops any beyond
 * kMaxQueued, only counting them. Run takes the whole queue at once, composes the lines, groups
 * them by day file and appends each group through WriteDay. While it writes, writing_ stays set,
 * so Flush returns only after that batch is on disk. Between batches Run prunes old files at most
 * once per day. failing_ and prunedDay_ belong to the writer thread alone.
 */
#include "host/Transcript.h"

#include "common/FileUtil.h"
#include "common/JsonLine.h"
#include "common/TextCodec.h"
#include "log/LogFile.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kSuffix = ".jsonl";

// The text as it would be with guest data masked; itself without a mask.
std::string Masked(const std::string& utf8, TTranscript::TMask mask) {
    if (!mask)
        return utf8;
    // A mask works on GBK, so the text goes to GBK and back. When the mask changes nothing, the
    // original UTF-8 is returned, so a round trip through GBK cannot alter an unmasked text.
    const std::string gbk = text::Utf8ToGbk(utf8);
    const std::string masked = mask(gbk);
    return masked == gbk ? utf8 : text::GbkToUtf8(masked);
}

// `"name":"text"`, and `,"nameBytes":"hex"` when the text does not carry
// the bytes exactly.
std::string TextMembers(std::string_view name, const std::optional<std::string>& bytes,
                        const std::string& text, bool exact) {
    // A side that never came is JSON null rather than empty text, so a reader can tell a missing
    // request or answer from an empty one.
    if (!bytes)
        return jsonline::Quote(name) + ":null";
    std::string members = jsonline::Quote(name) + ":" + jsonline::Quote(text);
    // Only unmasked lines carry hex, and only when the text differs from the bytes, for example
    // when decoding changed them. Masked lines never carry it, so raw guest data cannot leak
    // through the hex.
    if (exact && text != *bytes)
        members += "," + jsonline::Quote(std::string(name) + "Bytes") + ":" +
                   jsonline::Quote(jsonline::Hex(*bytes));
    return members;
}

// The day of a file named "yyyymmdd.jsonl"; none for any other name.
std::optional<TDateTime> DayOfFile(const std::string& name) {
    // The name must be exactly 8 + 6 = 14 characters and end in ".jsonl"; anything else in the
    // directory is ignored.
    if (name.size() != 8 + kSuffix.size() || !name.ends_with(kSuffix))
        return std::nullopt;
    // The digits are rebuilt as "yyyy-mm-dd" for TryParse. The digit loop rejects signs, blanks or
    // letters before the parser sees them, and TryParse's optional is returned as it is.
    const std::string date = name.substr(0, 4) + "-" + name.substr(4, 2) + "-" + name.substr(6, 2);
    for (size_t i = 0; i < 8; ++i)
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
    return datetime::TryParse(date);
}

} // namespace

// dir_ always ends in '/', so dir_ + name in DeleteOldFiles is a path. The thread starts in the
// body, after every member is initialised, because Run reads them at once.
TTranscript::TTranscript(std::string dir, std::string mode, TMask mask,
                         std::shared_ptr<TLogFile> log, std::shared_ptr<const IClock> clock,
                         int retentionDays)
    : dir_(dir.ends_with('/') ? dir : dir + "/"), mode_(std::move(mode)), mask_(mask),
      log_(std::move(log)), clock_(std::move(clock)), retentionDays_(retentionDays) {
    thread_ = std::thread([this] { Run(); });
}

// stopping_ is set under the mutex so Run's wait predicate cannot miss it. Run returns only once
// queue_ is empty and leftOut_ is 0, so join waits for the last batch.
TTranscript::~TTranscript() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// The queue is capped: at kMaxQueued waiting entries a new one is dropped and only counted, and
// Run later reports the count in the log. Notification happens after the lock is released.
void TTranscript::Record(TEntry entry) noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= kMaxQueued) {
            ++leftOut_;
            return;
        }
        queue_.push_back(std::move(entry));
    } catch (...) {
        return; // out of memory: the answer matters more than its record
    }
    changed_.notify_all();
}

void TTranscript::Flush() {
    std::unique_lock lock(mutex_);
    // An empty queue alone is not enough: Run empties queue_ before writing, so writing_ must also
    // be clear before the entries are on disk or have failed.
    changed_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

std::string TTranscript::Line(const TEntry& entry, std::string_view mode, TMask mask) {
    // Hex is emitted only without a mask, since the hex of the raw bytes would show what the mask
    // hid.
    const bool exact = mask == nullptr;
    std::string request;
    if (entry.Request)
        request = Masked(text::Utf16ToUtf8(text::DecodeUtf8Request(*entry.Request)), mask);
    std::string answer;
    if (entry.Answer) // the answer is ours: UTF-8 unless it is not, then kept as bytes
        answer = Masked(text::Utf16ToUtf8(text::DecodeUtf8Request(*entry.Answer)), mask);
    return "{\"time\":" + jsonline::Quote(datetime::FormatWithMilliseconds(entry.Time)) +
           ",\"peer\":" + jsonline::Quote(entry.Peer) + ",\"mode\":" + jsonline::Quote(mode) + "," +
           TextMembers("request", entry.Request, request, exact) + "," +
           TextMembers("answer", entry.Answer, answer, exact) +
           ",\"outcome\":" + jsonline::Quote(entry.Outcome) +
           ",\"ms\":" + std::to_string(entry.DurationMs) + "}";
}

// The day comes from the entry's own time, not the current time, so an entry queued just before
// midnight goes to that day's file even if it is written after midnight.
std::string TTranscript::FileFor(const std::string& dir, TDateTime time) {
    return (dir.ends_with('/') ? dir : dir + "/") + datetime::FormatCompactDate(time) +
           std::string(kSuffix);
}

// Pruning runs with the lock released, so Record is never held up by directory work.
void TTranscript::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        lock.unlock();
        DeleteOldFiles();
        lock.lock();
        // Awake at least hourly, so old files go on a quiet day too.
        changed_.wait_for(lock, std::chrono::hours(1),
                          [this] { return !queue_.empty() || leftOut_ > 0 || stopping_; });
        // A timeout or a spurious wake with nothing to write loops back to pruning. A stop request
        // returns only when nothing is left, so the destructor drains the queue.
        if (queue_.empty() && leftOut_ == 0) {
            if (stopping_)
                return;
            continue;
        }
        // The swap takes the whole queue in one step and leaves queue_ empty, so Record keeps
        // queuing while this batch is written.
        std::deque<TEntry> entries;
        entries.swap(queue_);
        const size_t leftOut = std::exchange(leftOut_, 0);
        writing_ = true;
        lock.unlock();
        if (leftOut > 0)
            Tell("收发记录写入跟不上, 已略去 " + std::to_string(leftOut) + " 条");
        // The map opens each file once per batch, taking files in path order; within a file, lines
        // keep queue order.
        std::map<std::string, std::string> days; // file, its lines
        for (const TEntry& entry : entries) {
            try {
                days[FileFor(dir_, entry.Time)] += Line(entry, mode_, mask_) + "\n";
            } catch (...) {
                // An entry that cannot be composed is one entry lost.
            }
        }
        for (const auto& [path, lines] : days)
            WriteDay(path, lines);
        // Clearing writing_ and notifying wakes Flush waiters, whose predicate now checks the
        // queue again.
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

// Appends whole lines or nothing: a write cut short is taken back, so the
// file stays a list of complete entries.
void TTranscript::WriteDay(const std::string& path, const std::string& lines) {
    int error = 0;
    // O_NOFOLLOW refuses a symbolic link in the file's place. The 0600 mode applies only when the
    // file is created.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = errno;
    } else {
        // fchmod also brings an existing file to owner-only access, which open's mode never does.
        fchmod(fd, 0600);
        error = fileutil::AppendWhole(fd, lines);
        close(fd);
    }
    // Only transitions are logged: the first failure and the first success after failures. A run
    // of failures stays silent.
    if (error != 0 && !failing_)
        Tell("收发记录无法写入: " + path + ": " + std::strerror(error));
    else if (error == 0 && failing_)
        Tell("收发记录已恢复写入: " + path);
    failing_ = error != 0;
}

void TTranscript::DeleteOldFiles() {
    if (retentionDays_ <= 0)
        return;
    // Flooring the clock gives a whole-day number. prunedDay_ starts at -1, so the first call
    // prunes and later calls that day return at once.
    const TDateTime today = std::floor(clock_->Now());
    if (today == prunedDay_)
        return;
    prunedDay_ = today;
    DIR* dir = opendir(dir_.c_str());
    if (!dir)
        return;
    std::vector<std::string> old;
    while (const dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        const std::optional<TDateTime> day = DayOfFile(name);
        // With retentionDays_ 7, a file is deleted once today minus its day exceeds 7, that is,
        // when it is 8 or more days old.
        if (day && today - *day > retentionDays_)
            old.push_back(name);
    }
    closedir(dir);
    // Names are collected first and unlinked after closedir, so the directory is not changed while
    // it is being read.
    for (const std::string& name : old)
        if (unlink((dir_ + name).c_str()) == 0)
            Tell("删除过期收发记录: " + name);
}

// The log takes GBK, so the message is converted. Without a log, Tell does nothing.
void TTranscript::Tell(const std::string& utf8) {
    if (log_)
        log_->WriteLog(text::Utf8ToGbk(utf8));
}
