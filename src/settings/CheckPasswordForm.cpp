/*
 * Builds a fixed-size modal prompt and checks the trimmed GBK bytes of the entry against
 * TSysOption. A right entry closes the prompt as Accepted. A wrong one shows an error and puts
 * focus back in the field, with no limit on retries. CheckAdminPassword turns the dialog's result
 * into a bool.
 */
#include "settings/CheckPasswordForm.h"

#include "common/Trim.h"
#include "settings/SysOption.h"
#include "widgets/FormSupport.h"
#include "widgets/MessageBoxes.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TCheckPasswordForm::TCheckPasswordForm(const TSysOption& sysOption, QWidget* owner)
    : QDialog(owner), sysOption_(sysOption) {
    setObjectName(QStringLiteral("CheckPasswordForm"));
    forms::SetUpFixedDialog(this, 306, 140);
    setWindowTitle(QStringLiteral("请输入管理员密码"));

    Image1 = forms::NewPicture(this, "Image1", QStringLiteral("password-check"), 28, 28, 32, 32);
    Label1 = forms::NewLabel(this, "Label1", QStringLiteral("密码："), 88, 40);
    edtPswd = forms::NewPasswordEdit(this, "edtPswd", 128, 36, 153, 20);
    btnOK = forms::NewButton(this, "btnOK", QStringLiteral("确定"), 120, 96, 73, 23);
    btnOK->setDefault(true);
    btnCancel = forms::NewButton(this, "btnCancel", QStringLiteral("取消"), 208, 96, 73, 23);

    setTabOrder(edtPswd, btnOK);
    setTabOrder(btnOK, btnCancel);
    edtPswd->setFocus();

    connect(btnOK, &QPushButton::clicked, this, &TCheckPasswordForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TCheckPasswordForm::btnOKClick() {
    forms::RunHandler(this, [this] {
        // The entry is converted and trimmed the same way as in the change dialog, so a password
        // set there matches the same bytes here.
        const std::string entry = text::Trim(forms::ToGbk(edtPswd->text()));
        if (sysOption_.PasswordMatches(entry)) {
            accept();
            return;
        }
        ShowError(this, QStringLiteral("密码错误 ！"));
        edtPswd->setFocus();
    });
}

bool CheckAdminPassword(QWidget* owner, const TSysOption& sysOption) {
    TCheckPasswordForm prompt(sysOption, owner);
    return prompt.exec() == QDialog::Accepted;
}
