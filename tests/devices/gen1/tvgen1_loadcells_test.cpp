// tvGen1 over a pty: flash words and pages, the page map, the ID chips, taring, the load-cell
// calibration, the stiffness record and the heater set point.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Numbers.h"
#include "tests/devices/gen1/Gen1Fixture.h"

namespace qm::test {
namespace {

using sim::Reply;

class Gen1Flash : public Gen1Test {};

// A flash word's address is page * 0x40 + word * 4, sent as three hex digits: page 3, word 2 is
// 0xC0 + 8 = 0C8. The first byte stored is the lowest of the value, so 11 22 33 44 reads as
// 0x44332211.
TEST_F(Gen1Flash, WordReads)
{
    sim.SetFlashWord(1, 3, 2, {0x11, 0x22, 0x33, 0x44});
    std::array<uint8_t, 4> bytes{};
    EXPECT_EQ(device->ReadFlashWord(3, 2, bytes), 0);
    EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));
    int32_t value = 0;
    EXPECT_EQ(device->ReadFlashValue(3, 2, value), 0);
    EXPECT_EQ(value, 0x44332211);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"1?F 0C8", "1?F 0C8"}));

    // A word read can fail in two ways: a reply of three bytes instead of four gives -1, and Error
    // 4 gives 1, not 4. Neither touches the caller's bytes, which still hold the previous word.
    sim.Script("1?F 000", Reply{"01 02 03\r"}, 1);
    EXPECT_EQ(device->ReadFlashWord(0, 0, bytes), -1);
    sim.Script("1?F 000", Reply{"Error 4\r"}, 1);
    EXPECT_EQ(device->ReadFlashWord(0, 0, bytes), 1);
    EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));
}

