// The simulated bench's set-up on its own: options, the frame picture, the shipped template,
// and what Start puts in place and Stop takes away again.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "devices/Device.h"
#include "devices/SerialPortInfo.h"
#include "engines/BothEngines.h"
#include "model/SetTable.h"
#include "platform/ProfileStore.h"
#include "platform/media/Grabber.h"
#include "platform/media/SimulatedGrabber.h"
#include "platform/media/VideoInputs.h"
#include "protocol/Collection.h"
#include "protocol/CollectionFactory.h"
#include "protocol/DataFile.h"
#include "simbench/SimulatedBench.h"
#include "tests/engines/shared/DeadlineWait.h"
#include "tests/platform/TempDir.h"
#include "tests/sim/BeamContactModel.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using simbench::BenchOptions;
using simbench::SimulatedBench;

// Everything below a folder, as relative paths.
std::vector<std::string> Tree(const fs::path& root)
{
    std::vector<std::string> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        paths.push_back(fs::relative(it->path(), root).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The process's threads and its open pty masters (what a stopped bench must not leave).
int ThreadCount()
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

int PtyMasterCount()
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && (target == "/dev/ptmx" || target.string().rfind("/dev/pts/ptmx", 0) == 0)) {
            ++count;
        }
    }
    return count;
}

