// The renderer every window paints images through: an image of any kind becomes a picture of
// at most the destination size, which is stretched onto the painter, and the overlays of an
// OverlaySettings record are drawn over it.
//
// One renderer per painting window: it keeps its picture buffer from paint to paint and must
// not be used by two threads at once.
#pragma once

#include <QImage>
#include <QList>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/ImageLoader.h"
#include "display/OverlaySettings.h"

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

    // A copy of the picture the last drawing call built (empty before one; not updated by a
    // call without the draw flag).
    QImage LastPicture() const;

private:
    bool BuildPicture(const Image& image, int dw, int dh, int blackLevel);

    std::unique_ptr<uint8_t[]> m_buffer;  // picture rows, each padded to 4 bytes
    size_t m_bufferBytes = 0;
    std::vector<uint32_t> m_sourceColumns;  // source x of each picture column
    QList<QRgb> m_colourTable;              // grey entry i: (i, i, max(i - black, 0))
    int m_tableBlackLevel = -1;
    int m_width = 0;
    int m_height = 0;
    int m_rowBytes = 0;
    QImage::Format m_format = QImage::Format_Invalid;
};

}  // namespace qm
