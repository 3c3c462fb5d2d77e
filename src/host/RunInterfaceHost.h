#pragma once

#include "host/DeviceSlot.h"
#include "host/InterfaceMode.h"
#include "police/BasePolice.h"

#include <memory>

class QApplication;
class TCorvanePolice;
class TDoorlockAdapter;
class TMemberAdapter;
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

// The door-lock encoder and the member-card device on their adapter
// libraries beside the program (libdoorlock.so, libmembercard.so), with the
// generic settings dialog as their settings dialog. Each is loaded here, so
// that a missing or refused library is logged at start-up (and, with
// `echoToStandardError`, told on standard error); a library installed later
// is picked up at its first use.
std::shared_ptr<TDoorlockAdapter> CreateDoorlockAdapter(const THostServices& services,
                                                        bool echoToStandardError);
std::shared_ptr<TMemberAdapter> CreateMemberAdapter(const THostServices& services,
                                                    bool echoToStandardError);

// SIGTERM and SIGINT close the main window without the password prompt (or
// end the event loop when no window is open), so the program shuts down in
// order.
void CloseOnQuitSignals(QApplication& app);
