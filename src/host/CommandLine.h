#pragma once

#include "host/InterfaceMode.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the program was asked to do on its command line.
struct TCommandLine {
    enum class EAction {
        Serve,   // run the interface host
        Help,    // print the usage on standard output, exit 0
        Version, // print the version on standard output, exit 0
        Refuse,  // print Error and the usage on standard error, exit 2
    };

    EAction Action = EAction::Serve;
    // Without --mode the program serves the police interface.
    EInterfaceMode Mode = imPolice;
    // Where Option.ini, Client.db, the logs and wz.txt go; without
    // --data-dir, the program's own directory.
    std::optional<std::string> DataDir;
    std::string Error; // why the line was refused
};

// Reads the arguments that follow the program name. Options are
// "--name value" or "--name=value"; anything not in the option table is
// refused.
TCommandLine ParseCommandLine(const std::vector<std::string_view>& args);

// The usage text, one option a line, ending in a line feed.
std::string UsageText();

// The program's version, as the about box shows it (e.g. "1.0.0.0").
std::string_view ProgramVersion();
