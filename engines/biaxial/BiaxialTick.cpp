// The biaxial engine's sampling tick, every 50 ms on the timer thread: it keeps the controller's
// move queue filled, reads the samples the controller recorded, starts the capture, chart and
// send-COM workers, measures the band and the vessel profile, shows the live values, writes the
// data lines, checks the newest sample's status and ends the test when the controller is done.
//
// A tick that aborts calls Abort once; after it the tick only finishes what it owes the run
// (the emergency stop's StorePositions, the data lines of the samples it read) and feeds the
// controller nothing more.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/instruments/LabviewDevice.h"
#include "devices/tvController.h"
#include "display/VideoWindow.h"
#include "engines/biaxial/BiaxialConstants.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "imaging/Camera.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

using biaxial::kFrameDelayMs;
using biaxial::kInvalidSet;
using biaxial::kMostFedPerTick;
using biaxial::kPreloadEntry;
using biaxial::Wrap;

// At the 50 ms tick this is 6000 x 50 ms = 300 s, so step 3 of the tick renews the capture offset
// about every five minutes.
constexpr int kLatencyPeriodTicks = 6000;
// Starts each latency period well above an ordinary latency in milliseconds, so the first sample
// of the period replaces it in the minimum.
constexpr int kLatencyReset = 9999999;
constexpr int32_t kBandWindowWidth = 5;

namespace Status {
// Set while the controller is moving. A clear bit lets a pending preload start and, with no
// preload or restart outstanding, ends the test.
constexpr uint16_t Running = 0x80;
constexpr uint16_t PreloadDone = 0x8000;
constexpr uint16_t Overflow = 0x40;
constexpr uint16_t Underflow = 0x20;
constexpr uint16_t RangeLimit66 = 0x200;
constexpr uint16_t RangeLimit = 0x800;
constexpr uint16_t ForceLimit = 0x100;
constexpr uint16_t EmergencyStop = 0x2000;
constexpr uint16_t Firmware = 0x1000;
// A five-bit field, not a flag: CheckStatus reports the error when all five bits are set, so a
// value such as 0x03 is no slave error.
constexpr uint16_t SlaveError = 0x1F;
// The union of Firmware, RangeLimit, ForceLimit, Overflow, Underflow and the SlaveError field:
// 0x1000 + 0x800 + 0x100 + 0x40 + 0x20 + 0x1F = 0x197F. A new aborting bit for controllers before
// the second generation has to be added here as well as to CheckStatus.
constexpr uint16_t AbortMask = 0x197F;
}  // namespace Status

constexpr int32_t kDeviceErrorWord = 1024;

const char* const kOverflowOthers = "\nERROR - Sample Buffer Overflow\nContinuing Test...\n\n";
// Ends in a tab where the other overflow text ends in blank lines, because CheckStatus logs a time
// stamp right after it.
const char* const kOverflow66 = "\nERROR - Sample Buffer Overflow\nContinuing Test...\t";
const char* const kUnderflow = "\nERROR - Move Table Underflow\nContinuing Test...\n\n";
const char* const kRangeLimit66 = "\nERROR - Actuator Reached Range Limit\nExiting Test...\n\n";
const char* const kRangeLimit =
    "\nERROR - Actuator Reached Range Limit\nRange Limits can be changed by selecting\n  Range "
    "Limits from the Settings menu\nExiting Test...\n\n";
const char* const kForceLimit =
    "\nERROR - LoadCell Reached Force Limit\nRange Limits can be changed by selecting\n  Range "
    "Limits from the Settings menu\nExiting Test...\n\n";
const char* const kEmergencyStop = "\nERROR - Emergency Stop Depressed\nExiting Test...\n\n";
const char* const kImageLimit =
    "\nERROR - Strain Tracking Reached Image Limit\nPlease adjust camera zoom level\nor choose "
    "tracking points\n    that will remain within the image.\nExiting Test...\n\n";
const char* const kTrackingFailure =
    "\nERROR - Strain Tracking Failure\nPlease ensure tracking points\nhave sufficient texture "
    "patterns.\nExiting Test...\n\n";
const char* const kSlaveError = "\nERROR - Slave Communication Error\nExiting Test...\n\n";
const char* const kFirmwareError = "\nERROR - Internal Firmware Error\nExiting Test...\n\n";
const char* const kDeviceError = "\nERROR - Tallomer Device\nExiting Test...\n\n";
const char* const kSerialError = "\nERROR - Serial Communication\nExiting Test...\n\n";
const char* const kBeyondRange =
    "\nERROR - \n  Actuator is beyond its maximum range\n  Exiting Test...\n\n";
const char* const kBuildError = "Error Generating Instruction Set\n...Exiting...\n\n";

std::string LoadCellMessage(const char* cell)
{
    return std::string("\nERROR - \n  ") + cell +
           " Reached Force Range Limit\n  Range Limits can be changed by selecting\n  Range "
           "Limits from the Settings menu\nExiting Test...\n\n";
}

// One decimal below a full scale of 300, else none.
const char* ForceFormat(const tvController& controller, int axis)
{
    const double fullScale = controller.axes[static_cast<size_t>(axis)].fullScale;
    return fullScale < 300.0 ? "%.1f" : "%.0f";
}

}  // namespace

// Hands the tick to the engine and passes its answer on. SamplingTick answers false once the run
// is over or cannot proceed, and a context without an engine gives the same answer.
bool CMMTVTimerCallback::OnTimer()
{
    if (samplingContext == nullptr || samplingContext->engine == nullptr) {
        return false;
    }
    return samplingContext->engine->SamplingTick(*this);
}

