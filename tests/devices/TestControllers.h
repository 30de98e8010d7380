// Concrete controllers for tests: they fill the slots the classes under test leave open with
// fixed results, so the shared helpers and the transport can be exercised on their own.
#pragma once

#include <string>
#include <vector>

#include "devices/gen2/CQuellometer.h"
#include "devices/gen2/tvGen2.h"

namespace qm::test {

// The slots of tvController that the helpers under test call are scriptable.
class TestController : public tvController {
public:
    TestController() { m_deviceType = DeviceTypes::TvGen1; }

    int positionX = 0;
    int positionY = 0;
    int positionResult = 0;
    float temperature = 0.0f;
    int syncCalls = 0;
    std::vector<int> limitAxes;

    void ReadConfig(std::istream&, int, std::string&) override {}
    void WriteConfig(std::ostream&) override {}
    int Open() override { return 1; }
    int Initialize() override { return 1; }
    void ApplySettings() override {}
    void Close() override {}
    int ClearBuffers() override { return 0; }
    std::string GetTypeName() override { return "Test"; }
    bool Detect(const std::vector<SerialPortInfo>&) override { return false; }
    int SyncTemperatureSetPoint() override { return ++syncCalls; }
    int ReadSamples(std::span<SampleRecord>, int&, int*, int) override { return 0; }
    int FindContactZero() override { return 0; }
    int CalibrateSystemStiffness() override { return 0; }
    int MoveToSize(double, double, bool, bool, int*) override { return 0; }
    int GetAxisResolution(int, double*) override { return 0; }
    int ZeroSize() override { return 0; }
    int StopAxis(int) override { return 0; }
    int SetAxisLimits(int axis, bool, int*, int*) override
    {
        limitAxes.push_back(axis);
        return 0;
    }
    int StorePositions(bool, int, int, int, int) override { return 0; }
    int SavePositions(int) override { return 0; }
    int GetPosition(int* x, int* y) override
    {
        *x = positionX;
        *y = positionY;
        return positionResult;
    }
    int ResetActuators(int, int, int, int) override { return 0; }
    int ResetActuator(int, double) override { return 0; }
    int SetPosition(int, int) override { return 0; }
    int SetExternalSyncPulse() override { return 0; }
    int GetMoveTableSpace(int*) override { return 0; }
    int GetTemperature(float* degC) override
    {
        *degC = temperature;
        return 0;
    }
    int SetMotionParameters(bool) override { return 0; }
    void StartMoveTable(bool) override {}
    void StopAllAxes() override {}
    int ResetController() override { return 0; }
    double ForceToRaw(int, double) override { return 0.0; }
    int ZeroLoadCells() override { return 0; }
    double MeasureStiffnessX() override { return -1.0; }
    double MeasureStiffnessY() override { return -1.0; }
    int AverageReadings(double*, double*, float*, int) override { return 0; }
    void Jog(int, int, int, int) override {}
    void JogAxis(int) override {}
    void RefreshJog() override {}
    int SetLoadCellCalibration(int, double) override { return 0; }
    int Preload() override { return 0; }
    void SetSize(double) override {}
    void CheckLoadCellCalibration() override {}
    bool IsStiffnessCalibrated() override { return true; }
    double GetStiffnessCorrection(int, double) override { return 0.0; }
    void ApplyCompensationSetting() override {}
};

// tvGen2 with the slots it does not implement yet filled in, and a port opened as the
// controller's connect opens it.
class TestGen2 : public tvGen2 {
public:
    // Opens the port on path as the controller's link (keep the line state, long time-outs).
    int OpenPort(const std::string& path)
    {
        return m_port.Open(path,
                           {.highDefaultBaud = true, .longTimeouts = true, .keepCommState = true});
    }
    void ClosePort() { m_port.CloseSerialPort(); }
    // Presets what the controller would report once (decoder tests without a port).
    void SetCachedSampleSize(int bytes) { m_sampleSize = static_cast<uint16_t>(bytes); }
    void SetCachedPressureScale(float scale) { m_pressureScale = scale; }
};

class TestQuellometer : public CQuellometer {
public:
    int OpenPort(const std::string& path)
    {
        return m_port.Open(path,
                           {.highDefaultBaud = true, .longTimeouts = true, .keepCommState = true});
    }
    void ClosePort() { m_port.CloseSerialPort(); }
};

}  // namespace qm::test
