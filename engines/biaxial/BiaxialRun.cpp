// The biaxial run: the controller is configured for the protocol and given it (a downloaded
// program on the second generation, the first move-table entries on the others), the
// controller and the sampling tick are started, and the document's worker waits until the tick
// or a Stop signals the end of the sampling.
#include <algorithm>
#include <cmath>
#include <span>

#include "devices/tvController.h"
#include "display/VideoWindow.h"
#include "engines/biaxial/BiaxialConstants.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "imaging/Camera.h"
#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"

namespace qm {

namespace {

using biaxial::kMostFedPerTick;
using biaxial::kPreloadEntry;

constexpr int kTickPeriodMs = 50;

}  // namespace

int CollectTessivaneBiaxial::GetSpeedClass(double rate)
{
    if (rate > 8000.0) {
        return 4;
    }
    if (rate > 4000.0) {
        return 5;
    }
    if (rate > 2000.0) {
        return 6;
    }
    if (rate > 1000.0) {
        return 7;
    }
    return 8;
}

void CollectTessivaneBiaxial::ResetRunState()
{
    m_faultAbortPending.store(false);
    chartCursor = 0;
    lastChartSet = -1;
    lastChartCycle = -1;
    drawGraphIndex = 1;
    nextDataDue = 0.0;
    lastTimingSet = -1;
    lastTimingCycle = -1;
    lastTimingPhase = -1;
    skippedTicks = 0;
    sendComCycle = -1;
    sendComSet = -1;
    sendComRepeat = -1;
    bandReferenceTaken = false;
    m_firstSampleRead = false;
}

void CollectTessivaneBiaxial::FeedEntry(const MoveTableEntry& entry)
{
    if (controller->GetDeviceType() == DeviceTypes::TvVirtual) {
        KindCalls()->SimulateMoveTableEntry(entry);
    } else {
        KindCalls()->SendMoveTableEntry(entry);
    }
}

int CollectTessivaneBiaxial::FeedEntries(int most)
{
    SamplingContext& context = *samplingContext;
    const std::vector<MoveTableEntry>& table = context.moveTable;
    int sent = 0;
    while (sent < most && context.feedIndex >= 0 &&
           static_cast<size_t>(context.feedIndex) < table.size()) {
        const MoveTableEntry& entry = table[static_cast<size_t>(context.feedIndex)];
        if ((entry.flags & kPreloadEntry) != 0) {
            context.preloadPending = true;
            if (controller->GetDeviceType() == DeviceTypes::TvVirtual) {
                KindCalls()->SimulateStartEntry(entry);
            }
            break;
        }
        FeedEntry(entry);
        ++context.feedIndex;
        ++sent;
    }
    return sent;
}

void CollectTessivaneBiaxial::SetRunLimits()
{
    TesterKindCalls* calls = KindCalls();
    const int channels = std::min<int>(controller->GetAxisCount(), ControlParameters::kMaxAxes);
    if (IsGen2Controller()) {
        for (int i = 0; i < channels; ++i) {
            const AxisLimits& limits = controls.axisLimits[static_cast<size_t>(i)];
            calls->SetChannelPositionLimits(i, limits.positionLimitsOn,
                                            limits.positionLimitsOn ? limits.positionMin : 0.0,
                                            limits.positionLimitsOn ? limits.positionMax : 0.0);
            const int present = controller->axes[static_cast<size_t>(i)].present;
            calls->SetChannelForceLimits(i, present, present != 0 ? limits.forceMin : 0.0,
                                         present != 0 ? limits.forceMax : 0.0);
            if (calls->ReadParameter(22 + i) == 6) {
                const double rate =
                    setTable.GetMaxRateAllSets(i, initialSizes[static_cast<size_t>(i)]);
                calls->WriteSetting(static_cast<unsigned>(20 + i), GetSpeedClass(rate));
            }
        }
        return;
    }
    AxisLimits& x = controls.axisLimits[0];
    AxisLimits& y = controls.axisLimits[1];
    if (controller->GetAxisCount() == 2) {
        // Actuators 4 to 7 are X-, X+, Y-, Y+.
        controller->SetAxisLimits(4, true, &x.positionMin, &x.positionMax);
        controller->SetAxisLimits(6, true, &y.positionMin, &y.positionMax);
        controller->SetAxisLimits(5, true, &x.positionMin, &x.positionMax);
        controller->SetAxisLimits(7, true, &y.positionMin, &y.positionMax);
    } else {
        for (int actuator = 4; actuator <= 7; ++actuator) {
            controller->SetAxisLimits(actuator, false, nullptr, nullptr);
        }
        controller->SetAxisLimits(4, true, &x.positionMin, &x.positionMax);
    }
}

int CollectTessivaneBiaxial::Run(bool* /*runFlag*/)
{
    const ActivityGuard::Token token = runtime.Activity().Enter();
    if (!token) {
        return -1;
    }
    runtime.MarkRunBegun();
    const RunStopScope stopScope(runtime);
    // A Stop between the test-start acceptance and here has signalled the event already: it is
    // cleared first, and the stop request keeps the run from starting anything. The flags are
    // read after the reset, so a shutdown or Stop that signals from now on is seen either here
    // or by the wait.
    endOfSampling.Reset();
    if (abortFlag.load() || StopRequested() || controller == nullptr || !samplingContext) {
        return -1;
    }
    SamplingContext& context = *samplingContext;
    const int type = controller->GetDeviceType();
    const bool gen2 = IsGen2Controller();
    // Made here, before the tick and the tracking worker share it.
    TesterKindCalls* calls = KindCalls();
    if (gen2 && calls->CheckEmergencyStop(false) >= 1) {
        return -1;
    }
    if (controller->IsVasculonModel1()) {
        SetupProfileLocator();
    }

    ResetRunState();
    context.samples.assign(SamplingContext::kSampleRingSize, SampleRecord{});
    context.writeIndex = 0;
    context.dataCursor = 0;
    context.captureCursor = 0;
    context.displayThreshold = 0;
    context.feedIndex = 0;
    context.preloadPending = false;
    context.preloadRunning = false;
    context.restartPending = false;
    context.cameraDelivered = false;
    PublishSampleRing(true);
    if (camera1 != nullptr && controls.bandProbeOn) {
        camera1->CreateFrameImage(m_bandImage, 0);
    }

    // Start sizes. The simulated controller reports its set size as a first-generation one
    // does, so its first table does not start from 0.
    const int channels = std::min<int>(controller->GetAxisCount(), ControlParameters::kMaxAxes);
    if (type == DeviceTypes::TvGen1 || type == DeviceTypes::TvVirtual) {
        int x = 0;
        int y = 0;
        controller->GetPosition(&x, &y);
        initialSizes[0] = x;
        initialSizes[1] = y;
    } else if (gen2) {
        for (int i = 0; i < channels; ++i) {
            double um = 0.0;
            calls->GetChannelPosition(i, &um);
            initialSizes[static_cast<size_t>(i)] = um;
        }
    }
    controller->SetMotionParameters(false);
    if (IsVasculonProduct()) {
        initialSizes[0] = controls.sampleSizeXUm;
        calls->SetChannelPosition(0, 0.0);
        calls->SetChannelPosition(1, 0.0);
    }
    if (gen2 && controller->CountPressureAxes() == 1) {
        calls->SetChannelPosition(controller->FindPressureAxis(), 0.0);
    }
    controller->SetExternalSyncPulse();
    PublishInitialSizes();

    SetRunLimits();

    if (gen2) {
        calls->DownloadTestProgram(
            channels, setTable,
            std::span<const double>(initialSizes.data(), static_cast<size_t>(channels)));
    } else {
        if (BuildMoveTable() == -1) {
            Log("Error Generating Instruction Set\n...Exiting...\n\n");
            return -1;
        }
        context.feedIndex = 0;
        int space = 0;
        controller->GetMoveTableSpace(&space);
        FeedEntries(std::min(kMostFedPerTick, space));
        // A table that begins with a preload is started by the first tick (not as a pending
        // one). A preload after the first entries stays pending, so that a simulated
        // controller, which has it already, is not given it again by the tick's feed.
        if (context.feedIndex == 0) {
            context.preloadPending = false;
        }
        if (type == DeviceTypes::TvGen1) {
            calls->BeginMoveTable(0);
        }
    }

    // A Stop while the controller was configured: it is not started.
    if (StopRequested() || abortFlag.load()) {
        return -1;
    }
    float temperature = 0.0f;
    controller->GetTemperature(&temperature);
    LogTimeStamp();
    controller->StorePositions(false, 0, 0, 0, 0);
    controller->StartMoveTable(context.feedIndex != 0);

    runStartClock = static_cast<int>(NowMs());
    faults.StartClock(runStartClock);
    faults.SetCameraFrameRate(context.camera != nullptr ? context.camera->GetMaxFps() : 0.0);
    OpenDataFile(dataPath);
    OpenImageCaptureLog(testFolder + "/Logs/" + testName);
    timerPeriodMs = kTickPeriodMs;
    StartTimer(kTickPeriodMs);

    endOfSampling.Wait();
    Log("Sampling Finished\n");
    endOfSampling.Reset();
    // A tick may still be running (an abort of its own signals before it returns): it is
    // joined before the controller is touched from here.
    StopTimer();

    if (type == DeviceTypes::TvGen1) {
        calls->QuitControlMode();
    }
    int freeEntries = 0;
    controller->ReadSamples(context.samples, context.writeIndex, &freeEntries, 0);
    CloseImageCaptureLog();
    if (trackingJoinable.load()) {
        JoinTracking();
    }
    return 1;
}

}  // namespace qm
