// Load cells of tvGen2: identity chips, amplifier values, calibration in use, force scale,
// taring and the calibration question; the motion parameters and stored positions the set-up
// sends; the stiffness curve and stored stiffness it reads.
#include <cmath>
#include <limits>

#include "devices/gen2/Gen2Protocol.h"
#include "devices/gen2/tvGen2.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

// Stands once in k and once in the numerator of ComputeForceScale, so apart from rounding its
// value has no effect on the scale.
constexpr double kGravity = 9.80665;
constexpr double kBridgeFactor = 0.3182;
// A channel's gain is accepted when its mark byte, at offset 64 plus the channel number in the
// amplifier block, equals this value.
constexpr uint8_t kAmplifierValid = 0xA0;
// Twenty pairs of 8 bytes fill the 160-byte history block exactly, so a larger count needs a
// larger buffer.
constexpr std::size_t kHistoryPairs = 20;

// Zero would divide by zero in ComputeForceScale, and a negative value would turn the sign that
// polarity carries. NaN and infinity fail as well, which lets InitLoadCells use NaN for "no value
// found yet".
bool UsableCalibration(double value)
{
    return std::isfinite(value) && value > 0.0;
}


}  // namespace

// Gravity, gain and excitation cancel, which leaves polarity × fullScale × kBridgeFactor /
// calibration: full scale 1000, calibration 30 and polarity 1 give about 10.61. Gain and
// excitation must still be non-zero because k is divided by them. The result is a snapshot, so it
// has to be computed again after a change of calibration, polarity or full scale.
double tvGen2::ComputeForceScale(const AxisRecord& axis)
{
    const double c = axis.calibration;
    const double k = c * kGravity / kBridgeFactor / axis.gain / axis.excitation;
    return axis.polarity * axis.fullScale * kGravity / (k * axis.gain * axis.excitation);
}

// Returns 1 for a valid chip, -1 when the chip cannot be read, and otherwise the chip's own flag
// word, so 0 does not mean success here. On failure chipValid is the one field changed.
// InitLoadCells ignores the return value and goes by chipValid.
int tvGen2::ReadLoadCellIdentity(int channel, AxisRecord& out)
{
    std::array<uint8_t, 36> record{};
    if (ReadIdChipRecord(channel, record) != 0) {
        out.chipValid = 0;
        return -1;
    }
    // The flag is tested before the other fields are decoded, so a record without it leaves no
    // values behind in the axis.
    const int32_t valid = gen2::ReadI32(record, 12);
    if (valid != 1) {
        out.chipValid = 0;
        return valid;
    }
    out.serialNumber = gen2::ReadI32(record, 0);
    out.factoryCalibration = gen2::ReadF32(record, 4);
    out.calibration = out.factoryCalibration;
    out.fullScale = gen2::ReadF32(record, 8);
    out.sensorType = record[16];
    out.zeroSpan = gen2::ReadF32(record, 24);
    // Read as a signed byte so that -1 survives. A polarity of 0 is replaced in InitLoadCells.
    out.polarity = gen2::ReadI8(record, 28);
    out.curveFactor = gen2::ReadF32(record, 32);
    out.chipValid = 1;
    return 1;
}

// Slot 0 of the controller's record holds the serial number and slot 1 the calibration. The first
// failure is returned, and the calibration is then not read.
int tvGen2::ReadLoadCellSerialAndCalibration(int channel, int32_t* serial, float* calibration)
{
    const int result = ReadLoadCellRecordInt(channel, 0, serial);
    if (result != 0) {
        return result;
    }
    return ReadLoadCellRecordFloat(channel, 1, calibration);
}

// Counterpart of the read above, with the same slots. The serial number ties the calibration to
// one load cell: InitLoadCells trusts the stored value only while this number equals the chip's.
int tvGen2::WriteLoadCellSerialAndCalibration(int channel, int32_t serial, float calibration)
{
    const int result = WriteLoadCellRecordInt(channel, 0, serial);
    if (result != 0) {
        return result;
    }
    return WriteLoadCellRecordFloat(channel, 1, calibration);
}

