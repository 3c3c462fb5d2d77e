// The interface host: serves the police interface with the identity-card
// scanner library beside the executable. Takes no arguments.
#include "common/DateTime.h"
#include "common/Paths.h"
#include "host/ModuleStartUp.h"
#include "host/RunInterfaceHost.h"
#include "police/CorvanePolice.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto services = StartUpModules(paths::ExecutableDir(), std::make_shared<TSystemClock>());

    auto police = CreateCorvanePolice(*services);

    CloseOnQuitSignals(app);

    // The police device is released and the modules shut down however the
    // host ends.
    struct ShutDown {
        std::shared_ptr<THostServices>& services;
        std::shared_ptr<TCorvanePolice>& police;
        ~ShutDown() {
            services->Police.reset();
            police.reset();
            ShutDownModules(*services);
        }
    } shutDown{services, police};
    RunInterfaceHost(app, police);
    return 0;
}
