#include "SimMember.h"

#include "common/FileUtil.h"
#include "common/TextCodec.h"

TSimMember::TSimMember()
    : fail_(TSimTrace::Environment("MEMBER_SIM_FAIL") == "1"),
      trace_(TSimTrace::Environment("MEMBER_SIM_TRACE")),
      cardFile_(TSimTrace::Environment("MEMBER_SIM_CARD")) {}

void TSimMember::ShowOptionDialog() {
    std::lock_guard guard(lock_);
    trace_.Write("ShowOptionDialog");
}

void TSimMember::OpenPort() {
    std::lock_guard guard(lock_);
    trace_.Write("OpenPort");
}

void TSimMember::ClosePort() {
    std::lock_guard guard(lock_);
    trace_.Write("ClosePort");
}

void TSimMember::Beep() {
    std::lock_guard guard(lock_);
    trace_.Write("Beep");
}

bool TSimMember::WriteCard(const std::string& CardNo, const std::string& Extra1,
                           const std::string& Extra2, const std::string& Extra3, int Channel) {
    std::lock_guard guard(lock_);
    const std::string call = "WriteCard CardNo=" + CardNo + "|Extra1=" + Extra1 +
                             "|Extra2=" + Extra2 + "|Extra3=" + Extra3 +
                             "|Channel=" + std::to_string(Channel);
    if (fail_) {
        trace_.Write(call + " -> 0");
        return false;
    }
    lastWritten_ = CardNo;
    trace_.Write(call + " -> 1");
    return true;
}

bool TSimMember::ReadCard(bool Flag, std::string& CardNo, std::string& Password,
                          std::string& ExpireDate, std::string& GuestName, std::string& Score,
                          int Channel) {
    std::lock_guard guard(lock_);
    const std::string call =
        std::string("ReadCard Flag=") + (Flag ? "1" : "0") + "|Channel=" + std::to_string(Channel);
    bool found = false;
    if (!fail_) {
        if (!cardFile_.empty()) {
            if (auto card = ReadCardFile()) {
                CardNo = (*card)[0];
                Password = (*card)[1];
                ExpireDate = (*card)[2];
                GuestName = (*card)[3];
                Score = (*card)[4];
                found = true;
            }
        } else if (lastWritten_) {
            CardNo = *lastWritten_;
            Password.clear();
            ExpireDate.clear();
            GuestName.clear();
            Score.clear();
            found = true;
        }
    }
    if (!found) {
        trace_.Write(call + " -> 0");
        return false;
    }
    trace_.Write(call + " -> 1 CardNo=" + CardNo + "|Password=" + Password +
                 "|ExpireDate=" + ExpireDate + "|GuestName=" + GuestName + "|Score=" + Score);
    return true;
}

std::optional<std::array<std::string, 5>> TSimMember::ReadCardFile() const {
    const std::optional<std::string> content = fileutil::ReadWholeFile(cardFile_);
    if (!content)
        return std::nullopt;
    std::array<std::string, 5> fields;
    size_t start = 0;
    for (std::string& field : fields) {
        if (start >= content->size())
            break;
        size_t end = content->find('\n', start);
        if (end == std::string::npos)
            end = content->size();
        std::string line = content->substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        field = text::Utf8ToGbk(line);
        start = end + 1;
    }
    return fields;
}
