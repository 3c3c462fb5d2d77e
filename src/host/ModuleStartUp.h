#pragma once

#include "host/HostServices.h"

#include <memory>
#include <string>

// Module start-up. First the process's open-file limit is raised as far as
// the system allows (every open PMS connection takes a descriptor); then, in
// order: scanner port setting, daily log, system settings, record store, all
// of them in dataDir (the program's own directory unless it was given
// another), then, when the settings limit how long logs or issue records
// live, a retention pass and the thread of the daily ones. Nothing is written
// to Option.ini. The result also becomes the process-wide set
// (ProcessServices).
std::shared_ptr<THostServices> StartUpModules(const std::string& exeDir, const std::string& dataDir,
                                              std::shared_ptr<const IClock> clock);

// When the settings name a transcript directory: records the exchanges of
// `services.InterfaceMode` there from now on (the directory made when it is
// missing). Before the listener starts.
void StartTranscript(THostServices& services);

// Module shut-down in reverse order: transcript written out, retention stopped, record store
// closed, log released.
// The settings are neither released nor written.
void ShutDownModules(THostServices& services);

// The process-wide objects set up by StartUpModules (empty before).
std::shared_ptr<THostServices> ProcessServices();
