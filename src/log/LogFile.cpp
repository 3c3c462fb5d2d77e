#include "log/LogFile.h"

#include "common/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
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

} // namespace

void TLogFile::DeleteOldFiles(int days) {
    if (days <= 0)
        return;
    static const std::string deleted = text::Utf8ToGbk("删除过期日志: ");
    const size_t slash = fileName_.rfind('/');
    const std::string dir = slash == std::string::npos ? "./" : fileName_.substr(0, slash + 1);
    const std::string ownName = fileName_.substr(dir.size());
    const TDateTime today = std::floor(clock_->Now());
    for (const std::string& name : NamesIn(dir)) {
        const std::optional<TDateTime> date = DateOfLogName(name);
        if (!date || today - *date <= days || name == ownName)
            continue;
        if (unlink((dir + name).c_str()) == 0)
            WriteLog(deleted + name);
        else
            LogDeleteFailed(*this, name, errno);
    }
}

void TLogFile::WriteLog(std::string_view message) {
    std::lock_guard lock(writeLock_);
    // The log holds guest identity data: a new file is for its owner only.
    const int fd = open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string entry = datetime::Format(clock_->Now());
    entry.reserve(entry.size() + message.size() + 3);
    entry += ' ';
    entry += message;
    entry += "\r\n";
    // Where the entry starts: a disk that fills up in the middle of it must
    // not leave a torn entry for the next one to run on from.
    const off_t start = lseek(fd, 0, SEEK_END);
    std::string_view rest(entry);
    while (!rest.empty()) {
        const ssize_t n = write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (!rest.empty() && start >= 0)
        (void)ftruncate(fd, start);
    close(fd);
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
