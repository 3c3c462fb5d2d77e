#pragma once

#include "common/Connection.h"
#include "common/DateTime.h"
#include "common/RequestEvents.h"
#include "common/StatusLines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// Shows a reported request in failure messages.
void PrintTo(const TRequestEvent& event, std::ostream* out);

namespace testing_support {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // With its trailing "/".
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Changes the working directory for the life of the object.
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::string& dir);
    ~ScopedWorkingDir();

private:
    std::string previous_;
};

class FixedClock final : public IClock {
public:
    explicit FixedClock(TDateTime now) : now_(now) {}
    TDateTime Now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void Set(TDateTime now) {
        std::lock_guard lock(mutex_);
        now_ = now;
    }

private:
    mutable std::mutex mutex_;
    TDateTime now_;
};

// Records every write: each one in `writes`, the accepted ones joined in
// Bytes(). Told to refuse (Refuse() or failWrites), it answers false as a
// PMS that went away would, and keeps only the list.
class RecordingConnection final : public TConnection {
public:
    bool Write(std::string_view bytes) override {
        std::lock_guard lock(mutex_);
        writes.emplace_back(bytes);
        if (failWrites)
            return false;
        bytes_.append(bytes);
        return true;
    }
    // The accepted writes, joined.
    std::string Bytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    // The number of writes tried, refused ones included.
    int Writes() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(writes.size());
    }
    void Refuse() {
        std::lock_guard lock(mutex_);
        failWrites = true;
    }

    std::vector<std::string> writes;
    bool failWrites = false;

private:
    mutable std::mutex mutex_;
    std::string bytes_;
};

class RecordingStatusLines final : public IStatusLines {
public:
    void AddLine(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines.emplace_back(line);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines;
};

// Status lines for code that must never add one: any line fails the test.
class NoStatusLines final : public IStatusLines {
public:
    void AddLine(std::string_view line) override {
        ADD_FAILURE() << "unexpected status line: " << line;
    }
};

// Keeps every reported request; Wait lets a test wait for the reports of
// connections it did not end itself.
class RecordingRequestEvents final : public IRequestEvents {
public:
    void RequestDone(const TRequestEvent& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        reported_.notify_all();
    }
    // The events once `count` have come (or what came within a minute).
    std::vector<TRequestEvent> Wait(size_t count) const {
        std::unique_lock lock(mutex_);
        reported_.wait_for(lock, std::chrono::minutes(1), [&] { return events_.size() >= count; });
        return events_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable reported_;
    std::vector<TRequestEvent> events_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);
// A file as this program leaves it: for its owner only.
void WriteOwnerFile(const std::string& path, std::string_view content);
bool FileExists(const std::string& path);
// The permission bits of a file (-1 when there is none), e.g. 0600.
int FileMode(const std::string& path);
// The names in a directory, sorted and joined by blanks: compares well.
std::string ListDir(const std::string& dir);
// "20 5F 09 4E": bytes as hex, so mismatches show readably.
std::string Hex(std::string_view bytes);

// Date-time from its parts, for readable fixtures.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int millisecond = 0);

// The GBK bytes of a UTF-8 text, for comparing log and settings files.
std::string Gbk(std::string_view utf8);

// The request text of a UTF-8 literal, as the listener hands it on.
std::u16string U16(std::string_view utf8);

// The wire bytes of an answer written in UTF-8 here: the text and its NUL.
std::string Wire(std::string_view utf8Answer);

// The log message for a request as it was received.
std::string Received(const std::string& request);

// The log file's bytes for these messages (UTF-8 here, GBK in the file),
// all stamped by a clock standing at `now`.
std::string LogBytes(TDateTime now, const std::vector<std::string>& utf8Messages);

// The entries of the daily logs in `dir` without their time stamps, in
// UTF-8: what a program running on the real clock logged.
std::string LogWithoutStamps(const std::string& dir);

// Gives each row of a table-driven test its name: the row's `label` when it
// has one (its `name` may then be data), else its `Name` or `name`.
struct RowName {
    template <typename Row> std::string operator()(const testing::TestParamInfo<Row>& info) const {
        if constexpr (requires { info.param.label; })
            return std::string(info.param.label);
        else if constexpr (requires { info.param.Name; })
            return std::string(info.param.Name);
        else
            return std::string(info.param.name);
    }
};

// A sanitizer build turns a crash in a device process into a report and an
// abort; tests that name the crash's signal ask it to leave crashes alone.
void LetDeviceProcessesCrashPlainly();

// Why a test of a 32-bit device library is skipped where it is.
inline constexpr const char* kI386NotBuilt =
    "the i386 device program is not built (the compiler cannot target i386, or "
    "HOST_BUILD_I386 is OFF): install gcc-multilib and g++-multilib (scripts/setup.sh) and "
    "configure a fresh build directory";

} // namespace testing_support
