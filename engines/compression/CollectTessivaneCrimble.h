// The compression engine: a cantilever beam presses on the specimen, the motion device moves
// the beam's base, camera 1 watches the beam's tip. Here: the object, its device
// roles, the set-up steps, the timer and the shutdown; the run is in CrimbleRun.cpp.
//
// Threads: Initialize, Prepare, Start, Run and EndTest run on the document's worker; Abort and
// the request setters on the GUI thread; the timer's callback on the timer thread. Each of
// the worker's operations holds a token of the runtime's activity guard, so the destructor
// (after RequestShutdown) knows when none is still inside.
//
// The window side moves the tester only through the request word: a setter writes the
// arguments, then the code; the manual-control worker's tick reads the code once (then the
// arguments), executes it and clears it only while the word still holds that code, so a
// request posted during a long execution runs at the next tick. Code 16 pauses the worker
// while a dialog talks to the controller itself.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "display/OverlaySettings.h"
#include "engines/compression/BaseMoveHistory.h"
#include "engines/compression/CompressionRoles.h"
#include "engines/shared/EngineRuntime.h"
#include "engines/shared/EngineTimer.h"
#include "engines/compression/ManualControlDevices.h"
#include "engines/manual/QuibControl.h"
#include "engines/shared/RunFaults.h"
#include "engines/shared/WorkerSlot.h"
#include "imaging/ImageLoader.h"
#include "model/RunSettings.h"
#include "protocol/Collection.h"
#include "protocol/CompressionHardware.h"
#include "tracking/NCCTracker.h"
#include "tracking/TrackingTypes.h"

namespace qm {

// The codes of the request word.
namespace RequestCodes {
enum : int {
    None = 0,
    JogAxis1 = 1,
    JogAxis2 = 2,
    JogAxis3 = 3,
    Execute = 4,
    SnapImages = 5,
    PiezoCalibration = 6,
    JogAxis4 = 7,
    JogAxis5 = 8,
    JogAxis6 = 9,
    PositionReadback = 10,
    ZoomChange = 11,
    ResetActuators = 12,
    JogAxes1And4 = 13,
    JogAxes2And5 = 14,
    JogAxes3And6 = 15,
    Pause = 16,
};
}

class Camera;
class VideoWindow;
class CollectTessivaneCrimble;

// The compression tester's manual-control worker for the engine (the engine's default maker).
std::unique_ptr<CQuibControl> MakeCompressionManualControl(CollectTessivaneCrimble& engine);

// The engine's timer callback: keeps the temperature of a piezo installation fresh.
class CTCRTimerCallback : public CMultimediaTimerCallback {
public:
    explicit CTCRTimerCallback(CollectTessivaneCrimble* owner) : engine(owner) {}
    // With a temperature device and motion subtype 0 (family 2): reads it into the engine's
    // temperature. Never stops the timer.
    bool OnTimer() override;

    CollectTessivaneCrimble* engine;
};

// The beam stiffness in mN/um (N/mm): k = 3 E I / L^3 with I = pi d^4 / 64 for a circular beam
// of diameter d, else w t^3 / 12; valid only when FindBeamFault, the check of Equipment
// Settings and of Execute, refuses none of the beam's values (two values below zero give a
// stiffness above zero, and still no beam).
struct BeamStiffness {
    double mnPerUm = 0.0;
    bool valid = false;
    std::optional<SettingFault> fault;  // the value refused, when not valid
};
BeamStiffness ComputeBeamStiffness(const ControlParameters& controls);

// The path less the extension of its last component (a dot in a folder name stays).
std::string PathWithoutExtension(const std::string& path);

// The settings of the tracker's search that the search parameters do not hold.
struct SearchSettings {
    int16_t shortSetting = 0;
    uint8_t byteSetting = 1;
    int threadCount = 4;
    double acceptValue = 0.8;
    int intSetting = 5;
    uint8_t byteSetting2 = 0;
    int intSetting2 = 3;
    // The tracker tracks to whole pixels (resolution 1.0); this step is kept for a
    // sub-pixel search and not read.
    double subPixelStep = 0.125;
};

// Collection type 17: the compression tester.
class CollectTessivaneCrimble : public Collection, public CompressionHardware {
public:
    static constexpr const char* kSoftwareVersion = "Software Version 9.21";

