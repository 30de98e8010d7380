// The microcontroller-board controller of the simpler tester: up to six stepper axes (1 to 6;
// the optics stage uses 4, 5 and 6), a heater with a temperature probe and PID control, and
// four calibration sets kept in the board's flash and mirrored in files in "FlashMemory"
// beside the executable (TolvexMirrorFiles.h).
//
// The wire: every command is "0", a letter and blank-separated decimal arguments, ended by
// CR; the board answers every command with one CR-ended line. The queries ("0?...") carry a
// value in that line; for the others it is only an acknowledgement. The driver uses a port of
// its own (the board port), found by Detect; the Device port is not used.
//
// Units: distances in micrometres, positions on the board in microsteps (0.666666667 full
// steps per um, 8 microsteps per full step), temperatures in degrees Celsius, times on the
// process clock in milliseconds.
//
// Thread rules: the document's worker connects, the manual-control worker jogs, polls the
// temperature and switches idle axes off, the compression engine moves, and the window side
// sets the heater and uploads calibrations, all on one board port. One mutex per controller
// makes every exchange (a line out and its reply in) exclusive, and is held across the
// sequences that must reach the board together: an upload's header and value lines, a set
// point with the PID upload it causes, the identity queries, a preset move with its waits,
// the hardware-info block. The positions, enable flags, status word and identity are read and
// written under it. No box is shown and no control text is sent while it is held. The
// calibration sets behind the reference accessors (PID, hardware info, piezo, preset tables)
// are filled by the window side while it has paused the worker (request 16); the operations
// of this class read them under the mutex. The set point, the last temperature and the ready
// flag are atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devices/Device.h"

namespace qm {

// The installation described by the board's hardware-info block.
struct TolvexHardwareInfo {
    bool firstFlag = false;  // set: the installation is built from this block alone
    int camera1 = -1;        // camera type code: 5, 6, 9, 10; -1 none
    int camera2 = -1;
    bool shearAxis = false;  // the second flag
    int optics = 0;          // optics code 0..3
    int device = 39;         // device type code of the motion device: 36, 39, 40, 63
    std::array<int, 4> numbers{};  // kept, written and uploaded; their meaning is the board's

    bool operator==(const TolvexHardwareInfo&) const = default;
};

// The piezo stage's step sizes as the board keeps them: four groups of four values (one per
// amplitude slot). The mirror file holds a and b in lines 1-4, c and d in lines 5-8.
struct TolvexPiezoCalibration {
    std::array<double, 4> a{};
    std::array<double, 4> b{};
    std::array<double, 4> c{};
    std::array<double, 4> d{};

    bool operator==(const TolvexPiezoCalibration&) const = default;
};

// Set point (degrees Celsius), then PID constants 1 to 5 (Kp, Ki, Kd, C1, C0).
using TolvexPid = std::array<double, 6>;

namespace tolvex {

constexpr double kStepsPerUm = 0.666666667;
constexpr int kMicrosteps = 8;
// Command lines are built in a buffer of this size, NUL included.
constexpr std::size_t kLineBufferSize = 64;
constexpr int kAxisCount = 6;
constexpr int kPresetCount = 6;
constexpr int kTemperatureControlId = 44;

// printf-style in the classic locale; false (line empty) when the line does not fit the
// line buffer.
bool FormatLine(std::string& line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The microsteps of a move: floor(um * 0.666666667 * 8 + 0.5). False for a distance that is
// not finite or whose steps do not fit an int32.
bool MoveSteps(double um, int& steps);
// Microsteps back to um.
double StepsToUm(double steps);
// (int)(um * 0.666666667 * 8), truncated; saturated at the int32 limits, 0 for NaN.
int TruncatedSteps(double um);

// A reply that is a decimal integer (leading blanks allowed, trailing text ignored).
bool ParseIntReply(std::string_view reply, int& value);
// A reply that is a decimal number.
bool ParseNumberReply(std::string_view reply, double& value);

// The firmware version of the identity strings: 1000 unless the third string holds "VERSION"
// (any case) followed, within eight characters, by a number; then that number * 1000, rounded.
int ParseFirmwareVersion(const std::vector<std::string>& identity);

}  // namespace tolvex

class CTolvexController : public Device {
public:
    CTolvexController();
    ~CTolvexController() override;

