// The compression engine end to end: the installation read from its files, the real drivers on
// simulated instruments over ptys, a camera watching the modelled tip, the document's steps
// played by the headless driver, and the tables, images and log checked afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/Serial.h"
#include "devices/SerialPortInfo.h"
#include "devices/TolvexController.h"
#include "display/VideoWindow.h"
#include "model/Tokens.h"
#include "protocol/ObjectFactories.h"
#include "tests/engines/EndToEndModels.h"
#include "tests/engines/HeadlessDriver.h"
#include "tests/sim/TolvexSimulator.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

std::string FileBytes(const std::string& blocks)
{
    return "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n\r\nBEGIN_BLOCK\r\n" +
           blocks;
}

// Beam k = 3 E w t^3 / (12 L^3) = 0.05 mN/um; zoom 1.0; a DISP ramp of 20 um over 2 s, hold
// 1 s, recover 2 s; data at the sampling rate, images at 1 Hz.
std::string CompressionTest(const std::string& dataHz)
{
    return FileBytes(
        "\r\nBEGIN_HARDWAREOPTS\r\nTemperatureSetPoint\t37\r\n"
        "\r\nBEGIN_CONTROLS\r\nBeam\tRectangular 10 1 0.1 200000\r\nZoom\t1\r\n"
        "HoldPhaseControl\t0 50 1\r\nTrackingControl\t5 21 3 30\r\n"
        "\r\nBEGIN_MULTISET\r\nRepeatAll\t1\r\n"
        "Name\tAxis\tZMode\tZFunction\tZUnits\tZMagnitude\tZPreloadType\tZPreloadMag\t"
        "StretchDurationSec\tRecoveryDurationSec\tHoldTimeSec\tRestTimeSec\tNumReps\tDataFreqHz\t"
        "ImageFreqHz\tTolerance\tTolCorOver\t\r\n"
        "Data1\t3\tDisp\tRamp\tum\t20\tNone\t0\t2\t2\t1\t0\t1\t" +
        dataHz + "\t1\t5\t0\t\r\n");
}

SerialPortInfo PortOn(const std::string& slave, const std::string& devicePath,
                      const std::string& name, const std::string& hardwareId)
{
    SerialPortInfo port;
    port.devicePath = devicePath;
    port.name = name;
    port.hardwareId = hardwareId;
    port.portName = slave;
    return port;
}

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
};

// The compression installations share the run and its checks; each family brings its
// simulators, files and ports.
class CompressionEndToEnd : public ::testing::Test {
protected:
    test::OffscreenApplication app;  // first: outlives the driver and its windows
    ScopedSerialTimeouts timeouts{SerialTimeoutSettings{100, 20, 1000, 2000}};
    test::SpecimenModel model;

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
        EXPECT_EQ(driver.log.Count("FINISHED TEST\n"), 2);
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
            rows.push_back(row);
        }
        return rows;
    }

    // The checks every compression family shares, at the sampling rate: the times on its grid
    // (every one of them with noGap), 2 s of Compress and Recover, at most 1 s of Hold.
    static void CheckTables(const test::HeadlessDriver& driver, double rateHz, bool noGap = false)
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
        for (size_t i = 0; i < rows.size(); ++i) {
            ++count[rows[i].phase];
            const int n = static_cast<int>(std::lround(rows[i].timeMs * rateHz / 1000.0));
            EXPECT_EQ(rows[i].timeMs, due(n)) << "line " << i + 2;
            if (noGap) {
                EXPECT_EQ(rows[i].timeMs, due(static_cast<int>(i))) << "line " << i + 2;
            }
            if (i > 0) {
                EXPECT_GT(rows[i].timeMs, rows[i - 1].timeMs) << "line " << i + 2;
                const int previous =
                    static_cast<int>(std::lround(rows[i - 1].timeMs * rateHz / 1000.0));
                dropped += n - previous - 1;
                // The force is built on the base held before this sample's reading.
                const double expected = 50.0 * (rows[i - 1].baseUm - rows[i].tipUm);
                EXPECT_NEAR(rows[i].forceUn, expected, 0.01 + 1e-5 * std::fabs(expected))
                    << "line " << i + 2;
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
                EXPECT_NEAR(row.tipUm, 20.0, 2.0) << "at " << row.timeMs;
            }
        }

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

        // Images at 1 Hz, and one tracking-point row for each.
        std::set<int> imageTimes;
        for (const fs::directory_entry& entry : fs::directory_iterator(driver.folder / "Images")) {
            const std::string file = entry.path().filename().string();
            const std::string prefix = driver.name + ".";
            ASSERT_EQ(file.rfind(prefix, 0), 0u) << file;
            ASSERT_EQ(entry.path().extension(), ".jpg");
            const std::string digits = file.substr(prefix.size(), 8);
            EXPECT_EQ(file.size(), prefix.size() + 8 + 4) << file;
            imageTimes.insert(std::stoi(digits));
        }
        EXPECT_TRUE(imageTimes.count(0) == 1 && imageTimes.count(1000) == 1);
        const std::vector<std::string> points =
            test::TableLines(driver.ReadFile(driver.LogPath("_TrackingPoint.csv")));
        ASSERT_FALSE(points.empty());
        EXPECT_EQ(points[0], "Time (mS),XPixel,YPixel");
        std::map<int, double> tipAt;
        for (const DataRow& row : rows) {
            tipAt[row.timeMs] = row.tipUm;
        }
        std::set<int> pointTimes;
        for (size_t i = 1; i < points.size(); ++i) {
            const std::vector<std::string> f = Fields(points[i]);
            ASSERT_EQ(f.size(), 3u) << points[i];
            EXPECT_TRUE(IsInteger(f[0])) << points[i];
            const int t = std::stoi(f[0]);
            pointTimes.insert(t);
            // The tracked point: the placed one, moved along y with the tip (0.5 pixel/um).
            EXPECT_EQ(Number(f[1]), 640.0) << points[i];
            ASSERT_EQ(tipAt.count(t), 1u) << points[i];
            EXPECT_EQ(Number(f[2]), 480.0 + 0.5 * tipAt[t]) << points[i];
        }
        EXPECT_EQ(points.size() - 1, pointTimes.size());
        EXPECT_EQ(pointTimes, imageTimes);
    }
};

