// What the live test's tool dialogs (hardware options, factory settings, optics calibrations,
// advanced settings) reach: the compression engine's request word, the board controller's
// calibration sets and uploads, and the tester controller's heater. Narrow interfaces, so the
// dialogs are tested against recording fakes; the real ones work on the active document's
// engine and devices, looked up again at every step.
//
// GUI thread only. The board's sets are filled and uploaded only while the engine's manual
// control is paused (PauseEngine).
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/shared/ControlIds.h"
#include "devices/board/TolvexController.h"
#include "protocol/CompressionHardware.h"

namespace qm {

class Collection;
class ControlParameters;
class IShellDocument;

// The compression engine of a live test.
class IToolEngine {
public:
    virtual ~IToolEngine() = default;
    virtual int HardwareFamily() const = 0;
    virtual int MotionSubtype() const = 0;
    virtual ControlParameters& Controls() = 0;
    // Request code 16; the worker leaves the controller alone once WaitForPause is true. False
    // (nothing written) while a long request stands.
    virtual bool RequestPause() = 0;
    virtual bool WaitForPause(int timeoutMs) = 0;
    // Request code 0 (only while the word still holds 16).
    virtual void EndPause() = 0;
    // Asks the worker to read all six axis positions; false on a time-out, without a loop or
    // while a long request stands.
    virtual bool RequestPositionReadback() = 0;
    // The long request the worker carries out or is about to (engines/manual/LongRequest.h); 0 when
    // none.
    virtual int LongRequest() const = 0;
    // Camera 1 and video window 1 are there.
    virtual bool HasCamera1AndWindow() const = 0;
    // Camera 1's pixels per um per zoom.
    virtual double Camera1Scale() const = 0;
    virtual void SetCamera1Scale(double value) = 0;
    // The distance between video window 1's crosshairs, pixels.
    virtual double CrosshairDistance() const = 0;
    // The installation's optics code.
    virtual int OpticsType() const = 0;
    virtual int SaveHardwareFile() = 0;
};

// The board controller (device type 63): the operations the dialogs use.
class IBoardController {
public:
    virtual ~IBoardController() = default;
    virtual TolvexHardwareInfo& HardwareInfo() = 0;
    virtual TolvexPid& TemperaturePid() = 0;
    virtual TolvexPiezoCalibration& PiezoCalibration() = 0;
    virtual std::array<int, tolvex::kPresetCount>& PresetTable(int table) = 0;
    virtual double GetOpticsPixPerUm() const = 0;
    virtual void SetOpticsPixPerUm(double value) = 0;
    virtual double GetReadPosition(int axis) const = 0;
    virtual int SetTemperatureConstant(int index, double value) = 0;
    virtual int UploadHardwareInfo() = 0;
    virtual int UploadOpticsPixPerUm() = 0;
    virtual int UploadTemperaturePID() = 0;
    virtual int UploadPiezoCalibration() = 0;
    virtual int ReadHardwareInfoFile() = 0;
    virtual int ReadOpticsPixPerUmFile() = 0;
    virtual int ReadTemperaturePIDFile() = 0;
    virtual int ReadPiezoCalibrationFile() = 0;
    virtual int WriteHardwareInfoFile() = 0;
    virtual int WriteOpticsPixPerUmFile() = 0;
    virtual int WriteTemperaturePIDFile() = 0;
    virtual int WritePiezoCalibrationFile() = 0;
};

// The tester controller's heater (family 0).
class IHeaterController {
public:
    virtual ~IHeaterController() = default;
    virtual int GetHeaterSettings(double* c3, double* c2, double* c1, double* c0, double* kp,
                                  double* ki, double* kd, int* fromRom) = 0;
    virtual int SetHeaterPid(float kp, float ki, float kd) = 0;
    virtual int SetHeaterSettings(float c3, float c2, float c1, float c0, float kp, float ki,
                                  float kd) = 0;
    virtual int ProgramSensorRom(int a, float b, float c, int d, uint8_t e, float f, float g,
                                 int8_t h, float l) = 0;
    // The sensor ROM's write-guard number; false when none is configured.
    virtual bool SensorRomGuard(int32_t& guard) = 0;
    virtual int SetOpticsZoomFactor(float factor) = 0;
};

// What a live test offers the dialogs; each part null when absent.
struct LiveTools {
    std::unique_ptr<IToolEngine> engine;
    std::unique_ptr<IBoardController> board;    // family 1 with a type-63 device
    std::unique_ptr<IHeaterController> heater;  // family 0 with the product-layer controller
};

// The tools of a collection: nothing unless it is a compression test (type 17); the board only
// in family 1 from a device of type 63 that is the board controller, the heater only in
// family 0 from the product-layer controller.
LiveTools ToolsOf(Collection* collection);
// Replaces the lookup (tests); an empty function restores ToolsOf.
void SetLiveToolsMaker(std::function<LiveTools(Collection*)> maker);
LiveTools MakeLiveTools(Collection* collection);

// The active live test's tools (ActiveLiveCollection).
LiveTools ActiveLiveTools();

inline constexpr const char* kToolBoxCaption = "Quellometer";
inline constexpr const char* kCannotConnectBoard = "Cannot Connect to TolvexController";
// The OK box of a missing board controller.
void ShowCannotConnectBoard();

// Request 16, the worker out of its tick, 500 ms on the process clock, then the work, then
// request 0. False (with a box, nothing done) when the worker does not pause in time, or while
// it carries out a long request (the pause would take the request word from it).
bool WithEnginePaused(IToolEngine& engine, const std::function<void()>& work);

// The box of something refused while the compression worker carries out the long request of
// that code: "The tester is busy with the piezo calibration: " notDone, then the next line.
inline constexpr const char* kTryAgainWhenDone = "Please try again once it has ended.";
std::string LongRequestBusyText(int longRequest, const std::string& notDone,
                                const std::string& next);
void ShowLongRequestBusy(int longRequest, const std::string& notDone, const std::string& next);

// A calibration changes the test's settings (the camera's scale, the controller's tables): while
// a run goes it would change them behind the run, whose test file and data keep the old ones.
// True, after a box that says so, while the document's run is under way.
inline constexpr const char* kWaitForTheRun =
    "The test is running: the calibration would change the settings the run goes on with.\n\n"
    "Please try again once the test has ended.";
bool RefusedWhileRunning(const IShellDocument* document);

// A control at a place, with its id (0: none).
template <class T>
T* PlaceControl(QWidget* parent, int id, int x, int y, int w, int h)
{
    auto* control = new T(parent);
    if (id != 0) {
        SetControlId(control, id);
    }
    control->setGeometry(x, y, w, h);
    return control;
}

}  // namespace qm
