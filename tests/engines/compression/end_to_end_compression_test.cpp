// The compression engine end to end: the installation read from its files, the real drivers on
// simulated instruments over ptys, a camera watching the modelled tip, the document's steps
// played by the headless driver, and the tables, images and log checked afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/Serial.h"
#include "devices/SerialPortInfo.h"
#include "devices/board/TolvexController.h"
#include "display/VideoWindow.h"
#include "engines/BothEngines.h"
#include "model/Tokens.h"
#include "platform/ProcessClock.h"
#include "protocol/ObjectFactories.h"
#include "tests/engines/compression/EndToEndModels.h"
#include "tests/engines/HeadlessDriver.h"
#include "tests/sim/SimulatedPorts.h"
#include "tests/sim/TolvexSimulator.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

std::string CompressionFileBytes(const std::string& blocks)
{
    return "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n\r\nBEGIN_BLOCK\r\n" +
           blocks;
}

// Beam k = 3 E w t^3 / (12 L^3) = 0.05 mN/um; zoom 5 (2.5 pixels a um: the tracker finds the
// tip to the pixel, so to 0.2 um); a DISP ramp of 30 um of tip over 2 s,
// hold 1 s, recover 2 s; data at the sampling rate, images at 1 Hz.
constexpr double kBeamMnPerUm = 0.05;
constexpr double kRampUm = 30.0;
constexpr double kZoom = 5.0;
constexpr double kPixelsPerUmPerZoom = 0.5;
std::string CompressionTest(const std::string& dataHz)
{
    return CompressionFileBytes(
        "\r\nBEGIN_HARDWAREOPTS\r\nTemperatureSetPoint\t37\r\n"
        "\r\nBEGIN_CONTROLS\r\nBeam\tRectangular 10 1 0.1 200000\r\nZoom\t5\r\n"
        "HoldPhaseControl\t0 50 1\r\nTrackingControl\t5 21 3 30\r\n"
        "\r\nBEGIN_MULTISET\r\nRepeatAll\t1\r\n"
        "Name\tAxis\tZMode\tZFunction\tZUnits\tZMagnitude\tZPreloadType\tZPreloadMag\t"
        "StretchDurationSec\tRecoveryDurationSec\tHoldTimeSec\tRestTimeSec\tNumReps\tDataFreqHz\t"
        "ImageFreqHz\tTolerance\tTolCorOver\t\r\n"
        "Data1\t3\tDisp\tRamp\tum\t30\tNone\t0\t2\t2\t1\t0\t1\t" +
        dataHz + "\t1\t5\t0\t\r\n");
}

using sim::PortOn;

std::vector<std::string> Fields(const std::string& line)
{
    return test::SplitFields(line, ',');
}

double Number(const std::string& text)
{
    return std::stod(text);
}

bool IsInteger(const std::string& text)
{
    int value = 0;
    return ParseWholeInt(text, value);
}

// One data line of the one-axis table with temperature.
struct DataRow {
    std::string phase;  // "Compress", "Hold", "Recover", "End"
    int timeMs = 0;
    double forceUn = 0.0;
    double tipUm = 0.0;
    double baseUm = 0.0;
    double sizeUm = 0.0;
};

// The specimen of an installation: the protocol's beam on a specimen of its own stiffness,
// touched after 1 um of base travel.
sim::SpecimenOptions Specimen(double specimenMnPerUm)
{
    sim::SpecimenOptions options;
    options.beamStiffnessMnPerUm = kBeamMnPerUm;
    options.specimenStiffnessMnPerUm = specimenMnPerUm;
    options.contactUm = 1.0;
    return options;
}

