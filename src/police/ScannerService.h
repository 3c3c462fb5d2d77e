#pragma once

#include "devproc/DeviceMessage.h"
#include "police/ScannerLibrary.h"

#include <memory>

// The scanner's side of a device process: loads the scanner library and
// makes the calls the host asks for. A request is the call's name ("Load"
// with the library's path, "InitComm" with the port, "Authenticate",
// "Read_Content" with what to read, "CloseComm"); the answer is the
// library's result, and for "Load" the loader's message when it failed.
class TScannerService {
public:
    TDeviceMessage Handle(TDeviceMessage& request);

private:
    std::unique_ptr<TScannerLibrary> library_;
};
