// The tiled placement of the live and review views: pure arithmetic on the work area, the
// screen resolution and the cameras' aspect ratios. The application object stores the result
// (CrimblerQuibApp.h); the frames and views read it.
#pragma once

#include <optional>

namespace qm {

// Left, top, right, bottom in pixels.
struct UiRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const UiRect&) const = default;
};

struct UiPoint {
    int x = 0;
    int y = 0;
    bool operator==(const UiPoint&) const = default;
};

// The view scale for a screen resolution, and whether the screen is a 120-dpi one.
struct LayoutScaleResult {
    double scale = 1.0;
    bool dpi120 = false;
};

// dpi/96 x 1.08 above 1.2 times 96 dpi, else 1.35 at exactly 120 dpi, else 1.0.
LayoutScaleResult LayoutScale(int dpi);

// Table column widths: 1.35 at 120 dpi, dpi/96 x 1.08 above 1.4 times 96 dpi (this wins),
// else 1.0.
double ColumnScale(int dpi);

// Toolbar sizes by the screen height: 48/32 on screens taller than 1400 px, else 32/24.
struct ToolbarSizes {
    int height = 32;
    int imageSize = 24;
};
ToolbarSizes ToolbarSizesFor(int screenHeight);

// What the main window and its style say about the window chrome (pixels).
struct ChromeMetrics {
    int menuBarHeight = 0;
    int dialogFrameHeight = 0;
    int captionButtonHeight = 0;
    // The chrome as it is on the shown main window (its frame, menu bar, run toolbar and
    // status bar together); 0 while it is not known.
    int measuredHeight = 0;
};

// The toolbar sizes and the height of one of the three view rows: the work-area height less
// the chrome, divided by 3 in single precision and rounded down. The chrome is the measured
// one when known, else the estimate from the metrics (toolbar, twice menu bar and dialog frame,
// caption button, 2).
struct RowLayout {
    ToolbarSizes toolbar;
    int rowHeight = 0;
};
RowLayout ComputeRowLayout(int screenHeight, int workAreaHeight, const ChromeMetrics& chrome);

// The eleven view rectangles.
struct ViewLayout {
    UiRect controlPanelRect;
    UiRect chart1Rect;
    UiRect chart2Rect;
    UiRect chart3Rect;
    UiRect sequenceRect;
    UiRect camera1Rect;
    UiRect treeRect;
    UiRect imageView0Rect;
    UiRect sequenceInitialRect;
    UiRect camera2Rect;
    UiRect imageView2Rect;
    // Chart 1 ends this far above the second camera's top (the cameras are in screen
    // coordinates, the charts in the views' area).
    int chart1Gap = 41;
};

struct ViewLayoutInput {
    int workWidth = 0;   // W
    int rowHeight = 0;   // H
    double camera2Aspect = 1.0;  // r2, width over height
    bool dpi120 = false;
    double scale = 1.0;
    bool secondCamera = false;
    double camera1Aspect = 1.0;  // r1
    int toolbarHeight = 32;
    bool reviewSplit = false;
    // The screen point where the views' area begins. The views are placed in that area; the
    // live video windows are top-level windows placed on the screen, so their rectangles are
    // the area's rectangles moved by it: the camera column from X to Cx below the first row,
    // and chart 1 ending where the second camera begins. Without it the cameras take the fixed
    // offsets of a main window whose chrome is not known: 2 across, 9 + the toolbar height
    // down, chart 1 ending 41 above the second camera.
    std::optional<UiPoint> viewAreaOrigin;
};

// Every coordinate is evaluated in double from the stored ones and cut toward zero once, when
// it is stored. An aspect ratio that is not positive and finite counts as 1 (a camera size of
// 0 must not divide by zero).
ViewLayout ComputeViewLayout(const ViewLayoutInput& in);

}  // namespace qm
