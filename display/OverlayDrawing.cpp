/*
 * Draws the overlay shapes with QPainter. Each shape function first rejects a pen width below 1,
 * then opens a PenScope that holds its pen for the length of the call, and passes whole-pixel
 * coordinates to Qt. Positions given as doubles go through Floor, while the arrow takes integers
 * and rounds only its head. The crosshair is composed from the circle and line functions and so
 * inherits their checks.
 */
#include "display/OverlayDrawing.h"

#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QPolygon>
#include <algorithm>
#include <cmath>

namespace qm {
namespace {

// A coordinate floored into the painter's integer range. Overlay positions come from records
// that engines and settings fill; a wild value must not overflow the conversion.
int Floor(double v)
{
    // Written as a negation so that NaN, which fails every comparison, also ends here instead of
    // reaching the cast.
    if (!(v > -1e9)) {
        return -1000000000;
    }
    if (v > 1e9) {
        return 1000000000;
    }
    // floor and not a bare cast, which would round towards zero: -1.5 must become -2, not -1.
    return static_cast<int>(std::floor(v));
}

// Saves the painter and sets a solid pen without fill; restores on scope exit.
class PenScope {
public:
    PenScope(QPainter& painter, COLORREF colour, int penWidth) : m_painter(painter)
    {
        // The save must come before any setting is changed, since the destructor's restore returns
        // to exactly this state, on early returns too.
        m_painter.save();
        QPen pen(ToQColor(colour));
        pen.setWidth(penWidth);
        pen.setStyle(Qt::SolidLine);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        m_painter.setPen(pen);
        m_painter.setBrush(Qt::NoBrush);
        m_painter.setRenderHint(QPainter::Antialiasing, false);
    }
    ~PenScope() { m_painter.restore(); }
    // A copy would call restore a second time for a single save.
    PenScope(const PenScope&) = delete;
    PenScope& operator=(const PenScope&) = delete;

private:
    QPainter& m_painter;
};

}  // namespace

QColor ToQColor(COLORREF colour)
{
    // A COLORREF keeps red in its lowest byte, so 0x0000FF becomes (255, 0, 0).
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

void DrawLine(QPainter& painter, double x0, double y0, double x1, double y1, COLORREF colour,
              int penWidth)
{
    if (penWidth <= 0) {
        return;
    }
    PenScope scope(painter, colour, penWidth);
    painter.drawLine(Floor(x0), Floor(y0), Floor(x1), Floor(y1));
}

void DrawRectangle(QPainter& painter, double cx, double cy, double hw, double hh, COLORREF colour,
                   int penWidth)
{
    if (penWidth <= 0) {
        return;
    }
    PenScope scope(painter, colour, penWidth);
    const int l = Floor(cx - hw);
    const int t = Floor(cy - hh);
    const int r = Floor(cx + hw);
    const int b = Floor(cy + hh);
    // Sorting the corners keeps the rectangle valid when a half size is negative and left and
    // right change places.
    painter.drawRect(
        QRect(QPoint(std::min(l, r), std::min(t, b)), QPoint(std::max(l, r), std::max(t, b))));
}

void DrawCircle(QPainter& painter, double cx, double cy, double r, COLORREF colour, int penWidth)
{
    if (penWidth <= 0) {
        return;
    }
    PenScope scope(painter, colour, penWidth);
    const int l = Floor(cx - r);
    const int t = Floor(cy - r);
    const int rr = Floor(cx + r);
    const int b = Floor(cy + r);
    painter.drawEllipse(
        QRect(QPoint(std::min(l, rr), std::min(t, b)), QPoint(std::max(l, rr), std::max(t, b))));
}

void DrawCrosshair(QPainter& painter, double x, double y, double r, COLORREF colour, int penWidth)
{
    DrawCircle(painter, x, y, r, colour, penWidth);
    // With r = 10 this tick runs from x + 4 to x + 12, leaving the centre open and ending 2 pixels
    // outside the circle.
    DrawLine(painter, x + 4, y, x + r + 2, y, colour, penWidth);
    DrawLine(painter, x - 4, y, x - r - 2, y, colour, penWidth);
    DrawLine(painter, x, y + 4, x, y + r + 2, colour, penWidth);
    DrawLine(painter, x, y - 4, x, y - r - 2, colour, penWidth);
}

void DrawArrow(QPainter& painter, int x0, int y0, int x1, int y1, int headLength, int headWidth,
               COLORREF colour, int penWidth)
{
    if (penWidth <= 0) {
        return;
    }
    PenScope scope(painter, colour, penWidth);
    painter.drawLine(x0, y0, x1, y1);
    // Converted before subtracting, so that far apart end points cannot overflow an int.
    const double dx = static_cast<double>(x1) - x0;
    const double dy = static_cast<double>(y1) - y0;
    const double length = std::sqrt(dx * dx + dy * dy);
    // A zero-length line has no direction; a head longer than the line would point backwards.
    if (headLength <= 0 || length <= 0.0 || headLength > length) {
        return;
    }
    // (ux, uy) is the unit direction and (bx, by) the middle of the head's base; the corners lie
    // half a head width to either side, along the perpendicular (-uy, ux). A line from (0, 0) to
    // (10, 0) with head length 4 and width 6 has its base at (6, 0) and corners (6, 3) and (6,
    // -3).
    const double ux = dx / length;
    const double uy = dy / length;
    const double bx = x1 - ux * headLength;
    const double by = y1 - uy * headLength;
    const double half = headWidth / 2.0;
    const QPolygon head({QPoint(x1, y1),
                         QPoint(static_cast<int>(std::lround(bx - uy * half)),
                                static_cast<int>(std::lround(by + ux * half))),
                         QPoint(static_cast<int>(std::lround(bx + uy * half)),
                                static_cast<int>(std::lround(by - ux * half)))});
    // Only the head is filled; the scope's restore takes this brush away again.
    painter.setBrush(ToQColor(colour));
    painter.drawPolygon(head);
}

QFont CaptionFont()
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(8);
    font.setWeight(QFont::Normal);
    // Lets Qt choose another sans-serif face where the named one is not installed.
    font.setStyleHint(QFont::SansSerif);
    return font;
}

}  // namespace qm
