// A simulated piezo motor controller (AG-UC8) on the pty harness. Commands end in CR LF.
// "TE" is answered "TE<code>\r\n" (queued codes first, else 0); "1TS" is answered
// "1TS<status>\r\n", where the status is 1 for a while after each relative move ("..PR..")
// and 0 otherwise; every other command gets no answer. Scripts of the base class (silence,
// other answers) take precedence.
#pragma once

#include <chrono>
#include <deque>
#include <initializer_list>
#include <mutex>

#include "tests/sim/PtyHarness.h"

namespace qm::sim {

class PiezoSimulator : public Simulator {
public:
    PiezoSimulator() : Simulator(Framing::CrLf) {}
    ~PiezoSimulator() override { Stop(); }

    // How long a relative move keeps the status at 1 (real time).
    void SetMoveMs(int ms);
    // A status that never returns to 0.
    void SetStuck(bool stuck);
    // The next "TE" answers report these codes, in order.
    void QueueErrorCodes(std::initializer_list<int> codes);

protected:
    void OnFrame(const ReceivedFrame& frame) override;

private:
    std::mutex m_mutex;
    int m_moveMs = 30;                                  // guarded by m_mutex
    bool m_stuck = false;                               // guarded by m_mutex
    std::deque<int> m_errors;                           // guarded by m_mutex
    std::chrono::steady_clock::time_point m_moveUntil;  // guarded by m_mutex
};

}  // namespace qm::sim
