// Motion and positions of the second-generation controller over the pty, against the
// simulator's motor model and force law, on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "tests/devices/gen2/ControlTextRecorder.h"
#include "tests/devices/gen2/Gen2Fixture.h"
#include "tests/devices/TestControllers.h"

namespace qm {
namespace {

using sim::kFrame;

// Runs each motion call against simulated motors and checks three things together: the frames
// sent, the counts the motors end on, and the controller's own fields. The numbers rest on one
// conversion. With a step size of 2.0 um and 256 counts per step, one um is 128 counts, and a
// motor's target is its reference plus size times 128. SetUp gives four motors with 16 microsteps,
// standing at their reference of 365000, which is size zero.
class Gen2MotionTest : public test::Gen2PtyTest<test::TestGen2> {
protected:
    void SetUp() override
    {
        // The simulated motors get their microsteps and counters before the port opens, and the
        // channel records are filled in by hand only afterwards. A test that needs other counters
        // or channels overrides them after this.
        Gen2PtyTest::SetUp();
        simulator.InstallMotorModel();
        for (int m = 0; m < 4; ++m) {
            simulator.SetMotor(m, 16, 2.0);
            simulator.SetMotorCounter(m, 365000);
        }
        OpenPort();
        OneChannel();
        controls.Attach(controller);
    }
    // Kind 2 gives one channel and kind 0 gives two. The call also puts scale, offsets and
    // references back to the defaults, so a test that switches channels must set its own
    // references and force law afterwards.
    void Channels(int kind)
    {
        controller.SetupChannels(kind);
        controller.motorBlocks.assign(4, MotorBlock{});
        for (MotorBlock& block : controller.motorBlocks) {
            block.stepSize = 2.0f;
            block.homeable = 1;
        }
        for (AxisRecord& axis : controller.axes) {
            axis.fullScale = 250.0;
            axis.scale = 10.0;
            axis.zeroOffset = 0.0;
            axis.sensorType = 1;
            axis.polarity = 1;
        }
        controller.referencePositions.fill(365000);
    }
    void OneChannel() { Channels(2); }
    void TwoChannels() { Channels(0); }
    // A force law on channel 0 and samples made from it (one channel: 20-byte records).
    void ForceLaw(int32_t contact, double slope, double scale)
    {
        // The record size depends on the channel count, 20 bytes for one channel and 26 for two,
        // so the channels must be set up before this is called. The simulator's samples and
        // parameter 7 must carry the same size.
        const int channels = static_cast<int>(controller.channels.size());
        const int size = 20 + 6 * (channels - 1);
        simulator.SetForceLaw(0, {0, contact, slope, 0.0, scale});
        simulator.SetLiveSamples(channels, false, static_cast<std::size_t>(size));
        simulator.SetParameter("7", size);
        controller.temperatureChannels = 0;
        // The axis gets the same scale as the simulated law, so that a raw reading times this
        // scale is the law's force in mN.
        controller.axes[0].scale = scale;
    }
    test::ControlTextRecorder controls;
};

// Size 1000 um is 128000 counts above the reference, so the target is 493000. Divided by 16
// microsteps that is 30812.5, and 30812 is sent. The motor therefore ends on 30812 × 16 = 492992,
// not 493000, and the check has to compare microsteps, or this half step would count as a miss.
TEST_F(Gen2MotionTest, MoveToSizeSendsWholeMicrostepsAndVerifiesInThem)
{
    int misses = -1;
    EXPECT_EQ(controller.MoveToSize(1000.0, 0.0, false, true, &misses), 0);
    // StorePositions(false, 0, 0, 0, 0) goes before the move.
    const long invalidated = Find(kFrame + "D(0,3,0)");
    // In the D frames the fields are motor, register and value. Register 3 marks the stored
    // position as valid, so it must be cleared before the motor moves and set again only once the
    // end position is stored.
    const long move = Find(kFrame + "[(0,8,30812)");
    ASSERT_GE(invalidated, 0);
    EXPECT_GT(move, invalidated);
    EXPECT_EQ(simulator.MotorCounter(0), 492992);
    EXPECT_EQ(misses, 0);
    EXPECT_EQ(controller.ErrorWord(), 0);
    EXPECT_GE(Find(kFrame + "D(0,3,1)", move), 0);  // SavePositions afterwards

    // A move that stops one microstep short is a miss, and ends the traffic.
    simulator.SetMoveOffset(-16);
    EXPECT_EQ(controller.MoveToSize(1000.0, 0.0, false, true, &misses), 0);
    // 492976 is 30811 × 16. The return value stays 0 on a miss, so a caller learns of it only
    // through the miss count, the log and the error word.
    EXPECT_EQ(simulator.MotorCounter(0), 492976);
    EXPECT_EQ(misses, 1);
    EXPECT_TRUE(log.InFile("X- Pos = 30811, Want = 30812\n"));
    EXPECT_EQ(controller.ErrorWord(), 1024);
}

// The full scale of 50000 stands for 500 N, and at 10 mN per raw count the force window becomes
// ±50000. The window must be armed before the move frame and switched off after it. The same
// target of 30812 now goes out in mode 9 instead of 8.
TEST_F(Gen2MotionTest, LargeCellMovesInModeNineAndProtectionArmsAndDisarms)
{
    controller.axes[0].fullScale = 50000.0;
    EXPECT_EQ(controller.MoveToSize(1000.0, 0.0, true, false, nullptr), 0);
    const long arm = Find(kFrame + "](0,1,2,-50000,50000)");
    const long move = Find(kFrame + "[(0,9,30812)");
    ASSERT_GE(arm, 0);
    EXPECT_GT(move, arm);
    EXPECT_GT(Find(kFrame + "](0,1,0)", move), move);
}

// The limit itself is allowed: 4259 um is refused with -1 before a move frame is sent, while 4260
// um moves. The box shows the limit in mm with one decimal, so 4260 um reads 4.3 mm.
TEST_F(Gen2MotionTest, BelowMinimumSizeOfTallomerModelZeroShowsTheBoxAndDoesNotMove)
{
    HardwareIdentity::productType = 1;
    HardwareIdentity::model = 0;
    controller.minimumSize = 4260.0;
    EXPECT_EQ(controller.MoveToSize(4259.0, 0.0, false, false, nullptr), -1);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              "Specified Size is Beyond Maximum Actuator Range\nWith This "
                              "Configuration Minimum Specified Size = 4.3 mm\n"}));
    EXPECT_EQ(prompts.Requests()[0].caption, "Error");
    EXPECT_EQ(Count('['), 0);
    EXPECT_EQ(controller.MoveToSize(4260.0, 0.0, false, false, nullptr), 0);
    EXPECT_EQ(Count('['), 1);
}

