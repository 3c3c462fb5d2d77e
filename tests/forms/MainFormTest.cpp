// The main window, its actions and the about box.
#include "FormsTestSupport.h"

#include "host/AboutForm.h"
#include "host/MainForm.h"
#include "host/ModeTable.h"
#include "host/ModeWindowTable.h"
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "police/Guest.h"
#include "settings/ChangePasswordForm.h"
#include "settings/Option.h"
#include "settings/OptionForm.h"
#include "settings/SysOption.h"
#include "widgets/FormSupport.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace testing_support;

using formtest::CancelDialog;
using formtest::EnterPassword;
using formtest::ModalScript;
using formtest::TestHost;

// Default administrator password from TSysOption, as a QString. Scripts that type it pass the
// password prompt, so closing, Options and the password change go ahead.
const QString kDefault = QString::fromStdString(std::string(TSysOption::DefaultPassword()));
// The memo line written when the listener stops cleanly. DestructionStopsTheListener expects it
// after the start line, and the time-out tests expect it to be absent.
const QString kStopLine = QStringLiteral("接口监听服务器已经停止。");

// Maps each interface mode to the memo line the window writes when its listener starts. Any other
// mode yields an empty string, so a comparison against Lines() would then expect one empty line.
QString StartLine(EInterfaceMode mode) {
    switch (mode) {
    case imDoorlock:
        return QStringLiteral("门锁接口监听服务器已经启动...");
    case imPolice:
        return QStringLiteral("公安接口监听服务器已经启动...");
    case imMember:
        return QStringLiteral("会员卡接口监听服务器已经启动...");
    default:
        return {};
    }
}

// Every line the memo ever showed, kept after the window is gone.
class MemoWatch {
public:
    // Takes the memo's current lines, then refreshes the snapshot on every textChanged. The lambda
    // holds its own copy of the shared_ptr, so the list outlives both the watch and the memo.
    // Lines the window writes while it is being destroyed, such as the stop line, are still
    // caught. The memo is the connection's context object, so Qt drops the connection when the
    // memo goes.
    explicit MemoWatch(TInfoMemo* memo) : lines_(std::make_shared<QStringList>(memo->Lines())) {
        QObject::connect(memo, &QPlainTextEdit::textChanged, memo,
                         [memo, lines = lines_] { *lines = memo->Lines(); });
    }
    // Returns a copy of the last snapshot, which stays readable after the form and its memo are
    // destroyed.
    QStringList Lines() const { return *lines_; }

private:
    // Shared between this watch and the textChanged lambda. Whichever is destroyed last frees it.
    std::shared_ptr<QStringList> lines_;
};

// A port held by this process: nobody else can listen on it.
class HeldPort {
public:
    // Binds to port 0, since the value-initialised address leaves sin_port zero, so the system
    // picks a free port. It then listens and reads the chosen port back with getsockname. If any
    // of the three calls fails, the constructor throws and the test errors out before it uses the
    // port.
    HeldPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot hold a port");
        // sin_port is in network byte order, so ntohs turns it into the number the settings and
        // messages use.
        port = ntohs(address.sin_port);
    }
    // Closing the socket releases the port. Until then the form's listener cannot bind it.
    ~HeldPort() { ::close(fd_); }
    // The port picked by the system; stays 0 only if the constructor threw.
    int port = 0;

private:
    int fd_ = -1;
};

// Probes a port by binding and listening on a fresh socket, then closes it at once. true means
// nothing else holds the port. SO_REUSEADDR keeps a port whose listener has just closed from
// counting as busy.
bool CanListenOn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

// Base fixture, in police mode by default. The window is built lazily by Form(), so derived
// fixtures and helpers can change host.services first. Members are destroyed in reverse order, so
// form goes before boxes and host. Any box or log line written while the window is destroyed is
// therefore still recorded.
class MainFormTest : public ::testing::Test {
protected:
    // The application name is set before any window exists, so whatever the window or support code
    // derives from it is the same in every test.
    explicit MainFormTest(EInterfaceMode mode = imPolice) : host(mode) {
        QCoreApplication::setApplicationName(QStringLiteral("forms_tests"));
    }

    // Builds the window on the first call from host.services and returns the same one after that.
    // Each Closed signal raises `closed`, which tests compare with 0 or 1.
    TMainForm& Form() {
        if (!form) {
            form = std::make_unique<TMainForm>(host.services);
            QObject::connect(form.get(), &TMainForm::Closed, [this] { ++closed; });
        }
        return *form;
    }

    // Lets queued events (a close asked for without the prompt) run.
    void Settle() {
        // Ten rounds of processEvents, each allowed up to 10 ms. This gives a posted close, and
        // the events it triggers, time to be handled before the test looks at visibility.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Test host whose services the window reads when Form() first builds it.
    TestHost host;
    // Records message boxes instead of showing them, so tests can count them and read their kind,
    // title and text.
    formtest::ScopedRecordedBoxes boxes;
    // Null until Form() is called. Tests reset it to run the window's destructor at a chosen
    // point.
    std::unique_ptr<TMainForm> form;
    // Number of Closed emissions from the window.
    int closed = 0;
};

// ------------------------------------------------------------ creation

struct ModeRow {
    const char* name;
    EInterfaceMode mode;
    QString title;
    // Makes gtest print only the row's name instead of dumping the struct's bytes.
    friend void PrintTo(const ModeRow& row, std::ostream* os) { *os << row.name; }
};

class MainFormModeTest : public MainFormTest, public ::testing::WithParamInterface<ModeRow> {
protected:
    // GetParam is usable in the constructor, so the mode reaches the base fixture before TestHost
    // is built.
    MainFormModeTest() : MainFormTest(GetParam().mode) {}
};

// Building the window titles both the window and the application. It writes exactly the mode's
// start line and starts the listener on a system-chosen port, all without any message box.
TEST_P(MainFormModeTest, TitlesWindowAndApplicationAndStartsTheListener) {
    const ModeRow& row = GetParam();
    TMainForm& main = Form();
    EXPECT_EQ(main.windowTitle(), row.title);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), row.title);
    EXPECT_EQ(main.InfoMemo->Lines(), QStringList{StartLine(row.mode)});
    EXPECT_TRUE(main.Listener().Active());
    EXPECT_GT(main.Listener().BoundPort(), 0) << "port 0 in the settings: any free port";
    EXPECT_TRUE(boxes.Boxes().empty());
}

