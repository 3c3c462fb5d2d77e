#pragma once

#include <string>

// A system error (an errno value) in the operator's words.
namespace syserror {

// UTF-8: Chinese for the errors an operator meets (a port taken, a file or
// directory not allowed, missing, on a full or read-only disk), the
// system's own English text for the rest. Log lines keep the system's text
// (std::strerror), which support staff search for.
std::string OperatorText(int error);

} // namespace syserror
