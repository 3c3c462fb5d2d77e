// The scanner port dialog.
#include "FormsTestSupport.h"

#include "settings/Option.h"
#include "settings/OptionForm.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

using formtest::ModalScript;

// After every successful OK, this is the only box the recorder should hold.
const TMessageBox kRestart{EMessageBoxKind::Information, "提示",
                           "请重新启动程序,以启用设置的参数！"};

// Each test gets its own temporary folder, a TOption loaded from it, and a recorder that collects
// message boxes so they can be compared instead of shown.
class OptionFormTest : public ::testing::Test {
protected:
    // An Option.ini whose PortName is `portName` (none: no file).
    void Load(std::optional<std::string> portName) {
        // With nullopt no file is written, so Load reads a missing file. PolicePortNo and
        // DelayMinutes are there so the tests can check that saving leaves them in place.
        if (portName)
            WriteFile(dir.File("Option.ini"),
                      "[SysOption]\r\nPolicePortNo=9000\r\n[DoorlockOption]\r\nPortName=" +
                          *portName + "\r\nDelayMinutes=5\r\n");
        // Assigning a new object replaces any option loaded before.
        option = std::make_unique<TOption>(dir.File("Option.ini"));
        option->Load();
    }

    // Opens the dialog and lets `act` drive it.
    void Run(const std::function<void(TOptionForm*)>& act) {
        // The step queued with Then receives the dialog widget once ShowScannerPortDialog opens it
        // modally. A Pending count of zero afterwards shows that the dialog really opened and the
        // step ran.
        ModalScript script;
        script.Then([&](QWidget* widget) {
            auto* dialog = qobject_cast<TOptionForm*>(widget);
            ASSERT_NE(dialog, nullptr);
            act(dialog);
            // Every act used here ends by closing the dialog. This check runs before
            // ShowScannerPortDialog gets control back.
            EXPECT_FALSE(dialog->isVisible()) << "the dialog has closed";
        });
        ShowScannerPortDialog(*option);
        EXPECT_EQ(script.Pending(), 0u);
    }

    TempDir dir;
    std::unique_ptr<TOption> option;
    formtest::ScopedRecordedBoxes boxes;
};

// The dialog is built directly and never shown, which is enough to read its title, geometry and
// items.
TEST_F(OptionFormTest, Layout) {
    Load(std::nullopt);
    TOptionForm dialog(*option);
    EXPECT_EQ(dialog.windowTitle(), "神盾ICR-100M扫描仪接口配置");
    EXPECT_EQ(dialog.size(), QSize(303, 163));
    // Equal minimum and maximum sizes mean the user cannot resize the dialog.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.parentWidget(), nullptr);
    EXPECT_EQ(dialog.Label2->text(), "端    口：");
    EXPECT_EQ(dialog.Label2->pos(), QPoint(36, 35));
    EXPECT_EQ(dialog.PortNameCmb->geometry(), QRect(96, 31, 153, 21));
    EXPECT_FALSE(dialog.PortNameCmb->isEditable()) << "no free typing";
    QStringList items;
    for (int i = 0; i < dialog.PortNameCmb->count(); ++i)
        items << dialog.PortNameCmb->itemText(i);
    // The item order fixes the indexes used below: 0 to 5 are COM1 to COM6 and 6 to 11 are USB1 to
    // USB6. So index 2 is COM3, 5 is COM6, 7 is USB2 and 9 is USB4.
    EXPECT_EQ(items, QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "USB1", "USB2",
                                  "USB3", "USB4", "USB5", "USB6"}));
    EXPECT_EQ(dialog.OKBtn->geometry(), QRect(58, 84, 73, 23));
    EXPECT_EQ(dialog.OKBtn->text(), "确定");
    EXPECT_TRUE(dialog.OKBtn->isDefault());
    EXPECT_EQ(dialog.CancelBtn->geometry(), QRect(154, 84, 73, 23));
    EXPECT_EQ(dialog.CancelBtn->text(), "取消");
    EXPECT_EQ(dialog.PortNameCmb->nextInFocusChain(), dialog.OKBtn);
    EXPECT_EQ(dialog.OKBtn->nextInFocusChain(), dialog.CancelBtn);
}

// An index of -1 with an empty shown text means the combo box has no current item. PrintTo makes a
// failure report name the row.
struct SelectionRow {
    const char* name;
    friend void PrintTo(const SelectionRow& row, std::ostream* os) { *os << row.name; }
    std::optional<std::string> stored; // none: no Option.ini
    int index;
    QString shown;
};

class OptionSelectionTest : public OptionFormTest,
                            public ::testing::WithParamInterface<SelectionRow> {};

TEST_P(OptionSelectionTest, SelectsTheStoredNameIgnoringCase) {
    const SelectionRow& row = GetParam();
    Load(row.stored);
    TOptionForm dialog(*option);
    EXPECT_EQ(dialog.PortNameCmb->currentIndex(), row.index);
    EXPECT_EQ(dialog.PortNameCmb->currentText(), row.shown);
}