// --- Feeding and preload ---

void CollectTessivaneBiaxial::StartPreload()
{
    // Starts the table entry at feedIndex as a preload. The index is not checked here: both
    // callers in SamplingTick first make sure that it lies inside the table.
    SamplingContext& context = *samplingContext;
    const MoveTableEntry& entry = context.moveTable[static_cast<size_t>(context.feedIndex)];
    controller->SetMotionParameters(false);
    if (controller->GetDeviceType() == DeviceTypes::TvGen1) {
        TesterKindCalls* calls = KindCalls();
        // The targets go out before force control is switched on, so that control starts with this
        // entry's targets.
        calls->SetForceTargets(entry.xTarget, entry.yTarget);
        calls->StartForceControl(entry.flagBytes[0] != 0, entry.flagBytes[1] != 0);
        // The samples of a preload at the table's start carry entry index 0.
        if (context.feedIndex == 0) {
            calls->RestartEntryCount();
        }
    }
    // The preload entry is used up here, so later feeding begins behind it, and the test for a
    // preload at index 0 cannot start the same one again on the next tick.
    ++context.feedIndex;
    // Arms the PreloadDone check of step 5 and holds off the end of the test until that check has
    // run.
    context.preloadRunning = true;
}

// --- Checks ---

std::vector<std::string> CollectTessivaneBiaxial::LimitMessages(const SampleRecord& newest)
{
    // Collects a message for each limit the sample breaks, so one sample can give several. The
    // caller aborts if the list is not empty.
    std::vector<std::string> messages;
    const AxisLimits& x = controls.axisLimits[0];
    const AxisLimits& y = controls.axisLimits[1];
    // A forceMax of -1 switches the limit off. The magnitude is compared, so with a limit of 500
    // both 501 and -501 are reported, while exactly 500 passes.
    if (x.forceMax != -1 && std::fabs(newest.forces[0]) > x.forceMax) {
        messages.push_back(LoadCellMessage("XLoadCell"));
    }
    if (IsStrainvexProduct() && y.forceMax != -1 && std::fabs(newest.forces[1]) > y.forceMax) {
        messages.push_back(LoadCellMessage("YLoadCell"));
    }
    // The minimum is rounded down before the comparison with the whole-number position: with a
    // minimum of 1200.7, position 1200 still passes and 1199 is reported.
    if (std::floor(controller->minimumSize) > newest.positions[0]) {
        messages.push_back(kBeyondRange);
    }
    return messages;
}

// Turns the newest status word into messages and an abort decision without aborting itself; the
// tick does that through AbortTick. The two controller families use different bits and rules, so
// the second-generation case returns early.
CollectTessivaneBiaxial::StatusVerdict CollectTessivaneBiaxial::CheckStatus(
    const SampleRecord& newest)
{
    StatusVerdict verdict;
    const uint16_t status = newest.status;
    // These bits are tested independently, so one sample can report several faults. Overflow is
    // logged and adds no message, and therefore does not end the run.
    if (IsGen2Controller()) {
        if ((status & Status::Overflow) != 0) {
            Log(kOverflow66);
            LogTimeStamp();
        }
        if ((status & Status::RangeLimit66) != 0) {
            verdict.messages.push_back(kRangeLimit66);
        }
        if ((status & Status::RangeLimit) != 0) {
            verdict.messages.push_back(kRangeLimit);
        }
        if ((status & Status::ForceLimit) != 0) {
            verdict.messages.push_back(kForceLimit);
        }
        if ((status & Status::EmergencyStop) != 0) {
            verdict.messages.push_back(kEmergencyStop);
            // AbortTick uses this to call StorePositions after the abort; the other faults leave
            // it unset.
            verdict.storePositions = true;
        }
        AddStrainTrackingFaults(verdict);
        // On this controller a message is itself the reason to abort, so a new check that must not
        // stop the run has to log directly, as the overflow check does.
        verdict.abort = !verdict.messages.empty();
        return verdict;
    }
    // Overflow and underflow are logged and the test continues. The last branch is reached with
    // both bits clear, so its masked value is at least 0x1F when the whole slave field or one of
    // the higher abort bits is set: 0x03 stays below it, 0x1F and 0x100 do not.
    if ((status & Status::Overflow) != 0) {
        Log(kOverflowOthers);
    } else if ((status & Status::Underflow) != 0) {
        Log(kUnderflow);
    } else if ((status & Status::AbortMask) >= Status::SlaveError) {
        if ((status & Status::RangeLimit) != 0) {
            verdict.messages.push_back(kRangeLimit);
        }
        if ((status & Status::ForceLimit) != 0) {
            verdict.messages.push_back(kForceLimit);
        }
        if ((status & Status::SlaveError) == Status::SlaveError) {
            verdict.messages.push_back(kSlaveError);
        }
        if ((status & Status::Firmware) != 0) {
            verdict.messages.push_back(kFirmwareError);
        }
        // Whatever brought the code into this branch has also added a message above, so the abort
        // does not go unexplained.
        verdict.abort = true;
    }
    // The error word is separate from the status bits and is looked at even when those are clear.
    // kDeviceErrorWord selects the device message, any other non-zero value the serial one.
    const int32_t error = controller->errorWord.load();
    if (error != 0) {
        verdict.messages.push_back(error == kDeviceErrorWord ? kDeviceError : kSerialError);
        verdict.abort = true;
    }
    // A strain point the camera did not measure ends the run whichever tester runs it.
    const size_t before = verdict.messages.size();
    AddStrainTrackingFaults(verdict);
    // Comparing the counts makes a tracking fault abort by itself while keeping an abort decided
    // earlier.
    verdict.abort = verdict.abort || verdict.messages.size() > before;
    return verdict;
}

