/*
 * Asks the platform where windows show: Headless reads the Qt platform name, ReturnFocus
 * reactivates a visible window, and CenterOnScreen moves a window.
 */
#include "widgets/Screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace forms {

bool Headless() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

void ReturnFocus(QWidget* window) {
    if (window != nullptr && window->isVisible())
        window->activateWindow();
}

void CenterOnScreen(QWidget* window) {
    // Falls back to the primary screen; with no screen at all, the window stays where it is.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace forms
