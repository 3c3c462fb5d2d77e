#pragma once

#include "log/LogFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// A test with a log file, test.LOG, in its own temporary directory, stamped
// by a clock that stands at 2026-12-17 10:00:00 until the test moves it.
class LoggedTest : public testing::Test {
protected:
    // The log file's bytes as they stand.
    std::string Log() const { return ReadFile(log_->FileName()); }
    // The bytes the log file holds for these messages at the clock's time.
    std::string ExpectedLog(const std::vector<std::string>& messages) const {
        return LogBytes(clock_->Now(), messages);
    }

    TempDir dir_;
    std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(At(2026, 12, 17, 10));
    std::shared_ptr<TLogFile> log_ = std::make_shared<TLogFile>(dir_.File("test.LOG"), clock_);
};

} // namespace testing_support
