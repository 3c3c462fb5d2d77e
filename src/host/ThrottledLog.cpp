#include "host/ThrottledLog.h"

namespace {

// Beyond this many keys, those with nothing pending and a line older than
// the interval are forgotten, so many distinct peers cannot grow memory.
constexpr size_t kKeysKept = 1024;

} // namespace

int TThrottledLog::Record(const std::string& key, TDateTime now) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kKeysKept)
        ForgetQuietKeys(now);
    const auto [it, first] = entries_.try_emplace(key);
    Entry& entry = it->second;
    ++entry.pending;
    // A clock set back counts as a minute gone by, so nothing stays untold.
    if (!first && now >= entry.toldAt && now - entry.toldAt < kInterval)
        return 0;
    entry.toldAt = now;
    return std::exchange(entry.pending, 0);
}

std::vector<std::pair<std::string, int>> TThrottledLog::TakePending() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, int>> pending;
    for (auto& [key, entry] : entries_)
        if (entry.pending > 0)
            pending.emplace_back(key, std::exchange(entry.pending, 0));
    return pending;
}

void TThrottledLog::ForgetQuietKeys(TDateTime now) {
    std::erase_if(entries_, [now](const auto& item) {
        return item.second.pending == 0 &&
               !(now >= item.second.toldAt && now - item.second.toldAt < kInterval);
    });
}
