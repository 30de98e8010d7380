// The tracing editor on a recorded test opened in a real document with its review tree and
// image views: its opening, tools, the calculation with the displayed image's force, the
// nudges, OK and Cancel, and its place in the main frame.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/views/ImageView.h"
#include "app/shell/MainWindow.h"
#include "app/shell/ShellDocument.h"
#include "imaging/Camera.h"
#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "model/SetTable.h"
#include "platform/Numbers.h"
#include "platform/UiPrompts.h"
#include "protocol/CollectionFactory.h"
#include "resources/TracingPictures.h"
#include "review/session/DocumentReview.h"
#include "review/tracing/TracingDlg.h"
#include "review/session/TreeImageView.h"
#include "tests/app/shared/Shots.h"
#include "tests/display/WaitFor.h"
#include "tests/platform/ProfileFixture.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/review/session/SavedAppFields.h"
#include "tests/review/tracing/TracedLayers.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Tool = CTracingDlg::Tool;

// Forces in the recorded data at 100 ms and 200 ms, the times in the two image file names. Being
// different, they let a test tell from Force() which image the editor took its force from.
constexpr double kForce0 = 1.0;  // uN, recorded at image 0's time
constexpr double kForce1 = 3.0;  // and at image 1's

// Delivers only the pending deferred deletions, without waiting for an event loop to come round.
// Tests call it after OK, Cancel or a failed opening, so that a null QPointer then proves the
// editor is gone.
void ProcessDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Builds a recorded test on disk, opens it as a real document in a main frame and gives the tests
// one editor to drive by control ids. The tests write outlines straight into the review's layer,
// click the buttons, then read the layer, the fields, the image view's settings and the recorded
// prompts. A failed ASSERT in SetUp skips the test body but still runs TearDown, so TearDown has
// to cope with a document or an editor that was never made.
class TracingEditor : public test::ProfileFixture {
protected:
    // Makes a fake crimble for 17, the same number SetUp passes when it writes the set table, so
    // opening the test needs no hardware.
    TracingEditor() : m_crimble(17, [] { return std::make_unique<test::FakeCrimble>(); }) {}

    void SetUp() override
    {
        ProfileFixture::SetUp();
        RegisterDocumentReview();
        RegisterImageView();
        // The frame comes before the document, which is constructed with a pointer to it; TearDown
        // destroys them in the opposite order.
        frame = std::make_unique<CMainFrame>();
        frame->resize(1280, 900);
        // One set of one compression phase, both images in it, so the tree lists them.
        SetParameters set;
        set.name = "Data1";
        set.stretchDuration = 10.0;
        set.recoveryDuration = 0.0;
        set.repetitions = 1;
        SetTable table;
        table.sets = {set};
        std::ostringstream multiset;
        table.Write(multiset, 17, 1);
        // The block headings end with BEGIN_MULTISET because the set table's own text follows
        // straight after it.
        test::WriteBytes(folder / "Test.tst",
                         "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n\r\n"
                         "BEGIN_BLOCK\r\n\r\nBEGIN_HARDWAREOPTS\r\n\r\n\r\nBEGIN_CONTROLS\r\n\r\n"
                         "BEGIN_MULTISET\r\n" +
                             multiset.str());
        fs::create_directories(folder / "Logs");
        test::WriteBytes(folder / "Logs" / "Test_PhaseTiming.csv",
                         "Set,Name,Cycle,Phase,Start\r\n1,Data1,1,Compress,0\r\n");
        // The times equal the numbers in the image names: 100 ms gives image 0 a force of 1 uN,
        // 200 ms gives image 1 a force of 3 uN.
        test::WriteBytes(folder / "TestData.csv", "Time(ms),Force(uN)\r\n100,1\r\n200,3\r\n");
        test::WriteBytes(folder / "Logs" / "Test_TrackingPoint.csv",
                         "Time (mS),XPixel,YPixel\r\n100,4,2\r\n200,4,2\r\n");
        fs::create_directories(folder / "Images");
        for (const char* name : {"Test.00000100.jpg", "Test.00000200.jpg"}) {
            std::unique_ptr<Image> image;
            // Plain images of 8 by 4 pixels are enough: the outlines around (300, 300) go directly
            // into the layer and are never looked for in the picture.
            ASSERT_EQ(CImageLoader::CreateFilledImage(image, kKindMono8, kFormatJpeg, 8, 4, 60), 0);
            ASSERT_EQ(CImageLoader().WriteImage(image.get(), (folder / "Images" / name).string(),
                                                90, false, false),
                      0);
        }
        document = std::make_unique<CCrimblerQuibDoc>(frame.get());
        ASSERT_TRUE(document->OpenRecordedTest((folder / "Test.tst").string()));
        ASSERT_NE(Review().FindTreeImageView(), nullptr);
        ASSERT_EQ(Review().CurrentImage(), 0);  // the tree selects the first image
    }

