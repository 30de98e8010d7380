// The document's first view: never shown (a frameless frame of 0 x 0), it draws nothing. It
// carries the restart request, so that Collect New runs from the GUI thread's event loop after
// the end-of-test box has closed. GUI thread only.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

#include "app/shell/ShellDocument.h"

namespace qm {

class CCrimblerQuibView : public QWidget, public IShellView {
    Q_OBJECT
public:
    // The id of the restart request.
    static constexpr int kRestartTimerId = 765765;
    static constexpr int kRestartDelayMs = 100;

    // What runs the application's Collect New command. The command may close this view's
    // document: the view touches nothing of itself after calling it.
    using CollectNewHook = std::function<void()>;
    static void SetCollectNewHook(CollectNewHook hook);

    explicit CCrimblerQuibView(QWidget* parent = nullptr);

    // The frame loses its border and title and shrinks to 0 x 0 where it is.
    void OnInitialUpdate();
    // Asked for when the operator answers "Start a New Test".
    void StartRestartTimer();
    bool RestartPending() const { return m_restartTimer.isActive(); }
    // The restart request stops and Collect New runs; other ids are not this view's.
    void OnTimer(int timerId);

    QWidget* Frame();

    ViewKind Kind() const override { return ViewKind::Anchor; }
    // The anchor's frame keeps its place and its size of 0 x 0.
    void MoveFrameTo(const UiRect& /*rect*/) override {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_restartTimer;
};

}  // namespace qm
