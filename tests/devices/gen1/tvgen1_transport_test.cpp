// tvGen1 over a pty: the transaction, the DEVICES line, detection, the move table, sample
// blocks, averaging, temperature and the force-control parameters.
#include <chrono>
#include <sstream>

#include "tests/devices/gen1/Gen1Fixture.h"

namespace qm::test {
namespace {

using sim::Reply;

// Exercises a controller object against a scripted serial peer and checks the results, the state
// left in the device and the frames that reached the peer. A test queues replies or sets simulator
// values, calls the device, then compares Sent(), which gathers frames in order until
// ClearReceived. An expected list can therefore span several calls, and an added or dropped query
// shows up as a mismatch. Firmware revision, move table capacity, compensation planes and decoder
// state are set on the device directly to choose a branch. The sample tests use a derived fixture
// that adds a record ring.
std::vector<std::string> Filter(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

// --- transaction ---------------------------------------------------------------------------

TEST_F(Gen1Test, Error97IsRetriedTwice)
{
    // Replies are consumed in the order they are queued, so the third send is the one that gets OK
    // and decides the result.
    sim.ScriptNext(Reply{"Error 97\r"});
    sim.ScriptNext(Reply{"Error 97\r"});
    sim.ScriptNext(Reply{"OK\r"});
    EXPECT_EQ(device->SendCommand("0E\r"), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"0E", "0E", "0E"}));
    // Sent() shows the lines without their terminator. The raw bytes prove that each resend
    // carries its carriage return too.
    EXPECT_EQ(sim.ReceivedBytes(), "0E\r0E\r0E\r");
}

TEST_F(Gen1Test, ErrorRepliesEndTheTransaction)
{
    struct Case {
        std::vector<std::string> replies;
        int result;
        std::size_t sends;
    };
    // The number in the last reply becomes the result. Three 97s use up the retries and return 97,
    // while a different number after a 97 ends the transaction at once, as in 97 then 5 with two
    // sends. An error without a number, or with 0, returns 1024, because 0 would read as success.
    const Case cases[] = {
        {{"Error 12\r"}, 12, 1},
        {{"Error 97\r", "Error 97\r", "Error 97\r"}, 97, 3},
        {{"Error\r"}, 1024, 1},
        {{"Error 0\r"}, 1024, 1},
        {{"Error 97\r", "Error 5\r"}, 5, 2},
    };
    for (const Case& c : cases) {
        sim.ClearReceived();
        // Cleared for each case, since the 1024 left by the case before would satisfy the check
        // below by itself.
        device->errorWord = 0;
        for (const std::string& reply : c.replies) {
            sim.ScriptNext(Reply{reply});
        }
        std::string reply;
        EXPECT_EQ(device->Query("0?P\r", reply, 64), c.result) << c.replies.back();
        // The error word holds 1024 whatever number the reply carried: "Error 12" returns 12 but
        // still sets 1024 here.
        EXPECT_EQ(device->errorWord.load(), 1024);
        EXPECT_EQ(sim.FrameCount(), c.sends);
    }
}

TEST_F(Gen1Test, SilenceIsAPortFailure)
{
    sim.SetSilent(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->SendCommand("0I\r"), 1);
    // The lower bound shows that the call waited out the whole read time-out. The single frame
    // checked below shows that silence, unlike Error 97, is not retried.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kReadTimeoutMs));
    EXPECT_EQ(device->errorWord.load(), SerialStatus::Timeout);
    EXPECT_EQ(sim.FrameCount(), 1u);
}

TEST_F(Gen1Test, LateReplyIsNotTakenAsTheNextAnswer)
{
    // The reply is due 200 ms after the read time-out, so Query has already given up with 1 when
    // it arrives.
    sim.ScriptNext(Reply{"Error 12\r", kReadTimeoutMs + 200});
    std::string reply;
    EXPECT_EQ(device->Query("0?P\r", reply, 64), 1);
    // The stale line must have left the simulator before the next command starts, or the test
    // would not cover leftover input.
    ASSERT_TRUE(sim.WaitForOutputDrained(2000));
    sim.ScriptNext(Reply{"OK\r"});
    // Had the stale "Error 12" been taken as this command's answer, the result would be 12 instead
    // of 0.
    EXPECT_EQ(device->SendCommand("0Q\r"), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"0?P", "0Q"}));
}

