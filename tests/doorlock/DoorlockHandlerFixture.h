/*
 * Builds door-lock handler tests from a scripted encoder that records its calls, a builder for
 * IssueCard request XML, the expected wire form of an answer, and a base fixture.
 * TDoorlockHandlerTest makes a fresh Client.db in its temporary directory and opens a SQLite
 * record store on it. Each Handle call then builds a new TDoorlockMessageHandler over the
 * fixture's option, store, encoder, connection and clock, and feeds it one request. Tests set
 * option_ and encoder_ fields before Handle, then inspect encoder_, connection_, the database and
 * the log.
 */
#pragma once

#include "ClientDb.h"
#include "support/LoggedTest.h"
#include "support/TestSupport.h"

#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "doorlock/store/SqliteRecordStore.h"
#include "log/LogFile.h"
#include "settings/SysOption.h"

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// An encoder that remembers how it was called and answers as told.
class FakeEncoder final : public TBaseDoorlock {
public:
    // Holds every argument of one IssueCard call. CardNoIn is the card number as the caller passed
    // it in, before Answer may overwrite it.
    struct IssueCall {
        std::string RegisterId, Building, Floor, Room, Guest;
        TDateTime CheckInDate, CheckInTime, CheckOutDate, CheckOutTime;
        bool IsCopy;
        std::int64_t CardNoIn;
    };

    // Result decides the return value of every encoder operation. CardNo is the number written
    // back when Answer writes one.
    bool Result = true;
    std::int64_t CardNo = 1000001;
    // Whether a failing call still sets the card number.
    bool SetCardNoOnFailure = false;
    std::vector<IssueCall> IssueCalls;
    int ReadCalls = 0;
    int EraseCalls = 0;

    void ShowOptionDialog() override {}
    void OpenPort() override {}
    void Beep() override {}
    void ClosePort() override {}
    // Records the call before answering, so CardNoIn keeps the caller's value even when Answer
    // then changes cardNo.
    bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                   const std::string& RoomFloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime CheckInDate, TDateTime CheckInTime,
                   TDateTime CheckOutDate, TDateTime CheckOutTime, bool IsCopy,
                   std::int64_t& cardNo) override {
        IssueCalls.push_back({RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName,
                              CheckInDate, CheckInTime, CheckOutDate, CheckOutTime, IsCopy,
                              cardNo});
        return Answer(cardNo);
    }
    bool ReadCard(std::int64_t& cardNo) override {
        ++ReadCalls;
        return Answer(cardNo);
    }
    // Erasing carries no card number, so it only counts the call and returns Result.
    bool EraseCard() override {
        ++EraseCalls;
        return Result;
    }
    // Counts all three card operations together, so a test can prove the encoder was never reached
    // at all.
    int Calls() const { return static_cast<int>(IssueCalls.size()) + ReadCalls + EraseCalls; }

private:
    // Writes CardNo on success, or on failure only when SetCardNoOnFailure is set. With Result
    // false and the flag off, the caller's number stays as it was.
    bool Answer(std::int64_t& cardNo) const {
        if (Result || SetCardNoOnFailure)
            cardNo = CardNo;
        return Result;
    }
};

// The texts of an IssueCard request, by position; element names are free.
struct IssueRequest {
    std::string Type = "IssueCard";
    std::string Position0 = "<RequestID>77</RequestID>";
    std::string RegisterId = "R1";
    std::string Building = "00";
    std::string Floor = "01";
    std::string Room = "01";
    std::string Guest = "张三";
    std::string InDate = "2008-06-01";
    std::string InTime = "12:00:00";
    std::string OutDate = "2008-06-03";
    std::string OutTime = "12:00:00";
    std::string IsCopy = "0";

    // Position0 comes first, then the ten operands in fixed order: RegisterId 1, Building 2, Floor
    // 3, Room 4, Guest 5, InDate 6, InTime 7, OutDate 8, OutTime 9, IsCopy 10. No text is escaped.
    std::string Xml() const {
        return "<DoorRequest type=\"" + Type + "\">" + Position0 + "<RegisterId>" + RegisterId +
               "</RegisterId><Building>" + Building + "</Building><Floor>" + Floor +
               "</Floor><Room>" + Room + "</Room><Guest>" + Guest + "</Guest><InDate>" + InDate +
               "</InDate><InTime>" + InTime + "</InTime><OutDate>" + OutDate +
               "</OutDate><OutTime>" + OutTime + "</OutTime><IsCopy>" + IsCopy +
               "</IsCopy></DoorRequest>";
    }
};

// The expected answer always has an empty RequestID, whatever the request carried. An empty cardNo
// gives an empty CardNo element, and Wire adds the framing the handler writes.
inline std::string DoorAnswer(const std::string& code, const std::string& message,
                              const std::string& cardNo) {
    return Wire("<DoorResponse><RequestID></RequestID><ResultCode>" + code +
                "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
                "</CardNo></DoorResponse>");
}

class TDoorlockHandlerTest : public LoggedTest {
protected:
    // option_ can use dir_ in the initializer list because base-class members are built first. The
    // store is opened only after MakeClientDb has created the database file.
    TDoorlockHandlerTest() : option_(dir_.Path() + "Option.ini") {
        dbPath_ = MakeClientDb(dir_.Path());
        store_ = std::make_unique<TSqliteRecordStore>(dbPath_, log_);
        store_->Open();
    }

    // A fresh handler is built per call, so only the fixture's members carry state from one Handle
    // to the next. Passing false gives the handler a null encoder.
    void Handle(const std::string& request, bool withEncoder = true) {
        TDoorlockMessageHandler handler(memo_, *log_, option_, *store_,
                                        withEncoder ? &encoder_ : nullptr, *clock_);
        handler.HandleMessage(connection_, U16(request));
    }

    TSysOption option_;
    std::string dbPath_;
    // The store is held through TDoorlockRecordManager but built as a TSqliteRecordStore on
    // dbPath_.
    std::unique_ptr<TDoorlockRecordManager> store_;
    FakeEncoder encoder_;
    RecordingConnection connection_;
    NoStatusLines memo_;
};

} // namespace testing_support