    void TearDown() override
    {
        // The pointer is null if the test already closed the editor and let it be deleted. One
        // still open is cancelled and freed while the document it was given still exists, hence
        // the order of the next lines.
        if (editor) {
            editor->OnCancel();
        }
        ProcessDeletes();
        document.reset();
        frame.reset();
        ProfileFixture::TearDown();
    }

    // The cast to a reference throws std::bad_cast if the document holds another kind of review,
    // so a wrong setup ends the test instead of going on with a null pointer.
    CDocumentReview& Review() { return dynamic_cast<CDocumentReview&>(*document->Review()); }
    // The layer of the image on display. Selecting another image replaces its contents, so tests
    // trace again after SelectImage.
    CLayerData& Layer() { return Review().m_layer; }
    CImageViewSettings& Settings() { return document->m_imageViewSettings; }

    // A closed circle of radius 100 about (300, 300), traced with 24 points.
    void TraceCircle() { Layer() = test::TracedCircle(300, 300, 100, 24); }
    // A bridge between plates at y 220 and 380 whose sides bulge as arcs of radius 100 about
    // centres 20 pixels beside the axis x = 300, traced closed with points a few pixels apart.
    void TraceBridge()
    {
        // The outline runs along y 220 to the right, down the right arc, back along y 380 and up
        // the left arc. Each side has 20 points and stops one step short of its corner, which the
        // next side supplies, so no point occurs twice.
        CLayerData layer;
        const double half = std::asin(0.8);  // half the arc's angle: (h / 2) / R
        // With asin(0.8) the cosine is 0.6, so contact is 20 + 100 * 0.6 = 80: the plates are
        // touched from x 220 to 380. The arcs end there too, since 320 + 60 = 380 and 280 - 60 =
        // 220, and their heights are 300 - 80 = 220 and 300 + 80 = 380.
        const double contact = 20 + 100 * std::cos(half);
        for (int i = 0; i < 20; ++i) {
            layer.AppendPoint({300 - contact + 2 * contact * i / 20, 220}, -1);
        }
        for (int i = 0; i < 20; ++i) {
            const double a = -half + 2 * half * i / 20;
            // At a = 0 the side reaches x = 420, 40 pixels outside its contact points; the left
            // arc mirrors it at x = 180.
            layer.AppendPoint({320 + 100 * std::cos(a), 300 + 100 * std::sin(a)}, -1);
        }
        for (int i = 0; i < 20; ++i) {
            layer.AppendPoint({300 + contact - 2 * contact * i / 20, 380}, -1);
        }
        for (int i = 0; i < 20; ++i) {
            const double a = half - 2 * half * i / 20;
            layer.AppendPoint({280 - 100 * std::cos(a), 300 + 100 * std::sin(a)}, -1);
        }
        layer.SetClosed(true);
        Layer() = layer;
    }
    std::string TensionNote()
    {
        // The note is found by object name, not through the id lookup the other controls use.
        auto* note = editor->findChild<QLabel*>(QString::fromLatin1(CTracingDlg::kTensionNoteName));
        EXPECT_NE(note, nullptr);
        return note != nullptr ? note->text().toStdString() : std::string();
    }

    // Creates the editor as a child of the frame and runs its initialisation by hand, without
    // showing it. The returned reference holds until the editor is closed and ProcessDeletes has
    // run; after that only the QPointer may be asked.
    CTracingDlg& Open(bool editMode)
    {
        editor = new CTracingDlg(frame.get(), *document, editMode, "");
        EXPECT_TRUE(editor->OnInitDialog());
        return *editor;
    }

    // Looks the control up by id in the current editor and reports the id if there is none of type
    // T. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    template <class T = QWidget>
    T& Control(int id)
    {
        T* control = FindControl<T>(editor.data(), id);
        EXPECT_NE(control, nullptr) << id;
        return *control;
    }
    std::string FieldText(int id) { return Control<QLineEdit>(id).text().toStdString(); }
    void Click(int id) { Control<QAbstractButton>(id).click(); }
    // Checks the four tool buttons one by one, because after a calculation none of them may be
    // checked.
    bool AnyToolChecked()
    {
        for (int id : {CTracingDlg::kAdd, CTracingDlg::kMove, CTracingDlg::kInsert,
                       CTracingDlg::kDelete}) {
            if (Control<QRadioButton>(id).isChecked()) {
                return true;
            }
        }
        return false;
    }
    // A layer is stored in the test's Tracing folder under its image's name without the extension:
    // Test.00000100.jpg goes with Test.00000100.lay.
    fs::path LayerFile(const char* baseName) { return folder / "Tracing" / (std::string(baseName) + ".lay"); }