// Shared by both controller branches of CheckStatus. The flags are read and left set, and both
// messages are added if both are set.
void CollectTessivaneBiaxial::AddStrainTrackingFaults(StatusVerdict& verdict) const
{
    if (strainTracker.imageLimitReached.load()) {
        verdict.messages.push_back(kImageLimit);
    }
    if (strainTracker.trackingFailure.load()) {
        verdict.messages.push_back(kTrackingFailure);
    }
}

// The order matters: the reasons are logged first, then the run is aborted, and endOfSampling is
// set last, so whoever waits on it finds the abort and any position change already made. Writing
// the data lines still owed is left to the caller.
void CollectTessivaneBiaxial::AbortTick(const std::vector<std::string>& messages,
                                        bool storePositions)
{
    for (const std::string& message : messages) {
        Log(message);
    }
    Abort();
    if (storePositions) {
        // The positions the controller keeps are no longer valid after an emergency stop.
        controller->StorePositions(false, 0, 0, 0, 0);
    }
    endOfSampling.Set();
}

// --- Live values ---

void CollectTessivaneBiaxial::ShowProgress(const SampleRecord& sample)
{
    // Sends one text with four fields in fixed order: phase, cycle, set and repeat. The receiver
    // depends on that order.
    SamplingContext& context = *samplingContext;
    if (context.statusCallback == nullptr) {
        return;
    }
    const bool valid =
        sample.entryIndex >= 0 && static_cast<size_t>(sample.entryIndex) < context.moveTable.size();
    // Elsewhere a sample whose entry index is outside the move table shows no progress. A
    // second-generation controller is exempt, as its samples need not refer to this table.
    if (!valid && !IsGen2Controller()) {
        return;
    }
    context.statusCallback(
        FormatC("%d %llu %d %u", GetSamplePhase(sample),
                static_cast<unsigned long long>(GetSampleCycle(sample)), GetSampleSet(sample),
                static_cast<unsigned>(GetSampleRepeat(sample))),
        ToInt(StatusId::Progress), context.statusUserData);
}

void CollectTessivaneBiaxial::ShowLiveValues(const SampleRecord& newest)
{
    // Runs on each tick that gets this far, but shows values only once the newest counter has
    // reached displayThreshold. Both sides are widened to 64 bits, so the signed counter and the
    // threshold compare by value.
    SamplingContext& context = *samplingContext;
    if (int64_t{newest.counter} < int64_t{context.displayThreshold}) {
        return;
    }
    auto send = [&context](const std::string& text, int code) {
        if (context.statusCallback != nullptr) {
            context.statusCallback(text, code, context.statusUserData);
        }
    };
    // The axis direction sets the sign for display only; the forces in the sample keep the
    // controller's sign.
    const double fx = newest.forces[0] * GetAxisDirection(0);
    const double fy = newest.forces[1] * GetAxisDirection(1);
    send(FormatC(ForceFormat(*controller, 0), fx), ToInt(StatusId::FirstForce));
    send(FormatC(ForceFormat(*controller, 1), fy), ToInt(StatusId::SecondForce));
    send(FormatC("%d", newest.positions[0]), 50);
    send(FormatC("%d", newest.positions[1]), 51);
    send(FormatC("%.1f", static_cast<double>(newest.temperature)), 44);
    ShowProgress(newest);
    // Moves on by half a second of samples, 50 at 100 Hz. It counts from the old threshold, not
    // from the newest sample: with threshold 0 and counter 120 it becomes 50, so the next tick
    // shows values again until the threshold has caught up.
    context.displayThreshold += static_cast<unsigned>(GetSampleRateHz() / 2);
    if (IsVasculonProduct()) {
        // Model 1 shows the values that ComputeDerivedValues stored in step 10 of the same tick;
        // the other models have no such step and show the plain force and position instead.
        if (HardwareIdentity::model.load() == 1) {
            send(FormatC("%.1f", imageValues[0].load()), 70);
            send(FormatC("%.1f", imageValues[1].load()), 71);
            send(FormatC("%.1f", derivedValues[0].load()), 72);
            send(FormatC("%.1f", derivedValues[1].load()), 73);
        } else {
            send(FormatC("%.0f", fx), 72);
            send(FormatC("%d", newest.positions[0]), 70);
        }
        send(FormatC("%.1f", static_cast<double>(newest.forces[2])), 74);
    }
    if (controls.bandProbeOn) {
        // The mean is the one ProbeBand stored just before, so step 12 has to stay ahead of the
        // live values.
        send(FormatC("%.1f", bandMean.load()), 76);
    }
}

// --- Band probe and vessel profile ---

