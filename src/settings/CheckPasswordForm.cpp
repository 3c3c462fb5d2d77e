#include "settings/CheckPasswordForm.h"

#include "common/Trim.h"
#include "host/FormSupport.h"
#include "host/MessageBoxes.h"
#include "settings/SysOption.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TCheckPasswordForm::TCheckPasswordForm(const TSysOption& sysOption, QWidget* owner)
    : QDialog(owner), sysOption_(sysOption) {
    setObjectName(QStringLiteral("CheckPasswordForm"));
    forms::SetUpFixedDialog(this, 306, 140);
    setWindowTitle(QStringLiteral("请输入管理员密码"));

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(28, 28, 32, 32);
    Image1->setPixmap(forms::Image(QStringLiteral("password-check")));

    Label1 = new QLabel(QStringLiteral("密码："), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(88, 40);
    Label1->adjustSize();

    edtPswd = new QLineEdit(this);
    edtPswd->setObjectName(QStringLiteral("edtPswd"));
    edtPswd->setGeometry(128, 36, 153, 20);
    edtPswd->setEchoMode(QLineEdit::Password);
    edtPswd->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    edtPswd->setMaxLength(32767);

    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(120, 96, 73, 23);
    btnOK->setDefault(true);

    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(208, 96, 73, 23);

    setTabOrder(edtPswd, btnOK);
    setTabOrder(btnOK, btnCancel);
    edtPswd->setFocus();

    connect(btnOK, &QPushButton::clicked, this, &TCheckPasswordForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TCheckPasswordForm::btnOKClick() {
    forms::RunHandler(this, [this] {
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
