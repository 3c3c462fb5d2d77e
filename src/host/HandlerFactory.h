#pragma once

#include "host/HostServices.h"

#include <memory>

class IStatusLines;
class TMessageHandler;

// The request handler of the interface mode, for one connection; none for
// a mode that has no handler.
std::unique_ptr<TMessageHandler> CreateMessageHandler(const THostServices& services,
                                                      IStatusLines& InfoMemo);
