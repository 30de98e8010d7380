// The simulated tester controller: no hardware. The biaxial engine streams its move table to
// it as to a real controller, and ReadSamples hands back samples computed from the entries,
// released by the process clock at 10 ms per sample: positions interpolated between the
// entries' targets, forces equal to the displacement from the set size plus uniform noise.
//
// Threads: the engine fills the store on its run thread and reads it on its timer thread; the
// stream state is guarded by one small lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "devices/tvController.h"

namespace qm {

// Uniform integers 0..32767 from a seedable linear congruential generator of our own.
class Noise15 {
public:
    explicit Noise15(uint32_t seed = 1) : m_state(seed) {}
    int Next()
    {
        m_state = m_state * 1103515245u + 12345u;
        return static_cast<int>((m_state >> 16) & 0x7FFF);
    }

private:
    uint32_t m_state;
};

class tvVirtual : public tvController {
public:
    static constexpr int kSamplePeriodMs = 10;
    static constexpr int kMoveTableSpace = 1000;

    tvVirtual();
    ~tvVirtual() override;

    // --- Called by the biaxial engine ---
    int SimulateMoveTableEntry(MoveTableEntry entry);
    // A start (preload) entry: its targets are forces. Starts a stream that was not started.
    int SimulateStartEntry(MoveTableEntry entry);
    // Set size and last position become (x, y); ends the previous stream; shows the size.
    int SetSimulatedSize(double x, double y);

    // The noise: a draw source of 0..32767 (tests inject or seed one).
    void SetNoiseSource(std::function<int()> draw);
    void SeedNoise(uint32_t seed);

    // --- Device ---
    // The DEVICES entry: "id\ttvVirtual", "\tLogging" when set, "\n".
    void ReadConfig(std::istream& in, int id, std::string& token) override;
    void WriteConfig(std::ostream& out) override;
    int Open() override;
    int Initialize() override { return 1; }
    void ApplySettings() override {}
    void Close() override;
    int ClearBuffers() override { return 0; }
    std::string GetTypeName() override { return "tvVirtual"; }
    bool Detect(const std::vector<SerialPortInfo>& ports) override;

    // --- tvController ---
    int SyncTemperatureSetPoint() override { return 0; }
    int ReadSamples(std::span<SampleRecord> ring, int& writeIndex, int* count, int mode) override;
    int FindContactZero() override { return 0; }
    int CalibrateSystemStiffness() override { return 0; }
    int MoveToSize(double x, double y, bool protect, bool verify, int* misses) override;
    int GetAxisResolution(int axis, double* um) override;
    int ZeroSize() override { return 0; }
    int StopAxis(int) override { return 0; }
    int SetAxisLimits(int, bool, int*, int*) override { return 0; }
    int StorePositions(bool, int, int, int, int) override { return 0; }
    int SavePositions(int) override { return 0; }
    int GetPosition(int* x, int* y) override;
    int ResetActuators(int, int, int, int) override { return 0; }
    int ResetActuator(int, double) override { return 0; }
    int SetPosition(int x, int y) override;
    int SetExternalSyncPulse() override { return 0; }
    int GetMoveTableSpace(int* entries) override;
    int GetTemperature(float* degC) override;
    int SetMotionParameters(bool) override { return 0; }
    void StartMoveTable(bool start) override;
    void StopAllAxes() override {}
    int ResetController() override { return 0; }
    double ForceToRaw(int, double) override { return 0.0; }
    int ZeroLoadCells() override { return 0; }
    double MeasureStiffnessX() override { return 0.0; }
    double MeasureStiffnessY() override { return 0.0; }
    int AverageReadings(double*, double*, float*, int) override { return 0; }
    void Jog(int, int, int, int) override {}
    void JogAxis(int) override {}
    void RefreshJog() override {}
    int SetLoadCellCalibration(int, double) override { return 0; }
    int Preload() override { return 0; }
    void SetSize(double) override {}
    void CheckLoadCellCalibration() override {}
    bool IsStiffnessCalibrated() override { return false; }
    double GetStiffnessCorrection(int, double) override { return 0.0; }
    void ApplyCompensationSetting() override {}

    // Samples computed so far (tests).
    std::size_t SimulatedCount() const;

private:
    void StartLocked();
    void EndStreamLocked();
    // Set size and last position; ends the previous stream.
    void DeclareSize(double x, double y);
    // Appends one sample; the entry counter goes into the entry-index field.
    void AppendLocked(uint16_t status, double forceX, double forceY, int32_t x, int32_t y);
    double DrawNoise();

    mutable std::mutex m_mutex;
    std::vector<SampleRecord> m_samples;  // guarded by m_mutex; in time order
    int32_t m_entryCounter = 0;           // guarded by m_mutex
    int32_t m_sampleCounter = 0;          // guarded by m_mutex
    double m_lastPositionX = 5000.0;      // guarded by m_mutex
    double m_lastPositionY = 5000.0;      // guarded by m_mutex
    double m_setSizeX = 5000.0;           // guarded by m_mutex
    double m_setSizeY = 5000.0;           // guarded by m_mutex
    double m_lastForceX = 0.0;            // guarded by m_mutex
    double m_lastForceY = 0.0;            // guarded by m_mutex
    int32_t m_nextToHandOut = 0;          // guarded by m_mutex
    int64_t m_startClockMs = 0;           // guarded by m_mutex
    bool m_started = false;               // guarded by m_mutex; nothing is handed out before
    int32_t m_runBase = 0;                // guarded by m_mutex; first sample of this run
    Noise15 m_noise;                      // guarded by m_mutex
    std::function<int()> m_draw;          // guarded by m_mutex; replaces m_noise when set
};

}  // namespace qm
