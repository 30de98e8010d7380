/*
 * Paints images and overlays into an in-memory QImage and reads single pixels back, so the drawing
 * is checked without a window. Filled makes the source image, Paint supplies a black surface and a
 * painter, and At and Near look at the result. LastPicture shows the stage in between: the pixels
 * the renderer prepared before the painter stretched them to the destination. Overlay positions
 * are given in image pixels and checked in window pixels, so most tests depend on the ratio of the
 * two sizes. The last tests call the drawing primitives directly, without a renderer.
 */
#include "display/ImageRenderer.h"

#include <gtest/gtest.h>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <functional>
#include <memory>
#include <string>

#include "display/OverlayDrawing.h"
#include "tests/platform/ProfileFixture.h"
#include "tracking/StrainTracker.h"

namespace qm {
namespace {

// The image is marked as TIFF, which matters only when it is written to disk. EXPECT is used
// because a GoogleTest ASSERT cannot stand in a function that returns a value.
std::unique_ptr<Image> Filled(int kind, uint32_t w, uint32_t h, uint32_t v)
{
    std::unique_ptr<Image> image;
    EXPECT_EQ(CImageLoader::CreateFilledImage(image, kind, kFormatTiff, w, h, v), 0);
    return image;
}

// A window surface of the given size, black, painted by f.
QImage Paint(int w, int h, const std::function<void(QPainter&)>& f)
{
    QImage surface(w, h, QImage::Format_RGB32);
    surface.fill(Qt::black);
    QPainter painter(&surface);
    f(painter);
    // Ends the painting before the surface is returned; otherwise the painter would still be
    // active on the image while it is handed out.
    painter.end();
    return surface;
}

QColor At(const QImage& img, int x, int y)
{
    return img.pixelColor(x, y);
}

// True when the colour lies on (x, y) or a neighbour: pen edges fall a pixel either way.
bool Near(const QImage& img, int x, int y, const QColor& colour)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int px = x + dx;
            const int py = y + dy;
            // valid() leaves out neighbours beyond the border, so points on the edge of the
            // surface can be asked for too.
            if (img.valid(px, py) && img.pixelColor(px, py) == colour) {
                return true;
            }
        }
    }
    return false;
}

bool AllBlack(const QImage& img)
{
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (img.pixelColor(x, y) != QColor(Qt::black)) {
                return false;
            }
        }
    }
    return true;
}

class Renderer : public test::ProfileFixture {
protected:
    // Every overlay off, colours at their defaults.
    OverlaySettings Overlays() { return OverlaySettings(); }
    // GoogleTest builds a new fixture for each test, so LastPicture cannot hold a picture from an
    // earlier test.
    CImageRenderer m_renderer;
};

// Neighbouring columns differ by 7 and neighbouring rows by 13, modulo 256, so a sample taken one
// column or one row off gives another value and fails the comparison.
uint8_t Pattern(uint32_t x, uint32_t y)
{
    return static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
}

TEST_F(Renderer, ReducesToTheDestinationAndEnlargesByStretching)
{
    auto image = Filled(kKindMono8, 1280, 960, 0);
    for (uint32_t y = 0; y < 960; ++y) {
        for (uint32_t x = 0; x < 1280; ++x) {
            image->SetPixel(static_cast<int>(x), static_cast<int>(y), Pattern(x, y));
        }
    }
    int rows = 0;
    const QImage half = Paint(640, 480, [&](QPainter& p) {
        rows = m_renderer.DrawImage(image.get(), p, true, 640, 480, 0, nullptr);
    });
    // The result counts the rows of the prepared picture. When reducing, that is the destination
    // height, and the step is 1280 / 640 = 2, so picture pixel (333, 17) comes from image pixel
    // (666, 34).
    EXPECT_EQ(rows, 480);
    const QImage picture = m_renderer.LastPicture();
    ASSERT_EQ(picture.size(), QSize(640, 480));
    EXPECT_EQ(picture.format(), QImage::Format_Indexed8);
    EXPECT_EQ(picture.bytesPerLine() % 4, 0);
    for (int y : {0, 1, 17, 479}) {
        for (int x : {0, 1, 333, 639}) {
            const uint8_t v = Pattern(2 * x, 2 * y);
            EXPECT_EQ(picture.pixelIndex(x, y), v) << x << "," << y;
            EXPECT_EQ(At(half, x, y), QColor(v, v, v)) << x << "," << y;
        }
    }

    const QImage twice = Paint(2560, 1920, [&](QPainter& p) {
        rows = m_renderer.DrawImage(image.get(), p, true, 2560, 1920, 0, nullptr);
    });
    // When enlarging, the picture keeps the image size and the painter does the stretching, so 960
    // rows are reported for 1920 window rows. Each image pixel covers a 2 x 2 block; the checks
    // take its first and last corner, which rules out smoothing between neighbours there.
    EXPECT_EQ(rows, 960);
    EXPECT_EQ(m_renderer.LastPicture().size(), QSize(1280, 960));
    for (int y : {0, 5, 959}) {
        for (int x : {0, 9, 1279}) {
            const uint8_t v = Pattern(x, y);
            EXPECT_EQ(At(twice, 2 * x, 2 * y), QColor(v, v, v));
            EXPECT_EQ(At(twice, 2 * x + 1, 2 * y + 1), QColor(v, v, v));
        }
    }
}

