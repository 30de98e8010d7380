// Test support: the whole program in this process on the simulated bench, headless, with a
// recorder for the boxes: Collect New, the live video and the tracking point, Execute, the
// end-of-test box.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/document/DocCommands.h"
#include "app/document/FileCommands.h"
#include "app/shell/MainWindow.h"
#include "app/dialogs/NewTestDlg.h"
#include "app/dialogs/SnapImagesDialog.h"
#include "app/Startup.h"
#include "display/VideoWindow.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "engines/BothEngines.h"
#include "imaging/Camera.h"
#include "platform/media/SimulatedGrabber.h"
#include "platform/UiPrompts.h"
#include "simbench/SimulatedBench.h"
#include "tests/display/WaitFor.h"
#include "tests/platform/TempDir.h"

namespace qm {
void RegisterDocumentReview();
}

namespace qm::benchtest {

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

// Processes GUI events until the condition holds or the deadline passes, as test::WaitFor does,
// but asleep in the event loop between events: the bench's runs wait in real time, several
// side by side, and a loop that spins on an idle queue would take a core from each. A 5 ms
// timer has the condition looked at again when no event comes; a posted call wakes it at once.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    QTimer wake;
    wake.start(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The lines of a table ended by "\r\n"; an unfinished last line is kept as it is.
inline std::vector<std::string> Lines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(at));
            break;
        }
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

inline std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');) {
        fields.push_back(field);
    }
    return fields;
}

// "<test>.<8 digits>.jpg": the image's test time in ms, or -1 for another name.
inline int64_t ImageTimeMs(const std::string& name, const std::string& test)
{
    const std::string prefix = test + ".";
    const std::string suffix = ".jpg";
    if (name.size() != prefix.size() + 8 + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return -1;
    }
    int64_t ms = 0;
    for (const char c : name.substr(prefix.size(), 8)) {
        if (c < '0' || c > '9') {
            return -1;
        }
        ms = ms * 10 + (c - '0');
    }
    return ms;
}

// The slots of the 15 Hz sampling grid that the times (rising, the final sample's left out)
// skip; a time off the grid or out of order is a failure. A skipped slot is a sample the
// camera gave no new frame for: the bench's camera shares the machine with everything else.
inline int SkippedSlots(const std::vector<int64_t>& times)
{
    int skipped = 0;
    int64_t next = 0;
    for (const int64_t time : times) {
        const auto slot = static_cast<int64_t>(std::llround(static_cast<double>(time) * 0.015));
        EXPECT_EQ(time, static_cast<int64_t>(std::floor(slot * 1000.0 / 15 + 0.5))) << time;
        EXPECT_GE(slot, next) << time;
        skipped += static_cast<int>(std::max<int64_t>(slot - next, 0));
        next = slot + 1;
    }
    return skipped;
}

// How often the text stands in the bytes.
inline int CountOf(const std::string& bytes, const std::string& text)
{
    int count = 0;
    for (std::size_t at = bytes.find(text); at != std::string::npos;
         at = bytes.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

class BenchProgramFixture : public ::testing::Test {
protected:
    // Exact readings: the checks compare with the model.
    virtual simbench::BenchOptions Options()
    {
        simbench::BenchOptions options;
        options.cameraSide = 384;
        options.noise = false;
        return options;
    }
    void SetUp() override
    {
        ::setenv("HOME", home.Path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        simbench::BenchOptions options = Options();
        options.folder = folder.Path();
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
    // Collect New with the first test name and a template of the bench's template folder
    // (empty: the dialog's default, the shipped one); the document it opened, or null.
    CCrimblerQuibDoc* CollectNew(const std::string& templateName = std::string())
    {
        QTimer::singleShot(0, [templateName] {
            auto* dialog = qobject_cast<CNewTestDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->m_templateName, simbench::kDemoTemplate);
            EXPECT_EQ(dialog->m_testName, simbench::kFirstTestName);
            if (!templateName.empty()) {
                const int index =
                    dialog->m_templateList.findText(QString::fromStdString(templateName));
                EXPECT_GE(index, 0) << templateName;
                dialog->m_templateList.setCurrentIndex(index);
            }
            dialog->OnOK();
        });
        OnCollectNew(*frame);
        return OpenDocuments().size() == 1u ? OpenDocuments()[0] : nullptr;
    }
    // Where ReadyToExecute puts the tracking point: a right click at the centre of the live
    // video, or none (the point stays where the settings had it).
    enum class TrackingClick { AtCentre, None };
    // After Collect New: waits for live frames and Execute, then places the tracking point. The
    // document's engine, or null (with a failure).
    CollectTessivaneCrimble* ReadyToExecute(CCrimblerQuibDoc& document,
                                            TrackingClick click = TrackingClick::AtCentre)
    {
        auto* engine = dynamic_cast<CollectTessivaneCrimble*>(document.GetCollection());
        if (engine == nullptr) {
            ADD_FAILURE() << "no compression engine";
            return nullptr;
        }
        const bool live = WaitFor(
            [&] {
                return document.m_executeEnabled.load() && engine->videoWindow1 != nullptr &&
                       engine->videoWindow1->GetWidget() != nullptr && engine->camera1 != nullptr &&
                       engine->camera1->GetLastIndex() >= 0;
            },
            30000);
        if (!live) {
            ADD_FAILURE() << "Execute never enabled or no live video: "
                          << document.m_executeEnabled.load() << " format "
                          << bench->Camera()->CurrentFormat();
            return nullptr;
        }
        Camera& camera = *engine->camera1;
        const int firstIndex = camera.GetLastIndex();
        if (!WaitFor([&] { return camera.GetLastIndex() != firstIndex; }, 5000)) {
            ADD_FAILURE() << "the ring does not advance";
            return nullptr;
        }
        if (click == TrackingClick::None) {
            return engine;
        }
        QWidget* video = engine->videoWindow1->GetWidget();
        QTest::mouseClick(video, Qt::RightButton, {}, video->rect().center());
        int32_t x = 0;
        int32_t y = 0;
        if (!WaitFor([&] { return !engine->videoWindow1->GetTrackingPoint(x, y); }, 5000)) {
            ADD_FAILURE() << "no tracking point";
            return nullptr;
        }
        return engine;
    }
    // The end-of-test box, once it was shown.
    std::optional<PromptRequest> EndBox() const
    {
        for (const PromptRequest& request : prompts.Requests()) {
            if (request.caption == "End of Test") {
                return request;
            }
        }
        return std::nullopt;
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

}  // namespace qm::benchtest