// The sample times at which the image rule saves images, from the data lines (a line at every
// sample here): per phase, the first sample and then each one whose index in the phase has
// reached the next due index, which steps by the sampling rate over the image rate. Ramp
// phases count their samples; Hold counts sample slots, dropped ticks too (the slot of a line
// is its time on the sampling grid from the phase's first line). The final sample always saves.
std::set<int> ImageTimes(const std::vector<DataRow>& rows, double rateHz, double imageHz)
{
    const int step = static_cast<int>(std::floor(rateHz / imageHz + 0.5));
    std::set<int> times;
    std::string phase;
    int index = 0;
    int next = 0;
    int phaseStartMs = 0;
    for (const DataRow& row : rows) {
        if (row.phase != phase) {
            phase = row.phase;
            index = 0;
            next = 0;
            phaseStartMs = row.timeMs;
        }
        const int slot =
            phase == "Hold"
                ? static_cast<int>(std::lround((row.timeMs - phaseStartMs) * rateHz / 1000.0))
                : index;
        if (phase == "End" || slot >= next) {
            times.insert(row.timeMs);
            next += step;
        }
        ++index;
    }
    return times;
}

// The compression installations share the run and its checks; each family brings its
// simulators, files and ports.
class CompressionEndToEnd : public ::testing::Test {
protected:
    test::OffscreenApplication app;  // first: outlives the driver and its windows
    ScopedSerialTimeouts timeouts{SerialTimeoutSettings{100, 20, 1000, 2000}};
    std::unique_ptr<sim::SpecimenModel> model;  // each installation brings its specimen
    // The board installation's simulator, ports and camera (after the model they watch).
    sim::TolvexSimulator board;
    std::optional<ScopedSerialPorts> boardPorts;
    std::optional<ScopedCameraMaker> boardCamera;

    // Family 1, subtype 1: the board moves the base on its axis 3 and keeps the temperature.
    // Starts the board and gives the hardware file.
    std::string StartBoardInstallation()
    {
        EXPECT_TRUE(board.Start()) << board.Error();
        // The base is the negated commanded position of axis 3, which the board's microsteps
        // give.
        model = std::make_unique<sim::SpecimenModel>(Specimen(kBeamMnPerUm / 4.0));
        model->SetBaseSource([this] { return -tolvex::StepsToUm(board.Steps(3)); });
        boardPorts.emplace(std::vector<SerialPortInfo>{
            PortOn(board.Port(), "", "Arduino Wren 4711", "USB\\VID_2341&PID_0042\\1")});
        boardCamera.emplace(CameraTypes::Virtual, [this] {
            return std::make_unique<test::SpeckleCamera>(*model, kPixelsPerUmPerZoom, kZoom);
        });
        return CompressionFileBytes(
            "\r\nBEGIN_DEVICES\r\n1\tTolvexController\r\n"
            "\r\nBEGIN_CAMERAS\r\n1\tVirtualCamera\r\n"
            "\r\nBEGIN_OPTICS\r\n1\tZoom45\r\n"
            "\r\nBEGIN_DISPLAYS\r\n1\tVideo\t1\tLive_Video\t640\t480\t200\t200\r\n");
    }

    // Loads, runs, and destroys the engine while the worker is in the second manual-control
    // loop; the data rows are then read.
    void RunTest(test::HeadlessDriver& driver, const std::function<int()>& load)
    {
        ASSERT_EQ(load(), 1) << driver.log.Text();
        auto* engine = driver.Compression();
        ASSERT_NE(engine, nullptr);
        driver.beforeExecute = [&](Collection&) {
            // The operator places the tracking point on the pattern's centre (Initialize showed
            // the window's tracking overlay).
            ASSERT_NE(engine->videoWindow1, nullptr);
            engine->videoWindow1->SetTrackingPoint(640, 480);
            EXPECT_FALSE(engine->TakeTrackingPointFromWindow());
        };
        driver.StartWorker();
        ASSERT_TRUE(driver.Execute()) << driver.log.Text();
        ASSERT_EQ(driver.WaitForRun(30000), 1) << driver.log.Text();
        ASSERT_TRUE(driver.WaitForSecondLoop(10000));
        EXPECT_EQ(driver.endTestResult.load(), 1);
        EXPECT_EQ(driver.log.Count("FINISHED TEST\n"), 1);
        driver.Destroy();
        EXPECT_TRUE(driver.WorkerDone());
        // One run, one end: the shutdown's finish logs none after EndTest did.
        EXPECT_EQ(driver.log.Count("FINISHED TEST\n"), 1);
    }

