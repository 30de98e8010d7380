// The one document class: a live test connected to the tester, a protocol opened without
// hardware, or a recorded test under review. It owns the collection the loaders build, opens
// its views, runs the live test on one worker thread and hands the engine's and the devices'
// reports (log lines, status texts, chart points) to its views on the GUI thread.
//
// Threads: every operation runs on the GUI thread unless its comment says otherwise. The
// worker (RunTest) and every thread that logs or reports status reach the views only through
// the callbacks below: each try-locks its view mutex of the application object, posts a copy
// of its arguments to the GUI thread's queue (addressed by the document's key) and returns;
// the GUI thread looks the document and the view up when it applies the update, so an update
// for a document closing or a view gone by then is dropped.
// The worker's calls that need the GUI thread (boxes, the test sequence's check) go through
// the document's gate, which a closing document cancels.
//
// Closing (Close, also from the destructor) keeps this order: the five view mutexes are
// locked; the gate is cancelled (waiting and later GUI calls of the worker take their
// defaults); the engine is told to shut down; the worker is joined; the collection is
// deleted; the message log is ended; the views are deleted; the mutexes are released.
#pragma once

#include <QMdiArea>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shared/ImageViewSettings.h"
#include "app/document/ReviewSession.h"
#include "app/shell/ShellDocument.h"
#include "display/UiCall.h"
#include "model/HardwareChoices.h"
#include "platform/UiPrompts.h"
#include "protocol/DataFile.h"

namespace qm {

class CChartView;
class CChildFrame;
class CCrimblerQuibDoc;
class CCrimblerQuibView;
class CMainFrame;
class Collection;
class GraphSettings;

// What the document asks of its control panel (CMessageView implements it). GUI thread.
class IDocMessageView {
public:
    virtual ~IDocMessageView() = default;
    // One line of the message log.
    virtual void AppendLog(const std::string& line) = 0;
    // A status report of the collection, its devices and cameras (every code but 49).
    virtual void OnStatus(int code, const std::string& text) = 0;
    // Shows the controls the loaded installation has.
    virtual void ConfigureForHardware() = 0;
    // The text of the initial-size field (the specimen's size measured on the live video).
    virtual std::string GetInitialSizeText() const = 0;
};

// What the document asks of its test-sequence form (CInputView implements it). GUI thread.
class IDocInputView {
public:
    virtual ~IDocInputView() = default;
    // Status code 49: the run's progress text.
    virtual void ShowProgress(const std::string& text) = 0;
    // Checks the edited sequence and copies it into the collection; negative when refused
    // (the form has shown its own message).
    virtual int CheckSequence() = 0;
    // Locks (true) or unlocks the form for a run.
    virtual void SetRunning(bool running) = 0;
};

// The document's operations that other parts of the window side provide. Program-wide; a
// missing one does nothing (and the start-up dialog answers Cancel).
struct DocumentHooks {
    // Save As Template of a document.
    std::function<void(CCrimblerQuibDoc&)> saveAsTemplate;
    // The hardware-options dialog in its start-up form, modal; its answer (IDOK for Apply).
    std::function<int(CCrimblerQuibDoc&)> startupHardwareOptions;
    // Where the installation file is read from; beside the program when not set.
    std::function<std::string()> hardwareIniPath;
    // A live test's collection once its log is open, before its worker starts: an
    // installation that knows more of itself than its files say (the simulated bench) may
    // log what it finds.
    std::function<void(const Collection&)> liveTestOpened;
};
void SetDocumentHooks(DocumentHooks hooks);
const DocumentHooks& GetDocumentHooks();
// The installation file the documents read (the hook's, else beside the program).
std::string DocumentHardwareIniPath();

class CCrimblerQuibDoc : public QObject, public IShellDocument {
    Q_OBJECT
public:
    // Template indices of the views (1-based, the order of the document templates).
    static constexpr int kAnchorTemplate = 1;
    static constexpr int kControlPanelTemplate = 2;
    static constexpr int kChartTemplate = 3;
    static constexpr int kSequenceTemplate = 4;
    static constexpr int kReviewTreeTemplate = 5;
    static constexpr int kImageTemplate = 6;
    // Modes.
    static constexpr int kModeNew = -1;
    static constexpr int kModeLive = 0;
    static constexpr int kModeProtocol = 1;
    static constexpr int kModeReview = 2;
    // The status code that goes to the test-sequence form.
    static constexpr int kProgressStatusCode = ToInt(StatusId::Progress);
    static constexpr int kOutputFlagCount = 7;

    // The views go into the main frame's MDI area, or into area when one is given (tests).
    explicit CCrimblerQuibDoc(CMainFrame* mainFrame, QMdiArea* area = nullptr);
    // Close, when it has not run yet.
    ~CCrimblerQuibDoc() override;
    CCrimblerQuibDoc(const CCrimblerQuibDoc&) = delete;
    CCrimblerQuibDoc& operator=(const CCrimblerQuibDoc&) = delete;