TEST_F(Gen1Test, OverlongLinesAreRefusedUnsent)
{
    // Each number takes 11 characters, so the line would be 3 + 7 * 11 + 6 spaces + 1 terminator =
    // 87 characters long. It is refused as a whole with -1, not cut short.
    EXPECT_EQ(device->Command("0O %d %d %d %d %d %d %d\r", -2000000000, -2000000000, -2000000000,
                              -2000000000, -2000000000, -2000000000, -2000000000),
              -1);
    EXPECT_NE(Log().find("refused"), std::string::npos);
    // Force targets beyond the int range are refused before any conversion.
    StandardLoadCells();
    EXPECT_EQ(device->SetForceTargets(1e12, 0.0), -1);
    // This ordinary command goes through, and as it is the sole frame in the list, neither refused
    // call wrote a byte.
    EXPECT_EQ(device->SendCommand("0Q\r"), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"0Q"}));
}

// --- detection -----------------------------------------------------------------------------

TEST_F(Gen1Test, Detection)
{
    // Three kinds of port: one that matches by its identifiers, one that also carries the
    // product's name, and one that must not match.
    const SerialPortInfo ftdi{"\\\\?\\usb#vid_0403&pid_6001#a1#{x}", "USB Serial",
                              "FTDIBUS\\COMPORT&VID_0403&PID_6001", "/dev/ttyUSB0"};
    const SerialPortInfo named{"\\\\?\\usb#vid_0403&pid_6015#tallomer7#{x}", "Tallomer",
                               "FTDIBUS\\COMPORT&VID_0403&PID_6015", "/dev/ttyUSB3"};
    const SerialPortInfo other{"", "Other", "USB\\VID_03EB&PID_2404&REV_0100", "/dev/ttyACM0"};

    device->SetAutoDetectCOM(false);
    device->SetPortName("/dev/ttyS9");
    ClearLog();
    // With automatic detection off even a matching port is ignored: the configured name stays and
    // nothing is logged.
    EXPECT_FALSE(device->Detect({ftdi}));
    EXPECT_EQ(device->GetPortName(), "/dev/ttyS9");
    EXPECT_EQ(Log(), "");

    device->SetAutoDetectCOM(true);
    // The named port wins although the plain match stands before it in the list, so list order
    // does not decide between the two kinds.
    EXPECT_TRUE(device->Detect({other, ftdi, named}));
    EXPECT_EQ(device->GetPortName(), "/dev/ttyUSB3");
    EXPECT_EQ(Log(), "Tallomer Controller\n\tDetected on /dev/ttyUSB3\n");

    // Without the named port the plain match is used, and it replaces the name found by the
    // previous call.
    EXPECT_TRUE(device->Detect({other, ftdi}));
    EXPECT_EQ(device->GetPortName(), "/dev/ttyUSB0");
    EXPECT_FALSE(device->Detect({other}));

    SerialPortInfo lower = ftdi;
    lower.hardwareId = "FTDIBUS\\COMPORT&vid_0403&pid_6001";
    // The comparison of the hardware id is case-sensitive. The lower-case copy at index 1 is
    // passed over and the upper-case entry at index 2 is returned.
    EXPECT_EQ(tvGen1::FindUsbPort({other, lower, ftdi}), 2);
    EXPECT_EQ(tvGen1::FindUsbPort({}), -1);
}

// --- DEVICES line --------------------------------------------------------------------------

std::string Written(tvGen1& device)
{
    std::ostringstream out;
    device.WriteConfig(out);
    return out.str();
}

// Feeds text to ReadConfig with the id 7, a number none of the texts use for the device, so a test
// can tell that the id comes from the argument. The token receives the first word that does not
// belong to the device.
void ReadLine(tvGen1& device, const std::string& text, std::string& token)
{
    std::istringstream in(text);
    device.ReadConfig(in, 7, token);
}

