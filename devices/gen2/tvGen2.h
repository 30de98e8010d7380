// The second-generation tester controller on its USB serial link.
//
// Transport: every exchange is one transaction (one frame out, one reply in) under the busy
// flag, so the timer thread, the document's worker, the manual-control workers and the window
// thread may all call at once and each gets its own reply. The first transport failure sets
// the sticky error word and shows the communication-error box once; from then on every
// transaction is refused with -1 until the controller is connected again.
//
// Results of the transactions: 0 done, -1 refused (error word set), 1 transport failure.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/gen2/StiffnessCurve.h"
#include "devices/tvController.h"
#include "model/SetTable.h"

namespace qm {

// The index of the first port whose hardware id carries the controller's USB ids
// ("VID_03EB" and "PID_2404", exact case); -1 when there is none.
int FindUsbPort(const std::vector<SerialPortInfo>& ports);

// One motor channel as the controller describes it (its 189-byte 'y' block).
struct MotorBlock {
    uint8_t flagA = 0;
    float stepSize = 0.0f;  // um per full step; a position count is 1/256 step
    uint8_t paired = 0;
    uint8_t pairedMotor = 0;
    uint8_t homeable = 0;
    int8_t valueB = 0;
    uint8_t primary = 0;
    uint8_t flagC = 0;
    int8_t valueD = 0;
    uint8_t valueE = 0;
    std::array<std::array<int32_t, 2>, 11> table1{};
    std::array<std::array<int32_t, 2>, 11> table2{};
};

// Where the current phase of a running program started (read by the biaxial engine).
struct PhaseStartPositions {
    int32_t x = -1;  // um, channels 0 and 1
    int32_t y = -1;
    int32_t firstX = 0x7FFFFFFF;  // of the first phase that began
    int32_t firstY = 0x7FFFFFFF;
    float forceX = NAN;  // channel 0
};

// The status word of a sample from the controller's raw status bits.
uint16_t MapStatus(uint32_t rawStatus);

// The channel list of a channel block: byte 0 the count, then 24 bytes per channel. The count
// is capped at what the block holds and at six.
std::vector<ChannelRecord> ParseChannelBlock(std::span<const uint8_t> block);
constexpr std::size_t kMotorBlockBytes = 189;
MotorBlock ParseMotorBlock(std::span<const uint8_t, kMotorBlockBytes> block);

class tvGen2 : public tvController, protected tvController::Gen2Channels {
public:
    static constexpr const char* kCommunicationErrorText =
        "Communication Error.\n\nPlease power cycle tessivane device\n"
        "and exit and restart this software.";

    tvGen2();
    ~tvGen2() override;

    std::string GetTypeName() override { return "tvGen2"; }
    int ClearBuffers() override;

    // --- Transactions ---
    // A command frame or text command, answered by an acknowledgement line.
    int SendCommand(std::string_view command);
    int Send(std::string_view command) { return SendCommand(command); }
    // A command answered by one text line of at most bufferSize - 1 characters. The reply is
    // what arrived (whole and terminated even on overflow, which fails with status 64).
    int QueryText(std::string_view command, std::string& reply, int bufferSize,
                  int* count = nullptr);
    // A command answered by exactly byteCount bytes into buffer. A count beyond the buffer is
    // refused with 1, nothing sent.
    int QueryBinary(std::string_view command, std::span<uint8_t> buffer, std::size_t byteCount);
    // A raw frame (0x1E ...) of at most 256 bytes, answered by exactly byteCount bytes.
    int SendRawQueryBinary(std::span<const uint8_t> raw, std::span<uint8_t> buffer,
                           std::size_t byteCount);
    // The close command: sent without the busy flag and without reading a reply. A non-zero
    // send status becomes the error word.
    int SendUnlocked(std::string_view command);
    // A stop that must reach the controller after a failed transaction: under the busy flag,
    // with the input purged first, and sent even while the error word is set. The error word
    // keeps its first failure and no box is shown (the failure has shown it). 0 when
    // acknowledged, else the port status.
    int SendStopPastError(std::string_view command);
    // The stop of every motor when a wait is cut short by closing: past the error word, its
    // acknowledgement not waited for (the close has cancelled reads).
    int StopForClosing();

    void ShowCommunicationError();
    int32_t ErrorWord() const { return errorWord.load(); }
    bool IsBusy() const { return m_busyFlag.test(); }

