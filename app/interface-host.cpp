// The interface host. Without arguments it serves the police interface with
// the identity-card scanner library beside the executable; --help tells the
// rest.
#include "host/HostProgram.h"

int main(int argc, char** argv) {
    return RunHostProgram(argc, argv);
}