// The kept frame against drawing afresh: the same pixels for a new frame, for a paint that only
// moves the overlays, and after the frame changed; on both surfaces a window may have.
struct KeptFrameCase {
    const char* name;
    int kind;
    uint32_t imageWidth;
    uint32_t imageHeight;
    int destWidth;
    int destHeight;
    QImage::Format surface;
};

// Renderer already brings in the GoogleTest base class, so the parameter comes through
// WithParamInterface; TestWithParam would add a second one.
class KeptFrame : public Renderer, public ::testing::WithParamInterface<KeptFrameCase> {};

TEST_P(KeptFrame, DrawsTheSamePixelsAsDrawingAfresh)
{
    const KeptFrameCase& c = GetParam();
    auto image = Filled(c.kind, c.imageWidth, c.imageHeight, 0);
    const auto fill = [&](uint32_t seed) {
        for (uint32_t y = 0; y < c.imageHeight; ++y) {
            for (uint32_t x = 0; x < c.imageWidth; ++x) {
                const uint32_t v = (x * 7 + y * 13 + seed) & 0xFF;
                // Colour images get three different channels, so a swap of red and blue would
                // show: v = 20 gives the bytes 20, 78 and 235, lowest first.
                image->SetPixel(static_cast<int>(x), static_cast<int>(y),
                                c.kind == kKindRGB8 ? (v | (v ^ 0x5A) << 8 | (255 - v) << 16) : v);
            }
        }
    };
    // Painting happens in the format under test, and only the finished surface is converted. Both
    // sides of a comparison thus go through the same conversion and can be compared as whole
    // images.
    const auto paint = [&](const std::function<void(QPainter&)>& f) {
        QImage surface(c.destWidth, c.destHeight, c.surface);
        surface.fill(Qt::black);
        QPainter painter(&surface);
        f(painter);
        painter.end();
        return surface.convertToFormat(QImage::Format_RGB32);
    };
    OverlaySettings o = Overlays();
    o.marker1Shown = true;
    o.trackingOverlay = true;
    o.trackingX = static_cast<double>(c.imageWidth) / 3;
    o.trackingY = static_cast<double>(c.imageHeight) / 2;
    o.trackingHalfWidth = 20;
    o.trackingHalfHeight = 10;
    o.captionShown = true;
    o.caption = "1280x960 ";
    // This renderer lives through the whole test, so it can hold a frame from one call to the
    // next. The lambdas capture the image and the overlay settings by reference, and later changes
    // to either reach both the kept and the fresh drawing.
    CImageRenderer kept;
    const auto fresh = [&] {
        return paint([&](QPainter& p) {
            m_renderer.DrawImage(image.get(), p, true, c.destWidth, c.destHeight, 0, &o);
        });
    };
    const auto cached = [&](CImageRenderer::Frame frame) {
        return paint([&](QPainter& p) {
            kept.DrawFrame(image.get(), frame, p, c.destWidth, c.destHeight, 0, &o);
        });
    };

    fill(0);
    EXPECT_EQ(cached(CImageRenderer::Frame::New), fresh());
    o.trackingX += 37;  // the overlays move, the frame stays
    o.marker1Shown = false;
    // The kept frame must not contain the overlays of the first paint. If it did, marker 1 and the
    // old tracking rectangle would still be visible here and the images would differ.
    EXPECT_EQ(cached(CImageRenderer::Frame::Same), fresh());
    // The new pixels go into the same Image object, so its address is no sign of a change; the
    // caller has to say New. The Same paint that follows must then show this second frame, not the
    // first.
    fill(91);  // a new frame
    EXPECT_EQ(cached(CImageRenderer::Frame::New), fresh());
    EXPECT_EQ(cached(CImageRenderer::Frame::Same), fresh());
    EXPECT_NE(fresh(), paint([](QPainter&) {}));  // the comparisons saw a picture
}

