/*
 * Drives a motion, heater and temperature board over one serial port by trading short text lines
 * that end in a carriage return. Public calls take m_exchangeMutex and hand over to methods ending
 * in Locked, which expect the caller to hold it. The shown commands go through SendCommandLocked
 * and the shown queries through QueryLocked, and both rest on TransactLocked, which sends, waits
 * for the answer line and retries. Its outcome stays in m_status, since many commands return 1
 * whether or not the board confirmed them. Open must come before the other exchanges: it lets the
 * board boot, drops the banner and reads the identity that decides about the heater.
 */
#include "devices/board/TolvexController.h"

#include <cmath>
#include <cstdarg>
#include <limits>

#include "devices/SerialCommands.h"
#include "platform/DirUtil.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

// Sends in one series. SendCommandLocked and QueryLocked may run a second series after a failed
// one, so a line can go out up to 10 times before they give up.
constexpr int kAttempts = 5;
constexpr int kAckLimit = 1024;      // bytes of an acknowledgement line
constexpr int kIdentityLimit = 512;  // bytes of an identity string
constexpr int kValueLimit = 64;      // bytes of a position, status or temperature reply
constexpr int kFailedStatus = 1024;  // the status word after a failed series
constexpr int kBootPauseMs = 700;    // the board reboots when its port is opened
constexpr int kSettlePauseMs = 600;
constexpr int kIdentityPauseMs = 100;
constexpr int kShortIdentity = 4;  // a first identity string shorter than this is no answer

// Both limits of a 32-bit int are exact in a double, so the comparisons in FitsInt do not round at
// the edges.
constexpr double kIntMin = static_cast<double>(std::numeric_limits<int>::min());
constexpr double kIntMax = static_cast<double>(std::numeric_limits<int>::max());

// Must come before a cast from double to int: converting NaN, an infinity or a value outside the
// range is undefined behaviour in C++.
bool FitsInt(double value)
{
    return std::isfinite(value) && value >= kIntMin && value <= kIntMax;
}

// Axis numbers go onto the wire as the board's 16-bit values.
int WireAxis(int axis)
{
    // Only the low 16 bits survive: 40000 would go out as -25536. Range checks therefore belong on
    // the int, before this call.
    return static_cast<int16_t>(axis);
}

}  // namespace

namespace tolvex {

// A line needs room for its NUL, so a length equal to kLineBufferSize is already too long. On
// failure the line is left empty, and LineFits refuses an empty line; callers that ignore the
// result here therefore still send nothing.
bool FormatLine(std::string& line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    line = FormatCv(format, args);
    va_end(args);
    if (line.size() >= kLineBufferSize) {
        line.clear();
        return false;
    }
    return true;
}

// Rounds to the nearest whole microstep, halves upwards: 2.5 becomes 3 and -2.5 becomes -2. A
// count that does not fit an int is refused and leaves steps untouched, so no clipped move can
// result.
bool MoveSteps(double um, int& steps)
{
    const double value = std::floor(um * kStepsPerUm * kMicrosteps + 0.5);
    if (!FitsInt(value)) {
        return false;
    }
    steps = static_cast<int>(value);
    return true;
}

// Undoes the scaling of MoveSteps, but not its rounding: converting um to steps and back gives the
// distance of whole steps, not the one asked for.
double StepsToUm(double steps)
{
    return steps / kStepsPerUm / kMicrosteps;
}

// Cuts towards zero where MoveSteps rounds: -2.7 steps give -2 here and -3 there. It has no way to
// report failure, so NaN gives 0 and values beyond the int range stop at its ends.
int TruncatedSteps(double um)
{
    const double value = std::trunc(um * kStepsPerUm * kMicrosteps);
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= kIntMin) {
        return std::numeric_limits<int>::min();
    }
    if (value >= kIntMax) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(value);
}

// Writes value only on success, so a caller's earlier value outlives an unreadable reply.
bool ParseIntReply(std::string_view reply, int& value)
{
    const ParseResult<long> parsed = ParseLeadingInt(reply);
    if (!parsed.ok()) {
        return false;
    }
    value = static_cast<int>(parsed.value);
    return true;
}

bool ParseNumberReply(std::string_view reply, double& value)
{
    const ParseResult<double> parsed = ParseLeadingDouble(reply);
    if (!parsed.ok()) {
        return false;
    }
    value = parsed.value;
    return true;
}