// A page is 64 bytes. It goes out as 16 lines of a hex offset and four bytes, then one 1FW line
// with the page's address, 5 * 0x40 = 0x140, which stores it; that makes the 17 lines.
TEST_F(Gen1Flash, PageWriteProtocol)
{
    gen1::FlashPage page{};
    for (std::size_t i = 0; i < page.size(); ++i) {
        page[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(device->WriteFlashPage(5, page), 0);
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 17u);
    EXPECT_EQ(sent[0], "1FB 00 00 01 02 03");
    EXPECT_EQ(sent[15], "1FB 3C 3C 3D 3E 3F");
    EXPECT_EQ(sent[16], "1FW 140");
    EXPECT_EQ(sim.FlashInt(1, 5, 1), 0x07060504);

    // A failing line ends the write without the page command.
    sim.ClearReceived();
    // The third line, offset 08, is refused, so offsets 00, 04 and 08 are all that go out. Here
    // the controller's error number 9 is the return value, unlike in ReadFlashWord.
    sim.ScriptPrefix("1FB 08", Reply{"Error 9\r"}, 1);
    EXPECT_EQ(device->WriteFlashPage(5, page), 9);
    EXPECT_EQ(Sent().size(), 3u);
    EXPECT_EQ(Count(Sent(), "1FW"), 0u);
}

TEST_F(Gen1Flash, WritersRoundTrip)
{
    // Zero references; a one-channel controller stores and reads the X- value four times.
    device->zeroReferences = {10, -20, 30, 40};
    EXPECT_EQ(device->WriteZeroReferences(), 0);
    device->zeroReferences = {};
    EXPECT_EQ(device->ReadZeroReferences(), 0);
    EXPECT_EQ(device->zeroReferences, (std::array<int32_t, 4>{10, -20, 30, 40}));
    // Setup 2 has one channel: the 7 lands in word 3 too, where the 10 would go with two channels.
    device->SetupChannels(2);
    device->zeroReferences = {7, 8, 9, 10};
    EXPECT_EQ(device->WriteZeroReferences(), 0);
    EXPECT_EQ(sim.FlashInt(1, 0, 3), 7);
    // The read takes the first word for all four references, so the 99 planted in word 2 does not
    // show up.
    sim.SetFlashInt(1, 0, 2, 99);
    EXPECT_EQ(device->ReadZeroReferences(), 0);
    EXPECT_EQ(device->zeroReferences, (std::array<int32_t, 4>{7, 7, 7, 7}));
    device->SetupChannels(0);

    // Zero offsets beyond 100000 are stored as 0.
    EXPECT_EQ(device->WriteLoadCellZeros(100001, -20), 0);
    EXPECT_EQ(sim.FlashFloat(1, 1, 0), 0.0f);
    EXPECT_EQ(sim.FlashFloat(1, 1, 1), -20.0f);
    EXPECT_EQ(device->ReadLoadCellZeros(), 0);
    EXPECT_EQ(device->axes[1].zeroOffset, -20.0);

    // The three records of page 3 keep each other: travel count, stiffness record, planes.
    sim.SetFlashInt(1, 3, 1, 4711);
    sim.SetFlashFloat(1, 3, 2, 0.25f);
    for (int word = 3; word <= 6; ++word) {
        // Words 3 to 6 become 0.375, 0.5, 0.625 and 0.75, in the order A1, B1, A2, B2. A float
        // holds these exactly, so the checks below can compare for equality.
        sim.SetFlashFloat(1, 3, word, 0.125f * static_cast<float>(word));
    }
    sim.SetFlashInt(1, 3, 9, 1234);
    // Flash is written a page at a time, so a writer of page 3 first reads the mapped words it
    // does not own and puts them back. A new field on this page has to be added to the other
    // writers as well, or they reset it to 0, as happens to word 9.
    EXPECT_EQ(device->WriteTravelCount(812345), 0);
    EXPECT_EQ(sim.FlashInt(1, 3, 0), 812345);
    EXPECT_EQ(sim.FlashInt(1, 3, 1), 4711);
    EXPECT_EQ(sim.FlashFloat(1, 3, 2), 0.25f);
    EXPECT_EQ(sim.FlashFloat(1, 3, 6), 0.75f);
    EXPECT_EQ(sim.FlashInt(1, 3, 9), 0);  // a word the map does not name
    EXPECT_EQ(device->WriteStiffnessRecord(815, 0.5f), 0);
    EXPECT_EQ(sim.FlashInt(1, 3, 0), 812345);
    EXPECT_EQ(sim.FlashFloat(1, 3, 3), 0.375f);
    EXPECT_EQ(device->ReadPlaneCoefficients(), 0);
    EXPECT_EQ(device->planeA1, 0.375f);
    EXPECT_EQ(device->planeB2, 0.75f);
    device->planeA1 = -1.5f;
    EXPECT_EQ(device->WritePlaneCoefficients(), 0);
    EXPECT_EQ(sim.FlashFloat(1, 3, 3), -1.5f);
    EXPECT_EQ(sim.FlashInt(1, 3, 0), 812345);
    EXPECT_EQ(sim.FlashInt(1, 3, 1), 815);
    EXPECT_EQ(sim.FlashFloat(1, 3, 2), 0.5f);
    EXPECT_EQ(device->ReadTravelCount(), 0);
    EXPECT_EQ(device->travelEnd, 812345);
    EXPECT_EQ(device->ReadStiffnessRecord(), 0);
    EXPECT_EQ(device->stiffnessSerial, 815);
    EXPECT_EQ(device->systemStiffness, 0.5f);

    // Each cell's calibration keeps the other cell's words.
    EXPECT_EQ(device->WriteXLoadCellCalibration(11, 29.5f), 0);
    EXPECT_EQ(device->WriteYLoadCellCalibration(12, 31.5f), 0);
    // The second X write has to carry over the Y serial number 12 and the 31.5 written just before
    // it, words 2 and 3 of page 5, while it replaces X's words 0 and 1.
    EXPECT_EQ(device->WriteXLoadCellCalibration(13, 28.0f), 0);
    tvGen1::LoadCellCalibrations calibrations;
    EXPECT_EQ(device->ReadLoadCellCalibrations(calibrations), 0);
    EXPECT_EQ(calibrations.serialX, 13);
    EXPECT_EQ(calibrations.sensitivityX, 28.0f);
    EXPECT_EQ(calibrations.serialY, 12);
    EXPECT_EQ(calibrations.sensitivityY, 31.5f);

    // The module flag is 0 or 1.
    int32_t flag = -1;
    // 5 reads back as 0, so an out-of-range flag counts as not set rather than as set.
    EXPECT_EQ(device->WriteModuleResetFlag(5), 0);
    EXPECT_EQ(device->ReadModuleResetFlag(flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(device->WriteModuleResetFlag(1), 0);
    EXPECT_EQ(sim.FlashInt(1, 6, 0), 1);
}

// Reading uses the record up: the first call returns the counts, and the second, with nothing
// stored in between, gets valid = false and four zeros. The positions must be stored again before
// they can be restored another time.
TEST_F(Gen1Flash, StoredPositionsAreUsedOnce)
{
    EXPECT_EQ(device->StorePositions(true, 100, -200, 300, 400), 0);
    // Byte 0 of page 2, word 0 is the valid mark; the four counts follow in words 1 to 4.
    EXPECT_EQ(sim.FlashWord(1, 2, 0)[0], 1);
    bool valid = false;
    std::array<int32_t, 4> counts{};
    EXPECT_EQ(device->ReadStoredPositions(valid, counts), 0);
    EXPECT_TRUE(valid);
    EXPECT_EQ(counts, (std::array<int32_t, 4>{100, -200, 300, 400}));
    EXPECT_EQ(device->ReadStoredPositions(valid, counts), 0);
    EXPECT_FALSE(valid);
    EXPECT_EQ(counts, (std::array<int32_t, 4>{0, 0, 0, 0}));
}

TEST_F(Gen1Flash, UnusableZeroOffsetsReadAsZero)
{
    // A NaN compares false with any bound, so it needs its own case beside the out-of-range
    // -100001. Both read as 0 with one log line each, and the call still returns 0.
    sim.SetFlashFloat(1, 1, 0, std::numeric_limits<float>::quiet_NaN());
    sim.SetFlashFloat(1, 1, 1, -100001.0f);
    // A start value other than 0 lets the check below prove that the bad word was replaced by zero
    // and that the old offset was not kept.
    device->axes[0].zeroOffset = 5.0;
    ClearLog();
    EXPECT_EQ(device->ReadLoadCellZeros(), 0);
    EXPECT_EQ(device->axes[0].zeroOffset, 0.0);
    EXPECT_EQ(device->axes[1].zeroOffset, 0.0);
    EXPECT_EQ(Log(), "X LoadCellZero error\nY LoadCellZero error\n");
}

TEST_F(Gen1Flash, PlaneWordsThatAreNotNumbersKeepThePlanesInUse)
{
    device->planeA1 = 0.5f;
    // Word 5 holds A2. One bad word rejects the whole set: A1 keeps its 0.5 although its own word
    // 3 is not the bad one. A mix of old and new coefficients would describe a plane that was not
    // fitted.
    sim.SetFlashFloat(1, 3, 5, std::numeric_limits<float>::quiet_NaN());
    ClearLog();
    EXPECT_EQ(device->ReadPlaneCoefficients(), -1);
    EXPECT_EQ(device->planeA1, 0.5f);
    EXPECT_NE(Log().find("plane coefficients"), std::string::npos);
    // 0D0 is word 4, so word 3 has already been read when this fails. A1 must still be the old
    // value, which means nothing is assigned until the reads have succeeded.
    sim.Script("1?F 0D0", Reply{"Error 4\r"}, 1);
    EXPECT_NE(device->ReadPlaneCoefficients(), 0);
    EXPECT_EQ(device->planeA1, 0.5f);
}

TEST_F(Gen1Flash, FailedReadsChangeAndWriteNothing)
{
    device->zeroReferences = {1, 2, 3, 4};
    // 008 is word 2 of page 0: two words have been read by then, yet none of the four references
    // changes.
    sim.Script("1?F 008", Reply{"Error 4\r"}, 1);
    ClearLog();
    EXPECT_NE(device->ReadZeroReferences(), 0);
    EXPECT_EQ(device->zeroReferences, (std::array<int32_t, 4>{1, 2, 3, 4}));
    EXPECT_NE(Log().find("zero references"), std::string::npos);

    sim.ClearReceived();
    // Each writer meets a failure on a word it has to preserve: 0C4 is the stiffness serial
    // number, 0C0 the travel count, 0C8 the stiffness, 148 and 140 the other cell's serial number.
    // Going on would overwrite stored data with unknown values, so neither a buffer line nor a
    // page write may follow.
    sim.Script("1?F 0C4", Reply{"Error 4\r"}, 1);
    EXPECT_NE(device->WriteTravelCount(5), 0);
    sim.Script("1?F 0C0", Reply{"garbage\r"}, 1);
    EXPECT_NE(device->WriteStiffnessRecord(5, 1.0f), 0);
    sim.Script("1?F 0C8", Reply{"Error 4\r"}, 1);
    EXPECT_NE(device->WritePlaneCoefficients(), 0);
    sim.Script("1?F 148", Reply{"Error 4\r"}, 1);
    EXPECT_NE(device->WriteXLoadCellCalibration(5, 30.0f), 0);
    sim.Script("1?F 140", Reply{"Error 4\r"}, 1);
    EXPECT_NE(device->WriteYLoadCellCalibration(5, 30.0f), 0);
    EXPECT_EQ(Count(Sent(), "1FB"), 0u);
    EXPECT_EQ(sim.FlashPageWrites(), 0);
}

// --- ID chips ----------------------------------------------------------------------------------

TEST_F(Gen1Flash, IdChipReadSequence)
{
    sim.SetIdChip(0, GoodChip(4711, 29.5f, 250.0f));
    double sensitivity = 0.0;
    double fullScale = 0.0;
    int32_t serial = 0;
    EXPECT_EQ(device->ReadLoadCellId(0, sensitivity, fullScale, serial), 1);
    EXPECT_EQ(serial, 4711);
    EXPECT_EQ(sensitivity, 29.5);
    EXPECT_EQ(fullScale, 250.0);

    // A chip read takes 141 lines: presence, one command and 8 single-byte reads for the ROM code,
    // then one command, two zero bytes and 128 single-byte reads for the memory block.
    std::vector<std::string> expected = {"1M 0 P", "1M 0 U 51"};
    expected.insert(expected.end(), 8, "1M 0 B");
    expected.insert(expected.end(), {"1M 0 U 240", "1M 0 U 0", "1M 0 U 0"});
    expected.insert(expected.end(), 128, "1M 0 B");
    EXPECT_EQ(Sent(), expected);
}

TEST_F(Gen1Flash, IdChipFailures)
{
    double sensitivity = 0.0;
    double fullScale = 0.0;
    int32_t serial = 0;
    // No chip.
    EXPECT_EQ(device->ReadLoadCellId(1, sensitivity, fullScale, serial), -1);
    // Without a chip the exchange ends after the presence line; neither ROM code nor memory is
    // asked for.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"1M 1 P"}));

    // A ROM code whose eighth byte is wrong: -1 before the memory is read.
    sim::Gen1Simulator::IdChip chip = GoodChip(1, 30.0f, 250.0f);
    chip.rom[7] = 0xA3;
    sim.SetIdChip(0, chip);
    sim.ClearReceived();
    EXPECT_EQ(device->ReadLoadCellId(0, sensitivity, fullScale, serial), -1);
    EXPECT_EQ(Count(Sent(), "1M 0 U 240"), 0u);

    // A memory block whose last byte is the CRC itself rather than its complement: -2.
    chip = GoodChip(1, 30.0f, 250.0f);
    chip.memory[127] = gen1::Crc8(chip.memory.data(), 127);
    sim.SetIdChip(0, chip);
    // -2 tells a chip that answers but holds a damaged block from a missing one, which gives -1.
    // The two cases lead to different texts in the box that Open shows.
    EXPECT_EQ(device->ReadLoadCellId(0, sensitivity, fullScale, serial), -2);

    // Below firmware 1400 no chip is read: the hardware file's values.
    device->firmwareRev = 1399;
    device->axes[1].fullScale = 150.0;
    device->axes[1].calibration = 33.0;
    sim.ClearReceived();
    EXPECT_EQ(device->ReadLoadCellId(1, sensitivity, fullScale, serial), 1);
    // The call returns 1, as it does for a chip that was read, so the result alone does not tell a
    // caller that the values came from the hardware file.
    EXPECT_EQ(serial, 2);
    EXPECT_EQ(fullScale, 150.0);
    EXPECT_EQ(sensitivity, 33.0);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Gen1Flash, UnusableChipValuesKeepTheHardwareFile)
{
    device->axes[0].calibration = 31.0;
    device->axes[0].fullScale = 250.0;
    // The serial number is taken even when the values beside it are unusable. The hardware file's
    // numbers stay, and calibrationChanged is raised, which makes CheckLoadCellCalibration ask for
    // a calibration.
    device->ApplyLoadCellIdentity(0, 0.0, std::nan(""), 77);
    EXPECT_EQ(device->axes[0].serialNumber, 77);
    EXPECT_EQ(device->axes[0].calibration, 31.0);
    EXPECT_EQ(device->axes[0].fullScale, 250.0);
    EXPECT_EQ(device->axes[0].calibrationChanged, 1);
    // Cleared by hand so that the last check shows usable values do not raise it again.
    device->axes[0].calibrationChanged = 0;
    device->ApplyLoadCellIdentity(0, 29.0, 150.0, 78);
    EXPECT_EQ(device->axes[0].calibration, 29.0);
    EXPECT_EQ(device->axes[0].fullScale, 150.0);
    EXPECT_EQ(device->axes[0].calibrationChanged, 0);
}

TEST_F(Gen1Flash, ModuleConfiguration)
{
    // Argument 0 selects the same 1G 32 24 line that Open sends when the module reset flag in page
    // 6 is 1.
    EXPECT_EQ(device->ConfigureLoadCellModule(0), 0);
    EXPECT_EQ(device->ConfigureLoadCellModule(1), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"1G 32 24", "1G 17 26"}));
}

// --- calibration values, taring, stiffness record -------------------------------------------

TEST_F(Gen1Flash, LoadCellCalibrationGoesToPage5)
{
    // The serial number is stored beside the sensitivity so that Open can tell whether the value
    // belongs to the cell now fitted. X's 901 in word 0 must survive the write of Y's words 2 and
    // 3.
    device->axes[1].serialNumber = 902;
    sim.SetFlashInt(1, 5, 0, 901);
    EXPECT_EQ(device->SetLoadCellCalibration(1, 27.25), 0);
    EXPECT_EQ(device->axes[1].calibration, 27.25);
    EXPECT_EQ(sim.FlashInt(1, 5, 0), 901);
    EXPECT_EQ(sim.FlashInt(1, 5, 2), 902);
    EXPECT_EQ(sim.FlashFloat(1, 5, 3), 27.25f);
}

TEST_F(Gen1Flash, CheckLoadCellCalibrationAsks)
{
    device->CheckLoadCellCalibration();
    EXPECT_TRUE(prompts.Requests().empty());

    device->axes[1].calibrationChanged = 1;
    prompts.ScriptAnswer({IDNO, false});
    device->CheckLoadCellCalibration();
    ASSERT_EQ(prompts.Requests().size(), 1u);
    const PromptRequest request = prompts.Requests()[0];
    EXPECT_EQ(request.caption, "Invalid Load Cell Calibration");
    EXPECT_EQ(request.text,
              "Perform Load Cell Calibration?\n\nLoad cells must be calibrated\nin order to "
              "function properly");
    EXPECT_EQ(request.icon, PromptIcon::Question);
    EXPECT_EQ(request.buttons, PromptButtons::YesNo);
    EXPECT_TRUE(Controls().empty());

    // Answering No left calibrationChanged at 1, so this second call asks again.
    prompts.ScriptAnswer({IDYES, false});
    device->CheckLoadCellCalibration();
    ASSERT_EQ(Controls().size(), 1u);
    // Yes leads to one update, control 60 with an empty text, where No led to none.
    EXPECT_EQ(Controls()[0], (std::pair<int, std::string>{60, ""}));
}

TEST_F(Gen1Flash, ZeroLoadCellsAddsTheAverages)
{
    StandardLoadCells();
    // An offset of 10 beforehand tells adding from replacing. 1000 counts are 1246.98 mN; the
    // average is taken with the offset subtracted, 1236.98, and adding the old 10 gives 1246.98.
    // Replacing the offset would leave 1236.98 and an error of 10 mN.
    device->axes[0].zeroOffset = 10.0;
    sim.SetLoadCellCounts(1000, 0);
    EXPECT_EQ(device->ZeroLoadCells(), 0);
    // The average (1246.98 - 10) is added to the offset.
    EXPECT_NEAR(device->axes[0].zeroOffset, 1246.98, 0.01);
    EXPECT_EQ(device->axes[1].zeroOffset, 0.0);
    EXPECT_NEAR(sim.FlashFloat(1, 1, 0), 1246.98f, 0.01);
    EXPECT_EQ(Count(Sent(), "1D "), 2u);

    // A failed averaging changes nothing.
    sim.Script("1D 80", Reply{"Error 12\r"}, 1);
    // The controller's error number is passed through, here 12.
    EXPECT_EQ(device->ZeroLoadCells(), 12);
    EXPECT_NEAR(device->axes[0].zeroOffset, 1246.98, 0.01);
}

TEST_F(Gen1Flash, StiffnessRecordUse)
{
    HardwareIdentity::productType = 1;
    device->axes[0].serialNumber = 100;
    device->axes[1].serialNumber = 200;
    device->stiffnessSerial = 100;
    device->systemStiffness = 0.002f;
    // 0.002 um per mN times 500 mN is 1.0 um; the tolerance is there because 0.002f is not exactly
    // 0.002. Axis 1 gets 0: its cell has serial number 200, while the record belongs to 100.
    EXPECT_NEAR(device->GetStiffnessCorrection(0, 500.0), 1.0, 1e-6);
    EXPECT_EQ(device->GetStiffnessCorrection(1, 500.0), 0.0);
    EXPECT_TRUE(device->IsStiffnessCalibrated());
    device->systemStiffness = 0.0f;
    EXPECT_FALSE(device->IsStiffnessCalibrated());
    // With product type 0 the same zero stiffness counts as calibrated, so the answer depends on
    // the product type as well as on the record.
    HardwareIdentity::productType = 0;
    EXPECT_TRUE(device->IsStiffnessCalibrated());
}

// --- heater set point ------------------------------------------------------------------------

TEST_F(Gen1Flash, SetPointAlreadyStored)
{
    sim.SetFlashWord(2, 1, 0, {0x01, 0x72, 0x00, 0x00});
    // The word keeps tenths of a degree, high byte first: 0x0172 is 370, or 37.0 degC. 37.04
    // rounds to the same 370, so nothing is written and the setting itself becomes 37.0.
    device->temperatureSetPoint = 37.04;
    EXPECT_EQ(device->SyncTemperatureSetPoint(), 0);
    EXPECT_EQ(device->temperatureSetPoint, 37.0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"2?F 040"}));
}

