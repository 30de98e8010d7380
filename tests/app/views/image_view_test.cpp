// The image view over a stand-in review session that records what the view asks of the layer,
// the mesh and the graph, with synthetic Mono8 images of known values.
#include "app/views/ImageView.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <regex>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/shell/ChildFrame.h"
#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/document/DocCommands.h"
#include "app/shell/MainWindow.h"
#include "app/shell/ToolBars.h"
#include "imaging/Image.h"
#include "imaging/VirtualCamera.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "resources/Resource.h"
#include "tests/app/shared/IniFile.h"
#include "tests/app/document/ReviewStandIn.h"
#include "tests/app/shared/Shots.h"
#include "tests/platform/ProfileFixture.h"

namespace qm {
namespace {

// A collection whose steps do nothing and report 1. It lets the tests give the document cameras
// and a zoom factor without running a measurement.
class BareCollection : public Collection {
public:
    int Initialize() override { return 1; }
    int Prepare() override { return 1; }
    int Start() override { return 1; }
    int Run(bool*) override { return 1; }
    int Finish() override { return 1; }
    void Reserved() override {}
    void Abort() override {}
};

// Formats into a fixed buffer; a result longer than 255 characters is cut off.
std::string Text(const char* format, auto... args)
{
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// A grey image whose pixel (x, y) holds (x + y) % 200, unless set otherwise.
std::unique_ptr<Image> GreyImage(int w, int h)
{
    auto image = std::make_unique<ImageMono8>();
    image->SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        // Neighbouring pixels differ by one, so a reading that is one pixel off shows up. The
        // remainder keeps values within a byte: (299, 20) holds 319 % 200 = 119.
        for (int x = 0; x < w; ++x) {
            image->SetPixel(x, y, (x + y) % 200);
        }
    }
    return image;
}

using test::ReviewStandIn;

// The review tree's stand-in: its measurement field.
class TreeStandIn : public QWidget, public IShellView {
public:
    TreeStandIn()
    {
        auto* layout = new QVBoxLayout(this);
        // The starting text makes it visible whether a measurement was written at all.
        field = new QLineEdit("unchanged", this);
        // The image view finds the field through this id, so without it no distance would arrive
        // here.
        SetControlId(field, CImageView::kMeasurementFieldId);
        layout->addWidget(field);
    }
    ViewKind Kind() const override { return ViewKind::ReviewTree; }
    void MoveFrameTo(const UiRect&) override {}
    QLineEdit* field;
};

class ImageViewTest : public test::ProfileFixture {
protected:
    void SetUp() override
    {
        ProfileFixture::SetUp();
        RegisterImageView();
        // The maker hands out one object in two roles, as widget and as shell view, and keeps a
        // pointer to it for the tests. It captures the fixture, which is why TearDown has to
        // unregister it.
        RegisterViewMaker(CCrimblerQuibDoc::kReviewTreeTemplate,
                          [this](IShellDocument*) -> std::pair<QWidget*, IShellView*> {
                              tree = new TreeStandIn;
                              return {tree, tree};
                          });
        CCrimblerQuibApp& app = theApp();
        // The rectangles hold edges, so both views are 400 x 400 and lie side by side. With a
        // camera of 800 x 800 the zoom to fit is 400 / 800 = 0.5, on which most numbers below
        // depend.
        app.imageView0Rect = {0, 0, 400, 400};
        app.imageView2Rect = {400, 0, 800, 400};
        app.cameraWidth = 800;
        app.cameraHeight = 800;
        frame = std::make_unique<CMainFrame>();
        frame->ShowZoomToolBar(true);
        area = std::make_unique<QMdiArea>();
        area->resize(1000, 800);
        area->show();
        doc = std::make_unique<CCrimblerQuibDoc>(frame.get(), area.get());
        auto standIn = std::make_unique<ReviewStandIn>();
        review = standIn.get();
        review->settings = &doc->m_imageViewSettings;
        review->main = GreyImage(800, 800);
        // The pattern would give 30 here. The different value shows that a readout comes from the
        // image and is not computed from the position.
        review->main->SetPixel(10, 20, 37);
        doc->m_review = std::move(standIn);
        auto collection = std::make_unique<BareCollection>();
        auto camera = std::make_unique<VirtualCamera>();
        // Together with the zoom factor of 2.0 this gives 0.5 * 2 = 1 image pixel per micrometre,
        // so distances in pixels and in micrometres are the same number.
        camera->pixPerUmPerZoom = 0.5;
        collection->cameras[1] = std::move(camera);
        collection->controls.SetZoomFactor(2.0);
        doc->m_collection = std::move(collection);
    }

