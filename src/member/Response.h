#pragma once

#include <string>

namespace member {

// The answer record of one member-card request, created empty per request.
// Texts are GBK. The answer puts Password last, after Score.
class TResponse {
public:
    // Never filled: always an empty element.
    std::string RequestID;
    // "200" on success, "500" on failure.
    std::string ResultCode;
    std::string ResultMessage;
    std::string CardNo;
    std::string Password;
    std::string ExpireDate;
    std::string GuestName;
    std::string Score;
};

} // namespace member