// Worked cases: "uSb2" matches USB2 at index 7 whatever its letter case. "COM7" and "" match no
// item and leave -1. With no file, the default COM1 is selected at index 0.
INSTANTIATE_TEST_SUITE_P(Names, OptionSelectionTest,
                         ::testing::Values(SelectionRow{"NoFile", std::nullopt, 0, "COM1"},
                                           SelectionRow{"Com6", "COM6", 5, "COM6"},
                                           SelectionRow{"LowerCaseCom2", "com2", 1, "COM2"},
                                           SelectionRow{"MixedCaseUsb2", "uSb2", 7, "USB2"},
                                           SelectionRow{"OutsideTheList", "COM7", -1, ""},
                                           SelectionRow{"Empty", "", -1, ""}),
                         RowName());

// The test starts from the lower-case com2 and picks index 9 (USB4). The same TOption then reports
// the new name and port number without a reload.
TEST_F(OptionFormTest, OkStoresTheShownNameAndAsksForARestart) {
    Load("com2");
    Run([](TOptionForm* dialog) {
        dialog->PortNameCmb->setCurrentIndex(9); // USB4
        dialog->OKBtn->click();
    });
    EXPECT_EQ(option->PortName(), "USB4");
    EXPECT_EQ(option->PortNumber(), 1004) << "in effect at once";
    EXPECT_EQ(boxes.Boxes(), std::vector<TMessageBox>{kRestart});
    const std::string file = ReadFile(dir.File("Option.ini"));
    // The whole file is compared, so the test proves that only the PortName value changed. Every
    // other key, its order and the CRLF line endings stay as they were.
    EXPECT_EQ(file, "[SysOption]\r\nPolicePortNo=9000\r\n[DoorlockOption]\r\nPortName=USB4\r\n"
                    "DelayMinutes=5\r\n");
}

// OK without touching the list stores the list's spelling COM2, not the com2 that was loaded.
TEST_F(OptionFormTest, OkOnTheMatchedLowerCaseNameStoresTheListsSpelling) {
    Load("com2");
    Run([](TOptionForm* dialog) { dialog->OKBtn->click(); });
    EXPECT_EQ(option->PortName(), "COM2");
}

// COM7 matches no item, so nothing is selected and OK writes an empty name. A fresh load then
// keeps that empty value instead of falling back to the default.
TEST_F(OptionFormTest, NameOutsideTheListThenOkStoresAnEmptyName) {
    Load("COM7");
    Run([](TOptionForm* dialog) { dialog->OKBtn->click(); });
    EXPECT_EQ(option->PortName(), "");
    TOption reloaded(dir.File("Option.ini"));
    reloaded.Load();
    EXPECT_EQ(reloaded.PortName(), "") << "the key exists, so COM1 does not apply";
    EXPECT_EQ(boxes.Boxes(), std::vector<TMessageBox>{kRestart});
}

struct CancelRow {
    const char* name;
    friend void PrintTo(const CancelRow& row, std::ostream* os) { *os << row.name; }
    std::function<void(TOptionForm*)> cancel;
};

class OptionCancelTest : public OptionFormTest, public ::testing::WithParamInterface<CancelRow> {};

// Index 0 (COM1) is selected first, so a cancel path that wrongly stored the selection would show
// up as a change from USB2.
TEST_P(OptionCancelTest, ChangesNothing) {
    Load("USB2");
    const std::string before = ReadFile(dir.File("Option.ini"));
    Run([](TOptionForm* dialog) {
        dialog->PortNameCmb->setCurrentIndex(0);
        GetParam().cancel(dialog);
    });
    EXPECT_EQ(option->PortName(), "USB2");
    EXPECT_EQ(ReadFile(dir.File("Option.ini")), before);
    EXPECT_TRUE(boxes.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OptionCancelTest,
    ::testing::Values(CancelRow{"CancelButton", [](TOptionForm* d) { d->CancelBtn->click(); }},
                      CancelRow{"EscapeKey",
                                [](TOptionForm* d) { QTest::keyClick(d, Qt::Key_Escape); }},
                      CancelRow{"CloseBox", [](TOptionForm* d) { d->close(); }}),
    RowName());

// The folder does not exist, so the save fails. A single error box naming the path and the reason
// replaces the restart message, yet the dialog still closes.
TEST_F(OptionFormTest, UnwritableFileShowsTheErrorWithoutConfirmationAndCloses) {
    option = std::make_unique<TOption>(dir.File("no-such-folder/Option.ini"));
    option->Load();
    Run([](TOptionForm* dialog) {
        dialog->PortNameCmb->setCurrentIndex(2);
        dialog->OKBtn->click();
    });
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Kind, EMessageBoxKind::ToolkitError);
    EXPECT_EQ(boxes.Boxes()[0].Text,
              QString::fromStdString("无法写入文件 \"" + dir.File("no-such-folder/Option.ini") +
                                     "\": 文件或目录不存在"));
    // Index 2 is COM3. The selection has already been applied to the in-memory option even though
    // the write failed.
    EXPECT_EQ(option->PortName(), "COM3") << "in effect in memory";
}

} // namespace
