#include "host/HandlerFactory.h"

#include "doorlock/DoorlockMessageHandler.h"
#include "member/MemberMessageHandler.h"
#include "police/BasePolice.h"
#include "police/PoliceMessageHandler.h"
#include "settings/SysOption.h"

namespace {

// Police mode always has a device; should it ever lack one, the requests
// are answered as if no card were on the scanner.
TBasePolice& PoliceOf(const THostServices& services) {
    static TBasePolice noDevice;
    return services.Police ? *services.Police : noDevice;
}

} // namespace

std::unique_ptr<TMessageHandler> CreateMessageHandler(const THostServices& services,
                                                      IStatusLines& InfoMemo) {
    switch (services.InterfaceMode) {
    case imDoorlock:
        return std::make_unique<TDoorlockMessageHandler>(InfoMemo, *services.Log,
                                                         *services.SysOption, *services.RecordStore,
                                                         services.Doorlock.get(), *services.Clock);
    case imPolice:
        return std::make_unique<TPoliceMessageHandler>(InfoMemo, *services.Log, PoliceOf(services),
                                                       services.SysOption &&
                                                           services.SysOption->MaskGuestData);
    case imMember:
        return std::make_unique<TMemberMessageHandler>(InfoMemo, *services.Log,
                                                       services.Member.get());
    default:
        return nullptr;
    }
}
