/*
 * Turns the failures of a run into one log line and an abort. The checks for instruments, files,
 * camera frames and tracking put the test time into their text and end in Fault, which does
 * nothing while m_quiet holds and otherwise lets only the first recorded text be logged and call
 * m_abort. StartClock sets the zero of the test time and SetCameraFrameRate the frame limits, so
 * both belong before the checks that use them.
 */
#include "engines/shared/RunFaults.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engines/shared/EngineRuntime.h"
#include "engines/shared/WholeLineFile.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "protocol/RunLogLines.h"

namespace qm {

RunFaults::RunFaults(EngineRuntime& runtime, std::function<bool()> quiet,
                     std::function<void()> abort)
    : m_runtime(runtime), m_quiet(std::move(quiet)), m_abort(std::move(abort))
{
}

// The longest gap between frames before the camera counts as stalled: four frame periods, but at
// least one second. At 30 frames a second four periods are 133.3 ms, so the result is 1000; at 2 a
// second it is 2000.
int64_t RunFaults::FrameStallMs(double framesPerSecond)
{
    constexpr int64_t kLeastMs = 1000;
    constexpr double kPeriods = 4.0;
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0.0) {
        return kLeastMs;
    }
    // A rate below 1/1000 frames a second is no rate a run waits for: capped at 4000 s.
    const double periodsMs = std::min(kPeriods * 1000.0 / framesPerSecond, 4.0e6);
    // The cap also keeps the cast defined: a rate of 1e-300 would otherwise give a period far
    // beyond int64_t.
    return std::max(kLeastMs, static_cast<int64_t>(std::ceil(periodsMs)));
}

// Two frame periods, rounded up, and not above the stall limit: 30 frames a second give 67 ms. At
// 0.0001 frames a second both limits meet at the cap of 4000000 ms.
int64_t RunFaults::FrameNearMs(double framesPerSecond)
{
    constexpr double kPeriods = 2.0;
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0.0) {
        return 500;
    }
    const double nearMs = std::min(std::ceil(kPeriods * 1000.0 / framesPerSecond), 4.0e6);
    return std::min(FrameStallMs(framesPerSecond), static_cast<int64_t>(nearMs));
}

void RunFaults::StartClock(int64_t clockMs)
{
    // Relaxed order is enough because no other data is published through this value.
    m_startMs.store(clockMs, std::memory_order_relaxed);
}

void RunFaults::SetCameraFrameRate(double framesPerSecond)
{
    m_frameStallMs.store(FrameStallMs(framesPerSecond), std::memory_order_relaxed);
    m_frameNearMs.store(FrameNearMs(framesPerSecond), std::memory_order_relaxed);
}

double RunFaults::TestSeconds() const
{
    return static_cast<double>(NowMs() - m_startMs.load(std::memory_order_relaxed)) / 1000.0;
}

bool RunFaults::ReadFailed(const std::string& instrument)
{
    return Fault(FormatC("The %s gave no reading at test time %.3f s: test aborted\n",
                         instrument.c_str(), TestSeconds()));
}

bool RunFaults::WriteFailed(const std::string& path, const std::string& error)
{
    return Fault(WriteFailedLine(path, TestSeconds(), error));
}

void RunFaults::CheckTableWrite(const std::ostream& out)
{
    // Acts only on an open WholeLineFile whose stream has failed; a table that was never opened
    // does not end the run. The stream stays failed, so later checks come here again, and Fault
    // drops them.
    const auto* file = dynamic_cast<const WholeLineFile*>(&out);
    if (out || file == nullptr || !file->IsOpen()) {
        return;
    }
    WriteFailed(file->Path(), file->ErrorText());
}

bool RunFaults::FrameMissing(const std::string& camera, const std::string& consequence,
                             int64_t noFrameForMs)
{
    if (m_quiet()) {
        return false;
    }
    // A gap equal to the limit still only logs a line: with a limit of 1000 ms, 1000 goes on and
    // 1001 aborts. The result is true only when the run goes on without the frame; it is false
    // both after an abort and while quiet.
    if (noFrameForMs > CameraStallMs()) {
        return ReadFailed(camera);
    }
    MessageLog::GetInstance()->Write(FrameMissingLine(camera, TestSeconds(), consequence));
    return true;
}

bool RunFaults::TrackingFailed(TrackedReading reading, bool tipSeenBefore)
{
    // Before the run has seen the tip, nothing has moved it: the point was placed where the
    // tracker cannot follow it, whatever the protocol's zoom.
    if (!tipSeenBefore && reading != TrackedReading::PastSearchLimit) {
        const char* where =
            reading == TrackedReading::NoTexture
                ? "The tracking point shows no texture the tracker can follow.\n"
            : reading == TrackedReading::AtPictureEdge
                ? "The tracking point lies too near the picture's edge:\n"
                  "the tracker's template does not fit inside the picture.\n"
                : "The tracking point's speckle does not stand out in the picture:\n"
                  "the picture may be out of focus or too noisy,\n"
                  "or the point is not on the speckle.\n";
        return Fault(FormatC("ERROR - Tip Tracking Failure at test time %.3f s: test aborted\n"
                             "%s"
                             "To test again: Start a New Test (or File > Collect New),\n"
                             "then right-click on the speckle of the live video\n"
                             "to place the tracking point there, and Execute.\n",
                             TestSeconds(), where));
    }
    // Stands for PastSearchLimit and for a reading that none of the tests below match.
    const char* what = "The tip moved farther between two samples\n"
                       "than the tracker searches.\n";
    if (reading == TrackedReading::AtPictureEdge) {
        what = "The tip has reached the edge of the camera's picture,\n"
               "where the tracker cannot see it.\n";
    } else if (reading == TrackedReading::NoTexture) {
        what = "The tip has left the tracker's view:\n"
               "the picture shows no texture where it was.\n";
    } else if (reading == TrackedReading::NoMatch) {
        what = "The tracker lost the tip's speckle: where it searched,\n"
               "the picture no longer shows it clearly (the tip moved farther\n"
               "between two pictures than the tracker searches, or the picture\n"
               "is out of focus or too noisy).\n";
    }
    return Fault(FormatC("ERROR - Tip Tracking Failure at test time %.3f s: test aborted\n"
                         "%s"
                         "Please check that the protocol's Zoom matches the objective.\n"
                         "To test again: Start a New Test (or File > Collect New),\n"
                         "right-click on the speckle well inside the picture, and Execute.\n",
                         TestSeconds(), what));
}

bool RunFaults::Fault(const std::string& text)
{
    // A Stop or the close cut the read or write short: no fault of the instrument or disk.
    if (m_quiet()) {
        return false;
    }
    // The first failure ends the run; later ones (other threads of the same sample) are
    // dropped.
    if (m_runtime.RecordFault(text)) {
        MessageLog::GetInstance()->Write(text);
        m_abort();
    }
    // False in every case, so the checks can return it directly as their own "do not go on".
    return false;
}

}  // namespace qm
