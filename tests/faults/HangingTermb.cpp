// A scanner library whose card read hangs: the port opens, and Read_Content
// never returns until the file that HANGING_TERMB_RELEASE names exists
// (never, while that variable is unset). On entering the read it appends a
// line to the file that HANGING_TERMB_STARTED names, so a test knows the
// read is stuck in the library. A released read finds no card.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#define TERMB_EXPORT __attribute__((visibility("default")))

namespace {

bool Released() {
    const char* release = std::getenv("HANGING_TERMB_RELEASE");
    struct stat info {};
    return release != nullptr && stat(release, &info) == 0;
}

} // namespace

extern "C" {

TERMB_EXPORT int InitComm(int) {
    return 1;
}

TERMB_EXPORT int Authenticate(void) {
    return 1;
}

TERMB_EXPORT int Read_Content(int) {
    if (const char* started = std::getenv("HANGING_TERMB_STARTED"))
        std::ofstream(started, std::ios::app) << "Read_Content\n";
    while (!Released())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}

TERMB_EXPORT int CloseComm(void) {
    return 1;
}

} // extern "C"
