/*
 * Answers status and error queries from a small state: a queue of error codes and the time until
 * which a move lasts. Nothing runs in the background; motion is worked out from the clock when a
 * query arrives.
 */
#include "tests/sim/PiezoSimulator.h"

#include <string>

namespace qm::sim {

void PiezoSimulator::SetMoveMs(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_moveMs = ms;
}

void PiezoSimulator::SetStuck(bool stuck)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stuck = stuck;
}

void PiezoSimulator::QueueErrorCodes(std::initializer_list<int> codes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errors.insert(m_errors.end(), codes.begin(), codes.end());
}

void PiezoSimulator::OnFrame(const ReceivedFrame& frame)
{
    // The answer is built under m_mutex but sent after its release, so this lock is not held while
    // Send takes the base class's own.
    std::string answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (frame.text == "TE") {
            int code = 0;
            if (!m_errors.empty()) {
                code = m_errors.front();
                m_errors.pop_front();
            }
            answer = "TE" + std::to_string(code) + "\r\n";
        } else if (frame.text == "1TS") {
            const bool moving = m_stuck || now < m_moveUntil;
            answer = std::string("1TS") + (moving ? "1" : "0") + "\r\n";
        } else if (frame.text.size() > 2 && frame.text.find("PR") == 2) {
            // A new move replaces the end time: with 30 ms, moves at 100 and 110 end at 140.
            m_moveUntil = now + std::chrono::milliseconds(m_moveMs);
        }
    }
    if (!answer.empty()) {
        Send(answer);
    }
}

}  // namespace qm::sim
