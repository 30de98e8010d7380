// tvGen1 over a pty: connecting, moves, homing, the contact search, jogging, limits, the stored
// counts and the preload.
#include <algorithm>
#include <bit>
#include <cmath>

#include "devices/MakerSupport.h"
#include "platform/Numbers.h"
#include "platform/ProfileStore.h"
#include "tests/devices/gen1/Gen1Fixture.h"
#include "tests/platform/TempDir.h"

namespace qm::test {
namespace {

using sim::Reply;

// Looks for the exact line, starting at index from. A missing line gives lines.size(), so a result
// other than size() means it was sent. In an order check a missing line counts as later than any
// line that was found.
std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& line,
                    std::size_t from = 0)
{
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i] == line) {
            return i;
        }
    }
    return lines.size();
}

// Drops the lines that begin with prefix and keeps the order of the rest. 1FB removes just the
// page-buffer lines, while 1F also removes the 1FW page commands; queries such as 1?F remain in
// both cases.
std::vector<std::string> Without(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) != 0) {
            out.push_back(line);
        }
    }
    return out;
}

class Gen1Connect : public Gen1Test {
protected:
    void SetUp() override
    {
        Gen1Test::SetUp();
        // Open opens the port itself.
        device->GetPort().CloseSerialPort();
        // 1700 is logged as REV 1.700. It lies above the limits for the heater set point (1300),
        // the ID chips (1400) and one-channel devices (1.6), so those paths are open in these
        // tests.
        sim.SetFirmware(1700);
        sim.SetIdChip(0, GoodChip(4711, 29.5f, 250.0f));
        sim.SetIdChip(1, GoodChip(4712, 31.0f, 500.0f));
        sim.SetFlashInt(1, 5, 0, 4711);      // X calibration of this cell
        // Differs from the 29.5 on the chip, so that a test can tell which source was used.
        sim.SetFlashFloat(1, 5, 1, 28.0f);
        sim.SetFlashInt(1, 5, 2, 999);       // Y calibration of another cell
        sim.SetFlashFloat(1, 5, 3, 30.0f);
        sim.SetFlashInt(1, 3, 0, 900000);    // travel count
        sim.SetFlashInt(1, 3, 1, 4711);      // stiffness record of the X cell
        sim.SetFlashFloat(1, 3, 2, 0.0015f);
        sim.SetFlashWord(2, 1, 0, {0x01, 0x72, 0, 0});  // 37.0 degC
        sim.SetMoveTableBytes(2, 8192);
    }
};