// Looks in the third identity string, in any letter case. Too few strings, no "VERSION" or no
// readable number after it all give 1000, so callers always get a number to compare.
int ParseFirmwareVersion(const std::vector<std::string>& identity)
{
    constexpr int kDefault = 1000;
    if (identity.size() < 3) {
        return kDefault;
    }
    const std::string upper = ToUpper(identity[2]);
    const std::size_t at = upper.find("VERSION");
    if (at == std::string::npos) {
        return kDefault;
    }
    // Skips the 7 letters of "VERSION" and looks at no more than the next 8 characters. The view
    // points into upper, which has to stay alive until the number is parsed.
    const std::string_view after = std::string_view(upper).substr(at + 7, 8);
    double number = 0.0;
    if (!ParseNumberReply(after, number)) {
        return kDefault;
    }
    // Rounded: "2.01" is 2010, though 2.01 * 1000 lies just below it.
    const double version = std::round(number * 1000.0);
    return FitsInt(version) ? static_cast<int>(version) : kDefault;
}

}  // namespace tolvex

CTolvexController::CTolvexController()
{
    m_id = 0;
    m_deviceType = DeviceTypes::TolvexController;
    // Idle time counts from construction, so an axis that has not been commanded yet has a time
    // for DisableIdleAxes to compare with.
    m_lastCommandMs.fill(NowMs());
    // Placeholders until Initialize loads the calibration sets: 0.33 * 1 ... 0.33 * 6 in
    // single precision.
    m_opticsPixPerUm = static_cast<double>(0.33f);
    for (std::size_t i = 0; i < 5; ++i) {
        m_pid[i] = static_cast<double>(0.33f * static_cast<float>(i + 2));
    }
    // The member's own initial value is the default, so a missing setting changes nothing.
    m_waitForStopLimitMs =
        AppProfile().GetInt("TolvexController", "WaitForStopLimitMs", m_waitForStopLimitMs);
}

CTolvexController::~CTolvexController() = default;

void CTolvexController::SetCancelSource(std::shared_ptr<const CancelSource> source)
{
    std::lock_guard lock(m_exchangeMutex);
    // The port takes its copy first; the next line moves the pointer away and would leave it an
    // empty one.
    m_boardPort.SetCancelSource(source);
    Device::SetCancelSource(std::move(source));
}

void CTolvexController::Refused(const std::string& what)
{
    Log("CTolvexController: " + what + " refused, nothing sent\n");
}

// --- Transactions ---

bool CTolvexController::LineFits(const std::string& line)
{
    // An empty line is what FormatLine leaves after an overflow, so it is refused like one that is
    // too long. A refusal does not touch m_status, which keeps describing the exchange before it.
    if (line.empty() || line.size() >= tolvex::kLineBufferSize) {
        Refused(FormatC("a command line of %zu bytes", line.size()));
        return false;
    }
    return true;
}

// Runs one series of up to kAttempts sends, each followed by a wait for the answer line. True
// means a printable line arrived; reply then holds it and length its size. After a false, m_status
// is Cancelled or kFailedStatus, except for a refused line. Pass a null reply when only the
// acknowledgement matters.
bool CTolvexController::TransactLocked(const std::string& line, std::string* reply,
                                       int maxLength, int& length)
{
    if (!LineFits(line)) {
        return false;
    }
    std::string scratch;
    std::string& target = reply != nullptr ? *reply : scratch;
    int readStatus = SerialStatus::Ok;
    // Cleared for each series, because SendCommandLocked and QueryLocked read it afterwards to
    // decide whether a second series is allowed.
    m_replyGarbled = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // A reply that came after an earlier time-out, or a stray line, would otherwise answer
        // this line and keep every later reply one behind.
        m_boardPort.ClearBuffers();
        m_status = m_boardPort.Send(line.data(), static_cast<int>(line.size()), m_logging, m_log);
        if (m_status != SerialStatus::Ok) {
            continue;  // nothing went out: no reply can come
        }
        // With a board that never answers, the first attempt reads twice and sets m_boardSilent,
        // and the other four read once: 6 reads in this series. A following series starts with the
        // flag set and makes 5.
        m_status = m_boardPort.ReceiveLine(target, maxLength, length, m_logging, m_log);
        if (m_status == SerialStatus::Timeout && (length > 0 || !m_boardSilent)) {
            // A slow board still answers this line: sending it again would move an axis twice
            // or put a value line into an upload twice, so it gets one more read first. A
            // board that let both reads pass without a byte is silent: until it answers again
            // each attempt gets one read, so that it fails within the retry budget.
            std::string rest;
            int restLength = 0;
            m_status =
                m_boardPort.ReceiveLine(rest, maxLength - length, restLength, m_logging, m_log);
            // Joins a line that a time-out cut in two: "12" and then "34" with its line end become
            // one reply of 1234. The second read was limited to what maxLength had left, so the
            // sum stays within it.
            if (m_status == SerialStatus::Ok) {
                target += rest;
                length += restLength;
            }
            if (length == 0 && restLength == 0 && m_status == SerialStatus::Timeout) {
                m_boardSilent = true;
            }
        }
        if (m_status == SerialStatus::Cancelled) {
            // A Stop or the close: the line is not sent again.
            return false;
        }
        // Even a few bytes without a line end show that the board is alive, which gives the next
        // time-out its second read again.
        if (m_status == SerialStatus::Ok || length > 0) {
            m_boardSilent = false;
        }
        if (m_status == SerialStatus::Ok && !IsPrintableReply(target)) {
            // A garbled line confirms nothing. The board heard the line, so it is not sent
            // again: a move would be made twice.
            m_replyGarbled = true;
            m_status = kFailedStatus;
            return false;
        }
        // Kept apart from m_status because a failed send in a later attempt overwrites that one.
        // The time-out message below depends on how the last read ended.
        readStatus = m_status;
        if (m_status == SerialStatus::Ok) {
            return true;
        }
    }
    if (readStatus == SerialStatus::Timeout) {
        Log("\nReadFile Timed Out Waiting for Response\n");
    }
    m_status = kFailedStatus;
    return false;
}

