#pragma once

// Shared pieces of the window and dialog tests: recorded message boxes, a
// script that answers modal dialogs as they open, fake devices and a host
// set-up in a temporary directory. The fake devices and the generic helpers
// live in tests/support.

#include "common/DateTime.h"
#include "doorlock/DoorlockTestForm.h"
#include "host/HostServices.h"
#include "support/FakeDevices.h"
#include "support/TestSupport.h"
#include "widgets/MessageBoxes.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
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

class TMainForm;

namespace formtest {

// Records every message box instead of showing it; installed for the life
// of the object.
class RecordedBoxes final : public TMessageBoxes {
public:
    void Show(QWidget*, const TMessageBox& box) override {
        boxes.push_back(box);
        if (onShow)
            onShow();
    }
    std::vector<TMessageBox> boxes;
    std::function<void()> onShow; // runs while the box would be open
};

class ScopedRecordedBoxes {
public:
    ScopedRecordedBoxes();
    ~ScopedRecordedBoxes();
    std::vector<TMessageBox>& Boxes() { return recorder_->boxes; }
    void OnShow(std::function<void()> action) { recorder_->onShow = std::move(action); }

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

TDateTime Now(); // the fixed time of the tests' clocks

// The door-lock test dialog's parts of a host.
TDoorlockTestContext DoorlockTestContext(const THostServices& services);

// Lets the window's timer run until the device panel reads `text`, for at
// most 10 s; gives what it reads at the end.
QString WaitForDevicePanel(TMainForm& main, const QString& text);

} // namespace formtest
