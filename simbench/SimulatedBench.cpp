/*
 * Runs the program against simulated devices: it parses the bench's own options, sets up a private
 * profile, serial ports, hardware file, camera and templates, then hands the remaining arguments
 * to the program. Start builds these up in a fixed order and Stop takes them down, also after a
 * Start that failed half way. The camera's callbacks tie the parts together: each scene reads the
 * specimen's state, shifts the picture by the tip position and, when asked for, lists the true
 * values in the truth log, which writes them out once the frame is delivered.
 */
#include "simbench/SimulatedBench.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/Startup.h"
#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "platform/ExecutableDir.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProfileStore.h"
#include "platform/media/SimulatedGrabber.h"
#include "platform/media/VideoInputs.h"
#include "protocol/Collection.h"

namespace qm {
// The review layer's registration (see app/main.cpp).
void RegisterDocumentReview();
}  // namespace qm

namespace qm::simbench {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSettings = "Settings";
// Fills whatever part of a frame the texture does not cover, or the whole frame when the texture
// is unusable.
constexpr uint8_t kFieldGrey = 128;
constexpr int kLargestCameraSide = 4096;
// A quarter of a second: frames older than any real camera's, and still a few of them on
// their way at once.
constexpr int kLongestFrameDelayMs = 250;
// The camera's own noise and blur: heavy noise is 40 grey levels, a soft focus a few pixels.
constexpr double kLargestSensorNoise = 100.0;
constexpr double kLargestBlurPixels = 10.0;
// Stage reading noise (the sensor shows 0.1 um) and temperature noise of the bench.
constexpr double kReadingNoiseUm = 0.1;
constexpr double kTemperatureNoiseC = 0.05;

// The whole word has to be the number: "5x" stops before the end and fails. Writing the range test
// as !(value > 0.0) also turns away "nan", which from_chars accepts. The output is touched on
// success only, so a default survives a bad word.
bool ParseStiffness(const std::string& text, double& stiffness)
{
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || at != end || !(value > 0.0) || value > 1000.0) {
        return false;
    }
    stiffness = value;
    return true;
}

// A number from 0 to high (a fraction allowed).
bool ParseAmount(const std::string& text, double high, double& amount)
{
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    // Unlike a stiffness, 0 passes here, since it means no noise or no blur; "nan" fails the
    // negated comparison and "inf" the upper limit.
    if (ec != std::errc() || at != end || !(value >= 0.0) || value > high) {
        return false;
    }
    amount = value;
    return true;
}

// A whole number from low to high, digits only.
bool ParseWhole(const std::string& text, int low, int high, int& value)
{
    int parsed = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, parsed);
    // A number too large for an int comes back as an error code, not as a wrapped value, so it
    // fails like any other bad word.
    if (ec != std::errc() || at != end || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

// The speckle texture beside the program as grey bytes; false when it cannot be read.
bool ReadTexture(std::vector<uint8_t>& grey, int& width, int& height, std::string& error)
{
    const fs::path path = ExecutableDir() / "texture.jpg";
    std::unique_ptr<Image> image;
    CImageLoader loader;
    // The order of the tests matters: the image pointer is looked at only after a successful read,
    // and conversion runs only for a picture that is not 8-bit grey yet.
    if (loader.ReadImage(image, path.string()) != 0 || !image ||
        (image->GetKind() != kKindMono8 && CImageLoader::ConvertToMono8(image) != 0)) {
        error = "cannot read the camera texture " + path.string();
        return false;
    }
    width = static_cast<int>(image->GetWidth());
    height = static_cast<int>(image->GetHeight());
    grey.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows are packed without padding, pixel (x, y) at y * width + x, which is the layout
            // FramePicture reads.
            grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)] = static_cast<uint8_t>(image->GetPixel(x, y));
        }
    }
    return true;
}

