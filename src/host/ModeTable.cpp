/*
 * Holds the fixed table of the three interface modes and the lookups over it. Each entry ties a
 * mode to its command-line name, its texts, the TSysOption member holding its port, an accessor
 * for its device slot, its guest-data masker and a factory for per-connection handlers. FindMode
 * and FindModeNamed return pointers into the static array, so the pointers stay valid for the
 * whole run. The factories dereference members of THostServices, so the services must be filled in
 * before a handler is made.
 */
#include "host/ModeTable.h"

#include "doorlock/DoorlockMessageHandler.h"
#include "host/HostServices.h"
#include "member/MemberMessageHandler.h"
#include "police/Guest.h"
#include "police/PoliceMessageHandler.h"
#include "settings/SysOption.h"

#include <algorithm>
#include <array>

namespace {

std::unique_ptr<TMessageHandler> CreateDoorlockHandler(const THostServices& services,
                                                       IStatusLines& InfoMemo) {
    // Log, SysOption, RecordStore and Clock are dereferenced here and must be set; the encoder
    // goes in through get(), so an empty slot reaches the handler as a null pointer.
    return std::make_unique<TDoorlockMessageHandler>(InfoMemo, *services.Log, *services.SysOption,
                                                     *services.RecordStore, services.Doorlock.get(),
                                                     *services.Clock);
}

// Police mode always has a device; should it ever lack one, the requests
// are answered as if no card were on the scanner.
TBasePolice& PoliceOf(const THostServices& services) {
    // A function-local static, built on first use and shared by every call that finds no police
    // device.
    static TBasePolice noDevice;
    return services.Police ? *services.Police : noDevice;
}

std::unique_ptr<TMessageHandler> CreatePoliceHandler(const THostServices& services,
                                                     IStatusLines& InfoMemo) {
    // Masking is on only when settings exist and ask for it; without SysOption the handler does
    // not mask.
    return std::make_unique<TPoliceMessageHandler>(InfoMemo, *services.Log, PoliceOf(services),
                                                   services.SysOption &&
                                                       services.SysOption->MaskGuestData);
}

std::unique_ptr<TMessageHandler> CreateMemberHandler(const THostServices& services,
                                                     IStatusLines& InfoMemo) {
    // Only Log must be set here; the member device goes in through get() and may be null.
    return std::make_unique<TMemberMessageHandler>(InfoMemo, *services.Log, services.Member.get());
}

// The element type and the count are deduced from the initializers; this order is the order of
// ModeTable() and of ModeNames(). Port is a pointer to member, read from a settings object as
// settings.*entry.Port.
constexpr std::array kModes{
    TModeEntry{.Mode = imDoorlock,
               .Name = "doorlock",
               .Title = "RevireDaroda门锁接口",
               .StartLine = "门锁接口监听服务器已经启动...",
               .Port = &TSysOption::DoorlockPortNo,
               .DeviceName = "门锁编码器",
               .CreateHandler = CreateDoorlockHandler,
               .Device = [](const THostServices& services) -> const IDeviceSlot& {
                   // Capture-free lambdas convert to the function pointer Device expects. They
                   // return a member of services itself, so the reference lives only as long as
                   // that THostServices.
                   return services.Doorlock;
               },
               .MaskGuestData = TDoorlockMessageHandler::MaskGuestData},
    TModeEntry{.Mode = imMember,
               .Name = "member",
               .Title = "RevireDaroda会员卡接口",
               .StartLine = "会员卡接口监听服务器已经启动...",
               .Port = &TSysOption::MemberPortNo,
               .DeviceName = "会员卡设备",
               .CreateHandler = CreateMemberHandler,
               .Device = [](const THostServices& services) -> const IDeviceSlot& {
                   return services.Member;
               },
               .MaskGuestData = TMemberMessageHandler::MaskGuestData},
    TModeEntry{.Mode = imPolice,
               .Name = "police",
               .Title = "RevireDaroda公安接口",
               .StartLine = "公安接口监听服务器已经启动...",
               .Port = &TSysOption::PolicePortNo,
               .DeviceName = "扫描仪",
               .CreateHandler = CreatePoliceHandler,
               .Device = [](const THostServices& services) -> const IDeviceSlot& {
                   return services.Police;
               },
               .MaskGuestData = MaskGuestText},
};

} // namespace

std::span<const TModeEntry> ModeTable() {
    return kModes;
}

const TModeEntry* FindMode(EInterfaceMode mode) {
    // The projection compares each entry's Mode, and the first match wins.
    const auto entry = std::ranges::find(kModes, mode, &TModeEntry::Mode);
    return entry == kModes.end() ? nullptr : &*entry;
}

const TModeEntry* FindModeNamed(std::string_view name) {
    // Names compare exactly and are case-sensitive, so "Police" finds no entry.
    const auto entry = std::ranges::find(kModes, name, &TModeEntry::Name);
    return entry == kModes.end() ? nullptr : &*entry;
}

const std::string& ModeNames() {
    // The lambda runs once, on the first call, and C++ makes that static initialization
    // thread-safe.
    static const std::string names = [] {
        std::string joined;
        for (const TModeEntry& mode : kModes)
            joined += (joined.empty() ? "" : "|") + std::string(mode.Name);
        return joined;
    }();
    return names;
}
