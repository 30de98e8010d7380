/*
 * Builds the byte strings sent to the controller and turns its text and binary replies back into
 * numbers. The variadic builders each open and close their own argument list; the two framed ones
 * share a helper that puts the frame byte and opcode ahead of the formatted arguments. Text
 * replies pass through a leading-number parser, while the wider binary readers assemble bytes and
 * reinterpret the unsigned result as signed or float. No state is kept, so calls need no order.
 */
#include "devices/gen2/Gen2Protocol.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "platform/Numbers.h"

namespace qm::gen2 {

namespace {

std::string Frame(char frameByte, char opcode, const char* argsFormat, va_list args)
{
    // Braces give a two-character string; parentheses would pick the count-and-fill constructor.
    std::string frame{frameByte, opcode};
    if (argsFormat != nullptr) {
        frame += FormatCv(argsFormat, args);
    }
    return frame;
}

}  // namespace

std::string CommandFrame(char opcode)
{
    return std::string{kCommandFrame, opcode};
}

std::string CommandFrameF(char opcode, const char* argsFormat, ...)
{
    va_list args;
    va_start(args, argsFormat);
    std::string frame = Frame(kCommandFrame, opcode, argsFormat, args);
    va_end(args);
    return frame;
}

std::string ProgramFrame(char opcode)
{
    return std::string{kProgramFrame, opcode};
}

std::string ProgramFrameF(char opcode, const char* argsFormat, ...)
{
    va_list args;
    va_start(args, argsFormat);
    std::string frame = Frame(kProgramFrame, opcode, argsFormat, args);
    va_end(args);
    return frame;
}

std::string TextCommandF(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatCv(format, args);
    va_end(args);
    return text;
}

std::string_view WireBytes(std::string_view command)
{
    // The result views the caller's bytes, so it must not outlive them.
    const std::size_t nul = command.find('\0');
    return nul == std::string_view::npos ? command : command.substr(0, nul);
}

int32_t ParseIntReply(std::string_view reply)
{
    const ParseResult<long> number = ParseLeadingInt(reply);
    if (number.status == ParseStatus::OutOfRange) {
        // The controller's integers are 32 bits wide; a wider one saturates as strtol does.
        return number.value < 0 ? std::numeric_limits<int32_t>::min()
                                : std::numeric_limits<int32_t>::max();
    }
    return number.ok() ? static_cast<int32_t>(number.value) : 0;
}

double ParseFloatReply(std::string_view reply)
{
    const ParseResult<double> number = ParseLeadingDouble(reply);
    return number.ok() ? number.value : 0.0;
}

int32_t SaturateToInt32(double value)
{
    // Tested first because fmax drops a NaN operand, which would turn NaN into the lower limit.
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    // Clamping comes before the cast, which is undefined out of range: 3e9 gives 2147483647, -2.7
    // gives -2.
    return static_cast<int32_t>(std::fmin(std::fmax(value, lo), hi));
}

uint8_t ReadU8(std::span<const uint8_t> bytes, std::size_t offset)
{
    return bytes[offset];
}

int8_t ReadI8(std::span<const uint8_t> bytes, std::size_t offset)
{
    return static_cast<int8_t>(bytes[offset]);
}

uint16_t ReadU16(std::span<const uint8_t> bytes, std::size_t offset)
{
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

int16_t ReadI16(std::span<const uint8_t> bytes, std::size_t offset)
{
    return static_cast<int16_t>(ReadU16(bytes, offset));
}

uint32_t ReadU32(std::span<const uint8_t> bytes, std::size_t offset)
{
    // Each byte is widened before it is shifted; as a promoted int, 0x80 << 24 would reach the
    // sign bit.
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

int32_t ReadI32(std::span<const uint8_t> bytes, std::size_t offset)
{
    return static_cast<int32_t>(ReadU32(bytes, offset));
}

float ReadF32(std::span<const uint8_t> bytes, std::size_t offset)
{
    const uint32_t raw = ReadU32(bytes, offset);
    float value;
    // Copies the bit pattern without breaking the aliasing rules: bytes 00 00 80 3F give 1.0.
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

}  // namespace qm::gen2
