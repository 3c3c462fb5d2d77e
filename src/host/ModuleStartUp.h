#pragma once

#include "host/HostServices.h"

#include <memory>
#include <string>

// Module start-up, in order: scanner port setting, daily log, system
// settings, record store. Nothing is written to Option.ini.
std::shared_ptr<THostServices> StartUpModules(const std::string& exeDir,
                                              std::shared_ptr<const IClock> clock);

// Module shut-down in reverse order: record store closed, log released.
// The settings are neither released nor written.
void ShutDownModules(THostServices& services);