TEST_F(Gen1Test, DevicesLineOneChannel)
{
    TestGen1 written;
    written.SetId(3);
    written.SetPortName("/dev/ttyUSB0");
    // The argument 2 gives a single channel, written as UniAxial with LoadcellX alone. The
    // argument 0, used in the next test, gives two.
    written.SetupChannels(2);
    written.axes[0].fullScale = 150.0;
    written.axes[0].calibration = 29.5;
    written.temperatureSetPoint = 37.0;
    written.syncPulseDivisor = 20;
    written.threadsPerInch = 2;
    written.ignoreLoadCellErrors = 1;
    written.noHeater = 1;
    const std::string text = Written(written);
    EXPECT_EQ(text,
              "3\ttvGen1\t/dev/ttyUSB0\tAutoDetectCOM\tUniAxial\tLoadcellX\t150\t29.5"
              "\tTemperature\t37\tSyncPulseDivisor\t20\tThreadsPerInch 2\tIgnoreLoadcellErrors"
              "\tNoHeater\n\tPreloadEx 2 100 100 3 5 8 100\n");

    // The block reader has consumed the id and the type name.
    const std::string afterType = text.substr(text.find("tvGen1") + 6) + "END_DEVICES\n";
    TestGen1 read;
    std::string token;
    // The text starts right behind the six letters of the type name, so the first field the reader
    // meets is the port.
    ReadLine(read, afterType, token);
    // The reader finds the end of its block by reading one word too far. It hands that word back
    // so that the caller can go on from it.
    EXPECT_EQ(token, "END_DEVICES");
    ASSERT_EQ(read.GetAxisCount(), 1);
    // A single channel is named "Magnitude" after reading, whereas two channels are named "X" and
    // "Y".
    EXPECT_EQ(read.channels[0].name, "Magnitude");
    EXPECT_EQ(read.GetId(), 7);
    // The id came from the reader's argument, so it is put back to 3 before the two texts can be
    // equal.
    read.SetId(3);
    EXPECT_EQ(Written(read), text);
}

TEST_F(Gen1Test, DevicesLineTwoChannelsRoundTrips)
{
    TestGen1 written;
    written.SetId(1);
    written.SetPortName("COM4");
    // Detection off has no keyword of its own: the line simply lacks AutoDetectCOM, and the reader
    // must take that absence as off.
    written.SetAutoDetectCOM(false);
    written.SetupChannels(0);
    // Just one value of the second axis is changed, so the line also shows the values a fresh
    // device has: 250 and 30 for X, 30 for Y.
    written.axes[1].fullScale = 500.0;
    written.idleCurrent = 300;
    written.allowCompressionTestModes = 1;
    written.noExternalSync = 1;
    written.SetLogging(true);
    written.motion.preload = {1, 80, 90, 4, 6};
    // All six levels are equal here, and the line holds them as one number, the 3 before the
    // divisor 100.
    written.motion.rateLevel.fill(3);
    const std::string text = Written(written);
    EXPECT_EQ(text,
              "1\ttvGen1\tCOM4\tLoadcellX\t250\t30\tLoadcellY\t500\t30\tTemperature\t37"
              "\tIdleCurrent\t300\tAllowCompressionTestModes\tNoExternalSync\tLogging"
              "\n\tPreloadEx 1 80 90 4 6 3 100\n");
    TestGen1 read;
    std::string token;
    ReadLine(read, text.substr(text.find("tvGen1") + 6) + "2\tPiezoXYZ\n", token);
    // The word handed back is the id of the next device line, which the reader must not swallow.
    EXPECT_EQ(token, "2");
    EXPECT_FALSE(read.GetAutoDetectCOM());
    EXPECT_TRUE(read.GetLogging());
    ASSERT_EQ(read.GetAxisCount(), 2);
    EXPECT_EQ(read.channels[0].name, "X");
    EXPECT_EQ(read.channels[1].name, "Y");
    read.SetId(1);
    EXPECT_EQ(Written(read), text);
}

TEST_F(Gen1Test, PreloadFormsAreReadInTurn)
{
    TestGen1 read;
    std::string token;
    // Divisor 50: the gains double and the divisor becomes 100; the rate level is clamped.
    ReadLine(read, "\tCOM1\tTestMode 3\n\tPreloadEx 2 40 60 3 5 14 50\nEND\n", token);
    EXPECT_EQ(token, "END");
    EXPECT_EQ(read.GetPortName(), "COM1");
    // With divisor 50 the second and third numbers are multiplied by 100 / 50: 40 becomes 80 and
    // 60 becomes 120. The other three are not gains and stay as read.
    EXPECT_EQ(read.motion.preload, (std::array<int32_t, 5>{2, 80, 120, 3, 5}));
    EXPECT_EQ(read.motion.gainDivisor, 100);
    // The level 14 is cut to the upper limit 10 and copied to all six entries.
    EXPECT_EQ(read.motion.rateLevel, (std::array<int32_t, 6>{10, 10, 10, 10, 10, 10}));

    TestGen1 all;
    // Both preload lines are accepted and the later one wins. Its level 0 is raised to the lower
    // limit 1, and the additional 4 before the divisor fills the acceleration levels.
    ReadLine(all,
             "\tCOM1\n\tPreload 1 2 3 4 5\n\tPreloadEx2 6 7 8 9 10 0 4 100\nEND\n", token);
    EXPECT_EQ(token, "END");
    EXPECT_EQ(all.motion.preload, (std::array<int32_t, 5>{6, 7, 8, 9, 10}));
    EXPECT_EQ(all.motion.rateLevel[5], 1);
    EXPECT_EQ(all.motion.accelerationLevel, (std::array<int32_t, 6>{4, 4, 4, 4, 4, 4}));

    // A divisor of 0 cannot rescale: the gains stay, the divisor is 100 and the log says so.
    TestGen1 zero;
    ClearLog();
    ReadLine(zero, "\tCOM1\n\tPreloadEx 2 40 60 3 5 8 0\nEND\n", token);
    EXPECT_EQ(zero.motion.preload[1], 40);
    EXPECT_EQ(zero.motion.gainDivisor, 100);
    EXPECT_NE(Log().find("divisor"), std::string::npos);
}