// Writes beside the target and renames, so a write that fails leaves the earlier file as it was
// and a reader does not meet half a file. The inner block closes the stream before the rename, and
// the flush brings buffered write errors out before the state is tested.
bool WriteFile(const fs::path& path, const std::string& bytes)
{
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << bytes;
        out.flush();
        if (!out) {
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

}  // namespace

// Splits the command line in two: the bench's options go into options, the program name and plain
// words into programArguments in their order. Parsing stops at the first bad word with error set;
// options read before it stay changed, so the caller must not use them after false. For "bench
// --blur 2 a.x" blurPixels becomes 2 and the program receives "bench a.x".
bool ParseBenchOptions(const std::vector<std::string>& arguments, BenchOptions& options,
                       std::vector<std::string>& programArguments, std::string& error)
{
    programArguments.clear();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // The program's own name is passed on untested, because the program expects it as its
        // first argument.
        if (i == 0) {
            programArguments.push_back(word);
        } else if (word == "--no-controller") {
            options.controller = false;
        } else if (word == "--no-noise") {
            options.noise = false;
        } else if (word == "--specimen-stiffness") {
            if (!hasValue || !ParseStiffness(arguments[i + 1], options.specimenStiffnessMnPerUm)) {
                error = "--specimen-stiffness needs a stiffness in mN/um above 0, at most 1000";
                return false;
            }
            // Steps over the value, which would otherwise be taken as a test file in the next
            // round. The other options with a value do the same.
            ++i;
        } else if (word == "--frame-delay") {
            if (!hasValue ||
                !ParseWhole(arguments[i + 1], 0, kLongestFrameDelayMs, options.frameDelayMs)) {
                error = "--frame-delay needs a whole number of ms from 0 to " +
                        std::to_string(kLongestFrameDelayMs);
                return false;
            }
            ++i;
        } else if (word == "--sensor-noise") {
            if (!hasValue ||
                !ParseAmount(arguments[i + 1], kLargestSensorNoise, options.sensorNoiseGreyLevels)) {
                error = "--sensor-noise needs a standard deviation in grey levels from 0 to " +
                        FormatC("%g", kLargestSensorNoise);
                return false;
            }
            ++i;
        } else if (word == "--blur") {
            if (!hasValue || !ParseAmount(arguments[i + 1], kLargestBlurPixels, options.blurPixels)) {
                error = "--blur needs a standard deviation in pixels from 0 to " +
                        FormatC("%g", kLargestBlurPixels);
                return false;
            }
            ++i;
        } else if (word == "--frame-stamp") {
            options.frameStamp = true;
        } else if (word == "--truth-log") {
            options.truthLog = true;
        } else if (word == "--help" || word == "-h") {
            options.help = true;
        } else if (word == "--folder") {
            if (!hasValue || arguments[i + 1].empty()) {
                error = "--folder needs a folder";
                return false;
            }
            options.folder = arguments[++i];
        } else if (word == "--camera-side") {
            if (!hasValue ||
                !ParseWhole(arguments[i + 1], 8, kLargestCameraSide, options.cameraSide)) {
                error = "--camera-side needs a whole number of pixels from 8 to " +
                        std::to_string(kLargestCameraSide);
                return false;
            }
            // This test has to stay behind all the known options, since it catches every word that
            // starts with two dashes. A word with a single dash, other than -h, goes on to the
            // program.
            ++i;
        } else if (word.rfind("--", 0) == 0) {
            error = "unknown option " + word;
            return false;
        } else {
            programArguments.push_back(word);  // a test file for the program to open
        }
    }
    return true;
}

std::string BenchUsage()
{
    // Keep this in step with ParseBenchOptions; it is printed to stderr after a bad option and to
    // stdout for --help.
    return "usage: quellometer-simbench [--folder <dir>] [--no-controller] "
           "[--camera-side <pixels>] [--specimen-stiffness <mN/um>] [--no-noise] "
           "[--frame-delay <ms>] [--sensor-noise <grey levels>] [--blur <pixels>] "
           "[--frame-stamp] [--truth-log] [--help] [test file]\n";
}

TruthLog::~TruthLog()
{
    Close();
}

