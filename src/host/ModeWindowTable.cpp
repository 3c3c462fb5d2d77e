#include "host/ModeWindowTable.h"

#include "device/AdapterOptionForm.h"
#include "device/DoorlockAdapter.h"
#include "device/MemberAdapter.h"
#include "doorlock/DoorlockTestForm.h"
#include "host/HostServices.h"
#include "member/MemberTestForm.h"
#include "police/Guest.h"
#include "widgets/FormSupport.h"
#include "widgets/MessageBoxes.h"

#include <QString>

#include <algorithm>
#include <array>

namespace {

// A device on its adapter library beside the program, with the generic
// settings dialog as its settings dialog. The library is loaded here, so
// that a missing or refused one is logged at start-up; one installed later
// is picked up at its first use.
template <typename Adapter>
std::shared_ptr<Adapter> CreateAdapter(const THostServices& services, const char* library,
                                       bool echoToStandardError) {
    const int timeout = services.SysOption ? services.SysOption->DeviceCallTimeoutSeconds
                                           : TSysOption::kDefaultDeviceCallTimeoutSeconds;
    auto device = std::make_shared<TAdapterDevice>(Adapter::Kind(), services.ExeDir + library,
                                                   services.DataDir + "Option.ini", services.Log,
                                                   echoToStandardError, timeout);
    device->Present();
    return std::make_shared<Adapter>(device, [device] { ShowAdapterOptionDialog(*device); });
}

void CreateEncoder(THostServices& services, bool echoToStandardError) {
    services.Doorlock =
        CreateAdapter<TDoorlockAdapter>(services, "libdoorlock.so", echoToStandardError);
}

void CreateMemberDevice(THostServices& services, bool echoToStandardError) {
    services.Member =
        CreateAdapter<TMemberAdapter>(services, "libmembercard.so", echoToStandardError);
}

void TestEncoder(QWidget*, const THostServices& services) {
    ShowDoorlockTestDialog(
        {*services.Doorlock, *services.SysOption, *services.RecordStore, *services.Clock});
}

void TestMemberDevice(QWidget* window, const THostServices& services) {
    ShowMemberTestDialog(*services.Member, window);
}

// One card read, off the window's thread as the other modes' test dialogs
// call their devices: a read waits for one under way from the PMS, and a
// scanner library may hang. A failed read goes to the error box.
void TestScanner(QWidget* window, const THostServices& services) {
    std::unique_ptr<TGuest> guest;
    forms::RunOffGuiThread(window, [&] { guest = services.Police->ReadGuest(); });
    const QString text = guest ? forms::FromGbk(GuestToXml(*guest)) : QString();
    ShowPlainMessage(window, text);
}

constexpr std::array kModeWindows{
    TModeWindowEntry{.Mode = imDoorlock,
                     .AboutNamesMode = true,
                     .AskPresence = true,
                     .CreateDevice = CreateEncoder,
                     .Test = TestEncoder},
    TModeWindowEntry{.Mode = imMember,
                     .AboutNamesMode = false,
                     .AskPresence = true,
                     .CreateDevice = CreateMemberDevice,
                     .Test = TestMemberDevice},
    TModeWindowEntry{.Mode = imPolice,
                     .AboutNamesMode = true,
                     .AskPresence = false,
                     .CreateDevice = nullptr,
                     .Test = TestScanner},
};

} // namespace

const TModeWindowEntry* FindModeWindow(EInterfaceMode mode) {
    const auto entry = std::ranges::find(kModeWindows, mode, &TModeWindowEntry::Mode);
    return entry == kModeWindows.end() ? nullptr : &*entry;
}
