#pragma once

#include "common/DateTime.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class TLogFile;
class TDoorlockRecordManager;

// Keeps daily log files and issue records no longer than the settings ask:
// a pass at start-up, then a pass whenever a day has gone by, on a thread of
// its own that sleeps in between. A pass only deletes log files other than
// the one being written and runs one store operation under the store's own
// lock, so it is safe beside the requests that write the log and use the
// store at the same time.
class TDataRetention {
public:
    // `logDays` and `recordDays` of 0 or less keep everything of their kind.
    TDataRetention(std::shared_ptr<TLogFile> log, std::shared_ptr<TDoorlockRecordManager> store,
                   std::shared_ptr<const IClock> clock, int logDays, int recordDays);
    // Stops the thread, waiting for a pass under way to finish.
    ~TDataRetention();
    TDataRetention(const TDataRetention&) = delete;
    TDataRetention& operator=(const TDataRetention&) = delete;

    // One pass now, on the caller's thread.
    void RunPass();
    // Starts the thread of the daily passes; the next one is due a day after
    // the last pass by the clock.
    void Start();

private:
    void RunDailyPasses();

    const std::shared_ptr<TLogFile> log_;
    const std::shared_ptr<TDoorlockRecordManager> store_;
    const std::shared_ptr<const IClock> clock_;
    const int logDays_;
    const int recordDays_;

    std::mutex mutex_;
    std::condition_variable wakeUp_;
    TDateTime lastPass_ = 0; // guarded by mutex_
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};
