#pragma once

#include "common/DateTime.h"

#include <string>

// One write for the shared store that could not reach its server. Texts
// are GBK, as the store's callers give them.
struct TQueuedWrite {
    enum EKind { InsertRoom = 1, UpdateLastCheckInTime = 2, InsertIssueCardRecord = 3 };

    long long Seq = 0; // order of arrival; set by the queue
    EKind Kind = InsertIssueCardRecord;
    std::string RoomNo{};
    TDateTime LastCheckInTime = 0;
    // Only for an issue record:
    std::string RegisterId{};
    std::string CardNo{};
    int CardType = 0;
    TDateTime CheckInTime = 0;
    TDateTime CheckOutTime = 0;
    bool IsCopy = false;
    std::string GuestName{};
    TDateTime OpratingTime = 0;
};
