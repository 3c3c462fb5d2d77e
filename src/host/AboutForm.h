#pragma once

#include "host/InterfaceMode.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The about box.
class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(EInterfaceMode mode, QWidget* parent = nullptr);

    QLabel* Image1;
    QLabel* lblAppTitle;
    QLabel* lblVersion;
    QLabel* lblCopyright;
    QLabel* lblCompany;
    QPlainTextEdit* mmo;
    QPushButton* btnOK;

    static constexpr const char* kCompanyName = "RevireDaroda前台软件工作室";

private:
    // Captions by mode, version, rights notice and company.
    void FormCreate(EInterfaceMode mode);
};

// Creates the about box over `parent`, shows it modally and frees it.
void ShowAboutBox(QWidget* parent, EInterfaceMode mode);
