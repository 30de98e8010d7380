// The wire formats of the second-generation controller: frame bytes, frame builders and the
// strict little-endian readers of its binary replies. Pure functions, no port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qm::gen2 {

constexpr char kCommandFrame = '\x1C';
constexpr char kProgramFrame = '\x1D';
constexpr char kRawFrame = '\x1E';
constexpr std::size_t kMaxRawFrameBytes = 256;
// An acknowledgement line is read into a buffer of this size (at most 1023 characters).
constexpr int kAckBufferSize = 1024;

// 0x1C, the opcode, then the arguments formatted in the classic locale ("(%d,%d)" ...).
std::string CommandFrame(char opcode);
std::string CommandFrameF(char opcode, const char* argsFormat, ...)
    __attribute__((format(printf, 2, 3)));
// 0x1D frames of the test-program download.
std::string ProgramFrame(char opcode);
std::string ProgramFrameF(char opcode, const char* argsFormat, ...)
    __attribute__((format(printf, 2, 3)));
// A plain text command ("ResetAll", "QueryRev(%d)").
std::string TextCommandF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What goes on the wire for a command text: everything up to its first NUL (a frame never
// carries a NUL).
std::string_view WireBytes(std::string_view command);

// Text replies: the leading decimal number; a reply that is no number reads as 0.
int32_t ParseIntReply(std::string_view reply);
double ParseFloatReply(std::string_view reply);

// A double as int32, truncated toward zero and saturated at the int32 range; 0 for NaN. Every
// conversion of a computed count or threshold goes through it, so none is undefined.
int32_t SaturateToInt32(double value);

// Little-endian values of a binary reply. The caller checks offset + width <= size.
uint8_t ReadU8(std::span<const uint8_t> bytes, std::size_t offset);
int8_t ReadI8(std::span<const uint8_t> bytes, std::size_t offset);
uint16_t ReadU16(std::span<const uint8_t> bytes, std::size_t offset);
int16_t ReadI16(std::span<const uint8_t> bytes, std::size_t offset);
uint32_t ReadU32(std::span<const uint8_t> bytes, std::size_t offset);
int32_t ReadI32(std::span<const uint8_t> bytes, std::size_t offset);
float ReadF32(std::span<const uint8_t> bytes, std::size_t offset);

}  // namespace qm::gen2

namespace qm::gen2 {

// Controller parameters read with 'c'.
namespace Param {
constexpr int RunState = 3;  // 6: the last motion was stopped to protect a load cell
constexpr int ProductType = 4;
constexpr int Model = 6;
constexpr int SampleSize = 7;  // bytes per sample record
constexpr int SampleRate = 8;  // rate code, see SampleRateHz
constexpr int EmergencyStopPressed = 20;
constexpr int EmergencyStopLatched = 21;
constexpr int AxisState0 = 22;  // 22..27: axes 0..5; 3 and 4 mark a high-load actuator
constexpr int Variant = 28;
constexpr int ChannelBlockSize = 31;
constexpr int LoadCellPresent0 = 40;  // 40..45: channels 0..5
constexpr int CompensationValue = 78;
constexpr int TemperatureWords = 60;  // read as (60, 0)
constexpr int PressureSensor = 30;    // read as (30, motor, 1) and (30, motor, 2)
constexpr int RunStateLoadCellProtected = 6;
}  // namespace Param

// Settings written with 'w'.
namespace Setting {
constexpr unsigned ZeroingLoadCells = 0;
constexpr unsigned StrainFeedback = 1;
constexpr unsigned Compensation = 6;
constexpr unsigned HighLoad0 = 10;  // 10..15: axes 0..5
constexpr unsigned HighLoadLast = 15;
constexpr unsigned MotorEnable = 40;
}  // namespace Setting

// Motor registers ('C' read, 'D' write).
namespace MotorRegister {
constexpr int StoredPosition = 0;
constexpr int Reference = 1;
constexpr int TravelEnd = 2;
constexpr int StoredValid = 3;
constexpr int ConversionMarker = 4;  // motor 0 only
}  // namespace MotorRegister

// EEPROM value ids.
namespace Eeprom {
constexpr int OpticsZoomFactor = 4874;
constexpr int MotorFlag(int motor)
{
    return 4813 + 12 * motor;
}
constexpr int MotorGain(int motor, int i)
{
    return 4817 + 4 * (3 * motor + i);
}
}  // namespace Eeprom

// Heater parameters of channel 0 ('z' stored, 'r' running, 's' write).
namespace Heater {
constexpr int C0 = 0;
constexpr int C1 = 1;
constexpr int Gain2 = 2;
constexpr int Gain3 = 3;
constexpr int Gain4 = 4;
constexpr int SetPoint = 5;
constexpr int Integer6 = 6;
constexpr int C2 = 8;
constexpr int C3 = 9;
constexpr int Integer10 = 10;
constexpr int FactorsFromRom = 11;
}  // namespace Heater

// Largest reply of one sample query.
constexpr std::size_t kMaxSampleQueryBytes = 1024;

}  // namespace qm::gen2
