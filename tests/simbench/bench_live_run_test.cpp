// A live compression test on the simulated bench, in this process and headless: Collect New,
// the tracking point by a right click on the live video, Execute, the end-of-test box, the
// close; then what the test folder holds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/CrimblerQuibApp.h"
#include "app/CrimblerQuibDoc.h"
#include "app/DocCommands.h"
#include "app/FileCommands.h"
#include "app/MainWindow.h"
#include "app/NewTestDlg.h"
#include "app/SnapImagesDialog.h"
#include "app/Startup.h"
#include "devices/Serial.h"
#include "display/DisplayGeometry.h"
#include "display/VideoWindow.h"
#include "engines/CollectTessivaneCrimble.h"
#include "engines/Engines.h"
#include "imaging/Camera.h"
#include "imaging/DMKCamera.h"
#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "platform/SimulatedGrabber.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "protocol/CollectionFactory.h"
#include "protocol/DataFile.h"
#include "resources/Resource.h"
#include "simbench/SimulatedBench.h"
#include "tests/display/WaitFor.h"
#include "tests/platform/TempDir.h"

namespace qm {
void RegisterDocumentReview();

namespace {

namespace fs = std::filesystem;

// Answers the end-of-test box with "OK" (its second button) and any question with Yes; records
// everything.
class BenchPrompts : public RecordingPrompts {
public:
    PromptAnswer ShowMessage(const PromptRequest& request) override
    {
        if (request.caption == "End of Test") {
            ScriptAnswer(IDNO);
        } else if (request.buttons == PromptButtons::YesNo ||
                   request.buttons == PromptButtons::YesNoCancel) {
            ScriptAnswer(IDYES);
        }
        return RecordingPrompts::ShowMessage(request);
    }
};

std::vector<std::string> Lines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(at));  // an unfinished line
            break;
        }
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');) {
        fields.push_back(field);
    }
    return fields;
}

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

class BenchLiveRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("HOME", home.Path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        simbench::BenchOptions options;
        options.folder = folder.Path();
        options.cameraSide = 256;
        bench = std::make_unique<simbench::SimulatedBench>(options);
        ASSERT_TRUE(bench->Start()) << bench->Error();
        // What RunQuellometer does before its start-up, with the recorder for the boxes.
        RegisterEngines();
        RegisterDocumentViews();
        InstallSnapImagesDialogOnWindowSide();
        RegisterDocumentFileOpener(&OpenDocumentFile);
        RegisterDocumentReview();
        frame = InitInstance(QStringList{"quellometer-simbench"}, nullptr);
        ASSERT_NE(frame, nullptr);
    }
    void TearDown() override
    {
        CloseAllDocuments();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frame.reset();
        if (bench) {
            bench->Stop();
        }
        if (savedHome) {
            ::setenv("HOME", savedHome->c_str(), 1);
        }
    }
    static void Shot(QWidget* widget, const char* name)
    {
        if (const char* dir = std::getenv("QM_SHOT_DIR"); dir != nullptr && widget != nullptr) {
            widget->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
        }
    }

    std::optional<std::string> savedHome = [] {
        const char* value = std::getenv("HOME");
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }();
    test::TempDir home;
    test::TempDir folder;
    BenchPrompts prompts;
    ScopedPrompts scope{prompts};
    std::unique_ptr<simbench::SimulatedBench> bench;
    std::unique_ptr<CMainFrame> frame;
};

