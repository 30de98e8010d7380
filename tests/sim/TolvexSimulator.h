// A simulated microcontroller board of the simpler tester, on the pty harness. Commands end in
// CR; every command gets one CR-ended reply line:
//   "0?R n"  identity string n          "0?P a"  the steps of axis a
//   "0?S a"  the status of axis a       "0?T"    the temperature
//   "0I 4"   "OK", then the hardware-info block line
//   anything else: "OK"; "0C"/"0D" add their steps to the axis, "0E" enables, "0H" switches
//   the heater, "0F k" starts recording an upload whose value lines follow.
// Scripts of the base class (silence, other answers) take precedence.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/sim/PtyHarness.h"

namespace qm::sim {

class TolvexSimulator : public Simulator {
public:
    struct Upload {
        int block = 0;                    // k of "0F k"
        std::vector<std::string> values;  // the value lines, without CR
    };

    TolvexSimulator();
    ~TolvexSimulator() override { Stop(); }

    // The board's boot banner, as it comes after a reset (lines ended by CR).
    void SendBootBanner();
    static const char* BootBanner();

    void SetIdentity(int n, const std::string& text);  // n 0..4
    void SetSteps(int axis, int steps);                // axis 1..6
    int Steps(int axis) const;
    bool Enabled(int axis) const;
    void SetStatus(int axis, int status);
    // After a move the axis reports status 1 for this many status queries, then its status.
    void SetMovingPolls(int polls);
    void SetTemperatureText(const std::string& text);
    void SetHardwareBlock(const std::string& line);
    bool HeaterOn() const;
    void SetSilent(bool silent) { m_silent = silent; }
    // The next frame equal to command is carried out at once and answered after delayMs of
    // real time (input is taken meanwhile), as a busy board does.
    void DelayAnswer(const std::string& command, int delayMs);
    std::vector<Upload> Uploads() const;

protected:
    void OnFrame(const ReceivedFrame& frame) override;

private:
    std::string Answer(const std::string& command);

    mutable std::mutex m_mutex;
    std::array<std::string, 5> m_identity;     // guarded by m_mutex
    std::array<int, 7> m_steps{};              // guarded by m_mutex; index = axis
    std::array<bool, 7> m_enabled{};           // guarded by m_mutex
    std::array<int, 7> m_status{};             // guarded by m_mutex
    std::array<int, 7> m_movingLeft{};         // guarded by m_mutex
    int m_movingPolls = 0;                     // guarded by m_mutex
    std::string m_temperature = "24.5";        // guarded by m_mutex
    std::string m_block = "0 1 0 0 4 2 0 0 0 0";  // guarded by m_mutex
    bool m_heater = false;                     // guarded by m_mutex
    std::vector<Upload> m_uploads;             // guarded by m_mutex
    std::size_t m_uploadLeft = 0;              // guarded by m_mutex; value lines to come
    std::map<std::string, int> m_delays;       // guarded by m_mutex; command -> ms
    std::atomic<bool> m_silent{false};
};

}  // namespace qm::sim
