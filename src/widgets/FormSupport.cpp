/*
 * Helpers shared by the windows and dialogs: GBK conversion between the core's byte strings and Qt
 * text, error handling around event handlers and slow device calls, and factories that build
 * fixed-size dialogs and place named controls at given coordinates. Errors caught by RunHandler
 * end in ShowToolkitError, which goes through the process-wide MessageBoxes instance. Pictures
 * come from a resource bundle that Image registers on its first call, so NewPicture and AppIcon
 * load through it. SetUpApplication does its work on its first call only.
 */
#include "widgets/FormSupport.h"

#include "common/TextCodec.h"
#include "widgets/MessageBoxes.h"
#include "widgets/WaitCursor.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFontDatabase>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTranslator>
#include <QWidget>

#include <exception>
#include <thread>

// The resources live in a static library: register them explicitly.
static void InitFormResources() {
    Q_INIT_RESOURCE(forms);
}

namespace forms {

// The GBK bytes become a UTF-8 std::string, which QString reads as UTF-8.
QString FromGbk(const std::string& gbk) {
    return QString::fromStdString(text::GbkToUtf8(gbk));
}

std::string ToGbk(const QString& value) {
    return text::Utf8ToGbk(value.toStdString());
}

// Each code point is tested alone by converting it to GBK and back; the first one that does not
// come back equal is returned. Iterating over UCS-4 keeps a character outside the basic plane
// whole instead of splitting it into two UTF-16 halves. Example: for "张三" both characters come
// back and the result is empty.
QString FirstNotInGbk(const QString& text) {
    for (const char32_t character : text.toUcs4()) {
        const QString one = QString::fromUcs4(&character, 1);
        if (FromGbk(ToGbk(one)) != one)
            return one;
    }
    // Empty input also lands here, since the loop never runs.
    return {};
}

QString ExceptionText(const std::exception& error) {
    // An empty message counts as UTF-8 outright, because the decoder's empty result could not tell
    // it apart from a failure.
    const std::string message = error.what();
    // The decoder gives empty text for anything that is not UTF-8.
    const bool utf8 = message.empty() || !text::DecodeUtf8Request(message).empty();
    return utf8 ? QString::fromStdString(message) : FromGbk(message);
}

// Every exception is caught, so none leaves a handler into the event loop; a std::exception keeps
// its message through ExceptionText, and anything else gets a fixed text.
void RunHandler(QWidget* parent, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowToolkitError(parent, ExceptionText(error));
    } catch (...) {
        ShowToolkitError(parent, QStringLiteral("未知错误"));
    }
}

void RunOffGuiThread(QWidget* busy, const std::function<void()>& call) {
    QEventLoop loop;
    // Written on the worker thread and read only after join, so join orders the two accesses.
    std::exception_ptr error;
    // Lives until the function returns, a rethrow included.
    const TWaitCursor wait;
    // Remembers the starting state so that a widget that was already disabled stays disabled
    // afterwards; a null busy disables nothing.
    const bool enabled = busy != nullptr && busy->isEnabled();
    if (enabled)
        busy->setEnabled(false);
    // The lambda captures loop and error by reference; the join below keeps both alive until the
    // thread has finished.
    std::thread worker([&] {
        try {
            call();
        } catch (...) {
            // Any exception, std or not, is carried across threads as an exception_ptr.
            error = std::current_exception();
        }
        // Delivered once the loop runs, however soon the call ends. Called by
        // name, the event is made and freed wholly inside the toolkit.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    // The quit is queued as the thread's last step, so join waits only for the thread to finish
    // returning.
    worker.join();
    // The widget is re-enabled before the rethrow, so an error does not leave it disabled.
    if (enabled)
        busy->setEnabled(true);
    if (error)
        std::rethrow_exception(error);
}

QFont DialogFont() {
    // Built on the first call only: the installed families are read once and the candidates found
    // are kept in the order listed.
    static const QStringList families = [] {
        QStringList result;
        const QStringList installed = QFontDatabase::families();
        for (const QString& name :
             {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
              QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC"),
              QStringLiteral("Noto Sans SC")})
            if (installed.contains(name, Qt::CaseInsensitive))
                result << name;
        // The list is never empty, even when none of the candidates is installed.
        if (result.isEmpty())
            result << QStringLiteral("宋体");
        return result;
    }();
    QFont font;
    font.setFamilies(families);
    // Pixel size, matching the dialogs' pixel-based layouts.
    font.setPixelSize(12);
    return font;
}

void SetUpFixedDialog(QDialog* dialog, int width, int height) {
    // CustomizeWindowHint replaces the default decorations with exactly the hints listed here.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint);
    dialog->setFont(DialogFont());
    // A fixed size sets the minimum and maximum to the same values.
    dialog->setFixedSize(width, height);
    dialog->setSizeGripEnabled(false);
}

// Names are read as Latin-1; the parent owns the new label and deletes it along with itself.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& caption, int x, int y) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(x, y);
    // The size comes from the font the label has at this moment, so the dialog's font must be set
    // before labels are made for the size to match the text as shown.
    label->adjustSize();
    return label;
}

QLabel* NewPicture(QWidget* parent, const char* name, const QString& image, int x, int y, int width,
                   int height) {
    auto* picture = new QLabel(parent);
    picture->setObjectName(QString::fromLatin1(name));
    picture->setGeometry(x, y, width, height);
    // A name with no image in the resources gives a null pixmap and an empty label.
    picture->setPixmap(Image(image));
    return picture;
}

QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& text, int x, int y, int width,
                   int height) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(x, y, width, height);
    return edit;
}

QLineEdit* NewPasswordEdit(QWidget* parent, const char* name, int x, int y, int width, int height) {
    QLineEdit* edit = NewEdit(parent, name, {}, x, y, width, height);
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    edit->setMaxLength(32767);
    return edit;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption, int x, int y,
                       int width, int height, bool autoDefault) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, y, width, height);
    button->setAutoDefault(autoDefault);
    return button;
}

QPixmap Image(const QString& name) {
    // A function-local static's initialiser runs once, even with several threads, so the resources
    // are registered before the first picture is loaded.
    static const bool initialised = (InitFormResources(), true);
    (void)initialised;
    // Example: Image("app-16") loads ":/images/app-16.png".
    return QPixmap(QStringLiteral(":/images/%1.png").arg(name));
}

QIcon AppIcon() {
    QIcon icon;
    // Each size is a separate file, from app-16 to app-256.
    for (int size : {16, 32, 48, 256})
        icon.addPixmap(Image(QStringLiteral("app-%1").arg(size)));
    return icon;
}

void SetUpApplication() {
    static bool done = false;
    if (done)
        return;
    done = true;
    // Kept for the life of the process: the application only borrows it.
    static QTranslator toolkitTexts;
    // When the translation file is not found, nothing is installed and the toolkit keeps its own
    // texts.
    if (toolkitTexts.load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&toolkitTexts);
    QApplication::setWindowIcon(AppIcon());
}

} // namespace forms
