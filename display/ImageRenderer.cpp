/*
 * Scales an image into a picture of at most its own size, stretches that over the destination and
 * draws the overlays on top. The destination is settled first, then the source pixels are sampled
 * into a reused buffer, which the painter draws without smoothing. One path does this directly on
 * the painter; the other keeps the stretched result, without overlays, so that a repaint of the
 * same image can skip the scaling. Overlay positions are in image pixels and are divided by the
 * number of image pixels per destination pixel in each direction.
 */
#include "display/ImageRenderer.h"

#include <QPaintDevice>
#include <QPainter>
#include <QRect>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "display/OverlayDrawing.h"
#include "tracking/StrainTracker.h"

namespace qm {
namespace {

// Source index of picture position i: floor(i x step + 0.5), kept inside the source.
uint32_t SourceIndex(int i, double step, uint32_t sourceSize)
{
    // Five source columns shown in two give a step of 2.5, so positions 0 and 1 read columns 0 and
    // 3.
    const double v = std::floor(i * step + 0.5);
    return v >= sourceSize ? sourceSize - 1 : static_cast<uint32_t>(v);
}

// A window coordinate truncated to an int the way the arrows' coordinates are.
int ClampedTrunc(double v)
{
    // Converting a double outside int's range is undefined, so large values stop at one thousand
    // million either way. The negated test sends NaN to the lower limit too.
    if (!(v > -1e9)) {
        return -1000000000;
    }
    return v > 1e9 ? 1000000000 : static_cast<int>(v);
}

void DrawCaption(QPainter& painter, const OverlaySettings& o, int destWidth, int destHeight)
{
    // The opaque text background and the font must not carry over to the overlays drawn
    // afterwards, so the painter's state is restored at the end.
    painter.save();
    painter.setFont(CaptionFont());
    painter.setPen(ToQColor(kCaptionTextColour));
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(Qt::black);
    // A QRect built from two points includes both of them, hence the - 1 on the right and bottom.
    const QRect strip(QPoint(0, destHeight - kCaptionStripHeight),
                      QPoint(destWidth - 1, destHeight - 1));
    painter.drawText(strip, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                     QString::fromStdString(o.caption));
    painter.restore();
}

void DrawGrid(QPainter& painter, const OverlaySettings& o, double fx, double fy, int destWidth,
              int destHeight)
{
    const double g = o.gridSpacingPx;
    // The negated test also turns away a NaN spacing.
    if (!(g > 0.0)) {
        return;
    }
    // A spacing finer than a window pixel would only paint the window over; the cap keeps a
    // tiny stored spacing from looping for ever.
    constexpr int kMaxLines = 8192;
    // Counting starts at 1, so no line lies on the top edge. With a spacing of 100 image pixels
    // and fy = 2 the lines fall at 50, 100, 150 and so on. Each position is worked out from k, so
    // rounding errors do not add up.
    for (int k = 1; k <= kMaxLines; ++k) {
        const double y = k * g / fy;
        if (!(y < destHeight)) {
            break;
        }
        DrawLine(painter, 0, y, destWidth, y, o.lineColour, o.linePenWidth);
    }
    for (int k = 1; k <= kMaxLines; ++k) {
        const double x = k * g / fx;
        if (!(x < destWidth)) {
            break;
        }
        DrawLine(painter, x, 0, x, destHeight, o.lineColour, o.linePenWidth);
    }
}

void DrawPointPairs(QPainter& painter, const ResizeRect& rr,
                    const std::vector<TrackingGroup>& groups, double fx, double fy)
{
    // The handle size is in image pixels and is scaled per direction, so the marks shrink and grow
    // with the picture.
    const double hw = rr.handleSize / fx;
    const double hh = rr.handleSize / fy;
    int g = 0;
    for (const TrackingGroup& group : groups) {
        // The colour goes by the group's position in the list: all pairs of one group share it,
        // and g must advance once per group, even for a group without pairs.
        const COLORREF colour = rr.GetHandleColour(g);
        for (const PointPair& pair : group.pairs) {
            for (const CfPixelF* p : {&pair.lowCurrent, &pair.highCurrent}) {
                DrawRectangle(painter, std::round(p->x / fx), std::round(p->y / fy), hw, hh, colour,
                              rr.handlePenWidth);
            }
        }
        ++g;
    }
}

void DrawResizeRect(QPainter& painter, const ResizeRect& rr, double fx, double fy)
{
    DrawRectangle(painter, rr.centreX / fx, rr.centreY / fy, rr.halfWidth / fx, rr.halfHeight / fy,
                  rr.colour, rr.penWidth);
    // Modes 1 and 2 each leave out two of the handles 4 to 7 and draw arrows at the two that
    // remain: 5 and 7 in mode 1, 4 and 6 in mode 2. Only mode 0 goes on to handles 8 to 15.
    const bool stretch = rr.mode == 1 || rr.mode == 2;
    const int lastHandle = rr.mode == 0 ? 15 : 7;
    for (int n = 0; n <= lastHandle; ++n) {
        if ((rr.mode == 1 && (n == 4 || n == 6)) || (rr.mode == 2 && (n == 5 || n == 7))) {
            continue;
        }
        // Handles 0 to 3 are drawn at half size, except in modes 1 and 2, where all have the full
        // size.
        const double size = (!stretch && n <= 3) ? rr.handleSize / 2.0 : rr.handleSize;
        const ResizeHandle h = rr.GetHandle(n);
        DrawRectangle(painter, h.x / fx, h.y / fy, size / fx, size / fy, rr.GetHandleColour(n),
                      rr.handlePenWidth);
    }
    // Arrow lengths are given in image pixels as well: the head is 50 of them, and a shaft runs
    // from two handle sizes to 160 pixels away from its handle. At fx = 2 the head is 25 window
    // pixels.
    const int head = ClampedTrunc(50 / fx);
    const double twice = 2.0 * rr.handleSize;
    constexpr int kArrowPen = 5;
    if (rr.mode == 1) {
        const ResizeHandle h5 = rr.GetHandle(5);
        DrawArrow(painter, ClampedTrunc((h5.x + twice) / fx), ClampedTrunc((h5.y - 2.0) / fy),
                  ClampedTrunc((h5.x + 160.0) / fx), ClampedTrunc((h5.y - 2.0) / fy), head, head,
                  rr.colour, kArrowPen);
        const ResizeHandle h7 = rr.GetHandle(7);
        DrawArrow(painter, ClampedTrunc((h7.x - twice) / fx), ClampedTrunc((h7.y - 2.0) / fy),
                  ClampedTrunc((h7.x - 160.0) / fx), ClampedTrunc((h7.y - 2.0) / fy), head, head,
                  rr.colour, kArrowPen);
    } else if (rr.mode == 2) {
        const ResizeHandle h6 = rr.GetHandle(6);
        DrawArrow(painter, ClampedTrunc((h6.x - 2.0) / fx), ClampedTrunc((h6.y + twice) / fy),
                  ClampedTrunc((h6.x - 2.0) / fx), ClampedTrunc((h6.y + 160.0) / fy), head, head,
                  rr.colour, kArrowPen);
        const ResizeHandle h4 = rr.GetHandle(4);
        DrawArrow(painter, ClampedTrunc((h4.x - 2.0) / fx), ClampedTrunc((h4.y - twice) / fy),
                  ClampedTrunc((h4.x - 2.0) / fx), ClampedTrunc((h4.y - 160.0) / fy), head, head,
                  rr.colour, kArrowPen);
    }
}

}  // namespace

// Checks that the image can be drawn and fills in a missing destination size. Both drawing paths
// call it before anything else, since the later divisions and int casts rely on sizes from 1 up to
// the largest int. On false the destination is left as it was.
bool CImageRenderer::Destination(const Image* image, int& destWidth, int& destHeight)
{
    if (image == nullptr || !image->HasBuffer()) {
        return false;
    }
    const uint32_t iw = image->GetWidth();
    const uint32_t ih = image->GetHeight();
    // A buffer smaller than the size claims (sized by hand, never allocated) is not drawn.
    constexpr uint32_t kIntMax = std::numeric_limits<int>::max();
    if (iw == 0 || ih == 0 || iw > kIntMax || ih > kIntMax ||
        image->GetByteSize() == kImageTooLarge || image->GetBufferBytes() < image->GetByteSize()) {
        return false;
    }
    // Each side is filled in by itself: a width of 0 with a height of 300 gives the image's own
    // width and 300 rows.
    if (destWidth < 1) {
        destWidth = static_cast<int>(iw);
    }
    if (destHeight < 1) {
        destHeight = static_cast<int>(ih);
    }
    return true;
}

// Draws what the last successful BuildPicture left in the buffer, so it must follow one.
void CImageRenderer::DrawPicture(QPainter& painter, const QRect& target)
{
    // This QImage only wraps m_buffer and owns no pixels; the buffer has to stay in place until
    // the drawing is done.
    QImage picture(m_buffer.get(), m_width, m_height, m_rowBytes, m_format);
    if (m_format == QImage::Format_Indexed8) {
        picture.setColorTable(m_colourTable);
    }
    painter.save();
    // Without smoothing, an enlarged picture shows its source pixels as plain blocks instead of
    // blending neighbours.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawImage(target, picture, QRect(0, 0, m_width, m_height));
    painter.restore();
}

// Returns the number of rows in the sampled picture, not in the destination, and 0 when nothing
// could be drawn. With draw false the area is filled black, but the overlays still come and the
// row count is the same.
int CImageRenderer::DrawImage(const Image* image, QPainter& painter, bool draw, int destWidth,
                              int destHeight, int blackLevel, const OverlaySettings* overlays)
{
    if (!Destination(image, destWidth, destHeight)) {
        return 0;
    }
    const uint32_t iw = image->GetWidth();
    const uint32_t ih = image->GetHeight();
    // Sampling only ever reduces; enlarging is left to the painter. A 640 x 480 image for a 1280 x
    // 240 destination is sampled to 640 x 240 and then stretched to twice its width, and the
    // result is 240.
    const int dw = std::min(destWidth, static_cast<int>(iw));
    const int dh = std::min(destHeight, static_cast<int>(ih));
    blackLevel = std::clamp(blackLevel, 0, 255);

    const QRect target(0, 0, destWidth, destHeight);
    if (draw) {
        if (!BuildPicture(*image, dw, dh, blackLevel)) {
            return 0;
        }
        DrawPicture(painter, target);
    } else {
        painter.fillRect(target, Qt::black);
    }

    if (overlays != nullptr) {
        // Taken from the destination, not the sampled picture: in a 1280 wide destination a 640
        // wide image has fx = 0.5, so image column 100 is drawn at 200.
        const double fx = static_cast<double>(iw) / destWidth;
        const double fy = static_cast<double>(ih) / destHeight;
        DrawOverlays(painter, *overlays, fx, fy, destWidth, destHeight);
    }
    return dh;
}

int CImageRenderer::DrawFrame(const Image* image, Frame frame, QPainter& painter, int destWidth,
                              int destHeight, int blackLevel, const OverlaySettings* overlays)
{
    // A scaled device (high-density screens) stretches the frame once more on the way out, so
    // a kept frame would not give the same pixels: draw directly there.
    if (painter.device() == nullptr || painter.device()->devicePixelRatioF() != 1.0 ||
        !painter.transform().isIdentity()) {
        return DrawImage(image, painter, true, destWidth, destHeight, blackLevel, overlays);
    }
    if (!Destination(image, destWidth, destHeight)) {
        return 0;
    }
    const uint32_t iw = image->GetWidth();
    const uint32_t ih = image->GetHeight();
    blackLevel = std::clamp(blackLevel, 0, 255);
    // Frame::Same is the caller's word that the pixels have not changed. The rest is checked here,
    // because a new destination size, black level or image size needs a new scaling even for equal
    // pixels.
    const bool kept = frame == Frame::Same && !m_frame.isNull() &&
                      m_frame.size() == QSize(destWidth, destHeight) &&
                      m_frameBlackLevel == blackLevel && m_frameImageWidth == iw &&
                      m_frameImageHeight == ih;
    if (!kept) {
        const int dw = std::min(destWidth, static_cast<int>(iw));
        const int dh = std::min(destHeight, static_cast<int>(ih));
        if (!BuildPicture(*image, dw, dh, blackLevel)) {
            // Dropping the frame keeps a later call with Frame::Same from showing the picture that
            // came before the failed one.
            m_frame = QImage();
            return 0;
        }
        // A frame of the right size is painted over in place, which saves an allocation for each
        // new image.
        if (m_frame.size() != QSize(destWidth, destHeight)) {
            m_frame = QImage(destWidth, destHeight, QImage::Format_RGB32);
        }
        QPainter framePainter(&m_frame);
        DrawPicture(framePainter, QRect(0, 0, destWidth, destHeight));
        // The painter has to let go of m_frame before the frame is itself drawn as a source.
        framePainter.end();
        // Kept with the frame, so a repaint that skips the scaling returns the same row count as
        // the paint that made it.
        m_frameRows = dh;
        m_frameBlackLevel = blackLevel;
        m_frameImageWidth = iw;
        m_frameImageHeight = ih;
    }
    // Overlays go on the window's painter and never into m_frame, so they can move without a new
    // scaling.
    painter.drawImage(QPoint(0, 0), m_frame);
    if (overlays != nullptr) {
        const double fx = static_cast<double>(iw) / destWidth;
        const double fy = static_cast<double>(ih) / destHeight;
        DrawOverlays(painter, *overlays, fx, fy, destWidth, destHeight);
    }
    return m_frameRows;
}

// Samples the image to dw x dh into m_buffer and sets the size, row length and format that
// DrawPicture and LastPicture read. Needs an image that passed Destination, and dw and dh between
// 1 and the image's size. False means an unknown image kind or no memory.
bool CImageRenderer::BuildPicture(const Image& image, int dw, int dh, int blackLevel)
{
    const int kind = image.GetKind();
    if (kind != kKindMono8 && kind != kKindMono16 && kind != kKindRGB8) {
        return false;
    }
    const bool colour = kind == kKindRGB8;
    const int bytesPerPixel = colour ? 3 : 1;
    // Rounds a row up to a multiple of 4 bytes: 5 colour pixels take 15 bytes and get 16, 5 grey
    // ones get 8.
    const int rowBytes = (dw * bytesPerPixel + 3) & ~3;
    const size_t bytes = static_cast<size_t>(rowBytes) * static_cast<size_t>(dh);
    // Only the byte count matters, so a picture of another shape but equal size reuses the buffer.
    // After a failed allocation the count is 0, which makes the next call try again.
    if (bytes != m_bufferBytes) {
        m_buffer.reset(new (std::nothrow) uint8_t[bytes]);
        m_bufferBytes = m_buffer ? bytes : 0;
        if (!m_buffer) {
            return false;
        }
    }
    m_width = dw;
    m_height = dh;
    m_rowBytes = rowBytes;
    m_format = colour ? QImage::Format_BGR888 : QImage::Format_Indexed8;

    // Grey pictures are stored as indices, and the black level acts through the table alone, by
    // lowering blue. At level 20, value 100 becomes (100, 100, 80) and value 10 becomes (10, 10,
    // 0); level 0 gives plain greys. Colour pictures ignore the level.
    if (!colour && blackLevel != m_tableBlackLevel) {
        m_colourTable.resize(256);
        for (int i = 0; i < 256; ++i) {
            m_colourTable[i] = qRgb(i, i, std::max(i - blackLevel, 0));
        }
        m_tableBlackLevel = blackLevel;
    }

    const uint32_t iw = image.GetWidth();
    const uint32_t ih = image.GetHeight();
    const double sx = static_cast<double>(iw) / dw;
    const double sy = static_cast<double>(ih) / dh;
    // The column for each x is the same in every row, so it is worked out once here rather than
    // per pixel.
    m_sourceColumns.resize(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x) {
        m_sourceColumns[static_cast<size_t>(x)] = SourceIndex(x, sx, iw);
    }

    const uint8_t* source = image.GetBuffer();
    const size_t sourceRowBytes = image.GetRowBytes();
    const int bits = image.GetSignificantBits();
    // Brings 16-bit samples down to 8 bits: 12 significant bits shift by 4, so 4095 becomes 255.
    // With 8 bits or fewer nothing is shifted.
    const int shift = std::clamp(bits - 8, 0, 8);
    // The output format wants blue first, so an image stored red first has its outer two channels
    // exchanged.
    const bool swap = colour && !static_cast<const ImageRGB8&>(image).IsBGR();
    for (int y = 0; y < dh; ++y) {
        const uint8_t* srow = source + static_cast<size_t>(SourceIndex(y, sy, ih)) * sourceRowBytes;
        uint8_t* out = m_buffer.get() + static_cast<size_t>(y) * rowBytes;
        if (kind == kKindMono8) {
            for (int x = 0; x < dw; ++x) {
                out[x] = srow[m_sourceColumns[static_cast<size_t>(x)]];
            }
        } else if (kind == kKindMono16) {
            const auto* s16 = reinterpret_cast<const uint16_t*>(srow);
            for (int x = 0; x < dw; ++x) {
                // Values above the significant bits are out of range: shown white.
                const unsigned v = s16[m_sourceColumns[static_cast<size_t>(x)]] >> shift;
                out[x] = static_cast<uint8_t>(std::min(v, 255u));
            }
        } else {
            for (int x = 0; x < dw; ++x) {
                const uint8_t* p = srow + size_t{3} * m_sourceColumns[static_cast<size_t>(x)];
                uint8_t* q = out + size_t{3} * static_cast<size_t>(x);
                q[0] = swap ? p[2] : p[0];
                q[1] = p[1];
                q[2] = swap ? p[0] : p[2];
            }
        }
        // The buffer comes uninitialised, and the padding after the last pixel is not written by
        // the loops above.
        std::memset(out + static_cast<size_t>(dw) * bytesPerPixel, 0,
                    static_cast<size_t>(rowBytes - dw * bytesPerPixel));
    }
    return true;
}

// Draws each overlay that is switched on; later ones cover earlier ones. fx and fy are image
// pixels per window pixel.
void CImageRenderer::DrawOverlays(QPainter& painter, const OverlaySettings& o, double fx, double fy,
                                  int destWidth, int destHeight)
{
    if (!(fx > 0.0) || !(fy > 0.0)) {
        return;
    }
    if (o.captionShown) {
        DrawCaption(painter, o, destWidth, destHeight);
    }
    if (o.marker1Shown) {
        // The centre is scaled but the radius is not, so a marker keeps its size in the window
        // whatever the picture's scale.
        DrawCrosshair(painter, o.marker1X / fx, o.marker1Y / fy, o.markerRadius,
                      o.marker1Selected ? o.selectedMarkerColour : o.markerColour,
                      o.markerPenWidth);
    }
    if (o.marker2Shown) {
        DrawCrosshair(painter, o.marker2X / fx, o.marker2Y / fy, o.markerRadius,
                      o.marker2Selected ? o.selectedMarkerColour : o.markerColour,
                      o.markerPenWidth);
    }
    if (o.trackingOverlay) {
        DrawRectangle(painter, o.trackingX / fx, o.trackingY / fy, o.trackingHalfWidth / fx,
                      o.trackingHalfHeight / fy, o.rectColour, o.rectPenWidth);
    }
    if (o.selectionShown) {
        // The sum is made in 64 bits, as two large int corners could overflow. The halving drops
        // the fraction: corners 10 and 21 give centre 15 and half width 5. The absolute value
        // below lets the selection be dragged in either direction.
        const int64_t cx = (int64_t{o.selectionX0} + o.selectionX1) / 2;
        const int64_t cy = (int64_t{o.selectionY0} + o.selectionY1) / 2;
        const double hw = static_cast<double>(std::llabs(cx - o.selectionX0));
        const double hh = static_cast<double>(std::llabs(cy - o.selectionY0));
        DrawRectangle(painter, static_cast<double>(cx) / fx, static_cast<double>(cy) / fy, hw / fx,
                      hh / fy, o.rectColour, o.rectPenWidth);
    }
    if (o.gridShown) {
        DrawGrid(painter, o, fx, fy, destWidth, destHeight);
    }
    if (o.probeColumnsShown) {
        // Each column runs from its own point straight down to the bottom that all columns share.
        for (const BandColumnPoint& c : o.bandProbe.Columns()) {
            DrawLine(painter, c.x / fx, c.y / fy, c.x / fx, o.bandProbe.bottom / fy, o.lineColour,
                     o.linePenWidth);
        }
    }
    if (o.probeEdgesShown) {
        for (const BandEdgePair& e : o.bandProbe.Edges()) {
            DrawCrosshair(painter, e.x0 / fx, e.y0 / fy, o.markerRadius, o.markerColour,
                          o.markerPenWidth);
            DrawCrosshair(painter, e.x1 / fx, e.y1 / fy, o.markerRadius, o.markerColour,
                          o.markerPenWidth);
        }
    }
    if (o.resizeRectShown) {
        // In point pair mode the pairs take the place of the rectangle and its handles; without a
        // source of pairs nothing is drawn.
        if (o.resizeRect.pointPairMode) {
            if (o.pointPairs != nullptr) {
                // A copy taken under the tracker's lock: its worker moves the points meanwhile.
                DrawPointPairs(painter, o.resizeRect, o.pointPairs->GetGroups(), fx, fy);
            }
        } else {
            DrawResizeRect(painter, o.resizeRect, fx, fy);
        }
    }
}

// Gives the last sampled picture, before stretching and without overlays, or a null image when
// there is none.
QImage CImageRenderer::LastPicture() const
{
    if (!m_buffer || m_width == 0) {
        return QImage();
    }
    QImage picture(m_buffer.get(), m_width, m_height, m_rowBytes, m_format);
    if (m_format == QImage::Format_Indexed8) {
        picture.setColorTable(m_colourTable);
    }
    // The copy is needed because the local QImage only points into m_buffer, which the next
    // BuildPicture overwrites or frees.
    return picture.copy();
}

}  // namespace qm