TEST_F(Gen1Connect, OpenAndInitialize)
{
    ASSERT_EQ(device->Open(), 1);
    const std::vector<std::string> sent = Sent();
    ASSERT_GE(sent.size(), 8u);
    // The revisions are read before the first line goes to an actuator, because Open may have to
    // refuse the firmware; OpenFailures checks that nothing was sent to actuator 4 by then.
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 8),
              (std::vector<std::string>{"0?R 0", "0?R 1", "0?R 2", "0?R 3", "4a 1", "5a 1",
                                        "6a 1", "7a 1"}));
    // One query per flash word: pages 0, 1 and 3 first, then the chips, page 6 and page 5.
    const std::vector<std::string> flash = [&] {
        std::vector<std::string> out;
        for (const std::string& line : sent) {
            if (line.rfind("1?F ", 0) == 0 || line.rfind("2?F ", 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }();
    EXPECT_EQ(flash, (std::vector<std::string>{"1?F 000", "1?F 004", "1?F 008", "1?F 00C",
                                               "1?F 040", "1?F 044", "1?F 0C0", "1?F 180",
                                               "1?F 140", "1?F 144", "1?F 148", "1?F 14C",
                                               "2?F 040", "1?F 0C4", "1?F 0C8"}));
    // The chips come before page 5 because its sensitivities are matched against the serial
    // numbers read from them.
    EXPECT_LT(IndexOf(sent, "1?F 0C0"), IndexOf(sent, "1M 0 P"));
    EXPECT_LT(IndexOf(sent, "1M 1 P"), IndexOf(sent, "1?F 180"));
    // 8 bytes of ROM code and 128 bytes of memory for each chip.
    EXPECT_EQ(Count(sent, "1M 0 B"), 136u);
    EXPECT_EQ(Count(sent, "1M 1 B"), 136u);
    EXPECT_EQ(device->firmwareRev, 1700);
    EXPECT_EQ(device->versionStrings.size(), 4u);

    // The chips, then page 5: X's stored sensitivity belongs to its cell, Y's does not.
    EXPECT_EQ(device->axes[0].serialNumber, 4711);
    // Serial number 4711 in page 5 matches the chip, so the stored 28.0 replaces the chip's 29.5.
    // For Y the stored 999 does not match 4712: the chip's 31.0 stays and calibrationChanged is
    // set.
    EXPECT_EQ(device->axes[0].calibration, 28.0);
    EXPECT_EQ(device->axes[0].calibrationChanged, 0);
    EXPECT_EQ(device->axes[1].fullScale, 500.0);
    EXPECT_EQ(device->axes[1].calibration, 31.0);
    EXPECT_EQ(device->axes[1].calibrationChanged, 1);
    EXPECT_EQ(device->travelEnd, 900000);
    EXPECT_EQ(device->positionsChanged.load(), 1);
    // 2 * 900000 * 0.165 - 53500 is about 243500 um. The cast from float matters: 0.165 as a
    // double differs from 0.165f after about eight digits, which is enough to fail this check.
    EXPECT_DOUBLE_EQ(device->minimumSize, 2.0 * 900000 * static_cast<double>(0.165f) - 53500.0);

    const std::string log = Log();
    // Full scales of 250 and 500 print as 2.5N and 5.0N, and the stored 0.0015 um per mN prints as
    // 1.500 um/N. The comparison runs to the end of the log, so it also shows that nothing
    // follows.
    const std::string expected =
        "Tallomer Embedded Controller\nSerial 0107\nFirmware REV 1.700\nReady\n"
        "Software Version 12.53\n"
        "\nInitializing X LoadCell\n\t2.5N, Ser.No. 4711\n"
        "Initializing Y LoadCell\n\t5.0N, Ser.No. 4712\n"
        "System Stiffness Compensation\n\tum/N = 1.500\n";
    const std::size_t at = log.find("Tallomer Embedded Controller\n");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(at), expected);

    sim.ClearReceived();
    ClearLog();
    ASSERT_EQ(device->Initialize(), 1);
    EXPECT_EQ(Log(), "Initializing Actuators\n");
    const std::vector<std::string> init = Without(Sent(), "1FB");
    const std::vector<std::string> head(init.begin(), init.begin() + 7);
    EXPECT_EQ(head, (std::vector<std::string>{"0I", "0R 165", "5I 0", "4I 0", "6I 0", "7I 0",
                                              "0X -1"}));
    // No valid stored record: the controller does not know its size.
    EXPECT_NE(IndexOf(init, "0Z 2000000000 2000000000"), init.size());
    // The record is looked up first, in page 2, word 0. As it has no valid mark, 2000000000 is
    // sent for both sizes instead of a size worked out from restored counts.
    EXPECT_LT(IndexOf(init, "1?F 080"), IndexOf(init, "0Z 2000000000 2000000000"));
    for (const char* line : {"4P 0", "5P 0", "6P 0", "7P 0", "0?C", "4?S", "5?S", "6?S", "7?S"}) {
        EXPECT_NE(IndexOf(init, line), init.size()) << line;
    }
    // 8192 / 11 is 744 in integer division; less one, that is 743 entries.
    EXPECT_EQ(device->moveTableCapacity, 8192 / 11 - 1);
    EXPECT_EQ(sim.FlashWord(1, 2, 0)[0], 1);  // SavePositions stored a valid record
}

TEST_F(Gen1Connect, InitializeRestoresAStoredRecord)
{
    ASSERT_EQ(device->Open(), 1);
    // Has to come after Open, which reads the references from flash and would overwrite these.
    device->zeroReferences = {1000, 1000, 2000, 2000};
    sim.SetFlashWord(1, 2, 0, {1, 0, 0, 0});
    sim.SetFlashInt(1, 2, 1, 4000);
    sim.SetFlashInt(1, 2, 2, 5000);
    sim.SetFlashInt(1, 2, 3, 6000);
    sim.SetFlashInt(1, 2, 4, 7000);
    sim.ClearReceived();
    ASSERT_EQ(device->Initialize(), 1);
    const std::vector<std::string> sent = Sent();
    // The four counts go out one after another in actuator order, and the 0Z line with the size
    // worked out from them follows directly.
    const std::size_t first = IndexOf(sent, "4O 4000");
    ASSERT_LT(first + 4, sent.size());
    EXPECT_EQ(sent[first + 1], "5O 5000");
    EXPECT_EQ(sent[first + 2], "6O 6000");
    EXPECT_EQ(sent[first + 3], "7O 7000");
    // X = (3000 + 4000) * 0.165, Y = (4000 + 5000) * 0.165.
    EXPECT_EQ(sent[first + 4], "0Z 1155 1485");
    EXPECT_EQ(sim.ActuatorCount(6), 6000);
}

TEST_F(Gen1Connect, ModuleResetFlagIsServedAndCleared)
{
    // Open reads this flag from page 6, sends the module line before it turns to page 5, and
    // writes the flag back to 0, so that one request is served once.
    sim.SetFlashInt(1, 6, 0, 1);
    ASSERT_EQ(device->Open(), 1);
    const std::vector<std::string> sent = Sent();
    const std::size_t reset = IndexOf(sent, "1G 32 24");
    ASSERT_NE(reset, sent.size());
    EXPECT_GT(reset, IndexOf(sent, "1?F 180"));
    EXPECT_LT(reset, IndexOf(sent, "1?F 140"));
    EXPECT_EQ(sim.FlashInt(1, 6, 0), 0);
}

TEST_F(Gen1Connect, MissingChipBox)
{
    sim.SetIdChip(0, {});
    prompts.ScriptAnswer({IDOK, false});
    EXPECT_EQ(device->Open(), -1);
    ASSERT_EQ(prompts.Requests().size(), 1u);
    const PromptRequest box = prompts.Requests()[0];
    EXPECT_EQ(box.caption, "LOAD CELL COMMUNICATION ERROR:  ");
    // The text ends with a support address that depends on the settings, so the part before it is
    // compared as a prefix.
    EXPECT_EQ(box.text.rfind("XLoadCell ID Chip Not Detected\nPress OK to Exit Software\n\nPlease "
                             "Check Load Cell Connections\nPower Cycle Equipment and Try "
                             "Again\n\nIf Problem Persists Please Contact ",
                             0),
              0u);
    EXPECT_EQ(box.text.back(), '\n');
    EXPECT_EQ(box.buttons, PromptButtons::OkCancel);
    EXPECT_EQ(box.defaultAnswer, IDOK);
    EXPECT_TRUE(box.ownerless);
    // The stored counts are restored before giving up.
    EXPECT_NE(IndexOf(Sent(), "0Z 2000000000 2000000000"), Sent().size());
    // OK gives up at once: the Y chip is not even asked for its presence.
    EXPECT_EQ(IndexOf(Sent(), "1M 1 P"), Sent().size());
}

TEST_F(Gen1Connect, ChipBoxNamesTheSharedSupportAddress)
{
    // Both controller generations read the one setting; a changed value reaches this box.
    TempDir settings;
    // Points the profile at a temporary folder, so that the WriteString below does not alter the
    // settings in use on the machine.
    ProfileStore::SetFolderOverride(settings.Path());
    EXPECT_EQ(MakerSupportAddress(), "support@fenmarrow.com");
    ASSERT_TRUE(AppProfile().WriteString("Tessivane", "SupportAddress", "help@example.org"));
    sim.SetIdChip(0, {});
    prompts.ScriptAnswer({IDOK, false});
    EXPECT_EQ(device->Open(), -1);
    // Put back before the ASSERT lines that follow, because a failing one leaves the function and
    // the override would reach later tests.
    ProfileStore::SetFolderOverride({});
    ASSERT_EQ(prompts.Requests().size(), 1u);
    const std::string text = prompts.Requests()[0].text;
    const std::string tail = "Please Contact help@example.org\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(Gen1Connect, ChipFailureGoesOnWhenCancelled)
{
    sim::Gen1Simulator::IdChip broken = GoodChip(4712, 31.0f, 500.0f);
    // Flipping one bit of the last byte breaks the CRC of a chip that does answer, which gives the
    // Chip Failure text instead of Not Detected.
    broken.memory[127] ^= 1;
    sim.SetIdChip(1, broken);
    prompts.ScriptAnswer({IDCANCEL, false});
    // Cancel means carry on: Open succeeds, and Y works with the full scale of 250 from the
    // hardware file in place of the 500 set on the chip.
    EXPECT_EQ(device->Open(), 1);
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(prompts.Requests()[0].text.rfind("YLoadCell ID Chip Failure\n", 0), 0u);
    EXPECT_EQ(device->axes[1].fullScale, 250.0);  // the hardware file's value
}

TEST_F(Gen1Connect, IgnoredChipErrorsShowNoBox)
{
    sim.SetIdChip(0, {});
    // Skips the question and goes on as if Cancel had been pressed.
    device->ignoreLoadCellErrors = 1;
    EXPECT_EQ(device->Open(), 1);
    EXPECT_TRUE(prompts.Requests().empty());
}

TEST_F(Gen1Connect, OpenFailures)
{
    // A one-channel device needs firmware 1600, so the 1500 set below is refused.
    device->SetupChannels(2);
    sim.SetFirmware(1500);
    EXPECT_EQ(device->Open(), -1);
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(prompts.Requests()[0].text,
              "Tallomer requires firmware Rev 1.6 or higher\nPlease update firmware.\n");
    EXPECT_EQ(prompts.Requests()[0].caption, "Error");
    EXPECT_EQ(prompts.Requests()[0].icon, PromptIcon::Error);
    EXPECT_EQ(IndexOf(Sent(), "4a 1"), Sent().size());

    // A failed Open can leave the port open, so it is closed here before the next attempt.
    device->GetPort().CloseSerialPort();
    sim.SetSilent(true);
    EXPECT_EQ(device->Open(), -1);
    EXPECT_EQ(prompts.Requests().back().text,
              "Tallomer Communication Error\nCheck USB cables and ports\n\nPlease exit and "
              "restart this software\n");

    device->GetPort().CloseSerialPort();
    // Now the port itself cannot be opened. This case has its own text and also leaves OpenFailed
    // in errorWord, so it can be told from a controller that does not answer.
    device->SetPortName("/nonexistent/tty");
    EXPECT_EQ(device->Open(), -1);
    EXPECT_EQ(prompts.Requests().back().text,
              "Tallomer Not Detected\nPlease ensure that the device is powered on\nand all "
              "cables are properly connected\n\nPlease exit and restart this software\n");
    EXPECT_EQ(device->errorWord.load(), SerialStatus::OpenFailed);
}

// --- moves -----------------------------------------------------------------------------------

TEST_F(Gen1Test, OneChannelMove)
{
    device->SetupChannels(2);
    sim.SetOneChannel(true);
    sim.SetResolution(static_cast<double>(1.98f));
    sim.SetMovePolls(3);
    device->zeroReferences.fill(1000);
    device->minimumSize = 10000.0;
    // The count is reference + size * 0.5 / resolution, since two actuators share the size: 1000 +
    // 19800 * 0.5 / 1.98 = 6000.
    ASSERT_EQ(device->MoveToSize(19800, 0, false, false, nullptr), 0);
    const std::vector<std::string> sent = Without(Sent(), "1FB");
    const std::size_t rate = IndexOf(sent, "4v 4000");
    ASSERT_LT(rate + 2, sent.size());
    EXPECT_EQ(sent[rate + 1], "4M 6000 1");
    EXPECT_EQ(sent[rate + 2], "5M 6000 1");
    EXPECT_EQ(Count(sent, "4?i"), 1u);  // the completion reply came with the move
    EXPECT_EQ(sim.ActuatorCount(5), 6000);

    // Moves without completion are polled until "Idle".
    sim.ClearReceived();
    EXPECT_EQ(device->MoveActuatorToPosition(4, 19800), 0);
    EXPECT_EQ(device->WaitActuatorIdle(4), 0);
    // SetMovePolls(3) makes three polls report movement, so the fourth is the one that finds Idle.
    // The plain move line has no trailing 1 and so brings no completion reply.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"4v 3000", "4M 6000", "4?i", "4?i", "4?i", "4?i"}));

    // Below the minimum: the box, -1, nothing sent.
    sim.ClearReceived();
    // One micrometre below minimumSize is enough to be refused; the box prints the limit of 10000
    // um as 10.0 mm.
    EXPECT_EQ(device->MoveToSize(9999, 0, false, false, nullptr), -1);
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(prompts.Requests()[0].text,
              "Specified Size is Beyond Maximum Actuator Range\nWith This Configuration Minimum "
              "Specified Size = 10.0 mm\n");
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Gen1Test, TwoChannelMoveAndVerify)
{
    // 1000 * 0.5 / 0.165 is 3030.3 and 2000 * 0.5 / 0.165 is 6060.6: counts are rounded to the
    // nearest, giving 3030 and 6061.
    ASSERT_EQ(device->MoveToSize(1000, 2000, false, true, nullptr), 0);
    const std::vector<std::string> moves = [&] {
        std::vector<std::string> out;
        for (const std::string& line : Sent()) {
            // Picks the moves by their second character, which works because the addresses have
            // one digit.
            if (line.find("M ") == 1) {
                out.push_back(line);
            }
        }
        return out;
    }();
    EXPECT_EQ(moves, (std::vector<std::string>{"4M 3030 1", "5M 3030 1", "6M 6061 1", "7M 6061 1"}));
    EXPECT_EQ(Count(Sent(), "4v"), 0u);

    // A limit stops actuator 7 short: counted, logged, error word 1024, still 0.
    int limits[2] = {0, 3000};
    // As a limit, 3000 um is 9091 counts. The 4000 um asked for below needs 12121, so Y+ stops
    // short.
    ASSERT_EQ(device->SetAxisLimits(7, true, &limits[0], &limits[1]), 0);
    int misses = -1;
    ClearLog();
    // A miss is not an error in the result, which stays 0. A caller that cares has to pass a
    // counter for misses or look at errorWord.
    ASSERT_EQ(device->MoveToSize(1000, 4000, false, true, &misses), 0);
    EXPECT_EQ(misses, 1);
    EXPECT_NE(Log().find("Y+ Pos = 9091, Want = 12121\n"), std::string::npos) << Log();
    EXPECT_EQ(device->errorWord.load(), 1024);
}

TEST_F(Gen1Test, AxisLimits)
{
    // The reference is added after the conversion: 1000 um is 3030 counts, plus 10 gives the 3040
    // expected below.
    device->zeroReferences = {10, 0, 0, 0};
    int low = -100;
    int high = 1000;
    EXPECT_EQ(device->SetAxisLimits(4, true, &low, &high), 0);
    EXPECT_EQ(device->SetAxisLimits(5, false, nullptr, nullptr), 0);
    // Switching limits on without values is refused and sends nothing, while switching them off
    // works without values.
    EXPECT_EQ(device->SetAxisLimits(6, true, nullptr, nullptr), -1);
    // -100 um maps to -303 + 10 counts: sent as 1.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"4P 1 1 3040", "5P 0"}));
}

TEST_F(Gen1Test, StuckAxisEndsAtTheLimit)
{
    // Stalled is not Idle, so polling goes on until this limit has passed; then the axis is
    // stopped with S X and -1 is returned. 20 polls within 200 ms means that they are about 10 ms
    // apart or less.
    device->motionTimeoutMs = 200;
    sim.SetMotionStateText(4, "Stalled");
    ClearLog();
    EXPECT_EQ(device->WaitActuatorIdle(4), -1);
    EXPECT_EQ(Sent().back(), "4S X");
    EXPECT_GE(Count(Sent(), "4?i"), 20u);
    EXPECT_NE(Log().find("not come to rest"), std::string::npos);
    // A dead link ends the wait at once.
    sim.SetMotionStateText(4, "");
    sim.ClearReceived();
    sim.SetSilent(true);
    EXPECT_EQ(device->WaitActuatorIdle(4), -1);
    // One query without a reply is enough to give up. Polling on would cost a read time-out for
    // every further query.
    EXPECT_EQ(sim.FrameCount(), 1u);
}

// --- stored counts -----------------------------------------------------------------------------

TEST_F(Gen1Test, SavePositions)
{
    // SavePositions(1) is the quick form: it reads X- and Y- and takes their partners to have
    // travelled equally, so X+ is 200 + (1100 - 100) = 1200 and Y+ is 400 + (1300 - 300) = 1400.
    // The 9999 on actuator 5 shows that it was not read.
    device->zeroReferences = {100, 200, 300, 400};
    sim.SetActuatorCount(4, 1100);
    sim.SetActuatorCount(5, 9999);
    sim.SetActuatorCount(6, 1300);
    EXPECT_EQ(device->SavePositions(1), 0);
    EXPECT_EQ(Without(Sent(), "1F"), (std::vector<std::string>{"4?S", "6?S"}));
    EXPECT_EQ(sim.FlashInt(1, 2, 2), 1200);  // X+ moved as X- did
    EXPECT_EQ(sim.FlashInt(1, 2, 4), 1400);

    // Argument 0 reads all four counts, which is the form to use when partners may have moved
    // apart, as 4 and 5 have here.
    sim.ClearReceived();
    EXPECT_EQ(device->SavePositions(0), 0);
    EXPECT_EQ(Without(Sent(), "1F"), (std::vector<std::string>{"4?S", "5?S", "6?S", "7?S"}));
    EXPECT_EQ(sim.FlashInt(1, 2, 2), 9999);

    // A count that cannot be read leaves an invalid record and the failure.
    sim.Script("6?S", Reply{"Error 7\r"}, 1);
    EXPECT_EQ(device->SavePositions(0), 7);
    // With the valid mark at 0, the next Initialize does not restore counts from a save that
    // failed halfway.
    EXPECT_EQ(sim.FlashWord(1, 2, 0)[0], 0);
}

TEST_F(Gen1Test, ResetActuators)
{
    for (int a = 4; a <= 7; ++a) {
        sim.SetHomeCount(a, 1000 * a);
    }
    EXPECT_EQ(device->ResetActuators(0, 0, 0, 0), 0);
    const std::vector<std::string> sent = Without(Sent(), "1F");
    const std::vector<std::string> head(sent.begin(), sent.begin() + 13);
    // Homing is started on all four actuators, 7 first, before the first wait with ?B, so the axes
    // run at the same time. The a lines follow after the last wait.
    EXPECT_EQ(head, (std::vector<std::string>{"4v 4000", "7H 1 365000 1", "4H 1 365000 1",
                                              "5H 1 365000 1", "6H 1 365000 1", "7?B", "4?B",
                                              "5?B", "6?B", "4a 1", "5a 1", "6a 1", "7a 1"}));
    EXPECT_EQ(sim.FlashInt(1, 2, 4), 7000);
    EXPECT_EQ(sim.FlashWord(1, 2, 0)[0], 1);
    // X = (4000 + 5000) * 0.165, Y = (6000 + 7000) * 0.165, truncated.
    EXPECT_NE(IndexOf(sent, "0Z 1485 2145"), sent.size());

    // One channel: the travel count goes to page 3 and sets the minimum size.
    device->SetupChannels(2);
    sim.SetFlashInt(1, 3, 1, 55);
    EXPECT_EQ(device->ResetActuators(0, 0, 0, 0), 0);
    // The travel count is the count of X- after homing, 4000. The serial number 55 beside it on
    // page 3 has to survive the write.
    EXPECT_EQ(sim.FlashInt(1, 3, 0), 4000);
    EXPECT_EQ(sim.FlashInt(1, 3, 1), 55);
    EXPECT_EQ(device->travelEnd, 4000);
    // 15840 - 53500 is about -37660: with so short a travel the minimum size is negative, and it
    // is not raised to 0.
    EXPECT_DOUBLE_EQ(device->minimumSize, 2.0 * 4000 * static_cast<double>(1.98f) - 53500.0);

    // The first failing result is returned, and no valid record is stored.
    sim.Script("5H 1 365000 1", Reply{"Error 21\r"}, 1);
    // Errors are planted in two steps, 21 in homing and 22 in the position query that belongs to
    // the later save; 21 comes first and is what the caller sees. The valid record left by the
    // previous reset must not survive.
    sim.Script("4?S", Reply{"Error 22\r"}, 1);
    EXPECT_EQ(device->ResetActuators(0, 0, 0, 0), 21);
    EXPECT_EQ(sim.FlashWord(1, 2, 0)[0], 0);
}

TEST_F(Gen1Test, ResetActuatorHomesAndMovesBack)
{
    sim.SetHomeCount(6, 50);
    device->zeroReferences = {0, 0, 100, 0};
    // Homing a single actuator goes out without the trailing 1 that ResetActuators sends. The axis
    // then moves to 100 + 330 * 0.5 / 0.165 = 1100 counts.
    EXPECT_EQ(device->ResetActuator(6, 330.0), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"6H 1 365000", "6v 3000", "6M 1100"}));
}

