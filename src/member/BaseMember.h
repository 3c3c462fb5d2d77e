#pragma once

#include <string>

// The member-card device. Texts are GBK; outputs the device leaves unset
// stay as the caller passed them (empty). Callers hold no lock:
// implementations cope with overlapping calls themselves.
class TBaseMember {
public:
    virtual ~TBaseMember() = default;
    virtual void ShowOptionDialog() = 0;
    virtual void OpenPort() = 0;
    virtual void ClosePort() = 0;
    virtual void Beep() = 0;
    virtual bool WriteCard(const std::string& CardNo, const std::string& Extra1,
                           const std::string& Extra2, const std::string& Extra3, int Channel) = 0;
    virtual bool ReadCard(bool Flag, std::string& CardNo, std::string& Password,
                          std::string& ExpireDate, std::string& GuestName, std::string& Score,
                          int Channel) = 0;
};
