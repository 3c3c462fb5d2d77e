// The main window's recent requests and its status-bar panels: requests
// sent over real sockets, devices checked through the simulated scanner
// library.
#include "FormsTestSupport.h"

#include "host/MainForm.h"
#include "host/RecentRequestsModel.h"
#include "host/RequestListener.h"
#include "police/CorvanePolice.h"
#include "settings/Option.h"
#include "settings/SysOption.h"
#include "support/PmsClient.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

// A row of the list in failure messages.
inline void PrintTo(const QStringList& cells, std::ostream* os) {
    *os << cells.join(QStringLiteral(" | ")).toStdString();
}

namespace {

using namespace testing_support;
using formtest::EnterPassword;
using formtest::ModalScript;
using formtest::TestHost;
using formtest::WaitForDevicePanel;

// The default password; the option test types it into the prompt, and the test ini sets no other.
const QString kDefault = QString::fromStdString(std::string(TSysOption::DefaultPassword()));
// The reply expected when the police device reports no card; answers are compared with it byte for
// byte.
const std::string kNoCard = Wire("<PoliceResponse></PoliceResponse>");

// Every cell of the list, row by row, as the operator reads it.
std::vector<QStringList> Cells(TRecentRequestsModel& model) {
    // Reads through data() with the display role, so the check covers what the view shows, not the
    // stored records.
    std::vector<QStringList> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells << model.data(model.index(row, column)).toString();
        rows.push_back(cells);
    }
    return rows;
}

class MainFormRequestsTest : public ::testing::Test {
protected:
    // The fake police is installed here, but the window is built lazily, so a test can still
    // replace host.services->Police before its first call to Form().
    explicit MainFormRequestsTest(EInterfaceMode mode = imPolice) : host(mode) {
        host.services->Police = police;
    }
    TMainForm& Form() {
        if (!form)
            form = std::make_unique<TMainForm>(host.services);
        return *form;
    }
    std::string Send(const std::string& bytes) {
        // The ini sets port 0, so the real port is only known from the window's listener once it
        // exists.
        return SendToHost(Form().Listener().BoundPort(), bytes);
    }
    // The cells of the list once the window has taken the reports in.
    std::vector<QStringList> ListedCells() {
        // The list takes in new reports only on refresh, so the tests call it rather than wait for
        // the window's timer.
        Form().RefreshRequests();
        return Cells(form->RequestsModel());
    }

    // Members are destroyed in reverse order: the form goes first, before the police fake, the box
    // recorder and the host's directory.
    TestHost host;
    formtest::ScopedRecordedBoxes boxes;
    std::shared_ptr<FakePolice> police = std::make_shared<FakePolice>();
    std::unique_ptr<TMainForm> form;
};

TEST_F(MainFormRequestsTest, TheListSitsBelowInfoMemoAndThePanelsInTheStatusBar) {
    TMainForm& main = Form();
    EXPECT_EQ(main.centralWidget(), main.Splitter);
    EXPECT_EQ(main.Splitter->orientation(), Qt::Vertical);
    ASSERT_EQ(main.Splitter->count(), 2);
    EXPECT_EQ(main.Splitter->widget(0), main.InfoMemo);
    EXPECT_EQ(main.Splitter->widget(1), main.RequestList);
    EXPECT_EQ(main.InfoMemo->Lines(), QStringList{"公安接口监听服务器已经启动..."});
    QStringList headers;
    for (int column = 0; column < TRecentRequestsModel::colCount; ++column)
        headers << main.RequestsModel().headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"时间", "PMS 地址", "请求", "结果", "耗时(ms)"}));
    EXPECT_EQ(main.ListenerPanel->parent(), main.StatusBar);
    // The port is read back because port 0 lets the system choose it.
    EXPECT_EQ(main.ListenerPanel->text(),
              QStringLiteral("端口 %1: 正在监听, 连接 0").arg(main.Listener().BoundPort()));
    EXPECT_EQ(main.CountsPanel->text(), "今日: 应答 0 (错误 0), 无应答 0");
    EXPECT_EQ(main.DevicePanel->text(), "扫描仪已连接");
    EXPECT_TRUE(main.StatusBar->currentMessage().isEmpty());
}

