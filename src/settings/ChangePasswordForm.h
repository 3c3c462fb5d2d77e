#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TSysOption;

// The administrator password change dialog. It asks for no old password:
// the caller has the prompt answered first.
class TChangePasswordForm : public QDialog {
    Q_OBJECT
public:
    TChangePasswordForm(TSysOption& sysOption, QWidget* owner = nullptr);

    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* edtPswd;
    QLineEdit* edtConfirmPswd;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private slots:
    // Stores the new password when both entries agree.
    void btnOKClick();

private:
    TSysOption& sysOption_;
};

// Shows the change dialog modally over `owner`.
void ChangeAdminPassword(QWidget* owner, TSysOption& sysOption);