    static std::vector<DataRow> Rows(const std::vector<std::string>& lines)
    {
        std::vector<DataRow> rows;
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> f = Fields(lines[i]);
            EXPECT_EQ(f.size(), 8u) << lines[i];
            if (f.size() != 8u) {
                continue;
            }
            EXPECT_EQ(f[0], "Data1");
            EXPECT_TRUE(IsInteger(f[2])) << lines[i];
            DataRow row;
            row.phase = f[1].substr(f[1].find('-') + 1);
            EXPECT_EQ(f[1].substr(0, 2), "1-");
            row.timeMs = static_cast<int>(Number(f[2]));
            row.forceUn = Number(f[3]);
            row.tipUm = Number(f[4]);
            row.baseUm = Number(f[5]);
            row.sizeUm = Number(f[6]);
            rows.push_back(row);
        }
        return rows;
    }

    // The checks every compression family shares, at the sampling rate. They hold whatever
    // the machine's load: a late tick only moves the time grid on (a ramp still takes its
    // samples, a hold counts the slots it lost), so the checks follow the lines' own times.
    void CheckTables(const test::HeadlessDriver& driver, double rateHz) const
    {
        const auto due = [rateHz](int n) {
            return static_cast<int>(std::floor(n * 1000.0 / rateHz + 0.5));
        };
        const std::vector<std::string> lines =
            test::TableLines(driver.ReadFile(driver.DataTablePath()));
        ASSERT_GT(lines.size(), 1u);
        const std::vector<DataRow> rows = Rows(lines);
        ASSERT_FALSE(rows.empty());

        std::map<std::string, int> count;
        int dropped = 0;
        std::vector<double> tips;
        double peak = 0.0;
        for (const DataRow& row : rows) {
            peak = std::max(peak, std::fabs(row.forceUn));
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            ++count[rows[i].phase];
            const int n = static_cast<int>(std::lround(rows[i].timeMs * rateHz / 1000.0));
            EXPECT_EQ(rows[i].timeMs, due(n)) << "line " << i + 2;
            EXPECT_NEAR(rows[i].sizeUm, driver.settings.sampleSizeUm - rows[i].tipUm, 0.01)
                << "line " << i + 2;
            if (i > 0) {
                EXPECT_GT(rows[i].timeMs, rows[i - 1].timeMs) << "line " << i + 2;
                const int previous =
                    static_cast<int>(std::lround(rows[i - 1].timeMs * rateHz / 1000.0));
                dropped += n - previous - 1;
                // The force is built on the base held before this sample's reading.
                const double expected =
                    1000.0 * kBeamMnPerUm * (rows[i - 1].baseUm - rows[i].tipUm);
                EXPECT_NEAR(rows[i].forceUn, expected, 0.02 * peak) << "line " << i + 2;
                tips.push_back(rows[i].tipUm);
            }
        }
        std::cout << "[ figures  ] " << rows.size() << " data lines, " << dropped
                  << " dropped ticks\n";
        const int phaseSamples = static_cast<int>(2 * rateHz);
        EXPECT_EQ(count["Compress"], phaseSamples);
        EXPECT_GE(count["Hold"], 1);
        EXPECT_LE(count["Hold"], phaseSamples / 2);
        EXPECT_EQ(count["Recover"], phaseSamples);
        EXPECT_EQ(count["End"], 1);
        EXPECT_EQ(rows.back().phase, "End");
        for (const DataRow& row : rows) {
            if (row.phase == "Hold") {
                EXPECT_NEAR(row.tipUm, kRampUm, 2.0) << "at " << row.timeMs;
            }
        }
        // The specimen: the base goes up in Compress and back in Recover, past contact by the
        // ramp's tip over the tip's share; the tip is what the camera drew.
        auto phaseBase = [&rows](const char* phase, bool last) {
            double base = 0.0;
            bool seen = false;
            for (const DataRow& row : rows) {
                if (row.phase == phase && (last || !seen)) {
                    base = row.baseUm;
                    seen = true;
                }
            }
            return base;
        };
        const double travel = kRampUm / model->TipPerBase();
        EXPECT_GT(phaseBase("Compress", true) - phaseBase("Compress", false), 0.8 * travel);
        EXPECT_LT(phaseBase("Recover", true) - phaseBase("Recover", false), -0.8 * travel);
        EXPECT_GT(peak, 0.8 * 1000.0 * model->At(travel + model->Options().contactUm).forceMn);
        std::string why;
        EXPECT_TRUE(sim::TipsFollowFrames(tips, model->FrameTips(), 0.25, why)) << why;

        // The phase timing: one row per phase, at the first data line of each.
        std::map<std::string, int> firstTime;
        for (const DataRow& row : rows) {
            firstTime.emplace(row.phase, row.timeMs);
        }
        const std::vector<std::string> phases =
            test::TableLines(driver.ReadFile(driver.LogPath("_PhaseTiming.csv")));
        ASSERT_EQ(phases.size(), 5u);
        EXPECT_EQ(phases[0], "Set,SetName,Cycle,Phase,StartTime(s)");
        const char* order[] = {"Compress", "Hold", "Recover", "End"};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(
                phases[static_cast<size_t>(i) + 1],
                std::string("1,Data1,1,") + order[i] + "," + std::to_string(firstTime[order[i]]));
        }

        // Images by the image rule, one tracking-point row for each; not all alike.
        std::set<int> imageTimes;
        std::set<std::string> pictures;
        for (const fs::directory_entry& entry : fs::directory_iterator(driver.folder / "Images")) {
            const std::string file = entry.path().filename().string();
            const std::string prefix = driver.name + ".";
            ASSERT_EQ(file.rfind(prefix, 0), 0u) << file;
            ASSERT_EQ(entry.path().extension(), ".jpg");
            const std::string digits = file.substr(prefix.size(), 8);
            EXPECT_EQ(file.size(), prefix.size() + 8 + 4) << file;
            imageTimes.insert(std::stoi(digits));
            pictures.insert(driver.ReadFile(entry.path()));
        }
        EXPECT_EQ(imageTimes, ImageTimes(rows, rateHz, 1.0));
        EXPECT_GE(pictures.size(), 2u);
        const std::vector<std::string> points =
            test::TableLines(driver.ReadFile(driver.LogPath("_TrackingPoint.csv")));
        ASSERT_FALSE(points.empty());
        EXPECT_EQ(points[0], "Time (mS),XPixel,YPixel");
        std::map<int, double> tipAt;
        for (const DataRow& row : rows) {
            tipAt[row.timeMs] = row.tipUm;
        }
        std::set<int> pointTimes;
        std::set<double> ys;
        for (size_t i = 1; i < points.size(); ++i) {
            const std::vector<std::string> f = Fields(points[i]);
            ASSERT_EQ(f.size(), 3u) << points[i];
            EXPECT_TRUE(IsInteger(f[0])) << points[i];
            const int t = std::stoi(f[0]);
            pointTimes.insert(t);
            // The tracked point: the placed one, moved along y with the tip.
            EXPECT_EQ(Number(f[1]), 640.0) << points[i];
            ASSERT_EQ(tipAt.count(t), 1u) << points[i];
            EXPECT_NEAR(Number(f[2]), 480.0 + kZoom * kPixelsPerUmPerZoom * tipAt[t], 0.01)
                << points[i];
            ys.insert(Number(f[2]));
        }
        EXPECT_EQ(points.size() - 1, pointTimes.size());
        EXPECT_EQ(pointTimes, imageTimes);
        EXPECT_GE(ys.size(), 3u) << "the tracking point stood still";
    }
};

