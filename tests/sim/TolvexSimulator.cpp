/*
 * Plays the board's side of the serial dialogue. OnFrame passes a received command to Answer,
 * which updates the simulated state and builds the reply, then sends that reply at once or after a
 * scripted delay. Tests prepare and inspect the same state through the setters and getters, so
 * both sides take m_mutex. An upload spans several frames: its opening command sets a count that
 * makes the following frames data.
 */
#include "tests/sim/TolvexSimulator.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace qm::sim {

namespace {

bool ValidAxis(int axis)
{
    return axis >= 1 && axis <= 6;
}

// Values of an upload block "0F k".
std::size_t UploadLength(int block)
{
    // Zero marks an unknown block: "0F 2" is still answered "OK" but opens no upload.
    switch (block) {
    case 3: return 6;
    case 4: return 10;
    case 5: return 16;
    case 6: return 1;
    default: return 0;
    }
}

}  // namespace

TolvexSimulator::TolvexSimulator() : Simulator(Framing::Cr)
{
    m_identity = {"Tolvex Board Rev B", "Serial 20417", "Firmware Version 1.25",
                  "Axes 6 Heater 1", "Spare"};
}

const char* TolvexSimulator::BootBanner()
{
    return "Tolvex boot\rOK\r";
}

void TolvexSimulator::SendBootBanner()
{
    Send(BootBanner());
}

void TolvexSimulator::SetIdentity(int n, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    // A negative n turns into a huge index, so at() throws for it just as for 5 and above.
    m_identity.at(static_cast<std::size_t>(n)) = text;
}

void TolvexSimulator::SetSteps(int axis, int steps)
{
    std::lock_guard lock(m_mutex);
    m_steps.at(static_cast<std::size_t>(axis)) = steps;
}

int TolvexSimulator::Steps(int axis) const
{
    std::lock_guard lock(m_mutex);
    return m_steps.at(static_cast<std::size_t>(axis));
}

bool TolvexSimulator::Enabled(int axis) const
{
    std::lock_guard lock(m_mutex);
    return m_enabled.at(static_cast<std::size_t>(axis));
}

void TolvexSimulator::SetStatus(int axis, int status)
{
    std::lock_guard lock(m_mutex);
    m_status.at(static_cast<std::size_t>(axis)) = status;
}

void TolvexSimulator::SetMovingPolls(int polls)
{
    std::lock_guard lock(m_mutex);
    m_movingPolls = polls;
}

void TolvexSimulator::SetTemperatureText(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_temperature = text;
}

void TolvexSimulator::SetHardwareBlock(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    m_block = line;
}

bool TolvexSimulator::HeaterOn() const
{
    std::lock_guard lock(m_mutex);
    return m_heater;
}

std::vector<TolvexSimulator::Upload> TolvexSimulator::Uploads() const
{
    std::lock_guard lock(m_mutex);
    return m_uploads;
}

std::string TolvexSimulator::Answer(const std::string& command)
{
    std::lock_guard lock(m_mutex);
    // While values are due, even a line such as "0?T" is stored and answered "OK". The count is
    // set only after an upload is pushed, so back() has an element.
    if (m_uploadLeft > 0) {
        m_uploads.back().values.push_back(command);
        --m_uploadLeft;
        return "OK\r";
    }
    std::istringstream words(command);
    std::string verb;
    words >> verb;
    int a = 0;
    int b = 0;
    // A missing or non-numeric argument clears its flag, so "0C 2" without steps moves nothing and
    // gets the plain "OK".
    const bool hasA = static_cast<bool>(words >> a);
    const bool hasB = hasA && static_cast<bool>(words >> b);
    if (verb == "0?R" && hasA && a >= 0 && a <= 4) {
        return m_identity[static_cast<std::size_t>(a)] + "\r";
    }
    if (verb == "0?P" && hasA && ValidAxis(a)) {
        return std::to_string(m_steps[static_cast<std::size_t>(a)]) + "\r";
    }
    if (verb == "0?S" && hasA && ValidAxis(a)) {
        const auto axis = static_cast<std::size_t>(a);
        // With SetMovingPolls(2), the two queries after a move give "1" and the third gives
        // m_status.
        if (m_movingLeft[axis] > 0) {
            --m_movingLeft[axis];
            return "1\r";
        }
        return std::to_string(m_status[axis]) + "\r";
    }
    if (verb == "0?T") {
        return m_temperature + "\r";
    }
    if (verb == "0I" && hasA && a == 4) {
        return "OK\r" + m_block + "\r";
    }
    if ((verb == "0C" || verb == "0D") && hasB && ValidAxis(a)) {
        m_steps[static_cast<std::size_t>(a)] += b;
        // A further move restarts the countdown instead of adding to it.
        m_movingLeft[static_cast<std::size_t>(a)] = m_movingPolls;
    } else if (verb == "0E" && hasB && a >= 0 && a <= 6) {
        // Axis 0 addresses all six axes; element 0 of the array stays untouched.
        for (int axis = 1; axis <= 6; ++axis) {
            if (a == 0 || a == axis) {
                m_enabled[static_cast<std::size_t>(axis)] = b != 0;
            }
        }
    } else if (verb == "0H" && hasA) {
        m_heater = a != 0;
    } else if (verb == "0F" && hasA && UploadLength(a) > 0) {
        m_uploads.push_back(Upload{a, {}});
        m_uploadLeft = UploadLength(a);
    }
    return "OK\r";
}

void TolvexSimulator::DelayAnswer(const std::string& command, int delayMs)
{
    std::lock_guard lock(m_mutex);
    m_delays[command] = delayMs;
}

void TolvexSimulator::OnFrame(const ReceivedFrame& frame)
{
    // A silent board drops the frame whole: no state changes and a pending delay stays pending.
    if (m_silent) {
        return;
    }
    int delayMs = 0;
    {
        // This lock must end before Answer, which takes the same non-recursive mutex. Erasing the
        // entry makes the delay apply once.
        std::lock_guard lock(m_mutex);
        if (const auto found = m_delays.find(frame.text); found != m_delays.end()) {
            delayMs = found->second;
            m_delays.erase(found);
        }
    }
    // The command takes effect before the delay, so getters see the new state while the reply is
    // still due.
    const std::string answer = Answer(frame.text);
    if (delayMs > 0) {
        SendAfter(answer, delayMs);
    } else {
        Send(answer);
    }
}

}  // namespace qm::sim