TEST_F(Gen1Test, UnusableSensitivityInTheFileMarksTheCalibration)
{
    TestGen1 read;
    std::string token;
    // A sensitivity of 0 marks just the axis it was read for. Converting counts with it gives 0.0.
    ReadLine(read, "\tCOM1\tLoadcellX\t250\t0\n\tPreloadEx 2 100 100 3 5 8 100\nX\n", token);
    EXPECT_EQ(read.axes[0].calibrationChanged, 1);
    EXPECT_EQ(read.axes[1].calibrationChanged, 0);
    EXPECT_EQ(read.CountsToForce(0, 1000), 0.0);
}

TEST_F(Gen1Test, KeywordInThePortPlaceIsAKeyword)
{
    TestGen1 read;
    std::string token;
    // No port stands between the type name and the first keyword. The reader must not take
    // AutoDetectCOM for a port name, so the name stays empty and the keyword still has its effect.
    ReadLine(read, "\tAutoDetectCOM\tUniAxial\tThreadsPerInch 0\n\tPreloadEx 2 100 100 3 5 8 100\nX\n",
             token);
    EXPECT_EQ(read.GetPortName(), "");
    EXPECT_TRUE(read.GetAutoDetectCOM());
    EXPECT_EQ(read.GetAxisCount(), 1);
    // ThreadsPerInch 0 is kept for writing back but counts as 1.
    EXPECT_EQ(read.threadsPerInch, 0);
    double um = 0.0;
    read.GetAxisResolution(0, &um);
    // The constant is a float widened to double, 1.9800000190734863. An exact comparison with the
    // double 1.98 would fail.
    EXPECT_EQ(um, static_cast<double>(1.98f));
}

// --- move table ----------------------------------------------------------------------------

TEST_F(Gen1Test, MoveTableCommands)
{
    MoveTableEntry entry;
    entry.flags = 0;
    // Shows how the fields are printed: -1 fills eight hexadecimal digits even at the older
    // revision, 16 is padded to 0010 there and to 00000010 from 1500 on, and 50 ms is 0032.
    entry.xTarget = -1;
    entry.yTarget = 16;
    entry.durationMs = 50;
    device->firmwareRev = 1499;
    EXPECT_EQ(device->SendMoveTableEntry(entry), 0);
    device->firmwareRev = 1500;
    EXPECT_EQ(device->SendMoveTableEntry(entry), 0);
    // All four decoder values are put into a used state first, so that the checks show which call
    // clears them: the phase pair after ResetMoveTable, the counter pair after BeginMoveTable.
    device->sampleState.phaseWrapOffset = 256;
    device->sampleState.lastRawPhase = 5;
    device->sampleState.counterHigh = 65536;
    device->sampleState.lastCounterLow = 9;
    EXPECT_EQ(device->ResetMoveTable(), 0);
    EXPECT_EQ(device->sampleState.phaseWrapOffset, 0);
    EXPECT_EQ(device->sampleState.lastRawPhase, -1);
    // The count is sent modulo 65536: 70000 - 65536 = 4464.
    EXPECT_EQ(device->BeginMoveTable(70000), 0);
    EXPECT_EQ(device->sampleState.counterHigh, 0);
    EXPECT_EQ(device->sampleState.lastCounterLow, -1);
    EXPECT_EQ(device->QuitControlMode(), 0);
    EXPECT_EQ(device->StartForceControl(true, false), 0);
    // StartMoveTable returns nothing, so the frame list below is its only check: true sends "0K"
    // and false sends "0S".
    device->StartMoveTable(true);
    device->StartMoveTable(false);
    EXPECT_EQ(device->StopForceControl(true, true), 0);
    device->StopAllAxes();
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          "0C 00 FFFFFFFF 0010 0032", "0C 00 FFFFFFFF 00000010 0032", "0E",
                          "0N 4464", "0Q", "0G 1 0", "0K", "0S", "0m 0", "0m 1", "0m 0", "0m 1",
                          "4S X", "5S X", "6S X", "7S X"}));

    sim.ClearReceived();
    // With a single channel, stopping everything shrinks from two "0m" commands and four axis
    // stops to one of each.
    device->SetupChannels(2);
    device->StopAllAxes();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"0m 0", "4S X"}));
}

