// Test support for the document: scripted collections of both engine types, stand-ins for the
// control panel and the test-sequence form, and a fixture with fake clock, recorded boxes, a
// fresh profile and an MDI area.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QPointer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/ChildFrame.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/Startup.h"
#include "engines/BothEngines.h"
#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "tests/platform/ProfileFixture.h"

namespace qm::test {

// Processes the GUI thread's events until pred holds or the real-time deadline passes.
inline bool ProcessUntil(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::yield();
    }
    return true;
}

// What the scripted collection does and what happened to it; shared with the test, so it
// outlives the collection the document deletes.
struct RunScript {
    std::function<int()> initialize = [] { return 1; };
    std::function<int()> prepare = [] { return 1; };
    std::function<int()> start = [] { return 1; };
    std::function<int(const bool*)> run = [](const bool*) { return 1; };

    void Record(const std::string& what)
    {
        std::lock_guard lock(mutex);
        calls.push_back(what);
        changed.notify_all();
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    bool Called(const std::string& what) const
    {
        std::lock_guard lock(mutex);
        return std::find(calls.begin(), calls.end(), what) != calls.end();
    }
    void RequestShutdown()
    {
        std::lock_guard lock(mutex);
        shutdown = true;
        calls.emplace_back("RequestShutdown");
        changed.notify_all();
    }
    bool ShutdownRequested() const
    {
        std::lock_guard lock(mutex);
        return shutdown;
    }
    // Until the call is recorded (real-time limit).
    bool WaitFor(const std::string& what, int timeoutMs = 20000)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::find(calls.begin(), calls.end(), what) != calls.end();
        });
    }
    // A step that stays until the close asks the engine to shut down (real-time limit).
    bool WaitForShutdown(int timeoutMs = 20000)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return shutdown; });
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;  // guarded by mutex
    bool shutdown = false;           // guarded by mutex
    // A step of the worker is running (the collection must not go meanwhile).
    std::atomic<int> inside{0};
    std::atomic<bool> destroyedWhileInside{false};
    std::atomic<bool> destroyed{false};
};

// Runs one step of the script, counted as inside the collection.
template <class F>
auto ScriptStep(RunScript& script, const char* name, F&& step)
{
    script.Record(name);
    ++script.inside;
    struct Leave {
        RunScript& s;
        ~Leave() { --s.inside; }
    } leave{script};
    return step();
}

// Collection type 16 (not the compression engine): no step of the compression engine applies.
class ScriptedBiaxial : public Collection {
public:
    explicit ScriptedBiaxial(std::shared_ptr<RunScript> script) : m_script(std::move(script))
    {
        collectionType = 16;
    }
    ~ScriptedBiaxial() override
    {
        m_script->destroyedWhileInside = m_script->inside.load() > 0;
        StopChatter();
        m_script->destroyed = true;
    }
    // Device threads that report through every callback until the shutdown: log lines,
    // status texts and chart updates, each thread at most `reports` rounds.
    void StartChatter(int threads, int reports)
    {
        for (int t = 0; t < threads; ++t) {
            m_chatter.emplace_back([this, t, reports] {
                for (int i = 0; i < reports && !m_stopChatter.load(); ++i) {
                    MessageLog::GetInstance()->Write("device " + std::to_string(t) + "\n", false);
                    if (controlTextCallback != nullptr) {
                        controlTextCallback("20.0", 44, controlTextContext);
                    }
                    if (addChartPoint != nullptr) {
                        addChartPoint(1, 0, i, t, addChartPointContext);
                        drawChart(1, 0, drawChartContext);
                        if (i % 50 == 0) {
                            clearChart(1, 0, clearChartContext);
                        }
                    }
                    ++chatterReports;
                }
            });
        }
    }
    void StopChatter()
    {
        m_stopChatter = true;
        for (std::thread& t : m_chatter) {
            if (t.joinable()) {
                t.join();
            }
        }
        m_chatter.clear();
    }
    std::atomic<int> chatterReports{0};
    int Initialize() override { return ScriptStep(*m_script, "Initialize", m_script->initialize); }
    int Prepare() override { return ScriptStep(*m_script, "Prepare", m_script->prepare); }
    int Start() override { return ScriptStep(*m_script, "Start", m_script->start); }
    int Run(bool* runFlag) override
    {
        return ScriptStep(*m_script, "Run", [&] { return m_script->run(runFlag); });
    }
    int Finish() override { return 1; }
    void Reserved() override {}
    void Abort() override { m_script->Record("Abort"); }
    void RequestShutdown() override
    {
        m_stopChatter = true;
        m_script->RequestShutdown();
    }

private:
    std::shared_ptr<RunScript> m_script;
    std::vector<std::thread> m_chatter;
    std::atomic<bool> m_stopChatter{false};
};