TEST_F(Gen1Test, ZeroSizeAndSetSize)
{
    sim.SetActuatorCount(4, 500);
    sim.SetActuatorCount(5, 600);
    sim.SetActuatorCount(6, 700);
    sim.SetActuatorCount(7, 800);
    // The present counts become the references, so the size is 0 by definition without a move;
    // page 0 keeps them for the next connection.
    EXPECT_EQ(device->ZeroSize(), 0);
    EXPECT_EQ(device->zeroReferences, (std::array<int32_t, 4>{500, 600, 700, 800}));
    EXPECT_EQ(sim.FlashInt(1, 0, 3), 800);
    EXPECT_NE(IndexOf(Sent(), "0Z 0 0"), Sent().size());
    EXPECT_EQ(Control(50), "0");

    device->SetupChannels(2);
    sim.SetOneChannel(true);
    sim.SetResolution(static_cast<double>(1.98f));
    // The argument is in mm, while the 0Z line carries um. The reference is actuator 4's count
    // less half the size, 500 - 505 = -5. With one channel it serves all four, so the 800 on
    // actuator 7 plays no part.
    device->SetSize(2.0);
    // 2000 um * 0.5 / 1.98 = 505.05 counts.
    EXPECT_EQ(device->zeroReferences, (std::array<int32_t, 4>{-5, -5, -5, -5}));
    EXPECT_NE(IndexOf(Sent(), "0Z 2000 2000"), Sent().size());
    EXPECT_EQ(device->positionsChanged.load(), 1);
}

