#include "display/DisplayWidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <utility>

#include "display/OwnedWindow.h"

namespace qm {
namespace {

// How often the widget applies other threads' requests: above the fastest camera rate.
constexpr int kPollMs = 10;

// The frame the window manager drew around the last display window it framed (GUI thread).
FrameMargins& LastReportedFrame()
{
    static FrameMargins frame;
    return frame;
}

// Whether two copies hold the same picture: what the renderer reads of them is equal.
bool SamePicture(const Image& a, const Image& b)
{
    if (a.GetKind() != b.GetKind() || a.GetWidth() != b.GetWidth() ||
        a.GetHeight() != b.GetHeight() || a.GetRowBytes() != b.GetRowBytes() ||
        a.GetSignificantBits() != b.GetSignificantBits() || a.GetByteSize() != b.GetByteSize() ||
        a.GetBufferBytes() < a.GetByteSize() || b.GetBufferBytes() < b.GetByteSize() ||
        !a.HasBuffer() || !b.HasBuffer()) {
        return false;
    }
    if (a.GetKind() == kKindRGB8 &&
        static_cast<const ImageRGB8&>(a).IsBGR() != static_cast<const ImageRGB8&>(b).IsBGR()) {
        return false;
    }
    return std::memcmp(a.GetBuffer(), b.GetBuffer(), static_cast<size_t>(a.GetByteSize())) == 0;
}

}  // namespace

CDisplayWidget::CDisplayWidget(std::shared_ptr<DisplayLink> link, QWidget* parent,
                               Qt::WindowFlags flags)
    : QWidget(parent, flags), m_link(std::move(link))
{
    // The picture covers the whole client area: no erase before painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMs);
    QObject::connect(m_poll, &QTimer::timeout, this, [this] { Poll(); });
    m_poll->start();
}

void CDisplayWidget::Poll()
{
    if (m_link->requestsPending.exchange(false)) {
        std::optional<std::string> title;
        bool place = false;
        bool comeBack = false;
        {
            std::lock_guard lock(m_link->mutex);
            title.swap(m_link->pendingTitle);
            place = std::exchange(m_link->placementPending, false);
            comeBack = std::exchange(m_link->comeBackPending, false);
        }
        if (title) {
            setWindowTitle(QString::fromStdString(*title));
        }
        m_placePending = m_placePending || place;
        m_comeBackPending = m_comeBackPending || comeBack;
    }
    // A maximized window is the user's choice: it takes its place when it is restored.
    if (m_placePending && (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) == 0) {
        m_placePending = false;
        Place();
        show();
    }
    if (m_comeBackPending) {
        // Not before its owner is back: a window alone on the screen would hide where the
        // program went.
        const QWidget* owner = isWindow() ? parentWidget() : nullptr;
        if (!isMinimized()) {
            m_comeBackPending = false;
        } else if (owner == nullptr || !owner->isMinimized()) {
            m_comeBackPending = false;
            setWindowState(windowState() & ~Qt::WindowMinimized);
            // Coming back puts it in front: a box the program asks stays above it.
            RaiseActiveModal();
        }
    }
    // The window manager reports its frame after the window is shown (and again when it
    // changes it): the window is sized for it then. A maximised or minimised window, or one
    // that was hidden, keeps what it has.
    if (m_placed && isVisible() && windowState() == Qt::WindowNoState &&
        CurrentFrame() != m_placedFrame) {
        Place();
    }
    if (m_link->repaintPending.exchange(false)) {
        update();
    }
}

FrameMargins CDisplayWidget::CurrentFrame()
{
    if (!isWindow()) {
        return {};
    }
    const QWindow* window = windowHandle();
    const QMargins m = window != nullptr ? window->frameMargins() : QMargins();
    FrameMargins frame{m.left(), m.top(), m.right(), m.bottom()};
    if (frame.None()) {
        // None reported yet: the frame drawn around the last display window stands in.
        return LastReportedFrame();
    }
    LastReportedFrame() = frame;
    return frame;
}

void CDisplayWidget::Place()
{
    const FrameMargins frame = CurrentFrame();
    OuterRect outer;
    {
        std::lock_guard lock(m_link->mutex);
        if (m_link->display == nullptr) {
            return;
        }
        outer = m_link->display->PlaceFrame(frame.Allowance());
    }
    const ClientPlace client = ClientForFrame(outer, frame);
    // The place is the frame's: the picture area sits inside it. Not a user's resize.
    m_correcting = true;
    setGeometry(client.x, client.y, client.width, client.height);
    m_correcting = false;
    m_placed = true;
    m_placedFrame = frame;
}

CDisplayWidget::~CDisplayWidget()
{
    std::lock_guard lock(m_link->mutex);
    if (m_link->widget == this) {
        m_link->widget = nullptr;
    }
    if (m_link->display != nullptr) {
        m_link->display->m_hasWindow = false;
    }
}

QRect CDisplayWidget::PictureArea(double aspect) const
{
    // Only a maximized window has a shape the window manager chose; otherwise the window is
    // sized to the picture (or the display keeps no shape).
    if (!(aspect > 0.0) || !isWindow() ||
        (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) == 0 || height() <= 0) {
        return rect();
    }
    if (static_cast<double>(width()) / height() > aspect) {
        const int w = std::max(1, static_cast<int>(height() * aspect));
        return {(width() - w) / 2, 0, w, height()};
    }
    const int h = std::max(1, static_cast<int>(width() / aspect));
    return {0, (height() - h) / 2, width(), h};
}

void CDisplayWidget::paintEvent(QPaintEvent*)
{
    OverlaySettings overlays;
    bool haveImage = false;
    double aspect = 0.0;
    {
        std::lock_guard lock(m_link->mutex);
        if (m_link->display != nullptr) {
            haveImage = m_link->display->CopyForPaint(m_paintImage, overlays);
            aspect = m_link->display->SizingAspect();
        }
    }
    QPainter painter(this);
    if (!haveImage) {
        painter.fillRect(rect(), BackgroundColour());
        return;
    }
    // A maximized window shows the picture in its own shape, centred on the background.
    const QRect area = PictureArea(aspect);
    if (area != rect()) {
        painter.fillRect(rect(), BackgroundColour());
        painter.translate(area.topLeft());
    }
    // A paint that brings no new frame (overlays moved, the window was uncovered) draws the
    // kept scaled frame; a new one is scaled once and kept.
    const bool same = m_shownImage && SamePicture(*m_paintImage, *m_shownImage);
    const int rows = m_renderer.DrawFrame(
        m_paintImage.get(), same ? CImageRenderer::Frame::Same : CImageRenderer::Frame::New,
        painter, area.width(), area.height(), 0, &overlays);
    if (rows == 0) {
        m_shownImage.reset();
        painter.fillRect(QRect(QPoint(0, 0), area.size()), BackgroundColour());
    } else if (!same) {
        std::swap(m_paintImage, m_shownImage);
    }
}

void CDisplayWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QSize before = event->oldSize();
    const QSize now = event->size();
    // A maximized window takes the size the window manager gives it (the picture is scaled
    // to it); its shape comes back with its normal size.
    if (m_correcting || !isWindow() || !before.isValid() ||
        (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0) {
        return;
    }
    double aspect = 0.0;
    {
        std::lock_guard lock(m_link->mutex);
        if (m_link->display != nullptr) {
            aspect = m_link->display->SizingAspect();
        }
    }
    const bool widthChanged = now.width() != before.width();
    const bool heightChanged = now.height() != before.height();
    if (!(aspect > 0.0) || (!widthChanged && !heightChanged)) {
        return;
    }
    // Qt reports no dragged edge: a width change counts as a side, a height change as the
    // bottom, both as the bottom-right corner.
    const SizingEdge edge = widthChanged && heightChanged ? SizingEdge::BottomRight
                            : widthChanged                ? SizingEdge::Right
                                                          : SizingEdge::Bottom;
    const FrameAllowance frame = m_placedFrame.Allowance();
    OuterRect outer{0, 0, now.width() + frame.across, now.height() + frame.down};
    CorrectSizing(outer, edge, aspect, frame);
    const QSize corrected(std::max(1, outer.right - outer.left - frame.across),
                          std::max(1, outer.bottom - outer.top - frame.down));
    if (corrected != now) {
        m_correcting = true;
        resize(corrected);
        m_correcting = false;
    }
}

void CDisplayWidget::Input(WidgetInput::Kind kind, const QPoint& at, ArrowKey key)
{
    PendingReports reports;
    {
        std::lock_guard lock(m_link->mutex);
        if (m_link->display == nullptr) {
            return;
        }
        // In the picture's own pixels: a maximized window paints it in part of its area, and a
        // point beside it counts as on its edge.
        const QRect area = PictureArea(m_link->display->SizingAspect());
        WidgetInput input;
        input.kind = kind;
        input.clientX = at.x() - area.left();
        input.clientY = at.y() - area.top();
        if (area != rect()) {
            input.clientX = std::clamp(input.clientX, 0, area.width() - 1);
            input.clientY = std::clamp(input.clientY, 0, area.height() - 1);
        }
        input.clientWidth = area.width();
        input.clientHeight = area.height();
        input.key = key;
        reports = m_link->display->HandleInput(input);
    }
    reports.Deliver();
    update();
}

void CDisplayWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        Input(WidgetInput::Kind::RightDown, event->position().toPoint());
    } else if (event->button() == Qt::LeftButton) {
        Input(WidgetInput::Kind::LeftDown, event->position().toPoint());
    }
}

