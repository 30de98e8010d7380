/*
 * Takes the compression engine down, works out its hardware family and carries the window side's
 * requests to the manual-control worker. The jog setters go through PostJog and the others, except
 * the pause, directly through Post; both depend on a motion device being bound. ReadRequest and
 * ClearRequest are the worker's end of the same word. RequestPause, WaitForPause and EndPause use
 * it in that order to keep the worker still for a while.
 */
#include "engines/compression/CollectTessivaneCrimble.h"

#include "devices/ControllerRecords.h"
#include "devices/Device.h"
#include "engines/manual/LongRequest.h"
#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"
#include "platform/ProfileStore.h"

namespace qm {

namespace {
constexpr int64_t kReadbackStepMs = 20;
constexpr int64_t kPausePollMs = 2;
// Six read-backs over the board's retrying transport can take seconds.
constexpr int kDefaultReadbackTimeoutMs = 10000;
}  // namespace

CollectTessivaneCrimble::CollectTessivaneCrimble()
{
    collectionType = ToInt(CollectionType::TessivaneCrimble);
}

CollectTessivaneCrimble::~CollectTessivaneCrimble()
{
    RequestShutdown();
    // Initialize, Prepare, EndTest and every manual-control loop have returned after this.
    runtime.Activity().WaitIdle();
    // Comes after the idle wait because it shuts the hardware down, which no operation may still
    // be using. Called from a destructor, the virtual call resolves to this class's Finish.
    Finish();
    // Sample threads read the engine's fields without a lock, so they must have ended before any
    // member is destroyed.
    for (WorkerSlot& slot : sampleThreads) {
        slot.Join();
    }
    for (WorkerSlot& slot : pairThreads) {
        slot.Join();
    }
    std::lock_guard lock(m_workerMutex);
    manualControl.reset();
    // The timer goes before its callback, so that it never holds a callback already freed.
    timer.reset();
    timerCallback.reset();
}

void CollectTessivaneCrimble::DetectHardwareFamily()
{
    // This device decides alone: when it is found, the board controller and the piezo stage are
    // not looked up.
    if (FindDeviceByType(DeviceTypes::Quellometer, false) != kNone) {
        hardwareFamily = ToInt(HardwareFamily::ProductController);
        motionSubtype = ToInt(HardwareIdentity::model.load() == 0 ? MotionSubtype::AllAxes
                                                                  : MotionSubtype::SplitAxes);
        return;
    }
    // Set ahead of the searches as the fallback; only a piezo stage without a board controller
    // replaces it below.
    hardwareFamily = ToInt(HardwareFamily::BoardController);
    const bool piezo = FindDeviceByType(DeviceTypes::PiezoXYZ, false) != kNone;
    if (FindDeviceByType(DeviceTypes::TolvexController, false) != kNone) {
        motionSubtype = ToInt(piezo ? MotionSubtype::SplitAxes : MotionSubtype::AllAxes);
    } else if (piezo) {
        hardwareFamily = ToInt(HardwareFamily::StageAlone);
        motionSubtype = ToInt(MotionSubtype::StageOnly);
    }
}

// --- Requests ---

bool CollectTessivaneCrimble::Post(int code)
{
    return motionDevice != nullptr &&
           PostUnlessLong(requestCode, code, IsLongCompressionRequest, &runtime);
}

bool CollectTessivaneCrimble::PostJog(int code, bool direction, int speed)
{
    // The arguments are not touched for a jog that is refused.
    if (motionDevice == nullptr || LongRequest() != 0) {
        return false;
    }
    // Relaxed order is enough for the arguments, because the code is published after them with
    // release order and read before them with acquire order.
    requestSpeed.store(speed, std::memory_order_relaxed);
    requestDirection.store(direction ? 1 : 0, std::memory_order_relaxed);
    // Post tests the word again, so a jog that passed the check above can still be refused; this
    // result is the one that counts.
    return Post(code);
}

int CollectTessivaneCrimble::LongRequest() const
{
    return StandingLongRequest(requestCode, IsLongCompressionRequest, &runtime);
}

bool CollectTessivaneCrimble::BoardMovesTheBase() const
{
    // The subtype alone would not do: DetectHardwareFamily also gives AllAxes to a product
    // controller of model 0.
    return motionDevice != nullptr && motionSubtype == MotionSubtype::AllAxes &&
           hardwareFamily != HardwareFamily::ProductController;
}

bool CollectTessivaneCrimble::RequestJogAxis1(bool direction, int speed)
{
    return PostJog(RequestCodes::JogAxis1, direction, speed);
}

bool CollectTessivaneCrimble::RequestJogAxis2(bool direction, int speed)
{
    return PostJog(RequestCodes::JogAxis2, direction, speed);
}

bool CollectTessivaneCrimble::RequestJogAxis3(bool direction, int speed)
{
    return PostJog(RequestCodes::JogAxis3, direction, speed);
}

// The codes do not follow the axis numbers: axis 3 has code 3 but axis 4 has 7, so a code cannot
// be computed from the axis.
bool CollectTessivaneCrimble::RequestJogAxis4(bool direction, int speed)
{
    return PostJog(RequestCodes::JogAxis4, direction, speed);
}

bool CollectTessivaneCrimble::RequestJogAxis5(bool direction, int speed)
{
    return PostJog(RequestCodes::JogAxis5, direction, speed);
}

bool CollectTessivaneCrimble::RequestJogAxis6(bool direction, int speed)
{
    return PostJog(RequestCodes::JogAxis6, direction, speed);
}

bool CollectTessivaneCrimble::RequestJogAxes1And4(bool direction, int speed)
{
    return PostJog(RequestCodes::JogAxes1And4, direction, speed);
}

bool CollectTessivaneCrimble::RequestJogAxes2And5(bool direction, int speed)
{
    return PostJog(RequestCodes::JogAxes2And5, direction, speed);
}

bool CollectTessivaneCrimble::RequestJogAxes3And6(bool direction, int speed)
{
    return PostJog(RequestCodes::JogAxes3And6, direction, speed);
}

bool CollectTessivaneCrimble::RequestExecute()
{
    return Post(RequestCodes::Execute);
}

bool CollectTessivaneCrimble::RequestSnapImages()
{
    if (Post(RequestCodes::SnapImages)) {
        return true;
    }
    // Reads the word afresh after the refusal, so a calibration that ended in between is not
    // logged. Refusals for another long request or a missing motion device stay silent.
    if (motionDevice != nullptr && LongRequest() == RequestCodes::PiezoCalibration) {
        MessageLog::GetInstance()->Write(kSnapRefusedText);
    }
    return false;
}

bool CollectTessivaneCrimble::RequestPiezoCalibration()
{
    return Post(RequestCodes::PiezoCalibration);
}

bool CollectTessivaneCrimble::RequestResetActuators()
{
    return BoardMovesTheBase() && Post(RequestCodes::ResetActuators);
}

bool CollectTessivaneCrimble::RequestZoomChange(int fromRow, int toRow)
{
    // The rows of a zoom change that is refused are not touched either.
    if (!BoardMovesTheBase() || LongRequest() != 0) {
        return false;
    }
    zoomFromRow.store(fromRow, std::memory_order_relaxed);
    zoomToRow.store(toRow, std::memory_order_relaxed);
    return Post(RequestCodes::ZoomChange);
}

bool CollectTessivaneCrimble::RequestPositionReadback()
{
    if (!BoardMovesTheBase() || LongRequest() != 0) {
        return false;
    }
    std::atomic<bool>* ready = motionDevice.load()->ReadyFlag();
    // Without a loop nothing would ever set the flag again.
    if (ready == nullptr || !runtime.LoopRunning()) {
        return false;
    }
    // Cleared before the request is posted. In the other order the worker could set the flag
    // first, the clear would wipe it out, and the wait below would run to its time-out.
    const bool wasReady = ready->exchange(false);
    if (!Post(RequestCodes::PositionReadback)) {
        ready->store(wasReady);  // a long request came first: nothing was asked
        return false;
    }
    const int64_t deadline =
        NowMs() + AppProfile().GetInt("Tessivane", "PositionReadbackTimeoutMs",
                                      kDefaultReadbackTimeoutMs);
    // The flag is tested before the loop state and the deadline, so a read-back that ended during
    // the last sleep still counts. Giving up does not withdraw the request: the code stays in the
    // word until the worker clears it or another replaces it.
    while (!ready->load()) {
        if (!runtime.LoopRunning() || NowMs() >= deadline) {
            return false;
        }
        SleepMs(kReadbackStepMs);
    }
    return true;
}

bool CollectTessivaneCrimble::RequestPause()
{
    // Sequentially consistent, as WaitForPause and the tick's read of the word are.
    return PostUnlessLong(requestCode, RequestCodes::Pause, IsLongCompressionRequest, &runtime);
}

void CollectTessivaneCrimble::EndPause()
{
    int expected = RequestCodes::Pause;
    requestCode.compare_exchange_strong(expected, RequestCodes::None, std::memory_order_acq_rel);
}

bool CollectTessivaneCrimble::WaitForPause(int timeoutMs)
{
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        // Without a loop there is no tick to wait for, whatever the word holds.
        if (!runtime.LoopRunning()) {
            return true;
        }
        // Sequentially consistent, like a tick's entry and its read of the word: either the
        // tick count shows the tick, or the tick reads the 16.
        if (requestCode.load(std::memory_order_seq_cst) == RequestCodes::Pause) {
            // Looked at only after the word was seen to hold 16. In the reverse order a tick could
            // start after the idle check, read the older code and still be running when this
            // returns true.
            if (!runtime.TickRunning()) {
                return true;
            }
        }
        // Checked after the conditions, so a time-out of 0 still makes one attempt.
        if (NowMs() >= deadline) {
            return false;
        }
        SleepMs(kPausePollMs);
    }
}

CollectTessivaneCrimble::ManualRequest CollectTessivaneCrimble::ReadRequest() const
{
    ManualRequest request;
    request.code = requestCode.load(std::memory_order_seq_cst);  // acquire, and see WaitForPause
    // The arguments are whatever the last request that used them left: with Execute, for instance,
    // speed and direction are those of an earlier jog. Use only the fields that belong to the
    // code.
    request.speed = requestSpeed.load(std::memory_order_relaxed);
    request.direction = requestDirection.load(std::memory_order_relaxed) != 0;
    request.fromRow = zoomFromRow.load(std::memory_order_relaxed);
    request.toRow = zoomToRow.load(std::memory_order_relaxed);
    return request;
}

bool CollectTessivaneCrimble::ClearRequest(int executedCode)
{
    // If the worker carried out 1 and the word now holds 4, the exchange fails, the result is
    // false and 4 waits for the next tick.
    int expected = executedCode;
    return requestCode.compare_exchange_strong(expected, RequestCodes::None,
                                               std::memory_order_acq_rel);
}

}  // namespace qm