TEST_F(MainFormRequestsTest, RequestsAreListedNewestFirstAndCounted) {
    // Three requests with three outcomes: answered with no card, one byte over kMaxRequestBytes,
    // and a police error; the last two get an empty reply.
    ASSERT_EQ(kNoCard, Send(Wire("first")));
    ASSERT_EQ("", Send(std::string(TRequestListener::kMaxRequestBytes + 1, 'a') + '\0'));
    police->error = "gender code is no number";
    ASSERT_EQ("", Send(Wire("third")));

    const std::vector<QStringList> cells = ListedCells();
    ASSERT_EQ(cells.size(), 3u);
    // The duration is the one column that varies from run to run.
    std::vector<QStringList> fixed;
    // row is a copy, so takeLast drops the duration without changing cells.
    for (QStringList row : cells) {
        bool number = false;
        row.takeLast().toInt(&number);
        EXPECT_TRUE(number);
        fixed.push_back(row);
    }
    // Newest first: the third request heads the list and the first comes last; all three share the
    // fixed clock's time, giving one answered and two unanswered.
    EXPECT_EQ(fixed,
              (std::vector<QStringList>{{"10:30:15", "127.0.0.1", "读身份证", "无应答: 设备故障"},
                                        {"10:30:15", "127.0.0.1", "未知请求", "无应答: 请求过长"},
                                        {"10:30:15", "127.0.0.1", "读身份证", "已应答: 无卡"}}));
    EXPECT_EQ(form->CountsPanel->text(), "今日: 应答 1 (错误 0), 无应答 2");
}

TEST_F(MainFormRequestsTest, NoGuestDataReachesTheList) {
    // The fake hands back this guest on the next read, with the name and address passed through
    // Gbk.
    TGuest guest;
    guest.Name = Gbk("张三");
    guest.GenderID = "0";
    guest.Address = Gbk("北京市东城区");
    guest.IdCardNo = "11010119800101001X";
    guest.Birthday = "19800101";
    police->guest = guest;
    const std::string answer = Send(Wire("<PoliceRequest/>"));
    // The reply must carry the ID number; otherwise the absence checks below would prove nothing.
    ASSERT_NE(answer.find("11010119800101001X"), std::string::npos) << "the PMS gets the guest";

    const std::vector<QStringList> cells = ListedCells();
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0][TRecentRequestsModel::colOutcome], "已应答");
    // Each cell is searched for every piece of guest data, including a partial address.
    for (const QString& cell : cells[0])
        for (const char* data : {"张三", "11010119800101001X", "北京", "19800101"})
            EXPECT_FALSE(cell.contains(QString::fromUtf8(data))) << cell.toStdString();
}

