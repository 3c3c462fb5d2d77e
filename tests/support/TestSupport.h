#pragma once

#include "common/Connection.h"
#include "common/DateTime.h"
#include "common/StatusLines.h"

#include <mutex>
#include <string>
#include <vector>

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

class RecordingConnection final : public TConnection {
public:
    bool Write(std::string_view bytes) override {
        writes.emplace_back(bytes);
        return !failWrites;
    }
    std::vector<std::string> writes;
    bool failWrites = false;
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

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);
bool FileExists(const std::string& path);

// Date-time from its parts, for readable fixtures.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int millisecond = 0);

// The GBK bytes of a UTF-8 text, for comparing log and settings files.
std::string Gbk(std::string_view utf8);

} // namespace testing_support
