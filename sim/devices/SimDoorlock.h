#pragma once

#include "trace/SimTrace.h"
#include "doorlock/BaseDoorlock.h"

#include <mutex>
#include <optional>

// A stand-in door-lock encoder for machines without one. It holds at most
// one card: IssueCard writes a card with a fresh number (1000001, 1000002,
// ...), ReadCard reads the number of the card in it, EraseCard clears it.
// Reading or erasing with no card in the encoder fails, as a real encoder
// fails with an empty slot.
//
// The environment is read once, at construction:
//   DOORLOCK_SIM_FAIL=1       every card operation returns false and
//                             changes nothing;
//   DOORLOCK_SIM_TRACE=<file> each call appends one UTF-8 line to the file.
// Calls may overlap: every operation runs under the device's own lock.
class TSimDoorlock final : public TBaseDoorlock {
public:
    TSimDoorlock();

    // Does nothing but trace: the stand-in has no settings.
    void ShowOptionDialog() override;
    void OpenPort() override;
    void Beep() override;
    void ClosePort() override;
    bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                   const std::string& RoomFloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime CheckInDate, TDateTime CheckInTime,
                   TDateTime CheckOutDate, TDateTime CheckOutTime, bool IsCopy,
                   std::int64_t& CardNo) override;
    bool ReadCard(std::int64_t& CardNo) override;
    bool EraseCard() override;

    static constexpr std::int64_t kFirstCardNo = 1000001;

private:
    std::mutex lock_;
    const bool fail_;
    const TSimTrace trace_;
    std::optional<std::int64_t> card_;
    std::int64_t nextCardNo_ = kFirstCardNo;
};
