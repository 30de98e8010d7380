// The biaxial engine: two pairs of actuators stretch a specimen along X and Y while the tester
// controller's load cells measure the forces; a camera may watch marked points so that the
// strain is measured from images. The controller runs the protocol and records the samples;
// the engine collects them on its timer. Here: the object, the connection and set-up steps,
// the checks before the run, the timer objects, the shutdown, the move table
// (BiaxialMoveTable.cpp), the output tables and chart feed (BiaxialOutputs.cpp), the run
// (BiaxialRun.cpp) and the sampling tick (BiaxialTick.cpp).
//
// Threads: Initialize, Prepare and Run run on the document's worker, each holding a token of
// the runtime's activity guard; Abort on the GUI thread or the timer thread; the destructor
// (with Finish and EndTest) on the GUI thread. The destructor first calls RequestShutdown,
// then waits until no other thread is inside the engine.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "devices/ControllerRecords.h"
#include "devices/MultimediaTimer.h"
#include "engines/shared/EngineRuntime.h"
#include "engines/shared/EngineTimer.h"
#include "engines/manual/QuibControl.h"
#include "engines/shared/RunFaults.h"
#include "engines/biaxial/TesterKindCalls.h"
#include "engines/shared/WorkerSlot.h"
#include "imaging/ImageLoader.h"
#include "imaging/VirtualCamera.h"
#include "model/OutputColumn.h"
#include "model/SetTable.h"
#include "platform/ManualResetEvent.h"
#include "protocol/Collection.h"
#include "tracking/BandProfile.h"
#include "tracking/ProfileLocator.h"
#include "tracking/StrainTracker.h"

namespace qm {

class Camera;
class CLabviewDevice;
class CollectTessivaneBiaxial;
class Image;
class tvController;
class VideoWindow;

// The forces of a data line or chart point: the X and Y means of the averaging window and the
// third force of its last counted record.
struct AveragedForces {
    double x = 0.0;
    double y = 0.0;
    double third = 0.0;
};

// The values one chart point is read from (see SendChartPoints).
struct ChartValues {
    double t = 0.0;
    double b = 0.0;
    double c = 0.0;
    double d = 0.0;
    double e = 0.0;
    double f = 0.0;
    double g = 0.0;
    double h = 0.0;
    double l = 0.0;
    double m = 0.0;
    double o = 0.0;
    double band = 0.0;
    double v = 0.0;
    double w = 0.0;
    double image0 = 0.0;
    double image1 = 0.0;
};

// What a sample is due for: an image or a data line.
enum class SampleOutput { Images, Data };

// One served capture, in capture order: the sample's counter, its test time and the frame's
// time (ms from the start of the run).
struct CaptureRecord {
    int32_t counter = 0;
    int64_t testMs = 0;
    int64_t frameMs = 0;
};

// The run state shared by the engine, its timer callback and their workers; made by Prepare,
// deleted by the destructor.
struct SamplingContext {
    static constexpr int kSaverCount = 9;

    static constexpr int kImageRingSize = 10;
    static constexpr int kSampleRingSize = 60000;

    // The move table streamed to a first-generation or simulated controller. Built in batches
    // by BuildMoveTable; entries already fed to the controller are never removed.
    std::vector<MoveTableEntry> moveTable;
    std::vector<SampleRecord> samples;  // the sample ring; Run sizes it
    int writeIndex = 0;                 // next ring slot the controller writes
    tvController* controller = nullptr;  // not owned
    Camera* camera = nullptr;            // not owned
    Image* cameraImage = nullptr;        // not owned
    CLabviewDevice* labviewDevice = nullptr;  // not owned; null without one
    ControlTextCallback statusCallback = nullptr;
    intptr_t statusUserData = 0;
    int dataCursor = 0;
    double nextImageDue = 0.0;
    int captureCursor = 0;
    unsigned displayThreshold = 0;
    int feedIndex = 0;
    std::string imagePrefix;
    int imageTimeUnit = 0;
    ManualResetEvent* endEvent = nullptr;
    CImageLoader imageLoader;
    CollectTessivaneBiaxial* engine = nullptr;
    bool preloadPending = false;
    bool preloadRunning = false;
    bool restartPending = false;
    std::vector<float> pendingCaptures;  // guarded by pendingMutex
    std::mutex pendingMutex;
    std::array<std::unique_ptr<Image>, kImageRingSize> imageRing;
    int imageRingPos = 0;
    int captureOffsetMs = 0;
    int latencyMin = 9999999;
    int latencyCount = 0;
    bool cameraDelivered = false;  // the camera served a frame in this run
    int64_t lastFrameStamp = 0;    // the stamp of the last frame served
    std::string sendComText;

