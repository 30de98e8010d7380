/*
 * Implements the review side of a document by passing calls on to the layer, mesh, graph and
 * services it owns. The editing calls report whether there was anything to act on, and the lookups
 * return copied values or none, so no pointer into the data leaves the object. OpenRecordedTest
 * connects the free function of the same name to the application and the document through hooks.
 * RegisterDocumentReview makes the class available through a factory.
 */
#include "review/DocumentReview.h"

#include "review/CreateAVIDlg.h"

#include "app/CrimblerQuibApp.h"
#include "app/CrimblerQuibDoc.h"

#include <QPoint>

namespace qm {

CDocumentReview::CDocumentReview(CCrimblerQuibDoc& document)
    : m_graph(&document.m_imageViewSettings),
      m_services(ReviewMembers{m_reviewImage, m_auxReviewImage, m_data, m_mesh, m_layer, m_graph},
                 document),
      m_document(document)
{
    // The mesh keeps a pointer to the document's own settings, so changes there reach it directly
    // and the document must outlive this object.
    m_mesh.m_settings = &document.m_imageViewSettings;
}

void CDocumentReview::DrawLayer(QPainter& painter, double sx, double sy, COLORREF lineColour,
                                int lineWidth, COLORREF pointColour, int pointSize) const
{
    // The order is the stacking: points cover the curve, and shapes cover both.
    m_layer.DrawCurve(sx, sy, painter, lineColour, lineWidth);
    m_layer.DrawPoints(sx, sy, painter, pointColour, pointSize);
    m_layer.DrawShapes(sx, sy, painter);
}

bool CDocumentReview::RemoveHighlightedLayerPoint()
{
    // A negative index means that no point is highlighted; false then tells the caller that
    // nothing changed.
    if (m_layer.HighlightedPoint() < 0) {
        return false;
    }
    m_layer.RemoveHighlightedPoint();
    return true;
}

bool CDocumentReview::MoveHighlightedLayerPoint(double sx, double sy, double dx, double dy)
{
    if (m_layer.HighlightedPoint() < 0) {
        return false;
    }
    m_layer.MoveHighlightedPoint(sx, sy, dx, dy);
    return true;
}

void CDocumentReview::InvalidateLayerPointMarks(QWidget& view, QPoint logicalToDevice, double sx,
                                                double sy) const
{
    m_layer.InvalidatePointMarks(view, logicalToDevice, sx, sy);
}

std::optional<IReviewSession::MeshNodeHit> CDocumentReview::FindNearestMeshNode(int x, int y) const
{
    MeshNodeHit hit;
    // The search fills in the distance and returns an id. Looking the id up again turns one that
    // matches no node into an empty result.
    hit.id = m_mesh.FindNearestNode(&hit.distance, x, y);
    const auto node = m_mesh.m_nodes.find(hit.id);
    if (node == m_mesh.m_nodes.end()) {
        return std::nullopt;
    }
    hit.x = node->second.x;
    hit.y = node->second.y;
    hit.value = node->second.type;
    return hit;
}

void CDocumentReview::DeleteSelectedMeshNodes()
{
    std::erase_if(m_mesh.m_nodes, [](const auto& node) { return node.second.selected; });
    // Must follow the erase, which is what can leave polygons without their nodes.
    m_mesh.RemoveOrphanPolygons();
}

std::optional<std::pair<double, double>> CDocumentReview::FindTrackedPoint(int index) const
{
    const TrackedPoint* point = m_services.FindImageData(index);
    if (point == nullptr) {
        return std::nullopt;
    }
    return std::pair{point->x, point->y};
}

// Works on a copy of the application's image sizes and the tracked point radius, which the reader
// may change through hooks.sizes. The hooks hold pointers and references to locals of this method,
// so they are valid only during the call and must not be kept.
bool CDocumentReview::OpenRecordedTest(const std::string& path)
{
    CCrimblerQuibApp& app = theApp();
    CImageViewSettings& settings = m_document.m_imageViewSettings;
    ReviewImageSizes sizes;
    sizes.cameraWidth = app.cameraWidth;
    sizes.cameraHeight = app.cameraHeight;
    sizes.camera2Width = app.camera2Width;
    sizes.camera2Height = app.camera2Height;
    sizes.trackedPointRadius = settings.m_trackedPointRadius;

    RecordedTestHooks hooks;
    hooks.hardwareIniPath = DocumentHardwareIniPath();
    hooks.token = &m_document.m_lineBuffer;
    hooks.sizes = &sizes;
    hooks.setMode = [this](int mode) { m_document.m_mode = mode; };
    hooks.appendMessageLog = [this](const std::string& line) {
        m_document.AppendMessageLog(line);
    };
    // The sizes come back before the views are arranged, which reads them.
    hooks.setReviewSplit = [&app](bool split) { app.reviewSplit = split; };
    // The only place where the sizes and the radius are written back: if the opening ends before
    // this hook runs, the application keeps its old values.
    hooks.arrangeViews = [&app, &sizes, &settings] {
        app.cameraWidth = sizes.cameraWidth;
        app.cameraHeight = sizes.cameraHeight;
        app.camera2Width = sizes.camera2Width;
        app.camera2Height = sizes.camera2Height;
        settings.m_trackedPointRadius = sizes.trackedPointRadius;
        app.ArrangeViews();
    };
    // The qualifier is needed: inside the class the plain name finds this method and hides the
    // free function.
    return qm::OpenRecordedTest(path, m_document.m_collection, m_data, hooks);
}

void RegisterDocumentReview()
{
    // Each call of the factory makes a new session bound to the given document and hands its
    // ownership to the caller.
    RegisterReviewSessionFactory(
        [](CCrimblerQuibDoc& document) { return std::make_unique<CDocumentReview>(document); });
    RegisterMovieExport();
}

}  // namespace qm
