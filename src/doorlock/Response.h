#pragma once

#include <cstdint>
#include <string>

namespace doorlock {

// The answer record of one door-lock request, created empty per request.
// Texts are GBK.
class TResponse {
public:
    // Never filled: the PMS gets an empty RequestID element every time.
    std::string RequestID;
    // "200" on success, "500" on failure.
    std::string ResultCode;
    // Fixed Chinese outcome text.
    std::string ResultMessage;
    // 0 unless an operation set it.
    std::int64_t CardNo = 0;
};

} // namespace doorlock
