// The simulated controller, in process on the fake clock with a seeded noise source.
#include <gtest/gtest.h>

#include <sstream>

#include "devices/tvVirtual.h"
#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"

namespace qm {
namespace {

// With the default flags an entry gets no end sample; flag 64 adds one.
MoveTableEntry Entry(int32_t x, int32_t y, int16_t durationMs, uint8_t flags = 0)
{
    MoveTableEntry entry;
    entry.xTarget = x;
    entry.yTarget = y;
    entry.durationMs = durationMs;
    entry.flags = flags;
    return entry;
}

class TvVirtualTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HardwareIdentity::Reset();
        // The same-seed test gives its second controller this seed as well, so the two values must
        // stay equal.
        controller.SeedNoise(7);
    }
    // Hands out whatever is due now into a fresh ring.
    std::vector<SampleRecord> HandOut(std::size_t ringSize = 2000)
    {
        std::vector<SampleRecord> ring(ringSize);
        int index = 0;
        int free = 0;
        EXPECT_EQ(controller.ReadSamples(ring, index, &free, 0), 0);
        // The reported space is 1000 whatever the size of the ring or the number of samples
        // waiting.
        EXPECT_EQ(free, 1000);
        // The index started at 0, so it equals the number of samples only while the ring has not
        // wrapped. A test that releases ringSize samples or more at once needs a larger ring.
        ring.resize(static_cast<std::size_t>(index));
        return ring;
    }

    // Members are built in this order and destroyed in reverse: the clock must exist before the
    // override uses it, and the controller lives entirely under the fake clock.
    FakeClock clock{10000};
    ScopedClockOverride scopedClock{clock};
    tvVirtual controller;
};

TEST_F(TvVirtualTest, EntriesBecomeSamplesAt10MsEach)
{
    controller.SimulateMoveTableEntry(Entry(6000, 5000, 1000));
    EXPECT_EQ(controller.SimulatedCount(), 100u);
    // 5 ms is shorter than one 10 ms step, so this entry adds no sample. The next one is just as
    // short and adds only its end sample.
    controller.SimulateMoveTableEntry(Entry(6000, 5000, 5));
    EXPECT_EQ(controller.SimulatedCount(), 100u);
    controller.SimulateMoveTableEntry(Entry(6000, 5000, 5, 64));
    EXPECT_EQ(controller.SimulatedCount(), 101u);

    controller.StartMoveTable(true);
    clock.Advance(2000);
    const auto samples = HandOut();
    ASSERT_EQ(samples.size(), 101u);
    for (int k = 0; k < 100; ++k) {
        const SampleRecord& s = samples[static_cast<std::size_t>(k)];
        // The move of 1000 is split over 100 samples, 10 each, and sample 0 sits at the old
        // position. The last regular sample is therefore at 5990, and only an end sample reaches
        // the target.
        EXPECT_EQ(s.positions[0], 5000 + 10 * k);
        EXPECT_EQ(s.positions[1], 5000);
        EXPECT_EQ(s.status, 0x80);
        EXPECT_EQ(s.counter, k);
        EXPECT_EQ(s.entryIndex, 0);
        // Displacement from the set size plus noise in [0, 10].
        EXPECT_GE(s.forces[0], static_cast<float>(10 * k));
        EXPECT_LE(s.forces[0], static_cast<float>(10 * k + 10));
        EXPECT_GE(s.forces[1], 0.0f);
        EXPECT_LE(s.forces[1], 10.0f);
    }
    EXPECT_EQ(samples[1].positions[0], 5010);
    EXPECT_GE(samples[1].forces[0], 10.0f);
    EXPECT_LT(samples[1].forces[0], 20.0f);
    // The end sample of the third entry sits at the targets, status 0.
    EXPECT_EQ(samples[100].positions[0], 6000);
    EXPECT_EQ(samples[100].status, 0);
    // The second entry produced no sample but still used up index 1.
    EXPECT_EQ(samples[100].entryIndex, 2);
    EXPECT_EQ(samples[100].temperature, -1.0f);  // fields not handed out keep the ring's own
}

