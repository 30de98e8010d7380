#include "app/document/CrimblerQuibDoc.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "app/views/ChartView.h"
#include "app/shell/ChildFrame.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/views/CrimblerQuibView.h"
#include "app/document/DocCommands.h"
#include "app/shell/MainWindow.h"
#include "app/shell/QtPrompts.h"
#include "app/document/RunSettingsCheck.h"
#include "display/VideoWindow.h"
#include "engines/BothEngines.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "resources/Resource.h"

namespace qm {

namespace {

constexpr int kAxisCount = 3;
constexpr int kEndOfTestTextLimit = 511;
constexpr int kMissingHardwareInfo = 2;
constexpr int kMissingOpticsPixPerUm = 4;
constexpr int kMissingPiezoCalibration = 8;
// How often the worker looks again whether a question about the ended run has gone, and how
// long it waits for that at most (a box closes at its next check, well within it).
constexpr int64_t kRunQuestionPollMs = 20;
constexpr int64_t kRunQuestionCloseLimitMs = 10000;
// What a close of a live test's video window says (it stays until the test closes).
constexpr const char* kLiveVideoStaysOpen =
    "The live video stays open while its test is open: the test takes its tracking point and "
    "its pictures from it.\n\nMinimize it to put it out of the way: it comes back when a run "
    "ends. It closes with the test.";

// The open documents by key. A callback may hold a stale key (the log hands its callback out
// before calling it): it finds nothing once the document has begun to close.
std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::map<intptr_t, CCrimblerQuibDoc*>& Registry()  // guarded by RegistryMutex()
{
    static std::map<intptr_t, CCrimblerQuibDoc*> registry;
    return registry;
}
std::atomic<intptr_t> g_nextKey{1};

DocumentHooks& Hooks()
{
    static DocumentHooks hooks;
    return hooks;
}

std::vector<std::unique_ptr<CCrimblerQuibDoc>>& DocumentList()
{
    static std::vector<std::unique_ptr<CCrimblerQuibDoc>> documents;
    return documents;
}

// One of the five view mutexes, try-locked: a busy mutex drops the update.
class TryLock {
public:
    explicit TryLock(UiMutex& mutex) : m_mutex(mutex), m_locked(mutex.try_lock()) {}
    ~TryLock()
    {
        if (m_locked) {
            m_mutex.unlock();
        }
    }
    TryLock(const TryLock&) = delete;
    TryLock& operator=(const TryLock&) = delete;
    explicit operator bool() const { return m_locked; }

private:
    UiMutex& m_mutex;
    bool m_locked;
};

PromptRequest OkBox(std::string text, PromptIcon icon = PromptIcon::None)
{
    PromptRequest request;
    request.text = std::move(text);
    request.caption = kProgramName;
    request.icon = icon;
    request.buttons = PromptButtons::Ok;
    request.defaultAnswer = IDOK;
    return request;
}

QRect ToQRect(const UiRect& r)
{
    return QRect(r.left, r.top, r.Width(), r.Height());
}

}  // namespace

void SetDocumentHooks(DocumentHooks hooks)
{
    Hooks() = std::move(hooks);
}

const DocumentHooks& GetDocumentHooks()
{
    return Hooks();
}

std::string DocumentHardwareIniPath()
{
    const DocumentHooks& hooks = Hooks();
    return hooks.hardwareIniPath ? hooks.hardwareIniPath() : CCrimblerQuibApp::GetHardwareIniPath();
}

// --- Construction and the shell interface ---

CCrimblerQuibDoc::CCrimblerQuibDoc(CMainFrame* mainFrame, QMdiArea* area)
    : m_mainFrame(mainFrame),
      m_area(area != nullptr ? area : (mainFrame != nullptr ? mainFrame->MdiArea() : nullptr)),
      m_key(g_nextKey.fetch_add(1))
{
    m_review = MakeReviewSession(*this);
    std::lock_guard lock(RegistryMutex());
    Registry()[m_key] = this;
}

CCrimblerQuibDoc::~CCrimblerQuibDoc()
{
    if (!m_closed) {
        m_uiCallDepth = 0;  // a destructor cannot wait for a call to return
        Close();
    }
}

std::vector<IShellView*> CCrimblerQuibDoc::GetViews() const
{
    std::vector<IShellView*> views;
    for (const ViewEntry& e : m_views) {
        if (e.widget != nullptr) {
            views.push_back(e.view);
        }
    }
    return views;
}

std::optional<int> CCrimblerQuibDoc::GetMotionSubtype() const
{
    if (const auto* engine = dynamic_cast<const CollectTessivaneCrimble*>(m_collection.get())) {
        return engine->GetMotionSubtype();
    }
    return std::nullopt;
}

std::optional<int> CCrimblerQuibDoc::GetHardwareFamily() const
{
    if (const auto* engine = dynamic_cast<const CollectTessivaneCrimble*>(m_collection.get())) {
        return engine->GetHardwareFamily();
    }
    return std::nullopt;
}

bool CCrimblerQuibDoc::OnCommand(int id)
{
    if (id == res::ID_STOP) {
        if (m_stopEnabled.load()) {
            OnStop();
        }
        return true;
    }
    return RunDocCommand(*this, id);
}

std::optional<bool> CCrimblerQuibDoc::OnUpdateCommand(int id)
{
    return UpdateDocCommand(*this, id);
}

void CCrimblerQuibDoc::OnKillFocusZoomCombo()
{
    qm::OnKillFocusZoomCombo(*this, ZoomBoxTextOf(m_mainFrame));
}

void CCrimblerQuibDoc::OnSelChangeZoomCombo()
{
    qm::OnSelChangeZoomCombo(*this, ZoomBoxTextOf(m_mainFrame));
}

bool CCrimblerQuibDoc::OutputFlag(int index) const
{
    if (index < 0 || index >= kOutputFlagCount) {
        return false;
    }
    return m_outputFlags[static_cast<std::size_t>(index)];
}

void CCrimblerQuibDoc::SetOutputFlag(int index, bool value)
{
    if (index >= 0 && index < kOutputFlagCount) {
        m_outputFlags[static_cast<std::size_t>(index)] = value;
    }
}

// --- Opening ---

bool CCrimblerQuibDoc::OnOpenDocument(const std::string& path)
{
    m_mode = kModeProtocol;
    {
        // The framework's own open: the file must open for reading.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return false;
        }
    }
    // The views open once the protocol has loaded: a refused file leaves no half-built
    // control panel behind its box.
    auto fail = [this](const char* box) {
        Prompts().Beep(BeepRequest{200, 500});
        Prompts().ShowMessage(OkBox(box, PromptIcon::Error));
        m_collection.reset();  // nothing half-built stays behind a failed open
        return false;
    };
    if (m_dataFile.LoadQuellometerSetup(m_collection, path) != 1) {
        const int tolvex = m_dataFile.LoadTolvexSetup(m_collection, path);
        if (tolvex != 0 && tolvex != 1) {
            return fail("ERROR\nCannot initialize hardware.\nPlease check connections\nand "
                        "power.\n");
        }
        if (tolvex == 0) {
            const int loaded = m_dataFile.LoadHardwareAndTemplate(
                m_collection, DocumentHardwareIniPath(), path, m_lineBuffer);
            if (loaded == -2) {
                return fail("ERROR\nCannot load or find file: Hardware.ini\n\nHardware.ini must "
                            "be located in the same\nDirectory as this Quibworks executable\n");
            }
            if (loaded != 1 || m_collection == nullptr) {
                // The box names the file the loader refused and why.
                const std::vector<std::string> refused = m_dataFile.TakeRefusals();
                std::string why =
                    std::string("Error Loading Collection\n") + (refused.empty() ? "" : "\n");
                for (const std::string& line : refused) {
                    why += line;
                }
                return fail(why.c_str());
            }
        }
    }
    if (m_collection == nullptr) {
        // No panel holds a log line any more: the box says it.
        return fail("Error Loading Collection\n");
    }
    OpenViewFrame(kControlPanelTemplate, nullptr, 0);
    OpenViewFrame(kSequenceTemplate, nullptr, 0);
    if (IDocMessageView* panel = FindMessageView()) {
        panel->ConfigureForHardware();
    }
    // Family 0 offers no Hardware Options: GetHardwareFamily tells the test menu.
    return true;
}

