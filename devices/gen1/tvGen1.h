// The first-generation tester controller: a box on an FTDI USB serial adapter with up to four
// stepper actuators (X-, X+, Y-, Y+ on unit digits 4..7), a load-cell module with one or two
// load cells and a heater, spoken to in short ASCII lines (tvGen1Protocol.h).
//
// Units: sizes and positions um, actuator positions counts, forces mN, temperatures degC,
// move-table durations ms.
//
// Threads: the window thread, the document's worker, the manual-control worker and the
// biaxial engine's timer thread all call it. Each transaction (one line out, its reply in) is
// serialised by a mutex; the multi-line operations are not atomic, and the callers keep them
// apart by design (the window side pauses the manual-control worker first).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "devices/tvController.h"
#include "devices/gen1/tvGen1Protocol.h"

namespace qm {

class tvGen1 : public tvController {
public:
    tvGen1();
    ~tvGen1() override;

    // --- Device ---
    void ReadConfig(std::istream& in, int id, std::string& token) override;
    void WriteConfig(std::ostream& out) override;
    void ApplySettings() override {}
    int ClearBuffers() override;
    std::string GetTypeName() override { return "tvGen1"; }
    bool Detect(const std::vector<SerialPortInfo>& ports) override;

    // --- tvController: move table, sampling and force control ---
    // mode non-zero renumbers the phases; count (may be null) receives the free entries.
    // 0, the failing query's result, or 500 for a reply that is short or not hexadecimal.
    int ReadSamples(std::span<SampleRecord> ring, int& writeIndex, int* count, int mode) override;
    int GetMoveTableSpace(int* entries) override;
    int GetTemperature(float* degC) override;
    int SetMotionParameters(bool preload) override;
    void StartMoveTable(bool start) override;
    void StopAllAxes() override;
    double ForceToRaw(int axis, double force) override;
    // 0; -1 for n < 1; the failing transaction's result; 500 when no record arrived.
    int AverageReadings(double* fx, double* fy, float* temp, int n) override;
    void ApplyCompensationSetting() override {}

    // --- tvController: the position pieces the sampling needs ---
    // um per count: 0.165 with two channels, 1.98 / threads per inch with one.
    int GetAxisResolution(int axis, double* um) override;
    // "0?P": 0, the failing query's result, -1 when the reply does not hold two numbers.
    int GetPosition(int* x, int* y) override;
    int StopAxis(int axis) override;

    // --- Called directly by the biaxial engine ---
    int SendMoveTableEntry(MoveTableEntry entry);
    int ResetMoveTable();
    int BeginMoveTable(int n);
    int QuitControlMode();
    int StartForceControl(bool x, bool y);
    int SetForceTargets(double x, double y);

    // --- Driver operations ---
    int StopForceControl(bool x, bool y);
    // The same averaging as AverageReadings without temperature and without storing.
    int ReadForces(double* x, double* y, int n);
    int UpdateMoveTableCapacity();
    // Counts of a force threshold without the zero offsets, summed over the cells in use;
    // nullopt when it does not fit an int32.
    std::optional<int32_t> ForceDeltaToRaw(double thresholdMn);
    // Load-cell counts to mN (cell 0 X, any other Y), and back in ForceToRaw.
    double CountsToForce(int cell, double counts);

