/*
 * Turns the acquisition settings into one line of key and value words and reads such a line back.
 * FormatLine writes the keys in a fixed order, while ParseLine goes by the key words, so their
 * order does not matter to it. Camera and light codes pass through two name tables in both
 * directions. Each value is stored as soon as it is read, so a line that breaks off at a bad value
 * leaves the fields before it changed and the rest as they were.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include "imaging/Image.h"
#include "platform/Numbers.h"

namespace qm {

namespace {

// One table row. A name must hold no white space, since ParseLine reads it back as a single word.
struct Name {
    int code;
    const char* name;
};

// Written by code; read by exact name (the first entry of a code is the one written).
constexpr Name kCameraNames[] = {
    {0, "Dage"},     {1, "Retiga1300C"},    {2, "SonyX700"}, {3, "SonyXS910"}, {5, "DMK33UX"},
    {5, "DMK"},      {6, "LogitechWebCam"}, {9, "See3Cam"},  {10, "DMK27AU"},
};
constexpr Name kLightNames[] = {{0, "Fostec8375"}, {1, "Volpi"}};

template <size_t N>
std::string NameFor(const Name (&table)[N], int code)
{
    for (const Name& n : table) {
        if (n.code == code) {
            return n.name;
        }
    }
    // No table holds this name, so an unknown code does not survive a round trip: camera code 4 is
    // written as "?" and read back as -1.
    return "?";
}

// Several names may share a code: "DMK" and "DMK33UX" both give 5, and 5 is written as "DMK33UX".
// Case matters.
template <size_t N>
int CodeFor(const Name (&table)[N], std::string_view name)
{
    for (const Name& n : table) {
        if (name == n.name) {
            return n.code;
        }
    }
    return -1;
}

// A fixed set of characters, so the split depends on no locale and negative char values need no
// cast, as they would for std::isspace.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Whitespace-separated tokens of a text, one at a time.
class Tokens {
public:
    explicit Tokens(std::string_view text) : m_text(text) {}
    // The token is a view into the text given to the constructor and is valid only as long as that
    // text. It stays untouched when only white space is left.
    bool Next(std::string_view& token)
    {
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) {
            ++m_pos;
        }
        if (m_pos >= m_text.size()) {
            return false;
        }
        const size_t start = m_pos;
        while (m_pos < m_text.size() && !IsSpace(m_text[m_pos])) {
            ++m_pos;
        }
        token = m_text.substr(start, m_pos - start);
        return true;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// A value token is read only when the whole token is a number in the field's range.
bool ReadInt(Tokens& tokens, long low, long high, long& value)
{
    std::string_view token;
    if (!tokens.Next(token)) {
        return false;
    }
    const ParseResult<long> r = ParseLeadingInt(token);
    // For "12.5" the leading number 12 covers 2 of 4 characters, so the token is refused and value
    // keeps what it held.
    if (!r.ok() || r.used != token.size() || r.value < low || r.value > high) {
        return false;
    }
    value = r.value;
    return true;
}

bool ReadInt32(Tokens& tokens, int32_t& field)
{
    long v = 0;
    // long can be wider than 32 bits, so the range is checked before narrowing: 2147483648 is
    // refused, not wrapped to a negative number.
    if (!ReadInt(tokens, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                 v)) {
        return false;
    }
    field = static_cast<int32_t>(v);
    return true;
}

bool ReadUint16(Tokens& tokens, uint16_t& field)
{
    long v = 0;
    // 65535 is the largest value taken; -1 and 65536 are refused instead of wrapping.
    if (!ReadInt(tokens, 0, std::numeric_limits<uint16_t>::max(), v)) {
        return false;
    }
    field = static_cast<uint16_t>(v);
    return true;
}

bool ReadFloat(Tokens& tokens, float& field)
{
    std::string_view token;
    if (!tokens.Next(token)) {
        return false;
    }
    const ParseResult<double> r = ParseLeadingDouble(token);
    constexpr double kMax = std::numeric_limits<float>::max();
    // Compared as double before the cast, because converting a value outside float's range is
    // undefined: 1e39 is refused, as the largest float is about 3.4e38.
    if (!r.ok() || r.used != token.size() || r.value > kMax || r.value < -kMax) {
        return false;
    }
    field = static_cast<float>(r.value);
    return true;
}

}  // namespace

std::string CameraNameForCode(int code)
{
    return NameFor(kCameraNames, code);
}

int CameraCodeForName(std::string_view name)
{
    return CodeFor(kCameraNames, name);
}

std::string LightNameForCode(int code)
{
    return NameFor(kLightNames, code);
}

int LightCodeForName(std::string_view name)
{
    return CodeFor(kLightNames, name);
}

std::string AcquisitionSettings::FormatLine() const
{
    // The arguments must keep the order and types of the format string. %f writes six decimals, so
    // a scale of 0.0000004 comes out as 0.000000.
    return FormatC(
        "EXPOSE %d GAIN %d OFFSET %d SHUTTER %d BIN %d COOL %d XSCALE %f YSCALE %f XPOS %d "
        "YPOS %d XFULL %d YFULL %d CAMERA %s LIGHT %s %d %d TEMP %f",
        exposure, gain, offset, shutter, static_cast<int>(bin), static_cast<int>(cool),
        static_cast<double>(xScale), static_cast<double>(yScale), xPosition, yPosition, xFull,
        yFull, CameraNameForCode(cameraCode).c_str(), LightNameForCode(lightCode).c_str(),
        lightValue1, lightValue2, static_cast<double>(temperature));
}

// Returns the full length of the line even when the buffer is too small, so a result of size or
// more means the text was cut. A 200-character line and size 10 give 9 characters, the end mark
// and a result of 200.
size_t AcquisitionSettings::FormatLine(char* buffer, size_t size) const
{
    const std::string line = FormatLine();
    if (buffer != nullptr && size > 0) {
        const size_t n = std::min(line.size(), size - 1);
        std::memcpy(buffer, line.data(), n);
        buffer[n] = '\0';
    }
    return line.size();
}

void AcquisitionSettings::ParseLine(std::string_view text)
{
    Tokens tokens(text);
    std::string_view key;
    // A word that is no known key is skipped alone; the word after it is then tried as a key
    // itself.
    while (tokens.Next(key)) {
        bool ok = true;
        if (key == "EXPOSE") {
            ok = ReadInt32(tokens, exposure);
        } else if (key == "GAIN") {
            ok = ReadInt32(tokens, gain);
        } else if (key == "OFFSET") {
            ok = ReadInt32(tokens, offset);
        } else if (key == "SHUTTER") {
            ok = ReadInt32(tokens, shutter);
        } else if (key == "XPOS") {
            ok = ReadInt32(tokens, xPosition);
        } else if (key == "YPOS") {
            ok = ReadInt32(tokens, yPosition);
        } else if (key == "XFULL") {
            ok = ReadInt32(tokens, xFull);
        } else if (key == "YFULL") {
            ok = ReadInt32(tokens, yFull);
        } else if (key == "BIN") {
            ok = ReadUint16(tokens, bin);
        } else if (key == "COOL") {
            ok = ReadUint16(tokens, cool);
        } else if (key == "XSCALE") {
            ok = ReadFloat(tokens, xScale);
        } else if (key == "YSCALE") {
            ok = ReadFloat(tokens, yScale);
        } else if (key == "TEMP") {
            ok = ReadFloat(tokens, temperature);
        } else if (key == "CAMERA") {
            std::string_view name;
            ok = tokens.Next(name);
            if (ok) {
                // An unknown name sets the code to -1 and parsing goes on, unlike a bad number,
                // which ends it.
                cameraCode = CameraCodeForName(name);
            }
        } else if (key == "LIGHT") {
            std::string_view name;
            ok = tokens.Next(name);
            if (ok) {
                lightCode = LightCodeForName(name);
                // The code is already stored here, so a bad first or second value still leaves the
                // new light code in place.
                ok = ReadInt32(tokens, lightValue1) && ReadInt32(tokens, lightValue2);
            }
        }
        // In "GAIN 3 BIN x COOL 1" gain becomes 3, BIN fails on "x" and COOL is not reached.
        if (!ok) {
            return;
        }
    }
}

}  // namespace qm
