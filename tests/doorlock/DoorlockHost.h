#pragma once

// The door-lock host's services over real files, for the tests that drive
// it through the listener: Client.db made in `dir`, the native record store,
// the encoder's adapter `adapter` loaded as the program would.

#include "ClientDb.h"
#include "doorlock/store/RecordStoreFactory.h"
#include "host/HostServices.h"
#include "support/Adapters.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace testing_support {

// The simulated encoder traces its calls to `dir`trace.txt.
inline std::shared_ptr<THostServices> DoorlockHost(const std::string& dir,
                                                   std::shared_ptr<FixedClock> clock,
                                                   const std::string& adapter) {
    setenv("DOORLOCK_SIM_TRACE", (dir + "trace.txt").c_str(), 1);
    MakeClientDb(dir);
    auto services = std::make_shared<THostServices>();
    services->ExeDir = dir;
    services->Clock = clock;
    services->Log = std::make_shared<TLogFile>(dir + "test.LOG", clock);
    auto option = std::make_shared<TSysOption>(dir + "Option.ini");
    option->DoorlockPortNo = 0;
    option->UseNativeDoorlockDb = true;
    services->SysOption = option;
    services->RecordStore = OpenRecordStore(dir, services->Log);
    services->Doorlock = LoadAdapter<TDoorlockAdapter>(adapter, dir, services->Log);
    services->InterfaceMode = imDoorlock;
    unsetenv("DOORLOCK_SIM_TRACE");
    return services;
}

} // namespace testing_support
