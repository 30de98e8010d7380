// A run's failed reads and writes, for both engines: the first one is logged as one line
// naming the instrument or the file and the test time, kept with the runtime as the run's
// fault (the end-of-test box shows it), and ends the run through the engine's own abort path.
// A read cut short by a Stop, an abort or the close is no fault and is not recorded.
//
// Missing frames: a sample or an image the camera gave no new frame for (a grab that failed, a
// frame that came before, a frame that has not come) is logged once with its test time and not
// written; the run goes on, since a camera about as fast as the samples, or slower than the
// images, repeats a frame now and then. Only when no new frame came for longer than the
// camera's own frame rate explains (four frame periods, at least a second) has the camera
// stopped: that ends the run.
//
// Thread rules: any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "tracking/NCCTracker.h"

namespace qm {

class EngineRuntime;

class RunFaults {
public:
    // No new frame for this long (ms) is no camera slower than the samples but one that stopped:
    // four periods of its frame rate, at least a second (a second for a rate that is no number).
    static int64_t FrameStallMs(double framesPerSecond);
    // How near (ms) the time asked for a camera's frame of that time lies: two frame periods
    // (rounded up), since a healthy camera's nearest frame is at most half a period away and
    // its own timer may be a period late. A frame farther away shows another moment. 500 ms
    // for a rate that is no number; never more than the stall limit.
    static int64_t FrameNearMs(double framesPerSecond);

    // quiet: true once a Stop, an abort or the close was asked for; abort: the engine's abort
    // path (it stops the run and releases the run's thread).
    RunFaults(EngineRuntime& runtime, std::function<bool()> quiet, std::function<void()> abort);

    // Test time 0 (the clock in ms at the start of sampling).
    void StartClock(int64_t clockMs);
    // The stall limit and the nearness of the run's camera (FrameStallMs and FrameNearMs of its
    // frame rate; a second and half a second until set).
    void SetCameraFrameRate(double framesPerSecond);
    int64_t CameraStallMs() const { return m_frameStallMs.load(std::memory_order_relaxed); }
    int64_t CameraNearMs() const { return m_frameNearMs.load(std::memory_order_relaxed); }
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
    // The camera gave no new frame for a sample or an image, and none is known to have come for
    // noFrameForMs: past the stall limit ReadFailed; otherwise "The <camera> gave no new frame at
    // test time N s; <consequence>" once. False when the run ends (or a Stop or the close was
    // asked for), true when it goes on without this sample or image.
    bool FrameMissing(const std::string& camera, const std::string& consequence,
                      int64_t noFrameForMs);
    // The tip tracker's found point is no reading (TrackedReading other than Measured): no
    // location its template correlates with, the template at the picture's edge, the peak
    // past the search area or no match of the tip's speckle. The text says which, and whether
    // the tip was never found (the point placed on no texture, on speckle that does not stand
    // out or too near the edge) or was lost after the run had seen it (it left what the camera
    // or the search can see, or the picture no longer shows it clearly). Always false.
    bool TrackingFailed(TrackedReading reading, bool tipSeenBefore);

    // The first fault of the run: logged, kept with the runtime and the run aborted. Nothing
    // when quiet or when a fault is already kept. Always false.
    bool Fault(const std::string& text);

private:
    EngineRuntime& m_runtime;
    const std::function<bool()> m_quiet;
    const std::function<void()> m_abort;
    std::atomic<int64_t> m_startMs{0};
    std::atomic<int64_t> m_frameStallMs{1000};
    std::atomic<int64_t> m_frameNearMs{500};
};

}  // namespace qm
