#pragma once

#include "host/DeviceSlot.h"
#include "host/InterfaceMode.h"
#include "police/BasePolice.h"

#include <memory>

class QApplication;
class TCorvanePolice;
struct THostServices;

// The host entry: sets police mode, makes `police` (when given) the
// process-wide police device, creates the main window, runs it until it has
// closed and releases it, which stops the listener. The module start-up
// must have run (StartUpModules). The caller keeps `police` and releases it
// afterwards.
void RunInterfaceHost(QApplication& app, TDeviceSlot<TBasePolice> police);

// The same for any interface mode, with the device slots of the
// process-wide services as the caller filled them.
void RunHost(QApplication& app, EInterfaceMode mode);

// The police device on the scanner library beside the program, with the
// scanner port dialog as its settings dialog.
std::shared_ptr<TCorvanePolice> CreateCorvanePolice(const THostServices& services);

// SIGTERM and SIGINT close the main window without the password prompt (or
// end the event loop when no window is open), so the program shuts down in
// order. Should the window's thread not get to the stop within the stop
// time-out (stuck in a device call, say), or the stop not end within the
// stop time-out and 3 s, the process ends all the same, with exit code 1;
// so it does when the window has closed and its stop hangs.
void CloseOnQuitSignals(QApplication& app);
