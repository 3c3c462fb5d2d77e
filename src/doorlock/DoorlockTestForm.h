#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class IClock;
class TBaseDoorlock;
class TDoorlockRecordManager;
class TSysOption;

// What the test dialog works with: the encoder it drives, and the card
// check-in rules, record store and clock that a written card goes through.
struct TDoorlockTestContext {
    TBaseDoorlock& Doorlock;
    const TSysOption& SysOption;
    TDoorlockRecordManager& RecordStore;
    const IClock& Clock;
};

// The door-lock test dialog: drives the door-lock encoder by hand, with the
// same card check-in rules as a PMS "IssueCard" request. Shown only when an
// encoder is present.
class TDoorlockTestForm : public QDialog {
    Q_OBJECT
public:
    explicit TDoorlockTestForm(const TDoorlockTestContext& context, QWidget* parent = nullptr);

    QPushButton* OpenPortBtn;
    QPushButton* beepBtn;
    QPushButton* ClosePortBtn;
    QLabel* Label2;
    QLineEdit* RoomBuildingCodeTxt;
    QLabel* Label3;
    QLineEdit* RoomFloorCodeTxt;
    QLabel* Label4;
    QLineEdit* RoomNoTxt;
    QLabel* Label7;
    QLineEdit* CheckInDateTimeTxt;
    QLabel* Label8;
    QLineEdit* CheckOutDateTimeTxt;
    QPushButton* WriteCardBtn;
    QCheckBox* IsCopyCheckBox;
    QLabel* Label1;
    QLineEdit* CardNoTxt;
    QPushButton* ReadCardBtn;
    QPushButton* EraseCardBtn;

private slots:
    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    void ReadCardBtnClick();
    void EraseCardBtnClick();
    void WriteCardBtnClick();

private:
    // Check-in an hour ago, check-out in two days.
    void FormCreate();

    TDoorlockTestContext context_;
};

// Creates the dialog without an owner, shows it modally and frees it.
void ShowDoorlockTestDialog(const TDoorlockTestContext& context);
