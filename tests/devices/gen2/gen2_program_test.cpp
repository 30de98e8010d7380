// Test-program download and stiffness compensation of the second-generation controller: golden
// frame lists of the pure builder, the same list over the pty, the curve correction and the
// system stiffness calibration against the simulator's rigid stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "devices/gen2/Gen2Program.h"
#include "tests/devices/gen2/Gen2Fixture.h"
#include "tests/devices/TestControllers.h"

namespace qm {
namespace {

using sim::kFrame;
// Prefix of the program frames. It is kept apart from the frame text because a hex escape takes in
// every hex digit that follows: written as one literal, "\x1D" and "0(9,1)" would run together
// into another escape.
const std::string P = "\x1D";

// One cycle is 10 s stretch, 1 s hold, 10 s recovery and 2 s rest, three times over. The four
// times differ enough in the frames, as 10000, 1000, 10000 and 2000 ms, to show a swapped field,
// except between stretch and recovery.
SetParameters GoldenSet()
{
    SetParameters set;
    set.repetitions = 3;
    set.stretchDuration = 10.0;
    set.holdTime = 1.0;
    set.recoveryDuration = 10.0;
    set.restTime = 2.0;
    set.mode = {ControlMode::DISP, ControlMode::DISP, ControlMode::DISP};
    set.function = {SetFunction::RAMP, SetFunction::RAMP, SetFunction::RAMP};
    set.units = {SetUnits::Percent, SetUnits::Percent, SetUnits::Percent};
    set.magnitude = {10.0, 0.0, 0.0};
    return set;
}

SetTable TableOf(std::vector<SetParameters> sets)
{
    SetTable table;
    table.sets = std::move(sets);
    table.repeatAll = 1;
    return table;
}

std::vector<std::string> Build(const SetTable& table, std::vector<double> directions = {1.0, 1.0})
{
    const std::vector<double> start{5000.0, 6000.0};
    // Force becomes raw at 0.5 mN per count, so 25 mN gives 50. The fixture below uses the same
    // scale, which keeps the list comparable with the one sent over the pty.
    return gen2::BuildTestProgram(2, table, start, directions,
                                  [](int, double force) { return force / 0.5; });
}

// "4(a,…,t,p)" for both axes of the golden set.
std::vector<std::string> Both(const std::string& format)
{
    // Each axis owns three variables in a row, 15 to 17 for axis 0 and 18 to 20 for axis 1, of
    // which the first two go into the frame. The format has to take exactly three integers: axis,
    // t and p.
    std::vector<std::string> frames;
    for (int a = 0; a < 2; ++a) {
        char text[64];
        std::snprintf(text, sizeof text, format.c_str(), a, 15 + 3 * a, 16 + 3 * a);
        frames.push_back(P + text);
    }
    return frames;
}

// Every phase ends with one such frame for each axis, so a pair stands for one phase end on both
// axes.
std::vector<std::string> Ends(int pairs)
{
    std::vector<std::string> frames;
    for (int i = 0; i < pairs; ++i) {
        frames.push_back(P + "5(0)");
        frames.push_back(P + "5(1)");
    }
    return frames;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& frames)
{
    to.insert(to.end(), frames.begin(), frames.end());
}

std::vector<std::string> GoldenFrames()
{
    // Variable 9 counts repeats of the whole table, 10 to 13 hold the phase times and 14 the loop
    // count. It is 2 for three repetitions, because the first stretch and hold stand before the
    // loop.
    std::vector<std::string> g = {kFrame + "3",       kFrame + "0",      P + "0(9,1)",
                                  P + "3(0,5000.0)",  P + "3(1,6000.0)", P + "2(0)",
                                  P + "0(10,10000)",  P + "0(11,1000)",  P + "0(12,10000)",
                                  P + "0(13,2000)",   P + "0(14,2)",     P + "0(15,0)",
                                  P + "1(16,10.000)", P + "1(17,0.0)",   P + "0(18,0)",
                                  P + "1(19,0.000)",  P + "1(20,0.0)"};
    const std::vector<std::string> stretch = Both("4(%d,0,0,%d,%d,10,1)");
    const std::vector<std::string> recover = Both("4(%d,0,0,%d,%d,12,3)");
    const std::vector<std::string> hold = {P + "6(0,0,11,2)", P + "6(1,0,11,2)"};
    const std::vector<std::string> rest = {P + "6(0,0,13,4)", P + "6(1,0,13,4)"};
    Append(g, stretch);
    Append(g, hold);
    Append(g, recover);
    Append(g, rest);
    Append(g, Ends(2));
    Append(g, stretch);
    Append(g, hold);
    Append(g, Ends(2));
    // The second number is how many frames to go back. Before this frame lie recovery, rest, two
    // end pairs, stretch, hold and two more end pairs, which is 2 + 2 + 4 + 2 + 2 + 4 = 16. Any
    // frame added to the loop changes it.
    g.push_back(P + "9(14,16)");
    Append(g, recover);
    Append(g, rest);
    Append(g, Ends(4));
    // The outer jump goes back 46 frames to 2(0), so the start positions are not sent again. These
    // are the 45 frames of the set and the R frame.
    Append(g, {P + "R", P + "9(9,46)", P + ":"});
    return g;
}

bool HasFrame(const std::vector<std::string>& frames, const std::string& frame)
{
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

TEST(Gen2ProgramTest, GoldenFramesOfOneSet)
{
    const std::vector<std::string> frames = Build(TableOf({GoldenSet()}));
    EXPECT_EQ(frames, GoldenFrames());
    EXPECT_EQ(frames.size(), 53u);
}

TEST(Gen2ProgramTest, EdgeCasesOfTheSetShape)
{
    SetParameters noHold = GoldenSet();
    noHold.holdTime = 0.0;
    std::vector<std::string> frames = Build(TableOf({noHold}));
    // Without a hold the loop loses the two hold frames and one end pair, so the jump shrinks from
    // 16 to 12.
    EXPECT_TRUE(HasFrame(frames, P + "9(14,12)"));
    EXPECT_FALSE(HasFrame(frames, P + "6(0,0,11,2)"));

    SetParameters every = GoldenSet();
    every.preloadType[0] = PreloadType::EVERY;
    frames = Build(TableOf({every}));
    // With a preload in every cycle, nothing is placed ahead of the loop, so the count is the full
    // 3 instead of 2.
    EXPECT_TRUE(HasFrame(frames, P + "0(14,3)"));
    EXPECT_TRUE(HasFrame(frames, P + "9(14,20)"));
    EXPECT_TRUE(HasFrame(frames, P + "7(0,17,2)"));
    EXPECT_TRUE(HasFrame(frames, P + "7(1,20,0)"));
    // With EVERY the whole cycle repeats: no final recovery after the loop.
    EXPECT_EQ(frames[frames.size() - 4], P + "9(14,20)");

    frames = Build(TableOf({GoldenSet(), GoldenSet()}));
    const auto second = std::find(frames.begin(), frames.end(), P + "2(1)");
    ASSERT_NE(second, frames.end());
    // A set takes eleven variables, 10 to 20, so the second begins at 21 and its loop count moves
    // from 14 to 25. The jump inside the set stays at 16, while the outer one covers 45 + 45 + 1 =
    // 91 frames.
    EXPECT_EQ(*(second + 1), P + "0(21,10000)");
    EXPECT_TRUE(HasFrame(frames, P + "9(25,16)"));
    EXPECT_EQ(frames[frames.size() - 2], P + "9(9,91)");

    SetParameters once = GoldenSet();
    // A single repetition needs no loop, so the count is 0 and the jump frame has to be absent.
    // The outer jump covers the 28 frames of the set and the R frame.
    once.repetitions = 1;
    frames = Build(TableOf({once}));
    EXPECT_TRUE(HasFrame(frames, P + "0(14,0)"));
    for (const std::string& frame : frames) {
        EXPECT_NE(frame.rfind(P + "9(14,", 0), 0u) << "no loop frame";
    }
    // The set ends with the recovery and rest frames: c = 6 + 6 + 2 + 2 + 12.
    EXPECT_EQ(frames[frames.size() - 2], P + "9(9,29)");

    SetParameters force = GoldenSet();
    // Only the stretch phase is under force control, which sets the second field of its frame to
    // 1. The magnitude is turned into raw units and takes the sign of the direction, and it is
    // written with one decimal where a stretch in percent has three.
    force.mode[0] = ControlMode::FORCE;
    force.units[0] = SetUnits::mN;
    force.magnitude[0] = 25.0;
    frames = Build(TableOf({force}), {-1.0, 1.0});
    EXPECT_TRUE(HasFrame(frames, P + "1(16,-50.0)"));  // ForceToRaw(direction × 25 mN)
    EXPECT_TRUE(HasFrame(frames, P + "4(0,1,0,15,16,10,1)"));
}

// Gives the controller two channels with a force scale of 0.5, matching the converter used for the
// golden list.
class Gen2DownloadTest : public test::Gen2PtyTest<test::TestGen2> {
protected:
    void SetUp() override
    {
        Gen2PtyTest::SetUp();
        simulator.InstallMotorModel();
        OpenPort();
        controller.SetupChannels(0);
        controller.motorBlocks.assign(4, MotorBlock{});
        for (MotorBlock& block : controller.motorBlocks) {
            block.stepSize = 2.0f;
        }
        for (AxisRecord& axis : controller.axes) {
            axis.scale = 0.5;
            axis.zeroOffset = 0.0;
            axis.sensorType = 1;
            axis.polarity = 1;
        }
    }
};

TEST_F(Gen2DownloadTest, TheSameFramesArriveOverThePty)
{
    const std::vector<double> start{5000.7, 6000.2};
    controller.DownloadTestProgram(2, TableOf({GoldenSet()}), start);
    std::vector<std::string> golden = GoldenFrames();
    // The start positions go out with their decimals, but the phase start positions are kept as
    // whole um, so 5000.7 becomes 5000. The rest of the traffic must equal the golden list frame
    // for frame, with nothing before or between.
    golden[3] = P + "3(0,5000.7)";
    golden[4] = P + "3(1,6000.2)";
    EXPECT_EQ(Wire(), golden);
    EXPECT_EQ(controller.GetPhaseStartPositions().x, 5000);
    EXPECT_EQ(controller.GetPhaseStartPositions().y, 6000);
}

// Builds the curve as 14 pairs of floats, 112 bytes. In the valid form the first value rises with
// every pair, while in the other it stays flat at 0 and then at 5, which ReadStiffnessCurve must
// refuse.
std::string CurveBlock(bool valid)
{
    std::string block;
    for (int i = 0; i < 14; ++i) {
        const float pair[2] = {valid ? 10.0f * i : (i < 2 ? 0.0f : 5.0f), static_cast<float>(i)};
        char bytes[8];
        std::memcpy(bytes, pair, sizeof bytes);  // little-endian host
        block.append(bytes, sizeof bytes);
    }
    return block;
}

TEST_F(Gen2DownloadTest, CurveCorrectionAndCompensationSetting)
{
    // The raw reading is the force divided by the scale, plus the zero offset: 1000 / 2 + 100 =
    // 600, and 20000 / 2 + 100 = 10100. Until a curve has been read the correction is 0.
    AxisRecord& x = controller.axes[0];
    x.fullScale = 250.0;  // F = 2500 mN
    x.scale = 2.0;
    x.zeroOffset = 100.0;
    x.curveZero = 100;
    x.curveFactor = 0.0;
    EXPECT_EQ(controller.GetStiffnessCorrection(0, 1000.0), 0.0);  // no curve yet
    simulator.SetBlock('\x03', "", CurveBlock(true));
    ASSERT_TRUE(controller.ReadStiffnessCurve());
    EXPECT_DOUBLE_EQ(controller.GetStiffnessCorrection(0, 1000.0), 10.0);  // raw 600
    EXPECT_DOUBLE_EQ(controller.GetStiffnessCorrection(0, 20000.0), 200.0);  // raw 10100
    // The curve is read again after the factor changes, and the same 1000 mN now gives 50 instead
    // of 10.
    x.curveFactor = 100.0;
    ASSERT_TRUE(controller.ReadStiffnessCurve());
    EXPECT_DOUBLE_EQ(controller.GetStiffnessCorrection(0, 1000.0), 50.0);
    // A force far outside the int range is clamped before the 16-bit step, not undefined.
    EXPECT_TRUE(std::isfinite(controller.GetStiffnessCorrection(0, 1e300)));

    simulator.SetBlock('\x03', "", CurveBlock(false));
    // A refused curve must not leave the earlier one in use, so the correction goes back to 0.
    EXPECT_FALSE(controller.ReadStiffnessCurve());
    EXPECT_EQ(controller.GetStiffnessCorrection(0, 1000.0), 0.0);

    // The setting is sent only when both the curve mark and the source pointer are present. The
    // log must hold a single entry, which proves that the first two calls sent nothing.
    int32_t source = 3;
    controller.ApplyCompensationSetting();  // no curve: nothing
    controller.curvePresent = 1;
    controller.ApplyCompensationSetting();  // no source yet: nothing
    controller.compensationSource = &source;
    controller.ApplyCompensationSetting();
    EXPECT_EQ(simulator.SettingsLog(), (std::vector<std::string>{"6,3"}));
}

// In product type 1 the stored stiffness counts only when it is not 0 and its serial number is
// that of the cell on axis 0, so changing the cell makes it void. A stiffness curve counts for
// whichever cell is fitted. Other product types need neither.
TEST_F(Gen2DownloadTest, StiffnessIsCalibratedOutsideTheTallomerFamilyOrForTheInstalledCell)
{
    controller.axes[0].serialNumber = 4242;
    EXPECT_TRUE(controller.IsStiffnessCalibrated());
    HardwareIdentity::productType = 1;
    EXPECT_FALSE(controller.IsStiffnessCalibrated());
    controller.stiffnessSerial = 4242;
    EXPECT_FALSE(controller.IsStiffnessCalibrated());  // stiffness still 0
    controller.systemStiffness = 0.25f;
    EXPECT_TRUE(controller.IsStiffnessCalibrated());
    controller.axes[0].serialNumber = 4243;
    EXPECT_FALSE(controller.IsStiffnessCalibrated());
    controller.curvePresent = 1;
    EXPECT_TRUE(controller.IsStiffnessCalibrated());
    EXPECT_EQ(controller.MeasureStiffnessX(), -1.0);
    EXPECT_EQ(controller.MeasureStiffnessY(), -1.0);
}

// The base SetUp has to run first, because the force scale set there is replaced here. The stop
// gives 4 mN per um, which is the 250 um/N that the fit must find. Reaching the target of -2374 mN
// takes about 604 um, or 30 s at this rate, so the time limit of 60 s does not cut the ramp short.
class Gen2StiffnessCalibrationTest : public Gen2DownloadTest {
protected:
    void SetUp() override
    {
        Gen2DownloadTest::SetUp();
        AxisRecord& x = controller.axes[0];
        x.fullScale = 250.0;  // 2.5 N
        x.scale = 0.125;
        x.zeroOffset = 0.0;
        x.serialNumber = 4242;
        controller.referencePositions.fill(365000);
        controller.temperatureChannels = 1;
        controller.motion.preloadTimeLimitS = 60.0f;
        // Two channels take 26 bytes, and the temperature adds 2. Parameter 7 and the live samples
        // must both say 28.
        simulator.SetParameter("7", 28);
        simulator.SetParameter("78", 5);
        simulator.SetLiveSamples(2, true, 28);
        for (int m = 0; m < 4; ++m) {
            simulator.SetMotor(m, 16, 2.0);
            simulator.SetMotorCounter(m, 365000);
        }
        // A rigid stop 10 um below, at 4 mN per um: one um (128 counts) per 50 ms pass.
        simulator.SetForceLaw(0, {0, 365000 - 1280, 4.0, 0.0, 0.125});
        simulator.SetPreloadRate(2.56);
    }
};

TEST_F(Gen2StiffnessCalibrationTest, PressesAgainstTheStopAndStoresTheFittedStiffness)
{
    // The calibration puts its own preload values into the motion settings, so a copy is taken to
    // check that they come back.
    const MotionSettings before = controller.motion;
    EXPECT_EQ(controller.CalibrateSystemStiffness(), 0);
    // Forty 28-byte records do not fit one query: no refused query was sent.
    EXPECT_EQ(Find(kFrame + ":(R,40)"), -1);
    EXPECT_GE(Find(kFrame + "`(0,60000,-18992)"), 0);  // -2374 mN at 0.125 mN per count
    EXPECT_TRUE(log.InFile("System Stiffness Compensation\n\tum/N = 250.000\n"));
    // The serial number is written before the stiffness, and both only after a successful fit.
    const long serial = Find(kFrame + "H(0,4242)");
    const long value = Find(kFrame + "H(1,0.250000)");
    ASSERT_GE(serial, 0);
    EXPECT_GT(value, serial);
    EXPECT_GT(Find("ResetAll", value), value);  // Initialize last
    EXPECT_EQ(controller.stiffnessSerial, 4242);
    EXPECT_FLOAT_EQ(controller.systemStiffness, 0.25f);
    // Settings restored, the compensation setting put back.
    EXPECT_EQ(controller.motion.rateLevel, before.rateLevel);
    EXPECT_EQ(controller.motion.preloadForceX, before.preloadForceX);
    const std::vector<std::string> settings = simulator.SettingsLog();
    ASSERT_GE(settings.size(), 2u);
    // Compensation is switched off first, so that it does not act on the motion being measured.
    // The value put back at the end is the 5 set for parameter 78.
    EXPECT_EQ(settings.front(), "6,0");
    EXPECT_EQ(settings.back(), "6,5");
    // Back to the start position.
    EXPECT_EQ(simulator.MotorCounter(0), 365000);
}

// The fortieth poll comes long before the end of the 600 um ramp. The failure gives 1, no record
// is written, and the borrowed preload force must be restored on this path too.
TEST_F(Gen2StiffnessCalibrationTest, ALinkFailureMidRampEndsWithoutARecord)
{
    ReopenWithReadTimeout(200);
    std::atomic<int> polls{0};
    simulator.GoSilentWhen([&polls](const sim::Gen2Frame& frame) {
        return frame.opcode == '\\' && ++polls == 40;
    });
    const MotionSettings before = controller.motion;
    EXPECT_EQ(controller.CalibrateSystemStiffness(), 1);
    EXPECT_EQ(polls, 40);
    EXPECT_EQ(Find(kFrame + "H(0,4242)"), -1);
    EXPECT_EQ(controller.motion.preloadForceX, before.preloadForceX);
}

TEST_F(Gen2StiffnessCalibrationTest, NoSlopeKeepsTheOldRecord)
{
    // The stop now lies 365000 counts away, while one second of travel covers only 2560. No load
    // is measured, so there are no points to fit.
    simulator.SetForceLaw(0, {0, 0, 4.0, 0.0, 0.125});  // nothing to press against
    controller.motion.preloadTimeLimitS = 1.0f;
    controller.stiffnessSerial = 17;
    controller.systemStiffness = 0.5f;
    // The result is 0 although nothing was calibrated, so the log line and the unchanged record
    // are what show it.
    EXPECT_EQ(controller.CalibrateSystemStiffness(), 0);
    EXPECT_EQ(Find(kFrame + "H(0,4242)"), -1);
    EXPECT_TRUE(log.InFile("0 points give no slope"));
    EXPECT_EQ(controller.stiffnessSerial, 17);
    EXPECT_EQ(controller.systemStiffness, 0.5f);
}

}  // namespace
}  // namespace qm
