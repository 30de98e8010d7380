// Simulators of the small serial instruments, on the pty harness.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "tests/sim/PtyHarness.h"

namespace qm::sim {

// The bath heater's controller: echoes every CR-ended line; after "tact?" it also sends the
// temperature line "<v> C\r".
class Tc200Simulator : public Simulator {
public:
    Tc200Simulator() : Simulator(Framing::Cr) {}
    ~Tc200Simulator() override { Stop(); }

    void SetTemperatureText(const std::string& text);           // default "24.9"
    void SetSilent(bool silent) { m_silent = silent; }          // answers nothing at all
    void SetEchoOnly(bool echoOnly) { m_echoOnly = echoOnly; }  // echoes, sends no value line

protected:
    void OnFrame(const ReceivedFrame& frame) override;

private:
    std::mutex m_mutex;
    std::string m_temperature = "24.9";  // guarded by m_mutex
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_echoOnly{false};
};

// The contact sensor's serial amplifier: "M0" answers "M0,<value>\r\n", any other command a
// line of three or more characters (the command itself). It can stay silent, or answer only
// while the port runs at one speed (read from the master's termios).
class GtSimulator : public Simulator {
public:
    GtSimulator() : Simulator(Framing::CrLf) {}
    ~GtSimulator() override { Stop(); }

    void SetValueText(const std::string& text);  // default "+01.2345" (millimetres)
    // The reading from a model instead (millimetres, called on the simulator's thread at each
    // "M0"); answered as "%+08.4f". Set before Start.
    void SetValueSource(std::function<double()> millimetres);
    void SetSilent(bool silent) { m_silent = silent; }
    void SetAnswerBaud(int baud) { m_answerBaud = baud; }  // 0: any speed

protected:
    void OnFrame(const ReceivedFrame& frame) override;

private:
    std::mutex m_mutex;
    std::string m_value = "+01.2345";  // guarded by m_mutex
    std::function<double()> m_source;  // guarded by m_mutex
    std::atomic<bool> m_silent{false};
    std::atomic<int> m_answerBaud{0};
};

}  // namespace qm::sim
