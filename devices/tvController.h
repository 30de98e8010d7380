// The tester-controller interface: the 46 operations that the engines and the live views call
// without knowing which controller is installed (second generation, first generation or the
// simulated one), and the fields every controller shares.
//
// Units: lengths um, forces mN, temperatures degC, times ms unless a name says otherwise.
// Results: 0 (or 1 where noted) success, -1 refused or failed and already reported to the
// user, a positive value a transport status from the link.
//
// Threads: the engines call from the document's worker, the manual-control workers and the
// timer thread, the live views from the window thread. The second-generation controller
// serialises its transactions itself; the fields here are plain data written by one thread at
// a time by the engines' design, except the ones marked atomic, which cross threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/ControllerRecords.h"
#include "devices/Device.h"

namespace qm {

class tvController : public Device {
public:
    tvController();
    ~tvController() override;

    // --- Slots 9 .. 45, after the nine of Device ---
    virtual int SyncTemperatureSetPoint() = 0;
    // Appends every ready sample to ring at writeIndex, wrapping at ring.size().
    virtual int ReadSamples(std::span<SampleRecord> ring, int& writeIndex, int* count,
                            int mode) = 0;
    virtual int FindContactZero() = 0;
    virtual int CalibrateSystemStiffness() = 0;
    virtual int MoveToSize(double x, double y, bool protect, bool verify, int* misses) = 0;
    virtual int GetAxisResolution(int axis, double* um) = 0;
    virtual int ZeroSize() = 0;
    virtual int StopAxis(int axis) = 0;
    // min and max may be null when enable is false.
    virtual int SetAxisLimits(int axis, bool enable, int* min, int* max) = 0;
    virtual int StorePositions(bool valid, int a, int b, int c, int d) = 0;
    virtual int SavePositions(int ignored) = 0;
    virtual int GetPosition(int* x, int* y) = 0;
    virtual int ResetActuators(int a, int b, int c, int d) = 0;
    virtual int ResetActuator(int axis, double size) = 0;
    virtual int SetPosition(int x, int y) = 0;
    virtual int SetExternalSyncPulse() = 0;
    virtual int GetMoveTableSpace(int* entries) = 0;
    virtual int GetTemperature(float* degC) = 0;
    virtual int SetMotionParameters(bool preload) = 0;
    virtual void StartMoveTable(bool start) = 0;
    virtual void StopAllAxes() = 0;
    virtual int ResetController() = 0;
    virtual double ForceToRaw(int axis, double force) = 0;
    virtual int ZeroLoadCells() = 0;
    virtual double MeasureStiffnessX() = 0;
    virtual double MeasureStiffnessY() = 0;
    virtual int AverageReadings(double* fx, double* fy, float* temp, int n) = 0;
    virtual void Jog(int axis, int speed, int direction, int mirror) = 0;
    virtual void JogAxis(int axis) = 0;
    virtual void RefreshJog() = 0;
    virtual int SetLoadCellCalibration(int axis, double value) = 0;
    virtual int Preload() = 0;
    virtual void SetSize(double mm) = 0;
    virtual void CheckLoadCellCalibration() = 0;
    virtual bool IsStiffnessCalibrated() = 0;
    virtual double GetStiffnessCorrection(int axis, double force) = 0;
    virtual void ApplyCompensationSetting() = 0;

    // --- Shared helpers ---
    double GetAxisDirection(int index) const;
    void SetAxisDirection(int index, double value);  // indexes outside 0..5 are ignored
    int GetAxisCount() const { return static_cast<int>(channels.size()); }
    // The stored system stiffness when it was measured for the installed X load cell, else 0.
    double GetSystemStiffness() const;
    bool IsPositionTracked(int channel);
    bool IsVasculonModel0() const;
    bool IsVasculonModel1() const;
    int UpdatePositionDisplay();
    // 2 uniaxial, 3 Vasculon, anything else the default X and Y list.
    void SetupChannels(int kind);
    void ParseFirmwareRev();
    int SetActuatorLimits(bool enable, int* min, int* max);
    int ReadTemperature(bool show);
    int SetTemperatureSetPoint(double degC);
    int GetSampleRateHz() const { return SampleRateHz(sampleRateCode); }
    int CountPressureAxes() const;
    int FindPressureAxis() const;
    static std::string GetModelName(int productType, int model, int variant)
    {
        return ModelName(productType, model, variant);
    }
    static bool IsValidLoadCellCalibration(double value) { return value >= 5.0 && value <= 100.0; }
    void ResetJogState();

    // --- Fields, in the order the controllers share them ---
    std::vector<std::string> versionStrings;
    uint8_t spareFlag = 0;
    uint8_t channelsDefined = 0;
    std::vector<ChannelRecord> channels;
    int32_t firmwareRev = 1300;
    std::array<AxisRecord, 6> axes{};
    int32_t stiffnessSerial = 0;
    float systemStiffness = 0.0f;  // um of frame deflection per mN
    double temperatureSetPoint = 37.0;
    float sampledTemperature = 0.0f;
    int32_t temperatureChannels = 0;
    std::atomic<int32_t> pendingCommand{0};  // read and cleared by a manual-control worker
    // Set by the biaxial manual-control worker while pendingCommand holds 24 (the window side
    // talks to the controller itself), cleared at its next tick with any other code.
    std::atomic<uint8_t> commandBusy{0};
    int32_t jogSpeed = 0;
    uint8_t jogDirection = 0;
    uint8_t jogMirror = 0;
    int32_t jogChannel = 0;
    std::array<int32_t, 10> channelJogSpeed{};
    std::array<uint8_t, 10> channelJogging{};
    std::array<uint8_t, 10> channelJogDirection{};
    std::atomic<int32_t> errorWord{0};  // sticky transport error; read by every thread
    std::atomic<uint8_t> positionsChanged{0};
    MotionSettings motion;
    MotionSettings spareMotion;
    int32_t templateHardwareVersion = 1;
    double referenceStiffness = -1.0;
    double contactGap = 26.7;  // mm
    std::array<double, 2> averageForces{0.0, 0.0};
    uint32_t idleCurrent = 0;
    int32_t syncPulseDivisor = -1;
    int32_t threadsPerInch = 1;
    uint8_t ignoreLoadCellErrors = 0;
    std::array<double, 6> axisDirections{1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    uint8_t allowCompressionTestModes = 0;
    uint8_t noHeater = 0;
    uint8_t noExternalSync = 0;
    uint8_t noErrors = 0;
    // Sets the option flag a DEVICES-line word names ("IgnoreLoadcellErrors",
    // "AllowCompressionTestModes", "NoHeater", "NoExternalSync"); false for any other word.
    bool SetOptionFlag(std::string_view word);
    double travelGap = 53500.0;
    int32_t travelEnd = 1000000;
    double minimumSize = -1.0;
    int32_t sampleRateCode = 0;
    const int32_t* compensationSource = nullptr;  // owned by the biaxial engine

    // What only the second-generation controller (and its product layer) knows about its
    // channels. Its constructor installs itself; for the other controllers it stays null.
    // The name is public so that the derived controller may name it as a base.
    class Gen2Channels {
    public:
        virtual int ShowChannelPositions() = 0;
        virtual bool IsChannelHomeable(int channel) = 0;

    protected:
        ~Gen2Channels() = default;
    };

protected:
    Gen2Channels* m_gen2 = nullptr;

private:
    int m_shownSizeX = 0;  // the size last sent to controls 50 and 51
    int m_shownSizeY = 0;
};

}  // namespace qm
