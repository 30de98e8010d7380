// The Quellometer product layer over the pty against the simulated controller: axis tables,
// motor enabling on the fake clock, camera detection on injected names, the jog and EEPROM
// text commands, Open and its three refusals, Initialize and the DEVICES line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "devices/gen2/CQuellometer.h"
#include "devices/Serial.h"
#include "platform/media/VideoInputs.h"
#include "tests/sim/Gen2Controllers.h"
#include "tests/devices/gen2/Gen2Fixture.h"
#include "tests/devices/TestControllers.h"

namespace qm {
namespace {

// Kept apart from the command text and joined at run time: in a single literal, a following hex
// digit such as the c of c(4) would be taken into the escape.
const std::string C = "\x1C";

using test::TestQuellometer;

class QuellometerTest : public test::Gen2PtyTest<TestQuellometer> {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The model is shared by the whole process, so it is
        // reset here lest a test inherit the one its predecessor left.
        Gen2PtyTest::SetUp();
        HardwareIdentity::model = 0;
    }
};

TEST_F(QuellometerTest, ConstructionAndTables)
{
    EXPECT_EQ(controller.GetDeviceType(), 69);
    EXPECT_EQ(controller.GetTypeName(), "Quellometer");
    EXPECT_EQ(controller.GetId(), 0);
    EXPECT_EQ(controller.opticsZoomFactor, -1.0);
    EXPECT_EQ(controller.optics.camera1, -1);
    EXPECT_EQ(controller.optics.firstContactSensor, 1);
    EXPECT_EQ(controller.enableStamps[3].load(), 1000);  // the clock at construction
    EXPECT_EQ(controller.enableTimeoutMs, 5000);

    // The index is the axis and the value its motor channel. The models differ on axes 1 to 3
    // alone: axis 2 is channel 4 on model 0 and channel 8 on the others tried here. Axes 5 and 6
    // are channels 1 and 2 on both.
    const int model0[10] = {0, 3, 4, 5, 0, 1, 2, 0, 0, 0};
    const int other[10] = {0, 7, 8, 6, 0, 1, 2, 0, 0, 0};
    // Each code is 30 plus the model 0 channel, so axis 2 gives 30 + 4 = 34. It stays so while the
    // model is 3, which the loop checks by asking after the switch.
    const int codes[10] = {30, 33, 34, 35, 30, 31, 32, 30, 30, 30};
    for (int a = 0; a < 10; ++a) {
        HardwareIdentity::model = 0;
        EXPECT_EQ(controller.GetMotorChannel(a), model0[a]) << a;
        HardwareIdentity::model = 3;
        EXPECT_EQ(controller.GetMotorChannel(a), other[a]) << a;
        EXPECT_EQ(CQuellometer::GetJogCode(a), codes[a]) << a;
    }
    // The sign of a code does not change its speed: -2 gives 200 just as 2 would. Codes 1 to 4
    // double from 100 to 800, but 5 breaks the series with 250.
    const std::pair<int, double> speeds[] = {{0, 0.0},   {1, 100.0},  {-2, 200.0},
                                             {3, 400.0}, {-4, 800.0}, {5, 250.0}};
    for (const auto& [code, speed] : speeds) {
        EXPECT_EQ(CQuellometer::JogSpeedOfCode(code), speed) << code;
    }
}

TEST_F(QuellometerTest, EnablingAndItsExpiryOnTheFakeClock)
{
    OpenPort();
    HardwareIdentity::model = 1;
    EXPECT_EQ(controller.GetMotorChannel(2), 8);
    // The refusal comes back as 1 before anything is sent, hence the empty wire.
    EXPECT_EQ(controller.EnableAxis(2, true), 1);  // motor channel 8 has no enable
    EXPECT_TRUE(Wire().empty());

    HardwareIdentity::model = 0;
    EXPECT_EQ(controller.GetMotorChannel(2), 4);
    // Starting the jog also enables the motor: axis 2 is channel 4 on this model, so flag 4 is
    // set.
    controller.StartAxisJog(2, 3, 1);
    EXPECT_EQ(controller.enableFlags[4].load(), 1);
    // 4900 ms is still inside the 5000 ms time-out; the 200 ms added below make 5100 and let it
    // expire.
    clock.Advance(4900);
    EXPECT_EQ(controller.ExpireAxisEnable(2), 0);
    clock.Advance(200);
    EXPECT_EQ(controller.ExpireAxisEnable(2), 1);
    EXPECT_EQ(Wire().back(), C + "w(40,4,0)");
    EXPECT_EQ(controller.enableFlags[4].load(), 0);
    // The expiry cleared the flag, so a second tick finds nothing to switch off and sends nothing
    // more.
    EXPECT_EQ(controller.ExpireAxisEnable(2), 0);
}

TEST(QuellometerCameraTest, DetectionOnInjectedNames)
{
    struct Case {
        std::vector<std::wstring> names;
        int expected;
    };
    // Extra text after a model name does not prevent a match, but the third case fails on its
    // lower-case letters. The fourth shows that its one camera is not enough by itself. -1 stands
    // for no known set.
    const Case cases[] = {
        {{L"DFK 33UX264 12345", L"DFK 27AUP031 678"}, 10},
        {{L"See3CAM_CU30", L"DFK 33UX178"}, 9},
        {{L"dfk 33ux264", L"DFK 27AUP031"}, -1},
        {{L"DFK 27AUP031"}, -1},
        {{}, -1},
    };
    for (const Case& c : cases) {
        // The injected names replace the machine's own list for one case, so the result does not
        // depend on the cameras attached.
        ScopedVideoInputNames names(c.names);
        EXPECT_EQ(CQuellometer::DetectCameraModel(), c.expected);
    }
}

TEST_F(QuellometerTest, OpticsRecordPerModel)
{
    const std::vector<std::wstring> names{L"DFK 33UX264", L"See3CAM_CU30"};
    ScopedVideoInputNames scoped(names);
    HardwareIdentity::model = 4;
    // Model 4 takes two cameras and both contact sensors.
    controller.SetupOptics();
    EXPECT_EQ(controller.optics.camera1, 5);
    EXPECT_EQ(controller.optics.camera2, 9);
    EXPECT_EQ(controller.optics.secondContactSensor, 1);
    EXPECT_EQ(controller.optics.firstContactSensor, 1);
    EXPECT_EQ(controller.optics.optics, 3);
    HardwareIdentity::model = 0;
    // The second call works on a record that is already filled, so it must overwrite the old
    // values: camera2 goes from 9 back to -1 and both contact sensors to 0. Here camera1 is the 10
    // found from the injected names.
    controller.SetupOptics();
    EXPECT_EQ(controller.optics.camera1, 10);
    EXPECT_EQ(controller.optics.camera2, -1);
    EXPECT_EQ(controller.optics.secondContactSensor, 0);
    EXPECT_EQ(controller.optics.firstContactSensor, 0);
    EXPECT_EQ(controller.optics.optics, 3);
}

TEST_F(QuellometerTest, JogSpeedCodes)
{
    OpenPort();
    HardwareIdentity::model = 0;
    // Channel 2 is sent in a different form from channel 6, which gets its speed written out: code
    // 3 becomes 400.0 and code -1 becomes 100.0.
    controller.JogMotorChannel(2, 3, 1, 0);
    controller.JogMotorChannel(2, 3, 1, 0);  // the same speed: nothing
    controller.JogMotorChannel(6, 3, 1, 0);
    // The speed and direction both differ from the running jog, so this one is sent. The direction
    // is the third argument; the minus sign of the code does not set it.
    controller.JogMotorChannel(6, -1, 0, 0);
    EXPECT_EQ(Wire(), (std::vector<std::string>{C + "Z(2,1,9,0)", C + "Z(6,0,1,400.0)",
                                                C + "Z(6,0,0,100.0)"}));
    EXPECT_EQ(controller.channelJogDirection[6], 0);
    // The channel still counts as jogging, since it changed direction without being stopped.
    EXPECT_EQ(controller.channelJogging[6], 1);
}

TEST_F(QuellometerTest, TextCommands)
{
    OpenPort();
    HardwareIdentity::model = 0;
    controller.JogAtSpeed(1, 1, 12.5f);
    // The sign becomes the direction and the size the speed: -3.25 is sent as direction 0 and
    // 3.25.
    controller.JogSigned(1, -3.25f);
    // This form addresses the axis by its jog code, 33, where the other three use motor channel 3.
    // The cast turns -1 into 255, the last number on the wire.
    controller.JogByCode(1, -2.0f, static_cast<uint8_t>(-1));
    controller.StopJogging(1);
    EXPECT_EQ(Wire(), (std::vector<std::string>{"Jogging(3,2,1,12.5)", "Jogging(3,2,0,3.25)",
                                                "Jogging(33,0,2.00,0,255)",
                                                "Jogging(3,0,0,0.0)"}));
}

TEST_F(QuellometerTest, MoveAxisByJogsForItsTimeOnTheFakeClock)
{
    OpenPort();
    const int64_t start = NowMs();
    // The jog time is distance over speed: 250 / 500 is half a second, or 500 ms on the fake
    // clock. The negative distance gives direction 0, and the stop repeats that direction with
    // speed 0.0. The distance comes back with its sign.
    EXPECT_EQ(controller.MoveAxisBy(5, -250.0, 500.0f), -250.0);
    const std::vector<sim::Gen2Frame> frames = simulator.Gen2Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, C + "Z(1,0,0,500.0)");
    EXPECT_EQ(frames[1].bytes, C + "Z(1,0,0,0.0)");
    EXPECT_EQ(NowMs() - start, 500);

