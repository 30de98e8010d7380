// What the document keeps of a recorded test under review, seen from the window side. The
// review layer implements it over its tables and readers and registers a factory at start-up;
// the document owns one and forwards its review operations to it. The window side never
// includes the review layer. GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "display/OverlaySettings.h"

class QPainter;
class QPoint;
class QWidget;

namespace qm {

class CCrimblerQuibDoc;
class Image;

class IReviewSession {
public:
    virtual ~IReviewSession() = default;

    // Loads the recorded test at path into the document: its collection, mode 2, the
    // recorded tables and both cameras' image lists. False, with the message in the log and
    // one warning box, when the file holds no collection; false without a box when the file
    // has gone by the end.
    virtual bool OpenRecordedTest(const std::string& path) = 0;

    // The main and the auxiliary camera's image shown; null while none is.
    virtual Image* ReviewImage() const = 0;
    virtual Image* AuxReviewImage() const = 0;
    // The main camera's image list and the index of the selected one.
    virtual int ImageCount() const = 0;
    virtual int CurrentImage() const = 0;
    // The file name of the selected image of the main camera; empty without one.
    virtual std::string CurrentImageFileName() const { return {}; }

    // --- The review services (an index outside the image list is ignored) ---
    // Shows image index: the image, its layer, its mesh and the auxiliary image at the same
    // list position, then one refresh of the image views.
    virtual void SelectImage(int index) = 0;
    // Updates image view 0, and view 2 while the review is split.
    virtual void RefreshImageViews() = 0;
    // The current image's layer file read again (then a refresh), or removed.
    virtual void ReloadCurrentLayer() = 0;
    virtual void DeleteCurrentLayerFile() = 0;
    // The current image's mesh read again (then a refresh).
    virtual void LoadMeshForCurrentImage() = 0;
    // The first image whose file name contains text, or -1.
    virtual int FindImageIndexByName(const std::string& text) const = 0;
    // The force (-11111.0 without a row) and tip displacement (0.0) at an image's time text.
    virtual double GetForceAt(const std::string& timeText) const = 0;
    virtual double GetTipDisplacementAt(const std::string& timeText) const = 0;
    // "<test name>.<time text>".
    virtual std::string MakeImageFileName(const std::string& timeText) const = 0;
    // The data graph over the images: its range (set -1 the whole test, cycle -1 one set),
    // the shown image counted from the range's first image, and its drawing (0 while the
    // overlay is off).
    virtual void UpdateGraphRange(int set, int cycle) = 0;
    virtual void SetGraphCurrentIndex(int index) = 0;
    virtual int DrawGraph(QPainter& painter) const = 0;

    // --- What the image view asks of the current image's layer, mesh and recorded point.
    // Window positions are logical (scrolling included); sx, sy the view's zoom ---
    // The layer's curve, points and shapes in the view's colours and sizes.
    virtual void DrawLayer(QPainter& painter, double sx, double sy, COLORREF lineColour,
                           int lineWidth, COLORREF pointColour, int pointSize) const = 0;
    virtual void AddLayerPoint(double sx, double sy, double x, double y) = 0;
    virtual void InsertLayerPoint(double sx, double sy, double x, double y) = 0;
    // The highlighted point removed (with its label) and the highlight cleared, or moved by a
    // window distance; false, changing nothing, when no point is highlighted.
    virtual bool RemoveHighlightedLayerPoint() = 0;
    virtual bool MoveHighlightedLayerPoint(double sx, double sy, double dx, double dy) = 0;
    virtual std::string LayerPointTipText() const = 0;
    // True when the highlight changed.
    virtual bool HighlightLayerPointAt(double sx, double sy, double x, double y) = 0;
    virtual void InvalidateLayerPointMarks(QWidget& view, QPoint logicalToDevice, double sx,
                                           double sy) const = 0;

    struct MeshNodeHit {
        int id = 0;
        double distance = 0.0;  // image pixels
        double x = 0.0;         // image pixels
        double y = 0.0;
        double value = 0.0;  // the node's type value
    };
    // The nearest node; nullopt without nodes.
    virtual std::optional<MeshNodeHit> FindNearestMeshNode(int x, int y) const = 0;
    virtual std::string MeshPolygonText(int x, int y) const = 0;
    virtual void ToggleMeshAt(int x, int y) = 0;
    virtual void ToggleMeshNodesInRect(int left, int top, int right, int bottom) = 0;
    virtual void MoveSelectedMeshNodes(int dx, int dy) = 0;
    // Every selected node deleted, then the polygons left without their nodes.
    virtual void DeleteSelectedMeshNodes() = 0;
    // The selection rectangle (image pixels), drawn while the settings show the selection.
    virtual void DrawMeshSelection(QPainter& painter, int left, int top, int right,
                                   int bottom) const = 0;

    // The recorded tracked point (image pixels) of image index; nullopt without a record.
    virtual std::optional<std::pair<double, double>> FindTrackedPoint(int index) const = 0;
};

// Made for each document, which outlives what it makes.
using ReviewSessionFactory = std::function<std::unique_ptr<IReviewSession>(CCrimblerQuibDoc&)>;
void RegisterReviewSessionFactory(ReviewSessionFactory factory);
// Null while no factory is registered.
std::unique_ptr<IReviewSession> MakeReviewSession(CCrimblerQuibDoc& document);

}  // namespace qm
