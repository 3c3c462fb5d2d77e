/*
 * Shows the operator's message boxes through one replaceable process-wide TMessageBoxes instance,
 * which starts as a TQtMessageBoxes. Each Show function builds a TMessageBox with its kind and
 * caption and hands it to that instance, so a test that installs its own instance with
 * SetMessageBoxes receives every box as data. TQtMessageBoxes shows a modal QMessageBox or, when
 * Headless reports no screen, writes the box to standard error.
 */
#include "widgets/MessageBoxes.h"

#include "widgets/Screen.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace {

const QString kPromptCaption = QStringLiteral("提示");

// A function-local static is created on first use, so it exists before any caller needs it,
// whatever the order of static initialisation.
std::shared_ptr<TMessageBoxes>& Current() {
    static std::shared_ptr<TMessageBoxes> boxes = std::make_shared<TQtMessageBoxes>();
    return boxes;
}

// Both error kinds share the critical icon; Plain falls through to no icon.
QMessageBox::Icon IconOf(EMessageBoxKind kind) {
    switch (kind) {
    case EMessageBoxKind::Information:
        return QMessageBox::Information;
    case EMessageBoxKind::Error:
    case EMessageBoxKind::ToolkitError:
        return QMessageBox::Critical;
    case EMessageBoxKind::Plain:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

void TQtMessageBoxes::Show(QWidget* parent, const TMessageBox& box) {
    // Without a screen nobody could close the box: its text goes to standard
    // error (a headless service's journal) and the program goes on.
    if (forms::Headless()) {
        std::fprintf(stderr, "%s: %s\n", box.Caption.toUtf8().constData(),
                     box.Text.toUtf8().constData());
        std::fflush(stderr);
        return;
    }
    QMessageBox message(IconOf(box.Kind), box.Caption, box.Text, QMessageBox::Ok, parent);
    // Plain text, so a message containing markup characters is shown as typed.
    message.setTextFormat(Qt::PlainText);
    message.exec();
    // Focus goes to the parent's top-level window, not to the parent widget itself.
    if (parent != nullptr)
        forms::ReturnFocus(parent->window());
}

TMessageBoxes& MessageBoxes() {
    return *Current();
}

std::shared_ptr<TMessageBoxes> SetMessageBoxes(std::shared_ptr<TMessageBoxes> boxes) {
    // An empty pointer becomes a fresh real instance, so Current() never holds an empty pointer.
    if (!boxes)
        boxes = std::make_shared<TQtMessageBoxes>();
    // The caller takes ownership of the old instance, which lives as long as the returned pointer
    // is kept, for example to restore it later.
    auto previous = std::move(Current());
    Current() = std::move(boxes);
    return previous;
}

void ShowInformation(QWidget* parent, const QString& text) {
    MessageBoxes().Show(parent, {EMessageBoxKind::Information, kPromptCaption, text});
}

void ShowError(QWidget* parent, const QString& text) {
    MessageBoxes().Show(parent, {EMessageBoxKind::Error, kPromptCaption, text});
}

// Plain and toolkit-error boxes take the application's display name as caption, and the other two
// take the fixed "提示".
void ShowPlainMessage(QWidget* parent, const QString& text) {
    MessageBoxes().Show(parent,
                        {EMessageBoxKind::Plain, QGuiApplication::applicationDisplayName(), text});
}

void ShowToolkitError(QWidget* parent, const QString& text) {
    MessageBoxes().Show(
        parent, {EMessageBoxKind::ToolkitError, QGuiApplication::applicationDisplayName(), text});
}
