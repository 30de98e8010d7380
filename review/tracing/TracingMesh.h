// The tracing mesh of a reviewed image: numbered nodes at image positions, polygons over them,
// the segments along the polygons' sides and a grid of node ids. It is read from a ".O" text
// file (there is no writer) and hit-tested and edited in memory by the image view. Everything
// runs on the user-interface thread; nothing here locks.
//
// Positions handed in by the view are window pixels; the mesh stores image pixels. A window
// position becomes an image position by dividing by the zoom of its axis and truncating.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "app/shared/ImageViewSettings.h"
#include "display/OverlaySettings.h"
#include "platform/math/Matrix.h"

class QPainter;

namespace qm {

constexpr int kMeshEditNodes = 1;
constexpr int kMeshEditSegments = 4;

// What a hit test reports when there is nothing to hit.
constexpr double kNoHitDistance = 9999999999.0;

// One node.
class ZPoint {
public:
    ZPoint() = default;
    ZPoint(const ZPoint&) = default;
    ZPoint(ZPoint&&) = default;
    ZPoint& operator=(const ZPoint&) = default;
    ZPoint& operator=(ZPoint&&) = default;
    virtual ~ZPoint() = default;

    int id = 0;
    int flag = 1;                // from the file
    double type = 0.0;           // from the file; 3.0 for a node added by hand
    std::vector<double> values;  // the reals after the flag word
    bool selected = false;
    float x = 0.0f;  // image pixels
    float y = 0.0f;
};

// One polygon over node ids.
class ZPoly {
public:
    ZPoly() = default;
    ZPoly(const ZPoly&) = default;
    ZPoly(ZPoly&&) = default;
    ZPoly& operator=(const ZPoly&) = default;
    ZPoly& operator=(ZPoly&&) = default;
    virtual ~ZPoly() = default;

    std::vector<int> nodeIds;  // file order
    int id = 0;
    int centroidX = 0;  // mean of the node positions, truncated
    int centroidY = 0;
    std::vector<int> neighbourNodeIds;  // four-node polygons only: the grid nodes around it
};

// One side between consecutive polygon nodes; nodeA is the earlier node of the pair.
struct MeshSegment {
    int id = 0;
    int nodeA = 0;
    int nodeB = 0;
    bool selected = false;
};

// What a mesh file's reading left out: where it stopped (line from 1 and the word there,
// empty at the end of the file; line 0 when it read to its end) and the polygons dropped for
// naming nodes the file does not give.
struct MeshReadReport {
    int line = 0;
    std::string word;
    bool nodeLineEnded = false;  // the stop is a node line that ends after its id
    std::size_t droppedPolygons = 0;
};

class objectdata {
public:
    objectdata() = default;
    objectdata(const objectdata&) = default;
    objectdata(objectdata&&) = default;
    objectdata& operator=(const objectdata&) = default;
    objectdata& operator=(objectdata&&) = default;
    virtual ~objectdata() = default;

    // Replaces nodes, segments and polygons by the file's, and the grid when the file has a
    // complete grid section. Reading stops at the first word that is not what its place takes
    // (a number is its whole word: "1e309" is no id 1, a flag or value "nan" no 0; a flag is 0
    // or 1, so a flag 7 is no flag 0; a grid of 0 rows with columns; words after the polygons
    // without the grid's "List"), or at a count the file cannot hold; what was read until then
    // is kept and the centroids, segments and neighbour lists are derived from it. A polygon
    // naming a node the file does not give is dropped. Words are read in the classic locale
    // (the stream's locale and format flags are restored). Always 1.
    int Read(std::istream& in);
    int Read(std::istream& in, MeshReadReport& report);

    // Nearest node, segment and polygon centroid to a window position; the distance is in
    // image pixels. Ties keep the lowest id. Id 0 and kNoHitDistance when there is none.
    // The segment search adds a missing end node as a node at (0, 0).
    int FindNearestNode(double* distance, int x, int y) const;
    int FindNearestSegment(double* distance, int x, int y);
    int FindNearestPolygon(int x, int y, double* distance) const;

    // Edits; each acts only in its edit mode (see the settings), else does nothing or gives an
    // empty list. Without settings there is no mode.
    void ToggleAt(int x, int y);                                       // nodes or segments
    void ToggleNodesInRect(int left, int top, int right, int bottom);  // nodes
    std::vector<int> PickNode(int x, int y) const;                     // nodes
    std::vector<int> NodesInRect(int left, int top, int right, int bottom) const;  // nodes
    void DeleteNodeAt(int x, int y);                        // nodes; then RemoveOrphanPolygons
    void DragNode(int fromX, int fromY, int toX, int toY);  // nodes; recomputes nothing
    void MoveSelectedNodes(int dx, int dy);                 // nodes; then the centroids
    void AddNodeAt(int x, int y);                           // nodes

    // Deletes every polygon that names a node id missing from m_nodes.
    void RemoveOrphanPolygons();
    // Largest node id + 1; 1 for no nodes. When the largest id is INT_MAX no id is left above
    // it: INT_MAX is returned and AddNodeAt adds nothing.
    int NextNodeId() const;
    // Empties nodes, segments and polygons; the grid stays (a mesh file that does not open).
    void ClearLists();

    // The tip text of the polygon whose centroid lies below 10 image pixels from the point.
    std::string GetPolygonText(int x, int y) const;

    // The selection rectangle, in image pixels, while m_showSelection is set. 0 without
    // settings, else 1.
    int DrawRectangle(QPainter& painter, int left, int top, int right, int bottom) const;
    // A line between two image positions, each scaled by its axis' zoom, + 0.5 and truncated.
    // False, and nothing drawn, for a width below 1 (no pen draws it).
    bool DrawSegment(QPainter& painter, const ZPoint& from, const ZPoint& to, COLORREF colour,
                     int width) const;

    // The document's image-view settings: zoom, edit mode, vertex radius, selection.
    const CImageViewSettings* m_settings = nullptr;  // not owned
    std::map<int, ZPoint> m_nodes;
    std::map<int, MeshSegment> m_segments;
    std::map<int, ZPoly> m_polygons;
    math::matrix<uint32_t> m_nodeGrid;  // the file's node-id grid, rows x columns

private:
    bool InMode(int mode) const;
    double ZoomX() const;
    double ZoomY() const;
    double NodeRadius() const;
    // The node under an id; a missing id is added as a node at (0, 0).
    const ZPoint& NodeOrOrigin(int id);
    // The id of the nearest node within the node radius, or 0 with found false.
    int NodeUnder(int x, int y, bool& found) const;
    bool NodeInRect(const ZPoint& node, int left, int top, int right, int bottom) const;

    void ComputeCentroids();
    void ComputeSegments();
    void ComputeNeighbourLists();
};

// Distance from (px, py) to the segment a-b, with the foot offset rounded to whole pixels.
double PointSegmentDistance(int px, int py, const ZPoint& a, const ZPoint& b);

// Reads a mesh file into the mesh. A file that does not open (or is no regular file of at
// most kMaxMeshFileBytes) empties the node, segment and polygon lists and keeps the grid;
// false then. What a damaged file left out goes to the log, the first time for that file to
// a warning box too.
bool LoadMeshFile(objectdata& mesh, const std::filesystem::path& path);

}  // namespace qm
