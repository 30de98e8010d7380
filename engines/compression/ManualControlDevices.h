// The device operations of the compression tester's manual control and of its piezo step
// calibration: narrow interfaces over the product-layer controller (69), the board controller
// (63) and the piezo stage (39), so the worker's steps are tested against recording fakes.
//
// Thread rules: used on the document's worker thread only (the manual-control tick and the
// calibration it runs).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "devices/instruments/PiezoXYZ.h"
#include "devices/board/TolvexController.h"

namespace qm {

class Collection;

// Family 0: the product-layer controller. Axes are logical axes 1 to 6, channels the
// calibration's motor channels (3 up/down, 1 left/right); direction 1 up, 0 down.
class ProductAxisControl {
public:
    virtual ~ProductAxisControl() = default;
    // Speed <= 0 stops the axis.
    virtual void StartAxisJog(int axis, int speed, uint8_t direction) = 0;
    // 1 when it switched off an axis whose enable is older than the controller's limit.
    virtual int ExpireAxisEnable(int axis) = 0;
    virtual int JogAtSpeed(int channel, uint8_t direction, float speed) = 0;
    virtual int StopJogging(int channel) = 0;
    // Multiplies the stored speed gain of the channel and direction.
    virtual int ScaleAxisGain(int channel, uint8_t direction, float factor) = 0;
    // Marks the channel's calibration valid and reloads it.
    virtual int SetAxisEepromFlag(int channel) = 0;
};

// Family 1: the board controller (axes 1 to 6; the camera axes 4 to 6).
class BoardAxisControl {
public:
    virtual ~BoardAxisControl() = default;
    virtual int StartJog(int axis, int speed, bool negative) = 0;
    virtual int StopJog(int axis) = 0;
    // 1 while jogging, 0 standing, -1 when the query failed.
    virtual int ReadAxisStatus(int axis) = 0;
    virtual int DisableIdleAxes() = 0;
    virtual double ReadPosition(int axis) = 0;
    virtual int MoveBetweenPresets(int fromRow, int toRow) = 0;
    virtual int ExerciseAxes() = 0;
    // The table becomes the board's piezo calibration, which is written to its mirror file
    // and sent to the board.
    virtual int UploadPiezoCalibration(const TolvexPiezoCalibration& table) = 0;
};

// The piezo stage's step-size and amplitude tables: Z (channel 3) up and down, X (channel 1)
// left and right, one entry per amplitude slot.
struct PiezoTables {
    piezo::StepTable up{};
    piezo::StepTable down{};
    piezo::StepTable left{};
    piezo::StepTable right{};
    piezo::AmplitudeTable upAmplitudes{};
    piezo::AmplitudeTable downAmplitudes{};
    piezo::AmplitudeTable leftAmplitudes{};
    piezo::AmplitudeTable rightAmplitudes{};
};

// Families 1 (subtype 2) and 2: the piezo stage (channels 1 to 3).
class PiezoStageControl {
public:
    virtual ~PiezoStageControl() = default;
    virtual int MotorJog(int channel, int speed, bool negative) = 0;
    virtual int MotorStopJog(int channel) = 0;
    virtual int SetJogStepAmplitude(int channel, int level) = 0;
    virtual int SetChannel(int channel) = 0;
    virtual int SetStepAmplitude(int amplitude) = 0;
    // The distance actually commanded (um), after the axis stands still.
    virtual double RelativeMoveAndWait(int channel, double distanceUm, int slot) = 0;
    virtual PiezoTables Tables() = 0;
    // Refused (false, old table kept) when a size is not finite and above 0.
    virtual bool SetChannel3StepSizes(const piezo::StepTable& up,
                                      const piezo::StepTable& down) = 0;
    virtual bool SetChannel1StepSizes(const piezo::StepTable& left,
                                      const piezo::StepTable& right) = 0;
    // The X table is present (it is then written to the hardware file).
    virtual void SetSecondTable(bool present) = 0;
};

// The operations the installation offers; null where it lacks the device. The object owns
// whatever the pointers point to.
class ManualControlDevices {
public:
    virtual ~ManualControlDevices() = default;
    ProductAxisControl* product = nullptr;
    BoardAxisControl* board = nullptr;
    PiezoStageControl* piezo = nullptr;
};

// Adapters over the first device of each of the three types in the collection.
std::unique_ptr<ManualControlDevices> MakeManualControlDevices(Collection& collection);

using ManualDevicesMaker = std::function<std::unique_ptr<ManualControlDevices>(Collection&)>;

// The table the board keeps from the stage's: up, down, left and right as its groups a, b, c
// and d (the inverse of what the board's installation loader gives the stage).
TolvexPiezoCalibration BoardTableOf(const PiezoTables& tables);

}  // namespace qm
