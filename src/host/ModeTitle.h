#pragma once

#include "host/InterfaceMode.h"

#include <QString>

// The window and application title of a mode; empty for any other value.
QString ModeTitle(EInterfaceMode mode);