TEST_F(Gen2MotionTest, MicrostepsZeroSendsNoMove)
{
    // The target is divided by the microstep count, so a motor that reports 0 has no usable
    // target. Both the move and the reset must give up with -1 before sending a move.
    simulator.SetMotor(0, 0, 2.0);
    EXPECT_EQ(controller.MoveToSize(1000.0, 0.0, false, false, nullptr), -1);
    EXPECT_EQ(Count('['), 0);
    EXPECT_TRUE(log.InFile("microstep count 0 is not usable"));
    EXPECT_EQ(controller.ResetActuator(4, 1000.0), -1);
    EXPECT_EQ(Count('['), 0);
}

TEST_F(Gen2MotionTest, TwoChannelsMoveFourMotorsFromTheirReferences)
{
    TwoChannels();
    // Motors 0 and 2 belong to x, motors 1 and 3 to y, and each motor adds its own reference.
    // Motor 0 goes to (100000 + 128000) / 16 = 14250 and motor 3 to (400000 + 256000) / 16 =
    // 41000. The x pair is sent first, hence the order 0, 2, 1, 3.
    controller.referencePositions = {100000, 200000, 300000, 400000, 0, 0};
    EXPECT_EQ(controller.MoveToSize(1000.0, 2000.0, false, true, nullptr), 0);
    // x: t = 128000 counts, y: t = 256000; microsteps 16.
    EXPECT_EQ(Args('['), (std::vector<std::string>{"0,8,14250", "2,8,26750", "1,8,28500",
                                                   "3,8,41000"}));
    const long lastMove = Find(kFrame + "[(3,8,41000)");
    // One poll per motor is expected, and a poll has to follow the last move frame, so the four
    // motors are started before the wait ends.
    int polls = 0;
    for (const sim::Gen2Frame& frame : simulator.Gen2Frames()) {
        polls += frame.opcode == '\\';
    }
    EXPECT_EQ(polls, 4);
    EXPECT_GT(Find(kFrame + "\\", lastMove), lastMove);
    EXPECT_EQ(controller.ErrorWord(), 0);
    const auto texts = controls.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], (std::pair<int, std::string>{50, "1000"}));
    EXPECT_EQ(texts[1], (std::pair<int, std::string>{51, "2000"}));

    // Starting from -1 shows that both outputs are really written. Reading back gives the sizes
    // asked for, because all four targets here divide evenly by 16.
    int x = -1;
    int y = -1;
    EXPECT_EQ(controller.GetPosition(&x, &y), 0);
    EXPECT_EQ(x, 1000);
    EXPECT_EQ(y, 2000);
}