    // --- Commands (one per command of the controller; 0 / -1 / 1 unless said otherwise) ---
    // A refused or failed query leaves its out-parameter unchanged.
    int32_t ReadParameter(int id);            // 0 on failure
    int32_t ReadParameter2(int id, int sub);  // 0 on failure
    int32_t ReadSensorConstantInt(unsigned i);  // 255 on failure
    double ReadSensorConstant(unsigned i, unsigned j);  // NaN on failure
    int ReadPressureScale(int motor, int32_t* data, double* fullScale);
    // For ids 10..15 (the high-load switches) the value is remembered.
    int WriteSetting(unsigned id, int value);
    int WriteSettingPair(unsigned id, int a, int b);
    int EnableAxis(unsigned motor, int on);
    int SendStrainFeedback(unsigned axis, float measured, float target, unsigned value);
    int ReadMicrosteps(int motor, int32_t* microsteps);
    // Cached after the first good read; a reply that is not a positive finite number is
    // refused with -1 (moves divide by it).
    int ReadStepSize(int motor, double* um);
    int ReadPositionCounter(int motor, int32_t* counts);
    int ReadActualPosition(int motor, int32_t* counts);
    int SetPositionCounter(unsigned motor, int counts);
    int WriteMotorValueW(unsigned motor, int value);
    int ReadMotorRegister(int motor, int k, int32_t* value);
    int WriteMotorRegister(int motor, int k, int value);
    int ReadLegacyRegister(int motor, int k, int32_t* value);
    int HomeMotor(int motor);
    int MoveMotorTo(int motor, int mode, int target);
    int MoveChannelTo(int channel, int mode, int targetCounts);
    // Mode 0 disarms the window of kind 0 (position) or 1 (force); any other mode arms it
    // with min..max (position counts or raw load readings).
    int SetWindow(int motor, int kind, int mode, int min, int max);
    int SendJogCommand(int motor, int direction, int speed, int mirror);
    int SendJogAtSpeed(int motor, int direction, double speed);
    int SendMotionParameters(int channel, int threshold, int rateLevel, int preload,
                             int accelerationLevel);
    int StartPreload(int axis, int timeMs, int raw);
    int IsMoving(int32_t* moving);
    int StopMotion();
    int StartProgram();
    int ReadHeaterValue(int channel, int id, double* value);
    int ReadHeaterSetting(int channel, int id, double* value);
    int WriteHeaterSetting(int channel, int id, double value);
    int ReadLoadCellRecordInt(int channel, int k, int32_t* value);
    int ReadLoadCellRecordFloat(int channel, int k, float* value);
    int WriteLoadCellRecordInt(int channel, int k, int value);
    int WriteLoadCellRecordFloat(int channel, int k, double value);
    int ReadStiffnessRecordInt(int k, int32_t* value);
    int ReadStiffnessRecordFloat(int k, float* value);
    int WriteStiffnessRecordInt(int k, int value);
    int WriteStiffnessRecordFloat(int k, double value);
    int ReadIdChipRecord(int channel, std::span<uint8_t, 36> record);
    int ReadIdBlock(std::span<uint8_t, 96> block);
    int ReadCalibrationHistory(std::span<uint8_t, 160> history);
    int ReadSamplesReady(int32_t* ready);
    int ReadMaxSamplesPerQuery(int32_t* count);
    int SendCloseCommand(unsigned code);
    int ExecuteMotors();
    int RestartSampling();
    int QueryRevString(int n, std::string& text);
    int ReadEepromFloat(int id, float* value);
    int WriteEepromFloat(int id, double value);
    int WriteEepromFloat4(int id, double value);
    int WriteEepromInt32(int id, int value);
    int UpdateFromEeprom();

    // --- Connection, identity and configuration ---
    bool Detect(const std::vector<SerialPortInfo>& ports) override;
    int Open() override;
    int Initialize() override;
    void ApplySettings() override {}
    void Close() override;
    void ReadConfig(std::istream& in, int id, std::string& token) override;
    void WriteConfig(std::ostream& out) override;
    int Connect();
    int InitializeController();
    int QueryRev();
    // The box text of a firmware outside the versions this software drives; empty within.
    std::string FirmwareRefusal() const;
    // Opens the device log (with Logging) and the port; the port's status, which also
    // becomes the error word.
    int OpenLink();
    int ReadChannelBlock();
    int ReadMotorBlocks();
    void ReadAxisStates();
    // 0 clear, 1 pressed, 2 pressed since the last reset (unless ignoreLatched).
    int CheckEmergencyStop(bool ignoreLatched);
    bool WriteAxisInfo(const std::string& path);
    int ConvertStoredPositions();
    int ReadOpticsZoomFactor();
    int RestoreStoredPositions();
    int RestoreStoredPosition(int motor);
    // The maker's support address of the firmware messages ([Tessivane] SupportAddress).
    static std::string SupportAddress();

