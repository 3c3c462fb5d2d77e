// The interface host with simulated devices, for machines without the
// hardware: serves any of the three interfaces.
//
//   interface-host-sim --mode doorlock|member|police [--no-device]
//
// The door-lock and member-card slots hold the simulated encoder and
// member-card device (see sim/devices for the environment variables that
// steer them), the police slot the scanner device on the libtermb.so beside
// the executable. --no-device leaves the slot of the chosen mode empty.
// Option.ini, Client.db and the log lie beside the executable.
#include "common/DateTime.h"
#include "common/Paths.h"
#include "devices/SimDoorlock.h"
#include "devices/SimMember.h"
#include "host/ModuleStartUp.h"
#include "host/RunInterfaceHost.h"
#include "police/CorvanePolice.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: interface-host-sim --mode doorlock|member|police [--no-device]\n");
    return 2;
}

std::optional<EInterfaceMode> ModeOf(const char* name) {
    if (std::strcmp(name, "doorlock") == 0)
        return imDoorlock;
    if (std::strcmp(name, "police") == 0)
        return imPolice;
    if (std::strcmp(name, "member") == 0)
        return imMember;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv); // takes Qt's own arguments out of argv
    std::optional<EInterfaceMode> mode;
    bool withDevice = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc) {
            mode = ModeOf(argv[++i]);
            if (!mode)
                return Usage();
        } else if (std::strcmp(argv[i], "--no-device") == 0) {
            withDevice = false;
        } else {
            return Usage();
        }
    }
    if (!mode)
        return Usage();

    auto services = StartUpModules(paths::ExecutableDir(), paths::ExecutableDir(),
                                   std::make_shared<TSystemClock>());
    services->Police = CreateCorvanePolice(*services);
    services->Doorlock = std::make_shared<TSimDoorlock>();
    services->Member = std::make_shared<TSimMember>();
    if (!withDevice) {
        switch (*mode) {
        case imDoorlock:
            services->Doorlock.reset();
            break;
        case imPolice:
            services->Police.reset();
            break;
        case imMember:
            services->Member.reset();
            break;
        default:
            break;
        }
    }

    CloseOnQuitSignals(app);

    RunHost(app, *mode);

    services->Police.reset();
    services->Doorlock.reset();
    services->Member.reset();
    ShutDownModules(*services);
    return 0;
}
