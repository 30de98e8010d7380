// One loaded installation and test: its devices, cameras and display windows, the protocol
// (current and as-loaded controls record, set table, cycle and round tables, chart settings),
// the test's paths and names, the callbacks to the window side and the time base of the run's
// log stamps. The abstract base of the two test engines, which implement the run operations.
//
// Ownership: the collection owns every object in its maps and deletes them when it is
// destroyed, devices first, then display windows, cameras and chart settings, each in
// ascending id. It closes nothing on the way: callers shut the hardware down first.
//
// Threads: no lock. The document's worker and the engines' threads use it; the window side
// touches modified, imageQuality, imageSubFolder, controls and the chart settings from the GUI
// thread, and the engines take whole copies of what they read during a run. The first time
// stamp is taken once, whichever thread makes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/Device.h"
#include "devices/SerialPortInfo.h"
#include "imaging/Camera.h"
#include "display/Display.h"
#include "model/CollectionType.h"
#include "model/ControlParameters.h"
#include "model/GraphSettings.h"
#include "model/RoundCycleTables.h"
#include "model/SetTable.h"

namespace qm {

class Collection {
public:
    // What every lookup returns when nothing is found.
    static constexpr int kNone = 999888777;

    using WindowHandle = QWidget*;
    using InstanceHandle = void*;
    using ChartPointCallback = int (*)(int chart, int series, double x, double y,
                                       intptr_t userData);
    using ChartSeriesCallback = int (*)(int chart, int series, intptr_t userData);
    using TestStartCallback = int (*)(intptr_t userData);
    // Wall clock in 100-nanosecond units since 1970-01-01 00:00 UTC.
    using WallClock = std::function<int64_t()>;

    Collection();
    virtual ~Collection();
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    // --- Run operations (the engines) ---
    virtual int Initialize() = 0;
    virtual int Prepare() = 0;
    virtual int Start() = 0;
    // runFlag: the caller's run-pending flag; a finished compression run clears it.
    virtual int Run(bool* runFlag) = 0;
    virtual int Finish() = 0;
    virtual void Reserved() = 0;
    virtual void Abort() = 0;
    // Tells every thread inside the engine to leave (abort, manual control, GUI calls) before
    // the owner joins its worker and deletes the collection; nothing by default. Safe to
    // repeat, from any thread.
    virtual void RequestShutdown() {}

    // --- Lookups: ascending id, first match, kNone when nothing matches ---
    // A miss with report writes "device type <name> not found\n" (DeviceTypeName).
    int FindDeviceByType(int type, bool report);
    // tvGen2, then tvGen1, then tvVirtual; a miss of all three with report writes "device
    // type TessivaneController not found\n" (the tester controller, whichever kind) once.
    int FindController(bool report);
    // The first KeyenceGT whose Axis equals axis; a miss with report writes
    // "keyence device not found\n".
    int FindKeyenceDevice(int axis, bool report);
    // The name of a device type in the not-found message: the table's, else the driver's own
    // ("tvVirtual"); "Unknown" for a code no driver has.
    static std::string DeviceTypeName(int type);
    // Off for a recorded test opened for review, which needs no instrument: the lookups then
    // report no miss. On by default.
    void SetReportMissingDevices(bool report) { m_reportMissingDevices = report; }

    Device* GetDevice(int id) const;
    Camera* GetCamera(int id) const;
    Display* GetDisplay(int id) const;
    // The first display window of the type; for an image window (1) its image source (the
    // camera id) must equal key, for a video window (2) its camera id; with a mode other than
    // -1 an image window's kind must equal it too.
    int FindDisplay(int displayType, int key, int mode);
    // The id of the second camera in id order; kNone with fewer than two cameras.
    int GetAuxCameraId() const;

    // --- Whole installation: ascending id, results ignored unless said, 1 ---
    int DetectDevices();
    int DetectDevicesOnPorts(const std::vector<SerialPortInfo>& ports);
    // Every device is tried; -1 when any returned a negative value.
    int OpenDevices();
    // Stops at the first result of exactly -1 (returns -1); waits 50 ms after every other
    // result, the last device's included.
    int InitializeDevices();
    int ApplyDeviceSettings();
    int ClearDeviceBuffers();
    int CloseDevices();
    int OpenCameras();
    int InitializeCameras();
    int CloseCameras();
    // Deletes every camera (ascending id) and empties the map.
    int DeleteCameras();
    // Stores the parent window in every display window, then opens each.
    int OpenDisplays(WindowHandle parent);
    int CloseDisplays();
    // Closes the display windows, then the devices, then the cameras; the engines' Finish
    // ends with it.
    int ShutdownHardware();
    int PrepareCharts() { return 1; }
    int CheckType(int /*collectionType*/) { return 1; }

