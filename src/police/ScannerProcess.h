#pragma once

#include "common/DeviceReadiness.h"
#include "devproc/DeviceProcess.h"
#include "devproc/FileIdentity.h"

#include <optional>
#include <string>

// The scanner library loaded in a device process of its own, for the host:
// the library's four calls, each made in that process, so that a library
// that crashes or hangs fails the card read it is in and nothing else. Not
// thread-safe: the card-read lock serialises its users.
class TScannerProcess {
public:
    TScannerProcess(std::string libraryPath, int timeoutSeconds, TDeviceProcess::TNotice notice);

    // Readies the library for one card read or check: loads it in a device
    // process unless it is loaded there already from the same file (one
    // replaced or rewritten is loaded afresh in a new process). Throws
    // std::runtime_error with the loader's message (UTF-8) when the library
    // does not load. When the process fails (it ended, timed out or is not
    // started again yet), the calls after it answer 0 until the next Ready.
    void Ready();
    // Whether the library is loaded in a running process.
    bool Loaded() const { return loaded_; }

    int InitComm(int port) { return Call("InitComm", port); }
    int Authenticate() { return Call("Authenticate", std::nullopt); }
    int Read_Content(int what) { return Call("Read_Content", what); }
    int CloseComm() { return Call("CloseComm", std::nullopt); }

    // How the process ended since the last Ready, if it did: the call and
    // the signal, or the call that outlasted the limit.
    std::optional<TReadiness> Failure() const { return failure_; }

private:
    int Call(const char* name, std::optional<int> argument);
    // Notes a call that got no answer; false then.
    bool Answered(const char* name, bool answered);

    const std::string libraryPath_;
    const TDeviceProcess::TNotice notice_;
    TDeviceProcess process_;
    bool loaded_ = false;
    bool failed_ = false;
    TFileIdentity loadedFile_;
    std::optional<TReadiness> failure_;
};