    // No usable speed: nothing sent, nothing moved.
    EXPECT_EQ(controller.MoveAxisBy(5, 250.0, 0.0f), 0.0);
    // NaN needs its own case because every ordered comparison with it is false, so a check for
    // speed <= 0 would let it through.
    EXPECT_EQ(controller.MoveAxisBy(5, 250.0, std::numeric_limits<float>::quiet_NaN()), 0.0);
    EXPECT_EQ(simulator.Gen2Frames().size(), 2u);
}

TEST_F(QuellometerTest, TimedJogReportsWhatTheControllerRefused)
{
    using sim::Gen2Answer;
    using sim::Gen2Key;
    // The unanswered command waits out this time-out in real time, so it is kept short.
    ReopenWithReadTimeout(100);
    const std::string start = C + "Z(1,0,1,40.0)";
    const std::string stop = C + "Z(1,0,1,0.0)";

    // The stop goes unanswered: it is sent once more, and the caller finds the failure in the
    // error word with the distance the jog took.
    simulator.ScriptAnswer(Gen2Key::Command('Z'), Gen2Answer::Ack());
    simulator.ScriptAnswer(Gen2Key::Command('Z'), Gen2Answer::None());
    const int64_t began = NowMs();
    EXPECT_EQ(controller.MoveAxisBy(5, 40.0, 40.0f), 40.0);
    // 40 / 40 is one second. The time-out spent on the stop does not show, as it does not move the
    // fake clock.
    EXPECT_EQ(NowMs() - began, 1000);
    // The first stop has already set the error word, which would refuse an ordinary command. The
    // repeat must go out all the same, or the motor could run on.
    EXPECT_EQ(Wire(), (std::vector<std::string>{start, stop, stop}));
    EXPECT_EQ(controller.ErrorWord(), SerialStatus::Timeout);
    EXPECT_TRUE(log.InFile("Timed jog of motor 1: the stop failed (error word 32); stop sent "
                           "once more, status 0"))
        << log.File();
    EXPECT_EQ(BoxTexts().size(), 1u);

    // With the error word set every command is refused: nothing moves and no stop is needed.
    simulator.ClearReceived();
    EXPECT_EQ(controller.MoveAxisBy(5, 40.0, 40.0f), 0.0);
    EXPECT_TRUE(Wire().empty());
    EXPECT_TRUE(log.InFile("Timed jog of motor 1 not started; nothing moved"));
}

