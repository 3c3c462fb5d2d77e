#include "host/DataRetention.h"

#include "doorlock/store/DoorlockRecordManager.h"
#include "log/LogFile.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr double kSecondsPerDay = 24 * 60 * 60;
// The thread looks at the clock at least this often, so a clock that was
// set forward or a machine that slept is noticed in time.
constexpr double kLongestSleepSeconds = 60 * 60;

} // namespace

TDataRetention::TDataRetention(std::shared_ptr<TLogFile> log,
                               std::shared_ptr<TDoorlockRecordManager> store,
                               std::shared_ptr<const IClock> clock, int logDays, int recordDays)
    : log_(std::move(log)), store_(std::move(store)), clock_(std::move(clock)), logDays_(logDays),
      recordDays_(recordDays) {}

TDataRetention::~TDataRetention() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeUp_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TDataRetention::RunPass() {
    const TDateTime now = clock_->Now();
    {
        std::lock_guard lock(mutex_);
        lastPass_ = now;
    }
    if (logDays_ > 0 && log_)
        log_->DeleteOldFiles(logDays_);
    if (recordDays_ > 0 && store_)
        store_->DeleteIssueCardRecordsBefore(now - recordDays_);
}

void TDataRetention::Start() {
    thread_ = std::thread([this] { RunDailyPasses(); });
}

void TDataRetention::RunDailyPasses() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const TDateTime now = clock_->Now();
        const TDateTime due = lastPass_ + 1;
        // A clock set back before the last pass starts the count afresh.
        if (now >= due || now < lastPass_) {
            lock.unlock();
            RunPass();
            lock.lock();
            continue;
        }
        const double seconds = std::clamp((due - now) * kSecondsPerDay, 1.0, kLongestSleepSeconds);
        wakeUp_.wait_for(lock, std::chrono::duration<double>(seconds),
                         [this] { return stopping_; });
    }
}
