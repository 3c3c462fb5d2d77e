#include "log/LogFile.h"

#include "common/TextCodec.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

TLogFile::TLogFile(std::string fileName, std::shared_ptr<const IClock> clock)
    : fileName_(std::move(fileName)), clock_(std::move(clock)) {}

std::string TLogFile::PathFor(const std::string& exeDir, const IClock& clock) {
    return exeDir + datetime::FormatCompactDate(clock.Now()) + ".LOG";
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
    // An entry is written whole or not at all: after a short write (a full
    // disk) the file is cut back to where the entry began.
    const off_t begin = lseek(fd, 0, SEEK_END);
    std::string_view rest(entry);
    while (!rest.empty()) {
        const ssize_t n = write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (!rest.empty() && rest.size() < entry.size() && begin >= 0) {
        [[maybe_unused]] const int cut = ftruncate(fd, begin);
    }
    close(fd);
}

void LogReceivedMessage(TLogFile& log, std::u16string_view request) {
    static const std::string prefix = text::Utf8ToGbk("收到消息: \r\n");
    log.WriteLog(prefix + text::Utf16ToGbk(request));
}
