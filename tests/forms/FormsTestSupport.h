#pragma once

// Shared pieces of the window and dialog tests: recorded message boxes, a
// script that answers modal dialogs as they open, fake devices and a host
// set-up in a temporary directory.

#include "common/DateTime.h"
#include "doorlock/BaseDoorlock.h"
#include "host/HostServices.h"
#include "host/MessageBoxes.h"
#include "member/BaseMember.h"
#include "police/BasePolice.h"
#include "support/TestSupport.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <ostream>

// Readable test failures.
inline void PrintTo(const QString& value, std::ostream* os) {
    *os << '"' << value.toStdString() << '"';
}
inline void PrintTo(const TMessageBox& box, std::ostream* os) {
    *os << "{kind " << static_cast<int>(box.Kind) << ", \"" << box.Caption.toStdString() << "\", \""
        << box.Text.toStdString() << "\"}";
}

namespace formtest {

// Records every message box instead of showing it; installed for the life
// of the object.
class RecordedBoxes final : public TMessageBoxes {
public:
    void Show(QWidget*, const TMessageBox& box) override { boxes.push_back(box); }
    std::vector<TMessageBox> boxes;
};

class ScopedRecordedBoxes {
public:
    ScopedRecordedBoxes();
    ~ScopedRecordedBoxes();
    std::vector<TMessageBox>& Boxes() { return recorder_->boxes; }

private:
    std::shared_ptr<RecordedBoxes> recorder_;
    std::shared_ptr<TMessageBoxes> previous_;
};

// Answers modal dialogs in order: each step runs once, on the next modal
// widget that opens (a widget the previous step left open is not handed on
// again). A modal widget that no step is left for is cancelled after a
// while and counted as unexpected, so that no test can hang on a dialog.
class ModalScript : public QObject {
public:
    using Step = std::function<void(QWidget*)>;
    ModalScript();
    ~ModalScript() override;

    ModalScript& Then(Step step);
    // Steps not yet run.
    size_t Pending() const { return steps_.size(); }
    // Modal widgets that opened with no step left for them.
    int Unexpected() const { return unexpected_; }
    // Class names of the modal widgets handed to steps, in order.
    const std::vector<QString>& Seen() const { return seen_; }

private:
    void Tick();

    QTimer timer_;
    std::deque<Step> steps_;
    QPointer<QWidget> lastHandled_;
    std::vector<QString> seen_;
    int unexpected_ = 0;
    int idleTicks_ = 0;
};

// Steps for the password prompt.
ModalScript::Step EnterPassword(const QString& entry);
ModalScript::Step CancelDialog();
// Checks the widget's class and cancels it.
ModalScript::Step ExpectDialog(const char* className, std::function<void(QWidget*)> check = {});

// Finds a named child or fails the test by throwing.
template <typename T> T* Child(QObject* parent, const char* name) {
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr)
        throw std::runtime_error(std::string("no child named ") + name);
    return child;
}

// ------------------------------------------------------------ fake devices

class FakePolice final : public TBasePolice {
public:
    void ShowOptionDialog() override { ++optionDialogs; }
    std::unique_ptr<TGuest> ReadGuest() override {
        ++reads;
        if (!error.empty())
            throw std::runtime_error(error);
        return guest ? std::make_unique<TGuest>(*guest) : nullptr;
    }
    int optionDialogs = 0;
    int reads = 0;
    std::optional<TGuest> guest;
    std::string error;
};

struct IssueCardCall {
    std::string RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName;
    TDateTime CheckInDate = 0, CheckInTime = 0, CheckOutDate = 0, CheckOutTime = 0;
    bool IsCopy = false;
};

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

// ------------------------------------------------------------ host set-up

// The process-wide objects of a host in a temporary directory: Option.ini
// with the listener ports at 0 (any free port), the log, the settings and a
// Client.db made from the schema.
class TestHost {
public:
    explicit TestHost(EInterfaceMode mode, const std::string& extraIni = {});

    testing_support::TempDir dir;
    std::shared_ptr<testing_support::FixedClock> clock;
    std::shared_ptr<THostServices> services;

    std::string IniPath() const { return dir.File("Option.ini"); }
    std::string DbPath() const { return dir.File("Client.db"); }
    // Rows of a query on Client.db, each column as text.
    std::vector<std::vector<std::string>> Rows(const std::string& sql) const;
};

TDateTime Now();                   // the fixed time of the tests' clocks
std::string Gbk(const char* utf8); // GBK bytes of a UTF-8 literal

} // namespace formtest