// Fills the axis records in three stages: block reads for the six channels, then chip and
// amplifier values per axis, then the choice of calibration and the force scale. Returns 0, or -1
// as soon as a present load cell has no valid chip and ignoreLoadCellErrors is off; later axes are
// then left as they were.
int tvGen2::InitLoadCells()
{
    struct ControllerRecord {
        bool read = false;
        int32_t serial = 0;
        float calibration = 0.0f;
    };
    std::array<AxisRecord, 6> chips{};
    std::array<ControllerRecord, 6> records{};
    for (int k = 0; k < 6; ++k) {
        const std::size_t uk = static_cast<std::size_t>(k);
        ReadLoadCellIdentity(k, chips[uk]);
        // The flag keeps a failed read apart from a stored serial number of 0; otherwise the
        // default 0 could match a chip whose number is 0.
        records[uk].read = ReadLoadCellSerialAndCalibration(k, &records[uk].serial,
                                                            &records[uk].calibration) == 0;
    }
    // Layout used below: the gain of channel k as a float at 8 × k, the mark bytes from 64 on, and
    // one excitation at 72 shared by the channels.
    std::array<uint8_t, 96> amplifiers{};
    const bool amplifiersRead = ReadIdBlock(amplifiers) == 0;
    std::array<uint8_t, 160> history{};
    // Cleared before the read, so a second initialization does not append duplicates and a failed
    // read leaves the history empty.
    calibrationHistory.clear();
    if (ReadCalibrationHistory(history) == 0) {
        for (std::size_t i = 0; i < kHistoryPairs; ++i) {
            calibrationHistory.emplace_back(gen2::ReadI32(history, 8 * i),
                                            gen2::ReadF32(history, 8 * i + 4));
        }
    }

    const bool strainvex = IsStrainvexProduct();
    const int8_t defaultPolarity = IsTallomerFamily() ? -1 : 1;
    for (int k = 0; k < 6; ++k) {
        const std::size_t uk = static_cast<std::size_t>(k);
        AxisRecord& axis = axes[uk];
        const AxisRecord& chip = chips[uk];
        // An absent axis is skipped with its other fields unchanged.
        axis.present = ReadParameter(gen2::Param::LoadCellPresent0 + k) != 0 ? 1 : 0;
        if (!axis.present) {
            continue;
        }
        MessageLog::Printf("Initializing load sensor %d\n", k + 1);
        if (!chip.chipValid) {
            axis.chipValid = 0;
            MessageLog::GetInstance()->Write("     ERROR: load cell not detected.\n");
            if (!ignoreLoadCellErrors) {
                PromptRequest request;
                request.text = FormatC(
                                   "LoadCell %d ID Chip Not Detected\nPress OK to Exit Software\n\n"
                                   "Please Check Load Cell Connections\nPower Cycle Equipment and "
                                   "Try Again\n\nIf Problem Persists Please Contact ",
                                   k + 1) +
                               SupportAddress() + "\n";
                request.caption = "Load Cell Communication Error";
                request.icon = PromptIcon::Warning;
                request.buttons = PromptButtons::Ok;
                request.ownerless = true;  // the process ends after it: kept on top
                if (Prompts().ShowMessage(request).code == IDOK) {
                    // The position is restored before Terminate because nothing after that call
                    // can be relied on to run.
                    RestoreStoredPosition(k + 1);
                    Prompts().Terminate(1);
                }
                return -1;
            }
        }
        // Reset here so that the flag describes this initialization alone;
        // CheckLoadCellCalibration reads it later to decide whether to ask.
        axis.calibrationChanged = 0;
        axis.calibration = chip.calibration;
        axis.factoryCalibration = chip.factoryCalibration;
        axis.serialNumber = chip.serialNumber;
        axis.sensorType = chip.sensorType;
        axis.fullScale = chip.fullScale;
        axis.zeroSpan = chip.zeroSpan;
        axis.polarity = chip.polarity;
        axis.curveFactor = chip.curveFactor;

        // A block that was not read gives 0, which std::isnormal rejects below, so the defaults
        // are used.
        const float gain = amplifiersRead ? gen2::ReadF32(amplifiers, 8 * uk) : 0.0f;
        const float excitation = amplifiersRead ? gen2::ReadF32(amplifiers, 72) : 0.0f;
        const bool marked = amplifiersRead && amplifiers[64 + uk] == kAmplifierValid;
        // std::isnormal refuses zero, NaN, infinity and subnormal numbers, any of which would
        // spoil the divisions in ComputeForceScale. Sensor type 0 takes the defaults even when the
        // amplifier values are good.
        if (axis.sensorType != 0 && marked && std::isnormal(gain) && std::isnormal(excitation)) {
            axis.excitation = excitation;
            axis.gain = gain;
            axis.defaultsUsed = 0;
        } else {
            axis.defaultsUsed = 1;
            axis.excitation = 5.0;
            axis.gain = strainvex ? 1.0 : kDefaultAxisGain;
        }
        if (axis.zeroSpan != 0.0) {
            // Limited to the int16 range before the cast, since converting a double outside it is
            // undefined. A zero span of 0.5 with excitation 5.0 and gain 1.0 gives 2.5, stored as
            // 2; a product of 40000 is stored as 32767.
            const double zero = std::trunc(axis.zeroSpan * axis.excitation * axis.gain);
            axis.curveZero = static_cast<int16_t>(std::fmin(std::fmax(zero, -32768.0), 32767.0));
        }
        // This must come after the choice of amplifier values above, which still has to see type
        // 0. The chip's polarity is replaced too.
        if (axis.sensorType == 0) {
            axis.sensorType = 1;
            axis.polarity = defaultPolarity;
        }
        // A polarity of 0 would make the force scale 0.
        if (axis.polarity == 0) {
            axis.polarity = defaultPolarity;
        }
        const char letter = axis.defaultsUsed                          ? 'P'
                            : static_cast<float>(axis.curveFactor) != 0 ? 'R'
                                                                        : 'Q';
        MessageLog::Printf("     %s-%c\n", SensorTypeName(axis.sensorType).c_str(), letter);
        MessageLog::Printf("     %s\n", DescribeLoadCell(k).c_str());

        // The calibration in use: the controller's own record when it belongs to this load
        // cell, else the history's value, else the chip's. A value that cannot scale (not above
        // 0, not finite) is passed over for the next source.
        double calibration = std::numeric_limits<double>::quiet_NaN();
        if (records[uk].read && chip.serialNumber == records[uk].serial) {
            calibration = records[uk].calibration;
            // The serial number matches but the value cannot scale: the change flag makes
            // CheckLoadCellCalibration ask, and the chip's factory value is used below.
            if (!UsableCalibration(calibration)) {
                axis.calibrationChanged = 1;
            }
        } else {
            axis.calibrationChanged = 1;
            // The first entry with the chip's serial number ends the search, even if its value
            // turns out unusable; later duplicates are not looked at.
            for (const auto& [serial, value] : calibrationHistory) {
                if (serial == chip.serialNumber) {
                    calibration = value;
                    WriteLoadCellSerialAndCalibration(k, chip.serialNumber,
                                                      static_cast<float>(chip.calibration));
                    break;
                }
            }
        }
        // Last resort in two steps: the factory value if it can scale, else 30.0, so
        // ComputeForceScale does not get a zero or NaN calibration.
        if (!UsableCalibration(calibration)) {
            calibration = UsableCalibration(axis.factoryCalibration) ? axis.factoryCalibration
                                                                     : 30.0;
        }
        axis.calibration = calibration;
        // Computed last because it needs the final calibration, polarity, gain and excitation.
        axis.scale = ComputeForceScale(axis);
    }
    return 0;
}