TEST_F(Gen2MotionTest, GetPositionWithOneChannelHasNoY)
{
    // 12800 counts above the reference is 100 um. With one channel, y is still written, as 0, so a
    // caller need not set it beforehand.
    simulator.SetMotorCounter(0, 365000 + 12800);
    int x = -1;
    int y = -1;
    EXPECT_EQ(controller.GetPosition(&x, &y), 0);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 0);
}

// Axis 4 addresses motor 0 and axis 5 motor 2. The lower bound of -800000 um is -102400000 counts,
// or -102035000 with the reference added. SetAxisLimits raises such a bound to 1, while
// SetChannelPositionLimits sends it as it is. The upper bound is 365000 + 128000 = 493000 in both.
TEST_F(Gen2MotionTest, PositionWindowsInCounts)
{
    int min = -800000;  // below size zero by more than the reference
    int max = 1000;
    EXPECT_EQ(controller.SetAxisLimits(4, true, &min, &max), 0);
    EXPECT_EQ(controller.SetAxisLimits(5, false, nullptr, nullptr), 0);
    EXPECT_EQ(controller.SetChannelPositionLimits(0, true, -800000.0, 1000.0), 0);
    EXPECT_EQ(Args(']'), (std::vector<std::string>{"0,0,1,1,493000", "2,0,0",
                                                   "0,0,1,-102035000,493000"}));
}

// The window is first computed in mN and only then turned into raw readings. Kind 1 spans the full
// scale of 500 N. Kind 2, from speed 8 up, is the safe load of 200 N. Sensor type 0 gets kind 0 at
// the same speed.
TEST_F(Gen2MotionTest, ForceWindowsInRawReadings)
{
    controller.axes[0].fullScale = 50000.0;  // 500 N
    EXPECT_EQ(controller.ComputeForceWindow(0, 7).high, 500000.0);
    EXPECT_EQ(controller.ComputeForceWindow(0, 7).kind, 1);
    EXPECT_EQ(controller.ComputeForceWindow(0, 8).low, -200000.0);
    EXPECT_EQ(controller.ComputeForceWindow(0, 8).kind, 2);
    controller.axes[0].sensorType = 0;
    EXPECT_EQ(controller.ComputeForceWindow(0, 8).kind, 0);
    controller.axes[0].sensorType = 4;  // pressure: 95 % up, 5 % down, raw floor 0
    const tvGen2::ForceWindow pressure = controller.ComputeForceWindow(0, 1);
    EXPECT_DOUBLE_EQ(pressure.high, 475000.0);
    EXPECT_DOUBLE_EQ(pressure.low, -25000.0);
    controller.axes[0].zeroOffset = 100.0;
    // Raw is mN divided by the scale, plus the zero offset. The upper bound is 475000 / 10 + 100 =
    // 47600. The lower one would be -2500 + 100 = -2400 and is raised to 0 for the pressure
    // sensor.
    EXPECT_EQ(controller.SetChannelForceLimits(0, 2, pressure.low, pressure.high), 0);
    // Reversed polarity: the bounds go smaller first.
    controller.axes[1].scale = -10.0;
    // A negative scale turns the order round: -1000.04 becomes 100 and 2000.06 becomes -200, so
    // the two must be swapped for the frame. Mode 0 in the next call switches the window off and
    // sends no bounds.
    EXPECT_EQ(controller.SetChannelForceLimits(1, 2, -1000.04, 2000.06), 0);
    EXPECT_EQ(controller.SetChannelForceLimits(1, 0, 0.0, 0.0), 0);
    EXPECT_EQ(Args(']'), (std::vector<std::string>{"0,1,2,0,47600", "1,1,2,-200,100", "1,1,0"}));
}