// The operator types "x", the program adds a line, the operator types "y", then five Ctrl+Z
// presses. Only the "y" may be undone. The expected lines keep "x" after the start line and keep
// the program's line, so undo never reaches back past text the program wrote.
TEST_F(MainFormTest, UndoInTheMemoTakesBackTheOperatorsTypingNeverTheProgramsLines) {
    TMainForm& main = Form();
    main.show();
    TInfoMemo* memo = main.InfoMemo;
    memo->moveCursor(QTextCursor::End);
    QTest::keyClicks(memo, "x");
    memo->AddLine("second line");
    memo->moveCursor(QTextCursor::End);
    QTest::keyClicks(memo, "y");
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(memo->Lines(), (QStringList{StartLine(imPolice) + "x", "second line"}));
}

// One case per interface mode, each with the window title that mode must show. RowName builds the
// case names from the rows.
INSTANTIATE_TEST_SUITE_P(Modes, MainFormModeTest,
                         ::testing::Values(ModeRow{"Doorlock", imDoorlock, "RevireDaroda门锁接口"},
                                           ModeRow{"Police", imPolice, "RevireDaroda公安接口"},
                                           ModeRow{"Member", imMember, "RevireDaroda会员卡接口"}),
                         RowName());

// Checks the fixed size and icon, then the three menus and their actions in order. The Tools menu
// holds Options, Test, a separator and Change password.
TEST_F(MainFormTest, Layout) {
    TMainForm& main = Form();
    EXPECT_EQ(main.size(), QSize(873, 500));
    EXPECT_FALSE(main.windowIcon().isNull());

    ASSERT_EQ(main.MainMenu, main.menuBar());
    const QList<QAction*> menus = main.MainMenu->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), "文件(&F)");
    EXPECT_EQ(menus[1]->text(), "工具(&T)");
    EXPECT_EQ(menus[2]->text(), "帮助(&H)");
    EXPECT_EQ(menus[0]->menu()->actions(), QList<QAction*>{main.ExitAction});
    const QList<QAction*> tools = menus[1]->menu()->actions();
    ASSERT_EQ(tools.size(), 4);
    EXPECT_EQ(tools[0], main.OptionAction);
    EXPECT_EQ(tools[1], main.TestAction);
    EXPECT_TRUE(tools[2]->isSeparator());
    EXPECT_EQ(tools[3], main.ChangePasswordAction);
    EXPECT_EQ(menus[2]->menu()->actions(), QList<QAction*>{main.AboutAction});

    // One row per action: the object name it must carry, its texts and which ImageList entry its
    // icon must match.
    struct ActionRow {
        QAction* action;
        const char* name;
        QString caption;
        QString tip; // the caption without its mnemonic marker
        int image;   // -1: none
    };
    // Tooltips are the captions without the "(&X)" mnemonic. TestAction has no image (-1), and the
    // other four use indices 0 to 3.
    const ActionRow actions[] = {
        {main.ExitAction, "ExitAction", "退出(&X)", "退出", 3},
        {main.OptionAction, "OptionAction", "选项(&O)...", "选项...", 0},
        {main.ChangePasswordAction, "ChangePasswordAction", "更改管理员密码(&C)", "更改管理员密码",
         1},
        {main.AboutAction, "AboutAction", "关于(&A)...", "关于...", 2},
        {main.TestAction, "TestAction", "测试(&T)", "测试", -1},
    };
    // Four images, one for each action that has an icon.
    ASSERT_EQ(main.ImageList.size(), 4u);
    for (const ActionRow& row : actions) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.action->objectName(), row.name);
        EXPECT_EQ(row.action->parent(), main.ActionList);
        EXPECT_EQ(row.action->text(), row.caption);
        EXPECT_EQ(row.action->toolTip(), row.tip);
        if (row.image < 0) {
            EXPECT_TRUE(row.action->icon().isNull());
        } else {
            // QIcon has no equality, so icons are compared as 16-pixel images rendered from them.
            const QIcon& expected = main.ImageList[static_cast<size_t>(row.image)];
            EXPECT_EQ(row.action->icon().pixmap(16).toImage(), expected.pixmap(16).toImage());
        }
    }
    // Every pair of images must differ. Otherwise two actions could share a picture and the
    // per-action checks above would still pass.
    for (size_t i = 0; i < main.ImageList.size(); ++i)
        for (size_t k = i + 1; k < main.ImageList.size(); ++k)
            EXPECT_NE(main.ImageList[i].pixmap(16).toImage(),
                      main.ImageList[k].pixmap(16).toImage());

    // The toolbar holds six entries, with separators after Change password and after About.
    // TestAction stays off it, so widgetForAction returns null for it.
    const QList<QAction*> bar = main.ToolBar->actions();
    ASSERT_EQ(bar.size(), 6);
    EXPECT_EQ(bar[0], main.OptionAction);
    EXPECT_EQ(bar[1], main.ChangePasswordAction);
    EXPECT_TRUE(bar[2]->isSeparator());
    EXPECT_EQ(bar[3], main.AboutAction);
    EXPECT_TRUE(bar[4]->isSeparator());
    EXPECT_EQ(bar[5], main.ExitAction);
    EXPECT_EQ(main.ToolBar->widgetForAction(main.OptionAction), main.OptionButton);
    EXPECT_EQ(main.ToolBar->widgetForAction(main.ChangePasswordAction), main.ChangePasswordButton);
    EXPECT_EQ(main.ToolBar->widgetForAction(main.AboutAction), main.HelpButton);
    EXPECT_EQ(main.ToolBar->widgetForAction(main.ExitAction), main.ExitButton);
    EXPECT_TRUE(main.ExitButton->autoRaise()) << "flat";
    EXPECT_EQ(main.ToolBar->widgetForAction(main.TestAction), nullptr);

    // The splitter is the central widget, and the memo is its first pane. The memo has no
    // scrollbars, stays editable and starts with an empty status message.
    EXPECT_EQ(main.centralWidget(), main.Splitter);
    EXPECT_EQ(main.Splitter->widget(0), main.InfoMemo);
    EXPECT_EQ(main.InfoMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(main.InfoMemo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(main.InfoMemo->isReadOnly());
    EXPECT_EQ(main.statusBar(), main.StatusBar);
    EXPECT_TRUE(main.StatusBar->currentMessage().isEmpty());
}

// The held port is written into the police port setting, so the listener's bind fails. The window
// still opens. It shows one error box naming the port, still writes the start line, leaves the
// listener inactive and shows a red "not listening" panel text.
TEST_F(MainFormTest, PortInUseShowsTheErrorAndTheWindowOpensAllTheSame) {
    HeldPort held;
    host.services->SysOption->PolicePortNo = held.port;
    TMainForm& main = Form();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Kind, EMessageBoxKind::ToolkitError);
    EXPECT_TRUE(boxes.Boxes()[0].Text.contains(QString::number(held.port)))
        << boxes.Boxes()[0].Text.toStdString();
    EXPECT_EQ(main.InfoMemo->Lines(), QStringList{StartLine(imPolice)});
    EXPECT_FALSE(main.Listener().Active());
    main.show();
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(main.ListenerPanel->text(), QStringLiteral("端口 %1: 未监听").arg(held.port));
    EXPECT_EQ(main.ListenerPanel->styleSheet(), "color: #c00000;") << "the warning colour";
}