    using ManualControlMaker = std::function<std::unique_ptr<CQuibControl>(CollectTessivaneCrimble&)>;

    CollectTessivaneCrimble();
    // RequestShutdown, then waits until no other thread is inside the engine, then Finish and
    // the members go.
    ~CollectTessivaneCrimble() override;

    // 1 ready; -1 when the devices cannot be opened or initialised, or there is no motion
    // device (abortFlag is then set).
    int Initialize() override;
    // The manual-control loop until Execute, the test-start question, the motion defaults and
    // axis switches, a fresh temperature, the image prefixes and the timer. 1, or -1 when
    // abortFlag is set (also at once).
    int Prepare() override;
    // ZeroContactSensors; 1.
    int Start() override;
    // The protocol: every set, cycle and phase, paced samples, the final sample and the
    // advice (CrimbleRun.cpp). 1 at the end or with the run flag false; -1 after an abort,
    // and -1 before any device call when the pixel scale or (with a force set) the beam
    // stiffness is not a finite positive number.
    int Run(bool* runFlag) override;
    // 1 the first time (EndTest, then the hardware is shut down), -1 after.
    int Finish() override;
    void Reserved() override {}
    // Cuts the run's reads short, stops the timer, waits 200 ms, logs "ABORTING TEST\n", sets
    // abortFlag. A run that ends on a read it cut returns only once this is done, so the log
    // says the test was aborted before it says it finished.
    void Abort() override;

    // Sets abortFlag, posts Execute, stops the current manual-control worker, releases the GUI
    // calls of the engine's threads and refuses new activity. The document calls it before it
    // joins its worker; the destructor calls it first. Safe to repeat.
    void RequestShutdown();

    // Stops the timer, waits 200 ms, logs "FINISHED TEST\n", closes the open output tables. 1.
    int EndTest();
    void InitTrackerSearch();
    // The tracking point the operator placed in video window 1 becomes currentPoint (false);
    // true, and currentPoint (0, 0), while the window's tracking overlay is off or there is no
    // window.
    bool TakeTrackingPointFromWindow();
    // Each contact sensor read, 20 ms, read again: the second reading is its zero.
    void ZeroContactSensors();
    // Recomputes the beam stiffness from the controls record; whether it is valid.
    bool UpdateBeamStiffness();

    void CreateTimer();
    void StartTimer(int periodMs);
    void StopTimer();

    int GetHardwareFamily() const override { return hardwareFamily; }
    int GetMotionSubtype() const override { return motionSubtype; }
    int GetMissingSettingsMask() const override { return missingSettingsMask; }
    void SetMissingSettingsMask(int mask) override { missingSettingsMask = mask; }
    // With a product-layer controller (69): family 0, subtype 1 for model index 0, else 2.
    // Otherwise family 1; with a board controller (63) subtype 1 without a piezo stage (39)
    // and 2 with one; else with a piezo stage family 2, subtype 0; with none of these the
    // subtype stays.
    void DetectHardwareFamily() override;