    // Image capture (BiaxialCapture.cpp). captureCursor is the ring position of the next
    // sample to examine, so every sample is examined once.
    // -1 without a camera; else appends the counters of the due samples older than the newest
    // minus lag (as floats, under pendingMutex) until most are pending, and returns how many
    // are pending.
    int QueueDueCaptures(int lag, int most);
    // <prefix>.<name number> of a test time (see the image time unit); the writer adds the
    // extension.
    std::string MakeImageName(int64_t ms) const;
    // The ring slot holding the sample of that counter, or -1.
    int FindSlot(int32_t counter) const;
    // The captures whose image is on disk, and the capture log they are written to as their
    // images are saved (null when it could not be opened); both guarded by capturesMutex.
    std::vector<CaptureRecord> captures;
    std::unique_ptr<std::ostream> captureLog;
    std::mutex capturesMutex;
    // The savers of one CaptureImages call; each owns its clone.
    std::array<WorkerSlot, kSaverCount> saverThreads;
};

// The sampling tick's callback on the timer thread, with the tick's three worker slots, each
// started at most once per tick and joined before the tick's status checks.
class CMMTVTimerCallback : public CMultimediaTimerCallback {
public:
    explicit CMMTVTimerCallback(SamplingContext* context) : samplingContext(context) {}
    // The engine's sampling tick; false at the end of the test (or without a context).
    bool OnTimer() override;

    SamplingContext* samplingContext;  // not owned
    WorkerSlot captureThread;
    WorkerSlot chartThread;
    WorkerSlot sendComThread;
};

// Collection type 16: the biaxial tester.
class CollectTessivaneBiaxial : public Collection, public SimulatedStretchSource {
public:
    using ManualControlMaker = std::function<std::unique_ptr<CQuibControl>(CollectTessivaneBiaxial&)>;

    CollectTessivaneBiaxial();
    // RequestShutdown; the camera link and every window's point pairs are cut; then waits until
    // no other thread is inside the engine, joins the tracking worker, Finish, and the members
    // go.
    ~CollectTessivaneBiaxial() override;

    // 1 ready; -1 when the devices cannot be opened or initialised, or there is no tester
    // controller (abortFlag is then set, except for the first).
    int Initialize() override;
    // The set-up steps, the manual-control loop until the run may start, the sampling context
    // and the timer. 1, or -1 when the run must not start (at once when abortFlag is set).
    int Prepare() override;
    int Start() override { return 1; }
    // Configures and starts the controller and the tick, waits for the end of the sampling,
    // then reads the last samples. 1, or -1 when nothing was started (abortFlag or a stop
    // request on entry, an emergency stop of a second-generation controller, a move table that
    // cannot be built, no controller or sampling context).
    int Run(bool* runFlag) override;
    // 1 the first time (EndTest, then the hardware is shut down), -1 after.
    int Finish() override;
    void Reserved() override {}
    // Stops the timer, waits 200 ms; with a controller StopAllAxes, SavePositions (1) and
    // ResetController; then signals endOfSampling. Leaves abortFlag clear, but records a stop
    // request (cleared when Prepare starts) for the run to see.
    void Abort() override;

    // Sets abortFlag, writes 12 (the manual-control loop ends), stops the current worker,
    // releases the GUI calls of the engine's threads, refuses new activity and signals
    // endOfSampling. Safe to repeat, from any thread.
    void RequestShutdown();

    // Stops the timer, waits 200 ms, logs "FINISHED TEST\n", closes the open output tables. 1.
    int EndTest();
    void CreateTimer();
    void StartTimer(int periodMs);
    void StopTimer();

    // 1 always; may ask to reset the actuators.
    int CheckActuatorPositions();
    // false always; may ask for the system stiffness calibration (code 80 with flag, else 62).
    bool CheckStiffnessCalibration(bool flag);
    // 0 without a controller, 1 when the protocol can run, -1 (after its box) when it needs a
    // scientific camera that is missing.
    int CheckStrainControlRequirements(const SetTable& table);