    test::TempDir folder;
    test::SavedAppFields savedApp;
    std::unique_ptr<CMainFrame> frame;
    // Must be declared before promptScope, which refers to it and so has to be destroyed first.
    RecordingPrompts prompts;
    ScopedPrompts promptScope{prompts};
    std::unique_ptr<CCrimblerQuibDoc> document;
    // Becomes null by itself when the editor is deleted, which is how the tests see that a closed
    // editor has really gone.
    QPointer<CTracingDlg> editor;

private:
    ScopedCollectionMaker m_crimble;
};

TEST_F(TracingEditor, NoSelectionSaysSoAndTheEditorIsGone)
{
    // The dialog is made directly, not by Open, which expects the initialisation to succeed.
    Review().FindTreeImageView()->Tree().m_selection.clear();
    Settings().m_showCrossHairs = true;
    auto* dialog = new CTracingDlg(frame.get(), *document, false, "");
    QPointer<CTracingDlg> guard(dialog);
    EXPECT_FALSE(dialog->OnInitDialog());
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(prompts.Requests()[0].text, "First Select an Image");
    ProcessDeletes();
    EXPECT_TRUE(guard.isNull());
    // A refused opening must leave the cross-hairs on, as no editor remains to give them back
    // later.
    EXPECT_TRUE(Settings().m_showCrossHairs);
}

TEST_F(TracingEditor, CreateModeToolsAndCalculate)
{
    Settings().m_showCrossHairs = true;
    CTracingDlg& dialog = Open(false);
    EXPECT_FALSE(Settings().m_showCrossHairs);  // cleared while the editor is open
    EXPECT_EQ(Settings().m_mouseMode, 9);
    EXPECT_TRUE(Control<QRadioButton>(CTracingDlg::kAdd).isChecked());
    EXPECT_TRUE(Layer().PointsVisible());
    EXPECT_EQ(FieldText(CTracingDlg::kName), "00000100.jpg");
    EXPECT_EQ(dialog.Force(), kForce0);
    EXPECT_EQ(FieldText(CTracingDlg::kScale), "1");  // no camera, no board

    // Calculate with fewer than two points changes nothing.
    Layer().AppendPoint({10, 10}, -1);
    Click(CTracingDlg::kCalculate);
    EXPECT_EQ(Settings().m_mouseMode, 9);
    EXPECT_TRUE(Layer().Lines().empty());

    const std::array<std::pair<int, int>, 4> tools{
        {{CTracingDlg::kAdd, 9}, {CTracingDlg::kMove, 10}, {CTracingDlg::kInsert, 12},
         {CTracingDlg::kDelete, 14}}};
    for (const auto& [id, mode] : tools) {
        // The points are hidden first, so finding them visible afterwards shows that this click
        // brought them back. The round with Add also covers clicking a button that is already
        // checked.
        Layer().SetPointsVisible(false);
        Click(id);
        EXPECT_EQ(Settings().m_mouseMode, mode) << id;
        EXPECT_TRUE(Layer().PointsVisible()) << id;
        EXPECT_TRUE(Control<QRadioButton>(id).isChecked()) << id;
    }

    TraceCircle();
    Click(CTracingDlg::kCalculate);
    EXPECT_EQ(Settings().m_mouseMode, 0);
    EXPECT_FALSE(Layer().PointsVisible());
    EXPECT_FALSE(AnyToolChecked());
    EXPECT_EQ(dialog.CurrentTool(), Tool::None);
    ASSERT_EQ(Layer().Lines().size(), 8u);
    ASSERT_EQ(Layer().Circles().size(), 2u);
    const TracingGeometry& g = dialog.Calculation().Geometry();
    EXPECT_NEAR(g.xmin, 200, 1);
    EXPECT_NEAR(g.xmax, 400, 1);
    // The side lines stand 15% and 85% of the way across the outline: for extents of 200 and 400
    // that is 200 + 30 = 230 and 200 + 170 = 370.
    EXPECT_DOUBLE_EQ(g.xL, g.xmin + 0.15 * (g.xmax - g.xmin));
    EXPECT_DOUBLE_EQ(g.xR, g.xmin + 0.85 * (g.xmax - g.xmin));
    // The fields show the rounded results; the layer keeps them unrounded.
    const ShapeResults& r = dialog.Calculation().Results();
    // Radii are shown to one decimal, halves rounded up: 99.96 becomes floor(999.6 + 0.5) / 10 =
    // 100. The expected text is built from the result itself, so it does not depend on how exactly
    // the circle was fitted.
    EXPECT_EQ(FieldText(CTracingDlg::kR1Left),
              FormatDefault(std::floor(r.r1.left * 10.0 + 0.5) / 10));
    EXPECT_NEAR(std::stod(FieldText(CTracingDlg::kR1Right)), 100, 0.5);
    // Exact equality is meant here: a rounded value in the layer would fail. Entry 0 is the
    // average of the first radius and entry 6, below, the average tension.
    EXPECT_EQ(Layer().Shapes()[0], r.r1.average);
    // A circle has no surface tension: no number in its fields or the layer, and the note
    // says why.
    for (int id : {CTracingDlg::kTensionLeft, CTracingDlg::kTensionAverage,
                   CTracingDlg::kTensionRight}) {
        EXPECT_EQ(FieldText(id), "") << id;
    }
    // NaN compares unequal even to itself, so it has to be asked for with isnan.
    EXPECT_TRUE(std::isnan(Layer().Shapes()[6]));
    EXPECT_EQ(TensionNote(), CTracingDlg::kNoTension);

    // A bridge between two plates has its tension, shown as calculated, and no note.
    TraceBridge();
    Click(CTracingDlg::kCalculate);
    const ShapeResults& bridge = dialog.Calculation().Results();
    EXPECT_TRUE(std::isfinite(bridge.tension.average));
    // Tensions are shown to three decimals, again with halves rounded up: 0.0126 becomes
    // floor(12.6 + 0.5) / 1000 = 0.013.
    EXPECT_EQ(FieldText(CTracingDlg::kTensionAverage),
              FormatDefault(
                  static_cast<float>(std::floor(bridge.tension.average * 1000.0 + 0.5) / 1000)));
    EXPECT_EQ(FieldText(CTracingDlg::kTensionLeft),
              FormatDefault(
                  static_cast<float>(std::floor(bridge.tension.left * 1000.0 + 0.5) / 1000)));
    EXPECT_EQ(Layer().Shapes()[6], bridge.tension.average);
    // The circle before left the note set, so this also shows that a later good calculation clears
    // it.
    EXPECT_EQ(TensionNote(), "");

    // A tool after the calculation checks its button again.
    Click(CTracingDlg::kInsert);
    EXPECT_EQ(Settings().m_mouseMode, 12);
    EXPECT_EQ(dialog.CurrentTool(), Tool::Insert);
}

