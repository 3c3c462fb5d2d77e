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

// Names every call in `calls`; card operations answer `succeed` and, when
// they succeed, give `cardNo`.
class FakeDoorlock final : public TBaseDoorlock {
public:
    void ShowOptionDialog() override { calls.push_back("ShowOptionDialog"); }
    void OpenPort() override { calls.push_back("OpenPort"); }
    void Beep() override { calls.push_back("Beep"); }
    void ClosePort() override { calls.push_back("ClosePort"); }
    bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                   const std::string& RoomFloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime CheckInDate, TDateTime CheckInTime,
                   TDateTime CheckOutDate, TDateTime CheckOutTime, bool IsCopy,
                   std::int64_t& CardNo) override {
        calls.push_back("IssueCard");
        issued.push_back({RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName,
                          CheckInDate, CheckInTime, CheckOutDate, CheckOutTime, IsCopy});
        if (succeed)
            CardNo = cardNo;
        return succeed;
    }
    bool ReadCard(std::int64_t& CardNo) override {
        calls.push_back("ReadCard");
        if (succeed)
            CardNo = cardNo;
        return succeed;
    }
    bool EraseCard() override {
        calls.push_back("EraseCard");
        return succeed;
    }

    std::vector<std::string> calls;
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

// Records every call in `calls`; card operations answer `succeed`, and a
// read gives `cardNo` and `password` with fixed other fields.
class FakeMember final : public TBaseMember {
public:
    void ShowOptionDialog() override { calls.push_back(Call("ShowOptionDialog")); }
    void OpenPort() override { calls.push_back(Call("OpenPort")); }
    void ClosePort() override { calls.push_back(Call("ClosePort")); }
    void Beep() override { calls.push_back(Call("Beep")); }
    bool WriteCard(const std::string& CardNo, const std::string& Extra1, const std::string& Extra2,
                   const std::string& Extra3, int Channel) override {
        calls.push_back({"WriteCard", CardNo, Extra1, Extra2, Extra3, false, Channel});
        return succeed;
    }
    bool ReadCard(bool Flag, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                  std::string& GuestName, std::string& Score, int Channel) override {
        calls.push_back({"ReadCard", "", "", "", "", Flag, Channel});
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

    std::vector<MemberCall> calls;
    bool succeed = true;
    std::string cardNo;
    std::string password;
};

} // namespace testing_support
