// The interface host: serves the police interface with the identity-card
// scanner library beside the executable. Takes no arguments.
#include "common/DateTime.h"
#include "common/Paths.h"
#include "host/MainForm.h"
#include "host/ModuleStartUp.h"
#include "host/QuitSignals.h"
#include "host/RunInterfaceHost.h"
#include "police/CorvanePolice.h"
#include "settings/OptionForm.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string exeDir = paths::ExecutableDir();
    auto services = StartUpModules(exeDir, std::make_shared<TSystemClock>());

    auto police = std::make_shared<TCorvanePolice>(
        services->Option, services->Log, exeDir + "libtermb.so",
        [option = services->Option] { ShowScannerPortDialog(*option); });

    // SIGTERM and SIGINT close the window without the password prompt.
    InstallQuitSignalHandler(&app, [&app] {
        if (TMainForm* form = TMainForm::Current())
            form->CloseWithoutPrompt();
        else
            app.quit();
    });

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
