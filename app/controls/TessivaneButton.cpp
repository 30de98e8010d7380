/*
 * Draws a flat push button whose face follows two states, Qt's own down state and the m_hover
 * flag. The enter, leave and move handlers all go through SetHover, which asks for a repaint on a
 * change, and paintEvent turns both states into a colour through FaceColor. Clicks and keys stay
 * with QPushButton, to which the mouse handlers pass their events on.
 */
#include "app/controls/TessivaneButton.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "display/OverlayDrawing.h"

namespace qm {

CTessivaneButton::CTessivaneButton(QWidget* parent) : CTessivaneButton(QString(), parent) {}

CTessivaneButton::CTessivaneButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, true);
}

COLORREF CTessivaneButton::FaceColor(bool pressed, bool hover) const
{
    // A button held down with the space bar while the pointer is elsewhere counts as pressed
    // without hover and keeps the normal face.
    if (pressed && hover) {
        return m_pressedColour;
    }
    if (hover) {
        return m_hoverColour;
    }
    return m_normalColour;
}

void CTessivaneButton::SetHover(bool hover)
{
    // Moves arrive in quick succession, so a repaint is asked for only when the state flips.
    if (hover != m_hover) {
        m_hover = hover;
        update();
    }
}

void CTessivaneButton::enterEvent(QEnterEvent* event)
{
    SetHover(true);
    QPushButton::enterEvent(event);
}

void CTessivaneButton::leaveEvent(QEvent* event)
{
    SetHover(false);
    QPushButton::leaveEvent(event);
}

void CTessivaneButton::mouseMoveEvent(QMouseEvent* event)
{
    // While the button is held the pointer is grabbed, so leaving shows here first.
    SetHover(rect().contains(event->position().toPoint()));
    QPushButton::mouseMoveEvent(event);
}

void CTessivaneButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const QRect area = rect();
    const bool pressed = isDown();
    painter.fillRect(area, ToQColor(FaceColor(pressed, m_hover)));
    if (!(pressed && m_hover)) {
        painter.setPen(ToQColor(m_borderColour));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past the rectangle's size, hence the minus one.
        painter.drawRect(area.adjusted(0, 0, -1, -1));
    }
    if (!icon().isNull()) {
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        const QPixmap pixmap = icon().pixmap(iconSize(), devicePixelRatioF(), mode);
        // Centring needs logical size: at a ratio of 2, a 32-pixel pixmap counts as 16.
        const QSize size = pixmap.deviceIndependentSize().toSize();
        painter.drawPixmap((area.width() - size.width()) / 2, (area.height() - size.height()) / 2,
                           pixmap);
    }
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::ButtonText));
        const QFontMetrics metrics(font());
        const int textHeight =
            metrics.boundingRect(QRect(0, 0, area.width(), 0), Qt::AlignHCenter, text()).height();
        const int top = area.height() / 2 - textHeight / 2;
        painter.drawText(QRect(0, top, area.right() + 1, area.bottom() + 1 - top),
                         Qt::AlignHCenter | Qt::AlignTop, text());
    }
}

}  // namespace qm
