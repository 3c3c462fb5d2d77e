#pragma once

#include <QString>

#include <memory>

class QWidget;

// How a message box looks.
enum class EMessageBoxKind {
    Information,  // caption "提示", information icon, OK
    Error,        // caption "提示", error icon, OK
    Plain,        // the application's title as caption, no icon, OK
    ToolkitError, // the error box for an error that escaped an event handler
};

struct TMessageBox {
    EMessageBoxKind Kind = EMessageBoxKind::Plain;
    QString Caption;
    QString Text;

    bool operator==(const TMessageBox&) const = default;
};

// Every message box the operator sees goes through the process-wide
// instance of this class, so that tests can record the boxes instead of
// showing them. Show returns when the operator has closed the box.
class TMessageBoxes {
public:
    virtual ~TMessageBoxes() = default;
    virtual void Show(QWidget* parent, const TMessageBox& box) = 0;
};

// Shows modal QMessageBox dialogs; without a screen (the offscreen
// platform) writes "caption: text" to standard error instead.
class TQtMessageBoxes final : public TMessageBoxes {
public:
    void Show(QWidget* parent, const TMessageBox& box) override;
};

// The process-wide instance (a TQtMessageBoxes unless replaced).
TMessageBoxes& MessageBoxes();
// Replaces the process-wide instance and returns the previous one; an
// empty pointer restores the real message boxes.
std::shared_ptr<TMessageBoxes> SetMessageBoxes(std::shared_ptr<TMessageBoxes> boxes);

// The operator messages: caption "提示".
void ShowInformation(QWidget* parent, const QString& text);
void ShowError(QWidget* parent, const QString& text);
// A plain box with the application's title.
void ShowPlainMessage(QWidget* parent, const QString& text);
// The error box for an error that an event handler did not handle.
void ShowToolkitError(QWidget* parent, const QString& text);