// The live video window after Collect New: on camera 1's rectangle of the layout (fitted to the
// square camera), owned by the main window; and there again after the views are rearranged.
TEST_F(BenchLiveRun, CollectNewPutsTheLiveVideoOnItsLayoutRectangle)
{
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CNewTestDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->OnOK();
    });
    OnCollectNew(*frame);
    ASSERT_EQ(OpenDocuments().size(), 1u);
    CCrimblerQuibDoc& document = *OpenDocuments()[0];
    auto* engine = dynamic_cast<CollectTessivaneCrimble*>(document.GetCollection());
    ASSERT_NE(engine, nullptr);
    CCrimblerQuibApp& app = theApp();
    // The frame at the rectangle's corner, the picture area the outer size less the frame.
    auto expected = [&app] {
        const UiRect& r = app.camera1Rect;
        int32_t w = r.Width();
        int32_t h = r.Height();
        ApplyAspectRule(w, h, 1.0, kOverlappedFrame);
        return QRect(r.left, r.top, w - kOverlappedFrame.across, h - kOverlappedFrame.down);
    };
    auto placed = [&] {
        const QWidget* video =
            engine->videoWindow1 != nullptr ? engine->videoWindow1->GetWidget() : nullptr;
        return video != nullptr && video->isVisible() &&
               QRect(video->frameGeometry().topLeft(), video->size()) == expected();
    };
    ASSERT_GT(app.camera1Rect.Width(), 0);
    EXPECT_TRUE(test::WaitFor(placed, 30000));
    QWidget* video = engine->videoWindow1->GetWidget();
    ASSERT_NE(video, nullptr);
    ASSERT_NE(video->windowHandle(), nullptr);
    EXPECT_TRUE(video->isWindow());
    EXPECT_EQ(video->windowHandle()->transientParent(), frame->windowHandle());
    Shot(frame.get(), "bench_main_window_collect_new");
    Shot(video, "bench_video_collect_new");

    // A smaller monitor: the rectangles change and the window follows.
    if (frame->ActiveDocument() != &document) {
        for (QMdiSubWindow* child : frame->MdiArea()->subWindowList()) {
            if (child->isVisible()) {
                frame->MdiArea()->setActiveSubWindow(child);
                break;
            }
        }
    }
    ASSERT_EQ(frame->ActiveDocument(), &document);
    const QRect before = expected();
    app.workArea = {0, 0, 1600, 860};
    app.ArrangeViews();
    EXPECT_NE(expected(), before);
    EXPECT_TRUE(test::WaitFor(placed, 5000));
}