    // --- Requests of the window side (GUI thread). Without a motion device each does
    // nothing; zoom change, actuator exercise and position read-back also need motion
    // subtype 1 outside family 0 (the board controller alone). While a long request stands
    // (LongRequest) each is refused and writes nothing (engines/manual/LongRequest.h). Each is true
    // when it posted its code. ---
    bool RequestJogAxis1(bool direction, int speed);
    bool RequestJogAxis2(bool direction, int speed);
    bool RequestJogAxis3(bool direction, int speed);
    bool RequestJogAxis4(bool direction, int speed);
    bool RequestJogAxis5(bool direction, int speed);
    bool RequestJogAxis6(bool direction, int speed);
    bool RequestJogAxes1And4(bool direction, int speed);
    bool RequestJogAxes2And5(bool direction, int speed);
    bool RequestJogAxes3And6(bool direction, int speed);
    bool RequestExecute();
    // Refused with kSnapRefusedText in the log while a piezo calibration is asked for or
    // running: it keeps the worker for minutes, and the operator is told why no snap came.
    bool RequestSnapImages();
    static constexpr const char* kSnapRefusedText =
        "Snap Images Not Available During Piezo Calibration\n";
    bool RequestPiezoCalibration();
    bool RequestResetActuators();
    bool RequestZoomChange(int fromRow, int toRow);
    // Clears the motion device's ready flag, posts code 10 and waits (20 ms steps) until the
    // worker has set it again: true then. False at once when the conditions fail, no
    // manual-control loop is running or a long request stands, and false when the loop ends
    // or the time-out passes (setting [Tessivane] PositionReadbackTimeoutMs, default 10000)
    // first.
    bool RequestPositionReadback();
    // Code 16, with no condition but the long-request rule: the worker's ticks do nothing until
    // EndPause. False (nothing written) while a long request stands: the pause would otherwise
    // take the word from it.
    bool RequestPause();
    // Clears a pause still in the word; a request posted over it stays.
    void EndPause();
    // True once no tick is running and the word holds 16, or no manual-control loop runs;
    // false after the time-out. A tick that was running when 16 was written has returned then.
    bool WaitForPause(int timeoutMs);
    // The long request (snap 5, calibration 6, zoom change 11, reset 12) standing in the word
    // or being carried out by the worker; 0 when none.
    int LongRequest() const;

    // --- The worker's side of the word ---
    struct ManualRequest {
        int code = RequestCodes::None;
        int speed = 0;
        bool direction = false;
        int fromRow = -1;
        int toRow = -1;
    };
    // The code once, then its arguments.
    ManualRequest ReadRequest() const;
    // Clears the word when it still holds the executed code; false when a newer request
    // replaced it.
    bool ClearRequest(int executedCode);

    // --- The output tables (CrimbleOutputs.cpp). Lines end in "\r\n", fields in ",",
    // every line is flushed; a table that cannot be opened loses its lines and the run goes
    // on. Times are written as integers (ms), also under "StartTime(s)", so that the review
    // can match them with image numbers. A ',' CR or LF in a set name becomes '_'. ---
    // Opens (truncating) "<test path less the extension of its last component>Data.csv" and
    // writes the header the sensors choose: 1; 0 and a log line when it cannot be opened.
    int OpenDataFile(const std::string& testPath);
    // The one-axis or (with the X contact sensor) two-axis line of phase 1 to 5, the force
    // texts under 47 (and 48), then the phase timing when (set, phase) changed.
    void WriteDataLine(int set, int cycle, int phase, int timeMs);
    void WritePhaseTiming(int set, int cycle, int phase, int timeMs);
    // The point in camera-1 pixels.
    void WriteTrackingPoint(const Point& point, int timeMs);
    void WriteDeformationRatio(int timeMs, double ratioValue);
    // "<test folder>/Logs/<test name><suffix>".
    std::string LogTablePath(const std::string& suffix) const;

    // --- One sample (CrimbleSample.cpp). It runs on the document's worker; the threads it
    // starts read the measurement fields without a lock, so every one of them is joined
    // (JoinSampleThreads) before the pacing wait and before the next sample changes
    // currentPoint, sampleTimeMs or the images. A thread that cannot start logs
    // "CreateThread Failed\n" and its output is left out. ---
    // The eight slots of family 0 and the X contact sensor's slot of every family.
    enum SampleSlot : int {
        TrackingSlot = 0,
        DataLineSlot,
        ChartFeedSlot,
        TrackingPointSlot,
        Camera1ImageSlot,
        Camera2GrabSlot,
        Camera2ImageSlot,
        SensorXSlot,
    };
    // The five threads of families 1 and 2 and of the final sample.
    enum PairSlot : int {
        PairCamera2Grab = 0,
        PairTrackingPoint,
        PairCamera1Image,
        PairCamera2Image,
        PairChartFeed,
    };
    // Which samples of a phase write a data line (or images) at a set's rate: with a rate the
    // sample whose index reaches the next due index (from 0), which then advances by
    // floor(sampling rate / rate + 0.5) (0: every sample); with rate 0 after a set with a
    // rate, the first sample of the phase; else none. Ask with rising indexes, and only for
    // samples that are written: an output due at a sample without a new frame goes to the next
    // sample that has one, and the later ones stay on their grid (an index past several due
    // ones, after slots left out, writes once).
    class OutputSchedule {
    public:
        OutputSchedule(double rateHz, double previousRateHz, double samplingRateHz);
        bool Due(int index);

