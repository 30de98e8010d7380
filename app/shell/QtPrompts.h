// The window side's message boxes: the prompts service (platform/UiPrompts.h) shown as
// QMessageBox on the GUI thread. Install it with InstallPrompts before the first box.
//
// From another thread a box is handed to the GUI thread and the caller waits for the answer
// (RunOnUi): on the gate set for the calling thread (a document's worker and collection
// threads), else on the application's gate. Cancelling a gate answers its waiting and later
// boxes with their default buttons and closes a box of it that is open.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "display/UiCall.h"
#include "platform/UiPrompts.h"

class QMessageBox;

namespace qm {

class QtPrompts : public IUiPrompts {
public:
    QtPrompts();
    using IUiPrompts::Beep;
    PromptAnswer ShowMessage(const PromptRequest& request) override;
    void Beep(const BeepRequest& beep) override;  // the system beep: no pitch or length here
    [[noreturn]] void Terminate(int exitCode) override;

    // The parent of every box that is not ownerless. GUI thread.
    void SetMainWindow(QWidget* window) { m_mainWindow = window; }
    // Cancels the application's gate (program shutdown).
    void Shutdown() { m_appGate->Cancel(); }
    std::shared_ptr<UiCallGate> ApplicationGate() const { return m_appGate; }

private:
    PromptAnswer ShowOnUi(const PromptRequest& request, const std::shared_ptr<UiCallGate>& gate);

    QPointer<QWidget> m_mainWindow;  // GUI thread only
    std::shared_ptr<UiCallGate> m_appGate;
    HeadlessPrompts m_headless;  // without a QApplication
};

// Sets the gate of the calling thread's boxes for a scope (a document's threads).
class ScopedPromptGate {
public:
    explicit ScopedPromptGate(std::shared_ptr<UiCallGate> gate);
    ~ScopedPromptGate();
    ScopedPromptGate(const ScopedPromptGate&) = delete;
    ScopedPromptGate& operator=(const ScopedPromptGate&) = delete;

private:
    std::shared_ptr<UiCallGate> m_previous;
};

// The box for a request, not yet shown: plain text, caption, icon, the request's buttons in
// order with its default, the optional check box; parent null when ownerless (then on top).
// Escape and the close box answer Cancel when there is one, OK on an OK-only box, and do
// nothing otherwise. For tests and ShowMessage.
std::unique_ptr<QMessageBox> BuildMessageBox(const PromptRequest& request, QWidget* parent);
// The answer of a shown and ended box: the clicked button's code, or the default when the box
// ended without a click (application exit).
PromptAnswer AnswerOf(const QMessageBox& box, const PromptRequest& request);

}  // namespace qm