// An earlier log is closed first. The header is written and flushed at once, so a full or
// read-only disk shows here and not at the first frame. m_file is set only after that, so a failed
// Open leaves the log closed, and Drawn and Delivered do nothing.
bool TruthLog::Open(const fs::path& file, std::string& error)
{
    Close();
    std::FILE* opened = std::fopen(file.c_str(), "w");
    if (opened == nullptr || std::fputs(kHeader, opened) < 0 || std::fflush(opened) != 0) {
        if (opened != nullptr) {
            std::fclose(opened);
        }
        error = "cannot write the truth log " + file.string();
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_file = opened;
    m_path = file.string();
    m_taken.clear();
    return true;
}

// May be called again, or without an open log. The lock keeps the file from being closed between
// another thread's test of m_file and its write.
void TruthLog::Close()
{
    std::lock_guard lock(m_mutex);
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_taken.clear();
}

void TruthLog::Drawn(int64_t sceneMs, double tipUm, double baseUm)
{
    // More scenes on their way than any frame delay holds: the oldest never arrived.
    constexpr std::size_t kMostOnTheirWay = 64;
    std::lock_guard lock(m_mutex);
    if (m_file == nullptr) {
        return;
    }
    // With 64 scenes listed the oldest goes before the new one is added, so the list stays bounded
    // even if no delivery is ever reported.
    if (m_taken.size() >= kMostOnTheirWay) {
        m_taken.pop_front();
    }
    m_taken.push_back({sceneMs, tipUm, baseUm});
}

// Pairs a delivery with its scene by sceneMs and writes one line. With scenes 100, 140 and 180
// listed, a delivery of 140 discards 100, writes and removes 140, and leaves 180 waiting.
void TruthLog::Delivered(int64_t sceneMs, int64_t deliveredMs)
{
    std::lock_guard lock(m_mutex);
    if (m_file == nullptr) {
        return;
    }
    // Frames arrive in the order their scenes were taken: older scenes still listed were
    // dropped on their way.
    while (!m_taken.empty() && m_taken.front().sceneMs < sceneMs) {
        m_taken.pop_front();
    }
    if (m_taken.empty() || m_taken.front().sceneMs != sceneMs) {
        return;  // a scene taken before the log was opened
    }
    const Scene scene = m_taken.front();
    m_taken.pop_front();
    const std::string line =
        FormatC("%lld,%lld,%.4f,%.4f\n", static_cast<long long>(scene.sceneMs),
                static_cast<long long>(deliveredMs), scene.tipUm, scene.baseUm);
    // Flushing each line keeps the log complete up to the last frame even if the program ends
    // abruptly. After a failed write the file is closed and m_file cleared, so the message appears
    // once and later frames are ignored.
    if (std::fputs(line.c_str(), m_file) < 0 || std::fflush(m_file) != 0) {
        std::fprintf(stderr, "The truth log %s could not be written; it stops here\n",
                     m_path.c_str());
        std::fclose(m_file);
        m_file = nullptr;
    }
}

// Gives an empty string when the zooms are equal, which the caller takes as nothing to report. The
// factor is the bench's zoom over the protocol's: a protocol zoom twice kDemoZoom gives 0.5. A
// zoom of 0 or below prints 0 instead of dividing by it.
std::string ZoomMismatchLine(double protocolZoom)
{
    if (protocolZoom == kDemoZoom) {
        return std::string();
    }
    return FormatC("Simulated bench: the protocol's Zoom is %g, but the bench's optics show "
                   "the tip at Zoom %g: tip displacements will be %g times the true ones\n",
                   protocolZoom, kDemoZoom, protocolZoom > 0.0 ? kDemoZoom / protocolZoom : 0.0);
}

// Centres the texture in a frame of the given size, cropping what is too large and leaving grey
// around what is too small; nothing is scaled. A texture with fewer bytes than its sides call for
// is not read at all, and a negative frame side counts as 0.
std::vector<uint8_t> FramePicture(const std::vector<uint8_t>& texture, int textureWidth,
                                  int textureHeight, int width, int height)
{
    std::vector<uint8_t> picture(static_cast<std::size_t>(std::max(width, 0)) *
                                     static_cast<std::size_t>(std::max(height, 0)),
                                 kFieldGrey);
    if (textureWidth <= 0 || textureHeight <= 0 ||
        texture.size() <
            static_cast<std::size_t>(textureWidth) * static_cast<std::size_t>(textureHeight)) {
        return picture;
    }
    // Offsets of the texture in the frame; negative where the texture is the larger.
    const int left = (width - textureWidth) / 2;
    const int top = (height - textureHeight) / 2;
    for (int y = std::max(0, top); y < std::min(height, top + textureHeight); ++y) {
        const int x0 = std::max(0, left);
        const int x1 = std::min(width, left + textureWidth);
        // A texture 1000 wide in a frame 640 wide has left = -180, so x0 = 0, x1 = 640 and copying
        // starts at texture column 180. One 200 wide has left = 220 and fills columns 220 to 419.
        const auto from = texture.begin() + static_cast<std::ptrdiff_t>(
                                                static_cast<std::size_t>(y - top) * textureWidth +
                                                static_cast<std::size_t>(x0 - left));
        std::copy(from, from + (x1 - x0),
                  picture.begin() +
                      static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * width + x0));
    }
    return picture;
}

