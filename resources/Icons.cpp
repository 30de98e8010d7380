/*
 * Paints the playback and rate symbols on a transparent square pixmap. LoadIconPicture checks the
 * id and the side, sets up an antialiased painter with a brush and no pen, and passes it to
 * helpers that only fill triangles and rectangles. Each measure is a fraction of the side, so
 * every size is drawn afresh and not scaled from a stored picture.
 */
#include "resources/Icons.h"

#include <QPainter>
#include <algorithm>
#include <QPolygonF>

#include "resources/Resource.h"

namespace qm::res {

namespace {

// The playback symbols share one dark green; the rate steps one grey.
const QColor kSymbolColour(0x2E, 0x7D, 0x32);
const QColor kRateColour(0x42, 0x42, 0x42);

void FillTriangle(QPainter& painter, double left, double top, double right, double bottom,
                  bool pointsRight)
{
    const double midY = (top + bottom) / 2.0;
    QPolygonF triangle;
    if (pointsRight) {
        triangle << QPointF(left, top) << QPointF(right, midY) << QPointF(left, bottom);
    } else {
        triangle << QPointF(right, top) << QPointF(left, midY) << QPointF(right, bottom);
    }
    painter.drawPolygon(triangle);
}

// A bar of a tenth of the side beside a triangle: the single steps.
void DrawStep(QPainter& painter, double s, bool forward)
{
    // For a side of 20, m is 4 and bar is 2.4: the forward triangle runs from x 4 to 13.6 and its
    // bar from 13.6 to 16.
    const double m = s * 0.2;
    // Below a side of 9 the fraction falls under one pixel, so the floor keeps the bar visible.
    const double bar = std::max(1.0, s * 0.12);
    if (forward) {
        FillTriangle(painter, m, m, s - m - bar, s - m, true);
        painter.drawRect(QRectF(s - m - bar, m, bar, s - 2 * m));
    } else {
        painter.drawRect(QRectF(m, m, bar, s - 2 * m));
        FillTriangle(painter, m + bar, m, s - m, s - m, false);
    }
}

void DrawPlusMinus(QPainter& painter, double s, bool plus)
{
    const double m = s * 0.2;
    const double t = std::max(1.0, s * 0.16);
    painter.drawRect(QRectF(m, (s - t) / 2.0, s - 2 * m, t));
    if (plus) {
        painter.drawRect(QRectF((s - t) / 2.0, m, t, s - 2 * m));
    }
}

}  // namespace

QPixmap LoadIconPicture(int iconId, int side)
{
    // The range test relies on the ids running without a gap from 372 to 377. An id added inside
    // the range without its own case would be drawn as a plus.
    if (side < 1 || iconId < IDI_PLAY || iconId > IDI_FASTER) {
        return {};
    }
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(iconId == IDI_SLOWER || iconId == IDI_FASTER ? kRateColour : kSymbolColour);
    const double s = side;
    const double m = s * 0.2;
    switch (iconId) {
    case IDI_PLAY:
        FillTriangle(painter, m * 1.25, m, s - m, s - m, true);
        break;
    case IDI_STOP:
        painter.drawRect(QRectF(m, m, s - 2 * m, s - 2 * m));
        break;
    case IDI_PREVIOUS:
        DrawStep(painter, s, false);
        break;
    case IDI_NEXT:
        DrawStep(painter, s, true);
        break;
    case IDI_SLOWER:
        DrawPlusMinus(painter, s, false);
        break;
    // After the range test only IDI_FASTER can arrive here.
    default:
        DrawPlusMinus(painter, s, true);
        break;
    }
    return picture;
}

}  // namespace qm::res
