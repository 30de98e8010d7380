// The one rule for the long requests of both manual-control workers. A long request keeps the
// worker for seconds or minutes: on the compression tester a snap series, the piezo
// calibration, a zoom change and the reset of the actuators; on the biaxial tester the resets
// and moves of the actuators, the preload, a snap series, the calibrations, the contact zero
// and the stiffness measurements. From the moment it is posted until the worker has carried it
// out and cleared it, the request is the worker's: nothing is written over it. Execute, a jog,
// a pause or another request are refused meanwhile (the window side has their controls off).
// A click kept for the worker's next tick would start, unseen, long after it was made.
//
// Two facts make the rule: the long code standing in the request word (posted, not yet
// taken), and the worker's mark in its engine's runtime while it carries the request out. The
// worker alone sets and clears the mark, and clears it only after it has cleared the word, so
// no write of the word ends a long request early.
//
// Threads: the window side asks and posts from any thread; the scope belongs to the tick.
#pragma once

#include <atomic>

namespace qm {

class EngineRuntime;

using LongCodeTest = bool (*)(int code);

// The compression engine's long request codes: snap, piezo calibration, zoom change, reset.
bool IsLongCompressionRequest(int code);
// The biaxial worker's long pending commands: 3 to 8, 10, 11, 17 to 20, 22 and 23.
bool IsLongBiaxialCommand(int code);

// The long code standing in the word, else the long request the worker has in hand; 0 when
// none. runtime may be null (a word that no engine's worker marks).
int StandingLongRequest(const std::atomic<int>& word, LongCodeTest isLong,
                        const EngineRuntime* runtime);

// The one way the window side writes a request word: code, unless a long request stands
// (false then, and the word is left as it is).
bool PostUnlessLong(std::atomic<int>& word, int code, LongCodeTest isLong,
                    const EngineRuntime* runtime);

// The worker's mark over a tick that carries out a long request (no mark for code 0 or
// without a runtime). The tick clears the word before the scope ends.
class LongRequestScope {
public:
    LongRequestScope(EngineRuntime* runtime, int code);
    ~LongRequestScope();
    LongRequestScope(const LongRequestScope&) = delete;
    LongRequestScope& operator=(const LongRequestScope&) = delete;

private:
    EngineRuntime* m_runtime;
};

}  // namespace qm