    // One exchange: the line (CR included) out, one reply line in, "Error 97" retried twice.
    // 0 for a reply that is not an error, 1 when the port failed, else the error number.
    int SendCommand(const std::string& line);
    int Query(const std::string& line, std::string& reply, int maxLength);
    // The same with a printf-style line; a line that does not fit the controller's buffer is
    // refused with -1 and a log line, and nothing is sent.
    int Command(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int QueryF(std::string& reply, int maxLength, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // Index of the first port whose hardware id holds "VID_0403" and "PID_6001", else -1.
    static int FindUsbPort(const std::vector<SerialPortInfo>& ports);

    bool IsOneChannel() const { return GetAxisCount() == 1; }

    // --- tvController: connection, actuators and positions ---
    // 1 connected; -1 failed after its own message box.
    int Open() override;
    int Initialize() override;
    // Saves the positions and closes the port; after an Open that did not succeed it sends
    // nothing (a silent controller would make every query wait out its time-out).
    void Close() override;
    // 0; -1 refused (box shown) or a wait that failed; else the first failing transaction.
    int MoveToSize(double x, double y, bool protect, bool verify, int* misses) override;
    int ZeroSize() override;
    void SetSize(double mm) override;
    int FindContactZero() override;
    int ResetActuators(int a, int b, int c, int d) override;
    int ResetActuator(int actuator, double um) override;
    int SetAxisLimits(int actuator, bool enable, int* min, int* max) override;
    int SavePositions(int quick) override;
    int SetPosition(int x, int y) override;
    int SetExternalSyncPulse() override;
    int ResetController() override;
    void Jog(int actuator, int speed, int reverse, int mirror) override;
    void JogAxis(int actuator) override;
    void RefreshJog() override;
    int Preload() override;

    // --- Actuator operations used across the driver ---
    int HomeActuator(int actuator, bool wait);
    int MoveActuatorTo(int actuator, int32_t count, bool wait);
    int MoveActuatorBy(int actuator, int32_t counts, bool wait);
    // Polls "?i" every 10 ms until "Idle": 0; -1 on a failed query, or when the axis has not
    // come to rest within the motion time limit (it is then stopped).
    int WaitActuatorIdle(int actuator);
    int MoveActuatorToPosition(int actuator, double um);
    int ReadActuatorCount(int actuator, int32_t& count);
    // The motion state of "?i" (0 Idle .. 3 Deaccelerating, -1 unknown); 0 or the failure.
    int ReadActuatorState(int actuator, int& state);
    void JogActuator(int actuator, int speed, bool updateOnStop);
    int UpdatePositionFromCounts();
    int RestoreStoredPositions();
    int ApplyIdleCurrent();
    int SetControllerResolution();
    int ReadVersionStrings();

    // --- tvController: load cells, flash and the stiffness record ---
    int SyncTemperatureSetPoint() override;
    int SetLoadCellCalibration(int axis, double value) override;
    void CheckLoadCellCalibration() override;
    int ZeroLoadCells() override;
    int StorePositions(bool valid, int a, int b, int c, int d) override;
    bool IsStiffnessCalibrated() override;
    double GetStiffnessCorrection(int axis, double force) override;

    // --- Flash words and pages (device 1 the load-cell module, 2 the heater) ---
    // 0; 1 when the query failed; -1 when the reply holds fewer than four bytes.
    int ReadFlashWord(int page, int word, std::array<uint8_t, 4>& bytes, int device = 1);
    // The word as an int32 or float32; the same results.
    int ReadFlashValue(int page, int word, int32_t& value, int device = 1);
    int ReadFlashFloat(int page, int word, float& value, int device = 1);
    // The word's first byte.
    int ReadFlashFlag(int page, int word, uint8_t& flag, int device = 1);
    // 16 word lines, then the page write; a failing line ends it without the page write.
    int WriteFlashPage(int page, const gen1::FlashPage& bytes, int device = 1);

    // The page map. A reader that cannot read leaves the members unchanged, logs a line and
    // returns the failure; a partial writer that cannot read the words it keeps writes nothing.
    int ReadZeroReferences();
    int WriteZeroReferences();
    int ReadLoadCellZeros();
    int WriteLoadCellZeros(double x, double y);
    // The stored actuator counts; the page is invalidated after reading, so a record is used
    // once. valid is false (and the counts 0) without a valid record or when the read failed.
    int ReadStoredPositions(bool& valid, std::array<int32_t, 4>& counts);
    int ReadTravelCount();
    int WriteTravelCount(int32_t count);
    int ReadStiffnessRecord();
    int WriteStiffnessRecord(int32_t serial, float stiffness);
    // A1, B1, A2, B2 in words 3 to 6 of page 3, beside the travel count and the stiffness
    // record. The reader takes them only when all four are numbers.
    int ReadPlaneCoefficients();
    int WritePlaneCoefficients();
    struct LoadCellCalibrations {
        int32_t serialX = 0;
        float sensitivityX = 0.0f;
        int32_t serialY = 0;
        float sensitivityY = 0.0f;
    };
    int ReadLoadCellCalibrations(LoadCellCalibrations& calibrations);
    int WriteXLoadCellCalibration(int32_t serial, float sensitivity);
    int WriteYLoadCellCalibration(int32_t serial, float sensitivity);
    int ReadModuleResetFlag(int32_t& flag);
    int WriteModuleResetFlag(int32_t flag);

    // --- Load-cell ID chips (cell 0 X, 1 Y) ---
    // The presence answer of "1M c P"; 0 when the query failed.
    int OneWireReset(int cell);
    int OneWireWriteByte(int cell, int byte);
    int OneWireReadByte(int cell, uint8_t& byte);
    // 0 with the ROM code when a chip answers and its CRC holds, else -1.
    int ReadIdChipRom(int cell, std::array<uint8_t, 8>& rom);
    // The 128-byte memory block from address 0 (a failed byte read gives 0).
    int ReadIdChip(int cell, std::array<uint8_t, gen1::kIdChipBlockLength>& block);
    // 1 with the identity; -1 no chip answered; -2 the block failed its check. Below firmware
    // 1400 the hardware-file values with serial 1 (X) or 2 (Y).
    int ReadLoadCellId(int cell, double& sensitivity, double& fullScale, int32_t& serial);
    // Takes a chip's identity into the axis record. A sensitivity or full scale that would not
    // give a finite positive force scale keeps the hardware-file value and marks the
    // calibration invalid, so that CheckLoadCellCalibration asks.
    void ApplyLoadCellIdentity(int cell, double sensitivity, double fullScale, int32_t serial);
    int ConfigureLoadCellModule(int which);

    // --- Calibrations (they run for many seconds on the calling thread) ---
    int CalibrateSystemStiffness() override;
    double MeasureStiffnessX() override { return MeasureStiffness(0); }
    double MeasureStiffnessY() override { return MeasureStiffness(1); }
    // Frame compliance along axis 0 (X) or 1 (Y); -1.0 without a positive reference stiffness
    // or when a move or reading fails.
    double MeasureStiffness(int axis);
    // The system calibration: force planes over a 4 x 4 grid of sizes. 0; the failing
    // operation's result; -1 when the planes cannot be fitted. Compensation is on afterwards.
    int CalibrateLoadCellPlanes();

    // --- Members of the first-generation controller ---
    gen1::SampleDecoderState sampleState;  // phase counter .. last counter low part
    int32_t moveTableCapacity = -1;        // entries; -1 until "0?C" has answered
    uint8_t compensationOn = 0;            // force planes of the system calibration in use
    float planeA1 = 0.0f;                  // X force plane slopes (mN per um)
    float planeB1 = 0.0f;
    float planeA2 = 0.0f;  // Y force plane slopes
    float planeB2 = 0.0f;
    double calibrationGridXFrom = 0.0;  // um
    double calibrationGridXTo = 1000.0;
    double calibrationGridYFrom = 300.0;
    double calibrationGridYTo = 1000.0;
    int32_t moduleResetCopy = 0;
    std::array<int32_t, 4> zeroReferences{0, 0, 0, 0};  // counts at size zero, actuators 4..7
    uint8_t contactDone = 0;  // set when a contact search or stiffness calibration finished
    // The overall limit of every wait on the actuators (settings "Tallomer"/"MotionTimeoutMs"),
    // after which the axes are stopped: a stuck axis or a dead link must not hang the caller.
    int64_t motionTimeoutMs = 120000;

protected:
    // The zero reference of an actuator address (4..7); 0 for any other.
    int32_t ZeroReference(int actuator) const;
    // Shows averaged forces on controls 47 and 48.
    void ShowForces(double x, double y);
    // A force of a cell as the live view shows it (times the axis direction; "%.0f" from a
    // full scale of 300, else "%.1f").
    std::string ForceText(int cell, double force);
    // Force targets, "0S" and force control on: the start of a preload or a stiffness ramp.
    void StartForceRun(bool x, bool y);
    // One sample block into ring from index 0; the newest record (the ring's last when none
    // arrived, so a failed read leaves the previous newest).
    const SampleRecord& ReadNewestSample(std::vector<SampleRecord>& ring);
    // X and Y sizes (um) from the four actuator counts.
    void SizeFromCounts(const std::array<int32_t, 4>& counts, double& x, double& y);
    // Reads counts of the actuators in order; the failure of the first that fails.
    int ReadCounts(std::initializer_list<int> actuators, std::array<int32_t, 4>& counts);
    // Shows the load-cell identity problem of Open; true when the user chose to end.
    bool ReportLoadCellError(int cell, int result);
    // Reads n samples in blocks of at most 80 and averages them.
    int AverageSamples(int n, double& x, double& y, double& temperature);

private:
    // ReadSamples, also telling how many records it wrote.
    int ReadSampleBlock(std::span<SampleRecord> ring, int& writeIndex, int* count, bool renumber,
                        std::size_t& written);
    int Transact(const std::string& line, std::string& reply, int maxLength);

    std::mutex m_transaction;  // one exchange on the port at a time
    bool m_connected = false;  // the last Open succeeded; Open and Close run on one thread
};

}  // namespace qm
