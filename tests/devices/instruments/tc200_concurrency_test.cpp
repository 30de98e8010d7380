// The temperature controller read on the timer thread while the UI thread sets the target.
#include "devices/instruments/ThorTempControlTC200.h"

#include "platform/UiPrompts.h"
#include "tests/devices/SerialFixture.h"
#include "tests/sim/InstrumentSimulators.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qm {
namespace {

TEST(Tc200Threads, ReadsAndSetsFromTwoThreadsDoNotInterleaveOnTheWire)
{
    ScopedSerialTimeouts timeouts(SerialTimeoutSettings{1000, 20, 1000, 2000});
    test::MessageLogCapture log;
    RecordingPrompts prompts;
    ScopedPrompts scope(prompts);
    sim::Tc200Simulator sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    ThorTempControlTC200 device;
    device.SetPortName(sim.Port());
    ASSERT_EQ(device.Open(), 1);
    ASSERT_TRUE(prompts.Requests().empty());

    constexpr int kRounds = 40;
    // The threads only count failures, and the expectations run after both have been joined. The
    // counters are atomic because they are changed off the main thread.
    std::atomic<int> badReadings{0};
    std::atomic<int> badSets{0};
    std::thread timer([&] {
        for (int i = 0; i < kRounds; ++i) {
            // An exact comparison works because the simulator's fixed text parses to the same
            // double as the literal.
            if (device.ReadTemperature() != 24.9) {
                ++badReadings;
            }
        }
    });
    std::thread ui([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The targets run from 30.0 to 69.0, so each command is "tset=" plus four characters;
            // the length check of 9 below relies on this.
            if (device.SetTemperature(30.0 + i) != 0) {
                ++badSets;
            }
        }
    });
    // Both threads must end before Close, or one could still be using the port as it goes away.
    timer.join();
    ui.join();
    device.Close();
    sim.Stop();

    EXPECT_EQ(badReadings.load(), 0);
    EXPECT_EQ(badSets.load(), 0);
    int reads = 0;
    int sets = 0;
    for (const std::string& frame : sim.FrameTexts()) {
        if (frame == "tact?") {
            ++reads;
        } else if (frame.rfind("tset=", 0) == 0 && frame.size() == 9) {
            ++sets;
        } else {
            ADD_FAILURE() << "interleaved frame: " << frame;
        }
    }
    // Exact totals also catch a frame that was lost or sent twice, which the shape check alone
    // would miss.
    EXPECT_EQ(reads, kRounds + 2);  // and the two of Open
    EXPECT_EQ(sets, kRounds);
}

}  // namespace
}  // namespace qm