    private:
        bool m_rated = false;
        bool m_firstOnly = false;
        bool m_firstDone = false;
        int m_step = 0;
        int m_next = 0;
    };
    struct SampleOutputs {
        bool dataLine = false;
        bool images = false;  // tracking-point line, camera-1 image, camera-2 image
        bool chartFeed = false;
    };
    // The measurement: grabs, tracking, base, tip, tracking point, force, temperature. In
    // family 0 with firstOfPhase the previous base becomes the current one; withRatio (Ramp and
    // Step executors of families 1 and 2) updates the deformation ratio. finalSample measures
    // as families 1 and 2 do whatever the family.
    // False when a read failed (ReadFailed): the sample is then no measurement and the run
    // ends through its abort path.
    bool MeasureSample(int axis, bool firstOfPhase, bool withRatio, bool finalSample = false);
    // A read of the instrument failed or gave no number during the run: the run's fault
    // (faults.ReadFailed). Always false.
    bool ReadFailed(const char* instrument) { return faults.ReadFailed(instrument); }
    // Camera 1's grab (with its wait) failed or gave no new frame, and none came for
    // noFrameForMs: the sample's outputs are left out (logged with its time); past the camera's
    // stall limit the run ends. False when the run ends.
    bool FrameFailed(int64_t noFrameForMs);
    // After a table line: a write that failed (the file keeps its whole lines) ends the run.
    void CheckTableWrite(const std::ostream& out) { faults.CheckTableWrite(out); }
    // The outputs due, started in the sample's threads (family 0 also shows camera 2's frame
    // once its grab has ended), and "1" under 61.
    void WriteSampleOutputs(int set, int cycle, int phase, const SampleOutputs& due,
                            bool finalSample = false);
    void JoinSampleThreads();
    // -2 when the run is aborted, -5 when the phase is skipped (the skip request is taken),
    // else 0: the stop check of every phase executor's sample loop.
    int PendingStop();
    // Measured, or why the camera did not measure the tip (no texture, the template at the
    // picture's edge, the peak past the search area, no match of the tip's speckle):
    // currentPoint is then left as it was and nothing is added to the history. Given a
    // second frame of the tip at rest, the reading is the run's first (CheckFirstReading).
    TrackedReading TrackTip(int axis, const Image* restFrame = nullptr);
    // Before the base moves: camera 1's first frame after the reference's, tracked as the
    // run's first reading, of the tip at rest where the reference shows it, weighed with the
    // frame after it. False when the run ends: no new frame within the camera's stall limit,
    // or no tip the tracker can follow.
    bool ReadTipAtRest(int axis, uint64_t referenceFrame);
    void UpdateTipDisplacement();
    void UpdateBaseDisplacement();
    void UpdateForce();
    void ShowTrackingPoint();
    // False when the read failed (ReadFailed).
    bool ReadTemperatureIfDue();
    void UpdateDeformationRatio(int axis);
    // Moves the base by um (plus what the last move left over) on channel 1 for axis 1, else 3.
    void MoveBase(int axis, double um);
    // Prefix of camera 1 or 2, ".", the time in the image time unit, rounded, 8 digits or more.
    std::string MakeImageName(int timeMs, bool secondCamera) const;
    void FeedCharts();
    // The last sample of the protocol (phase 5): -2 after an abort, -5 (skip cleared) after a
    // skip, else 1 with every output written and the threads joined.
    int FinalSample(int axis, int set, int cycle, int phase);
    // The deformation-ratio average (families 1 and 2) or the wire advice (family 0).
    void EndOfTestAdvice();

    // The run's first sample takes its own base reading as the previous base, so that no
    // force is built on a raw zero reading (cleared at the start of a run).
    bool runBaseTaken = false;
    double baseRemainder = 0.0;  // um the last move did not make