INSTANTIATE_TEST_SUITE_P(Sizes, KeptFrame,
                         ::testing::Values(KeptFrameCase{"ReducedMono8", kKindMono8, 1280, 960, 640,
                                                         480, QImage::Format_RGB32},
                                           KeptFrameCase{"OddMono8", kKindMono8, 1280, 960, 517,
                                                         389, QImage::Format_ARGB32_Premultiplied},
                                           KeptFrameCase{"EnlargedMono16", kKindMono16, 320, 240,
                                                         701, 533, QImage::Format_RGB32},
                                           KeptFrameCase{"EnlargedColour", kKindRGB8, 160, 120, 643,
                                                         480, QImage::Format_ARGB32_Premultiplied}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Renderer, OddSizesSampleByRoundedSteps)
{
    // 5 columns into 3: step 5/3, columns floor(0.5), floor(2.17), floor(3.83) = 0, 2, 3.
    auto image = Filled(kKindMono8, 5, 1, 0);
    // Column x holds 10 x (x + 1), so a picture value names its source column: 10, 30 and 40 are
    // columns 0, 2 and 3.
    for (int x = 0; x < 5; ++x) {
        image->SetPixel(x, 0, static_cast<uint32_t>(10 * (x + 1)));
    }
    Paint(3, 1, [&](QPainter& p) { m_renderer.DrawImage(image.get(), p, true, 3, 1, 0, nullptr); });
    const QImage picture = m_renderer.LastPicture();
    EXPECT_EQ(picture.pixelIndex(0, 0), 10);
    EXPECT_EQ(picture.pixelIndex(1, 0), 30);
    EXPECT_EQ(picture.pixelIndex(2, 0), 40);
}

TEST_F(Renderer, BlackLevelTakesTheBlueOut)
{
    auto image = Filled(kKindMono8, 3, 1, 0);
    image->SetPixel(0, 0, 10);
    image->SetPixel(1, 0, 120);
    image->SetPixel(2, 0, 255);
    const auto draw = [&](int black) {
        return Paint(3, 1, [&](QPainter& p) {
            m_renderer.DrawImage(image.get(), p, true, 3, 1, black, nullptr);
        });
    };
    // The level is subtracted from the blue channel alone and stops at 0: 10 - 20 gives 0, 120 -
    // 20 gives 100 and 255 - 20 gives 235. Red and green keep the grey value.
    QImage shown = draw(20);
    EXPECT_EQ(At(shown, 0, 0), QColor(10, 10, 0));
    EXPECT_EQ(At(shown, 1, 0), QColor(120, 120, 100));
    EXPECT_EQ(At(shown, 2, 0), QColor(255, 255, 235));
    shown = draw(300);
    EXPECT_EQ(At(shown, 2, 0), QColor(255, 255, 0));
    // A negative level counts as 0; subtracting it would raise blue from 10 to 15.
    shown = draw(-5);
    EXPECT_EQ(At(shown, 0, 0), QColor(10, 10, 10));
}

TEST_F(Renderer, SixteenBitGreyShiftsBySignificantBits)
{
    auto image = Filled(kKindMono16, 3, 1, 0);
    image->SetSignificantBits(12);
    // With 12 significant bits the shift down to 8 is 4: 0x0FF0 becomes 0xFF and 0x0120 becomes
    // 0x12. 0xFFFF gives 0xFFF, which is more than a byte holds, and must still show as white.
    image->SetPixel(0, 0, 0x0FF0);
    image->SetPixel(1, 0, 0x0120);
    image->SetPixel(2, 0, 0xFFFF);  // above the significant bits
    const QImage shown = Paint(
        3, 1, [&](QPainter& p) { m_renderer.DrawImage(image.get(), p, true, 3, 1, 0, nullptr); });
    EXPECT_EQ(At(shown, 0, 0), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(At(shown, 1, 0), QColor(0x12, 0x12, 0x12));
    EXPECT_EQ(At(shown, 2, 0), QColor(0xFF, 0xFF, 0xFF));
}

TEST_F(Renderer, ColourKeepsItsColoursWithAndWithoutTheBgrFlag)
{
    auto image = Filled(kKindRGB8, 2, 1, 0);
    auto& rgb = static_cast<ImageRGB8&>(*image);
    uint8_t* b = rgb.GetBuffer();
    // Camera frame: bytes B, G, R.
    rgb.SetBGR(true);
    // The same six bytes are drawn twice and only the flag changes, so the flag alone decides
    // which end of each triple is red. With it the first pixel is (10, 20, 30), without it (30,
    // 20, 10).
    b[0] = 30, b[1] = 20, b[2] = 10, b[3] = 1, b[4] = 2, b[5] = 250;
    QImage shown = Paint(
        2, 1, [&](QPainter& p) { m_renderer.DrawImage(image.get(), p, true, 2, 1, 0, nullptr); });
    EXPECT_EQ(At(shown, 0, 0), QColor(10, 20, 30));
    EXPECT_EQ(At(shown, 1, 0), QColor(250, 2, 1));
    // File image: bytes R, G, B.
    rgb.SetBGR(false);
    shown = Paint(
        2, 1, [&](QPainter& p) { m_renderer.DrawImage(image.get(), p, true, 2, 1, 0, nullptr); });
    EXPECT_EQ(At(shown, 0, 0), QColor(30, 20, 10));
    EXPECT_EQ(At(shown, 1, 0), QColor(1, 2, 250));
    // The image just drawn held R, G, B bytes, yet the picture is BGR888 and its colours came out
    // right, so the renderer reordered them.
    EXPECT_EQ(m_renderer.LastPicture().format(), QImage::Format_BGR888);
}

TEST_F(Renderer, JpegColourImageShowsItsColours)
{
    auto image = Filled(kKindRGB8, 16, 16, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = image->GetBuffer() + (y * 16 + x) * 3;
            p[0] = 200, p[1] = 40, p[2] = 60;  // R, G, B
        }
    }
    // Filled marked the image as TIFF. The format has to change before WriteImage, which is given
    // a path without an extension and must produce the .jpg file read below.
    image->SetFileFormat(kFormatJpeg);
    const std::string path = (Dir().Path() / "colour").string();
    CImageLoader loader;
    ASSERT_EQ(loader.WriteImage(image.get(), path, 100, false, false), 0);
    std::unique_ptr<Image> read;
    ASSERT_EQ(loader.ReadImage(read, path + ".jpg"), 0);
    ASSERT_EQ(read->GetKind(), kKindRGB8);
    const QImage shown = Paint(16, 16, [&](QPainter& p) {
        m_renderer.DrawImage(read.get(), p, true, 16, 16, 0, nullptr);
    });
    const QColor c = At(shown, 8, 8);
    // JPEG is lossy, so each channel may be off by 6. Red and blue lie 140 apart, and a swap of
    // the two still fails.
    EXPECT_NEAR(c.red(), 200, 6);
    EXPECT_NEAR(c.green(), 40, 6);
    EXPECT_NEAR(c.blue(), 60, 6);
}

TEST_F(Renderer, NothingToDrawGivesZero)
{
    std::unique_ptr<Image> empty;
    CImageLoader::CreateImage(empty, kKindMono8);
    const QImage shown = Paint(8, 8, [&](QPainter& p) {
        EXPECT_EQ(m_renderer.DrawImage(nullptr, p, true, 8, 8, 0, nullptr), 0);
        EXPECT_EQ(m_renderer.DrawImage(empty.get(), p, true, 8, 8, 0, nullptr), 0);
        // A size that claims more than the buffer holds is refused, not read past.
        empty->AllocateBuffer(4);
        empty->SetDimensions(100, 100);
        EXPECT_EQ(m_renderer.DrawImage(empty.get(), p, true, 8, 8, 0, nullptr), 0);
    });
    // The three refused calls also leave the surface alone, so the caller's background stays as it
    // was.
    EXPECT_TRUE(AllBlack(shown));
}

TEST_F(Renderer, DestinationBelowOneMeansTheImageSize)
{
    auto image = Filled(kKindMono8, 40, 30, 90);
    const QImage shown = Paint(50, 50, [&](QPainter& p) {
        // Width 0 and height -1 are both replaced, giving 40 x 30 at the top left; (39, 29) is
        // therefore the last grey pixel and its neighbours keep the background.
        EXPECT_EQ(m_renderer.DrawImage(image.get(), p, true, 0, -1, 0, nullptr), 30);
    });
    EXPECT_EQ(At(shown, 39, 29), QColor(90, 90, 90));
    EXPECT_EQ(At(shown, 40, 29), QColor(Qt::black));
    EXPECT_EQ(At(shown, 39, 30), QColor(Qt::black));
}

TEST_F(Renderer, WithoutTheDrawFlagTheAreaIsBlackAndOverlaysStillShow)
{
    auto image = Filled(kKindMono8, 100, 100, 255);
    OverlaySettings o = Overlays();
    o.trackingOverlay = true;
    o.trackingX = 50;
    o.trackingY = 50;
    o.trackingHalfWidth = 20;
    o.trackingHalfHeight = 20;
    QImage shown(100, 100, QImage::Format_RGB32);
    // The surface starts white, unlike the one from Paint, so black pixels afterwards prove that
    // the renderer filled the area itself.
    shown.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&shown);
        EXPECT_EQ(m_renderer.DrawImage(image.get(), p, false, 100, 100, 0, &o), 100);
    }
    EXPECT_EQ(At(shown, 50, 50), QColor(Qt::black));
    EXPECT_EQ(At(shown, 5, 5), QColor(Qt::black));
    EXPECT_TRUE(Near(shown, 30, 50, ToQColor(o.rectColour)));
}

