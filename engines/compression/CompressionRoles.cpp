/*
 * Wraps a concrete device in an adapter so that callers can drive it through the roles it can
 * fill: base actuator, temperature source, camera axis controller or contact sensor.
 * MakeDeviceRoles finds the device's class at run time and builds the matching adapter, whose role
 * accessors return the adapter itself. The role bases are inherited privately, so outside code
 * reaches a role through its accessor and not by converting the adapter. Adapters hold a plain
 * reference to the device and pass calls on to it, so the device must outlive its adapter and any
 * role pointer taken from it.
 */
#include "engines/compression/CompressionRoles.h"

#include <cmath>

#include "devices/gen2/CQuellometer.h"
#include "devices/instruments/KeyenceGT.h"
#include "devices/instruments/PiezoXYZ.h"
#include "devices/instruments/ThorTempControlTC200.h"
#include "devices/board/TolvexController.h"
#include "platform/Numbers.h"

namespace qm {

namespace {

// The speed of the product-layer controller's base moves.
constexpr float kTimedJogUmPerS = 500.0f;

// Adapts a controller whose calls report status as an integer, with 0 for success, to the roles'
// bool and value results. It is the one adapter here that keeps state of its own, the result of
// the last velocity jog.
class QuellometerRoles final : public DeviceRoles,
                               BaseActuator,
                               TemperatureSource,
                               CameraAxisController {
public:
    explicit QuellometerRoles(CQuellometer& device) : m_device(device) {}
    BaseActuator* Actuator() override { return this; }
    TemperatureSource* Temperature() override { return this; }
    CameraAxisController* Controller() override { return this; }

    void ApplySettings() override { m_device.ApplySettings(); }
    void EnableAxis(int axis, bool on) override { m_device.EnableAxis(axis, on); }
    void CheckOpticsZoomCalibration() override { m_device.CheckOpticsZoomCalibration(); }
    double MoveBaseBy(int channel, double um) override
    {
        return m_device.MoveAxisBy(channel, um, kTimedJogUmPerS);
    }
    // The controller's own position read gives 0.0 for a lost reply; here the failure shows.
    bool ReadAxisPosition(int axis, double& um) override
    {
        int32_t actual = 0;
        double resolution = 0.0;
        // The position is asked for by motor channel but the resolution by axis, so only the first
        // call maps the number. If the position read fails, the resolution is not requested. On
        // either failure um keeps the caller's value.
        if (m_device.ReadActualPosition(m_device.GetMotorChannel(axis), &actual) != 0 ||
            m_device.GetAxisResolution(axis, &resolution) != 0) {
            return false;
        }
        // The count is multiplied as a double, so a large count cannot overflow: 2000 counts at a
        // resolution of 0.5 give 1000.0.
        um = actual * resolution;
        return true;
    }
    void JogByCode(int channel, double velocity, bool last) override
    {
        // The status becomes the answer of LastMoveConfirmed, so each jog overwrites the result of
        // the one before.
        m_jogConfirmed =
            m_device.JogByCode(channel, static_cast<float>(velocity), last ? 1 : 0) == 0;
    }
    void JogSigned(int channel, double velocity) override
    {
        m_jogConfirmed = m_device.JogSigned(channel, static_cast<float>(velocity)) == 0;
    }
    // The velocity jogs: a jog the controller did not acknowledge was not made.
    bool LastMoveConfirmed() override { return m_jogConfirmed; }
    void StopJogging(int axis) override { m_device.StopJogging(axis); }
    // Axis 3 is fixed here and mapped to its motor channel first, because the device call takes a
    // channel.
    void ClearAxisW() override { m_device.ClearAxisW(m_device.GetMotorChannel(3)); }
    double ReadTemperature(bool show) override
    {
        // The controller's own read reports only its status; the reading comes from the
        // temperature query, shown the way the controller shows it.
        float degC = 0.0f;
        m_device.GetTemperature(&degC);
        const ControlTextCallback callback = m_device.GetControlTextCallback();
        if (show && callback != nullptr) {
            // Only the text is rounded: 36.56 is shown as 36.6, while the caller gets the full
            // reading.
            callback(FormatC("%.1f", static_cast<double>(degC)), 44, m_device.GetUserData());
        }
        return degC;
    }
    // Unlike ReadTemperature, this tests the status before anything is shown, so a failed read
    // leaves both the display and celsius as they were.
    bool Read(bool show, double& celsius) override
    {
        float degC = 0.0f;
        if (m_device.ReadTemperatureChecked(&degC) != 0) {
            return false;
        }
        const ControlTextCallback callback = m_device.GetControlTextCallback();
        if (show && callback != nullptr) {
            callback(FormatC("%.1f", static_cast<double>(degC)), 44, m_device.GetUserData());
        }
        celsius = degC;
        return true;
    }
    void SetTemperatureSetPoint(double celsius) override
    {
        m_device.SetTemperatureSetPoint(celsius);
    }
    const char* InstrumentName() const override { return "tester controller"; }

private:
    CQuellometer& m_device;
    // Starts true, so LastMoveConfirmed answers true before the first jog. JogByCode and JogSigned
    // set it; MoveBaseBy and StopJogging leave it alone.
    std::atomic<bool> m_jogConfirmed{true};
};

class TolvexRoles final : public DeviceRoles,
                          BaseActuator,
                          TemperatureSource,
                          CameraAxisController {
public:
    explicit TolvexRoles(CTolvexController& device) : m_device(device) {}
    BaseActuator* Actuator() override { return this; }
    TemperatureSource* Temperature() override { return this; }
    CameraAxisController* Controller() override { return this; }

    // Hands out the address of the device's own flag, not a copy, so the pointer must not be used
    // after the device is gone.
    std::atomic<bool>* ReadyFlag() override { return &m_device.ReadyFlag(); }
    void ApplySettings() override { m_device.ApplySettings(); }
    void EnableAxis(int axis, bool on) override { m_device.EnableAxis(axis, on); }
    double ReadTemperature(bool show) override { return m_device.ReadTemperature(show); }
    // The show choice is passed on, so displaying the reading is left to the device and no
    // callback is handled here.
    bool Read(bool show, double& celsius) override
    {
        return m_device.ReadTemperatureChecked(show, celsius);
    }
    void SetTemperatureSetPoint(double celsius) override { m_device.SetTemperature(celsius); }
    const char* InstrumentName() const override { return "board controller"; }
    double MoveBaseBy(int channel, double um) override { return m_device.MoveRelative(channel, um); }
    double GetCommandedPosition(int axis) override { return m_device.GetCommandedPosition(axis); }
    // Asks the device at the moment of the call and inverts its answer. No result is stored here,
    // so call it straight after the move in question.
    bool LastMoveConfirmed() override { return !m_device.LastExchangeFailed(); }
    int UmToSteps(int channel, double um) override { return m_device.UmToSteps(channel, um); }

private:
    CTolvexController& m_device;
};

// Offers the actuator role alone; the other role accessors keep whatever DeviceRoles gives by
// default.
class PiezoRoles final : public DeviceRoles, BaseActuator {
public:
    explicit PiezoRoles(PiezoXYZ& device) : m_device(device) {}
    BaseActuator* Actuator() override { return this; }
    void ApplySettings() override { m_device.ApplySettings(); }
    void EnableAxis(int, bool) override {}  // the stage has no axis switch
    double MoveBaseBy(int channel, double um) override
    {
        return m_device.RelativeMoveAndWait(channel, um, -1);
    }
    int UmToSteps(int channel, double um) override { return m_device.UmToSteps(channel, um); }

private:
    PiezoXYZ& m_device;
};

class Tc200Roles final : public DeviceRoles, TemperatureSource {
public:
    explicit Tc200Roles(ThorTempControlTC200& device) : m_device(device) {}
    TemperatureSource* Temperature() override { return this; }
    // The controller always reports its reading under control 44.
    double ReadTemperature(bool) override { return m_device.ReadTemperature(); }
    // The show argument is ignored here too, as in ReadTemperature.
    bool Read(bool, double& celsius) override { return m_device.ReadTemperatureChecked(celsius); }
    void SetTemperatureSetPoint(double celsius) override { m_device.SetTemperature(celsius); }

private:
    ThorTempControlTC200& m_device;
};

class KeyenceRoles final : public DeviceRoles, ContactSensor {
public:
    explicit KeyenceRoles(KeyenceGT& device) : m_device(device) {}
    ContactSensor* Sensor() override { return this; }
    double ReadValue() override { return m_device.ReadValue(); }
    // The bool carries success apart from the value, which ReadValue cannot do with its single
    // return.
    bool Read(double& um) override { return m_device.ReadValueChecked(um); }

private:
    KeyenceGT& m_device;
};

}  // namespace

// The caller owns the returned adapter but not the device behind it. Callers must check for null
// before asking for a role.
std::unique_ptr<DeviceRoles> MakeDeviceRoles(Device& device)
{
    // The product-layer controller derives from the second-generation controller: test it
    // by its own class.
    if (auto* q = dynamic_cast<CQuellometer*>(&device)) {
        // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, so a
        // failed test falls through to the next. A ThorTempControlTC200, for example, fails three
        // tests and matches the fourth.
        return std::make_unique<QuellometerRoles>(*q);
    }
    if (auto* t = dynamic_cast<CTolvexController*>(&device)) {
        return std::make_unique<TolvexRoles>(*t);
    }
    if (auto* p = dynamic_cast<PiezoXYZ*>(&device)) {
        return std::make_unique<PiezoRoles>(*p);
    }
    if (auto* c = dynamic_cast<ThorTempControlTC200*>(&device)) {
        return std::make_unique<Tc200Roles>(*c);
    }
    if (auto* k = dynamic_cast<KeyenceGT*>(&device)) {
        return std::make_unique<KeyenceRoles>(*k);
    }
    // Reached by a device that is none of the five classes above, including a second-generation
    // controller that is not a CQuellometer.
    return nullptr;
}

}  // namespace qm
