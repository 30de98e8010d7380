/*
 * Paints the button and keeps its hover state. Enter and move events switch hover on, while a
 * leave event or the poll timer switches it off, and either change requests a repaint. The paint
 * then picks face and text colours from the fields inherited from CColorControl, with disabled
 * taking precedence over hover.
 */
#include "app/controls/ColorButton.h"

#include <QCursor>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <qdrawutil.h>

#include "app/controls/ControlColours.h"
#include "display/OverlayDrawing.h"

namespace qm {
CColorButton::CColorButton(QWidget* parent) : CColorButton(QString(), parent) {}

CColorButton::CColorButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    // No caller disables one of these buttons; the palette's own disabled look is used.
    m_disabledBackColour = ColorRefOf(palette().color(QPalette::Active, QPalette::Button));
    // Read once here, like the disabled background, so a later palette change does not alter
    // either.
    m_disabledTextColour = ColorRefOf(palette().color(QPalette::Disabled, QPalette::ButtonText));
    // Without tracking, Qt sends move events only while a mouse button is held, so plain hovering
    // would not start the poll.
    setMouseTracking(true);
}

void CColorButton::SetColorsAndUpdate(COLORREF text, COLORREF back, COLORREF hoverText,
                                      COLORREF hoverBack)
{
    SetColors(text, back, hoverText, hoverBack);
    update();
}

void CColorButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    DrawItem(painter);
}

void CColorButton::DrawItem(QPainter& painter)
{
    QRect area = rect();
    const bool pushed = isDown();
    const bool disabled = !isEnabled();
    const QString caption = text();

    qDrawWinButton(&painter, area, palette(), pushed, nullptr);
    // The fill must stay inside the frame just drawn: a 100 by 30 button leaves a face of 96 by 26
    // at (2, 2).
    area.adjust(kEdge, kEdge, -kEdge, -kEdge);
    const COLORREF face = disabled ? m_disabledBackColour
                          : m_hovering ? m_hoverBackColour
                                       : m_backColour;
    painter.fillRect(area, ToQColor(face));
    if (caption.isEmpty()) {
        return;
    }

    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(caption);
    const int height = metrics.height();
    // Each half is rounded down on its own: a face 96 wide starting at 2 with a caption 41 wide
    // gives 2 + 48 - 20 = 30.
    int x = area.left() + area.width() / 2 - width / 2;
    int y = area.top() + area.height() / 2 - height / 2;
    if (pushed) {
        ++x;
        ++y;
    }
    const QRect textRect(x, y, width, height);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic;
    painter.setFont(font());
    if (disabled) {
        // Embossed: a light copy one pixel down and right under the caption.
        painter.setPen(palette().color(QPalette::Light));
        painter.drawText(textRect.translated(1, 1), flags, caption);
        painter.setPen(ToQColor(m_disabledTextColour));
    } else {
        painter.setPen(ToQColor(m_hovering ? m_hoverTextColour : m_textColour));
    }
    painter.drawText(textRect, flags, caption);
}

void CColorButton::StartHover(bool poll)
{
    if (!m_hovering) {
        m_hovering = true;
        update();
    }
    // Starting an active timer again would restart its period, so a steady stream of moves could
    // keep it from ever firing.
    if (poll && !m_poll.isActive()) {
        m_poll.start(m_timerPeriodMs, this);
    }
}

void CColorButton::EndHover()
{
    m_poll.stop();
    if (m_hovering) {
        m_hovering = false;
        update();
    }
}

void CColorButton::mouseMoveEvent(QMouseEvent* event)
{
    StartHover(true);
    QPushButton::mouseMoveEvent(event);
}

void CColorButton::enterEvent(QEnterEvent* event)
{
    StartHover(false);
    QPushButton::enterEvent(event);
}

void CColorButton::leaveEvent(QEvent* event)
{
    EndHover();
    QPushButton::leaveEvent(event);
}

void CColorButton::timerEvent(QTimerEvent* event)
{
    // The base button runs timers of its own, such as the one for auto-repeat, so other ids must
    // reach it.
    if (event->timerId() != m_poll.timerId()) {
        QPushButton::timerEvent(event);
        return;
    }
    // The fallback for a leave that never arrives.
    if (!rect().contains(mapFromGlobal(QCursor::pos()))) {
        EndHover();
    }
}

}  // namespace qm