    // --- Opening ---
    bool OnNewDocument() { return true; }
    // A test or template file as a protocol (mode 1): the control panel, the collection from
    // the controllers' set-ups or the hardware file, the test-sequence form. False, after its
    // beep, log line and box, when no collection was built; the caller then closes it.
    bool OnOpenDocument(const std::string& path);
    // A recorded test for review (mode 2), through the review session; false without one.
    bool OpenRecordedTest(const std::string& path);
    // Collect New after OnOpenDocument: mode 0, the log, the callbacks, the chart views, the
    // video windows, then the worker. logBase is <test folder>/Logs/<test name>.
    void StartLiveTest(const std::string& logBase);
    // One more view of the template (1..6) for this document, placed on the layout: a chart
    // view set up from chart (numbered m_nextChartNumber), an image view with its index. Null
    // when the template has no view.
    CChildFrame* OpenViewFrame(int templateIndex, GraphSettings* chart, int imageViewIndex);
    // The video windows of the first and the second camera on their layout rectangles (those
    // without a window yet are placed when it shows).
    void PlaceVideoWindows();

    // --- The live test (worker thread) ---
    static int RunTestThreadProc(void* document);
    void RunTest();
    // 1 when the operator chose to start a new test, else 0. A run a fault ended (fault not
    // empty: the failure's log line) is headed kFaultEndedHeadline with a warning icon.
    static constexpr const char* kFaultEndedHeadline = "Test Stopped by a Fault.";
    int ShowEndOfTestBox(bool stopped, const std::string& fault = {});

    // Command Stop: the collection's abort, once per run.
    void OnStop();
    // A run has been accepted, has not taken its last sample, and no Stop has been given to it
    // (any thread): what ends it now cuts it short. The end after the last sample (the engine's
    // end, its files closed) is no longer in progress: nothing is left to stop.
    bool RunInProgress() const
    {
        return m_stopEnabled.load() && !m_stopRequested.load() && !m_runEnding.load();
    }
    // The run has taken its last sample and its end box has not been answered yet (any
    // thread): the end box is coming, and what would close the test waits for it.
    bool RunEnding() const { return m_runEnding.load(); }
    // The test's name (its file's name without the extension); empty without a collection.
    std::string TestName() const;
    // The gate of a question about the run in progress (a command's end-run question), held
    // by the caller while the question is open. The run's last sample cancels it, which closes
    // the question while the run's end goes on, and the end box comes once it has gone; so
    // does the close of the test.
    // GUI thread.
    std::shared_ptr<UiCallGate> RunQuestionGate();

    // One line to the control panel's log; from any thread (posted like the callbacks).
    void AppendMessageLog(const std::string& line);

    // --- View lookups: the first matching view in the order the views were opened ---
    CChartView* FindChartView(int chartNumber) const;
    IDocMessageView* FindMessageView() const;
    IDocInputView* FindInputView() const;
    CCrimblerQuibView* FindAnchorView() const;
    // The first view of the kind (with that index when index is not -1).
    IShellView* FindView(ViewKind kind, int index = -1) const;
    // The first open view of type T that match accepts (any, without match).
    template <typename T>
    T* FindView(const std::function<bool(const T&)>& match = nullptr) const
    {
        for (const ViewEntry& e : m_views) {
            if (e.widget == nullptr) {
                continue;
            }
            if (auto* view = dynamic_cast<T*>(e.view);
                view != nullptr && (!match || match(*view))) {
                return view;
            }
        }
        return nullptr;
    }
    QWidget* FindViewWidget(ViewKind kind, int index = -1) const;

    // --- Callbacks handed to the log, the collection and its devices (any thread; the
    // context is the document's key, see Key()) ---
    static void MessageLogCallback(std::string text, intptr_t context);
    static void StatusCallback(std::string text, int code, intptr_t context);
    static int AddChartPointCallback(int chart, int serie, double x, double y, intptr_t context);
    static int ClearChartCallback(int chart, int serie, intptr_t context);
    static int DrawChartCallback(int chart, int serie, intptr_t context);
    static int TestStartCallback(intptr_t context);

    // --- Closing ---
    // The close in the order above. From inside one of this document's GUI calls (a box's
    // nested loop) only the gate is cancelled and the close finishes once that call has
    // returned: false then. Repeats do nothing.
    bool Close();
    bool IsClosed() const { return m_closed; }
    // Emitted once the close has finished (also a deferred one).
    Q_SIGNAL void closed();

    // --- Shell interface ---
    Collection* GetCollection() const override { return m_collection.get(); }
    std::vector<IShellView*> GetViews() const override;
    CImageViewSettings* GetImageViewSettings() override { return &m_imageViewSettings; }
    std::optional<int> GetMotionSubtype() const override;
    std::optional<int> GetHardwareFamily() const override;
    bool OnCommand(int id) override;
    std::optional<bool> OnUpdateCommand(int id) override;
    bool RunUnderWay() const override { return m_stopEnabled.load(); }
    void OnKillFocusZoomCombo() override;
    void OnSelChangeZoomCombo() override;

