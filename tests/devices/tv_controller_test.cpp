// The shared part of the tester controllers: defaults and the non-virtual helpers.
#include <gtest/gtest.h>

#include <utility>

#include "tests/devices/TestControllers.h"

namespace qm {
namespace {

// RecordControlText appends here and every test in the file shares the list, so SetUp empties it.
// A test that wants to look only at later updates has to clear it again itself.
std::vector<std::pair<int, std::string>> g_controlTexts;

// Stores the control id first, the reverse of the parameter order, so the expectations read as
// (id, text) pairs.
void RecordControlText(std::string text, int controlId, intptr_t)
{
    g_controlTexts.emplace_back(controlId, std::move(text));
}

class TvControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // HardwareIdentity is static state that outlives any controller. It is reset before each
        // test and again in TearDown, so nothing leaks into a test that runs later in the same
        // process.
        HardwareIdentity::Reset();
        g_controlTexts.clear();
    }
    void TearDown() override { HardwareIdentity::Reset(); }
};

TEST_F(TvControllerTest, DefaultsOfTheSharedFields)
{
    test::TestController controller;
    EXPECT_EQ(controller.firmwareRev, 1300);
    EXPECT_EQ(controller.temperatureSetPoint, 37.0);
    EXPECT_EQ(controller.syncPulseDivisor, -1);
    EXPECT_EQ(controller.threadsPerInch, 1);
    EXPECT_EQ(controller.travelGap, 53500.0);
    EXPECT_EQ(controller.travelEnd, 1000000);
    EXPECT_EQ(controller.minimumSize, -1.0);
    EXPECT_EQ(controller.contactGap, 26.7);
    EXPECT_EQ(controller.referenceStiffness, -1.0);
    EXPECT_EQ(controller.templateHardwareVersion, 1);
    EXPECT_EQ(controller.averageForces[0], 0.0);
    EXPECT_EQ(controller.idleCurrent, 0u);
    EXPECT_EQ(controller.errorWord, 0);
    EXPECT_EQ(controller.GetAxisCount(), 0);
    EXPECT_EQ(controller.compensationSource, nullptr);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(controller.GetAxisDirection(i), 1.0);
        EXPECT_EQ(controller.axes[static_cast<std::size_t>(i)].fullScale, 250.0);
    }
    // Only the second generation's constructor touches the identity.
    EXPECT_EQ(HardwareIdentity::reserved, -1);
    // Building the object is the step under test: reserved goes from -1 to 0 here, so the check
    // above has to come before this declaration.
    test::TestGen2 gen2;
    EXPECT_EQ(HardwareIdentity::reserved, 0);
    EXPECT_EQ(gen2.GetDeviceType(), 66);
    EXPECT_EQ(gen2.GetTypeName(), "tvGen2");
    EXPECT_EQ(gen2.GetId(), 0);
}

TEST_F(TvControllerTest, AxisDirectionsIgnoreIndexesOutsideTheSix)
{
    test::TestController controller;
    controller.SetAxisDirection(2, -1.0);
    // One index past the end and one below the start. If either were clamped to slot 5 or 0, the
    // loop below would find -5.0 there instead of 1.0.
    controller.SetAxisDirection(6, -5.0);
    controller.SetAxisDirection(-1, -5.0);
    EXPECT_EQ(controller.GetAxisDirection(2), -1.0);
    for (int i : {0, 1, 3, 4, 5}) {
        EXPECT_EQ(controller.GetAxisDirection(i), 1.0);
    }
}

TEST_F(TvControllerTest, SystemStiffnessOnlyForTheMeasuredLoadCell)
{
    test::TestController controller;
    controller.systemStiffness = 0.25f;
    controller.stiffnessSerial = 1234;
    controller.axes[0].serialNumber = 1234;
    EXPECT_DOUBLE_EQ(controller.GetSystemStiffness(), 0.25);
    // The stored stiffness is still 0.25. Only the serial of axis 0 no longer matches
    // stiffnessSerial (99 against 1234), and that alone turns the answer into 0.0.
    controller.axes[0].serialNumber = 99;
    EXPECT_EQ(controller.GetSystemStiffness(), 0.0);
}

