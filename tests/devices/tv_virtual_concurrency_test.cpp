// The biaxial engine fills the simulated controller on its run thread while its timer thread
// hands samples out.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "devices/tvVirtual.h"
#include "platform/ProcessClock.h"

namespace qm {
namespace {

TEST(TvVirtualConcurrencyTest, FillingWhileHandingOut)
{
    FakeClock clock;
    ScopedClockOverride scopedClock(clock);
    tvVirtual controller;
    controller.SeedNoise(3);
    controller.StartMoveTable(true);
    std::atomic<bool> filling{true};
    std::thread run([&] {
        for (int i = 0; i < 200; ++i) {
            MoveTableEntry entry;
            entry.xTarget = 5000 + (i % 2) * 100;
            entry.yTarget = 5000;
            entry.durationMs = 100;
            // Each 100 ms entry gives 10 samples and every third one an extra end sample, so the
            // run makes 200 * 10 + 67 = 2067 samples.
            entry.flags = i % 3 == 0 ? 64 : 0;
            controller.SimulateMoveTableEntry(entry);
            // Time moves 50 ms for each 100 ms entry, so filling stays ahead of the release and
            // samples are left over when the loop ends.
            clock.Advance(50);
        }
        filling = false;
    });
    std::vector<SampleRecord> ring(4096);  // holds a whole run: no overrun to count
    int index = 0;
    int handedOut = 0;
    // Starting at -1 makes 0 the only valid first counter.
    int32_t lastCounter = -1;
    bool ordered = true;
    auto drain = [&] {
        const int before = index;
        controller.ReadSamples(ring, index, nullptr, 0);
        for (int i = before; i != index; i = (i + 1) % 4096) {
            ordered = ordered && ring[static_cast<std::size_t>(i)].counter == lastCounter + 1;
            lastCounter = ring[static_cast<std::size_t>(i)].counter;
            ++handedOut;
        }
    };
    while (filling) {
        drain();
    }
    run.join();
    // The last entries can arrive after the final drain in the loop. 100 s exceeds the 20,670 ms
    // of the whole run, so one more drain empties it.
    clock.Advance(100000);
    drain();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(static_cast<std::size_t>(handedOut), controller.SimulatedCount());
}

}  // namespace
}  // namespace qm
