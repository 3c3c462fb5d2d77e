#pragma once

// Helpers shared by the door-lock and member-card tests: a fixed clock, a
// connection that records what is written to it, a temporary directory
// and the expected bytes of log entries.

#include "common/Connection.h"
#include "common/DateTime.h"
#include "common/StatusLines.h"
#include "common/TextCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

class TFixedClock final : public IClock {
public:
    explicit TFixedClock(TDateTime now) : now_(now) {}
    TDateTime Now() const override { return now_.load(); }
    void Set(TDateTime now) { now_.store(now); }

private:
    std::atomic<TDateTime> now_;
};

inline TDateTime At(int year, int month, int day, int hour, int minute, int second = 0,
                    int millisecond = 0) {
    return datetime::Encode({year, month, day, hour, minute, second, millisecond});
}

// Records every write; can be told to refuse them, as a PMS that went away.
class TRecordingConnection final : public TConnection {
public:
    bool Write(std::string_view bytes) override {
        std::lock_guard guard(lock_);
        ++writes_;
        if (refuse_)
            return false;
        bytes_.append(bytes);
        return true;
    }
    std::string Bytes() const {
        std::lock_guard guard(lock_);
        return bytes_;
    }
    int Writes() const {
        std::lock_guard guard(lock_);
        return writes_;
    }
    void Refuse() { refuse_ = true; }

private:
    mutable std::mutex lock_;
    std::string bytes_;
    int writes_ = 0;
    bool refuse_ = false;
};

class TNoStatusLines final : public IStatusLines {
public:
    void AddLine(std::string_view) override { ADD_FAILURE() << "handlers never add status lines"; }
};

// A fresh directory per test, removed with everything in it afterwards.
class TTempDir {
public:
    TTempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "doorlock-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern + "/";
    }
    ~TTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    // With its trailing "/".
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline std::u16string U16(std::string_view utf8) {
    return text::DecodeUtf8Request(utf8);
}

// The wire bytes of an answer written in UTF-8 here.
inline std::string Wire(std::string_view utf8Answer) {
    return std::string(utf8Answer) + std::string(1, '\0');
}

// The log file's bytes for these messages (UTF-8 here, GBK in the file),
// all stamped by a clock standing at `now`.
inline std::string LogBytes(TDateTime now, const std::vector<std::string>& utf8Messages) {
    std::string bytes;
    for (const std::string& message : utf8Messages)
        bytes += datetime::Format(now) + " " + text::Utf8ToGbk(message) + "\r\n";
    return bytes;
}

// Gives each row of a table-driven test its name.
struct TRowName {
    template <typename Row> std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return info.param.Name;
    }
};

} // namespace testsupport
