// tvGen1: connecting, the actuators, sizes and their zero references, homing, the contact
// search, jogging, position limits, the power-loss record of the counts, and the preload.
#include <algorithm>
#include <cmath>

#include "devices/MakerSupport.h"
#include "devices/gen1/tvGen1.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

constexpr int kVersionBuffer = 512;
constexpr int kPollMs = 10;
constexpr int kPreloadPollMs = 50;
// Written to the controller as the size when the true one cannot be told or does not fit. It stays
// below the 32-bit limit of 2147483647, so it still passes as an int.
constexpr int32_t kUnknownSize = 2000000000;
constexpr const char* kSoftwareVersion = "Software Version 12.53";
constexpr const char* kErrorCaption = "Error";
constexpr const char* kLoadCellCaption = "LOAD CELL COMMUNICATION ERROR:  ";

// The code relies on these four numbers being consecutive in the order X-, X+, Y-, Y+. Loops run
// from kX1 to kY2, Slot subtracts kX1, and MoveToSize picks the axis with "actuator <= kX2".
constexpr int kX1 = gen1::kActuatorXMinus;
constexpr int kX2 = gen1::kActuatorXPlus;
constexpr int kY1 = gen1::kActuatorYMinus;
constexpr int kY2 = gen1::kActuatorYPlus;

// Turns an actuator number into the index 0 to 3 of the count arrays; with X- at 4, Y- at 6 gives
// slot 2. There is no range check, and a number below kX1 would wrap to a huge index.
std::size_t Slot(int actuator)
{
    return static_cast<std::size_t>(actuator - kX1);
}

const char* ActuatorName(int actuator)
{
    switch (actuator) {
        case kX1:
            return "X-";
        case kX2:
            return "X+";
        case kY1:
            return "Y-";
        default:
            return "Y+";
    }
}

void ErrorBox(const std::string& text)
{
    ShowMessage(text, kErrorCaption, PromptIcon::Error);
}

// The counts of half a size on each actuator of an axis: floor(size * 0.5 / r + 0.5).
std::optional<int32_t> HalfSizeCounts(double sizeUm, double resolution)
{
    // Both actuators of an axis share a size change, so each one covers half of it. A size of 1000
    // um at 0.5 um per count gives 1000 counts. Callers treat an empty result as a size out of
    // range.
    return gen1::RoundToInt32(sizeUm * 0.5 / resolution);
}

}  // namespace

// --- sizes -----------------------------------------------------------------------------------

void tvGen1::SizeFromCounts(const std::array<int32_t, 4>& c, double& x, double& y)
{
    // A size is the sum of the two actuators' distances from their zero references, in um. With r
    // = 0.5, zeros of 100 and counts of 1100, each side gives 500 um and the size is 1000 um. The
    // resolution of axis 0 serves both axes.
    double r = 0.0;
    GetAxisResolution(0, &r);
    const auto& z = zeroReferences;
    if (IsOneChannel()) {
        // On one channel the X- count stands for both sides, hence the factor 2. Converting to
        // double before subtracting keeps widely separated counts from overflowing 32 bits.
        x = 2.0 * (static_cast<double>(c[0]) - z[0]) * r;
        y = 0.0;
        return;
    }
    x = (static_cast<double>(c[1]) - z[1]) * r + (static_cast<double>(c[0]) - z[0]) * r;
    y = (static_cast<double>(c[3]) - z[3]) * r + (static_cast<double>(c[2]) - z[2]) * r;
}

