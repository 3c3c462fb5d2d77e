#pragma once

#include "common/DateTime.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

class TLogFile;

// Records every exchange with the PMS in `<dir>/yyyymmdd.jsonl`, one JSON
// object a line (UTF-8, the file readable by its owner only), for an
// integrator to read or replay. Entries are written on a thread of its own,
// so recording never holds up an answer; a file that cannot be written is
// told in the log once when it starts failing and once when it works again.
// Thread-safe.
class TTranscript {
public:
    // One exchange as the listener saw it.
    struct TEntry {
        TDateTime Time = 0; // when the connection was accepted
        std::string Peer;
        // The request's bytes before the NUL; none when it never came whole.
        std::optional<std::string> Request;
        // The answer's bytes without the NUL; none when none went out.
        std::optional<std::string> Answer;
        std::string Outcome; // as the request list words it
        std::int64_t DurationMs = 0;
    };
    // GBK text with its guest data masked.
    using TMask = std::string (*)(std::string_view gbk);

    // `mask`: none records texts as they are. `retentionDays` above 0
    // deletes files older than that many days, as the daily logs are.
    TTranscript(std::string dir, std::string mode, TMask mask, std::shared_ptr<TLogFile> log,
                std::shared_ptr<const IClock> clock, int retentionDays);
    // Writes what is queued, then stops the thread.
    ~TTranscript();
    TTranscript(const TTranscript&) = delete;
    TTranscript& operator=(const TTranscript&) = delete;

    // Queues the entry; never blocks on the disk, never throws.
    void Record(TEntry entry) noexcept;
    // Waits until every entry recorded before the call has been written or
    // has failed to be.
    void Flush();

    // The entry's line, without the line end. The request as the handler
    // got it (a request that is not UTF-8 is empty text) and the answer as
    // UTF-8 text; "requestBytes"/"answerBytes" hold the exact bytes in
    // hexadecimal when the text does not (never when masking).
    static std::string Line(const TEntry& entry, std::string_view mode, TMask mask);
    // The file of the entries of the day of `time`, in `dir`.
    static std::string FileFor(const std::string& dir, TDateTime time);

    // Entries waiting beyond this many are left out, and the log says so.
    static constexpr size_t kMaxQueued = 10000;

private:
    void Run();
    void WriteDay(const std::string& path, const std::string& lines);
    void DeleteOldFiles();
    void Tell(const std::string& utf8);

    const std::string dir_;
    const std::string mode_;
    const TMask mask_;
    const std::shared_ptr<TLogFile> log_;
    const std::shared_ptr<const IClock> clock_;
    const int retentionDays_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TEntry> queue_; // guarded by mutex_
    size_t leftOut_ = 0;       // guarded by mutex_
    bool writing_ = false;     // guarded by mutex_
    bool stopping_ = false;    // guarded by mutex_

    // The writer thread's own.
    bool failing_ = false;
    TDateTime prunedDay_ = -1;

    std::thread thread_;
};
