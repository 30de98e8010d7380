#include "tests/sim/BenchInstallation.h"

#include <utility>

#include "platform/ProfileStore.h"
#include "tests/sim/Gen2Controllers.h"

namespace qm::sim {
namespace {

constexpr const char* kSection = "SerialPorts";
constexpr int kHeaterSetPointId = 5;  // the controller's heater value of the set point
constexpr int kMotorCount = 4;
constexpr int kMicrosteps = 16;
constexpr double kStepUm = 2.0;
constexpr int32_t kStartCounts = 365000;
// Two load cells, a temperature word: 28-byte sample records.
constexpr int kLiveChannels = 2;
constexpr std::size_t kSampleBytes = 28;

}  // namespace

BenchInstallation::BenchInstallation(BenchInstallationOptions options)
    : m_options(std::move(options))
{
    if (m_options.controller) {
        m_controller = std::make_unique<Gen2Simulator>();
    }
}

BenchInstallation::~BenchInstallation()
{
    Stop();
}

void BenchInstallation::SetUpController()
{
    Gen2Simulator& controller = *m_controller;
    test::InstallHealthyController(controller, "REV 4.60", m_options.product, m_options.model);
    controller.SetEepromFloat(4874, m_options.opticsZoomFactor);
    controller.SetHeaterSetting(kHeaterSetPointId, m_options.heaterSetPointC);
    controller.SetHeaterValue(kHeaterSetPointId, m_options.heaterSetPointC);
    controller.InstallMotorModel();
    for (int m = 0; m < kMotorCount; ++m) {
        controller.SetMotor(m, kMicrosteps, kStepUm);
        controller.SetMotorCounter(m, kStartCounts);
        controller.SetHomeCount(m, kStartCounts);
    }
    controller.SetLiveSamples(kLiveChannels, true, kSampleBytes);
}

bool BenchInstallation::Start()
{
    if (m_running) {
        return true;
    }
    m_error.clear();
    auto fail = [this](const std::string& what, const std::string& error) {
        m_error = what + ": " + error;
        Stop();
        return false;
    };
    if (m_controller) {
        if (!m_controller->Start()) {
            return fail("controller", m_controller->Error());
        }
        SetUpController();
    }
    m_sensor.SetValueText(m_options.sensorValueText);
    if (!m_sensor.Start()) {
        return fail("contact sensor", m_sensor.Error());
    }
    m_heater.SetTemperatureText(m_options.bathTemperatureText);
    if (!m_heater.Start()) {
        return fail("temperature controller", m_heater.Error());
    }
    m_running = true;
    return true;
}

void BenchInstallation::Stop()
{
    m_running = false;
    if (m_controller) {
        m_controller->Stop();
        m_controller->Pty().Close();
    }
    m_sensor.Stop();
    m_sensor.Pty().Close();
    m_heater.Stop();
    m_heater.Pty().Close();
}

std::vector<BenchPort> BenchInstallation::Ports() const
{
    std::vector<BenchPort> ports;
    if (!m_running) {
        return ports;
    }
    if (m_controller) {
        ports.push_back({m_controller->Port(), "Tessivane Controller", kBenchControllerHardwareId,
                         m_controller->Port()});
    }
    ports.push_back({m_sensor.Port(), "GT2 Amplifier", "USB\\VID_FFFF&PID_0002&REV_0100",
                     kBenchSensorDevicePath});
    ports.push_back({m_heater.Port(), "TC200", "USB\\VID_1313&PID_80F8&REV_0100",
                     kBenchHeaterDevicePath});
    return ports;
}

bool BenchInstallation::WriteSerialPorts(ProfileStore& store) const
{
    const std::vector<BenchPort> ports = Ports();
    bool ok = true;
    int n = 1;
    for (const BenchPort& port : ports) {
        const std::string number = std::to_string(n++);
        ok = store.WriteString(kSection, "Path" + number, port.path) && ok;
        ok = store.WriteString(kSection, "Description" + number, port.description) && ok;
        ok = store.WriteString(kSection, "HardwareId" + number, port.hardwareId) && ok;
        ok = store.WriteString(kSection, "DevicePath" + number, port.devicePath) && ok;
    }
    // The list ends at the first empty path: ports of an earlier start beyond it are not read.
    ok = store.WriteString(kSection, "Path" + std::to_string(n), "") && ok;
    return ok;
}

std::string BenchInstallation::HardwareFileBytes() const
{
    return "BEGIN_FILE\r\n"
           "\tVersion 1.0\r\n"
           "\tCollection TessivaneCrimble\r\n"
           "\r\n"
           "BEGIN_BLOCK\r\n"
           "\r\n"
           "BEGIN_DEVICES\r\n"
           "1\tThorTempControlTC200\t\tAutoDetectCOM\tTemperature\t37\r\n"
           "3\tKeyenceGT\t\tAutoDetectCOM\r\n"
           "\r\n"
           "BEGIN_CAMERAS\r\n"
           "1\tDMKCamera\tMaxfps\t15\r\n"
           "\r\n"
           "BEGIN_OPTICS\r\n"
           "1\tZoom45\r\n"
           "\r\n"
           "BEGIN_DISPLAYS\r\n"
           "1\tVideo\t1\tLive_Video\t640\t480\t200\t200\tFixedAspectRatio\tWithMouseOverlays\r\n"
           "\r\n";
}

}  // namespace qm::sim
