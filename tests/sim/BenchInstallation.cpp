/*
 * Runs a simulated compression bench: an optional motor controller, a contact sensor and a bath
 * heater, coupled through one specimen model. Start brings up the controller and loads its
 * settings, ties the specimen and the sensor to the stage, then starts the sensor and the heater.
 * From then on BaseTravelUm turns the controller's motor counter into micrometres, and both the
 * specimen and the sensor follow it. Ports are listed only between a successful Start and the next
 * Stop, so WriteSerialPorts belongs after Start.
 */
#include "tests/sim/BenchInstallation.h"

#include <cmath>
#include <utility>

#include "platform/ProfileStore.h"
#include "tests/sim/Gen2Controllers.h"

namespace qm::sim {
namespace {

constexpr const char* kSection = "SerialPorts";
constexpr int kHeaterSetPointId = 5;  // the controller's heater value of the set point
// Motor channels 0..8: the models other than 0 drive the logical axes 1..3 on channels 7, 8, 6.
constexpr int kMotorCount = 9;
constexpr int kMicrosteps = 16;
constexpr double kStepUm = 2.0;
constexpr int32_t kStartCounts = 365000;
constexpr double kCountsPerStep = 256.0;
// The motor channel of logical axis 3 (the Z stage): 5 on model 0, else 6.
int ZMotorOf(int model)
{
    return model == 0 ? 5 : 6;
}
// Two load cells, a temperature word: 28-byte sample records.
constexpr int kLiveChannels = 2;
constexpr std::size_t kSampleBytes = 28;

}  // namespace

BenchInstallation::BenchInstallation(BenchInstallationOptions options)
    : m_options(std::move(options)), m_specimen([this] {
          // m_options is declared before m_specimen, so it is already filled here. The set point
          // must go in now because the model keeps its options const; heaterSetPointC replaces
          // whatever specimen.setPointC held.
          SpecimenOptions specimen = m_options.specimen;
          specimen.setPointC = m_options.heaterSetPointC;
          return specimen;
      }())
{
    if (m_options.controller) {
        m_controller = std::make_unique<Gen2Simulator>();
    }
}

BenchInstallation::~BenchInstallation()
{
    // The simulators' callbacks capture this and use the specimen and the controller, so they are
    // stopped before the members are destroyed.
    Stop();
}

void BenchInstallation::SetUpController()
{
    Gen2Simulator& controller = *m_controller;
    test::InstallHealthyController(controller, "REV 4.60", m_options.product, m_options.model);
    controller.SetEepromFloat(4874, m_options.opticsZoomFactor);
    controller.SetHeaterSetting(kHeaterSetPointId, m_options.heaterSetPointC);
    controller.SetHeaterValue(kHeaterSetPointId, m_options.heaterSetPointC);
    // The measured temperature ('a', hundredths of a degree) stays near the set point.
    controller.SetHandler(Gen2Key::Command('a'), [this](const Gen2Frame&) {
        // Rounded, not truncated: 36.996 degC is sent as 3700, not 3699.
        const double hundredths = std::lround(m_specimen.ReadTemperatureC() * 100.0);
        return Gen2Answer::Line(std::to_string(static_cast<long>(hundredths)));
    });
    controller.InstallMotorModel();
    for (int m = 0; m < kMotorCount; ++m) {
        controller.SetMotor(m, kMicrosteps, kStepUm);
        // BaseTravelUm measures from kStartCounts, so a fresh start begins at zero travel.
        controller.SetMotorCounter(m, kStartCounts);
        controller.SetHomeCount(m, kStartCounts);
    }
    controller.SetLiveSamples(kLiveChannels, true, kSampleBytes);
    controller.SetSpeedFactor(m_options.stageSpeedFactor);
}

int BenchInstallation::ZMotor() const
{
    return ZMotorOf(m_options.model);
}

double BenchInstallation::BaseTravelUm()
{
    if (!m_controller) {
        return 0.0;
    }
    // Counting down compresses.
    const int32_t counter = m_controller->MotorCounter(ZMotorOf(m_options.model));
    // At counter 364872 the stage is 128 counts down: 128 * 2.0 / 256 = 1 um. A counter above the
    // start gives a negative travel.
    return (kStartCounts - counter) * kStepUm / kCountsPerStep;
}

bool BenchInstallation::Start()
{
    if (m_running) {
        return true;
    }
    m_error.clear();
    // The message is stored before Stop runs. Stop also covers simulators that have not started
    // yet, so this one path serves a failure at each step.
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
    if (m_controller) {
        // Both sources must be in place before the sensor starts reading. The sensor's value is in
        // millimetres: without noise, zero travel gives 1234.5 / 1000 = 1.2345 and 100 um of
        // compression gives 1.1345. Without a controller the fixed text stands.
        m_specimen.SetBaseSource([this] { return BaseTravelUm(); });
        m_sensor.SetValueSource(
            [this] { return (m_options.sensorZeroUm - m_specimen.ReadBaseUm()) / 1000.0; });
    }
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
        // The controller is stopped but not destroyed, so the sensor's source can still read the
        // motor counter until the sensor stops too.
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
    ports.push_back(
        {m_heater.Port(), "TC200", "USB\\VID_1313&PID_80F8&REV_0100", kBenchHeaterDevicePath});
    return ports;
}

bool BenchInstallation::WriteSerialPorts(ProfileStore& store) const
{
    const std::vector<BenchPort> ports = Ports();
    bool ok = true;
    int n = 1;
    for (const BenchPort& port : ports) {
        const std::string number = std::to_string(n++);
        // The write stands left of ok, so one failure does not skip the writes after it. With
        // three ports n ends at 4 and Path4 becomes the end mark; when not running, Path1 does and
        // the list is empty.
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
