#include "host/DeviceStatus.h"

#include "common/TextCodec.h"
#include "device/DoorlockAdapter.h"
#include "device/MemberAdapter.h"
#include "host/HostServices.h"
#include "police/CorvanePolice.h"
#include "settings/Option.h"

namespace {

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

TDeviceStatus ScannerStatus(const THostServices& services) {
    if (!services.Police)
        return {false, "扫描仪未连接"};
    auto* scanner = dynamic_cast<TCorvanePolice*>(services.Police.get());
    if (!scanner)
        return {true, "扫描仪已连接"}; // a device of another kind: present is all it tells
    const std::string portName = services.Option ? services.Option->PortName() : "";
    const std::string library = FileNameOf(scanner->LibraryPath());
    switch (scanner->CheckScanner()) {
    case TCorvanePolice::ssReady:
        return {true, "扫描仪就绪: " + portName};
    case TCorvanePolice::ssLibraryMissing:
        return {false, "扫描仪库未找到: " + library};
    case TCorvanePolice::ssLibraryUnusable:
        return {false, "扫描仪库无法加载: " + library};
    case TCorvanePolice::ssBusy:
        return {false, "扫描仪无响应: " + portName};
    case TCorvanePolice::ssPortClosed:
        break;
    }
    return {false, "扫描仪端口无法打开: " + portName};
}

TDeviceStatus Presence(bool present, const std::string& device) {
    return present ? TDeviceStatus{true, device + "已连接"}
                   : TDeviceStatus{false, device + "未连接"};
}

// A device on an adapter library is there once its library has loaded;
// until then the panel says what keeps it away.
template <typename Adapter, typename Device>
TDeviceStatus AdapterPresence(Device* slot, const std::string& device) {
    auto* adapter = dynamic_cast<Adapter*>(slot);
    if (adapter == nullptr)
        return Presence(slot != nullptr, device);
    std::string reason;
    const std::string library = FileNameOf(adapter->Device().LibraryPath());
    switch (adapter->Device().Check(reason)) {
    case TAdapterDevice::asLoaded:
        break;
    case TAdapterDevice::asMissing:
        return {false, device + "库未找到: " + library};
    case TAdapterDevice::asRefused:
        return {false, device + "库无法加载: " + library + " (" + text::GbkToUtf8(reason) + ")"};
    }
    return Presence(true, device);
}

} // namespace

TDeviceStatus CheckDeviceStatus(const THostServices& services) {
    switch (services.InterfaceMode) {
    case imPolice:
        return ScannerStatus(services);
    case imDoorlock:
        return AdapterPresence<TDoorlockAdapter>(services.Doorlock.get(), "门锁编码器");
    case imMember:
        return AdapterPresence<TMemberAdapter>(services.Member.get(), "会员卡设备");
    default:
        return {false, "无设备"};
    }
}
