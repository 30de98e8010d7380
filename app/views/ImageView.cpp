/*
 * Draws a review image scrolled and zoomed, and turns mouse and key input into marker moves, layer
 * edits, mesh selection and zooming. Points pass through three systems: viewport pixels, logical
 * points (viewport plus scroll offset, in zoomed pixels) and image pixels (logical divided by
 * zoom). Zoom and mouse mode live in the document's settings, while the markers, scroll sizes and
 * kept picture belong to the view. New image content must be announced through OnUpdate, because
 * painting otherwise reuses the kept picture.
 */
#include "app/views/ImageView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPageSize>
#include <QPaintEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QRubberBand>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/shell/ChildFrame.h"
#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/shared/ImageViewSettings.h"
#include "app/shell/MainWindow.h"
#include "app/document/ReviewSession.h"
#include "app/shell/ToolBars.h"
#include "display/OverlayDrawing.h"
#include "imaging/Camera.h"
#include "imaging/Image.h"
#include "platform/ProfileStore.h"
#include "protocol/Collection.h"

namespace qm {

namespace {

// Converting an out-of-range double to int is undefined, so such values stop at the int limits.
// Both comparisons are negated to catch a value that is not a number, which gives the lowest int.
// Otherwise the fraction is dropped towards zero: 3.9 gives 3 and -0.5 gives 0.
int Truncate(double v)
{
    if (!(v > std::numeric_limits<int>::min()) || !(v < std::numeric_limits<int>::max())) {
        return v > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    }
    return static_cast<int>(v);
}

// The zoomed size of an image side, held in int.
int Zoomed(uint32_t side, double zoom)
{
    return Truncate(side * zoom);
}

// Text beyond 255 characters is cut off.
std::string Format(const char* format, auto... args)
{
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

}  // namespace

CImageView::CImageView(CCrimblerQuibDoc* document, QWidget* parent)
    : QAbstractScrollArea(parent), m_document(document)
{
    setFrameShape(QFrame::NoFrame);
    // Move events are needed without a pressed button too, for the pixel readout, the tips and the
    // picking of markers under the pointer.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The view paints every pixel of its viewport itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // As a child of the viewport the band takes viewport coordinates and is deleted with it.
    m_band = new QRubberBand(QRubberBand::Rectangle, viewport());
    m_band->hide();
}

CImageView::~CImageView() = default;

CImageViewSettings& CImageView::Settings() const
{
    static CImageViewSettings none;  // a view without a document (never shown so)
    return m_document != nullptr ? m_document->m_imageViewSettings : none;
}

IReviewSession* CImageView::Review() const
{
    return m_document != nullptr ? m_document->Review() : nullptr;
}

// An image with a side of 0 counts as none. Callers rely on this when they divide by its width or
// height.
Image* CImageView::ShownImage() const
{
    IReviewSession* review = Review();
    if (review == nullptr) {
        return nullptr;
    }
    Image* image = m_viewIndex == 2 ? review->AuxReviewImage() : review->ReviewImage();
    if (image == nullptr || image->GetWidth() == 0 || image->GetHeight() == 0) {
        return nullptr;
    }
    return image;
}

// Multiplies the current zoom factor by the scale of the first camera in the collection: a factor
// of 2 and 0.25 pixels per micron give 0.5. The result 0.0 means that no scale is known, and
// UpdateMeasurement checks for it before dividing.
double CImageView::PixelsPerMicron() const
{
    Collection* collection = m_document != nullptr ? m_document->GetCollection() : nullptr;
    if (collection == nullptr || collection->cameras.empty() ||
        collection->cameras.begin()->second == nullptr) {
        return 0.0;
    }
    return collection->controls.GetZoomFactor() *
           collection->cameras.begin()->second->pixPerUmPerZoom;
}

void CImageView::MoveFrameTo(const UiRect& rect)
{
    QWidget* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
    if (frame == nullptr) {
        frame = this;
    }
    frame->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
}

double CImageView::ZoomToFit(int frameWidth, int frameHeight, int cameraWidth, int cameraHeight)
{
    // A stored camera size of 0 would divide by zero.
    if (cameraWidth <= 0) {
        cameraWidth = CCrimblerQuibApp::kDefaultCameraWidth;
    }
    if (cameraHeight <= 0) {
        cameraHeight = CCrimblerQuibApp::kDefaultCameraHeight;
    }
    // Each ratio is rounded up to a whole percent and the smaller one wins. A 500 x 400 frame for
    // a 640 x 480 camera gives 78.125 and 83.33 percent, rounded to 0.79 and 0.84, so the zoom is
    // 0.79.
    double e = std::min(std::ceil(frameWidth * 100.0 / cameraWidth) / 100.0,
                        std::ceil(frameHeight * 100.0 / cameraHeight) / 100.0);
    // Nearly full size becomes exactly 1.0, and so does anything larger: the fit does not enlarge
    // an image. Together with the lower bound the result lies between 0.25 and 1.0.
    if (e > static_cast<double>(0.95f)) {
        e = 1.0;
    }
    return std::max(0.25, e);
}

void CImageView::OnInitialUpdate()
{
    CCrimblerQuibApp& app = theApp();
    const UiRect& rect = m_viewIndex == 2 ? app.imageView2Rect : app.imageView0Rect;
    MoveFrameTo(rect);

    CImageViewSettings& s = Settings();
    const double e = ZoomToFit(rect.Width(), rect.Height(), app.cameraWidth, app.cameraHeight);
    // The old zoom is saved before it is overwritten, as ZoomToRect also does.
    s.m_prevZoomX = s.m_zoomX;
    s.m_prevZoomY = s.m_zoomY;
    s.m_zoomX = e;
    s.m_zoomY = e;

    ProfileStore& profile = AppProfile();
    // UpdateMeasurement writes these same keys, so the markers return where they were last left.
    // The numbers are the places used when nothing is stored.
    m_overlay.marker1X = profile.GetInt("MeasureSettings", "pt1X", 500);
    m_overlay.marker1Y = profile.GetInt("MeasureSettings", "pt1Y", 200);
    m_overlay.marker2X = profile.GetInt("MeasureSettings", "pt2X", 500);
    m_overlay.marker2Y = profile.GetInt("MeasureSettings", "pt2Y", 400);
    SetScrollSizes();
}

// Sets the ranges and page steps from the image, the zoom and the room available; without an image
// the content counts as 1 x 1. It works from the largest possible viewport, so the result does not
// depend on which bars show at the moment.
void CImageView::SetScrollSizes()
{
    const CImageViewSettings& s = Settings();
    int w = 1;
    int h = 1;
    if (const Image* image = ShownImage()) {
        w = std::max(1, Zoomed(image->GetWidth(), s.m_zoomX));
        h = std::max(1, Zoomed(image->GetHeight(), s.m_zoomY));
    }
    // The bars show only when the zoomed image does not fit; a bar that shows narrows the
    // other side.
    const QSize max = maximumViewportSize();
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // With 400 x 300 of room, bars of 16 and an image of 410 x 290, the width needs a horizontal
    // bar. That leaves 284 rows, so a vertical bar is needed too. The page is then 384 x 284 and
    // the ranges end at 26 and 6.
    bool needH = w > max.width();
    bool needV = h > max.height();
    needV = needV || (needH && h > max.height() - extent);
    needH = needH || (needV && w > max.width() - extent);
    const QSize page(max.width() - (needV ? extent : 0), max.height() - (needH ? extent : 0));
    horizontalScrollBar()->setRange(0, std::max(0, w - page.width()));
    horizontalScrollBar()->setPageStep(std::max(1, page.width()));
    verticalScrollBar()->setRange(0, std::max(0, h - page.height()));
    verticalScrollBar()->setPageStep(std::max(1, page.height()));
}

void CImageView::OnUpdate()
{
    // DrawPicture compares only the image's address, size and black level, so this flag is what
    // makes it notice new pixels in the same image.
    m_pictureStale = true;
    SetScrollSizes();
    viewport()->update();
    const CImageViewSettings& s = Settings();
    const Image* image = ShownImage();
    const int w = image != nullptr ? std::max(1, Zoomed(image->GetWidth(), s.m_zoomX)) : 1;
    const int h = image != nullptr ? std::max(1, Zoomed(image->GetHeight(), s.m_zoomY)) : 1;
    // The view is centred only when the zoomed size changes: 1280 in a viewport 500 wide scrolls
    // to 390. New content of the same size leaves the position chosen by the user. The ranges were
    // set above, before setValue clamps to them.
    if (w != m_scrollWidth || h != m_scrollHeight) {
        m_scrollWidth = w;
        m_scrollHeight = h;
        if (image != nullptr) {
            horizontalScrollBar()->setValue((w - viewport()->width()) / 2);
            verticalScrollBar()->setValue((h - viewport()->height()) / 2);
        }
    }
}

void CImageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    SetScrollSizes();
}

QPoint CImageView::ScrollOffset() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

QPoint CImageView::LogicalPoint(QPoint viewportPoint) const
{
    return viewportPoint + ScrollOffset();
}

// Gives the visible part of the zoomed image in global screen coordinates. There is no result when
// the view is hidden, has no image, or has the image scrolled wholly out of the viewport.
std::optional<QRect> CImageView::PictureScreenRect() const
{
    if (ShownImage() == nullptr || !isVisible()) {
        return std::nullopt;
    }
    const QRect image(-ScrollOffset(), QSize(m_scrollWidth, m_scrollHeight));
    const QRect shown = image.intersected(viewport()->rect());
    if (shown.isEmpty()) {
        return std::nullopt;
    }
    return QRect(viewport()->mapToGlobal(shown.topLeft()), shown.size());
}

// At zoom 0.5 with the bars at (100, 0), the viewport point (20, 30) is logical (120, 30) and
// image pixel (240, 60). The result can lie outside the image, so callers that read pixels must
// check it.
QPoint CImageView::ImagePoint(QPoint viewportPoint) const
{
    const CImageViewSettings& s = Settings();
    const QPoint l = LogicalPoint(viewportPoint);
    return {Truncate(l.x() / s.m_zoomX), Truncate(l.y() / s.m_zoomY)};
}

// --- Drawing ---

void CImageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    // Outside the scrolled image: the frame colour of the style.
    const QColor frame = palette().color(QPalette::Window);
    const QRect image(-ScrollOffset(), QSize(m_scrollWidth, m_scrollHeight));
    // The viewport is marked opaque, so Qt does not clear it first. Whatever the image leaves free
    // within the repainted area has to be filled here, or old pixels would stay.
    const QRegion outside = QRegion(event->rect()) - QRegion(image);
    for (const QRect& r : outside) {
        painter.fillRect(r, frame);
    }
    // From here on the painter works in logical points, so OnDraw need not know the scroll
    // position.
    painter.translate(-ScrollOffset());
    OnDraw(painter);
}