// The lambda reads m_options, so that member has to be declared before m_installation. A specimen
// stiffness that is not above 0 means none was given, and a third of the beam's is used. Nothing
// is started or written here; that is left to Start.
SimulatedBench::SimulatedBench(BenchOptions options)
    : m_options(std::move(options)), m_installation([this] {
          sim::BenchInstallationOptions installation;
          installation.controller = m_options.controller;
          sim::SpecimenOptions& specimen = installation.specimen;
          specimen.beamStiffnessMnPerUm = kDemoBeamStiffnessMnPerUm;
          specimen.specimenStiffnessMnPerUm = m_options.specimenStiffnessMnPerUm > 0.0
                                                  ? m_options.specimenStiffnessMnPerUm
                                                  : kDemoBeamStiffnessMnPerUm / 3.0;
          specimen.readingNoiseUm = m_options.noise ? kReadingNoiseUm : 0.0;
          specimen.temperatureNoiseC = m_options.noise ? kTemperatureNoiseC : 0.0;
          return installation;
      }())
{
    m_folder = m_options.folder.empty() ? ExecutableDir() / "simbench" : m_options.folder;
    std::error_code ec;
    // An absolute folder keeps all paths derived from it valid if the working directory changes
    // later. If it cannot be formed, the folder stays as given.
    const fs::path absolute = fs::absolute(m_folder, ec);
    if (!ec) {
        m_folder = absolute.lexically_normal();
    }
}

SimulatedBench::~SimulatedBench()
{
    Stop();
}

// Each step relies on those before it: folders before the files in them, the profile folder before
// AppProfile is written, the installation before its ports and hardware file are asked for. A
// second call while running changes nothing and gives true. On false, Error tells why and
// everything done so far has been undone.
bool SimulatedBench::Start()
{
    if (m_running) {
        return true;
    }
    m_error.clear();
    // Stop returns at once unless m_running is set, hence the flag is raised just for that call.
    // Stop copes with steps that were never reached, such as a camera that was not made.
    auto fail = [this](const std::string& error) {
        m_error = error;
        m_running = true;  // so that Stop undoes what was done
        Stop();
        return false;
    };
    std::error_code ec;
    for (const fs::path& folder : {m_folder / "profile", DataFolder(), TemplateFolder()}) {
        fs::create_directories(folder, ec);
        if (ec) {
            return fail("cannot create " + folder.string() + ": " + ec.message());
        }
    }
    // Before anything reads a setting: the user's own profile is never read or written.
    ProfileStore::SetFolderOverride(m_folder / "profile");
    if (!m_installation.Start()) {
        return fail(m_installation.Error());
    }
    if (!m_installation.WriteSerialPorts(AppProfile())) {
        return fail("cannot write the serial ports into " + AppProfile().FilePath().string());
    }
    if (!WriteFile(HardwareFile(), m_installation.HardwareFileBytes())) {
        return fail("cannot write " + HardwareFile().string());
    }
    // The present hooks are fetched and only two of them replaced, so that others registered
    // earlier stay in force.
    DocumentHooks hooks = GetDocumentHooks();
    // The path is captured as a string by value, so this hook does not depend on the bench object.
    hooks.hardwareIniPath = [path = HardwareFile().string()] { return path; };
    // Only the bench knows the zoom its camera draws at; the test runs all the same.
    hooks.liveTestOpened = [](const Collection& collection) {
        if (const std::string line = ZoomMismatchLine(collection.controls.GetZoomFactor());
            !line.empty()) {
            MessageLog::GetInstance()->Write(line);
        }
    };
    SetDocumentHooks(std::move(hooks));
    if (m_options.truthLog && !m_truth.Open(TruthLogFile(), m_error)) {
        return fail(m_error);
    }
    if (!AttachCamera()) {
        return fail(m_error);
    }
    if (!CopyShippedTemplates() || !WriteSettings()) {
        return fail(m_error);
    }
    m_running = true;
    return true;
}