// HOME and XDG_CONFIG_HOME for one scope.
class ScopedHome {
public:
    explicit ScopedHome(const fs::path& home)
    {
        if (const char* value = std::getenv("HOME")) {
            m_home = value;
        }
        if (const char* value = std::getenv("XDG_CONFIG_HOME")) {
            m_config = value;
        }
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~ScopedHome()
    {
        Restore("HOME", m_home);
        Restore("XDG_CONFIG_HOME", m_config);
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    static void Restore(const char* name, const std::optional<std::string>& value)
    {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::optional<std::string> m_home;
    std::optional<std::string> m_config;
};

// A bench of its own: its folder, and HOME in another; the camera drawn small, the readings
// without noise.
struct BenchPlace {
    test::TempDir home;
    test::TempDir folder;
    ScopedHome scopedHome{home.Path()};
    BenchOptions Options(int cameraSide) const
    {
        BenchOptions options;
        options.folder = folder.Path();
        options.cameraSide = cameraSide;
        options.noise = false;
        return options;
    }
};

// One line of the truth log after its header.
struct TruthLine {
    long long sceneMs = 0;
    long long deliveredMs = 0;
    double tipUm = -1.0;
    double baseUm = -1.0;
};
bool ParseTruthLine(const std::string& line, TruthLine& out)
{
    return std::sscanf(line.c_str(), "%lld,%lld,%lf,%lf", &out.sceneMs, &out.deliveredMs,
                       &out.tipUm, &out.baseUm) == 4;
}

TEST(BenchOptions, ParsedOutOfTheCommandLine)
{
    struct Case {
        std::vector<std::string> arguments;
        bool ok;
        std::string folder;
        bool controller;
        int side;
        std::vector<std::string> rest;
        double specimen = 0.0;
        bool noise = true;
        double sensorNoise = 0.0;
        double blur = 0.0;
        bool stamp = false;
        bool truth = false;
        bool help = false;
    };
    const Case cases[] = {
        {{"b"}, true, "", true, 0, {"b"}},
        {{"b", "--folder", "/x/y", "--no-controller", "--camera-side", "64", "t.tst"},
         true,
         "/x/y",
         false,
         64,
         {"b", "t.tst"}},
        {{"b", "--camera-side", "8"}, true, "", true, 8, {"b"}},
        {{"b", "--camera-side", "7"}, false, "", true, 0, {}},
        {{"b", "--camera-side", "64px"}, false, "", true, 0, {}},
        {{"b", "--camera-side", "4097"}, false, "", true, 0, {}},
        {{"b", "--camera-side"}, false, "", true, 0, {}},
        {{"b", "--folder"}, false, "", true, 0, {}},
        {{"b", "--folder", ""}, false, "", true, 0, {}},
        {{"b", "--controller"}, false, "", true, 0, {}},
        {{"b", "--specimen-stiffness", "0.02", "--no-noise"},
         true,
         "",
         true,
         0,
         {"b"},
         0.02,
         false},
        {{"b", "--specimen-stiffness", "0"}, false, "", true, 0, {}},
        {{"b", "--specimen-stiffness", "soft"}, false, "", true, 0, {}},
        {{"b", "--specimen-stiffness"}, false, "", true, 0, {}},
        // What the camera adds: off unless asked, numbers in range only.
        {{"b", "--sensor-noise", "16", "--blur", "1.5", "--frame-stamp"},
         true,
         "",
         true,
         0,
         {"b"},
         0.0,
         true,
         16.0,
         1.5,
         true},
        {{"b", "--sensor-noise", "100", "--blur", "0"}, true, "", true, 0, {"b"}, 0.0, true, 100.0},
        {{"b", "--truth-log", "t.tst"},
         true,
         "",
         true,
         0,
         {"b", "t.tst"},
         0.0,
         true,
         0.0,
         0.0,
         false,
         true},
        {{"b", "-h"}, true, "", true, 0, {"b"}, 0.0, true, 0.0, 0.0, false, false, true},
        {{"b", "--sensor-noise", "-1"}, false, "", true, 0, {}},
        {{"b", "--sensor-noise", "100.5"}, false, "", true, 0, {}},
        {{"b", "--sensor-noise", "nan"}, false, "", true, 0, {}},
        {{"b", "--sensor-noise"}, false, "", true, 0, {}},
        {{"b", "--blur", "10.5"}, false, "", true, 0, {}},
        {{"b", "--blur", "1.5px"}, false, "", true, 0, {}},
        {{"b", "--blur"}, false, "", true, 0, {}},
    };
    for (const Case& c : cases) {
        BenchOptions options;
        std::vector<std::string> rest;
        std::string error;
        const std::string shown = ::testing::PrintToString(c.arguments);
        ASSERT_EQ(simbench::ParseBenchOptions(c.arguments, options, rest, error), c.ok) << shown;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << shown;
            continue;
        }
        EXPECT_EQ(options.folder.string(), c.folder) << shown;
        EXPECT_EQ(options.controller, c.controller) << shown;
        EXPECT_EQ(options.cameraSide, c.side) << shown;
        EXPECT_EQ(options.specimenStiffnessMnPerUm, c.specimen) << shown;
        EXPECT_EQ(options.noise, c.noise) << shown;
        EXPECT_EQ(options.sensorNoiseGreyLevels, c.sensorNoise) << shown;
        EXPECT_EQ(options.blurPixels, c.blur) << shown;
        EXPECT_EQ(options.frameStamp, c.stamp) << shown;
        EXPECT_EQ(options.truthLog, c.truth) << shown;
        EXPECT_EQ(options.help, c.help) << shown;
        EXPECT_EQ(rest, c.rest) << shown;
    }
}

TEST(BenchFramePicture, TextureCentredOnGreyAndCutWhereItDoesNotFit)
{
    // A 4 x 2 texture of values 1..8.
    const std::vector<uint8_t> texture = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t g = 128;
    EXPECT_EQ(simbench::FramePicture(texture, 4, 2, 6, 4),
              (std::vector<uint8_t>{g, g, g, g, g, g,  //
                                    g, 1, 2, 3, 4, g,  //
                                    g, 5, 6, 7, 8, g,  //
                                    g, g, g, g, g, g}));
    EXPECT_EQ(simbench::FramePicture(texture, 4, 2, 2, 1), (std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(simbench::FramePicture(texture, 4, 2, 3, 3),
              (std::vector<uint8_t>{1, 2, 3, 5, 6, 7, g, g, g}));
    // A texture that is not there leaves the grey field.
    EXPECT_EQ(simbench::FramePicture({}, 4, 2, 2, 2), std::vector<uint8_t>(4, g));
    EXPECT_TRUE(simbench::FramePicture(texture, 4, 2, 0, 5).empty());
}

// The bench's specimen on both sides of contact: a free beam moves its tip with its base and
// carries nothing; past contact the tip lags and the beam bends.
TEST(BenchSpecimen, AFreeBeamFollowsItsBaseAndOnlyContactBendsIt)
{
    sim::SpecimenOptions options;
    options.beamStiffnessMnPerUm = 0.06;
    options.specimenStiffnessMnPerUm = 0.02;  // the tip takes 3/4 of the travel past contact
    options.contactUm = 10.0;
    options.sizeUm = 400.0;
    const sim::SpecimenModel specimen(options);
    struct Case {
        double baseUm;
        double tipUm;
        double forceMn;
        double sizeUm;
    };
    for (const Case& c : {Case{-50.0, -50.0, 0.0, 400.0},  // jogged up: the beam in the air
                          Case{0.0, 0.0, 0.0, 400.0}, Case{10.0, 10.0, 0.0, 400.0},
                          Case{14.0, 13.0, 0.06, 397.0},  // 4 um past contact
                          Case{50.0, 40.0, 0.6, 370.0}}) {
        const sim::SpecimenState state = specimen.At(c.baseUm);
        EXPECT_DOUBLE_EQ(state.tipUm, c.tipUm) << c.baseUm;
        EXPECT_NEAR(state.forceMn, c.forceMn, 1e-12) << c.baseUm;
        EXPECT_DOUBLE_EQ(state.sizeUm, c.sizeUm) << c.baseUm;
    }
}

TEST(BenchTemplate, ShippedTemplateReadsAndWritesBackByteForByte)
{
    const fs::path shipped = fs::path(CCrimblerQuibApp::GetInstallFolder()) / "Templates" /
                             (std::string(simbench::kDemoTemplate) + ".tmt");
    const std::string bytes = test::ReadBytes(shipped);
    ASSERT_FALSE(bytes.empty()) << shipped;
    RegisterEngines();
    std::unique_ptr<Collection> collection = MakeCollection(17);
    ASSERT_NE(collection, nullptr);
    DataFile file;
    ASSERT_EQ(file.OpenInput(shipped.string()), 1);
    std::string token;
    ASSERT_TRUE(file.ReadTemplateBlocks(token, *collection));
    file.Close();
    const SetTable& sets = collection->setTable;
    ASSERT_EQ(sets.GetSetCount(), 1);
    EXPECT_EQ(sets.GetSetName(0), "Data1");
    EXPECT_EQ(sets.GetZMagnitude(0), 30.0);
    EXPECT_FALSE(collection->controls.temperatureWarnings);
    EXPECT_EQ(collection->charts.size(), 3u);
    test::TempDir dir;
    const fs::path again = dir / "again.tmt";
    ASSERT_EQ(file.WriteTemplateFile(again.string(), *collection), 1);
    EXPECT_EQ(test::ReadBytes(again), bytes);
}

class BenchStart : public ::testing::TestWithParam<bool> {};

TEST_P(BenchStart, PutsTheInstallationInPlaceAndStopTakesItAway)
{
    const bool controller = GetParam();
    test::TempDir home;
    test::TempDir folder;
    ScopedHome scopedHome(home.Path());
    const std::vector<std::string> homeBefore = Tree(home.Path());
    const int threadsBefore = ThreadCount();
    const int mastersBefore = PtyMasterCount();
    std::vector<std::string> slaves;
    {
        BenchOptions options;
        options.folder = folder.Path();
        options.controller = controller;
        options.cameraSide = 32;
        SimulatedBench bench(options);
        ASSERT_TRUE(bench.Start()) << bench.Error();
        EXPECT_GE(ThreadCount(), threadsBefore + (controller ? 3 : 2));

        EXPECT_EQ(AppProfile().FilePath(), folder / "profile" / "Quellometer.ini");
        EXPECT_TRUE(fs::exists(AppProfile().FilePath()));
        std::vector<SerialPortInfo> ports;
        EnumerateSerialPorts(ports);
        const std::vector<sim::BenchPort> declared = bench.Installation().Ports();
        ASSERT_EQ(declared.size(), controller ? 3u : 2u);
        for (const sim::BenchPort& port : declared) {
            slaves.push_back(port.path);
            auto found = std::find_if(ports.begin(), ports.end(), [&](const SerialPortInfo& p) {
                return p.portName == port.path;
            });
            ASSERT_NE(found, ports.end()) << port.path;
            EXPECT_EQ(found->hardwareId, port.hardwareId);
            EXPECT_EQ(found->devicePath, port.devicePath);
            EXPECT_EQ(found->name, port.description);
        }
        if (controller) {
            EXPECT_EQ(declared[0].hardwareId, "USB\\VID_03EB&PID_2404&REV_0100");
        }
        EXPECT_NE(declared[declared.size() - 2].devicePath.find("keygt002"), std::string::npos);
        EXPECT_NE(declared.back().devicePath.find("thor2002"), std::string::npos);

        std::vector<std::wstring> names;
        ListVideoInputDevices(names);
        EXPECT_NE(std::find(names.begin(), names.end(), L"DFK 33UX (simulated)"), names.end());

        CCrimblerQuibApp& app = theApp();
        EXPECT_EQ(app.GetTestWorkingDir(), (folder / "Data").string());
        EXPECT_EQ(app.GetTemplateDir(), (folder / "Templates").string());
        EXPECT_EQ(app.GetTestTemplate(), "BenchCompression");
        EXPECT_EQ(app.GetTestFilename(), "Bench001");
        EXPECT_TRUE(fs::exists(folder / "Templates" / "BenchCompression.tmt"));
        EXPECT_EQ(DocumentHardwareIniPath(), (folder / "Hardware.ini").string());
        EXPECT_EQ(test::ReadBytes(folder / "Hardware.ini"),
                  bench.Installation().HardwareFileBytes());
        EXPECT_NE(bench.Summary().find(folder.Path().string()), std::string::npos);
        bench.Stop();
    }
    // A thread that has been told to end may still be listed for a moment (more so on a busy
    // machine): the count must come back, not be back at once.
    EXPECT_TRUE(test::WaitUntil([&] { return ThreadCount() == threadsBefore; }, 5000))
        << ThreadCount() << " threads, " << threadsBefore << " before";
    EXPECT_EQ(PtyMasterCount(), mastersBefore);
    for (const std::string& slave : slaves) {
        EXPECT_FALSE(fs::exists(slave)) << slave;  // the pair is gone with its master
    }
    std::vector<std::wstring> names;
    ListVideoInputDevices(names);
    EXPECT_EQ(std::find(names.begin(), names.end(), L"DFK 33UX (simulated)"), names.end());
    EXPECT_EQ(Tree(home.Path()), homeBefore);
    EXPECT_NE(DocumentHardwareIniPath(), (folder / "Hardware.ini").string());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutController, BenchStart, ::testing::Bool());

// The truth log names every frame that reached the program by its stamp and gives the tip and
// base its scene showed, also with frames older than a period; a frame in the camera's sink
// is one of its lines, and the specimen's journal has the same frames.
TEST(BenchTruthLog, OneLineForEachFrameThatArrivedAsItsStampAndTheJournalHaveIt)
{
    test::TempDir home;
    test::TempDir folder;
    ScopedHome scopedHome(home.Path());
    BenchOptions options;
    options.folder = folder.Path();
    options.cameraSide = 64;  // the stamp's width
    options.frameStamp = true;
    options.frameDelayMs = 100;  // a period and a half at 15 frames a second
    options.truthLog = true;
    SimulatedBench bench(options);
    ASSERT_TRUE(bench.Start()) << bench.Error();
    EXPECT_NE(bench.Summary().find(bench.TruthLogFile().string()), std::string::npos);

    SimulatedGrabber grabber;
    auto sink = std::make_shared<FrameHandlerSink>(SinkFrameType::Y800, 3);
    ASSERT_TRUE(grabber.OpenDev(grabber.GetAvailableVideoCaptureDevices().back()) &&
                grabber.SetVideoFormat(bench.Camera()->Formats().front().name) &&
                grabber.SetFPS(15.0) && grabber.SetSinkType(sink) && grabber.StartLive(false));
    auto lines = [&] {
        std::vector<std::string> read;
        std::ifstream in(bench.TruthLogFile());
        for (std::string line; std::getline(in, line);) {
            read.push_back(line);
        }
        return read;
    };
    // Flushed as the frames come: readable while the camera runs.
    ASSERT_TRUE(test::WaitUntil([&] { return lines().size() >= 6; }, 5000));
    uint32_t stamp = 0;
    ASSERT_TRUE(sink->ReadLastBuffer([&](const uint8_t* data, size_t, const SampleTimes&) {
        ASSERT_TRUE(ReadFrameStamp(data, 64, 64, 64, stamp));
    }));
    ASSERT_TRUE(grabber.StopLive());
    grabber.CloseDev();
    bench.Stop();

    const std::vector<std::string> read = lines();
    ASSERT_GE(read.size(), 6u);
    EXPECT_EQ(read.front() + "\n", simbench::TruthLog::kHeader);
    const std::vector<sim::SpecimenModel::DrawnFrame> journal =
        bench.Installation().Specimen().FramesDrawn();
    bool stampListed = false;
    long long lastScene = -1;
    for (std::size_t i = 1; i < read.size(); ++i) {
        long long scene = 0;
        long long delivered = 0;
        double tip = -1.0;
        double base = -1.0;
        ASSERT_EQ(
            std::sscanf(read[i].c_str(), "%lld,%lld,%lf,%lf", &scene, &delivered, &tip, &base), 4)
            << read[i];
        EXPECT_GT(scene, lastScene) << read[i];
        EXPECT_GE(delivered - scene, options.frameDelayMs) << read[i];
        EXPECT_EQ(tip, 0.0) << read[i];  // the stage has not moved
        EXPECT_EQ(base, 0.0) << read[i];
        const auto inJournal = std::find_if(journal.begin(), journal.end(), [&](const auto& f) {
            return f.takenMs == scene && f.deliveredMs == delivered;
        });
        EXPECT_NE(inJournal, journal.end()) << read[i];
        stampListed = stampListed || static_cast<uint32_t>(scene) == stamp;
        lastScene = scene;
    }
    EXPECT_TRUE(stampListed) << stamp;
}

// The program's view of the bench camera: a live grabber on it, frames in a sink of three.
class BenchCameraStream {
public:
    explicit BenchCameraStream(SimulatedBench& bench)
    {
        m_live = m_grabber.OpenDev(m_grabber.GetAvailableVideoCaptureDevices().back()) &&
                 m_grabber.SetVideoFormat(bench.Camera()->Formats().front().name) &&
                 m_grabber.SetFPS(15.0) && m_grabber.SetSinkType(m_sink) &&
                 m_grabber.StartLive(false);
    }
    ~BenchCameraStream()
    {
        m_grabber.StopLive();
        m_grabber.CloseDev();
    }
    BenchCameraStream(const BenchCameraStream&) = delete;
    BenchCameraStream& operator=(const BenchCameraStream&) = delete;
    bool Live() const { return m_live; }
    // The first two frames, once both came.
    bool FirstTwo(std::vector<uint8_t>& first, std::vector<uint8_t>& second)
    {
        auto read = [&](int index, std::vector<uint8_t>& out) {
            return m_sink->ReadBuffer(index,
                                      [&](const uint8_t* data, size_t size, const SampleTimes&) {
                                          out.assign(data, data + size);
                                      });
        };
        return test::WaitUntil([&] { return read(1, second); }, 5000) && read(0, first);
    }

private:
    SimulatedGrabber m_grabber;
    std::shared_ptr<FrameHandlerSink> m_sink =
        std::make_shared<FrameHandlerSink>(SinkFrameType::Y800, 3);
    bool m_live = false;
};

// The camera draws the sensor noise and the blur the bench was given: at rest two frames differ
// only by noise, and a blur takes the edges' contrast.
TEST(BenchCamera, DrawsTheSensorNoiseAndTheBlurItWasGiven)
{
    struct Measured {
        double frameDifference = 0.0;  // mean |first - second|, grey levels
        double edgeEnergy = 0.0;       // mean squared step between neighbours in a row
    };
    auto measure = [](double noise, double blur, Measured& m) {
        BenchPlace place;
        BenchOptions options = place.Options(64);
        options.sensorNoiseGreyLevels = noise;
        options.blurPixels = blur;
        SimulatedBench bench(options);
        ASSERT_TRUE(bench.Start()) << bench.Error();
        std::vector<uint8_t> first;
        std::vector<uint8_t> second;
        {
            BenchCameraStream stream(bench);
            ASSERT_TRUE(stream.Live());
            ASSERT_TRUE(stream.FirstTwo(first, second));
        }
        bench.Stop();
        ASSERT_EQ(first.size(), second.size());
        ASSERT_GT(first.size(), 2u);
        for (std::size_t i = 0; i < first.size(); ++i) {
            m.frameDifference += std::abs(int{first[i]} - int{second[i]});
            if (i % 64 != 0) {
                const double step = int{first[i]} - int{first[i - 1]};
                m.edgeEnergy += step * step;
            }
        }
        m.frameDifference /= static_cast<double>(first.size());
        m.edgeEnergy /= static_cast<double>(first.size());
    };
    Measured plain;
    Measured noisy;
    Measured blurred;
    measure(0.0, 0.0, plain);
    measure(16.0, 0.0, noisy);
    measure(0.0, 1.5, blurred);
    EXPECT_EQ(plain.frameDifference, 0.0);
    EXPECT_GT(noisy.frameDifference, 5.0);  // about 18 for two draws of 16 grey levels
    EXPECT_EQ(blurred.frameDifference, 0.0);
    EXPECT_LT(blurred.edgeEnergy, plain.edgeEnergy / 2.0)
        << blurred.edgeEnergy << " against " << plain.edgeEnergy;
}

// The truth log's tip is the tip each frame showed: with the stage pushing the base into the
// specimen it moves, and it is not the base (the specimen holds the tip back).
TEST(BenchTruthLog, TheTipColumnFollowsAMovingTip)
{
    BenchPlace place;
    BenchOptions options = place.Options(32);
    options.truthLog = true;
    SimulatedBench bench(options);
    ASSERT_TRUE(bench.Start()) << bench.Error();
    sim::BenchInstallation& installation = bench.Installation();
    ASSERT_NE(installation.Controller(), nullptr);
    const int32_t start = installation.Controller()->MotorCounter(installation.ZMotor());
    auto lineCount = [&] {
        std::ifstream in(bench.TruthLogFile());
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) {
            ++count;
        }
        return count;
    };
    {
        BenchCameraStream stream(bench);
        ASSERT_TRUE(stream.Live());
        // 0, 20, 40 and 60 um of base travel (counting down compresses), two frames each.
        for (int32_t step = 0; step < 4; ++step) {
            installation.Controller()->SetMotorCounter(installation.ZMotor(), start - step * 2560);
            const std::size_t before = lineCount();
            ASSERT_TRUE(test::WaitUntil([&] { return lineCount() >= before + 2; }, 5000));
        }
    }
    bench.Stop();

    std::ifstream in(bench.TruthLogFile());
    std::string line;
    std::getline(in, line);  // the header
    std::vector<double> bases;
    for (; std::getline(in, line);) {
        TruthLine t;
        ASSERT_TRUE(ParseTruthLine(line, t)) << line;
        EXPECT_NEAR(t.tipUm, installation.Specimen().At(t.baseUm).tipUm, 1e-4) << line;
        if (t.baseUm > 1.0) {
            EXPECT_LT(t.tipUm, t.baseUm - 0.5) << line;
        }
        if (std::find(bases.begin(), bases.end(), t.baseUm) == bases.end()) {
            bases.push_back(t.baseUm);
        }
    }
    std::sort(bases.begin(), bases.end());
    ASSERT_GE(bases.size(), 3u);
    EXPECT_GE(bases.back(), 40.0);
    EXPECT_GT(installation.Specimen().At(bases.back()).tipUm, 20.0);  // the tip has moved
}

// Without the option no truth log is written, and one that cannot be written stops the start.
TEST(BenchTruthLog, OffByDefaultAndAnUnwritableOneIsAnError)
{
    test::TempDir home;
    test::TempDir folder;
    ScopedHome scopedHome(home.Path());
    BenchOptions options;
    options.folder = folder.Path();
    options.cameraSide = 32;
    {
        SimulatedBench bench(options);
        ASSERT_TRUE(bench.Start()) << bench.Error();
        EXPECT_FALSE(fs::exists(bench.TruthLogFile()));
    }
    options.truthLog = true;
    fs::create_directories(folder / simbench::TruthLog::kFileName);  // a folder in its place
    SimulatedBench bench(options);
    EXPECT_FALSE(bench.Start());
    EXPECT_NE(bench.Error().find("truth log"), std::string::npos) << bench.Error();
    EXPECT_FALSE(bench.IsRunning());
}

// A second start keeps an edited template copy and the test name the operator left, and
// rewrites the port list for the new pty paths.
TEST(BenchRestart, KeepsEditedCopiesAndRewritesThePorts)
{
    test::TempDir home;
    test::TempDir folder;
    ScopedHome scopedHome(home.Path());
    BenchOptions options;
    options.folder = folder.Path();
    {
        SimulatedBench bench(options);
        ASSERT_TRUE(bench.Start()) << bench.Error();
        std::ofstream(folder / "Templates" / "BenchCompression.tmt", std::ios::binary) << "edited";
        AppProfile().WriteString("Settings", "TestFilename", "Mine007");
    }
    BenchOptions second = options;
    second.controller = false;
    SimulatedBench bench(second);
    ASSERT_TRUE(bench.Start()) << bench.Error();
    EXPECT_EQ(test::ReadBytes(folder / "Templates" / "BenchCompression.tmt"), "edited");
    EXPECT_EQ(theApp().GetTestFilename(), "Mine007");
    const std::vector<ExtraSerialPort> extras = ReadExtraSerialPorts(AppProfile());
    ASSERT_EQ(extras.size(), 2u);  // the first start's third port is not listed any more
    EXPECT_EQ(extras[0].path, bench.Installation().Ports()[0].path);
    EXPECT_NE(extras[0].devicePath.find("keygt002"), std::string::npos);
}

// Without the controller the loader chain of a document's open reaches the heater's controller,
// which alone is no installation, and then the bench's installation file.
TEST(BenchWithoutController, LoadersFallBackToTheInstallationFile)
{
    test::TempDir home;
    test::TempDir folder;
    ScopedHome scopedHome(home.Path());
    BenchOptions options;
    options.folder = folder.Path();
    options.controller = false;
    SimulatedBench bench(options);
    ASSERT_TRUE(bench.Start()) << bench.Error();
    RegisterEngines();
    const fs::path test = folder / "Data" / "t.tst";
    fs::copy_file(folder / "Templates" / "BenchCompression.tmt", test);
    DataFile file;
    std::unique_ptr<Collection> out;
    EXPECT_EQ(file.LoadQuellometerSetup(out, test.string()), -1);
    EXPECT_EQ(file.LoadTolvexSetup(out, test.string()), 0);
    std::string token;
    ASSERT_EQ(file.LoadHardwareAndTemplate(out, DocumentHardwareIniPath(), test.string(), token),
              1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->hardwarePath, (folder / "Hardware.ini").string());
    ASSERT_NE(out->GetDevice(1), nullptr);
    EXPECT_EQ(out->GetDevice(1)->GetTypeName(), "ThorTempControlTC200");
    ASSERT_NE(out->GetDevice(3), nullptr);
    EXPECT_EQ(out->GetDevice(3)->GetTypeName(), "KeyenceGT");
    EXPECT_NE(out->GetCamera(1), nullptr);
    EXPECT_EQ(out->setTable.GetSetCount(), 1);
    out.reset();
}

}  // namespace
}  // namespace qm