    // --- Device ---
    // The DEVICES line is id, type name and "Logging" when set: there is no port word.
    void ReadConfig(std::istream& in, int id, std::string& token) override;
    void WriteConfig(std::ostream& out) override;
    // The device log (with Logging), the board port at 115200 baud with the default read
    // time-out, then the board's reboot pauses (700 ms, a purge, 600 ms), ReadIdentity and the
    // heater on. A port that cannot be opened shows its box and ends the program (code 1). After
    // the communication-error box of the identity check the heater is left off (logged).
    int Open() override;
    // The four calibration sets with their fallbacks, then all axes off. Returns 1.
    int Initialize() override;
    // Velocity 40000 and acceleration 30000 on all axes.
    void ApplySettings() override;
    // 10 ms, Reset, 200 ms, the board port closed, the device log flushed.
    void Close() override;
    // Purges the board port; 0.
    int ClearBuffers() override;
    std::string GetTypeName() override { return "TolvexController"; }
    // The first port whose description holds "Arduino" (logged), else the first whose hardware
    // id holds "VID_2341" and "PID_003". The auto-detect flag is not consulted.
    bool Detect(const std::vector<SerialPortInfo>& ports) override;

    // --- Transactions (each line carries its own CR; a line that does not fit the line
    // buffer is refused, logged, and nothing is sent) ---
    // Up to five attempts of the line and one reply line; 0 when one attempt got both, else 1
    // with the status word 1024 (logged when the last read timed out). Every attempt purges
    // the port first, so a late or stray line never answers it; a read that times out is
    // followed by one more, so a slow board's reply is taken rather than the line sent again.
    int TransactAck(const std::string& line);
    // The same, reading the reply (at most maxLength bytes) into reply; 0 or -1.
    int TransactReply(const std::string& line, std::string& reply, int maxLength, int& length);
    // TransactAck; after a failure a purge and a second series ("\nOK Timed Out Waiting for
    // Response\n" when that fails too). 0 or 1.
    int SendCommand(const std::string& line);
    // TransactReply; after a failure a purge and a second series. 0 or -1.
    int Query(const std::string& line, std::string& reply, int maxLength, int& length);

    // --- Motion (moves and jogs take axes 1 to 6: -1 and nothing sent for another axis) ---
    // Relative move in whole microsteps, "0C" (manual moves). Adds the distance commanded to
    // the axis's commanded position. 1; -1 also for a distance whose steps cannot be sent.
    int MoveRelativeC(int axis, double um);
    // The same with "0D" (moves of the test engine).
    int MoveRelativeD(int axis, double um);
    // MoveRelativeD; returns the um actually commanded (whole steps), 0.0 when refused.
    double MoveRelative(int axis, double um);
    // Enables the axis when it is off, then "0C"/"0D" with the steps. 1 or -1.
    int MoveStepsC(int axis, int steps);
    int MoveStepsD(int axis, int steps);
    int StartJog(int axis, int speed, bool negative);
    int StopJog(int axis);
    // Axis 0: all six; -1 and nothing sent outside 0..6.
    int EnableAxis(int axis, bool on);
    // Switches off every enabled axis idle for more than the idle time; how many.
    int DisableIdleAxes();
    // Polls the axis's status without pause until it stands still: 1; -1 on a failed query
    // or when the overall limit passes (logged).
    int WaitForStop(int axis);
    int ExerciseAxes();
    // Moves axes 4, 5 and 6 between two rows (0..5) of the preset tables and waits for them;
    // -1 and nothing moved for another row.
    int MoveBetweenPresets(int from, int to);
    int SetVelocity(int axis, int value);
    int SetAcceleration(int axis, int value);
    int Reset();

    // --- Read-back ---
    // The axis's position in microsteps; a failed query gives the last value read.
    int ReadPositionSteps(int axis);
    // The position in um, kept per axis; a failed query keeps the last value.
    double ReadPosition(int axis);
    // 0 standing still, 1 jogging; -1 when the query failed.
    int ReadAxisStatus(int axis);
    double GetCommandedPosition(int axis) const;
    int UmToSteps(int axis, double um) const;

