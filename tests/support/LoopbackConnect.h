#pragma once

#include <string>

namespace testing_support {

// Connects to 127.0.0.1:port, from the loopback address `source` when one
// is given; -1 when the socket cannot be bound to `source` or the
// connection cannot be made.
int LoopbackConnect(int port, const std::string& source = {});

} // namespace testing_support
