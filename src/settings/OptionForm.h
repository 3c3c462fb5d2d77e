#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;
class TOption;

// The scanner port dialog.
class TOptionForm : public QDialog {
    Q_OBJECT
public:
    explicit TOptionForm(TOption& option, QWidget* owner = nullptr);

    QLabel* Label2;
    QComboBox* PortNameCmb;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

private slots:
    // Stores the shown port name and asks for a restart.
    void OKBtnClick();

private:
    // Selects the stored port name, ignoring letter case.
    void FormCreate();

    TOption& option_;
};

// Shows the scanner port dialog modally, without an owner window.
void ShowScannerPortDialog(TOption& option);