    // --- Heater ---
    int SetHeater(bool on);
    // Degrees Celsius; a failed query keeps the last value. With notify, "%.1f" to control 44.
    double ReadTemperature(bool notify);
    // ReadTemperature that tells a reading from a failed read (false: celsius untouched,
    // nothing shown).
    bool ReadTemperatureChecked(bool notify, double& celsius);
    // The last exchange's series failed: the board did not confirm what it was sent.
    bool LastExchangeFailed() const;
    // "0T" with the set point in tenths; when it differs from the PID set point, that becomes
    // celsius and the PID values are written and uploaded. 1; -1 (nothing sent) for a value
    // that cannot be sent.
    int SetTemperature(double celsius);
    // "0K" with index and value * 1000 (truncated). 1, or -1 when the value cannot be sent.
    int SetTemperatureConstant(int index, double value);

    // --- Identity ---
    int ReadIdentity();
    // 2 for n > 4 (nothing sent), 1 when the query failed, else 0 with out the reply.
    int ReadIdentityString(int n, std::string& out);
    void ParseFirmwareVersion();

    // Codes 20 to 24: the set point and PID constants 1 to 4; any other: the optics scale.
    float GetParameter(int code) const;

    // --- Calibration mirror files and uploads (TolvexMirrorFiles.cpp) ---
    // The folder "FlashMemory" beside the executable.
    std::string GetFlashMemoryFolder() const;
    // 1 read; -1 when the file does not open (the set's defaults are then in place).
    int ReadHardwareInfoFile();
    int ReadOpticsPixPerUmFile();
    int ReadTemperaturePIDFile();
    int ReadPiezoCalibrationFile();
    // 1 written; -1 when the file could not be written.
    int WriteHardwareInfoFile();
    int WriteOpticsPixPerUmFile();
    int WriteTemperaturePIDFile();
    int WritePiezoCalibrationFile();
    // Each writes its file, then sends the block header and one line per value. 1; -1 and
    // nothing sent when a value cannot be sent.
    int UploadHardwareInfo();
    int UploadOpticsPixPerUm();
    int UploadTemperaturePID();
    int UploadPiezoCalibration();
    // "0I 4", its acknowledgement, then the block line. 1.
    int ReadHardwareInfoFromBoard();
    // -1.
    int SanitizeHardwareInfo();
    int CheckOpticsPixPerUm();
    int CheckTemperaturePID();
    int CheckPiezoCalibration();
    // Reloads all four sets; 2 HardwareInfo.ini, 4 OpticsPixPerUm.ini, 8 PiezoCalibration.ini
    // and 16 TemperaturePID.ini for each that did not open.
    int GetMissingSettingsFiles();

    // The board port takes the source too.
    void SetCancelSource(std::shared_ptr<const CancelSource> source) override;

    // --- State the engines and dialogs read and write ---
    std::vector<std::string> IdentityStrings() const;
    const std::string& GetBoardPortName() const { return m_boardPortName; }
    void SetBoardPortName(const std::string& name) { m_boardPortName = name; }
    Serial& BoardPort() { return m_boardPort; }
    int GetFirmwareVersion() const;
    int GetStatusWord() const;
    // The last position read of axis 1..6 (0.0 for another axis).
    double GetReadPosition(int axis) const;
    // Preset table 0, 1 or 2 (offsets of axes 4, 5 and 6), one entry per zoom step.
    std::array<int, tolvex::kPresetCount>& PresetTable(int table);
    bool IsAxisEnabled(int axis) const;
    int GetIdleTimeMs() const { return m_idleTimeMs; }
    double GetOpticsPixPerUm() const { return m_opticsPixPerUm; }
    void SetOpticsPixPerUm(double value) { m_opticsPixPerUm = value; }
    TolvexPid& TemperaturePid() { return m_pid; }
    TolvexHardwareInfo& HardwareInfo() { return m_hardwareInfo; }
    TolvexPiezoCalibration& PiezoCalibration() { return m_piezo; }
    bool GetLastDirectionNegative() const;
    double GetSetPoint() const { return m_setPointC.load(); }
    double GetLastTemperature() const { return m_lastTemperatureC.load(); }
    // Cleared by the window side before a position read-back, set by the worker after it.
    std::atomic<bool>& ReadyFlag() { return m_ready; }
    // True when the last ReadIdentity showed the communication-error box.
    bool IdentityFailed() const;

