// The administrator password prompt and the password change dialog.
#include "FormsTestSupport.h"

#include "settings/ChangePasswordForm.h"
#include "settings/CheckPasswordForm.h"
#include "settings/SysOption.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

using formtest::Child;
using formtest::ModalScript;

// The default password's bytes are decoded using their size, with no terminator, into the text
// typed into the edit boxes.
const QString kDefault =
    QString::fromUtf8(TSysOption::DefaultPassword().data(),
                      static_cast<qsizetype>(TSysOption::DefaultPassword().size()));
const TMessageBox kWrongPassword{EMessageBoxKind::Error, "提示", "密码错误 ！"};
const TMessageBox kMismatch{EMessageBoxKind::Error, "提示", "您两次输入的密码不一致，请重新输入！"};
const TMessageBox kChanged{EMessageBoxKind::Information, "提示", "管理员密码更改成功！"};

// The Option.ini here is never written beforehand. A fresh fixture therefore starts with the
// default password, and tests can check whether the file comes into being.
class PasswordFormsTest : public ::testing::Test {
protected:
    // dir is declared before sysOption, so it is already constructed when dir.File is used here.
    // Reordering those members would break this.
    PasswordFormsTest() : sysOption(dir.File("Option.ini")) { sysOption.Load(); }

    // Runs the prompt with the given entry and tells whether it passed.
    bool Prompt(const QString& entry) {
        ModalScript script;
        script.Then(formtest::EnterPassword(entry));
        const bool passed = CheckAdminPassword(nullptr, sysOption);
        // A Pending count of zero proves the prompt actually opened, rather than returning without
        // asking.
        EXPECT_EQ(script.Pending(), 0u);
        return passed;
    }

    // Runs the change dialog with two entries; leaves it open for `check`.
    void Change(const QString& password, const QString& confirmation,
                std::function<void(TChangePasswordForm*)> check = {}) {
        // The step fills both boxes, clicks OK and then runs check while the dialog is still
        // inside its modal loop.
        ModalScript script;
        script.Then([&](QWidget* widget) {
            auto* dialog = qobject_cast<TChangePasswordForm*>(widget);
            ASSERT_NE(dialog, nullptr);
            dialog->edtPswd->setText(password);
            dialog->edtConfirmPswd->setText(confirmation);
            dialog->btnOK->click();
            if (check)
                check(dialog);
            // A mismatch or a failed save leaves the dialog open. Rejecting it here lets
            // ChangeAdminPassword return instead of waiting forever.
            if (dialog->isVisible())
                dialog->reject();
        });
        ChangeAdminPassword(nullptr, sysOption);
        EXPECT_EQ(script.Pending(), 0u);
    }

    TempDir dir;
    TSysOption sysOption;
    formtest::ScopedRecordedBoxes boxes;
};

// ------------------------------------------------------------ the prompt

