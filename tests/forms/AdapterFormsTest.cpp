// The settings dialog of a device adapter, and the test dialog calling a
// slow adapter and a crashing one, with the real adapter libraries.
#include "FormsTestSupport.h"

#include "device/AdapterOptionForm.h"
#include "doorlock/DoorlockTestForm.h"
#include "host/MainForm.h"
#include "log/LogFile.h"
#include "support/Adapters.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace testing_support;

using formtest::TestHost;

class AdapterOptionFormTest : public ::testing::Test {
protected:
    // Option.ini is written in GBK with a stored BaudRate and HotelCode but no PortName, so the
    // dialog must show both stored values and a declared default.
    AdapterOptionFormTest()
        : host(imDoorlock, Gbk("[DoorlockDevice]\r\nBaudRate=19200\r\nHotelCode=大堂\r\n")) {
        // The trace variable is set only while the simulated encoder loads. The trace's first line
        // is the ApplySettings call made at load, with the stored values.
        setenv("DOORLOCK_SIM_TRACE", Trace().c_str(), 1);
        encoder =
            LoadAdapter<TDoorlockAdapter>(SIM_DOORLOCK_PATH, host.dir.Path(), host.services->Log);
        unsetenv("DOORLOCK_SIM_TRACE");
    }

    std::string Trace() const { return host.dir.File("trace.txt"); }
    TAdapterDevice& Device() { return encoder->Device(); }
    std::unique_ptr<TAdapterOptionForm> NewDialog() {
        // The dialog gets the device, its declared settings and the values Option.ini holds for
        // them. It keeps no state between NewDialog calls.
        return std::make_unique<TAdapterOptionForm>(Device(), Device().Settings(),
                                                    Device().StoredValues());
    }

    TestHost host;
    std::shared_ptr<TDoorlockAdapter> encoder;
    formtest::ScopedRecordedBoxes boxes;
};

// The label of the row that holds `editor`.
QString LabelOf(QWidget* editor) {
    // The label comes from the first QFormLayout under the editor's parent. It is empty when that
    // row's label is not a QLabel.
    auto* rows = editor->parentWidget()->findChild<QFormLayout*>();
    auto* label = qobject_cast<QLabel*>(rows->labelForField(editor));
    return label ? label->text() : QString();
}

TEST_F(AdapterOptionFormTest, ShowsEveryDeclaredSettingWithItsStoredValue) {
    auto dialog = NewDialog();
    EXPECT_EQ(dialog->windowTitle(), "门锁设备设置");

    auto* port = qobject_cast<QComboBox*>(dialog->Editor("PortName"));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(LabelOf(port), "端口:");
    QStringList choices;
    for (int i = 0; i < port->count(); ++i)
        choices << port->itemText(i);
    EXPECT_EQ(choices, (QStringList{"COM1", "COM2", "COM3", "COM4"}));
    // The port choices are compared in full and in order, so the dialog lists exactly the declared
    // ones.
    EXPECT_EQ(port->currentText(), "COM1") << "nothing stored: the declared default";

    auto* baud = qobject_cast<QSpinBox*>(dialog->Editor("BaudRate"));
    ASSERT_NE(baud, nullptr);
    EXPECT_EQ(LabelOf(baud), "波特率:");
    EXPECT_EQ(baud->minimum(), 1200);
    EXPECT_EQ(baud->maximum(), 115200);
    EXPECT_EQ(baud->value(), 19200);

    auto* hotel = qobject_cast<QLineEdit*>(dialog->Editor("HotelCode"));
    ASSERT_NE(hotel, nullptr);
    EXPECT_EQ(LabelOf(hotel), "酒店编号:");
    EXPECT_EQ(hotel->text(), "大堂");
}