// Clears what a larger earlier drawing left beside a smaller one. Going from 800 x 600 to 400 x
// 300 fills a strip 400 wide and 600 high on the right, then one of 400 x 300 below the image. The
// two strips do not overlap.
void CImageView::FillUncovered(QPainter& painter, int width, int height)
{
    const QColor background = ToQColor(Settings().m_backgroundColor);
    if (m_drawnWidth > width) {
        painter.fillRect(QRect(width, 0, m_drawnWidth - width, m_drawnHeight), background);
    }
    if (m_drawnHeight > height) {
        painter.fillRect(QRect(0, height, width, m_drawnHeight - height), background);
    }
}

void CImageView::DrawPicture(QPainter& painter, const Image& image, int width, int height,
                             const OverlaySettings* overlays)
{
    const CImageViewSettings& s = Settings();
    // With the image switched off the renderer is called directly, and the kept picture stays as
    // it is for when the image is shown again.
    if (!s.m_showImage) {
        m_renderer.DrawImage(&image, painter, false, width, height, s.m_blackLevel, overlays);
        return;
    }
    // Scaling is the costly part, so the picture is kept and built again only when one of its
    // inputs differs. A new setting that changes how the picture looks must join this test or mark
    // the picture stale.
    const bool rebuild = m_pictureStale || m_pictureImage != &image || m_pictureWidth != width ||
                         m_pictureHeight != height || m_pictureBlack != s.m_blackLevel ||
                         m_picture.isNull();
    if (rebuild) {
        // A picture that could not be built is not kept: the next paint tries again.
        const int rows =
            m_renderer.DrawImage(&image, painter, true, width, height, s.m_blackLevel, overlays);
        m_picture = rows > 0 ? m_renderer.LastPicture() : QImage();
        m_pictureImage = &image;
        m_pictureWidth = width;
        m_pictureHeight = height;
        m_pictureBlack = s.m_blackLevel;
        m_pictureStale = rows <= 0;
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(0, 0, width, height), m_picture);
    painter.restore();
    // Overlays are drawn anew over the kept picture, so a moved marker needs no rebuild. The two
    // ratios are image pixels per drawn pixel: 640 columns shown in 320 give 2.0.
    if (overlays != nullptr) {
        CImageRenderer::DrawOverlays(
            painter, *overlays, static_cast<double>(image.GetWidth()) / width,
            static_cast<double>(image.GetHeight()) / height, width, height);
    }
}

