/*
 * Picks and opens the record store at start-up, lists the store files kept in a directory, and
 * stops a store at shut-down.
 */
#include "doorlock/store/RecordStoreFactory.h"

#include "doorlock/store/PgRecordStore.h"
#include "doorlock/store/SqliteRecordStore.h"

// exeDir is joined to file names as it is, so it must end with a separator. diskSpace goes only to
// the SQLite store, and Open is called on either store before it is returned.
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

std::vector<std::string> RecordStoreFiles(const std::string& dir) {
    std::vector<std::string> files;
    // Three databases, each with its -journal file, giving six paths.
    for (const std::string& database :
         {dir + "Client.db", TSqliteRecordStore::PendingPath(dir + "Client.db"),
          dir + "RecordQueue.db"}) {
        files.push_back(database);
        files.push_back(database + "-journal");
    }
    return files;
}

void CloseRecordStore(std::shared_ptr<TDoorlockRecordManager>& store) {
    // Stop runs before reset; reset releases only this reference.
    if (store)
        store->Stop();
    store.reset();
}