    // --- Queries ---
    // The connected controller's product type is 0 / 5 / 1 or 6.
    static bool IsStrainvexProduct();
    static bool IsVasculonProduct();
    static bool IsTallomerFamily();
    bool IsGen2Controller() const;
    // The controller's direction multiplier of the axis (1.0 or -1.0); 1.0 without one.
    double GetAxisDirection(int axis) const;
    std::string GetPhaseName(int phase) const;

    // --- The simulated camera's link (the camera's capture thread reads these) ---
    double GetAxisX() const override { return m_linkX.load(); }
    double GetAxisY() const override { return m_linkY.load(); }
    bool HasSampleRing() const override { return m_linkRing.load(); }
    int32_t GetSampleCount() const override { return m_linkCount.load(); }
    int32_t GetNewestSampleX() const override { return m_linkNewestX.load(); }
    int32_t GetNewestSampleY() const override { return m_linkNewestY.load(); }
    // Copies initialSizes[0] and [1] to the link; whoever sets initialSizes calls it.
    void PublishInitialSizes();
    // The run: the ring exists (sized), and after each read of samples the count and the
    // newest sample's x and y.
    void PublishSampleRing(bool exists);
    void PublishNewestSample(int32_t count, int32_t x, int32_t y);

    // --- Sample identity: the program position of a second-generation controller's sample,
    // else the move-table entry at its index; an invalid index gives cycle 2^32, phase 5, set
    // 65535 and no send-COM ---
    int64_t GetSampleCycle(const SampleRecord& sample) const;
    int GetSamplePhase(const SampleRecord& sample) const;
    int GetSampleSet(const SampleRecord& sample) const;
    int GetSampleRepeat(const SampleRecord& sample) const;
    // The send-COM flag; its text into *text when given.
    bool GetSampleSendCom(const SampleRecord& sample, std::string* text) const;
    // A set's data or image rate in Hz (its frequency text read as a number; 0 when none).
    double GetSetRate(int set, SampleOutput kind) const;
    // The controller's sample rate in Hz (100 without a controller).
    int GetSampleRateHz() const;
    // Whether cur is due for an image or a data line; nextDue is the sample counter of the
    // last due sample by the set's rate.
    bool IsSampleDue(const SampleRecord& cur, const SampleRecord& prev, double& nextDue,
                     SampleOutput kind) const;
    // The rule for a set rate f (Hz, not 0) on a controller rate: due from the counter
    // floor(rateHz / f + nextDue + 0.5) on (nextDue advances by the period when the counter is
    // that one, else it becomes the counter), at a phase change, and at counter 0.
    static bool IsDueAtRate(int32_t counter, bool phaseChanged, double rateHz, double f,
                            double& nextDue);

    // --- Image capture and strain tracking (BiaxialCapture.cpp) ---
    // Serves the pending captures from the camera's frame ring; the number removed from the
    // queue (served or dropped).
    int CaptureImages(CMMTVTimerCallback& callback, SamplingContext& context);
    // Writes the image; whether it is on disk. A failed write ends the run (faults, when
    // given).
    static bool SaveImageThread(const CImageLoader& loader, std::unique_ptr<Image> image,
                                const std::string& name, int quality, RunFaults* faults = nullptr);
    // Creates <prefix>_ImageCapture.log with its header for the run's captures, each written as
    // a whole line once its image is on disk; 1, or -1 (logged) when it cannot be created.
    int OpenImageCaptureLog(const std::string& prefix);
    // The capture log's row of a served capture (capturesMutex held by the caller).
    void WriteImageCaptureRow(SamplingContext& context, const CaptureRecord& row);
    void CloseImageCaptureLog();
    // A row of the tracking-point table; the first call creates the file with its header.
    void WriteTrackingPoints(int32_t timeMs);
    // Starts the tracking worker for the sample unless one is busy; whether it started.
    bool LaunchTracking(const SampleRecord& sample, int32_t timeMs, int32_t captureTimeMs);
    // The tracking worker's body. A frame the tracker refuses gives no strain, feedback,
    // overlay or row: its flag ends the run at the next tick.
    void TrackStrain(int32_t timeMs, int32_t captureTimeMs, SampleRecord sample);
    // Waits for a tracking worker that has been started.
    void JoinTracking();

