// The second-generation controller as the compression tester drives it: the logical axes of
// the compression engine on the controller's motor channels (which differ between models),
// motor enabling with a switch-off after a jog pause, the optics and camera record that the
// installation loader reads, and the text commands for jogging and the stage-gain values kept
// in the controller's EEPROM.
//
// Threads: the compression engine's tick calls ExpireAxisEnable while its manual-control
// requests jog; the enable flags and stamps are atomic, every command is one transaction.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/gen2/tvGen2.h"

namespace qm {

struct OpticsRecord {
    int32_t camera1 = -1;  // camera type codes: 5 DMK33UX, 9 See3Cam, 10 DMK27AU, -1 none
    int32_t camera2 = -1;
    uint8_t secondContactSensor = 0;
    int32_t optics = 0;
    uint8_t firstContactSensor = 1;
};

class CQuellometer : public tvGen2 {
public:
    CQuellometer();

    std::string GetTypeName() override { return "Quellometer"; }
    int Open() override;
    int Initialize() override;
    void WriteConfig(std::ostream& out) override;
    // tvGen2's resolution of the axis' motor channel, which tvGen2 maps once more.
    int GetAxisResolution(int axis, double* um) override;

    // Logical axes 0..9 (0 outside).
    int GetMotorChannel(int axis) const override;
    static int GetJogCode(int axis);
    static double JogSpeedOfCode(int code);

    // a is a logical axis; the motor channel m = GetMotorChannel(a). Only motor channels
    // below 6 have an enable flag and stamp.
    int EnableAxis(int axis, bool on);
    int ExpireAxisEnable(int axis);
    void StartAxisJog(int axis, int speed, uint8_t direction);
    int JogMotorChannel(int motor, int speed, uint8_t direction, uint8_t mirror);
    int JogAtSpeed(int axis, uint8_t direction, float speed);
    int JogSigned(int axis, float velocity);
    int JogByCode(int axis, float velocity, uint8_t last);
    int StopJogging(int axis);
    // Jogs for |distance| / speed seconds (process clock) and returns the distance; 0.0 and
    // nothing sent when the speed (um/s) is not positive or either value is not finite. A
    // start that fails gives 0.0 (and, when its frame may have gone out, one stop sent past
    // the error word). A stop that fails is sent once more past the error word and logged; the
    // distance is still returned and the error word holds the failed transaction's status.
    double MoveAxisBy(int axis, double distanceUm, float speedUmPerS);
    double TimedJog(int motor, double distanceUm, float speedUmPerS);
    double ReadAxisPosition(int axis);  // um; 0.0 when a read fails
    int ScaleAxisGain(int axis, uint8_t direction, float factor);
    int SetAxisEepromFlag(int axis);
    int ClearAxisW(int motor);
    void CheckOpticsZoomCalibration();
    void SetupOptics();
    // The camera model from the video-input names: 10 for a DFK 33UX with a DFK 27AU, 9 for
    // a DFK 33UX with a See3 camera, else -1 (names compared with exact case).
    static int DetectCameraModel();
    static int DetectCameraModel(const std::vector<std::wstring>& names);

    OpticsRecord optics;
    std::array<std::atomic<int32_t>, 6> enableStamps;  // ms of the process clock
    std::array<std::atomic<uint8_t>, 6> enableFlags{};
    int32_t enableTimeoutMs = 5000;
};

}  // namespace qm