bool CCrimblerQuibDoc::OpenRecordedTest(const std::string& path)
{
    if (m_review == nullptr) {
        return false;
    }
    return m_review->OpenRecordedTest(path);
}

void CCrimblerQuibDoc::StartLiveTest(const std::string& logBase)
{
    if (m_collection == nullptr || m_closing.load()) {
        return;
    }
    Collection& collection = *m_collection;
    m_mode = kModeLive;
    MessageLog::Initialize(logBase, &CCrimblerQuibDoc::MessageLogCallback, m_key);
    m_logStarted = true;
    if (const DocumentHooks& hooks = GetDocumentHooks(); hooks.liveTestOpened) {
        hooks.liveTestOpened(collection);
    }
    collection.SetMainWindow(m_mainFrame);
    collection.SetInstanceHandle(nullptr);
    collection.SetDisplayCallback(&CCrimblerQuibDoc::StatusCallback, m_key);
    collection.addChartPoint = &CCrimblerQuibDoc::AddChartPointCallback;
    collection.addChartPointContext = m_key;
    collection.clearChart = &CCrimblerQuibDoc::ClearChartCallback;
    collection.clearChartContext = m_key;
    collection.drawChart = &CCrimblerQuibDoc::DrawChartCallback;
    collection.drawChartContext = m_key;
    collection.testStart = &CCrimblerQuibDoc::TestStartCallback;
    collection.testStartContext = m_key;

    for (auto& [key, chart] : collection.charts) {
        OpenViewFrame(kChartTemplate, chart.get(), 0);
        chart->viewNumber = m_nextChartNumber++;
    }

    for (auto& [id, display] : collection.displays) {
        if (display->displayType == 2) {
            // A video window exists only once the worker has opened it: placed again then.
            display->onWindowShown = [key = m_key] {
                CCrimblerQuibDoc* doc = nullptr;
                {
                    std::lock_guard lock(RegistryMutex());
                    doc = DocumentOf(key);
                }
                if (doc != nullptr) {
                    doc->PlaceVideoWindows();
                }
            };
        }
    }
    PlaceVideoWindows();

    // Execute and the calibrations are enabled by the worker once the engine is initialized:
    // before, the engine has no motion device and drops their requests without a word.
    m_afterRunEnabled = false;
    m_worker = std::thread(&CCrimblerQuibDoc::RunTestThreadProc, this);
}

