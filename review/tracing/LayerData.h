// The tracing layer of one image: the traced points (in curve order) through which a smooth
// curve is drawn, the curve's style and closed flag, the construction lines and circles that the
// shape calculation leaves, and its seven results. The layer file (".lay") is its stored form.
//
// Positions are image pixels. The drawing and editing calls take window coordinates with the
// view's zoom factors sx and sy (window pixels per image pixel). Everything runs on the GUI
// thread. The curve is not stored: each operation that needs it builds it from the points.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <QPoint>

#include "display/OverlaySettings.h"
#include "platform/math/Vector2.h"

class QPainter;
class QWidget;

namespace qm {

// A construction segment from (x, y) to (x + dx, y + dy).
struct LayerLine {
    double x = 0.0;
    double y = 0.0;
    double dx = 0.0;
    double dy = 0.0;
    friend bool operator==(const LayerLine&, const LayerLine&) = default;
};

struct LayerCircle {
    double cx = 0.0;
    double cy = 0.0;
    double r = 0.0;
    friend bool operator==(const LayerCircle&, const LayerCircle&) = default;
};

// The shape results, in this order in the file and in ShapeValues().
enum class ShapeValue : int {
    R1Um = 0,
    R2Um,
    R3Um,
    ContactAngleDeg,
    VolumeUm3,
    PlateSeparationUm,
    SurfaceTensionMnPerM,
};
constexpr int kShapeValueCount = 7;
using ShapeValues = std::array<double, kShapeValueCount>;

// Where a layer file stopped being readable: the line (from 1) and the word there, empty
// when the file ends inside a record. Line 0: the file was read to its end.
struct LayerReadStop {
    int line = 0;
    std::string word;
};

class CLayerData {
public:
    static constexpr int32_t kEditorLabel = -1;  // the label of every point placed by hand
    // The drawing steps of one curve segment and the resampled point count are capped here: a
    // layer file's coordinates would otherwise size them.
    static constexpr double kMaxCurveSteps = 1e6;

    CLayerData() = default;
    virtual ~CLayerData() = default;
    CLayerData(const CLayerData&) = default;
    CLayerData& operator=(const CLayerData&) = default;
    CLayerData(CLayerData&&) = default;
    CLayerData& operator=(CLayerData&&) = default;

    // Drawing. The first forms take the layer's own colour and line width or point size.
    void DrawCurve(double sx, double sy, QPainter& painter) const;
    void DrawCurve(double sx, double sy, QPainter& painter, COLORREF colour, int width) const;
    // Only while the points are visible; the highlighted point in the inverted colour.
    void DrawPoints(double sx, double sy, QPainter& painter) const;
    void DrawPoints(double sx, double sy, QPainter& painter, COLORREF colour, int pointSize) const;
    void DrawShapes(double sx, double sy, QPainter& painter) const;

    // Editing, from window coordinates.
    void AddPoint(double sx, double sy, double x, double y);
    // Beside the nearest point, on the side that gives the shorter curve.
    void InsertPoint(double sx, double sy, double x, double y);
    void RemoveHighlightedPoint();
    // dx, dy: the window distance between button press and release.
    void MoveHighlightedPoint(double sx, double sy, double dx, double dy);
    // The index of the point nearest to the mouse (image pixels), -1 without points.
    int FindNearestPoint(double sx, double sy, double x, double y, double& distance) const;
    // Hover hit test; true when the highlight changed.
    bool HighlightPointAt(double sx, double sy, double x, double y);
    // Schedules a repaint (without erasing) of the highlighted and the previously highlighted
    // squares; `logicalToDevice` is added to the view's logical coordinates.
    void InvalidatePointMarks(QWidget& view, QPoint logicalToDevice, double sx, double sy) const;
    // "Point <label>  (<x>,<y>)" for the highlighted point, empty when none is.
    std::string GetPointTipText() const;

    // Points about 2 image pixels apart along the curve. False with fewer than two points, or
    // when the count would pass kMaxCurveSteps.
    bool ResampleCurve(int& count, std::vector<math::Vector2>& points) const;

    // The layer file. Write: 1 written, 0 failed (the message has been shown). Read: false only
    // when the file cannot be opened (or is no regular file of at most kMaxLayerFileBytes);
    // the layer is emptied of points, lines and circles first. A file unreadable from some
    // word on keeps what came before; the file, line and word go to the log, and the first
    // time for that file to a warning box.
    int Write(const std::string& path, const std::string& name) const;
    bool Read(const std::string& path);
    // The same on streams (the name line is not kept); where the reading stopped.
    void WriteTo(std::ostream& out, const std::string& name) const;
    LayerReadStop ReadFrom(std::istream& in);

    // Empties points, labels, lines and circles, opens the curve and clears both highlights;
    // colour, style and shape values stay.
    void Clear();

    const std::vector<math::Vector2>& Points() const { return m_points; }
    const std::vector<int32_t>& Labels() const { return m_labels; }
    void AppendPoint(const math::Vector2& point, int32_t label);

    COLORREF Colour() const { return m_colour; }
    void SetColour(COLORREF colour) { m_colour = colour; }
    int32_t LineWidth() const { return m_lineWidth; }
    void SetLineWidth(int32_t width) { m_lineWidth = width; }
    int32_t PointSize() const { return m_pointSize; }
    void SetPointSize(int32_t size) { m_pointSize = size; }
    bool PointsVisible() const { return m_pointsVisible; }
    void SetPointsVisible(bool visible) { m_pointsVisible = visible; }
    int32_t HighlightedPoint() const { return m_highlightedPoint; }
    int32_t PreviousHighlightedPoint() const { return m_previousHighlightedPoint; }
    bool Closed() const { return m_closed; }
    void SetClosed(bool closed) { m_closed = closed; }

    const std::vector<LayerLine>& Lines() const { return m_lines; }
    std::vector<LayerLine>& Lines() { return m_lines; }
    const std::vector<LayerCircle>& Circles() const { return m_circles; }
    std::vector<LayerCircle>& Circles() { return m_circles; }
    const ShapeValues& Shapes() const { return m_shapes; }
    ShapeValues& Shapes() { return m_shapes; }

private:
    // Total length of the curve through these points, 0 when none can be built.
    double CurveLength(const std::vector<math::Vector2>& points) const;
    bool IsPoint(int index) const
    {
        return index >= 0 && static_cast<std::size_t>(index) < m_points.size();
    }

    std::vector<math::Vector2> m_points;
    std::vector<int32_t> m_labels;      // one per point, always as many as m_points
    COLORREF m_colour = RGB(255, 0, 0);
    int32_t m_lineWidth = 2;
    int32_t m_pointSize = 6;            // half the side of a point square
    bool m_pointsVisible = false;
    int32_t m_highlightedPoint = -1;    // -1 or an index into m_points
    int32_t m_previousHighlightedPoint = -1;  // -1 or an index into m_points
    bool m_closed = false;
    std::vector<LayerLine> m_lines;
    std::vector<LayerCircle> m_circles;
    ShapeValues m_shapes{};
};

}  // namespace qm
