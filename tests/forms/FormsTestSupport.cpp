/*
 * Implements the helpers the window and dialog tests share. ScopedRecordedBoxes installs a
 * recorder as the message-box sink and puts the earlier sink back when it is destroyed.
 * ModalScript polls every 5 ms for the active modal widget and hands each newly opened one to the
 * next queued step; a widget that arrives with no step left is cancelled after a grace period and
 * counted. TestHost writes Option.ini and builds Client.db from the schema in a temporary
 * directory before it creates the services that load them.
 */
#include "FormsTestSupport.h"

#include "support/DbProbe.h"

#include "doorlock/store/DoorlockRecordManager.h"
#include "doorlock/store/RecordStoreFactory.h"
#include "host/MainForm.h"
#include "log/LogFile.h"
#include "settings/Option.h"
#include "settings/SysOption.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

namespace formtest {

using testing_support::At;

// The previous sink is captured in the initializer, so the destructor restores exactly what was
// installed before this object.
ScopedRecordedBoxes::ScopedRecordedBoxes()
    : recorder_(std::make_shared<RecordedBoxes>()), previous_(SetMessageBoxes(recorder_)) {}

ScopedRecordedBoxes::~ScopedRecordedBoxes() {
    SetMessageBoxes(previous_);
}

// ------------------------------------------------------------ ModalScript

namespace {
constexpr int kTickMs = 5;
// The grace is counted in ticks, not measured in time, so a slow event loop stretches it beyond
// 400 × 5 ms.
constexpr int kUnexpectedAfterTicks = 400; // 2 s
} // namespace

ModalScript::ModalScript() {
    timer_.setInterval(kTickMs);
    // The timer fires only while an event loop runs, so steps run from inside the modal dialog's
    // own loop while the test waits in the call that opened it.
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start();
}

ModalScript::~ModalScript() {
    timer_.stop();
}

ModalScript& ModalScript::Then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

void ModalScript::Tick() {
    QWidget* modal = QApplication::activeModalWidget();
    // A widget already handed on stays skipped while it is still the active modal one, so a step
    // that leaves it open does not use up the next step; the idle count restarts for the next
    // widget.
    if (modal == nullptr || !modal->isVisible() || modal == lastHandled_.data()) {
        idleTicks_ = 0;
        return;
    }
    if (steps_.empty()) {
        // Nothing expected it: cancel it so that the test goes on.
        if (++idleTicks_ < kUnexpectedAfterTicks)
            return;
        // Reset so that a later unexpected widget gets its own full grace period.
        idleTicks_ = 0;
        ++unexpected_;
        ADD_FAILURE() << "unexpected modal window " << modal->metaObject()->className() << " \""
                      << modal->windowTitle().toStdString() << "\"";
        // Marked before closing, so a widget that stays visible after reject() or close() is not
        // counted a second time.
        lastHandled_ = modal;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    idleTicks_ = 0;
    // Recorded before the step runs, so a nested modal widget that the step opens counts as new on
    // the next tick.
    lastHandled_ = modal;
    seen_.push_back(QString::fromLatin1(modal->metaObject()->className()));
    // The step is popped before it runs, so a modal widget opened from inside it goes to the
    // following step, and Pending() already leaves it out.
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step(modal);
}

// Types into edtPswd and clicks btnOK; Child throws if either field or button is missing.
ModalScript::Step EnterPassword(const QString& entry) {
    return [entry](QWidget* prompt) {
        EXPECT_STREQ(prompt->metaObject()->className(), "TCheckPasswordForm");
        Child<QLineEdit>(prompt, "edtPswd")->setText(entry);
        Child<QPushButton>(prompt, "btnOK")->click();
        // A wrong entry leaves the prompt open: cancel it after the check.
        if (prompt->isVisible())
            qobject_cast<QDialog*>(prompt)->reject();
    };
}

ModalScript::Step CancelDialog() {
    return [](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); };
}

// check runs while the dialog is still open, so it can read or set fields; if check closes the
// dialog itself, the reject is skipped.
ModalScript::Step ExpectDialog(const char* className, std::function<void(QWidget*)> check) {
    return [className, check = std::move(check)](QWidget* dialog) {
        EXPECT_STREQ(dialog->metaObject()->className(), className);
        if (check)
            check(dialog);
        if (dialog->isVisible())
            qobject_cast<QDialog*>(dialog)->reject();
    };
}

// ------------------------------------------------------------ TestHost

TDateTime Now() {
    // Every test clock shows this instant, so listed request times read 10:30:15.
    return At(2026, 12, 17, 10, 30, 15);
}

TestHost::TestHost(EInterfaceMode mode, const std::string& extraIni)
    : clock(std::make_shared<testing_support::FixedClock>(Now())) {
    // The ini must exist before TOption and TSysOption load below; extraIni is appended after the
    // SysOption lines, so its keys fall in that section unless it opens another.
    testing_support::WriteFile(IniPath(), "[SysOption]\r\nDoorlockPortNo=0\r\nPolicePortNo=0\r\n"
                                          "MemberPortNo=0\r\n" +
                                              extraIni);
    {
        std::string schema = testing_support::ReadFile(CLIENT_DB_SCHEMA);
        sqlite3* db = nullptr;
        // A failed open or schema run closes the handle and throws, so no test runs against a
        // half-built database.
        if (sqlite3_open(DbPath().c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            throw std::runtime_error("cannot make the test Client.db");
        }
        sqlite3_close(db);
    }
    services = std::make_shared<THostServices>();
    services->ExeDir = dir.Path();
    services->Clock = clock;
    services->Option = std::make_shared<TOption>(IniPath());
    services->Option->Load();
    // The log path comes from the directory and the fixed clock, so it is the same on every run.
    services->Log = std::make_shared<TLogFile>(TLogFile::PathFor(dir.Path(), *clock), clock);
    services->SysOption = std::make_shared<TSysOption>(IniPath());
    services->SysOption->Load();
    // Opened only after Client.db has been created in the same directory.
    services->RecordStore = OpenRecordStore(dir.Path(), services->Log);
    services->InterfaceMode = mode;
}

std::vector<std::vector<std::string>> TestHost::Rows(const std::string& sql) const {
    return testing_support::DbProbe(DbPath()).Rows(sql);
}

TDoorlockTestContext DoorlockTestContext(const THostServices& services) {
    return {*services.Doorlock, *services.SysOption, *services.RecordStore, *services.Clock};
}

QString WaitForDevicePanel(TMainForm& main, const QString& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Events are processed in slices of at most 20 ms, so the deadline is checked often and the
    // window's timer can update the panel.
    while (main.DevicePanel->text() != text && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return main.DevicePanel->text();
}

} // namespace formtest