    void TearDown() override
    {
        // The document goes first because it was given plain pointers to the frame and the area.
        // Windows queued for deferred deletion are then destroyed while both still exist.
        doc.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        area.reset();
        frame.reset();
        // The makers are registered globally, and the one for the tree refers to this fixture, so
        // neither may stay behind for the next test.
        RegisterViewMaker(CCrimblerQuibDoc::kImageTemplate, {});
        RegisterViewMaker(CCrimblerQuibDoc::kReviewTreeTemplate, {});
        ProfileFixture::TearDown();
    }

    // View index at the settings' defaults (zoom 0.5 over 800 x 800 fits the 400 x 400 frame).
    CImageView& OpenView(int index = 0)
    {
        CChildFrame* child = doc->OpenViewFrame(CCrimblerQuibDoc::kImageTemplate, nullptr, index);
        EXPECT_NE(child, nullptr);
        auto* view = dynamic_cast<CImageView*>(child->View());
        review->views.push_back(view);
        view->UpdateView();
        // Handles the events that opening and updating the view have queued, so that tests start
        // from a settled layout.
        QCoreApplication::processEvents();
        return *view;
    }

    CImageViewSettings& Settings() { return doc->m_imageViewSettings; }

    // Builds an event as Qt would deliver it: a release no longer lists the button as held, and a
    // move names no button of its own but reports one as held. Moves sent without a prior press
    // therefore also carry the left button. The event goes to the viewport, where a scroll area
    // receives the mouse, in client coordinates.
    static void Mouse(CImageView& view, QEvent::Type type, QPoint at,
                      Qt::MouseButton button = Qt::LeftButton)
    {
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, QPointF(at), view.viewport()->mapToGlobal(QPointF(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
    static void Click(CImageView& view, QPoint at)
    {
        Mouse(view, QEvent::MouseButtonPress, at);
        Mouse(view, QEvent::MouseButtonRelease, at);
    }
    // A drag with a single move that already reaches the end point, followed by a release at the
    // same place.
    static void Band(CImageView& view, QPoint from, QPoint to)
    {
        Mouse(view, QEvent::MouseButtonPress, from);
        Mouse(view, QEvent::MouseMove, to);
        Mouse(view, QEvent::MouseButtonRelease, to);
    }
    // Keys go to the view itself, unlike mouse events, which go to its viewport.
    static void Key(CImageView& view, QEvent::Type type, int key)
    {
        QKeyEvent event(type, key, Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
    }
    // Positions are in zoomed pixels. A scroll bar limits the value to its range, so a view
    // without room to scroll stays at 0.
    static void Scroll(CImageView& view, int x, int y)
    {
        view.horizontalScrollBar()->setValue(x);
        view.verticalScrollBar()->setValue(y);
    }
    // Reads the profile back from its file, so the tests check what was really written to disk and
    // not a value held in memory.
    test::IniSections Profile() const
    {
        return test::ReadIniWithPython(AppProfile().FilePath().string());
    }

    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<QMdiArea> area;
    std::unique_ptr<CCrimblerQuibDoc> doc;
    // Neither pointer owns its object: the document holds the review, and the tree belongs to the
    // window it was opened in. The tree stays null until a test opens that window.
    ReviewStandIn* review = nullptr;
    TreeStandIn* tree = nullptr;
};

TEST(ImageViewZoom, ZoomToFitOfTheFrameOverTheCamera)
{
    struct Case {
        int fw, fh, cw, ch;
        double zoom;
    };
    // For the first case 800 / 2448 is about 0.327 and 660 / 2024 about 0.326, and both round to
    // 0.33 at two decimals. The last two rows expect the same result because a size of zero or
    // below is replaced.
    const Case cases[] = {
        {800, 660, 2448, 2024, 0.33},
        {95, 95, 100, 100, 1.0},    // a computed 0.95 shows the image at full size
        {10, 10, 100, 100, 0.25},   // never below a quarter
        {800, 660, 0, 2024, 0.33},  // a camera width of 0 is the default camera's
        {800, 660, 2448, -5, 0.33},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(CImageView::ZoomToFit(c.fw, c.fh, c.cw, c.ch), c.zoom)
            << c.fw << "x" << c.fh << " over " << c.cw << "x" << c.ch;
    }
}

TEST_F(ImageViewTest, InitialUpdateZoomsToFitAndReadsTheCrosshairs)
{
    // Stored before the view opens, because the crosshairs are read during its initial update. The
    // coordinates that are not stored come out at their defaults.
    AppProfile().WriteInt("MeasureSettings", "pt1X", 120);
    // Opening the view replaces this zoom by the fitted 0.5 and keeps 0.75 as the previous one.
    Settings().m_zoomX = 0.75;
    CImageView& view = OpenView();
    EXPECT_DOUBLE_EQ(Settings().m_zoomX, 0.5);
    EXPECT_DOUBLE_EQ(Settings().m_zoomY, 0.5);
    EXPECT_DOUBLE_EQ(Settings().m_prevZoomX, 0.75);
    EXPECT_EQ(view.m_overlay.marker1X, 120);
    EXPECT_EQ(view.m_overlay.marker1Y, 200);
    EXPECT_EQ(view.m_overlay.marker2Y, 400);
    EXPECT_EQ(view.parentWidget()->geometry(), QRect(0, 0, 400, 400));
    // The scroll size is the image size times the zoom: 800 * 0.5 = 400.
    EXPECT_EQ(view.m_scrollWidth, 400);
    EXPECT_EQ(view.m_scrollHeight, 400);
}

TEST_F(ImageViewTest, PressWritesTheImagePointWithTheScroll)
{
    CImageView& view = OpenView();
    Settings().m_zoomX = Settings().m_zoomY = 1.0;  // an 800 x 800 image in 400 x 400: scrolls
    view.UpdateView();
    // A new zoomed size centres the image.
    EXPECT_EQ(view.horizontalScrollBar()->value(), (800 - view.viewport()->width()) / 2);
    EXPECT_EQ(view.verticalScrollBar()->value(), (800 - view.viewport()->height()) / 2);
    // No update follows, so the scroll ranges of zoom 1.0 stay in place while the press already
    // converts at 0.5. That allows scrolling and a factor other than 1 to be tested together.
    Settings().m_zoomX = Settings().m_zoomY = 0.5;  // the press converts at zoom 0.5
    Settings().m_mouseMode = 0;
    Scroll(view, 0, 0);
    Click(view, {100, 50});
    // The image point is client position plus scroll, divided by the zoom: (100 + 0) / 0.5 = 200
    // and 50 / 0.5 = 100.
    EXPECT_EQ(Profile()["Data"]["PointX"], "200");
    EXPECT_EQ(Profile()["Data"]["PointY"], "100");
    Scroll(view, 30, 40);
    Click(view, {100, 50});
    // With the scroll added before the division, (100 + 30) / 0.5 = 260 and (50 + 40) / 0.5 = 180.
    EXPECT_EQ(Profile()["Data"]["PointX"], "260");
    EXPECT_EQ(Profile()["Data"]["PointY"], "180");
}

TEST_F(ImageViewTest, ZoomRectangleMode)
{
    CImageView& view = OpenView();
    // The zoom results depend on the exact client size, so the test stops here if scroll bars or
    // borders take part of it.
    ASSERT_EQ(view.viewport()->size(), QSize(400, 400));
    // Mode 8 lasts for one gesture; afterwards the view returns to the mode saved here.
    Settings().m_savedMouseMode = 4;

    // A plain click only restores the saved mode.
    Settings().m_mouseMode = 8;
    Click(view, {100, 100});
    EXPECT_EQ(Settings().m_mouseMode, 4);
    EXPECT_DOUBLE_EQ(Settings().m_zoomX, 0.5);

    // 200 x 100 in 400 x 400 doubles the zoom.
    Settings().m_zoomX = Settings().m_zoomY = 1.0;
    view.UpdateView();
    Scroll(view, 0, 0);
    Settings().m_mouseMode = 8;
    // The band is 200 wide and 100 high. The width would allow 400 / 200 = 2 and the height 400 /
    // 100 = 4; the smaller factor is used so that the whole band stays visible.
    Band(view, {50, 60}, {250, 160});
    EXPECT_EQ(Settings().m_mouseMode, 4);
    EXPECT_DOUBLE_EQ(Settings().m_zoomX, 2.0);
    EXPECT_DOUBLE_EQ(Settings().m_zoomY, 2.0);
    EXPECT_DOUBLE_EQ(Settings().m_prevZoomX, 1.0);
    // The band's upper left corner becomes that of the view: 50 * 2 = 100 and 60 * 2 = 120.
    EXPECT_EQ(view.horizontalScrollBar()->value(), 100);
    EXPECT_EQ(view.verticalScrollBar()->value(), 120);
    EXPECT_EQ(frame->ZoomToolBar()->m_zoomBox.currentText(), "200%");

    // No width: nothing.
    view.ZoomToRect(10, 10, 10, 200);
    EXPECT_DOUBLE_EQ(Settings().m_zoomX, 2.0);
    // A rectangle without height is ignored as well, since the factor would need a division by
    // zero.
    view.ZoomToRect(10, 10, 300, 10);
    EXPECT_DOUBLE_EQ(Settings().m_zoomY, 2.0);

    // A 2448-wide image stays below 32768 pixels.
    review->main = GreyImage(2448, 100);
    view.UpdateView();
    // One pixel stretched over the whole client area would ask for a zoom hundreds of times
    // larger, so the limit has to take effect.
    view.ZoomToRect(0, 0, 1, 1);
    EXPECT_LT(2448 * Settings().m_zoomX, CImageView::kMaxZoomedSize);
    // The lower bound shows that the zoom is brought right up to the limit and not merely refused.
    EXPECT_GT(2448 * Settings().m_zoomX, CImageView::kMaxZoomedSize - 2);
    EXPECT_LT(view.m_scrollWidth, 32768);
}

TEST_F(ImageViewTest, PixelTextAndStatus)
{
    CImageView& view = OpenView();
    Settings().m_zoomX = Settings().m_zoomY = 1.0;
    view.UpdateView();
    Scroll(view, 0, 0);
    // At zoom 1.0 and without scrolling, client and image coordinates are the same.
    Mouse(view, QEvent::MouseMove, {10, 20});
    EXPECT_EQ(view.m_pixelText, "  (10,20)  37");
    // The status bar gets the pixel text with a tab appended.
    EXPECT_EQ(frame->StatusText(), "  (10,20)  37\t");

    review->main = GreyImage(300, 300);
    view.UpdateView();
    Scroll(view, 0, 0);
    // A 300-pixel image has columns 0 to 299, so 300 is the first position outside. The old text
    // is cleared there instead of staying on.
    Mouse(view, QEvent::MouseMove, {300, 20});
    EXPECT_EQ(view.m_pixelText, "");
    Mouse(view, QEvent::MouseMove, {299, 20});
    EXPECT_EQ(view.m_pixelText, Text("  (299,20)  %d", (299 + 20) % 200));

    // The readout goes with the review: a later live test does not show it.
    doc.reset();
    // Deferred deletions are carried out here, so that the view is really gone before the status
    // text is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frame->StatusText(), "");
}

TEST_F(ImageViewTest, CrosshairsPickMoveAndMeasure)
{
    // The tree is opened first, because the measured distance is written into its field.
    doc->OpenViewFrame(CCrimblerQuibDoc::kReviewTreeTemplate, nullptr, 0);
    ASSERT_NE(tree, nullptr);
    Settings().m_showCrossHairs = true;
    Settings().m_mouseMode = 4;
    CImageView& view = OpenView();
    Settings().m_zoomX = Settings().m_zoomY = 1.0;
    view.UpdateView();
    Scroll(view, 0, 0);
    // Once the view has been painted with crosshairs shown, mode 4 has given way to mode 0, the
    // mode in which the markers can be picked.
    view.grab();
    EXPECT_EQ(Settings().m_mouseMode, 0);

    // The markers are placed directly above each other, 200 pixels apart, so that the distance is
    // easy to follow.
    view.m_overlay.marker1X = 100;
    view.m_overlay.marker1Y = 100;
    view.m_overlay.marker2X = 100;
    view.m_overlay.marker2Y = 300;
    Mouse(view, QEvent::MouseMove, {120, 100});  // 20 px: not picked
    EXPECT_FALSE(view.m_overlay.marker1Selected);
    // At 19 pixels the marker is picked, so the reach ends just below 20. Marker 2 is far away and
    // stays unselected.
    Mouse(view, QEvent::MouseMove, {119, 100});
    EXPECT_TRUE(view.m_overlay.marker1Selected);
    EXPECT_FALSE(view.m_overlay.marker2Selected);

    // Each arrow press moves the selected marker by one image pixel; the other marker does not
    // follow.
    for (int i = 0; i < 3; ++i) {
        Key(view, QEvent::KeyPress, Qt::Key_Right);
    }
    EXPECT_EQ(view.m_overlay.marker1X, 103);
    EXPECT_EQ(view.m_overlay.marker2X, 100);
    test::IniSections ini = Profile();
    EXPECT_EQ(ini["MeasureSettings"]["pt1X"], "103");
    // A key press stores both markers, including the one that has not moved.
    EXPECT_EQ(ini["MeasureSettings"]["pt2Y"], "300");

    // 200 px apart at zoom factor 2 and 0.5 pixels per micrometre per zoom.
    view.m_overlay.marker1X = 100;
    // One step left and one right bring the marker back to x = 100 while still triggering the
    // measurement: 200 pixels / (2.0 * 0.5) = 200.0 micrometres.
    Key(view, QEvent::KeyPress, Qt::Key_Left);
    Key(view, QEvent::KeyPress, Qt::Key_Right);
    EXPECT_EQ(tree->field->text(), "200.0");

    // Without a pixel scale the field keeps its text.
    doc->m_collection->cameras.begin()->second->pixPerUmPerZoom = 0.0;
    // The marker still moves from 100 to 101 and is stored, although no distance can be computed.
    Key(view, QEvent::KeyPress, Qt::Key_Down);
    EXPECT_EQ(tree->field->text(), "200.0");
    EXPECT_EQ(Profile()["MeasureSettings"]["pt1Y"], "101");

    // A drag moves the selected marker by the pointer's distance.
    Mouse(view, QEvent::MouseButtonPress, {100, 101});
    Mouse(view, QEvent::MouseMove, {110, 105});
    // The release counts as a last step of the drag. From (100, 101) the pointer travels 15 to the
    // right and 10 down in all, so the marker ends at (115, 111).
    Mouse(view, QEvent::MouseButtonRelease, {115, 111});
    EXPECT_EQ(view.m_overlay.marker1X, 115);
    EXPECT_EQ(view.m_overlay.marker1Y, 111);
    EXPECT_EQ(Profile()["MeasureSettings"]["pt1X"], "115");
}

TEST_F(ImageViewTest, ModesCallTheLayerAndTheMesh)
{
    CImageView& view = OpenView();  // zoom 0.5
    Scroll(view, 0, 0);

    Settings().m_mouseMode = 9;
    // The layer receives both zooms and the position in zoomed pixels; the conversion to image
    // pixels is not done by the view.
    Click(view, {40, 30});
    EXPECT_TRUE(review->Called("AddLayerPoint 0.50 0.50 40 30"));
    Settings().m_mouseMode = 12;
    Click(view, {41, 31});
    EXPECT_TRUE(review->Called("InsertLayerPoint 0.50 0.50 41 31"));

    // 14 and 10 without a highlighted point change nothing.
    Settings().m_mouseMode = 14;
    // The record is emptied so that any call made by the next two gestures would stand out.
    review->calls.clear();
    Click(view, {10, 10});
    Settings().m_mouseMode = 10;
    Mouse(view, QEvent::MouseButtonPress, {10, 10});
    Mouse(view, QEvent::MouseButtonRelease, {20, 30});
    // The message reads the first recorded call. It is evaluated only when the check fails, and
    // then the list has an entry.
    EXPECT_TRUE(review->calls.empty()) << review->calls.front();

    review->highlighted = true;
    Mouse(view, QEvent::MouseButtonPress, {10, 10});
    Mouse(view, QEvent::MouseButtonRelease, {20, 30});
    // The point is moved by the distance between press and release, 20 - 10 = 10 and 30 - 10 = 20,
    // not to the release position.
    EXPECT_TRUE(review->Called("MoveHighlightedLayerPoint 0.50 0.50 10 20"));
    // In mode 10 a move also looks for a point under the pointer and shows the tip for what was
    // found.
    Mouse(view, QEvent::MouseMove, {7, 8});
    EXPECT_TRUE(review->Called("HighlightLayerPointAt 0.50 0.50 7 8"));
    EXPECT_EQ(view.m_tipText, "Point -1  (3,4)");
    Settings().m_mouseMode = 14;
    Click(view, {10, 10});
    EXPECT_TRUE(review->Called("RemoveHighlightedLayerPoint"));
    EXPECT_FALSE(review->highlighted);

    // Mode 4: a click toggles at the logical point, a band toggles the logical rectangle and
    // keeps it in image pixels.
    Settings().m_mouseMode = 4;
    Settings().m_editMode = 1;
    Click(view, {30, 40});
    EXPECT_TRUE(review->Called("ToggleMeshAt 30 40"));
    // Dragged from lower right to upper left on purpose: the corners must arrive sorted as 20 10
    // 60 50.
    Band(view, {60, 50}, {20, 10});
    EXPECT_TRUE(review->Called("ToggleMeshNodesInRect 20 10 60 50"));
    // The kept rectangle is divided by the zoom of 0.5, so 20, 10, 60 and 50 become 40, 20, 120
    // and 100. It thereby stays correct when the zoom changes later.
    EXPECT_EQ(view.m_selection, QRect(QPoint(40, 20), QPoint(120, 100)));

    // The vertex tip within the vertex radius + 4.
    review->node = IReviewSession::MeshNodeHit{7, 6.9, 12.0, 13.5, 2.0};
    // A distance of 6.9 is still within reach, while 7.0 below is not and clears the tip.
    Mouse(view, QEvent::MouseMove, {6, 7});
    EXPECT_TRUE(review->Called("FindNearestMeshNode 6 7"));
    EXPECT_EQ(view.m_tipText, "Vertex 7  (12.0,13.5)  value = 2.000000");
    review->node->distance = 7.0;
    Mouse(view, QEvent::MouseMove, {6, 7});
    EXPECT_EQ(view.m_tipText, "");
    // In edit mode 2 the tip describes the polygon under the pointer, even though a mesh node is
    // still on offer.
    Settings().m_editMode = 2;
    Mouse(view, QEvent::MouseMove, {6, 7});
    EXPECT_EQ(view.m_tipText, "Polygon at 6 7");

    // Keys: the arrows' release moves the selected nodes; Delete in edit mode 1.
    Key(view, QEvent::KeyRelease, Qt::Key_Up);
    // Up is negative y, because image rows count downwards.
    EXPECT_TRUE(review->Called("MoveSelectedMeshNodes 0 -1"));
    // Still in edit mode 2, where Delete must leave the nodes alone. The same key works after the
    // switch to mode 1.
    Key(view, QEvent::KeyRelease, Qt::Key_Delete);
    EXPECT_FALSE(review->Called("DeleteSelectedMeshNodes"));
    Settings().m_editMode = 1;
    Key(view, QEvent::KeyRelease, Qt::Key_Delete);
    EXPECT_TRUE(review->Called("DeleteSelectedMeshNodes"));
}

TEST_F(ImageViewTest, DrawsTheImageAndItsOverlays)
{
    CImageView& view = OpenView();  // zoom 0.5: the 800 x 800 image fills 400 x 400
    // Opening the view has already drawn once, so the record is cleared to make sure that the
    // calls below come from this picture.
    review->calls.clear();
    QImage shot = test::Shot(view, "image_view_zoom_half");
    // Pixel (2x, 2y) of the image at (x, y): grey (x + y) % 200 with the blue kept (black 0).
    EXPECT_EQ(shot.pixelColor(50, 30), QColor(160, 160, 160));
    // Client (150, 100) shows image pixel (300, 200), whose value is 500 % 200 = 100.
    EXPECT_EQ(shot.pixelColor(150, 100), QColor(100, 100, 100));
    EXPECT_TRUE(review->Called("DrawLayer 0.50 0.50"));
    EXPECT_TRUE(review->Called("DrawGraph"));

    // Zoomed out: the strips the image no longer covers take the background colour.
    Settings().m_backgroundColor = RGB(0, 0, 255);
    // At 0.25 the image covers only 200 x 200, so (300, 50) lies in the strip to its right and
    // (50, 300) in the strip below.
    Settings().m_zoomX = Settings().m_zoomY = 0.25;
    view.UpdateView();
    shot = test::Shot(view, "image_view_zoom_out");
    EXPECT_EQ(shot.pixelColor(300, 50), QColor(0, 0, 255));
    EXPECT_EQ(shot.pixelColor(50, 300), QColor(0, 0, 255));
    // Client (50, 30) now shows image pixel (200, 120): 320 % 200 = 120.
    EXPECT_EQ(shot.pixelColor(50, 30), QColor(120, 120, 120));

    // The grid every 100 um x 2 x 0.5 = 100 image pixels, at zoom 1.
    review->main = GreyImage(400, 400);
    // On a black image any other colour must come from the grid.
    review->main->Fill(0);
    Settings().m_zoomX = Settings().m_zoomY = 1.0;
    Settings().m_showGrid = true;
    view.UpdateView();
    shot = test::Shot(view, "image_view_grid");
    // The overlay colour keeps red in its lowest byte, then green, then blue, so the bytes are
    // taken apart for QColor.
    const QColor line =
        QColor(view.m_overlay.lineColour & 0xFF, (view.m_overlay.lineColour >> 8) & 0xFF,
               (view.m_overlay.lineColour >> 16) & 0xFF);
    EXPECT_EQ(shot.pixelColor(100, 50), line);
    EXPECT_EQ(shot.pixelColor(300, 50), line);
    // Halfway between two lines the image has to show through unchanged.
    EXPECT_EQ(shot.pixelColor(150, 50), QColor(0, 0, 0));
    EXPECT_EQ(shot.pixelColor(50, 200), line);

    // The tracked point at its recorded place times the zoom.
    Settings().m_showGrid = false;
    Settings().m_showTrackedPoint = true;
    Settings().m_trackedPointColor = RGB(0, 255, 0);
    // The recorded place (200, 200) at zoom 1.0 is also client (200, 200), the centre of the
    // square searched below.
    review->tracked = std::pair{200.0, 200.0};
    view.UpdateView();
    shot = test::Shot(view, "image_view_tracked_point");
    int green = 0;
    for (int y = 180; y < 220; ++y) {
        for (int x = 180; x < 220; ++x) {
            green += shot.pixelColor(x, y) == QColor(0, 255, 0) ? 1 : 0;
        }
    }
    // Only a minimum number of pixels is required, so the exact shape of the mark may change.
    EXPECT_GT(green, 10);
}

TEST_F(ImageViewTest, SecondCameraViewDrawsNoMarker)
{
    // Both images are black, so every pixel of another colour belongs to an overlay. View 0 shows
    // the main image and view 2 the auxiliary one.
    review->aux = GreyImage(800, 800);
    review->aux->Fill(0);
    review->main->Fill(0);
    Settings().m_showCrossHairs = true;
    CImageView& view0 = OpenView(0);
    // Both views share the same settings with crosshairs on, so only the view's index can account
    // for the difference.
    CImageView& view2 = OpenView(2);
    Scroll(view0, 0, 0);
    Scroll(view2, 0, 0);
    // Marker 1 at (500, 200) is (250, 100) at zoom 0.5.
    const auto colourful = [](const QImage& shot) {
        int n = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                n += shot.pixelColor(x, y) != QColor(0, 0, 0) ? 1 : 0;
            }
        }
        return n;
    };
    EXPECT_GT(colourful(test::Shot(view0, "image_view_markers")), 0);
    EXPECT_EQ(colourful(test::Shot(view2, "image_view_second_camera")), 0);
}

TEST_F(ImageViewTest, CopyLeavesTheSelectionOutAndExportsOnePdfPage)
{
    CImageView& view = OpenView();
    Scroll(view, 0, 0);
    Settings().m_mouseMode = 4;
    Band(view, {20, 20}, {120, 90});
    const QImage withSelection = test::Shot(view, "image_view_selection");
    // The band began at x = 20, so this pixel lies on the left edge of the selection frame.
    EXPECT_EQ(withSelection.pixelColor(20, 50), QColor(Qt::red));

    ASSERT_TRUE(view.CopyToMetafile(false, ""));
    // The copy hides the selection only while it draws and then restores the setting.
    EXPECT_TRUE(Settings().m_showSelection);
    // Both pictures are converted to one format, so that the comparison depends on the pixels and
    // not on how the clipboard stores them.
    const QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    // Hiding the selection by hand gives the reference picture that the copy has to match.
    Settings().m_showSelection = false;
    const QImage without = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    Settings().m_showSelection = true;
    EXPECT_EQ(copied, without);
    // Makes sure that the selection really was visible; otherwise the comparison above would prove
    // nothing.
    EXPECT_NE(copied, withSelection);
    EXPECT_EQ(test::Shot(view, "image_view_after_copy"), withSelection);

    const std::string path = (Dir().Path() / "view.pdf").string();
    ASSERT_TRUE(view.CopyToMetafile(true, path));
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string pdf = bytes.str();
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    // The search starts 8 bytes before the end, so the end mark must be the last thing in the
    // file, apart from a line break.
    EXPECT_NE(pdf.find("%%EOF", pdf.size() - 8), std::string::npos);
    EXPECT_NE(pdf.find("/Count 1"), std::string::npos);
    int pages = 0;
    for (auto at = pdf.find("/Type /Page"); at != std::string::npos;
         at = pdf.find("/Type /Page", at + 1)) {
        // The search text also matches the page tree node, whose type is /Pages. Comparing 12
        // characters leaves those hits out of the count.
        pages += pdf.compare(at, 12, "/Type /Pages") != 0 ? 1 : 0;
    }
    EXPECT_EQ(pages, 1);
    // When the variable is set, the exported file is kept in that folder for viewing; the checks
    // do not depend on it.
    if (const char* dir = std::getenv("QM_SHOT_DIR")) {
        std::filesystem::copy_file(path, std::filesystem::path(dir) / "image_view_export.pdf",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    EXPECT_TRUE(Settings().m_showSelection);
    // A folder that does not exist makes the export return false.
    EXPECT_FALSE(view.CopyToMetafile(true, (Dir().Path() / "missing" / "view.pdf").string()));
}

// The exported page is the image as drawn at the view's zoom, not the view's client area with
// the blank beside a small image.
TEST_F(ImageViewTest, ExportedPageIsTheImageAtTheViewsZoom)
{
    CImageView& view = OpenView();
    Settings().m_zoomX = 0.25;  // 800 x 800 drawn as 200 x 200 in the 400 x 400 client area
    Settings().m_zoomY = 0.25;
    Settings().m_showCrossHairs = true;
    view.UpdateView();
    const QImage shown = test::Shot(view, "image_view_small_zoom");
    // The client area stays 400 x 400 although the image fills only a quarter of it, so the page
    // size tells which of the two was exported.
    ASSERT_EQ(shown.size(), QSize(400, 400));

    const std::string path = (Dir().Path() / "small.pdf").string();
    ASSERT_TRUE(view.CopyToMetafile(true, path));
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string pdf = bytes.str();
    std::smatch box;
    ASSERT_TRUE(
        std::regex_search(pdf, box, std::regex(R"(/MediaBox \[0 0 ([0-9.]+) ([0-9.]+)\])")));
    // The resolution is found with fallbacks: the view's screen, then the primary screen, and 96
    // when there is none or it reports no positive value.
    const QScreen* screen =
        view.screen() != nullptr ? view.screen() : QGuiApplication::primaryScreen();
    const double dpiRead = screen != nullptr ? screen->physicalDotsPerInch() : 96.0;
    const double dpi = static_cast<double>(std::lround(dpiRead > 0.0 ? dpiRead : 96.0));
    // A page is measured in points of 1/72 inch. At 96 dots per inch, 200 pixels make 200 * 72 /
    // 96 = 150 points. The tolerance of one point allows for rounding.
    EXPECT_NEAR(QString::fromStdString(box[1].str()).toDouble(), 200 * 72.0 / dpi, 1.0);
    EXPECT_NEAR(QString::fromStdString(box[2].str()).toDouble(), 200 * 72.0 / dpi, 1.0);
    if (const char* dir = std::getenv("QM_SHOT_DIR")) {
        std::filesystem::copy_file(path,
                                   std::filesystem::path(dir) / "image_view_export_zoomed.pdf",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// The document's Copy and Current Image commands go to image view 0.
TEST_F(ImageViewTest, DocumentCopyAndExportCommandsUseTheMainView)
{
    CImageView& view = OpenView();
    Scroll(view, 0, 0);
    // Message boxes are recorded instead of shown, so an error cannot stop the test waiting for a
    // click.
    RecordingPrompts prompts;
    ScopedPrompts scope{prompts};

    ASSERT_TRUE(view.CopyToMetafile(false, ""));
    const QImage picture = QApplication::clipboard()->image();
    // Emptied so that a picture found later must come from the command under test.
    QApplication::clipboard()->clear();
    // In live mode Copy is refused and the clipboard stays empty; in review mode the same command
    // succeeds.
    doc->m_mode.store(CCrimblerQuibDoc::kModeLive);
    EXPECT_FALSE(RunDocCommand(*doc, res::ID_EDIT_COPY));
    EXPECT_TRUE(QApplication::clipboard()->image().isNull());
    doc->m_mode.store(CCrimblerQuibDoc::kModeReview);
    EXPECT_TRUE(RunDocCommand(*doc, res::ID_EDIT_COPY));
    EXPECT_EQ(QApplication::clipboard()->image(), picture);

    // The dialog's answer, once it is shown; an empty path cancels. What it proposes first:
    // the open test's folder and a name from the test and its image.
    const std::filesystem::path testFolder = Dir().Path() / "Bench007";
    std::filesystem::create_directories(testFolder);
    doc->m_collection->testFolder = testFolder.string();
    doc->m_collection->testName = "Bench007";
    review->currentName = "Bench007.002500.jpg";
    QString proposedFolder;
    QString proposedFile;
    // The file dialog blocks the command until it is closed, so the answer is queued before the
    // command runs. The zero timer then fires inside the dialog's own event loop. The path is
    // captured by value because this function has returned by that time.
    const auto answer = [&](const std::string& path) {
        QTimer::singleShot(0, [path, &proposedFolder, &proposedFile] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->objectName(), kExportImageDialogName);
            EXPECT_EQ(dialog->defaultSuffix(), "pdf");
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            proposedFolder = dialog->directory().absolutePath();
            // value(0) gives an empty string instead of failing when the dialog has no file
            // selected.
            proposedFile = dialog->selectedFiles().value(0);
            if (path.empty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(QString::fromStdString(path));
            // accept() is protected in QFileDialog but public in its base class, hence the cast.
            static_cast<QDialog*>(dialog)->accept();
        });
    };
    const std::filesystem::path pdf = Dir().Path() / "current.pdf";
    answer("");
    // A cancelled dialog still counts as a handled command, so the result is true and no file
    // appears.
    EXPECT_TRUE(RunDocCommand(*doc, res::ID_EXPORT_IMAGE));
    EXPECT_FALSE(std::filesystem::exists(pdf));
    EXPECT_EQ(proposedFolder.toStdString(), testFolder.string());
    // Only the last extension is replaced, so the image number inside the name survives.
    EXPECT_EQ(proposedFile.toStdString(), (testFolder / "Bench007.002500.pdf").string());
    // Written to a file, the picture is on the clipboard too, as Copy puts it there.
    QApplication::clipboard()->clear();
    answer(pdf.string());
    EXPECT_TRUE(RunDocCommand(*doc, res::ID_EXPORT_IMAGE));
    std::ifstream in(pdf, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(QApplication::clipboard()->image(), picture);

    // A folder that is not there: a clear error and no file.
    const std::filesystem::path missing = Dir().Path() / "missing" / "current.pdf";
    answer(missing.string());
    // A failed export also counts as handled; the failure shows only in the single recorded box.
    EXPECT_TRUE(RunDocCommand(*doc, res::ID_EXPORT_IMAGE));
    EXPECT_FALSE(std::filesystem::exists(missing));
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(prompts.Requests()[0].caption, "Error");
}

}  // namespace
}  // namespace qm