TEST_F(Gen1Test, SetForceTargetsWithCompensation)
{
    StandardLoadCells();
    // At the standard calibration 1246.98 mN is 1000 counts. Compensation is still off, so no
    // position is asked for and "0P" goes out alone.
    EXPECT_EQ(device->SetForceTargets(1246.98, -1246.98), 0);
    device->compensationOn = 1;
    device->planeA1 = 0.5f;
    device->planeB1 = 0.0f;
    device->planeA2 = 0.0f;
    device->planeB2 = -0.25f;
    // The planes are evaluated at the position read by "0?P". The targets become 246.98 + 1000 and
    // -246.98 - 1000, which are again 1000 and -1000 counts.
    sim.SetSize(2000, 4000);
    // x += 0.5 * 2000, y += -0.25 * 4000: both targets move by 1000 mN.
    EXPECT_EQ(device->SetForceTargets(246.98, -246.98), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"0P 1000 -1000", "0?P", "0P 1000 -1000"}));
}

TEST_F(Gen1Test, MoveTableCapacityAndSpace)
{
    sim.SetMoveTableBytes(100, 8192);
    sim.SetMoveTableBytesInUse(0x21);
    int entries = 0;
    EXPECT_EQ(device->GetMoveTableSpace(&entries), 0);
    // An entry takes 11 bytes and one is held back: 8192 / 11 = 744, less 1 gives 743. The 0x21 =
    // 33 bytes in use are 3 entries, which leaves 740 free.
    EXPECT_EQ(device->moveTableCapacity, 8192 / 11 - 1);
    EXPECT_EQ(entries, 8192 / 11 - 1 - 3);
    // Known capacity: "0?C" is not asked again.
    EXPECT_EQ(device->GetMoveTableSpace(&entries), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"0?C", "0?M", "0?M"}));

    // A failed "0?C" logs and leaves the capacity unknown; a short "0?M" reply fails.
    device->moveTableCapacity = -1;
    ClearLog();
    sim.Script("0?C", Reply{"nonsense\r"}, 1);
    sim.Script("0?M", Reply{"021\r"}, 1);
    EXPECT_EQ(device->GetMoveTableSpace(&entries), 1);
    EXPECT_EQ(device->moveTableCapacity, -1);
    EXPECT_EQ(Log(), "Error Initializing Embedded Controller\n");
}

// --- samples -------------------------------------------------------------------------------

class Gen1Samples : public Gen1Test {
protected:
    void SetUp() override
    {
        Gen1Test::SetUp();
        StandardLoadCells();
        // A known capacity keeps "0?C" out of the frame lists, and the free entries are simply 700
        // less those in use.
        device->moveTableCapacity = 700;
        ring.assign(8, SampleRecord{});
    }
    std::vector<SampleRecord> ring;
    int writeIndex = 0;
    int freeEntries = 0;
};

TEST_F(Gen1Samples, LongRecordBlock)
{
    sim.SetTemperatureTenths(371);
    // The header is FFF0 for the counter, 8000 for the status and 0021 for 33 bytes in use. The
    // 22-character record holds two 24-bit positions, two 16-bit forces and a phase byte. FFFFF6
    // is -10, times 0.165 is -1.65, stored as -2; 0x64 is 100, giving 16.5 and 17.
    sim.QueueBlock("FFF080000021FFFFF600006403E8FC1801");
    sim.QueueBlock("000580000021FFFFF600006403E8FC1801");
    ASSERT_EQ(device->ReadSamples(ring, writeIndex, &freeEntries, 0), 0);
    EXPECT_EQ(writeIndex, 1);
    EXPECT_EQ(freeEntries, 700 - 3);
    const SampleRecord& r = ring[0];
    EXPECT_EQ(r.counter, 65520);
    EXPECT_EQ(r.status, 0x8000);
    EXPECT_EQ(r.positions[0], -2);
    EXPECT_EQ(r.positions[1], 17);
    EXPECT_NEAR(r.forces[0], 1246.98, 0.005);
    EXPECT_NEAR(r.forces[1], -1246.98, 0.005);
    EXPECT_EQ(r.entryIndex, 0);
    EXPECT_FLOAT_EQ(r.temperature, 37.1f);

    ASSERT_EQ(device->ReadSamples(ring, writeIndex, &freeEntries, 0), 0);
    // The low counter fell from 65520 to 5, which is taken as a 16-bit wrap: 65536 + 5 = 65541.
    EXPECT_EQ(ring[1].counter, 65541);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"0?S", "0?T", "0?S", "0?T"}));
}