void CCrimblerQuibDoc::PlaceVideoWindows()
{
    if (m_collection == nullptr || m_closing.load()) {
        return;
    }
    Collection& collection = *m_collection;
    CCrimblerQuibApp& app = theApp();
    auto place = [&collection](int cameraId, const UiRect& rect) -> bool {
        const int id = collection.FindDisplay(2, cameraId, -1);
        auto* window = dynamic_cast<VideoWindow*>(collection.GetDisplay(id));
        if (window == nullptr) {
            return false;
        }
        window->SetWindowRect(rect.left, rect.top, rect.right, rect.bottom);
        // Before the worker starts: read by its Open.
        if (!window->fixedAspectRatio) {
            window->fixedAspectRatio = true;
        }
        // No command shows the live video again: the window goes with its test, not before.
        // Minimized, it comes back when a run ends, or from the window manager's list.
        if (window->closable) {
            window->closable = false;
            window->closeRefusal = kLiveVideoStaysOpen;
        }
        return true;
    };
    const int firstCamera =
        collection.cameras.empty() ? Collection::kNone : collection.cameras.begin()->first;
    place(firstCamera, app.camera1Rect);
    if (place(collection.GetAuxCameraId(), app.camera2Rect)) {
        app.chart1Rect.bottom = app.camera2Rect.top - app.chart1Gap;
        if (CChartView* chart1 = FindChartView(1)) {
            chart1->MoveFrameTo(app.chart1Rect);
        }
    }
}

CChildFrame* CCrimblerQuibDoc::OpenViewFrame(int templateIndex, GraphSettings* chart,
                                             int imageViewIndex)
{
    if (m_area == nullptr || m_closing.load()) {
        return nullptr;
    }
    CChildFrame* frame = MakeViewFrame(m_area, templateIndex, this);
    if (frame == nullptr) {
        return nullptr;
    }
    IShellView* view = frame->View();
    // Every frame shows the document's title, so the main window's caption names the test
    // whichever of its views is active.
    for (const ViewEntry& entry : m_views) {
        if (entry.frame && !entry.frame->windowTitle().isEmpty()) {
            frame->setWindowTitle(entry.frame->windowTitle());
            break;
        }
    }
    m_views.push_back(ViewEntry{frame->widget(), view, frame});
    frame->setAttribute(Qt::WA_ShowWithoutActivating);
    frame->show();
    CCrimblerQuibApp& app = theApp();
    std::optional<UiRect> rect;
    if (auto* chartView = dynamic_cast<CChartView*>(view)) {
        chartView->m_chartNumber = m_nextChartNumber;
        chartView->OnInitialUpdate();
        if (chart != nullptr) {
            chartView->SetupChart(*chart);
        }
        switch (chartView->m_chartNumber) {
        case 3:
            rect = app.chart3Rect;
            break;
        case 2:
            rect = app.chart2Rect;
            break;
        default:
            rect = app.chart1Rect;
            break;
        }
        chartView->MoveFrameTo(*rect);
        return frame;
    }
    if (auto* anchor = dynamic_cast<CCrimblerQuibView*>(view)) {
        anchor->OnInitialUpdate();
        return frame;
    }
    if (view->Kind() == ViewKind::Image) {
        view->SetViewIndex(imageViewIndex);
        rect = imageViewIndex == 2 ? app.imageView2Rect : app.imageView0Rect;
    }
    view->InitialUpdate();
    if (rect) {
        frame->MoveTo(ToQRect(*rect));
    }
    return frame;
}

