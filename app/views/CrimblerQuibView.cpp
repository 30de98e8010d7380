/*
 * Serves as an invisible view whose one job is to delay the restart of a test. StartRestartTimer
 * starts a single-shot timer, and its timeout reaches OnTimer, which runs the hook installed by
 * SetCollectNewHook. The hook is shared by all views of this class and may be empty, in which case
 * the request ends without effect.
 */
#include "app/views/CrimblerQuibView.h"

#include <QMdiSubWindow>
#include <utility>

namespace qm {

namespace {

CCrimblerQuibView::CollectNewHook& CollectNew()
{
    // Created on first use, so it can be set before any view exists.
    static CCrimblerQuibView::CollectNewHook hook;
    return hook;
}

}  // namespace

void CCrimblerQuibView::SetCollectNewHook(CollectNewHook hook)
{
    CollectNew() = std::move(hook);
}

CCrimblerQuibView::CCrimblerQuibView(QWidget* parent) : QWidget(parent)
{
    // Starting the timer while it is pending only begins the wait again, so repeated requests give
    // one restart.
    m_restartTimer.setSingleShot(true);
    m_restartTimer.setInterval(kRestartDelayMs);
    connect(&m_restartTimer, &QTimer::timeout, this, [this] { OnTimer(kRestartTimerId); });
}

QWidget* CCrimblerQuibView::Frame()
{
    auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
    return frame != nullptr ? static_cast<QWidget*>(frame) : this;
}

void CCrimblerQuibView::OnInitialUpdate()
{
    QWidget* frame = Frame();
    // The position is read before the window flags change, so the frame can be put back where it
    // was. The minimum size is cleared because a larger one would keep the frame from shrinking to
    // 0 x 0.
    const QPoint place = frame->pos();
    frame->setWindowFlags(frame->windowFlags() | Qt::FramelessWindowHint);
    frame->setMinimumSize(0, 0);
    frame->setGeometry(place.x(), place.y(), 0, 0);
}

void CCrimblerQuibView::StartRestartTimer()
{
    m_restartTimer.start();
}

void CCrimblerQuibView::OnTimer(int timerId)
{
    if (timerId != kRestartTimerId) {
        return;
    }
    m_restartTimer.stop();
    // Copied: the command may close the document and with it this view.
    const CollectNewHook hook = CollectNew();
    if (hook) {
        hook();
    }
}

void CCrimblerQuibView::paintEvent(QPaintEvent* /*event*/) {}

}  // namespace qm
