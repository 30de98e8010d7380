// One sample of the compression engine: grabs, tip tracking, base and force, temperature, and
// the outputs handed to the sample's worker threads; the final sample and the advice.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "devices/ControllerRecords.h"
#include "display/VideoWindow.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "imaging/Camera.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"

namespace qm {

namespace {

constexpr double kRatePresentHz = 1e-6;
constexpr double kCoarseToFineAccept = 0.8;
constexpr int32_t kCoarseToFineRadius = 5;
constexpr double kRatioSmoothing = 0.8;
constexpr double kRatioMin = 0.15;
constexpr double kRatioMax = 0.85;
constexpr int kImageQuality = 75;
constexpr int64_t kTemperatureReadPeriodMs = 1000;
constexpr double kStifferWireDeflectionUm = 1500.0;
constexpr double kLessStiffWirePixels = 100.0;

// An image without a mapping answers as the identity.
double ToPhysicalX(const Image& image, double x)
{
    const CImageDistort* mapping = image.GetDistortion();
    return mapping != nullptr ? mapping->FromPixelX(x) : x;
}
double ToPhysicalY(const Image& image, double y)
{
    const CImageDistort* mapping = image.GetDistortion();
    return mapping != nullptr ? mapping->FromPixelY(y) : y;
}
double ToPixelX(const Image& image, double x)
{
    const CImageDistort* mapping = image.GetDistortion();
    return mapping != nullptr ? mapping->ToPixelX(x) : x;
}
double ToPixelY(const Image& image, double y)
{
    const CImageDistort* mapping = image.GetDistortion();
    return mapping != nullptr ? mapping->ToPixelY(y) : y;
}

// The coordinate of a point along the motion: x for the X axis (1), y for Z.
double AlongMotion(const Point& point, int axis)
{
    return axis == 1 ? point.x : point.y;
}

bool StartWorker(WorkerSlot& slot, std::function<void()> fn)
{
    if (slot.Start(std::move(fn))) {
        return true;
    }
    Log("CreateThread Failed\n");
    return false;
}

}  // namespace

// --- Output schedule ---

CollectTessivaneCrimble::OutputSchedule::OutputSchedule(double rateHz, double previousRateHz,
                                                        double samplingRateHz)
{
    if (rateHz > kRatePresentHz) {
        m_rated = true;
        m_step = static_cast<int>(std::floor(samplingRateHz / rateHz + 0.5));
    } else {
        m_firstOnly = previousRateHz > kRatePresentHz;
    }
}

bool CollectTessivaneCrimble::OutputSchedule::Due(int index)
{
    if (m_rated) {
        if (index < m_next) {
            return false;
        }
        m_next = m_step > 0 ? (index / m_step + 1) * m_step : index + 1;
        return true;
    }
    // The phase's first written sample: index 0 unless that one had no new frame.
    if (m_firstOnly && !m_firstDone) {
        m_firstDone = true;
        return true;
    }
    return false;
}

// --- Measurement ---

void CollectTessivaneCrimble::JoinSampleThreads()
{
    for (WorkerSlot& slot : sampleThreads) {
        slot.Join();
    }
    for (WorkerSlot& slot : pairThreads) {
        slot.Join();
    }
}

bool CollectTessivaneCrimble::FrameFailed(int64_t noFrameForMs)
{
    // The image holds a frame that came before: it is neither tracked nor written as new.
    frameMissing = true;
    return faults.FrameMissing("camera 1", "the sample is not written", noFrameForMs);
}

bool CollectTessivaneCrimble::MeasureSample(int axis, bool firstOfPhase, bool withRatio,
                                            bool finalSample)
{
    // A thread of the last sample still reading would see this one's fields change.
    JoinSampleThreads();
    sampleRead = true;
    const bool velocityLoop = hardwareFamily == HardwareFamily::ProductController && !finalSample;
    if (camera2 != nullptr && currentImage2) {
        WorkerSlot& grab = velocityLoop ? sampleThreads[Camera2GrabSlot]
                                        : pairThreads[PairCamera2Grab];
        StartWorker(grab, [this] { camera2->Grab(currentImage2.get()); });
    }
    frameMissing = false;
    const double slotMs = samplingStartMs + sampleTimeMs;
    double frameLateMs = 0.0;
    bool frameKnown = false;
    if (camera1 != nullptr && currentImage1) {
        // Waited for up to half a period from the sample's own time: a frame that comes later
        // is nearer the next sample's time than this one's (a camera about as fast as the
        // samples has the next one due any moment).
        const GrabbedFrame got =
            GrabFrameAfter(*camera1, currentImage1.get(), lastFrame1,
                           static_cast<int64_t>(std::floor(slotMs + 500.0 / samplingRateHz)),
                           [this] { return abortFlag.load(); });
        const int grabbed = got.result;
        const uint64_t frame = got.number;
        const int64_t now = NowMs();
        // A camera that cannot tell when its frame came: it came no later than it was asked for
        // (unless a grab held up on its way copied a newer one), and the sample asks no earlier
        // than its time.
        frameKnown = got.arrivedMs >= 0;
        frameLateMs = static_cast<double>(frameKnown ? got.arrivedMs : got.askedAtMs) - slotMs;
        if (grabbed >= 1 && frame != lastFrame1) {
            lastFrame1 = frame;
            lastNewFrameMs = now;
            if (velocityLoop && videoWindow1 != nullptr) {
                videoWindow1->ShowImage(currentImage1.get());
            }
        } else {
            // A frame that came before measures nothing new: the loop goes on with the last
            // tip, and the sample is not written.
            sampleRead = FrameFailed(now - lastNewFrameMs);
        }
    }
    // Tracked only on a new frame; the worker's result is read after its join.
    TrackedReading tip = TrackedReading::Measured;
    auto track = [this, axis, &tip] {
        if (!frameMissing) {
            tip = TrackTip(axis);
        }
    };
    if (velocityLoop) {
        if (HardwareIdentity::model.load() == 0) {
            UpdateBaseDisplacement();
            track();
        } else {
            WorkerSlot& tracking = sampleThreads[TrackingSlot];
            if (!StartWorker(tracking, track)) {
                track();  // no thread to be had: tracked here rather than not at all
            }
            UpdateBaseDisplacement();
            tracking.Join();
        }
        if (firstOfPhase) {
            previousBaseDisplacementZ = baseDisplacementZ;
            previousBaseDisplacementX = baseDisplacementX;
        }
        UpdateTipDisplacement();
    } else {
        track();
        if (withRatio && tip == TrackedReading::Measured && !frameMissing) {
            UpdateDeformationRatio(axis);
        }
        UpdateTipDisplacement();
        UpdateBaseDisplacement();
    }
    if (tip != TrackedReading::Measured) {
        // No tip in the picture is no measurement: the run ends before the base moves on.
        sampleRead = faults.TrackingFailed(tip, tipSeen);
    } else if (!frameMissing) {
        tipSeen = true;
    }
    if (!sampleRead) {
        return false;
    }
    ShowTrackingPoint();
    UpdateForce();
    if (!ReadTemperatureIfDue()) {
        return false;
    }
    // Held up while it measured: the frame, the base and the force are not of the sample's
    // time, nor of one moment. The loop still acts on them; the sample is not written. Its
    // frame must have come within the half period the grab waits and after the sample before
    // (a period earlier: older only when that one was left out), the whole sample within one.
    const double periodMs = 1000.0 / samplingRateHz;
    const double lateMs = static_cast<double>(NowMs()) - slotMs;
    const bool frameLate = frameLateMs > periodMs / 2.0;
    const bool frameOld = frameKnown && frameLateMs < -periodMs;
    sampleLate = lateMs > periodMs || frameLate || frameOld;
    if (sampleLate && !frameMissing) {
        if (frameLate || frameOld) {
            Log(FormatC("The sample at test time %.3f s has a frame that came %.3f s %s its "
                        "time; it is not written\n",
                        sampleTimeMs / 1000.0, std::fabs(frameLateMs) / 1000.0,
                        frameLate ? "after" : "before"));
        } else {
            Log(FormatC("The sample at test time %.3f s was measured %.3f s after its time; it "
                        "is not written\n",
                        sampleTimeMs / 1000.0, lateMs / 1000.0));
        }
    }
    return true;
}

bool CollectTessivaneCrimble::ReadTipAtRest(int axis, uint64_t referenceFrame)
{
    if (camera1 == nullptr || !referenceImage1 || !currentImage1) {
        return true;
    }
    // The reference's own frame would match itself whatever the picture shows.
    const GrabbedFrame got =
        GrabFrameAfter(*camera1, currentImage1.get(), referenceFrame,
                       NowMs() + faults.CameraStallMs(), [this] { return abortFlag.load(); });
    if (abortFlag.load()) {
        return false;
    }
    if (got.result < 1 || got.number == referenceFrame) {
        return ReadFailed("camera 1");
    }
    // One frame's noise must not decide: the next frame shows how well two pictures of the tip
    // at rest match.
    camera1->CreateFrameImage(restImage1, 0);
    if (!restImage1) {
        return ReadFailed("camera 1");
    }
    const GrabbedFrame next =
        GrabFrameAfter(*camera1, restImage1.get(), got.number, NowMs() + faults.CameraStallMs(),
                       [this] { return abortFlag.load(); });
    if (abortFlag.load()) {
        return false;
    }
    if (next.result < 1 || next.number == got.number) {
        return ReadFailed("camera 1");
    }
    const TrackedReading tip = TrackTip(axis, restImage1.get());
    return tip == TrackedReading::Measured || faults.TrackingFailed(tip, false);
}

TrackedReading CollectTessivaneCrimble::TrackTip(int axis, const Image* restFrame)
{
    if (!referenceImage1 || !currentImage1) {
        return TrackedReading::Measured;  // no camera: the installation measures no tip
    }
    const Image& reference = *referenceImage1;
    const Image& current = *currentImage1;
    Point p = referencePoint;
    p.x = ToPhysicalX(reference, referencePoint.x);
    p.y = ToPhysicalY(reference, referencePoint.y);
    searchParam.templateShape.centre = math::Vector2{p.x, p.y};
    searchParam.searchArea.centre =
        math::Vector2{ToPhysicalX(current, currentPoint.x), ToPhysicalY(current, currentPoint.y)};
    const auto along = static_cast<double>(controls.trackingControl[3]);
    const auto across = static_cast<double>(controls.trackingControl[2]);
    const bool xAxis = axis == 1;
    searchParam.searchArea.axis1 = math::Vector2{xAxis ? along : across, 0.0};
    searchParam.searchArea.axis2 = math::Vector2{0.0, xAxis ? across : along};
    // The multi-pass search leaves its centre on its result: the area asked for is kept.
    const CTemplate area = searchParam.searchArea;
    Point found = p;
    if (controls.coarseToFineTracking) {
        tracker.TrackCoarseToFine(reference, current, searchParam, p, found, false,
                                  kCoarseToFineAccept, kCoarseToFineRadius, workerThreads);
    } else {
        tracker.SearchParallel(reference, current, searchParam, p, found, workerThreads, false);
    }
    // A flat patch, a template pinned at the picture's edge, a peak beyond the search area
    // or a tip that left it: the search still answers a point, but the camera did not
    // measure the tip there.
    const math::Vector2& motion = xAxis ? area.axis1 : area.axis2;
    double repeat = -1.0;
    const TrackedReading reading =
        restFrame != nullptr
            ? CheckFirstReading(reference, current, *restFrame, searchParam, area, motion, p,
                                found, &repeat)
            : CheckTrackedReading(reference, current, searchParam, area, motion, p, found,
                                  tipFirstValue, tipFirstRepeat);
    if (reading != TrackedReading::Measured) {
        return reading;
    }
    if (!(tipFirstValue > -1.0)) {
        tipFirstValue = found.value;
        tipFirstRepeat = repeat;
    }
    previousPoint = currentPoint;
    currentPoint.x = ToPixelX(current, found.x);
    currentPoint.y = ToPixelY(current, found.y);
    pointHistory.push_back(currentPoint);
    return reading;
}

void CollectTessivaneCrimble::UpdateTipDisplacement()
{
    tipDisplacementZ = (currentPoint.y - referencePoint.y) / pixelsPerMicron;
    if (contactSensorX != nullptr) {
        tipDisplacementX = (currentPoint.x - referencePoint.x) / pixelsPerMicron;
    }
}

void CollectTessivaneCrimble::UpdateBaseDisplacement()
{
    if (!baseZeroTaken) {
        baseDisplacementZ = contactZeroZ;
        baseDisplacementX = contactZeroX;
        baseZeroTaken = true;
    }
    previousBaseDisplacementZ = baseDisplacementZ;
    previousBaseDisplacementX = baseDisplacementX;
    BaseActuator* motion = motionDevice.load();
    if (hardwareFamily == HardwareFamily::ProductController &&
        motionSubtype == MotionSubtype::AllAxes) {
        double position = 0.0;
        if (motion != nullptr && motion->ReadAxisPosition(3, position)) {
            baseDisplacementZ = -position;
        } else if (motion != nullptr) {
            // A lost reply is no position: the sample is not written as one.
            sampleRead = ReadFailed("tester controller");
        }
    } else if (hardwareFamily == HardwareFamily::BoardController &&
               motionSubtype == MotionSubtype::AllAxes) {
        if (motion != nullptr) {
            // A move the board did not confirm leaves its commanded position unmeasured.
            if (!motion->LastMoveConfirmed()) {
                sampleRead = ReadFailed("board controller");
            }
            baseDisplacementZ = -motion->GetCommandedPosition(3);
            baseDisplacementX = -motion->GetCommandedPosition(1);
        }
    } else {
        double readingX = 0.0;
        bool xRead = true;
        bool xStarted = false;
        if (contactSensorX != nullptr) {
            xStarted = StartWorker(sampleThreads[SensorXSlot], [this, &readingX, &xRead] {
                xRead = contactSensorX->Read(readingX);
            });
        }
        double readingZ = 0.0;
        if (contactSensorZ == nullptr) {
            baseDisplacementZ = -1.0;
        } else if (contactSensorZ->Read(readingZ)) {
            baseDisplacementZ = contactZeroZ - readingZ;
        } else {
            sampleRead = ReadFailed("contact sensor");
        }
        if (xStarted) {
            sampleThreads[SensorXSlot].Join();
            if (xRead) {
                baseDisplacementX = readingX - contactZeroX;
            } else if (sampleRead) {
                sampleRead = ReadFailed("X contact sensor");
            }
        }
    }
    if (!runBaseTaken) {
        previousBaseDisplacementZ = baseDisplacementZ;
        previousBaseDisplacementX = baseDisplacementX;
        runBaseTaken = true;
    }
}

void CollectTessivaneCrimble::UpdateForce()
{
    const double k = beamStiffness.mnPerUm;
    const double baseZ = contactSensorZ != nullptr || motionSubtype == MotionSubtype::AllAxes
                             ? previousBaseDisplacementZ
                             : commandedBaseDisplacement;
    forceZ = k * (baseZ - tipDisplacementZ);
    if (contactSensorX != nullptr) {
        forceX = k * (previousBaseDisplacementX - tipDisplacementX);
    }
}

void CollectTessivaneCrimble::ShowTrackingPoint()
{
    if (videoWindow1 != nullptr) {
        videoWindow1->SetTrackingPoint(static_cast<int32_t>(currentPoint.x),
                                       static_cast<int32_t>(currentPoint.y));
    }
}

bool CollectTessivaneCrimble::ReadTemperatureIfDue()
{
    // Family 2 (subtype 0) reads it in the timer.
    if (motionSubtype == MotionSubtype::StageOnly || motionDevice.load() == nullptr ||
        temperatureDevice == nullptr) {
        return true;
    }
    const int64_t now = NowMs();
    if (static_cast<double>(now) > nextTemperatureReadMs) {
        double celsius = 0.0;
        if (!temperatureDevice->Read(true, celsius)) {
            return ReadFailed(temperatureDevice->InstrumentName());
        }
        temperature.store(celsius);
        nextTemperatureReadMs = static_cast<double>(now + kTemperatureReadPeriodMs);
    }
    return true;
}

void CollectTessivaneCrimble::UpdateDeformationRatio(int axis)
{
    if (pointHistory.empty()) {
        return;
    }
    const double sum = baseMoveHistory.SumUm();
    const double previous = ratio;
    previousRatio = previous;
    const double here = AlongMotion(currentPoint, axis);
    const double shift = AlongMotion(pointHistory.front(), axis) - here;
    const double basePixels = sum * pixelsPerMicron;
    double raw = 0.0;
    if (std::fabs(shift) >= 1.0) {
        // A base that did not move gives +-inf: the limits below take it.
        raw = shift / basePixels;
    } else {
        if (std::fabs(basePixels) < 2.0) {
            return;
        }
        raw = std::fabs(1.0 / basePixels);
    }
    // Keep the history from the entry before the first point within a pixel of the tip.
    size_t within = pointHistory.size() - 1;
    for (size_t i = 0; i < pointHistory.size(); ++i) {
        if (std::fabs(AlongMotion(pointHistory[i], axis) - here) <= 1.0) {
            within = i;
            break;
        }
    }
    const size_t drop = within > 0 ? within - 1 : 0;
    pointHistory.erase(pointHistory.begin(),
                       pointHistory.begin() + static_cast<std::ptrdiff_t>(drop));
    baseMoveHistory.DropOldest(drop);

    ratio = std::clamp(previous + kRatioSmoothing * (raw - previous), kRatioMin, kRatioMax);
    ratioSum += ratio;
    ++ratioCount;
    WriteDeformationRatio(sampleTimeMs, ratio);
}

void CollectTessivaneCrimble::MoveBase(int axis, double um)
{
    const double request = um + baseRemainder;
    const int channel = axis == 1 ? 1 : 3;
    BaseActuator* motion = motionDevice.load();
    const double actual = motion != nullptr ? motion->MoveBaseBy(channel, request) : 0.0;
    if (channel == 1) {
        commandedBaseDisplacement -= actual;
    }
    baseRemainder = request - actual;
    baseMoveHistory.push_back(actual);
}

std::string CollectTessivaneCrimble::MakeImageName(int timeMs, bool secondCamera) const
{
    double value = timeMs / 1000.0;
    if (imageTimeUnit == TimeUnits::Minutes) {
        value /= 60.0;
    } else if (imageTimeUnit == TimeUnits::MilliSeconds) {
        value *= 1000.0;
    }
    const auto rounded = static_cast<long long>(std::floor(value + 0.5));
    return (secondCamera ? auxImagePrefix : imagePrefix) + "." + FormatC("%08lld", rounded);
}

void CollectTessivaneCrimble::FeedCharts()
{
    if (addChartPoint != nullptr) {
        for (const auto& [key, graph] : charts) {
            if (!graph) {
                continue;
            }
            for (size_t s = 0; s < graph->series.size(); ++s) {
                const bool z = graph->series[s].number == 1;
                const double force = z ? forceZ : forceX;
                const double tip = z ? tipDisplacementZ : tipDisplacementX;
                auto value = [&](GraphUnit unit) {
                    switch (unit) {
                    case GraphUnits::FORCE_N:
                        return force / 1000.0;
                    case GraphUnits::FORCE_MN:
                        return force;
                    case GraphUnits::TIME_S:
                        return sampleTimeMs / 1000.0;
                    case GraphUnits::DISPLACEMENT_UM:
                    case GraphUnits::ABSOLUTEDISPLACEMENT_UM:
                        return tip;
                    case GraphUnits::DISPLACEMENT_MM:
                        return tip / 1000.0;
                    case GraphUnits::FORCE_UN:
                        return force * 1000.0;
                    case GraphUnits::TEMPERATURE_C:
                        return temperature.load();
                    default:
                        return 0.0;
                    }
                };
                addChartPoint(graph->id, static_cast<int>(s), value(graph->xUnit),
                              value(graph->yUnit), addChartPointContext);
            }
        }
    }
    if (drawChart != nullptr) {
        for (int series = 0; series < (contactSensorX != nullptr ? 2 : 1); ++series) {
            for (int chart = 1; chart <= 3; ++chart) {
                drawChart(chart, series, drawChartContext);
            }
        }
    }
}

void CollectTessivaneCrimble::WriteSampleOutputs(int set, int cycle, int phase,
                                                 const SampleOutputs& due, bool finalSample)
{
    const bool velocityLoop = hardwareFamily == HardwareFamily::ProductController && !finalSample;
    if (!SampleWritable()) {
        // No new frame: its tip and its image would repeat the last sample's; measured late:
        // they are not of its time.
        return;
    }
    const int timeMs = sampleTimeMs;
    savedImage1 = currentImage1.get();
    savedImage2 = currentImage2.get();
    if (due.dataLine) {
        if (velocityLoop) {
            StartWorker(sampleThreads[DataLineSlot], [this, set, cycle, phase, timeMs] {
                WriteDataLine(set, cycle, phase, timeMs);
            });
        } else {
            WriteDataLine(set, cycle, phase, timeMs);
        }
    }
    if (due.chartFeed) {
        StartWorker(velocityLoop ? sampleThreads[ChartFeedSlot] : pairThreads[PairChartFeed],
                    [this] { FeedCharts(); });
    }
    auto writeImage = [this](bool second) {
        const Image* image = second ? savedImage2 : savedImage1;
        const std::string name = MakeImageName(sampleTimeMs, second);
        if (imageLoader.WriteImage(image, name, kImageQuality, true, false) == 2) {
            // The writer removed what it began; the test ends with the images written so far.
            faults.WriteFailed(CImageLoader::ImageFileName(name, image->GetFileExtension()),
                               "the image could not be written");
        }
    };
    if (due.images) {
        const Point point = currentPoint;  // the thread's own copies
        StartWorker(velocityLoop ? sampleThreads[TrackingPointSlot]
                                 : pairThreads[PairTrackingPoint],
                    [this, point, timeMs] { WriteTrackingPoint(point, timeMs); });
        if (camera1 != nullptr && savedImage1 != nullptr) {
            StartWorker(velocityLoop ? sampleThreads[Camera1ImageSlot]
                                     : pairThreads[PairCamera1Image],
                        [writeImage] { writeImage(false); });
        }
    }
    if (camera2 != nullptr && savedImage2 != nullptr) {
        (velocityLoop ? sampleThreads[Camera2GrabSlot] : pairThreads[PairCamera2Grab]).Join();
        if (velocityLoop && videoWindow2 != nullptr) {
            videoWindow2->ShowImage(savedImage2);
        }
        if (due.images) {
            StartWorker(velocityLoop ? sampleThreads[Camera2ImageSlot]
                                     : pairThreads[PairCamera2Image],
                        [writeImage] { writeImage(true); });
        }
    }
    if (controlTextCallback != nullptr) {
        controlTextCallback("1", ToInt(StatusId::SampleTaken), controlTextContext);
    }
}

// --- End of the protocol ---

int CollectTessivaneCrimble::FinalSample(int axis, int set, int cycle, int phase)
{
    if (abortFlag.load()) {
        return -2;
    }
    if (skipFlag.exchange(false)) {
        return -5;
    }
    if (!MeasureSample(axis, false, false, true)) {
        JoinSampleThreads();
        return -2;  // a failed read: the run ends through its abort path
    }
    SampleOutputs all;
    all.dataLine = all.images = all.chartFeed = true;
    WriteSampleOutputs(set, cycle, phase, all, true);
    JoinSampleThreads();
    return 1;
}

void CollectTessivaneCrimble::EndOfTestAdvice()
{
    if (hardwareFamily == HardwareFamily::BoardController ||
        hardwareFamily == HardwareFamily::StageAlone) {
        // With no ratio the average is no number; written "nan" on every machine.
        const double average = ratioCount > 0 ? ratioSum / ratioCount : std::nan("");
        Log(ratioCount > 0 ? FormatC("\nAvg. Tissue Def Ratio = %f\n", average)
                           : std::string("\nAvg. Tissue Def Ratio = nan\n"));
        ratioSum = 0.0;
        ratioCount = 0;
        if (average < 0.25) {
            Log("\nWARNING\nRecommended Min Def Ratio = 0.25\nA Stiffer Beam is Recommended\n\n");
        } else if (average > 0.75) {
            Log("Recommended Max def Ratio = 0.75\nA Less Stiff Beam is Recommended\n\n");
        }
        return;
    }
    // A run that measured no deflection (its tip never found) gives no advice on the wire.
    if (hardwareFamily == HardwareFamily::ProductController && deflectionMeasured) {
        if (maxDeflection > kStifferWireDeflectionUm) {
            Log("\nFor this protocol and specimen\nWe recommend using a stiffer \nforce "
                "transducer wire\nSee user manual for more \ninformation on wire selection\n\n");
        }
        if (maxDeflection * pixelsPerMicron < kLessStiffWirePixels) {
            Log("\nFor this protocol and specimen\nWe recommend using a less stiff \nforce "
                "transducer wire\nSee user manual for more \ninformation on wire selection\n\n");
        }
    }
}

}  // namespace qm
