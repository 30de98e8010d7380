// A whole compression installation on pty pairs: the product-layer controller, the contact
// sensor's serial amplifier and the bath heater's controller, each simulator on its own thread,
// with the port list the program's serial-port enumeration reads and an installation file for
// the loaders' last fallback. Shared by the simulated bench and the end-to-end tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/sim/BeamContactModel.h"
#include "tests/sim/Gen2Simulator.h"
#include "tests/sim/InstrumentSimulators.h"

namespace qm {
class ProfileStore;
}

namespace qm::sim {

// One port as the profile's [SerialPorts] section declares it.
struct BenchPort {
    std::string path;  // the pty slave
    std::string description;
    std::string hardwareId;
    std::string devicePath;
};

// What the hardware ids and device paths must hold for the drivers' searches.
inline constexpr const char* kBenchControllerHardwareId = "USB\\VID_03EB&PID_2404&REV_0100";
inline constexpr const char* kBenchSensorDevicePath = "/dev/serial/by-id/usb-keygt002-if00";
inline constexpr const char* kBenchHeaterDevicePath = "/dev/serial/by-id/usb-thor2002-if00";

struct BenchInstallationOptions {
    // Without the controller the loaders fall back to the heater's controller, then to the
    // installation file.
    bool controller = true;
    int product = 1;
    // Model 1: camera 1 of code 5, the first contact sensor, no second, optics 3. Model 0
    // has no contact sensor; the sensor's simulator still runs.
    int model = 1;
    // The optics zoom factor (pixels per micrometre per zoom) in EEPROM 4874; inside 0.05..1.5.
    // At the demo template's zoom 4 it gives 2.5 pixels per um: the engine tracks whole
    // pixels, so its tip is within 0.2 um.
    float opticsZoomFactor = 0.625f;
    // The controller's heater runs at its set point (the specimen's temperature is near it).
    double heaterSetPointC = 37.0;
    // The specimen between the beam's tip and the base on the Z stage (logical axis 3). With
    // the controller, the contact sensor reads the stage: its zero reading less the base
    // travel; without it, the fixed text.
    SpecimenOptions specimen;
    double sensorZeroUm = 1234.5;
    // The stage runs jogs at this many times the commanded speed times the gain the
    // controller stores (a stage the calibration corrects: its gains end at 1 / this).
    double stageSpeedFactor = 2.0;
    std::string sensorValueText = "+01.2345";
    std::string bathTemperatureText = "24.9";
};

class BenchInstallation {
public:
    explicit BenchInstallation(BenchInstallationOptions options = {});
    ~BenchInstallation();
    BenchInstallation(const BenchInstallation&) = delete;
    BenchInstallation& operator=(const BenchInstallation&) = delete;

    // Opens the pty pairs and starts the simulators. False with Error() set when one of them
    // cannot start (those already started are stopped again).
    bool Start();
    // Stops every simulator and closes its pty pair. Safe to call twice.
    void Stop();
    bool IsRunning() const { return m_running; }
    const std::string& Error() const { return m_error; }
    const BenchInstallationOptions& Options() const { return m_options; }

    // The ports while running: the controller (when present), the contact sensor, the heater.
    std::vector<BenchPort> Ports() const;
    // Writes the ports as Path<n>, Description<n>, HardwareId<n>, DevicePath<n> (n from 1) into
    // the store's [SerialPorts] section and ends the list after them (pty paths change from one
    // start to the next, so the section is rewritten each time). False when a write failed.
    bool WriteSerialPorts(ProfileStore& store) const;
    // An installation file of this installation without the controller: the heater's
    // controller and the contact sensor found by their device paths, camera 1 a vendor-library
    // camera, one live video display.
    std::string HardwareFileBytes() const;

    // Null without the controller.
    Gen2Simulator* Controller() { return m_controller.get(); }
    GtSimulator& ContactSensor() { return m_sensor; }
    // The specimen on the Z stage; its base is the stage's travel from where it started.
    SpecimenModel& Specimen() { return m_specimen; }
    // The base travel (um, positive compresses) of the Z stage now; 0 without the controller.
    double BaseTravelUm();
    // The controller's motor channel of the Z stage (logical axis 3).
    int ZMotor() const;
    Tc200Simulator& HeaterController() { return m_heater; }

private:
    void SetUpController();

    BenchInstallationOptions m_options;
    SpecimenModel m_specimen;
    std::unique_ptr<Gen2Simulator> m_controller;
    GtSimulator m_sensor;
    Tc200Simulator m_heater;
    bool m_running = false;
    std::string m_error;
};

}  // namespace qm::sim