// Changes the calibration and the scale together, so that the two do not drift apart, then stores
// the value under the axis's serial number. Returns -1 without a change for a bad axis or value; 0
// says that the axis was updated and does not report the controller write.
int tvGen2::SetLoadCellCalibration(int axis, double value)
{
    if (axis < 0 || axis >= static_cast<int>(axes.size()) || !UsableCalibration(value)) {
        MessageLog::Printf("Load cell %d calibration %g refused\n", axis, value);
        return -1;
    }
    AxisRecord& record = axes[static_cast<std::size_t>(axis)];
    record.calibration = value;
    record.scale = ComputeForceScale(record);
    WriteLoadCellSerialAndCalibration(axis, record.serialNumber, static_cast<float>(value));
    return 0;
}

// An axis outside the table gives 0.0, which a caller cannot tell from a real raw value.
double tvGen2::ForceToRaw(int axis, double force)
{
    if (axis < 0 || axis >= static_cast<int>(axes.size())) {
        return 0.0;
    }
    return axes[static_cast<std::size_t>(axis)].ForceToRaw(force);
}

double tvGen2::ReadLoadCellZero(int channel)
{
    // The result of the read is not checked: if nothing is stored, NaN remains and takes the error
    // path, which gives 0.0.
    float zero = std::numeric_limits<float>::quiet_NaN();
    ReadLoadCellRecordFloat(channel, 2, &zero);
    if (!std::isfinite(zero) || zero < -4095.0f || zero > 4095.0f) {
        MessageLog::Printf("Axis %d LoadCellZero error\n", channel);
        return 0.0;
    }
    return zero;
}

