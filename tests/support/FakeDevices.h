#pragma once

// Stand-ins for the three device contracts, recording how they are called.
// Header-only: a test that uses one links the device's library itself.

#include "common/DateTime.h"
#include "doorlock/BaseDoorlock.h"
#include "member/BaseMember.h"
#include "police/BasePolice.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// Reads through `read` when it is set; otherwise throws `error` when that is
// not empty, or answers a copy of `guest` (none when unset).
class FakePolice final : public TBasePolice {
public:
    void ShowOptionDialog() override { ++optionDialogs; }
    std::unique_ptr<TGuest> ReadGuest() override {
        ++reads;
        if (read)
            return read();
        if (!error.empty())
            throw std::runtime_error(error);
        return guest ? std::make_unique<TGuest>(*guest) : nullptr;
    }

    std::function<std::unique_ptr<TGuest>()> read;
    std::optional<TGuest> guest;
    std::string error;
    // Counted atomically: the listener reads from its connection threads.
    std::atomic<int> optionDialogs = 0;
    std::atomic<int> reads = 0;
};

struct IssueCardCall {
    std::string RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName;
    TDateTime CheckInDate = 0, CheckInTime = 0, CheckOutDate = 0, CheckOutTime = 0;
    bool IsCopy = false;
};

// Names every call in `calls` (and runs `during` in it); card operations
// answer `succeed` and, when they succeed, give `cardNo`.
class FakeDoorlock final : public TBaseDoorlock {
public:
    void ShowOptionDialog() override { Called("ShowOptionDialog"); }
    void OpenPort() override { Called("OpenPort"); }
    void Beep() override { Called("Beep"); }
    void ClosePort() override { Called("ClosePort"); }
    bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                   const std::string& RoomFloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime CheckInDate, TDateTime CheckInTime,
                   TDateTime CheckOutDate, TDateTime CheckOutTime, bool IsCopy,
                   std::int64_t& CardNo) override {
        Called("IssueCard");
        issued.push_back({RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName,
                          CheckInDate, CheckInTime, CheckOutDate, CheckOutTime, IsCopy});
        if (succeed)
            CardNo = cardNo;
        return succeed;
    }
    bool ReadCard(std::int64_t& CardNo) override {
        Called("ReadCard");
        if (succeed)
            CardNo = cardNo;
        return succeed;
    }
    bool EraseCard() override {
        Called("EraseCard");
        return succeed;
    }

    void Called(const char* operation) {
        calls.push_back(operation);
        if (during)
            during();
    }

    std::vector<std::string> calls;
    std::function<void()> during; // runs inside every call
    std::vector<IssueCardCall> issued;
    bool succeed = true;
    std::int64_t cardNo = 4200001;
};

struct MemberCall {
    std::string Operation;
    std::string CardNo, Extra1, Extra2, Extra3;
    bool Flag = false;
    int Channel = 0;
};

// Records every call in `calls` (and runs `during` in it); card operations
// answer `succeed`, and a read gives `cardNo` and `password` with fixed
// other fields.
class FakeMember final : public TBaseMember {
public:
    void ShowOptionDialog() override { Called(Call("ShowOptionDialog")); }
    void OpenPort() override { Called(Call("OpenPort")); }
    void ClosePort() override { Called(Call("ClosePort")); }
    void Beep() override { Called(Call("Beep")); }
    bool WriteCard(const std::string& CardNo, const std::string& Extra1, const std::string& Extra2,
                   const std::string& Extra3, int Channel) override {
        Called({"WriteCard", CardNo, Extra1, Extra2, Extra3, false, Channel});
        return succeed;
    }
    bool ReadCard(bool Flag, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                  std::string& GuestName, std::string& Score, int Channel) override {
        Called({"ReadCard", "", "", "", "", Flag, Channel});
        CardNo = cardNo;
        Password = password;
        ExpireDate = "2030-01-01";
        GuestName = "guest";
        Score = "10";
        return succeed;
    }
    static MemberCall Call(const char* operation) {
        MemberCall call;
        call.Operation = operation;
        return call;
    }

    void Called(MemberCall call) {
        calls.push_back(std::move(call));
        if (during)
            during();
    }

    std::vector<MemberCall> calls;
    std::function<void()> during; // runs inside every call
    bool succeed = true;
    std::string cardNo;
    std::string password;
};

} // namespace testing_support
