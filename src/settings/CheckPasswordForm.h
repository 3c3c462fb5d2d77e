#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TSysOption;

// The administrator password prompt.
class TCheckPasswordForm : public QDialog {
    Q_OBJECT
public:
    TCheckPasswordForm(const TSysOption& sysOption, QWidget* owner = nullptr);

    QLabel* Image1;
    QLabel* Label1;
    QLineEdit* edtPswd;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private slots:
    // Closes the prompt with OK for the right password; otherwise says so
    // and keeps it open.
    void btnOKClick();

private:
    const TSysOption& sysOption_;
};

// Shows the prompt modally over `owner`; true exactly when it ended with OK.
bool CheckAdminPassword(QWidget* owner, const TSysOption& sysOption);