// A single series without the second one of SendCommand; 0 for an acknowledged line, 1 otherwise.
// The text of the answer is dropped.
int CTolvexController::TransactAck(const std::string& line)
{
    std::lock_guard lock(m_exchangeMutex);
    int length = 0;
    return TransactLocked(line, nullptr, kAckLimit, length) ? 0 : 1;
}

int CTolvexController::TransactReply(const std::string& line, std::string& reply, int maxLength,
                                     int& length)
{
    std::lock_guard lock(m_exchangeMutex);
    return TransactLocked(line, &reply, maxLength, length) ? 0 : -1;
}

// Gives a line a second series when the first one failed for lack of an answer. It returns 0 once
// any printable line came back; what the line says is not examined.
int CTolvexController::SendCommandLocked(const std::string& line)
{
    // Tested here as well as in TransactLocked: a refused line leaves m_status and m_replyGarbled
    // from an earlier exchange, and the decision below would be made on those.
    if (!LineFits(line)) {
        return 1;
    }
    int length = 0;
    if (TransactLocked(line, nullptr, kAckLimit, length)) {
        return 0;
    }
    // No second series after a stop, nor after a garbled answer: the board has already heard that
    // line, and a move would be carried out twice.
    if (m_status == SerialStatus::Cancelled || m_replyGarbled) {
        return 1;
    }
    m_boardPort.ClearBuffers();
    if (TransactLocked(line, nullptr, kAckLimit, length)) {
        return 0;
    }
    Log("\nOK Timed Out Waiting for Response\n");
    return 1;
}

int CTolvexController::SendCommand(const std::string& line)
{
    std::lock_guard lock(m_exchangeMutex);
    return SendCommandLocked(line);
}

// The counterpart of SendCommandLocked for lines whose answer is wanted, with the same rule for
// the second series. Returns 0 or -1; after -1 reply may hold part of a line and must not be used.
int CTolvexController::QueryLocked(const std::string& line, std::string& reply, int maxLength,
                                   int& length)
{
    if (!LineFits(line)) {
        return -1;
    }
    if (TransactLocked(line, &reply, maxLength, length)) {
        return 0;
    }
    if (m_status == SerialStatus::Cancelled || m_replyGarbled) {
        return -1;
    }
    m_boardPort.ClearBuffers();
    return TransactLocked(line, &reply, maxLength, length) ? 0 : -1;
}

int CTolvexController::Query(const std::string& line, std::string& reply, int maxLength,
                             int& length)
{
    std::lock_guard lock(m_exchangeMutex);
    return QueryLocked(line, reply, maxLength, length);
}

// One false covers both a failed exchange and an answer without a number; value is then unchanged.
bool CTolvexController::QueryIntLocked(const std::string& line, int& value)
{
    std::string reply;
    int length = 0;
    return QueryLocked(line, reply, kValueLimit, length) == 0 &&
           tolvex::ParseIntReply(reply, value);
}

// --- Device ---

void CTolvexController::ReadConfig(std::istream& in, int id, std::string& token)
{
    m_id = id;
    // Reading at the end of the stream can leave the string as it was, so it is emptied first.
    // Otherwise an old token would look like a new one. The method reads one token ahead and
    // leaves in token the first one that is not its own.
    token.clear();
    in >> token;
    if (token == "Logging") {
        m_logging = true;
        token.clear();
        in >> token;
    }
}

void CTolvexController::WriteConfig(std::ostream& out)
{
    WriteDevicesLineStart(out, m_id, GetTypeName());
    if (m_logging) {
        out << "\tLogging";
    }
    out << "\n";
}

