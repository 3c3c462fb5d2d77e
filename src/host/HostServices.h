#pragma once

#include "common/DateTime.h"
#include "doorlock/BaseDoorlock.h"
#include "host/DeviceSlot.h"
#include "host/InterfaceMode.h"
#include "member/BaseMember.h"
#include "police/BasePolice.h"

#include <memory>
#include <string>

class TDiskSpace;
class TOption;
class TLogFile;
class TSysOption;
class TDoorlockRecordManager;
class TDataRetention;
class TTranscript;

// The process-wide objects of one interface host. Connection threads hold
// a reference to the whole set, so nothing they use is freed under them,
// even by a shut-down that stopped waiting for them.
struct THostServices {
    std::string ExeDir;  // the program's own directory, where the device libraries lie
    std::string DataDir; // Option.ini, Client.db and the logs; both with the trailing "/"
    std::shared_ptr<const IClock> Clock;
    std::shared_ptr<TOption> Option;
    std::shared_ptr<TLogFile> Log;
    // Whether the data directory's disk has room, as the log and the
    // record store find it.
    std::shared_ptr<TDiskSpace> DiskSpace;
    std::shared_ptr<TSysOption> SysOption;
    std::shared_ptr<TDoorlockRecordManager> RecordStore;
    // Present only when the settings limit how long logs or records live.
    std::shared_ptr<TDataRetention> Retention;
    // Present only when the settings ask for a transcript of the exchanges.
    std::shared_ptr<TTranscript> Transcript;
    // Device slots; the door-lock and member-card ones stay empty unless a
    // start path for integrators fills them.
    TDeviceSlot<TBasePolice> Police;
    TDeviceSlot<TBaseDoorlock> Doorlock;
    TDeviceSlot<TBaseMember> Member;
    EInterfaceMode InterfaceMode = imNone;
};