// Points clicked on an image shown at half size lie on a grid of two image pixels: an outline
// that is round within that has no tension, one traced on the image's own pixels keeps it.
TEST_F(TracingEditor, TheViewsZoomSetsTheRoundingOfTheTracedOutline)
{
    CTracingDlg& dialog = Open(false);
    for (const double zoom : {1.0, 2.0, 0.5}) {
        SCOPED_TRACE(zoom);
        Settings().m_zoomX = zoom;
        Settings().m_zoomY = zoom;
        // The same outline is traced for each zoom and the same editor calculates it, so only the
        // zoom can change the answer. One screen pixel spans 1 / zoom image pixels: 2 at zoom 0.5,
        // but 1 at zoom 1 and half a pixel at zoom 2.
        Layer() = test::TracedCircle(300, 300, 100, 24, 1.5);
        Click(CTracingDlg::kCalculate);
        const bool halfSize = zoom < 1.0;
        // The three checks belong together: an undefined tension leaves its field empty and fills
        // the note, a defined one does the opposite.
        EXPECT_EQ(dialog.Calculation().Results().leftTensionUndefined, halfSize);
        EXPECT_EQ(FieldText(CTracingDlg::kTensionAverage).empty(), halfSize);
        EXPECT_EQ(TensionNote().empty(), !halfSize);
    }
}

TEST_F(TracingEditor, CloseCurveTogglesCaptionAndFlagAndDeleteAllKeepsShapes)
{
    Open(false);
    Layer().SetClosed(false);
    Click(CTracingDlg::kCloseCurve);
    EXPECT_TRUE(Layer().Closed());
    // The caption names what the next click will do, not the present state: a closed curve offers
    // "Open Curve".
    EXPECT_EQ(Control<QPushButton>(CTracingDlg::kCloseCurve).text(), "Open Curve");
    Click(CTracingDlg::kCloseCurve);
    EXPECT_FALSE(Layer().Closed());
    EXPECT_EQ(Control<QPushButton>(CTracingDlg::kCloseCurve).text(), "Close Curve");

    // The bridge is traced closed, so the check for an open curve after Delete All has something
    // to undo.
    TraceBridge();
    Click(CTracingDlg::kCalculate);
    const ShapeValues shapes = Layer().Shapes();
    // With shapes still at zero, the comparison at the end would pass even if nothing had been
    // kept.
    ASSERT_NE(shapes[0], 0.0);
    Click(CTracingDlg::kDeleteAll);
    EXPECT_TRUE(Layer().Points().empty());
    EXPECT_TRUE(Layer().Lines().empty());
    EXPECT_TRUE(Layer().Circles().empty());
    EXPECT_FALSE(Layer().Closed());
    EXPECT_EQ(Layer().HighlightedPoint(), -1);
    EXPECT_EQ(Layer().Shapes(), shapes);
}