TEST_F(TvVirtualTest, TheSameSeedGivesTheSameForces)
{
    tvVirtual other;
    other.SeedNoise(7);
    controller.SimulateMoveTableEntry(Entry(5500, 5200, 200));
    other.SimulateMoveTableEntry(Entry(5500, 5200, 200));
    // Both start at the same fake time, so the same advance releases all 20 samples (200 ms at 10
    // ms each) from each controller.
    controller.StartMoveTable(true);
    other.StartMoveTable(true);
    clock.Advance(1000);
    std::vector<SampleRecord> a(64);
    std::vector<SampleRecord> b(64);
    int ia = 0;
    int ib = 0;
    controller.ReadSamples(a, ia, nullptr, 0);
    other.ReadSamples(b, ib, nullptr, 0);
    ASSERT_EQ(ia, 20);
    ASSERT_EQ(ib, 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(a[static_cast<std::size_t>(i)].forces[0], b[static_cast<std::size_t>(i)].forces[0]);
        EXPECT_EQ(a[static_cast<std::size_t>(i)].forces[1], b[static_cast<std::size_t>(i)].forces[1]);
    }
    // Noise at both ends of the draw range.
    tvVirtual edges;
    int draw = 0;
    // Draws alternate between 0 and 40000. Each sample draws for X first and then for Y, so X gets
    // the lowest noise and Y the highest.
    edges.SetNoiseSource([&draw] { return (draw++ % 2) == 0 ? 0 : 40000; });
    // The target equals the starting size, so the displacement is 0 and the forces are noise
    // alone.
    edges.SimulateMoveTableEntry(Entry(5000, 5000, 20));
    edges.StartMoveTable(true);
    clock.Advance(100);
    std::vector<SampleRecord> ring(4);
    int index = 0;
    edges.ReadSamples(ring, index, nullptr, 0);
    ASSERT_EQ(index, 2);
    EXPECT_EQ(ring[0].forces[0], 0.0f);
    EXPECT_EQ(ring[0].forces[1], 10.0f);  // clamped into 0..32767
}

TEST_F(TvVirtualTest, NothingBeforeTheStartAndTheClockReleasesSamples)
{
    controller.SimulateMoveTableEntry(Entry(6000, 5000, 1000));
    clock.Advance(5000);
    EXPECT_TRUE(HandOut().empty());  // never started
    // Passing false does not start a table that holds only regular entries.
    controller.StartMoveTable(false);
    EXPECT_TRUE(HandOut().empty());
    // Time counts from this call; the 5000 ms that passed before it release nothing.
    controller.StartMoveTable(true);
    EXPECT_TRUE(HandOut().empty());
    // 55 ms covers five whole steps. With 10 ms more, 65 ms since the start allow six samples, of
    // which one is new.
    clock.Advance(55);
    const auto first = HandOut();
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[0].counter, 0);
    EXPECT_EQ(first[4].counter, 4);
    EXPECT_EQ(first[4].entryIndex, 0);
    clock.Advance(10);
    const auto next = HandOut();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].counter, 5);

    // The ring wraps.
    clock.Advance(30);
    // At 95 ms nine samples are due and six are out, leaving counters 6, 7 and 8. From slot 1 they
    // go to slots 1, 0 and 1, so 8 overwrites 6 and the index ends at 0.
    std::vector<SampleRecord> ring(2);
    int index = 1;
    controller.ReadSamples(ring, index, nullptr, 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(ring[1].counter, 8);
    EXPECT_EQ(ring[0].counter, 7);
}