std::vector<BandEdgePair> CollectTessivaneBiaxial::MeasureBand(const Image& image)
{
    // Finds the band edges along the probe columns chosen in the window and draws them back into
    // it. Without a window the result is empty.
    VideoWindow* window = videoWindow1;
    if (window == nullptr) {
        return {};
    }
    // The measurement works on a copy of the overlay settings; the window's own settings change
    // only in the EditOverlays call below.
    const OverlaySettings overlays = window->GetOverlays();
    std::vector<BandEdgePair> edges = MeasureBandEdges(image, overlays.bandProbe.GetColumns(),
                                                       overlays.bandProbe.bottom, kBandWindowWidth);
    window->EditOverlays([&edges](OverlaySettings& o) {
        // The edges of the previous image are dropped first, so they do not remain beside the new
        // ones.
        o.bandProbe.ClearEdges();
        o.bandProbe.SetEdges(edges);
    });
    return edges;
}

void CollectTessivaneBiaxial::ProbeBand(const SampleRecord& newest)
{
    // Set-up may have deleted the window: without it there are no probe columns to measure.
    if (!controls.bandProbeOn || camera1 == nullptr || videoWindow1 == nullptr || !m_bandImage) {
        return;
    }
    // The band has an image buffer of its own, so this grab does not overwrite a picture used by
    // the captures or the profile.
    camera1->Grab(m_bandImage.get());
    const std::vector<BandEdgePair> edges = MeasureBand(*m_bandImage);
    const bool gen2 = IsGen2Controller();
    double scale = 1.0;
    // Widths are divided by the optics zoom where the controller reports one: zoom 2 gives scale
    // 0.5, so an edge distance of 80 counts as 40. A reported zoom of 0 leaves the scale at 1 and
    // avoids a division by zero.
    if (gen2) {
        const auto zoom = static_cast<float>(KindCalls()->GetOpticsZoomFactor());
        scale = zoom != 0.0f ? 1.0 / zoom : 1.0;
    }
    double mean = 0.0;
    ComputeBandWidths(edges, scale, &bandWidths, &mean);
    bandMean.store(mean);
    // The first mean measured while the flag is clear becomes the zero point for the feedback
    // below.
    if (!bandReferenceTaken) {
        bandReference.store(mean);
        bandReferenceTaken = true;
    }
    // Other testers use the band width for display and recording; the feedback that follows exists
    // only on the second generation.
    if (!gen2) {
        return;
    }
    // A negative axis means that there is no pressure axis. The upper bound protects the index
    // into imageValues.
    const int axis = controller->FindPressureAxis();
    if (axis < 0 || static_cast<size_t>(axis) >= imageValues.size()) {
        return;
    }
    const int set = GetSampleSet(newest);
    // Feedback is sent only while the current set controls this axis by displacement from the
    // image. The invalid set is tested first, so it never reaches the set table.
    if (set == kInvalidSet || setTable.GetMode(set, axis) != ControlMode::DISPFROMIMAGE) {
        return;
    }
    // The controller receives the change since the first measurement: a mean of 412.5 against a
    // reference of 400 sends 12.5.
    const double value = mean - bandReference.load();
    imageValues[static_cast<size_t>(axis)].store(value);
    KindCalls()->SendStrainFeedback(
        static_cast<unsigned>(axis), static_cast<float>(value), 0.0f,
        static_cast<unsigned>(int64_t{newest.counter} * 1000 / GetSampleRateHz()));
}

// Takes the starting state of the vessel profile, against which MeasureProfile later follows
// changes. The rectangle must be set before SetupFromRect, and the image grabbed before the
// measurements.
void CollectTessivaneBiaxial::SetupProfileLocator()
{
    if (VideoWindow* window = videoWindow2) {
        // The measurement rectangle is the window's selection rectangle (two corner points).
        const OverlaySettings o = window->GetOverlays();
        // The two corners may have been drawn in any direction; min and max give left <= right and
        // top <= bottom.
        profileLocator.left = std::min(o.selectionX0, o.selectionX1);
        profileLocator.top = std::min(o.selectionY0, o.selectionY1);
        profileLocator.right = std::max(o.selectionX0, o.selectionX1);
        profileLocator.bottom = std::max(o.selectionY0, o.selectionY1);
    }
    profileLocator.SetupFromRect();
    if (camera2 != nullptr && cameraImage2) {
        camera2->Grab(cameraImage2.get());
    }
    profileLocator.image = cameraImage2.get();
    profileLocator.barX = profileLocator.MeasureOffset();
    profileLocator.centreY = profileLocator.MeasurePosition();
    const double angle = profileLocator.MeasureAngle();
    // The first offset and angle become the reference, and the accumulated angle starts at zero,
    // so the later values count from this moment.
    profileLocator.referenceOffset = profileLocator.barX;
    profileLocator.previousAngle = angle;
    profileLocator.accumulatedAngle = 0.0;
    if (controller != nullptr) {
        // Sends zero feedback with time 0 for the first channel, before the ticks send measured
        // values.
        KindCalls()->SendStrainFeedback(0, 0.0f, 0.0f, 0);
    }
}

// Repeats the measurements of the set-up on a new image in the same order, then updates the
// accumulated angle and the displacement. ComputeDerivedValues reads both, so it has to run after
// this.
void CollectTessivaneBiaxial::MeasureProfile(Image* image)
{
    profileLocator.image = image;
    profileLocator.barX = profileLocator.MeasureOffset();
    profileLocator.centreY = profileLocator.MeasurePosition();
    profileLocator.AccumulateAngle(profileLocator.MeasureAngle());
    profileLocator.ComputeDisplacement();
    if (VideoWindow* window = videoWindow2) {
        int32_t left = 0;
        int32_t top = 0;
        int32_t right = 0;
        int32_t bottom = 0;
        profileLocator.GetRect(left, top, right, bottom);
        // Writes the locator's rectangle back to the window, so the selection shown follows the
        // measurement. The corners are captured by value.
        window->EditOverlays([=](OverlaySettings& o) {
            o.selectionX0 = left;
            o.selectionY0 = top;
            o.selectionX1 = right;
            o.selectionY1 = bottom;
        });
    }
}