TEST_F(TracingEditor, EachNudgeMovesItsLineByItsStepOnly)
{
    CTracingDlg& dialog = Open(false);
    Click(CTracingDlg::kLeftPlus5);  // before any calculation: nothing
    EXPECT_FALSE(dialog.Calculation().HasOutline());
    EXPECT_TRUE(Layer().Lines().empty());

    TraceCircle();
    Click(CTracingDlg::kCalculate);
    struct Case {
        int id;
        bool left;
        double pixels;
    };
    const Case cases[] = {
        {CTracingDlg::kLeftMinus1, true, -1},   {CTracingDlg::kLeftMinus5, true, -5},
        {CTracingDlg::kLeftPlus1, true, 1},     {CTracingDlg::kLeftPlus5, true, 5},
        {CTracingDlg::kRightMinus1, false, -1}, {CTracingDlg::kRightMinus5, false, -5},
        {CTracingDlg::kRightPlus1, false, 1},   {CTracingDlg::kRightPlus5, false, 5},
    };
    for (const Case& c : cases) {
        // A copy, because the click changes the editor's geometry. The nudges add up from case to
        // case: a left line at 230 goes to 229, 224, 225 and back to 230, so each case compares
        // with the position just before it.
        const TracingGeometry before = dialog.Calculation().Geometry();
        Click(c.id);
        const TracingGeometry& after = dialog.Calculation().Geometry();
        EXPECT_EQ(after.xL, before.xL + (c.left ? c.pixels : 0)) << c.id;
        EXPECT_EQ(after.xR, before.xR + (c.left ? 0 : c.pixels)) << c.id;
        EXPECT_EQ(after.y1, before.y1) << c.id;  // the lines are not placed again
        EXPECT_EQ(Layer().Lines()[2].x, after.xL) << c.id;
        EXPECT_EQ(Layer().Lines()[3].x, after.xR) << c.id;
    }
}

TEST_F(TracingEditor, CalculateUsesTheDisplayedImagesForce)
{
    CTracingDlg& dialog = Open(false);
    TraceBridge();
    Click(CTracingDlg::kCalculate);
    const float tension0 = dialog.Calculation().Results().tension.average;
    ASSERT_TRUE(std::isfinite(tension0));

    // The image changes under the editor (its layer is read afresh: none), the trace again.
    Review().SelectImage(1);
    TraceBridge();
    Click(CTracingDlg::kCalculate);
    EXPECT_EQ(dialog.Force(), kForce1);
    EXPECT_EQ(FieldText(CTracingDlg::kName), "00000200.jpg");
    // The outline is the same, so the tension can change only with the force, in proportion to it:
    // 3 uN against 1 uN makes it three times as large.
    EXPECT_FLOAT_EQ(dialog.Calculation().Results().tension.average,
                    tension0 * static_cast<float>(kForce1 / kForce0));

    // A nudge takes the force anew as well.
    Review().SelectImage(0);
    TraceBridge();
    Click(CTracingDlg::kCalculate);
    // No trace and no Calculate follow this change of image, so the force of 3 uN can only have
    // been taken by the nudge.
    Review().SelectImage(1);
    Click(CTracingDlg::kLeftPlus1);
    EXPECT_EQ(dialog.Force(), kForce1);
}

TEST_F(TracingEditor, EnterLeavesItOpenEscapeCancelsWithoutWriting)
{
    Settings().m_showCrossHairs = true;
    CTracingDlg& dialog = Open(false);
    dialog.show();
    TraceCircle();
    QPushButton& ok = Control<QPushButton>(CTracingDlg::kOk);
    ok.setFocus();
    // Return and keypad Enter are different keys in Qt, and a dialog usually treats either as its
    // default button. Both are sent to the focused OK button, to a field and to the dialog itself,
    // as each could handle them differently.
    for (QWidget* target : {static_cast<QWidget*>(&ok), static_cast<QWidget*>(&Control<QLineEdit>(CTracingDlg::kName)),
                            static_cast<QWidget*>(&dialog)}) {
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
    }
    // If a key had closed the editor, its deletion would be carried out here and the next check
    // would fail.
    ProcessDeletes();
    ASSERT_FALSE(editor.isNull());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(fs::exists(LayerFile("Test.00000100")));

    // Switched on so that the check after Escape sees the cancelling hide them.
    Layer().SetPointsVisible(true);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(Layer().PointsVisible());
    ProcessDeletes();
    EXPECT_TRUE(editor.isNull());
    EXPECT_FALSE(fs::exists(LayerFile("Test.00000100")));
    EXPECT_TRUE(Settings().m_showCrossHairs);  // restored
}

