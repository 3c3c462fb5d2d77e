#pragma once

#include "host/InterfaceMode.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

class IDeviceSlot;
class IStatusLines;
class TMessageHandler;
class TSysOption;
struct THostServices;

// Everything the core knows of one interface mode, in one place: a new mode
// is one more entry here and one in the window's table (ModeWindowTable.h).
struct TModeEntry {
    EInterfaceMode Mode;
    std::string_view Name;  // on the command line: --mode NAME
    const char* Title;      // the window's and the application's title, UTF-8
    const char* StartLine;  // the status line of the listener's start, UTF-8
    int TSysOption::*Port;  // the setting of the port the listener binds
    const char* DeviceName; // the device in the operator's words, UTF-8
    // The request handler for one connection.
    std::unique_ptr<TMessageHandler> (*CreateHandler)(const THostServices& services,
                                                      IStatusLines& InfoMemo);
    // The slot of the mode's device among the process-wide services.
    const IDeviceSlot& (*Device)(const THostServices& services);
    // A request's or an answer's GBK text with its guest data masked, as
    // the log masks it.
    std::string (*MaskGuestData)(std::string_view gbk);
};

// The modes, in the order the command line's help lists them.
std::span<const TModeEntry> ModeTable();

// The entry of `mode`; none for imNone or any other value.
const TModeEntry* FindMode(EInterfaceMode mode);

// The entry named `name` on the command line; none for an unknown name.
const TModeEntry* FindModeNamed(std::string_view name);

// The modes' command-line names, "|" between them: "doorlock|member|police".
const std::string& ModeNames();
