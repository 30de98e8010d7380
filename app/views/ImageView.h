// The image view of a recorded test: the current image of the main camera (view 0) or of the
// second camera (view 2) at the document's zoom. View 0 draws the measurement crosshairs, the
// grid, the tracing layer, the data graph, the recorded tracked point and the mesh selection
// over it, and its mouse and keys act on them by the document's mouse mode. Everything shared
// with other views and dialogs lives in the document's CImageViewSettings; the view keeps its
// own overlay record (the two markers and the grid), its drag state and its texts.
//
// Coordinates: a viewport point plus the scroll offset is the logical point (window pixels of
// the zoomed image); divided by the zoom and truncated it is the image point. GUI thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/ShellDocument.h"
#include "display/ImageRenderer.h"
#include "display/OverlaySettings.h"

class QPaintDevice;
class QPainter;
class QRubberBand;

namespace qm {

class CCrimblerQuibDoc;
class CImageViewSettings;
class Image;
class IReviewSession;

class CImageView : public QAbstractScrollArea, public IShellView {
    Q_OBJECT
public:
    // Mouse modes of the settings' m_mouseMode.
    static constexpr int kModeNone = 0;
    static constexpr int kModeMeshSelect = 4;
    static constexpr int kModeZoomRect = 8;
    static constexpr int kModeAddPoint = 9;
    static constexpr int kModeMovePoint = 10;
    static constexpr int kModeInsertPoint = 12;
    static constexpr int kModeDeletePoint = 14;
    // The pointer picks a marker strictly nearer than this (image pixels).
    static constexpr double kMarkerPickDistance = 20.0;
    // The zoomed image stays below this on each side (the zoom-in command's bound).
    static constexpr double kMaxZoomedSize = 32768.0;
    // The review tree's measurement field.
    static constexpr int kMeasurementFieldId = 1469;

    explicit CImageView(CCrimblerQuibDoc* document, QWidget* parent = nullptr);
    ~CImageView() override;

    // --- Shell interface ---
    ViewKind Kind() const override { return ViewKind::Image; }
    int Index() const override { return m_viewIndex; }
    void SetViewIndex(int index) override { m_viewIndex = index; }
    void MoveFrameTo(const UiRect& rect) override;
    void UpdateView() override { OnUpdate(); }
    void InitialUpdate() override { OnInitialUpdate(); }

    // Zoom to fit, the crosshairs from "MeasureSettings", the scroll sizes.
    void OnInitialUpdate();
    // The scroll sizes; the image centred when its zoomed size changed.
    void OnUpdate();
    // The whole drawing in logical coordinates (the painter is already scrolled). A paged
    // device gets the image fitted to its page at zoom 1.
    void OnDraw(QPainter& painter, bool paged = false);

    // A logical rectangle of the view fills the client area. A rectangle narrower or lower
    // than one pixel changes nothing; the zoom is held below kMaxZoomedSize.
    void ZoomToRect(int left, int top, int right, int bottom);
    // The drawing without the selection rectangle: with toFile a one-page PDF of the image at
    // path; in both cases the visible client area as an image on the clipboard. False when the
    // file cannot be written.
    bool CopyToMetafile(bool toFile, const std::string& path);
    // Stores the crosshairs in "MeasureSettings" and shows their distance in micrometres.
    void UpdateMeasurement();

    // Zoom to fit of a frame size over a camera size (a camera size that is not positive is
    // taken as the default camera's).
    static double ZoomToFit(int frameWidth, int frameHeight, int cameraWidth, int cameraHeight);

    QPoint LogicalPoint(QPoint viewportPoint) const;
    QPoint ImagePoint(QPoint viewportPoint) const;
    // The part of the picture the view shows, in screen coordinates; none while the view is
    // hidden or shows no image.
    std::optional<QRect> PictureScreenRect() const;
    // The status-pane text last set: "<pixel text>\t<tip text>".
    const std::string& StatusText() const { return m_statusText; }

    // --- Data ---
    int m_viewIndex = 0;
    OverlaySettings m_overlay;
    int m_drawnWidth = 0;
    int m_drawnHeight = 0;
    int m_scrollWidth = 0;
    int m_scrollHeight = 0;
    QRect m_selection;    // image pixels, the last mesh rubber band (left, top, right, bottom)
    QPoint m_pressPoint;  // logical
    bool m_dragging = false;
    QPoint m_lastDragPoint;  // image pixels
    std::string m_pixelText;
    std::string m_tipText;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CImageViewSettings& Settings() const;
    IReviewSession* Review() const;
    // The image this view shows; null while none is.
    Image* ShownImage() const;
    // Pixels per micrometre of the main camera at the controls' zoom; 0 when unknown.
    double PixelsPerMicron() const;
    void SetScrollSizes();
    QPoint ScrollOffset() const;
    void RedrawAllViews();
    void SetStatus();
    // The zoomed picture, built again when the image, the zoom or the black level changed.
    void DrawPicture(QPainter& painter, const Image& image, int width, int height,
                     const OverlaySettings* overlays);
    void FillUncovered(QPainter& painter, int width, int height);
    void MoveSelectedMarkers(int dx, int dy);
    // Selects or deselects a marker by the pointer's image point; true when one changed.
    bool PickMarker(QPoint p);
    bool RubberBandMode() const;
    void FinishRubberBand(QPoint releaseViewport);

    QPointer<CCrimblerQuibDoc> m_document;
    CImageRenderer m_renderer;
    QImage m_picture;  // the cached zoomed picture
    const Image* m_pictureImage = nullptr;
    int m_pictureWidth = 0;
    int m_pictureHeight = 0;
    int m_pictureBlack = -1;
    bool m_pictureStale = true;
    std::string m_statusText;
    // Rubber band of modes 4 and 8 (viewport coordinates).
    QRubberBand* m_band = nullptr;
    bool m_banding = false;
    QPoint m_bandStart;
    bool m_captured = false;  // mode 10's drag
};

// The image view maker of the document's sixth template.
void RegisterImageView();

}  // namespace qm
