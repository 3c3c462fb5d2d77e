#pragma once

#include "doorlock/store/DoorlockRecordManager.h"

#include <memory>
#include <string>
#include <vector>

class TDiskSpace;
class TLogFile;

// Module start-up: with `recordStore` empty the store in exeDir +
// "Client.db", else the PostgreSQL database that the libpq connection text
// names; opened. Client.db tells `diskSpace`, when given, of a full disk.
std::shared_ptr<TDoorlockRecordManager>
OpenRecordStore(const std::string& exeDir, std::shared_ptr<TLogFile> log,
                const std::string& recordStore = {},
                std::shared_ptr<TDiskSpace> diskSpace = nullptr);
// The files the record stores keep in `dir` (each may be missing): Client.db,
// its pending file, the desk queue, and their journals.
std::vector<std::string> RecordStoreFiles(const std::string& dir);
// Module shut-down: stops the store and releases the process's hold on it.
void CloseRecordStore(std::shared_ptr<TDoorlockRecordManager>& store);