TEST_F(Gen1Samples, ShortAndMalformedBlocksChangeNothing)
{
    // A header of 12 and a record of 22 characters make 34, so this block is one short. It is
    // accepted with result 0 but adds no record.
    sim.QueueBlock("FFF080000021FFFFF600006403E8FC180");  // 33 characters: no record
    sim.QueueBlock("FFF08000002");                        // shorter than the header
    sim.QueueBlock("FFF08000002XFFFFF600006403E8FC1801");  // not hexadecimal
    EXPECT_EQ(device->ReadSamples(ring, writeIndex, &freeEntries, 0), 0);
    EXPECT_EQ(writeIndex, 0);
    EXPECT_EQ(ring[0].counter, -1);
    // Taken after the accepted block, so the comparison covers just the two rejected ones. These
    // must return 500 and leave decoder, ring and free count alone.
    const gen1::SampleDecoderState before = device->sampleState;
    freeEntries = 12345;
    EXPECT_EQ(device->ReadSamples(ring, writeIndex, &freeEntries, 0), 500);
    EXPECT_EQ(device->ReadSamples(ring, writeIndex, &freeEntries, 0), 500);
    EXPECT_EQ(freeEntries, 12345);
    EXPECT_EQ(device->sampleState.lastCounterLow, before.lastCounterLow);
    EXPECT_EQ(ring[0].counter, -1);
    // A rejected block is not followed by a temperature query.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"0?S", "0?T", "0?S", "0?S"}));
}

TEST_F(Gen1Samples, ShortRecordsBelow1500AndNoTemperatureBelow1300)
{
    device->firmwareRev = 1299;
    // Device, simulator and encoder must agree on the revision, as it selects the record layout.
    sim.SetFirmware(1299);
    sim.QueueBlock(sim::EncodeGen1SampleBlock(1299, 0, 0, 0, {{-1, 100, 0, 0, 3}}));
    ASSERT_EQ(device->ReadSamples(ring, writeIndex, &freeEntries, 0), 0);
    // At this revision -1 comes out as 0 and 100 as 66. The phase byte 3 becomes index 2, since
    // indices start at 0.
    EXPECT_EQ(ring[0].positions[0], 0);
    EXPECT_EQ(ring[0].positions[1], 66);
    EXPECT_EQ(ring[0].entryIndex, 2);
    EXPECT_FLOAT_EQ(ring[0].temperature, -1.0f);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"0?S"}));
}

TEST_F(Gen1Samples, RenumberingAndWrapOfTheRing)
{
    // Renumbering continues from this counter. The first record starts number 10, the second has
    // the same phase and keeps 10, and the change from phase 1 to 2 gives 11.
    device->sampleState.phaseCounter = 9;
    ring.assign(2, SampleRecord{});
    writeIndex = 1;
    sim.QueueBlock(sim::EncodeGen1SampleBlock(
        1501, 0, 0, 0, {{0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 2}}));
    ASSERT_EQ(device->ReadSamples(ring, writeIndex, &freeEntries, 1), 0);
    // Written at 1, 0, 1: the last record is at index 1.
    EXPECT_EQ(writeIndex, 0);
    // Index 0 holds the second record. The third overwrote the first at index 1, as a ring of two
    // cannot keep all three.
    EXPECT_EQ(ring[0].entryIndex, 10);
    EXPECT_EQ(ring[1].entryIndex, 11);
    EXPECT_EQ(ring[1].counter, 2);
}

TEST_F(Gen1Samples, CompensationSubtractsThePlanes)
{
    device->compensationOn = 1;
    device->planeA1 = 0.5f;
    device->planeB1 = -0.25f;
    device->planeA2 = 1.0f;
    device->planeB2 = 0.0f;
    // At 1501 the 24-bit fields are counts times 0.165: 1000 counts are 165 um.
    sim.QueueBlock(sim::EncodeGen1SampleBlock(1501, 0, 0, 0, {{1000, 2000, 1000, 0, 1}}));
    ASSERT_EQ(device->ReadSamples(ring, writeIndex, &freeEntries, 0), 0);
    EXPECT_EQ(ring[0].positions[0], 165);
    EXPECT_EQ(ring[0].positions[1], 330);
    EXPECT_NEAR(ring[0].forces[0], 1246.98 - (0.5 * 165 - 0.25 * 330), 0.005);
    // The second force is 0 counts less 1.0 * 165. The planes work on the converted position, for
    // with raw counts the result would be -1000.
    EXPECT_NEAR(ring[0].forces[1], -165.0, 0.005);
}

