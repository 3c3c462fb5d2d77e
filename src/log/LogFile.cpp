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

// Appends `entry` to the file open for appending on `fd`. A disk that fills
// up in the middle of it must not leave a torn entry for the next one to
// run on from: what was written of it is taken back.
void AppendWhole(int fd, std::string_view entry) {
    size_t written = 0;
    while (written < entry.size()) {
        const ssize_t n = write(fd, entry.data() + written, entry.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    if (written == 0 || written == entry.size())
        return;
    // Appending leaves the offset at the end of the entry's piece.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(written))
        (void)ftruncate(fd, end - static_cast<off_t>(written));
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
    // The log holds guest identity data: a new file is for its owner only.
    const int fd = open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    {
        // Writers take turns only for the write itself: entries follow one
        // another whole and in the order of their stamps.
        std::lock_guard lock(writeLock_);
        std::string entry = datetime::Format(clock_->Now());
        entry.reserve(entry.size() + message.size() + 3);
        entry += ' ';
        entry += message;
        entry += "\r\n";
        AppendWhole(fd, entry);
    }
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
