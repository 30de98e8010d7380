// A live compression test on the simulated bench, in this process and headless: Collect New,
// the tracking point by a right click on the live video, Execute, the end-of-test box, the
// close; then what the test folder holds.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/document/DocCommands.h"
#include "app/document/FileCommands.h"
#include "app/shell/MainWindow.h"
#include "app/dialogs/NewTestDlg.h"
#include "app/dialogs/SnapImagesDialog.h"
#include "app/Startup.h"
#include "devices/gen2/Gen2Protocol.h"
#include "devices/Serial.h"
#include "display/DisplayGeometry.h"
#include "display/VideoWindow.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "engines/BothEngines.h"
#include "imaging/Camera.h"
#include "imaging/DMKCamera.h"
#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "platform/media/SimulatedGrabber.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "protocol/CollectionFactory.h"
#include "protocol/DataFile.h"
#include "resources/Resource.h"
#include "simbench/SimulatedBench.h"
#include "tests/display/WaitFor.h"
#include "tests/platform/TempDir.h"
#include "tests/sim/BeamContactModel.h"
#include "tests/simbench/BenchProgramFixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

using benchtest::Fields;
using benchtest::Lines;

// The protocol of a template or test file as the template writer gives it back.
std::string ProtocolOf(const fs::path& path)
{
    std::unique_ptr<Collection> collection = MakeCollection(17);
    DataFile file;
    if (!collection || file.OpenInput(path.string()) != 1) {
        return "cannot open " + path.string();
    }
    std::string token;
    int type = 0;
    double version = 0.0;
    const bool read = file.ReadHeader(token, type, version)
                          ? file.ReadTestFileBlocks(token, *collection)
                          : (file.Close(), file.OpenInput(path.string()) == 1 &&
                                               file.ReadTemplateBlocks(token, *collection));
    file.Close();
    if (!read) {
        return "cannot read " + path.string();
    }
    std::ostringstream out;
    file.WriteTemplateFile(out, *collection);
    // The hardware options are the installation's (a run writes the camera's into the test
    // file), not the protocol's.
    std::string text = out.str();
    const std::size_t from = text.find("BEGIN_HARDWAREOPTS\n");
    const std::size_t to = text.find("BEGIN_CONTROLS", from);
    if (from != std::string::npos && to != std::string::npos) {
        text.erase(from, to - from);
    }
    return text;
}

struct BenchRow {
    std::string phase;  // "1-Compress" ...
    int64_t timeMs = 0;
    double forceUn = 0.0;
    double tipUm = 0.0;
    double baseUm = 0.0;
    double sizeUm = 0.0;
};