TEST_F(Gen1Samples, AveragingInBlocksOfEighty)
{
    sim.SetLoadCellCounts(1000, -1000);
    sim.SetTemperatureTenths(365);
    double fx = 0.0;
    double fy = 0.0;
    float t = 0.0f;
    ASSERT_EQ(device->AverageReadings(&fx, &fy, &t, 200), 0);
    EXPECT_NEAR(fx, 1246.98, 0.005);
    EXPECT_NEAR(fy, -1246.98, 0.005);
    EXPECT_FLOAT_EQ(t, 36.5f);
    EXPECT_NEAR(device->averageForces[0], 1246.98, 0.005);

    const std::vector<sim::ReceivedFrame> frames = sim.Frames();
    std::vector<std::string> acquisitions;
    std::vector<int64_t> waits;
    // Pairs each acquisition with the frame after it, which must be the sample query. The bound
    // check prevents reading past the end if an acquisition came last.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].text.rfind("1D ", 0) == 0) {
            acquisitions.push_back(frames[i].text);
            ASSERT_LT(i + 1, frames.size());
            EXPECT_EQ(frames[i + 1].text, "0?S");
            waits.push_back(frames[i + 1].clockMs - frames[i].clockMs);
        }
    }
    EXPECT_EQ(acquisitions, (std::vector<std::string>{"1D 80", "1D 80", "1D 40"}));
    // The waits fit 10 ms per sample plus 10 ms: 80 samples take 810 and 40 take 410. Asking
    // earlier would find the block incomplete.
    EXPECT_EQ(waits, (std::vector<int64_t>{810, 810, 410}));

    // Full scale 250 shows one decimal; 300 and more none.
    EXPECT_EQ(Control(47), "1247.0");
    EXPECT_EQ(Control(48), "-1247.0");
    EXPECT_EQ(Control(44), "36.5");
    // The same counts now stand for 1246.98 * 300 / 250 = 1496.4 mN. The reversed direction makes
    // it negative and the larger full scale drops the decimal.
    device->axes[0].fullScale = 300.0;
    device->axisDirections[0] = -1.0;
    ASSERT_EQ(device->ReadForces(&fx, &fy, 5), 0);
    EXPECT_EQ(Control(47), "-1496");
}

TEST_F(Gen1Samples, AveragingFailures)
{
    // Start values that no reading would produce, so an output written in spite of a failure would
    // be noticed.
    double fx = 7.0;
    double fy = 7.0;
    float t = 7.0f;
    EXPECT_EQ(device->AverageReadings(&fx, &fy, &t, 0), -1);
    EXPECT_TRUE(Sent().empty());
    // The module acknowledges but no record arrives: nothing to average.
    sim.Script("1D 5", Reply{"OK\r"}, 1);
    EXPECT_EQ(device->AverageReadings(&fx, &fy, &t, 5), 500);
    EXPECT_EQ(fx, 7.0);
    EXPECT_TRUE(Controls().empty());
    // A failing block ends the averaging with its result.
    sim.Script("1D 80", Reply{"Error 12\r"}, 1);
    // 100 samples are split into 80 and 20. The first block fails with 12, so "1D 20" must never
    // go out.
    EXPECT_EQ(device->ReadForces(&fx, &fy, 100), 12);
    EXPECT_TRUE(Filter(Sent(), "1D 20").empty());
}

TEST_F(Gen1Samples, TemperatureBelow1300SendsNothing)
{
    device->firmwareRev = 1299;
    float t = 5.0f;
    EXPECT_EQ(device->GetTemperature(&t), 0);
    // The result is 0 even though nothing was measured; -1 in the output is what tells the caller
    // so.
    EXPECT_EQ(t, -1.0f);
    EXPECT_TRUE(Sent().empty());
    device->firmwareRev = 1300;
    sim.SetTemperatureTenths(-12);
    EXPECT_EQ(device->GetTemperature(&t), 0);
    EXPECT_FLOAT_EQ(t, -1.2f);
    EXPECT_FLOAT_EQ(device->sampledTemperature, -1.2f);
    sim.Script("0?T", Reply{"warm\r"}, 1);
    // An answer that is not a number returns 1 and overwrites the earlier reading with -1.
    EXPECT_EQ(device->GetTemperature(&t), 1);
    EXPECT_EQ(t, -1.0f);
}

// --- motion parameters ---------------------------------------------------------------------

