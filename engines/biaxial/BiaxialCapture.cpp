// The biaxial engine's sample identity, the due-sample rule, image capture from the camera's
// frame ring, the capture log, and the strain-tracking worker.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include "devices/tvController.h"
#include "display/VideoWindow.h"
#include "engines/biaxial/BiaxialConstants.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "engines/shared/WholeLineFile.h"
#include "imaging/Camera.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "protocol/RunLogLines.h"

namespace qm {

namespace {

using biaxial::kFrameDelayMs;
using biaxial::kInvalidSet;

constexpr int64_t kInvalidCycle = int64_t{1} << 32;
constexpr int kInvalidPhase = 5;
constexpr size_t kPendingWarnAbove = 10;
constexpr int kFrameNotYet = -2;
constexpr int kCameraNotLive = -7;

}  // namespace

// --- Sample identity ---

namespace {
const MoveTableEntry* EntryOf(const SamplingContext* context, const SampleRecord& sample)
{
    if (context == nullptr || sample.entryIndex < 0 ||
        static_cast<size_t>(sample.entryIndex) >= context->moveTable.size()) {
        return nullptr;
    }
    return &context->moveTable[static_cast<size_t>(sample.entryIndex)];
}
}  // namespace

int64_t CollectTessivaneBiaxial::GetSampleCycle(const SampleRecord& sample) const
{
    if (IsGen2Controller()) {
        return sample.cycle;
    }
    const MoveTableEntry* entry = EntryOf(samplingContext.get(), sample);
    return entry != nullptr ? entry->value : kInvalidCycle;
}

int CollectTessivaneBiaxial::GetSamplePhase(const SampleRecord& sample) const
{
    if (IsGen2Controller()) {
        return sample.phase;
    }
    const MoveTableEntry* entry = EntryOf(samplingContext.get(), sample);
    return entry != nullptr ? entry->phase : kInvalidPhase;
}

int CollectTessivaneBiaxial::GetSampleSet(const SampleRecord& sample) const
{
    if (IsGen2Controller()) {
        return sample.set;
    }
    const MoveTableEntry* entry = EntryOf(samplingContext.get(), sample);
    return entry != nullptr ? entry->instructionIndex : kInvalidSet;
}

int CollectTessivaneBiaxial::GetSampleRepeat(const SampleRecord& sample) const
{
    return IsGen2Controller() ? sample.repeat : 1;
}

bool CollectTessivaneBiaxial::GetSampleSendCom(const SampleRecord& sample,
                                               std::string* text) const
{
    bool flag = false;
    std::string words;
    if (IsGen2Controller()) {
        flag = setTable.GetSendCom(sample.set);
        words = flag ? setTable.GetSendComText(sample.set) : std::string();
    } else if (const MoveTableEntry* entry = EntryOf(samplingContext.get(), sample)) {
        flag = entry->flagBytes[2] != 0;
        words = entry->setName;
    }
    if (text != nullptr) {
        *text = words;
    }
    return flag;
}

double CollectTessivaneBiaxial::GetSetRate(int set, SampleOutput kind) const
{
    return kind == SampleOutput::Images ? setTable.GetImageRateHz(set)
                                        : setTable.GetDataRateHz(set);
}

int CollectTessivaneBiaxial::GetSampleRateHz() const
{
    const int rate = controller != nullptr ? controller->GetSampleRateHz() : 0;
    return rate > 0 ? rate : 100;
}

bool CollectTessivaneBiaxial::IsDueAtRate(int32_t counter, bool phaseChanged, double rateHz,
                                          double f, double& nextDue)
{
    const double next = rateHz / f + nextDue;
    const double due = std::floor(next + 0.5);
    // Due from that counter on, not only at it: a set faster than the controller, or a
    // skipped counter, would otherwise never reach the next due counter again.
    if (counter >= due) {
        nextDue = counter == due ? next : counter;
        return true;
    }
    if (phaseChanged) {
        nextDue = counter;
        return true;
    }
    return counter == 0;
}

bool CollectTessivaneBiaxial::IsSampleDue(const SampleRecord& cur, const SampleRecord& prev,
                                          double& nextDue, SampleOutput kind) const
{
    const int set = GetSampleSet(cur);
    if (set == kInvalidSet) {
        return false;
    }
    const double f = GetSetRate(set, kind);
    if (f != 0.0) {
        return IsDueAtRate(cur.counter, GetSamplePhase(prev) != GetSamplePhase(cur),
                           GetSampleRateHz(), f, nextDue);
    }
    // The first sample of a set without output after a set with output.
    const int previousSet = GetSampleSet(prev);
    if (previousSet != kInvalidSet && previousSet != set && GetSetRate(previousSet, kind) != 0.0) {
        nextDue = cur.counter;
        return true;
    }
    return false;
}

// --- Capture queue ---

int SamplingContext::FindSlot(int32_t counter) const
{
    const int n = static_cast<int>(samples.size());
    if (n == 0 || counter < 0) {
        return -1;
    }
    const int guess = counter % n;
    if (samples[static_cast<size_t>(guess)].counter == counter) {
        return guess;
    }
    for (int k = 1; k <= n; ++k) {
        const int slot = ((writeIndex - k) % n + n) % n;
        if (samples[static_cast<size_t>(slot)].counter == counter) {
            return slot;
        }
    }
    return -1;
}

int SamplingContext::QueueDueCaptures(int lag, int most)
{
    if (camera == nullptr) {
        return -1;
    }
    auto pendingCount = [this] {
        std::lock_guard lock(pendingMutex);
        return static_cast<int>(pendingCaptures.size());
    };
    const int n = static_cast<int>(samples.size());
    if (n == 0 || engine == nullptr || writeIndex < 0 || writeIndex >= n) {
        return pendingCount();
    }
    const int64_t newest = samples[static_cast<size_t>((writeIndex - 1 + n) % n)].counter;
    while (captureCursor != writeIndex && pendingCount() < most) {
        const SampleRecord& cur = samples[static_cast<size_t>(captureCursor)];
        if (int64_t{cur.counter} >= newest - lag) {
            break;
        }
        const SampleRecord& prev = samples[static_cast<size_t>((captureCursor - 1 + n) % n)];
        if (engine->IsSampleDue(cur, prev, nextImageDue, SampleOutput::Images)) {
            std::lock_guard lock(pendingMutex);
            pendingCaptures.push_back(static_cast<float>(cur.counter));
        }
        captureCursor = (captureCursor + 1) % n;
    }
    return pendingCount();
}

std::string SamplingContext::MakeImageName(int64_t ms) const
{
    // A run's times are never negative; a counter before the first sample counts as 0.
    const long long t = ms < 0 ? 0 : static_cast<long long>(ms);
    if (imageTimeUnit == 0) {
        return FormatC("%s.%06lld.%03lld", imagePrefix.c_str(), t / 1000, t % 1000);
    }
    double v = 0.0;
    switch (imageTimeUnit) {
    case 1:
        v = static_cast<double>(t) / 60000.0;
        break;
    case 3:
        v = static_cast<double>(t);
        break;
    case 4:
        v = static_cast<double>(t) / 100.0;
        break;
    default:
        v = static_cast<double>(t) / 1000.0;
        break;
    }
    // Seven or more digits are written whole, so no two images share a name.
    return FormatC("%s.%06lld", imagePrefix.c_str(), static_cast<long long>(std::floor(v + 0.5)));
}

// --- Capture ---

bool CollectTessivaneBiaxial::SaveImageThread(const CImageLoader& loader,
                                              std::unique_ptr<Image> image, const std::string& name,
                                              int quality, RunFaults* faults)
{
    if (loader.WriteImage(image.get(), name, quality, true, true) != 2) {
        return true;
    }
    if (faults != nullptr) {
        // The writer removed what it began; the test ends with the images written so far.
        faults->WriteFailed(CImageLoader::ImageFileName(name, image->GetFileExtension()),
                            "the image could not be written");
    }
    return false;
}

bool CollectTessivaneBiaxial::CaptureMissing(int64_t testMs, int64_t noFrameForMs)
{
    return faults.FrameMissing("camera 1", ImageNotWrittenConsequence(testMs), noFrameForMs);
}

int CollectTessivaneBiaxial::CaptureImages(CMMTVTimerCallback& /*callback*/,
                                           SamplingContext& context)
{
    Camera* camera = context.camera;
    if (camera == nullptr) {
        return 0;
    }
    if (camera->GetLastIndex() < 0) {
        // No frame in the ring yet: one frame straight from the camera, the queue untouched.
        if (context.cameraImage != nullptr && camera->Grab(context.cameraImage) >= 1) {
            const std::string name = context.MakeImageName(NowMs() - runStartClock);
            if (context.imageLoader.WriteImage(context.cameraImage, name, imageQuality, true,
                                               false) == 2) {
                faults.WriteFailed(
                    CImageLoader::ImageFileName(name, context.cameraImage->GetFileExtension()),
                    "the image could not be written");
            }
        }
        return 0;
    }
    {
        std::lock_guard lock(context.pendingMutex);
        if (context.pendingCaptures.size() > kPendingWarnAbove) {
            Log("capture error buffer size exceeded\n");
        }
    }
    const double rate = GetSampleRateHz();
    int removed = 0;
    size_t savers = 0;
    // The captures of this call in the order served, each with whether its image reached the
    // disk (set by its saver): a row goes into the log only for an image that is there, in
    // that order, once the savers are done.
    struct Served {
        CaptureRecord row;
        std::shared_ptr<std::atomic<bool>> saved;
    };
    std::vector<Served> served;
    auto joinSavers = [this, &context, &served] {
        for (WorkerSlot& slot : context.saverThreads) {
            slot.Join();
        }
        std::lock_guard lock(context.capturesMutex);
        for (const Served& capture : served) {
            if (capture.saved->load()) {
                context.captures.push_back(capture.row);
                WriteImageCaptureRow(context, capture.row);
            }
        }
        served.clear();
    };
    for (;;) {
        float t = 0.0f;
        bool last = false;
        {
            std::lock_guard lock(context.pendingMutex);
            if (context.pendingCaptures.empty()) {
                break;
            }
            t = context.pendingCaptures.front();
            last = context.pendingCaptures.size() == 1;
        }
        const auto ms =
            static_cast<int64_t>(std::floor((t - skippedTicks) * 1000.0 / rate + 0.5));
        const Image* frame = nullptr;
        int64_t stamp = 0;
        const int64_t asked = context.captureOffsetMs + runStartClock + ms + kFrameDelayMs;
        const int result = camera->GetFrameAtTime(asked, frame, &stamp);
        const int64_t stallMs = faults.CameraStallMs();
        const int64_t nearMs = faults.CameraNearMs();
        // A frame served before (the same stamp: a camera slower than the images) or one not
        // near the time asked for (the newest of a camera that stopped) is no image of that
        // time. Before that time is reached its own frame may still come (a camera that hands
        // out its nearest frame has none of a time not yet reached): it is asked again at the
        // next call. Then it is skipped, and past the camera's stall limit since the frame the
        // run ends.
        const bool delivered = result >= 0 && frame != nullptr;
        const bool repeated =
            delivered && context.cameraDelivered && stamp == context.lastFrameStamp;
        const bool early = delivered && asked - stamp > nearMs;
        if ((repeated || early) && NowMs() < asked) {
            joinSavers();
            return removed;
        }
        const bool stale = repeated || early || (delivered && stamp - asked > nearMs);
        bool goOn = true;
        if (stale) {
            goOn = CaptureMissing(ms, std::max<int64_t>(asked - stamp, 0));
        } else if (result == kCameraNotLive && context.cameraDelivered) {
            goOn = CaptureMissing(ms, NowMs() - context.lastFrameStamp);
        } else if (result == kFrameNotYet && NowMs() - asked > stallMs) {
            // Its frame has not come for longer than the camera's frame rate explains.
            goOn = CaptureMissing(ms, NowMs() - asked);
        } else if (delivered) {
            context.cameraDelivered = true;
            context.lastFrameStamp = stamp;
        }
        if (!goOn) {
            // The run ends: the captures left are not served.
            joinSavers();
            return removed;
        }
        if (result >= 0 && frame != nullptr && !stale) {
            std::unique_ptr<Image>& ringImage =
                context.imageRing[static_cast<size_t>(context.imageRingPos)];
            // The camera's image is only valid until its next call: copied at once.
            if (!ringImage || !ringImage->CopyFrom(*frame)) {
                CImageLoader::CloneImage(ringImage, frame);
            }
            const int64_t frameMs = stamp - runStartClock - kFrameDelayMs;
            const int slot = context.FindSlot(static_cast<int32_t>(t));
            if (slot >= 0) {
                SampleRecord& sample = context.samples[static_cast<size_t>(slot)];
                sample.spare1 = static_cast<int32_t>(frameMs);
                sample.spare2 = static_cast<int32_t>(ms);
            }
            served.push_back({{static_cast<int32_t>(t), ms, frameMs},
                              std::make_shared<std::atomic<bool>>(false)});
            const std::shared_ptr<std::atomic<bool>> saved = served.back().saved;
            std::unique_ptr<Image> clone;
            if (ringImage && CImageLoader::CloneImage(clone, ringImage.get()) == 0 && clone) {
                const std::string name = context.MakeImageName(ms);
                if (last) {
                    saved->store(SaveImageThread(context.imageLoader, std::move(clone), name,
                                                 imageQuality, &faults));
                } else {
                    // More savers than slots: Start joins the slot's previous saver first.
                    WorkerSlot& saver = context.saverThreads[savers % context.saverThreads.size()];
                    ++savers;
                    auto owned = std::make_shared<std::unique_ptr<Image>>(std::move(clone));
                    const CImageLoader* loader = &context.imageLoader;
                    const int quality = imageQuality;
                    RunFaults* runFaults = &faults;
                    auto save = [loader, owned, name, quality, runFaults, saved] {
                        saved->store(
                            SaveImageThread(*loader, std::move(*owned), name, quality, runFaults));
                    };
                    if (!saver.Start(save)) {
                        // No thread to be had: written here rather than lost.
                        Log("CreateThread Failed\n");
                        save();
                    }
                }
            }
        } else if (result == kFrameNotYet) {
            // Not yet taken: asked again at the next call, the later captures behind it.
            joinSavers();
            return removed;
        } else if (result == kCameraNotLive) {
            Log("No Camera -- missed capture\n");
        }
        {
            std::lock_guard lock(context.pendingMutex);
            context.pendingCaptures.erase(context.pendingCaptures.begin());
        }
        ++removed;
        context.imageRingPos = (context.imageRingPos + 1) % SamplingContext::kImageRingSize;
    }
    joinSavers();
    return removed;
}

int CollectTessivaneBiaxial::OpenImageCaptureLog(const std::string& prefix)
{
    if (!samplingContext) {
        return -1;
    }
    SamplingContext& context = *samplingContext;
    auto file = std::make_unique<WholeLineFile>(prefix + "_ImageCapture.log", LineEnds::Lf);
    if (!file->IsOpen()) {
        Log("Cannot Create or Open Image Log file.\n");
        file.reset();
    } else {
        *file << "TestTime(mS)\tImageTime\t\n" << std::flush;
        faults.CheckTableWrite(*file);
    }
    const bool open = file != nullptr;
    std::lock_guard lock(context.capturesMutex);
    context.captureLog = std::move(file);
    return open ? 1 : -1;
}

void CollectTessivaneBiaxial::WriteImageCaptureRow(SamplingContext& context,
                                                   const CaptureRecord& row)
{
    if (!context.captureLog) {
        return;
    }
    // A row cut short by a full disk is taken back: the log keeps the rows of every image
    // served before.
    const long long test = row.counter < skippedTicks ? 0 : static_cast<long long>(row.testMs);
    *context.captureLog << FormatC("%lld\t%lld\n", test, static_cast<long long>(row.frameMs))
                        << std::flush;
    faults.CheckTableWrite(*context.captureLog);
}

void CollectTessivaneBiaxial::CloseImageCaptureLog()
{
    if (!samplingContext) {
        return;
    }
    std::lock_guard lock(samplingContext->capturesMutex);
    samplingContext->captureLog.reset();
}

void CollectTessivaneBiaxial::WriteTrackingPoints(int32_t timeMs)
{
    std::lock_guard lock(m_trackingPointsMutex);
    if (!trackingPointsStream && !m_trackingPointsTried) {
        m_trackingPointsTried = true;
        auto file = std::make_unique<WholeLineFile>(
            testFolder + "/Logs/" + testName + "_TrackingPoints.csv", LineEnds::Lf);
        if (*file) {
            strainTracker.WriteCsvHeader(*file);
            trackingPointsStream = std::move(file);
        }
    }
    if (trackingPointsStream) {
        strainTracker.WriteCsvRow(timeMs, *trackingPointsStream);
        trackingPointsStream->flush();
        faults.CheckTableWrite(*trackingPointsStream);
    }
}

// --- Strain tracking ---

void CollectTessivaneBiaxial::JoinTracking()
{
    if (trackingThread.joinable()) {
        trackingThread.join();
    }
    trackingJoinable.store(false);
}

bool CollectTessivaneBiaxial::LaunchTracking(const SampleRecord& sample, int32_t timeMs,
                                             int32_t captureTimeMs)
{
    if (trackingBusy.load()) {
        return false;
    }
    if (trackingJoinable.load()) {
        JoinTracking();
    }
    // Made here, on the launching thread, before the worker can use them.
    KindCalls();
    if (camera1 != nullptr) {
        if (!trackingReferenceImage) {
            camera1->CreateFrameImage(trackingReferenceImage, 0);
        }
        if (!trackingCurrentImage) {
            camera1->CreateFrameImage(trackingCurrentImage, 0);
        }
        strainTracker.referenceImage = trackingReferenceImage.get();
        strainTracker.currentImage = trackingCurrentImage.get();
    }
    trackingBusy.exchange(true);
    trackingJoinable.exchange(true);
    try {
        trackingThread = std::thread(
            [this, timeMs, captureTimeMs, sample] { TrackStrain(timeMs, captureTimeMs, sample); });
    } catch (const std::system_error&) {
        Log("CreateThread Failed\n");
        trackingJoinable.store(false);
        trackingBusy.store(false);
        return false;
    }
    return true;
}

void CollectTessivaneBiaxial::TrackStrain(int32_t timeMs, int32_t captureTimeMs,
                                          SampleRecord sample)
{
    // The request, the settings and the feedback belong to the second generation only.
    TesterKindCalls* calls = IsGen2Controller() ? KindCalls() : nullptr;
    bool grabbed = false;
    if (calls != nullptr && calls->TakeReReferenceRequest()) {
        uint64_t referenceFrame = 0;
        if (camera1 != nullptr && strainTracker.referenceImage != nullptr) {
            camera1->GrabNumbered(strainTracker.referenceImage, referenceFrame);
        }
        strainTracker.ResetReferences();
        for (const TrackingGroup& group : strainTracker.GetGroups()) {
            calls->WriteSetting(3, group.axisNumber);
        }
        // The points' first readings, which their later ones are weighed against, come from
        // a later frame: the reference's own would match itself whatever it shows.
        if (camera1 != nullptr && strainTracker.currentImage != nullptr) {
            const GrabbedFrame got = GrabFrameAfter(
                *camera1, strainTracker.currentImage, referenceFrame,
                NowMs() + faults.CameraStallMs(), [this] { return StopRequested(); });
            if (got.result < 1 || got.number == referenceFrame) {
                trackingBusy.store(false);
                return;
            }
        }
        grabbed = true;
    }
    if (!grabbed && camera1 != nullptr && strainTracker.currentImage != nullptr) {
        camera1->Grab(strainTracker.currentImage);
    }
    if (strainTracker.TrackAll() != 1) {
        trackingBusy.store(false);
        return;
    }
    const bool preload = GetSamplePhase(sample) == 0;
    for (const TrackingGroup& group : strainTracker.GetGroups()) {
        const size_t axis = group.axisNumber;
        if (axis >= imageValues.size()) {
            continue;
        }
        // A group without a reference length has no strain to measure or feed back.
        if (!(group.referenceGauge > 0.0)) {
            imageValues[axis].store(0.0);
            continue;
        }
        const double strain =
            (group.currentGauge - group.referenceGauge) * 100.0 / group.referenceGauge;
        imageValues[axis].store(strain);
        if (calls != nullptr && !preload) {
            calls->SendStrainFeedback(static_cast<unsigned>(axis), static_cast<float>(strain),
                                      static_cast<float>(derivedValues[axis].load()),
                                      static_cast<unsigned>(timeMs));
        }
    }
    if (VideoWindow* window = videoWindow1) {
        int32_t xLow = 0;
        int32_t xHigh = 0;
        int32_t yLow = 0;
        int32_t yHigh = 0;
        strainTracker.GetBounds(xLow, xHigh, yLow, yHigh);
        window->EditOverlays(
            [=](OverlaySettings& o) { o.resizeRect.SetBounds(xLow, xHigh, yLow, yHigh); });
    }
    if (captureTimeMs != -1) {
        WriteTrackingPoints(captureTimeMs);
    }
    trackingBusy.store(false);
}

}  // namespace qm
