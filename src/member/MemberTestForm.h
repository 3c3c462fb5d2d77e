#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TBaseMember;

// The member-card test dialog: drives the member-card device by hand.
class TMemberTestForm : public QDialog {
    Q_OBJECT
public:
    explicit TMemberTestForm(TBaseMember& device, QWidget* parent = nullptr);

    // -1 for the hotel member card ("酒店会员卡" exactly), 11 for any other
    // text of ChannelCmb.
    int Channel() const;

    QPushButton* OpenPortBtn;
    QPushButton* beepBtn;
    QPushButton* ClosePortBtn;
    QLabel* Label3;
    QComboBox* ChannelCmb;
    QLabel* Label1;
    QLineEdit* CardNoEdit;
    QLabel* Label2;
    QLineEdit* PasswordEdit;
    QPushButton* ReadCardBtn;
    QPushButton* WriteCardBtn;

private slots:
    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    void ReadCardBtnClick();
    void WriteCardBtnClick();

private:
    TBaseMember& device_;
};

// Creates the dialog, shows it modally and frees it.
void ShowMemberTestDialog(TBaseMember& device, QWidget* parent = nullptr);
