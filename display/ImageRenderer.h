// The renderer every window paints images through: an image of any kind becomes a picture of
// at most the destination size, which is stretched onto the painter, and the overlays of an
// OverlaySettings record are drawn over it.
//
// One renderer per painting window: it keeps its picture buffer from paint to paint and must
// not be used by two threads at once.
#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "display/OverlaySettings.h"
#include "imaging/ImageLoader.h"

class QPainter;

namespace qm {

class CImageRenderer : public CImageLoader {
public:
    // Draws the image onto (0, 0)-(destWidth, destHeight) (a size below 1 means the image's
    // own), or fills that area black without the draw flag; then the overlays, when given. The
    // black level (clamped to 0..255) takes the blue out of grey values at or below it.
    // Returns the picture's row count, or 0 without an image or pixel buffer.
    int DrawImage(const Image* image, QPainter& painter, bool draw, int destWidth, int destHeight,
                  int blackLevel, const OverlaySettings* overlays);

    // The overlays alone, positions divided by fx and fy (image pixels per window pixel).
    static void DrawOverlays(QPainter& painter, const OverlaySettings& overlays, double fx,
                             double fy, int destWidth, int destHeight);

    // DrawImage (with the draw flag) for a window that paints more often than frames arrive:
    // the frame scaled to the destination is kept, and built again only for a new frame (the
    // caller says whether the image differs from the last one drawn), another size or black
    // level; the overlays are drawn afresh on every call. The pixels are DrawImage's.
    enum class Frame { New, Same };
    int DrawFrame(const Image* image, Frame frame, QPainter& painter, int destWidth, int destHeight,
                  int blackLevel, const OverlaySettings* overlays);

    // A copy of the picture the last drawing call built (empty before one; not updated by a
    // call without the draw flag).
    QImage LastPicture() const;

private:
    // The destination size (a size below 1 means the image's own); false when the image cannot
    // be drawn.
    static bool Destination(const Image* image, int& destWidth, int& destHeight);
    bool BuildPicture(const Image& image, int dw, int dh, int blackLevel);
    // The picture of BuildPicture stretched onto target.
    void DrawPicture(QPainter& painter, const QRect& target);

    std::unique_ptr<uint8_t[]> m_buffer;  // picture rows, each padded to 4 bytes
    size_t m_bufferBytes = 0;
    std::vector<uint32_t> m_sourceColumns;  // source x of each picture column
    QList<QRgb> m_colourTable;              // grey entry i: (i, i, max(i - black, 0))
    int m_tableBlackLevel = -1;
    int m_width = 0;
    int m_height = 0;
    int m_rowBytes = 0;
    QImage::Format m_format = QImage::Format_Invalid;

    // DrawFrame's scaled frame, valid for these values.
    QImage m_frame;
    int m_frameRows = 0;
    int m_frameBlackLevel = -1;
    uint32_t m_frameImageWidth = 0;
    uint32_t m_frameImageHeight = 0;
};

}  // namespace qm