TEST_F(Renderer, GridFallsEverySpacingInWindowPixels)
{
    // 320 x 240 shown at 640 x 480: spacing 100 image pixels is 200 window pixels.
    auto image = Filled(kKindMono8, 320, 240, 0);
    OverlaySettings o = Overlays();
    o.gridShown = true;
    o.gridSpacingPx = 100.0f;
    const QImage shown = Paint(640, 480, [&](QPainter& p) {
        m_renderer.DrawImage(image.get(), p, true, 640, 480, 0, &o);
    });
    const QColor line = ToQColor(o.lineColour);
    // The scale is 640 / 320 = 2, so vertical lines fall at 200, 400 and 600, and the next one at
    // 800 is outside. An unscaled spacing would put a line at 100, which is checked to be black
    // below.
    for (int x : {200, 400, 600}) {
        EXPECT_EQ(At(shown, x, 10), line) << x;
        EXPECT_EQ(At(shown, x, 470), line) << x;
    }
    for (int y : {200, 400}) {
        EXPECT_EQ(At(shown, 5, y), line) << y;
        EXPECT_EQ(At(shown, 635, y), line) << y;
    }
    EXPECT_EQ(At(shown, 100, 10), QColor(Qt::black));
    EXPECT_EQ(At(shown, 10, 100), QColor(Qt::black));
    EXPECT_EQ(At(shown, 10, 300), QColor(Qt::black));

    // A spacing far below a pixel ends (the window is simply covered).
    o.gridSpacingPx = 1e-30f;
    // Adding so small a step to a window position leaves a floating-point value unchanged, so a
    // loop that only adds the spacing would not finish. The check is that this call returns.
    Paint(64, 48, [&](QPainter& p) { m_renderer.DrawImage(image.get(), p, true, 64, 48, 0, &o); });
}

