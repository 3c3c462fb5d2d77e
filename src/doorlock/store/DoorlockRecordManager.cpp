/*
 * Keeps the store's path and shared log, and turns errors, new rooms and purge counts into GBK log
 * lines. Each helper does nothing when there is no log.
 */
#include "doorlock/store/DoorlockRecordManager.h"

#include "common/TextCodec.h"
#include "log/LogFile.h"

TDoorlockRecordManager::TDoorlockRecordManager(std::string databasePath,
                                               std::shared_ptr<TLogFile> log)
    : DatabasePath(std::move(databasePath)), Log(std::move(log)) {}

void TDoorlockRecordManager::LogError(const std::exception& error) const {
    if (Log)
        Log->WriteLog(text::Utf8ToGbk(error.what()));
}

void TDoorlockRecordManager::LogNewRoom(const std::string& RoomNo) const {
    if (Log)
        Log->WriteLog(text::Utf8ToGbk("新建房间") + RoomNo);
}

void TDoorlockRecordManager::LogPurgedRecords(int count) const {
    if (Log)
        Log->WriteLog(text::Utf8ToGbk("删除过期发卡记录: ") + std::to_string(count));
}
