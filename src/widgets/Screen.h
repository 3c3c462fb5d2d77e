#pragma once

class QWidget;

// Where the windows show: on a screen, or nowhere at all.
namespace forms {

// Whether the program runs without a screen (QT_QPA_PLATFORM=offscreen):
// nobody reads the window, so what it would tell goes to standard error.
bool Headless();

// Gives the keyboard focus back to `window`, when it is shown, after a
// dialog or box over it has closed: a window manager may leave it on no
// window at all.
void ReturnFocus(QWidget* window);

// Moves a top-level window to the centre of its screen.
void CenterOnScreen(QWidget* window);

} // namespace forms
