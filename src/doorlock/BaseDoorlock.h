#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <string>

// The door-lock card encoder. Texts are GBK; an operation reports failure
// only through a false result. Callers hold no lock: implementations cope
// with overlapping calls themselves.
class TBaseDoorlock {
public:
    virtual ~TBaseDoorlock() = default;
    virtual void ShowOptionDialog() = 0;
    virtual void OpenPort() = 0;
    virtual void Beep() = 0;
    virtual void ClosePort() = 0;
    virtual bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                           const std::string& RoomFloorCode, const std::string& RoomNo,
                           const std::string& GuestName, TDateTime CheckInDate,
                           TDateTime CheckInTime, TDateTime CheckOutDate, TDateTime CheckOutTime,
                           bool IsCopy, std::int64_t& CardNo) = 0;
    virtual bool ReadCard(std::int64_t& CardNo) = 0;
    virtual bool EraseCard() = 0;
};
