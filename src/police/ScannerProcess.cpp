/*
 * Wraps a device process that hosts the scanner library. Ready clears the last failure, restarts
 * the process when the library file changed, and sends Load when nothing is loaded. Call forwards
 * one library call. Answered turns a missing answer into the failed state, which makes later calls
 * return 0 until the next Ready.
 */
#include "police/ScannerProcess.h"

#include "common/TextCodec.h"

#include <stdexcept>

TScannerProcess::TScannerProcess(std::string libraryPath, int timeoutSeconds,
                                 TDeviceProcess::TNotice notice)
    : libraryPath_(std::move(libraryPath)), notice_(notice),
      process_(libraryPath_, "scanner", text::Utf8ToGbk("扫描仪"), timeoutSeconds,
               std::move(notice)) {}

void TScannerProcess::Ready() {
    failed_ = false;
    failure_.reset();
    if (loaded_ && loadedFile_.ReplacedAt(libraryPath_)) {
        // Replaced or rewritten: a new process loads the file as it is now.
        notice_(text::Utf8ToGbk("身份证阅读器库已更换: ") + text::Utf8ToGbk(libraryPath_));
        process_.Stop();
    }
    // A process that stopped, whether through the replacement above or by itself, forces a fresh
    // Load.
    loaded_ = loaded_ && process_.Running();
    if (loaded_)
        return;
    const TFileIdentity file = TFileIdentity::Of(libraryPath_);
    std::optional<TDeviceMessage> answer =
        process_.Call("Load", TDeviceMessage().Add("Load").Add(libraryPath_), true);
    // With no answer, Ready returns without throwing; failed_ then makes each call return 0, and
    // Failure tells how the process ended.
    if (!Answered("Load", answer.has_value()))
        return;
    if (answer->Integer() != 1)
        throw std::runtime_error(answer->Text());
    loaded_ = true;
    loadedFile_ = file;
}

int TScannerProcess::Call(const char* name, std::optional<int> argument) {
    if (failed_)
        return 0;
    TDeviceMessage request;
    request.Add(name);
    if (argument)
        request.Add(*argument);
    std::optional<TDeviceMessage> answer = process_.Call(name, request);
    if (!Answered(name, answer.has_value()))
        return 0;
    return static_cast<int>(answer->Integer());
}

bool TScannerProcess::Answered(const char* name, bool answered) {
    if (answered)
        return true;
    failed_ = true;
    loaded_ = false;
    if (process_.LastOutcome() == TDeviceProcess::coCrashed)
        failure_ = TReadiness{TReadiness::rsProcessEnded, name, process_.LastEnd()};
    else if (process_.LastOutcome() == TDeviceProcess::coTimedOut)
        failure_ = TReadiness{TReadiness::rsCallTimedOut, name, process_.LastEnd()};
    return false;
}
