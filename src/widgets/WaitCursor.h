#pragma once

// The wait cursor over every window of the program for the life of the
// object: a slow device call made from a window (a card read, a test
// dialog's button) shows a sign of life instead of a frozen window. Hold it
// around the call alone, never around a message box.
class TWaitCursor {
public:
    TWaitCursor();
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};
