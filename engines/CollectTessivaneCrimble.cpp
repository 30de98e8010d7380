/*
 * Hands manual-control requests to the run loop through one atomic word, requestCode, which holds
 * a single request: a newer post normally replaces one not yet taken. Arguments go into their own
 * atomics before the code is stored, so a ReadRequest that sees the code sees them too, and
 * ClearRequest later empties the word. Except for a pause, requests are dropped while no motion
 * device is set. The remaining code derives the hardware family from the devices found and, on
 * destruction, waits for loops and workers before the members go.
 */
#include "engines/CollectTessivaneCrimble.h"

#include "devices/ControllerRecords.h"
#include "devices/Device.h"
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
    Finish();
    for (WorkerSlot& slot : sampleThreads) {
        slot.Join();
    }
    for (WorkerSlot& slot : pairThreads) {
        slot.Join();
    }
    // Taken only after the joins: a worker that needed this mutex to finish could not end while it
    // was held here.
    std::lock_guard lock(m_workerMutex);
    manualControl.reset();
    // The timer goes before the callback object, so it cannot call one that is already gone.
    timer.reset();
    timerCallback.reset();
}

void CollectTessivaneCrimble::DetectHardwareFamily()
{
    // This device outranks the others. Without it, the board family applies if its controller is
    // found, with split axes when a piezo stage is there too and all axes when not. A piezo stage
    // alone gives StageAlone, and with neither device the board family is set and motionSubtype
    // keeps its value.
    if (FindDeviceByType(DeviceTypes::Quellometer, false) != kNone) {
        hardwareFamily = ToInt(HardwareFamily::ProductController);
        motionSubtype = ToInt(HardwareIdentity::model.load() == 0 ? MotionSubtype::AllAxes
                                                                  : MotionSubtype::SplitAxes);
        return;
    }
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

void CollectTessivaneCrimble::Post(int code)
{
    if (motionDevice != nullptr) {
        requestCode.store(code, std::memory_order_release);
    }
}

void CollectTessivaneCrimble::PostJog(int code, bool direction, int speed)
{
    if (motionDevice == nullptr) {
        return;
    }
    // Relaxed order is enough for the arguments, because the release store of the code publishes
    // them. Storing the code first could run a jog with the previous speed or direction.
    requestSpeed.store(speed, std::memory_order_relaxed);
    requestDirection.store(direction ? 1 : 0, std::memory_order_relaxed);
    requestCode.store(code, std::memory_order_release);
}

// Gate for reset, zoom change and position read-back; false without a motion device, on split axes
// and on the product controller.
bool CollectTessivaneCrimble::BoardMovesTheBase() const
{
    return motionDevice != nullptr && motionSubtype == MotionSubtype::AllAxes &&
           hardwareFamily != HardwareFamily::ProductController;
}

void CollectTessivaneCrimble::RequestJogAxis1(bool direction, int speed)
{
    PostJog(RequestCodes::JogAxis1, direction, speed);
}

void CollectTessivaneCrimble::RequestJogAxis2(bool direction, int speed)
{
    PostJog(RequestCodes::JogAxis2, direction, speed);
}

void CollectTessivaneCrimble::RequestJogAxis3(bool direction, int speed)
{
    PostJog(RequestCodes::JogAxis3, direction, speed);
}

void CollectTessivaneCrimble::RequestJogAxis4(bool direction, int speed)
{
    PostJog(RequestCodes::JogAxis4, direction, speed);
}

void CollectTessivaneCrimble::RequestJogAxis5(bool direction, int speed)
{
    PostJog(RequestCodes::JogAxis5, direction, speed);
}

void CollectTessivaneCrimble::RequestJogAxis6(bool direction, int speed)
{
    PostJog(RequestCodes::JogAxis6, direction, speed);
}

void CollectTessivaneCrimble::RequestJogAxes1And4(bool direction, int speed)
{
    PostJog(RequestCodes::JogAxes1And4, direction, speed);
}

void CollectTessivaneCrimble::RequestJogAxes2And5(bool direction, int speed)
{
    PostJog(RequestCodes::JogAxes2And5, direction, speed);
}

void CollectTessivaneCrimble::RequestJogAxes3And6(bool direction, int speed)
{
    PostJog(RequestCodes::JogAxes3And6, direction, speed);
}

void CollectTessivaneCrimble::RequestExecute()
{
    Post(RequestCodes::Execute);
}

void CollectTessivaneCrimble::RequestSnapImages()
{
    if (motionDevice == nullptr) {
        return;
    }
    int current = requestCode.load(std::memory_order_acquire);
    // A plain store could overwrite a calibration posted just after the check. The exchange fails
    // in that case, reloads current, and the check runs again.
    do {
        if (current == RequestCodes::PiezoCalibration || piezoCalibrating.load()) {
            MessageLog::GetInstance()->Write(kSnapRefusedText);
            return;
        }
    } while (!requestCode.compare_exchange_weak(current, RequestCodes::SnapImages,
                                                std::memory_order_acq_rel));
}

void CollectTessivaneCrimble::RequestPiezoCalibration()
{
    Post(RequestCodes::PiezoCalibration);
}

void CollectTessivaneCrimble::RequestResetActuators()
{
    if (BoardMovesTheBase()) {
        Post(RequestCodes::ResetActuators);
    }
}

void CollectTessivaneCrimble::RequestZoomChange(int fromRow, int toRow)
{
    if (!BoardMovesTheBase()) {
        return;
    }
    zoomFromRow.store(fromRow, std::memory_order_relaxed);
    zoomToRow.store(toRow, std::memory_order_relaxed);
    Post(RequestCodes::ZoomChange);
}

bool CollectTessivaneCrimble::RequestPositionReadback()
{
    if (!BoardMovesTheBase()) {
        return false;
    }
    std::atomic<bool>* ready = motionDevice.load()->ReadyFlag();
    // Without a loop nothing would ever set the flag again.
    if (ready == nullptr || !runtime.LoopRunning()) {
        return false;
    }
    // Lowered before the request is posted; done afterwards, it could wipe out a quick answer and
    // the wait would run to its deadline.
    ready->store(false);
    Post(RequestCodes::PositionReadback);
    // With the default of 10000 ms and steps of 20 ms the wait makes at most about 500 polls.
    const int64_t deadline =
        NowMs() + AppProfile().GetInt("Tessivane", "PositionReadbackTimeoutMs",
                                      kDefaultReadbackTimeoutMs);
    while (!ready->load()) {
        if (!runtime.LoopRunning() || NowMs() >= deadline) {
            return false;
        }
        SleepMs(kReadbackStepMs);
    }
    return true;
}

// Stores without asking for a motion device. The sequentially consistent order is what
// WaitForPause relies on.
void CollectTessivaneCrimble::RequestPause()
{
    requestCode.store(RequestCodes::Pause, std::memory_order_seq_cst);
}

void CollectTessivaneCrimble::EndPause()
{
    // Removes only a pause still in the word; a request that has replaced it stays.
    int expected = RequestCodes::Pause;
    requestCode.compare_exchange_strong(expected, RequestCodes::None, std::memory_order_acq_rel);
}

bool CollectTessivaneCrimble::WaitForPause(int timeoutMs)
{
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        // Without a loop no tick can be under way, so the pause counts as reached.
        if (!runtime.LoopRunning()) {
            return true;
        }
        // Sequentially consistent, like a tick's entry and its read of the word: either the
        // tick count shows the tick, or the tick reads the 16.
        if (requestCode.load(std::memory_order_seq_cst) == RequestCodes::Pause) {
            // Asked after the word was read: once the pause is visible and no tick is counted, a
            // later tick reads the pause.
            if (!runtime.TickRunning()) {
                return true;
            }
        }
        // Tested after the state, so a timeout of 0 still gets one look.
        if (NowMs() >= deadline) {
            return false;
        }
        SleepMs(kPausePollMs);
    }
}

CollectTessivaneCrimble::ManualRequest CollectTessivaneCrimble::ReadRequest() const
{
    ManualRequest request;
    // Loaded before the arguments; the other way round, a new code could be paired with old
    // arguments.
    request.code = requestCode.load(std::memory_order_seq_cst);  // acquire, and see WaitForPause
    request.speed = requestSpeed.load(std::memory_order_relaxed);
    request.direction = requestDirection.load(std::memory_order_relaxed) != 0;
    request.fromRow = zoomFromRow.load(std::memory_order_relaxed);
    request.toRow = zoomToRow.load(std::memory_order_relaxed);
    return request;
}

bool CollectTessivaneCrimble::ClearRequest(int executedCode)
{
    // Clears the word only if it still holds the executed code. A SnapImages posted while Execute
    // was being carried out stays, and the result is false.
    int expected = executedCode;
    return requestCode.compare_exchange_strong(expected, RequestCodes::None,
                                               std::memory_order_acq_rel);
}

}  // namespace qm
