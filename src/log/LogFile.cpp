#include "log/LogFile.h"

#include "common/DiskSpace.h"
#include "common/FileUtil.h"
#include "common/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <unistd.h>
#include <vector>

TLogFile::TLogFile(std::string fileName, std::shared_ptr<const IClock> clock)
    : fileName_(std::move(fileName)), clock_(std::move(clock)) {}

std::string TLogFile::PathFor(const std::string& dir, const IClock& clock) {
    return dir + datetime::FormatCompactDate(clock.Now()) + ".LOG";
}

namespace {

constexpr std::string_view kLogExtension = ".LOG";

// The date of a daily log file's name as a whole day count, or nothing when
// the name is not "yyyymmdd.LOG" with a date that exists.
std::optional<TDateTime> DateOfLogName(std::string_view name) {
    constexpr size_t kDigits = 8;
    if (name.size() != kDigits + kLogExtension.size() || !name.ends_with(kLogExtension))
        return std::nullopt;
    int value[kDigits];
    for (size_t i = 0; i < kDigits; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        value[i] = name[i] - '0';
    }
    TDateTimeParts parts;
    parts.Year = value[0] * 1000 + value[1] * 100 + value[2] * 10 + value[3];
    parts.Month = value[4] * 10 + value[5];
    parts.Day = value[6] * 10 + value[7];
    try {
        return datetime::Encode(parts);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

// The names in a directory, sorted; none when it cannot be read.
std::vector<std::string> NamesIn(const std::string& dir) {
    std::vector<std::string> names;
    DIR* stream = opendir(dir.c_str());
    if (stream == nullptr)
        return names;
    while (const dirent* entry = readdir(stream))
        names.emplace_back(entry->d_name);
    closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

bool NoSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}

} // namespace

std::vector<std::string> TLogFile::DailyFiles(const std::string& dir) {
    std::vector<std::string> names = NamesIn(dir);
    std::erase_if(names, [](const std::string& name) { return !DateOfLogName(name); });
    return names;
}

void TLogFile::DeleteOldFiles(int days) {
    if (days <= 0)
        return;
    static const std::string deleted = text::Utf8ToGbk("删除过期日志: ");
    const size_t slash = fileName_.rfind('/');
    const std::string dir = slash == std::string::npos ? "./" : fileName_.substr(0, slash + 1);
    const std::string ownName = fileName_.substr(dir.size());
    const TDateTime today = std::floor(clock_->Now());
    for (const std::string& name : DailyFiles(dir)) {
        if (today - *DateOfLogName(name) <= days || name == ownName)
            continue;
        if (unlink((dir + name).c_str()) == 0)
            WriteLog(deleted + name);
        else
            LogDeleteFailed(*this, name, errno);
    }
}

// The log cannot say it of itself: standard error does, once.
void TLogFile::TellSymlinkRefused() {
    if (!symlinkTold_.exchange(true))
        std::fprintf(stderr, "interface-host: %s%s\n", fileName_.c_str(),
                     ": 是符号链接, 日志不写入其中");
}

// An entry that fits in the file's last block while the disk is full says
// nothing of room: the count waits for a free block.
bool TLogFile::HasRoom() const {
    if (!diskSpace_)
        return true;
    diskSpace_->Report(false);
    return !diskSpace_->Full();
}

void TLogFile::WriteLog(std::string_view message) {
    // The log holds guest identity data: a new file is for its owner only,
    // and a link put in its place is not followed to a file of someone
    // else's.
    const int fd =
        open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    int error = fd < 0 ? errno : 0;
    if (error == ELOOP)
        TellSymlinkRefused();
    {
        // Writers take turns only for the write itself: entries follow one
        // another whole and in the order of their stamps.
        std::lock_guard lock(writeLock_);
        const std::string stamp = datetime::Format(clock_->Now()) + ' ';
        if (fd >= 0 && lost_ > 0 && HasRoom()) {
            static const std::string lostPrefix = text::Utf8ToGbk("日志写入失败, 丢失 ");
            static const std::string lostSuffix = text::Utf8ToGbk(" 条记录");
            error = fileutil::AppendWhole(fd, stamp + lostPrefix + std::to_string(lost_) +
                                                  lostSuffix + "\r\n");
            if (error == 0)
                lost_ = 0;
        }
        if (error == 0) {
            std::string entry = stamp;
            entry.reserve(entry.size() + message.size() + 2);
            entry += message;
            entry += "\r\n";
            error = fileutil::AppendWhole(fd, entry);
        }
        if (error != 0)
            ++lost_;
    }
    if (fd >= 0)
        close(fd);
    if (diskSpace_)
        diskSpace_->Report(NoSpace(error));
}

void LogReceivedMessage(TLogFile& log, std::u16string_view request) {
    LogReceivedMessage(log, text::Utf16ToGbk(request));
}

void LogReceivedMessage(TLogFile& log, std::string_view gbkRequest) {
    static const std::string prefix = text::Utf8ToGbk("收到消息: \r\n");
    log.WriteLog(prefix + std::string(gbkRequest));
}

void LogDeleteFailed(TLogFile& log, std::string_view fileName, int error) {
    static const std::string prefix = text::Utf8ToGbk("删除文件失败: ");
    log.WriteLog(prefix + std::string(fileName) + " (" + text::Utf8ToGbk(std::strerror(error)) +
                 ")");
}