// --- jogging ---------------------------------------------------------------------------------

TEST_F(Gen1Test, Jogging)
{
    // Speeds are steps, not rates: from 2 to 5 each step halves the rate, 512000, 256000, 128000
    // and 64000.
    device->Jog(6, 3, 0, 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"6d 0", "6v 256000", "6G"}));
    sim.ClearReceived();
    // The driver remembers the running jog, so repeating it sends nothing. A change sends just
    // what differs: G is left out because the actuator is already running, and d as well when the
    // direction stays.
    device->Jog(6, 3, 0, 0);
    EXPECT_TRUE(Sent().empty());
    device->Jog(6, 3, 1, 0);  // reversed: a change of direction
    EXPECT_EQ(Sent(), (std::vector<std::string>{"6d 1", "6v 256000"}));
    sim.ClearReceived();
    device->Jog(6, 5, 1, 0);  // same direction, new rate
    EXPECT_EQ(Sent(), (std::vector<std::string>{"6v 64000"}));

    // Stopping a non-mirrored jog updates the size display.
    sim.ClearReceived();
    sim.SetActuatorCount(4, 1000);
    sim.SetActuatorCount(5, 1000);
    // Speed 0 is the stop. The display then shows the X size, (1000 + 1000) * 0.165 = 330 um.
    device->Jog(6, 0, 0, 0);
    const std::vector<std::string> sent = Without(Sent(), "1F");
    EXPECT_EQ(sent, (std::vector<std::string>{"6S", "4?S", "5?S", "6?S", "7?S"}));
    EXPECT_EQ(Control(50), "330");

    // A mirrored jog moves the partner too; only the partner's stop updates the display.
    device->Jog(4, 2, 0, 1);
    sim.ClearReceived();
    device->Jog(4, 0, 0, 1);
    // The position queries come once, after both stops. Querying after the first stop would read
    // the partner while it still moves.
    EXPECT_EQ(Without(Sent(), "1F"),
              (std::vector<std::string>{"4S", "5S", "4?S", "5?S", "6?S", "7?S"}));
}