void tvGen2::ReadLoadCellZeros()
{
    // The smaller of the two sizes keeps both the channel number and the axis index in range.
    const std::size_t count = std::min(channels.size(), axes.size());
    for (std::size_t i = 0; i < count; ++i) {
        axes[i].zeroOffset = ReadLoadCellZero(static_cast<int>(i));
    }
}

// A value beyond ±4000 is replaced by 0, not clamped: 4200 is stored as 0. The bound lies inside
// the ±4095 that ReadLoadCellZero accepts, so a value written here passes that check.
int tvGen2::WriteLoadCellZero(int channel, float zero)
{
    if (!std::isfinite(zero) || zero < -4000.0f || zero > 4000.0f) {
        zero = 0.0f;
    }
    return WriteLoadCellRecordFloat(channel, 2, zero);
}

int tvGen2::WriteLoadCellZeros(float x, float y)
{
    const int result = WriteLoadCellZero(0, x);
    if (result != 0) {
        return result;
    }
    return WriteLoadCellZero(1, y);
}

// Takes the present load as the new zero: the averaged forces are turned back into raw units and
// become the offsets of axes 0 and 1, in memory and on the controller.
int tvGen2::ZeroLoadCells()
{
    WriteSetting(gen2::Setting::ZeroingLoadCells, 1);
    double fx = 0.0;
    double fy = 0.0;
    const int result = AverageForces(&fx, &fy, 100);
    // Switched off before the result is looked at, so a failed average does not leave the
    // controller in its zeroing state.
    WriteSetting(gen2::Setting::ZeroingLoadCells, 0);
    if (result != 0) {
        return result;  // no average: the zero offsets stay as they were
    }
    axes[0].zeroOffset = ForceToRaw(0, fx);
    axes[1].zeroOffset = ForceToRaw(1, fy);
    WriteLoadCellZeros(static_cast<float>(axes[0].zeroOffset),
                       static_cast<float>(axes[1].zeroOffset));
    return 0;
}

// Does for the pressure axis what ZeroLoadCells does for the first two, with one channel averaged.
// Returns -1 when there is no pressure axis.
int tvGen2::ZeroPressureSensor()
{
    const int axis = FindPressureAxis();
    if (axis < 0) {
        return -1;
    }
    double force = 0.0;
    const int result = AverageChannelForce(axis, &force, 100);
    if (result != 0) {
        return result;
    }
    AxisRecord& record = axes[static_cast<std::size_t>(axis)];
    record.zeroOffset = ForceToRaw(axis, force);
    WriteLoadCellZero(axis, static_cast<float>(record.zeroOffset));
    return 0;
}