// Draws from the bottom up: the picture with its overlays, then layer, graph, tracked point and
// mesh selection. All but the picture belong to view 0. The painter must already be in logical
// coordinates, or unscrolled when a page is drawn.
void CImageView::OnDraw(QPainter& painter, bool paged)
{
    CImageViewSettings& s = Settings();
    const double zoomX = s.m_zoomX;
    const double zoomY = s.m_zoomY;
    Image* image = ShownImage();
    if (paged) {
        // The image fills the page at zoom 1.
        const QPaintDevice* device = painter.device();
        if (image != nullptr && device != nullptr) {
            // The smaller ratio keeps the whole image on the page: 2000 x 1200 for an image of 640
            // x 480 gives the lesser of 3.125 and 2.5, so 2.5.
            const double f = std::min(static_cast<double>(device->width()) / image->GetWidth(),
                                      static_cast<double>(device->height()) / image->GetHeight());
            painter.scale(f, f);
        }
        // The shared settings are changed for the length of this call, because the drawing below
        // reads the zoom from them. They are put back at the end, so an early return added in
        // between would leave the zoom at 1.
        s.m_zoomX = 1.0;
        s.m_zoomY = 1.0;
    }
    IReviewSession* review = Review();

    if (image != nullptr) {
        const int w = std::max(1, Zoomed(image->GetWidth(), s.m_zoomX));
        const int h = std::max(1, Zoomed(image->GetHeight(), s.m_zoomY));
        FillUncovered(painter, w, h);
        if (m_viewIndex == 0) {
            m_overlay.gridShown = s.m_showGrid;
            m_overlay.gridSpacingUm = s.m_gridSpacingUm;
            // At 0.5 pixels per micron a spacing of 100 becomes 50 pixels. Without a known scale
            // it becomes 0.
            m_overlay.gridSpacingPx = static_cast<float>(s.m_gridSpacingUm * PixelsPerMicron());
            m_overlay.marker1Shown = s.m_showCrossHairs;
            m_overlay.marker2Shown = s.m_showCrossHairs;
            // Showing the cross hairs ends any other mouse mode, so that a drag moves markers and
            // does not also edit the layer or the mesh.
            if (s.m_showCrossHairs) {
                s.m_mouseMode = kModeNone;
            }
            DrawPicture(painter, *image, w, h, &m_overlay);
        } else {
            DrawPicture(painter, *image, w, h, nullptr);
        }
        // Remembered for FillUncovered at the next drawing and for the page size in
        // CopyToMetafile.
        m_drawnWidth = w;
        m_drawnHeight = h;
    }

    if (m_viewIndex == 0 && review != nullptr) {
        if (s.m_showLayer) {
            review->DrawLayer(painter, s.m_zoomX, s.m_zoomY, s.m_layerLineColor, s.m_layerLineWidth,
                              s.m_layerPointColor, s.m_layerPointSize);
        }
        review->DrawGraph(painter);
        if (s.m_showTrackedPoint) {
            if (const auto point = review->FindTrackedPoint(review->CurrentImage())) {
                // The tracked point is held in image pixels, so both its position and its radius
                // are scaled by the zoom. The pen width is not.
                DrawCrosshair(painter, point->first * s.m_zoomX, point->second * s.m_zoomY,
                              s.m_trackedPointRadius * s.m_zoomX, s.m_trackedPointColor,
                              s.m_trackedPointPenWidth);
            }
        }
        if (!s.m_showCrossHairs) {
            review->DrawMeshSelection(painter, m_selection.left(), m_selection.top(),
                                      m_selection.right(), m_selection.bottom());
        }
    }
    if (paged) {
        s.m_zoomX = zoomX;
        s.m_zoomY = zoomY;
    }
}