TEST_F(TvControllerTest, ChannelsFirmwareAndLimits)
{
    test::TestController controller;
    controller.SetupChannels(3);
    EXPECT_EQ(controller.GetAxisCount(), 3);
    EXPECT_EQ(controller.channelsDefined, 1);
    // Appending to the three axes of the call before would give more than three here.
    controller.SetupChannels(2);
    EXPECT_EQ(controller.GetAxisCount(), 1);  // the list is emptied first
    controller.SetupChannels(0);
    EXPECT_EQ(controller.channels[1].name, "Y");

    // The revision is read from the third string: 4.6 after "rev" becomes 4600, a factor of 1000.
    controller.versionStrings = {"a", "b", "x rev4.6"};
    controller.ParseFirmwareRev();
    EXPECT_EQ(controller.firmwareRev, 4600);
    // With two strings there is no third one to parse, and the field falls back to 1300 instead of
    // keeping the 4600 of the call before.
    controller.versionStrings = {"a", "b"};
    controller.ParseFirmwareRev();
    EXPECT_EQ(controller.firmwareRev, 1300);

    int lo = 10;
    int hi = 20;
    controller.SetActuatorLimits(true, &lo, &hi);
    // Comparing whole vectors checks the order and the length as well as the axis numbers.
    EXPECT_EQ(controller.limitAxes, (std::vector<int>{4, 5, 6, 7}));
}

TEST_F(TvControllerTest, PositionDisplayAndTemperatureGoToTheirControls)
{
    test::TestController controller;
    controller.positionX = 5012;
    controller.positionY = -3;
    // A missing callback is not an error: the result is still 0.
    EXPECT_EQ(controller.UpdatePositionDisplay(), 0);
    EXPECT_TRUE(g_controlTexts.empty());  // no callback, nothing shown

    controller.SetControlTextCallback(RecordControlText, 7);
    EXPECT_EQ(controller.UpdatePositionDisplay(), 0);
    ASSERT_EQ(g_controlTexts.size(), 2u);
    EXPECT_EQ(g_controlTexts[0], std::make_pair(50, std::string("5012")));
    EXPECT_EQ(g_controlTexts[1], std::make_pair(51, std::string("-3")));

    g_controlTexts.clear();
    // A nonzero position result is passed through to the caller and stops the update before either
    // control is written.
    controller.positionResult = 32;
    EXPECT_EQ(controller.UpdatePositionDisplay(), 32);
    EXPECT_TRUE(g_controlTexts.empty());

    // 36.96 needs rounding to one decimal to show as 37.0; cutting it off would show 36.9. The
    // flag decides whether the value is shown at all.
    controller.temperature = 36.96f;
    controller.ReadTemperature(false);
    EXPECT_TRUE(g_controlTexts.empty());
    controller.ReadTemperature(true);
    ASSERT_EQ(g_controlTexts.size(), 1u);
    EXPECT_EQ(g_controlTexts[0], std::make_pair(44, std::string("37.0")));

    // Setting the value stores it and synchronizes once. The count of 1 also shows that the two
    // temperature reads above did not synchronize.
    EXPECT_EQ(controller.SetTemperatureSetPoint(25.5), 1);
    EXPECT_EQ(controller.temperatureSetPoint, 25.5);
    EXPECT_EQ(controller.syncCalls, 1);

    // The second generation shows its channels itself.
    struct CountingGen2 : test::TestGen2 {
        int shownPositions = 0;
        // The comma operator counts the call and still returns 0, which UpdatePositionDisplay then
        // reports.
        int ShowChannelPositions() override { return ++shownPositions, 0; }
    } gen2;
    // The callback is registered on purpose: the empty list at the end then means that the
    // override replaced the X and Y texts, not that there was nowhere to send them.
    gen2.SetControlTextCallback(RecordControlText, 7);
    // The temperature text of the first controller is still in the list and would spoil the check
    // for empty.
    g_controlTexts.clear();
    EXPECT_EQ(gen2.UpdatePositionDisplay(), 0);
    EXPECT_EQ(gen2.shownPositions, 1);
    EXPECT_TRUE(g_controlTexts.empty());
}