// The watch is taken before the reset because destruction writes the stop line into a memo that is
// about to disappear. The port is busy while the form lives and free after it. Current() no longer
// returns the destroyed window.
TEST_F(MainFormTest, DestructionStopsTheListener) {
    MemoWatch memo(Form().InfoMemo);
    const int port = form->Listener().BoundPort();
    EXPECT_FALSE(CanListenOn(port));
    form.reset();
    EXPECT_EQ(memo.Lines(), (QStringList{StartLine(imPolice), kStopLine}));
    EXPECT_TRUE(CanListenOn(port));
    EXPECT_EQ(TMainForm::Current(), nullptr);
}

// A police device whose card read lasts until the test lets it end.
class SlowPolice final : public TBasePolice {
public:
    // Signals `entered`, then blocks up to 20 s until `release` is ready, and returns no guest. A
    // second call in one object would set the promise twice.
    std::unique_ptr<TGuest> ReadGuest() override {
        entered.set_value();
        release.wait_for(std::chrono::seconds(20));
        return nullptr;
    }
    // Set when the first read begins. BusyConnection waits on its future.
    std::promise<void> entered;
    // Shared copy of BusyConnection's promise; the read returns once it is set or 20 s pass.
    std::shared_future<void> release;
};

// A connection whose card read is under way until the test releases it.
class BusyConnection {
public:
    // Installs the slow device before calling `form`, so the window is built with it. It then
    // connects over loopback to the listener's bound port and sends two bytes. Finally it waits up
    // to 10 s for ReadGuest to begin, so the connection is mid-read when the test destroys the
    // window.
    BusyConnection(TestHost& host, std::function<TMainForm&()> form)
        : police_(std::make_shared<SlowPolice>()) {
        police_->release = release_.get_future().share();
        auto entered = police_->entered.get_future();
        host.services->Police = police_;
        TMainForm& main = form();
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(main.Listener().BoundPort()));
        EXPECT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // sizeof-free literal length: 2 covers "x" plus its terminating zero byte.
        EXPECT_EQ(::send(client_, "x", 2, 0), 2); // "x" and its NUL
        EXPECT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    // Releases the blocked read and closes the client, then sleeps so the read can finish before
    // the device and host are destroyed. In the tests this runs after form.reset(), once the stop
    // has already timed out.
    ~BusyConnection() {
        release_.set_value();
        ::close(client_);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the read ends on its own
    }

private:
    std::shared_ptr<SlowPolice> police_;
    std::promise<void> release_;
    int client_ = -1;
};

TEST_F(MainFormTest, StopTimeoutIsShownInTheErrorBox) {
    // The window is created inside BusyConnection through this lambda, after the police device has
    // been replaced.
    BusyConnection busy(host, [this]() -> TMainForm& { return Form(); });
    MemoWatch memo(form->InfoMemo);
    form.reset(); // waits 5000 ms for the busy connection, then gives up
    // The window was never shown and not closed, so the time-out still goes to an error box. The
    // memo gets no stop line, as the listener did not stop cleanly.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Kind, EMessageBoxKind::ToolkitError);
    EXPECT_FALSE(boxes.Boxes()[0].Text.isEmpty());
    EXPECT_EQ(memo.Lines(), QStringList{StartLine(imPolice)}) << "no stop line after a time-out";
}