TEST_F(AdapterOptionFormTest, OkStoresTheValuesUnderTheDevicesSectionAndHandsThemOver) {
    auto dialog = NewDialog();
    qobject_cast<QComboBox*>(dialog->Editor("PortName"))->setCurrentText("COM3");
    qobject_cast<QSpinBox*>(dialog->Editor("BaudRate"))->setValue(38400);
    qobject_cast<QLineEdit*>(dialog->Editor("HotelCode"))->setText("A8");
    dialog->OKBtn->click();

    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.Boxes().empty());
    const std::string ini = ReadFile(host.IniPath());
    // The section's keys are written as BaudRate, HotelCode, PortName. PortName is now stored,
    // though only its default was shown before.
    EXPECT_NE(ini.find("[DoorlockDevice]\r\nBaudRate=38400\r\nHotelCode=A8\r\nPortName=COM3\r\n"),
              std::string::npos)
        << ini;
    // Two calls: the one made at load, then the one from OK with the new values. So OK both stores
    // the values and hands them to the device.
    EXPECT_EQ("ApplySettings PortName=COM1|BaudRate=19200|HotelCode=大堂 -> 1\n"
              "ApplySettings PortName=COM3|BaudRate=38400|HotelCode=A8 -> 1\n",
              ReadFile(Trace()));
}

TEST_F(AdapterOptionFormTest, AValueThatIsNoLineShowsWhyAndKeepsTheDialogOpen) {
    const std::string before = ReadFile(host.IniPath());
    auto dialog = NewDialog();
    dialog->show();
    // A line break followed by a section header in a one-line value: storing it could start a new
    // section in Option.ini.
    qobject_cast<QLineEdit*>(dialog->Editor("HotelCode"))->setText("A8\n[SysOption]");
    dialog->OKBtn->click();

    EXPECT_TRUE(dialog->isVisible());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, "设备不接受设置: 设置值无效: 酒店编号");
    // The refusal leaves Option.ini byte for byte as it was.
    EXPECT_EQ(before, ReadFile(host.IniPath()));
}

struct UnstorableEntryRow {
    const char* name;
    const char* setting;
    QString typed;
    QString message;
};

class AdapterOptionFormEntryTest : public AdapterOptionFormTest,
                                   public ::testing::WithParamInterface<UnstorableEntryRow> {};

TEST_P(AdapterOptionFormEntryTest, IsRefusedWithAMessageAndKeepsTheDialogOpen) {
    const UnstorableEntryRow& row = GetParam();
    const std::string before = ReadFile(host.IniPath());
    auto dialog = NewDialog();
    dialog->show();
    QWidget* editor = dialog->Editor(row.setting);
    // A spin box is filled by selecting all and typing keys, so out-of-range text such as "100"
    // reaches validation as the operator would enter it. A line edit is set directly.
    if (auto* box = qobject_cast<QSpinBox*>(editor)) {
        box->selectAll();
        QTest::keyClicks(box, row.typed); // as the operator types it
    } else {
        qobject_cast<QLineEdit*>(editor)->setText(row.typed);
    }
    dialog->OKBtn->click();

    EXPECT_TRUE(dialog->isVisible());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Kind, EMessageBoxKind::Error);
    EXPECT_EQ(boxes.Boxes()[0].Text, row.message);
    EXPECT_EQ(before, ReadFile(host.IniPath()));
    // Only the load-time call is in the trace, so a refused entry reaches neither the file nor the
    // device.
    EXPECT_EQ("ApplySettings PortName=COM1|BaudRate=19200|HotelCode=大堂 -> 1\n", ReadFile(Trace()))
        << "nothing handed over";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AdapterOptionFormEntryTest,
    ::testing::Values(UnstorableEntryRow{"IntegerBelowItsRange", "BaudRate", "100",
                                         "波特率: 请输入 1200 到 115200 之间的整数"},
                      UnstorableEntryRow{"CharacterOutsideGbk", "HotelCode", "A😀",
                                         "酒店编号: 含有无法保存的字符 \"😀\""}),
    RowName());

TEST_F(AdapterOptionFormTest, CancelStoresNothing) {
    const std::string before = ReadFile(host.IniPath());
    auto dialog = NewDialog();
    // A changed value followed by Cancel must still leave Option.ini unchanged.
    qobject_cast<QSpinBox*>(dialog->Editor("BaudRate"))->setValue(1200);
    dialog->CancelBtn->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(before, ReadFile(host.IniPath()));
}

// ------------------------------------------------------------ slow adapter