// Family 2: the piezo stage alone moves the base, the contact sensor reads it, the bath
// heater's controller gives the temperature.
TEST_F(CompressionEndToEnd, PiezoStageWithContactSensorAndHeater)
{
    constexpr double kStepUm = 0.5;
    test::TravellingPiezoSimulator piezo(kStepUm);
    // The contact sensor reads its zero plus the travel: base = zero - reading = -travel.
    model = std::make_unique<sim::SpecimenModel>(Specimen(kBeamMnPerUm));
    model->SetBaseSource([&] { return -piezo.TravelUm(); });
    test::TravelGtSimulator sensor([&] { return piezo.TravelUm(); }, 1000.0);
    sim::Tc200Simulator heater;
    piezo.SetMoveMs(5);
    ASSERT_TRUE(piezo.Start()) << piezo.Error();
    ASSERT_TRUE(sensor.Start()) << sensor.Error();
    ASSERT_TRUE(heater.Start()) << heater.Error();
    ScopedSerialPorts ports(
        {PortOn(piezo.Port(), "", "AG-UC8", "FTDIBUS\\COMPORT&VID_104D&PID_3000"),
         PortOn(sensor.Port(), "/dev/serial/by-id/usb-keygt002-if00", "GT",
                "USB\\VID_0000&PID_0000\\1"),
         PortOn(heater.Port(), "/dev/serial/by-id/usb-thor2002-if00", "TC200",
                "USB\\VID_1313&PID_80F8\\1")});
    ScopedCameraMaker camera(CameraTypes::Virtual, [&] {
        return std::make_unique<test::SpeckleCamera>(*model, kPixelsPerUmPerZoom, kZoom);
    });

    test::HeadlessDriver driver;
    const std::string hardware = CompressionFileBytes(
        "\r\nBEGIN_DEVICES\r\n"
        "2\tPiezoXYZ\tZumperstep 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5\tAutoDetectCOM\r\n"
        "3\tKeyenceGT\tAutoDetectCOM\r\n"
        "5\tThorTempControlTC200\tAutoDetectCOM\tTemperature\t37\r\n"
        "\r\nBEGIN_CAMERAS\r\n1\tVirtualCamera\r\n"
        "\r\nBEGIN_OPTICS\r\n1\tZoom45\r\n"
        "\r\nBEGIN_DISPLAYS\r\n1\tVideo\t1\tLive_Video\t640\t480\t200\t200\r\n");
    RunTest(driver, [&] { return driver.Load(hardware, CompressionTest("5")); });
    if (HasFatalFailure()) {
        return;
    }
    const std::string table = driver.ReadFile(driver.DataTablePath());
    const std::string header = table.substr(0, table.find('\n') + 1);
    const std::string tail =
        ",Temperature (\xB0"
        "C)\r\n";
    ASSERT_GE(header.size(), tail.size());
    EXPECT_EQ(header.substr(header.size() - tail.size()), tail);
    CheckTables(driver, 5.0);
    EXPECT_NEAR(piezo.TravelUm(), 0.0, 2.0);
}

