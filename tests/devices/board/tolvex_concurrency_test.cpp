// The board controller with the manual-control worker's polls and the window side's set points
// at once, over one pty: every PID block reaches the board whole and in order, and every
// temperature read is the board's own answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "devices/board/TolvexController.h"
#include "platform/ProcessClock.h"
#include "tests/devices/board/TolvexFixture.h"

namespace qm {
namespace {

using TolvexConcurrency = test::TolvexOverPty;
using Texts = std::vector<std::string>;

std::string Value(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

TEST_F(TolvexConcurrency, WorkerPollsAgainstSetPointUploads)
{
    OpenBoard();
    m_sim.SetTemperatureText("36.84");
    m_board.TemperaturePid() = {37.0, 0.85, 0.035, 0.0, -0.092, 90.249};
    constexpr int kUploads = 10;

    // The worker's tick every 10 ms of process time: the temperature after 500 ms, idle axes
    // after 1000 ms, and now and then a jog so that there are axes to switch off.
    std::atomic<bool> uploadsDone{false};
    std::atomic<int> reads{0};
    int wrongReads = 0;  // worker only until the join
    std::thread worker([&] {
        int64_t lastPoll = 0;
        int64_t lastIdle = 0;
        for (int tick = 1; !uploadsDone && tick < 2000000; ++tick) {
            m_clock.Advance(10);
            const int64_t now = NowMs();
            if (now - lastPoll > 500) {
                lastPoll = now;
                ++reads;
                if (m_board.ReadTemperature(true) != 36.84) {
                    ++wrongReads;
                }
            }
            if (now - lastIdle > 1000) {
                lastIdle = now;
                m_board.DisableIdleAxes();
            }
            if (tick % 1500 == 0) {
                m_board.StartJog(5, 4, false);
                m_board.StopJog(5);
            }
        }
    });
    // Each set point waits for a poll after the one before, so the worker's reads fall between
    // the uploads as well as on them.
    const auto polledSince = [&](int seen) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reads.load() <= seen && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return reads.load() > seen;
    };
    for (int i = 0; i < kUploads; ++i) {
        const int seen = reads.load();
        EXPECT_EQ(m_board.SetTemperature(30.0 + i), 1);
        EXPECT_TRUE(polledSince(seen)) << i;
    }
    uploadsDone = true;
    worker.join();

    EXPECT_GT(reads, 0);
    EXPECT_EQ(wrongReads, 0);
    EXPECT_EQ(m_board.GetStatusWord(), 0);
    const std::vector<sim::TolvexSimulator::Upload> uploads = m_sim.Uploads();
    ASSERT_EQ(uploads.size(), static_cast<std::size_t>(kUploads));
    const Texts frames = m_sim.FrameTexts();
    std::size_t from = 0;
    for (int i = 0; i < kUploads; ++i) {
        const Texts block{Value(30.0 + i), "0.850000",  "0.035000",
                          "0.000000",      "-0.092000", "90.249000"};
        EXPECT_EQ(uploads[static_cast<std::size_t>(i)].values, block) << i;
        // The set point, the header and the six values follow each other on the wire.
        Texts expected{"0T " + std::to_string(300 + 10 * i), "0F 3"};
        expected.insert(expected.end(), block.begin(), block.end());
        std::size_t at = from;
        while (at < frames.size() && frames[at] != expected[0]) {
            ++at;
        }
        ASSERT_LE(at + expected.size(), frames.size()) << i;
        EXPECT_EQ(Texts(frames.begin() + static_cast<long>(at),
                        frames.begin() + static_cast<long>(at + expected.size())),
                  expected)
            << i;
        from = at + expected.size();
    }
    // Polls went between the uploads, none inside them.
    const auto firstSetPoint = std::find(frames.begin(), frames.end(), "0T 300");
    EXPECT_NE(std::find(firstSetPoint, frames.begin() + static_cast<long>(from), "0?T"),
              frames.begin() + static_cast<long>(from));
}

}  // namespace
}  // namespace qm