int tvGen1::ReadCounts(std::initializer_list<int> actuators, std::array<int32_t, 4>& counts)
{
    // Stops at the first failed read, which leaves the array partly filled, so callers must check
    // the result before they use or store the counts. Slots of actuators that are not listed keep
    // their old values.
    for (const int actuator : actuators) {
        const int result = ReadActuatorCount(actuator, counts[Slot(actuator)]);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// --- single commands -------------------------------------------------------------------------

int tvGen1::SetPosition(int x, int y)
{
    return Command("0Z %d %d\r", x, y);
}

int tvGen1::ResetController()
{
    return SendCommand("0I\r");
}

int tvGen1::SetExternalSyncPulse()
{
    if (firmwareRev < gen1::kFirmwareSyncPulse) {
        return -1;
    }
    // The clamp changes the member itself, so later readers of the divisor see the limited value
    // too.
    if (syncPulseDivisor > 32767) {
        syncPulseDivisor = 32767;
    }
    return Command("0X %d\r", syncPulseDivisor);
}

int tvGen1::SetControllerResolution()
{
    // Older firmware is not sent the command, and that counts as success, unlike
    // SetExternalSyncPulse, which returns -1 in the same situation.
    if (firmwareRev < gen1::kFirmwareResolution) {
        return 0;
    }
    double r = 0.0;
    GetAxisResolution(0, &r);
    // The resolution goes out in thousandths of a um, rounded to the nearest whole number: 0.5 um
    // per count is sent as 500. The address matters here, because "R" sent to an actuator is a
    // relative move, as in MoveActuatorBy.
    return Command("%dR %d\r", gen1::kController, static_cast<int>(std::floor(r * 1000.0 + 0.5)));
}

int tvGen1::ApplyIdleCurrent()
{
    if (firmwareRev < gen1::kFirmwareResolution) {
        return 0;
    }
    // The setting is unsigned, while "%d" takes an int. The cap keeps a large value from turning
    // negative in the cast.
    const int current = static_cast<int>(std::min<uint32_t>(idleCurrent, 0x7FFFFFFF));
    if (IsOneChannel()) {
        const int result = Command("%dI %d\r", kX1, current);
        if (result != 0) {
            return result;
        }
        return Command("%dy %d\r", kX1, 4000);
    }
    for (const int actuator : {kX2, kX1, kY1, kY2}) {
        const int result = Command("%dI %d\r", actuator, current);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

int tvGen1::ReadActuatorCount(int actuator, int32_t& count)
{
    std::string reply;
    const int result = QueryF(reply, gen1::kQueryBuffer, "%d?S\r", actuator);
    if (result != 0) {
        return result;
    }
    // A reply that holds no number is an error, and count keeps its old value, so a garbled answer
    // cannot pass as a position.
    const std::optional<long> value = gen1::ParseNumber(reply);
    if (!value) {
        return -1;
    }
    count = static_cast<int32_t>(*value);
    return 0;
}

int tvGen1::ReadActuatorState(int actuator, int& state)
{
    std::string reply;
    const int result = QueryF(reply, gen1::kQueryBuffer, "%d?i\r", actuator);
    if (result != 0) {
        return result;
    }
    // The state is written only after a good query. WaitActuatorIdle takes 0 as being at rest and
    // keeps polling on other values.
    state = gen1::ParseMotionState(reply);
    return 0;
}

int tvGen1::HomeActuator(int actuator, bool wait)
{
    // Waiting is requested by a trailing 1 in the command itself; nothing is polled here. The same
    // holds for the two move commands below.
    return wait ? Command("%dH 1 365000 1\r", actuator) : Command("%dH 1 365000\r", actuator);
}

int tvGen1::MoveActuatorTo(int actuator, int32_t count, bool wait)
{
    return wait ? Command("%dM %d 1\r", actuator, count) : Command("%dM %d\r", actuator, count);
}

// Moves relative to the present count. Sizes grow with the counts, so negative counts bring the
// actuators together and positive ones open the gap.
int tvGen1::MoveActuatorBy(int actuator, int32_t counts, bool wait)
{
    return wait ? Command("%dR %d 1\r", actuator, counts) : Command("%dR %d\r", actuator, counts);
}

// Polls the state until it reads 0. On a timeout or when the program is closing, the actuator is
// stopped and the result is -1, so a caller must not take the target as reached.
int tvGen1::WaitActuatorIdle(int actuator)
{
    const int64_t start = NowMs();
    for (;;) {
        int state = -1;
        const int read = ReadActuatorState(actuator, state);
        // Checked before the read result, so that a closing program stops the actuator even when
        // the state query itself has failed.
        if (WaitCutShortByClosing("the wait for the actuator's rest")) {
            StopAxis(actuator);
            return -1;
        }
        if (read != 0) {
            return -1;
        }
        if (state == 0) {
            return 0;
        }
        // Tested after the state, so an actuator found at rest on the last poll counts as a
        // success even if the time has just run out.
        if (NowMs() - start > motionTimeoutMs) {
            StopAxis(actuator);
            MessageLog::Printf("tvGen1: actuator %d has not come to rest within %lld ms; "
                               "stopped\n",
                               actuator, static_cast<long long>(motionTimeoutMs));
            return -1;
        }
        SleepMs(kPollMs);
    }
}

// Takes a whole size in um, not the travel of one actuator. With a zero reference of 100 and r =
// 0.5, a size of 1000 um gives the target 100 + 1000 = 1100 counts. It returns once the move is
// sent, without polling for rest.
int tvGen1::MoveActuatorToPosition(int actuator, double um)
{
    const int result = Command("%dv %d\r", actuator, 3000);
    if (result != 0) {
        return result;
    }
    double r = 0.0;
    GetAxisResolution(0, &r);
    const std::optional<int32_t> half = HalfSizeCounts(um, r);
    // The sum is formed in double and then converted, so a target beyond 32 bits comes back empty
    // instead of overflowing.
    const std::optional<int32_t> target =
        half ? gen1::TruncateToInt32(static_cast<double>(ZeroReference(actuator)) + *half)
             : std::nullopt;
    if (!target) {
        MessageLog::Printf("tvGen1: position %g um is out of the actuators' range\n", um);
        return -1;
    }
    return MoveActuatorTo(actuator, *target, false);
}

// --- connecting ------------------------------------------------------------------------------

int tvGen1::ReadVersionStrings()
{
    // Asks for four strings and parses the firmware revision only when all have arrived. Several
    // commands are held back or refused by that revision, so this must run before them.
    versionStrings.clear();
    for (int n = 0; n <= 3; ++n) {
        std::string reply;
        if (QueryF(reply, kVersionBuffer, "%d?R %d\r", gen1::kController, n) != 0) {
            return -1;
        }
        versionStrings.push_back(reply);
        MessageLog::GetInstance()->Write(reply + "\n");
    }
    ParseFirmwareRev();
    return 0;
}

// Returns true when the connection is to be given up. A result of -1 is shown as a missing ID
// chip, and other values as a chip failure.
bool tvGen1::ReportLoadCellError(int cell, int result)
{
    // With errors ignored, no prompt appears and the caller goes on as if Cancel had been chosen.
    if (ignoreLoadCellErrors != 0) {
        return false;
    }
    const std::string name = cell == 0 ? "XLoadCell" : "YLoadCell";
    const std::string problem = result == -1 ? " ID Chip Not Detected\n" : " ID Chip Failure\n";
    PromptRequest request;
    request.text = name + problem +
                   "Press OK to Exit Software\n\nPlease Check Load Cell Connections\nPower Cycle "
                   "Equipment and Try Again\n\nIf Problem Persists Please Contact " +
                   MakerSupportAddress() + "\n";
    request.caption = kLoadCellCaption;
    request.icon = PromptIcon::Warning;
    request.ownerless = true;
    // OK ends the connection; Cancel goes on with the hardware file's values.
    request.buttons = PromptButtons::OkCancel;
    request.defaultAnswer = IDOK;
    return Prompts().ShowMessage(request).code == IDOK;
}

// Returns 1 on success and -1 on failure, unlike most methods here, where 0 is success.
// m_connected becomes true only at the very end, so a Close after a failed Open still closes the
// port but does not save positions.
int tvGen1::Open()
{
    m_connected = false;
    if (m_logging && OpenLogFile() == 1) {
        m_port.SetStartClock(NowMs());
    }
    const int status = m_port.Open(m_portName, {.longTimeouts = true, .baud = 115200});
    errorWord = status;
    if (status != SerialStatus::Ok) {
        ErrorBox("Tallomer Not Detected\nPlease ensure that the device is powered on\nand all "
                 "cables are properly connected\n\nPlease exit and restart this software\n");
        return -1;
    }
    if (ReadVersionStrings() != 0) {
        ErrorBox("Tallomer Communication Error\nCheck USB cables and ports\n\nPlease exit and "
                 "restart this software\n");
        return -1;
    }
    MessageLog::GetInstance()->Write(std::string(kSoftwareVersion) + "\n");
    if (IsOneChannel() && firmwareRev < gen1::kFirmwareOneChannel) {
        ErrorBox("Tallomer requires firmware Rev 1.6 or higher\nPlease update firmware.\n");
        return -1;
    }
    for (int actuator = kX1; actuator <= kY2; ++actuator) {
        Command("%da %d\r", actuator, 1);
    }

    // The calibration the module keeps. The force planes are read only while compensation is
    // on, that is when a system calibration of this run switched it on before a reconnect.
    ReadZeroReferences();
    ReadLoadCellZeros();
    if (compensationOn != 0) {
        ReadPlaneCoefficients();
    }
    ReadTravelCount();

    double r = 0.0;
    GetAxisResolution(0, &r);
    positionsChanged = 1;
    // Needs the zero references and the travel count read above. With travelEnd at 1100, a zero of
    // 100, r = 0.5 and a travelGap of 200, the smallest size is 2 * 1000 * 0.5 - 200 = 800 um.
    // ResetActuators works it out again after homing.
    minimumSize = 2.0 * (static_cast<double>(travelEnd) - zeroReferences[0]) * r - travelGap;

    const int cells = IsOneChannel() ? 1 : 2;
    for (int cell = 0; cell < cells; ++cell) {
        MessageLog::GetInstance()->Write(cell == 0 ? "\nInitializing X LoadCell\n"
                                                   : "Initializing Y LoadCell\n");
        double sensitivity = 0.0;
        double fullScale = 0.0;
        int32_t serial = 0;
        // Only 1 means that the cell has identified itself; any other value goes to
        // ReportLoadCellError, which also tells -1 apart.
        const int found = ReadLoadCellId(cell, sensitivity, fullScale, serial);
        if (found == 1) {
            ApplyLoadCellIdentity(cell, sensitivity, fullScale, serial);
            const AxisRecord& axis = axes[static_cast<std::size_t>(cell)];
            // The full scale is held in hundredths of a newton, so 500 is logged as 5.0N.
            MessageLog::Printf("\t%.1fN, Ser.No. %d\n", axis.fullScale / 100.0, axis.serialNumber);
        } else if (ReportLoadCellError(cell, found)) {
            // The controller still gets its stored positions back before the connection is given
            // up.
            RestoreStoredPositions();
            return -1;
        }
    }

    int32_t resetFlag = 0;
    // The module is configured again only if the flag was read and is not zero. Writing the copy
    // afterwards replaces the flag that triggered it.
    if (ReadModuleResetFlag(resetFlag) == 0 && resetFlag != 0) {
        ConfigureLoadCellModule(0);
        WriteModuleResetFlag(moduleResetCopy);
    }

    LoadCellCalibrations stored;
    const bool haveCalibrations = ReadLoadCellCalibrations(stored) == 0;
    for (int cell = 0; cell < cells; ++cell) {
        AxisRecord& axis = axes[static_cast<std::size_t>(cell)];
        const int32_t serial = cell == 0 ? stored.serialX : stored.serialY;
        const double sensitivity = cell == 0 ? stored.sensitivityX : stored.sensitivityY;
        // A stored calibration belongs to one particular cell. The serial number must match, so
        // that an exchanged cell does not take over its predecessor's sensitivity; otherwise the
        // axis is marked as changed and its calibration is left as it stands.
        if (haveCalibrations && serial == axis.serialNumber &&
            IsValidLoadCellCalibration(sensitivity)) {
            axis.calibration = sensitivity;
        } else {
            axis.calibrationChanged = 1;
        }
    }

    SetMotionParameters(false);
    SyncTemperatureSetPoint();

    if (ReadStiffnessRecord() == 0 && stiffnessSerial == axes[0].serialNumber) {
        MessageLog::Printf("System Stiffness Compensation\n\tum/N = %.3f\n",
                           static_cast<double>(systemStiffness) * 1000.0);
    }
    m_connected = true;
    return 1;
}

int tvGen1::RestoreStoredPositions()
{
    // Starts as false, so a read that fails without setting it is handled like an invalid record,
    // and the size is declared unknown.
    bool valid = false;
    std::array<int32_t, 4> counts{};
    ReadStoredPositions(valid, counts);
    if (!valid) {
        return SetPosition(kUnknownSize, kUnknownSize);
    }
    // Gives the actuators their stored counts back first; the size sent to the controller below is
    // worked out from the same counts, so the two agree.
    for (int actuator = kX1; actuator <= kY2; ++actuator) {
        const int result = Command("%dO %d\r", actuator, counts[Slot(actuator)]);
        if (result != 0) {
            return result;
        }
    }
    double x = 0.0;
    double y = 0.0;
    SizeFromCounts(counts, x, y);
    const std::optional<int32_t> sizeX = gen1::RoundToInt32(x);
    const std::optional<int32_t> sizeY = gen1::RoundToInt32(y);
    if (!sizeX || !sizeY) {
        return SetPosition(kUnknownSize, kUnknownSize);
    }
    return SetPosition(*sizeX, *sizeY);
}

// The order matters. The reset comes before the settings, and RestoreStoredPositions must run
// before SavePositions, which reads the counts back and overwrites the very record that the
// restore depends on. Results of the steps are not checked, and the return value is 1 in any case.
int tvGen1::Initialize()
{
    MessageLog::GetInstance()->Write(IsOneChannel() ? "Initializing Actuator\n"
                                                    : "Initializing Actuators\n");
    ResetController();
    SetControllerResolution();
    ApplyIdleCurrent();
    SetExternalSyncPulse();
    RestoreStoredPositions();
    SetActuatorLimits(false, nullptr, nullptr);
    UpdateMoveTableCapacity();
    SavePositions(0);
    return 1;
}

void tvGen1::Close()
{
    if (m_port.IsOpen()) {
        // Positions are saved only after a complete Open, and before the port closes, since the
        // save itself talks over that port. The quick form reads one actuator per axis.
        if (m_connected) {
            SleepMs(gen1::kSettleMs);
            SavePositions(1);
            SleepMs(gen1::kSettleMs);
        }
        m_port.CloseSerialPort();
    }
    m_connected = false;
    if (m_logging) {
        m_log.flush();
    }
}

// --- moves -----------------------------------------------------------------------------------

int tvGen1::MoveToSize(double x, double y, bool, bool verify, int* misses)
{
    // Sizes are in um. Targets are worked out first, then the record is invalidated, the moves are
    // started, and each actuator is waited for. A count that misses its target does not make the
    // result non-zero; it shows in misses, the log and errorWord.
    if (verify && misses != nullptr) {
        *misses = 0;
    }
    double r = 0.0;
    GetAxisResolution(0, &r);
    // Filled completely before anything is sent, so a size out of range returns with the actuators
    // still in place and the stored record untouched.
    std::array<int32_t, 4> targets{};
    std::vector<int> moved;
    if (IsOneChannel()) {
        // Anything smaller would take the actuator past its homed end, less the travel gap. This
        // check applies to one channel only.
        if (x < minimumSize) {
            ErrorBox(FormatC("Specified Size is Beyond Maximum Actuator Range\nWith This "
                             "Configuration Minimum Specified Size = %.1f mm\n",
                             minimumSize / 1000.0));
            return -1;
        }
        const std::optional<int32_t> half = HalfSizeCounts(x, r);
        const std::optional<int32_t> target =
            half ? gen1::TruncateToInt32(static_cast<double>(zeroReferences[0]) + *half)
                 : std::nullopt;
        if (!target) {
            MessageLog::Printf("tvGen1: size %g um is out of the actuators' range\n", x);
            return -1;
        }
        // Both X actuators go to the X- reference, which all four share on one channel.
        targets[Slot(kX1)] = *target;
        targets[Slot(kX2)] = *target;
        moved = {kX1, kX2};
    } else {
        const std::optional<int32_t> halfX = HalfSizeCounts(x, r);
        const std::optional<int32_t> halfY = HalfSizeCounts(y, r);
        for (const int actuator : {kX1, kX2, kY1, kY2}) {
            const std::optional<int32_t>& half = actuator <= kX2 ? halfX : halfY;
            const std::optional<int32_t> target =
                half ? gen1::TruncateToInt32(static_cast<double>(ZeroReference(actuator)) + *half)
                     : std::nullopt;
            if (!target) {
                MessageLog::Printf("tvGen1: size %g x %g um is out of the actuators' range\n", x,
                                   y);
                return -1;
            }
            targets[Slot(actuator)] = *target;
        }
        moved = {kX1, kX2, kY1, kY2};
    }

    // The stored record is invalid while the actuators move.
    int result = StorePositions(false, 0, 0, 0, 0);
    if (result != 0) {
        return result;
    }
    if (IsOneChannel()) {
        result = Command("%dv %d\r", kX1, 4000);
        if (result != 0) {
            return result;
        }
    }
    // From here on, an early return leaves the record invalid. Until a later save succeeds,
    // RestoreStoredPositions then declares the size unknown instead of using counts from before
    // the move.
    for (const int actuator : moved) {
        result = MoveActuatorTo(actuator, targets[Slot(actuator)], true);
        if (result != 0) {
            return result;
        }
    }
    // The actuators are started in one loop and waited for in another, so that the wait for one
    // does not hold back the start of the next.
    for (const int actuator : moved) {
        result = WaitActuatorIdle(actuator);
        if (result != 0) {
            return result;
        }
    }
    bool mismatch = false;
    if (verify) {
        for (const int actuator : moved) {
            int32_t count = 0;
            result = ReadActuatorCount(actuator, count);
            if (result != 0) {
                return result;
            }
            // The comparison is exact: a difference of a single count is a miss.
            if (count != targets[Slot(actuator)]) {
                if (misses != nullptr) {
                    ++*misses;
                }
                MessageLog::Printf("%s Pos = %d, Want = %d\n", ActuatorName(actuator), count,
                                   targets[Slot(actuator)]);
                mismatch = true;
            }
        }
    }
    UpdatePositionDisplay();
    // Reads the counts afresh and makes the record valid again.
    SavePositions(0);
    // Set after the last transaction of the move, which would otherwise overwrite it with its
    // own status before the caller can read it.
    if (mismatch) {
        errorWord = gen1::kErrorWordError;
    }
    return 0;
}

int tvGen1::ResetActuator(int actuator, double um)
{
    const int result = HomeActuator(actuator, false);
    if (result != 0) {
        return result;
    }
    return MoveActuatorToPosition(actuator, um);
}

int tvGen1::ResetActuators(int, int, int, int)
{
    const int32_t acceleration = gen1::AccelerationForLevel(motion.accelerationLevel[0]);
    int result = Command("%dv %d\r", kX1, 4000);
    int first = result;
    // Keeps the first error while the remaining steps still run, so one failed command does not
    // leave the other actuators without homing. The caller gets that first error, not the last.
    auto keep = [&first](int r) {
        if (first == 0 && r != 0) {
            first = r;
        }
    };
    for (const int actuator : {kY2, kX1, kX2, kY1}) {
        keep(HomeActuator(actuator, true));
    }
    std::array<int32_t, 4> counts{};
    if (IsOneChannel()) {
        keep(Command("%d?B\r", kX1));
        keep(Command("%da %d\r", kX1, acceleration));
        result = ReadActuatorCount(kX1, counts[0]);
        if (result != 0) {
            // No valid record from counts that could not be read.
            StorePositions(false, 0, 0, 0, 0);
            keep(result);
            return first;
        }
        // The count at the homed end becomes the travel limit. SizeFromCounts turns it into a
        // size, and subtracting the gap gives the same minimum that Open computes from the stored
        // travel count.
        travelEnd = counts[0];
        double x = 0.0;
        double y = 0.0;
        counts.fill(counts[0]);
        SizeFromCounts(counts, x, y);
        minimumSize = x - travelGap;
        keep(WriteTravelCount(travelEnd));
        keep(StorePositions(true, counts[0], counts[0], counts[0], counts[0]));
        // A size that does not fit 32 bits is sent as unknown, while the counts already stored
        // remain valid.
        keep(SetPosition(gen1::TruncateToInt32(x).value_or(kUnknownSize), 0));
    } else {
        for (const int actuator : {kY2, kX1, kX2, kY1}) {
            keep(Command("%d?B\r", actuator));
        }
        for (int actuator = kX1; actuator <= kY2; ++actuator) {
            keep(Command("%da %d\r", actuator, acceleration));
        }
        result = ReadCounts({kX1, kX2, kY1, kY2}, counts);
        if (result != 0) {
            StorePositions(false, 0, 0, 0, 0);
            keep(result);
            return first;
        }
        double x = 0.0;
        double y = 0.0;
        SizeFromCounts(counts, x, y);
        keep(StorePositions(true, counts[0], counts[1], counts[2], counts[3]));
        keep(SetPosition(gen1::TruncateToInt32(x).value_or(kUnknownSize),
                         gen1::TruncateToInt32(y).value_or(kUnknownSize)));
    }
    UpdatePositionDisplay();
    return first;
}

// --- zero references -------------------------------------------------------------------------

int tvGen1::ZeroSize()
{
    // Makes the present position size 0 by taking the counts themselves as the references. They
    // are read into a local array first, so a failed read leaves the old references in force.
    std::array<int32_t, 4> counts{};
    const int result = IsOneChannel() ? ReadCounts({kX1}, counts)
                                      : ReadCounts({kX1, kX2, kY1, kY2}, counts);
    if (result != 0) {
        return result;
    }
    if (IsOneChannel()) {
        // On one channel all four references are the X- count, which MoveToSize relies on.
        counts.fill(counts[0]);
    }
    zeroReferences = counts;
    WriteZeroReferences();
    positionsChanged = 1;
    SetPosition(0, 0);
    UpdatePositionDisplay();
    return 0;
}

void tvGen1::SetSize(double mm)
{
    // Declares the present position to be the given size, without moving. At count 1100, r = 0.5
    // and 1 mm, half is 1000 counts and the zero becomes 100; reading back gives 2 * (1100 - 100)
    // * 0.5 = 1000 um.
    double r = 0.0;
    GetAxisResolution(0, &r);
    int32_t c4 = 0;
    if (ReadActuatorCount(kX1, c4) != 0) {
        return;
    }
    const std::optional<int32_t> half = HalfSizeCounts(mm * 1000.0, r);
    const std::optional<int32_t> size = gen1::TruncateToInt32(mm * 1000.0);
    const std::optional<int32_t> zero =
        half ? gen1::TruncateToInt32(static_cast<double>(c4) - *half) : std::nullopt;
    // Both values are checked before the references change, so a size out of range leaves them as
    // they were.
    if (!zero || !size) {
        MessageLog::Printf("tvGen1: size %g mm is out of the actuators' range\n", mm);
        return;
    }
    zeroReferences.fill(*zero);
    WriteZeroReferences();
    positionsChanged = 1;
    SetPosition(*size, *size);
    UpdatePositionDisplay();
}

// Closes in coarse steps until the force falls to the threshold, backs off in fine steps until it
// is no longer below it, and then sets the references so that this position reads as contactGap.
// The push of contact shows as a negative force.
int tvGen1::FindContactZero()
{
    Command("%dv %d\r", kX1, 3000);
    int x = 0;
    int y = 0;
    GetPosition(&x, &y);
    double r = 0.0;
    GetAxisResolution(0, &r);
    // Cells with a full scale below 200, that is 2 N, use the gentler threshold of -500; larger
    // ones use -1000.
    const double threshold = axes[0].fullScale * 10.0 < 2000.0 ? -500.0 : -1000.0;
    // Taken once, so the approach and the back-off share a single time limit.
    const int64_t start = NowMs();
    auto timedOut = [&] {
        if (WaitCutShortByClosing("the contact search")) {
            StopAxis(kX1);
            return true;
        }
        if (NowMs() - start <= motionTimeoutMs) {
            return false;
        }
        StopAxis(kX1);
        MessageLog::Printf("tvGen1: no contact found within %lld ms; actuator stopped\n",
                           static_cast<long long>(motionTimeoutMs));
        return true;
    };

    double force = 0.0;
    int result = ReadForces(&force, nullptr, 20);
    // A step of 100 um in size, halved for the actuator and negative to close the gap. At r = 0.5
    // this is -100 counts.
    const int32_t approach = static_cast<int32_t>(-100.0 / r * 0.5);
    while (result == 0 && force > threshold) {
        if (timedOut()) {
            return -1;
        }
        result = MoveActuatorBy(kX1, approach, false);
        if (result == 0) {
            SleepMs(gen1::kSettleMs);
            result = ReadForces(&force, nullptr, 20);
        }
    }
    // A step of 5 um in size: 5 counts at r = 0.5. At a coarse resolution such as r = 10 the value
    // 0.25 truncates to 0, which would never move the actuator, so 2 counts are used instead.
    int32_t backOff = static_cast<int32_t>(5.0 / r * 0.5);
    if (backOff < 1) {
        backOff = 2;
    }
    while (result == 0 && force < threshold) {
        if (timedOut()) {
            return -1;
        }
        result = MoveActuatorBy(kX1, backOff, false);
        if (result == 0) {
            SleepMs(gen1::kSettleMs);
            result = ReadForces(&force, nullptr, 20);
        }
    }
    // A failed move or force read from either loop ends up here, and the actuator is stopped
    // before the error is returned.
    if (result != 0) {
        WaitCutShortByClosing("the contact search");
        StopAxis(kX1);
        return result;
    }

    int32_t c4 = 0;
    result = ReadActuatorCount(kX1, c4);
    if (result != 0) {
        return result;
    }
    // contactGap is in mm. A gap of 0.2 mm at r = 0.5 is 200 counts per side, so the zero lies 200
    // counts below the present one and the size reads 2 * 200 * 0.5 = 200 um.
    const std::optional<int32_t> contactCounts = gen1::RoundToInt32(contactGap * 1000.0 / r * 0.5);
    const std::optional<int32_t> size = gen1::TruncateToInt32(contactGap * 1000.0);
    if (!contactCounts || !size) {
        return -1;
    }
    zeroReferences.fill(c4 - *contactCounts);
    WriteZeroReferences();
    positionsChanged = 1;
    SetPosition(*size, *size);
    UpdatePositionDisplay();
    contactDone = 1;
    return 0;
}

// --- limits and the stored record ------------------------------------------------------------

int tvGen1::SetAxisLimits(int actuator, bool enable, int* min, int* max)
{
    // Switching the limits off needs no values, so min and max may be null here; with enable set,
    // both are required.
    if (!enable) {
        return Command("%dP 0\r", actuator);
    }
    if (min == nullptr || max == nullptr) {
        return -1;
    }
    double r = 0.0;
    const int result = GetAxisResolution(actuator, &r);
    if (result != 0) {
        return result;
    }
    // Converts a size limit in um into an absolute count of this actuator: half the size in counts
    // plus its zero reference.
    auto limitCount = [&](int um) -> std::optional<int32_t> {
        const std::optional<int32_t> half = gen1::RoundToInt32(um / r * 0.5);
        if (!half) {
            return std::nullopt;
        }
        const std::optional<int32_t> count =
            gen1::TruncateToInt32(static_cast<double>(*half) + ZeroReference(actuator));
        if (!count) {
            return std::nullopt;
        }
        // Limits at or below zero are raised to 1. With a zero of 100 and r = 0.5, a limit of -300
        // um gives -300 + 100 = -200, which is sent as 1.
        return *count <= 0 ? 1 : *count;
    };
    const std::optional<int32_t> low = limitCount(*min);
    const std::optional<int32_t> high = limitCount(*max);
    if (!low || !high) {
        MessageLog::Printf("tvGen1: limits %d .. %d um are out of range; not sent\n", *min, *max);
        return -1;
    }
    return Command("%dP 1 %d %d\r", actuator, *low, *high);
}

// Reads the counts and stores them as a valid record. A full save reads four actuators; a quick
// one reads X- and Y- and derives their partners. On one channel the X- count fills all four,
// whatever quick says.
int tvGen1::SavePositions(int quick)
{
    std::array<int32_t, 4> counts{};
    int result = 0;
    if (IsOneChannel()) {
        result = ReadCounts({kX1}, counts);
        counts.fill(counts[0]);
    } else if (quick != 0) {
        // The partners are taken to have moved by the same amounts.
        result = ReadCounts({kX1, kY1}, counts);
        // Applies the X- travel from its reference to the X+ reference. With zeros of 100 and 130
        // and X- at 1100, X+ is stored as 1130.
        counts[Slot(kX2)] = zeroReferences[1] + (counts[Slot(kX1)] - zeroReferences[0]);
        counts[Slot(kY2)] = zeroReferences[3] + (counts[Slot(kY1)] - zeroReferences[2]);
    } else {
        result = ReadCounts({kX1, kX2, kY1, kY2}, counts);
    }
    if (result != 0) {
        // Never a valid record from counts that could not be read.
        StorePositions(false, 0, 0, 0, 0);
        return result;
    }
    return StorePositions(true, counts[0], counts[1], counts[2], counts[3]);
}

// Reads the counts after a motion that had no target, shows the sizes and stores the record.
// Jogging and the preload end with it.
int tvGen1::UpdatePositionFromCounts()
{
    std::array<int32_t, 4> counts{};
    double r = 0.0;
    GetAxisResolution(0, &r);
    int sizeX = 0;
    int sizeY = 0;
    if (IsOneChannel()) {
        const int result = ReadCounts({kX1}, counts);
        if (result != 0) {
            return result;
        }
        counts.fill(counts[0]);
        const double x = std::floor(2.0 * (static_cast<double>(counts[0]) - zeroReferences[0]) * r + 0.5);
        // Returns before the record is stored, so a position beyond the range is not saved as
        // valid here.
        if (x < minimumSize) {
            ErrorBox("Actuators have jogged beyond Maximum Actuator Range\n\nActuators Must Be "
                     "Reset Now\n");
            return -1;
        }
        sizeX = gen1::TruncateToInt32(x).value_or(kUnknownSize);
        sizeY = sizeX;
    } else {
        const int result = ReadCounts({kX1, kX2, kY1, kY2}, counts);
        if (result != 0) {
            return result;
        }
        double x = 0.0;
        double y = 0.0;
        SizeFromCounts(counts, x, y);
        sizeX = gen1::TruncateToInt32(x).value_or(kUnknownSize);
        sizeY = gen1::TruncateToInt32(y).value_or(kUnknownSize);
    }
    SetControlText(FormatC("%d", sizeX), 50);
    SetControlText(FormatC("%d", sizeY), 51);
    return StorePositions(true, counts[0], counts[1], counts[2], counts[3]);
}

// --- jogging ---------------------------------------------------------------------------------

void tvGen1::Jog(int actuator, int speed, int reverse, int mirror)
{
    // The sign of the speed carries the direction from here on; JogActuator splits it again into
    // direction and rate.
    if (reverse != 0) {
        speed = -speed;
    }
    if (mirror == 0) {
        JogActuator(actuator, speed, true);
        return;
    }
    // The first of the pair does not update on stop. The counts are read after the partner has
    // been told to stop too, and only once.
    JogActuator(actuator, speed, false);
    JogActuator(gen1::MirrorActuator(actuator), speed, true);
}

void tvGen1::JogAxis(int actuator)
{
    Jog(actuator, jogSpeed, jogDirection, jogMirror);
}

void tvGen1::RefreshJog()
{
    // The stored jog channel selects an axis; its actuator is X- (4) or Y- (6).
    Jog(jogChannel != 0 ? kY1 : kX1, jogSpeed, jogDirection, jogMirror);
}

void tvGen1::JogActuator(int actuator, int speed, bool updateOnStop)
{
    // Only the actuators jog: "G", "d" and "v" to the controller (0) or the load-cell module (1)
    // are other commands there.
    if (actuator < gen1::kActuatorXMinus || actuator > gen1::kActuatorYPlus) {
        return;
    }
    // The jog arrays are indexed by the actuator number itself, not by Slot.
    const std::size_t slot = static_cast<std::size_t>(actuator);
    // An unchanged speed sends nothing, so callers can repeat the same request without loading the
    // serial line.
    if (channelJogSpeed[slot] == speed) {
        return;
    }
    channelJogSpeed[slot] = speed;
    if (channelJogging[slot] != 0 && speed == 0) {
        Command("%dS\r", actuator);
        channelJogging[slot] = 0;
        if (updateOnStop) {
            UpdatePositionFromCounts();
        }
        return;
    }
    const int32_t rate = gen1::RateForLevel(speed);
    const uint8_t direction = speed < 0 ? 1 : 0;
    // From standstill, direction and rate are sent before "G" starts the motion, so that it does
    // not begin with the values of an earlier jog.
    if (channelJogging[slot] == 0) {
        Command("%dd %d\r", actuator, direction);
        Command("%dv %d\r", actuator, rate);
        Command("%dG\r", actuator);
        channelJogDirection[slot] = direction;
        channelJogging[slot] = 1;
        return;
    }
    // While the actuator runs, a change of sign sends the new direction ahead of the new rate,
    // without a stop in between.
    if (channelJogDirection[slot] != direction) {
        Command("%dd %d\r", actuator, direction);
        channelJogDirection[slot] = direction;
    }
    Command("%dv %d\r", actuator, rate);
}

// --- preload ---------------------------------------------------------------------------------

int tvGen1::Preload()
{
    // The record is invalid while force control moves the actuators; UpdatePositionFromCounts at
    // the end stores a valid one again.
    StorePositions(false, 0, 0, 0, 0);
    int x = 0;
    int y = 0;
    GetPosition(&x, &y);

    // Signed arithmetic: a range wider than the size gives a lower limit of 0, not a wrap.
    const auto lowLimit = [](int size, int range) {
        // A size of 500 with a range of 800 gives 0, and 500 with 200 gives 300.
        return static_cast<int>(std::max<int64_t>(static_cast<int64_t>(size) - range, 0));
    };
    const auto highLimit = [](int size, int range) {
        return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(size) + range, 0x7FFFFFFF));
    };
    int xLow = lowLimit(x, motion.preloadRangeX);
    int xHigh = highLimit(x, motion.preloadRangeX);
    int yLow = lowLimit(y, motion.preloadRangeY);
    int yHigh = highLimit(y, motion.preloadRangeY);
    bool stroke = false;
    // The lower limit may not pass the smallest size the travel allows. The flag remembers which
    // of the two limits applies, to choose the message when it is reached.
    if (xLow < minimumSize) {
        xLow = gen1::TruncateToInt32(minimumSize).value_or(xLow);
        stroke = true;
    }
    if (IsOneChannel()) {
        SetAxisLimits(kX1, true, &xLow, &xHigh);
        SetAxisLimits(kX2, false, nullptr, nullptr);
        SetAxisLimits(kY1, false, nullptr, nullptr);
        SetAxisLimits(kY2, false, nullptr, nullptr);
    } else {
        SetAxisLimits(kX1, true, &xLow, &xHigh);
        SetAxisLimits(kX2, true, &xLow, &xHigh);
        SetAxisLimits(kY1, true, &yLow, &yHigh);
        SetAxisLimits(kY2, true, &yLow, &yHigh);
    }
    SetMotionParameters(true);
    StartForceRun(motion.forceControlX != 0, motion.forceControlY != 0);

    std::vector<SampleRecord> ring(100);
    const int64_t start = NowMs();
    const double limitMs = static_cast<double>(motion.preloadTimeLimitS) * 1000.0;
    // The tests are ordered: a sample that shows both the preload and a limit counts as reached.
    // Only the other three endings stop force control inside the loop; QuitControlMode follows in
    // every case.
    for (bool done = false; !done;) {
        const SampleRecord& newest = ReadNewestSample(ring);
        if ((newest.status & gen1::kStatusPreloadReached) != 0) {
            done = true;
        } else if ((newest.status & gen1::kStatusLimitReached) != 0) {
            StopForceControl(true, true);
            MessageLog::GetInstance()->Write(
                stroke ? "\nActuators Reached Maximum Stroke Limit\nPreload Not Achieved...\n\n"
                       : "\nActuators Reached Range Limit\nPreload Not Achieved...\n\n");
            done = true;
        } else if (WaitCutShortByClosing("the preload")) {
            StopForceControl(true, true);
            done = true;
        } else if (static_cast<double>(NowMs() - start) > limitMs) {
            StopForceControl(true, true);
            MessageLog::GetInstance()->Write(
                "\nAllowable Time Exceeded\nPreload Not Achieved...\n\n");
            done = true;
        }
        // The sample that ended the loop is shown as well, so the display keeps the final forces
        // and positions.
        ShowForces(newest.forces[0], newest.forces[1]);
        SetControlText(FormatC("%d", newest.positions[0]), 50);
        SetControlText(FormatC("%d", newest.positions[1]), 51);
        if (!done) {
            SleepMs(kPreloadPollMs);
        }
    }

    QuitControlMode();
    int writeIndex = 0;
    ReadSamples(ring, writeIndex, nullptr, 0);
    // The limits were narrowed for this preload, so they are lifted again; left in place, they
    // would also bind later moves.
    SetActuatorLimits(false, nullptr, nullptr);
    for (int actuator = kX1; actuator <= kY2; ++actuator) {
        Command("%d?H\r", actuator);
    }
    UpdatePositionFromCounts();
    SetMotionParameters(true);
    // The result is 0 however the loop ended, so it does not tell a caller whether the preload was
    // reached.
    return 0;
}

}  // namespace qm
