#include "doorlock/store/RecordStoreFactory.h"

#include "doorlock/store/PgRecordStore.h"
#include "doorlock/store/SqliteRecordStore.h"

std::shared_ptr<TDoorlockRecordManager> OpenRecordStore(const std::string& exeDir,
                                                        std::shared_ptr<TLogFile> log,
                                                        const std::string& recordStore,
                                                        std::shared_ptr<TDiskSpace> diskSpace) {
    std::shared_ptr<TDoorlockRecordManager> store;
    if (recordStore.empty())
        store = std::make_shared<TSqliteRecordStore>(exeDir + "Client.db", std::move(log),
                                                     TSqliteRecordStore::kBusyWaitMs,
                                                     std::move(diskSpace));
    else
        store = std::make_shared<TPgRecordStore>(recordStore, exeDir + "RecordQueue.db",
                                                 std::move(log));
    store->Open();
    return store;
}

void CloseRecordStore(std::shared_ptr<TDoorlockRecordManager>& store) {
    if (store)
        store->Stop();
    store.reset();
}