// Combines the motor positions with the profile measured optically. It stores two image values and
// two derived ones, which step 10 sends as feedback and ShowLiveValues shows.
void CollectTessivaneBiaxial::ComputeDerivedValues(const SampleRecord& sample)
{
    const std::array<int32_t, 2> r = controller != nullptr
                                         ? KindCalls()->GetFirstReferencePositions()
                                         : std::array<int32_t, 2>{0, 0};
    const std::array<double, 6>& s = controls.springCoefficients;
    // Half the travel from the reference position: position 1200 with reference 1000 gives h =
    // 100. With a displacement of 10 the image value becomes 110 and a becomes 90.
    const double h = (sample.positions[0] - static_cast<double>(r[0])) * 0.5;
    const double displacement = profileLocator.displacement;
    const double angle = profileLocator.accumulatedAngle;
    imageValues[0].store(h + displacement);
    const double a = h - displacement;
    imageValues[1].store(angle);
    // The second axis' travel from its reference, less the angle accumulated by the locator.
    const double b = sample.positions[1] - static_cast<double>(r[1]) - angle;
    // A stiffness linear in b, multiplied by a: with s[0] = 2, s[1] = 0.5, b = 4 and a = 90 the
    // result is (2 + 2) x 90 = 360. The next value swaps the roles of a and b, uses s[2] and s[3],
    // and scales by 1000.
    derivedValues[0].store((b * s[1] + s[0]) * a);
    derivedValues[1].store((a * s[3] + s[2]) * b * 1000.0);
}

// --- End of the test ---

bool CollectTessivaneBiaxial::EndOfTest(CMMTVTimerCallback& callback, const SampleRecord& newest)
{
    // Finishes a run that the controller has completed: remaining captures, last data lines, last
    // chart point, timing and warnings, in that order. It answers false on every path, so the tick
    // ends the sampling.
    SamplingContext& context = *samplingContext;
    std::vector<SampleRecord>& ring = context.samples;
    const int n = static_cast<int>(ring.size());
    const double rate = GetSampleRateHz();
    // The drain below serves the captures on this thread; a tracking worker must be done.
    JoinTracking();

    // The newest sample with a valid set.
    int found = -1;
    // Walks back from the newest slot, at most once round the ring. A negative counter marks a
    // slot that was never filled, so nothing older lies behind it.
    for (int k = 1; k <= n; ++k) {
        const int p = Wrap(context.writeIndex - k, n);
        if (ring[static_cast<size_t>(p)].counter < 0) {
            break;
        }
        if (GetSampleSet(ring[static_cast<size_t>(p)]) != kInvalidSet) {
            found = p;
            break;
        }
    }
    if (found >= 0 &&
        GetSetRate(GetSampleSet(ring[static_cast<size_t>(found)]), SampleOutput::Images) != 0.0) {
        // The last frames may not have come yet (their times are up to the camera's delay
        // ahead): the drain waits for them that long and a little more, and no longer, since a
        // camera whose ring stays empty serves nothing and the drain would never end.
        constexpr int64_t kDrainPollMs = 10;
        const int64_t waitUntil = NowMs() + kFrameDelayMs + faults.CameraNearMs();
        // Ends when nothing is due any more. The time limit is tested only after a pass that
        // served no image, so a drain that still makes progress is not cut off.
        while (context.QueueDueCaptures(0, 10) > 0) {
            if (strainTracker.enabled.load()) {
                float last = 0.0f;
                {
                    // The lock is held just to copy the last pending time; the tracking points are
                    // written after it is released.
                    std::lock_guard lock(context.pendingMutex);
                    last = context.pendingCaptures.empty() ? 0.0f : context.pendingCaptures.back();
                }
                // Pending captures are held as sample numbers: 250 at 100 Hz becomes 2500 ms.
                WriteTrackingPoints(static_cast<int32_t>(last * 1000.0 / rate));
            }
            if (CaptureImages(callback, context) == 0) {
                if (NowMs() >= waitUntil || StopRequested()) {
                    break;
                }
                SleepMs(kDrainPollMs);
            }
        }
    }
    // Goes up to writeIndex itself, so the newest sample that a tick holds back on a
    // second-generation controller is written here.
    WriteDataLines(ring, context.dataCursor, context.writeIndex);
    // A final image that could not be written, or a camera that stopped: no successful end.
    if (AbortForFault()) {
        return false;
    }
    if (found >= 0) {
        // chartCursor counts samples: compared with the found sample's counter, which is its
        // ring index until the ring wraps.
        const int32_t counter = ring[static_cast<size_t>(found)].counter;
        // Adds the closing point unless the charts are already well past the sample: for counter
        // 400 a cursor of 404 still draws, 405 does not.
        if (int64_t{chartCursor} - counter < 5) {
            AddChartPoint(ring, context.writeIndex, found, 5);
            DrawAllCharts();
        }
    }
    // Ticks skipped before the first usable entry do not count as test time: counter 500 with 20
    // skipped at 100 Hz gives 4.8 s. A counter below the skipped number gives 0, not a negative
    // time.
    const double t = newest.counter < skippedTicks ? 0.0 : (newest.counter - skippedTicks) / rate;
    WritePhaseTiming(-1, -1, 5, t, t, GetSampleRepeat(newest));
    ShowProgress(newest);
    controller->SavePositions(1);

    if (camera1 != nullptr) {
        // Failed saves only lead to a warning; the test still ends normally.
        const int unsaved = camera1->overloadCount.load();
        if (unsaved > 0) {
            PromptRequest box;
            box.text = FormatC(
                "Error:\t%d images could not be\n\tsuccessfully saved to your hard drive.\n\nYour "
                "computer may not be able\nto support this rate of image output.\n\nPossible "
                "solutions include:\nReduce image output frequency.\nReduce image resolution "
                "(Settings->Hardware).\nReduce image quality (Settings->Data Output).\nSave to a "
                "faster disk storage device.",
                unsaved);
            box.caption = "Unsaved Images.";
            box.icon = PromptIcon::Warning;
            Ask(box);
        }
    }
    if (IsGen2Controller()) {
        // Two separate bits of one parameter are tested, so both warnings can appear for the same
        // test.
        const int32_t achieved = KindCalls()->ReadParameter(3);
        if ((achieved & 0x2000) != 0) {
            PromptRequest box;
            box.text =
                "Error:\tDisplacements were achieved\n\tbut not in the specified "
                "times.\n\nTry increasing acceleration:\nSelect Motion Control in the "
                "Settings menu.";
            box.caption = "Test protocol not achieved.";
            box.icon = PromptIcon::Warning;
            Ask(box);
        }
        if ((achieved & 0x4000) != 0) {
            PromptRequest box;
            box.text =
                "Error:\nForces were not achieved.\n\nTry increasing maximum "
                "velocity:\nSelect Motion Control in the Settings menu.";
            box.caption = "Test protocol not achieved.";
            box.icon = PromptIcon::Warning;
            Ask(box);
        }
    }
    // Set last, after the files, positions and warnings are dealt with.
    endOfSampling.Set();
    return false;
}

