// A scanner library whose card read hangs: the port opens, and Read_Content
// never returns until the file that HANGING_TERMB_RELEASE names exists
// (never, while that variable is unset). On entering the read it appends a
// line to the file that HANGING_TERMB_STARTED names, so a test knows the
// read is stuck in the library. A released read finds no card. With
// HANGING_TERMB_IN_INIT=1 opening the port hangs the same way instead.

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

// Tells that the call has begun, and returns once released.
void Hang(const char* call) {
    if (const char* started = std::getenv("HANGING_TERMB_STARTED"))
        std::ofstream(started, std::ios::app) << call << "\n";
    while (!Released())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

extern "C" {

TERMB_EXPORT int InitComm(int) {
    const char* inInit = std::getenv("HANGING_TERMB_IN_INIT");
    if (inInit != nullptr && inInit[0] == '1')
        Hang("InitComm");
    return 1;
}

TERMB_EXPORT int Authenticate(void) {
    return 1;
}

TERMB_EXPORT int Read_Content(int) {
    Hang("Read_Content");
    return 0;
}

TERMB_EXPORT int CloseComm(void) {
    return 1;
}

} // extern "C"