TEST_F(QuellometerTest, TimedJogWhoseStartWentUnansweredIsStopped)
{
    using sim::Gen2Answer;
    using sim::Gen2Key;
    ReopenWithReadTimeout(100);
    simulator.ScriptAnswer(Gen2Key::Command('Z'), Gen2Answer::None());
    const int64_t began = NowMs();
    // A start that timed out differs from one refused unsent: the result is 0.0 in both cases, but
    // here the frame was written, so a stop follows although the error word is already set.
    EXPECT_EQ(controller.MoveAxisBy(5, -250.0, 500.0f), 0.0);
    EXPECT_EQ(NowMs(), began);  // no jog time waited
    // The start may have reached the controller: the motor is stopped.
    EXPECT_EQ(Wire(), (std::vector<std::string>{C + "Z(1,0,0,500.0)", C + "Z(1,0,0,0.0)"}));
    EXPECT_EQ(controller.ErrorWord(), SerialStatus::Timeout);
    EXPECT_TRUE(log.InFile("Timed jog of motor 1: the start failed"));
}

TEST_F(QuellometerTest, StageGainsInTheEeprom)
{
    OpenPort();
    simulator.SetEepromFloat(4821, 5.0f);
    // The gain is read, changed and written back. The plain product 5.0 * 0.5 would be 2.5, but
    // 1.5 is written, so a large stored gain is not simply multiplied.
    EXPECT_EQ(controller.ScaleAxisGain(0, 1, 0.5f), 0);
    EXPECT_EQ(Wire(), (std::vector<std::string>{"GetEepromDataFloat(4821)",
                                                "SetEepromDataFloat(4821,1.5000)"}));
    EXPECT_FLOAT_EQ(simulator.EepromFloat(4821), 1.5f);

    simulator.ClearReceived();
    simulator.SetEepromFloat(4821, std::numeric_limits<float>::quiet_NaN());
    // A stored NaN or an infinite factor makes the call fail after the read and before the write,
    // so the EEPROM keeps its value. The two reads below, with no write between them, show this.
    EXPECT_NE(controller.ScaleAxisGain(0, 1, 0.5f), 0);
    simulator.SetEepromFloat(4821, 1.0f);
    EXPECT_NE(controller.ScaleAxisGain(0, 1, std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(Wire(), (std::vector<std::string>{"GetEepromDataFloat(4821)",
                                                "GetEepromDataFloat(4821)"}));

    simulator.ClearReceived();
    EXPECT_EQ(controller.SetAxisEepromFlag(5), 0);  // motor channel 1
    // The value is written before the update command, so the update comes when the new flag is
    // already in the EEPROM.
    EXPECT_EQ(Wire(), (std::vector<std::string>{"SetEepromDataInt32(4825,1)",
                                                "UpdateFromEeprom(0)"}));
    // The argument goes out as given: 3 stays 3 and is not turned into motor channel 5, which is
    // what axis 3 maps to on this model.
    EXPECT_EQ(controller.ClearAxisW(3), 0);
    EXPECT_EQ(Wire().back(), C + "W(3,0)");
}

TEST_F(QuellometerTest, OpenConnectsAndLogsTheIdentity)
{
    test::InstallHealthyController(simulator, "REV 4.60", 1, 2);
    // Open reads this parameter into sampleRateCode, checked below.
    simulator.SetParameter("8", 3);
    controller.SetPortName(simulator.Port());
    EXPECT_EQ(controller.Open(), 1);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(HardwareIdentity::productType, 1);
    // The model read from the controller replaces the 0 stored by SetUp.
    EXPECT_EQ(HardwareIdentity::model, 2);
    EXPECT_EQ(controller.sampleRateCode, 3);
    EXPECT_EQ(controller.positionsChanged, 1);
    const std::string expected = "Tessivane Controller\nSerial 42\nFirmware REV 4.60\nBuild 7\n" +
                                 ModelName(1, 2, 0) + "\n";
    EXPECT_NE(log.Callback().find(expected), std::string::npos) << log.Callback();
    // The identity goes before the revision strings.
    const std::vector<sim::Gen2Frame> frames = simulator.Gen2Frames();
    // Open may send more than these four frames; the test fixes the order of the first ones alone.
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0].bytes, C + "c(4)");
    EXPECT_EQ(frames[1].bytes, C + "c(6)");
    EXPECT_EQ(frames[2].bytes, C + "c(28)");
    EXPECT_EQ(frames[3].bytes, "QueryRev(0)");
    // Open has three results: 1 for a new connection, 0 when one exists already and -1 for a
    // refusal.
    EXPECT_EQ(controller.Open(), 0);  // already connected
}

