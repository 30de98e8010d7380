// The Quellometer product layer of the second-generation controller.
#include "devices/gen2/CQuellometer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "devices/gen2/Gen2Protocol.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "platform/media/VideoInputs.h"

namespace qm {

namespace {

constexpr const char* kRestart = "\n\nPlease exit and restart this software\n";
// Channels below this have an enable flag and stamp, and are jogged by speed code; the higher ones
// are jogged by speed. It must match the size of the enable arrays.
constexpr int kEnableMotors = 6;

bool IsEnableMotor(int motor)
{
    return motor >= 0 && motor < kEnableMotors;
}

}  // namespace

CQuellometer::CQuellometer()
{
    m_deviceType = DeviceTypes::Quellometer;
    m_id = 0;
    // Lies outside the range that CheckOpticsZoomCalibration accepts, so a factor that was never
    // read is noticed.
    opticsZoomFactor = -1.0;
    // The stamps start at the present time, so the enable timeout runs from construction and not
    // from the clock's zero.
    const int32_t now = gen2::SaturateToInt32(static_cast<double>(NowMs()));
    for (std::atomic<int32_t>& stamp : enableStamps) {
        stamp = now;
    }
}

// --- Tables ---

int CQuellometer::GetMotorChannel(int axis) const
{
    // Axes 1 to 3 differ between model 0 and the rest: axis 1 is channel 3 or 7. Axes 5 and 6 are
    // channels 1 and 2 on both. The other entries and numbers outside the table give 0, which is
    // also a valid channel and so no sign of an error. On models other than 0, axes 1 to 3 land at
    // channel 6 or above and have no enable flag.
    static constexpr int model0[10] = {0, 3, 4, 5, 0, 1, 2, 0, 0, 0};
    static constexpr int other[10] = {0, 7, 8, 6, 0, 1, 2, 0, 0, 0};
    if (axis < 0 || axis > 9) {
        return 0;
    }
    return HardwareIdentity::model == 0 ? model0[axis] : other[axis];
}

int CQuellometer::GetJogCode(int axis)
{
    // Each code is 30 plus the model 0 channel of the axis, whatever the connected model is.
    static constexpr int codes[10] = {30, 33, 34, 35, 30, 31, 32, 30, 30, 30};
    return axis >= 0 && axis <= 9 ? codes[axis] : 30;
}

double CQuellometer::JogSpeedOfCode(int code)
{
    // The sign is dropped, since direction travels separately: 3 and -3 both give 400. Codes
    // beyond 4 give the 250 of the default.
    switch (std::abs(code)) {
        case 0:
            return 0.0;
        case 1:
            return 100.0;
        case 2:
            return 200.0;
        case 3:
            return 400.0;
        case 4:
            return 800.0;
        default:
            return 250.0;
    }
}

int CQuellometer::GetAxisResolution(int axis, double* um)
{
    return tvGen2::GetAxisResolution(GetMotorChannel(axis), um);
}

// --- Connection ---

int CQuellometer::Open()
{
    // A result of 0 means the link was already open and nothing was read again; a completed
    // opening gives 1 and a failure -1.
    if (connected) {
        return 0;
    }
    if (OpenLink() != 0) {
        ShowErrorBox(std::string("Tessivane Device Not Detected\nPlease ensure that the device is "
                                 "powered on\nand all cables are properly connected") +
                     kRestart);
        return -1;
    }
    connected = 1;
    // The identity comes first because later steps depend on it: GetMotorChannel and SetupOptics
    // both choose by model.
    HardwareIdentity::productType = ReadParameter(gen2::Param::ProductType);
    HardwareIdentity::model = static_cast<uint8_t>(ReadParameter(gen2::Param::Model));
    HardwareIdentity::variant = static_cast<uint8_t>(ReadParameter(gen2::Param::Variant));
    if (QueryRev() != 1) {
        ShowErrorBox(std::string("Device Communication Error\nCheck USB cables and ports") +
                     kRestart);
        return -1;
    }
    MessageLog* log = MessageLog::GetInstance();
    // Versions and model name are logged before the firmware check, so the log shows them even
    // when the firmware is refused.
    for (const std::string& text : versionStrings) {
        log->Write(text + "\n");
    }
    log->Write(GetModelName(HardwareIdentity::productType, HardwareIdentity::model,
                            HardwareIdentity::variant) +
               "\n");
    const std::string refusal = FirmwareRefusal();
    if (!refusal.empty()) {
        ShowErrorBox(refusal + kRestart);
        return -1;
    }
    sampleRateCode = ReadParameter(gen2::Param::SampleRate);
    ReadChannelBlock();
    ReadMotorBlocks();
    ConvertStoredPositions();
    for (int m = 0; m < 6; ++m) {
        ReadMotorRegister(m, gen2::MotorRegister::Reference,
                          &referencePositions[static_cast<std::size_t>(m)]);
    }
    positionsChanged = 1;
    SyncTemperatureSetPoint();
    return 1;
}

int CQuellometer::Initialize()
{
    // Needs the model that Open has read, as SetupOptics picks cameras and sensors by it.
    SetupOptics();
    ReadOpticsZoomFactor();
    for (int i = 0; i < 6; ++i) {
        const int32_t state = ReadParameter(gen2::Param::AxisState0 + i);
        axisStates[static_cast<std::size_t>(i)] = state;
        // Axes in state 3 or 4 get their HighLoad setting written to 0; for the others the state
        // is just recorded.
        if (state == 3 || state == 4) {
            WriteSetting(gen2::Setting::HighLoad0 + static_cast<unsigned>(i), 0);
        }
    }
    return 1;
}

void CQuellometer::WriteConfig(std::ostream& out)
{
    // One tab-separated line. The option words appear when their flag is set, so a missing word
    // means that the option is off.
    WriteDevicesLineStart(out, m_id, GetTypeName());
    out << '\t' << m_portName;
    if (m_autoDetectCOM) {
        out << "\tAutoDetectCOM";
    }
    out << "\tTemperature\t" << FormatDefault(temperatureSetPoint);
    if (noHeater) {
        out << "\tNoHeater";
    }
    if (m_logging) {
        out << "\tLogging";
    }
    out << "\n";
}

// --- Optics ---

void CQuellometer::SetupOptics()
{
    const int model = HardwareIdentity::model;
    // Model 4 gets camera code 5, a detected second camera and both contact sensors; model 0 gets
    // camera code 10, no second camera and no contact sensor. The video inputs are listed for
    // models 3 and 4 alone.
    optics.camera1 = model != 0 ? 5 : 10;
    optics.camera2 = model == 3 || model == 4 ? DetectCameraModel() : -1;
    optics.secondContactSensor = model == 2 || model == 4 ? 1 : 0;
    optics.optics = 3;
    optics.firstContactSensor = model != 0 ? 1 : 0;
}

int CQuellometer::DetectCameraModel()
{
    std::vector<std::wstring> names;
    ListVideoInputDevices(names);
    return DetectCameraModel(names);
}

int CQuellometer::DetectCameraModel(const std::vector<std::wstring>& names)
{
    // The flags gather over all names, so the order in which the system lists the cameras has no
    // effect. A DFK 33UX alone still gives -1, and with all three present the first test wins with
    // 10.
    bool dfk33 = false;
    bool dfk27 = false;
    bool see3 = false;
    for (const std::wstring& name : names) {
        dfk33 = dfk33 || name.find(L"DFK 33UX") != std::wstring::npos;
        dfk27 = dfk27 || name.find(L"DFK 27AU") != std::wstring::npos;
        see3 = see3 || name.find(L"See3") != std::wstring::npos;
    }
    if (dfk33 && dfk27) {
        return 10;
    }
    if (dfk33 && see3) {
        return 9;
    }
    return -1;
}

void CQuellometer::CheckOpticsZoomCalibration()
{
    // An erased EEPROM gives NaN, which no range test passes: out of range too.
    if (!(opticsZoomFactor >= 0.05 && opticsZoomFactor <= 1.5)) {
        ShowErrorBox(
            "Optics Zoom Calibration is Invalid\nPlease calibrate using\nTools -> Calibration "
            "-> Optics Zoom Calibration\n");
        // The replacement lives in memory; nothing is written to the EEPROM here. It lies inside
        // the range, so a repeated check stays silent.
        opticsZoomFactor = 0.3;
    }
}

// --- Enabling and jogging ---

int CQuellometer::EnableAxis(int axis, bool on)
{
    const int motor = GetMotorChannel(axis);
    if (IsEnableMotor(motor)) {
        // The stamp is not renewed here. The timeout runs from the last StartAxisJog, or from
        // construction if there was none. An axis whose channel has no enable flag is passed over,
        // still with result 1.
        tvGen2::EnableAxis(static_cast<unsigned>(motor), on ? 1 : 0);
        enableFlags[static_cast<std::size_t>(motor)] = on ? 1 : 0;
    }
    return 1;
}

int CQuellometer::ExpireAxisEnable(int axis)
{
    const int motor = GetMotorChannel(axis);
    if (!IsEnableMotor(motor) || enableFlags[static_cast<std::size_t>(motor)] == 0) {
        return 0;
    }
    // With the default of 5000 ms and a stamp of 10000, the motor stays enabled at 15000 and is
    // switched off at 15001.
    if (NowMs() - enableStamps[static_cast<std::size_t>(motor)].load() <= enableTimeoutMs) {
        return 0;
    }
    EnableAxis(axis, false);
    return 1;
}

void CQuellometer::StartAxisJog(int axis, int speed, uint8_t direction)
{
    const int motor = GetMotorChannel(axis);
    if (IsEnableMotor(motor)) {
        enableFlags[static_cast<std::size_t>(motor)] = 1;
    }
    JogMotorChannel(motor, speed, direction, 0);
    // Stamped after the jog call returns, so the time spent there, including the wait for a stop,
    // doesn't count against the timeout. A jog with speed 0 renews the stamp too, which makes the
    // timeout measure the pause after it.
    if (IsEnableMotor(motor)) {
        enableStamps[static_cast<std::size_t>(motor)] =
            gen2::SaturateToInt32(static_cast<double>(NowMs()));
    }
}

int CQuellometer::JogMotorChannel(int motor, int speed, uint8_t direction, uint8_t mirror)
{
    // A result of 0 or less from the check ends the call with nothing sent, and the caller gets
    // that value.
    if (const int check = CheckJogChange(motor, speed); check <= 0) {
        return check;
    }
    // Positive codes are shifted by 6 for the low channels, so 3 goes out as 9, while 0 and
    // negative codes pass unchanged. Higher channels get a speed instead, 400 for code 3, and the
    // mirror argument has no effect on them.
    const int result = motor < kEnableMotors
                           ? SendJogCommand(motor, direction, speed > 0 ? speed + 6 : speed, mirror)
                           : SendJogAtSpeed(motor, direction, JogSpeedOfCode(speed));
    RecordJog(motor, speed, direction);
    // On these models a stop returns once the motion has ended, so a call with speed 0 can block.
    if (HardwareIdentity::model != 0 && speed == 0) {
        WaitWhileMoving();
    }
    return result;
}

int CQuellometer::JogAtSpeed(int axis, uint8_t direction, float speed)
{
    return SendCommand(
        gen2::TextCommandF("Jogging(%u,2,%u,%.1f)", static_cast<unsigned>(GetMotorChannel(axis)),
                           static_cast<unsigned>(direction), static_cast<double>(speed)));
}

int CQuellometer::JogSigned(int axis, float velocity)
{
    // The sign becomes the direction digit and the size is sent without it: -12.5 on axis 5 gives
    // "Jogging(1,2,0,12.50)". A velocity of 0 counts as direction 1.
    return SendCommand(
        gen2::TextCommandF("Jogging(%u,2,%u,%.2f)", static_cast<unsigned>(GetMotorChannel(axis)),
                           velocity >= 0.0f ? 1u : 0u, std::fabs(static_cast<double>(velocity))));
}

int CQuellometer::JogByCode(int axis, float velocity, uint8_t last)
{
    // Addresses the axis by its jog code instead of its motor channel: 12.5 on axis 5 starts with
    // "Jogging(31,1,12.50".
    return SendCommand(
        gen2::TextCommandF("Jogging(%u,%u,%.2f,0,%d)", static_cast<unsigned>(GetJogCode(axis)),
                           velocity >= 0.0f ? 1u : 0u, std::fabs(static_cast<double>(velocity)),
                           static_cast<int>(last)));
}

int CQuellometer::StopJogging(int axis)
{
    return SendCommand(gen2::TextCommandF("Jogging(%d,0,0,0.0)", GetMotorChannel(axis)));
}

double CQuellometer::MoveAxisBy(int axis, double distanceUm, float speedUmPerS)
{
    return TimedJog(GetMotorChannel(axis), distanceUm, speedUmPerS);
}

double CQuellometer::TimedJog(int motor, double distanceUm, float speedUmPerS)
{
    const double speed = speedUmPerS;
    // Written as a negated comparison so that a NaN speed is refused as well. Speed is also the
    // divisor of the waiting time below.
    if (!(speed > 0.0) || !std::isfinite(speed) || !std::isfinite(distanceUm)) {
        MessageLog::Printf("Timed jog of motor %d at speed %g not sent\n", motor, speed);
        return 0.0;
    }
    const int direction = distanceUm > 0.0 ? 1 : 0;
    // The stop past the error word: a motor left jogging would run to its end of travel.
    const auto stopAgain = [&](const char* why) {
        const int status =
            SendStopPastError(gen2::CommandFrameF('Z', "(%d,0,%d,%.1f)", motor, direction, 0.0));
        MessageLog::Printf(
            "Timed jog of motor %d: %s (error word %d); stop sent once more, "
            "status %d\n",
            motor, why, static_cast<int>(ErrorWord()), status);
    };
    const int started = SendJogAtSpeed(motor, direction, speed);
    if (started != 0) {
        // Refused (-1): nothing went out. A transport failure after the frame went out may
        // have started the motor with only its acknowledgement lost.
        if (started == 1 && ErrorWord() != SerialStatus::WriteFailed) {
            stopAgain("the start failed");
        }
        MessageLog::Printf("Timed jog of motor %d not started; nothing moved\n", motor);
        return 0.0;
    }
    // Distance is turned into time: 500 um at 250 um/s waits 2000 ms. When the program closes
    // during the wait, the motor is stopped at once and 0.0 is returned, since the distance
    // covered isn't known.
    if (!SleepUnlessClosing(gen2::SaturateToInt32(std::fabs(distanceUm) * 1000.0 / speed))) {
        WaitCutShortByClosing("the timed jog");
        SendStopPastError(gen2::CommandFrameF('Z', "(%d,0,%d,%.1f)", motor, direction, 0.0));
        return 0.0;
    }
    // A stop is a jog at speed 0 in the same direction. The value returned afterwards is the
    // distance asked for, not a measured one.
    if (SendJogAtSpeed(motor, direction, 0.0) != 0) {
        stopAgain("the stop failed");
    }
    return distanceUm;
}

double CQuellometer::ReadAxisPosition(int axis)
{
    int32_t actual = 0;
    double resolution = 0.0;
    // 0.0 is also a valid position, so the caller can't tell a failed read from an axis at zero.
    if (ReadActualPosition(GetMotorChannel(axis), &actual) != 0 ||
        GetAxisResolution(axis, &resolution) != 0) {
        return 0.0;
    }
    return actual * resolution;
}

// --- Stage gains in the EEPROM ---

int CQuellometer::ScaleAxisGain(int axis, uint8_t direction, float factor)
{
    const int motor = GetMotorChannel(axis);
    const int id = gen2::Eeprom::MotorGain(motor, direction);
    float value = 0.0f;
    const int result = ReadEepromFloat(id, &value);
    if (result != 0) {
        MessageLog::Printf("Stage gain %d could not be read; not scaled\n", id);
        return result;
    }
    // std::clamp lets a NaN through, so it has to be refused before the limits are applied.
    if (!std::isfinite(value)) {
        MessageLog::Printf("Stage gain %d holds no number; not scaled\n", id);
        return -1;
    }
    // The limits apply to the stored gain, not to the product: a stored 5.0 counts as 3.0, and
    // with a factor of 1.2 the value 3.6 is written. The next call would start from 3.0 again.
    value = std::clamp(value, 0.25f, 3.0f);
    const float scaled = value * factor;
    if (!std::isfinite(scaled)) {
        MessageLog::Printf("Stage gain %d scaled by %g is no number; not written\n", id,
                           static_cast<double>(factor));
        return -1;
    }
    return WriteEepromFloat4(id, scaled);
}

int CQuellometer::SetAxisEepromFlag(int axis)
{
    // The flag must be in the EEPROM before UpdateFromEeprom runs; when the write fails, the
    // update is skipped and the error returned.
    const int result = WriteEepromInt32(gen2::Eeprom::MotorFlag(GetMotorChannel(axis)), 1);
    if (result != 0) {
        return result;
    }
    return UpdateFromEeprom();
}

int CQuellometer::ClearAxisW(int motor)
{
    // Takes a motor channel directly, unlike the neighbouring methods, which map a logical axis
    // first.
    return WriteMotorValueW(static_cast<unsigned>(motor), 0);
}

}  // namespace qm