TEST_F(Gen1Test, OnlyActuatorsJog)
{
    // Addresses 0..3 are the controller, the load-cell module and the heater.
    for (const int address : {0, 1, 2, 3, 8, 9, -1}) {
        // Jog itself refuses addresses outside 4 to 7, so a wrong address cannot send direction,
        // rate or start lines to another module.
        device->Jog(address, 3, 0, 0);
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Gen1Test, RefreshJogUsesTheChannelsActuator)
{
    // Channel 1 jogs actuator 6 and channel 0 actuator 4. With jogMirror set, the partner 5 gets
    // the same direction and rate after it.
    device->jogSpeed = 2;
    device->jogChannel = 1;
    device->RefreshJog();
    device->jogChannel = 0;
    device->jogSpeed = 4;
    device->jogMirror = 1;
    device->RefreshJog();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"6d 0", "6v 512000", "6G", "4d 0", "4v 128000",
                                                "4G", "5d 0", "5v 128000", "5G"}));
}

// --- contact search ------------------------------------------------------------------------

class Gen1Contact : public Gen1Test {
protected:
    void SetUp() override
    {
        Gen1Test::SetUp();
        StandardLoadCells();
        device->SetupChannels(2);
        sim.SetOneChannel(true);
        sim.SetResolution(static_cast<double>(1.98f));
        // Starts 1000 counts clear of the contact at 99000, so the search has to approach first.
        sim.SetActuatorCount(4, 100000);
        // Compression grows by 60 counts of the load cell per actuator count past 99000.
        sim.SetForceLaw([](const sim::Gen1SimState& s) {
            return std::array<double, 2>{-60.0 * std::max(0, 99000 - s.counts[0]), 0.0};
        });
    }
    // The force (mN) the law gives at a count, as the driver converts it.
    double ForceAt(int32_t c4) { return device->CountsToForce(0, -60.0 * std::max(0, 99000 - c4)); }
};

