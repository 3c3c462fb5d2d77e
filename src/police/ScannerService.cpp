/*
 * Dispatches each host request by the call name read first from the message, then reads any
 * argument the call needs from the same message.
 */
#include "police/ScannerService.h"

#include <stdexcept>

TDeviceMessage TScannerService::Handle(TDeviceMessage& request) {
    const std::string call = request.Text();
    if (call == "Load") {
        // The old library is dropped before the new load, so a failed Load leaves none loaded, and
        // later calls throw until a Load succeeds.
        library_.reset();
        try {
            library_ = std::make_unique<TScannerLibrary>(request.Text());
        } catch (const std::exception& error) {
            return TDeviceMessage().Add(0).Add(error.what());
        }
        return TDeviceMessage().Add(1).Add("");
    }
    if (!library_)
        throw std::runtime_error("no scanner library loaded");
    if (call == "InitComm")
        return TDeviceMessage().Add(library_->InitComm(static_cast<int>(request.Integer())));
    if (call == "Authenticate")
        return TDeviceMessage().Add(library_->Authenticate());
    if (call == "Read_Content")
        return TDeviceMessage().Add(library_->Read_Content(static_cast<int>(request.Integer())));
    if (call == "CloseComm")
        return TDeviceMessage().Add(library_->CloseComm());
    throw std::runtime_error("unknown call " + call);
}
