// Simulated member-card device (libmembercard.so), a device adapter for
// machines without one and the reference for writing one.
//
// The environment is read when the library is loaded:
//   MEMBER_SIM_FAIL=1        every card operation fails;
//   MEMBER_SIM_TRACE=<file>  each call appends one UTF-8 line to the file;
//   MEMBER_SIM_CARD=<file>   the card that a read finds: five UTF-8 lines,
//                            card number, password, expiry date, guest name
//                            and score (missing lines read as empty). The
//                            file is read at every read, so rewriting it
//                            puts another card on the device; a file that
//                            cannot be read means no card.
// Without a card file a read gives the card number last written, with the
// other four outputs empty, and fails when nothing has been written yet.
//
// Settings it declares: PortName (COM1 to COM4) and Sector (0 to 15). It
// takes any values and traces them.

#include "SimSettings.h"
#include "common/FileUtil.h"
#include "common/TextCodec.h"
#include "trace/SimTrace.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>

namespace {

struct SimMember {
    std::mutex lock;
    const bool fail = TSimTrace::Environment("MEMBER_SIM_FAIL") == "1";
    const TSimTrace trace{TSimTrace::Environment("MEMBER_SIM_TRACE")};
    const std::string cardFile = TSimTrace::Environment("MEMBER_SIM_CARD");
    const TSimSettings settings{{
        {"PortName", "端口", IH_SETTING_CHOICE, "COM1", 0, 0, {"COM1", "COM2", "COM3", "COM4"}},
        {"Sector", "扇区", IH_SETTING_INTEGER, "1", 0, 15, {}},
    }};
    std::optional<std::string> lastWritten;
};

SimMember device;

int32_t Traced(const std::string& call) {
    std::lock_guard guard(device.lock);
    device.trace.Write(call);
    return IH_ADAPTER_OK;
}

// The five GBK fields of the card file, or nothing when it cannot be read.
std::optional<std::array<std::string, 5>> ReadCardFile() {
    const std::optional<std::string> content = fileutil::ReadWholeFile(device.cardFile);
    if (!content)
        return std::nullopt;
    std::array<std::string, 5> fields;
    size_t start = 0;
    for (std::string& field : fields) {
        if (start >= content->size())
            break;
        size_t end = content->find('\n', start);
        if (end == std::string::npos)
            end = content->size();
        std::string line = content->substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        field = text::Utf8ToGbk(line);
        start = end + 1;
    }
    return fields;
}

} // namespace

int32_t ih_member_interface_version(void) {
    return IH_ADAPTER_INTERFACE_VERSION;
}

const ih_setting* ih_member_settings(int32_t* count) {
    return device.settings.Table(count);
}

int32_t ih_member_apply_settings(const char* const* names, const char* const* values,
                                 int32_t count) {
    return Traced("ApplySettings " + TSimSettings::Describe(names, values, count) + " -> 1");
}

int32_t ih_member_open_port(void) {
    return Traced("OpenPort");
}

int32_t ih_member_close_port(void) {
    return Traced("ClosePort");
}

int32_t ih_member_beep(void) {
    return Traced("Beep");
}

int32_t ih_member_write_card(const char* card_no, const char* extra1, const char* extra2,
                             const char* extra3, int32_t channel) {
    std::lock_guard guard(device.lock);
    const std::string call = std::string("WriteCard CardNo=") + card_no + "|Extra1=" + extra1 +
                             "|Extra2=" + extra2 + "|Extra3=" + extra3 +
                             "|Channel=" + std::to_string(channel);
    if (device.fail) {
        device.trace.Write(call + " -> 0");
        return IH_ADAPTER_FAILED;
    }
    device.lastWritten = card_no;
    device.trace.Write(call + " -> 1");
    return IH_ADAPTER_OK;
}

int32_t ih_member_read_card(int32_t flag, char* card_no, uint32_t card_no_size, char* password,
                            uint32_t password_size, char* expire_date, uint32_t expire_date_size,
                            char* guest_name, uint32_t guest_name_size, char* score,
                            uint32_t score_size, int32_t channel) {
    std::lock_guard guard(device.lock);
    const std::string call =
        std::string("ReadCard Flag=") + (flag ? "1" : "0") + "|Channel=" + std::to_string(channel);
    std::optional<std::array<std::string, 5>> card;
    if (!device.fail) {
        if (!device.cardFile.empty())
            card = ReadCardFile();
        else if (device.lastWritten)
            card = std::array<std::string, 5>{*device.lastWritten, "", "", "", ""};
    }
    if (!card) {
        device.trace.Write(call + " -> 0");
        return IH_ADAPTER_FAILED;
    }
    const auto& [number, pin, expiry, guest, points] = *card;
    CopyOut(number, card_no, card_no_size);
    CopyOut(pin, password, password_size);
    CopyOut(expiry, expire_date, expire_date_size);
    CopyOut(guest, guest_name, guest_name_size);
    CopyOut(points, score, score_size);
    device.trace.Write(call + " -> 1 CardNo=" + number + "|Password=" + pin +
                       "|ExpireDate=" + expiry + "|GuestName=" + guest + "|Score=" + points);
    return IH_ADAPTER_OK;
}

void ih_member_last_error(char* buffer, uint32_t size) {
    CopyOut("", buffer, size);
}