// --- The tick ---

bool CollectTessivaneBiaxial::AbortForFault()
{
    // The exchange reads and clears the flag in one step, so a fault raised by a worker leads to
    // one Abort even though several places ask. A second call answers false until a new fault is
    // raised.
    if (!m_faultAbortPending.exchange(false)) {
        return false;
    }
    Abort();
    endOfSampling.Set();
    return true;
}

// Decides whether the last read may be trusted, first from the result code and then from the new
// records in slots from up to, but not including, to. A read that brought nothing leaves from
// equal to to and passes the second part.
bool CollectTessivaneBiaxial::SampleReadFailed(int result, const std::vector<SampleRecord>& ring,
                                               int from, int to, int32_t counterBefore) const
{
    // A second-generation controller answers -1 also when no sample is ready; an exchange
    // that failed leaves its error word set.
    if (result != 0 && (!IsGen2Controller() || result != -1 || controller->errorWord.load() != 0)) {
        return true;
    }
    const int n = static_cast<int>(ring.size());
    // Counters have to rise strictly, starting from the sample before the read: 100, 101, 103
    // passes, 101, 101 does not. Gaps are accepted.
    int64_t last = counterBefore;
    for (int p = from; p != to; p = Wrap(p + 1, n)) {
        const SampleRecord& s = ring[static_cast<size_t>(p)];
        if (int64_t{s.counter} <= last || !std::isfinite(s.temperature)) {
            return true;
        }
        // A comparison with NaN is false, so a NaN force would slip through the limit check in
        // LimitMessages if it were not rejected here.
        for (float f : s.forces) {
            if (!std::isfinite(f)) {
                return true;
            }
        }
        last = s.counter;
    }
    return false;
}

