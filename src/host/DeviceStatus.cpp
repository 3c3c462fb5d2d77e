/*
 * Turns the readiness of the current interface mode's device into a ready flag and a line of
 * operator text. CheckDeviceStatus finds the mode's entry and asks the device slot's readiness
 * object directly. When the slot has no readiness object, it judges by whether the slot is filled.
 * KnownDeviceStatus reads only the readiness object's last known value. Both pass their result
 * through StatusOf, so the two give the same text for the same state.
 */
#include "host/DeviceStatus.h"

#include "host/HostServices.h"
#include "host/ModeTable.h"

namespace {

// The operator's words for a device's readiness.
TDeviceStatus StatusOf(const std::string& device, const TReadiness& readiness) {
    const std::string& where = readiness.Where;
    // Only rsConnected and rsReady give Ready true.
    switch (readiness.State) {
    case TReadiness::rsConnected:
        return {true, device + "已连接"};
    case TReadiness::rsReady:
        return {true, device + "就绪: " + where};
    case TReadiness::rsAbsent:
        // Absent leaves the switch and takes the closing not-connected text, as does any State
        // value not listed here.
        break;
    case TReadiness::rsLibraryMissing:
        return {false, device + "库未找到: " + where};
    case TReadiness::rsLibraryRefused:
        // Reason is added in parentheses only when it is non-empty; an empty Reason adds nothing.
        return {false, device + "库无法加载: " + where +
                           (readiness.Reason.empty() ? "" : " (" + readiness.Reason + ")")};
    case TReadiness::rsPortClosed:
        return {false, device + "端口无法打开: " + where};
    case TReadiness::rsBusy:
        return {false, device + "无响应: " + where};
    case TReadiness::rsSettingsRefused:
        return {false,
                device + "不接受设置" + (readiness.Reason.empty() ? "" : ": " + readiness.Reason)};
    case TReadiness::rsCallFailed:
        return {false, device + " " + where + " 失败" +
                           (readiness.Reason.empty() ? "" : ": " + readiness.Reason)};
    case TReadiness::rsProcessEnded:
        return {false, device + "进程异常结束: " + where +
                           (readiness.Reason.empty() ? "" : ", " + readiness.Reason)};
    case TReadiness::rsCallTimedOut:
        return {false, device + "调用超时: " + where +
                           (readiness.Reason.empty() ? "" : ", " + readiness.Reason)};
    }
    return {false, device + "未连接"};
}

// A device that tells nothing of its readiness is ready by being there.
TReadiness ReadinessOf(const IDeviceSlot& slot) {
    if (IDeviceReadiness* readiness = slot.Readiness())
        return readiness->Readiness();
    // Where and Reason stay empty, so the connected and absent texts carry no location.
    return {slot.Filled() ? TReadiness::rsConnected : TReadiness::rsAbsent, {}, {}};
}

} // namespace

TDeviceStatus CheckDeviceStatus(const THostServices& services) {
    const TModeEntry* mode = FindMode(services.InterfaceMode);
    // An unknown mode reports not ready; KnownDeviceStatus gives none instead.
    if (mode == nullptr)
        return {false, "无设备"};
    return StatusOf(mode->DeviceName, ReadinessOf(mode->Device(services)));
}

std::optional<TDeviceStatus> KnownDeviceStatus(const THostServices& services) {
    const TModeEntry* mode = FindMode(services.InterfaceMode);
    if (mode == nullptr)
        return std::nullopt;
    // This goes straight to the slot's readiness object rather than through ReadinessOf, so a slot
    // without one gives none, not a filled-slot guess.
    IDeviceReadiness* readiness = mode->Device(services).Readiness();
    if (readiness == nullptr)
        return std::nullopt;
    const std::optional<TReadiness> known = readiness->LastKnown();
    if (!known)
        return std::nullopt;
    return StatusOf(mode->DeviceName, *known);
}