// Makes two passes over the list: a port whose name contains "Arduino" wins over one known only by
// its hardware id, wherever they stand. The id test is a prefix, so PID_0036 and PID_003D both
// match. The first match of a pass is taken, and without one the stored port name stays.
bool CTolvexController::Detect(const std::vector<SerialPortInfo>& ports)
{
    for (const SerialPortInfo& port : ports) {
        if (port.name.find("Arduino") != std::string::npos) {
            m_boardPortName = port.portName;
            Log(FormatC("CTolvexController Controller\n\tDetected on %s\n",
                        m_boardPortName.c_str()));
            return true;
        }
    }
    for (const SerialPortInfo& port : ports) {
        if (port.hardwareId.find("VID_2341") != std::string::npos &&
            port.hardwareId.find("PID_003") != std::string::npos) {
            m_boardPortName = port.portName;
            return true;
        }
    }
    return false;
}

int CTolvexController::Open()
{
    if (m_logging) {
        OpenLogFile();
    }
    int status = SerialStatus::Ok;
    {
        // The status is copied out under the lock so that the message box below does not hold the
        // mutex while it waits for the user.
        std::lock_guard lock(m_exchangeMutex);
        m_boardPort.SetStartClock(NowMs());
        m_status = m_boardPort.Open(m_boardPortName, {.baud = 115200});
        status = m_status;
    }
    if (status != SerialStatus::Ok) {
        ShowMessage("Tolvex Arduino device not found.\nPlease check connections and try again.",
                    "Error", PromptIcon::Error);
        Prompts().Terminate(1);
    }
    // The order matters: the banner has to have arrived before the buffers are cleared, or it
    // would be taken for the answer to the first identity query.
    SleepMs(kBootPauseMs);
    ClearBuffers();  // the boot banner
    SleepMs(kSettlePauseMs);
    ReadIdentity();
    if (IdentityFailed()) {
        // Heating a board that did not identify itself is not safe; the control panel can
        // still switch the heater on.
        Log("CTolvexController: heater left off, the board did not identify itself\n");
    } else {
        SetHeater(true);
    }
    return 1;
}

// Loads four calibration sets, each from its file first. A result other than 1 starts the
// fallback: hardware info comes from the board and is sanitized, while the other three are read a
// second time and then checked. The axes are switched off last, and a later move enables its axis
// itself.
int CTolvexController::Initialize()
{
    if (ReadHardwareInfoFile() != 1) {
        ReadHardwareInfoFromBoard();
        SanitizeHardwareInfo();
    }
    if (ReadOpticsPixPerUmFile() != 1) {
        ReadOpticsPixPerUmFile();
        CheckOpticsPixPerUm();
    }
    if (ReadTemperaturePIDFile() != 1) {
        ReadTemperaturePIDFile();
        CheckTemperaturePID();
    }
    if (ReadPiezoCalibrationFile() != 1) {
        ReadPiezoCalibrationFile();
        CheckPiezoCalibration();
    }
    EnableAxis(0, false);
    return 1;
}

void CTolvexController::ApplySettings()
{
    SetVelocity(0, 40000);
    SetAcceleration(0, 30000);
}

void CTolvexController::Close()
{
    bool open = false;
    {
        // The lock is dropped again before the pauses and Reset, which takes it itself. Another
        // caller may close the port in that gap, so IsOpen is asked once more before closing.
        std::lock_guard lock(m_exchangeMutex);
        open = m_boardPort.IsOpen();
    }
    if (open) {
        SleepMs(10);
        Reset();
        SleepMs(200);
    }
    std::lock_guard lock(m_exchangeMutex);
    if (m_boardPort.IsOpen()) {
        m_boardPort.CloseSerialPort();
    }
    if (m_logging) {
        m_log.flush();
    }
}

int CTolvexController::ClearBuffers()
{
    std::lock_guard lock(m_exchangeMutex);
    m_boardPort.ClearBuffers();
    return 0;
}

// --- Identity ---

void CTolvexController::ShowIdentityError()
{
    ShowMessage("Device Communication Error\nPlease power cycle the Quellometer\nand "
                "restart this software.",
                "Error", PromptIcon::Error);
}

// Returns 2 for an index above 4, 1 for a failed exchange and 0 otherwise; out is written only
// with 0. A string 0 that is still short after the second query also gives 0, with the failure
// noted in m_identityFailed and shortIdentity. The latter is only ever set, so the caller starts
// it at false and can collect it over several calls.
int CTolvexController::ReadIdentityStringLocked(int n, std::string& out, bool& shortIdentity)
{
    if (n > 4) {
        return 2;
    }
    std::string line;
    if (!tolvex::FormatLine(line, "0?R %d\r", n)) {
        return 1;
    }
    std::string reply;
    int length = 0;
    if (QueryLocked(line, reply, kIdentityLimit, length) != 0) {
        return 1;
    }
    if (n == 0 && reply.size() < kShortIdentity) {
        // Asked once more before anything else goes out; the pause is part of the exchange.
        m_boardPort.ClearBuffers();
        SleepMs(kIdentityPauseMs);
        if (QueryLocked(line, reply, kIdentityLimit, length) != 0) {
            return 1;
        }
        if (reply.size() < kShortIdentity) {
            m_identityFailed = true;
            shortIdentity = true;
        }
    }
    out = reply;
    return 0;
}

