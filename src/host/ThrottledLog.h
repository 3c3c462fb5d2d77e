#pragma once

#include "common/DateTime.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Keeps an event that may repeat endlessly (a refused peer, a request that
// timed out) from growing the log by a line each time: per key, the first
// occurrence is told at once, later ones are counted and told together at
// most once a minute.
class TThrottledLog {
public:
    static constexpr TDateTime kInterval = 60.0 / 86400.0; // one minute

    // Counts one occurrence of `key` at `now` and returns how many
    // occurrences to tell now, this one included (0: keep quiet for now).
    int Record(const std::string& key, TDateTime now);

    // The occurrences not told yet, per key; forgets them.
    std::vector<std::pair<std::string, int>> TakePending();

private:
    struct Entry {
        TDateTime toldAt = 0;
        int pending = 0;
    };
    void ForgetQuietKeys(TDateTime now);

    std::mutex mutex_;
    std::map<std::string, Entry> entries_; // guarded by mutex_
};
