#pragma once

#include "trace/SimTrace.h"
#include "member/BaseMember.h"

#include <array>
#include <mutex>
#include <optional>

// A stand-in member-card device for machines without one.
//
// The environment is read once, at construction:
//   MEMBER_SIM_FAIL=1        every card operation returns false;
//   MEMBER_SIM_TRACE=<file>  each call appends one UTF-8 line to the file;
//   MEMBER_SIM_CARD=<file>   the card that ReadCard finds: five UTF-8 lines,
//                            card number, password, expiry date, guest name
//                            and score (missing lines read as empty). The
//                            file is read at every ReadCard, so rewriting it
//                            puts another card on the device; a file that
//                            cannot be read means no card.
// Without a card file ReadCard returns the card number last written, with
// the other four outputs empty, and fails when nothing has been written
// yet. Calls may overlap: every operation runs under the
// device's own lock.
class TSimMember final : public TBaseMember {
public:
    TSimMember();

    // Does nothing but trace: the stand-in has no settings.
    void ShowOptionDialog() override;
    void OpenPort() override;
    void ClosePort() override;
    void Beep() override;
    bool WriteCard(const std::string& CardNo, const std::string& Extra1, const std::string& Extra2,
                   const std::string& Extra3, int Channel) override;
    bool ReadCard(bool Flag, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                  std::string& GuestName, std::string& Score, int Channel) override;

private:
    // The five GBK fields of the card file, or nothing when it cannot be read.
    std::optional<std::array<std::string, 5>> ReadCardFile() const;

    std::mutex lock_;
    const bool fail_;
    const TSimTrace trace_;
    const std::string cardFile_;
    std::optional<std::string> lastWritten_;
};