// The texture is read first, so a missing one fails before there is a camera. Pictures, callbacks
// and noise are all set before the device is attached, so whoever opens it finds it complete.
bool SimulatedBench::AttachCamera()
{
    std::vector<uint8_t> texture;
    int width = 0;
    int height = 0;
    if (!ReadTexture(texture, width, height, m_error)) {
        return false;
    }
    m_camera = SimulatedGrabberDevice::Make33UX(Utf8ToWide(kCameraName), L"33000001",
                                                m_options.cameraSide);
    // Every format gets its own picture, because the crop or border depends on the frame's size.
    for (const SimulatedFormat& format : m_camera->Formats()) {
        m_camera->SetFramePicture(
            format.name, FramePicture(texture, width, height, format.width, format.height));
    }
    // Each frame shows the specimen's tip where the stage has pushed it.
    const bool truth = m_options.truthLog;
    // The state is taken once per scene and serves the specimen's record, the truth log and the
    // returned shift alike; a second Now() could give a different tip for the same frame. The
    // shift is um times pixels per um, so 10 um at 2 pixels per um moves the picture 20 pixels.
    // The callback holds this, which is why Stop has to remove it.
    m_camera->SetPictureShift([this, truth, pixelsPerUm = PixelsPerUm()](int64_t sceneMs) {
        const sim::SpecimenState state = m_installation.Specimen().Now();
        m_installation.Specimen().RecordFrame(sceneMs, state.tipUm);
        if (truth) {
            m_truth.Drawn(sceneMs, state.tipUm, state.baseUm);
        }
        return state.tipUm * pixelsPerUm;
    });
    // Reports the same sceneMs as the picture callback did, the key by which the truth log finds
    // the scene's values again.
    m_camera->SetFrameDelivered([this, truth](int64_t sceneMs, int64_t deliveredMs) {
        m_installation.Specimen().RecordDelivery(sceneMs, deliveredMs);
        if (truth) {
            m_truth.Delivered(sceneMs, deliveredMs);
        }
    });
    m_camera->SetFrameDelay(m_options.frameDelayMs);
    m_camera->SetBlur(m_options.blurPixels);
    m_camera->SetSensorNoise(m_options.sensorNoiseGreyLevels);
    m_camera->SetFrameStamp(m_options.frameStamp);
    m_camera->SetFreeRunning(true);
    AttachSimulatedGrabberDevice(m_camera);
    return true;
}

double SimulatedBench::PixelsPerUm() const
{
    // The scale at the zoom the bench draws with; a protocol's other zoom does not change it,
    // which is what ZoomMismatchLine warns about.
    return static_cast<double>(m_installation.Options().opticsZoomFactor) * kDemoZoom;
}

bool SimulatedBench::CopyShippedTemplates()
{
    const fs::path shipped = fs::path(CCrimblerQuibApp::GetInstallFolder()) / "Templates";
    std::error_code ec;
    // A shipped folder that cannot be opened ends the loop before its first round and is no error
    // by itself; the check for the demo template below decides.
    for (fs::directory_iterator it(shipped, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".tmt" || !it->is_regular_file(ec)) {
            continue;
        }
        const fs::path target = TemplateFolder() / it->path().filename();
        std::error_code copyError;
        // Copied when missing, never overwritten: the operator may have edited a copy.
        if (!fs::exists(target, copyError)) {
            fs::copy_file(it->path(), target, copyError);
            if (copyError) {
                m_error = "cannot copy " + it->path().string() + ": " + copyError.message();
                return false;
            }
        }
    }
    // Checked in the bench's own folder, so a copy from an earlier run is enough even when the
    // shipped folder is gone.
    const fs::path demo = TemplateFolder() / (std::string(kDemoTemplate) + ".tmt");
    if (!fs::exists(demo, ec)) {
        m_error = "the demo template " + demo.string() +
                  " is missing (shipped ones are read from " + shipped.string() + ")";
        return false;
    }
    return true;
}