TEST_F(PasswordFormsTest, PromptLayout) {
    // The prompt is only constructed for the geometry checks. It is shown further down, where
    // focus is tested.
    TCheckPasswordForm prompt(sysOption);
    EXPECT_EQ(prompt.windowTitle(), "请输入管理员密码");
    EXPECT_EQ(prompt.size(), QSize(306, 140));
    EXPECT_EQ(prompt.minimumSize(), prompt.maximumSize()) << "fixed size";
    EXPECT_FALSE(prompt.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(prompt.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(prompt.font().pixelSize(), 12);
    EXPECT_EQ(prompt.Image1->geometry(), QRect(28, 28, 32, 32));
    EXPECT_FALSE(prompt.Image1->pixmap().isNull());
    EXPECT_EQ(prompt.Label1->text(), "密码：");
    EXPECT_EQ(prompt.Label1->pos(), QPoint(88, 40));
    EXPECT_EQ(prompt.edtPswd->geometry(), QRect(128, 36, 153, 20));
    EXPECT_EQ(prompt.edtPswd->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(prompt.edtPswd->text().isEmpty());
    EXPECT_EQ(prompt.btnOK->geometry(), QRect(120, 96, 73, 23));
    EXPECT_EQ(prompt.btnOK->text(), "确定");
    EXPECT_TRUE(prompt.btnOK->isDefault());
    EXPECT_EQ(prompt.btnCancel->geometry(), QRect(208, 96, 73, 23));
    EXPECT_EQ(prompt.btnCancel->text(), "取消");

    prompt.show();
    // The focus widget is only meaningful once the window is shown and active. The edit box must
    // then hold the initial focus.
    QApplication::setActiveWindow(&prompt);
    EXPECT_EQ(prompt.focusWidget(), prompt.edtPswd);
    EXPECT_EQ(prompt.edtPswd->nextInFocusChain(), prompt.btnOK);
    EXPECT_EQ(prompt.btnOK->nextInFocusChain(), prompt.btnCancel);
}

struct PromptRow {
    const char* name;
    friend void PrintTo(const PromptRow& row, std::ostream* os) { *os << row.name; }
    QString entry;
    bool passes;
};

class PromptEntryTest : public PasswordFormsTest,
                        public ::testing::WithParamInterface<PromptRow> {};

TEST_P(PromptEntryTest, Entry) {
    const PromptRow& row = GetParam();
    EXPECT_EQ(Prompt(row.entry), row.passes);
    if (row.passes)
        EXPECT_TRUE(boxes.Boxes().empty());
    else
        EXPECT_EQ(boxes.Boxes(), std::vector<TMessageBox>{kWrongPassword});
}

// Blanks and tabs around the entry are trimmed, so "BlanksAround" passes. Case matters, so the
// upper-case form fails. A blank inside the password is not removed, so "InnerBlank" fails. Empty
// fails against the default password.
INSTANTIATE_TEST_SUITE_P(
    Entries, PromptEntryTest,
    ::testing::Values(PromptRow{"Exact", kDefault, true},
                      PromptRow{"BlanksAround", "  " + kDefault + " \t", true},
                      PromptRow{"OtherLetterCase", kDefault.toUpper(), false},
                      PromptRow{"Empty", "", false},
                      PromptRow{"InnerBlank", kDefault.left(2) + " " + kDefault.mid(2), false}),
    RowName());

// One modal session holds a wrong entry and then the right one. Only the first click may add a
// box, hence exactly one at the end.
TEST_F(PasswordFormsTest, WrongEntryKeepsThePromptOpenUntilTheRightOne) {
    ModalScript script;
    script.Then([&](QWidget* widget) {
        auto* prompt = qobject_cast<TCheckPasswordForm*>(widget);
        ASSERT_NE(prompt, nullptr);
        prompt->edtPswd->setText("wrong");
        prompt->btnOK->click();
        EXPECT_TRUE(prompt->isVisible());
        // After a wrong entry the text is kept and focus returns to the edit box, so the user can
        // correct it in place.
        EXPECT_EQ(prompt->edtPswd->text(), "wrong") << "the typed text stays";
        EXPECT_EQ(prompt->focusWidget(), prompt->edtPswd);
        EXPECT_EQ(boxes.Boxes(), std::vector<TMessageBox>{kWrongPassword});
        prompt->edtPswd->setText(kDefault);
        prompt->btnOK->click();
    });
    EXPECT_TRUE(CheckAdminPassword(nullptr, sysOption));
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

// This CancelRow lives in this file's own anonymous namespace, so it does not clash with the one
// in the scanner port test.
struct CancelRow {
    const char* name;
    friend void PrintTo(const CancelRow& row, std::ostream* os) { *os << row.name; }
    std::function<void(TCheckPasswordForm*)> cancel;
};

class PromptCancelTest : public PasswordFormsTest,
                         public ::testing::WithParamInterface<CancelRow> {};

// Each row has the right password typed and then cancels. The result must still be false with no
// box, so cancelling ignores whatever was entered.
TEST_P(PromptCancelTest, EndsWithCancelAndNoMessage) {
    ModalScript script;
    script.Then([&](QWidget* widget) {
        auto* prompt = qobject_cast<TCheckPasswordForm*>(widget);
        prompt->edtPswd->setText(kDefault); // even with the right text typed
        GetParam().cancel(prompt);
    });
    EXPECT_FALSE(CheckAdminPassword(nullptr, sysOption));
    EXPECT_TRUE(boxes.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PromptCancelTest,
    ::testing::Values(
        CancelRow{"CancelButton", [](TCheckPasswordForm* p) { p->btnCancel->click(); }},
        CancelRow{"EscapeKey",
                  [](TCheckPasswordForm* p) { QTest::keyClick(p->edtPswd, Qt::Key_Escape); }},
        CancelRow{"CloseBox", [](TCheckPasswordForm* p) { p->close(); }}),
    RowName());

// Return in the edit box must act like the default OK button and accept the right password.
TEST_F(PasswordFormsTest, EnterKeyPressesOK) {
    ModalScript script;
    script.Then([&](QWidget* widget) {
        auto* prompt = qobject_cast<TCheckPasswordForm*>(widget);
        prompt->edtPswd->setText(kDefault);
        QTest::keyClick(prompt->edtPswd, Qt::Key_Return);
    });
    EXPECT_TRUE(CheckAdminPassword(nullptr, sysOption));
}

// ------------------------------------------------------------ the change dialog

TEST_F(PasswordFormsTest, ChangeDialogLayout) {
    // The layout checks mirror the prompt's, with a second password box added to the focus chain
    // between the first box and OK.
    TChangePasswordForm dialog(sysOption);
    EXPECT_EQ(dialog.windowTitle(), "更改管理员密码");
    EXPECT_EQ(dialog.size(), QSize(346, 163));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.Image1->geometry(), QRect(28, 24, 48, 48));
    EXPECT_FALSE(dialog.Image1->pixmap().isNull());
    EXPECT_EQ(dialog.Label1->text(), "新密码：");
    EXPECT_EQ(dialog.Label1->pos(), QPoint(124, 32));
    EXPECT_EQ(dialog.Label2->text(), "新密码确认：");
    EXPECT_EQ(dialog.Label2->pos(), QPoint(100, 68));
    EXPECT_EQ(dialog.edtPswd->geometry(), QRect(176, 28, 137, 20));
    EXPECT_EQ(dialog.edtConfirmPswd->geometry(), QRect(176, 64, 137, 20));
    EXPECT_EQ(dialog.edtPswd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.edtConfirmPswd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.btnOK->geometry(), QRect(154, 116, 73, 23));
    EXPECT_TRUE(dialog.btnOK->isDefault());
    EXPECT_EQ(dialog.btnCancel->geometry(), QRect(242, 116, 73, 23));

    dialog.show();
    QApplication::setActiveWindow(&dialog);
    EXPECT_EQ(dialog.focusWidget(), dialog.edtPswd);
    EXPECT_EQ(dialog.edtPswd->nextInFocusChain(), dialog.edtConfirmPswd);
    EXPECT_EQ(dialog.edtConfirmPswd->nextInFocusChain(), dialog.btnOK);
    EXPECT_EQ(dialog.btnOK->nextInFocusChain(), dialog.btnCancel);
}

// The entries differ only in letter case, and that is already a mismatch. The dialog stays open
// with both texts untouched and no file is written. The default password still passes afterwards.
TEST_F(PasswordFormsTest, DifferentEntriesChangeNothing) {
    Change("secret1", "Secret1", [&](TChangePasswordForm* dialog) {
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->edtPswd->text(), "secret1");
        EXPECT_EQ(dialog->edtConfirmPswd->text(), "Secret1");
    });
    EXPECT_EQ(boxes.Boxes(), std::vector<TMessageBox>{kMismatch});
    EXPECT_FALSE(FileExists(dir.File("Option.ini")));
    EXPECT_TRUE(Prompt(kDefault));
}

// The first entry's surrounding blanks are trimmed, so it equals the confirmation. The new
// password takes effect in the same TSysOption at once and also in a copy loaded from the file.
TEST_F(PasswordFormsTest, ChangeAppliesAtOnceAndAfterRestart) {
    Change("  Neu-Kennwort ", "Neu-Kennwort", [](TChangePasswordForm* dialog) {
        EXPECT_FALSE(dialog->isVisible()) << "closed with OK";
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    });
    EXPECT_EQ(boxes.Boxes(), std::vector<TMessageBox>{kChanged});
    // The record is cleared so the boxes left by the prompts below start from nothing.
    boxes.Boxes().clear();

    EXPECT_FALSE(Prompt(kDefault)) << "the old password is refused at once";
    EXPECT_TRUE(Prompt("Neu-Kennwort"));

    TSysOption reloaded(dir.File("Option.ini"));
    reloaded.Load();
    // A separately loaded object refuses the default password, so the change reached the file and
    // not just memory.
    EXPECT_FALSE(reloaded.PasswordMatches(Gbk(TSysOption::DefaultPassword().data())));
    EXPECT_TRUE(reloaded.PasswordMatches("Neu-Kennwort"));
}

// "" and "   " both trim to empty, so they count as equal and an empty password is stored. Any
// entry that trims to empty then passes, while the old default is refused.
TEST_F(PasswordFormsTest, EmptyPasswordThenAcceptsEmptyAndBlankEntries) {
    Change("", "   ");
    EXPECT_EQ(boxes.Boxes(), std::vector<TMessageBox>{kChanged});
    EXPECT_TRUE(Prompt(""));
    EXPECT_TRUE(Prompt("    "));
    EXPECT_FALSE(Prompt(kDefault));
}

// The file holds a comment, keys of other sections and unknown keys. After the change every one of
// them is still present, and the password appears only as an argon2id hash.
TEST_F(PasswordFormsTest, ChineseAndOtherKeysOfTheFileSurvive) {
    const std::string before = "; front desk settings\r\n[SysOption]\r\nPassword=old\r\n"
                               "PolicePortNo=9000\r\nDoorlockPortNo=8886\r\n"
                               "[DoorlockOption]\r\nPortName=USB2\r\nVendorKey=abc\r\n"
                               "[Other]\r\nNote=keep me\r\n";
    WriteFile(dir.File("Option.ini"), before);
    TSysOption loaded(dir.File("Option.ini"));
    loaded.Load();
    ModalScript script;
    script.Then([&](QWidget* widget) {
        auto* dialog = qobject_cast<TChangePasswordForm*>(widget);
        dialog->edtPswd->setText("前台密码");
        dialog->edtConfirmPswd->setText("前台密码");
        dialog->btnOK->click();
    });
    ChangeAdminPassword(nullptr, loaded);

    const std::string after = ReadFile(dir.File("Option.ini"));
    EXPECT_NE(after.find("Password=$argon2id$"), std::string::npos) << after;
    // Each of these lines is matched with its CRLF, so both the value and the line ending must
    // survive.
    for (const char* line :
         {"; front desk settings\r\n", "PolicePortNo=9000\r\n", "DoorlockPortNo=8886\r\n",
          "PortName=USB2\r\n", "VendorKey=abc\r\n", "[Other]\r\nNote=keep me\r\n"})
        EXPECT_NE(after.find(line), std::string::npos) << line;
    // Each key is searched with a newline in front, so it must start a line rather than appear
    // inside another line. The check proves that every SysOption key is written out, including
    // ones absent before.
    for (const char* key :
         {"Password=", "DoorlockPortNo=", "PolicePortNo=", "MemberPortNo=", "ScanPortNo=",
          "DelayMinutes=", "DelayMinutes2=", "UseNativeDoorlockDb=", "SaveDoorlockRecord="})
        EXPECT_NE(after.find(std::string("\n") + key), std::string::npos) << key;
    EXPECT_EQ(after.find("前台密码"), std::string::npos) << "never in plain text";

    TSysOption reloaded(dir.File("Option.ini"));
    reloaded.Load();
    // The Chinese password is checked after passing through Gbk, as the default password was
    // above. The plain ASCII ones are passed as they are.
    EXPECT_TRUE(reloaded.PasswordMatches(Gbk("前台密码")));
    EXPECT_FALSE(reloaded.PasswordMatches("old"));
}

// Saving into a missing folder fails. The error box names Option.ini and the dialog stays open, so
// the step closes it itself.
TEST_F(PasswordFormsTest, UnwritableSettingsShowTheErrorAndKeepTheDialogOpen) {
    TSysOption unwritable(dir.File("missing-folder/Option.ini"));
    unwritable.Load();
    ModalScript script;
    script.Then([&](QWidget* widget) {
        auto* dialog = qobject_cast<TChangePasswordForm*>(widget);
        dialog->edtPswd->setText("next");
        dialog->edtConfirmPswd->setText("next");
        dialog->btnOK->click();
        EXPECT_TRUE(dialog->isVisible()) << "stays open";
        dialog->reject();
    });
    ChangeAdminPassword(nullptr, unwritable);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Kind, EMessageBoxKind::ToolkitError);
    EXPECT_TRUE(boxes.Boxes()[0].Text.contains("Option.ini"))
        << boxes.Boxes()[0].Text.toStdString();
    // The new password still applies in memory for the rest of the run even though the file could
    // not be written.
    EXPECT_TRUE(unwritable.PasswordMatches("next")) << "in effect in memory for the run";
}

} // namespace