TEST_F(QuellometerTest, OpenRefusals)
{
    // A silent controller: the transport's box once, then the communication-error box.
    {
        SerialTimeoutSettings timeouts = Serial::Timeouts();
        // The other settings are kept and the long read alone is shortened. This has to be in
        // force before Open, which opens the port itself.
        timeouts.longReadMs = 100;
        ScopedSerialTimeouts scoped(timeouts);
        simulator.GoSilent();
        controller.SetPortName(simulator.Port());
        EXPECT_EQ(controller.Open(), -1);
    }

    // The transport reports the time-out first, and Open then adds its own box about the failed
    // connection.
    ASSERT_EQ(BoxTexts().size(), 2u);
    EXPECT_EQ(BoxTexts()[0], tvGen2::kCommunicationErrorText);
    EXPECT_EQ(BoxTexts()[1],
              "Device Communication Error\nCheck USB cables and ports\n\nPlease exit and restart "
              "this software\n");
    EXPECT_EQ(prompts.Requests()[1].caption, "Error");
    EXPECT_EQ(controller.connected, 1);  // stays set, as the port stays open
}

TEST_F(QuellometerTest, OpenRefusesOldFirmwareAndAMissingPort)
{
    // 4.55 is just below the lowest revision accepted, 4.56, so a comparison that is off by one
    // step would show.
    test::InstallHealthyController(simulator, "REV 4.55", 1, 2);
    controller.SetPortName(simulator.Port());
    EXPECT_EQ(controller.Open(), -1);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0],
              "This software requires firmware Rev 4.56 or higher\nPlease update firmware:\n"
              "...\\Software\\Utilities\\Flashwright\\Flashwright.exe\n\nFor additional "
              "support contact " +
                  tvGen2::SupportAddress() + ".\n\nPlease exit and restart this software\n");

    TestQuellometer missing;
    // The name points into the test's own log directory, where no such port exists, so opening
    // fails without touching a real device.
    missing.SetPortName((log.Dir() / "no-such-port").string());
    EXPECT_EQ(missing.Open(), -1);
    // The box of the firmware refusal is still in the list, so the newest entry is the one to
    // compare.
    EXPECT_EQ(BoxTexts().back(),
              "Tessivane Device Not Detected\nPlease ensure that the device is powered on\nand "
              "all cables are properly connected\n\nPlease exit and restart this software\n");
}

