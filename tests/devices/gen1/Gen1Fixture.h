// The fixture of the first-generation controller tests: a simulator on a pty pair, the driver
// with its port opened on the slave, a fake process clock, and recorders for the message log,
// the live-view controls and the message boxes.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devices/gen1/tvGen1.h"
#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "tests/sim/Gen1Simulator.h"

namespace qm::test {

// tvGen1 with its protected helpers reachable.
class TestGen1 : public tvGen1 {
public:
    using tvGen1::ZeroReference;
};

// How many lines begin with prefix.
inline std::size_t Count(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::size_t n = 0;
    for (const std::string& line : lines) {
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

// An ID chip with a good ROM code and a memory block holding serial, sensitivity and full
// scale, with its check byte.
inline sim::Gen1Simulator::IdChip GoodChip(int32_t serial, float sensitivity, float fullScale)
{
    sim::Gen1Simulator::IdChip chip;
    chip.present = true;
    chip.rom = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2};
    const auto s = gen1::FlashIntWord(serial);
    const auto k = gen1::FlashFloatWord(sensitivity);
    const auto f = gen1::FlashFloatWord(fullScale);
    for (std::size_t i = 0; i < 4; ++i) {
        chip.memory[i] = s[i];
        chip.memory[4 + i] = k[i];
        chip.memory[8 + i] = f[i];
    }
    chip.memory[40] = 0x77;
    chip.memory[127] = static_cast<uint8_t>(~gen1::Crc8(chip.memory.data(), 127));
    return chip;
}

class Gen1Test : public ::testing::Test {
protected:
    static constexpr int kReadTimeoutMs = 300;

    void SetUp() override
    {
        HardwareIdentity::Reset();
        ASSERT_TRUE(sim.Start()) << sim.Error();
        MessageLog::GetInstance()->SetCallback(&OnLog, reinterpret_cast<intptr_t>(this));
        device = std::make_unique<TestGen1>();
        device->SetControlTextCallback(&OnControl, reinterpret_cast<intptr_t>(this));
        device->SetPortName(sim.Port());
        device->SetupChannels(0);
        device->firmwareRev = 1501;
        ASSERT_EQ(device->GetPort().Open(sim.Port(), {.longTimeouts = true, .baud = 115200}), 0);
    }

    void TearDown() override
    {
        device->GetPort().CloseSerialPort();
        device.reset();
        MessageLog::GetInstance()->SetCallback(nullptr, 0);
        sim.Stop();
        HardwareIdentity::Reset();
    }

    static SerialTimeoutSettings ShortTimeouts()
    {
        SerialTimeoutSettings settings = Serial::Timeouts();
        settings.longReadMs = kReadTimeoutMs;
        return settings;
    }

    static void OnLog(std::string text, intptr_t user)
    {
        auto* self = reinterpret_cast<Gen1Test*>(user);
        std::lock_guard lock(self->m_mutex);
        self->m_log += text;
    }

    static void OnControl(std::string text, int id, intptr_t user)
    {
        auto* self = reinterpret_cast<Gen1Test*>(user);
        std::lock_guard lock(self->m_mutex);
        self->m_controls.emplace_back(id, std::move(text));
    }

    std::string Log()
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    void ClearLog()
    {
        std::lock_guard lock(m_mutex);
        m_log.clear();
    }
    std::vector<std::pair<int, std::string>> Controls()
    {
        std::lock_guard lock(m_mutex);
        return m_controls;
    }
    // The last text a control received; empty when none.
    std::string Control(int id)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_controls.rbegin(); it != m_controls.rend(); ++it) {
            if (it->first == id) {
                return it->second;
            }
        }
        return {};
    }
    // The lines the simulator received, without their CR.
    std::vector<std::string> Sent() const { return sim.FrameTexts(); }

    // The load cells of the examples: full scale 250, sensitivity 30, excitation 5, zero 0.
    void StandardLoadCells()
    {
        for (int i = 0; i < 2; ++i) {
            device->axes[i].fullScale = 250.0;
            device->axes[i].calibration = 30.0;
            device->axes[i].excitation = 5.0;
            device->axes[i].zeroOffset = 0.0;
        }
    }

    FakeClock clock{1000};
    ScopedClockOverride clockOverride{clock};
    ScopedSerialTimeouts timeouts{ShortTimeouts()};
    RecordingPrompts prompts;
    ScopedPrompts promptsOverride{prompts};
    sim::Gen1Simulator sim;
    std::unique_ptr<TestGen1> device;

private:
    std::mutex m_mutex;
    std::string m_log;
    std::vector<std::pair<int, std::string>> m_controls;
};

}  // namespace qm::test
