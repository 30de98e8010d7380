// The sample stream of the second-generation controller: decoding byte buffers, the stream
// queries over a pty, averaging on the fake clock, and the count/um conversions.
#include <gtest/gtest.h>

#include <utility>

#include "devices/gen2/Gen2Protocol.h"
#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "tests/devices/gen2/ControlTextRecorder.h"
#include "tests/devices/TestControllers.h"
#include "tests/sim/Gen2Simulator.h"

namespace qm {
namespace {

using sim::EncodeGen2Sample;
using sim::Gen2SimSample;

// Two channels, forces = raw counts, positions = counts (step 256 um, reference 0).
void PlainTwoChannels(test::TestGen2& controller)
{
    // The channels must exist before the loops below replace their scaling with an identity.
    controller.SetupChannels(0);
    for (AxisRecord& axis : controller.axes) {
        axis.scale = 1.0;
        axis.zeroOffset = 0.0;
    }
    controller.motorBlocks.assign(4, MotorBlock{});
    for (MotorBlock& block : controller.motorBlocks) {
        // Microns are (counts - reference) × step / 256, so a step of 256 with reference 0 gives
        // the counts back unchanged.
        block.stepSize = 256.0f;
    }
    controller.temperatureChannels = 1;
    // 28 bytes are counter 4, two positions 8, two forces 4, temperature 2, status 4, phase word 4
    // and repeat 2.
    controller.SetCachedSampleSize(28);
}

std::vector<uint8_t> Bytes(const std::vector<Gen2SimSample>& samples, int channels = 2,
                           bool temperature = true, std::size_t size = 28)
{
    std::vector<uint8_t> bytes;
    for (const Gen2SimSample& sample : samples) {
        const std::string record = EncodeGen2Sample(sample, channels, temperature, size);
        // Records follow each other without a gap, since the decoder cuts the buffer by sample
        // size alone.
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

Gen2SimSample Sample(int32_t counter, int16_t rawX, int16_t rawY)
{
    Gen2SimSample sample;
    sample.counter = counter;
    sample.raw[0] = rawX;
    sample.raw[1] = rawY;
    return sample;
}

TEST(Gen2DecoderTest, RecordOf28BytesAtItsOffsets)
{
    test::TestGen2 controller;
    PlainTwoChannels(controller);
    std::vector<uint8_t> bytes(28, 0);
    // Writes the low byte first, so the test fixes the record's byte order without relying on the
    // simulator's encoder.
    auto put = [&bytes](std::size_t at, uint32_t value, int width) {
        for (int b = 0; b < width; ++b) {
            bytes[at + static_cast<std::size_t>(b)] = static_cast<uint8_t>(value >> (8 * b));
        }
    };
    put(0, 77, 4);
    put(4, 1000, 4);
    put(8, static_cast<uint32_t>(-2000), 4);
    put(12, 10, 2);
    put(14, static_cast<uint16_t>(-20), 2);
    put(16, 3712, 2);
    // Two raw bits are set: 0x0001 maps to 0x0080 and 0x0020 to 0x0800, which together give the
    // 0x0880 expected below.
    put(18, 0x0021, 4);
    // One 32-bit word packs the phase in its low byte, the set in the next and the cycle in the
    // upper 16 bits.
    put(22, 3u | (1u << 8) | (9u << 16), 4);
    put(26, 4, 2);
    std::vector<SampleRecord> ring(4);
    int index = 0;
    ASSERT_EQ(controller.ParseSamples(bytes, ring, index), 0);
    EXPECT_EQ(index, 1);
    const SampleRecord& entry = ring[0];
    EXPECT_EQ(entry.counter, 77);
    EXPECT_EQ(entry.positions[0], 1000);
    EXPECT_EQ(entry.positions[1], -2000);
    EXPECT_EQ(entry.forces[0], 10.0f);
    EXPECT_EQ(entry.forces[1], -20.0f);
    EXPECT_FLOAT_EQ(entry.temperature, 37.12f);
    EXPECT_EQ(entry.status, 0x0880);
    EXPECT_EQ(entry.phase, 3);
    EXPECT_EQ(entry.set, 1);
    EXPECT_EQ(entry.cycle, 9);
    EXPECT_EQ(entry.repeat, 4);
    EXPECT_EQ(entry.entryIndex, 1);
    EXPECT_EQ(entry.link, nullptr);
    // The forces also went into the previous entry, the ring's last.
    EXPECT_EQ(ring[3].forces[0], 10.0f);
    // Only the forces reach the previous entry; its counter keeps the -1 of an entry not yet
    // written.
    EXPECT_EQ(ring[3].counter, -1);
}

TEST(Gen2DecoderTest, StatusMapsEveryRow)
{
    // Raw 0x0080 sets several status bits at once, 0x0021 shows that rows combine by OR, and the
    // last two rows show that bit 0x0002 and the upper half map to nothing.
    const std::pair<uint32_t, uint16_t> rows[] = {
        {0x0001, 0x0080}, {0x0004, 0x8000}, {0x0008, 0x0040}, {0x0010, 0x0020},
        {0x0020, 0x0800}, {0x0040, 0x0100}, {0x0080, 0x197F}, {0x0400, 0x0200},
        {0x0800, 0x2000}, {0x0021, 0x0880}, {0x0002, 0x0000}, {0xFFFF0000, 0x0000}};
    for (auto [raw, status] : rows) {
        EXPECT_EQ(MapStatus(raw), status) << std::hex << raw;
    }
}

TEST(Gen2DecoderTest, CycleExtendsOnlyWithinOneSetAndRepetition)
{
    test::TestGen2 controller;
    PlainTwoChannels(controller);
    std::vector<Gen2SimSample> samples;
    // The record carries only 16 bits of cycle. Falling from 65535 to 0 within the same set and
    // repetition counts as a wrap, so 65536 is added from there on.
    for (uint16_t cycle : {65535, 0, 1, 2}) {
        Gen2SimSample sample;
        sample.set = 2;
        sample.cycle = cycle;
        samples.push_back(sample);
    }
    Gen2SimSample nextSet;
    nextSet.set = 3;
    nextSet.cycle = 0;  // smaller, but a new set: no wrap
    samples.push_back(nextSet);
    std::vector<SampleRecord> ring(8);
    int index = 0;
    ASSERT_EQ(controller.ParseSamples(Bytes(samples), ring, index), 0);
    EXPECT_EQ(ring[0].cycle, 65535);
    EXPECT_EQ(ring[1].cycle, 65536);
    EXPECT_EQ(ring[2].cycle, 65537);
    EXPECT_EQ(ring[3].cycle, 65538);
    // A wrap wrongly seen at the set change would give 131072 here.
    EXPECT_EQ(ring[4].cycle, 65536);  // the extension is kept, not reset by the set change
}

TEST(Gen2DecoderTest, ForcesShiftIntoThePreviousEntry)
{
    test::TestGen2 controller;
    PlainTwoChannels(controller);
    std::vector<SampleRecord> ring(5);
    int index = 0;
    // Each sample writes its forces into its own slot and the one before. Slot 0 first gets 100,
    // then 101 from the next sample; the newest slot keeps its own 102 until another sample
    // arrives, and the first sample's 100 lands in slot 4, the ring's end.
    ASSERT_EQ(controller.ParseSamples(Bytes({Sample(0, 100, -100), Sample(1, 101, -101),
                                             Sample(2, 102, -102)}),
                                      ring, index),
              0);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(ring[0].forces[0], 101.0f);
    EXPECT_EQ(ring[1].forces[0], 102.0f);
    EXPECT_EQ(ring[1].forces[1], -102.0f);
    EXPECT_EQ(ring[2].forces[0], 102.0f);
    EXPECT_EQ(ring[4].forces[0], 100.0f);
    EXPECT_EQ(ring[4].forces[1], -100.0f);
    EXPECT_EQ(ring[0].counter, 0);
    EXPECT_EQ(ring[2].counter, 2);

    // Writing wraps at the ring's end.
    index = 4;
    // Starting at slot 4 of 5, the two records go to slots 4 and 0, which leaves the index at 1.
    ASSERT_EQ(controller.ParseSamples(Bytes({Sample(3, 0, 0), Sample(4, 0, 0)}), ring, index), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(ring[4].counter, 3);
    EXPECT_EQ(ring[0].counter, 4);
}

TEST(Gen2DecoderTest, PhaseStartsAndTheNewPhaseFlag)
{
    test::TestGen2 controller;
    PlainTwoChannels(controller);
    // Builds a sample from just the fields that phase detection uses; set, cycle and repeat stay
    // equal, so no cycle wrap interferes.
    auto at = [](uint8_t phase, uint32_t status, int32_t x, int32_t y, int16_t raw) {
        Gen2SimSample sample;
        sample.phase = phase;
        sample.rawStatus = status;
        sample.positions[0] = x;
        sample.positions[1] = y;
        sample.raw[0] = raw;
        return sample;
    };
    std::vector<SampleRecord> ring(16);
    int index = 0;
    // Before any sample the starts hold markers: 0x7FFFFFFF for the first start, -1 for the
    // current one and NaN for the force.
    EXPECT_EQ(controller.GetPhaseStartPositions().firstX, 0x7FFFFFFF);
    EXPECT_EQ(controller.GetPhaseStartPositions().x, -1);
    EXPECT_TRUE(std::isnan(controller.GetPhaseStartPositions().forceX));

    // The phase-active bit rising takes the start, without the new-phase flag.
    ASSERT_EQ(controller.ParseSamples(Bytes({at(0, 0, 10, 20, 1), at(0, 0x1, 11, 21, 2)}), ring,
                                      index),
              0);
    PhaseStartPositions start = controller.GetPhaseStartPositions();
    EXPECT_EQ(start.x, 11);
    EXPECT_EQ(start.y, 21);
    // The force is the raw 2 of the sample in which the bit rose, not the 1 of the sample before
    // it.
    EXPECT_EQ(start.forceX, 2.0f);
    EXPECT_EQ(start.firstX, 0x7FFFFFFF);
    EXPECT_FALSE(controller.TakeNewPhase());

    // Leaving phase 0 sets the flag and the first phase start.
    ASSERT_EQ(controller.ParseSamples(Bytes({at(1, 0x1, 12, 22, 3)}), ring, index), 0);
    start = controller.GetPhaseStartPositions();
    EXPECT_EQ(start.x, 12);
    EXPECT_EQ(start.firstX, 12);
    EXPECT_EQ(start.firstY, 22);
    // Taking the flag also clears it, so the second call returns false.
    EXPECT_TRUE(controller.TakeNewPhase());
    EXPECT_FALSE(controller.TakeNewPhase());

    // Later phases change neither the flag nor the first start.
    ASSERT_EQ(controller.ParseSamples(Bytes({at(2, 0x1, 13, 23, 4), at(0, 0x1, 14, 24, 5),
                                             at(1, 0x1, 15, 25, 6)}),
                                      ring, index),
              0);
    // The phases run 2, 0, 1. The current start follows to the last change at x = 15, while the
    // first start stays at 12 from the earlier batch.
    start = controller.GetPhaseStartPositions();
    EXPECT_EQ(start.x, 15);
    EXPECT_EQ(start.firstX, 12);
    // The flag was taken above; going from phase 0 to 1 again raises it once more.
    EXPECT_TRUE(controller.TakeNewPhase());
    // This is the mapped status, not the raw word: raw 0x0001 reads as 0x0080.
    EXPECT_EQ(controller.LastSampleStatus(), 0x0080);
}

TEST(Gen2DecoderTest, RefusesSampleSizesThatCannotHoldTheRecord)
{
    test::TestGen2 controller;
    PlainTwoChannels(controller);
    controller.SetCachedSampleSize(27);  // two channels with temperature need 28
    std::vector<SampleRecord> ring(4);
    int index = 0;
    // The size check comes before any write, so index, counters and even the previous entry's
    // forces stay untouched.
    EXPECT_EQ(controller.ParseSamples(Bytes({Sample(5, 1, 1)}, 2, true, 28), ring, index), -1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(ring[0].counter, -1);
    EXPECT_EQ(ring[3].forces[0], 0.0f);

    // A record shorter than the sample size decodes nothing.
    controller.SetCachedSampleSize(28);
    // Unlike a bad sample size, an incomplete record is no error: the call returns 0 and leaves
    // the index alone.
    const std::vector<uint8_t> partial(27, 0);
    EXPECT_EQ(controller.ParseSamples(partial, ring, index), 0);
    EXPECT_EQ(index, 0);

    // More than six channels decode as six.
    controller.channels.resize(8, controller.channels[0]);
    controller.temperatureChannels = 0;
    // Six channels without temperature need 4 + 24 + 12 + 4 + 4 + 2 = 50 bytes; eight channels
    // would need 62, so this size passes only because the count is capped at six.
    controller.SetCachedSampleSize(50);
    Gen2SimSample six = Sample(9, 1, 2);
    six.raw[5] = 6;
    EXPECT_EQ(controller.ParseSamples(Bytes({six}, 6, false, 50), ring, index), 0);
    EXPECT_EQ(ring[0].counter, 9);
    EXPECT_EQ(ring[0].forces[5], 6.0f);
    EXPECT_EQ(ring[0].temperature, 0.0f);
}

TEST(Gen2DecoderTest, ForceAndPositionByChannelKind)
{
    test::TestGen2 controller;
    controller.SetupChannels(3);
    // Kind 5 makes this a pressure channel, converted by the cached pressure scale instead of an
    // axis scale.
    controller.channels[2].kind = 5;
    controller.channels[2].motorChannel = 2;
    controller.SetCachedPressureScale(300.0f);
    controller.axes[0].scale = 2.0;
    controller.axes[0].zeroOffset = 10.0;
    controller.motorBlocks.assign(3, MotorBlock{});
    controller.motorBlocks[1].stepSize = 2.5f;
    controller.referencePositions[1] = 1000;
    // The zero offset is subtracted before scaling: (15 - 10) × 2 = 10.
    EXPECT_DOUBLE_EQ(controller.ConvertForce(0, 15), 10.0);
    // A raw value of 4095 gives the whole pressure scale of 300.
    EXPECT_DOUBLE_EQ(controller.ConvertForce(2, 4095), 300.0);
    EXPECT_EQ(controller.ConvertPosition(2, 1234), 1234);  // pressure: counts as they are
    // Index 1 is logical axis 6, motor 1: floor((3560 - 1000) × 2.5 / 256 + 0.5) = 25.
    EXPECT_EQ(controller.ConvertPosition(1, 3560), 25);
    // Kind 3 yields neither force nor position, so both conversions return 0 although motor 1
    // still has a step and a reference.
    controller.channels[1].kind = 3;
    EXPECT_EQ(controller.ConvertForce(1, 100), 0.0);
    EXPECT_EQ(controller.ConvertPosition(1, 100), 0);
    EXPECT_EQ(controller.ConvertForce(7, 100), 0.0);
}

TEST(Gen2PositionTest, CountsMicronsAndPrimaryMotors)
{
    test::TestGen2 controller;
    controller.motorBlocks.assign(4, MotorBlock{});
    controller.motorBlocks[0].stepSize = 5.0f;
    controller.motorBlocks[0].primary = 1;
    controller.motorBlocks[1].stepSize = 2.0f;
    controller.motorBlocks[2].stepSize = 4.0f;
    controller.motorBlocks[2].paired = 1;
    // Block 2 names motor 1 as its partner, which is what sends motor 1 to motor 2 in the lookups
    // below.
    controller.motorBlocks[2].pairedMotor = 1;
    controller.referencePositions = {256, 0, 512, 0, 0, 0};
    // 512 counts past the reference at step 5 are 512 × 5 / 256 = 10 um.
    EXPECT_EQ(controller.CountsToMicrons(0, 256 + 512), 10);
    EXPECT_EQ(controller.CountsToMicrons(0, 256 - 13), 0);   // -0.25 rounds to 0
    EXPECT_EQ(controller.CountsToMicrons(0, 256 - 52), -1);  // -1.02
    EXPECT_EQ(controller.CountsToMicrons(9, 1000), 0);       // no block: no step

    EXPECT_EQ(controller.GetPrimaryMotor(0), 0);  // primary itself
    EXPECT_EQ(controller.GetPrimaryMotor(1), 2);  // moved by the block paired with it
    EXPECT_EQ(controller.GetPrimaryMotor(3), 3);  // no pairing: itself
    EXPECT_EQ(controller.GetPrimaryMotor(8), 8);  // beyond the blocks

    // The inverse of the first check: 10 × 256 / 5 = 512 counts, plus the reference 256.
    EXPECT_EQ(controller.MicronsToCounts(0, 10.0), 256 + 512);
    // Motor 2's reference and step apply: 512 + 10 × 256 / 4. Motor 1's own step of 2 would give
    // 1280 counts instead of 640.
    EXPECT_EQ(controller.MicronsToCounts(1, 10.0), 512 + 640);  // through motor 2
    controller.motorBlocks[3].stepSize = 0.0f;
    // The conversion divides by the step, so a zero step has to be caught first.
    EXPECT_EQ(controller.MicronsToCounts(3, 10.0), 0);  // no step: the reference
    EXPECT_EQ(controller.GetMotorChannel(5), 2);
    // Logical axis 6 belongs to motor 1, the same pairing that the position conversion uses for
    // channel index 1.
    EXPECT_EQ(controller.GetMotorChannel(6), 1);
    EXPECT_EQ(controller.GetMotorChannel(12), 0);
}

// --- The stream over a pty ---

std::vector<std::string> g_log;
void RecordLog(std::string text, intptr_t)
{
    // The log lands in a global because the callback has no access to the fixture; SetUp empties
    // it so that one test does not see another's lines.
    g_log.push_back(std::move(text));
}

// Connects a real controller object to the simulator over a pty, so tests can check both the
// decoded ring and the exact frames sent. Members are destroyed in reverse order, so the prompts
// outlive the scope object that refers to them as well as the controller and simulator.
class Gen2StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulator has to run first, because the controller opens the port it provides.
        ASSERT_TRUE(simulator.Start()) << simulator.Error();
        simulator.InstallControllerModel();
        simulator.SetParameter("7", 28);
        ASSERT_EQ(controller.OpenPort(simulator.Port()), 0);
        PlainTwoChannels(controller);
        // This must follow PlainTwoChannels, which caches 28; a cached size of 0 makes the first
        // read ask for it.
        controller.SetCachedSampleSize(0);  // asked from the controller
        g_log.clear();
        MessageLog::GetInstance()->SetCallback(RecordLog, 0);
    }
    void TearDown() override
    {
        // The message log is a process-wide singleton, so the callback has to be removed before
        // other tests run.
        MessageLog::GetInstance()->SetCallback(nullptr, 0);
        controller.ClosePort();
        simulator.Stop();
    }
    void Queue(int count)
    {
        for (int i = 0; i < count; ++i) {
            // Counter and raw X both equal i, so a lost or reordered sample shows up in the ring.
            simulator.QueueSample(EncodeGen2Sample(Sample(i, static_cast<int16_t>(i), 0), 2,
                                                   true, 28));
        }
    }
    // The ':' frames received, as their argument lists.
    std::vector<std::string> SampleQueries()
    {
        std::vector<std::string> queries;
        for (const sim::Gen2Frame& frame : simulator.Gen2Frames()) {
            if (frame.kind == sim::Gen2FrameKind::Command && frame.opcode == ':') {
                queries.push_back(frame.args);
            }
        }
        return queries;
    }
    std::string Opcodes()
    {
        std::string opcodes;
        for (const sim::Gen2Frame& frame : simulator.Gen2Frames()) {
            // One character per frame in order of arrival lets a test compare a whole exchange
            // with a short string.
            opcodes += frame.opcode;
        }
        return opcodes;
    }

    RecordingPrompts prompts;
    ScopedPrompts scopedPrompts{prompts};
    sim::Gen2Simulator simulator;
    test::TestGen2 controller;
};

TEST_F(Gen2StreamTest, ReadSamplesFetchesEveryReadySampleAndWraps)
{
    Queue(5);
    std::vector<SampleRecord> ring(8);
    // Starting at 6 in a ring of 8, five samples fill slots 6, 7, 0, 1 and 2, so the index ends at
    // 3.
    int index = 6;
    EXPECT_EQ(controller.ReadSamples(ring, index, nullptr, 0), 0);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(ring[6].counter, 0);
    EXPECT_EQ(ring[7].counter, 1);
    EXPECT_EQ(ring[2].counter, 4);
    EXPECT_EQ(Opcodes(), ";<c:");  // ready, per query, sample size, the query
    EXPECT_EQ(SampleQueries(), (std::vector<std::string>{"N,5"}));

    // '<' and the sample size are kept; nothing ready leaves the ring as it is.
    simulator.ClearReceived();
    // The 'N' query consumed all five samples, so the ready count is now zero and the read ends
    // with -1 before any sample query.
    EXPECT_EQ(controller.ReadSamples(ring, index, nullptr, 0), -1);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(Opcodes(), ";");
}

TEST_F(Gen2StreamTest, ManyReadySamplesComeInSeveralQueries)
{
    Queue(100);
    std::vector<SampleRecord> ring(256);
    int index = 0;
    EXPECT_EQ(controller.ReadSamples(ring, index, nullptr, 0), 0);
    EXPECT_EQ(index, 100);
    // A query asks for at most 36 samples here, so 100 are split into 36 + 36 + 28.
    EXPECT_EQ(SampleQueries(), (std::vector<std::string>{"N,36", "N,36", "N,28"}));
    EXPECT_EQ(ring[99].counter, 99);
    EXPECT_EQ(simulator.UnreadSamples(), 0u);
}

TEST_F(Gen2StreamTest, AveragingQueriesInRoundsOnTheProcessClock)
{
    // Averaging waits on the process clock; with the fake one the waits take exact, checkable
    // amounts of time.
    FakeClock clock(1000);
    ScopedClockOverride scopedClock(clock);
    Queue(100);
    double fx = 0;
    double fy = 0;
    EXPECT_EQ(controller.AverageForces(&fx, &fy, 100), 0);
    EXPECT_EQ(SampleQueries(), (std::vector<std::string>{"R,35", "R,35", "R,30"}));
    std::vector<int64_t> stamps;
    for (const sim::ReceivedFrame& frame : simulator.Frames()) {
        // The opcode is the second character, after the frame's prefix, hence the length check
        // before it is read.
        if (frame.text.size() > 1 && frame.text[1] == ':') {
            stamps.push_back(frame.clockMs);
        }
    }
    ASSERT_EQ(stamps.size(), 3u);
    // The wait comes before the query: 35 samples at 10 ms each plus 10 ms make 360.
    EXPECT_EQ(stamps[0], 1000 + 360);
    EXPECT_EQ(stamps[1] - stamps[0], 360);
    // The last round needs only 30 samples, so its wait is 30 × 10 + 10 = 310 ms.
    EXPECT_EQ(stamps[2] - stamps[1], 310);
    EXPECT_EQ(simulator.UnreadSamples(), 100u);  // 'R' does not consume
}

TEST_F(Gen2StreamTest, OversizedQueryIsRefusedUnsent)
{
    std::vector<SampleRecord> ring(64);
    int index = 0;
    // 40 samples of 28 bytes exceed what one query may fetch, so the call fails before a sample
    // query goes out.
    EXPECT_EQ(controller.QuerySamples(40, ring, index, 'R'), -1);
    EXPECT_EQ(SampleQueries().size(), 0u);
    ASSERT_FALSE(g_log.empty());
    EXPECT_EQ(g_log.back(), "Error: QuerySamplesR2 - buffer size invalid\n");
    // A count of zero is refused as well.
    EXPECT_EQ(controller.QuerySamples(0, ring, index, 'R'), -1);
}

TEST_F(Gen2StreamTest, AveragesAreShownOnTheirControls)
{
    FakeClock clock;
    ScopedClockOverride scopedClock(clock);
    test::ControlTextRecorder controls;
    controls.Attach(controller);
    controller.axes[1].fullScale = 500.0;
    // The direction changes only the sign shown on the control: fx stays 12.25 while control 47
    // reads -12.2.
    controller.axisDirections[0] = -1.0;
    for (int i = 0; i < 4; ++i) {
        Gen2SimSample sample = Sample(i, static_cast<int16_t>(10 + i), 1001);
        sample.positions[0] = 5000 + i;
        sample.temperatureHundredths = 3700;
        simulator.QueueSample(EncodeGen2Sample(sample, 2, true, 28));
    }
    double fx = 0;
    double fy = 0;
    float temperature = 0;
    // The first sample's 10 goes into the entry before the averaged ones, so the mean is (11 + 12
    // + 13 + 13) / 4 = 12.25 rather than 11.5.
    EXPECT_EQ(controller.AverageReadings(&fx, &fy, &temperature, 4), 0);
    // Each force also went into the entry before it: 11, 12, 13, 13.
    EXPECT_DOUBLE_EQ(fx, 12.25);
    EXPECT_DOUBLE_EQ(fy, 1001.0);
    EXPECT_FLOAT_EQ(temperature, 37.0f);
    EXPECT_EQ(controller.averageForces[0], 12.25);
    // Pairs of control id and text, in the order they were set. The position reads 5000, the first
    // sample's value, not the mean of 5001.5.
    const std::vector<std::pair<int, std::string>> expected = {
        {47, "-12.2"}, {48, "1001"}, {44, "37.0"}, {50, "5000"}};
    EXPECT_EQ(controls.Texts(), expected);

    double channelForce = 0;
    // The same four samples can be averaged again because the 'R' queries left them in the
    // simulator.
    EXPECT_EQ(controller.AverageChannelForce(1, &channelForce, 4), 0);
    EXPECT_DOUBLE_EQ(channelForce, 1001.0);
    // A count of zero has no mean and returns -1, for one channel as for both forces.
    EXPECT_EQ(controller.AverageChannelForce(1, &channelForce, 0), -1);
    EXPECT_EQ(controller.AverageForces(&fx, &fy, 0), -1);
}

}  // namespace
}  // namespace qm