TEST_F(TvVirtualTest, StartEntryRampsForcesToItsTargets)
{
    controller.SimulateMoveTableEntry(Entry(5200, 5100, 100));
    controller.StartMoveTable(true);
    clock.Advance(100);
    const auto regular = HandOut();
    ASSERT_EQ(regular.size(), 10u);
    const float lastX = regular.back().forces[0];
    const float lastY = regular.back().forces[1];

    // In a start entry the targets are forces, not positions. Its duration of 0 does not matter:
    // the ramp has 100 steps plus an end sample.
    controller.SimulateStartEntry(Entry(500, -300, 0));
    EXPECT_EQ(controller.SimulatedCount(), 111u);
    clock.Advance(2000);
    const auto ramp = HandOut();
    ASSERT_EQ(ramp.size(), 101u);
    // One hundredth of the way from the last regular force to the target, so sample 0 of the ramp
    // still carries that last force.
    const double dx = (500 - lastX) / 100.0;
    for (int i = 0; i < 100; ++i) {
        const SampleRecord& s = ramp[static_cast<std::size_t>(i)];
        EXPECT_FLOAT_EQ(s.forces[0], static_cast<float>(i * dx + lastX));
        // Positions creep by 0.1 per sample from the regular entry's target and are cut to whole
        // numbers: at i = 99, 5209.9 becomes 5209.
        EXPECT_EQ(s.positions[0], static_cast<int32_t>(i * 0.1 + 5200));
        EXPECT_EQ(s.status, 0x80);
        EXPECT_EQ(s.entryIndex, 1);
    }
    EXPECT_EQ(ramp[100].status, 0x8000);
    EXPECT_FLOAT_EQ(ramp[100].forces[0], 500.0f);
    EXPECT_FLOAT_EQ(ramp[100].forces[1], -300.0f);
    // The end sample lies 10 beyond the last ramp position.
    EXPECT_EQ(ramp[100].positions[0], 5209 + 10);
    EXPECT_EQ(ramp[100].positions[1], 5109 + 10);

    // The last force stays that of the regular entry: a second ramp starts from it again.
    controller.SimulateStartEntry(Entry(lastX, lastY, 0));
    clock.Advance(2000);
    const auto flat = HandOut();
    ASSERT_EQ(flat.size(), 101u);
    EXPECT_NEAR(flat[50].forces[0], lastX, 1.0);  // the target is whole millinewtons
    // The second ramp begins at 5209, not 5219: the extra 10 of the end sample is not carried
    // over.
    EXPECT_EQ(flat[0].positions[0], 5209);
}

TEST_F(TvVirtualTest, APreloadFirstRunStartsAtTheStartEntry)
{
    clock.Advance(777);
    controller.SimulateStartEntry(Entry(100, 100, 0));
    // No call with true follows: once a start entry is queued, its samples are released without
    // one.
    controller.StartMoveTable(false);
    EXPECT_TRUE(HandOut().empty());
    clock.Advance(10);
    const auto first = HandOut();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].counter, 0);
    clock.Advance(1000);
    // The ramp has 101 samples and one is already out.
    EXPECT_EQ(HandOut().size(), 100u);
}

TEST_F(TvVirtualTest, ANewRunForgetsAnAbortedOne)
{
    controller.SimulateMoveTableEntry(Entry(6000, 6000, 3000));
    controller.StartMoveTable(true);
    clock.Advance(500);
    // Of the 300 samples in the entry, 250 are still waiting at this point; they are what the new
    // run must not hand out.
    EXPECT_EQ(HandOut().size(), 50u);
    // Aborted; the next run's prepare step declares the size.
    controller.SetSimulatedSize(7000, 7000);
    EXPECT_EQ(controller.SimulatedCount(), 0u);
    controller.SimulateMoveTableEntry(Entry(7100, 7000, 1000));
    clock.Advance(5000);
    EXPECT_TRUE(HandOut().empty());  // waits for its start
    controller.StartMoveTable(true);
    clock.Advance(10);
    const auto first = HandOut();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].counter, 0);
    EXPECT_EQ(first[0].entryIndex, 0);
    EXPECT_EQ(first[0].positions[0], 7000);
    // Displacement is measured from the declared 7000, so only noise remains. Measured from the
    // old 5000, the force would be near 2000.
    EXPECT_LE(first[0].forces[0], 10.0f);
    clock.Advance(10000);
    EXPECT_EQ(HandOut().size(), 99u);  // nothing of the first run
}

// The fixture does not clear this list, so a test that uses it has to do so first.
std::vector<std::pair<int, std::string>> g_controls;
void RecordControl(std::string text, int id, intptr_t)
{
    g_controls.emplace_back(id, std::move(text));
}

