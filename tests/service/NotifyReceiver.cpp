// Listens on a notification socket as a service manager would and prints
// every notice that arrives, one a line, until it is ended by a signal.
//   notify-receiver SOCKET-PATH
#include "support/NotifySocket.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: notify-receiver SOCKET-PATH\n", stderr);
        return 2;
    }
    try {
        testing_support::NotifySocket socket(argv[1]);
        for (;;)
            if (auto notice = socket.Next(std::chrono::milliseconds(1000))) {
                std::printf("%s\n", notice->c_str());
                std::fflush(stdout);
            }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "notify-receiver: %s\n", error.what());
        return 1;
    }
}
