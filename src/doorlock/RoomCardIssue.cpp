/*
 * Works out the time a room card carries, has the encoder write the card, then updates the room's
 * stored time and the issue record in the store. The store is read and written around the encoder
 * call, and the card's time is fixed once before either, so every step uses the same value.
 */
#include "doorlock/RoomCardIssue.h"

#include "doorlock/BaseDoorlock.h"
#include "doorlock/store/DoorlockRecordManager.h"
#include "settings/SysOption.h"

namespace {

// The CardType value that every issue record written here carries.
constexpr int kRoomCardType = 1;

TDateTime CardCheckIn(const TRoomCardIssue& card, const TSysOption& sysOption,
                      TDoorlockRecordManager& store, const IClock& clock) {
    if (!sysOption.UseNativeDoorlockDb)
        return card.CheckIn;
    // The negated delay moves the clock back; with DelayMinutes 10 and a clock at 14:30 the card
    // starts at 14:20.
    const TDateTime now =
        datetime::ShiftMinutes(clock.Now(), -std::int64_t{sysOption.DelayMinutes});
    if (!card.IsCopy)
        return now;
    // GetLastCheckInTime also gives 0 on an error, so a failed read comes here too; if the row
    // does exist, InsertRoom then fails on the unique room key and is logged.
    const TDateTime stored = store.GetLastCheckInTime(card.RoomKey());
    if (stored != 0)
        return stored;
    store.InsertRoom(card.RoomKey(), now);
    return now;
}

} // namespace

bool IssueRoomCard(const TRoomCardIssue& card, const TSysOption& sysOption,
                   TDoorlockRecordManager& store, TBaseDoorlock* encoder, const IClock& clock,
                   std::int64_t& CardNo) {
    // The encoder gets cardCheckIn for both start times and card.CheckOut for both end times.
    const TDateTime cardCheckIn = CardCheckIn(card, sysOption, store, clock);
    const bool success =
        encoder != nullptr &&
        encoder->IssueCard(card.RegisterId, card.RoomBuildingCode, card.RoomFloorCode, card.RoomNo,
                           card.GuestName, cardCheckIn, cardCheckIn, card.CheckOut, card.CheckOut,
                           card.IsCopy, CardNo);
    // A copy never changes the room's stored time.
    if (success && sysOption.UseNativeDoorlockDb && !card.IsCopy)
        store.UpdateLastCheckInTime(card.RoomKey(), cardCheckIn);
    // The record keeps the computed time as LastCheckInTime beside the requested card.CheckIn, and
    // CardNo as decimal text, for example 1234567 as "1234567".
    if (sysOption.SaveDoorlockRecord)
        store.InsertIssueCardRecord(card.RegisterId, std::to_string(CardNo), card.RoomKey(),
                                    kRoomCardType, cardCheckIn, card.CheckIn, card.CheckOut,
                                    card.IsCopy, card.GuestName, clock.Now());
    return success;
}