TEST_F(Renderer, MarkersTrackingAndSelectionAreScaledButTheMarkerRadiusIsNot)
{
    auto image = Filled(kKindMono8, 1000, 1000, 0);
    OverlaySettings o = Overlays();
    o.marker1Shown = true;  // at (500, 200): window (250, 100)
    o.marker2Shown = true;  // at (500, 400): window (250, 200), selected
    o.marker2Selected = true;
    o.selectionShown = true;
    o.selectionX0 = 100;
    o.selectionY0 = 600;
    o.selectionX1 = 300;
    o.selectionY1 = 800;  // window (50, 300)-(150, 400)
    const QImage shown = Paint(500, 500, [&](QPainter& p) {
        m_renderer.DrawImage(image.get(), p, true, 500, 500, 0, &o);
    });
    const QColor marker = ToQColor(o.markerColour);
    const QColor selected = ToQColor(o.selectedMarkerColour);
    // The position is halved with the image but the radius is not: the right side lies at 250 + 10
    // = 260. A scaled radius would put it at 255, outside what Near accepts.
    EXPECT_TRUE(Near(shown, 260, 100, marker));  // radius 10 in window pixels
    EXPECT_TRUE(Near(shown, 250, 90, marker));
    EXPECT_EQ(At(shown, 250, 100), QColor(Qt::black));  // the crosshair's open centre
    EXPECT_TRUE(Near(shown, 260, 200, selected));
    // The selected colour replaces the normal one; the marker is not drawn in both.
    EXPECT_FALSE(Near(shown, 260, 200, marker));
    EXPECT_TRUE(Near(shown, 50, 350, ToQColor(o.rectColour)));
    EXPECT_TRUE(Near(shown, 150, 350, ToQColor(o.rectColour)));
    EXPECT_TRUE(Near(shown, 100, 300, ToQColor(o.rectColour)));
    EXPECT_EQ(At(shown, 100, 350), QColor(Qt::black));
}