TEST_F(Gen1Flash, SetPointWritten)
{
    sim.SetFlashWord(2, 1, 0, {0x01, 0x72, 0xAB, 0xCD});
    // 37.5 is sent as 375, 0x0177. The bytes AB CD behind it are read first and sent back
    // unchanged, but the next word goes out as zeros without having been read. One read, 16 buffer
    // lines, the page command and 2i make 19 lines.
    device->temperatureSetPoint = 37.5;
    EXPECT_EQ(device->SyncTemperatureSetPoint(), 0);
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 19u);
    EXPECT_EQ(sent[0], "2?F 040");
    EXPECT_EQ(sent[1], "2FB 00 01 77 AB CD");
    EXPECT_EQ(sent[2], "2FB 04 00 00 00 00");
    EXPECT_EQ(Count(sent, "2FB "), 16u);
    EXPECT_EQ(sent[17], "2FW 040");
    EXPECT_EQ(sent[18], "2i");
    EXPECT_EQ(sim.FlashWord(2, 1, 0), (std::array<uint8_t, 4>{0x01, 0x77, 0xAB, 0xCD}));
}

TEST_F(Gen1Flash, SetPointEdgeCases)
{
    // 1299 and 1300 lie on either side of the limit: below it the call does nothing and returns 0,
    // from 1300 on the stored word is read. If that read fails, no buffer line may follow, since
    // the bytes to be kept are unknown.
    device->firmwareRev = 1299;
    EXPECT_EQ(device->SyncTemperatureSetPoint(), 0);
    EXPECT_TRUE(Sent().empty());
    device->firmwareRev = 1300;
    sim.Script("2?F 040", Reply{"Error 4\r"}, 1);
    EXPECT_EQ(device->SyncTemperatureSetPoint(), 1);
    EXPECT_EQ(Count(Sent(), "2FB"), 0u);
}

