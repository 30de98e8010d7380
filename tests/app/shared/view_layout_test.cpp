#include "app/shell/CrimblerQuibApp.h"
#include "app/shared/ViewLayout.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace qm {
namespace {

constexpr double kR1 = 2448.0 / 2024.0;
constexpr double kR2 = 1024.0 / 768.0;

ViewLayoutInput Input(int dpi, bool secondCamera)
{
    const LayoutScaleResult s = LayoutScale(dpi);
    ViewLayoutInput in;
    in.workWidth = 1920;
    in.rowHeight = 300;
    in.camera2Aspect = kR2;
    in.dpi120 = s.dpi120;
    in.scale = s.scale;
    in.secondCamera = secondCamera;
    in.camera1Aspect = kR1;
    in.toolbarHeight = 32;
    return in;
}

struct LayoutCase {
    const char* name;
    int dpi;
    bool secondCamera;
    int L, X, Cx, T, B;
    UiRect camera1, camera2;
};

class ViewLayoutCases : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ViewLayoutCases, ColumnsAndCameraWindows)
{
    const LayoutCase& c = GetParam();
    const ViewLayout v = ComputeViewLayout(Input(c.dpi, c.secondCamera));
    EXPECT_EQ(v.treeRect.right, c.L);
    EXPECT_EQ(v.controlPanelRect.right, c.X);
    EXPECT_EQ(v.sequenceRect.right, c.Cx);
    EXPECT_EQ(v.chart1Rect.left, c.Cx);
    EXPECT_EQ(v.camera1Rect.top, c.T);
    EXPECT_EQ(v.camera1Rect.bottom, c.B);
    EXPECT_EQ(v.camera1Rect, c.camera1);
    EXPECT_EQ(v.camera2Rect, c.camera2);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ViewLayoutCases,
    ::testing::Values(
        LayoutCase{"Dpi96OneCamera", 96, false, 260, 300, 1025, 341, 940, {302, 341, 1027, 940},
                   {1027, 341, 1825, 940}},
        LayoutCase{"Dpi96SecondCamera", 96, true, 260, 370, 1095, 341, 940,
                   {372, 341, 1097, 940}, {1097, 341, 1895, 940}},
        // The second camera fits below the first row here: it keeps its own top.
        LayoutCase{"Dpi120OneCamera", 120, false, 351, 425, 1150, 341, 940,
                   {427, 341, 1152, 940}, {1152, 364, 1920, 940}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewLayout, LiveAndReviewRectanglesAt96Dpi)
{
    ViewLayoutInput in = Input(96, false);
    ViewLayout v = ComputeViewLayout(in);
    EXPECT_EQ(v.sequenceRect, (UiRect{0, 0, 1025, 300}));
    EXPECT_EQ(v.sequenceInitialRect, v.sequenceRect);
    EXPECT_EQ(v.controlPanelRect, (UiRect{0, 300, 300, 900}));
    EXPECT_EQ(v.chart1Rect, (UiRect{1025, 0, 1920, 300}));
    EXPECT_EQ(v.chart2Rect, (UiRect{1025, 300, 1920, 600}));
    EXPECT_EQ(v.chart3Rect, (UiRect{1025, 600, 1920, 900}));
    EXPECT_EQ(v.treeRect, (UiRect{0, 0, 260, 900}));
    EXPECT_EQ(v.imageView0Rect, (UiRect{260, 0, 1920, 900}));
    EXPECT_EQ(v.imageView2Rect, (UiRect{1090, 0, 1920, 900}));

    in.reviewSplit = true;
    v = ComputeViewLayout(in);
    EXPECT_EQ(v.imageView0Rect, (UiRect{260, 0, 1090, 900}));
    EXPECT_EQ(v.imageView2Rect, (UiRect{1090, 0, 1920, 900}));
}

TEST(ViewLayout, NarrowWorkAreaLimitsTheChartColumn)
{
    ViewLayoutInput in = Input(96, false);
    in.workWidth = 1200;
    EXPECT_EQ(ComputeViewLayout(in).chart1Rect.left, 870);  // W - 330
}

TEST(ViewLayout, ZeroCameraSizeDoesNotDivideByZero)
{
    ViewLayoutInput in = Input(96, false);
    in.camera1Aspect = 0.0 / 1.0;
    in.camera2Aspect = 1.0 / 0.0;
    const ViewLayout v = ComputeViewLayout(in);
    EXPECT_EQ(v.sequenceRect.right, 900);  // aspect taken as 1: 2 x 300 + 300
    EXPECT_EQ(v.camera1Rect.bottom, 941);
}

TEST(ViewLayout, ScalesByResolution)
{
    struct Case {
        int dpi;
        double layout;
        bool dpi120;
        double column;
    };
    for (const Case& c : {Case{96, 1.0, false, 1.0}, Case{120, 1.35, true, 1.35},
                          Case{125, 1.40625, false, 1.0}, Case{144, 1.62, false, 1.62}}) {
        SCOPED_TRACE(c.dpi);
        EXPECT_DOUBLE_EQ(LayoutScale(c.dpi).scale, c.layout);
        EXPECT_EQ(LayoutScale(c.dpi).dpi120, c.dpi120);
        EXPECT_DOUBLE_EQ(ColumnScale(c.dpi), c.column);
    }
    EXPECT_EQ(ComputeViewLayout(Input(144, false)).controlPanelRect.right, 486);
}

TEST(ViewLayout, RowHeightFromScreenAndChrome)
{
    const ChromeMetrics chrome{20, 3, 22};
    // 1040 - (32 + 2 x 23 + 22 + 2) = 938, / 3 = 312.67
    RowLayout row = ComputeRowLayout(1080, 1040, chrome);
    EXPECT_EQ(row.toolbar.height, 32);
    EXPECT_EQ(row.toolbar.imageSize, 24);
    EXPECT_EQ(row.rowHeight, 312);
    row = ComputeRowLayout(1440, 1400, chrome);
    EXPECT_EQ(row.toolbar.height, 48);
    EXPECT_EQ(row.toolbar.imageSize, 32);
    EXPECT_EQ(row.rowHeight, (1400 - (48 + 46 + 22 + 2)) / 3);
    EXPECT_EQ(ComputeRowLayout(1400, 1360, chrome).toolbar.height, 32);
    // A work area smaller than the chrome rounds down, not toward zero.
    EXPECT_EQ(ComputeRowLayout(600, 100, chrome).rowHeight, -1);
    // The chrome measured on the shown window wins over the estimate: under openbox at
    // 1920 x 1080, 20 title + 20 menu + 45 run toolbar + 22 status bar = 107, so the three rows
    // of 324 fit the 973 pixels between them.
    ChromeMetrics measured = chrome;
    measured.measuredHeight = 107;
    EXPECT_EQ(ComputeRowLayout(1080, 1080, measured).rowHeight, 324);
}

// The camera windows are placed on the screen from the views' area: the column from X to Cx
// below the first row, moved by where the area begins; chart 1 ends where camera 2 begins.
// Without that point the fixed offsets hold (2 across, 9 + toolbar down, 41 for chart 1).
TEST(ViewLayout, CameraRectanglesFromTheViewsArea)
{
    ViewLayoutInput in;
    in.workWidth = 1920;
    in.rowHeight = 324;
    in.camera1Aspect = 1.0;
    in.camera2Aspect = 2.0;
    in.secondCamera = true;
    ViewLayout fixed = ComputeViewLayout(in);
    EXPECT_EQ(fixed.camera1Rect.left, fixed.controlPanelRect.right + 2);
    EXPECT_EQ(fixed.camera1Rect.top, 324 + 9 + 32);
    EXPECT_EQ(fixed.camera2Rect.right, 1920);
    EXPECT_EQ(fixed.chart1Gap, 41);

    in.viewAreaOrigin = UiPoint{0, 84};
    const ViewLayout v = ComputeViewLayout(in);
    EXPECT_EQ(v.camera1Rect, (UiRect{370, 408, 1018, 1056}));  // X 370, Cx 2H + X = 1018
    EXPECT_EQ(v.camera1Rect.top, v.sequenceRect.bottom + 84);
    EXPECT_EQ(v.camera2Rect.left, v.chart1Rect.left);
    EXPECT_EQ(v.camera2Rect.bottom, v.camera1Rect.bottom);
    EXPECT_EQ(v.camera2Rect.right, 1920);
    EXPECT_EQ(v.camera2Rect.top, 1056 - (1920 - 1018) / 2);
    EXPECT_EQ(v.chart1Gap, 84);
    // The views themselves stay where they were.
    EXPECT_EQ(v.sequenceRect, fixed.sequenceRect);
    EXPECT_EQ(v.chart3Rect, fixed.chart3Rect);
    // A second camera too tall for the space starts at the row's top, narrowed to its shape.
    in.camera2Aspect = 4.0 / 3.0;
    const ViewLayout tall = ComputeViewLayout(in);
    EXPECT_EQ(tall.camera2Rect, (UiRect{1018, 408, 1018 + 648 * 4 / 3, 1056}));
}

TEST(ViewLayout, TheApplicationStoresTheLayoutWithItsToolbarAndSplit)
{
    CCrimblerQuibApp app;
    app.toolbarHeight = 48;
    app.reviewSplit = true;
    app.ComputeViewLayout(1920, 300, kR2, false, 1.0, false, kR1);
    EXPECT_EQ(app.camera1Rect.top, 357);
    EXPECT_EQ(app.imageView0Rect, (UiRect{260, 0, 1090, 900}));
    EXPECT_EQ(app.CurrentLayout().chart3Rect, (UiRect{1025, 600, 1920, 900}));
}

TEST(ViewLayout, ScreenDpiIsMeasuredOnce)
{
    CCrimblerQuibApp app;
    app.MeasureScreenDpi();
    ASSERT_TRUE(app.dpiMeasured);
    EXPECT_EQ(app.screenDpi,
              std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInchX()));
    app.screenDpi = 120;
    app.MeasureScreenDpi();
    EXPECT_EQ(app.screenDpi, 120);
}

}  // namespace
}  // namespace qm