    // --- Load cells ---
    int InitLoadCells();
    int ReadLoadCellIdentity(int channel, AxisRecord& out);
    int ReadLoadCellSerialAndCalibration(int channel, int32_t* serial, float* calibration);
    int WriteLoadCellSerialAndCalibration(int channel, int32_t serial, float calibration);
    int SetLoadCellCalibration(int axis, double value) override;
    double ForceToRaw(int axis, double force) override;
    double ReadLoadCellZero(int channel);
    void ReadLoadCellZeros();
    int WriteLoadCellZero(int channel, float zero);
    int WriteLoadCellZeros(float x, float y);
    int ZeroLoadCells() override;
    int ZeroPressureSensor();
    std::string DescribeLoadCell(int channel) const;
    void CheckLoadCellCalibration() override;
    // Force per raw count of a record: polarity × full scale × 0.3182 / calibration, in the
    // controller's order of operations.
    static double ComputeForceScale(const AxisRecord& axis);

    // --- Motion parameters and stored positions ---
    int SetMotionParameters(bool preload) override;
    int StorePositions(bool valid, int a, int b, int c, int d) override;
    int SavePositions(int ignored) override;

    // --- Stiffness curve and stored stiffness ---
    bool ReadStiffnessCurve();
    double GetCurveValueAtFullScale() const;
    int ReadStoredStiffness(int32_t* serial, float* value);

    // --- Small operations built on one command ---
    int GetTemperature(float* degC) override;
    // As GetTemperature, but a reply that is no number fails (-1) and degC stays.
    int ReadTemperatureChecked(float* degC);
    int SyncTemperatureSetPoint() override;
    int SetExternalSyncPulse() override;
    int ResetController() override;
    int SetOpticsZoomFactor(float factor);
    int GetHeaterSettings(double* c3, double* c2, double* c1, double* c0, double* gain2,
                          double* gain3, double* gain4, int* int6, int* int10, int* fromRom);
    int SetHeaterPid(float gain2, float gain3, float gain4);
    int SetHeaterSettings(float c3, float c2, float c1, float c0, float gain2, float gain3,
                          float gain4);
    // The reply as an integer, -1 on a transport failure. Refused with -1, nothing sent,
    // while no guard number is configured (SensorRomGuard).
    int ProgramSensorRom(int a, float b, float c, int d, uint8_t e, float f, float g, int8_t h,
                         float l);
    // The heater firmware's guard number from the settings ([Tessivane] SensorRomGuard);
    // false when none is configured.
    static bool SensorRomGuard(int32_t& guard);

    // --- Sample stream ---
    void StartMoveTable(bool start) override;
    // Fetches every ready sample in queries of at most '<' records and 1024 bytes.
    int ReadSamples(std::span<SampleRecord> ring, int& writeIndex, int* count, int mode) override;
    // k records with ':'(letter, k): 'N' the next ones of the stream, 'R' the newest.
    int QuerySamples(int k, std::span<SampleRecord> ring, int& writeIndex, char letter);
    // Decodes whole records of bytes into ring at writeIndex; -1 when the sample size cannot
    // hold a record of the channels.
    int ParseSamples(std::span<const uint8_t> bytes, std::span<SampleRecord> ring,
                     int& writeIndex);
    double ConvertForce(int channel, int raw);
    int32_t ConvertPosition(int channel, int32_t counts);
    int AverageReadings(double* fx, double* fy, float* temp, int n) override;
    int AverageForces(double* fx, double* fy, int n);
    int AverageChannelForce(int channel, double* force, int n);
    // The sample size (parameter 7), read once it is non-zero; 0 when unknown.
    int SampleSize();

    // The seven configuration words of the connect-time parameter query (indices 0 to 6); the
    // biaxial engine deletes the cameras when word 0 is 1 and word 5 is 0. Connect does not
    // read them yet, so they stay 0.
    std::array<int32_t, 7> configWords{};

    PhaseStartPositions GetPhaseStartPositions() const;
    // Reads and clears the new-phase flag.
    bool TakeNewPhase() { return newPhaseFlag.exchange(0) != 0; }
    std::atomic<uint8_t> newPhaseFlag{0};
    uint16_t LastSampleStatus() const;