std::string tvGen2::DescribeLoadCell(int channel) const
{
    if (channel < 0 || channel >= static_cast<int>(axes.size())) {
        return {};
    }
    const AxisRecord& axis = axes[static_cast<std::size_t>(channel)];
    const uint16_t units = channel < static_cast<int>(channels.size())
                               ? channels[static_cast<std::size_t>(channel)].unitFlags
                               : 0;
    struct Unit {
        uint16_t flag;
        const char* format;
        double factor;
    };
    static constexpr Unit table[] = {
        {UnitFlag::Newton, "%.1fN, Ser.No.% d", 0.01},
        {UnitFlag::MilliNewton, "%.0fmN, Ser.No.% d", 10.0},
        {UnitFlag::MmHg, "%.0fmmHg, Ser.No.% d", 0.01},
        {UnitFlag::Psi, "%.0fpsi, Ser.No.% d", 0.01},
        {UnitFlag::KiloPascal, "%.0fkPa, Ser.No.% d", 0.01},
        {UnitFlag::NewtonMm, "%.0fNmm, Ser.No.% d", 10.0},
        {UnitFlag::NewtonM, "%.0fNm, Ser.No.% d", 0.01},
    };
    // Newton is the fallback when no flag matches; with several flags set, the first one in table
    // order wins.
    const Unit* unit = &table[0];
    for (const Unit& candidate : table) {
        if (units & candidate.flag) {
            unit = &candidate;
            break;
        }
    }
    // The factor merely selects between two formulas. Full scale is kept in hundredths of a
    // newton: 1000 is shown as 10.0N or as 10000mN. This is also why fullScale × 10 is used as
    // millinewtons elsewhere.
    const double value = unit->factor == 10.0 ? axis.fullScale * 10.0 : axis.fullScale / 100.0;
    std::string text = FormatC(unit->format, value, axis.serialNumber);
    if (text.size() > 63) {
        text.resize(63);
    }
    return text;
}

// Acts on the flags that InitLoadCells left in calibrationChanged and defaultsUsed, so it has to
// run after it. Product 0 looks at axes 0 and 1, the others at axis 0, and product 5 is not asked.
void tvGen2::CheckLoadCellCalibration()
{
    const int product = HardwareIdentity::productType;
    if (product == 5) {
        return;
    }
    PromptRequest request;
    request.icon = PromptIcon::Question;
    auto changeDetected = [&request] {
        request.text = "A change of Load Cell has been detected.";
        request.caption = "Load Cell Change Detected";
        request.buttons = PromptButtons::Custom;
        request.customCaptions = {"Check Calibration", "OK"};
        request.defaultAnswer = IDNO;
    };
    if (product == 0) {
        if (!axes[0].calibrationChanged && !axes[1].calibrationChanged) {
            return;
        }
        if (axes[0].defaultsUsed || axes[1].defaultsUsed) {
            request.text =
                "Perform Load Cell Calibration?\n\nLoad cells must be calibrated\nin order to "
                "function properly";
            request.caption = "Invalid Load Cell Calibration";
            request.buttons = PromptButtons::YesNo;
            request.defaultAnswer = IDYES;
        } else {
            changeDetected();
        }
        if (Prompts().ShowMessage(request).code != IDYES) {
            return;
        }
    } else {
        if (!axes[0].calibrationChanged) {
            return;
        }
        if (axes[0].defaultsUsed) {
            request.text = "A change of Load Cell has been detected.\n\nWould you like to:";
            request.caption = "Invalid Load Cell Calibration";
            request.buttons = PromptButtons::Custom;
            request.customCaptions = {"Calibrate Load Cell", "Use Previous Calibration"};
            request.defaultAnswer = IDYES;
        } else {
            changeDetected();
        }
        if (Prompts().ShowMessage(request).code != IDYES) {
            // Stores the calibration in use under the new cell's serial number, so the next
            // InitLoadCells finds a matching record and does not ask again.
            SetLoadCellCalibration(0, axes[0].calibration);
            return;
        }
    }
    SetControlText("", 60);
}

// --- Motion parameters and stored positions ---