    // --- The run (CrimbleRun.cpp) ---
    // RAMP: linear; SINUSOID: a half cosine from `from` to `to`; any other function: `to`.
    static double Waveform(double tStart, double tEnd, double from, double to, double t,
                           SetFunction function);
    // The tip (DISP) or the force in uN of the axis (1 X, else Z).
    double MeasuredControlValue(ControlMode mode, int axis) const;
    // The base travel (um) that would bring the measured quantity to the target.
    double BaseError(ControlMode mode, int axis, double target) const;
    // BaseError scaled by the deformation ratio, for the position-step executors.
    double RatioCorrection(ControlMode mode, int axis, double target) const;
    // The velocity command of family 0's loop: v_lead at i = 0, else the PI term.
    double PiCommand(double vLead, double target, double measured, int phase, ControlMode mode,
                     int i);
    // Stores max(x, 1); the gain becomes the mean of the slots filled.
    void PushGain(double x);
    void ClearGainRing();
    // The next slot of the grid counted by gridCount that begins no more than 30 ms after its
    // time, stamped into sampleTimeMs (with sleep, slept until then). A slot that has passed
    // by more (the program was held up, also during the sleep) is left out, and logged:
    // taken late it would carry a time it was not measured at. The slots moved on (1 when
    // none was left out).
    int NextSlotOnTime(int& gridCount, bool sleep);
    // Family 0's wait: the next slot of *counter's grid. The slots moved on.
    int WaitNextSampleExact(int* counter);
    // Families 1 and 2: the next slot of the run's grid; every slot passed advances *counter.
    int WaitNextSample(bool sleep, int* counter);
    struct PhaseRates {
        double dataHz = 0.0;
        double previousDataHz = 0.0;
        double imageHz = 0.0;
        double previousImageHz = 0.0;
    };
    int ExecuteVelocityPhase(int axis, ControlMode mode, int set, int cycle, double from,
                             double to, double duration, int phase, const PhaseRates& rates,
                             SetFunction function, bool overshoot);
    int ExecuteRampPhase(int axis, ControlMode mode, int set, int cycle, double target,
                         double duration, int phase, const PhaseRates& rates);
    int ExecuteStepPhase(int axis, ControlMode mode, int set, int cycle, double target, int phase,
                         double tolerance, bool overshoot);
    int ExecuteHoldPhase(int axis, ControlMode mode, int set, int cycle, double target,
                         double duration, int phase, const PhaseRates& rates);
    void StopMotion();
    // A fault of the run stops the base at once: the velocity loop's last jog would otherwise
    // go on through the abort's wait. No jog of the loop follows it (the two share
    // m_motionMutex), until the next run.
    void HaltMotion();
    // Sends the velocity loop's jog unless a fault halted the motion; false when it did.
    bool JogUnlessHalted(BaseActuator& motion, int channel, double velocity, bool last);
    // The motion may move again: at the start of a run.
    void ClearMotionHalt();
    // A fault halted the motion in this run: its end need not stop it again.
    bool MotionHalted();

    bool velocityFirstPhaseDone = false;
    int gainIndex = 0;
    bool gainFull = false;
    double gainSum = 0.0;
    int errorIndex = 0;
    double errorIntegral = 0.0;
    // The values a set starts from, carried from the set before (X and Z axis).
    double displacementCarryX = 0.0;
    double forceCarryX = 0.0;
    double displacementCarryZ = 0.0;
    double forceCarryZ = 0.0;
    double runStartMs = 0.0;
    bool sampleRead = true;  // the sample being measured had no failed read
    // Camera 1 gave no new frame for this sample (it is neither tracked nor written), the
    // number of the last new frame, and when that frame came (the stall limit counts from it).
    bool frameMissing = false;
    uint64_t lastFrame1 = 0;
    int64_t lastNewFrameMs = 0;
    // The sample's measurement ended more than one sampling period after its time, or its
    // frame reached the program more than half a period after it or more than a period before
    // it (the program was held up while it measured): its frame, base and force are not of
    // that moment, so it is not written.
    bool sampleLate = false;
    bool SampleWritable() const { return !frameMissing && !sampleLate; }

