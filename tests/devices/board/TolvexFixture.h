// Test support for the board controller: a fake clock that records its pauses, and a fixture
// with the board simulator on a pty pair, detected through an injected port list.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devices/board/TolvexController.h"
#include "platform/ExecutableDir.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "tests/devices/gen2/ControlTextRecorder.h"
#include "tests/devices/SerialFixture.h"
#include "tests/platform/TempDir.h"
#include "tests/sim/TolvexSimulator.h"

namespace qm::test {

// A fake clock that records its pauses and lets a test act during one.
class PauseClock : public FakeClock {
public:
    void SleepMs(int64_t ms) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_pauses.push_back(ms);
        }
        if (onPause) {
            onPause(ms);
        }
        FakeClock::SleepMs(ms);
    }
    std::vector<int64_t> Pauses()
    {
        std::lock_guard lock(m_mutex);
        return m_pauses;
    }
    void ClearPauses()
    {
        std::lock_guard lock(m_mutex);
        m_pauses.clear();
    }
    std::function<void(int64_t)> onPause;  // set before the driver runs

private:
    std::mutex m_mutex;
    std::vector<int64_t> m_pauses;  // guarded by m_mutex
};

inline bool WaitForQueuedInput(sim::PtyPair& pty, int count, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int queued = 0;
    while (!pty.SlaveQueuedInput(queued) || queued < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Detects the board on the simulator's port, listed as the board's USB adapter.
inline bool DetectOnPort(CTolvexController& board, const std::string& port)
{
    ScopedSerialPorts ports({{"", "Arduino Wren 4711", "USB\\VID_2341&PID_0042", port}});
    std::vector<SerialPortInfo> list;
    EnumerateSerialPorts(list);
    return board.Detect(list);
}

class TolvexOverPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Start()) << m_sim.Error();
        SetExecutableDirOverride(m_dir.Path());
        ASSERT_TRUE(DetectOnPort(m_board, m_sim.Port()));
        m_text.Attach(m_board);
    }
    void TearDown() override
    {
        m_board.Close();
        m_sim.Stop();
        SetExecutableDirOverride({});
    }

    // Opens the board and forgets what that sent.
    void OpenBoard()
    {
        ASSERT_EQ(m_board.Open(), 1);
        m_sim.ClearReceived();
        m_prompts.Clear();
        m_clock.ClearPauses();
    }
    std::filesystem::path Flash() const { return m_dir / "FlashMemory"; }

    ScopedSerialTimeouts m_timeouts{SerialTimeoutSettings{200, 20, 1000, 2000}};
    MessageLogCapture m_log;
    RecordingPrompts m_prompts;
    ScopedPrompts m_promptScope{m_prompts};
    PauseClock m_clock;
    ScopedClockOverride m_clockScope{m_clock};
    TempDir m_dir;
    sim::TolvexSimulator m_sim;
    CTolvexController m_board;  // after the clock: its idle times start on it
    ControlTextRecorder m_text;
};

}  // namespace qm::test