// Has to run after the profile folder is redirected, or the settings would land in the user's own
// profile. Each write stands before "&& ok", so all are tried even when an earlier one failed, and
// one failure makes the result false.
bool SimulatedBench::WriteSettings()
{
    ProfileStore& profile = AppProfile();
    bool ok = profile.WriteString(kSettings, "TestWorkingDir", DataFolder().string());
    ok = profile.WriteString(kSettings, "TemplateDir", TemplateFolder().string()) && ok;
    ok = profile.WriteString(kSettings, "TestTemplate", kDemoTemplate) && ok;
    // A test name left by an earlier run in the same folder is kept; only an empty one gets the
    // first name.
    if (profile.GetString(kSettings, "TestFilename", "").empty()) {
        ok = profile.WriteString(kSettings, "TestFilename", kFirstTestName) && ok;
    }
    if (!ok) {
        m_error = "cannot write the settings into " + profile.FilePath().string();
    }
    return ok;
}

// Undoes Start and may be called repeatedly: the flag is cleared first, so the destructor's call
// after an explicit Stop does nothing. The callbacks reach into the installation and the truth
// log, so they are removed before either is closed.
void SimulatedBench::Stop()
{
    if (!m_running) {
        return;
    }
    m_running = false;
    if (m_camera) {
        // Before the specimen's simulators go: the camera may outlive the bench in a grabber.
        m_camera->SetPictureShift(nullptr);
        m_camera->SetFrameDelivered(nullptr);
        DetachSimulatedGrabberDevices();
        m_camera.reset();
    }
    m_truth.Close();
    m_installation.Stop();
    DocumentHooks hooks = GetDocumentHooks();
    hooks.hardwareIniPath = nullptr;
    hooks.liveTestOpened = nullptr;
    SetDocumentHooks(std::move(hooks));
    // An empty path ends the redirection; it comes last, so the steps above still run with the
    // bench's profile.
    ProfileStore::SetFolderOverride({});
}

std::string SimulatedBench::Summary() const
{
    std::string text = "Simulated bench in " + m_folder.string() + "\n";
    for (const sim::BenchPort& port : m_installation.Ports()) {
        text += "  " + port.description + " on " + port.path + "\n";
    }
    if (m_camera) {
        const SimulatedFormat& full = m_camera->Formats().front();
        text += "  camera \"" + std::string(kCameraName) + "\", " + std::to_string(full.width) +
                " x " + std::to_string(full.height);
        // Both figures are shown as soon as one is above 0, so the other may read 0.
        if (m_options.sensorNoiseGreyLevels > 0.0 || m_options.blurPixels > 0.0) {
            text += FormatC(", sensor noise %g grey levels, blur %g px",
                            m_options.sensorNoiseGreyLevels, m_options.blurPixels);
        }
        text += m_options.frameStamp ? ", frames stamped\n" : "\n";
    }
    text += "  profile " + (m_folder / "profile").string() + ", tests under " +
            DataFolder().string() + "\n";
    if (m_options.truthLog) {
        text += "  truth log " + TruthLogFile().string() + "\n";
    }
    return text;
}

// Gives 2 for a bad command line, 1 when the bench does not start, 0 after the help text, else the
// program's own code. The whole line is parsed before help is looked at, so "--help" together with
// an unknown option still ends in 2.
int RunSimulatedBench(int argc, char** argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    BenchOptions options;
    std::vector<std::string> programArguments;
    std::string error;
    if (!ParseBenchOptions(arguments, options, programArguments, error)) {
        std::fprintf(stderr, "quellometer-simbench: %s\n%s", error.c_str(), BenchUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(BenchUsage().c_str(), stdout);
        return 0;
    }
    SimulatedBench bench(options);
    if (!bench.Start()) {
        std::fprintf(stderr, "quellometer-simbench: %s\n", bench.Error().c_str());
        return 1;
    }
    std::fputs(bench.Summary().c_str(), stdout);
    // Puts the summary out before the program runs; a redirected stdout would otherwise hold it
    // back in its buffer.
    std::fflush(stdout);
    // The pointers lead into the strings of programArguments, which must neither change nor go
    // away while the program runs. The closing null follows the argv convention and is not counted
    // in programArgc.
    std::vector<char*> programArgv;
    for (std::string& word : programArguments) {
        programArgv.push_back(word.data());
    }
    programArgv.push_back(nullptr);
    int programArgc = static_cast<int>(programArguments.size());
    RegisterDocumentReview();
    const int code = RunQuellometer(programArgc, programArgv.data());
    // Stops the bench as soon as the program is done with it; the destructor then finds nothing
    // left to undo.
    bench.Stop();
    return code;
}

}  // namespace qm::simbench