    // --- Output tables and chart feed (BiaxialOutputs.cpp) ---
    // <test path less extension>Data.csv (output format 1, ",") or Data.xls (tabs) with its
    // header; false, after the log line, when it cannot be created.
    bool OpenDataFile(const std::string& testPath);
    // The probe column count of videoWindow1 (0 without it); the Dilation_um columns keep it
    // for the whole run, so set-up takes it before it may delete the window. Taken once.
    void TakeDilationColumns();
    void WriteDataHeader(std::ostream& out, char separator);
    // The due data lines and the phase-timing rows of the ring positions [from, to), wrapping.
    void WriteDataLines(const std::vector<SampleRecord>& ring, int from, int to);
    void WriteDataLine(std::ostream& out, const SampleRecord& sample, double f0, double f1,
                       double f2, double nextDue, char separator);
    // One field; forces are F[0..2] (direction applied). "-" where the channel has no value or
    // the value is not finite.
    void WriteColumnValue(std::ostream& out, const SampleRecord& sample,
                          const std::array<double, 3>& forces, double nextDue,
                          const OutputColumn& column);
    // The window center - half .. center + half (wrapping); a record counts when its counter
    // is not negative and within half of the center's.
    static AveragedForces AverageForces(const std::vector<SampleRecord>& ring, int center,
                                        int half);
    // The compliance correction of X and Y for the forces F[0], F[1] (0 where none applies),
    // and whether the size and displacement columns subtract it.
    std::array<double, 2> GetComplianceCorrection(double f0, double f1) const;
    bool IsCorrectionApplied() const;
    // The reference size of channel P for the sample (0 for channels 2 and up).
    double GetReferenceSize(const SampleRecord& sample, int channel) const;
    // The row of a phase; the first call creates the table with its header.
    void WritePhaseTiming(int set, int64_t cycle, int phase, double start, double data,
                          int repeat);
    // On the tick's chart thread: the points from chartCursor to the newest sample, then a draw.
    void FeedCharts(const std::vector<SampleRecord>& ring, int writeIndex);
    // Counters between charted points; at least 1.
    int GetChartStep(const SampleRecord& sample) const;
    void AddChartPoint(const std::vector<SampleRecord>& ring, int writeIndex, int k, int half);
    void SendChartPoints(const ChartValues& values);
    void DrawAllCharts();

    // --- The run's sampling tick (BiaxialTick.cpp) ---
    // One tick on the timer thread: true to keep ticking, false at the end of the test or after
    // an abort of the tick.
    bool SamplingTick(CMMTVTimerCallback& callback);
    // The band edges at video window 1's probe columns, shown by its probe; empty without the
    // window.
    std::vector<BandEdgePair> MeasureBand(const Image& image);
    // The profile locator from video window 2's measurement rectangle and camera 2's frame.
    void SetupProfileLocator();
    void MeasureProfile(Image* image);
    // The vessel tester's image and derived values of channels 0 and 1 from the sample and the
    // profile locator.
    void ComputeDerivedValues(const SampleRecord& sample);
    // The speed class a second-generation channel gets for its fastest rate (um/s) over all
    // sets: 4 above 8000, 5 above 4000, 6 above 2000, 7 above 1000, else 8.
    static int GetSpeedClass(double rateUmPerS);
    // Whether the tick has read the run's first sample (until then it only preloads, reads and
    // feeds).
    bool FirstSampleRead() const { return m_firstSampleRead; }

    // A stop request from Abort since Prepare began; the run checks it.
    bool StopRequested() const { return m_stopRequested.load(); }

    // --- Move table (first-generation and simulated controllers) ---
    // Appends the entries from the cursors to the end of the protocol, or up to and including
    // the next preload entry, to samplingContext->moveTable, marks the end of the batch (64)
    // and appends the batch to <test folder>/Logs/<test name>_MoveTable.log. Starts from
    // initialSizes[0] and [1]. 1, or -1 when the protocol holds something a move table cannot
    // express, a displacement axis starts at a size <= 0, a value does not fit its entry field,
    // or there is no sampling context; a failed build leaves table, cursors and log as they
    // were.
    int BuildMoveTable();
    // part 0: the cycle's preload entry (7 when one was appended, 1 when the cycle has none);
    // part 1: its stretch, hold, recover and rest entries (1, or -1 as above). x and y are the
    // running sizes in um, carried to the next cycle; the recover forces (mN) are the targets
    // of force-controlled axes in the recover phase.
    int GenerateCycleEntries(int set, int cycle, int part, double& x, double& y,
                             double xRecoverForce, double yRecoverForce, SamplingContext& context);
    // The number of entries a phase of durationMs is cut into (0 for durationMs <= 0): each
    // lasts at most 30000 ms and at least 250 ms unless it is the only one.
    int GetSegmentCount(SetFunction xFunction, SetFunction yFunction, int durationMs,
                        SetPhase phase) const;
    // A magnitude in um on a size in um as the percentage the function's target formula takes;
    // other functions return the magnitude. 0 when the size is <= 0 (an axis the controller
    // does not have); NaN when a STRAIN magnitude shrinks the size to 0 or below.
    static double StrainPercent(double sizeUm, double magnitudeUm, SetFunction function);