TEST_F(Renderer, ProbeColumnsAndEdges)
{
    auto image = Filled(kKindMono8, 200, 200, 0);
    OverlaySettings o = Overlays();
    o.probeColumnsShown = true;
    o.probeEdgesShown = true;
    // Two columns cut the width into three parts, (160 - 40) / 3 = 40, hence 40 + 40 = 80 and 40 +
    // 80 = 120. They run from row 20 to row 180, which is why rows 15 and 190 must stay black.
    o.bandProbe.SetRectangle(40, 20, 160, 180, 2);  // columns at x = 80 and 120
    o.bandProbe.SetEdges({{80, 60, 80, 140}});
    const QImage shown = Paint(200, 200, [&](QPainter& p) {
        m_renderer.DrawImage(image.get(), p, true, 200, 200, 0, &o);
    });
    const QColor line = ToQColor(o.lineColour);
    EXPECT_EQ(At(shown, 120, 25), line);
    EXPECT_EQ(At(shown, 120, 175), line);
    EXPECT_EQ(At(shown, 120, 190), QColor(Qt::black));
    EXPECT_EQ(At(shown, 120, 15), QColor(Qt::black));
    // The edge runs from (80, 60) to (80, 140), and its end marks reach 10 pixels to each side, to
    // x = 70 and x = 90.
    EXPECT_TRUE(Near(shown, 70, 60, ToQColor(o.markerColour)));
    EXPECT_TRUE(Near(shown, 90, 140, ToQColor(o.markerColour)));
}

// Drawn at image size over black; a handle of half size s at (hx, hy) has its left side at
// hx - s. Rows hy - 15 stay clear of the main rectangle's sides through the handle.
bool HandleDrawn(const QImage& img, const ResizeRect& r, int n, int halfSize, const QColor& c)
{
    const ResizeHandle h = r.GetHandle(n);
    // One hit on the left side is enough, 5 pixels inside the upper or the lower corner. Near
    // allows one pixel, so half sizes 10 and 20 cannot be mistaken for each other.
    return Near(img, h.x - halfSize, h.y - halfSize + 5, c) ||
           Near(img, h.x - halfSize, h.y + halfSize - 5, c);
}

TEST_F(Renderer, ResizeRectangleHandlesByMode)
{
    auto image = Filled(kKindMono8, 2048, 2048, 0);
    OverlaySettings o = Overlays();
    o.resizeRectShown = true;
    // A reference into the settings, so the mode set by draw and the later selection are seen
    // through it as well.
    const ResizeRect& r = o.resizeRect;
    const QColor colour = ToQColor(r.colour);
    const auto draw = [&](int mode) {
        o.resizeRect.mode = mode;
        return Paint(2048, 2048, [&](QPainter& p) {
            m_renderer.DrawImage(image.get(), p, true, 2048, 2048, 0, &o);
        });
    };

    QImage shown = draw(0);
    // Mode 0 shows 16 handles, the first four at half size 10 and the rest at 20. In modes 1 and 2
    // those first four are drawn at 20 and only two others remain: 5 and 7, or 4 and 6.
    for (int n = 0; n < 4; ++n) {
        EXPECT_TRUE(HandleDrawn(shown, r, n, 10, colour)) << n;
        EXPECT_FALSE(HandleDrawn(shown, r, n, 20, colour)) << n;
    }
    for (int n = 4; n < 16; ++n) {
        EXPECT_TRUE(HandleDrawn(shown, r, n, 20, colour)) << n;
    }
    EXPECT_TRUE(Near(shown, 1022, 420, colour) == false);  // no arrows in mode 0

    shown = draw(2);
    for (int n : {0, 1, 2, 3, 4, 6}) {
        EXPECT_TRUE(HandleDrawn(shown, r, n, 20, colour)) << n;
    }
    for (int n = 5; n < 16; ++n) {
        if (n != 6) {
            EXPECT_FALSE(HandleDrawn(shown, r, n, 20, colour)) << n;
        }
    }
    // Two vertical arrows, above handle 4 and below handle 6, with their heads at the ends.
    EXPECT_EQ(At(shown, 1022, 420), colour);
    EXPECT_EQ(At(shown, 1022, 1620), colour);
    // Eight pixels beside the shaft at x = 1022, so only a filled head can colour this point.
    EXPECT_EQ(At(shown, 1030, 380), colour);   // inside the upper head
    EXPECT_EQ(At(shown, 1030, 1668), colour);  // inside the lower head
    EXPECT_EQ(At(shown, 1600, 1022), QColor(Qt::black));

    shown = draw(1);
    for (int n : {0, 1, 2, 3, 5, 7}) {
        EXPECT_TRUE(HandleDrawn(shown, r, n, 20, colour)) << n;
    }
    for (int n : {4, 6, 8, 12}) {
        EXPECT_FALSE(HandleDrawn(shown, r, n, 20, colour)) << n;
    }
    EXPECT_EQ(At(shown, 1620, 1022), colour);
    EXPECT_EQ(At(shown, 420, 1022), colour);

    // The selected handle shows in the highlight colour.
    o.resizeRect.SelectHandle(2);
    shown = draw(0);
    EXPECT_TRUE(HandleDrawn(shown, r, 2, 10, ToQColor(r.highlightColour)));
    EXPECT_FALSE(HandleDrawn(shown, r, 1, 10, ToQColor(r.highlightColour)));
}

