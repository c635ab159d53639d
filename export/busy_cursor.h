#pragma once

// Shows the busy cursor over every window of the program for as long as the
// guard lives, so a long operation on the user-interface thread looks like
// work rather than a hang. Guards nest: the cursor goes back when the last
// one ends, also when the operation leaves by an exception.

#include <QGuiApplication>

class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }

    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
