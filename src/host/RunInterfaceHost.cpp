#include "host/RunInterfaceHost.h"

#include "common/DiskSpace.h"
#include "common/TextCodec.h"
#include "host/MainForm.h"
#include "host/ModuleStartUp.h"
#include "host/QuitSignals.h"
#include "host/RequestListener.h"
#include "host/StopDeadline.h"
#include "log/LogFile.h"
#include "police/CorvanePolice.h"
#include "service/ServiceSession.h"
#include "service/SystemdNotifier.h"
#include "settings/OptionForm.h"
#include "settings/SysOption.h"
#include "widgets/FormSupport.h"
#include "widgets/Screen.h"

#include <QApplication>

#include <QLabel>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

// Once asked to stop, the window's thread has the listener's stop wait to
// get to the stop; once there, the stop has that wait and a little more for
// the rest.
constexpr std::chrono::milliseconds kStopStartLimit = TRequestListener::kStopTimeout;
constexpr std::chrono::milliseconds kStopLimit =
    TRequestListener::kStopTimeout + std::chrono::seconds(3);

// Never destroyed: a signal may arm it while the process exits, and a count
// under way then still ends an exit that hangs.
TStopDeadline& ProcessStopDeadline() {
    static TStopDeadline& deadline = *new TStopDeadline;
    return deadline;
}

// The process ends in time even when the window's thread is stuck (in a
// device call, say) and never gets to the stop or through it; the last
// words go to standard error and `log`. A stop's start counts afresh.
void ArmStopDeadline(std::shared_ptr<TLogFile> log, bool stopStarts) {
    auto lastWords = [log = std::move(log)] {
        const std::string text = "接口监听服务器停止超时: 程序强制结束";
        std::fprintf(stderr, "%s\n", text.c_str());
        if (log)
            log->WriteLog(text::Utf8ToGbk(text));
    };
    if (stopStarts)
        ProcessStopDeadline().Restart(kStopLimit, std::move(lastWords), 1);
    else
        ProcessStopDeadline().Arm(kStopStartLimit, std::move(lastWords), 1);
}

std::shared_ptr<THostServices> StartedServices() {
    auto services = ProcessServices();
    if (!services)
        throw std::logic_error("the interface host needs the module start-up first");
    return services;
}

// What the status bar says, on one line.
std::string StatusBarLine(const TMainForm& form) {
    QStringList panels;
    for (const QLabel* panel : {form.ListenerPanel, form.CountsPanel, form.DevicePanel})
        if (!panel->text().isEmpty())
            panels << panel->text();
    return panels.join(QStringLiteral("; ")).toStdString();
}

// Under a service manager that asked for notices: ready once the port is
// bound, the status bar whenever it changes, and the watchdog. None
// otherwise.
std::unique_ptr<TServiceSession> StartServiceSession(TMainForm& form) {
    auto notifier = TSystemdNotifier::FromEnvironment();
    if (!notifier)
        return nullptr;
    auto session = std::make_unique<TServiceSession>(
        std::move(notifier), TSystemdNotifier::WatchdogTimeout(), form.Listener().Prober());
    QObject::connect(form.RefreshTimer, &QTimer::timeout, &form,
                     [&form, session = session.get()] { session->Status(StatusBarLine(form)); });
    session->Status(StatusBarLine(form));
    if (form.Listener().Active())
        session->Serving();
    return session;
}

// Shows the main window and runs the event loop until it has closed; the
// window is released on every path, which stops the listener.
void RunMainForm(QApplication& app, std::shared_ptr<THostServices> services) {
    forms::SetUpApplication();
    auto form = std::make_unique<TMainForm>(services);
    // Without a screen, the device check is the operator's only sign of it.
    const bool headless = forms::Headless();
    if (headless)
        std::fprintf(stderr, "%s\n", form->DevicePanel->text().toUtf8().constData());
    std::unique_ptr<TServiceSession> service = StartServiceSession(*form);
    // A full disk is told among the status lines and, headless, on standard
    // error.
    if (services->DiskSpace)
        services->DiskSpace->Tell([memo = form->InfoMemo, headless](std::string_view line) {
            memo->AddLine(line);
            if (headless)
                std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        });
    const bool quitOnLastWindowClosed = app.quitOnLastWindowClosed();
    app.setQuitOnLastWindowClosed(false);
    QObject::connect(form.get(), &TMainForm::Closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(form.get(), &TMainForm::Closed, &app,
                     [log = services->Log] { ArmStopDeadline(log, false); });
    form->show();
    app.exec();
    ArmStopDeadline(services->Log, true);
    if (service)
        service->Stopping();
    if (services->DiskSpace)
        services->DiskSpace->Tell(nullptr);
    form.reset();
    ProcessStopDeadline().Disarm(); // the listener and the window have stopped
    app.setQuitOnLastWindowClosed(quitOnLastWindowClosed);
}

} // namespace

void RunInterfaceHost(QApplication& app, TDeviceSlot<TBasePolice> police) {
    if (police)
        StartedServices()->Police = std::move(police);
    RunHost(app, imPolice);
}

void RunHost(QApplication& app, EInterfaceMode mode) {
    auto services = StartedServices();
    services->InterfaceMode = mode;
    StartTranscript(*services);
    RunMainForm(app, std::move(services));
}

std::shared_ptr<TCorvanePolice> CreateCorvanePolice(const THostServices& services) {
    return std::make_shared<TCorvanePolice>(
        services.Option, services.Log, services.ExeDir + "libtermb.so",
        [option = services.Option] { ShowScannerPortDialog(*option); },
        services.SysOption && services.SysOption->RemoveCardFile,
        services.SysOption ? services.SysOption->DeviceCallTimeoutSeconds
                           : TSysOption::kDefaultDeviceCallTimeoutSeconds);
}

void CloseOnQuitSignals(QApplication& app) {
    const std::shared_ptr<THostServices> services = ProcessServices();
    InstallQuitSignalHandler(
        &app,
        [&app] {
            if (TMainForm* form = TMainForm::Current())
                form->CloseWithoutPrompt();
            else
                app.quit();
        },
        [log = services ? services->Log : nullptr] { ArmStopDeadline(log, false); });
}
