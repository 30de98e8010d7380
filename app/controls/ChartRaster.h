// A serie's polyline written straight into the pixels of an image: the pixels QPainter's
// raster engine sets for drawPolyline with a solid, non-antialiased pen one pixel wide and
// square caps (its one-pixel line rule, with the same fixed-point steps, joins and caps), with
// the pixels a steep line sets in one column gathered into one run down that column, written
// once however many segments overlap there. A live chart redraws every pixel column of its
// series at each point of a scrolling axis. GUI thread only, like the painting it stands for.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

namespace qm {

// Whether DrawSolidPolyline draws what QPainter would: a 32-bit image without a painter on it,
// a clip inside the image, at least two points, all inside the image (so no line is cut before
// it is stepped), and an open line (QPainter closes one whose last point is its first).
bool CanDrawSolidPolyline(const QImage& image, const QRect& clip, const QPoint* points, int count);

// Sets the pixels of the polyline inside clip to colour (opaque). Only where
// CanDrawSolidPolyline holds.
void DrawSolidPolyline(QImage& image, const QRect& clip, const QPoint* points, int count,
                       QRgb colour);

}  // namespace qm