// Family 1, subtype 1: the board moves the base on its axis 3 and keeps the temperature.
TEST_F(CompressionEndToEnd, BoardControllerAlone)
{
    const std::string hardware = StartBoardInstallation();
    test::HeadlessDriver driver;
    RunTest(driver, [&] { return driver.Load(hardware, CompressionTest("5")); });
    if (HasFatalFailure()) {
        return;
    }
    const std::string table = driver.ReadFile(driver.DataTablePath());
    EXPECT_EQ(table.substr(0, table.find('\n') + 1),
              "Set Name,Cycle,Time(ms),Force(uN),Tip Displacement(um),Base Displacement(um),"
              "Current Size (um),Temperature (\xB0"
              "C)\r\n");
    CheckTables(driver, 5.0);

    // The run's frames: from Run's own temperature query (the last before the first move) to
    // the motion's stop. Every move is a relative move of axis 3; the base column follows them.
    const std::vector<sim::ReceivedFrame> frames = board.Frames();
    size_t first = frames.size();
    size_t stop = frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
        if (first == frames.size() && frames[i].text.rfind("0D 3 ", 0) == 0) {
            first = i;
        }
        if (first != frames.size() && frames[i].text == "0E 0 0") {
            stop = i;
            break;
        }
    }
    ASSERT_LT(stop, frames.size());
    bool ownQuery = false;
    for (size_t i = first; i-- > 0 && !ownQuery;) {
        ownQuery = frames[i].text == "0?T";
    }
    EXPECT_TRUE(ownQuery);
    // Each sample reads the temperature when due (before its move), then moves the base once.
    std::vector<int> querySamples;
    int moves = 0;
    int steps = 0;
    for (size_t i = first; i < stop; ++i) {
        const std::string& text = frames[i].text;
        if (text == "0?T") {
            querySamples.push_back(moves);
        } else {
            EXPECT_EQ(text.rfind("0D 3 ", 0), 0u) << text;
            int n = 0;
            EXPECT_TRUE(ParseWholeInt(text.substr(5), n)) << text;
            steps += n;
            ++moves;
        }
    }
    ASSERT_GE(querySamples.size(), 2u);
    // A read is due 1000 ms after the one before on the engine's clock. That clock is not the
    // frames' arrival (a loaded machine delays one and not the next), but the sample times
    // bound it: sample j was measured after its time, and the sample after k is no more than
    // 30 ms late, or its tick would have been dropped.
    const std::vector<DataRow> rows = Rows(test::TableLines(table));
    ASSERT_EQ(static_cast<size_t>(moves) + 1, rows.size());  // every sample but the final moves
    for (size_t q = 1; q < querySamples.size(); ++q) {
        const auto j = static_cast<size_t>(querySamples[q - 1]);
        const auto k = static_cast<size_t>(querySamples[q]);
        if (k + 1 >= rows.size()) {
            continue;  // the final sample's read: no sample after it
        }
        EXPECT_GE(rows[k + 1].timeMs - rows[j].timeMs, 1000 - 30)
            << "temperature reads at samples " << j << " and " << k;
    }
    EXPECT_GE(moves, 20);
    const std::vector<std::string> lines = test::TableLines(table);
    EXPECT_NEAR(Number(Fields(lines.back())[5]), -tolvex::StepsToUm(steps), 1e-4);
}

