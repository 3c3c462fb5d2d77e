/*
 * Builds a fixed-size modal dialog with a non-editable list of port names and preselects the
 * stored one. On OK it stores the chosen name in TOption, saves it and shows a confirmation asking
 * for a restart. ShowScannerPortDialog runs the dialog with no owner.
 */
#include "settings/OptionForm.h"

#include "settings/Option.h"
#include "widgets/FormSupport.h"
#include "widgets/MessageBoxes.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

TOptionForm::TOptionForm(TOption& option, QWidget* owner) : QDialog(owner), option_(option) {
    setObjectName(QStringLiteral("OptionForm"));
    forms::SetUpFixedDialog(this, 303, 163);
    setWindowTitle(QStringLiteral("神盾ICR-100M扫描仪接口配置"));

    Label2 = forms::NewLabel(this, "Label2", QStringLiteral("端    口："), 36, 35);

    PortNameCmb = new QComboBox(this);
    PortNameCmb->setObjectName(QStringLiteral("PortNameCmb"));
    PortNameCmb->setEditable(false);
    PortNameCmb->setGeometry(96, 31, 153, 21);
    // The twelve names, COM1 to COM6 then USB1 to USB6, are exactly the ones PortNumberOf maps to
    // a port number.
    for (const char* prefix : {"COM", "USB"})
        for (int number = 1; number <= 6; ++number)
            PortNameCmb->addItem(QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(number));

    OKBtn = forms::NewButton(this, "OKBtn", QStringLiteral("确定"), 58, 84, 73, 23);
    OKBtn->setDefault(true);
    CancelBtn = forms::NewButton(this, "CancelBtn", QStringLiteral("取消"), 154, 84, 73, 23);

    setTabOrder(PortNameCmb, OKBtn);
    setTabOrder(OKBtn, CancelBtn);
    PortNameCmb->setFocus();

    connect(OKBtn, &QPushButton::clicked, this, &TOptionForm::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate();
}

void TOptionForm::FormCreate() {
    // MatchFixedString compares without regard to letter case.
    const int index =
        PortNameCmb->findText(forms::FromGbk(option_.PortName()), Qt::MatchFixedString);
    PortNameCmb->setCurrentIndex(index); // -1: nothing selected, empty text
}

void TOptionForm::OKBtnClick() {
    // The name changes in memory before saving, so it stays changed even when the write fails.
    option_.SetPortName(forms::ToGbk(PortNameCmb->currentText()));
    // A failed write goes to the error box without the confirmation; the
    // dialog closes all the same.
    forms::RunHandler(this, [this] {
        option_.Save();
        ShowInformation(this, QStringLiteral("请重新启动程序,以启用设置的参数！"));
    });
    accept();
}

void ShowScannerPortDialog(TOption& option) {
    TOptionForm dialog(option);
    dialog.exec();
}