TEST_F(BenchLiveRun, CollectNewTrackingPointAndExecuteFillTheTestFolder)
{
    // 1. Collect New with the shipped template and the first test name.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CNewTestDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->m_templateName, simbench::kDemoTemplate);
        EXPECT_EQ(dialog->m_testName, simbench::kFirstTestName);
        dialog->OnOK();
    });
    OnCollectNew(*frame);
    ASSERT_EQ(OpenDocuments().size(), 1u);
    CCrimblerQuibDoc& document = *OpenDocuments()[0];
    auto* engine = dynamic_cast<CollectTessivaneCrimble*>(document.GetCollection());
    ASSERT_NE(engine, nullptr);

    // 2. Live frames and Execute enabled; the tracking point by a right click at the centre.
    ASSERT_TRUE(test::WaitFor(
        [&] {
            return document.m_executeEnabled.load() && engine->videoWindow1 != nullptr &&
                   engine->videoWindow1->GetWidget() != nullptr && engine->camera1 != nullptr &&
                   engine->camera1->GetLastIndex() >= 0;
        },
        30000))
        << "Execute never enabled or no live video: " << document.m_executeEnabled.load() << " "
        << (engine->videoWindow1 != nullptr) << " "
        << (engine->videoWindow1 != nullptr && engine->videoWindow1->GetWidget() != nullptr)
        << " " << (engine->camera1 != nullptr) << " "
        << (engine->camera1 != nullptr ? engine->camera1->GetLastIndex() : -9) << " format "
        << bench->Camera()->CurrentFormat() << " live " << engine->camera1->live.load()
        << " ring " << engine->camera1->GetRingCount();
    Camera& camera = *engine->camera1;
    const int firstIndex = camera.GetLastIndex();
    ASSERT_TRUE(test::WaitFor([&] { return camera.GetLastIndex() != firstIndex; }, 5000))
        << "the ring does not advance";
    QWidget* video = engine->videoWindow1->GetWidget();
    QTest::mouseClick(video, Qt::RightButton, {}, video->rect().center());
    int32_t x = 0;
    int32_t y = 0;
    ASSERT_TRUE(test::WaitFor([&] { return !engine->videoWindow1->GetTrackingPoint(x, y); }, 5000));
    Shot(frame.get(), "bench_main_window_before_execute");
    Shot(video->window(), "bench_video_before_execute");

    // 3. Execute; the run ends with the end-of-test box.
    EXPECT_TRUE(RunDocCommand(document, res::ID_EXECUTE));
    auto endBox = [&]() -> std::optional<PromptRequest> {
        for (const PromptRequest& request : prompts.Requests()) {
            if (request.caption == "End of Test") {
                return request;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(test::WaitFor([&] { return document.m_stopEnabled.load(); }, 10000));
    Shot(frame.get(), "bench_main_window_running");
    ASSERT_TRUE(test::WaitFor([&] { return endBox().has_value(); }, 60000)) << "no end of test";
    const PromptRequest box = *endBox();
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
        EXPECT_EQ(serial.Open(port.path, false, false, false, true, true, -1, true), 0)
            << port.path;
        serial.CloseSerialPort();
    }

    // The test folder.
    const fs::path test = folder / "Data" / "Bench001";
    const fs::path shipped = folder / "Templates" / "BenchCompression.tmt";
    EXPECT_EQ(ProtocolOf(test / "Bench001.tst"), ProtocolOf(shipped));

    const std::string data = test::ReadBytes(test / "Bench001Data.csv");
    const std::string header =
        "Set Name,Cycle,Time(ms),Force(uN),Tip Displacement(um),Base Displacement(um),"
        "Current Size (um)";
    ASSERT_EQ(data.rfind(header, 0), 0u) << data.substr(0, 200);
    const std::vector<std::string> lines = Lines(data);
    ASSERT_GE(lines.size(), 3u);
    // The product-layer controller is the engine's temperature device: the field is there.
    EXPECT_EQ(lines[0], header + ",Temperature (\xB0" "C)");
    EXPECT_EQ(data.substr(lines[0].size(), 2), "\r\n");
    std::vector<std::string> phases;
    std::set<int64_t> times;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::vector<std::string> fields = Fields(lines[n]);
        ASSERT_GE(fields.size(), 7u) << lines[n];
        EXPECT_EQ(fields[0], "Data1");
        const int64_t time = std::stoll(fields[2]);
        times.insert(time);
        const std::string phase = fields[1];
        if (phases.empty() || phases.back() != phase) {
            phases.push_back(phase);
        }
        if (n + 1 < lines.size()) {
            EXPECT_EQ(time, static_cast<int64_t>(std::floor((n - 1) * 1000.0 / 15 + 0.5)))
                << "line " << n << ": " << lines[n];
        }
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"1-Compress", "1-Hold", "1-Recover", "1-End"}));
    EXPECT_EQ(Fields(lines.back()).back(), "37");  // the controller's heater at its set point

    const std::string log = test::ReadBytes(test / "Logs" / "Bench001.log");
    EXPECT_EQ(log.rfind("New Log File \n", 0), 0u) << log.substr(0, 100);
    for (const char* line : {"System Ready!\n", "Starting Data Collection\n", "FINISHED TEST\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(test::ReadBytes(test / "Logs" / "Bench001_PhaseTiming.csv")
                  .rfind("Set,SetName,Cycle,Phase,StartTime(s)\r\n", 0),
              0u);
    EXPECT_EQ(test::ReadBytes(test / "Logs" / "Bench001_TrackingPoint.csv")
                  .rfind("Time (mS),XPixel,YPixel\r\n", 0),
              0u);
    EXPECT_TRUE(fs::is_directory(test / "Tracking"));
    // "Bench001.<8 digits>.jpg": the digits, or empty for another name.
    auto imageTime = [](const std::string& name) {
        const std::string prefix = "Bench001.";
        const std::string suffix = ".jpg";
        if (name.size() != prefix.size() + 8 + suffix.size() || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            return std::string();
        }
        const std::string digits = name.substr(prefix.size(), 8);
        const bool all = std::all_of(digits.begin(), digits.end(),
                                     [](char c) { return c >= '0' && c <= '9'; });
        return all ? digits : std::string();
    };
    int images = 0;
    CImageLoader loader;
    for (const auto& entry : fs::directory_iterator(test / "Images")) {
        const std::string name = entry.path().filename().string();
        const std::string digits = imageTime(name);
        ASSERT_FALSE(digits.empty()) << name;
        EXPECT_EQ(times.count(std::stoll(digits)), 1u) << name;
        std::unique_ptr<Image> image;
        ASSERT_EQ(loader.ReadImage(image, entry.path().string()), 0) << name;
        EXPECT_EQ(image->GetWidth(), 256u);
        EXPECT_EQ(image->GetHeight(), 256u);
        ++images;
    }
    EXPECT_GE(images, 6);  // 1 Hz over a 6 s run

    // Nothing of the program went to the user's own folders.
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(home.Path(), ec)) << home.Path();
}

}  // namespace
}  // namespace qm
