#pragma once

#include "devproc/DeviceMessage.h"

#include <functional>

// The device program's end: answers the host's requests one at a time.
namespace deviceserver {

// Where the host's end is, as the host starts the device program.
constexpr int kHostFd = 3;

// Answers each request on `fd` with what `handle` gives, until the host
// closes its end; the process ends at once when the host goes away, even
// during a call. Returns the program's exit code: 0 when the host closed,
// 2 for a request `handle` could not read (it throws).
int Serve(int fd, const std::function<TDeviceMessage(TDeviceMessage&)>& handle);

} // namespace deviceserver