TEST_F(Gen1Contact, FindsTheContactAndDefinesZero)
{
    // The force threshold follows the cell's full scale: -500 mN for 150 and -1000 mN for 250.
    for (const double fullScale : {250.0, 150.0}) {
        sim.SetActuatorCount(4, 100000);
        device->axes[0].fullScale = fullScale;
        // Reset in each pass, like the received lines, so that the checks speak about this search
        // and not about the one before.
        device->contactDone = 0;
        sim.ClearReceived();
        ASSERT_EQ(device->FindContactZero(), 0);
        const double threshold = fullScale == 150.0 ? -500.0 : -1000.0;
        const int32_t c4 = sim.ActuatorCount(4);
        // The search has to end at the last count on the near side of the threshold: here the
        // force is still within it, and one count further it would be past it.
        EXPECT_GE(ForceAt(c4), threshold);
        EXPECT_LT(ForceAt(c4 - 1), threshold);
        // Contact is defined as a size of 26.7 mm, so the zero lies half of that away: 26700 /
        // 1.98 * 0.5 = 6742.4, rounded to 6742 counts below the contact.
        const int32_t zero = c4 - static_cast<int32_t>(std::floor(26.7 * 1000 / static_cast<double>(1.98f) * 0.5 + 0.5));
        for (int w = 0; w < 4; ++w) {
            EXPECT_EQ(sim.FlashInt(1, 0, w), zero);
        }
        EXPECT_EQ(device->contactDone, 1);
        EXPECT_NE(IndexOf(Sent(), "0Z 26700 26700"), Sent().size());
        EXPECT_EQ(Sent()[0], "4v 3000");
        // The approach goes 25 counts at a time. In contact that is 25 * 60 = 1500 load-cell
        // counts per step, far too coarse for the threshold, so the search backs off in steps of
        // one count: 5 / 1.98 * 0.5 = 1.26, cut to 1.
        EXPECT_NE(IndexOf(Sent(), "4R -25"), Sent().size());
        EXPECT_NE(IndexOf(Sent(), "4R 1"), Sent().size());  // (int)(5 / r * 0.5) backs off
    }
}

TEST_F(Gen1Contact, NoContactEndsAtTheLimit)
{
    sim.SetForceLaw([](const sim::Gen1SimState&) { return std::array<double, 2>{0.0, 0.0}; });
    // Without a force the approach has no end of its own. This limit ends it, the axis is stopped,
    // and the references in flash stay as they were.
    device->motionTimeoutMs = 3000;
    ClearLog();
    EXPECT_EQ(device->FindContactZero(), -1);
    EXPECT_EQ(Sent().back(), "4S X");
    EXPECT_NE(Log().find("no contact"), std::string::npos);
    EXPECT_EQ(sim.FlashPageWrites(), 0);
}