TEST_F(Gen2MotionTest, JogsArmTheSafeLoadWindowAboveSpeedSeven)
{
    controller.axes[0].fullScale = 50000.0;  // 500 N, raw = mN / 10
    // Contact begins right at the starting count, so a jog into the load builds up force from the
    // first count on.
    ForceLaw(365000, 1000.0, 10.0);
    simulator.SetJogRate(1.0);

    controller.Jog(4, 7, 1, 0);
    EXPECT_EQ(Args(']').back(), "0,1,3,-50000,50000");
    EXPECT_EQ(Args('Z').back(), "0,1,7,0");
    controller.Jog(4, 7, 1, 0);
    EXPECT_EQ(Count('Z'), 1);  // the same speed again sends nothing

    // The change of speed sends a new window before the jog goes on. 200 N is 200000 mN, or 20000
    // raw, and the window mode changes from 3 to 4.
    controller.Jog(4, 8, 0, 0);  // into the load
    EXPECT_EQ(Args(']').back(), "0,1,4,-20000,20000");
    EXPECT_EQ(Count('Z'), 2);
    clock.Advance(10000);  // compresses beyond 200 N: the controller stops the jog
    EXPECT_LE(simulator.RawLoad(0), -20000);
    // The controller ends the jog by itself and the host shows nothing yet. The message appears
    // only when the stop call, speed 0, finds that the limit was reached.
    EXPECT_TRUE(BoxTexts().empty());
    controller.Jog(4, 0, 0, 0);
    EXPECT_EQ(Args(']').back(), "0,1,0");
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              "Safe load limit reached for Jogging.\nJogging to higher loads is "
                              "only permitted at jog speeds < 6.\n"}));
    // Stopping waits and stores the end position.
    const long stop = Find(kFrame + "Z(0,0,0,0)");
    ASSERT_GE(stop, 0);
    EXPECT_GT(Find(kFrame + "D(0,3,1)", stop), stop);
    EXPECT_EQ(controller.channelJogging[0], 0);
}

// In axis state 3 a jog at speed 8 turns setting 10 on and a jog at speed 3 turns it off again. A
// pending command of 5 is cleared by these jogs, but 24 must survive the stop call.
TEST_F(Gen2MotionTest, JogOfAHighLoadActuatorSwitchesSettingTen)
{
    controller.axisStates[0] = 3;
    controller.pendingCommand = 5;
    controller.Jog(4, 8, 1, 0);
    controller.Jog(4, 3, 1, 0);
    EXPECT_EQ(simulator.SettingsLog(), (std::vector<std::string>{"10,1", "10,0"}));
    EXPECT_EQ(controller.pendingCommand, 0);
    controller.pendingCommand = 24;
    controller.Jog(4, 0, 1, 0);
    EXPECT_EQ(controller.pendingCommand, 24);
}

TEST_F(Gen2MotionTest, ReferencesAndSizes)
{
    TwoChannels();
    // Four different counters show a mix-up between the motor order of the frames, 0, 2, 1, 3, and
    // the index order of the references. ZeroSize makes each motor's present count its own
    // reference and also writes it to register 1.
    simulator.SetMotorCounter(0, 1000);
    simulator.SetMotorCounter(2, 2000);
    simulator.SetMotorCounter(1, 3000);
    simulator.SetMotorCounter(3, 4000);
    EXPECT_EQ(controller.ZeroSize(), 0);
    EXPECT_EQ(controller.referencePositions[0], 1000);
    EXPECT_EQ(controller.referencePositions[1], 3000);
    EXPECT_EQ(controller.referencePositions[2], 2000);
    EXPECT_EQ(controller.referencePositions[3], 4000);
    EXPECT_EQ(simulator.MotorRegister(2, 1), 2000);
    EXPECT_EQ(controller.positionsChanged, 1);

    OneChannel();
    // With one channel the references of all four motors come from motor 0, although the other
    // counters still differ. The result is 1000 - 128000 = -127000, and SetSize keeps it negative,
    // unlike SetChannelPosition below.
    controller.SetSize(1.0);  // 1 mm = 128000 counts
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(controller.referencePositions[static_cast<std::size_t>(m)], 1000 - 128000);
    }
    EXPECT_EQ(simulator.MotorRegister(3, 1), 1000 - 128000);
}

