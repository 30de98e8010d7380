// The review's modeless dialogs kept in a slot of the main frame: at most one of each, its open
// flag set while its window lives; when the window goes, the flag is cleared, the main frame
// is activated and the dialog deletes itself. Also the colour choice their colour buttons
// share. GUI thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>

#include "app/shell/MainWindow.h"
#include "display/OverlaySettings.h"

class QCloseEvent;
class QLineEdit;

namespace qm {

class CColorButton;

class CReviewModelessDlg : public QDialog {
    Q_OBJECT
public:
    // The main frame is the parent; the slot is the one the dialog lives in.
    CReviewModelessDlg(CMainFrame* frame, DialogSlot slot);

    // The window is destroyed: hidden, then PostNcDestroy. Repeats do nothing.
    void Destroy();
    // Escape and the window's close box destroy it too (a hidden dialog would keep its slot).
    void reject() override;

    // Null once the frame is gone or going.
    CMainFrame* Frame() const { return qobject_cast<CMainFrame*>(m_frame.data()); }
    DialogSlot Slot() const { return m_slot; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // The frame's open flag cleared, the frame activated, the dialog deleted later.
    virtual void PostNcDestroy();

private:
    QPointer<QObject> m_frame;
    DialogSlot m_slot;
    bool m_destroyed = false;
};

// Makes the dialog of the slot and shows it, unless the frame's open flag is set (then nothing,
// false). The dialog is stored in the slot and the flag set; the flag also goes with the dialog
// object, whoever deletes it.
bool OpenInSlot(CMainFrame& frame, DialogSlot slot,
                const std::function<CReviewModelessDlg*()>& make);

// The system colour picker with the current colour; the chosen colour, nullopt when cancelled.
std::optional<COLORREF> PickColour(COLORREF current, QWidget* parent);
// A colour button shows its colour as its face, with and without the pointer over it.
void ShowColour(CColorButton& button, COLORREF colour);

// An integer field as the dialogs exchange it: a whole number in the int range (0 or more for a
// field of non-negative values). Otherwise a short box asks for one, the field gets the focus
// and the result is false.
enum class FieldSign { Signed, NonNegative };
bool ReadWholeNumber(QLineEdit& edit, FieldSign sign, int& value);

// The review's registrations of these dialogs with the document's commands (start-up).
void RegisterReviewDialogs();

// The object name of the colour picker while it runs (tests find it by this).
inline constexpr const char* kColourPickerName = "qmColourPicker";

}  // namespace qm