// Collection type 17: the compression engine with its run operations scripted.
class ScriptedCrimble : public CollectTessivaneCrimble {
public:
    explicit ScriptedCrimble(std::shared_ptr<RunScript> script) : m_script(std::move(script)) {}
    ~ScriptedCrimble() override
    {
        m_script->destroyedWhileInside = m_script->inside.load() > 0;
        m_script->destroyed = true;
    }
    int Initialize() override { return ScriptStep(*m_script, "Initialize", m_script->initialize); }
    int Prepare() override { return ScriptStep(*m_script, "Prepare", m_script->prepare); }
    int Start() override { return ScriptStep(*m_script, "Start", m_script->start); }
    int Run(bool* runFlag) override
    {
        return ScriptStep(*m_script, "Run", [&] { return m_script->run(runFlag); });
    }
    void Abort() override { m_script->Record("Abort"); }
    void RequestShutdown() override
    {
        m_script->RequestShutdown();
        CollectTessivaneCrimble::RequestShutdown();
    }

private:
    std::shared_ptr<RunScript> m_script;
};

// The control panel's stand-in.
class PanelStandIn : public QLabel, public IShellView, public IDocMessageView {
public:
    ViewKind Kind() const override { return ViewKind::ControlPanel; }
    void MoveFrameTo(const UiRect&) override {}
    void AppendLog(const std::string& line) override
    {
        if (onLog) {
            onLog(line);
        }
        lines.push_back(line);
    }
    void OnStatus(int code, const std::string& text) override { statuses.emplace_back(code, text); }
    void ConfigureForHardware() override { ++configured; }
    std::string GetInitialSizeText() const override
    {
        ++sizeReads;
        return initialSize;
    }

    std::function<void(const std::string&)> onLog;
    std::vector<std::string> lines;
    std::vector<std::pair<int, std::string>> statuses;
    int configured = 0;
    mutable int sizeReads = 0;
    std::string initialSize;
};

// The test-sequence form's stand-in.
class FormStandIn : public QLabel, public IShellView, public IDocInputView {
public:
    ViewKind Kind() const override { return ViewKind::Sequence; }
    void MoveFrameTo(const UiRect&) override {}
    void ShowProgress(const std::string& text) override { progress.push_back(text); }
    int CheckSequence() override
    {
        ++checks;
        if (onCheck) {
            onCheck();
        }
        return checkResult;
    }
    void SetRunning(bool running) override { runningCalls.push_back(running); }

    std::function<void()> onCheck;
    std::vector<std::string> progress;
    std::vector<bool> runningCalls;
    int checks = 0;
    int checkResult = 1;
};

// The views the stand-in makers made, newest last.
struct StandIns {
    std::vector<QPointer<PanelStandIn>> panels;
    std::vector<QPointer<FormStandIn>> forms;
};