// --- The live-test worker ---

int CCrimblerQuibDoc::RunTestThreadProc(void* document)
{
    auto* doc = static_cast<CCrimblerQuibDoc*>(document);
    // Boxes that the drivers raise on this thread go through the document's gate too.
    ScopedPromptGate gate(doc->m_gate);
    doc->RunTest();
    return 0;
}

void CCrimblerQuibDoc::RunTest()
{
    if (m_collection == nullptr) {
        return;
    }
    RunTestSteps();
}

void CCrimblerQuibDoc::RunTestSteps()
{
    Collection& collection = *m_collection;
    auto* engine = dynamic_cast<CollectTessivaneCrimble*>(&collection);
    ProfileStore& profile = AppProfile();

    m_executeEnabled = false;
    m_stopEnabled = false;
    m_afterRunEnabled = true;
    if (m_runPending) {
        if (engine != nullptr) {
            OverlaySettings& o = engine->overlays;
            o.marker1X = profile.GetInt("OverlaySettings", "pt1X", 500);
            o.marker1Y = profile.GetInt("OverlaySettings", "pt1Y", 200);
            o.marker2X = profile.GetInt("OverlaySettings", "pt2X", 500);
            o.marker2Y = profile.GetInt("OverlaySettings", "pt2Y", 400);
        }
        if (collection.Initialize() < 0) {
            ShowBox(OkBox("Check Device Connections\nExiting..."));
            if (ShuttingDown()) {
                return;  // the document is closing: it ends the test, not the program
            }
            Prompts().Terminate(5);
        }
        if (engine != nullptr) {
            const int missing = engine->GetMissingSettingsMask();
            if ((missing & kMissingHardwareInfo) != 0) {
                const int answer = CallOnUi<int>(
                    [this] {
                        const DocumentHooks& hooks = GetDocumentHooks();
                        return hooks.startupHardwareOptions ? hooks.startupHardwareOptions(*this)
                                                            : IDCANCEL;
                    },
                    IDCANCEL);
                if (answer == IDOK) {
                    ShowBox(OkBox("Please Close and Relaunch Quellometer Software..."));
                    return;
                }
            }
            if ((missing & kMissingOpticsPixPerUm) != 0) {
                ShowBox(OkBox("Optics Zoom Calibration is invalid\n\nPlease Perform an Optics "
                              "Zoom Calibration\nfrom the Tools->Calibrations menu"));
            }
            if ((missing & kMissingPiezoCalibration) != 0 &&
                engine->GetMotionSubtype() == MotionSubtype::SplitAxes) {
                // The misspelling is the program's own text.
                ShowBox(OkBox("Peizo Calibration is invalid\n\nPlease Perform a Piezo "
                              "Calibration\nfrom the Tools->Calibrations menu"));
            }
        }
        std::pair<int, int> firstSize{0, 0};
        std::optional<std::pair<int, int>> secondSize;
        if (!collection.cameras.empty() && collection.cameras.begin()->first != Collection::kNone) {
            Camera& first = *collection.cameras.begin()->second;
            firstSize = {first.GetWidth(), first.GetHeight()};
            profile.WriteInt("Settings", "LastCameraWidth", firstSize.first);
            profile.WriteInt("Settings", "LastCameraHeight", firstSize.second);
        }
        const int auxId = collection.GetAuxCameraId();
        if (auxId != Collection::kNone) {
            secondSize = std::pair<int, int>{0, 0};
            if (Camera* second = collection.GetCamera(auxId)) {
                secondSize = {second->GetWidth(), second->GetHeight()};
                profile.WriteInt("Settings", "LastCamera2Width", secondSize->first);
                profile.WriteInt("Settings", "LastCamera2Height", secondSize->second);
            }
        }
        profile.WriteInt("Settings", "LastHasAuxCamera", auxId != Collection::kNone ? 1 : 0);
        // The layout takes the connected cameras' shapes now, not at the next start, and this
        // test's video windows their places in it (also when another frame is active).
        Post([firstSize, secondSize](CCrimblerQuibDoc& doc) {
            theApp().FollowLiveCameras(firstSize.first, firstSize.second, secondSize);
            doc.PlaceVideoWindows();
        });
        SleepMs(500);
        if (ShuttingDown()) {
            return;
        }
        m_executeEnabled = true;
        if (collection.Prepare() == -1) {
            return;
        }
        collection.Start();
    }
    m_executeEnabled = false;
    collection.imageQuality = profile.GetInt("DataPreferences", "ImageQuality", 90);
    if (engine != nullptr) {
        const std::optional<std::string> size = CallOnUi<std::optional<std::string>>(
            [this]() -> std::optional<std::string> {
                if (IDocMessageView* panel = FindMessageView()) {
                    return panel->GetInitialSizeText();
                }
                return std::nullopt;
            },
            std::nullopt);
        if (size) {
            const ParseResult<double> um = ParseLeadingDouble(*size);
            collection.sampleSizeUm = um.ok() ? um.value : 0.0;
        }
        if (engine->videoWindow1 != nullptr) {
            const OverlaySettings o = engine->videoWindow1->GetOverlays();
            profile.WriteInt("OverlaySettings", "pt1X", o.marker1X);
            profile.WriteInt("OverlaySettings", "pt1Y", o.marker1Y);
            profile.WriteInt("OverlaySettings", "pt2X", o.marker2X);
            profile.WriteInt("OverlaySettings", "pt2Y", o.marker2Y);
        }
    }
    if (ShuttingDown()) {
        return;
    }
    const int result = collection.Run(&m_runPending);
    // The last sample is taken: a question about the run ("The test ... is running") is void
    // from here, and goes now rather than after the engine's end (its pause, its files), while
    // which its No would only hold the end box back and its Yes stop a run that is over.
    m_runEnding = true;
    Post([](CCrimblerQuibDoc& doc) { doc.CloseRunQuestions(); });
    const RunEnd end = RunEndOf(collection, result);
    if (engine != nullptr) {
        engine->EndTest();
    }
    m_executeEnabled = false;
    m_stopEnabled = false;
    m_afterRunEnabled = true;
    if (ShuttingDown()) {
        return;
    }
    // The end box comes once the run's questions have gone, so it is never hidden under one or
    // lost to its answer.
    EndRunQuestions();
    if (ShowEndOfTestBox(end.stopped, end.fault) == 1) {
        return;
    }
    CallOnUi<int>(
        [this] {
            if (IDocInputView* form = FindInputView()) {
                form->SetRunning(false);
            }
            return 0;
        },
        0);
    if (engine != nullptr) {
        if (engine->videoWindow1 != nullptr) {
            engine->videoWindow1->ToggleMarkers();
        }
        // Once the shutdown is requested the loop returns without a tick.
        if (engine->manualControl != nullptr && !ShuttingDown()) {
            engine->manualControl->ClearStopFlag();
            engine->manualControl->Run(collection.mainWindow, collection.instanceHandle);
        }
    }
}

