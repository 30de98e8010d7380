// The overlay records shown over a camera image: the resizable rectangle with its drag
// handles, the band probe, and the OverlaySettings record that every display window, the image
// view and the engines keep. Plain data with their arithmetic; no Qt here (the drawing is
// OverlayDrawing.h and ImageRenderer.h).
//
// All positions and sizes are image pixels unless a field says otherwise. The records carry no
// lock: a display guards its record with its own mutex and paints from a copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tracking/BandProfile.h"

namespace qm {

class StrainTracker;

// A colour as the settings store keeps it: 0x00BBGGRR.
using COLORREF = uint32_t;

constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b)
{
    return COLORREF{r} | (COLORREF{g} << 8) | (COLORREF{b} << 16);
}

constexpr uint8_t GetRValue(COLORREF c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t GetGValue(COLORREF c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
constexpr uint8_t GetBValue(COLORREF c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }

// The colour with its lightness (hue-lightness-saturation model) moved by thousandths of the
// whole lightness range, clamped to black and white; hue and saturation stay. Slider shades.
COLORREF AdjustLuma(COLORREF colour, int thousandths);

// One drag handle of the resizable rectangle.
struct ResizeHandle {
    int32_t x = -1;
    int32_t y = -1;
    bool selected = false;
};

class ResizeRect {
public:
    static constexpr int kNoHandle = -1;  // the selected handle when none is (stored as 255)
    static constexpr int kHandleCount = 16;

    // left/right/top/bottom and the centre and half sizes always describe the same rectangle.
    void SetCentreAndHalfSize(int32_t cx, int32_t cy, int32_t hw, int32_t hh);
    // Centre and half sizes by integer division.
    void SetBounds(int32_t left, int32_t right, int32_t top, int32_t bottom);

    // Handles 0-3 the corners (clockwise from top left), 4-7 the edge centres (top, right,
    // bottom, left), 8-15 the quarter points. Outside 0..15: (-1, -1, false).
    ResizeHandle GetHandle(int n) const;
    COLORREF GetHandleColour(int n) const { return n == selectedHandle ? highlightColour : colour; }
    // 255 (or any value outside 0..127) selects none.
    void SelectHandle(int n);
    // Moves the edges the selected handle grabs; handles 8-15 and none move nothing.
    void MoveHandle(int32_t dx, int32_t dy);

    int32_t left = 524;
    int32_t right = 1524;
    int32_t top = 524;
    int32_t bottom = 1524;
    int32_t centreX = 1024;
    int32_t centreY = 1024;
    int32_t halfWidth = 500;
    int32_t halfHeight = 500;
    int32_t mode = 0;  // 0 free, 1 horizontal stretch, 2 vertical stretch
    COLORREF colour = 0xCC974A;
    COLORREF highlightColour = 0xFFFF;
    int32_t penWidth = 2;
    int32_t handleSize = 20;
    int32_t handlePenWidth = 2;
    int8_t selectedHandle = kNoHandle;
    bool pointPairMode = false;
};

// Probe columns across a band inside a rectangle, and the band edges measured along them.
class BandProbe {
public:
    // Most columns a probe builds: the count comes from settings, so it is capped before it
    // sizes the column list.
    static constexpr int32_t kMaxColumns = 65536;

    void Reset();
    // Normalises the rectangle, takes min(n, width) columns (capped) spread at
    // width / (count + 1) (integer division) along the top edge. Always 0.
    int SetRectangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t n);
    void ClearEdges() { m_edges.clear(); }
    void SetEdges(const std::vector<BandEdgePair>& edges) { m_edges = edges; }
    std::vector<BandEdgePair> GetEdges() const { return m_edges; }
    std::vector<BandColumnPoint> GetColumns() const { return m_columns; }
    // The lists without a copy, for drawing.
    const std::vector<BandEdgePair>& Edges() const { return m_edges; }
    const std::vector<BandColumnPoint>& Columns() const { return m_columns; }

    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool built = false;
    int32_t columnCount = 0;

private:
    std::vector<BandEdgePair> m_edges;
    std::vector<BandColumnPoint> m_columns;
};

// Which overlays are drawn over an image and where. Copies are member-wise (the strings and
// the probe's lists by value; the point-pair tracker pointer as it is).
struct OverlaySettings {
    // The defaults below, then "ResizeRectColor" and "ShowStrainControlMsg" from the
    // display-settings store (opened and closed again here).
    OverlaySettings();

    // Euclidean distance between marker 1 and marker 2, pixels.
    double GetPointDistance() const;

    bool trackingOverlay = false;
    int32_t trackingX = 200;
    int32_t trackingY = 200;
    int32_t trackingHalfWidth = 5;
    int32_t trackingHalfHeight = 5;

    bool selectionShown = false;
    int32_t selectionX0 = 0;
    int32_t selectionY0 = 0;
    int32_t selectionX1 = 0;
    int32_t selectionY1 = 0;

    bool marker1Shown = false;
    int32_t marker1X = 500;
    int32_t marker1Y = 200;
    bool marker1Selected = false;
    bool marker2Shown = false;
    int32_t marker2X = 500;
    int32_t marker2Y = 400;
    bool marker2Selected = false;

    bool gridShown = false;
    float gridSpacingUm = 100.0f;  // as the operator set it
    float gridSpacingPx = 100.0f;  // what is drawn: micrometres times pixels per micrometre

    bool probeColumnsShown = false;
    BandProbe bandProbe;
    int32_t probeColumnCount = 0;  // columns the live video window asks the probe for

    bool probeEdgesShown = false;
    bool resizeRectShown = false;
    ResizeRect resizeRect;
    // The strain tracker whose point-pair groups are drawn in point-pair mode; owned by the
    // biaxial engine, which clears this before the tracker goes.
    const StrainTracker* pointPairs = nullptr;
    bool showStrainControlMsg = true;

    bool captionShown = false;
    std::string caption = "2048x2048 ";

    COLORREF markerColour = 0x4A33CC;  // unselected markers and the probe edges
    COLORREF selectedMarkerColour = 0xFFFF;
    int32_t markerPenWidth = 1;
    int32_t markerRadius = 10;       // window pixels, never scaled
    COLORREF rectColour = 0x49C18A;  // tracking and selection rectangles
    int32_t rectPenWidth = 2;
    COLORREF lineColour = 0x49C18A;  // grid lines and probe columns
    int32_t linePenWidth = 1;
};

}  // namespace qm
