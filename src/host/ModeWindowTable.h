#pragma once

#include "host/InterfaceMode.h"

class QWidget;
struct THostServices;

// What the window does for one interface mode, beside the core's entry
// (ModeTable.h): the parts that need the toolkit.
struct TModeWindowEntry {
    EInterfaceMode Mode;
    // Whether the about box names the mode; the member-card interface keeps
    // the box's own caption.
    bool AboutNamesMode;
    // Whether the device must tell that it is present before its settings
    // or its test are shown: an adapter library may be missing though its
    // device is in the slot.
    bool AskPresence;
    // Puts the mode's device in its slot at start-up, beside the police
    // device every mode is given; with `echoToStandardError`, a device's
    // trouble goes to standard error too. None where the police device is
    // the mode's own.
    void (*CreateDevice)(THostServices& services, bool echoToStandardError);
    // The Test action, once the mode's device is there: works the device
    // and shows what it gave.
    void (*Test)(QWidget* window, const THostServices& services);
};

// The window's entry of `mode`; none for imNone or any other value.
const TModeWindowEntry* FindModeWindow(EInterfaceMode mode);
