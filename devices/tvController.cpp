/*
 * Holds the helpers that the tester controllers share, built on the operations each derived
 * controller implements. Channel-specific questions go to m_gen2 when it is set; otherwise a plain
 * X and Y default applies. Several helpers look up an axis through a channel's index, so the
 * channel list and the axis records must be filled before their answers mean anything.
 */
#include "devices/tvController.h"

#include "platform/Numbers.h"

namespace qm {

tvController::tvController() = default;

tvController::~tvController() = default;

double tvController::GetAxisDirection(int index) const
{
    if (index < 0 || index >= static_cast<int>(axisDirections.size())) {
        // An unknown axis gets 1.0, the same value the direction table starts with.
        return 1.0;
    }
    return axisDirections[static_cast<std::size_t>(index)];
}

void tvController::SetAxisDirection(int index, double value)
{
    if (index < 0 || index >= static_cast<int>(axisDirections.size())) {
        return;
    }
    axisDirections[static_cast<std::size_t>(index)] = value;
}

double tvController::GetSystemStiffness() const
{
    // The stiffness counts only while the serial number stored with it matches axis 0; after a
    // load cell change it reads as 0.0 until the two agree again.
    return stiffnessSerial == axes[0].serialNumber ? systemStiffness : 0.0;
}

bool tvController::IsPositionTracked(int channel)
{
    return m_gen2 == nullptr || m_gen2->IsChannelHomeable(channel);
}

bool tvController::IsVasculonModel0() const
{
    return m_deviceType == DeviceTypes::TvGen2 && HardwareIdentity::productType == 5 && HardwareIdentity::model == 0;
}

bool tvController::IsVasculonModel1() const
{
    return m_deviceType == DeviceTypes::TvGen2 && HardwareIdentity::productType == 5 && HardwareIdentity::model == 1;
}

bool tvController::SetOptionFlag(std::string_view word)
{
    // The match is exact and case-sensitive. A flag is only ever set here, so leaving a word out
    // does not clear it.
    uint8_t* flag = word == "IgnoreLoadcellErrors"        ? &ignoreLoadCellErrors
                    : word == "AllowCompressionTestModes" ? &allowCompressionTestModes
                    : word == "NoHeater"                  ? &noHeater
                    : word == "NoExternalSync"            ? &noExternalSync
                                                          : nullptr;
    if (flag == nullptr) {
        return false;
    }
    *flag = 1;
    return true;
}

int tvController::UpdatePositionDisplay()
{
    if (m_gen2 != nullptr) {
        return m_gen2->ShowChannelPositions();
    }
    int x = 0;
    int y = 0;
    const int result = GetPosition(&x, &y);
    if (result != 0) {
        return result;
    }
    // The remembered sizes change only together with the displayed text; without a callback both
    // stay as they were.
    if (m_controlTextCallback != nullptr) {
        SetControlText(FormatC("%d", x), 50);
        SetControlText(FormatC("%d", y), 51);
        m_shownSizeX = x;
        m_shownSizeY = y;
    }
    return 0;
}

void tvController::SetupChannels(int kind)
{
    channels = BuiltInChannels(kind);
    channelsDefined = 1;
}

void tvController::ParseFirmwareRev()
{
    // Works from versionStrings, so those must be filled first.
    firmwareRev = FirmwareRevFromStrings(versionStrings);
}

int tvController::SetActuatorLimits(bool enable, int* min, int* max)
{
    int result = 0;
    for (int axis = 4; axis <= 7; ++axis) {
        result = SetAxisLimits(axis, enable, min, max);
    }
    return result;
}

int tvController::ReadTemperature(bool show)
{
    float degC = 0.0f;
    const int result = GetTemperature(&degC);
    // The field is updated whatever the result; if the call leaves degC alone, 0.0 is shown.
    if (show && m_controlTextCallback != nullptr) {
        SetControlText(FormatC("%.1f", static_cast<double>(degC)), 44);
    }
    return result;
}

int tvController::SetTemperatureSetPoint(double degC)
{
    // Stored first because the sync call takes no argument. The new value stays even when the sync
    // fails.
    temperatureSetPoint = degC;
    return SyncTemperatureSetPoint();
}

int tvController::CountPressureAxes() const
{
    if (m_gen2 == nullptr) {
        return 0;
    }
    int count = 0;
    for (const ChannelRecord& channel : channels) {
        // The bound check skips a channel whose index lies outside the six axis records.
        if (channel.index < axes.size() && IsPressureSensorType(axes[channel.index].sensorType)) {
            ++count;
        }
    }
    return count;
}

int tvController::FindPressureAxis() const
{
    for (std::size_t k = 0; k < channels.size(); ++k) {
        const uint8_t index = channels[k].index;
        if (index < axes.size() && IsPressureSensorType(axes[index].sensorType)) {
            // Returns the position in the channel list, not the axis index: if the second channel
            // has index 4 and axis 4 carries the pressure sensor, the result is 1.
            return static_cast<int>(k);
        }
    }
    return -1;
}

void tvController::ResetJogState()
{
    // Clears the per-channel records only; nothing is sent, so a moving axis is not stopped by
    // this.
    channelJogSpeed.fill(0);
    channelJogging.fill(0);
    channelJogDirection.fill(0);
}

}  // namespace qm