// The reference would be 1000 - 12800 = -11800. Instead the motor's counter is rewritten to
// 11680000 with a single X frame, and the reference is taken from there as 11667200. The size is
// still 100 um, because only the difference between counter and reference counts.
TEST_F(Gen2MotionTest, SetChannelPositionRecentresWhenTheReferenceGoesNegative)
{
    simulator.SetMotorCounter(0, 1000);
    EXPECT_EQ(controller.SetChannelPosition(0, 100.0), 0);  // 12800 counts above the counter
    EXPECT_EQ(simulator.MotorCounter(0), 11680000);
    EXPECT_EQ(controller.referencePositions[0], 11680000 - 12800);
    EXPECT_EQ(simulator.MotorRegister(0, 1), 11680000 - 12800);
    EXPECT_EQ(Count('X'), 1);
}

TEST_F(Gen2MotionTest, FindContactZeroSetsTheReferenceFromTheGap)
{
    // The search starts 20000 counts, or about 156 um, above the contact. From there the load
    // grows by 100 mN per um, so the threshold of -1000 mN lies 10 um, or 1280 counts, below the
    // contact.
    ForceLaw(300000, 100.0, 10.0);
    simulator.SetMotorCounter(0, 320000);
    EXPECT_EQ(controller.FindContactZero(), 0);
    const int32_t c = simulator.MotorCounter(0);
    EXPECT_LT(c, 300000);  // pressed
    // The size at contact is defined as the gap of 26.7 mm, so the reference lies 3417600 counts
    // below the end position. Adding 0.5 before floor rounds to the nearest count.
    const int32_t reference = c - static_cast<int32_t>(std::floor(26.7 * 1000 / 2.0 * 256 + 0.5));
    EXPECT_EQ(simulator.MotorRegister(0, 1), reference);
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(controller.referencePositions[static_cast<std::size_t>(m)], reference);
        EXPECT_EQ(simulator.MotorRegister(m, 1), reference);
    }
    // It backed off until the load fell back above the threshold of -1000 mN.
    EXPECT_GE(simulator.RawLoad(0) * 10, -1000);
    EXPECT_LT(simulator.RawLoad(0) * 10, -900);
    EXPECT_EQ(controller.contactGap, 26.7);
}

TEST_F(Gen2MotionTest, FindContactZeroOnALargeCellUsesTheSameGapTwice)
{
    controller.axes[0].fullScale = 150000.0;  // 1500 N: threshold -50 N, gap - 2.596 mm
    ForceLaw(300000, 2000.0, 100.0);
    // The shortened gap is 24.104 mm, or 3085312 counts. The shortening must stay local to the
    // call: if it were stored in contactGap, the second run would subtract 2.596 mm again and set
    // a wrong reference.
    const int32_t gapCounts = static_cast<int32_t>(std::floor((26.7 - 2.596) * 1000 / 2.0 * 256 + 0.5));
    for (int run = 0; run < 2; ++run) {
        simulator.SetMotorCounter(0, 310000);
        ASSERT_EQ(controller.FindContactZero(), 0);
        EXPECT_EQ(controller.referencePositions[0], simulator.MotorCounter(0) - gapCounts);
    }
    EXPECT_EQ(controller.contactGap, 26.7);
}

