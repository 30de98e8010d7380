// A run's failed reads and writes, for both engines: the first one is logged as one line
// naming the instrument or the file and the test time, kept with the runtime as the run's
// fault (the end-of-test box shows it), and ends the run through the engine's own abort path.
// A read cut short by a Stop, an abort or the close is no fault and is not recorded.
//
// Missing frames: a grab that failed, or a frame that is no new one since the last sample (its
// frame number did not advance, or its stamp is far from the time asked for), is logged once
// with its test time and not written as a new image; a few in a row are tolerated (a camera a
// little slower than the samples repeats a frame now and then), more end the run.
//
// Thread rules: any thread; the frame count is for one thread at a time (the thread that takes
// the samples' frames).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace qm {

class EngineRuntime;

class RunFaults {
public:
    // More missing frames in a row than this end the run.
    static constexpr int kMissingFramesTolerated = 3;

    // quiet: true once a Stop, an abort or the close was asked for; abort: the engine's abort
    // path (it stops the run and releases the run's thread).
    RunFaults(EngineRuntime& runtime, std::function<bool()> quiet, std::function<void()> abort);

    // Test time 0 (the clock in ms at the start of sampling); a new run starts with no missing
    // frames.
    void StartClock(int64_t clockMs);
    double TestSeconds() const;

    // The instrument's read failed or gave no number: "The <instrument> gave no reading at test
    // time N s: test aborted". Always false.
    bool ReadFailed(const std::string& instrument);
    // A table or image write failed: "Writing <path> failed at test time N s: <error>: test
    // aborted". Always false.
    bool WriteFailed(const std::string& path, const std::string& error);
    // After a table line: a whole-line table whose write failed is WriteFailed. Other streams,
    // and a table that never opened (its loss was logged at the open), are left alone.
    void CheckTableWrite(const std::ostream& out);
    // The camera gave no new frame for the sample: "<Camera> gave no new frame at test time N
    // s; <consequence>" once, or, past the tolerated count, ReadFailed. False when the run
    // ends (or a Stop or the close was asked for), true when the run goes on.
    bool FrameMissing(const std::string& camera, const std::string& consequence);
    // A new frame: the count of missing ones starts again.
    void FrameCame() { m_missingFrames.store(0, std::memory_order_relaxed); }

    // The first fault of the run: logged, kept with the runtime and the run aborted. Nothing
    // when quiet or when a fault is already kept. Always false.
    bool Fault(const std::string& text);

private:
    EngineRuntime& m_runtime;
    const std::function<bool()> m_quiet;
    const std::function<void()> m_abort;
    std::atomic<int64_t> m_startMs{0};
    std::atomic<int> m_missingFrames{0};
};

}  // namespace qm
