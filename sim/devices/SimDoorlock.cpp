#include "SimDoorlock.h"

#include "common/TextCodec.h"

TSimDoorlock::TSimDoorlock()
    : fail_(TSimTrace::Environment("DOORLOCK_SIM_FAIL") == "1"),
      trace_(TSimTrace::Environment("DOORLOCK_SIM_TRACE")) {}

void TSimDoorlock::TraceCall(const std::string& line) {
    trace_.Write(line);
}

void TSimDoorlock::ShowOptionDialog() {
    std::lock_guard guard(lock_);
    TraceCall("ShowOptionDialog");
}

void TSimDoorlock::OpenPort() {
    std::lock_guard guard(lock_);
    TraceCall("OpenPort");
}

void TSimDoorlock::Beep() {
    std::lock_guard guard(lock_);
    TraceCall("Beep");
}

void TSimDoorlock::ClosePort() {
    std::lock_guard guard(lock_);
    TraceCall("ClosePort");
}

bool TSimDoorlock::IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                             const std::string& RoomFloorCode, const std::string& RoomNo,
                             const std::string& GuestName, TDateTime CheckInDate,
                             TDateTime CheckInTime, TDateTime CheckOutDate, TDateTime CheckOutTime,
                             bool IsCopy, std::int64_t& CardNo) {
    std::lock_guard guard(lock_);
    std::string line = "IssueCard RegisterId=" + RegisterId + "|Building=" + RoomBuildingCode +
                       "|Floor=" + RoomFloorCode + "|Room=" + RoomNo + "|Guest=" + GuestName +
                       "|CheckIn=" + datetime::Format(CheckInDate);
    // Callers pass the same value as date and as time; a caller that does
    // not shows up with both.
    if (CheckInTime != CheckInDate)
        line += "|CheckInTime=" + datetime::Format(CheckInTime);
    line += "|CheckOut=" + datetime::Format(CheckOutDate);
    if (CheckOutTime != CheckOutDate)
        line += "|CheckOutTime=" + datetime::Format(CheckOutTime);
    line += std::string("|IsCopy=") + (IsCopy ? "1" : "0");
    if (fail_) {
        TraceCall(line + " -> 0");
        return false;
    }
    card_ = nextCardNo_++;
    CardNo = *card_;
    TraceCall(line + " -> 1 CardNo=" + std::to_string(CardNo));
    return true;
}

bool TSimDoorlock::ReadCard(std::int64_t& CardNo) {
    std::lock_guard guard(lock_);
    if (fail_ || !card_) {
        TraceCall("ReadCard -> 0");
        return false;
    }
    CardNo = *card_;
    TraceCall("ReadCard -> 1 CardNo=" + std::to_string(CardNo));
    return true;
}

bool TSimDoorlock::EraseCard() {
    std::lock_guard guard(lock_);
    if (fail_ || !card_) {
        TraceCall("EraseCard -> 0");
        return false;
    }
    card_.reset();
    TraceCall("EraseCard -> 1");
    return true;
}