// The search runs in a loop of small moves, so a lost reply has to end it. The simulator falls
// silent at the fifth move frame, and a count that stays at 5 shows that no move was sent without
// an answer to the one before.
TEST_F(Gen2MotionTest, FindContactZeroEndsWhenTheControllerStopsAnswering)
{
    ReopenWithReadTimeout(200);
    ForceLaw(300000, 100.0, 10.0);
    simulator.SetMotorCounter(0, 400000);  // far from contact
    std::atomic<int> moves{0};
    simulator.GoSilentWhen([&moves](const sim::Gen2Frame& frame) {
        // The opcode is tested first, so that only move frames raise the counter.
        return frame.opcode == '[' && ++moves == 5;
    });
    EXPECT_NE(controller.FindContactZero(), 0);
    EXPECT_EQ(Count('['), 5);
}

// The contact lies at count 0, 365000 counts below the start, so the load never rises. The limit
// comes from the profile, and reaching it gives -1 after exactly three moves.
TEST_F(Gen2MotionTest, FindContactZeroStopsAfterItsStepLimit)
{
    ASSERT_TRUE(AppProfile().WriteInt("Tessivane", "ContactSearchStepLimit", 3));
    ForceLaw(0, 100.0, 10.0);  // no contact anywhere near
    EXPECT_EQ(controller.FindContactZero(), -1);
    EXPECT_EQ(Count('['), 3);
    EXPECT_EQ(Count('@'), 1);
    EXPECT_TRUE(log.InFile("Contact not found within 3 steps"));
}

// Adds a contact within reach and a force-controlled preload on x only. Pressing to -500 mN at 100
// mN per um takes 5 um beyond the contact, about 10640 counts in all. At 5 counts per ms this is
// near 2 s, well inside the 10 s limit.
class Gen2PreloadTest : public Gen2MotionTest {
protected:
    void SetUp() override
    {
        Gen2MotionTest::SetUp();
        ForceLaw(300000, 100.0, 10.0);
        simulator.SetMotorCounter(0, 310000);  // 10000 counts (78 um) from contact
        simulator.SetPreloadRate(5.0);
        controller.motion.forceControlX = 1;
        controller.motion.forceControlY = 0;
        controller.motion.preloadForceX = -500.7;  // truncated: -500 mN, raw -50
        controller.motion.preloadRangeX = 1000;
        controller.motion.preloadTimeLimitS = 10.0f;
    }
};

TEST_F(Gen2PreloadTest, PreloadEndsWhenTheControllerReportsTheEnd)
{
    EXPECT_EQ(controller.Preload(), 0);
    // The frame carries the motor, the time limit in ms and the target as a raw reading.
    EXPECT_EQ(Args('`'), (std::vector<std::string>{"0,10000,-50"}));
    EXPECT_NEAR(simulator.RawLoad(0), -50, 1);
    EXPECT_FALSE(log.InFile("Preload Not Achieved"));
    // Position windows off for axes 4..7, then the positions stored as valid.
    const long off = Find(kFrame + "](0,0,0)");
    ASSERT_GE(off, 0);
    EXPECT_GT(Find(kFrame + "D(0,3,1)", off), off);
    EXPECT_EQ(simulator.MotorRegister(0, 0), simulator.MotorCounter(0));
    EXPECT_EQ(simulator.PositionWindowOf(0).mode, 0);
}

TEST_F(Gen2PreloadTest, RangeLimitAndTimeOutAreLogged)
{
    // A range of 50 um ends the travel before the contact at 78 um. Preload still returns 0 both
    // here and after a time-out, so only the log tells that the force was not reached.
    controller.motion.preloadRangeX = 50;  // contact lies 78 um away
    EXPECT_EQ(controller.Preload(), 0);
    EXPECT_TRUE(log.InFile("\nActuators Reached Range Limit\nPreload Not Achieved...\n\n"));
    EXPECT_FALSE(log.InFile("Allowable Time"));

    controller.motion.preloadRangeX = 1000;
    controller.motion.preloadTimeLimitS = 1.0f;
    // The first run has moved the motor, so it is put back to give the second run the full
    // distance.
    simulator.SetMotorCounter(0, 310000);
    simulator.SetPreloadRate(0.5);  // 10000 counts take 20 s
    EXPECT_EQ(controller.Preload(), 0);
    EXPECT_TRUE(log.InFile("\nAllowable Time Exceeded\nPreload Not Achieved...\n\n"));
}

