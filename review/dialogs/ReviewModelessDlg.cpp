/*
 * Gives the review's modeless dialogs one way to close and the helpers they share for colours and
 * whole numbers. Destroy, Escape and the close box all end in Destroy, which lets PostNcDestroy
 * run once to free the frame's slot and delete the dialog. RegisterReviewDialogs hands the
 * document's commands the callbacks that open the dialogs.
 */
#include "review/dialogs/ReviewModelessDlg.h"

#include <QCloseEvent>
#include <QColorDialog>
#include <QLineEdit>

#include "app/document/CrimblerQuibDoc.h"
#include "app/document/DocCommands.h"
#include "app/dialogs/ToolDialogs.h"
#include "app/controls/ColorButton.h"
#include "app/controls/ControlColours.h"
#include "display/OverlayDrawing.h"
#include "platform/UiPrompts.h"
#include "review/dialogs/DataOverlayDlg.h"
#include "review/session/DocumentReview.h"
#include "review/exports/ExportPointsDlg.h"
#include "review/dialogs/TracingSettingsDlg.h"
#include "review/session/TreeImageView.h"

namespace qm {

CReviewModelessDlg::CReviewModelessDlg(CMainFrame* frame, DialogSlot slot)
    : QDialog(frame), m_frame(frame), m_slot(slot)
{
}

void CReviewModelessDlg::Destroy()
{
    // deleteLater leaves the object alive for a while, so a second close can still arrive. Without
    // this guard it could clear the flag of a newer dialog in the same slot.
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    hide();
    PostNcDestroy();
}

void CReviewModelessDlg::reject()
{
    Destroy();
}

void CReviewModelessDlg::closeEvent(QCloseEvent* event)
{
    // Ignored so that Qt does not carry out its own close as well; Destroy does the hiding.
    event->ignore();
    Destroy();
}

void CReviewModelessDlg::PostNcDestroy()
{
    if (CMainFrame* frame = Frame()) {
        frame->DialogOpen(m_slot) = false;
        frame->activateWindow();
    }
    // Deferred because this runs inside a handler of the dialog or of one of its buttons, which
    // must still exist when the call returns.
    deleteLater();
}

bool OpenInSlot(CMainFrame& frame, DialogSlot slot,
                const std::function<CReviewModelessDlg*()>& make)
{
    return frame.OpenDialogInSlot(slot, make);
}

std::optional<COLORREF> PickColour(COLORREF current, QWidget* parent)
{
    // Not the desktop's own picker: it looks the same everywhere and tests can answer it.
    QColorDialog picker(ToQColor(current), parent);
    picker.setObjectName(QString::fromLatin1(kColourPickerName));
    picker.setOption(QColorDialog::DontUseNativeDialog, true);
    if (picker.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return ColorRefOf(picker.selectedColor());
}

void ShowColour(CColorButton& button, COLORREF colour)
{
    button.SetColorsAndUpdate(0, colour, 0, colour);
}

namespace {

// The open document whose display settings these are.
CCrimblerQuibDoc* DocumentOfSettings(const CImageViewSettings& settings)
{
    // Matched by address, since two documents may hold equal settings.
    for (CCrimblerQuibDoc* document : OpenDocuments()) {
        if (&document->m_imageViewSettings == &settings) {
            return document;
        }
    }
    return nullptr;
}

}  // namespace

void RegisterReviewDialogs()
{
    RegisterTestDataDialog([](CCrimblerQuibDoc& document) {
        // The callback lives in the dialog and may outlast the document; the QPointer then turns
        // null.
        QPointer<CCrimblerQuibDoc> owner(&document);
        // The set and cycle of the image the review tree showed last.
        OpenDataOverlay(*document.MainFrame(), document, [owner] {
            // Looked up at each call, because the review tree may come, go or move on while the
            // dialog is open.
            const CDocumentReview* review = DocumentReviewOf(owner.data());
            const CTreeImageView* tree = review != nullptr ? review->FindTreeImageView() : nullptr;
            return tree != nullptr ? std::pair{tree->m_lastSet, tree->m_lastCycle}
                                   : std::pair{-1, -1};
        });
    });
    // The review tree keeps the slot; the dialog only has to be made.
    RegisterTracingSettingsDialog([](CMainFrame* frame, CImageViewSettings& settings) -> QDialog* {
        CCrimblerQuibDoc* document = DocumentOfSettings(settings);
        return document != nullptr ? new CTracingSettingsDlg(*document, frame) : nullptr;
    });
    RegisterTracingResultsDialog(
        [](CCrimblerQuibDoc& document) { OpenExportPoints(*document.MainFrame(), document); });
}

bool ReadWholeNumber(QLineEdit& edit, FieldSign sign, int& value)
{
    bool ok = false;
    // Surrounding blanks are dropped: " 12 " gives 12. An empty text, "1.5" and 2147483648, one
    // above the int range, all fail.
    const int read = edit.text().trimmed().toInt(&ok, 10);
    // "-3" passes for a Signed field and is refused for a NonNegative one. value is written only
    // on success.
    if (ok && (sign == FieldSign::Signed || read >= 0)) {
        value = read;
        return true;
    }
    ShowMessage(sign == FieldSign::Signed ? "Please enter an integer."
                                          : "Please enter an integer of 0 or more.",
                kToolBoxCaption, PromptIcon::Warning);
    // After the box closes the whole text is selected, so typing replaces the bad entry.
    edit.setFocus();
    edit.selectAll();
    return false;
}

}  // namespace qm
