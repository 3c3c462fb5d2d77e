#include "police/CorvanePolice.h"

#include "common/FileUtil.h"
#include "common/TextCodec.h"
#include "log/LogFile.h"
#include "police/CardText.h"
#include "police/ScannerLibrary.h"
#include "settings/Option.h"

#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

namespace {

constexpr const char* kCardFile = "wz.txt"; // where the library leaves the card

// The scanner, its port and wz.txt belong to the whole process: one card
// read at a time, whichever device object or thread asks.
std::mutex& CardReadLock() {
    static std::mutex lock;
    return lock;
}

// Closes the scanner port exactly once, however the read ends.
class PortCloser {
public:
    explicit PortCloser(const TScannerLibrary& library) : library_(library) {}
    ~PortCloser() { library_.CloseComm(); }
    PortCloser(const PortCloser&) = delete;
    PortCloser& operator=(const PortCloser&) = delete;

private:
    const TScannerLibrary& library_;
};

bool FileExists(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0;
}

} // namespace

TCorvanePolice::TCorvanePolice(std::shared_ptr<TOption> option, std::shared_ptr<TLogFile> log,
                               std::string libraryPath, std::function<void()> optionDialog)
    : option_(std::move(option)), log_(std::move(log)), libraryPath_(std::move(libraryPath)),
      optionDialog_(std::move(optionDialog)) {}

TCorvanePolice::~TCorvanePolice() = default;

void TCorvanePolice::ShowOptionDialog() {
    if (optionDialog_)
        optionDialog_();
}

const TScannerLibrary& TCorvanePolice::Library(bool logFailure) {
    if (!library_) {
        try {
            library_ = std::make_unique<TScannerLibrary>(libraryPath_);
        } catch (const std::exception& error) {
            if (logFailure)
                log_->WriteLog(error.what());
            throw;
        }
    }
    return *library_;
}

TCorvanePolice::EScannerState TCorvanePolice::CheckScanner() {
    std::lock_guard lock(CardReadLock());
    if (!library_ && !FileExists(libraryPath_.c_str()))
        return ssLibraryMissing;
    try {
        const TScannerLibrary& library = Library(false);
        const int opened = library.InitComm(option_->PortNumber());
        library.CloseComm();
        return opened == 1 ? ssReady : ssPortClosed;
    } catch (const std::exception&) {
        return ssLibraryUnusable;
    }
}

std::unique_ptr<TGuest> TCorvanePolice::ReadGuest() {
    static const std::string portFailed = text::Utf8ToGbk("端口打开失败: ");
    static const std::string readFailed = text::Utf8ToGbk("读卡内信息失败: ");

    std::lock_guard lock(CardReadLock());
    const TScannerLibrary& library = Library(true);
    const int port = option_->PortNumber();
    const int opened = library.InitComm(port);
    PortCloser closer(library);
    if (opened != 1)
        log_->WriteLog(portFailed + option_->PortName); // a failed open still goes on to the read
    library.Authenticate();
    if (library.Read_Content(2) != 1) {
        log_->WriteLog(readFailed);
        return nullptr;
    }
    if (!FileExists(kCardFile))
        return nullptr;
    const auto card = fileutil::ReadWholeFile(kCardFile);
    if (!card)
        throw std::runtime_error(std::string("cannot read ") + kCardFile);
    return std::make_unique<TGuest>(ParseCardText(*card));
}
