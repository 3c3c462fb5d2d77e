#include "host/HostProgram.h"

#include "common/DateTime.h"
#include "common/Paths.h"
#include "host/CommandLine.h"
#include "host/DataDir.h"
#include "host/ModeWindowTable.h"
#include "host/ModuleStartUp.h"
#include "host/RunInterfaceHost.h"
#include "police/CorvanePolice.h"
#include "widgets/MessageBoxes.h"
#include "widgets/Screen.h"

#include <QApplication>
#include <QLatin1StringView>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

QtMessageHandler toolkitMessageHandler = nullptr;

// Without a screen the toolkit says at every window shown that it cannot
// pass size hints on, to a window system that is not there. It says so in
// its default category, which a logging rule could only silence with every
// other warning: this one message is dropped, the rest goes on.
void DropSizeHintsNoise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg &&
        message == QLatin1StringView("This plugin does not support propagateSizeHints()"))
        return;
    if (toolkitMessageHandler)
        toolkitMessageHandler(type, context, message);
}

// Fills the device slots, runs the host in `mode` and shuts the modules
// down however the run ends.
void Serve(QApplication& app, EInterfaceMode mode, const std::string& dataDir) {
    auto services =
        StartUpModules(paths::ExecutableDir(), dataDir, std::make_shared<TSystemClock>());
    auto police = CreateCorvanePolice(*services);
    // Without a screen a device's trouble goes to standard error too.
    const TModeWindowEntry* modeWindow = FindModeWindow(mode);
    if (modeWindow && modeWindow->CreateDevice)
        modeWindow->CreateDevice(*services, forms::Headless());

    CloseOnQuitSignals(app);

    struct ShutDown {
        std::shared_ptr<THostServices>& services;
        std::shared_ptr<TCorvanePolice>& police;
        ~ShutDown() {
            services->Police.reset();
            services->Doorlock.reset();
            services->Member.reset();
            police.reset();
            ShutDownModules(*services);
        }
    } shutDown{services, police};
    services->Police = police;
    RunHost(app, mode);
}

// Standard error always, and a box when there is a screen to show it on.
int RefuseToStart(char** argv, const char* reason) {
    std::fprintf(stderr, "interface-host: %s\n", reason);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool offscreen = platform != nullptr && std::string_view(platform) == "offscreen";
    if (!offscreen &&
        (std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr)) {
        int toolkitArgc = 1;
        QApplication app(toolkitArgc, argv);
        ShowError(nullptr, QString::fromUtf8(reason));
    }
    return 1;
}

} // namespace

int RunHostProgram(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const TCommandLine line = ParseCommandLine(args);
    switch (line.Action) {
    case TCommandLine::EAction::Help:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case TCommandLine::EAction::Version:
        std::printf("interface-host %.*s\n", static_cast<int>(ProgramVersion().size()),
                    ProgramVersion().data());
        return 0;
    case TCommandLine::EAction::Refuse:
        std::fprintf(stderr, "interface-host: %s\n%s", line.Error.c_str(), UsageText().c_str());
        return 2;
    case TCommandLine::EAction::Serve:
        break;
    }
    std::string dataDir = paths::ExecutableDir();
    try {
        if (line.DataDir)
            dataDir = PrepareDataDir(*line.DataDir);
        else
            CheckDataDirOwner(dataDir);
    } catch (const std::exception& error) {
        return RefuseToStart(argv, error.what());
    }
    // The toolkit sees no argument of ours: the command line is the
    // program's alone.
    int toolkitArgc = 1;
    toolkitMessageHandler = qInstallMessageHandler(DropSizeHintsNoise);
    QApplication app(toolkitArgc, argv);
    Serve(app, line.Mode, dataDir);
    return 0;
}
