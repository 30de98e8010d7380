/*
 * Joins a document to its review data, so that the document reaches the mesh, layer, tracked
 * points and image list through one session object. Opening a recorded test hands a set of
 * callbacks to the free OpenRecordedTest, which fills the document's collection and the review
 * data and calls back into the document and the application; the image tree is built once that has
 * succeeded. The layer, mesh and point methods pass work to the members and turn "nothing there"
 * into false or nullopt. RegisterDocumentReview supplies the factory that creates this object for
 * a document.
 */
#include "review/session/DocumentReview.h"

#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "review/exports/CreateAVIDlg.h"
#include "review/dialogs/ReviewModelessDlg.h"
#include "review/tracing/TracingDlg.h"
#include "review/session/TreeImageView.h"

#include <QPoint>

namespace qm {

// The graph and the mesh keep pointers to the document's view settings, so the document must
// outlive this object.
CDocumentReview::CDocumentReview(CCrimblerQuibDoc& document)
    : m_graph(&document.m_imageViewSettings),
      m_services(ReviewMembers{m_reviewImage, m_auxReviewImage, m_data, m_mesh, m_layer, m_graph},
                 document),
      m_document(document)
{
    m_mesh.m_settings = &document.m_imageViewSettings;
}

// Painted in this order, the points lie over the curve and the shapes over both.
void CDocumentReview::DrawLayer(QPainter& painter, double sx, double sy, COLORREF lineColour,
                                int lineWidth, COLORREF pointColour, int pointSize) const
{
    m_layer.DrawCurve(sx, sy, painter, lineColour, lineWidth);
    m_layer.DrawPoints(sx, sy, painter, pointColour, pointSize);
    m_layer.DrawShapes(sx, sy, painter);
}

// A negative highlighted index means no point is highlighted; false then tells the caller that
// nothing changed.
bool CDocumentReview::RemoveHighlightedLayerPoint()
{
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
    hit.id = m_mesh.FindNearestNode(&hit.distance, x, y);
    // The lookup also covers a search that found nothing: an id that is not in the map gives
    // nullopt, and the distance is dropped with it.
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
    // Nodes go first, since a polygon is orphaned only once its nodes have left the map.
    std::erase_if(m_mesh.m_nodes, [](const auto& node) { return node.second.selected; });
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

bool CDocumentReview::OpenRecordedTest(const std::string& path)
{
    CCrimblerQuibApp& app = theApp();
    CImageViewSettings& settings = m_document.m_imageViewSettings;
    // Seeded with the current values because arrangeViews writes all five back: a camera without a
    // decoded image keeps its size instead of falling to the default 0.
    ReviewImageSizes sizes;
    sizes.cameraWidth = app.cameraWidth;
    sizes.cameraHeight = app.cameraHeight;
    sizes.camera2Width = app.camera2Width;
    sizes.camera2Height = app.camera2Height;
    sizes.trackedPointRadius = settings.m_trackedPointRadius;

    // The callbacks hold references to locals such as sizes, so they may be used only during this
    // call.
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
    hooks.arrangeViews = [&app, &sizes, &settings] {
        app.cameraWidth = sizes.cameraWidth;
        app.cameraHeight = sizes.cameraHeight;
        app.camera2Width = sizes.camera2Width;
        app.camera2Height = sizes.camera2Height;
        settings.m_trackedPointRadius = sizes.trackedPointRadius;
        app.ArrangeViews();
    };
    // Reads app.reviewSplit when called, so setReviewSplit has to run earlier for the second image
    // frame to follow the new test.
    hooks.openReviewFrames = [this, &app] {
        m_document.OpenViewFrame(CCrimblerQuibDoc::kReviewTreeTemplate, nullptr, 0);
        m_document.OpenViewFrame(CCrimblerQuibDoc::kImageTemplate, nullptr, 0);
        if (app.reviewSplit) {
            m_document.OpenViewFrame(CCrimblerQuibDoc::kImageTemplate, nullptr, 2);
        }
    };
    // The qm:: is needed: inside this class the plain name finds the member function, not the free
    // one.
    if (!qm::OpenRecordedTest(path, m_document.m_collection, m_data, hooks)) {
        return false;
    }
    if (CTreeImageView* tree = FindTreeImageView()) {
        tree->BuildTree();
    }
    return true;
}

CTreeImageView* CDocumentReview::FindTreeImageView() const
{
    // The first matching view wins; null when no review tree is open.
    for (IShellView* view : m_document.GetViews()) {
        if (view->Kind() == ViewKind::ReviewTree) {
            if (auto* tree = dynamic_cast<CTreeImageView*>(view)) {
                return tree;
            }
        }
    }
    return nullptr;
}

void CDocumentReview::GetSelectedImageNames(std::vector<std::string>& out) const
{
    out.clear();
    const CTreeImageView* view = FindTreeImageView();
    if (view == nullptr) {
        return;
    }
    std::vector<int> indices;
    view->Tree().GetSelectedImageIndices(indices);
    for (int index : indices) {
        // Indices outside the image list are skipped: with 3 images, a selection of -1, 2 and 3
        // yields only the name at index 2.
        if (index >= 0 && static_cast<std::size_t>(index) < m_data.m_images.size()) {
            out.push_back(m_data.m_images[static_cast<std::size_t>(index)].fileName);
        }
    }
}

// Null for a null document, and also when its review is absent or of another class.
CDocumentReview* DocumentReviewOf(const CCrimblerQuibDoc* document)
{
    return document != nullptr ? dynamic_cast<CDocumentReview*>(document->Review()) : nullptr;
}

void RegisterDocumentReview()
{
    RegisterReviewDialogs();
    RegisterReviewSessionFactory(
        [](CCrimblerQuibDoc& document) { return std::make_unique<CDocumentReview>(document); });
    RegisterTreeImageView();
    RegisterTracingEditor();
    RegisterMovieExport();
}

}  // namespace qm
