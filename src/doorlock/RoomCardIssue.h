#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <string>

class TSysOption;
class TDoorlockRecordManager;
class TBaseDoorlock;

// One room key card as the PMS or the operator asks for it (GBK texts).
struct TRoomCardIssue {
    std::string RegisterId;
    std::string RoomBuildingCode;
    std::string RoomFloorCode;
    std::string RoomNo;
    std::string GuestName;
    TDateTime CheckIn = 0;
    TDateTime CheckOut = 0;
    bool IsCopy = false;

    // Building code, floor code and room number run together.
    std::string RoomKey() const { return RoomBuildingCode + RoomFloorCode + RoomNo; }
};

// Issues the card by the room-table and record rules of the settings:
// - the card's check-in time is CheckIn; with UseNativeDoorlockDb it is now
//   less DelayMinutes, and for a copy the room's stored time (a room without
//   one gets now less DelayMinutes stored), so a copy opens the same door;
// - the encoder writes the card (without an encoder the issue fails);
// - a new card that was written becomes the room's stored time;
// - with SaveDoorlockRecord the attempt is recorded, whatever its outcome.
// Returns whether the card was written; CardNo is what the encoder set.
bool IssueRoomCard(const TRoomCardIssue& card, const TSysOption& sysOption,
                   TDoorlockRecordManager& store, TBaseDoorlock* encoder, const IClock& clock,
                   std::int64_t& CardNo);