TEST(SlowAdapterTest, TheTestDialogCallsItOffTheWindowsThreadAndTheWindowStaysLive) {
    TestHost host(imDoorlock);
    const std::string gate = host.dir.File("gate");
    // The gate variable is set before the slow library loads. The read blocks until the gate file
    // exists.
    setenv("BROKEN_ADAPTER_GATE", gate.c_str(), 1);
    host.services->Doorlock = LoadAdapter<TDoorlockAdapter>(BROKEN_ADAPTERS_DIR "libbroken-slow.so",
                                                            host.dir.Path(), host.services->Log);
    TDoorlockTestForm dialog(formtest::DoorlockTestContext(*host.services));

    // The window's own timer opens the gate: it fires only while the
    // window's event loop runs during the read. A watchdog opens it late
    // so that a failure cannot hang the run.
    std::atomic<bool> openedByTheWindow = false;
    bool dialogDisabled = false;
    // A 50 ms timer of this thread can fire only if the event loop runs while click() is still
    // reading. It also records whether the dialog was disabled at that moment.
    QTimer::singleShot(50, [&] {
        dialogDisabled = !dialog.isEnabled();
        openedByTheWindow = true;
        WriteFile(gate, "");
    });
    std::thread watchdog([&] {
        // The watchdog gives up after 600 × 100 ms = 60 s and opens the gate itself. A blocked
        // event loop then fails the test instead of hanging it.
        for (int i = 0; i < 600 && !openedByTheWindow; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!openedByTheWindow)
            WriteFile(gate, "");
    });
    // click() returns only after the read, since the card number is checked right after it.
    dialog.ReadCardBtn->click();
    watchdog.join();
    unsetenv("BROKEN_ADAPTER_GATE");

    EXPECT_TRUE(openedByTheWindow);
    EXPECT_TRUE(dialogDisabled) << "no second press while the device works";
    EXPECT_TRUE(dialog.isEnabled());
    EXPECT_EQ(dialog.CardNoTxt->text(), "4200002");
}

// ------------------------------------------------------------ crashing adapter

TEST(CrashingAdapterTest, ACrashInTheTestDialogShowsOnTheWindowAndTheNextCallWorks) {
    LetDeviceProcessesCrashPlainly();
    TestHost host(imDoorlock);
    formtest::ScopedRecordedBoxes boxes;
    // It crashes on room 666.
    host.services->Doorlock = LoadAdapter<TDoorlockAdapter>(
        BROKEN_ADAPTERS_DIR "libbroken-crash-on-room.so", host.dir.Path(), host.services->Log);
    TMainForm main(host.services);
    // The panel must show the operation, IssueCard, and signal 11. The log line checked at the end
    // uses its own wording for the same crash.
    const QString crashed = QStringLiteral("门锁编码器进程异常结束: IssueCard, 信号 11");

    QString afterTheCrash, afterTheRead;
    bool enabledAfterTheCrash = false, warnedAfterTheCrash = false;
    formtest::ModalScript script;
    // The script runs inside the test dialog that TestAction opens modally. Values are only
    // captured there and checked after the dialog closes.
    script.Then(formtest::ExpectDialog("TDoorlockTestForm", [&](QWidget* widget) {
        auto* dialog = qobject_cast<TDoorlockTestForm*>(widget);
        dialog->RoomNoTxt->setText("666");
        dialog->WriteCardBtn->click();
        enabledAfterTheCrash = dialog->isEnabled();
        // The dialog must be enabled again right after the crashed write, and the panel text must
        // change to the crash message.
        afterTheCrash = formtest::WaitForDevicePanel(main, crashed);
        warnedAfterTheCrash = !main.DevicePanel->styleSheet().isEmpty();
        // A fresh device process makes the next call.
        dialog->ReadCardBtn->click();
        EXPECT_EQ(dialog->CardNoTxt->text(), "4200002");
        afterTheRead = formtest::WaitForDevicePanel(main, QStringLiteral("门锁编码器已连接"));
    }));
    main.TestAction->trigger();

    // Zero pending steps means the expected dialog did open. Zero unexpected ones means no message
    // box or other dialog appeared.
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(script.Unexpected(), 0) << "no box, no other dialog";
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_TRUE(enabledAfterTheCrash);
    EXPECT_EQ(afterTheCrash, crashed);
    EXPECT_TRUE(warnedAfterTheCrash) << "in the warning colour";
    EXPECT_EQ(afterTheRead, QStringLiteral("门锁编码器已连接"));
    // The crash is also written to the program's log, as its own CRLF-ended line.
    EXPECT_NE(
        std::string::npos,
        LogWithoutStamps(host.dir.Path()).find("门锁设备进程异常结束: IssueCard, 信号 11\r\n"));
}

} // namespace
