// What the document's review side does for the image view: the mesh edits under the
// document's image-view settings, the layer's highlighted point and the tracked point.
#include <gtest/gtest.h>

#include <QMdiArea>

#include "app/document/CrimblerQuibDoc.h"
#include "review/session/DocumentReview.h"
#include "tests/platform/ProfileFixture.h"

namespace qm {
namespace {

// Tests the review session that a real document creates: the fixture registers the session
// factory, builds the document and keeps a raw pointer to its session. Tests write straight into
// the session's mesh, layer and the document's image-view settings, then call the session's
// methods and read those members back. The pointer belongs to the document, so it is valid only
// until TearDown resets it.
class ImageViewCalls : public test::ProfileFixture {
protected:
    void SetUp() override
    {
        ProfileFixture::SetUp();
        RegisterDocumentReview();
        doc = std::make_unique<CCrimblerQuibDoc>(nullptr, &area);
        review = dynamic_cast<CDocumentReview*>(doc->Review());
        ASSERT_NE(review, nullptr);
    }
    void TearDown() override
    {
        // The document goes first, while the factory that made its session is still registered.
        doc.reset();
        RegisterReviewSessionFactory({});
        ProfileFixture::TearDown();
    }
    void AddNode(int id, float x, float y, double type)
    {
        ZPoint node;
        node.id = id;
        node.x = x;
        node.y = y;
        node.type = type;
        review->m_mesh.m_nodes[id] = node;
    }

    QMdiArea area;
    std::unique_ptr<CCrimblerQuibDoc> doc;
    CDocumentReview* review = nullptr;
};

TEST_F(ImageViewCalls, MeshEditsFollowTheDocumentsSettings)
{
    EXPECT_EQ(review->m_mesh.m_settings, &doc->m_imageViewSettings);
    EXPECT_FALSE(review->FindNearestMeshNode(0, 0).has_value());
    AddNode(1, 10.0f, 10.0f, 2.5);
    AddNode(2, 50.0f, 10.0f, 0.0);
    AddNode(3, 50.0f, 50.0f, 0.0);
    ZPoly poly;
    poly.id = 1;
    poly.nodeIds = {1, 2, 3};
    review->m_mesh.m_polygons[1] = poly;

    // Window positions at zoom 2: node 1 at (20, 20).
    CImageViewSettings& s = doc->m_imageViewSettings;
    s.m_zoomX = s.m_zoomY = 2.0;
    const auto hit = review->FindNearestMeshNode(24, 20);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->id, 1);
    // Distance is in image pixels, not window pixels: 24 / 2 = 12, which lies 2 from the node at x
    // 10.
    EXPECT_DOUBLE_EQ(hit->distance, 2.0);
    EXPECT_DOUBLE_EQ(hit->value, 2.5);

    s.m_editMode = 2;  // not the node mode: nothing toggles
    review->ToggleMeshAt(20, 20);
    EXPECT_FALSE(review->m_mesh.m_nodes[1].selected);
    s.m_editMode = 1;
    review->ToggleMeshAt(20, 20);
    EXPECT_TRUE(review->m_mesh.m_nodes[1].selected);

    review->DeleteSelectedMeshNodes();
    EXPECT_EQ(review->m_mesh.m_nodes.count(1), 0u);
    EXPECT_EQ(review->m_mesh.m_nodes.size(), 2u);
    EXPECT_TRUE(review->m_mesh.m_polygons.empty());  // it named the deleted node
}

TEST_F(ImageViewCalls, HighlightedPointAndTrackedPoint)
{
    EXPECT_FALSE(review->RemoveHighlightedLayerPoint());
    EXPECT_FALSE(review->MoveHighlightedLayerPoint(1.0, 1.0, 5.0, 5.0));
    review->m_layer.AppendPoint({100.0, 100.0}, CLayerData::kEditorLabel);
    review->m_layer.AppendPoint({200.0, 100.0}, CLayerData::kEditorLabel);
    ASSERT_TRUE(review->HighlightLayerPointAt(0.5, 0.5, 50.0, 50.0));
    EXPECT_TRUE(review->MoveHighlightedLayerPoint(0.5, 0.5, 10.0, -4.0));
    // The offset is given in window pixels and divided by the zoom: 10 / 0.5 moves x from 100 to
    // 120, and -4 / 0.5 moves y from 100 to 92.
    EXPECT_DOUBLE_EQ(review->m_layer.Points()[0].x, 120.0);
    EXPECT_DOUBLE_EQ(review->m_layer.Points()[0].y, 92.0);
    EXPECT_TRUE(review->RemoveHighlightedLayerPoint());
    EXPECT_EQ(review->m_layer.Points().size(), 1u);
    // Removal also ends the highlight, so a second call finds nothing although one point is left.
    EXPECT_FALSE(review->RemoveHighlightedLayerPoint());

    EXPECT_FALSE(review->FindTrackedPoint(0).has_value());
    EXPECT_FALSE(review->FindTrackedPoint(-1).has_value());
}

}  // namespace
}  // namespace qm