TEST_F(MainFormTest, StopTimeoutAfterASignalGoesToStandardErrorAndTheLogNotToABox) {
    BusyConnection busy(host, [this]() -> TMainForm& { return Form(); });
    form->show();
    // The window closes without a prompt and `closed` becomes 1. After that the time-out during
    // destruction must not open a box.
    form->CloseWithoutPrompt(); // what SIGTERM and SIGINT do
    QCoreApplication::processEvents();
    EXPECT_EQ(closed, 1);
    // Only the destruction is captured, so the text is exactly the time-out message and a newline.
    testing::internal::CaptureStderr();
    form.reset(); // waits 5000 ms for the busy connection, then gives up
    const std::string error = testing::internal::GetCapturedStderr();
    const std::string text = "接口监听服务器停止超时: 仍有 1 个连接未结束";
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(error, text + "\n");
    // The same message is appended to the log file GBK-encoded, after a space and ending in CRLF,
    // so the test checks only the file's tail.
    const std::string log = ReadFile(host.services->Log->FileName());
    EXPECT_TRUE(log.ends_with(Gbk(" " + text + "\r\n"))) << log;
}

// Same as the signal case, but the window closes through the Exit action and the password prompt.
TEST_F(MainFormTest, StopTimeoutAfterTheWindowsExitGoesToStandardErrorAndTheLogNotToABox) {
    BusyConnection busy(host, [this]() -> TMainForm& { return Form(); });
    form->show();
    {
        // The script lives in its own block, so its checks run and it is gone before the window is
        // destroyed.
        ModalScript script;
        script.Then(EnterPassword(kDefault));
        form->ExitAction->trigger();
        EXPECT_EQ(script.Pending(), 0u);
    }
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(form->isVisible());
    testing::internal::CaptureStderr();
    form.reset(); // waits 5000 ms for the busy connection, then gives up
    const std::string error = testing::internal::GetCapturedStderr();
    const std::string text = "接口监听服务器停止超时: 仍有 1 个连接未结束";
    EXPECT_TRUE(boxes.Boxes().empty()) << "no box once the window has gone";
    EXPECT_EQ(error, text + "\n");
    const std::string log = ReadFile(host.services->Log->FileName());
    EXPECT_TRUE(log.ends_with(Gbk(" " + text + "\r\n"))) << log;
}

// ------------------------------------------------------------ closing

struct CloseRow {
    // Case name shown by PrintTo.
    const char* name;
    // true closes through the Exit action, false through close() as the title-bar button would.
    bool viaExitAction;
    // Passwords typed in order. If the prompt is still open after the last one, the script cancels
    // it.
    std::vector<QString> entries; // typed one after the other; a wrong one is then cancelled
    // Whether the window ends up closed.
    bool closes;
    // Boxes expected, one for each rejected password.
    size_t wrongMessages;
    friend void PrintTo(const CloseRow& row, std::ostream* os) { *os << row.name; }
};

class MainFormCloseTest : public MainFormTest, public ::testing::WithParamInterface<CloseRow> {};

// The script checks that the prompt is a TCheckPasswordForm owned by the main window. It types
// each entry and presses OK, and stops as soon as the prompt hides. If every entry is used up and
// the prompt is still open, it rejects it.
TEST_P(MainFormCloseTest, PassesThroughThePasswordPrompt) {
    const CloseRow& row = GetParam();
    TMainForm& main = Form();
    main.show();
    ModalScript script;
    script.Then([&](QWidget* widget) {
        auto* prompt = qobject_cast<QDialog*>(widget);
        ASSERT_STREQ(widget->metaObject()->className(), "TCheckPasswordForm");
        EXPECT_EQ(prompt->parentWidget(), &main) << "owned by the main window";
        for (const QString& entry : row.entries) {
            formtest::Child<QLineEdit>(prompt, "edtPswd")->setText(entry);
            formtest::Child<QPushButton>(prompt, "btnOK")->click();
            if (!prompt->isVisible())
                return;
        }
        prompt->reject();
    });
    if (row.viaExitAction)
        main.ExitAction->trigger();
    else
        main.close();
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(main.isVisible(), !row.closes);
    EXPECT_EQ(closed, row.closes ? 1 : 0);
    // Closing only hides the window. The listener keeps running until the TMainForm object is
    // destroyed.
    EXPECT_EQ(main.Listener().Active(), true) << "the listener stops with the window's release";
    EXPECT_EQ(boxes.Boxes().size(), row.wrongMessages);
}

// Blanks around the password are accepted. The upper-cased password is rejected with one box. In
// WrongThenRight, "x" and "" each give a box and the third entry closes the window: 2 boxes.
INSTANTIATE_TEST_SUITE_P(
    Ways, MainFormCloseTest,
    ::testing::Values(CloseRow{"CloseBoxCancelled", false, {}, false, 0},
                      CloseRow{"CloseBoxRightPassword", false, {kDefault}, true, 0},
                      CloseRow{"ExitActionBlanksAround", true, {"  " + kDefault + "  "}, true, 0},
                      CloseRow{"ExitActionOtherLetterCase", true, {kDefault.toUpper()}, false, 1},
                      CloseRow{"WrongThenRight", true, {"x", "", kDefault}, true, 2}),
    RowName());

