/*
 * Turns each received frame into a reply on the simulator thread, while test threads change the
 * reply text under a mutex and the switches through atomics. A change therefore counts from the
 * next frame.
 */
#include "tests/sim/InstrumentSimulators.h"

#include "platform/Numbers.h"

namespace qm::sim {

void Tc200Simulator::SetTemperatureText(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_temperature = text;
}

void Tc200Simulator::OnFrame(const ReceivedFrame& frame)
{
    if (m_silent) {
        return;
    }
    std::string answer = frame.text + "\r";
    if (frame.text == "tact?" && !m_echoOnly) {
        std::lock_guard lock(m_mutex);
        answer += m_temperature + " C\r";
    }
    Send(answer);
}

void GtSimulator::SetValueText(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_value = text;
}

void GtSimulator::SetValueSource(std::function<double()> millimetres)
{
    std::lock_guard lock(m_mutex);
    m_source = std::move(millimetres);
}

void GtSimulator::OnFrame(const ReceivedFrame& frame)
{
    const int baud = m_answerBaud;
    // The slave's speed is read anew for each frame, so a driver that changes speed gets answers
    // once it matches.
    if (m_silent || (baud != 0 && Pty().SlaveBaud() != baud)) {
        return;
    }
    if (frame.text == "M0") {
        std::lock_guard lock(m_mutex);
        // The format pads to eight characters: 1.2345 becomes "+01.2345".
        Send("M0," + (m_source ? FormatC("%+08.4f", m_source()) : m_value) + "\r\n");
        return;
    }
    // Short commands are padded: "Q0" becomes "Q0  OK".
    Send((frame.text.size() >= 3 ? frame.text : frame.text + "  OK") + "\r\n");
}

}  // namespace qm::sim
