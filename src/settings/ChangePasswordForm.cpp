#include "settings/ChangePasswordForm.h"

#include "common/Trim.h"
#include "host/FormSupport.h"
#include "host/MessageBoxes.h"
#include "settings/SysOption.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QLineEdit* NewPasswordEdit(QWidget* parent, const char* name, int x, int y) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(x, y, 137, 20);
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    edit->setMaxLength(32767);
    return edit;
}

QLabel* NewLabel(QWidget* parent, const char* name, const QString& caption, int x, int y) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(x, y);
    label->adjustSize();
    return label;
}

} // namespace

TChangePasswordForm::TChangePasswordForm(TSysOption& sysOption, QWidget* owner)
    : QDialog(owner), sysOption_(sysOption) {
    setObjectName(QStringLiteral("ChangePasswordForm"));
    forms::SetUpFixedDialog(this, 346, 163);
    setWindowTitle(QStringLiteral("更改管理员密码"));

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(28, 24, 48, 48);
    Image1->setPixmap(forms::Image(QStringLiteral("password-change")));

    Label1 = NewLabel(this, "Label1", QStringLiteral("新密码："), 124, 32);
    Label2 = NewLabel(this, "Label2", QStringLiteral("新密码确认："), 100, 68);
    edtPswd = NewPasswordEdit(this, "edtPswd", 176, 28);
    edtConfirmPswd = NewPasswordEdit(this, "edtConfirmPswd", 176, 64);

    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(154, 116, 73, 23);
    btnOK->setDefault(true);

    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(242, 116, 73, 23);

    setTabOrder(edtPswd, edtConfirmPswd);
    setTabOrder(edtConfirmPswd, btnOK);
    setTabOrder(btnOK, btnCancel);
    edtPswd->setFocus();

    connect(btnOK, &QPushButton::clicked, this, &TChangePasswordForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TChangePasswordForm::btnOKClick() {
    forms::RunHandler(this, [this] {
        const std::string password = text::Trim(forms::ToGbk(edtPswd->text()));
        const std::string confirmation = text::Trim(forms::ToGbk(edtConfirmPswd->text()));
        if (password != confirmation) {
            ShowError(this, QStringLiteral("您两次输入的密码不一致，请重新输入！"));
            return;
        }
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