// --- preload -------------------------------------------------------------------------------

class Gen1Preload : public Gen1Test {
protected:
    void SetUp() override
    {
        Gen1Test::SetUp();
        StandardLoadCells();
        // -100 mN converts to -80.2 load-cell counts and is sent as -80, the target in the 0P
        // line.
        device->motion.preloadForceX = -100.0;
        device->motion.preloadForceY = 0.0;
        device->motion.preloadRangeX = 1000;
        device->motion.preloadRangeY = 1000;
        // Counts of a 3000 x 2500 um specimen with zero references 0.
        sim.SetActuatorCount(4, 9091);
        sim.SetActuatorCount(5, 9091);
        sim.SetActuatorCount(6, 7576);
        sim.SetActuatorCount(7, 7576);
        // The controller's own size has to agree with the counts: 2 * 9091 * 0.165 is 3000 um and
        // 2 * 7576 * 0.165 is 2500 um.
        sim.SetSize(3000, 2500);
    }
};

TEST_F(Gen1Preload, ReachedInTheFirstBlock)
{
    // The third argument is the status: 0x8000 ends the preload as reached, 0x0800 in the next
    // test as stopped by a limit.
    sim.QueueBlock(sim::EncodeGen1SampleBlock(1501, 0, 0x8000, 0, {{100, 200, -80, 0, 1}}));
    ClearLog();
    EXPECT_EQ(device->Preload(), 0);
    EXPECT_EQ(Count(Sent(), "0?S"), 2u);  // one pass, then the last read
    EXPECT_EQ(Control(47), FormatC("%.1f", device->CountsToForce(0, -80)));
    EXPECT_EQ(Log().find("Preload Not Achieved"), std::string::npos);
    const std::vector<std::string> sent = Without(Sent(), "1F");
    // The window around the size, the targets, force control, then the end of the run.
    EXPECT_NE(IndexOf(sent, "4P 1 6061 12121"), sent.size());
    // The window is the size minus and plus the range, in counts per actuator. Y gets 1500 to 3500
    // um, 4545 to 10606 counts; X gets 2000 to 4000 um, 6061 to 12121 counts.
    EXPECT_NE(IndexOf(sent, "6P 1 4545 10606"), sent.size());
    EXPECT_NE(IndexOf(sent, "0P -80 0"), sent.size());
    EXPECT_LT(IndexOf(sent, "0S"), IndexOf(sent, "0G 1 1"));
    EXPECT_LT(IndexOf(sent, "0G 1 1"), IndexOf(sent, "0Q"));
    for (const char* line : {"4P 0", "5P 0", "6P 0", "7P 0", "4?H", "7?H"}) {
        // The limits are lifted after 0Q has ended the run. Lifted earlier, they would leave force
        // control free to drive an actuator past the window.
        EXPECT_GT(IndexOf(sent, line), IndexOf(sent, "0Q")) << line;
    }
    EXPECT_EQ(sent.back(), "0O 2 100 100 5 5 100 100");
}

TEST_F(Gen1Preload, LimitsEndIt)
{
    sim.QueueBlock(sim::EncodeGen1SampleBlock(1501, 0, 0x0800, 0, {{0, 0, 0, 0, 1}}));
    ClearLog();
    // A preload that was not achieved still returns 0; the log text tells the caller's user why it
    // ended.
    EXPECT_EQ(device->Preload(), 0);
    EXPECT_NE(Log().find("\nActuators Reached Range Limit\nPreload Not Achieved...\n\n"),
              std::string::npos);
    EXPECT_NE(IndexOf(Sent(), "0m 0"), Sent().size());

    // Below the minimum size the window is cut there, and the stroke is to blame.
    device->minimumSize = 2500.0;
    // The window's lower edge would be 2000 um and is raised to 2500, which is 7576 counts. The
    // same 0x0800 status is then reported as the stroke limit, because it was the stroke that cut
    // the window.
    sim.ClearReceived();
    sim.QueueBlock(sim::EncodeGen1SampleBlock(1501, 0, 0x0800, 0, {{0, 0, 0, 0, 1}}));
    ClearLog();
    EXPECT_EQ(device->Preload(), 0);
    EXPECT_NE(Log().find("\nActuators Reached Maximum Stroke Limit\nPreload Not Achieved...\n\n"),
              std::string::npos);
    EXPECT_NE(IndexOf(Sent(), "4P 1 7576 12121"), Sent().size());
}

TEST_F(Gen1Preload, TimeLimitAndAWideRange)
{
    device->motion.preloadTimeLimitS = 0.2f;
    // 3000 - 5000 is negative, so the lower edge becomes 0 um, which is sent as count 1. The upper
    // edge is 8000 um, 24242 counts.
    device->motion.preloadRangeX = 5000;  // wider than the 3000 um size: the window starts at 0
    ClearLog();
    const int64_t start = NowMs();
    EXPECT_EQ(device->Preload(), 0);
    EXPECT_NE(Log().find("\nAllowable Time Exceeded\nPreload Not Achieved...\n\n"),
              std::string::npos);
    EXPECT_GE(NowMs() - start, 200);
    EXPECT_NE(IndexOf(Sent(), "4P 1 1 24242"), Sent().size());
}