int CTolvexController::ReadIdentityString(int n, std::string& out)
{
    bool shortIdentity = false;
    int result = 0;
    {
        std::lock_guard lock(m_exchangeMutex);
        result = ReadIdentityStringLocked(n, out, shortIdentity);
    }
    // Shown after the lock is released, so that other callers can use the port while the message
    // is open.
    if (shortIdentity) {
        ShowIdentityError();
    }
    return result;
}

int CTolvexController::ReadIdentity()
{
    SleepMs(kIdentityPauseMs);
    bool shortIdentity = false;
    std::string version;
    {
        // The four queries twice, as one sequence: the first answers after a reboot are
        // dropped.
        std::lock_guard lock(m_exchangeMutex);
        // Cleared once for both rounds, so a string 0 that stays short in either of them leaves
        // the mark set.
        m_identityFailed = false;
        std::string text;
        for (int n = 0; n < 4; ++n) {
            ReadIdentityStringLocked(n, text, shortIdentity);
        }
        m_identity.clear();
        for (int n = 0; n < 4; ++n) {
            // A failed query leaves text alone; without this the previous string would be stored a
            // second time. One entry is added for every index, empty if need be, which keeps the
            // positions right and makes m_identity[2] below exist.
            text.clear();
            ReadIdentityStringLocked(n, text, shortIdentity);
            m_identity.push_back(text);
        }
        version = m_identity[2];
        m_firmwareVersion = tolvex::ParseFirmwareVersion(m_identity);
    }
    if (shortIdentity) {
        ShowIdentityError();
    }
    Log(version + "\n");
    return 1;
}

void CTolvexController::ParseFirmwareVersion()
{
    std::lock_guard lock(m_exchangeMutex);
    m_firmwareVersion = tolvex::ParseFirmwareVersion(m_identity);
}

std::vector<std::string> CTolvexController::IdentityStrings() const
{
    std::lock_guard lock(m_exchangeMutex);
    return m_identity;
}

int CTolvexController::GetFirmwareVersion() const
{
    std::lock_guard lock(m_exchangeMutex);
    return m_firmwareVersion;
}

bool CTolvexController::IdentityFailed() const
{
    std::lock_guard lock(m_exchangeMutex);
    return m_identityFailed;
}

int CTolvexController::GetStatusWord() const
{
    std::lock_guard lock(m_exchangeMutex);
    return m_status;
}

// --- Motion ---

int CTolvexController::EnableAxisLocked(int axis, bool on)
{
    if (axis < 0 || axis > tolvex::kAxisCount) {
        Refused(FormatC("enable of axis %d", axis));
        return -1;
    }
    if (axis == 0) {
        m_enabled.fill(on);
    } else {
        m_enabled[Index(axis)] = on;
    }
    SendAxisValueLocked('E', axis, on ? 1 : 0);
    return 1;
}

int CTolvexController::EnableAxis(int axis, bool on)
{
    std::lock_guard lock(m_exchangeMutex);
    return EnableAxisLocked(axis, on);
}

// Makes sure an axis is switched on before it is told to move, which matters after DisableIdleAxes
// has turned it off. False means nothing may be sent for this axis.
bool CTolvexController::PrepareMotionLocked(int axis, const char* what)
{
    if (!ValidAxis(axis)) {
        Refused(FormatC("%s of axis %d", what, axis));
        return false;
    }
    if (!m_enabled[Index(axis)]) {
        EnableAxisLocked(axis, true);
    }
    return true;
}

// Called after the send, so the idle time starts when the exchange is over. The direction is one
// flag shared by all axes, that of the latest move or jog.
void CTolvexController::NoteMotionLocked(int axis, bool negative)
{
    m_lastNegative = negative;
    m_lastCommandMs[Index(axis)] = NowMs();
}

// A move of 0 steps is sent like any other and counts as not negative. The 1 says that the command
// was passed on; whether the board confirmed it is in m_status.
int CTolvexController::MoveStepsLocked(char letter, int axis, int steps)
{
    if (!PrepareMotionLocked(axis, "move")) {
        return -1;
    }
    SendAxisValueLocked(letter, axis, steps);
    NoteMotionLocked(axis, steps < 0);
    return 1;
}