TEST_F(Gen1Test, MotionParameters)
{
    StandardLoadCells();
    EXPECT_EQ(device->SetMotionParameters(false), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"4a 1", "5a 1", "6a 1", "7a 1", "4v 8000",
                                                "5v 8000", "6v 8000", "7v 8000",
                                                "0O 2 100 100 5 5 100 100"}));
    sim.ClearReceived();
    device->SetupChannels(2);
    EXPECT_EQ(device->SetMotionParameters(true), 0);
    // Passing true changes the fourth value from 5 to 2, the count that 3.0 mN comes to: 3.0 /
    // 1.24698 is about 2.4.
    EXPECT_EQ(Sent().back(), "0O 2 100 100 2 5 100 100");
    // Zero offsets do not change the threshold's counts.
    device->axes[0].zeroOffset = 500.0;
    // The offset of 500 must not enter, because a difference of two forces does not contain it.
    EXPECT_EQ(device->ForceDeltaToRaw(3.0), 2);
}

TEST_F(Gen1Test, ConversionsAndResolution)
{
    StandardLoadCells();
    EXPECT_NEAR(device->CountsToForce(0, 1000), 1246.98, 0.005);
    device->axes[1].zeroOffset = 10.0;
    EXPECT_NEAR(device->CountsToForce(1, 1000), 1236.98, 0.005);
    // ForceToRaw undoes CountsToForce including the offset of 10, so 1234 counts survive the round
    // trip.
    EXPECT_NEAR(device->ForceToRaw(1, device->CountsToForce(1, 1234)), 1234.0, 1e-9);
    // No usable sensitivity: no division by zero.
    device->axes[0].calibration = 0.0;
    EXPECT_EQ(device->CountsToForce(0, 1000), 0.0);
    EXPECT_EQ(device->ForceToRaw(0, 100.0), 0.0);

    double um = 0.0;
    EXPECT_EQ(device->GetAxisResolution(0, &um), 0);
    EXPECT_EQ(um, 0.16500000655651093);
    device->SetupChannels(2);
    device->threadsPerInch = 2;
    device->GetAxisResolution(0, &um);
    // A single channel uses the screw's travel divided by the threads per inch: 1.98 / 2 = 0.99.
    // Two channels gave 0.165 above.
    EXPECT_EQ(um, 1.9800000190734863 / 2);
}

TEST_F(Gen1Test, GetPositionNeedsTwoNumbers)
{
    sim.SetSize(1200, -30);
    int x = 0;
    int y = 0;
    EXPECT_EQ(device->GetPosition(&x, &y), 0);
    EXPECT_EQ(x, 1200);
    EXPECT_EQ(y, -30);
    // One number where two are needed makes the call fail with -1, although the line itself
    // arrived intact.
    sim.Script("0?P", Reply{"1200\r"}, 1);
    EXPECT_EQ(device->GetPosition(&x, &y), -1);
    EXPECT_EQ(device->StopAxis(6), 0);
    EXPECT_EQ(Sent().back(), "6S X");
}

TEST(Gen1Construction, Defaults)
{
    // The identity is static and outlives the device, so it is reset before and after to keep
    // other tests independent.
    HardwareIdentity::Reset();
    HardwareIdentity::model = 3;
    TestGen1 device;
    EXPECT_EQ(device.GetId(), 0);
    EXPECT_EQ(device.GetDeviceType(), 67);
    EXPECT_EQ(device.GetTypeName(), "tvGen1");
    EXPECT_TRUE(device.GetAutoDetectCOM());
    EXPECT_FALSE(device.GetLogging());
    EXPECT_EQ(HardwareIdentity::productType.load(), 1);
    EXPECT_EQ(HardwareIdentity::reserved.load(), 0);
    // The constructor sets the product type to 1 but must leave a model that was set earlier
    // alone.
    EXPECT_EQ(HardwareIdentity::model.load(), 3);
    EXPECT_EQ(device.moveTableCapacity, -1);
    EXPECT_EQ(device.sampleState.phaseCounter, -1);
    EXPECT_EQ(device.sampleState.lastCounterLow, -1);
    EXPECT_EQ(device.calibrationGridYFrom, 300.0);
    EXPECT_EQ(device.temperatureSetPoint, 37.0);
    EXPECT_EQ(device.contactGap, 26.7);
    EXPECT_EQ(device.travelGap, 53500.0);
    EXPECT_EQ(device.travelEnd, 1000000);
    EXPECT_EQ(device.syncPulseDivisor, -1);
    HardwareIdentity::Reset();
}

}  // namespace
}  // namespace qm::test
