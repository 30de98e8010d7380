/*
 * Works out, from plain numbers, where the tiled windows go; no window or global is touched.
 * ComputeRowLayout gives the row height H and LayoutScale the scale, and both are inputs to
 * ComputeViewLayout, which derives a few shared edges and builds the rectangles from them. Cut and
 * UsableAspect keep bad ratios and huge products out of the int results.
 */
#include "app/shared/ViewLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm {
namespace {

// Cut toward zero into int range; NaN gives 0.
int Cut(double v)
{
    // NaN is the one value unequal to itself; it would pass through clamp, and converting it to
    // int is undefined.
    if (!(v == v)) {
        return 0;
    }
    const double lo = std::numeric_limits<int>::min();
    const double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(std::trunc(v), lo, hi));
}

double UsableAspect(double r)
{
    return std::isfinite(r) && r > 0.0 ? r : 1.0;
}

}  // namespace

LayoutScaleResult LayoutScale(int dpi)
{
    const double ratio = dpi / 96.0;
    LayoutScaleResult result;
    result.dpi120 = dpi == 120;
    // 144 dpi gives 1.5 x 1.08 = 1.62; 110 dpi has a ratio of about 1.15 and keeps 1.0.
    if (ratio > 1.2) {
        result.scale = ratio * 1.08;
    } else if (result.dpi120) {
        result.scale = 1.35;
    }
    return result;
}

double ColumnScale(int dpi)
{
    const double ratio = dpi / 96.0;
    if (ratio > 1.4) {
        return ratio * 1.08;
    }
    return dpi == 120 ? 1.35 : 1.0;
}

ToolbarSizes ToolbarSizesFor(int screenHeight)
{
    return screenHeight > 1400 ? ToolbarSizes{48, 32} : ToolbarSizes{32, 24};
}

RowLayout ComputeRowLayout(int screenHeight, int workAreaHeight, const ChromeMetrics& chrome)
{
    RowLayout result;
    result.toolbar = ToolbarSizesFor(screenHeight);
    // With toolbar 32, menu bar 20, dialog frame 4 and caption 30 the estimate is 32 + 48 + 30 + 2
    // = 112; a work area of 1040 then gives 928 / 3, so rows of 309.
    const int chromeHeight = chrome.measuredHeight > 0
                                 ? chrome.measuredHeight
                                 : result.toolbar.height +
                                       2 * (chrome.menuBarHeight + chrome.dialogFrameHeight) +
                                       chrome.captionButtonHeight + 2;
    const float third = static_cast<float>(workAreaHeight - chromeHeight) / 3.0f;
    result.rowHeight = static_cast<int>(std::floor(third));
    return result;
}

ViewLayout ComputeViewLayout(const ViewLayoutInput& in)
{
    const int W = in.workWidth;
    const int H = in.rowHeight;
    const double r1 = UsableAspect(in.camera1Aspect);
    const double r2 = UsableAspect(in.camera2Aspect);

    const int L = Cut(in.scale * 260.0);
    const int X = Cut(in.scale * (in.secondCamera ? 370.0 : 300.0) + (in.dpi120 ? 20.0 : 0.0));
    // With H 300, r1 1.25, X 300 and W 1920, Cx is min(1050, 1590) = 1050. The limit leaves 330
    // pixels for the chart column.
    const int Cx = Cut(std::min(2.0 * H * r1 + X, static_cast<double>(W) - 330.0));
    // The camera windows' offsets from the views' area (see viewAreaOrigin).
    const int ox = in.viewAreaOrigin ? in.viewAreaOrigin->x : 2;
    const int oy = in.viewAreaOrigin ? in.viewAreaOrigin->y : 9 + in.toolbarHeight;
    const int T = H + oy;
    // The height follows from the column's width, so a Cx held back by the limit shrinks the
    // camera without distorting it. With T 341: 750 / 1.25 + 341 = 941.
    const int B = Cut((Cx - X) / r1 + T);

    ViewLayout v;
    v.sequenceRect = {0, 0, Cx, H};
    v.sequenceInitialRect = v.sequenceRect;
    v.controlPanelRect = {0, H, X, 3 * H};
    v.chart1Rect = {Cx, 0, W, H};
    v.chart2Rect = {Cx, H, W, 2 * H};
    v.chart3Rect = {Cx, 2 * H, W, 3 * H};
    v.camera1Rect = {X + ox, T, Cx + ox, B};

    const int right = in.viewAreaOrigin ? W + ox : W;
    v.camera2Rect = {Cx + ox, Cut(B - (right - Cx - ox) / r2), right, B};
    if (v.camera2Rect.top < T) {
        // Too tall for the space below the first row: start at T and keep the aspect ratio.
        v.camera2Rect.top = T;
        v.camera2Rect.right = Cut((B - T) * r2 + Cx + ox);
    }
    // With a known origin the gap is its y, which turns the camera's screen top into a coordinate
    // of the views' area.
    v.chart1Gap = in.viewAreaOrigin ? oy : 41;

    const int split = static_cast<int>(static_cast<float>(L) +
                                       static_cast<float>(W - L) * 0.5f);
    v.treeRect = {0, 0, L, 3 * H};
    v.imageView0Rect = {L, 0, in.reviewSplit ? split : W, 3 * H};
    v.imageView2Rect = {split, 0, W, 3 * H};
    return v;
}

}  // namespace qm