TEST_F(QuellometerTest, InitializeSwitchesOffTheHighLoadAxesAndReadsTheZoom)
{
    OpenPort();
    HardwareIdentity::model = 0;
    simulator.SetParameter("23", 3);
    simulator.SetParameter("26", 4);
    simulator.SetParameter("24", 2);
    simulator.SetEepromFloat(4874, 2.0f);
    // Initialize also fills the optics record and reads the zoom factor from EEPROM address 4874.
    EXPECT_EQ(controller.Initialize(), 1);
    EXPECT_EQ(simulator.SettingsLog(), (std::vector<std::string>{"11,0", "14,0"}));
    EXPECT_EQ(controller.optics.camera1, 10);
    // Initialize keeps the 2.0 as read. The range is checked in the separate call below, which
    // shows the box and puts 0.3 in its place.
    EXPECT_FLOAT_EQ(static_cast<float>(controller.opticsZoomFactor), 2.0f);
    controller.CheckOpticsZoomCalibration();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              "Optics Zoom Calibration is Invalid\nPlease calibrate using\nTools "
                              "-> Calibration -> Optics Zoom Calibration\n"}));
    EXPECT_EQ(controller.opticsZoomFactor, 0.3);
    controller.CheckOpticsZoomCalibration();  // now in range
    EXPECT_EQ(BoxTexts().size(), 1u);

    // An erased EEPROM reads NaN: 1.0 at the read.
    simulator.SetEepromFloat(4874, std::numeric_limits<float>::quiet_NaN());
    // The second run replaces the 0.3 set by the check, as the factor is read from the EEPROM
    // again.
    controller.Initialize();
    EXPECT_EQ(controller.opticsZoomFactor, 1.0);
    // Set directly, because the read turns NaN into 1.0 and the check would not meet it otherwise.
    // The check has to catch NaN expressly or by the form of its test, since NaN is neither below
    // nor above a limit.
    controller.opticsZoomFactor = std::nan("");
    controller.CheckOpticsZoomCalibration();
    EXPECT_EQ(controller.opticsZoomFactor, 0.3);
}

TEST_F(QuellometerTest, DevicesLineReadsBack)
{
    controller.SetPortName("/dev/ttyACM0");
    controller.SetAutoDetectCOM(true);
    std::ostringstream out;
    controller.WriteConfig(out);
    // The fields are separated by tabs and the set point is written without needless decimals: 37,
    // but 36.5 further down. NoHeater and Logging appear when their flags are set.
    EXPECT_EQ(out.str(), "0\tQuellometer\t/dev/ttyACM0\tAutoDetectCOM\tTemperature\t37\n");

    controller.noHeater = 1;
    controller.SetLogging(true);
    controller.temperatureSetPoint = 36.5;
    std::ostringstream flagged;
    controller.WriteConfig(flagged);
    EXPECT_EQ(flagged.str(),
              "0\tQuellometer\t/dev/ttyACM0\tAutoDetectCOM\tTemperature\t36.5\tNoHeater\tLogging\n");

    // The id and type name are cut off, because ReadConfig is given the id as an argument and
    // starts with the fields after the type name.
    std::istringstream in(out.str().substr(std::string("0\tQuellometer").size()));
    CQuellometer read;
    std::string token;
    read.ReadConfig(in, 0, token);
    EXPECT_EQ(read.GetPortName(), "/dev/ttyACM0");
    EXPECT_TRUE(read.GetAutoDetectCOM());
    EXPECT_EQ(read.temperatureSetPoint, 37.0);
}

}  // namespace
}  // namespace qm