// --- calibrations ---------------------------------------------------------------------------

TEST_F(Gen1Flash, StiffnessNeedsAReferenceStiffness)
{
    device->referenceStiffness = 0.0;
    // -1.0 is the refusal, given before any line is sent; the measurement divides by the reference
    // stiffness, so 0 cannot be used.
    EXPECT_EQ(device->MeasureStiffnessX(), -1.0);
    EXPECT_EQ(device->MeasureStiffnessY(), -1.0);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Gen1Flash, StiffnessMeasurementAgainstALinearLaw)
{
    StandardLoadCells();
    // A specimen of 999.9 um that pulls back 4 counts per um of stretch.
    sim.SetActuatorCount(4, 3030);
    // The size is the sum of the X- and X+ counts times 0.165 um: 6060 * 0.165 = 999.9, the length
    // at which the law gives no pull.
    sim.SetActuatorCount(5, 3030);
    sim.SetForceLaw([](const sim::Gen1SimState& s) {
        return std::array<double, 2>{4.0 * (s.sizeX - 999.9), 0.0};
    });
    device->referenceStiffness = 2.0;
    const double measured = device->MeasureStiffnessX();
    const double slope = 4.0 * device->CountsToForce(0, 1.0);  // mN per um
    // Over a stretch of 30 um the force rises by slope * 30; divided by the reference stiffness
    // 2.0 that is slope * 15, checked to 2 percent.
    EXPECT_NEAR(measured, slope * 30.0 / 2.0, 0.02 * slope * 15.0);
    // The measurement uses the reference up and leaves -1.0, so it has to be set again before the
    // next one.
    EXPECT_EQ(device->referenceStiffness, -1.0);
    EXPECT_EQ(Count(Sent(), "4v 10000"), 1u);
    EXPECT_EQ(device->compensationOn, 0);
}