TEST_F(TvVirtualTest, FixedSlotsAndSizes)
{
    EXPECT_EQ(controller.GetDeviceType(), 68);
    EXPECT_EQ(controller.GetTypeName(), "tvVirtual");
    EXPECT_EQ(controller.GetId(), 0);
    EXPECT_TRUE(controller.GetAutoDetectCOM());
    EXPECT_EQ(controller.sampleRateCode, 0);
    EXPECT_EQ(controller.GetAxisCount(), 2);
    double resolution = 0;
    EXPECT_EQ(controller.GetAxisResolution(4, &resolution), 0);
    EXPECT_EQ(resolution, 2.5);
    // The resolution depends on the channel setup: the same axis 4 reads 2.5 before this call and
    // 2.64 after it.
    controller.SetupChannels(2);
    controller.GetAxisResolution(4, &resolution);
    EXPECT_EQ(resolution, 2.64);

    g_controls.clear();
    controller.SetControlTextCallback(RecordControl, 0);
    // Starts at a nonzero value so that the 0 below proves the call wrote it.
    int misses = 5;
    // The sizes are cut, not rounded: 8000.7 becomes 8000. The move is complete at once, without
    // advancing the clock, and also updates both position controls.
    EXPECT_EQ(controller.MoveToSize(8000.7, 9000.2, true, true, &misses), 0);
    EXPECT_EQ(misses, 0);
    int x = 0;
    int y = 0;
    EXPECT_EQ(controller.GetPosition(&x, &y), 0);
    EXPECT_EQ(x, 8000);
    EXPECT_EQ(y, 9000);
    EXPECT_EQ(g_controls, (std::vector<std::pair<int, std::string>>{{50, "8000"}, {51, "9000"}}));
    EXPECT_EQ(controller.SetPosition(100, 200), 0);
    controller.GetPosition(&x, &y);
    EXPECT_EQ(x, 100);

    int entries = 0;
    EXPECT_EQ(controller.GetMoveTableSpace(&entries), 0);
    EXPECT_EQ(entries, 1000);
    float temperature = 0;
    EXPECT_EQ(controller.GetTemperature(&temperature), 0);
    EXPECT_EQ(temperature, 20.1f);
    EXPECT_FALSE(controller.IsStiffnessCalibrated());
    EXPECT_FALSE(controller.Detect({SerialPortInfo{}}));
    EXPECT_EQ(controller.Initialize(), 1);
    EXPECT_EQ(controller.ForceToRaw(0, 5.0), 0.0);
    EXPECT_EQ(controller.MeasureStiffnessX(), 0.0);
    EXPECT_EQ(controller.GetStiffnessCorrection(0, 5.0), 0.0);
    EXPECT_EQ(controller.AverageReadings(nullptr, nullptr, nullptr, 5), 0);
    EXPECT_EQ(controller.ResetActuators(0, 0, 0, 0), 0);
    EXPECT_EQ(controller.SyncTemperatureSetPoint(), 0);

    // Set to nonzero so that the check after Open shows it being cleared.
    controller.errorWord = 4;
    std::vector<std::string> log;
    // The callback captures nothing, so it can reach the local log only through a variable with
    // static storage.
    static std::vector<std::string>* sink = nullptr;
    sink = &log;
    MessageLog::GetInstance()->SetCallback([](std::string text, intptr_t) { sink->push_back(text); },
                                           0);
    EXPECT_EQ(controller.Open(), 1);
    // Unregister before the ASSERT below, which can leave the test early; the shared message log
    // would otherwise keep a callback that writes to a destroyed vector.
    MessageLog::GetInstance()->SetCallback(nullptr, 0);
    EXPECT_EQ(controller.errorWord, 0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Strainvex Demo\nWith Simulated Data\n");
    controller.Close();
    EXPECT_EQ(HardwareIdentity::reserved, -1);
    EXPECT_EQ(HardwareIdentity::productType, -1);
}

TEST_F(TvVirtualTest, DevicesLineReadsAndWritesBack)
{
    // The line ends at once, so there is no Logging word to read. ReadConfig goes on to the next
    // line and hands its first word back in token for the caller to continue with.
    std::istringstream in("\nnext\tword");
    std::string token;
    controller.ReadConfig(in, 3, token);
    EXPECT_EQ(token, "next");
    // The id comes from the argument, not from the text.
    EXPECT_EQ(controller.GetId(), 3);
    EXPECT_FALSE(controller.GetLogging());

    tvVirtual fresh;
    std::ostringstream out;
    fresh.WriteConfig(out);
    EXPECT_EQ(out.str(), "0\ttvVirtual\n");

    // The carriage return must not stick to the word, or Logging would not be recognized.
    std::istringstream logged("\tLogging\r\n7\ttvGen2");
    fresh.ReadConfig(logged, 0, token);
    EXPECT_TRUE(fresh.GetLogging());
    EXPECT_EQ(token, "7");
    std::ostringstream back;
    fresh.WriteConfig(back);
    // The line written back uses tabs between its fields and a plain newline, although the text it
    // was read from ended in a carriage return and newline.
    EXPECT_EQ(back.str(), "0\ttvVirtual\tLogging\n");

    std::istringstream end("");
    fresh.ReadConfig(end, 1, token);
    EXPECT_EQ(token, "");
}

}  // namespace
}  // namespace qm