TEST_F(TracingEditor, OkWritesTheDisplayedImagesLayerAndEditReopensIt)
{
    // Selected image 0, displayed image 1: the layer goes with the image on display.
    Review().SelectImage(1);
    Open(false);
    TraceCircle();
    Click(CTracingDlg::kCalculate);
    Click(CTracingDlg::kRightPlus5);
    // A copy taken after the nudge and before OK, to compare with what edit mode shows later. The
    // right line is now about 375 instead of 370.
    const std::vector<LayerLine> lines = Layer().Lines();
    Click(CTracingDlg::kOk);
    ProcessDeletes();
    EXPECT_TRUE(editor.isNull());
    EXPECT_FALSE(fs::exists(LayerFile("Test.00000100")));
    ASSERT_TRUE(fs::exists(LayerFile("Test.00000200")));

    // Edit mode on the stored calculation keeps the side lines where they were.
    Review().SelectImage(0);
    // Going to image 0 and back has the layer read afresh, so the eight lines below come from the
    // file OK wrote.
    Review().SelectImage(1);
    ASSERT_EQ(Layer().Lines().size(), 8u);
    CTracingDlg& dialog = Open(true);
    EXPECT_EQ(Settings().m_mouseMode, 10);
    EXPECT_TRUE(Control<QRadioButton>(CTracingDlg::kMove).isChecked());
    EXPECT_TRUE(Layer().PointsVisible());
    ASSERT_TRUE(dialog.Calculation().HasOutline());
    // The tolerance allows for small losses in storing the numbers. It is far below the 5 pixels
    // of the nudge, so side lines placed anew at 15% and 85% would fail on the right one.
    EXPECT_NEAR(dialog.Calculation().Geometry().xL, lines[2].x, 1e-3);
    EXPECT_NEAR(dialog.Calculation().Geometry().xR, lines[3].x, 1e-3);
    EXPECT_EQ(dialog.Force(), kForce1);
}

TEST_F(TracingEditor, EditModeWithASinglePointSkipsTheCalculation)
{
    // The point is added before the editor opens, because edit mode looks at the layer while it
    // initialises. One point gives no outline, and this is passed over without a prompt.
    Layer().AppendPoint({5, 5}, -1);
    CTracingDlg& dialog = Open(true);
    EXPECT_EQ(Settings().m_mouseMode, 10);
    EXPECT_FALSE(dialog.Calculation().HasOutline());
    EXPECT_TRUE(Layer().Lines().empty());
    EXPECT_TRUE(prompts.Requests().empty());
}

TEST_F(TracingEditor, UnusableScaleIsShownAndCalculateRefuses)
{
    Collection& collection = *document->GetCollection();
    collection.controls.zoomCode = 2;  // factor 1
    // Set before Open, so the editor finds the camera when it works out its scale. Without a
    // camera the scale would be 1, which is usable.
    test::AddFakeCamera(collection, 1).pixPerUmPerZoom = 0;  // a camera read as 0
    CTracingDlg& dialog = Open(false);
    EXPECT_EQ(dialog.Scale(), 0.0F);
    EXPECT_EQ(FieldText(CTracingDlg::kScale), "0");
    TraceCircle();
    Click(CTracingDlg::kCalculate);
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(prompts.Requests()[0].text, CTracingDlg::kUnusableScale);
    EXPECT_TRUE(Layer().Lines().empty());
    EXPECT_EQ(Layer().Shapes()[0], 0.0);
    // The Add tool stays active, whereas a calculation that goes through sets the mouse mode to 0.
    EXPECT_EQ(Settings().m_mouseMode, 9);  // nothing changed
}