int CTolvexController::MoveStepsC(int axis, int steps)
{
    std::lock_guard lock(m_exchangeMutex);
    return MoveStepsLocked('C', axis, steps);
}

int CTolvexController::MoveStepsD(int axis, int steps)
{
    std::lock_guard lock(m_exchangeMutex);
    return MoveStepsLocked('D', axis, steps);
}

int CTolvexController::MoveRelativeStepsLocked(char letter, int axis, double um,
                                               double* commandedUm)
{
    // Checked before m_commanded is indexed; the check inside MoveStepsLocked would come too late
    // for that.
    if (!ValidAxis(axis)) {
        return -1;
    }
    int steps = 0;
    if (!tolvex::MoveSteps(um, steps)) {
        Refused("move of " + FormatDefault(um) + " um");
        return -1;
    }
    // What the board is told, in whole steps, is what the axis's position accumulates.
    const double commanded = tolvex::StepsToUm(steps);
    // A request worth 0.4 steps is sent as 0 and adds nothing, one worth 0.6 counts as a full
    // step. Rounding errors of many small moves therefore do not build up between this sum and the
    // board's counter.
    m_commanded[Index(axis)] += commanded;
    if (commandedUm != nullptr) {
        *commandedUm = commanded;
    }
    return MoveStepsLocked(letter, axis, steps);
}

int CTolvexController::MoveRelativeC(int axis, double um)
{
    std::lock_guard lock(m_exchangeMutex);
    return MoveRelativeStepsLocked('C', axis, um, nullptr);
}

int CTolvexController::MoveRelativeD(int axis, double um)
{
    std::lock_guard lock(m_exchangeMutex);
    return MoveRelativeStepsLocked('D', axis, um, nullptr);
}

double CTolvexController::MoveRelative(int axis, double um)
{
    std::lock_guard lock(m_exchangeMutex);
    double commanded = 0.0;
    // Gives the distance really commanded, which can differ from um by the rounding. A refused
    // move and one that rounds to no steps both give 0.0.
    return MoveRelativeStepsLocked('D', axis, um, &commanded) == 1 ? commanded : 0.0;
}

int CTolvexController::StartJog(int axis, int speed, bool negative)
{
    std::lock_guard lock(m_exchangeMutex);
    if (!PrepareMotionLocked(axis, "jog")) {
        return -1;
    }
    std::string line;
    tolvex::FormatLine(line, "0J %d %d %d\r", WireAxis(axis), speed, negative ? 1 : 0);
    SendCommandLocked(line);
    NoteMotionLocked(axis, negative);
    return 1;
}

// Does not record a motion, so idle time keeps counting from the jog's start.
int CTolvexController::StopJog(int axis)
{
    std::string line;
    tolvex::FormatLine(line, "0X %d\r", WireAxis(axis));
    std::lock_guard lock(m_exchangeMutex);
    SendCommandLocked(line);
    return 1;
}

int CTolvexController::DisableIdleAxes()
{
    std::lock_guard lock(m_exchangeMutex);
    int count = 0;
    const int64_t now = NowMs();
    for (int axis = 1; axis <= tolvex::kAxisCount; ++axis) {
        // An axis idle for exactly m_idleTimeMs stays on; it has to be longer. Taking the time
        // once measures all axes against the same moment, however long the exchanges in between
        // last.
        if (m_enabled[Index(axis)] && now - m_lastCommandMs[Index(axis)] > m_idleTimeMs) {
            EnableAxisLocked(axis, false);
            ++count;
        }
    }
    return count;
}

// Polls until the status is 0 and then returns 1. A closing program, a status of -1 and the time
// limit all give -1. The caller's lock is held throughout, so no other exchange can run during the
// wait.
int CTolvexController::WaitForStopLocked(int axis)
{
    ReadAxisStatusLocked(axis);  // the first answer may predate the move
    // The polls go without pause, so the limit runs on the real clock, which their port reads
    // advance.
    const int64_t deadline = RealClock().NowMs() + m_waitForStopLimitMs;
    for (;;) {
        const int status = ReadAxisStatusLocked(axis);
        if (WaitCutShortByClosing("the wait for the axis's stop")) {
            // Without this stop the axis would go on moving after the wait has been abandoned.
            std::string stop;
            tolvex::FormatLine(stop, "0X %d\r", WireAxis(axis));
            SendCommandLocked(stop);
            return -1;
        }
        if (status == 0) {
            return 1;
        }
        if (status == -1) {
            return -1;
        }
        // Tested after the poll's answer, so a stop seen on the last poll still counts even when
        // the limit has passed.
        if (RealClock().NowMs() >= deadline) {
            Log(FormatC("CTolvexController: axis %d still moving after %d ms\n", axis,
                        m_waitForStopLimitMs));
            return -1;
        }
    }
}

