// The review side of a document: the images shown, the tracing mesh and layer of the current
// image and the recorded tables of the test, with the loader of a recorded test. One per
// document, made through the factory RegisterDocumentReview installs. GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/document/ReviewSession.h"
#include "imaging/Image.h"
#include "review/tracing/LayerData.h"
#include "review/recorded/RecordedTest.h"
#include "review/recorded/ReviewData.h"
#include "review/session/ReviewServices.h"
#include "review/overlays/SimpleGraph.h"
#include "review/tracing/TracingMesh.h"

namespace qm {

class CCrimblerQuibDoc;
class CTreeImageView;

class CDocumentReview : public IReviewSession {
public:
    explicit CDocumentReview(CCrimblerQuibDoc& document);

    // The collection from the test file (or the installation with it as template), mode 2,
    // the tables and image lists; the camera sizes, the marker radius and the split of the
    // application and the view settings are taken from and given back to their owners.
    bool OpenRecordedTest(const std::string& path) override;

    Image* ReviewImage() const override { return m_reviewImage.get(); }
    Image* AuxReviewImage() const override { return m_auxReviewImage.get(); }
    int ImageCount() const override { return static_cast<int>(m_data.m_images.size()); }
    int CurrentImage() const override { return m_data.m_currentImage; }
    std::string CurrentImageFileName() const override
    {
        const int i = m_data.m_currentImage;
        return i >= 0 && i < ImageCount() ? m_data.m_images[static_cast<std::size_t>(i)].fileName
                                          : std::string();
    }

    void SelectImage(int index) override { m_services.SelectImage(index); }
    void RefreshImageViews() override { m_services.RefreshImageViews(); }
    void ReloadCurrentLayer() override { m_services.ReloadCurrentLayer(); }
    void DeleteCurrentLayerFile() override { m_services.DeleteCurrentLayerFile(); }
    void LoadMeshForCurrentImage() override { m_services.LoadMeshForCurrentImage(); }
    int FindImageIndexByName(const std::string& text) const override
    {
        return m_services.FindImageIndexByName(text);
    }
    double GetForceAt(const std::string& timeText) const override
    {
        return m_services.GetForceAt(timeText);
    }
    double GetTipDisplacementAt(const std::string& timeText) const override
    {
        return m_services.GetTipDisplacementAt(timeText);
    }
    std::string MakeImageFileName(const std::string& timeText) const override
    {
        return m_services.MakeImageFileName(timeText);
    }
    void UpdateGraphRange(int set, int cycle) override { m_services.UpdateGraphRange(set, cycle); }
    void SetGraphCurrentIndex(int index) override { m_graph.m_currentIndex = index; }
    int DrawGraph(QPainter& painter) const override { return m_graph.Draw(painter); }

    void DrawLayer(QPainter& painter, double sx, double sy, COLORREF lineColour, int lineWidth,
                   COLORREF pointColour, int pointSize) const override;
    void AddLayerPoint(double sx, double sy, double x, double y) override
    {
        m_layer.AddPoint(sx, sy, x, y);
    }
    void InsertLayerPoint(double sx, double sy, double x, double y) override
    {
        m_layer.InsertPoint(sx, sy, x, y);
    }
    bool RemoveHighlightedLayerPoint() override;
    bool MoveHighlightedLayerPoint(double sx, double sy, double dx, double dy) override;
    std::string LayerPointTipText() const override { return m_layer.GetPointTipText(); }
    bool HighlightLayerPointAt(double sx, double sy, double x, double y) override
    {
        return m_layer.HighlightPointAt(sx, sy, x, y);
    }
    void InvalidateLayerPointMarks(QWidget& view, QPoint logicalToDevice, double sx,
                                   double sy) const override;
    std::optional<MeshNodeHit> FindNearestMeshNode(int x, int y) const override;
    std::string MeshPolygonText(int x, int y) const override { return m_mesh.GetPolygonText(x, y); }
    void ToggleMeshAt(int x, int y) override { m_mesh.ToggleAt(x, y); }
    void ToggleMeshNodesInRect(int left, int top, int right, int bottom) override
    {
        m_mesh.ToggleNodesInRect(left, top, right, bottom);
    }
    void MoveSelectedMeshNodes(int dx, int dy) override { m_mesh.MoveSelectedNodes(dx, dy); }
    void DeleteSelectedMeshNodes() override;
    void DrawMeshSelection(QPainter& painter, int left, int top, int right,
                           int bottom) const override
    {
        m_mesh.DrawRectangle(painter, left, top, right, bottom);
    }
    std::optional<std::pair<double, double>> FindTrackedPoint(int index) const override;

    CCrimblerQuibDoc& Document() const { return m_document; }

    // The document's first review tree view, or null.
    CTreeImageView* FindTreeImageView() const;
    // The file names of the images the review tree's selected items cover, in index order;
    // empty without a tree view.
    void GetSelectedImageNames(std::vector<std::string>& out) const;

    // The review members (the document's, in its order); m_data holds the image loader, the
    // image lists, the current image and the recorded tables.
    std::unique_ptr<Image> m_reviewImage;
    std::unique_ptr<Image> m_auxReviewImage;
    CReviewData m_data;
    objectdata m_mesh;
    CLayerData m_layer;
    CSimpleGraph m_graph;  // reads the document's image-view settings
    // The review services over the members above.
    CReviewServices m_services;

private:
    CCrimblerQuibDoc& m_document;
};

// The review side of a document; null when it has none (no factory registered).
CDocumentReview* DocumentReviewOf(const CCrimblerQuibDoc* document);

// The review session's factory for every document and the review tree's view maker; called
// once at start-up (and by tests).
void RegisterDocumentReview();

}  // namespace qm