    // --- Positions: counts and micrometres ---
    virtual int GetMotorChannel(int axis) const;
    int GetPrimaryMotor(int channel) const;
    double GetMotorStep(int motor) const;
    int32_t CountsToMicrons(int motor, int32_t counts) const;
    int32_t MicronsToCounts(int channel, double um) const;
    int GetChannelPosition(int channel, double* um);
    // The reference (counter at size zero) of a motor channel 0..5; 0 for any other.
    int32_t ReferenceOf(int motor) const;

    // --- Motion and positions ---
    // Moves and sequences return 0 done, 1 when the emergency stop is pressed, -1 refused
    // (no usable microstep count or step size, a size below the minimum), or the status of
    // the transaction that failed; the windows armed until then stay armed.
    int FindContactZero() override;
    int MoveToSize(double x, double y, bool protect, bool verify, int* misses) override;
    int GetAxisResolution(int axis, double* um) override;
    int ZeroSize() override;
    int StopAxis(int axis) override;
    int SetAxisLimits(int axis, bool enable, int* min, int* max) override;
    int GetPosition(int* x, int* y) override;
    int ResetActuators(int a, int b, int c, int d) override;
    int ResetActuator(int axis, double size) override;
    int SetPosition(int, int) override { return 0; }
    int GetMoveTableSpace(int* entries) override;
    void StopAllAxes() override;
    void Jog(int axis, int speed, int direction, int mirror) override;
    void JogAxis(int axis) override;
    void RefreshJog() override;
    int Preload() override;
    void SetSize(double mm) override;

    // '['(motor of the axis, move mode, target microsteps).
    int MoveAxisTo(int axis, int target);
    int MoveAxisRelative(int axis, int delta);
    // Polls '\' every 100 ms: 1 when it reads 0, -1 on a failed poll or after the move
    // deadline ([Tessivane] MoveTimeoutS).
    int WaitWhileMoving();
    // Once the test is closing: the wait's one log line and the stop of every motor, true.
    bool CutShortByClosing(const char* what);
    int MoveAxisToSize(int axis, double size);
    int MoveChannelToSize(int channel, double size, int mode);
    struct ForceWindow {
        double low = 0.0;  // mN
        double high = 0.0;
        int kind = 0;  // 0 no load cell type, 1 the full window, 2 a safe-load window
    };
    ForceWindow ComputeForceWindow(int channel, int speed) const;
    int SetChannelForceLimits(int motor, int mode, double low, double high);
    int SetChannelPositionLimits(int channel, bool enable, double min, double max);
    int SetReferences(int a, int b, int c, int d);
    int SetChannelPosition(int channel, double um);
    int ShowChannelPosition(int channel);
    int ShowChannelPositions() override;
    int StoreJogEndPosition(int motor);
    int JogChannel(int channel, int speed, int direction, int mirror);
    int JogMotor(int motor, int speed, int direction, int mirror);
    // -1 (logged) for no motor channel 0..9, 0 when the motor already jogs at that speed (no
    // command then), 1 for a change.
    int CheckJogChange(int motor, int speed);
    // The jog bookkeeping of a motor channel 0..9 after a 'Z' command.
    void RecordJog(int motor, int speed, int direction);
    int CheckRangeAndStorePositions();
    // The reference of a logical axis: 4, 5, 6, 7 have those of motors 0, 2, 1, 3.
    int32_t AxisReference(int axis) const;

    // --- Test-program download and stiffness compensation ---
    // Sends the program of a set table for n channels (frame results are not checked; a
    // failure sets the error word, which refuses the rest). The first two start values
    // (the channels' positions, um) become the phase-start positions of the decoder.
    void DownloadTestProgram(int n, const SetTable& table, std::span<const double> startValues);
    int CalibrateSystemStiffness() override;
    double MeasureStiffnessX() override { return -1.0; }
    double MeasureStiffnessY() override { return -1.0; }
    bool IsStiffnessCalibrated() override;
    double GetStiffnessCorrection(int axis, double force) override;
    void ApplyCompensationSetting() override;
    int WriteStiffnessRecord(int serial, float value);