    // Guard, shutdown request, GUI-thread calls and loop state of the engine's threads;
    // declared before the members those threads use, so it outlives them.
    EngineRuntime runtime;
    // The run's failed reads and writes (test time from the start of the run). The first one
    // is kept and ends the run through Abort on the timer thread: a fault of a tick's worker
    // (the capture and saver threads, the tracking worker) is taken up by the tick once it has
    // joined its workers, since Abort waits for the tick.
    RunFaults faults{
        runtime,
        [this] { return abortFlag.load() || StopRequested() || runtime.Cancel().Cancelled(); },
        [this] { m_faultAbortPending.store(true); }};

    // --- Engine state ---
    tvController* controller = nullptr;  // not owned; found by Initialize
    Camera* camera1 = nullptr;           // not owned
    Camera* camera2 = nullptr;
    VideoWindow* videoWindow1 = nullptr;  // not owned
    VideoWindow* videoWindow2 = nullptr;
    std::unique_ptr<Image> cameraImage1;
    std::unique_ptr<Image> cameraImage2;
    // Channel sizes (um) read at the start of the run, and the positions a preload reached;
    // the move table starts from [0] (X) and [1] (Y). Call PublishInitialSizes after a change.
    std::array<double, 6> initialSizes{};
    // Where generation stands; pausedAtPreload: the last batch ended with a preload entry,
    // so the next one starts with that cycle's phases.
    int setCursor = 0;
    int cycleCursor = 0;
    bool pausedAtPreload = false;
    std::atomic<bool> abortFlag{false};  // set by a failed Initialize and the shutdown; never cleared
    bool finishedFlag = false;
    // Run waits on it; the tick signals it at the end of the test, Abort and the shutdown too.
    ManualResetEvent endOfSampling;
    int timerPeriodMs = 0;

    // The worker of the current manual-control loop (the biaxial worker from the maker; tests
    // may install another).
    std::unique_ptr<CQuibControl> manualControl;
    ManualControlMaker manualControlMaker;
    std::unique_ptr<CMMTVTimerCallback> timerCallback;
    std::unique_ptr<EngineTimer> timer;
    std::unique_ptr<SamplingContext> samplingContext;  // owned; made by Prepare

    ProfileLocator profileLocator;
    StrainTracker strainTracker;
    std::thread trackingThread;  // started and joined by the timer thread, then the destructor
    std::unique_ptr<Image> trackingReferenceImage;  // what the tracker's image slots point at
    std::unique_ptr<Image> trackingCurrentImage;
    std::atomic<bool> trackingBusy{false};
    std::atomic<bool> trackingJoinable{false};

    bool showStrainNotice = true;  // the strain-control notice at most once per engine

    // Channel values: measured from images, and derived from the profile locator. The tracking
    // worker writes them while the tick reads them.
    std::array<std::atomic<double>, 6> imageValues{};
    std::array<std::atomic<double>, 6> derivedValues{};

    // Band probe. The tick writes the mean and reference while its chart thread reads them.
    std::vector<double> bandWidths;
    std::atomic<double> bandMean{0.0};
    std::atomic<double> bandReference{0.0};
    bool bandReferenceTaken = false;

    // Data-line state and the last phase-timing key (set, cycle, phase).
    double nextDataDue = 0.0;
    int lastTimingSet = -1;
    int64_t lastTimingCycle = -1;
    int lastTimingPhase = -1;
    int skippedTicks = 0;

    // Data table: its separator and the Dilation_um value count (-1 until taken).
    char dataSeparator = ',';
    int dilationColumns = -1;

    // Chart state.
    int chartCursor = 0;
    int lastChartSet = -1;
    int64_t lastChartCycle = -1;
    int drawGraphIndex = 1;

    // The last send-COM text's key (cycle, set, repeat).
    int64_t sendComCycle = -1;
    int sendComSet = -1;
    int sendComRepeat = -1;

