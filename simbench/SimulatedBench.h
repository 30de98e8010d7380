// The simulated bench: the program in this process on an installation of simulators, so that a
// machine without instruments reaches a live compression test. It is neither product code nor
// a test: the product program itself offers no simulated device.
//
// Start, in this order: every profile store points at <folder>/profile (before anything reads
// a setting); the controller, the contact sensor's amplifier and the heater's controller start
// on pty pairs, each on its own thread; the profile's [SerialPorts] section lists their slaves
// (rewritten at every start: pty paths change); a simulated vendor camera showing the speckle
// texture is attached; the [Settings] folders point into the bench folder. Stop undoes all of
// it. One bench at a time per process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/sim/BenchInstallation.h"

namespace qm {
class SimulatedGrabberDevice;
}

namespace qm::simbench {

inline constexpr const char* kCameraName = "DFK 33UX (simulated)";
inline constexpr const char* kDemoTemplate = "BenchCompression";
inline constexpr const char* kFirstTestName = "Bench001";

struct BenchOptions {
    std::filesystem::path folder;  // empty: <folder of the executable>/simbench
    bool controller = true;        // --no-controller leaves it out
    int cameraSide = 0;            // --camera-side: the camera's frame side (0: its own)
    // --specimen-stiffness: k_spec in mN/um (0: a third of the demo template's beam).
    double specimenStiffnessMnPerUm = 0.0;
    bool noise = true;  // --no-noise: exact stage readings and temperature
    // --frame-delay: ms from a frame's scene to its arrival (0: at once), so that the frame
    // a sample tracks is that much older when the sample's move goes out.
    int frameDelayMs = 0;
    // What a real camera adds, off by default: --sensor-noise, the standard deviation of the
    // Gaussian noise on each pixel of each frame (grey levels), and --blur, that of the
    // optics' Gaussian blur (pixels).
    double sensorNoiseGreyLevels = 0.0;
    double blurPixels = 0.0;
    // --frame-stamp: each frame carries the time its scene was taken (the process clock's ms,
    // as the specimen's frame journal has it) in its top-left corner (DrawFrameStamp), so a
    // written image names its frame.
    bool frameStamp = false;
    // --truth-log: the bench writes what each frame truly showed into <folder>/Truth.csv
    // (TruthLog), so that a run tried from the window can be checked from outside.
    bool truthLog = false;
    bool help = false;  // --help or -h: the usage, and no bench
};

// The demo template's beam (3EI/L^3 of "Rectangular 10 1 0.1 200000") and its zoom: the
// camera draws the tip at the optics factor times this zoom.
inline constexpr double kDemoBeamStiffnessMnPerUm = 0.05;
inline constexpr double kDemoZoom = 4.0;

// The one log line of a test opened on the bench whose protocol's zoom is not the one the
// bench's camera draws at; empty when it is.
std::string ZoomMismatchLine(double protocolZoom);

// Takes the bench's options out of the command line; what is left (the program's name first)
// goes to the program. False with error set on an unknown option or a bad value.
bool ParseBenchOptions(const std::vector<std::string>& arguments, BenchOptions& options,
                       std::vector<std::string>& programArguments, std::string& error);
std::string BenchUsage();

// The picture of one camera frame: texture centred on a grey field of width x height, cut
// where it does not fit; one grey byte per pixel, row by row.
std::vector<uint8_t> FramePicture(const std::vector<uint8_t>& texture, int textureWidth,
                                  int textureHeight, int width, int height);

// The truth log: one CSV line per frame that reached the program, with its scene's time and
// its arrival (the process clock's ms: the scene's time is what the frame stamp shows) and the
// true tip and base of the scene (um, positive compresses). A line is written and flushed as
// its frame arrives, so a run can be checked while the bench goes on; a frame that never
// arrives (the camera stopped first) has no line. Rewritten at each Open. Thread rule: any
// thread; the camera's thread calls Drawn and Delivered.
class TruthLog {
public:
    static constexpr const char* kFileName = "Truth.csv";
    static constexpr const char* kHeader = "scene_ms,delivered_ms,tip_um,base_um\n";

    TruthLog() = default;
    ~TruthLog();
    TruthLog(const TruthLog&) = delete;
    TruthLog& operator=(const TruthLog&) = delete;

    // False with error set when the file cannot be written.
    bool Open(const std::filesystem::path& file, std::string& error);
    void Close();
    // A scene taken, and the frame of the scene taken at sceneMs arriving. A line that cannot
    // be written closes the log and says so on standard error: a log with lines missing would
    // pass for the truth.
    void Drawn(int64_t sceneMs, double tipUm, double baseUm);
    void Delivered(int64_t sceneMs, int64_t deliveredMs);

private:
    struct Scene {
        int64_t sceneMs = 0;
        double tipUm = 0.0;
        double baseUm = 0.0;
    };
    std::mutex m_mutex;
    std::FILE* m_file = nullptr;  // guarded by m_mutex
    std::string m_path;           // guarded by m_mutex
    // Scenes taken and not yet arrived, oldest first: a frame delay of 250 ms holds a few.
    std::deque<Scene> m_taken;  // guarded by m_mutex
};

class SimulatedBench {
public:
    explicit SimulatedBench(BenchOptions options);
    ~SimulatedBench();
    SimulatedBench(const SimulatedBench&) = delete;
    SimulatedBench& operator=(const SimulatedBench&) = delete;

    // False with Error() set; whatever had started is stopped again.
    bool Start();
    // Stops the simulators, detaches the camera, restores the profile folder and the
    // installation-file hook. Safe to call twice.
    void Stop();
    bool IsRunning() const { return m_running; }
    const std::string& Error() const { return m_error; }

    // What was started: ports, camera, folder (several lines).
    std::string Summary() const;

    const std::filesystem::path& Folder() const { return m_folder; }
    std::filesystem::path DataFolder() const { return m_folder / "Data"; }
    std::filesystem::path TemplateFolder() const { return m_folder / "Templates"; }
    std::filesystem::path HardwareFile() const { return m_folder / "Hardware.ini"; }
    sim::BenchInstallation& Installation() { return m_installation; }
    // Pixels the camera's picture moves per um of the tip.
    double PixelsPerUm() const;
    const std::shared_ptr<SimulatedGrabberDevice>& Camera() const { return m_camera; }
    std::filesystem::path TruthLogFile() const { return m_folder / TruthLog::kFileName; }

private:
    bool CopyShippedTemplates();
    bool AttachCamera();
    bool WriteSettings();

    BenchOptions m_options;
    std::filesystem::path m_folder;
    sim::BenchInstallation m_installation;
    std::shared_ptr<SimulatedGrabberDevice> m_camera;
    TruthLog m_truth;  // open with --truth-log while running
    bool m_running = false;
    std::string m_error;
};

// The bench's program: options, Start, the summary on standard output, the program with the
// remaining arguments, Stop; the program's exit code (2 for bad options, 1 when the bench
// cannot start).
int RunSimulatedBench(int argc, char** argv);

}  // namespace qm::simbench