    // --- Setters ---
    // Stores the pair here and in every device (and camera) present now; later ones do not
    // receive it.
    void SetDisplayCallback(ControlTextCallback callback, intptr_t userData);
    void SetMainWindow(WindowHandle window);
    void SetInstanceHandle(InstanceHandle instance);
    // The program-wide copies of the last handles set.
    static WindowHandle ProgramMainWindow();
    static InstanceHandle ProgramInstance();

    // --- Channels ---
    // The measurement-channel count of the controller FindController (reporting) finds; 2
    // without one. The axis count of the type-16 CONTROLS and MULTISET blocks.
    int GetControllerChannelCount();

    // --- Time stamps ---
    // "%a %b-%d-%Y %X" local time (classic locale) of the run's first stamp plus offsetMs,
    // then ".mmm".
    std::string FormatTimeStamp(int offsetMs);
    // The stamp for offset 0 to the message log, then "\n\n".
    void LogTimeStamp();
    // For tests; must be set before the first stamp.
    void SetWallClock(WallClock clock) { m_wallClock = std::move(clock); }

    // --- Files and threads ---
    // Writes the hardware file to hardwarePath. An empty hardwarePath, or one that names no
    // folder (the words of the auto-configured installations), writes nothing and logs one
    // line. Returns 1.
    int SaveHardwareFile();
    // Joins the thread (no time limit); 1.
    static int WaitAndCloseThread(std::thread& thread);
    // Half the hardware threads, at least 1 (the tracker needs a worker).
    static int GetWorkerThreadCount();

    // --- Fields ---
    int collectionType = 0;
    double version = 0.0;
    std::string dataPath;
    std::string hardwarePath;
    std::string testFolder;
    std::string imagePrefix;
    std::string auxImagePrefix;
    std::string testName;
    std::string trackingFolderName = "Tracking";
    std::string tracingFolderName = "Tracing";
    std::string imagesFolderName = "Images";
    std::string auxImagesFolderName = "AuxiliaryImages";
    std::string imageFolder;     // where a reviewed test's main images are
    std::string auxImageFolder;  // where its auxiliary images are
    std::map<int, std::unique_ptr<Device>> devices;
    std::map<int, std::unique_ptr<Display>> displays;
    std::map<int, std::unique_ptr<Camera>> cameras;
    ControlParameters controls;
    RoundTable roundTable;
    std::map<int, std::unique_ptr<GraphSettings>> charts;
    CycleTable multiCycleTable;
    CycleTable preconditioningTable;
    CycleTable preloadTable;
    SetTable setTable;
    int opticsType = -1;
    int runStartClock = 0;
    int imageQuality = 90;
    int imageSubFolder = 1;
    bool modified = false;
    ControlParameters loadedControls;
    WindowHandle mainWindow = nullptr;
    InstanceHandle instanceHandle = nullptr;
    int workerThreads = GetWorkerThreadCount();
    int64_t startTime = 0;
    bool startTimeTaken = false;
    // Read by the engines; the data files do not carry them (yet).
    int outputFormat = 1;                    // 1 comma-separated tables, else tab-separated
    int imageTimeUnit = TimeUnits::Seconds;  // of image names: 1 minutes, 3 ms, else seconds
    std::string placeholderImagePath;        // shown when camera 1 is missing
    double sampleSizeUm = 0.0;               // set by the document

    intptr_t controlTextContext = 0;
    ControlTextCallback controlTextCallback = nullptr;
    intptr_t addChartPointContext = 0;
    ChartPointCallback addChartPoint = nullptr;
    intptr_t clearChartContext = 0;
    ChartSeriesCallback clearChart = nullptr;
    intptr_t drawChartContext = 0;
    ChartSeriesCallback drawChart = nullptr;
    intptr_t testStartContext = 0;
    TestStartCallback testStart = nullptr;

private:
    void TakeStartTime();

    WallClock m_wallClock;
    std::once_flag m_startOnce;
    bool m_reportMissingDevices = true;
};

// Wall clock now, in 100-nanosecond units since 1970-01-01 00:00 UTC.
int64_t WallClockNow100ns();

}  // namespace qm
