/*
 * Builds one connection's request handler through the mode table's entry for the current interface
 * mode, or returns null when no entry matches.
 */
#include "host/HandlerFactory.h"

#include "common/MessageHandler.h"
#include "host/ModeTable.h"

std::unique_ptr<TMessageHandler> CreateMessageHandler(const THostServices& services,
                                                      IStatusLines& InfoMemo) {
    const TModeEntry* mode = FindMode(services.InterfaceMode);
    return mode ? mode->CreateHandler(services, InfoMemo) : nullptr;
}