TEST_F(Gen1Preload, ForceControlReachesTheTargetAgainstTheLaw)
{
    sim.SetForceLaw([](const sim::Gen1SimState& s) {
        return std::array<double, 2>{-0.5 * std::max(0.0, 3000.0 - s.sizeX), 0.0};
    });
    // A step of 50 counts on both actuators changes the size by 2 * 50 * 0.165 = 16.5 um. The last
    // check allows an overshoot of one such step plus 1 um.
    sim.SetForceControlStep(50);
    EXPECT_EQ(device->Preload(), 0);
    // -80 counts at 0.5 counts per um: about 160 um of compression.
    EXPECT_LE(sim.State().sizeX, 3000.0 - 160.0);
    EXPECT_GT(sim.State().sizeX, 3000.0 - 160.0 - 2 * 50 * 0.165 - 1);
}

// --- close -----------------------------------------------------------------------------------

TEST_F(Gen1Connect, CloseSavesQuicklyAndClosesThePort)
{
    ASSERT_EQ(device->Open(), 1);
    sim.ClearReceived();
    device->Close();
    // Close uses the quick save: X- and Y- are read and their partners derived.
    EXPECT_EQ(Without(Sent(), "1F"), (std::vector<std::string>{"4?S", "6?S"}));
    EXPECT_FALSE(device->GetPort().IsOpen());
    device->Close();  // safe when not connected
    // Still the two queries of the first Close, so the second one sent nothing.
    EXPECT_EQ(Without(Sent(), "1F").size(), 2u);
}

// The system calibration's planes survive a reconnect in words 3 to 6 of page 3; the travel
// count and the stiffness record beside them stay as they were.
TEST_F(Gen1Connect, PlaneCoefficientsComeBackFromFlash)
{
    ASSERT_EQ(device->Open(), 1);
    sim.SetForceLaw([](const sim::Gen1SimState& s) {
        const double counts = 0.8 * s.sizeX - 0.3 * s.sizeY + 40.0;
        // The second cell gets -0.5 times the load of the first, so the two planes differ and
        // swapped words would be noticed.
        return std::array<double, 2>{counts, -0.5 * counts};
    });
    sim.ClearReceived();
    ASSERT_EQ(device->CalibrateLoadCellPlanes(), 0);
    ASSERT_EQ(device->compensationOn, 1);
    const std::array<float, 4> planes{device->planeA1, device->planeB1, device->planeA2,
                                      device->planeB2};
    for (std::size_t i = 0; i < planes.size(); ++i) {
        EXPECT_NE(planes[i], 0.0f) << i;
        EXPECT_EQ(sim.FlashWord(1, 3, 3 + static_cast<int>(i)), gen1::FlashFloatWord(planes[i]));
    }
    const std::vector<std::string> calibration = Sent();
    // Both pages belong to one calibration: the zero offsets in page 1 are stored first, then the
    // planes in page 3.
    EXPECT_LT(IndexOf(calibration, "1FW 040"), IndexOf(calibration, "1FW 0C0"));
    EXPECT_EQ(sim.FlashInt(1, 3, 0), 900000);
    EXPECT_EQ(sim.FlashInt(1, 3, 1), 4711);
    EXPECT_EQ(sim.FlashFloat(1, 3, 2), 0.0015f);
    device->Close();

    // Cleared so that the values found after Open must have come from flash.
    device->planeA1 = device->planeB1 = device->planeA2 = device->planeB2 = 0.0f;
    sim.ClearReceived();
    ASSERT_EQ(device->Open(), 1);
    const std::array<float, 4> read{device->planeA1, device->planeB1, device->planeA2,
                                    device->planeB2};
    for (std::size_t i = 0; i < planes.size(); ++i) {
        // Compares bit patterns, since the words must come back exactly as they were stored.
        EXPECT_EQ(std::bit_cast<uint32_t>(read[i]), std::bit_cast<uint32_t>(planes[i])) << i;
    }
    const std::vector<std::string> reconnect = Sent();
    const std::size_t zeros = IndexOf(reconnect, "1?F 044");
    const std::size_t travel = IndexOf(reconnect, "1?F 0C0");
    ASSERT_LT(travel, reconnect.size());
    // Cuts out the queries from the last zero offset to the travel count. The planes must lie
    // between them: word 3 is 0xC0 + 12 = 0CC and word 6 is 0xC0 + 24 = 0D8.
    EXPECT_EQ(std::vector<std::string>(reconnect.begin() + static_cast<std::ptrdiff_t>(zeros),
                                       reconnect.begin() + static_cast<std::ptrdiff_t>(travel) + 1),
              (std::vector<std::string>{"1?F 044", "1?F 0CC", "1?F 0D0", "1?F 0D4", "1?F 0D8",
                                        "1?F 0C0"}));
    EXPECT_EQ(device->travelEnd, 900000);
    EXPECT_EQ(device->stiffnessSerial, 4711);
    EXPECT_EQ(device->systemStiffness, 0.0015f);

    // Without compensation the words are not read.
    device->Close();
    // Open decides by this setting whether to read the planes, so it has to be changed before
    // connecting.
    device->compensationOn = 0;
    sim.ClearReceived();
    ASSERT_EQ(device->Open(), 1);
    EXPECT_EQ(Count(Sent(), "1?F 0CC"), 0u);
}

TEST_F(Gen1Connect, CloseAfterAFailedOpenSendsNothing)
{
    // A silent controller: each position query would wait out the read time-out.
    sim.SetSilent(true);
    EXPECT_EQ(device->Open(), -1);
    // The port stays open after this failure, so an open port alone does not mean that a
    // controller answered. Close has to tell the two apart: here it skips the position save and
    // just releases the port.
    EXPECT_TRUE(device->GetPort().IsOpen());
    sim.ClearReceived();
    const int64_t start = NowMs();
    device->Close();
    EXPECT_LT(NowMs() - start, 1000);
    EXPECT_FALSE(device->GetPort().IsOpen());
    EXPECT_EQ(sim.ByteCount(), 0u);
}

}  // namespace
}  // namespace qm::test