TEST_F(Gen2PreloadTest, PreloadEndsWhenTheControllerStopsAnswering)
{
    ReopenWithReadTimeout(200);
    // At this rate the contact is 100 s away, so the preload is surely still running at the third
    // poll.
    simulator.SetPreloadRate(0.1);
    std::atomic<int> polls{0};
    simulator.GoSilentWhen([&polls](const sim::Gen2Frame& frame) {
        return frame.opcode == '\\' && ++polls == 3;
    });
    EXPECT_NE(controller.Preload(), 0);
    EXPECT_EQ(polls, 3);
}

// Home lies at 100000, below the starting count of 365000, so a successful reset is seen by the
// motor standing on the home count.
class Gen2ResetTest : public Gen2MotionTest {
protected:
    void SetUp() override
    {
        Gen2MotionTest::SetUp();
        HardwareIdentity::productType = 6;
        HardwareIdentity::model = 0;
        simulator.SetHomeCount(0, 100000);
    }
};

// Parameter 20 is the button being pressed and parameter 21 its latched state. Only the first
// blocks the reset, and it must do so before the homing frame Y goes out.
TEST_F(Gen2ResetTest, PressedEmergencyStopRefusesTheReset)
{
    simulator.SetParameter("20", 1);
    EXPECT_EQ(controller.ResetActuators(0, 0, 0, 0), -1);
    EXPECT_EQ(Count('Y'), 0);

    simulator.SetParameter("20", 0);
    simulator.SetParameter("21", 1);  // latched only: the reset goes ahead
    EXPECT_EQ(controller.ResetActuators(0, 0, 0, 0), 0);
    // After homing, register 0 must hold the final count and register 3 the valid mark, or the
    // position would not count as stored.
    EXPECT_EQ(Args('Y'), (std::vector<std::string>{"0,2,1460000"}));
    EXPECT_EQ(simulator.MotorCounter(0), 100000);
    EXPECT_EQ(simulator.MotorRegister(0, 0), 100000);
    EXPECT_EQ(simulator.MotorRegister(0, 3), 1);
}

TEST_F(Gen2ResetTest, ProtectionStopDuringHomingShowsTheResetText)
{
    ForceLaw(300000, 100.0, 10.0);  // home lies beyond a contact
    simulator.SetMotorCounter(0, 310000);
    // The long move time lets the load build up while the motor is still travelling, so that the
    // force window stops it between the contact and home.
    simulator.SetMoveTimeMs(2000);
    EXPECT_EQ(controller.ResetActuators(0, 0, 0, 0), 0);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              "Reset Actuator Aborted to protect Load Cell\n\nPlease Ensure that "
                              "Motor is free to move without Interference\nActuator can be "
                              "Jogged to Unload Force\n"}));
    const int32_t stopped = simulator.MotorCounter(0);
    EXPECT_GT(stopped, 100000);
    EXPECT_LT(stopped, 300000);
    const long disarm = Find(kFrame + "](0,1,0)");
    ASSERT_GE(disarm, 0);
    EXPECT_GT(Find(kFrame + "D(0,3,1)", disarm), disarm);
    // The position where the motor was stopped is stored as valid, after the window is switched
    // off. The return value is 0 even though the reset was aborted, so the box is what reports it.
    EXPECT_EQ(simulator.MotorRegister(0, 0), stopped);
}

// The home count is kept as the end of travel, in travelEnd and in register 2. With the reference
// at 0 the smallest size is 100000 × 2.0 / 256 = 781.25 um less the travel gap.
TEST_F(Gen2ResetTest, TallomerModelZeroKeepsTheTravelEnd)
{
    HardwareIdentity::productType = 1;
    controller.referencePositions[0] = 0;
    EXPECT_EQ(controller.ResetActuators(0, 0, 0, 0), 0);
    EXPECT_EQ(controller.travelEnd, 100000);
    EXPECT_EQ(simulator.MotorRegister(0, 2), 100000);
    EXPECT_DOUBLE_EQ(controller.minimumSize, 100000 * 2.0 / 256 - controller.travelGap);
}

}  // namespace
}  // namespace qm
