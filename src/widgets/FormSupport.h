#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <exception>
#include <functional>
#include <string>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Small helpers shared by the windows and dialogs.
namespace forms {

// GBK text of the core <-> Qt text.
QString FromGbk(const std::string& gbk);
std::string ToGbk(const QString& text);
// The first character of `text` that GBK lacks (ToGbk turns it into "?");
// empty when GBK holds all of it.
QString FirstNotInGbk(const QString& text);

// An exception's message as the operator reads it: UTF-8 when the bytes are
// valid UTF-8, GBK otherwise.
QString ExceptionText(const std::exception& error);

// Runs an event handler; an error that escapes it goes to the error box,
// as the toolkit does for unhandled errors, and the window stays open.
void RunHandler(QWidget* parent, const std::function<void()>& handler);

// Runs a device call on a thread of its own while the event loop goes on,
// with a wait cursor and `busy` (when given) disabled, and returns when the
// call is done; what it throws is thrown here. A device that hangs thus
// never freezes the window.
void RunOffGuiThread(QWidget* busy, const std::function<void()>& call);

// The dialogs' font: 12-pixel "宋体" when installed, else a CJK font that
// stands in for it.
QFont DialogFont();

// A fixed-size dialog window with a client area of width × height: no
// resizing, no minimise or maximise, no help button.
void SetUpFixedDialog(QDialog* dialog, int width, int height);

// Controls placed and named as the dialogs' tables give them. A label is
// sized to its text; a button that is not `autoDefault` never takes Enter
// from the dialog's edits.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& caption, int x, int y);
QLabel* NewPicture(QWidget* parent, const char* name, const QString& image, int x, int y, int width,
                   int height);
QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& text, int x, int y, int width,
                   int height);
// Shows "*" for every character and takes passwords of any length.
QLineEdit* NewPasswordEdit(QWidget* parent, const char* name, int x, int y, int width, int height);
QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption, int x, int y,
                       int width, int height, bool autoDefault = true);

// A picture of the program (":/images/<name>.png").
QPixmap Image(const QString& name);
// The program's icon in every size it comes in.
QIcon AppIcon();

// Once per process, before the first window: the toolkit's own texts
// (standard buttons such as 确定 and 取消, its messages) in Chinese, and the
// program's icon on every window and message box, owned or not.
void SetUpApplication();

} // namespace forms