// Family 2: the piezo stage alone moves the base, the contact sensor reads it, the bath
// heater's controller gives the temperature.
TEST_F(CompressionEndToEnd, PiezoStageWithContactSensorAndHeater)
{
    constexpr double kStepUm = 0.5;
    test::TravellingPiezoSimulator piezo(kStepUm);
    // The contact sensor reads its zero plus the travel: base = zero - reading = -travel.
    model.SetBaseSource([&] { return -piezo.TravelUm(); });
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
        return std::make_unique<test::SpeckleCamera>(model, 0.5, 1.0);
    });

    test::HeadlessDriver driver;
    const std::string hardware = FileBytes(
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
    sim::TolvexSimulator board;
    ASSERT_TRUE(board.Start()) << board.Error();
    // The base is the negated commanded position of axis 3, which the board's microsteps give.
    model.SetBaseSource([&] { return -tolvex::StepsToUm(board.Steps(3)); });
    ScopedSerialPorts ports(
        {PortOn(board.Port(), "", "Arduino Wren 4711", "USB\\VID_2341&PID_0042\\1")});
    ScopedCameraMaker camera(CameraTypes::Virtual, [&] {
        return std::make_unique<test::SpeckleCamera>(model, 0.5, 1.0);
    });

    test::HeadlessDriver driver;
    const std::string hardware = FileBytes(
        "\r\nBEGIN_DEVICES\r\n1\tTolvexController\r\n"
        "\r\nBEGIN_CAMERAS\r\n1\tVirtualCamera\r\n"
        "\r\nBEGIN_OPTICS\r\n1\tZoom45\r\n"
        "\r\nBEGIN_DISPLAYS\r\n1\tVideo\t1\tLive_Video\t640\t480\t200\t200\r\n");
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
    std::vector<int64_t> queries;
    for (size_t i = first; i-- > 0;) {
        if (frames[i].text == "0?T") {
            queries.push_back(frames[i].realUs);
            break;
        }
    }
    ASSERT_EQ(queries.size(), 1u);
    int moves = 0;
    int steps = 0;
    for (size_t i = first; i < stop; ++i) {
        const std::string& text = frames[i].text;
        if (text == "0?T") {
            queries.push_back(frames[i].realUs);
        } else {
            EXPECT_EQ(text.rfind("0D 3 ", 0), 0u) << text;
            int n = 0;
            EXPECT_TRUE(ParseWholeInt(text.substr(5), n)) << text;
            steps += n;
            ++moves;
        }
    }
    ASSERT_GE(queries.size(), 3u);
    EXPECT_GT(queries[1] - queries[0], 500000);
    for (size_t i = 2; i < queries.size(); ++i) {
        // The engine's clock counts whole milliseconds; the stamps are the frames' arrival.
        EXPECT_GE(queries[i] - queries[i - 1], 995000) << "query " << i;
    }
    EXPECT_GE(moves, 20);
    const std::vector<std::string> lines = test::TableLines(table);
    EXPECT_NEAR(Number(Fields(lines.back())[5]), -tolvex::StepsToUm(steps), 1e-4);
}

}  // namespace
}  // namespace qm