class DocFixture : public ProfileFixture {
protected:
    void SetUp() override
    {
        ProfileFixture::SetUp();
        m_clock.emplace(m_fakeClock);
        m_prompts.emplace(prompts);
        RegisterDocumentViews();
        RegisterViewMaker(CCrimblerQuibDoc::kControlPanelTemplate,
                          [this](IShellDocument*) -> std::pair<QWidget*, IShellView*> {
                              auto* view = new PanelStandIn;
                              standIns.panels.emplace_back(view);
                              return {view, view};
                          });
        RegisterViewMaker(CCrimblerQuibDoc::kSequenceTemplate,
                          [this](IShellDocument*) -> std::pair<QWidget*, IShellView*> {
                              auto* view = new FormStandIn;
                              standIns.forms.emplace_back(view);
                              return {view, view};
                          });
        DocumentHooks hooks;
        hooks.saveAsTemplate = [this](CCrimblerQuibDoc&) { ++saves; };
        hooks.startupHardwareOptions = [this](CCrimblerQuibDoc&) {
            ++startupDialogs;
            return startupAnswer;
        };
        hooks.hardwareIniPath = [this] { return hardwareIni; };
        SetDocumentHooks(hooks);
        hardwareIni = (Dir().Path() / "Hardware.ini").string();
        CCrimblerQuibApp& app = theApp();
        // A live test hands the application its cameras' sizes: put back after the test.
        m_cameraSizes = {app.cameraWidth, app.cameraHeight, app.camera2Width, app.camera2Height};
        m_hadAuxCamera = app.hasAuxCamera;
        app.chart1Rect = {600, 0, 1000, 300};
        app.chart2Rect = {600, 300, 1000, 600};
        app.chart3Rect = {600, 600, 1000, 900};
        app.camera1Rect = {0, 0, 600, 450};
        app.camera2Rect = {0, 500, 600, 900};
        // A layout arranged in an earlier test on a shown main window leaves its views' area
        // origin and chart 1's gap behind: these tests place views by the fixed offsets.
        app.viewAreaOrigin.reset();
        app.chart1Gap = 41;
        area = std::make_unique<QMdiArea>();
        area->resize(1200, 1000);
    }

    void TearDown() override
    {
        doc.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        area.reset();
        RegisterViewMaker(CCrimblerQuibDoc::kAnchorTemplate, {});
        RegisterViewMaker(CCrimblerQuibDoc::kControlPanelTemplate, {});
        RegisterViewMaker(CCrimblerQuibDoc::kChartTemplate, {});
        RegisterViewMaker(CCrimblerQuibDoc::kSequenceTemplate, {});
        SetDocumentHooks({});
        m_prompts.reset();
        m_clock.reset();
        CCrimblerQuibApp& app = theApp();
        app.cameraWidth = m_cameraSizes[0];
        app.cameraHeight = m_cameraSizes[1];
        app.camera2Width = m_cameraSizes[2];
        app.camera2Height = m_cameraSizes[3];
        app.hasAuxCamera = m_hadAuxCamera;
        ProfileFixture::TearDown();
    }

    // A document with the anchor view, the control panel and the form, holding collection.
    CCrimblerQuibDoc& MakeDocument(std::unique_ptr<Collection> collection)
    {
        doc = std::make_unique<CCrimblerQuibDoc>(nullptr, area.get());
        doc->OpenViewFrame(CCrimblerQuibDoc::kAnchorTemplate, nullptr, 0);
        doc->OpenViewFrame(CCrimblerQuibDoc::kControlPanelTemplate, nullptr, 0);
        doc->OpenViewFrame(CCrimblerQuibDoc::kSequenceTemplate, nullptr, 0);
        doc->m_collection = std::move(collection);
        return *doc;
    }
    PanelStandIn* Panel() const { return standIns.panels.empty() ? nullptr : standIns.panels.back().data(); }
    FormStandIn* Form() const { return standIns.forms.empty() ? nullptr : standIns.forms.back().data(); }
    std::string LogBase() const { return (Dir().Path() / "run").string(); }

    RecordingPrompts prompts;
    std::unique_ptr<QMdiArea> area;
    std::unique_ptr<CCrimblerQuibDoc> doc;
    StandIns standIns;
    std::string hardwareIni;
    int saves = 0;
    int startupDialogs = 0;
    int startupAnswer = IDCANCEL;

private:
    FakeClock m_fakeClock;
    std::optional<ScopedClockOverride> m_clock;
    std::optional<ScopedPrompts> m_prompts;
    std::array<int, 4> m_cameraSizes{};
    bool m_hadAuxCamera = false;
};

}  // namespace qm::test