    // Output tables (null until opened).
    std::unique_ptr<std::ostream> dataStream;
    std::unique_ptr<std::ostream> phaseTimingStream;
    std::unique_ptr<std::ostream> trackingPointsStream;

private:
    // The kind-specific calls of controller (null without one).
    TesterKindCalls* KindCalls();
    void FindCamerasAndWindows();
    void SetForceLimitDefaults();
    void ShowPlaceholder();
    bool RunManualControl();
    std::unique_ptr<CQuibControl> MakeManualControl();
    PromptAnswer Ask(const PromptRequest& request);
    void SendStatus(const std::string& text, int code);
    // EndTest without the activity token (the destructor's Finish).
    int EndTestNow();
    // Cuts what the camera's capture thread and the windows' paints read of the engine.
    void UnlinkDisplays();

    // --- Run and tick helpers (BiaxialRun.cpp, BiaxialTick.cpp) ---
    // The run's state back to its start values (a second run of the same engine).
    void ResetRunState();
    // Run step 6: limits and speed classes.
    void SetRunLimits();
    // A regular entry to the move-table controller.
    void FeedEntry(const MoveTableEntry& entry);
    // Up to most entries from feedIndex; a preload entry sets preloadPending and ends the feed.
    // How many were sent.
    int FeedEntries(int most);
    // Starts the preload of the entry at feedIndex and moves past it.
    void StartPreload();
    // The limit checks (move-table controllers): the messages that apply, in order.
    std::vector<std::string> LimitMessages(const SampleRecord& newest);
    // The status checks of the newest sample: the messages, whether to abort, and whether the
    // emergency stop asks for StorePositions.
    struct StatusVerdict {
        std::vector<std::string> messages;
        bool abort = false;
        bool storePositions = false;
    };
    StatusVerdict CheckStatus(const SampleRecord& newest);
    // The strain tracker's image-limit and tracking-failure messages, when their flags are set.
    void AddStrainTrackingFaults(StatusVerdict& verdict) const;
    // Logs the messages, then Abort once (and StorePositions for an emergency stop), signals.
    void AbortTick(const std::vector<std::string>& messages, bool storePositions);
    void ShowLiveValues(const SampleRecord& newest);
    // Status 49 of the sample, when its index is valid or on a second-generation controller.
    void ShowProgress(const SampleRecord& sample);
    void ProbeBand(const SampleRecord& newest);
    // The end of the test (step 17); always false.
    bool EndOfTest(CMMTVTimerCallback& callback, const SampleRecord& newest);
    // Whether the read of the ring positions [from, to) failed: a result the controller gives
    // for a failed exchange, or samples that are no measurements (a counter that does not
    // follow the one before, a force or temperature that is no number).
    bool SampleReadFailed(int result, const std::vector<SampleRecord>& ring, int from, int to,
                          int32_t counterBefore) const;
    // On the timer thread, with the tick's workers joined: the abort a fault asked for (Abort,
    // then Run is released). Whether there was one.
    bool AbortForFault();
    // A capture of camera 1 that gets no new frame, none having come for noFrameForMs: the
    // image is skipped and the run goes on (true) within the camera's stall limit.
    bool CaptureMissing(int64_t testMs, int64_t noFrameForMs);

    // A fault asked for the run's abort; the tick takes it (AbortForFault).
    std::atomic<bool> m_faultAbortPending{false};
    bool m_firstSampleRead = false;  // the tick's own
    std::unique_ptr<Image> m_bandImage;  // the band probe's frame (the capture thread has its own)

    std::unique_ptr<TesterKindCalls> m_kindCalls;
    // The controller as Initialize bound it, for the shutdown of another thread.
    std::atomic<tvController*> m_boundController{nullptr};
    std::mutex m_workerMutex;   // guards manualControl against the shutdown's stop
    std::mutex m_streamsMutex;  // the output tables: EndTest against the destructor
    // The tracking-point table: the tracking worker and the end of the test both write rows.
    std::mutex m_trackingPointsMutex;
    bool m_trackingPointsTried = false;  // guarded by m_trackingPointsMutex
    std::atomic<bool> m_stopRequested{false};
    std::atomic<double> m_linkX{0.0};
    std::atomic<double> m_linkY{0.0};
    std::atomic<bool> m_linkRing{false};
    std::atomic<int32_t> m_linkCount{0};
    std::atomic<int32_t> m_linkNewestX{0};
    std::atomic<int32_t> m_linkNewestY{0};
};

}  // namespace qm
