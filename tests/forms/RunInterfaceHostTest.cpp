// The host entry: mode, device slot, the main window's life, and shut-down
// on a termination signal.
#include "FormsTestSupport.h"

#include "host/MainForm.h"
#include "host/ModuleStartUp.h"
#include "host/QuitSignals.h"
#include "host/RequestListener.h"
#include "host/RunInterfaceHost.h"
#include "settings/SysOption.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace testing_support;

using formtest::ModalScript;

// This converts the default password from UTF-8 into the text the scripted prompt types.
const QString kDefault = QString::fromStdString(std::string(TSysOption::DefaultPassword()));

// What the running host looked like, taken while its window was open.
struct Observed {
    QString title;
    QString applicationTitle;
    QStringList lines;
    int port = 0;
    std::shared_ptr<TBasePolice> police;
    EInterfaceMode mode = imNone;
};

class RunInterfaceHostTest : public ::testing::Test {
protected:
    // Every listener port is 0, which asks the system for any free port. That is why the tests
    // only expect BoundPort to be above zero.
    RunInterfaceHostTest() {
        WriteFile(dir.File("Option.ini"),
                  "[SysOption]\r\nPolicePortNo=0\r\nDoorlockPortNo=0\r\nMemberPortNo=0\r\n");
        services =
            StartUpModules(dir.Path(), dir.Path(), std::make_shared<FixedClock>(formtest::Now()));
    }
    // Stops what StartUpModules started, so the next test starts from a fresh setup.
    ~RunInterfaceHostTest() override { ShutDownModules(*services); }

    // Once the main window shows, records it, keeps its memo's lines and
    // then runs `close`.
    void WhenShown(std::function<void(TMainForm&)> close) {
        // The window only exists inside RunInterfaceHost's event loop. A 5 ms timer parented to
        // the application therefore polls for it from inside that loop.
        auto* poll = new QTimer(qApp);
        poll->setInterval(5);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, close = std::move(close)] {
            TMainForm* form = TMainForm::Current();
            // Polling continues until the current form exists and is visible.
            if (form == nullptr || !form->isVisible())
                return;
            // Stopping and deferring the deletion makes the slot run only once. The deletion waits
            // for the event loop, so the objects captured by this lambda stay valid while it runs.
            poll->deleteLater();
            poll->stop();
            seen.title = form->windowTitle();
            seen.applicationTitle = QGuiApplication::applicationDisplayName();
            seen.port = form->Listener().BoundPort();
            seen.police = form->Services().Police;
            seen.mode = form->Services().InterfaceMode;
            // The lines live in a shared list that outlives the memo. The textChanged connection
            // keeps copying them, so the final "stopped" line is captured while the window closes.
            auto lines = std::make_shared<QStringList>(form->InfoMemo->Lines());
            memoLines = lines;
            TInfoMemo* memo = form->InfoMemo;
            QObject::connect(memo, &QPlainTextEdit::textChanged, memo,
                             [memo, lines] { *lines = memo->Lines(); });
            close(*form);
        });
        poll->start();
    }

    TempDir dir;
    std::shared_ptr<THostServices> services;
    Observed seen;
    std::shared_ptr<QStringList> memoLines;
    formtest::ScopedRecordedBoxes boxes;
};

TEST_F(RunInterfaceHostTest, ServesPoliceModeUntilTheWindowClosesWithThePassword) {
    auto police = std::make_shared<FakePolice>();
    ModalScript script;
    // The first close opens the password prompt and the first step cancels it. The exit action
    // opens it again and the second step types the right password.
    script.Then(formtest::CancelDialog()).Then(formtest::EnterPassword(kDefault));
    WhenShown([](TMainForm& form) {
        // A zero-delay single shot runs the closing from the event loop after this poll slot has
        // returned, instead of nesting it inside the slot.
        QTimer::singleShot(0, &form, [&form] {
            form.close(); // cancelled: stays open
            form.ExitAction->trigger();
        });
    });
    RunInterfaceHost(*qApp, police);

    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(seen.mode, imPolice);
    EXPECT_EQ(seen.title, "RevireDaroda公安接口");
    EXPECT_EQ(seen.applicationTitle, "RevireDaroda公安接口");
    EXPECT_GT(seen.port, 0);
    EXPECT_EQ(seen.police, police);
    EXPECT_EQ(services->Police, police) << "the process-wide police device";
    EXPECT_EQ(TMainForm::Current(), nullptr) << "the window is released";
    ASSERT_TRUE(memoLines);
    EXPECT_EQ(*memoLines,
              (QStringList{"公安接口监听服务器已经启动...", "接口监听服务器已经停止。"}));
    EXPECT_TRUE(boxes.Boxes().empty());
}