// No script steps are queued, so any dialog counts as unexpected. The window must close after
// Settle with Closed raised once.
TEST_F(MainFormTest, CloseWithoutPromptAsksNothing) {
    TMainForm& main = Form();
    main.show();
    ModalScript script; // no dialog may open
    main.CloseWithoutPrompt();
    Settle();
    EXPECT_FALSE(main.isVisible());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(script.Unexpected(), 0);
}

// Asking to close without a prompt while the password prompt is open must close the window and
// leave no modal widget behind, with Closed raised only once.
TEST_F(MainFormTest, CloseWithoutPromptWhileThePromptIsOpen) {
    TMainForm& main = Form();
    main.show();
    ModalScript script;
    script.Then([&](QWidget*) { main.CloseWithoutPrompt(); });
    main.close();
    Settle();
    EXPECT_FALSE(main.isVisible());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// ------------------------------------------------------------ options and test

enum class EDevice { Present, Absent };

// Row for the Options action: mode, whether fakes are installed, whether the prompt is passed and
// how many option dialogs must open.
struct OptionsRow {
    const char* name;
    EInterfaceMode mode;
    EDevice device;
    bool passwordOk;
    int optionDialogs;
    friend void PrintTo(const OptionsRow& row, std::ostream* os) { *os << row.name; }
};

class MainFormDevicesTest : public MainFormTest {
protected:
    // With Present, all three fakes are installed whatever the mode. With Absent, the services
    // stay as TestHost built them. This runs before any Form() call.
    explicit MainFormDevicesTest(EInterfaceMode mode, EDevice device) : MainFormTest(mode) {
        if (device == EDevice::Present) {
            host.services->Police = police;
            host.services->Doorlock = doorlock;
            host.services->Member = member;
        }
    }
    // Totals the option dialog calls over the three fakes. The police fake has a counter, and the
    // other two log calls that are matched by name.
    int OptionDialogs() const {
        int count = police->optionDialogs;
        for (const auto& call : doorlock->calls)
            count += call == "ShowOptionDialog";
        for (const auto& call : member->calls)
            count += call.Operation == "ShowOptionDialog";
        return count;
    }

    // Fakes kept by the fixture, so counts stay readable even when they are not installed.
    std::shared_ptr<FakePolice> police = std::make_shared<FakePolice>();
    std::shared_ptr<FakeDoorlock> doorlock = std::make_shared<FakeDoorlock>();
    std::shared_ptr<FakeMember> member = std::make_shared<FakeMember>();
};

class MainFormOptionsTest : public MainFormDevicesTest,
                            public ::testing::WithParamInterface<OptionsRow> {
protected:
    MainFormOptionsTest() : MainFormDevicesTest(GetParam().mode, GetParam().device) {}
};

// The password prompt must open and be handled before any device settings. A cancelled prompt
// opens none, and no box appears either way.
TEST_P(MainFormOptionsTest, AfterThePasswordOpensTheDevicesSettings) {
    const OptionsRow& row = GetParam();
    TMainForm& main = Form();
    ModalScript script;
    script.Then(row.passwordOk ? EnterPassword(kDefault) : CancelDialog());
    main.OptionAction->trigger();
    EXPECT_EQ(script.Pending(), 0u) << "the prompt comes first";
    EXPECT_EQ(OptionDialogs(), row.optionDialogs);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// One option dialog per case where the mode's device is present and the password is right. A
// cancelled prompt or a missing device gives zero.
INSTANTIATE_TEST_SUITE_P(
    Modes, MainFormOptionsTest,
    ::testing::Values(OptionsRow{"Police", imPolice, EDevice::Present, true, 1},
                      OptionsRow{"PolicePromptCancelled", imPolice, EDevice::Present, false, 0},
                      OptionsRow{"PoliceWithoutDevice", imPolice, EDevice::Absent, true, 0},
                      OptionsRow{"Doorlock", imDoorlock, EDevice::Present, true, 1},
                      OptionsRow{"DoorlockWithoutEncoder", imDoorlock, EDevice::Absent, true, 0},
                      OptionsRow{"Member", imMember, EDevice::Present, true, 1},
                      OptionsRow{"MemberPromptCancelled", imMember, EDevice::Present, false, 0},
                      OptionsRow{"MemberWithoutDevice", imMember, EDevice::Absent, true, 0}),
    RowName());

// Row for the Test action: mode, device, the dialog class expected and whether the main window
// must own it.
struct TestRow {
    const char* name;
    EInterfaceMode mode;
    EDevice device;
    const char* dialog; // class of the dialog that opens, or nullptr
    bool ownedByMainWindow;
    friend void PrintTo(const TestRow& row, std::ostream* os) { *os << row.name; }
};

class MainFormTestActionTest : public MainFormDevicesTest,
                               public ::testing::WithParamInterface<TestRow> {
protected:
    MainFormTestActionTest() : MainFormDevicesTest(GetParam().mode, GetParam().device) {}
};

// The Test action opens the mode's test dialog, titled "测试", with no password prompt. In the
// police-less cases the police fake is never read. A mode without a device opens nothing and shows
// no box.
TEST_P(MainFormTestActionTest, OpensTheTestDialogWithoutPassword) {
    const TestRow& row = GetParam();
    TMainForm& main = Form();
    ModalScript script;
    if (row.dialog)
        script.Then(formtest::ExpectDialog(row.dialog, [&](QWidget* dialog) {
            EXPECT_EQ(dialog->parentWidget(), row.ownedByMainWindow ? &main : nullptr);
            EXPECT_EQ(dialog->windowTitle(), "测试");
        }));
    main.TestAction->trigger();
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(script.Unexpected(), 0) << "no password prompt, no other dialog";
    EXPECT_EQ(police->reads, 0);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Only the member test dialog is owned by the main window; the doorlock one has no parent.
INSTANTIATE_TEST_SUITE_P(
    Modes, MainFormTestActionTest,
    ::testing::Values(TestRow{"Doorlock", imDoorlock, EDevice::Present, "TDoorlockTestForm", false},
                      TestRow{"DoorlockWithoutEncoder", imDoorlock, EDevice::Absent, nullptr,
                              false},
                      TestRow{"Member", imMember, EDevice::Present, "TMemberTestForm", true},
                      TestRow{"MemberWithoutDevice", imMember, EDevice::Absent, nullptr, false},
                      TestRow{"PoliceWithoutDevice", imPolice, EDevice::Absent, nullptr, false}),
    RowName());

// Police mode with all fakes installed, for the police card tests.
class MainFormPoliceTest : public MainFormDevicesTest {
protected:
    MainFormPoliceTest() : MainFormDevicesTest(imPolice, EDevice::Present) {}
};

// When the read returns no guest, the result is one read and one plain box with the application
// title and empty text.
TEST_F(MainFormPoliceTest, TestWithoutCardShowsAnEmptyPlainBox) {
    ModalScript script;
    Form().TestAction->trigger();
    EXPECT_EQ(police->reads, 1);
    EXPECT_EQ(boxes.Boxes(),
              (std::vector<TMessageBox>{{EMessageBoxKind::Plain, "RevireDaroda公安接口", ""}}));
    EXPECT_EQ(script.Unexpected(), 0) << "no password prompt";
}

TEST_F(MainFormPoliceTest, TheCardReadShowsTheWaitCursorAndTheBoxDoesNot) {
    // Shape of the application override cursor, or -1 when none is set, so "none" cannot be
    // confused with any Qt shape.
    auto shape = [] {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        return cursor ? static_cast<int>(cursor->shape()) : -1;
    };
    int duringRead = 0;
    int duringBox = 0;
    // The fake's read hook records the cursor while the read runs.
    police->read = [&]() -> std::unique_ptr<TGuest> {
        duringRead = shape();
        return nullptr;
    };
    // The box hook records the cursor as the box appears. The wait cursor must be gone by then,
    // and also after the action returns.
    boxes.OnShow([&] { duringBox = shape(); });
    Form().TestAction->trigger();
    EXPECT_EQ(duringRead, Qt::WaitCursor);
    EXPECT_EQ(duringBox, -1);
    EXPECT_EQ(shape(), -1);
}

// Guest fields are GBK-encoded as the device gives them. The box shows GuestToXml's output decoded
// from GBK, starting with "<Guest>" and containing the name.
TEST_F(MainFormPoliceTest, TestWithCardShowsTheGuestElement) {
    TGuest guest;
    guest.Name = Gbk("张三");
    guest.GenderID = "0";
    guest.Nationality = Gbk("汉");
    guest.Birthday = "19800101";
    guest.Address = Gbk("北京市 东城区");
    guest.IdCardNo = "11010119800101001X";
    police->guest = guest;
    Form().TestAction->trigger();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Kind, EMessageBoxKind::Plain);
    EXPECT_EQ(boxes.Boxes()[0].Text, forms::FromGbk(GuestToXml(guest)));
    EXPECT_TRUE(boxes.Boxes()[0].Text.startsWith("<Guest>"));
    EXPECT_TRUE(boxes.Boxes()[0].Text.contains("张三"));
}

// A read error becomes a toolkit error box with the application title and the error text word for
// word, and the window stays visible.
TEST_F(MainFormPoliceTest, FailedReadGoesToTheErrorBoxAndTheWindowStays) {
    police->error = "wz.txt: 无法读取";
    TMainForm& main = Form();
    main.show();
    main.TestAction->trigger();
    EXPECT_EQ(boxes.Boxes(),
              (std::vector<TMessageBox>{
                  {EMessageBoxKind::ToolkitError, "RevireDaroda公安接口", "wz.txt: 无法读取"}}));
    EXPECT_TRUE(main.isVisible());
}

// ------------------------------------------------------------ a device that keeps the window
// waiting

// A gate that device calls wait at until it opens.
class Gate {
public:
    void Open() { open_ = true; }
    // Polls the flag every millisecond and returns only once Open has been called.
    void Wait() const {
        while (!open_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::atomic<bool> open_ = false;
};

// A scanner whose card read and readiness check wait at a gate, as behind a
// read under way from the PMS or in a hanging library.
class GatedPolice final : public TBasePolice, public IDeviceReadiness {
public:
    void ShowOptionDialog() override { ++optionDialogs; }
    std::unique_ptr<TGuest> ReadGuest() override {
        ++reads;
        gate.Wait();
        return nullptr;
    }
    bool Present() override { return true; }
    TReadiness Readiness() override {
        ++checks;
        gate.Wait();
        return {TReadiness::rsReady, "COM1", {}};
    }
    std::optional<TReadiness> LastKnown() const override { return std::nullopt; }

    Gate gate;
    std::atomic<int> optionDialogs = 0, reads = 0, checks = 0;
};

class MainFormWaitingTest : public MainFormTest {
protected:
    // The window is built with a scanner whose gate is already open, so the start-up readiness
    // check returns at once. The gated `police` replaces it for the test body, so `checks` counts
    // only checks after construction.
    MainFormWaitingTest() {
        auto opened = std::make_shared<GatedPolice>();
        opened->gate.Open();
        host.services->Police = opened;
        Form(); // its start-up check passes
        host.services->Police = police;
    }

    // The window's own timer runs `whileWaiting` and opens the gate: it
    // fires only while the window's event loop runs during the device call.
    // A watchdog opens the gate late so that a failure cannot hang the run.
    void OpenFromTheWindow(std::function<void()> whileWaiting) {
        // The timer is parented to the window, so it fires only while the window's event loop
        // runs. It runs `whileWaiting`, marks the window as the opener, then opens the gate and
        // the blocked call returns.
        QTimer::singleShot(100, form.get(), [this, whileWaiting] {
            whileWaiting();
            openedByTheWindow = true;
            police->gate.Open();
        });
        // Waits up to 100 × 100 ms = 10 s for the timer. It then opens the gate anyway, so a
        // device call made on the window's thread cannot block the run forever.
        watchdog = std::thread([this] {
            for (int i = 0; i < 100 && !openedByTheWindow; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            police->gate.Open();
        });
    }
    // Joins the watchdog if the test body did not, since destroying a joinable std::thread ends
    // the program.
    ~MainFormWaitingTest() override {
        if (watchdog.joinable())
            watchdog.join();
    }

    std::shared_ptr<GatedPolice> police = std::make_shared<GatedPolice>();
    std::atomic<bool> openedByTheWindow = false;
    std::thread watchdog;
};

// The timer fires during the read, so the read runs without blocking the window. The window is
// disabled at that point. A second Test and an Options trigger then change nothing: one read, no
// prompt. Afterwards one plain box appears and the window and both actions are enabled again.
TEST_F(MainFormWaitingTest, ThePoliceTestReadsOffTheWindowsThreadAndOnceAtATime) {
    ModalScript script; // no password prompt may open
    bool windowDisabled = false;
    OpenFromTheWindow([&] {
        windowDisabled = !form->isEnabled();
        form->TestAction->trigger();
        form->OptionAction->trigger();
    });
    form->TestAction->trigger();
    watchdog.join();

    EXPECT_TRUE(openedByTheWindow) << "the window's event loop ran during the read";
    EXPECT_TRUE(windowDisabled);
    EXPECT_EQ(police->reads, 1) << "a second test while one runs does nothing";
    EXPECT_EQ(script.Unexpected(), 0) << "nor does Options";
    EXPECT_EQ(boxes.Boxes(),
              (std::vector<TMessageBox>{{EMessageBoxKind::Plain, "RevireDaroda公安接口", ""}}));
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(form->TestAction->isEnabled());
    EXPECT_TRUE(form->OptionAction->isEnabled());
}

// Options first asks for the password, opens the option dialog once, then runs one readiness check
// without blocking the window. A second Options and a Test during the check change nothing. When
// it ends the device panel shows the port the check reported.
TEST_F(MainFormWaitingTest, TheCheckAfterOptionsRunsOffTheWindowsThreadAndOptionsOnceAtATime) {
    ModalScript script;
    script.Then(EnterPassword(kDefault));
    OpenFromTheWindow([&] {
        form->OptionAction->trigger();
        form->TestAction->trigger();
    });
    form->OptionAction->trigger();
    watchdog.join();

    EXPECT_TRUE(openedByTheWindow) << "the window's event loop ran during the check";
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(script.Unexpected(), 0) << "no second password prompt";
    EXPECT_EQ(police->optionDialogs, 1);
    EXPECT_EQ(police->checks, 1);
    EXPECT_EQ(police->reads, 0);
    EXPECT_EQ(form->DevicePanel->text(), "扫描仪就绪: COM1");
}

// ------------------------------------------------------------ password and about

TEST_F(MainFormTest, ChangePasswordAsksForThePasswordFirst) {
    // A cancelled prompt must not lead to the change dialog. The second attempt passes the prompt,
    // sets and confirms "Hotel-2", and gets one information box.
    TMainForm& main = Form();
    {
        ModalScript script;
        script.Then(CancelDialog());
        main.ChangePasswordAction->trigger();
        EXPECT_EQ(script.Pending(), 0u);
        EXPECT_EQ(script.Unexpected(), 0) << "no change dialog after a cancelled prompt";
    }
    ModalScript script;
    script.Then(EnterPassword(kDefault)).Then([](QWidget* widget) {
        auto* dialog = qobject_cast<TChangePasswordForm*>(widget);
        ASSERT_NE(dialog, nullptr);
        dialog->edtPswd->setText("Hotel-2");
        dialog->edtConfirmPswd->setText("Hotel-2");
        dialog->btnOK->click();
    });
    main.ChangePasswordAction->trigger();
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(boxes.Boxes(), (std::vector<TMessageBox>{
                                 {EMessageBoxKind::Information, "提示", "管理员密码更改成功！"}}));

    // The window now closes with the new password only.
    main.show();
    // The first close, given the old password, leaves the window open. The second, given
    // "Hotel-2", closes it.
    ModalScript closing;
    closing.Then(EnterPassword(kDefault)).Then(EnterPassword("Hotel-2"));
    main.close();
    EXPECT_TRUE(main.isVisible());
    main.close();
    EXPECT_FALSE(main.isVisible());
}

// Another window is activated while the prompt is open. Once the prompt is rejected the main
// window must be active again, not the other one.
TEST_F(MainFormTest, FocusReturnsToTheWindowWhenADialogOverItCloses) {
    TMainForm& main = Form();
    main.show();
    QWidget elsewhere;
    elsewhere.show();
    ModalScript script;
    script.Then([&](QWidget* prompt) {
        elsewhere.activateWindow(); // where a window manager may leave it
        QCoreApplication::processEvents();
        qobject_cast<QDialog*>(prompt)->reject();
    });
    main.ChangePasswordAction->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(QApplication::activeWindow(), &main);
}

// A message box's standard OK and Cancel buttons must show Chinese texts.
TEST(ToolkitTexts, StandardButtonsReadInChinese) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
}

TEST(ProgramIcon, EveryWindowCarriesItOwnedOrNot) {
    // Reference icon as a 32-pixel image. A message box and option forms with and without an owner
    // must all render the same.
    const QImage icon = forms::AppIcon().pixmap(32).toImage();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("提示"), QStringLiteral("x"));
    // The option file path does not exist; only the forms' icons are checked here.
    TOption option("/nonexistent/Option.ini");
    TOptionForm unowned(option);
    QWidget owner;
    TOptionForm owned(option, &owner);
    for (QWidget* window : {static_cast<QWidget*>(&box), static_cast<QWidget*>(&unowned),
                            static_cast<QWidget*>(&owned)}) {
        SCOPED_TRACE(window->metaObject()->className());
        EXPECT_EQ(window->windowIcon().pixmap(32).toImage(), icon);
    }
}

// A mode the core knows and the window does not would have no Test action
// and no device.
TEST(ModeWindowTable, HasAnEntryForEachModeOfTheCore) {
    // Each mode in the core's table must have a window entry with the same mode and a Test
    // handler. imNone has no entry.
    for (const TModeEntry& mode : ModeTable()) {
        const TModeWindowEntry* window = FindModeWindow(mode.Mode);
        ASSERT_NE(nullptr, window) << mode.Name;
        EXPECT_EQ(mode.Mode, window->Mode);
        EXPECT_NE(nullptr, window->Test) << mode.Name;
    }
    EXPECT_EQ(nullptr, FindModeWindow(imNone));
}

// Row for the about box: mode, expected window caption and application title label.
struct AboutRow {
    const char* name;
    EInterfaceMode mode;
    QString caption;
    QString appTitle;
    friend void PrintTo(const AboutRow& row, std::ostream* os) { *os << row.name; }
};

class AboutFormTest : public ::testing::TestWithParam<AboutRow> {};

// Caption and title follow the mode; member mode keeps the plain caption and short title. The
// version text is fixed, and the company label is not empty.
TEST_P(AboutFormTest, CaptionsByMode) {
    const AboutRow& row = GetParam();
    TAboutForm about(row.mode);
    EXPECT_EQ(about.windowTitle(), row.caption);
    EXPECT_EQ(about.lblAppTitle->text(), row.appTitle);
    EXPECT_EQ(about.lblVersion->text(), "版本 1.0.0.0");
    EXPECT_TRUE(about.lblCopyright->text().startsWith("Copyright (C) 2026"));
    EXPECT_FALSE(about.lblCompany->text().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AboutFormTest,
    ::testing::Values(
        AboutRow{"Doorlock", imDoorlock, "关于 RevireDaroda门锁接口", "RevireDaroda门锁接口"},
        AboutRow{"Police", imPolice, "关于 RevireDaroda公安接口", "RevireDaroda公安接口"},
        AboutRow{"MemberKeepsTheDesignCaption", imMember, "关于...", "RevireDaroda"}),
    RowName());

// Fixed size, because minimum equals maximum. The picture is on the left and the labels run top to
// bottom above a disabled, empty memo. OK sits bottom right, and clicking it accepts and hides the
// box.
TEST(AboutForm, Layout) {
    TAboutForm about(imPolice);
    EXPECT_EQ(about.size(), QSize(413, 262));
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    EXPECT_EQ(about.Image1->size(), QSize(132, 238));
    EXPECT_EQ(about.Image1->pixmap().size(), QSize(132, 238));
    EXPECT_LT(about.Image1->x(), about.lblAppTitle->x()) << "picture on the left";
    EXPECT_LT(about.lblAppTitle->y(), about.lblVersion->y());
    EXPECT_LT(about.lblVersion->y(), about.lblCopyright->y());
    EXPECT_LT(about.lblCopyright->y(), about.lblCompany->y());
    EXPECT_LT(about.lblCompany->y(), about.mmo->y());
    EXPECT_FALSE(about.mmo->isEnabled());
    EXPECT_TRUE(about.mmo->toPlainText().isEmpty());
    EXPECT_EQ(about.mmo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(about.btnOK->text(), "确定(&O)");
    EXPECT_GT(about.btnOK->x(), about.width() / 2) << "bottom right";
    EXPECT_GT(about.btnOK->y(), about.mmo->y());
    about.show();
    about.btnOK->click();
    EXPECT_EQ(about.result(), QDialog::Accepted);
    EXPECT_FALSE(about.isVisible());
}

// The About action opens TAboutForm for police mode, owned by the main window. The script clicks
// OK, so the modal call returns and no step is left pending.
TEST_F(MainFormTest, AboutActionShowsTheAboutBoxOfTheMode) {
    TMainForm& main = Form();
    ModalScript script;
    script.Then(formtest::ExpectDialog("TAboutForm", [&](QWidget* about) {
        EXPECT_EQ(about->windowTitle(), "关于 RevireDaroda公安接口");
        EXPECT_EQ(about->parentWidget(), &main);
        formtest::Child<QPushButton>(about, "btnOK")->click();
    }));
    main.AboutAction->trigger();
    EXPECT_EQ(script.Pending(), 0u);
}

} // namespace