// --- Mouse ---

bool CImageView::RubberBandMode() const
{
    const int mode = Settings().m_mouseMode;
    return mode == kModeMeshSelect || mode == kModeZoomRect;
}

void CImageView::RedrawAllViews()
{
    if (IReviewSession* review = Review()) {
        review->RefreshImageViews();
    }
    // A view the review does not refresh (view 2 while not split, or no review) still redraws.
    viewport()->update();
}

void CImageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    CImageViewSettings& s = Settings();
    const QPoint at = event->position().toPoint();
    const QPoint p = ImagePoint(at);
    const QPoint logical = LogicalPoint(at);
    ProfileStore& profile = AppProfile();
    profile.WriteInt("Data", "PointX", p.x());
    profile.WriteInt("Data", "PointY", p.y());
    // The drag is kept in image pixels, so the markers follow the pointer at any zoom.
    if (s.m_showCrossHairs) {
        m_dragging = true;
        m_lastDragPoint = p;
    }
    IReviewSession* review = Review();
    switch (s.m_mouseMode) {
        case kModeMeshSelect:
        case kModeZoomRect:
            m_banding = true;
            m_bandStart = at;
            m_band->setGeometry(QRect(at, QSize()));
            m_band->show();
            break;
        case kModeAddPoint:
            m_pressPoint = logical;
            if (review != nullptr) {
                review->AddLayerPoint(s.m_zoomX, s.m_zoomY, logical.x(), logical.y());
            }
            RedrawAllViews();
            break;
        case kModeMovePoint:
            // Nothing moves yet: the release works out the whole distance from this press point.
            m_captured = true;
            m_pressPoint = logical;
            break;
        case kModeInsertPoint:
            m_pressPoint = logical;
            if (review != nullptr) {
                review->InsertLayerPoint(s.m_zoomX, s.m_zoomY, logical.x(), logical.y());
            }
            RedrawAllViews();
            break;
        case kModeDeletePoint:
            m_pressPoint = logical;
            // The point to delete is the one highlighted by the last mouse move. Without a
            // highlighted point nothing is redrawn.
            if (review != nullptr && review->RemoveHighlightedLayerPoint()) {
                RedrawAllViews();
            }
            break;
        default:
            break;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

// Ends the band for both modes that use it. In mesh mode it toggles nodes and the mode stays on;
// in zoom mode it zooms once and the earlier mode returns, whether or not a band was drawn.
void CImageView::FinishRubberBand(QPoint releaseViewport)
{
    m_banding = false;
    m_band->hide();
    CImageViewSettings& s = Settings();
    // A movement shorter than the system's drag distance counts as a click. In mesh mode it
    // toggles what lies at the point; in zoom mode it does not zoom.
    const bool drawn =
        (releaseViewport - m_bandStart).manhattanLength() >= QApplication::startDragDistance();
    // The band's corners are the two points, whichever way it was drawn.
    const QPoint a = LogicalPoint(m_bandStart);
    const QPoint b = LogicalPoint(releaseViewport);
    const int left = std::min(a.x(), b.x());
    const int top = std::min(a.y(), b.y());
    const int right = std::max(a.x(), b.x());
    const int bottom = std::max(a.y(), b.y());
    IReviewSession* review = Review();
    if (s.m_mouseMode == kModeMeshSelect) {
        if (drawn) {
            // The selection is kept in image pixels so that it survives a zoom change, while the
            // review call below takes the logical corners.
            m_selection = QRect(QPoint(Truncate(left / s.m_zoomX), Truncate(top / s.m_zoomY)),
                                QPoint(Truncate(right / s.m_zoomX), Truncate(bottom / s.m_zoomY)));
            if (review != nullptr) {
                review->ToggleMeshNodesInRect(left, top, right, bottom);
            }
        } else if (review != nullptr) {
            const QPoint logical = LogicalPoint(m_bandStart);
            review->ToggleMeshAt(logical.x(), logical.y());
        }
        RedrawAllViews();
        return;
    }
    if (drawn) {
        ZoomToRect(left, top, right, bottom);
    }
    s.m_mouseMode = s.m_savedMouseMode;
}

void CImageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    CImageViewSettings& s = Settings();
    const QPoint at = event->position().toPoint();
    if (m_banding) {
        // This may already change the mouse mode through the shared settings, so the tests below
        // see the restored mode.
        FinishRubberBand(at);
    }
    if (s.m_showCrossHairs && m_dragging) {
        m_dragging = false;
        // The move handler has already applied the path up to its last point, so only the
        // remainder is added here.
        const QPoint d = ImagePoint(at) - m_lastDragPoint;
        MoveSelectedMarkers(d.x(), d.y());
        viewport()->update();
        // The profile and the distance field are brought up to date once at the end of a drag, not
        // on each mouse move.
        if (m_overlay.marker1Selected || m_overlay.marker2Selected) {
            UpdateMeasurement();
        }
    }
    m_dragging = false;
    if (s.m_mouseMode == kModeMovePoint && m_captured) {
        m_captured = false;
        const QPoint logical = LogicalPoint(at);
        IReviewSession* review = Review();
        // The shift is in logical points and the zoom goes with it, so a drag of 20 at zoom 2
        // stands for 10 image pixels.
        if (review != nullptr &&
            review->MoveHighlightedLayerPoint(s.m_zoomX, s.m_zoomY, logical.x() - m_pressPoint.x(),
                                              logical.y() - m_pressPoint.y())) {
            RedrawAllViews();
        }
    }
    m_captured = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

// With both markers selected they move together and their distance stays the same. Positions are
// not limited to the image.
void CImageView::MoveSelectedMarkers(int dx, int dy)
{
    if (m_overlay.marker1Selected) {
        m_overlay.marker1X += dx;
        m_overlay.marker1Y += dy;
    }
    if (m_overlay.marker2Selected) {
        m_overlay.marker2X += dx;
        m_overlay.marker2Y += dy;
    }
}

// Updates the selection for a pointer at image point p and tells whether it changed. Only the
// nearer marker is looked at, and on a tie that is marker 2. Within reach it is selected and the
// other keeps its state, so passing over both selects both. Out of reach, a selected nearer marker
// clears both, while an unselected one changes nothing.
bool CImageView::PickMarker(QPoint p)
{
    OverlaySettings& o = m_overlay;
    const double d1 = std::hypot(p.x() - o.marker1X, p.y() - o.marker1Y);
    const double d2 = std::hypot(p.x() - o.marker2X, p.y() - o.marker2Y);
    const bool before1 = o.marker1Selected;
    const bool before2 = o.marker2Selected;
    if (d2 > d1) {
        if (d1 < kMarkerPickDistance) {
            o.marker1Selected = true;
        } else if (o.marker1Selected) {
            o.marker1Selected = false;
            o.marker2Selected = false;
        }
    } else {
        if (d2 < kMarkerPickDistance) {
            o.marker2Selected = true;
        } else if (o.marker2Selected) {
            o.marker1Selected = false;
            o.marker2Selected = false;
        }
    }
    return before1 != o.marker1Selected || before2 != o.marker2Selected;
}

void CImageView::mouseMoveEvent(QMouseEvent* event)
{
    CImageViewSettings& s = Settings();
    const QPoint at = event->position().toPoint();
    const QPoint p = ImagePoint(at);
    const QPoint logical = LogicalPoint(at);
    if (m_banding) {
        m_band->setGeometry(QRect(m_bandStart, at).normalized());
    }
    m_pixelText.clear();
    if (const Image* image = ShownImage()) {
        // The bounds are checked before GetPixel, since the pointer can be beside the image or
        // outside the view during a drag.
        if (p.x() >= 0 && p.y() >= 0 && p.x() < static_cast<int>(image->GetWidth()) &&
            p.y() < static_cast<int>(image->GetHeight())) {
            m_pixelText = Format("  (%d,%d)  %d", p.x(), p.y(), int{image->GetPixel(p.x(), p.y())});
        }
    }
    m_tipText.clear();
    if (s.m_showCrossHairs) {
        // During a drag the selection is left alone, so a fast movement cannot lose the marker.
        // Without a drag, hovering is enough to select one.
        if (m_dragging) {
            MoveSelectedMarkers(p.x() - m_lastDragPoint.x(), p.y() - m_lastDragPoint.y());
            viewport()->update();
            m_lastDragPoint = p;
        } else if (PickMarker(p)) {
            viewport()->update();
        }
    }
    IReviewSession* review = Review();
    if (review != nullptr) {
        switch (s.m_mouseMode) {
            case kModeMeshSelect:
                if (s.m_editMode == 1) {
                    const auto node = review->FindNearestMeshNode(logical.x(), logical.y());
                    // The tip reaches 4 beyond the vertex radius: with a radius of 5 the distance
                    // must be below 9.
                    if (node && node->distance < s.m_nVertexRadius + 4) {
                        m_tipText = Format("Vertex %d  (%.1f,%.1f)  value = %f", node->id, node->x,
                                           node->y, node->value);
                    }
                } else if (s.m_editMode == 2) {
                    m_tipText = review->MeshPolygonText(logical.x(), logical.y());
                }
                break;
            case kModeMovePoint:
            case kModeDeletePoint:
                // While a point is being dragged the highlight must not change, because the
                // release moves the highlighted point.
                if (m_captured) {
                    break;
                }
                m_tipText = review->LayerPointTipText();
                if (review->HighlightLayerPointAt(s.m_zoomX, s.m_zoomY, logical.x(), logical.y())) {
                    review->InvalidateLayerPointMarks(*viewport(), -ScrollOffset(), s.m_zoomX,
                                                      s.m_zoomY);
                }
                break;
            default:
                break;
        }
    }
    SetStatus();
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CImageView::SetStatus()
{
    // The tab separates the pixel readout from the tip, and it is there even when both are empty.
    m_statusText = m_pixelText + "\t" + m_tipText;
    if (m_document != nullptr && m_document->MainFrame() != nullptr) {
        m_document->MainFrame()->SetStatusText(m_statusText, this);
    }
}

// --- Keys ---

namespace {

// The image-pixel step of an arrow key; false for any other key.
bool ArrowStep(int key, int& dx, int& dy)
{
    dx = 0;
    dy = 0;
    switch (key) {
        case Qt::Key_Left:
            dx = -1;
            return true;
        case Qt::Key_Up:
            dy = -1;
            return true;
        case Qt::Key_Right:
            dx = 1;
            return true;
        case Qt::Key_Down:
            dy = 1;
            return true;
        default:
            return false;
    }
}

}  // namespace

void CImageView::keyPressEvent(QKeyEvent* event)
{
    int dx = 0;
    int dy = 0;
    if (!ArrowStep(event->key(), dx, dy)) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // The arrows move the markers, not the scroll bars.
    MoveSelectedMarkers(dx, dy);
    // Key presses repeat while a key is held, so the markers keep moving and each step is saved.
    // The mesh nodes move in the release handler instead, once per key stroke.
    UpdateMeasurement();
    viewport()->update();
    event->accept();
}

void CImageView::keyReleaseEvent(QKeyEvent* event)
{
    // A held key reports one release, as the key goes up.
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    IReviewSession* review = Review();
    int dx = 0;
    int dy = 0;
    if (ArrowStep(event->key(), dx, dy)) {
        if (review != nullptr) {
            review->MoveSelectedMeshNodes(dx, dy);
        }
        RedrawAllViews();
        event->accept();
        return;
    }
    // Deletes nodes only in edit mode 1, the mode whose tips describe vertices.
    if (event->key() == Qt::Key_Delete && Settings().m_editMode == 1 && review != nullptr) {
        review->DeleteSelectedMeshNodes();
        RedrawAllViews();
    }
    QAbstractScrollArea::keyReleaseEvent(event);
}

// --- Measurement, zoom, copy ---

void CImageView::UpdateMeasurement()
{
    ProfileStore& profile = AppProfile();
    // The markers are saved before any of the returns below, so their places persist even when no
    // distance can be shown.
    profile.WriteInt("MeasureSettings", "pt1X", m_overlay.marker1X);
    profile.WriteInt("MeasureSettings", "pt1Y", m_overlay.marker1Y);
    profile.WriteInt("MeasureSettings", "pt2X", m_overlay.marker2X);
    profile.WriteInt("MeasureSettings", "pt2Y", m_overlay.marker2Y);
    const double divisor = PixelsPerMicron();
    // Without a pixel scale there is no distance to show: the field keeps its text.
    if (!(divisor > 0.0) || !std::isfinite(divisor) || m_document == nullptr) {
        return;
    }
    QWidget* tree = m_document->FindViewWidget(ViewKind::ReviewTree);
    if (tree == nullptr) {
        return;
    }
    auto* field = FindControl<QLineEdit>(tree, kMeasurementFieldId);
    if (field == nullptr) {
        return;
    }
    // Markers at (500, 200) and (500, 400) are 200 pixels apart; at 0.5 pixels per micron the
    // field shows 400.0.
    const double pixels = std::hypot(static_cast<double>(m_overlay.marker2X) - m_overlay.marker1X,
                                     static_cast<double>(m_overlay.marker2Y) - m_overlay.marker1Y);
    const float distance = static_cast<float>(pixels / divisor);
    field->setText(QString::fromStdString(Format("%.1f", double{distance})));
}

// Zooms so that a rectangle given in logical points fills the viewport, then scrolls to its
// corner. The current zoom is multiplied, not replaced, because the rectangle was measured at that
// zoom.
void CImageView::ZoomToRect(int left, int top, int right, int bottom)
{
    const double rw = static_cast<double>(right) - left;
    const double rh = static_cast<double>(bottom) - top;
    // A band without width or height has no zoom.
    if (!(rw >= 1.0) || !(rh >= 1.0)) {
        return;
    }
    CImageViewSettings& s = Settings();
    const QSize client = viewport()->size();
    // The smaller ratio keeps the whole band visible: 200 x 100 in a viewport of 800 x 600 gives
    // the lesser of 4 and 6. From zoom 1 the new zoom is 4, and a left edge of 100 scrolls to 400.
    double f = std::min(client.width() / rw, client.height() / rh);
    // The zoomed image stays below the bound the scroll sizes can hold.
    int imageWidth = theApp().cameraWidth;
    int imageHeight = theApp().cameraHeight;
    if (const Image* image = ShownImage()) {
        imageWidth = static_cast<int>(image->GetWidth());
        imageHeight = static_cast<int>(image->GetHeight());
    }
    if (imageWidth > 0 && s.m_zoomX > 0.0) {
        // Lowers the factor so that image side times new zoom stays under kMaxZoomedSize. The same
        // factor serves both directions, so the proportions hold.
        f = std::min(f, (kMaxZoomedSize - 1.0) / (imageWidth * s.m_zoomX));
    }
    if (imageHeight > 0 && s.m_zoomY > 0.0) {
        f = std::min(f, (kMaxZoomedSize - 1.0) / (imageHeight * s.m_zoomY));
    }
    if (!(f > 0.0) || !std::isfinite(f)) {
        return;
    }
    s.m_prevZoomX = s.m_zoomX;
    s.m_prevZoomY = s.m_zoomY;
    s.m_zoomX *= f;
    s.m_zoomY *= f;
    RedrawAllViews();
    // Without a review nothing else calls OnUpdate, and the scroll ranges would still be those of
    // the old zoom.
    if (Review() == nullptr) {
        OnUpdate();
    }
    // This must come after the refresh: OnUpdate centres the view when the size changes, and
    // setValue is clamped to the current range.
    horizontalScrollBar()->setValue(Truncate(left * f));
    verticalScrollBar()->setValue(Truncate(top * f));
    if (m_document != nullptr && m_document->MainFrame() != nullptr) {
        if (CToolBarWithCombo* bar = m_document->MainFrame()->ZoomToolBar()) {
            bar->m_zoomBox.setCurrentText(
                QString::fromStdString(Format("%.0f%c", s.m_zoomX * 100.0, '%')));
        }
    }
}

// Puts the visible area on the clipboard and, when toFile is set, first writes the drawn image to
// a PDF at path. The result tells only whether the file was written; without a file it is true.
// The selection setting is off while both pictures are drawn and is set on at the end.
bool CImageView::CopyToMetafile(bool toFile, const std::string& path)
{
    CImageViewSettings& s = Settings();
    const QSize size = viewport()->size();
    s.m_showSelection = false;
    bool ok = true;
    if (toFile) {
        // Through a save file: a picture that cannot be finished leaves no file behind and an
        // earlier one as it was.
        QSaveFile file(QString::fromStdString(path));
        ok = file.open(QIODevice::WriteOnly);
        QPdfWriter pdf(&file);
        const QScreen* screen =
            this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
        const double dpi = screen != nullptr ? screen->physicalDotsPerInch() : 96.0;
        const double resolution = dpi > 0.0 ? dpi : 96.0;
        // The page resolution equals the screen's, so that one drawn pixel is one dot. A width of
        // 960 pixels at 96 dots per inch makes a page 254 mm wide.
        pdf.setResolution(static_cast<int>(std::lround(resolution)));
        // The page is the image as the view draws it, at its zoom and the screen's physical
        // size: all of it, scrolled or not, and none of the area beside it. Without an image
        // drawn yet, the visible client area.
        const bool cropped = m_drawnWidth > 0 && m_drawnHeight > 0;
        const QSize page = cropped ? QSize(m_drawnWidth, m_drawnHeight) : size;
        const QSizeF mm(page.width() * 25.4 / resolution, page.height() * 25.4 / resolution);
        pdf.setPageSize(QPageSize(mm, QPageSize::Millimeter));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter;
        ok = ok && painter.begin(&pdf);
        if (ok) {
            // The clip keeps anything drawn beyond the image, such as overlays, off the page.
            painter.setClipRect(QRect(QPoint(0, 0), page));
            if (!cropped) {
                painter.translate(-ScrollOffset());
            }
            OnDraw(painter);
            // The painter must end first, because that is when the PDF is completed. Only then
            // does commit put the file in place; if either fails, the result is false.
            ok = painter.end() && file.commit();
        }
    }
    // On both paths the clipboard gets the picture of the visible client area (a written file
    // stays whatever the clipboard does).
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(palette().color(QPalette::Window));
    {
        QPainter painter(&picture);
        painter.translate(-ScrollOffset());
        OnDraw(painter);
    }
    QApplication::clipboard()->setImage(picture);
    s.m_showSelection = true;
    viewport()->update();
    return ok;
}

void RegisterImageView()
{
    RegisterViewMaker(CCrimblerQuibDoc::kImageTemplate,
                      [](IShellDocument* document) -> std::pair<QWidget*, IShellView*> {
                          // A document of another class gives a null pointer here, and the view
                          // then works without a document. The same object is returned twice, once
                          // as the widget and once as the shell's interface to it. It is created
                          // without a parent.
                          auto* view = new CImageView(dynamic_cast<CCrimblerQuibDoc*>(document));
                          return {view, view};
                      });
}

}  // namespace qm
