#pragma once

#include <string_view>

// The PMS's end of one request's connection, as a request handler sees it.
class TConnection {
public:
    virtual ~TConnection() = default;
    // Writes the bytes in one operation; false when the peer is gone.
    virtual bool Write(std::string_view bytes) = 0;
};