    // The overall limit of WaitForStop (real milliseconds); from the settings
    // ("TolvexController", "WaitForStopLimitMs", default 120000), tests shorten it.
    void SetWaitForStopLimitMs(int ms) { m_waitForStopLimitMs = ms; }

private:
    // The ...Locked operations require m_exchangeMutex held by the caller.

    // One series of up to five attempts; reply may be null (an acknowledgement). True when an
    // attempt got both the line out and a reply line in. A garbled reply line (a byte that is
    // no printable text) fails the series at once, and its caller sends the line no more.
    bool TransactLocked(const std::string& line, std::string* reply, int maxLength, int& length);
    int SendCommandLocked(const std::string& line);
    int QueryLocked(const std::string& line, std::string& reply, int maxLength, int& length);
    // A line for the board's 64-byte line buffer: not empty, shorter than the buffer. Logs a
    // line that is refused.
    bool LineFits(const std::string& line);
    // Sends an upload's lines when valid; else logs and sends nothing. 1 or -1.
    int SendUploadLocked(const char* what, bool valid, const std::vector<std::string>& lines);
    int UploadTemperaturePIDLocked();
    // "0<letter> <axis> <value>\r" through SendCommand.
    void SendAxisValueLocked(char letter, int axis, int value);
    int EnableAxisLocked(int axis, bool on);
    // Checks the axis (1..6, logged when not) and enables it when it is off.
    bool PrepareMotionLocked(int axis, const char* what);
    // The last direction and the axis's last command time.
    void NoteMotionLocked(int axis, bool negative);
    int MoveRelativeStepsLocked(char letter, int axis, double um, double* commandedUm);
    int MoveStepsLocked(char letter, int axis, int steps);
    int WaitForStopLocked(int axis);
    int ReadPositionStepsLocked(int axis);
    int ReadAxisStatusLocked(int axis);
    // shortIdentity is set when the first string stayed short after its second query (the
    // caller shows the box once the mutex is released).
    int ReadIdentityStringLocked(int n, std::string& out, bool& shortIdentity);
    // A query whose reply is a decimal integer; false when it failed or was no number.
    bool QueryIntLocked(const std::string& line, int& value);
    bool ValidAxis(int axis) const { return axis >= 1 && axis <= tolvex::kAxisCount; }
    static std::size_t Index(int axis) { return static_cast<std::size_t>(axis - 1); }
    void Refused(const std::string& what);
    static void ShowIdentityError();

    // One exchange or sequence on the board port at a time. Guards the port's traffic and
    // every member below but the atomics and the wait limit.
    mutable std::mutex m_exchangeMutex;
    std::vector<std::string> m_identity;
    std::string m_boardPortName;
    Serial m_boardPort;
    int m_firmwareVersion = 1000;
    std::array<double, tolvex::kAxisCount> m_readPositions{};
    std::array<int, tolvex::kAxisCount> m_readSteps{};
    std::array<std::array<int, tolvex::kPresetCount>, 3> m_presets{};
    std::array<int64_t, tolvex::kAxisCount> m_lastCommandMs{};
    std::array<bool, tolvex::kAxisCount> m_enabled{};
    int m_idleTimeMs = 10000;
    double m_opticsPixPerUm = 0.33;
    TolvexPid m_pid{};
    TolvexHardwareInfo m_hardwareInfo;
    TolvexPiezoCalibration m_piezo;
    int m_status = 0;
    // Both reads of an attempt passed without a byte; cleared by the next byte that comes.
    bool m_boardSilent = false;
    // The last series ended at a garbled reply line (not retried).
    bool m_replyGarbled = false;
    bool m_lastNegative = false;
    std::array<double, tolvex::kAxisCount> m_commanded{};
    std::atomic<double> m_setPointC{0.0};
    std::atomic<double> m_lastTemperatureC{0.0};
    std::atomic<bool> m_ready{false};
    bool m_identityFailed = false;
    int m_waitForStopLimitMs = 120000;
};

}  // namespace qm
