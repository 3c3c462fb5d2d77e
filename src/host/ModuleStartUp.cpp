#include "host/ModuleStartUp.h"

#include "doorlock/DoorlockRecordManager.h"
#include "host/DataRetention.h"
#include "log/LogFile.h"
#include "settings/Option.h"
#include "settings/SysOption.h"

#include <mutex>
#include <sys/resource.h>

namespace {

std::mutex processServicesLock;
std::shared_ptr<THostServices> processServices;

// The soft limit is often 1024, which idle connections alone could use up.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A retention pass at start-up, then daily ones, when the settings ask.
void StartRetention(THostServices& services) {
    const TSysOption& settings = *services.SysOption;
    if (settings.LogRetentionDays <= 0 && settings.RecordRetentionDays <= 0)
        return;
    services.Retention =
        std::make_shared<TDataRetention>(services.Log, services.RecordStore, services.Clock,
                                         settings.LogRetentionDays, settings.RecordRetentionDays);
    services.Retention->RunPass();
    services.Retention->Start();
}

} // namespace

std::shared_ptr<THostServices> StartUpModules(const std::string& exeDir, const std::string& dataDir,
                                              std::shared_ptr<const IClock> clock) {
    RaiseOpenFileLimit();
    auto services = std::make_shared<THostServices>();
    services->ExeDir = exeDir;
    services->DataDir = dataDir;
    services->Clock = clock;
    const std::string iniPath = dataDir + "Option.ini";

    services->Option = std::make_shared<TOption>(iniPath);
    services->Option->Load();
    // The log's date is taken here, once: a process running past midnight
    // keeps its start date's file.
    services->Log = std::make_shared<TLogFile>(TLogFile::PathFor(dataDir, *clock), clock);
    services->SysOption = std::make_shared<TSysOption>(iniPath);
    services->SysOption->Load();
    services->RecordStore =
        OpenRecordStore(dataDir, services->Log, services->SysOption->RecordStore);
    StartRetention(*services);

    std::lock_guard lock(processServicesLock);
    processServices = services;
    return services;
}

void ShutDownModules(THostServices& services) {
    services.Retention.reset(); // before what its passes use
    CloseRecordStore(services.RecordStore);
    services.Log.reset();
}

std::shared_ptr<THostServices> ProcessServices() {
    std::lock_guard lock(processServicesLock);
    return processServices;
}