int CCrimblerQuibDoc::ShowEndOfTestBox(bool stopped, const std::string& fault)
{
    if (m_collection == nullptr) {
        return 0;
    }
    // The window side edits the controls and the unsaved-changes flag: compared there.
    const bool unsaved = CallOnUi<bool>(
        [this] {
            Collection& collection = *m_collection;
            if (!collection.modified &&
                collection.controls.Differs(collection.loadedControls,
                                            collection.collectionType, kAxisCount)) {
                collection.modified = true;
            }
            return collection.modified;
        },
        false);
    // A run a fault ended is no success: its own headline and icon, then what failed and when.
    std::string text = !fault.empty() ? std::string(kFaultEndedHeadline) + "\n\n" + fault
                       : stopped      ? std::string("Test has been Successfully Stopped.\n")
                                      : std::string("Test has been Successfully Completed.\n");
    if (unsaved) {
        text += "\nThis test protocol contains unsaved changes.\nProtocol and Settings can be "
                "saved by pressing Save Template.\n";
    }
    if (text.size() > static_cast<std::size_t>(kEndOfTestTextLimit)) {
        text.resize(static_cast<std::size_t>(kEndOfTestTextLimit));
    }
    PromptRequest request;
    request.text = text;
    request.caption = "End of Test";
    request.icon = fault.empty() ? PromptIcon::Information : PromptIcon::Warning;
    request.buttons = PromptButtons::Custom;
    request.customCaptions = {"Start a New Test", "OK"};
    if (unsaved) {
        request.customCaptions.push_back("Save Template");
    }
    request.defaultAnswer = IDNO;
    for (;;) {
        const int answer = ShowBox(request);
        if (answer == IDCANCEL && unsaved && !ShuttingDown()) {
            CallOnUi<int>(
                [this] {
                    if (const DocumentHooks& hooks = GetDocumentHooks(); hooks.saveAsTemplate) {
                        hooks.saveAsTemplate(*this);
                    }
                    return 0;
                },
                0);
            continue;
        }
        // Answered: the commands reach the test again (Start a New Test's among them).
        m_runEnding = false;
        if (answer == IDYES && !ShuttingDown()) {
            CallOnUi<int>(
                [this] {
                    if (CCrimblerQuibView* anchor = FindAnchorView()) {
                        anchor->StartRestartTimer();
                    }
                    return 0;
                },
                0);
            return 1;
        }
        return 0;
    }
}