TEST_F(TvControllerTest, PressureAxesCountOnlyOnTheSecondGeneration)
{
    test::TestController first;
    first.SetupChannels(3);
    // The finder accepts type 4 on the first generation too, while the count stays 0 there, so a
    // count of 0 does not mean that FindPressureAxis returns -1.
    first.axes[2].sensorType = 4;
    EXPECT_EQ(first.CountPressureAxes(), 0);
    EXPECT_EQ(first.FindPressureAxis(), 2);

    test::TestGen2 gen2;
    gen2.SetupChannels(3);
    EXPECT_EQ(gen2.CountPressureAxes(), 0);
    EXPECT_EQ(gen2.FindPressureAxis(), -1);
    // Types 7 and 4 both count. Axis 2 is set before axis 1, so the answer 1 shows that the lowest
    // index wins, not the first one assigned.
    gen2.axes[2].sensorType = 7;
    gen2.axes[1].sensorType = 4;
    EXPECT_EQ(gen2.CountPressureAxes(), 2);
    EXPECT_EQ(gen2.FindPressureAxis(), 1);
}

TEST_F(TvControllerTest, PredicatesOfTheClassAndIdentity)
{
    test::TestController first;
    test::TestGen2 gen2;
    // The fields are static, so both controllers see the same product type and model. Only the
    // class makes first answer false below.
    HardwareIdentity::productType = 5;
    HardwareIdentity::model = 0;
    EXPECT_TRUE(gen2.IsVasculonModel0());
    EXPECT_FALSE(gen2.IsVasculonModel1());
    EXPECT_FALSE(first.IsVasculonModel0());
    HardwareIdentity::model = 1;
    EXPECT_TRUE(gen2.IsVasculonModel1());

    EXPECT_TRUE(first.IsPositionTracked(0));
    EXPECT_FALSE(gen2.IsPositionTracked(0));  // no motor blocks read
    gen2.SetupChannels(0);
    // Channel 1 uses motor 2, so the lookup must go through motorChannel to motorBlocks[2]. Taking
    // the channel index as the block index would land on block 1, which is not homeable.
    gen2.channels[1].motorChannel = 2;
    gen2.motorBlocks.assign(3, MotorBlock{});
    gen2.motorBlocks[2].homeable = 1;
    EXPECT_FALSE(gen2.IsPositionTracked(0));
    EXPECT_TRUE(gen2.IsPositionTracked(1));  // the block of the channel's motor

    // Both limits, 5.0 and 100.0, are themselves valid.
    EXPECT_FALSE(tvController::IsValidLoadCellCalibration(4.999));
    EXPECT_TRUE(tvController::IsValidLoadCellCalibration(5.0));
    EXPECT_TRUE(tvController::IsValidLoadCellCalibration(100.0));
    EXPECT_FALSE(tvController::IsValidLoadCellCalibration(100.001));

    first.sampleRateCode = 3;
    EXPECT_EQ(first.GetSampleRateHz(), 1000);
    EXPECT_EQ(tvGen2::GetModelName(8, 0, 0), "Invalid Product String");

    // Each array is probed at a different index; speed entry 9 shows that the reset reaches beyond
    // the first few channels.
    first.channelJogSpeed[9] = 5;
    first.channelJogging[3] = 1;
    first.channelJogDirection[0] = 1;
    first.ResetJogState();
    EXPECT_EQ(first.channelJogSpeed[9], 0);
    EXPECT_EQ(first.channelJogging[3], 0);
    EXPECT_EQ(first.channelJogDirection[0], 0);
}

}  // namespace
}  // namespace qm
