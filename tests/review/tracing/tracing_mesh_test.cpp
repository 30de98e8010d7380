// The tracing mesh: the ".O" reader, what it derives, hit tests, edits, tip texts and drawing.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "review/tracing/TracingMesh.h"
#include "tests/review/overlays/DefaultViewSettings.h"

namespace qm {
namespace {

using Ids = std::vector<int>;

// A ".O" text in the file's layout: a header up to "List", the node block, the polygon block
// and, when given, the grid block. Filler words stand where the reader skips.
class MeshText {
public:
    // Takes a node line as it stands, which lets a test write a damaged or unusual line. The
    // block's count comes from the number of lines added, so it stays right even when a line is
    // bad.
    MeshText& Node(const std::string& line)
    {
        m_nodes.push_back(line);
        return *this;
    }
    // Writes a node of type 2 with "#" straight after the id. The reader then derives flag 1 from
    // the type and leaves the values empty.
    MeshText& Node(double x, double y, int id)
    {
        std::ostringstream line;
        line << x << ' ' << y << " 2 " << id << " #";
        return Node(line.str());
    }
    // Fourteen filler words stand between the id and the node count, and three more between the
    // count and the ids. The two zeros among them keep their places, since a test puts a word
    // there to break the polygon off. The count always matches ids; a test that needs a wrong
    // count edits the finished text.
    MeshText& Polygon(int id, const Ids& ids)
    {
        std::ostringstream p;
        p << id << " k k k 0 k k k k k k 0 k k k " << ids.size() << " k k k";
        for (const int n : ids) {
            p << ' ' << n;
        }
        p << " k";
        m_polygons.push_back(p.str());
        return *this;
    }
    // The string needs a ';' between the sizes and the values, because Str() splits it there. "4
    // 3;1 2 3" becomes "Grid List 4 3 r s t" with "1 2 3" on the next line.
    MeshText& Grid(const std::string& rowsColumnsAndValues)
    {
        m_grid = rowsColumnsAndValues;
        return *this;
    }
    std::string Str() const
    {
        std::ostringstream out;
        out << "Object data\nNode List\n" << m_nodes.size() << " x y type id\n";
        for (const std::string& line : m_nodes) {
            out << line << '\n';
        }
        out << "Polygon list of mesh\n" << m_polygons.size() << " id ... nodes\n";
        for (const std::string& line : m_polygons) {
            out << line << '\n';
        }
        // An empty m_grid means no grid block at all, which differs from "0 0;", a block that
        // describes a grid without cells.
        if (!m_grid.empty()) {
            out << "Grid List " << m_grid.substr(0, m_grid.find(';')) << " r s t\n"
                << m_grid.substr(m_grid.find(';') + 1) << '\n';
        }
        return out.str();
    }

private:
    std::vector<std::string> m_nodes;
    std::vector<std::string> m_polygons;
    std::string m_grid;  // "R S;values"
};

// Returns a mesh that still points to the given settings, so they must outlive it, and a test may
// change them later to steer the mesh. Read() gives 1 for damaged text too; what went wrong shows
// in the lists or in a MeshReadReport.
objectdata Read(const std::string& text, const CImageViewSettings* settings = nullptr)
{
    objectdata mesh;
    mesh.m_settings = settings;
    std::istringstream in(text);
    EXPECT_EQ(mesh.Read(in), 1);
    return mesh;
}

// Reads into a mesh that already holds something, to show what a second reading replaces and what
// it leaves.
void ReadInto(objectdata& mesh, const std::string& text)
{
    std::istringstream in(text);
    EXPECT_EQ(mesh.Read(in), 1);
}

// Lists the segment ends in id order and checks on the way that ids run 1, 2, 3 without a gap and
// that each record's id equals its key. The direction is kept, so 4-3 and 3-4 compare as
// different.
std::vector<std::pair<int, int>> Segments(const objectdata& mesh)
{
    std::vector<std::pair<int, int>> out;
    int expectedId = 1;
    for (const auto& [id, s] : mesh.m_segments) {
        EXPECT_EQ(id, expectedId++);
        EXPECT_EQ(s.id, id);
        out.emplace_back(s.nodeA, s.nodeB);
    }
    return out;
}

using SegmentList = std::vector<std::pair<int, int>>;

TEST(TracingMeshRecords, StartEmptyWithTheirDefaults)
{
    const ZPoint node;
    EXPECT_EQ(node.id, 0);
    EXPECT_EQ(node.flag, 1);
    EXPECT_FALSE(node.selected);
    const objectdata mesh;
    EXPECT_EQ(mesh.m_settings, nullptr);
    EXPECT_TRUE(mesh.m_nodes.empty() && mesh.m_segments.empty() && mesh.m_polygons.empty());
    EXPECT_EQ(mesh.m_nodeGrid.RowCount(), 0u);
    EXPECT_EQ(mesh.m_nodeGrid.ColCount(), 0u);
    // The operand of sizeof is not evaluated, so no cell of the empty grid is touched here.
    static_assert(sizeof(mesh.m_nodeGrid(0, 0)) == 4, "grid ids are 32-bit");
}

// After x, y, type and id a line either ends with "#" or goes on with a flag and values up to the
// "#". The lines below cover both forms.
TEST(TracingMeshRead, NodeLines)
{
    const objectdata mesh = Read(MeshText()
                                     .Node("10.5 20.25 2 7 #")
                                     .Node("10.5 20.25 1 8 0 1.5 2.5 #")
                                     .Node("1 2 3 9 # what follows the mark is ignored")
                                     .Node("1 2 3 10 1 0 -4e1 #")
                                     .Node("99 99 2 7 #")
                                     .Str());
    // Five lines give four nodes: the last repeats id 7, and the first one stays, as its x of 10.5
    // rather than 99 shows.
    ASSERT_EQ(mesh.m_nodes.size(), 4u);
    const ZPoint& n7 = mesh.m_nodes.at(7);
    EXPECT_EQ(n7.id, 7);
    EXPECT_FLOAT_EQ(n7.x, 10.5f);
    EXPECT_FLOAT_EQ(n7.y, 20.25f);
    EXPECT_EQ(n7.type, 2.0);
    EXPECT_EQ(n7.flag, 1);
    EXPECT_TRUE(n7.values.empty());
    EXPECT_FALSE(n7.selected);

    // A written flag stands whatever the type is: node 8 has type 1 and flag 0, node 10 has type 3
    // and flag 1. Only a line without a flag word takes it from the type.
    EXPECT_EQ(mesh.m_nodes.at(8).flag, 0);
    EXPECT_EQ(mesh.m_nodes.at(8).values, (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(mesh.m_nodes.at(9).flag, 0);  // "#" at once: flag from the type, 3 is not 2
    EXPECT_TRUE(mesh.m_nodes.at(9).values.empty());
    EXPECT_EQ(mesh.m_nodes.at(10).flag, 1);
    EXPECT_EQ(mesh.m_nodes.at(10).values, (std::vector<double>{0.0, -40.0}));
}

// The second text has no polygons, so anything left of nodes 1 and 2, their polygon or their
// segment would have to come from the first reading.
TEST(TracingMeshRead, ReplacesTheListsOnEachRead)
{
    objectdata mesh;
    ReadInto(mesh, MeshText().Node(1, 1, 1).Node(2, 2, 2).Polygon(1, {1, 2}).Str());
    ReadInto(mesh, MeshText().Node(5, 5, 5).Str());
    ASSERT_EQ(mesh.m_nodes.size(), 1u);
    EXPECT_TRUE(mesh.m_nodes.contains(5));
    EXPECT_TRUE(mesh.m_polygons.empty());
    EXPECT_TRUE(mesh.m_segments.empty());
}

TEST(TracingMeshRead, AWholeLineAfterTheMarkIsSkippedWhateverItsLength)
{
    // If the skip stopped before the line's end, the rest of the tail would be taken for the
    // second node and the reading would stop with one node.
    const std::string tail(5000, 'z');
    const objectdata mesh = Read(MeshText().Node("1 1 2 1 # " + tail).Node(2, 2, 2).Str());
    EXPECT_EQ(mesh.m_nodes.size(), 2u);
}

struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(TracingMeshRead, NumbersAreReadInTheClassicLocaleWhateverTheStreamHas)
{
    std::istringstream in(MeshText().Node("10.5 20.25 2 7 #").Str());
    // The locale takes ownership of the facet and deletes it with its last copy, so the new needs
    // no delete here.
    in.imbue(std::locale(std::locale::classic(), new CommaPoint));
    // This sets all flags at once, so skipws and dec are gone as well as hex being set. The reader
    // can't lean on the stream's own state for skipping blanks or for decimal numbers.
    in.flags(std::ios_base::hex);
    objectdata mesh;
    mesh.Read(in);
    ASSERT_TRUE(mesh.m_nodes.contains(7));
    EXPECT_FLOAT_EQ(mesh.m_nodes.at(7).x, 10.5f);
    // The caller's locale and flags are in place again after the reading, so the reader's own
    // choice does not leak out.
    EXPECT_EQ(std::use_facet<std::numpunct<char>>(in.getloc()).decimal_point(), ',');
    EXPECT_EQ(in.flags(), std::ios_base::hex);
}

TEST(TracingMeshDerive, SegmentsJoinConsecutiveIdsOnce)
{
    const std::string nodes = MeshText().Node(0, 0, 3).Node(10, 0, 4).Node(0, 10, 5).Str();
    struct Case {
        const char* name;
        std::vector<std::pair<int, Ids>> polygons;
        SegmentList segments;
    };
    // In the first case 3, 4, 5 gives 3-4 and 4-5 but no 5-3. In the second, polygon 1 makes 4-5,
    // polygon 2's 5-4 is then already there, and its 4-3 is added in the direction polygon 2
    // gives.
    const Case cases[] = {
        {"no closing side", {{1, {3, 4, 5}}}, {{3, 4}, {4, 5}}},
        {"shared side in either direction", {{1, {4, 5}}, {2, {5, 4, 3}}}, {{4, 5}, {4, 3}}},
        // Polygon 1 is made first although the file lists it second.
        {"polygon id order", {{2, {3, 4}}, {1, {5, 4}}}, {{5, 4}, {3, 4}}},
    };
    for (const Case& c : cases) {
        MeshText text;
        text.Node(0, 0, 3).Node(10, 0, 4).Node(0, 10, 5);
        for (const auto& [id, ids] : c.polygons) {
            text.Polygon(id, ids);
        }
        EXPECT_EQ(Segments(Read(text.Str())), c.segments) << c.name;
    }
}

// A node the file never gives is not invented at the origin: the polygon naming it goes, and
// the report counts it.
TEST(TracingMeshDerive, PolygonsNamingMissingNodesAreDropped)
{
    objectdata mesh;
    std::istringstream in(MeshText()
                              .Node(10, 20, 1)
                              .Node(21, 40, 2)
                              .Polygon(1, {1, 2, 99})
                              .Polygon(2, {})
                              .Polygon(3, {1, 2})
                              .Polygon(4, {2, 1, 98})
                              .Str());
    MeshReadReport report;
    ASSERT_EQ(mesh.Read(in, report), 1);
    // Polygons 1 and 4 name nodes 99 and 98. Polygon 2 names no node at all, so nothing is missing
    // and it stays.
    EXPECT_EQ(report.droppedPolygons, 2u);
    EXPECT_EQ(report.line, 0);  // read to its end
    EXPECT_EQ(mesh.m_nodes.size(), 2u);
    EXPECT_FALSE(mesh.m_polygons.contains(1));
    EXPECT_FALSE(mesh.m_polygons.contains(4));
    EXPECT_EQ(mesh.m_polygons.at(2).centroidX, 0);  // no nodes: the origin, no division
    EXPECT_EQ(mesh.m_polygons.at(2).centroidY, 0);
    // The mean of 10 and 21 is 15.5; centroids are whole numbers with the fraction cut off.
    EXPECT_EQ(mesh.m_polygons.at(3).centroidX, 15);
    EXPECT_EQ(mesh.m_polygons.at(3).centroidY, 30);
    EXPECT_EQ(Segments(mesh), (SegmentList{{1, 2}}));  // none from the dropped polygons
}

TEST(TracingMeshDerive, NeighbourListsFromTheGrid)
{
    MeshText text;
    // Four nodes to a row, 10 apart, with y growing by row: id 6 lands at (10, 10) and id 11 at
    // (20, 20). The node above or below another therefore differs from it by 4 in id.
    for (int id = 1; id <= 12; ++id) {
        text.Node((id - 1) % 4 * 10.0, (id - 1) / 4 * 10.0, id);
    }
    // Polygon 1 names its corners a, b, c, d going round: 6 and 7 above, 11 and 10 below. Polygons
    // 2 and 3 have five and three ids, and only the polygon with four gets neighbours.
    text.Polygon(1, {6, 7, 11, 10}).Polygon(2, {1, 2, 6, 5, 1}).Polygon(3, {1, 2, 6});
    // The grid goes to a copy, so that text itself stays without one for the last reading of this
    // test.
    const objectdata withGrid = Read(MeshText(text).Grid("4 3;1 2 3 4 5 6 7 8 9 10 11 12").Str());
    EXPECT_EQ(withGrid.m_nodeGrid.RowCount(), 4u);
    EXPECT_EQ(withGrid.m_nodeGrid.ColCount(), 3u);
    EXPECT_EQ(withGrid.m_nodeGrid(3, 2), 12u);
    EXPECT_EQ(withGrid.m_nodeGrid(1, 0), 4u);  // row by row
    // d = 10 and c = 11 lie in the last row: no d + R, so no d + R - 1 either.
    EXPECT_EQ(withGrid.m_polygons.at(1).neighbourNodeIds,
              (Ids{6, 2, 1, 5, 7, 3, 4, 8, 10, 9, 11, 12}));
    EXPECT_TRUE(withGrid.m_polygons.at(2).neighbourNodeIds.empty());
    EXPECT_TRUE(withGrid.m_polygons.at(3).neighbourNodeIds.empty());

    // A corner of the first row: nothing above, nothing to the left.
    const objectdata corner = Read(MeshText()
                                       .Node(0, 0, 1)
                                       .Node(1, 0, 2)
                                       .Node(1, 1, 6)
                                       .Node(0, 1, 5)
                                       .Polygon(1, {1, 2, 6, 5})
                                       .Grid("4 3;1 2 3 4 5 6 7 8 9 10 11 12")
                                       .Str());
    // With a step of 4: a = 1 adds only itself, b = 2 adds 2 and 3, d = 5 adds 5 and 9, and c = 6
    // adds 6, 10, 11 and 7. This mesh holds no nodes 3, 7, 9, 10 or 11, so the ids come from the
    // grid's arithmetic and are not checked against the node list.
    EXPECT_EQ(corner.m_polygons.at(1).neighbourNodeIds, (Ids{1, 2, 3, 5, 9, 6, 10, 11, 7}));

    const objectdata noGrid = Read(text.Str());
    EXPECT_TRUE(noGrid.m_polygons.at(1).neighbourNodeIds.empty());
}

TEST(TracingMeshHitTests, NearestNodeSegmentAndPolygon)
{
    CImageViewSettings settings = test::DefaultSettings();
    // The two zooms differ so that mixing up the axes would change the results below. Window
    // points are divided by them and the fraction is cut: (31, 41) gives 15.5 and 10.25, so (15,
    // 10).
    settings.m_zoomX = 2.0;
    settings.m_zoomY = 4.0;
    // Node 2 stands before node 1 in the text, so a tie won by node 1 is decided by the id and not
    // by the order in the file.
    objectdata mesh = Read(MeshText()
                               .Node(10, 10, 2)
                               .Node(20, 10, 1)
                               .Node(20, 30, 3)
                               .Polygon(1, {2, 1, 3})
                               .Polygon(2, {1, 3})
                               .Str(),
                           &settings);
    double d = 0;
    // (31, 41) in the window is (15, 10) in the image: halfway, the lower id wins.
    EXPECT_EQ(mesh.FindNearestNode(&d, 31, 41), 1);
    EXPECT_DOUBLE_EQ(d, 5.0);
    EXPECT_EQ(mesh.FindNearestNode(&d, 24, 43), 2);  // (12, 10)
    EXPECT_DOUBLE_EQ(d, 2.0);

    // Segment 1 is 2-1, segment 2 is 1-3; (24, 80) -> (12, 20): 10 from 2-1, 8 from 1-3.
    EXPECT_EQ(mesh.FindNearestSegment(&d, 24, 80), 2);
    EXPECT_DOUBLE_EQ(d, 8.0);

    // Centroids (16, 16) and (20, 20); (34, 72) -> (17, 18).
    EXPECT_EQ(mesh.FindNearestPolygon(34, 72, &d), 1);
    // From (17, 18) the first centroid is 1 and 2 away, the second 3 and 2. The distance is in
    // image pixels, not window pixels.
    EXPECT_DOUBLE_EQ(d, std::sqrt(5.0));
}

// Id 0 means nothing was found, and the distance is then left at its huge starting value. d is set
// back to 0 before each search to prove that the search itself writes it.
TEST(TracingMeshHitTests, AnEmptyMeshHitsNothing)
{
    CImageViewSettings settings = test::DefaultSettings();
    objectdata mesh;
    mesh.m_settings = &settings;
    double d = 0;
    EXPECT_EQ(mesh.FindNearestNode(&d, 5, 5), 0);
    EXPECT_EQ(d, 9999999999.0);
    d = 0;
    EXPECT_EQ(mesh.FindNearestSegment(&d, 5, 5), 0);
    EXPECT_EQ(d, 9999999999.0);
    d = 0;
    EXPECT_EQ(mesh.FindNearestPolygon(5, 5, &d), 0);
    EXPECT_EQ(d, 9999999999.0);
    EXPECT_EQ(mesh.GetPolygonText(5, 5), "");
    EXPECT_TRUE(mesh.PickNode(5, 5).empty());
    // Numbering starts at 1, which keeps 0 free as the answer for no hit.
    EXPECT_EQ(mesh.NextNodeId(), 1);
    mesh.AddNodeAt(5, 5);
    EXPECT_TRUE(mesh.m_nodes.contains(1));
}

// The search looks up both end nodes and creates one that is missing at the origin, so it can
// change the mesh. Here the segment runs from (10, 0) to the new node 7 at (0, 0), and the point
// lies on it.
TEST(TracingMeshHitTests, SegmentFindingAddsAMissingEndNode)
{
    objectdata mesh;
    mesh.m_nodes[1].x = 10.0f;
    mesh.m_segments[1] = MeshSegment{1, 1, 7, false};
    double d = 0;
    EXPECT_EQ(mesh.FindNearestSegment(&d, 5, 0), 1);
    EXPECT_DOUBLE_EQ(d, 0.0);
    ASSERT_TRUE(mesh.m_nodes.contains(7));
    EXPECT_EQ(mesh.m_nodes.at(7).x, 0.0f);
}

// A bare point for the functions that use only coordinates; its id and other members keep their
// defaults.
ZPoint At(float x, float y)
{
    ZPoint p;
    p.x = x;
    p.y = y;
    return p;
}

TEST(TracingMeshHitTests, PointSegmentDistance)
{
    struct Case {
        const char* name;
        int px, py;
        ZPoint a, b;
        double expected;
    };
    // The foot of the perpendicular is limited to the segment, then its offset from a is rounded
    // to whole pixels. For (5, 0) against (0, 0) to (10, 10) the foot becomes (3, 3), 2 and 3
    // away, hence the root of 13 and not of 12.5. Coincident ends have length 0, which must not
    // end in a division by zero, so the distance to that one point counts.
    const Case cases[] = {
        {"foot inside", 5, 3, At(0, 0), At(10, 0), 3.0},
        {"at a", 0, 0, At(0, 0), At(10, 0), 0.0},
        {"beyond b", 13, 4, At(0, 0), At(10, 0), 5.0},
        {"just behind a", -3, 4, At(0, 0), At(10, 0), 5.0},
        // Far behind a the nearest point is still a, not b.
        {"far behind a", -30, 0, At(0, 0), At(10, 0), 30.0},
        // The foot offset (2.5, 2.5) rounds to (3, 3).
        {"rounded foot", 5, 0, At(0, 0), At(10, 10), std::sqrt(13.0)},
        {"coincident ends", 3, 4, At(0, 0), At(0, 0), 5.0},
    };
    for (const Case& c : cases) {
        const double d = PointSegmentDistance(c.px, c.py, c.a, c.b);
        EXPECT_TRUE(std::isfinite(d)) << c.name;
        EXPECT_NEAR(d, c.expected, 1e-9) << c.name;
    }
}

class TracingMeshEdits : public ::testing::Test {
protected:
    // Three polygons; node 2 is shared by polygons 1 and 2 only.
    void SetUp() override
    {
        // The polygons yield four segments: 1 is 1-2, 2 is 2-3, 3 is 3-4 and 4 is 4-5. The sides
        // 2-3 and 3-4 each occur in two polygons but are made once.
        m_mesh = Read(MeshText()
                          .Node(0, 0, 1)
                          .Node(20, 0, 2)
                          .Node(20, 20, 3)
                          .Node(40, 40, 4)
                          .Node(60, 40, 5)
                          .Polygon(1, {1, 2, 3})
                          .Polygon(2, {2, 3, 4})
                          .Polygon(3, {3, 4, 5})
                          .Str(),
                      &m_settings);
    }
    // The mesh holds a pointer to this member, so a test that changes a zoom or the edit mode here
    // changes how m_mesh behaves at once. The tests count on zoom 1 and node mode as the starting
    // state.
    CImageViewSettings m_settings = test::DefaultSettings();
    objectdata m_mesh;
};

TEST_F(TracingMeshEdits, DeletingASharedNodeRemovesItsPolygons)
{
    // The point is about 1.4 from node 2 at (20, 0). Polygons 1 and 2 name that node and go with
    // it.
    m_mesh.DeleteNodeAt(21, 1);
    EXPECT_FALSE(m_mesh.m_nodes.contains(2));
    ASSERT_EQ(m_mesh.m_polygons.size(), 1u);
    EXPECT_TRUE(m_mesh.m_polygons.contains(3));
    // Segments 1 and 2 still name the deleted node 2, so code that walks the segments can't assume
    // that both ends exist.
    EXPECT_EQ(m_mesh.m_segments.size(), 4u);  // segments are left as they are
}

// The nodes are erased behind the mesh's back, which leaves polygons 1 and 3 naming missing ones.
// DeleteNodeAt sweeps out every such polygon, not just those of a node it has deleted, and does so
// even when the point hits nothing.
TEST_F(TracingMeshEdits, OrphanPolygonsGoEvenWhenNoNodeIsHit)
{
    m_mesh.m_nodes.erase(1);
    m_mesh.m_nodes.erase(5);
    m_mesh.DeleteNodeAt(500, 500);
    ASSERT_EQ(m_mesh.m_polygons.size(), 1u);
    EXPECT_TRUE(m_mesh.m_polygons.contains(2));
}

// The distance must be strictly below the radius plus 4 and is measured in image pixels, so
// zooming in does not shrink the reach there. With radius 10 the limit is 14, and window x 66 at
// zoom 2 is image x 33, 13 from node 2.
TEST_F(TracingMeshEdits, PickingUsesTheVertexRadiusPlusFour)
{
    m_settings.m_nVertexRadius = 3;
    EXPECT_EQ(m_mesh.PickNode(26, 0), Ids{2});    // 6 away
    EXPECT_TRUE(m_mesh.PickNode(27, 0).empty());  // 7 is not below 7
    m_settings.m_zoomX = 2.0;
    EXPECT_EQ(m_mesh.PickNode(53, 0), Ids{2});  // 26 image pixels, 6 away
    m_settings.m_nVertexRadius = 10;
    EXPECT_EQ(m_mesh.PickNode(66, 0), Ids{2});  // 13 away
}

TEST_F(TracingMeshEdits, TogglingNodesAndSegments)
{
    m_mesh.ToggleAt(19, 1);
    EXPECT_TRUE(m_mesh.m_nodes.at(2).selected);
    m_mesh.ToggleAt(19, 1);
    EXPECT_FALSE(m_mesh.m_nodes.at(2).selected);

    // From here on ToggleAt looks for the nearest segment instead of the nearest node, within a
    // fixed limit of 5.
    m_settings.m_editMode = kMeshEditSegments;
    m_mesh.ToggleAt(10, 4);  // 4 from segment 1-2
    EXPECT_TRUE(m_mesh.m_segments.at(1).selected);
    // The segment is already selected, so a hit would clear it; that it stays selected shows that
    // nothing was toggled.
    m_mesh.ToggleAt(10, 5);  // 5 is not below 5
    EXPECT_TRUE(m_mesh.m_segments.at(1).selected);
    EXPECT_FALSE(m_mesh.m_nodes.at(1).selected);

    // The rectangle covers all five nodes, so only the edit mode can keep them from being selected
    // or listed.
    m_mesh.ToggleNodesInRect(0, 0, 100, 100);  // nodes only in node mode
    EXPECT_TRUE(m_mesh.NodesInRect(0, 0, 100, 100).empty());
    for (const auto& [id, node] : m_mesh.m_nodes) {
        EXPECT_FALSE(node.selected) << id;
    }
}

TEST_F(TracingMeshEdits, NodesInARectangleBordersIncluded)
{
    // Nodes 2, 3 and 4 all lie on the border of this rectangle.
    EXPECT_EQ(m_mesh.NodesInRect(20, 0, 40, 40), (Ids{2, 3, 4}));
    m_settings.m_zoomX = 2.0;
    m_settings.m_zoomY = 2.0;
    EXPECT_EQ(m_mesh.NodesInRect(41, 1, 121, 81), (Ids{2, 3, 4, 5}));  // (20, 0) to (60, 40)
    // Node coordinates are cut to whole pixels before the comparison. Rounding would give 20 and
    // take node 1 in, as the next rectangle starts at image x 20.
    m_mesh.m_nodes.at(1).x = 19.9f;                                    // truncated to 19: outside
    m_mesh.ToggleNodesInRect(40, 0, 80, 40);
    EXPECT_FALSE(m_mesh.m_nodes.at(1).selected);
    EXPECT_TRUE(m_mesh.m_nodes.at(2).selected);
    EXPECT_TRUE(m_mesh.m_nodes.at(3).selected);
}

TEST_F(TracingMeshEdits, DraggingMovesByTheZoomedMouseDistanceUntruncated)
{
    m_settings.m_zoomX = 2.0;
    m_settings.m_zoomY = 4.0;
    // The first point picks the node, here (20, 0) in the image, and the way to the second moves
    // it: 3 / 2 = 1.5 and 2 / 4 = 0.5. Keeping the fraction matters for short mouse steps, which
    // would otherwise be lost at a high zoom.
    m_mesh.DragNode(40, 0, 43, 2);
    EXPECT_FLOAT_EQ(m_mesh.m_nodes.at(2).x, 21.5f);
    EXPECT_FLOAT_EQ(m_mesh.m_nodes.at(2).y, 0.5f);
    EXPECT_EQ(m_mesh.m_polygons.at(1).centroidX, 13);  // not recomputed
    m_mesh.DragNode(400, 400, 500, 500);               // nothing there
    EXPECT_EQ(m_mesh.m_nodes.at(5).x, 60.0f);
}

TEST_F(TracingMeshEdits, MovingSelectedNodesTruncatesAndRecomputesCentroids)
{
    m_settings.m_zoomX = 2.0;
    m_mesh.m_nodes.at(1).selected = true;
    m_mesh.m_nodes.at(2).selected = true;
    // Unlike DragNode this cuts the zoomed distance to whole pixels: 7 / 2 = 3.5 becomes 3. It
    // also brings the centroids up to date; polygon 1 stood at (13, 6) before the move.
    m_mesh.MoveSelectedNodes(7, -3);  // (3, -3) image pixels
    EXPECT_EQ(m_mesh.m_nodes.at(1).x, 3.0f);
    EXPECT_EQ(m_mesh.m_nodes.at(1).y, -3.0f);
    EXPECT_EQ(m_mesh.m_nodes.at(2).x, 23.0f);
    EXPECT_EQ(m_mesh.m_nodes.at(3).x, 20.0f);
    EXPECT_EQ(m_mesh.m_polygons.at(1).centroidX, 15);  // (3 + 23 + 20) / 3
    EXPECT_EQ(m_mesh.m_polygons.at(1).centroidY, 4);   // (-3 - 3 + 20) / 3
}

// The next id is the highest one plus 1, here 5 + 1. Adding a node touches neither polygons nor
// segments.
TEST_F(TracingMeshEdits, AddingANodeTakesTheNextId)
{
    m_settings.m_zoomX = 2.0;
    m_mesh.AddNodeAt(31, 7);
    ASSERT_TRUE(m_mesh.m_nodes.contains(6));
    const ZPoint& n = m_mesh.m_nodes.at(6);
    EXPECT_EQ(n.id, 6);
    EXPECT_EQ(n.x, 15.0f);
    EXPECT_EQ(n.y, 7.0f);
    EXPECT_EQ(n.type, 3.0);
    // The new node has type 3 and yet flag 1. A file line with type 3 and no flag word would give
    // flag 0, so the rule of the reader does not apply to nodes added by hand.
    EXPECT_EQ(n.flag, 1);
    EXPECT_TRUE(n.values.empty());
    EXPECT_FALSE(n.selected);
    EXPECT_EQ(m_mesh.m_polygons.size(), 3u);
    EXPECT_EQ(m_mesh.m_segments.size(), 4u);

    // The subscript creates a node under the largest int. One more than that would overflow, so
    // NextNodeId() stays at INT_MAX, and AddNodeAt adds nothing because that id is taken.
    m_mesh.m_nodes[INT_MAX];
    EXPECT_EQ(m_mesh.NextNodeId(), INT_MAX);
    const std::size_t count = m_mesh.m_nodes.size();
    m_mesh.AddNodeAt(0, 0);  // no id left
    EXPECT_EQ(m_mesh.m_nodes.size(), count);
}

TEST_F(TracingMeshEdits, OutsideNodeModeNodeEditsChangeNothing)
{
    // One node is selected so that MoveSelectedNodes would have something to move if the mode did
    // not stop it.
    m_mesh.m_nodes.at(1).selected = true;
    const objectdata before = m_mesh;
    // Compares the mesh with the copy taken before the edits: the list sizes, then position and
    // selection of each node. The at() calls throw if a node has gone.
    const auto same = [&] {
        EXPECT_EQ(m_mesh.m_nodes.size(), before.m_nodes.size());
        EXPECT_EQ(m_mesh.m_polygons.size(), before.m_polygons.size());
        for (const auto& [id, node] : before.m_nodes) {
            EXPECT_EQ(m_mesh.m_nodes.at(id).x, node.x);
            EXPECT_EQ(m_mesh.m_nodes.at(id).y, node.y);
            EXPECT_EQ(m_mesh.m_nodes.at(id).selected, node.selected);
        }
    };
    // The point (20, 0) is exactly node 2, so each of these calls would hit it in node mode.
    for (const int mode : {kMeshEditSegments, 2}) {
        m_settings.m_editMode = mode;
        m_mesh.DeleteNodeAt(20, 0);
        m_mesh.AddNodeAt(100, 100);
        m_mesh.DragNode(20, 0, 30, 10);
        m_mesh.MoveSelectedNodes(5, 5);
        EXPECT_TRUE(m_mesh.PickNode(20, 0).empty());
        same();
    }
    // Without settings the mode can't be node mode, so the edits must return without changing
    // anything and without using the null pointer.
    m_mesh.m_settings = nullptr;  // no settings, no mode
    m_mesh.ToggleAt(20, 0);
    m_mesh.DeleteNodeAt(20, 0);
    same();
}

TEST(TracingMeshText, PolygonTips)
{
    // This mesh has no settings, and the tip points are then taken as image coordinates. The tip
    // lists the node ids for the polygons with three and four nodes, but not for the one with
    // five. Polygon 10 shares its centroid with polygon 9 and never shows, because the lower id
    // wins the tie.
    const objectdata mesh = Read(MeshText()
                                     .Node(0, 0, 1)
                                     .Node(30, 0, 2)
                                     .Node(0, 30, 3)
                                     .Node(30, 30, 4)
                                     .Node(300, 0, 5)
                                     .Polygon(7, {1, 2, 3})        // centroid (10, 10)
                                     .Polygon(8, {1, 2, 4, 3})     // (15, 15)
                                     .Polygon(9, {5, 5, 5, 5, 5})  // (300, 0)
                                     .Polygon(10, {5, 5})          // (300, 0), later id
                                     .Str());
    EXPECT_EQ(mesh.GetPolygonText(9, 10), "Polygon 7  (1,2,3)");
    EXPECT_EQ(mesh.GetPolygonText(16, 16), "Polygon 8  (1,2,4,3)");
    EXPECT_EQ(mesh.GetPolygonText(300, 9), "Polygon 9");
    EXPECT_EQ(mesh.GetPolygonText(310, 0), "");  // 10 is not below 10
    EXPECT_EQ(mesh.GetPolygonText(150, 100), "");
}

// A count or size from the file is believed only when the file can hold it.
TEST(TracingMeshBadFiles, CountsTheFileCannotHoldAreRefused)
{
    std::string hugeNodes = "List 2000000000 a b c d\n1 1 2 1 #\n";
    // Pads the text to exactly 200 bytes, the size against which the smaller count below is
    // measured.
    hugeNodes.resize(200, ' ');
    const objectdata nodes = Read(hugeNodes);
    EXPECT_TRUE(nodes.m_nodes.empty());
    // Below the cap, but more than 200 bytes can hold.
    hugeNodes.replace(hugeNodes.find("2000000000"), 10, "0000001000");
    EXPECT_TRUE(Read(hugeNodes).m_nodes.empty());

    // A negative count must be refused as such; turned into an unsigned number it would become a
    // huge one.
    const objectdata negative = Read("List -1 a b c d\n1 1 2 1 #\n");
    EXPECT_TRUE(negative.m_nodes.empty());

    const std::string twoNodes = MeshText().Node(1, 1, 1).Node(2, 2, 2).Str();
    // Cuts the text before its polygon heading and puts another in its place: four words to skip,
    // then the count. The nodes read before the refused count stay.
    const objectdata polygons =
        Read(twoNodes.substr(0, twoNodes.find("Polygon")) + "p o l y 2000000000 a b c\n");
    EXPECT_EQ(polygons.m_nodes.size(), 2u);
    EXPECT_TRUE(polygons.m_polygons.empty());

    // The second polygon claims more ids than the file holds: the first one stays.
    const std::string text = MeshText().Node(1, 1, 1).Polygon(1, {1}).Polygon(2, {1}).Str();
    // The last match is the count of polygon 2 with its single id. Replacing it leaves polygon 1
    // as it was.
    const std::string manyIds =
        text.substr(0, text.rfind(" 1 k k k 1 k")) + " 900000000 k k k 1 k\n";
    const objectdata ids = Read(manyIds);
    EXPECT_EQ(ids.m_polygons.size(), 1u);
    EXPECT_TRUE(ids.m_polygons.contains(1));
}

TEST(TracingMeshBadFiles, TheGridIsReplacedOnlyByACompleteGrid)
{
    const std::string body = MeshText().Node(1, 1, 1).Str();
    struct Case {
        const char* name;
        std::string grid;
    };
    // In the second case rows times columns is 2 to the power 64, which wraps to 0 in 64 bits and
    // would pass for a grid that needs no values. In the fifth, 4294967296 is one more than 32
    // bits hold and would be stored as 0.
    const Case cases[] = {
        {"100000 x 100000", "100000 100000;1 2 3 4"},
        {"rows x columns overflow", "4294967296 4294967296;1"},
        {"negative columns", "2 -3;1 2 3 4 5 6"},
        {"too few values", "2 2;1 2 3"},
        {"a value beyond 32 bits", "2 2;1 2 4294967296 4"},
        {"a negative value", "2 2;1 2 -3 4"},
        {"a word for a value", "2 2;1 2 x 4"},
    };
    for (const Case& c : cases) {
        objectdata mesh;
        // Each case starts with a 1 x 2 grid of 7 and 8. The second reading replaces the nodes,
        // but its grid fails, so sizes and values of the first must both survive.
        ReadInto(mesh, MeshText().Grid("1 2;7 8").Str());
        ASSERT_EQ(mesh.m_nodeGrid.RowCount(), 1u);
        ReadInto(mesh, MeshText().Node(1, 1, 1).Grid(c.grid).Str());
        EXPECT_EQ(mesh.m_nodes.size(), 1u) << c.name;
        ASSERT_EQ(mesh.m_nodeGrid.RowCount(), 1u) << c.name;
        ASSERT_EQ(mesh.m_nodeGrid.ColCount(), 2u) << c.name;
        EXPECT_EQ(mesh.m_nodeGrid(0, 1), 8u) << c.name;
    }

    objectdata mesh;
    ReadInto(mesh, MeshText().Grid("1 2;7 8").Str());
    // The largest 32-bit number and 0 are both allowed as grid values; the limits above must not
    // shut them out.
    ReadInto(mesh, MeshText().Grid("2 1;4294967295 0").Str());
    EXPECT_EQ(mesh.m_nodeGrid.RowCount(), 2u);
    EXPECT_EQ(mesh.m_nodeGrid(0, 0), 4294967295u);
}

// Nodes, segments and polygons are emptied even if the text has no node block, while the grid is
// kept until a complete new one has been read. An empty text behaves the same way.
TEST(TracingMeshBadFiles, WithoutListNothingIsReadAndTheGridStays)
{
    objectdata mesh;
    ReadInto(mesh, MeshText().Node(1, 1, 1).Node(2, 2, 2).Polygon(1, {1, 2}).Grid("1 2;7 8").Str());
    ReadInto(mesh, "no such word here 1 1 2 1 #\n");
    EXPECT_TRUE(mesh.m_nodes.empty() && mesh.m_segments.empty() && mesh.m_polygons.empty());
    EXPECT_EQ(mesh.m_nodeGrid.ColCount(), 2u);
    ReadInto(mesh, "");
    EXPECT_EQ(mesh.m_nodeGrid.ColCount(), 2u);
}

TEST(TracingMeshBadFiles, ReadingStopsAtTheFirstBadNumberAndKeepsWhatCameBefore)
{
    // Node 2's y is no number: node 1 stays, and nothing after it is read.
    const objectdata nodes =
        Read(MeshText().Node(1, 1, 1).Node("2 y 2 2 #").Node(3, 3, 3).Polygon(1, {1}).Str());
    // Node 3 and the polygon are well formed, so their absence shows that the reader does not pick
    // up again after a bad line.
    EXPECT_EQ(nodes.m_nodes.size(), 1u);
    EXPECT_TRUE(nodes.m_polygons.empty());

    // A node whose values never reach their mark is not taken.
    const objectdata unended = Read("List 2 a b c d\n1 1 2 1 #\n2 2 2 2 0 1.5 2.5");
    // Node 2 has a flag and two values, but the text ends before any "#".
    EXPECT_EQ(unended.m_nodes.size(), 1u);

    // Polygon 2 breaks off: polygon 1 stays and its segments and centroid are derived.
    const std::string text =
        MeshText().Node(0, 0, 1).Node(10, 0, 2).Polygon(1, {1, 2}).Polygon(2, {1, 2}).Str();
    // Adding 1 keeps the line break in the first part, so the broken polygon starts on its own
    // line. The word "zero" takes the place of the first 0 in the polygon's layout, and the text
    // ends there.
    const objectdata polygons = Read(text.substr(0, text.find("\n2 k k k 0") + 1) + "2 k k k zero");
    ASSERT_EQ(polygons.m_polygons.size(), 1u);
    EXPECT_EQ(polygons.m_polygons.at(1).centroidX, 5);
    EXPECT_EQ(Segments(polygons), (SegmentList{{1, 2}}));

    const objectdata repeated =
        Read(MeshText().Node(0, 0, 1).Polygon(4, {1}).Polygon(4, {1, 1, 1}).Str());
    // As with nodes, the first record with an id stays and a later one is ignored.
    EXPECT_EQ(repeated.m_polygons.at(4).nodeIds, Ids{1});
}

// A number is its whole word, of the kind its place takes: no word is read as 0, as its
// leading digits or as the next word. The reading stops there and names the line and word.
TEST(TracingMeshBadFiles, WordsThatAreNoNumberOfTheirPlaceStopTheReading)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t nodes;  // kept
        std::size_t gridRows;  // 1: the grid read before stays
        int line;
        const char* word;
    };
    const MeshText two = MeshText().Node(1, 1, 1).Node(2, 2, 2).Polygon(1, {1, 2});
    const std::string twoNodes = two.Str();
    const auto withSecondNode = [](const std::string& line) {
        return MeshText().Node(1, 1, 1).Node(line).Polygon(1, {1, 2}).Grid("2 1;1 2").Str();
    };
    const Case cases[] = {
        {"node id 1e309", withSecondNode("2 2 2 1e309 #"), 1, 1, 5, "1e309"},
        {"node id -0", withSecondNode("2 2 2 -0 #"), 1, 1, 5, "-0"},
        {"node x hexadecimal", withSecondNode("0x10 2 2 2 #"), 1, 1, 5, "0x10"},
        {"node type nan", withSecondNode("2 2 nan 2 #"), 1, 1, 5, "nan"},
        {"flag word no number", withSecondNode("2 2 1 2 yes 0.5 #"), 1, 1, 5, "yes"},
        {"value nan", withSecondNode("2 2 1 2 1 0.5 nan #"), 1, 1, 5, "nan"},
        {"value glued to its mark", withSecondNode("2 2 1 2 1 0.5# #"), 1, 1, 5, "0.5#"},
        {"grid of 0 rows", two.Str() + "Grid List 0 3 r s t\n", 2, 1, 9, "0"},
        {"grid of -0 rows", two.Str() + "Grid List -0 3 r s t\n", 2, 1, 9, "-0"},
        {"grid of 0 columns", two.Str() + "Grid List 3 0 r s t\n", 2, 1, 9, "0"},
        {"grid keyword damaged", two.Str() + "Grid Lizt 2 1 r s t\n1 2\n", 2, 1, 9, "Grid"},
        {"polygon count +1", twoNodes.substr(0, twoNodes.find("1 id")) + "+1 id ... nodes\n", 2, 1,
         7, "+1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        objectdata mesh;
        // Gives the mesh a grid of 1 row first, which is what gridRows counts when the new text's
        // grid is not taken.
        ReadInto(mesh, MeshText().Grid("1 2;7 8").Str());
        std::istringstream in(c.text);
        MeshReadReport report;
        EXPECT_EQ(mesh.Read(in, report), 1);
        EXPECT_EQ(mesh.m_nodes.size(), c.nodes);
        EXPECT_EQ(mesh.m_nodeGrid.RowCount(), c.gridRows);
        EXPECT_EQ(report.line, c.line);
        EXPECT_EQ(report.word, c.word);
    }
    // An empty grid is a grid; so are the largest numbers of their places.
    objectdata mesh;
    // 3.4e38 lies just below the largest float, 2147483647 is the largest int and 4294967295 the
    // largest unsigned 32-bit number. A limit set too tight would stop here and name a line.
    std::istringstream in(MeshText()
                              .Node("-3.4e38 3.4e38 2 2147483647 1 -1e300 #")
                              .Grid("1 1;4294967295")
                              .Str());
    MeshReadReport report;
    mesh.Read(in, report);
    EXPECT_EQ(report.line, 0);
    ASSERT_EQ(mesh.m_nodes.size(), 1u);
    EXPECT_EQ(mesh.m_nodes.begin()->first, 2147483647);
    EXPECT_EQ(mesh.m_nodeGrid(0, 0), 4294967295u);
    // Sizes 0 and 0 together are a complete grid and replace the 1 x 1 grid just read, whereas 0 x
    // 3 and 3 x 0 are refused above.
    std::istringstream empty(MeshText().Node(1, 1, 1).Grid("0 0;").Str());
    mesh.Read(empty, report);
    EXPECT_EQ(report.line, 0);
    EXPECT_EQ(mesh.m_nodeGrid.RowCount(), 0u);
}

TEST(TracingMeshFile, LoadingAFileOrItsAbsence)
{
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("mesh_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "Test.00000100.O";
    {
        // The stream is closed at the end of this block, so the whole text is in the file before
        // it is loaded.
        std::ofstream out(file, std::ios::binary);
        out << MeshText().Node(1, 1, 1).Node(2, 2, 2).Polygon(1, {1, 2}).Grid("1 2;7 8").Str();
    }
    objectdata mesh;
    EXPECT_TRUE(LoadMeshFile(mesh, file));
    EXPECT_EQ(mesh.m_nodes.size(), 2u);
    EXPECT_EQ(mesh.m_segments.size(), 1u);
    EXPECT_EQ(mesh.m_nodeGrid.ColCount(), 2u);

    // A file that can't be opened gives false and empties the lists, yet the grid stays, just as
    // for a text without "List".
    EXPECT_FALSE(LoadMeshFile(mesh, dir / "missing.O"));
    EXPECT_TRUE(mesh.m_nodes.empty() && mesh.m_segments.empty() && mesh.m_polygons.empty());
    EXPECT_EQ(mesh.m_nodeGrid.ColCount(), 2u);
    std::filesystem::remove_all(dir);
}

QColor Pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

TEST(TracingMeshDrawing, SelectionRectangleInTheSelectionColour)
{
    CImageViewSettings settings = test::DefaultSettings();
    settings.m_zoomX = 2.0;
    settings.m_zoomY = 3.0;
    objectdata mesh;
    QImage image(80, 80, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        // The painter ends with this block, before the image's pixels are read or filled again.
        QPainter painter(&image);
        // Without settings there is neither a zoom nor a colour, so the call returns 0.
        EXPECT_EQ(mesh.DrawRectangle(painter, 1, 1, 10, 10), 0);
        mesh.m_settings = &settings;
        // The corners are image coordinates and are multiplied by the zooms: 5 * 2 = 10 and 5 * 3
        // = 15, 30 * 2 = 60 and 20 * 3 = 60.
        EXPECT_EQ(mesh.DrawRectangle(painter, 5, 5, 30, 20), 1);
    }
    const QColor selection(0xCC, 0x33, 0x4A);  // COLORREF 0x4A33CC is blue-green-red
    // Window rectangle (10, 15) to (60, 60).
    EXPECT_EQ(Pixel(image, 35, 15), selection);
    EXPECT_EQ(Pixel(image, 60, 40), selection);
    EXPECT_EQ(Pixel(image, 35, 60), selection);
    EXPECT_EQ(Pixel(image, 10, 40), selection);
    EXPECT_EQ(Pixel(image, 35, 16), QColor(Qt::black));  // width 1
    EXPECT_EQ(Pixel(image, 35, 40), QColor(Qt::black));  // hollow
    EXPECT_EQ(Pixel(image, 2, 2), QColor(Qt::black));    // nothing without settings

    image.fill(Qt::black);
    settings.m_showSelection = false;
    {
        QPainter painter(&image);
        // The result is still 1 though nothing is drawn: it does not tell whether the rectangle is
        // visible.
        EXPECT_EQ(mesh.DrawRectangle(painter, 5, 5, 30, 20), 1);
    }
    EXPECT_EQ(Pixel(image, 35, 15), QColor(Qt::black));
}

TEST(TracingMeshDrawing, SegmentEndsAreRoundedToWindowPixels)
{
    CImageViewSettings settings = test::DefaultSettings();
    settings.m_zoomX = 2.0;
    objectdata mesh;
    mesh.m_settings = &settings;
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        // x 2.3 * 2 + 0.5 = 5.1 -> 5; 4.8 * 2 + 0.5 = 10.1 -> 10; y 7.6 + 0.5 -> 8.
        EXPECT_TRUE(mesh.DrawSegment(painter, At(2.3f, 7.6f), At(4.8f, 7.6f), 0xFFFFFF, 1));
        EXPECT_FALSE(mesh.DrawSegment(painter, At(0, 20), At(10, 20), 0xFFFFFF, 0));
    }
    EXPECT_EQ(Pixel(image, 7, 8), QColor(Qt::white));
    EXPECT_EQ(Pixel(image, 5, 8), QColor(Qt::white));
    // Cutting 2.3 * 2 = 4.6 without adding the half would start the line at x 4, and y 7.6 would
    // land in row 7. These black pixels rule out both.
    EXPECT_EQ(Pixel(image, 4, 8), QColor(Qt::black));
    EXPECT_EQ(Pixel(image, 7, 7), QColor(Qt::black));
    EXPECT_EQ(Pixel(image, 7, 9), QColor(Qt::black));
    // A width of 0 gives false and draws nothing, although this pixel lies on that segment's way
    // from x 0 to x 20.
    EXPECT_EQ(Pixel(image, 5, 20), QColor(Qt::black));
}

}  // namespace
}  // namespace qm