int CCrimblerQuibDoc::TestStartCallback(intptr_t context)
{
    CCrimblerQuibDoc* doc = nullptr;
    {
        std::lock_guard lock(RegistryMutex());
        doc = DocumentOf(context);
    }
    // The caller is the document's own worker (inside Prepare), which the close joins before
    // the document goes: the pointer stays good for this call.
    if (doc == nullptr) {
        return -1;
    }
    return doc->CallOnUi<int>(
        [doc] {
            IDocInputView* form = doc->FindInputView();
            if (form == nullptr || form->CheckSequence() < 0 || doc->m_collection == nullptr) {
                return -1;
            }
            // Before the test file is rewritten and any table opened.
            if (const std::string refusal = RunSettingsRefusal(doc->m_collection.get());
                !refusal.empty()) {
                ShowMessage(refusal, kProgramName, PromptIcon::Warning);
                return -1;
            }
            Collection& collection = *doc->m_collection;
            doc->m_executeEnabled = false;
            doc->m_stopRequested = false;
            doc->m_runEnding = false;
            doc->m_stopEnabled = true;
            doc->m_afterRunEnabled = false;
            form->SetRunning(true);
            doc->m_dataFile.WriteTestFile(collection.dataPath, collection);
            const double duration = collection.setTable.GetTestDuration();
            const double longestCycle = collection.setTable.GetMaxCycleDuration();
            for (auto& [key, chart] : collection.charts) {
                chart->FitTimeAxis(duration, 10.0 * longestCycle);
                if (CChartView* view = doc->FindChartView(chart->viewNumber)) {
                    view->ApplyAxisSettings(*chart);
                }
            }
            for (auto& [key, chart] : collection.charts) {
                if (CChartView* view = doc->FindChartView(chart->viewNumber)) {
                    for (CChartSerie* serie : view->m_series) {
                        serie->m_writeIndex = 0;
                        serie->m_wrapped = false;
                    }
                }
            }
            return 1;
        },
        -1);
}

std::shared_ptr<UiCallGate> CCrimblerQuibDoc::RunQuestionGate()
{
    std::shared_ptr<UiCallGate> gate = UiCallGate::Make();
    if (!RunInProgress() || m_closing.load()) {
        gate->Cancel();  // no run to ask about: the question closes at once
    }
    m_runQuestions.push_back(gate);
    return gate;
}

bool CCrimblerQuibDoc::CloseRunQuestions()
{
    std::erase_if(m_runQuestions, [](const std::weak_ptr<UiCallGate>& weak) {
        const std::shared_ptr<UiCallGate> gate = weak.lock();
        if (gate != nullptr) {
            gate->Cancel();  // the box sees it at its next check and closes
        }
        return gate == nullptr;
    });
    return !m_runQuestions.empty();
}

void CCrimblerQuibDoc::EndRunQuestions()
{
    const int64_t deadline = NowMs() + kRunQuestionCloseLimitMs;
    while (CallOnUi<bool>([this] { return CloseRunQuestions(); }, false) && !ShuttingDown() &&
           NowMs() < deadline) {
        SleepMs(kRunQuestionPollMs);
    }
}

void CCrimblerQuibDoc::OnStop()
{
    if (m_collection == nullptr || m_stopRequested.exchange(true)) {
        return;
    }
    m_collection->Abort();
}

std::string CCrimblerQuibDoc::TestName() const
{
    return m_collection != nullptr ? m_collection->testName : std::string();
}

// --- Posting to the GUI thread ---

template <class T>
T CCrimblerQuibDoc::CallOnUi(std::function<T()> fn, T fallback)
{
    ++m_uiCallsWaiting;
    struct Done {
        std::atomic<int>& waiting;
        ~Done() { --waiting; }
    } done{m_uiCallsWaiting};
    return RunOnUi<T>(
        m_gate,
        [this, fn = std::move(fn)]() -> T {
            ++m_uiCallDepth;
            T result = fn();
            if (--m_uiCallDepth == 0 && m_closeDeferred) {
                // The close waited for this call; it finishes from the event loop.
                QTimer::singleShot(0, this, [this] {
                    if (!m_closed && m_uiCallDepth == 0) {
                        FinishClose();
                    }
                });
            }
            return result;
        },
        std::move(fallback));
}

int CCrimblerQuibDoc::ShowBox(const PromptRequest& request)
{
    const int fallback = DefaultAnswer(request);
    return CallOnUi<int>([request] { return Prompts().ShowMessage(request).code; }, fallback);
}