int tvGen2::SetMotionParameters(bool preload)
{
    const std::size_t count = std::min(channels.size(), axes.size());
    for (std::size_t i = 0; i < count; ++i) {
        const int channel = static_cast<int>(i);
        // fullScale × 0.04 is 0.4 % of full scale in millinewtons: 1000, a 10 N cell, gives 40 mN.
        // Taking the zero offset away leaves a distance, and the absolute value makes it
        // independent of polarity.
        const double raw = ForceToRaw(channel, axes[i].fullScale * 0.04);
        const int threshold = gen2::SaturateToInt32(std::fabs(raw - axes[i].zeroOffset));
        SendMotionParameters(channel, threshold, motion.rateLevel[i], preload ? 1 : 0,
                             motion.accelerationLevel[i]);
    }
    return 0;
}

// The arguments come in the order of axes 4 to 7, which are motors 0, 2, 1 and 3; hence b goes to
// motor 2 and c to motor 1. Moves call it with false first, so that positions about to become
// outdated are no longer marked valid.
int tvGen2::StorePositions(bool valid, int a, int b, int c, int d)
{
    for (int motor = 0; motor < 4; ++motor) {
        WriteMotorRegister(motor, gen2::MotorRegister::StoredValid, valid ? 1 : 0);
    }
    WriteMotorRegister(0, gen2::MotorRegister::StoredPosition, a);
    WriteMotorRegister(2, gen2::MotorRegister::StoredPosition, b);
    WriteMotorRegister(1, gen2::MotorRegister::StoredPosition, c);
    WriteMotorRegister(3, gen2::MotorRegister::StoredPosition, d);
    return 0;
}

int tvGen2::SavePositions(int ignored)
{
    (void)ignored;
    auto store = [this](int motor) {
        if (motor < 0 || motor >= 6) {
            MessageLog::Printf("Motor %d is outside the six motor channels; skipped\n", motor);
            return;
        }
        int32_t counter = 0;
        // Without a counter value both registers keep what they had.
        if (ReadPositionCounter(motor, &counter) != 0) {
            return;
        }
        WriteMotorRegister(motor, gen2::MotorRegister::StoredValid, 1);
        WriteMotorRegister(motor, gen2::MotorRegister::StoredPosition, counter);
    };
    for (std::size_t c = 0; c < channels.size(); ++c) {
        if (channels[c].kind != 0) {
            continue;
        }
        const int motor = GetPrimaryMotor(static_cast<int>(c));
        store(motor);
        // A paired motor has a counter of its own, so its position is stored separately.
        if (motor >= 0 && motor < static_cast<int>(motorBlocks.size()) &&
            motorBlocks[static_cast<std::size_t>(motor)].paired) {
            store(motorBlocks[static_cast<std::size_t>(motor)].pairedMotor);
        }
    }
    return 0;
}

// --- Stiffness curve and stored stiffness ---

bool tvGen2::ReadStiffnessCurve()
{
    const std::array<uint8_t, 2> request{0x1E, 0x03};
    std::array<uint8_t, StiffnessCurve::kBlockBytes> block{};
    if (SendRawQueryBinary(request, block, block.size()) != 0) {
        return false;
    }
    // Scale, curve zero and curve factor come from InitLoadCells, which must have run before the
    // curve is loaded.
    const AxisRecord& x = axes[0];
    return curve.Load(block, x.fullScale * 10.0, x.scale, x.curveZero, x.curveFactor);
}

double tvGen2::GetCurveValueAtFullScale() const
{
    const AxisRecord& x = axes[0];
    // Turns full scale in millinewtons into raw units and adds the curve's zero; a scale of 0
    // gives 0 instead of a division by zero.
    const double raw = x.scale != 0.0 ? x.fullScale * 10.0 / x.scale + x.curveZero : 0.0;
    return curve.Evaluate(static_cast<uint16_t>(gen2::SaturateToInt32(raw)));
}

// Slot 0 holds the serial number and slot 1 the stiffness; the value is not read when the serial
// number fails.
int tvGen2::ReadStoredStiffness(int32_t* serial, float* value)
{
    const int result = ReadStiffnessRecordInt(0, serial);
    if (result != 0) {
        return result;
    }
    return ReadStiffnessRecordFloat(1, value);
}

}  // namespace qm