// Answers true to go on and false when the run is over. The step order is part of the logic:
// nothing is judged before the read is checked, the workers are joined before the status can end
// the run, and dataCursor moves only after the lines have been written.
bool CollectTessivaneBiaxial::SamplingTick(CMMTVTimerCallback& callback)
{
    if (!samplingContext || controller == nullptr) {
        return false;
    }
    SamplingContext& context = *samplingContext;
    std::vector<SampleRecord>& ring = context.samples;
    const int n = static_cast<int>(ring.size());
    // The ring arithmetic below needs at least one slot.
    if (n == 0) {
        return false;
    }
    const bool gen2 = IsGen2Controller();
    // A second-generation controller is not fed from the table here, so the preload, limit and
    // feed steps are skipped for it.
    const bool moveTable = !gen2;
    const std::vector<MoveTableEntry>& table = context.moveTable;
    const double rate = GetSampleRateHz();
    // One budget for the whole tick: entries fed after a finished preload in step 5 reduce what
    // step 7 may still feed.
    int fedThisTick = 0;

    // 1. A table that begins with a preload.
    if (moveTable && context.feedIndex == 0 && !table.empty() &&
        (table[0].flags & kPreloadEntry) != 0) {
        StartPreload();
    }

    // 2. Read. What a failed read put into the ring is no measurement: it is not kept, and
    // the run ends with the lines of the samples read before it.
    int freeEntries = 0;
    // The place and counter before the read are kept so that the new records can be checked and,
    // if need be, dropped by setting writeIndex back.
    const int readFrom = Wrap(context.writeIndex, n);
    const int32_t counterBefore = ring[static_cast<size_t>(Wrap(readFrom - 1, n))].counter;
    const int read = controller->ReadSamples(ring, context.writeIndex, &freeEntries, 1);
    context.writeIndex = Wrap(context.writeIndex, n);
    if (SampleReadFailed(read, ring, readFrom, context.writeIndex, counterBefore)) {
        context.writeIndex = readFrom;
        // The controller's own message of its error word, as the status check gives it.
        const int32_t error = controller->errorWord.load();
        // After a requested stop the error word is no longer reported to the log.
        if (error != 0 && !StopRequested()) {
            Log(error == kDeviceErrorWord ? kDeviceError : kSerialError);
        }
        faults.ReadFailed("tester controller");
        AbortForFault();
        if (m_firstSampleRead) {
            // Same rule as dataEnd below, for the samples before the failed read. With writeIndex
            // 0 the end is -1, which Wrap turns into the last slot.
            const int end = gen2 ? context.writeIndex - 1 : context.writeIndex;
            WriteDataLines(ring, context.dataCursor, Wrap(end, n));
            context.dataCursor = Wrap(end, n);
        }
        endOfSampling.Set();
        return false;
    }
    // While no line has been written and the first slot has no table entry, the tick counts as
    // skipped; EndOfTest takes this number off the final time.
    if (context.dataCursor == 0 && ring[0].entryIndex < 0) {
        ++skippedTicks;
    }
    const SampleRecord& newestRef = ring[static_cast<size_t>(Wrap(context.writeIndex - 1, n))];
    if (newestRef.counter >= 0) {
        m_firstSampleRead = true;
        // Counters start at 0, so counter + 1 is the number of samples so far.
        PublishNewestSample(newestRef.counter + 1, newestRef.positions[0], newestRef.positions[1]);
    }
    auto feed = [&](int most) {
        const int left = static_cast<int>(table.size()) - context.feedIndex;
        // The smallest of four limits: the request, the controller's free entries, the entries
        // left in the table and the tick's budget. With 30 free, 12 left and a larger budget, 12
        // are fed. A result of zero or less feeds nothing.
        const int k = std::min({most, freeEntries, left, kMostFedPerTick - fedThisTick});
        // Entries behind a pending preload must wait until the controller has stopped and the
        // preload has been started.
        if (k > 0 && !context.preloadPending) {
            fedThisTick += FeedEntries(k);
        }
    };
    if (!m_firstSampleRead) {
        // Nothing recorded yet: slot -1 of the ring is no sample, and a default record there
        // would pass the end test.
        if (moveTable) {
            feed(kMostFedPerTick);
        }
        return true;
    }
    // A copy: the capture thread writes the ring's frame times while the tick goes on.
    const SampleRecord newest = newestRef;
    // On a second-generation controller the newest sample is held back one round: with writeIndex
    // 120 the lines stop after slot 118, and slot 119 follows on a later tick or in EndOfTest.
    const int dataEnd = gen2 ? context.writeIndex - 1 : context.writeIndex;
    auto finishAborted = [&] {
        WriteDataLines(ring, context.dataCursor, dataEnd);
        context.dataCursor = Wrap(dataEnd, n);
        return false;
    };

    // 3. Latency of the newest sample.
    {
        // When the sample should have arrived: counter 200 at 100 Hz gives 2000 + 5 = 2005 ms
        // after the start. If it is seen at 2030 ms, the latency is 25 ms.
        const int64_t expected =
            static_cast<int64_t>(std::floor(int64_t{newest.counter} * 1000.0 / rate)) + 5;
        const int64_t latency = NowMs() - runStartClock - expected;
        context.latencyMin = static_cast<int>(std::clamp<int64_t>(
            std::min<int64_t>(context.latencyMin, latency), INT32_MIN, INT32_MAX));
        // The smallest latency of a full period becomes the capture offset, since the minimum is
        // least affected by ticks that ran late.
        if (++context.latencyCount >= kLatencyPeriodTicks) {
            context.captureOffsetMs = context.latencyMin;
            context.latencyMin = kLatencyReset;
            context.latencyCount = 0;
        }
    }

    // 4. Limits.
    if (moveTable) {
        // Cleared before step 5 can set it, so a restart requested in this tick survives the end
        // test of step 17, which would otherwise see the still idle status.
        if ((newest.status & Status::Running) == 0) {
            context.restartPending = false;
        }
        const std::vector<std::string> messages = LimitMessages(newest);
        if (!messages.empty()) {
            AbortTick(messages, false);
            return finishAborted();
        }
    }

    // 5. Preload hand-shake.
    if (moveTable) {
        // A preload in the middle of the table starts only when the controller has finished the
        // moves before it.
        if ((newest.status & Status::Running) == 0 && context.preloadPending &&
            context.feedIndex >= 0 && static_cast<size_t>(context.feedIndex) < table.size()) {
            StartPreload();
            context.preloadPending = false;
        }
        if ((newest.status & Status::PreloadDone) != 0 && context.preloadRunning) {
            context.preloadRunning = false;
            // The positions at the end of the preload become the specimen's initial sizes. They
            // are stored and published before the table is built.
            initialSizes[0] = newest.positions[0];
            initialSizes[1] = newest.positions[1];
            PublishInitialSizes();
            // The tracking worker reads the table: it is done before the table grows.
            JoinTracking();
            if (BuildMoveTable() == -1) {
                AbortTick({kBuildError}, false);
                return finishAborted();
            }
            // The feed does nothing while preloadPending is set, so the flag is put aside for this
            // call. Afterwards it is set if it was set before or if the feeding itself reached
            // another preload.
            const bool pending = context.preloadPending;
            context.preloadPending = false;
            feed(kMostFedPerTick);
            context.preloadPending = context.preloadPending || pending;
            if (controller->GetDeviceType() == DeviceTypes::TvGen1) {
                KindCalls()->ResetMoveTable();
            }
            context.restartPending = true;
        }
    }

    // 6. Send-COM.
    bool sendComStarted = false;
    {
        std::string text;
        if (GetSampleSendCom(newest, &text)) {
            const int64_t cycle = GetSampleCycle(newest);
            const int set = GetSampleSet(newest);
            const int repeat = GetSampleRepeat(newest);
            // Several samples share one cycle, set and repeat; the text is sent for the first of
            // them only.
            if (cycle != sendComCycle || set != sendComSet || repeat != sendComRepeat) {
                sendComCycle = cycle;
                sendComSet = set;
                sendComRepeat = repeat;
                // The worker reads the text from the context, not from the local string. It stays
                // unchanged until the join in step 15.
                context.sendComText = text;
                if (CLabviewDevice* device = context.labviewDevice) {
                    sendComStarted = callback.sendComThread.Start(
                        [device, &context] { device->SendLine(context.sendComText); });
                    if (!sendComStarted) {
                        Log("CreateThread Failed\n");
                    }
                }
            }
        }
    }

    // 7. Feed.
    if (moveTable) {
        feed(kMostFedPerTick);
    }

    // 8. Images.
    int32_t captureTime = -1;
    bool captureStarted = false;
    if (context.QueueDueCaptures(8, 4) > 0) {
        float last = 0.0f;
        {
            std::lock_guard lock(context.pendingMutex);
            last = context.pendingCaptures.empty() ? 0.0f : context.pendingCaptures.back();
        }
        // Sample number to milliseconds; captureTime stays -1 when no capture is due, and
        // LaunchTracking is given that value.
        captureTime = static_cast<int32_t>(static_cast<unsigned>(last * 1000.0 / rate));
        // The worker holds references to this tick's objects, which is sound because step 15 joins
        // it and no return lies between.
        captureStarted = callback.captureThread.Start(
            [this, &callback, &context] { CaptureImages(callback, context); });
        if (!captureStarted) {
            Log("CreateThread Failed\n");
        }
    }

    // 9. Charts.
    const int chartWrite = context.writeIndex;
    const bool chartStarted =
        callback.chartThread.Start([this, &ring, chartWrite] { FeedCharts(ring, chartWrite); });
    if (!chartStarted) {
        Log("CreateThread Failed\n");
    }

    const auto newestMs = static_cast<int32_t>(int64_t{newest.counter} * 1000 / GetSampleRateHz());
    // 10. The vessel tester's profile.
    if (controller->IsVasculonModel1()) {
        if (camera2 != nullptr && cameraImage2) {
            camera2->Grab(cameraImage2.get());
        }
        MeasureProfile(cameraImage2.get());
        // Needs the displacement and angle just measured, and fills the values sent in the two
        // calls below.
        ComputeDerivedValues(newest);
        TesterKindCalls* calls = KindCalls();
        calls->SendStrainFeedback(0, static_cast<float>(imageValues[0].load()),
                                  static_cast<float>(derivedValues[0].load()),
                                  static_cast<unsigned>(newestMs));
        calls->SendStrainFeedback(1, static_cast<float>(imageValues[1].load()),
                                  static_cast<float>(derivedValues[1].load()),
                                  static_cast<unsigned>(newestMs));
    }

    // 11. Strain tracking.
    if (strainTracker.enabled.load()) {
        LaunchTracking(newest, newestMs, captureTime);
    }

    // 12. Band probe.
    ProbeBand(newest);

    // 13. Live values.
    ShowLiveValues(newest);

    // 14. Data lines.
    WriteDataLines(ring, context.dataCursor, dataEnd);

    // 15. The tick's workers.
    if (captureStarted) {
        // The workers are joined before the fault and status checks, so a failure in this tick's
        // captures is seen in this tick.
        callback.captureThread.Join();
    }
    if (sendComStarted) {
        callback.sendComThread.Join();
    }
    if (chartStarted) {
        callback.chartThread.Join();
    }

    // A worker's failed write or missing frames end the run with the lines of the samples
    // read.
    if (AbortForFault()) {
        // The lines were written in step 14; only the cursor has to follow, so that they are not
        // written again.
        context.dataCursor = Wrap(dataEnd, n);
        return false;
    }

    // 16. Status.
    const StatusVerdict verdict = CheckStatus(newest);
    if (verdict.abort) {
        // The lines of the read samples are already out, so unlike the aborts of steps 4 and 5
        // this one does not need finishAborted.
        AbortTick(verdict.messages, verdict.storePositions);
        context.dataCursor = Wrap(dataEnd, n);
        return false;
    }

    // 17. The end of the test.
    if ((newest.status & Status::Running) == 0 && !context.preloadPending &&
        !context.preloadRunning && !context.restartPending) {
        // The end writes the lines from here on (the newest, held back on a second-generation
        // controller): the ones of step 14 are not written twice.
        context.dataCursor = Wrap(dataEnd, n);
        return EndOfTest(callback, newest);
    }
    context.dataCursor = Wrap(dataEnd, n);
    return true;
}

}  // namespace qm