class Gen1StiffnessRamp : public Gen1Test {
protected:
    void SetUp() override
    {
        Gen1Test::SetUp();
        StandardLoadCells();
        device->axes[0].serialNumber = 4711;
        // 2 * 9091 * 0.165 is 3000.03 um, just above the 3000 um where the frame law starts to
        // push back, so the ramp begins unloaded.
        sim.SetActuatorCount(4, 9091);
        sim.SetActuatorCount(5, 9091);
        sim.SetForceControlStep(50);
    }
};

TEST_F(Gen1StiffnessRamp, FrameLawGivesItsSlope)
{
    // The frame yields 1 um per 2 counts of load: compression below 3000 um.
    sim.SetForceLaw([](const sim::Gen1SimState& s) {
        return std::array<double, 2>{-2.0 * std::max(0.0, 3000.0 - s.sizeX), 0.0};
    });
    const MotionSettings before = device->motion;
    ClearLog();
    EXPECT_EQ(device->CalibrateSystemStiffness(), 0);

    // CountsToForce(0, 1.0) is about 1.247 mN here, which makes the slope 2.494 mN per um and the
    // expected result 1000 / 2.494, about 401 um per N.
    const double slope = 2.0 * device->CountsToForce(0, 1.0);  // mN per um
    const std::string log = Log();
    const std::string head = "System Stiffness Compensation\n\tum/N = ";
    const std::size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    const double umPerN = std::stod(log.substr(at + head.size()));
    EXPECT_NEAR(umPerN, 1000.0 / slope, 0.01 * 1000.0 / slope);
    // A value near 401 with three decimals has seven characters, such as 400.969, so this compares
    // the printed digits and leaves out what follows them.
    EXPECT_EQ(log.substr(at, head.size() + 7), head + FormatC("%.3f", umPerN).substr(0, 7));
    // The record is kept in um per mN, a thousandth of the logged um/N: about 0.401 here.
    EXPECT_NEAR(device->systemStiffness, 1.0 / slope, 0.01 / slope);
    EXPECT_EQ(device->stiffnessSerial, 4711);
    EXPECT_EQ(sim.FlashInt(1, 3, 1), 4711);
    EXPECT_EQ(sim.FlashFloat(1, 3, 2), device->systemStiffness);

    // The ramp's settings went out, and the saved ones are back afterwards.
    const std::vector<std::string> sent = Sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "4v 1024000"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "0O 2 40 100 40 2 100 100"), sent.end());
    // The force target goes out in load-cell counts: -1804 counts at 1.247 mN are about -2250 mN,
    // negative for compression.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "0P -1804 0"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "0G 1 0"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "0I"), sent.end());
    // The ramp borrows the preload settings. A path that returned without restoring them would
    // change the next ordinary preload.
    EXPECT_EQ(device->motion.preload, before.preload);
    EXPECT_EQ(device->motion.preloadForceX, before.preloadForceX);
    EXPECT_EQ(device->contactDone, 1);
}

