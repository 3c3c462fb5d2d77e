#include "SimDoorlock.h"

#include "common/TextCodec.h"

TSimDoorlock::TSimDoorlock()
    : fail_(TSimTrace::Environment("DOORLOCK_SIM_FAIL") == "1"),
      trace_(TSimTrace::Environment("DOORLOCK_SIM_TRACE")) {}

void TSimDoorlock::ShowOptionDialog() {
    std::lock_guard guard(lock_);
    trace_.Write("ShowOptionDialog");
}

void TSimDoorlock::OpenPort() {
    std::lock_guard guard(lock_);
    trace_.Write("OpenPort");
}

void TSimDoorlock::Beep() {
    std::lock_guard guard(lock_);
    trace_.Write("Beep");
}

void TSimDoorlock::ClosePort() {
    std::lock_guard guard(lock_);
    trace_.Write("ClosePort");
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
        trace_.Write(line + " -> 0");
        return false;
    }
    card_ = nextCardNo_++;
    CardNo = *card_;
    trace_.Write(line + " -> 1 CardNo=" + std::to_string(CardNo));
    return true;
}

bool TSimDoorlock::ReadCard(std::int64_t& CardNo) {
    std::lock_guard guard(lock_);
    if (fail_ || !card_) {
        trace_.Write("ReadCard -> 0");
        return false;
    }
    CardNo = *card_;
    trace_.Write("ReadCard -> 1 CardNo=" + std::to_string(CardNo));
    return true;
}

bool TSimDoorlock::EraseCard() {
    std::lock_guard guard(lock_);
    if (fail_ || !card_) {
        trace_.Write("EraseCard -> 0");
        return false;
    }
    card_.reset();
    trace_.Write("EraseCard -> 1");
    return true;
}
