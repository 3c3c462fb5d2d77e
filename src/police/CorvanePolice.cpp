#include "police/CorvanePolice.h"

#include "common/FileUtil.h"
#include "common/TextCodec.h"
#include "common/TimedLock.h"
#include "log/LogFile.h"
#include "police/CardText.h"
#include "settings/Option.h"

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kCardFile = "wz.txt"; // where the library leaves the card

// The scanner, its port and wz.txt belong to the whole process: one card
// read at a time, whichever device object or thread asks.
TTimedLock& CardReadLock() {
    static TTimedLock lock;
    return lock;
}

// Closes the scanner port exactly once, however the read ends.
class PortCloser {
public:
    explicit PortCloser(TScannerProcess& library) : library_(library) {}
    ~PortCloser() { library_.CloseComm(); }
    PortCloser(const PortCloser&) = delete;
    PortCloser& operator=(const PortCloser&) = delete;

private:
    TScannerProcess& library_;
};

// Deletes the card file when the read ends, however it ends; a file that
// cannot be deleted is logged.
class CardFileRemover {
public:
    CardFileRemover(bool enabled, TLogFile& log) : enabled_(enabled), log_(log) {}
    ~CardFileRemover() {
        if (enabled_ && unlink(kCardFile) != 0 && errno != ENOENT)
            LogDeleteFailed(log_, kCardFile, errno);
    }
    CardFileRemover(const CardFileRemover&) = delete;
    CardFileRemover& operator=(const CardFileRemover&) = delete;

private:
    const bool enabled_;
    TLogFile& log_;
};

bool FileExists(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0;
}

} // namespace

TCorvanePolice::TCorvanePolice(std::shared_ptr<TOption> option, std::shared_ptr<TLogFile> log,
                               std::string libraryPath, std::function<void()> optionDialog,
                               bool removeCardFile, int callTimeoutSeconds)
    : option_(std::move(option)), log_(std::move(log)), libraryPath_(std::move(libraryPath)),
      library_(libraryPath_, callTimeoutSeconds,
               [log = log_](const std::string& gbk) { log->WriteLog(gbk); }),
      optionDialog_(std::move(optionDialog)), removeCardFile_(removeCardFile) {}

TCorvanePolice::~TCorvanePolice() = default;

void TCorvanePolice::ShowOptionDialog() {
    if (optionDialog_)
        optionDialog_();
}

TScannerProcess& TCorvanePolice::Library(bool logFailure) {
    try {
        library_.Ready();
        return library_;
    } catch (const std::exception& error) {
        const bool missing = !FileExists(libraryPath_.c_str());
        last_.Record({missing ? TReadiness::rsLibraryMissing : TReadiness::rsLibraryRefused,
                      fileutil::FileNameOf(libraryPath_),
                      {}});
        if (logFailure) // the loader speaks UTF-8
            log_->WriteLog(text::Utf8ToGbk(error.what()));
        throw;
    }
}

TCorvanePolice::EScannerState TCorvanePolice::CheckScanner() {
    std::optional<TReadiness> failure;
    return Check(failure);
}

TCorvanePolice::EScannerState TCorvanePolice::Check(std::optional<TReadiness>& failure) {
    // A read stuck in the library must not stop the operator's window.
    const std::unique_lock lock(CardReadLock(), kCheckWait);
    if (!lock.owns_lock())
        return ssBusy;
    if (!library_.Loaded() && !FileExists(libraryPath_.c_str()))
        return ssLibraryMissing;
    try {
        TScannerProcess& library = Library(false);
        const int opened = library.InitComm(option_->PortNumber());
        library.CloseComm();
        failure = library.Failure();
        return opened == 1 ? ssReady : ssPortClosed;
    } catch (const std::exception&) {
        return ssLibraryUnusable;
    }
}

TReadiness TCorvanePolice::Readiness() {
    std::optional<TReadiness> failure;
    const EScannerState state = Check(failure);
    const TReadiness readiness = failure ? *failure : ReadinessOf(state);
    last_.Record(readiness);
    return readiness;
}

TReadiness TCorvanePolice::ReadinessOf(EScannerState state) const {
    const std::string portName = option_->PortName();
    const std::string library = fileutil::FileNameOf(libraryPath_);
    switch (state) {
    case ssReady:
        return {TReadiness::rsReady, portName, {}};
    case ssLibraryMissing:
        return {TReadiness::rsLibraryMissing, library, {}};
    case ssLibraryUnusable:
        return {TReadiness::rsLibraryRefused, library, {}};
    case ssBusy:
        return {TReadiness::rsBusy, portName, {}};
    case ssPortClosed:
        break;
    }
    return {TReadiness::rsPortClosed, portName, {}};
}

std::unique_ptr<TGuest> TCorvanePolice::ReadGuest() {
    static const std::string portFailed = text::Utf8ToGbk("端口打开失败: ");
    static const std::string readFailed = text::Utf8ToGbk("读卡内信息失败: ");

    std::lock_guard lock(CardReadLock());
    const CardFileRemover remover(removeCardFile_, *log_); // last: after the port is closed
    TScannerProcess& library = Library(true);
    // One reading of the setting per card read: the port opened and the
    // port named in the log are the same even while the dialog changes it.
    const std::string portName = option_->PortName();
    const int opened = library.InitComm(TOption::PortNumberOf(portName));
    PortCloser closer(library);
    if (opened != 1)
        log_->WriteLog(portFailed + portName); // a failed open still goes on to the read
    library.Authenticate();
    const int read = library.Read_Content(2);
    // The scanner has answered, card or no card: its port is what is known.
    // A device process that ended or hung is shown until a read succeeds.
    last_.Record(library.Failure().value_or(
        TReadiness{opened == 1 ? TReadiness::rsReady : TReadiness::rsPortClosed, portName, {}}));
    if (read != 1) {
        log_->WriteLog(readFailed);
        return nullptr;
    }
    if (!FileExists(kCardFile))
        return nullptr;
    const auto card = fileutil::ReadWholeFile(kCardFile);
    if (!card)
        throw std::runtime_error(std::string("无法读取 ") + kCardFile);
    return std::make_unique<TGuest>(ParseCardText(*card));
}