TEST_F(Gen1StiffnessRamp, NoPointsKeepTheOldRecord)
{
    // Half a second without a force law gives no usable points. The call still returns 0; the log
    // reports the failure, and the old record stays in memory and is not rewritten in flash.
    device->motion.preloadTimeLimitS = 0.5f;
    device->stiffnessSerial = 12;
    device->systemStiffness = 0.25f;
    ClearLog();
    EXPECT_EQ(device->CalibrateSystemStiffness(), 0);
    EXPECT_NE(Log().find("System Stiffness Compensation failed"), std::string::npos);
    EXPECT_EQ(Log().find("um/N"), std::string::npos);
    EXPECT_EQ(device->stiffnessSerial, 12);
    EXPECT_EQ(device->systemStiffness, 0.25f);
    EXPECT_EQ(Count(Sent(), "1FW 0C0"), 0u);
    EXPECT_EQ(device->motion.preloadTimeLimitS, 0.5f);
}

TEST_F(Gen1Flash, PlanesThatCannotBeStoredAreReported)
{
    StandardLoadCells();
    // Storing page 3 fails after the fit has succeeded. The planes stay in use, with compensation
    // on and a result of 0, so the log line is what tells that flash does not hold them.
    sim.ScriptPrefix("1FW 0C0", Reply{"Error 9\r"}, 1);
    ClearLog();
    ASSERT_EQ(device->CalibrateLoadCellPlanes(), 0);
    EXPECT_EQ(device->compensationOn, 1);
    EXPECT_NE(Log().find("plane coefficients could not be stored"), std::string::npos) << Log();
}