TEST_F(Renderer, PointPairsAreDrawnAtTheirCurrentPoints)
{
    auto image = Filled(kKindMono8, 400, 400, 0);
    std::vector<TrackingGroup> groups(2);
    PointPair pair;
    pair.lowReference = {50.0f, 50.0f, 1.0};
    pair.lowCurrent = {100.2f, 100.0f, 1.0};
    pair.highReference = {50.0f, 300.0f, 1.0};
    pair.highCurrent = {100.0f, 300.0f, 1.0};
    groups[0].pairs.push_back(pair);
    // The pair is used again with its reference points unchanged; only the current points move to
    // x = 300, so the two groups differ in what is drawn.
    pair.lowCurrent = {300.0f, 100.0f, 1.0};
    pair.highCurrent = {300.0f, 300.0f, 1.0};
    groups[1].pairs.push_back(pair);

    OverlaySettings o = Overlays();
    o.resizeRectShown = true;
    o.resizeRect.pointPairMode = true;
    o.resizeRect.SelectHandle(1);  // group 1 in the highlight colour
    StrainTracker tracker;
    tracker.SetGroups(groups);
    // The settings hold a plain pointer to the tracker, so the tracker has to outlive the
    // painting.
    o.pointPairs = &tracker;
    const QImage shown = Paint(400, 400, [&](QPainter& p) {
        m_renderer.DrawImage(image.get(), p, true, 400, 400, 0, &o);
    });
    const QColor colour = ToQColor(o.resizeRect.colour);
    const QColor highlight = ToQColor(o.resizeRect.highlightColour);
    EXPECT_TRUE(Near(shown, 80, 100, colour));  // handle size 20 around (100, 100)
    EXPECT_TRUE(Near(shown, 80, 300, colour));
    EXPECT_TRUE(Near(shown, 280, 100, highlight));
    EXPECT_TRUE(Near(shown, 280, 300, highlight));
    // A handle on the reference point (50, 50) would have its left side at 50 - 20 = 30.
    EXPECT_FALSE(Near(shown, 30, 50, colour));  // reference points are not drawn
    EXPECT_FALSE(Near(shown, 30, 300, colour));
    // The resize rectangle itself is not drawn in point-pair mode.
    EXPECT_EQ(At(shown, 1, 1), QColor(Qt::black));

    // Point-pair mode without a tracker draws neither handles nor the resize rectangle, even
    // though resizeRectShown is still on.
    o.pointPairs = nullptr;
    const QImage none = Paint(400, 400, [&](QPainter& p) {
        m_renderer.DrawImage(image.get(), p, true, 400, 400, 0, &o);
    });
    EXPECT_TRUE(AllBlack(none));
}

