#include "doorlock/DoorlockRecordManager.h"

#include "log/LogFile.h"

// Placeholder until the SQLite store lands: every operation does nothing.
struct TDoorlockRecordManager::Impl {};

TDoorlockRecordManager::TDoorlockRecordManager(std::string databasePath,
                                               std::shared_ptr<TLogFile>)
    : DatabasePath(std::move(databasePath)) {}
TDoorlockRecordManager::~TDoorlockRecordManager() = default;
void TDoorlockRecordManager::Open() {}
TDateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string&) { return 0; }
void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string&, TDateTime) {}
void TDoorlockRecordManager::InsertRoom(const std::string&, TDateTime) {}
void TDoorlockRecordManager::InsertIssueCardRecord(const std::string&, const std::string&,
                                                   const std::string&, int, TDateTime, TDateTime,
                                                   TDateTime, bool, const std::string&,
                                                   TDateTime) {}

std::shared_ptr<TDoorlockRecordManager> OpenRecordStore(const std::string& exeDir,
                                                        std::shared_ptr<TLogFile> log) {
    auto store = std::make_shared<TDoorlockRecordManager>(exeDir + "Client.db", std::move(log));
    store->Open();
    return store;
}

void CloseRecordStore(std::shared_ptr<TDoorlockRecordManager>& store) { store.reset(); }