// The image view paints again when the editor clears the cross-hairs and when it gives them
// back, in either mode.
TEST_F(TracingEditor, TheViewIsRepaintedWithoutCrossHairsAndWithThemAfter)
{
    frame->show();
    auto* scrolled = qobject_cast<QAbstractScrollArea*>(document->FindViewWidget(ViewKind::Image, 0));
    ASSERT_NE(scrolled, nullptr);
    // A scroll area draws its contents in its viewport, so the paint events have to be counted
    // there.
    QWidget* view = scrolled->viewport();
    // The fixture's stored layout may give the image view's frame no area, and a widget
    // without one is never painted.
    if (scrolled->size().isEmpty()) {
        scrolled->window()->resize(1024, 768);
        scrolled->parentWidget()->setGeometry(0, 0, 400, 300);
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    ASSERT_TRUE(test::WaitFor([&] { return !view->size().isEmpty(); }, 5000));
    // Counts paint events and returns false for every event, so the view still receives them and
    // paints as usual.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    view->installEventFilter(&counter);
    // Waits up to 5 seconds for a paint, as Qt delivers updates later and may merge several into
    // one. It then checks the setting and zeroes the count for the next step.
    auto repainted = [&](bool showCrossHairs) {
        const bool painted = test::WaitFor([&] { return counter.paints > 0; }, 5000);
        EXPECT_EQ(Settings().m_showCrossHairs, showCrossHairs);
        counter.paints = 0;
        return painted;
    };
    // Paints still pending from showing the window are let through before the count starts, or
    // they would pass for the editor's own repaint.
    QCoreApplication::processEvents();
    counter.paints = 0;
    for (bool editMode : {false, true}) {
        SCOPED_TRACE(editMode);
        // Set again for each mode, so that opening has cross-hairs to clear and cancelling has
        // some to restore.
        Settings().m_showCrossHairs = true;
        Open(editMode);
        EXPECT_TRUE(repainted(false));
        editor->OnCancel();
        EXPECT_TRUE(repainted(true));
        // The cancelled editor is freed before the next round's Open points the fixture at a new
        // one.
        ProcessDeletes();
    }
    view->removeEventFilter(&counter);
}

TEST_F(TracingEditor, LooksAsDrawn)
{
    CTracingDlg& dialog = Open(false);
    TraceCircle();
    Click(CTracingDlg::kCalculate);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QImage shot = test::Shot(dialog, "tracing_editor");
    EXPECT_EQ(shot.size(), dialog.size());
    EXPECT_EQ(dialog.windowTitle(), "Tracing Editor");
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // Every control by id, with its caption.
    const std::pair<int, const char*> captions[] = {
        {CTracingDlg::kAdd, "Add"},          {CTracingDlg::kMove, "Move"},
        {CTracingDlg::kInsert, "Insert"},    {CTracingDlg::kDelete, "Delete"},
        {CTracingDlg::kDeleteAll, "Delete All"}, {CTracingDlg::kCloseCurve, "Open Curve"},
        {CTracingDlg::kCalculate, "Calculate"},  {CTracingDlg::kOk, "OK"},
        {CTracingDlg::kCancel, "Cancel"},        {CTracingDlg::kLeftMinus1, "<--"},
        {CTracingDlg::kLeftMinus5, "<--++"},     {CTracingDlg::kLeftPlus1, "-->"},
        {CTracingDlg::kLeftPlus5, "++-->"},      {CTracingDlg::kRightMinus1, "<--"},
        {CTracingDlg::kRightMinus5, "<--++"},    {CTracingDlg::kRightPlus1, "-->"},
        {CTracingDlg::kRightPlus5, "++-->"},
    };
    for (const auto& [id, caption] : captions) {
        EXPECT_EQ(Control<QAbstractButton>(id).text().toStdString(), caption) << id;
    }
    for (const auto& row : CTracingDlg::kResultIds) {
        for (int id : row) {
            EXPECT_TRUE(Control<QLineEdit>(id).isReadOnly()) << id;
        }
    }
    EXPECT_TRUE(Control<QLineEdit>(CTracingDlg::kName).isReadOnly());
    EXPECT_TRUE(Control<QLineEdit>(CTracingDlg::kScale).isReadOnly());
    for (int id : {res::IDB_TRACING_RADII, res::IDB_TRACING_VOLUME}) {
        EXPECT_FALSE(Control<QLabel>(id).pixmap().isNull()) << id;
    }
    // An id without a picture gives a null pixmap.
    EXPECT_TRUE(res::TracingPicture(1).isNull());
    // The tools' tab order.
    EXPECT_EQ(Control(CTracingDlg::kAdd).nextInFocusChain(), &Control(CTracingDlg::kMove));
    EXPECT_EQ(Control(CTracingDlg::kMove).nextInFocusChain(), &Control(CTracingDlg::kInsert));
    EXPECT_EQ(Control(CTracingDlg::kInsert).nextInFocusChain(), &Control(CTracingDlg::kDelete));
}

// The editor opens beside the picture's middle, where the operator is about to trace, never
// over it, and inside the screen.
TEST(TracingEditorPlace, BesideThePicturesMiddleWhereTheScreenHasRoom)
{
    const QSize editor(864, 414);
    const QRect screen(0, 0, 1920, 1040);
    struct Case {
        const char* where;
        QRect picture;
        std::optional<QPoint> expected;
    };
    // The sides are tried in order with a gap of 16 pixels. Right of the picture: 300 + 600 + 16 =
    // 916. Left of it: 1000 - 16 - 864 = 120. Beside its middle half, which ends at 850: 866. Then
    // the screen's right edge, 1920 - 864 = 1056, unless that covers the picture's centre, as with
    // a centre at x 1109, where the left edge, 0, is taken. Vertically the editor is centred on
    // the picture, 449 - 207 = 242, and kept on the screen: 99 - 207 becomes 0.
    const Case cases[] = {
        {"room right of the picture", {300, 200, 600, 500}, QPoint(916, 242)},
        {"room left of it", {1000, 100, 900, 800}, QPoint(120, 292)},
        {"beside its middle half", {100, 100, 1000, 800}, QPoint(866, 292)},
        {"at the screen's edge", {0, 30, 1920, 1000}, QPoint(1056, 322)},
        {"middle right of the screen's middle", {300, 30, 1620, 1000}, QPoint(0, 322)},
        {"near the top: kept on the screen", {300, 0, 600, 200}, QPoint(916, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const std::optional<QPoint> at = TracingEditorPlace(editor, c.picture, screen);
        EXPECT_EQ(at, c.expected);
        if (at) {
            const QRect window(*at, editor);
            EXPECT_TRUE(screen.contains(window));
            EXPECT_FALSE(window.contains(c.picture.center()));
        }
    }
    // A screen smaller than the editor, or no picture: the window system places it.
    EXPECT_EQ(TracingEditorPlace(editor, {0, 0, 400, 300}, {0, 0, 800, 600}), std::nullopt);
    EXPECT_EQ(TracingEditorPlace(editor, {}, screen), std::nullopt);
}

TEST_F(TracingEditor, ClosingTheDocumentTakesTheEditorWithIt)
{
    Open(false);
    TraceCircle();
    // Closing the document counts as Cancel for the trace: the editor goes and no layer file is
    // written.
    ASSERT_TRUE(document->Close());
    ProcessDeletes();
    EXPECT_TRUE(editor.isNull());
    EXPECT_FALSE(fs::exists(LayerFile("Test.00000100")));
}

// Through the main frame, as the review tree's Create button opens it.
TEST_F(TracingEditor, MainFrameMakesAtMostOneAndIsFreedAfterClose)
{
    CTreeImageView* tree = Review().FindTreeImageView();
    frame->show();
    auto* treeFrame = qobject_cast<QMdiSubWindow*>(tree->parentWidget());
    ASSERT_NE(treeFrame, nullptr);
    // The frame opens the editor for its active document, so the tree's window has to be the
    // active one first.
    frame->MdiArea()->setActiveSubWindow(treeFrame);
    ASSERT_EQ(frame->ActiveDocument(), document.get());

    Settings().m_showCrossHairs = true;
    FindControl<QAbstractButton>(tree, CTreeImageView::kCreateTraceId)->click();
    // Handed to the fixture's pointer so that Click works on this editor and TearDown cancels it
    // if a check below stops the test.
    editor = qobject_cast<CTracingDlg*>(frame->DialogIn(DialogSlot::Tracing).data());
    ASSERT_FALSE(editor.isNull());
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(frame->DialogOpen(DialogSlot::Tracing));
    EXPECT_EQ(Settings().m_mouseMode, 9);
    // Asking again, even in the other mode, keeps the editor already open: the slot holds the same
    // pointer and the frame has a single child of this type.
    frame->ShowTracingDlg(true, "");
    EXPECT_EQ(frame->DialogIn(DialogSlot::Tracing).data(), editor.data());
    EXPECT_EQ(frame->findChildren<CTracingDlg*>().size(), 1);

    Click(CTracingDlg::kCancel);
    ProcessDeletes();
    EXPECT_TRUE(editor.isNull());
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::Tracing));
    EXPECT_TRUE(Settings().m_showCrossHairs);

    // Without a selection the frame is left free.
    const auto selection = tree->Tree().m_selection;
    tree->Tree().m_selection.clear();
    frame->ShowTracingDlg(false, "");
    ProcessDeletes();
    EXPECT_FALSE(frame->DialogOpen(DialogSlot::Tracing));
    EXPECT_TRUE(frame->findChildren<CTracingDlg*>().isEmpty());

    // The tree's view going takes an open editor with it; the cross-hairs come back.
    tree->Tree().m_selection = selection;
    frame->ShowTracingDlg(false, "");
    ASSERT_TRUE(frame->DialogOpen(DialogSlot::Tracing));
    EXPECT_FALSE(Settings().m_showCrossHairs);
    // Destroys the tree's view along with its window, so tree and treeFrame must not be used after
    // this. The settings belong to the document and can still be read.
    delete treeFrame;
    ProcessDeletes();
    EXPECT_TRUE(frame->findChildren<CTracingDlg*>().isEmpty());
    EXPECT_TRUE(Settings().m_showCrossHairs);
}

}  // namespace
}  // namespace qm