int CTolvexController::WaitForStop(int axis)
{
    std::lock_guard lock(m_exchangeMutex);
    return WaitForStopLocked(axis);
}

int CTolvexController::ExerciseAxes()
{
    // Each move with its wait is one sequence; between them the other callers get the port.
    for (int axis = 1; axis <= tolvex::kAxisCount; ++axis) {
        // The two moves do not cancel: each axis ends 4500 um in the positive direction from where
        // it started.
        for (const double um : {9000.0, -4500.0}) {
            std::lock_guard lock(m_exchangeMutex);
            MoveRelativeStepsLocked('C', axis, um, nullptr);
            WaitForStopLocked(axis);
        }
    }
    return 1;
}

int CTolvexController::MoveBetweenPresets(int from, int to)
{
    if (from < 0 || from >= tolvex::kPresetCount || to < 0 || to >= tolvex::kPresetCount) {
        Refused(FormatC("preset move from %d to %d", from, to));
        return -1;
    }
    std::lock_guard lock(m_exchangeMutex);
    const auto f = static_cast<std::size_t>(from);
    const auto t = static_cast<std::size_t>(to);
    // In 64 bits: two table entries may lie the whole int32 range apart.
    const int64_t moves[3] = {
        static_cast<int64_t>(m_presets[0][f]) - m_presets[0][t],
        static_cast<int64_t>(m_presets[1][f]) - m_presets[1][t],
        static_cast<int64_t>(m_presets[2][t]) - m_presets[2][f],
    };
    for (int i = 0; i < 3; ++i) {
        if (moves[i] != 0) {
            MoveRelativeStepsLocked('C', 4 + i, static_cast<double>(moves[i]), nullptr);
        }
    }
    // Waiting starts only after all moves are sent, so the three axes travel at the same time.
    // Axes without a move are polled too.
    for (int axis = 4; axis <= 6; ++axis) {
        WaitForStopLocked(axis);
    }
    return 1;
}

// Builds lines such as "0V 0 40000" for velocity 40000 on axis 0. The result of the exchange is
// not passed back; m_status holds it.
void CTolvexController::SendAxisValueLocked(char letter, int axis, int value)
{
    std::string line;
    tolvex::FormatLine(line, "0%c %d %d\r", letter, WireAxis(axis), value);
    SendCommandLocked(line);
}

int CTolvexController::SetVelocity(int axis, int value)
{
    std::lock_guard lock(m_exchangeMutex);
    SendAxisValueLocked('V', axis, value);
    return 1;
}

int CTolvexController::SetAcceleration(int axis, int value)
{
    std::lock_guard lock(m_exchangeMutex);
    SendAxisValueLocked('A', axis, value);
    return 1;
}

int CTolvexController::Reset()
{
    // One lock covers both lines, so no other command can slip in between the two resets.
    std::lock_guard lock(m_exchangeMutex);
    SendCommandLocked("0R\r");
    SendCommandLocked("0R\r");
    return 1;
}

// --- Read-back ---

int CTolvexController::ReadPositionStepsLocked(int axis)
{
    std::string line;
    tolvex::FormatLine(line, "0?P %d\r", WireAxis(axis));
    int steps = 0;
    if (!QueryIntLocked(line, steps)) {
        return ValidAxis(axis) ? m_readSteps[Index(axis)] : 0;
    }
    if (ValidAxis(axis)) {
        m_readSteps[Index(axis)] = steps;
    }
    return steps;
}

int CTolvexController::ReadPositionSteps(int axis)
{
    std::lock_guard lock(m_exchangeMutex);
    return ReadPositionStepsLocked(axis);
}

double CTolvexController::ReadPosition(int axis)
{
    std::lock_guard lock(m_exchangeMutex);
    const double um = tolvex::StepsToUm(ReadPositionStepsLocked(axis));
    if (ValidAxis(axis)) {
        m_readPositions[Index(axis)] = um;
    }
    return um;
}

int CTolvexController::ReadAxisStatusLocked(int axis)
{
    std::string line;
    tolvex::FormatLine(line, "0?S %d\r", WireAxis(axis));
    int status = 0;
    // -1 stands for a failed exchange or an unreadable answer, and WaitForStopLocked gives up on
    // it.
    return QueryIntLocked(line, status) ? status : -1;
}

int CTolvexController::ReadAxisStatus(int axis)
{
    std::lock_guard lock(m_exchangeMutex);
    return ReadAxisStatusLocked(axis);
}

double CTolvexController::GetCommandedPosition(int axis) const
{
    std::lock_guard lock(m_exchangeMutex);
    return ValidAxis(axis) ? m_commanded[Index(axis)] : 0.0;
}

double CTolvexController::GetReadPosition(int axis) const
{
    std::lock_guard lock(m_exchangeMutex);
    return ValidAxis(axis) ? m_readPositions[Index(axis)] : 0.0;
}

