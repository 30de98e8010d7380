// The compression tester's manual-control worker: its tick carries out the engine's request
// word (jogs of the six actuator axes, Execute, Snap Images, the piezo calibration, the
// position read-back, the zoom change and the actuator exercise), keeps the temperature
// display fresh and switches idle axes off.
//
// Families (the engine's hardwareFamily): 0 the product-layer controller jogs every axis;
// 1 the board controller drives every axis with motion subtype 1, and the camera axes 4 to 6
// beside a piezo stage (axes 1 to 3) with subtype 2; 2 the piezo stage alone.
//
// Thread rules: made, run and destroyed on the document's worker thread; the request word is
// shared with the GUI thread as the engine says. The jog state is touched by the tick only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engines/compression/CompressionRoles.h"
#include "engines/compression/ManualControlDevices.h"
#include "engines/manual/QuibControl.h"
#include "engines/manual/SnapImagesChoice.h"

namespace qm {

class Camera;
class CollectTessivaneCrimble;

class CQuibControlTessivaneCrimble : public CQuibControlEmptySlots {
public:
    static constexpr int kAxisCount = 6;
    static constexpr int64_t kTemperaturePollMs = 500;
    static constexpr int64_t kIdleCheckMs = 1000;
    static constexpr int kManualControlId = 55;

    // The engine passes 0, 0 and null for the arguments it does not use. Sends "1" under
    // control 55; with a camera, its gain (42) and shutter (43) are reported.
    CQuibControlTessivaneCrimble(int, int, void*, BaseActuator* motion,
                                 CameraAxisController* controller, Camera* camera,
                                 TemperatureSource* temperature, void*, void*,
                                 ControlTextCallback callback, intptr_t userData,
                                 CollectTessivaneCrimble* engine);
    // Stops the loop and waits for it.
    ~CQuibControlTessivaneCrimble() override;

    void OnTick() override;
    void OnStop() override {}
    // Axis 1 to 6; speed <= 0 stops.
    void JogAxis(int axis, int speed, uint8_t direction);
    // The dialog, then a series of images from camera 1 into the chosen folder.
    void SnapImages() override;
    // Hat 9000 / 27000 step the camera gain up / down (0.1 fine, 10 coarse, else 1).
    void OnHat() override;
    // Toggles the flag and reports it under control 55 ("1" set, "2" clear).
    void OnButton18() override;

    struct AxisJog {
        int lastSpeed = 0;
        bool jogging = false;
        uint8_t lastDirection = 0;
    };

    // Kept for the worker's own life: every new worker starts at "Setup" and 1.
    std::string snapFolder;
    std::string nameStem = "Setup";
    uint32_t nextImageNumber = 1;
    int imagesPerSnap = 1;
    int snapIntervalMs = 1000;
    std::array<AxisJog, kAxisCount> axisJogs{};  // axis 1 at index 0
    int64_t lastTemperaturePollMs = 0;
    int64_t lastIdleCheckMs = 0;
    bool button18Flag = true;

private:
    // The pair codes 13 to 15: both axes at the speed, directions by the installation.
    void JogPair(int code, int speed, uint8_t direction);
    void Calibrate();
    void ReadPositionsBack();
    void PollTemperature(int64_t now);
    void CheckIdleAxes(int64_t now);
    // The code may be cleared: the word still holds it.
    void ClearCode();
    // An axis the board controller drives (else the piezo stage).
    bool BoardDrivesAxis(int axis) const;

    BaseActuator* m_motion;
    CameraAxisController* m_controller;
    Camera* m_camera;
    TemperatureSource* m_temperature;
    CollectTessivaneCrimble* m_engine;
    int m_tickCode = 0;  // the code the running tick executes
};

}  // namespace qm