    // --- Fields of the second generation ---
    std::array<int32_t, 10> axisMap{0, 0, 0, 0, 0, 2, 1, 3, 0, 0};
    std::array<double, 6> stepSizes{-1.0, -1.0, -1.0, -1.0, -1.0, -1.0};
    int32_t moveMode = 9;
    uint8_t motorBlocksDefined = 0;
    std::vector<MotorBlock> motorBlocks;
    double opticsZoomFactor = 1.0;
    std::array<int32_t, 6> axisStates{};
    std::array<int32_t, 6> referencePositions{};
    uint8_t connected = 0;
    uint8_t initialised = 0;
    int32_t lastHighLoadValue = 0;  // the value last written to settings 10..15
    StiffnessCurve curve;
    uint8_t curvePresent = 0;
    // (serial number, calibration) pairs the controller remembers; replaced at each set-up.
    std::vector<std::pair<int32_t, float>> calibrationHistory;

protected:
    // The homeable flag of the block of the channel's motor (false without a block).
    bool IsChannelHomeable(int channel) override;

    // Stores a failure; the first failure stays (a success never clears the word).
    void StoreError(int status);

    // Read from the controller once and then kept (0 and -1.0 while unknown).
    std::atomic<uint16_t> m_sampleSize{0};
    std::atomic<uint16_t> m_samplesPerQuery{0};
    std::atomic<float> m_pressureScale{-1.0f};

private:
    class BusyScope;
    // Sends wire (exactly these bytes) and runs receive for the reply, under the busy flag.
    template <typename Receive>
    int Transact(std::string_view wire, Receive receive);

    // Set while a transaction owns the port: taken by test-and-set, released after the reply.
    std::atomic_flag m_busyFlag;
    // A reply whose read a Stop or the close cut short may still arrive. Guarded by
    // m_busyFlag.
    bool m_replyCancelled = false;
    // Purges the input when the last reply was cut short; with the busy flag held.
    void PurgeAfterCancelledReply();

    int QueryInt(std::string_view command, int32_t* value);
    int QueryDouble(std::string_view command, double* value);
    int QueryInt32Bytes(std::string_view command, int32_t* value);
    int QueryFloatBytes(std::string_view command, float* value);
    // A heater value: a little-endian int32 or float32.
    int QueryHeater(std::string_view command, bool isInt, double* value);
    bool EnsurePressureScale(int motor);
    struct SampleAverages {
        std::array<double, 6> forces{};
        double temperature = 0.0;
        int32_t firstPosition0 = 0;  // channel 0 of the first entry
    };
    // Means over n samples of the 'R' stream, fetched in rounds on the process clock.
    int CollectAverages(int n, SampleAverages& averages);
    // X and Y means on controls 47 (and 72 on a Vasculon of model 0) and 48.
    void ShowAverageForces(double fx, double fy);

    // The sample decoder. ParseSamples runs on the timer thread and on the window thread, so
    // its state is guarded by m_decoderMutex (the new-phase flag is atomic on its own).
    mutable std::mutex m_decoderMutex;
    PhaseStartPositions m_phaseStart;  // guarded by m_decoderMutex
    int32_t m_lastPhase = -1;          // guarded by m_decoderMutex
    int32_t m_lastSet = -1;            // guarded by m_decoderMutex
    int32_t m_lastCycleWord = -1;      // guarded by m_decoderMutex
    uint32_t m_lastStatus = 0;         // guarded by m_decoderMutex
    int32_t m_lastRepetition = 0;      // guarded by m_decoderMutex
    int32_t m_cycleExtension = 0;      // guarded by m_decoderMutex

    // Motion helpers: 256 / microsteps of a motor (refused with -1 and a log line when the
    // count cannot divide a full step), and the step size of a logical axis.
    int MicrostepDivisor(int motor, int* divisor);
    int AxisStep(int axis, double* um);
    // The minimum-size refusal of a Tallomer of model 0: true (and the box) when size is
    // below the minimum.
    bool RefuseBelowMinimumSize(double size);
    int MoveToSizeOneChannel(double x, bool verify, int* misses);
    int MoveToSizeTwoChannels(double x, double y, bool protect, bool verify, int* misses);
    int VerifyAxisPosition(int axis, int32_t want, int divisor, const char* format,
                           int* misses);
    int m_jogWindowKind = 0;  // the kind of the last jog window armed at a non-zero speed
    // The deadline of waits that the controller ends itself ([Tessivane] MoveTimeoutS).
    static int64_t MoveTimeoutMs();
    // The calibration's start: mean channel-0 force and channel-0 position (um).
    int CalibrationStart(double* mean, double* start);
};

}  // namespace qm