void CCrimblerQuibDoc::Post(std::function<void(CCrimblerQuibDoc&)> fn)
{
    // Through the GUI thread's one queue, so each thread's updates stay in order. The
    // document is found by its key when the update is applied: once its close has begun the
    // update is dropped.
    detail::PostToUi([key = m_key, fn = std::move(fn)] {
        CCrimblerQuibDoc* doc = nullptr;
        {
            std::lock_guard lock(RegistryMutex());
            doc = DocumentOf(key);
        }
        // Only the GUI thread closes documents, and this runs there.
        if (doc != nullptr) {
            fn(*doc);
        }
    });
}

CCrimblerQuibDoc* CCrimblerQuibDoc::DocumentOf(intptr_t context)
{
    const auto found = Registry().find(context);
    return found != Registry().end() ? found->second : nullptr;
}

void CCrimblerQuibDoc::AppendMessageLog(const std::string& line)
{
    if (IsUiThread()) {
        ApplyLogLine(line);
        return;
    }
    std::lock_guard lock(RegistryMutex());
    if (DocumentOf(m_key) == this) {
        Post([line](CCrimblerQuibDoc& doc) { doc.ApplyLogLine(line); });
    }
}

void CCrimblerQuibDoc::ApplyLogLine(const std::string& line)
{
    if (IDocMessageView* panel = FindMessageView()) {
        panel->AppendLog(line);
    }
}

void CCrimblerQuibDoc::ApplyStatus(int code, const std::string& text)
{
    if (code == kProgressStatusCode) {
        if (IDocInputView* form = FindInputView()) {
            form->ShowProgress(text);
        }
        return;
    }
    if (IDocMessageView* panel = FindMessageView()) {
        panel->OnStatus(code, text);
    }
}

void CCrimblerQuibDoc::MessageLogCallback(std::string text, intptr_t context)
{
    TryLock held(theApp().logMutex);
    if (!held) {
        return;
    }
    std::lock_guard lock(RegistryMutex());
    if (CCrimblerQuibDoc* doc = DocumentOf(context)) {
        doc->Post([text = std::move(text)](CCrimblerQuibDoc& d) { d.ApplyLogLine(text); });
    }
}

void CCrimblerQuibDoc::StatusCallback(std::string text, int code, intptr_t context)
{
    TryLock held(theApp().statusMutex);
    if (!held) {
        return;
    }
    std::lock_guard lock(RegistryMutex());
    if (CCrimblerQuibDoc* doc = DocumentOf(context)) {
        doc->Post([text = std::move(text), code](CCrimblerQuibDoc& d) { d.ApplyStatus(code, text); });
    }
}

int CCrimblerQuibDoc::AddChartPointCallback(int chart, int serie, double x, double y,
                                            intptr_t context)
{
    TryLock held(theApp().chartPointMutex);
    if (!held) {
        return 0;
    }
    std::lock_guard lock(RegistryMutex());
    if (CCrimblerQuibDoc* doc = DocumentOf(context)) {
        doc->Post([chart, serie, x, y](CCrimblerQuibDoc& d) {
            CChartView* view = d.FindChartView(chart);
            if (CChartSerie* s = view != nullptr ? view->Serie(serie) : nullptr) {
                s->AddPoint(x, y);
            }
        });
    }
    return 1;
}

int CCrimblerQuibDoc::ClearChartCallback(int chart, int serie, intptr_t context)
{
    TryLock held(theApp().chartClearMutex);
    if (!held) {
        return 0;
    }
    std::lock_guard lock(RegistryMutex());
    if (CCrimblerQuibDoc* doc = DocumentOf(context)) {
        doc->Post([chart, serie](CCrimblerQuibDoc& d) {
            CChartView* view = d.FindChartView(chart);
            if (CChartSerie* s = view != nullptr ? view->Serie(serie) : nullptr) {
                s->RestartFromLastPoint();
            }
        });
    }
    return 1;
}

int CCrimblerQuibDoc::DrawChartCallback(int chart, int serie, intptr_t context)
{
    TryLock held(theApp().chartDrawMutex);
    if (!held) {
        return 0;
    }
    std::lock_guard lock(RegistryMutex());
    if (CCrimblerQuibDoc* doc = DocumentOf(context)) {
        doc->Post([chart, serie](CCrimblerQuibDoc& d) {
            CChartView* view = d.FindChartView(chart);
            CChartSerie* s = view != nullptr ? view->Serie(serie) : nullptr;
            if (s == nullptr) {
                return;
            }
            CChartCtrl& control = view->Chart();
            if (control.m_backgroundRebuildNeeded) {
                control.RefreshBackground(false);
                control.m_backgroundRebuildNeeded = false;
            }
            control.DrawNewPoints(*s);
        });
    }
    return 1;
}

// --- View lookups ---

IShellView* CCrimblerQuibDoc::FindView(ViewKind kind, int index) const
{
    for (const ViewEntry& e : m_views) {
        if (e.widget != nullptr && e.view->Kind() == kind && (index == -1 || e.view->Index() == index)) {
            return e.view;
        }
    }
    return nullptr;
}