void CDisplayWidget::mouseMoveEvent(QMouseEvent* event)
{
    Input(WidgetInput::Kind::Move, event->position().toPoint());
}

void CDisplayWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        Input(WidgetInput::Kind::LeftUp, event->position().toPoint());
    }
}

void CDisplayWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A window the window manager activates has no focus widget yet: the picture takes the
    // focus, so its keys and the owner's shortcuts that live on it (its menus' letters) answer.
    if (event->type() == QEvent::ActivationChange && isWindow() && isActiveWindow() &&
        QApplication::focusWidget() != this) {
        setFocus(Qt::ActiveWindowFocusReason);
    }
}

void CDisplayWidget::closeEvent(QCloseEvent* event)
{
    bool closable = true;
    std::string refusal;
    {
        std::lock_guard lock(m_link->mutex);
        closable = m_link->display == nullptr || m_link->display->closable;
        if (!closable) {
            refusal = m_link->display->closeRefusal;
        }
    }
    if (!closable) {
        event->ignore();
        // Some window managers draw a close box whatever the window asks: its click says why
        // nothing closes. One box at a time, not waited for (a close comes in any loop), and
        // modeless: a modal box of the program's may come up meanwhile and must stay on top.
        if (!refusal.empty() && m_refusalBox.isNull()) {
            auto* box = new QMessageBox(QMessageBox::Information, windowTitle(),
                                        QString::fromStdString(refusal), QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::NonModal);
            m_refusalBox = box;
            box->show();
        } else if (!m_refusalBox.isNull()) {
            m_refusalBox->raise();
            m_refusalBox->activateWindow();
        }
        return;
    }
    QWidget::closeEvent(event);
}

void CDisplayWidget::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
        case Qt::Key_Up:
            Input(WidgetInput::Kind::Arrow, {}, ArrowKey::Up);
            break;
        case Qt::Key_Down:
            Input(WidgetInput::Kind::Arrow, {}, ArrowKey::Down);
            break;
        case Qt::Key_Left:
            Input(WidgetInput::Kind::Arrow, {}, ArrowKey::Left);
            break;
        case Qt::Key_Right:
            Input(WidgetInput::Kind::Arrow, {}, ArrowKey::Right);
            break;
        default:
            QWidget::keyPressEvent(event);
            break;
    }
}

}  // namespace qm