    // Starts at 1, which is what DetectHardwareFamily gives with none of the three devices.
    int hardwareFamily = 1;
    int motionSubtype = 0;
    int missingSettingsMask = 0;

    // The request word: the code is stored (release) after its arguments and loaded (acquire)
    // before them.
    std::atomic<int> requestCode{RequestCodes::None};
    std::atomic<int> requestSpeed{0};
    std::atomic<uint8_t> requestDirection{0};
    std::atomic<int> zoomFromRow{-1};
    std::atomic<int> zoomToRow{-1};

    // Guard, shutdown request, GUI-thread calls and loop state of the engine's threads;
    // declared before the members those threads use, so it outlives them.
    EngineRuntime runtime;
    // The run's failed reads and writes: the first halts the motion and ends the run through
    // Abort (test time from the start of sampling). The halt goes out with the run's reads
    // already cut short: when the instrument that failed is the one that moves the base, its
    // stop is sent once and not waited for.
    RunFaults faults{runtime, [this] { return abortFlag.load() || runtime.Cancel().Cancelled(); },
                     [this] {
                         runtime.RequestStop();
                         HaltMotion();
                         Abort();
                     }};

    // Device roles (null when the installation lacks the device); they point into the role
    // objects the engine keeps per device.
    ContactSensor* contactSensorZ = nullptr;  // contact sensor unit 1
    ContactSensor* contactSensorX = nullptr;  // unit 2, the shear axis
    // Atomic: the request setters of the GUI thread test it while Initialize binds it.
    std::atomic<BaseActuator*> motionDevice{nullptr};
    CameraAxisController* controllerDevice = nullptr;
    TemperatureSource* temperatureDevice = nullptr;
    // Makes the roles of one device; MakeDeviceRoles by default (tests bind fakes).
    DeviceRolesMaker roleMaker = MakeDeviceRoles;

    Camera* camera1 = nullptr;  // not owned
    Camera* camera2 = nullptr;
    VideoWindow* videoWindow1 = nullptr;
    VideoWindow* videoWindow2 = nullptr;
    std::unique_ptr<Image> referenceImage1;
    std::unique_ptr<Image> currentImage1;
    std::unique_ptr<Image> restImage1;  // the at-rest reading's second frame
    std::unique_ptr<Image> currentImage2;
    Image* savedImage1 = nullptr;  // what the image savers read
    Image* savedImage2 = nullptr;

    std::atomic<bool> abortFlag{false};
    std::atomic<bool> skipFlag{false};
    bool finishedFlag = false;
    std::atomic<bool> runningFlag{false};

    // Measurement state (um, mN, clock ms).
    double tipDisplacementZ = 0.0;
    double tipDisplacementX = 0.0;
    double baseDisplacementZ = 0.0;
    double baseDisplacementX = 0.0;
    double previousBaseDisplacementZ = 0.0;
    double previousBaseDisplacementX = 0.0;
    double commandedBaseDisplacement = 0.0;
    double forceZ = 0.0;
    double forceX = 0.0;
    std::atomic<double> temperature{-1.0};  // also written by the timer thread
    double nextTemperatureReadMs = 0.0;
    bool baseZeroTaken = false;
    int sampleTimeMs = 0;
    double samplingStartMs = 0.0;
    int sampleCount = 0;
    double samplingRateHz = 0.0;
    double pixelsPerMicron = 1.0;
    double contactZeroZ = 0.0;  // the contact sensors' zero readings
    double contactZeroX = 0.0;

    // Tracking.
    CSearchParam searchParam;
    SearchSettings searchSettings;
    CNCCTracker tracker;
    Point currentPoint;
    Point previousPoint;
    Point referencePoint;
    std::vector<Point> pointHistory;
    BaseMoveHistory baseMoveHistory;  // with its running sum

    // Deformation ratio.
    double ratio = 0.5;
    double previousRatio = 0.0;
    double ratioSum = 0.0;
    int ratioCount = 0;
    double initialRatioDisplacement = 0.85;
    double initialRatioForce = 0.15;

    BeamStiffness beamStiffness;