TEST_F(Renderer, CaptionRightAlignedOnBlackInTheBottomStrip)
{
    const QFont font = CaptionFont();
    // QFont returns the family that was asked for, not the one found on the machine, so this holds
    // where the font is not installed.
    EXPECT_EQ(font.family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(font.pointSize(), 8);
    EXPECT_EQ(font.weight(), QFont::Normal);
    EXPECT_EQ(ToQColor(kCaptionTextColour), QColor(200, 200, 200));

    auto image = Filled(kKindMono8, 300, 100, 255);
    OverlaySettings o = Overlays();
    o.captionShown = true;
    o.caption = "1280x960 ";
    const QImage shown = Paint(300, 100, [&](QPainter& p) {
        m_renderer.DrawImage(image.get(), p, true, 300, 100, 0, &o);
    });
    // The trailing blank sits on black at the right end of the strip; the left of the strip
    // and everything above it keep the picture.
    EXPECT_EQ(At(shown, 298, 90), QColor(Qt::black));
    EXPECT_EQ(At(shown, 5, 92), QColor(Qt::white));
    EXPECT_EQ(At(shown, 298, 80), QColor(Qt::white));
    // Counts pixels that are neither background nor picture. The shapes depend on the installed
    // fonts, so the test asks only that some text is there.
    int text = 0;
    for (int y = 85; y < 100; ++y) {
        for (int x = 200; x < 300; ++x) {
            const QColor c = At(shown, x, y);
            text += c != QColor(Qt::black) && c != QColor(Qt::white) ? 1 : 0;
        }
    }
    EXPECT_GT(text, 0);
}

TEST(DrawingPrimitives, PenWidthZeroDrawsNothingAndStateIsRestored)
{
    const QImage shown = Paint(64, 64, [](QPainter& p) {
        // An unusual pen and brush, so that a primitive that fails to put them back is noticed.
        // The last call, with width 2, really draws, and the state is compared after it.
        const QPen before(QColor(1, 2, 3), 3);
        p.setPen(before);
        p.setBrush(QColor(4, 5, 6));
        // Qt draws a pen of width 0 as a line one pixel wide, so the primitives have to handle 0
        // themselves to draw nothing.
        DrawLine(p, 0, 0, 60, 60, 0xFFFFFF, 0);
        DrawRectangle(p, 30, 30, 10, 10, 0xFFFFFF, 0);
        DrawCircle(p, 30, 30, 10, 0xFFFFFF, 0);
        DrawCrosshair(p, 30, 30, 10, 0xFFFFFF, 0);
        DrawArrow(p, 0, 30, 60, 30, 10, 10, 0xFFFFFF, 0);
        DrawRectangle(p, 30, 30, 10, 10, 0xFF, 2);
        EXPECT_EQ(p.pen(), before);
        EXPECT_EQ(p.brush().color(), QColor(4, 5, 6));
    });
    // None of the five primitives left a white pixel anywhere.
    int white = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            white += At(shown, x, y) == QColor(Qt::white) ? 1 : 0;
        }
    }
    EXPECT_EQ(white, 0);
    EXPECT_TRUE(Near(shown, 20, 30, Qt::red));
    // The painter's own brush was set to a solid colour, so DrawRectangle must not fill with it.
    EXPECT_EQ(At(shown, 30, 30), QColor(Qt::black));  // hollow
}

TEST(DrawingPrimitives, ArrowHeadOnlyWhenItFitsTheLine)
{
    const QColor red(Qt::red);
    QImage shown =
        Paint(64, 64, [](QPainter& p) { DrawArrow(p, 10, 30, 40, 30, 20, 20, 0xFF, 1); });
    EXPECT_EQ(At(shown, 25, 30), red);
    // The line is 30 long and the head 20, so it fits. Halfway along the head, at x = 30, its half
    // width has fallen from 10 to 5, and row 26 is 4 away from the axis.
    EXPECT_EQ(At(shown, 30, 26), red);  // inside the head: tip (40, 30), base x = 20
    EXPECT_EQ(At(shown, 10, 26), QColor(Qt::black));

    // A head of 50 is longer than the line of 30 and is left out whole, not shortened, so nothing
    // but row 30 is coloured.
    shown = Paint(64, 64, [](QPainter& p) { DrawArrow(p, 10, 30, 40, 30, 50, 20, 0xFF, 1); });
    EXPECT_EQ(At(shown, 25, 30), red);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            if (y != 30) {
                EXPECT_EQ(At(shown, x, y), QColor(Qt::black)) << x << "," << y;
            }
        }
    }
    // A line of length 0 has no direction to put a head on.
    shown = Paint(64, 64, [](QPainter& p) { DrawArrow(p, 30, 30, 30, 30, 5, 5, 0xFF, 1); });
    EXPECT_EQ(At(shown, 32, 32), QColor(Qt::black));
}

TEST(DrawingPrimitives, CrosshairIsACircleWithFourTicks)
{
    // With centre 32 and radius 10 the circle crosses the axis at 42, and the ticks run from 36 to
    // 44 on one side and from 28 to 20 on the other. Points 34 and 46 lie just before and just
    // behind a tick.
    const QImage shown =
        Paint(64, 64, [](QPainter& p) { DrawCrosshair(p, 32, 32, 10, 0xFF00, 1); });
    const QColor green(0, 255, 0);
    EXPECT_TRUE(Near(shown, 42, 32, green));
    EXPECT_EQ(At(shown, 44, 32), green);  // tick reaches r + 2
    EXPECT_EQ(At(shown, 20, 32), green);
    EXPECT_EQ(At(shown, 32, 44), green);
    EXPECT_EQ(At(shown, 32, 20), green);
    EXPECT_EQ(At(shown, 32, 32), QColor(Qt::black));
    EXPECT_EQ(At(shown, 34, 32), QColor(Qt::black));  // ticks start 4 pixels out
    EXPECT_EQ(At(shown, 46, 32), QColor(Qt::black));
}

}  // namespace
}  // namespace qm
