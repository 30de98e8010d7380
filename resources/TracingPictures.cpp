/*
 * Draws the two illustrations from one set of constants, so that the outline, the radii and the
 * volume agree with each other. HalfAngle and ContactX derive where the side arcs meet the plates;
 * Radii and Volume each start from a white Canvas, add the shared DrawBridge and then their own
 * lines and labels. TracingPicture picks between them by id and draws the picture anew on each
 * call.
 */
#include "resources/TracingPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <cmath>

namespace qm::res {
namespace {

// Both pictures show one bridge: plates at kTop and kBottom, the middle at kMidX, each side an
// arc of radius kRadius about a centre kOffset from the middle.
constexpr double kTop = 28;
constexpr double kBottom = 128;
constexpr double kMidX = 112;
constexpr double kMidY = (kTop + kBottom) / 2;
constexpr double kRadius = 62;
constexpr double kOffset = 14;

const QColor kPlate(150, 150, 150);
const QColor kOutline(200, 0, 0);
const QColor kConstruction(0, 0, 160);

double HalfAngle()
{
    // Half the gap over the radius is the sine of the angle from the centre to a contact: asin(50
    // / 62), about 53.8 degrees. The radius must be at least half the gap, or asin gives NaN and
    // the arcs are lost.
    return std::asin(((kBottom - kTop) / 2) / kRadius);
}

double ContactX()  // from the middle
{
    // With the constants above this is 14 + 62 x 0.591, about 50.7, so the contacts lie near x
    // 61.3 and 162.7.
    return kOffset + kRadius * std::cos(HalfAngle());
}

QImage Canvas()
{
    QImage image(kTracingPictureWidth, kTracingPictureHeight, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so the fill must come before any drawing.
    image.fill(Qt::white);
    return image;
}

// It leaves its own pen on the painter, so callers set theirs afterwards, and it leaves the brush
// off, which keeps the fitted circle in Radii unfilled.
void DrawBridge(QPainter& painter)
{
    painter.fillRect(QRectF(16, kTop - 8, kTracingPictureWidth - 32, 8), kPlate);
    painter.fillRect(QRectF(16, kBottom, kTracingPictureWidth - 32, 8), kPlate);
    const double degrees = HalfAngle() * 180 / M_PI;
    painter.setPen(QPen(kOutline, 2));
    painter.setBrush(Qt::NoBrush);
    const QRectF right(kMidX + kOffset - kRadius, kMidY - kRadius, 2 * kRadius, 2 * kRadius);
    const QRectF left(kMidX - kOffset - kRadius, kMidY - kRadius, 2 * kRadius, 2 * kRadius);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The
    // right arc starts at about -53.8 degrees and spans 107.5; the left one starts at 126.2 with
    // the same span.
    painter.drawArc(right, static_cast<int>(-degrees * 16), static_cast<int>(2 * degrees * 16));
    painter.drawArc(left, static_cast<int>((180 - degrees) * 16),
                    static_cast<int>(2 * degrees * 16));
}

void Arrow(QPainter& painter, QPointF from, QPointF to)
{
    painter.drawLine(from, to);
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    // Equal end points have no direction, and the division below would be by zero; such an arrow
    // gets no head.
    if (length <= 0) {
        return;
    }
    const QPointF u = d / length;
    const QPointF n(-u.y(), u.x());
    // u runs along the arrow and n across it, both of length 1: each stroke of the head goes 6
    // back and 3 to the side.
    painter.drawLine(to, to - 6 * u + 3 * n);
    painter.drawLine(to, to - 6 * u - 3 * n);
}

QImage Radii()
{
    QImage image = Canvas();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawBridge(painter);
    const double contact = ContactX();
    const double sideX = kMidX + contact;
    QPen dashed(kConstruction, 1, Qt::DashLine);
    painter.setPen(dashed);
    painter.drawLine(QPointF(kMidX, kTop), QPointF(kMidX, kBottom));  // the middle
    painter.drawLine(QPointF(sideX, kTop), QPointF(sideX, kBottom));  // the side line
    painter.drawEllipse(QPointF(kMidX + kOffset, kMidY), kRadius, kRadius);  // the fit
    painter.setPen(QPen(kConstruction, 1));
    QFont font = painter.font();
    // A size in pixels keeps the labels in proportion to the fixed canvas whatever the screen
    // resolution.
    font.setPixelSize(11);
    painter.setFont(font);
    Arrow(painter, QPointF(kMidX, kMidY), QPointF(kMidX + kOffset + kRadius, kMidY));
    painter.drawText(QPointF(kMidX + 30, kMidY - 4), QStringLiteral("R1"));
    Arrow(painter, QPointF(kMidX, kTop + 14), QPointF(sideX, kTop + 14));
    painter.drawText(QPointF(kMidX + 8, kTop + 11), QStringLiteral("R3"));
    const double a = -2.2;  // towards the lower left of the fitted circle
    const QPointF centre(kMidX + kOffset, kMidY);
    // The sine is negated because y grows downwards in the picture. At -2.2 radians the tip lands
    // near (89.5, 128.1), on the fitted circle just at the lower plate.
    Arrow(painter, centre, centre + QPointF(kRadius * std::cos(a), -kRadius * std::sin(a)));
    painter.drawText(QPointF(kMidX - 20, kBottom - 14), QStringLiteral("R2"));
    return image;
}

QImage Volume()
{
    QImage image = Canvas();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double contact = ContactX();
    // The cylinder of radius R3 and the segments beyond it, as the volume adds them.
    painter.fillRect(QRectF(kMidX - contact, kTop, 2 * contact, kBottom - kTop),
                     QColor(205, 225, 250));
    // Each segment is bounded by its arc and the vertical chord between its two contacts. The
    // chord is the edge of the cylinder's rectangle, so the two colours meet without overlapping.
    QPainterPath segments;
    for (const double side : {1.0, -1.0}) {
        QPainterPath arc;
        const QPointF centre(kMidX + side * kOffset, kMidY);
        const double h = HalfAngle();
        arc.moveTo(kMidX + side * contact, kTop);
        for (int i = 0; i <= 24; ++i) {
            // t runs from -h at the upper plate to h at the lower one in 24 equal steps;
            // closeSubpath then adds the chord.
            const double t = -h + 2 * h * i / 24;
            arc.lineTo(centre.x() + side * kRadius * std::cos(t), kMidY + kRadius * std::sin(t));
        }
        arc.closeSubpath();
        segments.addPath(arc);
    }
    painter.fillPath(segments, QColor(250, 215, 190));
    // Drawn after the fills, so that the plates and the outline lie on top of the colours.
    DrawBridge(painter);
    painter.setPen(QPen(kConstruction, 1));
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    // h between the plates.
    Arrow(painter, QPointF(24, kMidY), QPointF(24, kTop + 1));
    // Together with the arrow above it makes one double-headed measure; each tip stops one unit
    // short of its plate.
    Arrow(painter, QPointF(24, kMidY), QPointF(24, kBottom - 1));
    painter.drawText(QPointF(28, kMidY + 4), QStringLiteral("h"));
    // The contact angle at the upper right contact, between the plate and the outline.
    const QPointF foot(kMidX + contact, kTop);
    const double h = HalfAngle();
    // The derivative of (cos t, sin t) at t = -h, about (0.81, 0.59): a unit vector that points
    // right and down in the picture.
    const QPointF tangent(-std::sin(-h), std::cos(-h));  // along the arc, downwards
    painter.drawLine(foot, foot + 34 * tangent);
    painter.drawLine(foot, foot + QPointF(34, 0));  // along the plate
    // The negative span turns clockwise from the plate line by 90 - 53.8, about 36.2 degrees,
    // which is just where the tangent line lies.
    painter.drawArc(QRectF(foot.x() - 20, foot.y() - 20, 40, 40), 0,
                    static_cast<int>(-(90 - h * 180 / M_PI) * 16));
    painter.drawText(foot + QPointF(24, 13), QStringLiteral("A"));
    painter.drawText(QPointF(kMidX - 8, kMidY + 4), QStringLiteral("V"));
    return image;
}

}  // namespace

QImage TracingPicture(int bitmapId)
{
    switch (bitmapId) {
    case IDB_TRACING_RADII:
        return Radii();
    case IDB_TRACING_VOLUME:
        return Volume();
    default:
        return {};
    }
}

}  // namespace qm::res
