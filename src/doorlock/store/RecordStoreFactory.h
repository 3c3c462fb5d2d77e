#pragma once

#include "doorlock/store/DoorlockRecordManager.h"

#include <memory>
#include <string>

class TLogFile;

// Module start-up: with `recordStore` empty the store in exeDir +
// "Client.db", else the PostgreSQL database that the libpq connection text
// names; opened.
std::shared_ptr<TDoorlockRecordManager> OpenRecordStore(const std::string& exeDir,
                                                        std::shared_ptr<TLogFile> log,
                                                        const std::string& recordStore = {});
// Module shut-down: releases the process's hold on the store.
void CloseRecordStore(std::shared_ptr<TDoorlockRecordManager>& store);