int CTolvexController::UmToSteps(int /*axis*/, double um) const
{
    return tolvex::TruncatedSteps(um);
}

bool CTolvexController::IsAxisEnabled(int axis) const
{
    std::lock_guard lock(m_exchangeMutex);
    return ValidAxis(axis) && m_enabled[Index(axis)];
}

bool CTolvexController::GetLastDirectionNegative() const
{
    std::lock_guard lock(m_exchangeMutex);
    return m_lastNegative;
}

std::array<int, tolvex::kPresetCount>& CTolvexController::PresetTable(int table)
{
    // The checked access throws std::out_of_range for a bad table number; a negative one turns
    // into a huge index and is caught as well.
    return m_presets.at(static_cast<std::size_t>(table));
}

// --- Heater ---

int CTolvexController::SetHeater(bool on)
{
    std::lock_guard lock(m_exchangeMutex);
    SendCommandLocked(on ? "0H 1\r" : "0H 0\r");
    return 1;
}

// Unlike ReadTemperature, reports a failed reading instead of repeating the last one: celsius, the
// stored temperature and the displayed text then stay as they were.
bool CTolvexController::ReadTemperatureChecked(bool notify, double& celsius)
{
    double value = 0.0;
    {
        std::lock_guard lock(m_exchangeMutex);
        std::string reply;
        int length = 0;
        if (QueryLocked("0?T\r", reply, kValueLimit, length) != 0 ||
            !tolvex::ParseNumberReply(reply, value)) {
            return false;
        }
        m_lastTemperatureC = value;
    }
    if (notify) {
        SetControlText(FormatC("%.1f", value), tolvex::kTemperatureControlId);
    }
    celsius = value;
    return true;
}

bool CTolvexController::LastExchangeFailed() const
{
    std::lock_guard lock(m_exchangeMutex);
    // These are the two states in which a failed series ends.
    return m_status == kFailedStatus || m_status == SerialStatus::Cancelled;
}

double CTolvexController::ReadTemperature(bool notify)
{
    double value = 0.0;
    {
        std::lock_guard lock(m_exchangeMutex);
        std::string reply;
        int length = 0;
        double celsius = 0.0;
        if (QueryLocked("0?T\r", reply, kValueLimit, length) == 0 &&
            tolvex::ParseNumberReply(reply, celsius)) {
            m_lastTemperatureC = celsius;
        }
        // After a failed query this is still the last good reading, so the display keeps an old
        // value instead of jumping to 0.
        value = m_lastTemperatureC.load();
    }
    if (notify) {
        SetControlText(FormatC("%.1f", value), tolvex::kTemperatureControlId);
    }
    return value;
}

int CTolvexController::SetTemperature(double celsius)
{
    // The board gets whole tenths, rounded down: 36.58 is sent as 365. m_setPointC keeps the full
    // 36.58.
    const double tenths = std::floor(celsius * 10.0);
    std::string line;
    if (!FitsInt(tenths) || !tolvex::FormatLine(line, "0T %d\r", static_cast<int>(tenths))) {
        Refused("set point " + FormatDefault(celsius));
        return -1;
    }
    // The set point and the PID block it changes reach the board together.
    std::lock_guard lock(m_exchangeMutex);
    SendCommandLocked(line);
    m_setPointC = celsius;
    // Compared in the same tenths as sent: with 36.5 in the first PID value, a set point of 36.58
    // gives 365 on both sides and the block is not uploaded again.
    if (std::floor(m_pid[0] * 10.0) != tenths) {
        m_pid[0] = celsius;
        UploadTemperaturePIDLocked();
    }
    return 1;
}

int CTolvexController::SetTemperatureConstant(int index, double value)
{
    // Goes out in thousandths with the rest cut off: 1.2345 is sent as 1234.
    const double scaled = std::trunc(value * 1000.0);
    std::string line;
    if (!FitsInt(scaled) ||
        !tolvex::FormatLine(line, "0K %d %d\r", index, static_cast<int>(scaled))) {
        Refused(FormatC("temperature constant %d of ", index) + FormatDefault(value));
        return -1;
    }
    std::lock_guard lock(m_exchangeMutex);
    SendCommandLocked(line);
    return 1;
}

float CTolvexController::GetParameter(int code) const
{
    std::lock_guard lock(m_exchangeMutex);
    // Codes 20 to 24 select the five PID values, so 22 gives m_pid[2]. Any other code gives the
    // optics scale, not an error.
    if (code >= 20 && code <= 24) {
        return static_cast<float>(m_pid[static_cast<std::size_t>(code - 20)]);
    }
    return static_cast<float>(m_opticsPixPerUm);
}

}  // namespace qm