TEST_F(MainFormRequestsTest, ABurstLeavesTheLast500AndTheWindowServing) {
    // 4 × 150 = 600 requests, more than the 500 rows the list keeps, so the oldest 100 must drop
    // out.
    constexpr int kClients = 4, kEach = 150;
    TMainForm& main = Form();
    main.show();
    const int port = main.Listener().BoundPort();
    std::vector<std::future<int>> clients;
    for (int c = 0; c < kClients; ++c)
        clients.push_back(std::async(std::launch::async, [port] {
            int answered = 0;
            for (int i = 0; i < kEach; ++i)
                answered += SendToHost(port, Wire("x")) == kNoCard;
            return answered;
        }));
    // The window keeps running its loop (and its refresh timer) meanwhile.
    int answered = 0;
    for (auto& client : clients) {
        // wait_for(0) only polls, so the main thread keeps running the window's events while the
        // clients send.
        while (client.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        answered += client.get();
    }
    EXPECT_EQ(answered, kClients * kEach);
    const std::vector<QStringList> cells = ListedCells();
    // All 600 count in the panel while the list holds 500.
    EXPECT_EQ(cells.size(), 500u);
    EXPECT_EQ(form->CountsPanel->text(),
              QStringLiteral("今日: 应答 %1 (错误 0), 无应答 0").arg(answered));
    EXPECT_TRUE(main.isVisible());
}

TEST_F(MainFormRequestsTest, ArrivingRowsKeepTheSelectedRowAndTheReadersPlace) {
    TMainForm& main = Form();
    main.show();
    QApplication::processEvents();
    // Each batch is followed by a refresh and event processing, so the view has laid out the new
    // rows before the checks.
    auto send = [this](int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(kNoCard, Send(Wire("x")));
        form->RefreshRequests();
        QApplication::processEvents();
    };
    auto selectedRows = [&main] {
        std::vector<int> rows;
        for (const QModelIndex& index : main.RequestList->selectionModel()->selectedRows())
            rows.push_back(index.row());
        return rows;
    };
    send(60);
    main.RequestList->selectRow(30);
    main.RequestList->scrollTo(main.RequestsModel().index(20, 0), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    // Confirms the view really scrolled to row 20 before new rows arrive.
    ASSERT_EQ(main.RequestList->rowAt(0), 20);

    send(5); // the rows read and the one selected move down by five
    // 30 + 5 = 35 for the selection, and 20 + 5 = 25 for the top visible row.
    EXPECT_EQ(selectedRows(), std::vector<int>{35});
    EXPECT_EQ(main.RequestList->currentIndex().row(), 35);
    EXPECT_EQ(main.RequestList->rowAt(0), 25) << "the same rows stay in view";

    main.RequestList->scrollToTop();
    QApplication::processEvents();
    send(3); // a reader at the top keeps seeing the newest
    EXPECT_EQ(main.RequestList->rowAt(0), 0);
    // 35 + 3 = 38: the selection still follows its row while the view stays at the top.
    EXPECT_EQ(selectedRows(), std::vector<int>{38});
}

TEST(MainFormCounts, AnErrorAnswerCountsAmongTheAnswersAndAsAnError) {
    // Door-lock mode with a failing encoder, so the host replies with result 500.
    TestHost doorlock(imDoorlock);
    formtest::ScopedRecordedBoxes boxes;
    auto encoder = std::make_shared<FakeDoorlock>();
    encoder->succeed = false; // the PMS gets 500
    doorlock.services->Doorlock = encoder;
    TMainForm main(doorlock.services);
    const std::string answer =
        SendToHost(main.Listener().BoundPort(), Wire(R"(<DoorRequest type="ReadCard"/>)"));
    ASSERT_NE(answer.find("<ResultCode>500</ResultCode>"), std::string::npos) << answer;
    main.RefreshRequests();
    // The 500 reply counts as answered and as an error, not as unanswered.
    EXPECT_EQ(main.CountsPanel->text(), "今日: 应答 1 (错误 1), 无应答 0");
    // The error row's outcome cell is drawn in dark red through ForegroundRole.
    EXPECT_EQ(main.RequestsModel()
                  .data(main.RequestsModel().index(0, TRecentRequestsModel::colOutcome),
                        Qt::ForegroundRole)
                  .value<QBrush>()
                  .color(),
              QColor(0xC0, 0x00, 0x00));
}

TEST_F(MainFormRequestsTest, TheThreeStatusPanelsAreFramedApart) {
    TMainForm& main = Form();
    for (QLabel* panel : {main.ListenerPanel, main.CountsPanel, main.DevicePanel}) {
        EXPECT_NE(panel->frameShape(), QFrame::NoFrame) << panel->objectName().toStdString();
        EXPECT_GT(panel->frameWidth(), 0) << panel->objectName().toStdString();
    }
}

// The device panel with the police device on the simulated scanner library.
struct DeviceRow {
    const char* name;
    // False points the library at a file name in the temporary directory that does not exist.
    bool libraryThere;
    const char* ports; // the ports the simulated scanner opens; nullptr: COM1 and USB1
    // The port set in the options before the window starts.
    std::string portName;
    // The text the device panel must show.
    QString panel;
};

class MainFormDevicePanelTest : public MainFormRequestsTest,
                                public ::testing::WithParamInterface<DeviceRow> {};

TEST_P(MainFormDevicePanelTest, TellsAtStartUpWhetherTheScannerIsReady) {
    const DeviceRow& row = GetParam();
    ScopedWorkingDir cwd(host.dir.Path());
    // Empty means the simulator opens no port, which is the unplugged case; unset means the
    // default COM1 and USB1.
    if (row.ports)
        setenv("TERMB_SIM_PORTS", row.ports, 1);
    else
        unsetenv("TERMB_SIM_PORTS");
    host.services->Option->SetPortName(row.portName);
    host.services->Police = std::make_shared<TCorvanePolice>(
        host.services->Option, host.services->Log,
        row.libraryThere ? std::string(TERMB_LIBRARY_PATH) : host.dir.File("libtermb.so"));
    EXPECT_EQ(Form().DevicePanel->text(), row.panel);
    // Device state is reported only in the panel, never in a message box.
    EXPECT_TRUE(boxes.Boxes().empty());
    // Cleared so that later tests start without the variable.
    unsetenv("TERMB_SIM_PORTS");
}

// OtherPort fails because COM3 is not among the simulator's default ports.
INSTANTIATE_TEST_SUITE_P(
    Scanner, MainFormDevicePanelTest,
    ::testing::Values(DeviceRow{"Ready", true, nullptr, "COM1", "扫描仪就绪: COM1"},
                      DeviceRow{"ReadyOnUsb", true, nullptr, "USB1", "扫描仪就绪: USB1"},
                      DeviceRow{"ScannerUnplugged", true, "", "COM1", "扫描仪端口无法打开: COM1"},
                      DeviceRow{"OtherPort", true, nullptr, "COM3", "扫描仪端口无法打开: COM3"},
                      DeviceRow{"LibraryMissing", false, nullptr, "COM1",
                                "扫描仪库未找到: libtermb.so"}),
    RowName());

TEST_F(MainFormRequestsTest, TheScannerIsCheckedAgainAfterTheOptions) {
    ScopedWorkingDir cwd(host.dir.Path());
    unsetenv("TERMB_SIM_PORTS");
    // The callback stands in for the port dialog and moves the port to COM3.
    host.services->Police = std::make_shared<TCorvanePolice>(
        host.services->Option, host.services->Log, TERMB_LIBRARY_PATH,
        [option = host.services->Option] { option->SetPortName("COM3"); }); // the port dialog
    TMainForm& main = Form();
    EXPECT_EQ(main.DevicePanel->text(), "扫描仪就绪: COM1");
    ModalScript script;
    script.Then(EnterPassword(kDefault));
    main.OptionAction->trigger();
    // No step is left, so the password prompt opened and was answered; the panel must then show
    // COM3 failing, which proves the scanner was checked again after the options.
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(main.DevicePanel->text(), "扫描仪端口无法打开: COM3");
}

TEST_F(MainFormRequestsTest, ThePanelFollowsEachCardReadOfThePmsWithoutOptions) {
    ScopedWorkingDir cwd(host.dir.Path());
    unsetenv("TERMB_SIM_PORTS");
    host.services->Police = std::make_shared<TCorvanePolice>(
        host.services->Option, host.services->Log, host.dir.File("libtermb.so"));
    TMainForm& main = Form();
    EXPECT_EQ(main.DevicePanel->text(), "扫描仪库未找到: libtermb.so");

    // The library is installed while the program runs; the next read finds it.
    std::filesystem::copy_file(TERMB_LIBRARY_PATH, host.dir.File("libtermb.so"));
    ASSERT_EQ(kNoCard, Send(Wire("<PoliceRequest/>")));
    // The read happens on the listener side, and the panel follows through the window's timer, so
    // the test waits rather than reading at once.
    EXPECT_EQ(WaitForDevicePanel(main, "扫描仪就绪: COM1"), "扫描仪就绪: COM1");
    // A ready panel has no style sheet, while a failing one gets one, as checked below.
    EXPECT_EQ(main.DevicePanel->styleSheet(), "");

    // The scanner is moved to a port that does not open.
    host.services->Option->SetPortName("COM3");
    ASSERT_EQ(kNoCard, Send(Wire("<PoliceRequest/>")));
    EXPECT_EQ(WaitForDevicePanel(main, "扫描仪端口无法打开: COM3"), "扫描仪端口无法打开: COM3");
    EXPECT_NE(main.DevicePanel->styleSheet(), "");
    EXPECT_TRUE(boxes.Boxes().empty());
}

struct PresenceRow {
    const char* name;
    EInterfaceMode mode;
    bool present;
    QString panel;
};

class MainFormPresenceTest : public ::testing::TestWithParam<PresenceRow> {};

TEST_P(MainFormPresenceTest, TellsWhetherTheDeviceIsThere) {
    const PresenceRow& row = GetParam();
    TestHost host(row.mode);
    formtest::ScopedRecordedBoxes boxes;
    // Devices are set only when present; otherwise the services hold none, which the panel reports
    // as not connected.
    if (row.present) {
        host.services->Doorlock = std::make_shared<FakeDoorlock>();
        host.services->Member = std::make_shared<FakeMember>();
    }
    TMainForm main(host.services);
    EXPECT_EQ(main.DevicePanel->text(), row.panel);
}

// Each mode reports its own device; police mode is covered by the scanner cases above.
INSTANTIATE_TEST_SUITE_P(
    Modes, MainFormPresenceTest,
    ::testing::Values(PresenceRow{"Encoder", imDoorlock, true, "门锁编码器已连接"},
                      PresenceRow{"NoEncoder", imDoorlock, false, "门锁编码器未连接"},
                      PresenceRow{"MemberDevice", imMember, true, "会员卡设备已连接"},
                      PresenceRow{"NoMemberDevice", imMember, false, "会员卡设备未连接"}),
    RowName());

} // namespace