QWidget* CCrimblerQuibDoc::FindViewWidget(ViewKind kind, int index) const
{
    for (const ViewEntry& e : m_views) {
        if (e.widget != nullptr && e.view->Kind() == kind && (index == -1 || e.view->Index() == index)) {
            return e.widget;
        }
    }
    return nullptr;
}

CChartView* CCrimblerQuibDoc::FindChartView(int chartNumber) const
{
    return FindView<CChartView>(
        [chartNumber](const CChartView& chart) { return chart.m_chartNumber == chartNumber; });
}

IDocMessageView* CCrimblerQuibDoc::FindMessageView() const
{
    return FindView<IDocMessageView>();
}

IDocInputView* CCrimblerQuibDoc::FindInputView() const
{
    return FindView<IDocInputView>();
}

CCrimblerQuibView* CCrimblerQuibDoc::FindAnchorView() const
{
    return FindView<CCrimblerQuibView>();
}

// --- Closing ---

bool CCrimblerQuibDoc::Close()
{
    if (m_closed) {
        return true;
    }
    m_closing = true;
    if (m_uiCallDepth > 0) {
        // The GUI thread is inside one of this document's calls (a box's nested loop): the
        // worker is released now, the rest waits until that call has returned.
        m_gate->Cancel();
        m_closeDeferred = true;
        return false;
    }
    FinishClose();
    return true;
}

void CCrimblerQuibDoc::FinishClose()
{
    if (m_closed) {
        return;
    }
    m_closing = true;
    CCrimblerQuibApp& app = theApp();
    // Collect New may hold the five already while it closes every document.
    const bool locked = !app.logMutex.HeldByThisThread() && app.LockUiMutexes(true);
    {
        // From here no callback reaches this document.
        std::lock_guard lock(RegistryMutex());
        Registry().erase(m_key);
    }
    m_gate->Cancel();
    CloseRunQuestions();
    if (RunInProgress()) {
        // A close that cuts a run short stops it as Stop does first, so its log says so
        // ("ABORTING TEST") and does not read as a run that finished.
        OnStop();
    }
    if (m_collection != nullptr) {
        m_collection->RequestShutdown();
    }
    if (m_worker.joinable()) {
        Collection::WaitAndCloseThread(m_worker);
    }
    m_collection.reset();
    if (m_logStarted) {
        MessageLog::EndInstance();
        m_logStarted = false;
    }
    std::vector<ViewEntry> views;
    views.swap(m_views);
    for (ViewEntry& e : views) {
        if (e.frame != nullptr) {
            delete e.frame.data();
        } else if (e.widget != nullptr) {
            delete e.widget.data();
        }
    }
    if (locked) {
        app.LockUiMutexes(false);
    }
    m_closed = true;
    m_closeDeferred = false;
    emit closed();
}

// --- The list of open documents ---

std::vector<CCrimblerQuibDoc*> OpenDocuments()
{
    std::vector<CCrimblerQuibDoc*> documents;
    for (const auto& d : DocumentList()) {
        documents.push_back(d.get());
    }
    return documents;
}

CCrimblerQuibDoc* CreateDocument(CMainFrame* mainFrame, QMdiArea* area)
{
    auto document = std::make_unique<CCrimblerQuibDoc>(mainFrame, area);
    CCrimblerQuibDoc* doc = document.get();
    DocumentList().push_back(std::move(document));
    return doc;
}

namespace {
void EraseDocument(CCrimblerQuibDoc* document)
{
    auto& list = DocumentList();
    const auto found = std::find_if(list.begin(), list.end(),
                                    [document](const auto& d) { return d.get() == document; });
    if (found != list.end()) {
        std::unique_ptr<CCrimblerQuibDoc> owned = std::move(*found);
        list.erase(found);
        owned.release()->deleteLater();  // the close may have been reached from its own call
    }
}
}  // namespace

void CloseDocument(CCrimblerQuibDoc* document)
{
    if (document == nullptr) {
        return;
    }
    if (document->Close()) {
        EraseDocument(document);
        return;
    }
    QObject::connect(document, &CCrimblerQuibDoc::closed, document,
                     [document] { EraseDocument(document); });
}

void CloseAllDocuments()
{
    for (CCrimblerQuibDoc* document : OpenDocuments()) {
        CloseDocument(document);
    }
}

bool OpenDocumentFile(CMainFrame& mainFrame, const std::string& path)
{
    CCrimblerQuibDoc* document = CreateDocument(&mainFrame);
    if (!document->OnOpenDocument(path)) {
        CloseDocument(document);
        return false;
    }
    return true;
}

}  // namespace qm
