#pragma once

#include <memory>
#include <string>

namespace bench {

// A yardstick server: NUL-ended request in, a fixed NUL-ended answer out,
// nothing else. Listens on 127.0.0.1 on a free port until destroyed.
class ReferenceServer {
public:
    virtual ~ReferenceServer() = default;
    virtual int Port() const = 0;
};

// One new thread per connection, as the plainest blocking server does it.
std::unique_ptr<ReferenceServer> StartThreadPerConnectionServer(std::string answer);
// One thread, non-blocking sockets, epoll.
std::unique_ptr<ReferenceServer> StartEpollServer(std::string answer);

} // namespace bench