    // Velocity loop of family 0.
    double velocityGain = 2.0;
    std::array<double, 3> gainRing{};
    std::array<double, 3> errorRing{};
    double errorSum = 0.0;
    double lastCommand = 0.0;
    double maxDeflection = 0.0;
    // A sample of this run measured the deflection (a new frame, the tip found): the wire
    // advice of the end of the test is given only then.
    bool deflectionMeasured = false;
    // A sample of this run has measured the tip: a tip lost after it left the tracker's view,
    // where one never found was placed on no texture.
    bool tipSeen = false;
    // The correlation of the run's first tip reading (-1: none yet), which every later one is
    // weighed against (FeatureMatchRule).
    double tipFirstValue = -1.0;
    // How well two frames of the tip at rest matched around it at that reading (-1: not
    // weighed), which a later reading's neighbourhood is weighed against.
    double tipFirstRepeat = -1.0;

    // Output tables (null until opened) and the last (set, phase) of the phase timing.
    std::unique_ptr<std::ostream> dataStream;
    std::unique_ptr<std::ostream> phaseTimingStream;
    std::unique_ptr<std::ostream> ratioStream;
    std::unique_ptr<std::ostream> trackingPointStream;
    int lastTimingSet = -1;
    int lastTimingPhase = -1;

    // Worker threads of a sample.
    std::array<WorkerSlot, 8> sampleThreads;
    std::array<WorkerSlot, 5> pairThreads;

    // The current manual-control worker, from the maker (the compression worker; tests a
    // scripted one). Without a maker Prepare runs no loop.
    std::unique_ptr<CQuibControl> manualControl;
    ManualControlMaker manualControlMaker = MakeCompressionManualControl;
    std::unique_ptr<CTCRTimerCallback> timerCallback;
    std::unique_ptr<EngineTimer> timer;
    // Marker points for video window 1: the window side writes them before Initialize.
    OverlaySettings overlays;
    CImageLoader imageLoader;

    // --- Manual control: the worker's device operations and the piezo step calibration
    // (document's worker thread) ---
    // Measures how far the base actuator really moves against the contact sensors and corrects
    // its calibration: family 0 the speed gain of each jog direction, families 1 and 2 the
    // stage's step sizes. Nothing without the Z contact sensor or a motion device, or with
    // motion subtype 1. A family-0 pass whose sensor does not see the move within
    // [Tessivane] PiezoCalibrationTimeoutMs (default 20000) stops the jog and scales nothing;
    // only finite positive results are stored.
    void CalibratePiezo();
    // The jog, read-back and calibration operations of the installation's devices, made by
    // manualDevicesMaker at the first call (empty when there is no maker).
    ManualControlDevices& ManualDevices();
    ManualDevicesMaker manualDevicesMaker = MakeManualControlDevices;
    std::unique_ptr<ManualControlDevices> manualDevices;

private:
    void BindRoles();
    DeviceRoles* RolesOf(int deviceId);
    ContactSensor* SensorOf(int deviceId);
    void SetUpCameras();
    // Makes a fresh worker from the maker and runs its loop here; false without a maker.
    bool RunManualControl();
    // EndTest without the activity token (the destructor's Finish).
    int EndTestNow();
    // Closes and frees each open output table; with m_streamsMutex held.
    void CloseStreams();
    // Until every Abort under way has set abortFlag (at most a second).
    void WaitForAbortUnderWay();

    // Both false without a motion device or while a long request stands.
    bool PostJog(int code, bool direction, int speed);
    bool Post(int code);
    // Zoom change, actuator exercise and read-back: the board controller moves the base.
    bool BoardMovesTheBase() const;

    std::map<int, std::unique_ptr<DeviceRoles>> m_roles;  // by device id
    std::mutex m_workerMutex;   // guards manualControl against the shutdown's stop
    std::mutex m_streamsMutex;  // EndTest of the document thread against the destructor's
    std::mutex m_motionMutex;     // a fault's halt against the velocity loop's jogs
    bool m_motionHalted = false;  // guarded by m_motionMutex
    std::atomic<int> m_abortsUnderWay{0};  // Abort calls that have not yet set abortFlag
};

}  // namespace qm
