#pragma once

#include "common/DateTime.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TDiskSpace;

// The daily log: time-stamped entries appended to a file named after the
// date on which the process started. Messages are GBK text, written byte
// for byte.
class TLogFile {
public:
    // Creating the object does not create the file.
    TLogFile(std::string fileName, std::shared_ptr<const IClock> clock);

    // dir + "yyyymmdd" of the clock's current date + ".LOG".
    static std::string PathFor(const std::string& dir, const IClock& clock);

    // Appends "yyyy-mm-dd hh:nn:ss " + message + CR LF. A symbolic link in
    // the file's place is never followed (standard error says so, once).
    // Never reports a failure: an entry that cannot be written is lost, and counted; the
    // next entry that can be written follows a line with the count
    // ("日志写入失败, 丢失 <n> 条记录").
    void WriteLog(std::string_view message);

    // Tells `diskSpace` whether each entry found room. Set before the log
    // is shared.
    void WatchDiskSpace(std::shared_ptr<TDiskSpace> diskSpace) {
        diskSpace_ = std::move(diskSpace);
    }

    const std::string& FileName() const { return fileName_; }

    // Deletes the daily log files in this log's directory (names of exactly
    // the form "yyyymmdd.LOG", nothing else) whose date lies more than
    // `days` days before the clock's date, logging each deletion and each
    // file that cannot be deleted (it is left). The file this log writes to
    // is never deleted. Nothing happens when `days` is 0 or less.
    void DeleteOldFiles(int days);

    // The names of the daily log files in `dir` ("yyyymmdd.LOG" with a date
    // that exists), sorted.
    static std::vector<std::string> DailyFiles(const std::string& dir);

private:
    bool HasRoom() const;
    void TellSymlinkRefused();

    const std::string fileName_;
    const std::shared_ptr<const IClock> clock_;
    std::shared_ptr<TDiskSpace> diskSpace_;
    std::mutex writeLock_; // concurrent writers queue instead of losing entries
    std::atomic<bool> symlinkTold_ = false;
    long long lost_ = 0; // entries lost since the last one written; under writeLock_
};

// Logs "收到消息: " CR LF + the request, the first entry of every request.
void LogReceivedMessage(TLogFile& log, std::u16string_view request);
// The same for a request already in GBK.
void LogReceivedMessage(TLogFile& log, std::string_view gbkRequest);

// Logs "删除文件失败: " + the file's name + " (" + the error's text + ")".
void LogDeleteFailed(TLogFile& log, std::string_view fileName, int error);
