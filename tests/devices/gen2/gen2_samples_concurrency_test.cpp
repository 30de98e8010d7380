// The window thread averages while the timer thread reads the sample stream: each query is
// one transaction and the decoder state is shared under its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/UiPrompts.h"
#include "tests/devices/TestControllers.h"
#include "tests/sim/Gen2Simulator.h"

namespace qm {
namespace {

// Drains a simulated sample stream on a second thread with consuming reads while the test thread
// runs averages and phase queries on the same controller. The 400 queued samples change phase
// every 20 and status every 10, so decoder state keeps changing during the run. The averages do
// not consume samples, so the final unread count depends on the reader alone.
TEST(Gen2SamplesConcurrencyTest, AveragingAgainstReadSamples)
{
    RecordingPrompts prompts;
    ScopedPrompts scopedPrompts(prompts);
    sim::Gen2Simulator simulator;
    ASSERT_TRUE(simulator.Start()) << simulator.Error();
    simulator.InstallControllerModel();
    simulator.SetParameter("7", 28);
    for (int i = 0; i < 400; ++i) {
        sim::Gen2SimSample sample;
        sample.counter = i;
        sample.raw[0] = static_cast<int16_t>(i % 50);
        sample.phase = static_cast<uint8_t>((i / 20) % 3);
        sample.rawStatus = (i / 10) % 2;
        simulator.QueueSample(sim::EncodeGen2Sample(sample, 2, true, 28));
    }
    test::TestGen2 controller;
    ASSERT_EQ(controller.OpenPort(simulator.Port()), 0);
    controller.SetupChannels(0);
    controller.temperatureChannels = 1;

    std::atomic<bool> reading{true};
    std::thread timer([&] {
        std::vector<SampleRecord> ring(512);
        int index = 0;
        // Fails once nothing is ready, which ends the thread; 400 samples fit the 512 entries
        // without wrapping.
        while (controller.ReadSamples(ring, index, nullptr, 0) == 0) {
        }
        reading = false;
    });
    int rounds = 0;
    while (reading && rounds < 5) {
        double fx = 0;
        double fy = 0;
        EXPECT_EQ(controller.AverageForces(&fx, &fy, 5), 0);
        ++rounds;
        controller.TakeNewPhase();
        (void)controller.GetPhaseStartPositions();
    }
    // The averaging may stop after five rounds with the reader still draining, so the checks wait
    // for it.
    timer.join();
    EXPECT_EQ(simulator.UnreadSamples(), 0u);
    EXPECT_EQ(controller.ErrorWord(), 0);
    controller.ClosePort();
    simulator.Stop();
}

}  // namespace
}  // namespace qm
