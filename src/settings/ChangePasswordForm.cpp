/*
 * Builds a fixed-size modal dialog with a new password field and a confirmation field. On OK it
 * stores the agreed entry through TSysOption and saves it. Both entries become GBK bytes and are
 * trimmed before they are compared. A mismatch shows an error and keeps the dialog open.
 * ChangeAdminPassword creates the dialog on the stack and runs it modally.
 */
#include "settings/ChangePasswordForm.h"

#include "common/Trim.h"
#include "settings/SysOption.h"
#include "widgets/FormSupport.h"
#include "widgets/MessageBoxes.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TChangePasswordForm::TChangePasswordForm(TSysOption& sysOption, QWidget* owner)
    : QDialog(owner), sysOption_(sysOption) {
    setObjectName(QStringLiteral("ChangePasswordForm"));
    forms::SetUpFixedDialog(this, 346, 163);
    setWindowTitle(QStringLiteral("更改管理员密码"));

    Image1 = forms::NewPicture(this, "Image1", QStringLiteral("password-change"), 28, 24, 48, 48);
    Label1 = forms::NewLabel(this, "Label1", QStringLiteral("新密码："), 124, 32);
    Label2 = forms::NewLabel(this, "Label2", QStringLiteral("新密码确认："), 100, 68);
    edtPswd = forms::NewPasswordEdit(this, "edtPswd", 176, 28, 137, 20);
    edtConfirmPswd = forms::NewPasswordEdit(this, "edtConfirmPswd", 176, 64, 137, 20);
    btnOK = forms::NewButton(this, "btnOK", QStringLiteral("确定"), 154, 116, 73, 23);
    btnOK->setDefault(true);
    btnCancel = forms::NewButton(this, "btnCancel", QStringLiteral("取消"), 242, 116, 73, 23);

    setTabOrder(edtPswd, edtConfirmPswd);
    setTabOrder(edtConfirmPswd, btnOK);
    setTabOrder(btnOK, btnCancel);
    edtPswd->setFocus();

    connect(btnOK, &QPushButton::clicked, this, &TChangePasswordForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TChangePasswordForm::btnOKClick() {
    forms::RunHandler(this, [this] {
        // Trimming keeps leading and trailing blanks out of the password, so "a " and "a" count as
        // the same entry.
        const std::string password = text::Trim(forms::ToGbk(edtPswd->text()));
        const std::string confirmation = text::Trim(forms::ToGbk(edtConfirmPswd->text()));
        // Two empty entries agree, so an empty password gets through this check.
        if (password != confirmation) {
            ShowError(this, QStringLiteral("您两次输入的密码不一致，请重新输入！"));
            return;
        }
        // SetPassword hashes at once, so sysOption_ never holds the plain entry.
        sysOption_.SetPassword(password);
        // A settings file that cannot be written reaches the error box and
        // the dialog stays open.
        sysOption_.Save();
        ShowInformation(this, QStringLiteral("管理员密码更改成功！"));
        accept();
    });
}

void ChangeAdminPassword(QWidget* owner, TSysOption& sysOption) {
    TChangePasswordForm dialog(sysOption, owner);
    dialog.exec();
}