// The data table against the specimen: the stage pushes the base up in Compress and back in
// Recover; the tip is the one the camera drew; the force is the beam's on the base the engine
// holds (the line before, with a contact sensor) less the tip; the size is the sample's less
// the tip.
void CheckSpecimen(const std::vector<BenchRow>& rows, const sim::SpecimenModel& specimen,
                   double sampleSizeUm, double pixelsPerUm)
{
    ASSERT_GE(rows.size(), 3u);
    auto span = [&](const char* phase, double& first, double& last) {
        bool seen = false;
        for (const BenchRow& row : rows) {
            if (row.phase == phase) {
                last = row.baseUm;
                if (!seen) {
                    first = row.baseUm;
                    seen = true;
                }
            }
        }
        return seen;
    };
    double compressFrom = 0.0;
    double compressTo = 0.0;
    double recoverFrom = 0.0;
    double recoverTo = 0.0;
    ASSERT_TRUE(span("1-Compress", compressFrom, compressTo));
    ASSERT_TRUE(span("1-Recover", recoverFrom, recoverTo));
    // The template's 30 um of tip take 30 / (tip per base) of base.
    const double base = 30.0 / specimen.TipPerBase();
    // The velocity loop's first and last samples of a phase are short of its ends.
    EXPECT_GT(compressTo - compressFrom, 0.5 * base) << compressFrom << " to " << compressTo;
    EXPECT_LT(recoverTo - recoverFrom, -0.5 * base) << recoverFrom << " to " << recoverTo;

    std::vector<double> tips;
    double peak = 0.0;
    for (const BenchRow& row : rows) {
        peak = std::max(peak, std::fabs(row.forceUn));
    }
    EXPECT_GT(peak, 0.8 * specimen.At(base).forceMn * 1000.0);
    const double k = specimen.Options().beamStiffnessMnPerUm * 1000.0;  // uN per um
    for (std::size_t i = 1; i < rows.size(); ++i) {
        tips.push_back(rows[i].tipUm);
        // The first sample of a phase holds its own reading as the one before (the final
        // sample does not). After a sample left out (no new frame) the reading held is that
        // sample's, which the table does not have.
        const bool phaseStart = rows[i].phase != rows[i - 1].phase && rows[i].phase != "1-End";
        const bool afterGap = rows[i].timeMs - rows[i - 1].timeMs > 67;
        const double held = phaseStart ? rows[i].baseUm : rows[i - 1].baseUm;
        if (phaseStart || !afterGap || rows[i].phase == "1-End") {
            EXPECT_NEAR(rows[i].forceUn, k * (held - rows[i].tipUm), 0.02 * peak)
                << "at " << rows[i].timeMs << " ms";
        }
        EXPECT_NEAR(rows[i].sizeUm, sampleSizeUm - rows[i].tipUm, 0.01)
            << "at " << rows[i].timeMs << " ms";
    }
    std::string why;
    // The engine tracks the tip to the pixel: the bench's optics put at least 2 pixels on a
    // micrometre, so half a pixel is within 0.25 um.
    ASSERT_GE(pixelsPerUm, 2.0);
    EXPECT_TRUE(sim::TipsFollowFrames(tips, specimen.FrameTips(), 0.25, why)) << why;
}

class BenchLiveRun : public benchtest::BenchProgramFixture {};

// The live video window after Collect New: its frame on camera 1's rectangle of the layout
// (fitted to the square camera inside the frame the platform draws), below the first row of
// views, owned by the main window; there again after the views are rearranged. The test is
// the active one at once, and closing it, never run, takes the window off the screen and logs
// no end of a run.
TEST_F(BenchLiveRun, CollectNewPutsTheLiveVideoOnItsLayoutRectangle)
{
    CCrimblerQuibDoc* opened = CollectNew();
    ASSERT_NE(opened, nullptr);
    CCrimblerQuibDoc& document = *opened;
    auto* engine = dynamic_cast<CollectTessivaneCrimble*>(document.GetCollection());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(frame->ActiveDocument(), &document);
    EXPECT_EQ(frame->windowTitle(), "Quellometer - Bench001.tst");
    CCrimblerQuibApp& app = theApp();
    const auto video = [&]() -> QWidget* {
        return engine->videoWindow1 != nullptr ? engine->videoWindow1->GetWidget() : nullptr;
    };
    auto expected = [&] {
        const QWidget* widget = video();
        const FrameAllowance frameSize{
            widget->frameGeometry().width() - widget->width(),
            widget->frameGeometry().height() - widget->height()};
        const UiRect& r = app.camera1Rect;
        int32_t w = r.Width();
        int32_t h = r.Height();
        ApplyAspectRule(w, h, 1.0, frameSize);
        return QRect(r.left, r.top, w, h);
    };
    auto placed = [&] {
        const QWidget* widget = video();
        return widget != nullptr && widget->isVisible() &&
               widget->frameGeometry().size() != widget->size() &&
               widget->frameGeometry() == expected();
    };
    ASSERT_GT(app.camera1Rect.Width(), 0);
    // The window shows first on the layout of the cameras last seen; the connected camera's
    // shape comes once the worker has opened it (on a busy machine well after the window).
    EXPECT_TRUE(benchtest::WaitFor([&] { return app.cameraWidth == app.cameraHeight && placed(); },
                              30000));
    ASSERT_NE(video(), nullptr);
    ASSERT_NE(video()->windowHandle(), nullptr);
    EXPECT_TRUE(video()->isWindow());
    EXPECT_EQ(video()->windowHandle()->transientParent(), frame->windowHandle());
    // The layout has the bench camera's square shape, and the frame's top is the first row's
    // bottom in the views' area: its title bar lies over no view.
    EXPECT_EQ(app.cameraWidth, app.cameraHeight);
    const QPoint area = frame->MdiArea()->viewport()->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(video()->frameGeometry().top(), area.y() + app.sequenceRect.bottom);
    EXPECT_EQ(video()->frameGeometry().left(), area.x() + app.controlPanelRect.right);
    Shot(frame.get(), "bench_main_window_collect_new");
    Shot(video(), "bench_video_collect_new");

    // A smaller monitor: the rectangles change and the window follows.
    ASSERT_EQ(frame->ActiveDocument(), &document);
    const QRect before = expected();
    app.workArea = {0, 0, 1600, 860};
    app.ArrangeViews();
    EXPECT_NE(expected(), before);
    EXPECT_TRUE(benchtest::WaitFor(placed, 5000));

    const QPointer<QWidget> shown = video();
    CloseAllDocuments();
    EXPECT_TRUE(shown.isNull() || shown->isHidden());
    const std::string log = test::ReadBytes(folder / "Data" / "Bench001" / "Logs" / "Bench001.log");
    EXPECT_EQ(log.find("FINISHED TEST"), std::string::npos) << log;
}

