// The device roles of the compression engine: narrow interfaces over the devices that play
// them, so the engine's steps are tested against recording fakes.
//
// Each device of the installation that plays a role gets one DeviceRoles object (an adapter
// over the device's own class, or a test's fake), made by the engine's role maker when Initialize
// looks the roles up by type code. The engine owns the objects; the role pointers point into
// them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace qm {

class Device;

// The motion device: the device that moves the beam's base.
class BaseActuator {
public:
    virtual ~BaseActuator() = default;
    // The flag the position read-back clears and the manual-control worker sets again once it
    // has read all six positions; null for a device that keeps none.
    virtual std::atomic<bool>* ReadyFlag() { return nullptr; }
    // The motion defaults before a run.
    virtual void ApplySettings() = 0;
    // Switches a motor axis (1 to 6) on or off; a device without switchable axes ignores it.
    virtual void EnableAxis(int axis, bool on) = 0;

    // --- The moves and reads of a run (a device without them keeps the defaults) ---
    // Moves the base by um on channel 1 (X) or 3 (Z); the um actually made: the board's whole
    // steps (0 when refused), the piezo stage's commanded distance (0 when refused), the
    // product-layer controller's timed jog at 500 um/s.
    virtual double MoveBaseBy(int /*channel*/, double /*um*/) { return 0.0; }
    // The position of an axis in um; false, um untouched, when the read failed.
    virtual bool ReadAxisPosition(int /*axis*/, double& /*um*/) { return false; }
    // The board's commanded position of an axis in um.
    virtual double GetCommandedPosition(int /*axis*/) { return 0.0; }
    // False when the device did not confirm the last move: its commanded position is then
    // no measured displacement.
    virtual bool LastMoveConfirmed() { return true; }
    // The velocity jogs of the product-layer controller (um/s): the code form with its last
    // flag (model index 0) and the signed form.
    virtual void JogByCode(int /*channel*/, double /*velocity*/, bool /*last*/) {}
    virtual void JogSigned(int /*channel*/, double /*velocity*/) {}
    virtual void StopJogging(int /*axis*/) {}
    // Clears the W register of the Z motor channel.
    virtual void ClearAxisW() {}
    // The distance in actuator steps of a channel; 0 where the device counts none.
    virtual int UmToSteps(int /*channel*/, double /*um*/) { return 0; }
};

// A contact sensor unit; the engine uses differences of its readings only (um).
class ContactSensor {
public:
    virtual ~ContactSensor() = default;
    virtual double ReadValue() = 0;
    // A reading, or false (um untouched) when the read failed or the reply was no number.
    virtual bool Read(double& um)
    {
        um = ReadValue();
        return true;
    }
};

// The heater's temperature.
class TemperatureSource {
public:
    virtual ~TemperatureSource() = default;
    // Degrees C; with show the device also reports "%.1f" under control 44.
    virtual double ReadTemperature(bool show) = 0;
    // A reading, or false (celsius untouched) when the read failed or was no number.
    virtual bool Read(bool show, double& celsius)
    {
        celsius = ReadTemperature(show);
        return true;
    }
    virtual void SetTemperatureSetPoint(double celsius) = 0;
    // The instrument the reading comes from, as a fault names it.
    virtual const char* InstrumentName() const { return "temperature controller"; }
};

// The tester controller: the camera axes 4 to 6 and its own checks.
class CameraAxisController {
public:
    virtual ~CameraAxisController() = default;
    virtual void EnableAxis(int axis, bool on) = 0;
    // The optics zoom factor check of the product-layer controller; nothing elsewhere.
    virtual void CheckOpticsZoomCalibration() {}
};

// The roles one device can play; null where it plays none.
class DeviceRoles {
public:
    virtual ~DeviceRoles() = default;
    virtual BaseActuator* Actuator() { return nullptr; }
    virtual ContactSensor* Sensor() { return nullptr; }
    virtual TemperatureSource* Temperature() { return nullptr; }
    virtual CameraAxisController* Controller() { return nullptr; }
};

// The adapters over the devices' own classes, by the device's class: the product-layer controller
// (69), the board controller (63), the piezo stage (39), the temperature controller (37) and
// the contact sensor; null for any other device.
std::unique_ptr<DeviceRoles> MakeDeviceRoles(Device& device);

using DeviceRolesMaker = std::function<std::unique_ptr<DeviceRoles>(Device& device)>;

}  // namespace qm
