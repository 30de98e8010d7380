// The windows the program owns beside its main window (the display windows, the modeless tool
// dialogs): each stays above the program's other windows and minimizes alone. GUI thread only.
//
// Why: a window made transient for the main window is one the window manager keeps above that
// window, but some window managers (openbox) also minimize the whole transient tree from any
// window of it, so minimizing a tool window took the main window down with it and left the
// screen empty. A transient of the program's window group is kept above the program's windows
// just the same and minimized alone; the main window takes its owned windows down with it and
// back itself (OwnedWindows).
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

namespace qm {

// Marks the window as one kept above the program, and on X11 makes it a transient of the
// program's window group after each show. Elsewhere the marking alone (the platform keeps an
// owned window above its owner and minimizes it alone).
void KeepAboveTheProgram(QWidget* window);
bool KeptAboveTheProgram(const QWidget* window);

// What a main window does for the windows it owns when it is minimized and comes back: it
// minimizes those shown then and brings back those it minimized, in the state each had.
class OwnedWindows {
public:
    // owner's state changed (its WindowStateChange).
    void OwnerStateChanged(QWidget* owner);

private:
    QList<QPointer<QWidget>> m_minimized;  // minimized with the owner
};

// Brings a minimized window back in the state it had before, and to the front.
void BringBack(QWidget* window);

}  // namespace qm
