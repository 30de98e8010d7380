// The windows the program owns beside its main window (the display windows, the modeless tool
// dialogs): each stays above the program's other windows and minimizes alone. GUI thread only.
//
// Why: a window made transient for the main window is one the window manager keeps above that
// window, but some window managers (openbox) also minimize the whole transient tree from any
// window of it, so minimizing a tool window took the main window down with it and left the
// screen empty. A transient of the program's window group is kept above the program's windows
// just the same and minimized alone. A modal box stays a transient of the window it blocks (it
// goes down and comes back with it); while one is shown the kept windows are transients of their
// owners too, so that the box stacks above them.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace qm {

// Marks the window as one kept above the program, and on X11 makes it a transient of the
// program's window group at each show. Elsewhere the marking alone (the platform keeps an
// owned window above its owner).
void KeepAboveTheProgram(QWidget* window);
bool KeptAboveTheProgram(const QWidget* window);

// Brings a minimized window back in the state it had before, and to the front.
void BringBack(QWidget* window);
// Puts the modal window in front, if there is one (after a window came back above it).
void RaiseActiveModal();

// The title-bar buttons of a dialog as it shows: a modal one offers no minimize (minimized, it
// would take the window it blocks down with it and leave the program out of reach) and no
// maximize; a dialog of a fixed size offers no maximize. Other windows keep theirs.
void FitTitleButtons(QWidget* window);

// Watches every window of the program for a main window (owner): each modeless dialog owned by
// it, directly or through other windows, is kept above the program when it shows, and every
// dialog's title buttons are fitted (FitTitleButtons). When the
// owner is minimized the kept windows it owns go down with it, and come back with it as they
// were; one of them brought back alone brings the owner back. Installed on the application;
// removed with the owner.
class OwnedWindows : public QObject {
public:
    explicit OwnedWindows(QWidget* owner);
    ~OwnedWindows() override;

    // Whether window is owned by the owner, directly or through other windows.
    static bool IsOwnedBy(const QWidget* window, const QWidget* owner);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OwnerStateChanged();

    QWidget* m_owner;                       // this filter's parent
    QList<QPointer<QWidget>> m_minimized;   // minimized with the owner
};

}  // namespace qm
