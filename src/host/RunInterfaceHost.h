#pragma once

#include "host/InterfaceMode.h"

#include <memory>

class QApplication;
class TBasePolice;

// The host entry: sets police mode, makes `police` (when given) the
// process-wide police device, creates the main window, runs it until it has
// closed and releases it, which stops the listener. The module start-up
// must have run (StartUpModules). The caller keeps `police` and releases it
// afterwards.
void RunInterfaceHost(QApplication& app, std::shared_ptr<TBasePolice> police);

// The same for any interface mode, with the device slots of the
// process-wide services as the caller filled them.
void RunHost(QApplication& app, EInterfaceMode mode);
