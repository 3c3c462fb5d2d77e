// Simulated door-lock encoder (libdoorlock.so), a device adapter for
// machines without an encoder and the reference for writing one.
//
// It holds at most one card: issuing writes a card with a fresh number
// (1000001, 1000002, ...), reading gives the number of the card in it,
// erasing clears it. Reading or erasing with no card in the encoder fails,
// as a real encoder fails with an empty slot.
//
// The environment is read when the library is loaded:
//   DOORLOCK_SIM_FAIL=1       every card operation fails and changes nothing;
//   DOORLOCK_SIM_TRACE=<file> each call appends one UTF-8 line to the file.
//
// Settings it declares (for the host's options dialog): PortName (COM1 to
// COM4), BaudRate (1200 to 115200) and HotelCode (text). It takes any
// values and traces them.

#include "SimSettings.h"
#include "trace/SimTrace.h"

#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr int64_t kFirstCardNo = 1000001;

struct SimDoorlock {
    // The host never overlaps calls; the lock keeps the simulation sound
    // for any other caller.
    std::mutex lock;
    const bool fail = TSimTrace::Environment("DOORLOCK_SIM_FAIL") == "1";
    const TSimTrace trace{TSimTrace::Environment("DOORLOCK_SIM_TRACE")};
    const TSimSettings settings{{
        {"PortName", "端口", IH_SETTING_CHOICE, "COM1", 0, 0, {"COM1", "COM2", "COM3", "COM4"}},
        {"BaudRate", "波特率", IH_SETTING_INTEGER, "9600", 1200, 115200, {}},
        {"HotelCode", "酒店编号", IH_SETTING_TEXT, "0001", 0, 0, {}},
    }};
    std::optional<int64_t> card;
    int64_t nextCardNo = kFirstCardNo;
};

SimDoorlock device;

int32_t Traced(const std::string& call) {
    std::lock_guard guard(device.lock);
    device.trace.Write(call);
    return IH_ADAPTER_OK;
}

} // namespace

int32_t ih_doorlock_interface_version(void) {
    return IH_ADAPTER_INTERFACE_VERSION;
}

const ih_setting* ih_doorlock_settings(int32_t* count) {
    return device.settings.Table(count);
}

int32_t ih_doorlock_apply_settings(const char* const* names, const char* const* values,
                                   int32_t count) {
    return Traced("ApplySettings " + TSimSettings::Describe(names, values, count) + " -> 1");
}

int32_t ih_doorlock_open_port(void) {
    return Traced("OpenPort");
}

int32_t ih_doorlock_beep(void) {
    return Traced("Beep");
}

int32_t ih_doorlock_close_port(void) {
    return Traced("ClosePort");
}

int32_t ih_doorlock_issue_card(const char* register_id, const char* building, const char* floor,
                               const char* room, const char* guest_name, const char* check_in_date,
                               const char* check_in_time, const char* check_out_date,
                               const char* check_out_time, int32_t is_copy, int64_t* card_no) {
    std::lock_guard guard(device.lock);
    std::string line = std::string("IssueCard RegisterId=") + register_id +
                       "|Building=" + building + "|Floor=" + floor + "|Room=" + room +
                       "|Guest=" + guest_name + "|CheckIn=" + check_in_date;
    // The host passes the same date-time as date and as time; a caller that
    // does not shows up with both.
    if (std::string_view(check_in_time) != check_in_date)
        line += std::string("|CheckInTime=") + check_in_time;
    line += std::string("|CheckOut=") + check_out_date;
    if (std::string_view(check_out_time) != check_out_date)
        line += std::string("|CheckOutTime=") + check_out_time;
    line += std::string("|IsCopy=") + (is_copy ? "1" : "0");
    if (device.fail) {
        device.trace.Write(line + " -> 0");
        return IH_ADAPTER_FAILED;
    }
    device.card = device.nextCardNo++;
    *card_no = *device.card;
    device.trace.Write(line + " -> 1 CardNo=" + std::to_string(*card_no));
    return IH_ADAPTER_OK;
}

int32_t ih_doorlock_read_card(int64_t* card_no) {
    std::lock_guard guard(device.lock);
    if (device.fail || !device.card) {
        device.trace.Write("ReadCard -> 0");
        return IH_ADAPTER_FAILED;
    }
    *card_no = *device.card;
    device.trace.Write("ReadCard -> 1 CardNo=" + std::to_string(*card_no));
    return IH_ADAPTER_OK;
}

int32_t ih_doorlock_erase_card(void) {
    std::lock_guard guard(device.lock);
    if (device.fail || !device.card) {
        device.trace.Write("EraseCard -> 0");
        return IH_ADAPTER_FAILED;
    }
    device.card.reset();
    device.trace.Write("EraseCard -> 1");
    return IH_ADAPTER_OK;
}

void ih_doorlock_last_error(char* buffer, uint32_t size) {
    // The simulation's failures are the card's, as a PMS expects them: no
    // reason to add.
    CopyOut("", buffer, size);
}