// --- A board that fails mid-run ---

// Stopped: the board's end reads nothing more; Silent: it reads every line and answers none;
// TemperatureSilent: it answers every line but the temperature query, so that read fails first.
enum class BoardFault { Stopped, Silent, TemperatureSilent, Garbage, Gone };

struct BoardFaultRow {
    const char* name;
    BoardFault fault;
    // How long after the fault lines may still come: a sample under way was read before it.
    int lineSlackMs = 200;
};

class CompressionBoardFaults : public CompressionEndToEnd,
                               public ::testing::WithParamInterface<BoardFaultRow> {};

// The board fails about a second into the ramp: the run ends through its abort path within a
// few seconds, with the whole lines and images taken before the fault, one log line naming the
// board's instrument and the test time, and no success.
TEST_P(CompressionBoardFaults, TheRunEndsSoonAfterWithTheLinesTakenBefore)
{
    const BoardFaultRow& row = GetParam();
    const std::string hardware = StartBoardInstallation();
    test::HeadlessDriver driver;
    ASSERT_EQ(driver.Load(hardware, CompressionTest("5")), 1) << driver.log.Text();
    auto* engine = driver.Compression();
    ASSERT_NE(engine, nullptr);
    driver.beforeExecute = [&](Collection&) {
        // The tracking point on the pattern's centre, as Execute takes it from the window: a
        // point left at the picture's corner would be no reading.
        ASSERT_NE(engine->videoWindow1, nullptr);
        engine->videoWindow1->SetTrackingPoint(640, 480);
        EXPECT_FALSE(engine->TakeTrackingPointFromWindow());
    };
    driver.StartWorker();
    ASSERT_TRUE(driver.Execute()) << driver.log.Text();

    // About a second of the ramp: five moves at 5 samples a second.
    const auto moves = [&] {
        int n = 0;
        for (const std::string& text : board.FrameTexts()) {
            n += text.rfind("0D 3 ", 0) == 0 ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(test::PumpUntil([&] { return moves() >= 5; }, 20000)) << driver.log.Text();
    switch (row.fault) {
        case BoardFault::Stopped:
            board.Stop();
            break;
        case BoardFault::Silent:
            board.ScriptPrefix("", sim::Reply{});
            break;
        case BoardFault::TemperatureSilent:
            board.Script("0?T", sim::Reply{});
            break;
        case BoardFault::Garbage:
            board.ScriptPrefix("0", sim::Reply{"#\x01~?\r"});
            break;
        case BoardFault::Gone:
            board.HangUp();
            break;
    }
    const int64_t faultMs = NowMs();
    const auto faultAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::PumpUntil([&] { return driver.log.Count("gave no reading") > 0; }, 30000))
        << driver.log.Text();
    const int64_t namedMs = NowMs();
    const int result = driver.WaitForRun(30000);
    const int64_t endedMs = NowMs();
    const auto endedAfter = std::chrono::steady_clock::now() - faultAt;
    std::cout << "[ figures  ] run ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(endedAfter).count()
              << " ms after the fault, " << endedMs - namedMs << " ms after it was named\n";
    EXPECT_LT(endedAfter, std::chrono::seconds(5));
    if (row.fault == BoardFault::Silent) {
        // The axes' stop went to the board that had just failed once, not waited for through
        // its retries (two series of five at the board's 100 ms read time-out here), and the
        // run's end did not send it again.
        int stops = 0;
        for (const sim::ReceivedFrame& frame : board.Frames()) {
            if (frame.clockMs >= faultMs && frame.clockMs <= endedMs &&
                frame.text == "0E 0 0") {
                ++stops;
            }
        }
        EXPECT_EQ(stops, 1);
    }
    EXPECT_EQ(result, -1);
    const RunEnd end = RunEndOf(*engine, result);
    EXPECT_TRUE(end.stopped);
    EXPECT_FALSE(end.fault.empty());
    EXPECT_EQ(driver.log.Count("gave no reading at test time"), 1) << driver.log.Text();
    EXPECT_EQ(driver.log.Count("Successfully Completed"), 0);
    // Whichever read failed first (a move, a position or the temperature), it went to the
    // board: the board is named.
    EXPECT_NE(end.fault.find("board controller"), std::string::npos) << end.fault;
    EXPECT_EQ(end.fault.find("temperature controller"), std::string::npos) << end.fault;
    const int64_t faultTestMs = faultMs - static_cast<int64_t>(engine->samplingStartMs);
    const int64_t lastMs = faultTestMs + row.lineSlackMs;

    // Every line whole, none timed after the fault; the images likewise.
    const std::string table = driver.ReadFile(driver.DataTablePath());
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.substr(table.size() - 2), "\r\n");
    const std::vector<DataRow> rows = Rows(test::TableLines(table));
    ASSERT_FALSE(rows.empty());
    for (const DataRow& line : rows) {
        EXPECT_LE(line.timeMs, lastMs) << line.phase;
    }
    EXPECT_LT(rows.size(), 26u);  // a whole run has 10 + hold + 10 + 1
    for (const fs::directory_entry& entry : fs::directory_iterator(driver.folder / "Images")) {
        const std::string file = entry.path().filename().string();
        const std::string prefix = driver.name + ".";
        ASSERT_EQ(file.rfind(prefix, 0), 0u) << file;
        EXPECT_LE(std::stoll(file.substr(prefix.size(), 8)), lastMs) << file;
    }
    driver.Destroy();
    EXPECT_TRUE(driver.WorkerDone());
}

INSTANTIATE_TEST_SUITE_P(Board, CompressionBoardFaults,
                         ::testing::Values(BoardFaultRow{"Stopped", BoardFault::Stopped},
                                           BoardFaultRow{"Silent", BoardFault::Silent},
                                           // The samples of up to a second go on until the
                                           // next read is due, and that read's retries.
                                           BoardFaultRow{"TemperatureSilent",
                                                         BoardFault::TemperatureSilent, 2500},
                                           BoardFaultRow{"Garbage", BoardFault::Garbage},
                                           BoardFaultRow{"Gone", BoardFault::Gone}),
                         [](const ::testing::TestParamInfo<BoardFaultRow>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace qm