    CMainFrame* MainFrame() const { return m_mainFrame; }
    QMdiArea* MdiArea() const { return m_area; }
    // The gate of the worker's GUI calls.
    const std::shared_ptr<UiCallGate>& UiGate() const { return m_gate; }
    // The context value the callbacks are registered with.
    intptr_t Key() const { return m_key; }
    IReviewSession* Review() const { return m_review.get(); }
    // How many of the worker's GUI calls are waiting for the GUI thread now (any thread).
    int UiCallsWaiting() const { return m_uiCallsWaiting.load(); }
    // Whether the worker thread has been started and not yet joined.
    bool WorkerStarted() const { return m_worker.joinable(); }

    // Codes 52-54 of the control panel's status handler set these. GUI thread.
    bool OutputFlag(int index) const;
    void SetOutputFlag(int index, bool value);

    // --- Data (in the order of the document's table) ---
    std::unique_ptr<Collection> m_collection;
    DataFile m_dataFile;
    std::string m_lineBuffer;  // the loaders' token text
    HardwareChoices m_hardwareChoices;
    // Read and cleared by the worker (through Collection::Run).
    bool m_runPending = true;
    CImageViewSettings m_imageViewSettings;
    // The review side: images, loader, mesh, layer, graph and recorded tables; null without a
    // registered factory.
    std::unique_ptr<IReviewSession> m_review;
    std::atomic<bool> m_executeEnabled{false};
    std::atomic<bool> m_stopEnabled{false};
    std::atomic<bool> m_afterRunEnabled{true};
    std::atomic<int> m_mode{kModeNew};
    int m_nextChartNumber = 1;  // GUI thread
    // Set and cleared by the control panel; read by Execute.
    std::atomic<bool> m_temperatureOutOfTolerance{false};
    std::array<bool, kOutputFlagCount> m_outputFlags{};  // GUI thread

private:
    struct ViewEntry {
        QPointer<QWidget> widget;
        IShellView* view = nullptr;
        QPointer<CChildFrame> frame;
    };

    // A call of the worker on the GUI thread through the gate; the fallback when cancelled.
    template <class T>
    T CallOnUi(std::function<T()> fn, T fallback);
    // A box of the worker, through the gate; the default answer when cancelled.
    int ShowBox(const PromptRequest& request);
    // Posts fn to the GUI thread, applied there while the document is open.
    void Post(std::function<void(CCrimblerQuibDoc&)> fn);
    // The document of a callback's context while it is open; with one of the five view
    // mutexes held.
    static CCrimblerQuibDoc* DocumentOf(intptr_t context);
    void FinishClose();
    void ApplyStatus(int code, const std::string& text);
    void ApplyLogLine(const std::string& line);
    void RunTestSteps();
    bool ShuttingDown() const { return m_closing.load(); }
    // Cancels the run's questions; true while one of them is still open. GUI thread.
    bool CloseRunQuestions();
    // The run has ended: its questions close, and this returns once they have (worker).
    void EndRunQuestions();

    CMainFrame* m_mainFrame;  // not owned
    QPointer<QMdiArea> m_area;
    std::vector<ViewEntry> m_views;  // GUI thread; in the order opened
    std::shared_ptr<UiCallGate> m_gate = UiCallGate::Make();
    std::thread m_worker;
    intptr_t m_key;
    bool m_logStarted = false;
    std::atomic<bool> m_closing{false};
    // Stop was given to the run in progress; cleared when the next run is accepted.
    std::atomic<bool> m_stopRequested{false};
    bool m_closed = false;
    bool m_closeDeferred = false;
    int m_uiCallDepth = 0;  // GUI thread: this document's GUI calls now running
    std::vector<std::weak_ptr<UiCallGate>> m_runQuestions;  // GUI thread; expired once closed
    // From the return of the collection's Run until its end box is answered: set by the worker,
    // cleared there and when the next run is accepted.
    std::atomic<bool> m_runEnding{false};
    std::atomic<int> m_uiCallsWaiting{0};
};

// The open documents, in the order opened (GUI thread). The list owns them.
std::vector<CCrimblerQuibDoc*> OpenDocuments();
// A new, empty document in the list.
CCrimblerQuibDoc* CreateDocument(CMainFrame* mainFrame, QMdiArea* area = nullptr);
// Closes the document and deletes it (at once, or once its deferred close has finished).
void CloseDocument(CCrimblerQuibDoc* document);
// Closes every document (File commands, leaving the program).
void CloseAllDocuments();
// Opens a test or template file as a document (the command line); false when it does not
// open (the document is then closed).
bool OpenDocumentFile(CMainFrame& mainFrame, const std::string& path);

}  // namespace qm
