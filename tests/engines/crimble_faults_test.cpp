// A compression run whose instrument fails mid-run: the failed reading is never written as a
// measurement, the run ends through its abort path with the lines written so far, the log
// and the run's end name the instrument and the test time, and the end is no success.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engines/Engines.h"
#include "platform/ProcessClock.h"
#include "tests/engines/CrimbleRig.h"

namespace qm {
namespace {

constexpr double kFailed = std::numeric_limits<double>::quiet_NaN();

enum class Fault { SensorSilent, PositionLost, MoveUnconfirmed, HeaterSilent };

struct FaultCase {
    const char* name;
    int family;
    int subtype;
    Fault fault;
    const char* instrument;
};

class CrimbleFaults : public ::testing::TestWithParam<FaultCase> {};

// The data lines of the table (the header and phase-timing lines left out).
std::vector<std::string> DataLines(const std::string& table)
{
    std::vector<std::string> lines;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Data", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST_P(CrimbleFaults, TheRunEndsAtTheFirstFailedReadWithTheLinesReadBefore)
{
    const FaultCase& c = GetParam();
    test::CrimbleRig r(c.family, c.subtype);
    SetParameters set;
    set.holdTime = 10.0;  // 50 samples at 5 Hz
    set.repetitions = 1;
    set.dataFrequency = DataFrequency::Hz5;
    r.engine.setTable.sets = {set};
    if (c.fault == Fault::HeaterSilent) {
        r.engine.temperatureDevice = &r.heater;
    }
    if (c.subtype == 1) {
        r.engine.contactSensorZ = nullptr;
        r.actuator.positions = {-1.0};
    }
    ASSERT_EQ(r.engine.OpenDataFile(r.engine.dataPath), 1);

    constexpr int kFaultSample = 12;
    int samples = 0;
    int64_t faultAtMs = -1;
    const auto atSample = [&] {
        if (++samples != kFaultSample) {
            return;
        }
        faultAtMs = NowMs();
        switch (c.fault) {
            case Fault::SensorSilent:
                r.sensorZ.values = {kFailed};
                break;
            case Fault::PositionLost:
                r.actuator.positions = {kFailed};
                break;
            case Fault::MoveUnconfirmed:
                r.actuator.moveConfirmed = false;
                break;
            case Fault::HeaterSilent:
                r.heater.reading = kFailed;
                break;
        }
    };
    r.sensorZ.onRead = atSample;
    r.actuator.onRead = atSample;
    if (c.subtype == 1 && c.fault != Fault::PositionLost) {
        r.actuator.onMove = [&](int, double um) {
            atSample();
            return um;
        };
    }

    bool runFlag = true;
    const int result = r.engine.Run(&runFlag);
    r.engine.EndTest();
    EXPECT_EQ(result, -1);
    ASSERT_GE(faultAtMs, 0) << "the fault was never injected";

    // One line names the instrument, and the run's end carries it: no success.
    EXPECT_EQ(r.log.Count(std::string("The ") + c.instrument + " gave no reading at test time"), 1);
    EXPECT_EQ(r.log.Count("ABORTING TEST\n"), 1);
    const RunEnd end = RunEndOf(r.engine, result);
    EXPECT_TRUE(end.stopped);
    EXPECT_NE(end.fault.find(c.instrument), std::string::npos) << end.fault;

    // Every line is whole and was measured before the fault: none after it.
    const std::string table = test::ReadBytes(r.dir / "T1" / "T1Data.csv");
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.substr(table.size() - 2), "\r\n");
    const std::vector<std::string> lines = DataLines(table);
    EXPECT_FALSE(lines.empty());
    const int64_t faultTestMs = faultAtMs - static_cast<int64_t>(r.engine.samplingStartMs);
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        std::istringstream fieldsIn(line);
        for (std::string field; std::getline(fieldsIn, field, ',');) {
            fields.push_back(field);
        }
        ASSERT_GE(fields.size(), 3u) << line;
        EXPECT_LE(std::stoll(fields[2]), faultTestMs + 1000) << line;
    }
    EXPECT_LT(lines.size(), 50u);
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, CrimbleFaults,
    ::testing::Values(
        FaultCase{"ContactSensorSilent", 1, 2, Fault::SensorSilent, "contact sensor"},
        FaultCase{"ControllerPositionLost", 0, 1, Fault::PositionLost, "tester controller"},
        FaultCase{"BoardMoveUnconfirmed", 1, 1, Fault::MoveUnconfirmed, "board controller"},
        FaultCase{"HeaterSilent", 1, 2, Fault::HeaterSilent, "temperature controller"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The end box's choice: a run is stopped when Run returned -1, or when a Stop or an abort was
// asked for whatever Run returned (the biaxial run returns 1 after a Stop).
TEST(RunEnd, AStopOrAnAbortIsAStoppedRun)
{
    test::CrimbleRig r;
    EXPECT_FALSE(RunEndOf(r.engine, 1).stopped);
    EXPECT_TRUE(RunEndOf(r.engine, -1).stopped);
    r.engine.abortFlag.store(true);
    EXPECT_TRUE(RunEndOf(r.engine, 1).stopped);

    CollectTessivaneBiaxial biaxial;
    EXPECT_FALSE(RunEndOf(biaxial, 1).stopped);
    biaxial.Abort();  // the operator's Stop
    const RunEnd end = RunEndOf(biaxial, 1);
    EXPECT_TRUE(end.stopped);
    EXPECT_TRUE(end.fault.empty());
}

}  // namespace
}  // namespace qm
