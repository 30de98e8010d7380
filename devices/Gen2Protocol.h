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

// Little-endian values of a binary reply. The caller checks offset + width <= size.
uint8_t ReadU8(std::span<const uint8_t> bytes, std::size_t offset);
int8_t ReadI8(std::span<const uint8_t> bytes, std::size_t offset);
uint16_t ReadU16(std::span<const uint8_t> bytes, std::size_t offset);
int16_t ReadI16(std::span<const uint8_t> bytes, std::size_t offset);
uint32_t ReadU32(std::span<const uint8_t> bytes, std::size_t offset);
int32_t ReadI32(std::span<const uint8_t> bytes, std::size_t offset);
float ReadF32(std::span<const uint8_t> bytes, std::size_t offset);

}  // namespace qm::gen2
