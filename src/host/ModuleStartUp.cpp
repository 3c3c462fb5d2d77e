#include "host/ModuleStartUp.h"

#include "common/DiskSpace.h"
#include "common/FileUtil.h"
#include "common/TextCodec.h"
#include "doorlock/store/DoorlockRecordManager.h"
#include "doorlock/store/RecordStoreFactory.h"
#include "host/DataRetention.h"
#include "host/ModeTable.h"
#include "host/PeerFilter.h"
#include "host/Transcript.h"
#include "log/LogFile.h"
#include "settings/Option.h"
#include "settings/SysOption.h"

#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>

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

// The settings hold the password hash; the stores, the logs and the
// scanner's card text guest data: files an older install left open to
// others are closed to them, once.
void RestrictKeptFiles(TLogFile& log, const std::string& dataDir) {
    std::vector<std::string> files = RecordStoreFiles(dataDir);
    files.push_back(dataDir + "Option.ini");
    files.push_back(dataDir + "wz.txt");
    for (const std::string& name : TLogFile::DailyFiles(dataDir))
        files.push_back(dataDir + name);
    for (const std::string& path : files)
        if (fileutil::RestrictToOwner(path))
            log.WriteLog(text::Utf8ToGbk("文件已改为仅所有者可读写: " + path));
}

// A GBK message for the log and, in UTF-8, for a headless operator who reads
// standard error.
void Tell(TLogFile& log, const std::string& gbk) {
    std::fprintf(stderr, "interface-host: %s\n", text::GbkToUtf8(gbk).c_str());
    log.WriteLog(gbk);
}

// A peer list the listener cannot read would refuse everyone without a word.
void TellUnreadablePeers(TLogFile& log, const std::string& allowedPeers) {
    const std::vector<std::string> unreadable = TPeerFilter::UnreadableEntries(allowedPeers);
    if (unreadable.empty())
        return;
    std::string message = text::Utf8ToGbk("AllowedPeers 中无法识别的地址: ");
    for (size_t i = 0; i < unreadable.size(); ++i)
        message += (i == 0 ? "" : ", ") + unreadable[i];
    Tell(log, message);
}

// A shift of years is a typing error: the program takes a year.
void LogOutOfRangeSettings(TLogFile& log, const TSysOption& settings) {
    for (const std::string& setting : settings.OutOfRange)
        log.WriteLog(text::Utf8ToGbk("设置超出范围, 按 ±" +
                                     std::to_string(TSysOption::kMaxShiftMinutes) + " 分钟计: ") +
                     setting);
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
    services->DiskSpace = std::make_shared<TDiskSpace>(dataDir);
    services->Log->WatchDiskSpace(services->DiskSpace);
    services->SysOption = std::make_shared<TSysOption>(iniPath);
    services->SysOption->Load();
    RestrictKeptFiles(*services->Log, dataDir);
    TellUnreadablePeers(*services->Log, services->SysOption->AllowedPeers);
    LogOutOfRangeSettings(*services->Log, *services->SysOption);
    services->RecordStore = OpenRecordStore(dataDir, services->Log,
                                            services->SysOption->RecordStore, services->DiskSpace);
    StartRetention(*services);

    std::lock_guard lock(processServicesLock);
    processServices = services;
    return services;
}

void StartTranscript(THostServices& services) {
    const TModeEntry* mode = FindMode(services.InterfaceMode);
    if (!services.SysOption || services.SysOption->TranscriptDir.empty() || !mode)
        return;
    const TSysOption& settings = *services.SysOption;
    mkdir(settings.TranscriptDir.c_str(),
          0700); // one that cannot be made is told at the first entry
    services.Transcript =
        std::make_shared<TTranscript>(settings.TranscriptDir, std::string(mode->Name),
                                      settings.MaskGuestData ? mode->MaskGuestData : nullptr,
                                      services.Log, services.Clock, settings.LogRetentionDays);
}

void ShutDownModules(THostServices& services) {
    services.Transcript.reset();
    services.Retention.reset(); // before what its passes use
    CloseRecordStore(services.RecordStore);
    services.Log.reset();
}

std::shared_ptr<THostServices> ProcessServices() {
    std::lock_guard lock(processServicesLock);
    return processServices;
}