TEST_F(BenchLiveRun, CollectNewTrackingPointAndExecuteFillTheTestFolder)
{
    // 1. Collect New with the shipped template and the first test name.
    CCrimblerQuibDoc* opened = CollectNew();
    ASSERT_NE(opened, nullptr);
    CCrimblerQuibDoc& document = *opened;

    // 2. Live frames and Execute enabled; the tracking point by a right click at the centre.
    auto* engine = ReadyToExecute(document);
    ASSERT_NE(engine, nullptr);
    QWidget* video = engine->videoWindow1->GetWidget();
    Shot(frame.get(), "bench_main_window_before_execute");
    Shot(video->window(), "bench_video_before_execute");

    // 3. Execute; the run ends with the end-of-test box.
    EXPECT_TRUE(RunDocCommand(document, res::ID_EXECUTE));
    ASSERT_TRUE(benchtest::WaitFor([&] { return document.m_stopEnabled.load(); }, 10000));
    Shot(frame.get(), "bench_main_window_running");
    ASSERT_TRUE(benchtest::WaitFor([&] { return EndBox().has_value(); }, 60000)) << "no end of test";
    const PromptRequest box = *EndBox();
    const double sampleSizeUm = engine->sampleSizeUm;
    EXPECT_EQ(box.text, "Test has been Successfully Completed.\n");
    EXPECT_EQ(box.buttons, PromptButtons::Custom);
    ASSERT_GE(box.customCaptions.size(), 2u);
    EXPECT_EQ(box.customCaptions[0], "Start a New Test");
    EXPECT_EQ(box.customCaptions[1], "OK");
    Shot(frame.get(), "bench_main_window_after_run");
    for (const PromptRequest& request : prompts.Requests()) {
        const bool question = request.buttons == PromptButtons::YesNo ||
                              request.buttons == PromptButtons::YesNoCancel;
        EXPECT_TRUE(request.caption == "End of Test" || question)
            << request.caption << ": " << request.text;
        if (question) {
            std::printf("Execute question answered Yes: %s: %s\n", request.caption.c_str(),
                        request.text.c_str());
        }
    }

    // 4. The close: the worker is joined, the controller is told to stop, every port is free.
    sim::Gen2Simulator* controller = bench->Installation().Controller();
    ASSERT_NE(controller, nullptr);
    CloseAllDocuments();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(OpenDocuments().empty());
    EXPECT_TRUE(controller->WaitForFrame(std::string("\x1C") + "v(0)", 5000));
    for (const sim::BenchPort& port : bench->Installation().Ports()) {
        Serial serial;
        EXPECT_EQ(
            serial.Open(port.path,
                        {.highDefaultBaud = true, .longTimeouts = true, .keepCommState = true}),
            0)
            << port.path;
        serial.CloseSerialPort();
    }

    // The test folder.
    const fs::path test = folder / "Data" / "Bench001";
    const fs::path shipped = folder / "Templates" / "BenchCompression.tmt";
    EXPECT_EQ(ProtocolOf(test / "Bench001.tst"), ProtocolOf(shipped));

    const std::string data = test::ReadBytes(test / "Bench001Data.csv");
    if (const char* dir = std::getenv("QM_SHOT_DIR"); dir != nullptr) {
        std::error_code ignored;
        fs::copy(test, fs::path(dir) / "Bench001",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ignored);
    }
    const std::string header =
        "Set Name,Cycle,Time(ms),Force(uN),Tip Displacement(um),Base Displacement(um),"
        "Current Size (um)";
    ASSERT_EQ(data.rfind(header, 0), 0u) << data.substr(0, 200);
    const std::vector<std::string> lines = Lines(data);
    ASSERT_GE(lines.size(), 3u);
    // The product-layer controller is the engine's temperature device: the field is there.
    EXPECT_EQ(lines[0], header +
                            ",Temperature (\xB0"
                            "C)");
    EXPECT_EQ(data.substr(lines[0].size(), 2), "\r\n");
    std::vector<std::string> phases;
    std::set<int64_t> times;
    std::vector<int64_t> gridTimes;
    std::vector<BenchRow> rows;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::vector<std::string> fields = Fields(lines[n]);
        ASSERT_GE(fields.size(), 8u) << lines[n];
        rows.push_back({fields[1], std::stoll(fields[2]), std::stod(fields[3]),
                        std::stod(fields[4]), std::stod(fields[5]), std::stod(fields[6])});
        EXPECT_EQ(fields[0], "Data1");
        const int64_t time = std::stoll(fields[2]);
        times.insert(time);
        const std::string phase = fields[1];
        if (phases.empty() || phases.back() != phase) {
            phases.push_back(phase);
        }
        if (n + 1 < lines.size()) {
            gridTimes.push_back(time);
        }
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"1-Compress", "1-Hold", "1-Recover", "1-End"}));
    EXPECT_EQ(Fields(lines.back()).back(), "37");  // the controller's heater at its set point
    CheckSpecimen(rows, bench->Installation().Specimen(), sampleSizeUm, bench->PixelsPerUm());

    const std::string log = test::ReadBytes(test / "Logs" / "Bench001.log");
    // A line on every slot of the grid but those the log names as without a new frame.
    const int skipped = benchtest::SkippedSlots(gridTimes);
    EXPECT_EQ(skipped, benchtest::CountOf(log, "gave no new frame at test time"));
    EXPECT_LE(skipped, 5);
    EXPECT_EQ(log.rfind("New Log File \n", 0), 0u) << log.substr(0, 100);
    for (const char* line : {"System Ready!\n", "Starting Data Collection\n", "FINISHED TEST\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // One run, one end: the close after it logs no second one.
    EXPECT_EQ(log.find("FINISHED TEST\n"), log.rfind("FINISHED TEST\n"));
    EXPECT_EQ(test::ReadBytes(test / "Logs" / "Bench001_PhaseTiming.csv")
                  .rfind("Set,SetName,Cycle,Phase,StartTime(s)\r\n", 0),
              0u);
    EXPECT_EQ(test::ReadBytes(test / "Logs" / "Bench001_TrackingPoint.csv")
                  .rfind("Time (mS),XPixel,YPixel\r\n", 0),
              0u);
    EXPECT_TRUE(fs::is_directory(test / "Tracking"));
    int images = 0;
    std::set<std::string> pictures;
    CImageLoader loader;
    for (const auto& entry : fs::directory_iterator(test / "Images")) {
        const std::string name = entry.path().filename().string();
        const int64_t ms = benchtest::ImageTimeMs(name, "Bench001");
        ASSERT_GE(ms, 0) << name;
        EXPECT_EQ(times.count(ms), 1u) << name;
        std::unique_ptr<Image> image;
        ASSERT_EQ(loader.ReadImage(image, entry.path().string()), 0) << name;
        EXPECT_EQ(image->GetWidth(), 384u);
        EXPECT_EQ(image->GetHeight(), 384u);
        pictures.insert(test::ReadBytes(entry.path()));
        ++images;
    }
    EXPECT_GE(images, 7);  // 1 Hz over a 7 s run
    EXPECT_GE(pictures.size(), 2u) << "every image the same: the tip never moved";
    // The tracking point moves with the tip: y = placed y + pixels per um x tip, x stays.
    const std::vector<std::string> points =
        Lines(test::ReadBytes(test / "Logs" / "Bench001_TrackingPoint.csv"));
    ASSERT_GE(points.size(), 3u);
    std::map<int64_t, double> tipAt;
    for (const BenchRow& row : rows) {
        tipAt[row.timeMs] = row.tipUm;
    }
    const std::vector<std::string> first = Fields(points[1]);
    ASSERT_EQ(first.size(), 3u) << points[1];
    std::set<std::string> ys;
    for (std::size_t n = 1; n < points.size(); ++n) {
        const std::vector<std::string> f = Fields(points[n]);
        ASSERT_EQ(f.size(), 3u) << points[n];
        ASSERT_EQ(tipAt.count(std::stoll(f[0])), 1u) << points[n];
        EXPECT_EQ(f[1], first[1]) << points[n];
        EXPECT_NEAR(std::stod(f[2]) - std::stod(first[2]),
                    bench->PixelsPerUm() * (tipAt[std::stoll(f[0])] - tipAt[std::stoll(first[0])]),
                    0.01)
            << points[n];
        ys.insert(f[2]);
    }
    EXPECT_GE(ys.size(), 3u) << "the tracking point stood still";

    // Nothing of the program went to the user's own folders.
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(home.Path(), ec)) << home.Path();
}