// With no police device passed in, the shared slot keeps the device set earlier. The mode is still
// police.
TEST_F(RunInterfaceHostTest, WithoutPoliceDeviceTheSlotStaysAsItWas) {
    auto earlier = std::make_shared<FakePolice>();
    services->Police = earlier;
    WhenShown([](TMainForm& form) { form.CloseWithoutPrompt(); });
    RunInterfaceHost(*qApp, nullptr);
    EXPECT_EQ(seen.police, earlier);
    EXPECT_EQ(services->InterfaceMode, imPolice);
}

struct HostModeRow {
    const char* name;
    EInterfaceMode mode;
    QString title;
    QString startLine;
    friend void PrintTo(const HostModeRow& row, std::ostream* os) { *os << row.name; }
};

class RunHostModeTest : public RunInterfaceHostTest,
                        public ::testing::WithParamInterface<HostModeRow> {};

TEST_P(RunHostModeTest, RunsTheWindowOfTheMode) {
    const HostModeRow& row = GetParam();
    // CloseWithoutPrompt skips the password, so no script is needed.
    WhenShown([](TMainForm& form) { form.CloseWithoutPrompt(); });
    RunHost(*qApp, row.mode);
    EXPECT_EQ(seen.mode, row.mode);
    EXPECT_EQ(seen.title, row.title);
    ASSERT_TRUE(memoLines);
    EXPECT_EQ(*memoLines, (QStringList{row.startLine, "接口监听服务器已经停止。"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, RunHostModeTest,
                         ::testing::Values(HostModeRow{"Doorlock", imDoorlock,
                                                       "RevireDaroda门锁接口",
                                                       "门锁接口监听服务器已经启动..."},
                                           HostModeRow{"Member", imMember, "RevireDaroda会员卡接口",
                                                       "会员卡接口监听服务器已经启动..."}),
                         RowName());

// The quit handler is installed once per process through a function-local static, however many
// times this test runs. The handler closes the current form without a prompt.
TEST_F(RunInterfaceHostTest, TerminationSignalClosesWithoutPromptEvenWhileADialogIsOpen) {
    // Installed once for the whole test program.
    static const bool installed = [] {
        InstallQuitSignalHandler(qApp, [] {
            if (TMainForm* form = TMainForm::Current())
                form->CloseWithoutPrompt();
        });
        return true;
    }();
    ASSERT_TRUE(installed);
    ModalScript script;
    // SIGTERM is raised while the option action's password prompt is modal. The host must close
    // the prompt and the window without running any further scripted step.
    script.Then([](QWidget*) { std::raise(SIGTERM); }); // the password prompt is open
    WhenShown([](TMainForm& form) {
        QTimer::singleShot(0, &form, [&form] { form.OptionAction->trigger(); });
    });
    RunInterfaceHost(*qApp, std::make_shared<FakePolice>());
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(script.Unexpected(), 0);
    EXPECT_EQ(TMainForm::Current(), nullptr);
    ASSERT_TRUE(memoLines);
    EXPECT_EQ(memoLines->last(), "接口监听服务器已经停止。");

    // With no window left, Current returns null, so the handler does nothing. processEvents lets
    // that later signal be handled inside this test.
    std::raise(SIGINT); // later signals are harmless
    QCoreApplication::processEvents();
}

} // namespace
