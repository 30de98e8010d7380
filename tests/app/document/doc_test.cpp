// The document: opening a protocol, the live views and their places, the live-test worker
// over scripted collections, the end-of-test question and the view callbacks.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QMessageBox>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/views/ChartView.h"
#include "app/views/CrimblerQuibView.h"
#include "display/DisplayGeometry.h"
#include "display/VideoWindow.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "platform/ProfileStore.h"
#include "protocol/CollectionFactory.h"
#include "app/shell/QtPrompts.h"
#include "protocol/DataFile.h"
#include "resources/Resource.h"
#include "tests/app/document/DocFakes.h"
#include "tests/app/shared/Shots.h"
#include "tests/engines/shared/DeadlineWait.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::DocFixture;
using test::FormStandIn;
using test::PanelStandIn;
using test::ProcessUntil;
using test::RunScript;
using test::ScriptedBiaxial;
using test::ScriptedCrimble;

void WriteText(const fs::path& path, const std::string& text)
{
    // Binary mode writes the "\r\n" of the texts unchanged; text mode on Windows would turn each
    // "\n" into another "\r\n".
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string TemplateText()
{
    return "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n\r\nBEGIN_BLOCK\r\n"
           "\r\nBEGIN_HARDWAREOPTS\r\n\r\n\r\nBEGIN_CONTROLS\r\nZoom\t1.75\r\n";
}

// --- Opening a protocol ---

struct LoadFailure {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    bool temperatureAnswers;  // LoadTolvexSetup then gives 0, else -1
    const char* hardwareFile;  // null: none
    const char* boxText;  // null: no box
    // Left empty, boxText must be the whole box. Otherwise the expected text is boxText, the line
    // with the hardware file's path, then this end.
    const char* boxEnd = "";  // the end of the box after the line naming the refused file
};

class DocOpen : public DocFixture, public ::testing::WithParamInterface<LoadFailure> {
protected:
    void SetUp() override
    {
        // The base is set up first; the probes installed afterwards keep the installation check
        // away from real serial ports.
        DocFixture::SetUp();
        InstallationProbes probes;
        probes.quellometer = [](const std::vector<SerialPortInfo>&, QuellometerReport&) {
            return false;
        };
        probes.board = [](const std::vector<SerialPortInfo>&, BoardReport&) { return false; };
        // Reads the member when the probe is called, not when it is installed, so a test can still
        // choose the answer after SetUp.
        probes.temperatureController = [this](const std::vector<SerialPortInfo>&) {
            return temperatureAnswers;
        };
        // The earlier probes are kept for TearDown. The set installed here holds a pointer to this
        // fixture and must not outlive it.
        m_previousProbes = SetInstallationProbes(probes);
    }
    void TearDown() override
    {
        SetInstallationProbes(m_previousProbes);
        DocFixture::TearDown();
    }

    bool temperatureAnswers = false;
    // Replaces the maker of collection kind 17 while the fixture lives, so that opening a protocol
    // builds a fake without devices.
    ScopedCollectionMaker crimble{17, [] { return std::make_unique<test::FakeCrimble>(); }};

private:
    InstallationProbes m_previousProbes;
};

// The installation's controller answers (a camera-less report): its loader reads the
// protocol first, then the hardware file's.
class DocOpenDamagedTest : public DocOpen {
protected:
    void SetUp() override
    {
        DocOpen::SetUp();
        temperatureAnswers = true;
        // Setting an empty set hands back the one DocOpen installed. One probe in it is changed
        // and the set is installed again, while m_previousProbes still holds the set from before
        // the fixture, so TearDown needs no change.
        InstallationProbes probes = SetInstallationProbes({});
        probes.quellometer = [](const std::vector<SerialPortInfo>&, QuellometerReport& report) {
            report.record.camera1 = -1;
            report.record.camera2 = -1;
            return true;
        };
        SetInstallationProbes(probes);
    }
};

TEST_P(DocOpen, LoadFailureBeepsLogsAndClosesTheDocument)
{
    const LoadFailure& c = GetParam();
    temperatureAnswers = c.temperatureAnswers;
    // With null the file is not created at all, which is the case of a missing hardware file; an
    // empty file would be a different failure.
    if (c.hardwareFile != nullptr) {
        WriteText(hardwareIni, c.hardwareFile);
    }
    const fs::path path = Dir().Path() / "protocol.tst";
    WriteText(path, TemplateText());

    CCrimblerQuibDoc* document = CreateDocument(nullptr, area.get());
    // A QPointer turns null when its widget is deleted, so it can be checked after the document
    // and its views are gone.
    QPointer<PanelStandIn> panel;
    // Starts as true, so the check below passes only if OnOpenDocument really returned false.
    bool opened = true;
    {
        opened = document->OnOpenDocument(path.string());
        // No half-built control panel behind the box: the views open after a load.
        panel = Panel();
        EXPECT_EQ(panel, nullptr);
        EXPECT_EQ(document->GetCollection(), nullptr);
        CloseDocument(document);
    }
    EXPECT_FALSE(opened);
    // Exactly one beep, also where a box follows: the failure is signalled once, whichever cause
    // the case sets up.
    ASSERT_EQ(prompts.Beeps().size(), 1U);
    EXPECT_EQ(prompts.Beeps()[0].frequencyHz, 200);
    EXPECT_EQ(prompts.Beeps()[0].durationMs, 500);
    const auto boxes = prompts.Requests();
    if (c.boxText == nullptr) {
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_EQ(boxes.size(), 1U);
        // For BadHeader the expected box is "Error Loading Collection\n", then "\nCannot load
        // hardware file " with the path, then ": no BEGIN_FILE line\n". The path is known only at
        // run time, so the table cannot hold the whole text.
        if (*c.boxEnd == '\0') {
            EXPECT_EQ(boxes[0].text, c.boxText);
        } else {
            EXPECT_EQ(boxes[0].text, c.boxText + ("\nCannot load hardware file " + hardwareIni +
                                                  c.boxEnd));
        }
        EXPECT_EQ(boxes[0].icon, PromptIcon::Error);
    }
    // No document stays open, and its views went with it.
    EXPECT_TRUE(OpenDocuments().empty());
    // Objects given to deleteLater go only when their DeferredDelete event is delivered. This call
    // delivers those events now, so the checks below see the final state.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel, nullptr);
    EXPECT_TRUE(area->subWindowList().isEmpty());
}

// A test whose protocol has a word for the beam's thickness, on an installation whose
// controller answers: each loader refuses the same file, and the box tells it once, as the
// test file it is, over no control panel.
TEST_F(DocOpenDamagedTest, ADamagedProtocolIsToldOnceAsATestFile)
{
    // The hardware file is a good one, which leaves the protocol as the only file that can be
    // refused.
    WriteText(hardwareIni, TemplateText());
    const fs::path path = Dir().Path() / "Bench041.tst";
    // The fourth value after Beam is a word where a number belongs. The line is the twelfth of the
    // file, and the expected text names that line, its section, its key and the word.
    WriteText(path, TemplateText() + "Beam\tRectangular 10 1 abc 200000\r\n");
    CCrimblerQuibDoc* document = CreateDocument(nullptr, area.get());
    EXPECT_FALSE(document->OnOpenDocument(path.string()));
    EXPECT_EQ(Panel(), nullptr);
    EXPECT_TRUE(area->subWindowList().isEmpty());
    CloseDocument(document);
    ASSERT_EQ(prompts.Requests().size(), 1U);
    const std::string line = "Cannot load test file " + path.string() +
                             ": line 12: unreadable value in BEGIN_CONTROLS after Beam: \"abc\"\n";
    EXPECT_EQ(prompts.Requests()[0].text, "Error Loading Collection\n\n" + line);
    // Builds the recorded request as a real message box and saves its picture for a person to look
    // at; the test itself compares nothing in it.
    test::SaveShot(*BuildMessageBox(prompts.Requests()[0], nullptr), "doc_open_damaged_box");
}

// The first two cases fail before a file is refused, so their texts are complete. The third has a
// hardware file with a wrong first line and needs boxEnd for the reason after the path.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocOpen,
    ::testing::Values(
        LoadFailure{"NoController", false, nullptr,
                    "ERROR\nCannot initialize hardware.\nPlease check connections\nand power.\n"},
        LoadFailure{"NoHardwareFile", true, nullptr,
                    "ERROR\nCannot load or find file: Hardware.ini\n\nHardware.ini must be "
                    "located in the same\nDirectory as this Quibworks executable\n"},
        // The box names the refused file and why.
        LoadFailure{"BadHeader", true, "NOT_A_FILE\r\n",
                    "Error Loading Collection\n", ": no BEGIN_FILE line\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST_F on the parameterized fixture: there is no GetParam here, so the test sets the
// probe's answer itself.
TEST_F(DocOpen, AProtocolOpensTheControlPanelThenTheForm)
{
    temperatureAnswers = true;
    WriteText(hardwareIni, TemplateText());
    const fs::path path = Dir().Path() / "protocol.tst";
    WriteText(path, TemplateText());
    // Made directly and owned by the fixture's `doc`, unlike the documents of CreateDocument
    // above, which CloseDocument takes away.
    CCrimblerQuibDoc& d = *(doc = std::make_unique<CCrimblerQuibDoc>(nullptr, area.get()));
    ASSERT_TRUE(d.OnOpenDocument(path.string()));
    EXPECT_EQ(d.m_mode.load(), CCrimblerQuibDoc::kModeProtocol);
    ASSERT_NE(d.GetCollection(), nullptr);
    const auto views = d.GetViews();
    ASSERT_EQ(views.size(), 2U);
    // The order matters as well as the kinds: the control panel must be the first view and the
    // form the second.
    EXPECT_EQ(views[0]->Kind(), ViewKind::ControlPanel);
    EXPECT_EQ(views[1]->Kind(), ViewKind::Sequence);
    EXPECT_EQ(Panel()->configured, 1);
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(prompts.BeepCount(), 0);
}

// --- The end-of-test question ---

class DocEndOfTest : public DocFixture {
protected:
    CCrimblerQuibDoc& Make(bool unsaved)
    {
        auto collection = std::make_unique<ScriptedCrimble>(std::make_shared<RunScript>());
        if (unsaved) {
            // An unsaved change is made by moving one control away from its loaded value, not by
            // setting `modified`. The flag the test reads afterwards therefore has to come from a
            // comparison.
            collection->controls.beamLengthMm = collection->loadedControls.beamLengthMm + 1.0;
        }
        return MakeDocument(std::move(collection));
    }
};

TEST_F(DocEndOfTest, TextsAndButtonsForStoppedAndCompletedRuns)
{
    const std::string extra =
        "\nThis test protocol contains unsaved changes.\nProtocol and Settings can be saved by "
        "pressing Save Template.\n";
    // A run a fault ended (its log line given) is never headed as a success.
    const std::string fault = "ERROR - Tip Tracking Failure at test time 2.5 s\n";
    const std::string faulted = "Test Stopped by a Fault.\n\n" + fault;
    struct Case {
        bool stopped;
        bool unsaved;
        std::string fault;
        std::string text;
    };
    // A fault decides the heading although `stopped` is true in both fault cases. The
    // unsaved-changes text is appended independently of how the run ended.
    const Case cases[] = {
        {true, false, "", "Test has been Successfully Stopped.\n"},
        {false, false, "", "Test has been Successfully Completed.\n"},
        {true, true, "", "Test has been Successfully Stopped.\n" + extra},
        {false, true, "", "Test has been Successfully Completed.\n" + extra},
        {true, false, fault, faulted},
        {true, true, fault, faulted + extra},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        prompts.Clear();
        CCrimblerQuibDoc& d = Make(c.unsaved);
        // No answer is scripted, so the prompts give the request's default, IDNO. That is the "OK"
        // button, and the call returns 0 for it.
        EXPECT_EQ(d.ShowEndOfTestBox(c.stopped, c.fault), 0);  // the default: "OK"
        const auto boxes = prompts.Requests();
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_EQ(boxes[0].text, c.text);
        // Ties the word to the fault in both directions: it must be absent with a fault and
        // present without one.
        EXPECT_EQ(boxes[0].text.find("Successfully") == std::string::npos, !c.fault.empty());
        EXPECT_EQ(boxes[0].caption, "End of Test");
        EXPECT_EQ(boxes[0].icon,
                  c.fault.empty() ? PromptIcon::Information : PromptIcon::Warning);
        EXPECT_EQ(boxes[0].defaultAnswer, IDNO);
        // The captions belong to IDYES, IDNO and IDCANCEL in this order, as the next two tests
        // show. The third is offered only when there is something to save.
        std::vector<std::string> buttons{"Start a New Test", "OK"};
        if (c.unsaved) {
            buttons.push_back("Save Template");
        }
        EXPECT_EQ(boxes[0].customCaptions, buttons);
        EXPECT_EQ(d.GetCollection()->modified, c.unsaved);
        // The document of this case goes before the next case makes its own.
        doc.reset();
    }
}

TEST_F(DocEndOfTest, SaveTemplateAsksAgainUntilOk)
{
    CCrimblerQuibDoc& d = Make(true);
    // IDCANCEL is "Save Template" here. Two of them and then IDNO give two saves and three boxes:
    // saving does not end the question, only "OK" or a new test does.
    prompts.ScriptAnswer(IDCANCEL);
    prompts.ScriptAnswer(IDCANCEL);
    prompts.ScriptAnswer(IDNO);
    EXPECT_EQ(d.ShowEndOfTestBox(false), 0);
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(prompts.Requests().size(), 3U);
    EXPECT_FALSE(d.FindAnchorView()->RestartPending());
}

TEST_F(DocEndOfTest, StartANewTestAsksTheAnchorViewForOneRestart)
{
    CCrimblerQuibDoc& d = Make(false);
    // IDYES is "Start a New Test". The box returns 1 and leaves the restart pending at the anchor
    // view; nothing is saved and the question is not asked again.
    prompts.ScriptAnswer(IDYES);
    EXPECT_EQ(d.ShowEndOfTestBox(true), 1);
    EXPECT_EQ(prompts.Requests().size(), 1U);
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(d.FindAnchorView()->RestartPending());
}

// --- Live views and the worker ---

std::unique_ptr<GraphSettings> Chart(int id, int seriesCount)
{
    auto chart = std::make_unique<GraphSettings>();
    chart->id = id;
    chart->xAuto = true;
    chart->yAuto = true;
    for (int i = 0; i < seriesCount; ++i) {
        GraphSeries s;
        s.name = "s" + std::to_string(i);
        s.width = 2;
        s.blue = 200;
        chart->series.push_back(s);
    }
    return chart;
}

// Adds a window to the collection and returns a reference to it. The reference stays good after
// the move, since only the pointer changes hands, and lasts as long as the collection keeps the
// window.
VideoWindow& AddVideoWindow(Collection& collection, int id, int cameraId)
{
    auto window = std::make_unique<VideoWindow>();
    window->id = id;
    window->displayType = 2;
    window->cameraId = static_cast<uint32_t>(cameraId);
    VideoWindow& ref = *window;
    collection.displays.emplace(id, std::move(window));
    return ref;
}

class DocLive : public DocFixture {
protected:
    std::shared_ptr<RunScript> script = std::make_shared<RunScript>();
};

TEST_F(DocLive, ChartViewsAreNumberedInKeyOrderAndPlacedByNumber)
{
    auto collection = std::make_unique<ScriptedBiaxial>(script);
    // The keys are inserted out of order on purpose. Numbering by key gives 3, 7, 9, 12 the view
    // numbers 1, 2, 3, 4, whatever the order of insertion.
    for (int key : {7, 3, 9, 12}) {
        collection->charts.emplace(key, Chart(key, 2));
    }
    test::AddFakeCamera(*collection, 1);
    test::AddFakeCamera(*collection, 2);
    VideoWindow& first = AddVideoWindow(*collection, 10, 1);
    VideoWindow& second = AddVideoWindow(*collection, 11, 2);
    script->prepare = [] { return -1; };  // the worker ends before the run
    CCrimblerQuibDoc& d = MakeDocument(std::move(collection));
    Collection& c = *d.GetCollection();

    // Chart 1 is shortened for the second camera after the views were placed.
    UiRect expected[] = {theApp().chart1Rect, theApp().chart2Rect, theApp().chart3Rect,
                         theApp().chart1Rect};
    // The rectangles were copied before the start, and only the first copy is shortened here. The
    // fourth chart shares chart 1's place but keeps the full height, as it is not moved when the
    // second camera shortens chart 1.
    expected[0].bottom = theApp().camera2Rect.top - 41;
    d.StartLiveTest(LogBase());
    EXPECT_EQ(d.m_mode.load(), CCrimblerQuibDoc::kModeLive);
    int number = 1;
    for (int key : {3, 7, 9, 12}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(c.charts.at(key)->viewNumber, number);
        CChartView* view = d.FindChartView(number);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->m_series.size(), 2U);
        const UiRect& r = expected[number - 1];
        EXPECT_EQ(view->Frame()->geometry(), QRect(r.left, r.top, r.Width(), r.Height()));
        ++number;
    }
    // Four views were numbered 1 to 4, so the next chart would be number 5.
    EXPECT_EQ(d.m_nextChartNumber, 5);
    EXPECT_TRUE(first.fixedAspectRatio);
    EXPECT_TRUE(second.fixedAspectRatio);
    // Chart 1 ends 41 px above the second camera's window, and its view moved there.
    EXPECT_EQ(theApp().chart1Rect.bottom, theApp().camera2Rect.top - 41);
    // QRect::bottom() is top + height - 1, one less than the exclusive bottom of a UiRect, hence
    // the + 1.
    EXPECT_EQ(d.FindChartView(1)->Frame()->geometry().bottom() + 1, theApp().camera2Rect.top - 41);

    // The picture: charts 1-3 in the right column (chart 1 shortened), chart 4 over chart 1.
    area->show();
    const int key = d.Key();
    // Fifty points in a sawtooth: y runs from 0 to 0.9 and starts again, so i = 13 gives 0.3. Each
    // point is followed by a draw request, as a running test would send them.
    for (int i = 0; i < 50; ++i) {
        CCrimblerQuibDoc::AddChartPointCallback(2, 0, i, (i % 10) * 0.1, key);
        CCrimblerQuibDoc::DrawChartCallback(2, 0, key);
    }
    ASSERT_TRUE(ProcessUntil([&] { return d.FindChartView(2)->m_series[0]->PointCount() == 50; }));
    const QImage shot = test::Shot(*area, "doc_live_charts");
    // Compares a pixel 3 px inside chart 2's corner with one of the bare area, which tells that
    // the view was really painted in its place.
    const QRgb inChart2 = shot.pixel(theApp().chart2Rect.left + 3, theApp().chart2Rect.top + 3);
    EXPECT_NE(inChart2, shot.pixel(300, 950));  // a chart view, not the empty area

    // Waits until the worker has passed its earlier steps, so the close is checked against a test
    // that had its cameras.
    ASSERT_TRUE(ProcessUntil([&] { return script->Called("Prepare"); }));
    d.Close();
    // The default -1 is no legal value for these settings, so a match proves that they were
    // written.
    EXPECT_EQ(AppProfile().GetInt("Settings", "LastHasAuxCamera", -1), 1);
    EXPECT_EQ(AppProfile().GetInt("Settings", "LastCameraWidth", -1), VirtualCamera::kFrameWidth);
    EXPECT_EQ(AppProfile().GetInt("Settings", "LastCamera2Height", -1),
              VirtualCamera::kFrameHeight);
    EXPECT_FALSE(script->Called("Start"));
}

// A camera of the fake kind with a chosen frame shape.
class ShapedCamera : public test::FakeCamera {
public:
    // Changes only the reported ratio; width and height still come from the fake camera, so the
    // two can disagree.
    explicit ShapedCamera(double aspect) : m_aspect(aspect) {}
    double GetAspectRatio() override { return m_aspect; }

private:
    double m_aspect;
};

class DocVideoPlacement : public DocLive, public ::testing::WithParamInterface<double> {};

// The live video window is made by the worker, after StartLiveTest asked for its place: once it
// shows, its frame (the platform's, whatever its size) covers camera 1's rectangle, fitted to
// the camera's shape inside that frame. The layout has the connected camera's shape by then.
TEST_P(DocVideoPlacement, TheVideoWindowTakesCameraOnesRectangleOnceItShows)
{
    auto collection = std::make_unique<ScriptedBiaxial>(script);
    auto camera = std::make_unique<ShapedCamera>(GetParam());
    camera->id = 1;
    // Taken before the move: the map receives ownership, while the camera itself stays where it is
    // and the reference remains good.
    ShapedCamera& cameraRef = *camera;
    collection->cameras.emplace(1, std::move(camera));
    VideoWindow& window = AddVideoWindow(*collection, 10, 1);
    // A position and size that must not survive. The checks at the end expect camera 1's corner
    // and the fitted size instead.
    window.x = 200;  // where the installation file puts it
    window.y = 200;
    window.width = 446;
    window.height = 446;
    window.AttachCamera(&cameraRef);
    Collection* opened = collection.get();
    // Opens the displays in the worker's Initialize step, so the window does not exist yet when
    // StartLiveTest returns.
    script->initialize = [opened] { return opened->OpenDisplays(nullptr); };
    script->prepare = [] { return -1; };
    CCrimblerQuibDoc& d = MakeDocument(std::move(collection));

    const CCrimblerQuibApp& app = theApp();
    // Worked out anew on each poll, because the frame's thickness is known only after the platform
    // has decorated the window. The widget must exist, so callers test GetWidget first.
    auto expected = [&] {
        const QWidget* widget = window.GetWidget();
        const QRect outer = widget->frameGeometry();
        const QRect inner = widget->geometry();
        // The allowance is what the frame adds around the picture: an outer 808 x 631 around an
        // inner 800 x 600 gives 8 and 31.
        const FrameAllowance frame{outer.width() - inner.width(),
                                   outer.height() - inner.height()};
        const UiRect& r = app.camera1Rect;
        // Copies, because ApplyAspectRule changes width and height in place and the app's
        // rectangle must stay as it is.
        int32_t w = r.Width();
        int32_t h = r.Height();
        ApplyAspectRule(w, h, GetParam(), frame);
        return QRect(r.left, r.top, w, h);
    };
    d.StartLiveTest(LogBase());
    EXPECT_TRUE(ProcessUntil([&] {
        const QWidget* widget = window.GetWidget();
        // Tests for null first, then waits until the outer size differs from the inner one.
        // Without that, a window still undecorated could match a rectangle worked out with no
        // frame at all.
        return widget != nullptr && widget->isVisible() &&
               widget->frameGeometry().size() != widget->size() &&
               widget->frameGeometry() == expected();
    }));
    EXPECT_EQ(window.x, app.camera1Rect.left);
    EXPECT_EQ(window.y, app.camera1Rect.top);
    EXPECT_EQ(window.width, expected().width());
    EXPECT_EQ(window.height, expected().height());
    // The layout's camera shape becomes the connected camera's once the worker has it.
    EXPECT_TRUE(ProcessUntil([&] {
        return app.cameraWidth == static_cast<int>(cameraRef.GetWidth()) &&
               app.cameraHeight == static_cast<int>(cameraRef.GetHeight());
    })) << app.cameraWidth << " x " << app.cameraHeight;
    ASSERT_TRUE(ProcessUntil([&] { return script->Called("Prepare"); }));
    // Closing the test takes its window off the screen before the close returns, whatever
    // loop runs next (its deletion may come later).
    const QPointer<QWidget> shown = window.GetWidget();
    // The pointer must be real before the close; a null one would satisfy the last check without
    // proving anything.
    ASSERT_FALSE(shown.isNull());
    d.Close();
    // Either state will do: the widget is already deleted, which clears the QPointer, or it is
    // hidden and waits for its deletion.
    EXPECT_TRUE(shown.isNull() || shown->isHidden());
}

// One shape wider than high and one square, so the fit is tried with two different ratios in the
// same rectangle.
INSTANTIATE_TEST_SUITE_P(Shapes, DocVideoPlacement, ::testing::Values(4.0 / 3.0, 1.0));

// A live test's video window cannot be lost while the test is open: nothing shows it again.
// It has no close box, and a close (the window manager's, its keys) is refused; the test's own
// close takes it away.
TEST_F(DocLive, TheLiveVideoWindowCannotBeClosedWhileItsTestIsOpen)
{
    auto collection = std::make_unique<ScriptedBiaxial>(script);
    auto camera = std::make_unique<test::FakeCamera>();
    camera->id = 1;
    test::FakeCamera& cameraRef = *camera;
    collection->cameras.emplace(1, std::move(camera));
    VideoWindow& window = AddVideoWindow(*collection, 10, 1);
    window.AttachCamera(&cameraRef);
    Collection* opened = collection.get();
    script->initialize = [opened] { return opened->OpenDisplays(nullptr); };
    script->prepare = [] { return -1; };
    CCrimblerQuibDoc& d = MakeDocument(std::move(collection));
    d.StartLiveTest(LogBase());
    // The worker makes the window, so it can be null at first. Events must run until it is both
    // made and visible before its flags are read.
    ASSERT_TRUE(ProcessUntil([&] {
        return window.GetWidget() != nullptr && window.GetWidget()->isVisible();
    }));
    QWidget* widget = window.GetWidget();
    EXPECT_FALSE(widget->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    // QWidget::close returns false when the close event was ignored, which is how a refusal shows
    // to the caller.
    EXPECT_FALSE(widget->close());
    // An event starts out accepted, so finding it not accepted afterwards proves that the window's
    // handler refused it.
    QCloseEvent fromTheWindowManager;
    QApplication::sendEvent(widget, &fromTheWindowManager);
    EXPECT_FALSE(fromTheWindowManager.isAccepted());
    EXPECT_TRUE(widget->isVisible());
    // Window managers that draw a close box anyway get the reason in a box.
    const QList<QMessageBox*> boxes = widget->findChildren<QMessageBox*>();
    // Two closes were refused above, yet there is one box: a second refusal must not pile another
    // on top. The box is found as a child of the video window.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.front()->text().startsWith(
        QStringLiteral("The live video stays open while its test is open")))
        << boxes.front()->text().toStdString();

    const QPointer<QWidget> shown = widget;
    d.Close();
    EXPECT_TRUE(shown.isNull() || shown->isHidden());
}

// The enable flags as the update handlers report them, at each moment of a run.
struct Flags {
    // Read through OnUpdateCommand in `note`: Execute, Stop and Save As Template stand for the
    // three groups of commands. Only one of the first two can be true at any moment the test
    // lists.
    bool execute;
    bool stop;
    bool afterRun;
    bool operator==(const Flags&) const = default;
};
// Lets a failed comparison print the flags as three digits: {true, false, true} appears as 101.
std::ostream& operator<<(std::ostream& out, const Flags& f)
{
    return out << f.execute << f.stop << f.afterRun;
}

TEST_F(DocLive, EnableFlagsFollowTheRun)
{
    std::mutex mutex;
    std::vector<std::pair<std::string, Flags>> seen;
    // Filled in before StartLiveTest, so the worker's first `note` already finds the document. The
    // lambdas hold the variable by reference and see the later value.
    CCrimblerQuibDoc* d = nullptr;
    auto note = [&](const std::string& moment) {
        const Flags f{*d->OnUpdateCommand(res::ID_EXECUTE), *d->OnUpdateCommand(res::ID_STOP),
                      *d->OnUpdateCommand(res::ID_SAVE_AS_TEMPLATE)};
        // The commands that follow each flag report the same.
        EXPECT_EQ(*d->OnUpdateCommand(res::ID_SNAP_IMAGE), f.execute);
        EXPECT_EQ(*d->OnUpdateCommand(res::ID_ANALYZE), f.afterRun);
        // Skip ends a phase of the compression engine; a biaxial test has none to skip.
        EXPECT_FALSE(*d->OnUpdateCommand(res::ID_SKIP_PHASE));
        // `note` runs on the worker for five of the moments and on the GUI thread for the last, so
        // the list is guarded.
        std::lock_guard lock(mutex);
        seen.emplace_back(moment, f);
    };
    auto collection = std::make_unique<ScriptedBiaxial>(script);
    collection->dataPath = (Dir().Path() / "run.tst").string();
    collection->charts.emplace(1, Chart(1, 1));
    Collection* c = collection.get();
    script->initialize = [&] {
        note("worker begins");
        return 1;
    };
    script->prepare = [&] {
        note("connected");
        // The operator executes; the form refuses once, then accepts.
        Form()->checkResult = -1;
        // Called on the worker and answered on the GUI thread, which is inside ProcessUntil by
        // then. The form's -1 comes back as the callback's result, and the flags must stay as they
        // were before the attempt.
        EXPECT_EQ(c->testStart(c->testStartContext), -1);
        note("refused");
        Form()->checkResult = 1;
        EXPECT_EQ(c->testStart(c->testStartContext), 1);
        note("accepted");
        return 1;
    };
    script->run = [&](const bool*) {
        note("running");
        return 1;
    };
    d = &MakeDocument(std::move(collection));
    CChartView* chart = nullptr;
    d->StartLiveTest(LogBase());
    chart = d->FindChartView(1);
    ASSERT_NE(chart, nullptr);
    // The accepted start needs this thread, which has run no events since StartLiveTest returned.
    // The point is therefore in the series before the clearing that the check for 0 points looks
    // for.
    chart->m_series[0]->AddPoint(1.0, 2.0);
    ASSERT_TRUE(ProcessUntil([&] { return prompts.Requests().size() == 1; }));
    note("end of test");
    // The form is told twice, true at the accepted start and false after the run. The refused
    // attempt adds no call of its own.
    ASSERT_TRUE(ProcessUntil([&] { return Form()->runningCalls.size() == 2; }));
    EXPECT_EQ(chart->m_series[0]->PointCount(), 0);  // emptied when the protocol was accepted
    EXPECT_EQ(Form()->checks, 2);
    EXPECT_EQ(Form()->runningCalls, (std::vector<bool>{true, false}));
    d->Close();

    // Execute is open only between the connection and the accepted start, Stop only from there to
    // the end of the run. The after-run commands close exactly while Stop is open.
    const std::vector<std::pair<std::string, Flags>> want = {
        {"worker begins", {false, false, true}}, {"connected", {true, false, true}},
        {"refused", {true, false, true}},        {"accepted", {false, true, false}},
        {"running", {false, true, false}},       {"end of test", {false, false, true}},
    };
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(fs::exists(Dir().Path() / "run.tst"));  // rewritten at the accepted start
    EXPECT_EQ(prompts.Requests()[0].text, "Test has been Successfully Completed.\n");
}

TEST_F(DocLive, StoppedRunAndStopCommand)
{
    script->run = [this](const bool*) {
        // Stop is offered while the run goes; the command reaches the engine's abort.
        EXPECT_TRUE(script->WaitFor("Abort"));
        return -1;
    };
    auto collection = std::make_unique<ScriptedBiaxial>(script);
    Collection* c = collection.get();
    script->prepare = [c] { return c->testStart(c->testStartContext); };
    CCrimblerQuibDoc& d = MakeDocument(std::move(collection));
    d.StartLiveTest(LogBase());
    ASSERT_TRUE(ProcessUntil([&] { return script->Called("Run"); }));
    // True means that the document took the command itself.
    EXPECT_TRUE(d.OnCommand(res::ID_STOP));
    ASSERT_TRUE(ProcessUntil([&] { return !prompts.Requests().empty(); }));
    EXPECT_EQ(prompts.Requests()[0].text, "Test has been Successfully Stopped.\n");
    d.Close();
}

// The biaxial engine's own Abort behind the Stop command, and its Run returning 1 after it as
// the real run does: the document still shows the stopped-test box.
class StopWaitingBiaxial : public CollectTessivaneBiaxial {
public:
    int Initialize() override { return 1; }
    // The start callback's answer is turned into the step's result: 0 or more goes on to the run,
    // a negative one ends the worker before it.
    int Prepare() override { return testStart(testStartContext) >= 0 ? 1 : -1; }
    int Run(bool*) override
    {
        // Set just before the wait, so the test sends Stop only to an engine that has entered its
        // run.
        running = true;
        endOfSampling.Wait();  // the Abort signals it
        return 1;
    }
    std::atomic<bool> running{false};
};

TEST_F(DocLive, BiaxialStopGivesTheStoppedBoxThoughRunReturnsOne)
{
    auto collection = std::make_unique<StopWaitingBiaxial>();
    StopWaitingBiaxial* engine = collection.get();
    CCrimblerQuibDoc& d = MakeDocument(std::move(collection));
    d.StartLiveTest(LogBase());
    ASSERT_TRUE(ProcessUntil([&] { return engine->running.load(); }));
    EXPECT_TRUE(d.OnCommand(res::ID_STOP));
    ASSERT_TRUE(ProcessUntil([&] { return !prompts.Requests().empty(); }));
    // Run's 1 alone would read as a completed test, so the document has to remember that Stop was
    // given.
    EXPECT_EQ(prompts.Requests()[0].text, "Test has been Successfully Stopped.\n");
    d.Close();
}

TEST_F(DocLive, CompressionStepsReadTheMarkersAndTheInitialSize)
{
    AppProfile().WriteInt("OverlaySettings", "pt1X", 321);
    auto collection = std::make_unique<ScriptedCrimble>(script);
    ScriptedCrimble* engine = collection.get();
    int markerAtInitialize = 0;
    script->initialize = [&] {
        // Read on the worker in its first step: the stored marker has to be in the engine by then,
        // so loading it later would leave another value here.
        markerAtInitialize = engine->overlays.marker1X;
        return 1;
    };
    script->prepare = [] { return 1; };
    MakeDocument(std::move(collection));
    // The text carries its unit. The engine must end up with 12.5, so only the number in front is
    // taken.
    Panel()->initialSize = "12.5 um";
    doc->StartLiveTest(LogBase());
    ASSERT_TRUE(ProcessUntil([&] { return script->Called("Run"); }));
    ASSERT_TRUE(ProcessUntil([&] { return !prompts.Requests().empty(); }));
    EXPECT_EQ(markerAtInitialize, 321);
    EXPECT_DOUBLE_EQ(engine->sampleSizeUm, 12.5);
    // The size is taken from the panel once for the whole test, not again at each step.
    EXPECT_EQ(Panel()->sizeReads, 1);
    doc->Close();
}

// Execute and the calibrations are enabled only once the engine is initialized: a request
// before has no motion device to go to and would be dropped (the menu showed them enabled from
// the start until the worker's first step).
TEST_F(DocLive, ExecuteIsEnabledOnlyOnceTheEngineIsInitialized)
{
    auto collection = std::make_unique<ScriptedCrimble>(script);
    // Holds the worker inside Initialize, so the GUI thread can look at the commands while the
    // engine is not ready yet.
    test::Latch initialized;
    // Both flags start at the value that would fail, so the checks pass only if the two steps
    // really ran and read the state.
    std::atomic<bool> enabledInInitialize{true};
    std::atomic<bool> enabledInPrepare{false};
    std::atomic<bool> prepared{false};  // the script records a step before it runs it
    script->initialize = [&] {
        enabledInInitialize = doc->m_executeEnabled.load();
        initialized.Wait(20000);
        return 1;
    };
    script->prepare = [&] {
        enabledInPrepare = doc->m_executeEnabled.load();
        prepared = true;
        return -1;
    };
    MakeDocument(std::move(collection));
    doc->StartLiveTest(LogBase());
    // Compared with optional(false), not just tested: an empty optional would mean that the
    // document has no answer for the command, which is different from disabled.
    for (int id : {res::ID_EXECUTE, res::ID_PIEZO_CALIBRATION, res::ID_SNAP_IMAGE}) {
        EXPECT_EQ(doc->OnUpdateCommand(id), std::optional<bool>(false)) << id;
    }
    ASSERT_TRUE(script->WaitFor("Initialize"));
    EXPECT_FALSE(doc->m_executeEnabled.load());
    initialized.Open();
    // Waits for the lambda's own flag. Waiting for the recorded step could end before
    // enabledInPrepare is written.
    ASSERT_TRUE(ProcessUntil([&] { return prepared.load(); }));
    EXPECT_FALSE(enabledInInitialize.load());
    EXPECT_TRUE(enabledInPrepare.load());
    doc->Close();
}

TEST_F(DocLive, TheBiaxialEngineSkipsEveryCompressionStep)
{
    AppProfile().WriteInt("OverlaySettings", "pt1X", 321);
    auto collection = std::make_unique<ScriptedBiaxial>(script);
    // A size of its own, different from the panel's 12.5, so that an overwrite would show in the
    // check below.
    collection->sampleSizeUm = 7.0;
    Collection* c = collection.get();
    MakeDocument(std::move(collection));
    Panel()->initialSize = "12.5";
    doc->StartLiveTest(LogBase());
    ASSERT_TRUE(ProcessUntil([&] { return !prompts.Requests().empty(); }));
    EXPECT_EQ(Panel()->sizeReads, 0);
    EXPECT_DOUBLE_EQ(c->sampleSizeUm, 7.0);
    ASSERT_EQ(prompts.Requests().size(), 1U);  // only the end-of-test box
    // The collection here is a biaxial one, for which the document reports no motion subtype,
    // rather than a default number.
    EXPECT_EQ(doc->GetMotionSubtype(), std::nullopt);
    doc->Close();
}

// One set of missing settings files and what it must lead to. In the mask, 2 opens the startup
// dialog, 4 asks for the optics calibration and 8 for the piezo calibration; 8 gives a box only
// with subtype 2.
struct MaskCase {
    const char* name;
    int mask;
    int subtype;
    // What the startup dialog returns if it is opened; the cases without bit 2 do not use it.
    int startupAnswer;
    std::vector<std::string> texts;  // the boxes before the end-of-test box
    bool prepares;
};

class DocMasks : public DocFixture, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(DocMasks, MissingSettingsFilesShowTheirTexts)
{
    const MaskCase& m = GetParam();
    auto script = std::make_shared<RunScript>();
    // Ends the worker before the run, so no end-of-test box mixes with the texts under test.
    script->prepare = [] { return -1; };
    auto collection = std::make_unique<ScriptedCrimble>(script);
    collection->SetMissingSettingsMask(m.mask);
    collection->motionSubtype = m.subtype;
    startupAnswer = m.startupAnswer;
    MakeDocument(std::move(collection));
    doc->StartLiveTest(LogBase());
    // When Prepare is not expected there is no step to wait for, so the number of boxes shows that
    // the worker has come to its end.
    ASSERT_TRUE(ProcessUntil([&] {
        return m.prepares ? script->Called("Prepare") : prompts.Requests().size() == m.texts.size();
    }));
    // Closed before the boxes are compared, so a box still on its way from the worker is counted
    // too.
    doc->Close();
    std::vector<std::string> texts;
    for (const PromptRequest& r : prompts.Requests()) {
        texts.push_back(r.text);
    }
    EXPECT_EQ(texts, m.texts);
    // Bit 2 alone decides the dialog: mask 6 has it and opens one, mask 12 does not and opens
    // none.
    EXPECT_EQ(startupDialogs, (m.mask & 2) != 0 ? 1 : 0);
    EXPECT_EQ(script->Called("Prepare"), m.prepares);
}

const char* const kRelaunch = "Please Close and Relaunch Quellometer Software...";
const char* const kOptics =
    "Optics Zoom Calibration is invalid\n\nPlease Perform an Optics Zoom Calibration\nfrom the "
    "Tools->Calibrations menu";
const char* const kPiezo =
    "Peizo Calibration is invalid\n\nPlease Perform a Piezo Calibration\nfrom the "
    "Tools->Calibrations menu";

// In the first case the mask is 6, but an accepted dialog leaves only the relaunch box: the optics
// text is not shown and Prepare is not reached. Cancelling the dialog lets the worker go on
// without a box.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocMasks,
    ::testing::Values(MaskCase{"HardwareInfoApplied", 2 | 4, 2, IDOK, {kRelaunch}, false},
                      MaskCase{"HardwareInfoCancelled", 2, 2, IDCANCEL, {}, true},
                      MaskCase{"Optics", 4, 1, IDCANCEL, {kOptics}, true},
                      MaskCase{"PiezoSubtype2", 8, 2, IDCANCEL, {kPiezo}, true},
                      MaskCase{"PiezoSubtype1", 8, 1, IDCANCEL, {}, true},
                      MaskCase{"OpticsAndPiezo", 4 | 8, 2, IDCANCEL, {kOptics, kPiezo}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Prints each box, so that the parent sees what the child showed before it ended.
class PrintingPrompts : public RecordingPrompts {
public:
    PromptAnswer ShowMessage(const PromptRequest& request) override
    {
        // Written to stderr because a death test matches its pattern against what the child
        // process prints there.
        std::fprintf(stderr, "box: %s\n", request.text.c_str());
        return RecordingPrompts::ShowMessage(request);
    }
};

TEST_F(DocLive, FailedConnectionEndsTheProgramWithCode5)
{
    // This style starts the test program afresh for the child instead of continuing from a fork,
    // which matters because the code under test runs a worker thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passes only if the child exits with 5 and its stderr matches the pattern, where each dot
    // stands for any character. The endless condition just keeps events running; if the document
    // does not end the program in time, the child leaves with 1 and the test fails.
    EXPECT_EXIT(
        {
            PrintingPrompts printing;
            ScopedPrompts scoped(printing);
            script->initialize = [] { return -1; };
            MakeDocument(std::make_unique<ScriptedBiaxial>(script));
            doc->StartLiveTest(LogBase());
            ProcessUntil([] { return false; }, 20000);
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(5), "box: Check Device Connections\nExiting...");
}

// --- The callbacks ---

class DocCallbacks : public DocFixture {
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        auto collection = std::make_unique<ScriptedBiaxial>(std::make_shared<RunScript>());
        // Two series, so the indexes 0 and 1 exist, and 2 is the first one past the end.
        collection->charts.emplace(1, Chart(1, 2));
        MakeDocument(std::move(collection));
        // Opened by hand, as no live test is started for these tests. The callbacks look the view
        // up by its number, 1.
        doc->OpenViewFrame(CCrimblerQuibDoc::kChartTemplate, doc->GetCollection()->charts.at(1).get(), 0);
        key = doc->Key();
    }
    intptr_t key = 0;
};

TEST_F(DocCallbacks, UpdatesReachTheirViewsOnTheGuiThread)
{
    CChartView* chart = doc->FindChartView(1);
    ASSERT_NE(chart, nullptr);
    std::thread worker([this] {
        CCrimblerQuibDoc::MessageLogCallback("line\n", key);
        CCrimblerQuibDoc::StatusCallback("42", 44, key);
        // This code sends the text to the form; the 44 above goes to the control panel. The two
        // lists are checked separately below.
        CCrimblerQuibDoc::StatusCallback("set 2", CCrimblerQuibDoc::kProgressStatusCode, key);
        CCrimblerQuibDoc::AddChartPointCallback(1, 1, 3.0, 4.0, key);
        CCrimblerQuibDoc::AddChartPointCallback(1, 1, 4.0, 5.0, key);
        CCrimblerQuibDoc::AddChartPointCallback(1, 2, 5.0, 6.0, key);  // index = count
        // A negative index must be dropped as well; used as an unsigned subscript it would reach
        // far outside the series.
        CCrimblerQuibDoc::AddChartPointCallback(1, -1, 5.0, 6.0, key);
        CCrimblerQuibDoc::AddChartPointCallback(2, 0, 5.0, 6.0, key);  // no chart 2
        CCrimblerQuibDoc::DrawChartCallback(1, 1, key);
        // Only 0 and 1 exist, so this clears nothing, and the two points of series 1 must still be
        // there at the end.
        CCrimblerQuibDoc::ClearChartCallback(1, 2, key);
    });
    worker.join();
    EXPECT_TRUE(Panel()->lines.empty());  // nothing applied off the GUI thread
    // The last drawn index counts from 0, so 1 is the second of the two points. The draw was
    // queued after them, so reaching it shows that both were applied.
    ASSERT_TRUE(ProcessUntil([&] { return chart->m_series[1]->m_lastDrawn == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(Panel()->lines, std::vector<std::string>{"line\n"});
    EXPECT_EQ(Panel()->statuses, (std::vector<std::pair<int, std::string>>{{44, "42"}}));
    EXPECT_EQ(Form()->progress, std::vector<std::string>{"set 2"});
    EXPECT_EQ(chart->m_series[0]->PointCount(), 0);
    EXPECT_EQ(chart->m_series[1]->PointCount(), 2);  // drawn up to the newest point
}

TEST_F(DocCallbacks, ABusyMutexDropsTheUpdate)
{
    struct Case {
        UiMutex* mutex;
        std::function<void()> call;
    };
    CChartView* chart = doc->FindChartView(1);
    // Two points to begin with, so one count at the end covers both chart cases: a point let
    // through would make it 3, a clear let through 0.
    chart->m_series[0]->AddPoint(1.0, 1.0);
    chart->m_series[0]->AddPoint(2.0, 2.0);
    CCrimblerQuibApp& app = theApp();
    const Case cases[] = {
        {&app.logMutex, [this] { CCrimblerQuibDoc::MessageLogCallback("x", key); }},
        {&app.statusMutex, [this] { CCrimblerQuibDoc::StatusCallback("x", 44, key); }},
        {&app.chartPointMutex, [this] { CCrimblerQuibDoc::AddChartPointCallback(1, 0, 3, 3, key); }},
        {&app.chartClearMutex, [this] { CCrimblerQuibDoc::ClearChartCallback(1, 0, key); }},
    };
    for (const Case& c : cases) {
        c.mutex->lock();
        // Joined at once while the mutex is still held. A callback that waited for the mutex
        // instead of giving up would hang here.
        std::thread([&c] { c.call(); }).join();  // another thread finds it busy
        // A recursive lock would let its holder through, so this call checks that the callback
        // gives up on its own thread too.
        c.call();                                // and so does the holder
        c.mutex->unlock();
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(Panel()->lines.empty());
    EXPECT_TRUE(Panel()->statuses.empty());
    EXPECT_EQ(chart->m_series[0]->PointCount(), 2);
}

TEST_F(DocCallbacks, ProgressWithoutAFormIsDropped)
{
    delete Form()->parentWidget();  // the form's frame closes
    CCrimblerQuibDoc::StatusCallback("set 1", CCrimblerQuibDoc::kProgressStatusCode, key);
    CCrimblerQuibDoc::StatusCallback("20.0", 44, key);
    // The progress text was sent first, so by the time the status shows, the update without a form
    // has already been handled.
    ASSERT_TRUE(ProcessUntil([&] { return !Panel()->statuses.empty(); }));
    EXPECT_EQ(Panel()->statuses, (std::vector<std::pair<int, std::string>>{{44, "20.0"}}));
    EXPECT_EQ(doc->FindInputView(), nullptr);
}

TEST_F(DocCallbacks, UpdatesForAViewGoneBeforeTheyApplyAreDropped)
{
    // Both updates are queued while their views exist and the views are deleted before any event
    // runs, so each update has to look for its view again when it is applied.
    CCrimblerQuibDoc::AddChartPointCallback(1, 0, 1.0, 1.0, key);
    CCrimblerQuibDoc::MessageLogCallback("late\n", key);
    delete doc->FindChartView(1)->Frame();
    delete Panel()->parentWidget();
    QCoreApplication::processEvents();
    EXPECT_EQ(doc->FindChartView(1), nullptr);
    EXPECT_EQ(doc->FindMessageView(), nullptr);
}

TEST_F(DocCallbacks, AfterTheCloseNothingIsPosted)
{
    doc->Close();
    CCrimblerQuibDoc::MessageLogCallback("late\n", key);
    CCrimblerQuibDoc::AddChartPointCallback(1, 0, 1.0, 1.0, key);
    // The answer is the same -1 as a refused start, given at once: with the document closed there
    // is nothing to wait for.
    EXPECT_EQ(CCrimblerQuibDoc::TestStartCallback(key), -1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(doc->IsClosed());
    // The document object outlives its close, but its views do not, so a late update would find
    // none.
    EXPECT_TRUE(doc->GetViews().empty());
}

}  // namespace
}  // namespace qm