// Piezo Calibration on the bench: the stage runs jogs at twice the commanded speed times the
// gain it took up from its EEPROM, the contact sensor reads the stage. The first pass scales
// each direction's gain by 1 / 2; the later ones find the commanded speed (factor 1), so the
// stored gains end at the stage's own correction. Execute is off while it runs, and a click on
// it then starts nothing when the calibration ends.
TEST_F(BenchLiveRun, PiezoCalibrationEndsWithTheStagesFactorAndStartsNoRun)
{
    CCrimblerQuibDoc* opened = CollectNew();
    ASSERT_NE(opened, nullptr);
    CCrimblerQuibDoc& document = *opened;
    ASSERT_TRUE(benchtest::WaitFor([&] { return document.m_executeEnabled.load(); }, 30000));
    auto* engine = dynamic_cast<CollectTessivaneCrimble*>(document.GetCollection());
    ASSERT_NE(engine, nullptr);
    // The request word holds one request: the calibration goes in once the word is free.
    ASSERT_TRUE(
        benchtest::WaitFor([&] { return engine->requestCode.load() == RequestCodes::None; }, 30000))
        << "request " << engine->requestCode.load() << " stays";
    const fs::path log = folder / "Data" / "Bench001" / "Logs" / "Bench001.log";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(RunDocCommand(document, res::ID_PIEZO_CALIBRATION));
    ASSERT_EQ(engine->requestCode.load(), RequestCodes::PiezoCalibration);
    // While it runs Execute is off, on the toolbar and in the menu alike, and a click on it
    // (the command sent all the same) is not kept for later: the worker's request stays the
    // calibration's.
    QAction* execute = nullptr;
    ASSERT_NE(frame->RunToolBar(), nullptr);
    for (QAction* action : frame->RunToolBar()->actions()) {
        if (ControlIdOf(action) == res::ID_EXECUTE) {
            execute = action;
        }
    }
    ASSERT_NE(execute, nullptr);
    frame->UpdateCommandStates();
    EXPECT_FALSE(execute->isEnabled());
    EXPECT_EQ(document.OnUpdateCommand(res::ID_EXECUTE), false);
    execute->trigger();
    frame->RunCommand(res::ID_EXECUTE);
    EXPECT_TRUE(RunDocCommand(document, res::ID_EXECUTE));
    EXPECT_EQ(engine->requestCode.load(), RequestCodes::PiezoCalibration);
    // Ten passes of 500 um at 200 um/s: about 25 s of travel.
    const bool ended = benchtest::WaitFor(
        [&] { return test::ReadBytes(log).find("\tDown Factor = ") != std::string::npos; }, 120000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[ figures  ] piezo calibration took %.1f s\n", seconds);
    const std::string text = test::ReadBytes(log);
    for (const PromptRequest& request : prompts.Requests()) {
        if (!ended) {
            std::printf("box %s: %s\n", request.caption.c_str(), request.text.c_str());
        }
    }
    if (!ended) {
        std::printf("request word %d, motion device %d, subtype %d\n", engine->requestCode.load(),
                    engine->motionDevice.load() != nullptr ? 1 : 0, engine->motionSubtype);
    }
    ASSERT_TRUE(ended) << text.substr(
        text.find("Calibrating Piezo") == std::string::npos ? 0 : text.find("Calibrating Piezo"));
    EXPECT_EQ(text.find("Factor unchanged"), std::string::npos) << text;
    // The last pass ran at the commanded speed.
    for (const char* name : {"\tUp Factor = ", "\tDown Factor = "}) {
        const std::size_t at = text.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        const double factor = std::stod(text.substr(at + std::strlen(name)));
        EXPECT_NEAR(factor, 1.0, 0.05) << name;
    }
    // The gains in the controller's EEPROM: the stage's correction, both directions.
    sim::Gen2Simulator* controller = bench->Installation().Controller();
    ASSERT_NE(controller, nullptr);
    const double expected = 1.0 / bench->Installation().Options().stageSpeedFactor;
    const int zMotor = bench->Installation().ZMotor();
    for (int direction : {0, 1}) {
        EXPECT_NEAR(controller->EepromFloat(gen2::Eeprom::MotorGain(zMotor, direction)), expected,
                    0.05 * expected)
            << "direction " << direction;
    }
    // The stage is back where it started (the passes go up and down alike).
    EXPECT_NEAR(bench->Installation().BaseTravelUm(), 0.0, 100.0);

    // Execute is on again once the calibration is done, and the click during it started
    // nothing: no run is accepted within a second of the end, nothing was collected.
    EXPECT_TRUE(benchtest::WaitFor(
        [&] {
            frame->UpdateCommandStates();
            return execute->isEnabled();
        },
        5000));
    EXPECT_EQ(engine->requestCode.load(), RequestCodes::None);
    EXPECT_FALSE(benchtest::WaitFor([&] { return document.m_stopEnabled.load(); }, 1000));
    EXPECT_EQ(test::ReadBytes(log).find("Starting Data Collection"), std::string::npos);
    EXPECT_TRUE(document.m_executeEnabled.load());
}

}  // namespace
}  // namespace qm