TEST_F(Gen1Flash, PlanesAgainstALinearLaw)
{
    StandardLoadCells();
    for (int i = 0; i < 2; ++i) {
        device->axes[i].fullScale = 25.0;  // fine counts, so rounding stays far below the digits
    }
    // Taken after fullScale has changed, because the conversion depends on it. The law divides by
    // this factor to turn mN into the counts that the driver converts back.
    const double perCount = device->CountsToForce(0, 1.0);
    // 0.5 x - 0.25 y + 75 mN on both cells: 0 at the first grid point (0, 300).
    sim.SetForceLaw([perCount](const sim::Gen1SimState& s) {
        const double f = (0.5 * s.sizeX - 0.25 * s.sizeY + 75.0) / perCount;
        return std::array<double, 2>{f, f};
    });
    ClearLog();
    ASSERT_EQ(device->CalibrateLoadCellPlanes(), 0);
    EXPECT_NEAR(device->planeA1, 0.5, 1e-3);
    EXPECT_NEAR(device->planeB1, -0.25, 1e-3);
    // The constant term of the fitted plane, 75 mN, is not kept with the coefficients in page 3:
    // it becomes the cell's zero offset, stored in page 1.
    EXPECT_NEAR(device->axes[0].zeroOffset, 75.0, 0.2);
    EXPECT_NEAR(device->planeA2, 0.5, 1e-3);
    EXPECT_NEAR(device->planeB2, -0.25, 1e-3);
    EXPECT_NEAR(device->axes[1].zeroOffset, 75.0, 0.2);
    EXPECT_NEAR(sim.FlashFloat(1, 1, 0), 75.0, 0.2);
    EXPECT_EQ(device->compensationOn, 1);
    // The new values come first and the replaced ones in brackets; this was the first calibration,
    // so those are 0.
    EXPECT_EQ(Log(),
              "\nPerforming System Calibration\nCalibration Parameters (Previous)\n"
              "  A1 = 0.500\t(0.000)\n  B1 = -0.250\t(0.000)\n  C1 = 75\t(0)\n"
              "  A2 = 0.500\t(0.000)\n  B2 = -0.250\t(0.000)\n  C2 = 75\t(0)\n");
    // The last move goes to X from, Y to.
    EXPECT_NEAR(sim.State().sizeX, 0.0, 0.5);
    EXPECT_NEAR(sim.State().sizeY, 1000.0, 0.5);

    // Compensated samples read 0 wherever the specimen is.
    for (const auto& size : {std::pair{0.0, 300.0}, std::pair{1000.0, 1000.0}, std::pair{420.0, 777.0}}) {
        ASSERT_EQ(device->MoveToSize(size.first, size.second, false, false, nullptr), 0);
        double fx = 99.0;
        double fy = 99.0;
        ASSERT_EQ(device->ReadForces(&fx, &fy, 10), 0);
        // At (420, 777) the raw force is 210 - 194.25 + 75 = 90.75 mN, and the plane with its
        // offset brings it back to 0. The start value 99.0 shows that the output was written.
        EXPECT_NEAR(fx, 0.0, 0.5) << size.first << " " << size.second;
        EXPECT_NEAR(fy, 0.0, 0.5);
    }
}

}  // namespace
}  // namespace qm::test
