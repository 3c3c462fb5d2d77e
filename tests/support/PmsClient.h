#pragma once

#include <string>
#include <string_view>

namespace testing_support {

struct PmsExchange {
    std::string source = "127.0.0.1"; // the address the PMS connects from
    bool shutDownSending = false;     // close the sending side after the request
};

// Connects to 127.0.0.1:port, sends `request` as it stands and returns every
// byte received until the server closes the connection.
std::string SendToHost(int port, std::string_view request, const PmsExchange& options = {});

// A connection that stays open until Close; for requests that never end.
class OpenConnection {
public:
    explicit OpenConnection(int port);
    ~OpenConnection();
    void Send(std::string_view bytes);
    // Bytes until the server closes; empty when it closed without a byte.
    std::string ReceiveAll();
    void Close();
    // Closes with a reset instead of an orderly close.
    void Reset();

private:
    int fd_ = -1;
};

} // namespace testing_support
