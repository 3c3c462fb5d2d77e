/*
 * Builds the about dialog in code, at fixed pixel positions. The constructor lays out the picture,
 * the labels, a read-only text box and the OK button, then FormCreate fills in the captions.
 * ShowAboutBox runs the dialog modally.
 */
#include "host/AboutForm.h"

#include "host/CommandLine.h"
#include "host/ModeTable.h"
#include "host/ModeWindowTable.h"
#include "widgets/FormSupport.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// Every label sits at x 152, right of the picture that ends at x 140, and is 249 wide. Only its
// top and its height vary.
QLabel* NewLabel(QWidget* parent, const char* name, int y, int height) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(152, y, 249, height);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

} // namespace

TAboutForm::TAboutForm(EInterfaceMode mode, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutForm"));
    forms::SetUpFixedDialog(this, 413, 262);
    setWindowTitle(QStringLiteral("关于..."));

    Image1 = forms::NewPicture(this, "Image1", QStringLiteral("about"), 8, 8, 132, 238);

    lblAppTitle = NewLabel(this, "lblAppTitle", 12, 24);
    lblAppTitle->setText(QStringLiteral("RevireDaroda"));
    QFont titleFont = font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    lblAppTitle->setFont(titleFont);
    lblVersion = NewLabel(this, "lblVersion", 44, 18);
    lblCopyright = NewLabel(this, "lblCopyright", 66, 18);
    lblCompany = NewLabel(this, "lblCompany", 88, 18);

    mmo = new QPlainTextEdit(this);
    mmo->setObjectName(QStringLiteral("mmo"));
    mmo->setGeometry(152, 116, 249, 98);
    mmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Disabled, so the box can neither be edited nor take the focus.
    mmo->setEnabled(false);

    btnOK = forms::NewButton(this, "btnOK", QStringLiteral("确定(&O)"), 326, 226, 75, 25);
    btnOK->setDefault(true);
    // Clicking closes the dialog with an accepted result.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    btnOK->setFocus();

    // Runs last, because it writes into the labels created above.
    FormCreate(mode);
}

void TAboutForm::FormCreate(EInterfaceMode mode) {
    const TModeEntry* entry = FindMode(mode);
    const TModeWindowEntry* window = FindModeWindow(mode);
    // The window title and the heading change only when both tables know the mode and its window
    // entry sets AboutNamesMode. Otherwise the fixed title set above stays.
    if (entry && window && window->AboutNamesMode) {
        const QString title = QString::fromUtf8(entry->Title);
        setWindowTitle(QStringLiteral("关于 ") + title);
        lblAppTitle->setText(title);
    }
    // A string_view need not end in NUL, so its size is passed explicitly.
    lblVersion->setText(QStringLiteral("版本 ") +
                        QString::fromLatin1(ProgramVersion().data(),
                                            static_cast<qsizetype>(ProgramVersion().size())));
    lblCopyright->setText(QStringLiteral("Copyright (C) 2026 RevireDaroda"));
    lblCompany->setText(QString::fromUtf8(kCompanyName));
}

void ShowAboutBox(QWidget* parent, EInterfaceMode mode) {
    // The dialog lives on the stack: exec blocks until it is closed, and leaving the function
    // frees it.
    TAboutForm about(mode, parent);
    about.exec();
}
