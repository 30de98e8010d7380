// tvGen1: construction, the transaction, the DEVICES line and port detection.
#include "devices/gen1/tvGen1.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <sstream>

#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProfileStore.h"

namespace qm {

namespace {

// Reply limit for plain commands, whose answer is received and checked for an error but not handed
// on.
constexpr int kAckBufferSize = 1024;

// The count integers of a preload line. A line with fewer words applies nothing and the next
// word is read; a word that is no number is not swallowed: it is what follows.
bool ReadInts(EntryLine& entry, std::size_t count, std::vector<int32_t>& values,
              std::string& token)
{
    // On false the list may hold the numbers read so far, so callers use it only after true.
    values.clear();
    for (std::size_t i = 0; i < count; ++i) {
        std::string word;
        if (!entry.Word(word)) {
            entry.Next();
            return false;
        }
        const ParseResult<long> number = ParseLeadingInt(word);
        if (!number.ok()) {
            // The word goes back through token, so the caller's next keyword test sees it. For
            // "Preload 1 2 PreloadEx" the third word ends the read, and the PreloadEx branch can
            // still take over.
            token = word;
            return false;
        }
        values.push_back(static_cast<int32_t>(number.value));
    }
    return true;
}

}  // namespace

tvGen1::tvGen1()
{
    m_id = 0;
    m_deviceType = DeviceTypes::TvGen1;
    m_autoDetectCOM = true;
    m_logging = false;
    // The first generation always reports as the product family of type 1.
    HardwareIdentity::productType = 1;
    HardwareIdentity::reserved = 0;
    ResetJogState();
    // The profile entry overrides the motion time limit; without one it is 120000 ms, two minutes.
    motionTimeoutMs = AppProfile().GetInt("Tallomer", "MotionTimeoutMs", 120000);
}

tvGen1::~tvGen1() = default;

int tvGen1::ClearBuffers()
{
    return Device::ClearBuffers();
}

// --- transport ---------------------------------------------------------------------------

int tvGen1::Transact(const std::string& line, std::string& reply, int maxLength)
{
    // Held over clearing, sending, receiving and the repeats, so that another thread can neither
    // clear away this reply nor take it for its own. Gives 0 for a normal reply, 1 when the port
    // failed or the wait was cancelled, and otherwise the controller's error code; errorWord tells
    // the kinds of failure apart.
    std::lock_guard lock(m_transaction);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A reply that came after an earlier time-out, or the rest of an overlong line, would
        // otherwise be taken as this command's answer and keep every later reply one behind.
        m_port.ClearBuffers();
        int status = m_port.Send(line.data(), static_cast<int>(line.size()), m_logging, m_log);
        errorWord = status;
        if (status != SerialStatus::Ok) {
            return 1;
        }
        int count = 0;
        status = m_port.ReceiveLine(reply, maxLength, count, m_logging, m_log);
        if (status == SerialStatus::Cancelled) {
            return 1;  // a Stop or the close, no failure of the link: the error word stays
        }
        errorWord = status;
        if (status != SerialStatus::Ok) {
            return 1;
        }
        // No error code in the text means a normal answer, which is left in reply for the caller.
        const std::optional<int> error = gen1::ParseErrorReply(reply);
        if (!error) {
            return 0;
        }
        // Only the retry code leads to another round; any other error would not change by sending
        // the line again and is returned at once.
        if (*error != gen1::kErrorRetry) {
            errorWord = gen1::kErrorWordError;
            return *error;
        }
    }
    // Reached after three retry answers in a row. Retry, retry and then a normal reply still gives
    // 0, from the third round.
    errorWord = gen1::kErrorWordError;
    return gen1::kErrorRetry;
}

// The reply has to be received even though its text is dropped: it carries the error code, and the
// next command may start only after it.
int tvGen1::SendCommand(const std::string& line)
{
    std::string reply;
    return Transact(line, reply, kAckBufferSize);
}

int tvGen1::Query(const std::string& line, std::string& reply, int maxLength)
{
    return Transact(line, reply, maxLength);
}

namespace {

// A formatted line, or nullopt (with a log line) when it does not fit the controller's buffer.
std::optional<std::string> CheckedLine(const char* format, va_list args)
{
    // A line of exactly kMaxLineLength characters passes, and an empty one is refused like one
    // that is too long. Nothing is cut to fit, since a shortened command could carry another
    // number than the one meant.
    std::string line = FormatCv(format, args);
    if (line.empty() || line.size() > gen1::kMaxLineLength) {
        MessageLog::Printf("tvGen1: line of %zu characters refused (the controller takes %zu)\n",
                           line.size(), gen1::kMaxLineLength);
        return std::nullopt;
    }
    return line;
}

}  // namespace

// Gives -1 for a line refused before sending, in which case errorWord keeps its earlier value;
// otherwise the result of Transact. The va_list is used up by CheckedLine and must be closed here
// before the line is sent.
int tvGen1::Command(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::optional<std::string> line = CheckedLine(format, args);
    va_end(args);
    return line ? SendCommand(*line) : -1;
}

int tvGen1::QueryF(std::string& reply, int maxLength, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::optional<std::string> line = CheckedLine(format, args);
    va_end(args);
    return line ? Query(*line, reply, maxLength) : -1;
}

// --- detection ---------------------------------------------------------------------------

int tvGen1::FindUsbPort(const std::vector<SerialPortInfo>& ports)
{
    // Both ids must stand in the same port's text, in this spelling and case. The first match
    // wins, and the result is an index into ports or -1.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string& id = ports[i].hardwareId;
        if (id.find("VID_0403") != std::string::npos && id.find("PID_6001") != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A port whose device path names the controller beats a USB id match, even when the latter comes
// earlier in the list: with an id match at 0 and a named path at 1, port 1 is taken. On false
// m_portName is unchanged, so a configured port stays in use.
bool tvGen1::Detect(const std::vector<SerialPortInfo>& ports)
{
    if (!m_autoDetectCOM) {
        return false;
    }
    int found = -1;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].devicePath.find("tallomer") != std::string::npos) {
            found = static_cast<int>(i);
            break;
        }
    }
    if (found < 0) {
        found = FindUsbPort(ports);
    }
    if (found < 0) {
        return false;
    }
    m_portName = ports[static_cast<std::size_t>(found)].portName;
    MessageLog::Printf("Tallomer Controller\n\tDetected on %s\n", m_portName.c_str());
    return true;
}

// --- DEVICES line --------------------------------------------------------------------------

void tvGen1::ReadConfig(std::istream& in, int id, std::string& token)
{
    // Token carries the word under examination in both directions: on return it holds the first
    // word that was not used here, for the caller to go on with.
    m_id = id;
    EntryLine entry(in, token);
    const std::vector<std::string> words = entry.RestOfLine();

    // A line without the keyword reads with auto-detection off, so that written lines
    // round-trip; its port is then the one used.
    m_autoDetectCOM = false;
    std::size_t i = 0;
    m_portName.clear();
    // The port is optional, so the first word counts as one only if it is none of the listed
    // keywords. A keyword added to the loop below belongs in this list as well, or a line starting
    // with it would lose it to the port name.
    if (!words.empty() && IsPortWord(words[0], {"AutoDetectCOM", "UniAxial", "LoadcellX", "LoadcellY",
                                               "Temperature", "SyncPulseDivisor", "IdleCurrent",
                                               "ThreadsPerInch", "IgnoreLoadcellErrors",
                                               "AllowCompressionTestModes", "NoHeater",
                                               "NoExternalSync", "Logging", "TestMode"})) {
        m_portName = words[0];
        i = 1;
    }
    // The number after a keyword; the word is consumed only when it is one.
    auto nextNumber = [&](double& value) {
        // On success i moves onto the number, and the loop's own step then passes it. In
        // "LoadcellX 50 2" two calls take 50 and 2; in "LoadcellX NoHeater" i stays, so NoHeater
        // is read next as a keyword.
        if (i + 1 < words.size()) {
            const ParseResult<double> number = ParseLeadingDouble(words[i + 1]);
            if (number.ok()) {
                value = number.value;
                ++i;
                return true;
            }
        }
        return false;
    };
    // Only noted here, because the channels are set up once, at the very end, after all settings
    // are known.
    bool uniAxial = false;
    for (; i < words.size(); ++i) {
        const std::string& word = words[i];
        double value = 0.0;
        if (word == "AutoDetectCOM") {
            m_autoDetectCOM = true;
        } else if (word == "UniAxial") {
            uniAxial = true;
        } else if (word == "LoadcellX" || word == "LoadcellY") {
            AxisRecord& axis = axes[word == "LoadcellX" ? 0 : 1];
            // The calibration is tried only after a full scale was found, so a single number is
            // always the full scale and leaves the calibration as it was.
            if (nextNumber(value)) {
                axis.fullScale = value;
                if (nextNumber(value)) {
                    axis.calibration = value;
                }
            }
        } else if (word == "Temperature") {
            if (nextNumber(value)) {
                temperatureSetPoint = value;
            }
        } else if (word == "SyncPulseDivisor" || word == "IdleCurrent" ||
                   word == "ThreadsPerInch" || word == "TestMode") {
            if (nextNumber(value)) {
                // Numbers are parsed as doubles and narrowed in this one place; one that does not
                // fit is logged and the setting keeps its value.
                const std::optional<int32_t> number = gen1::TruncateToInt32(value);
                if (!number) {
                    MessageLog::Printf("tvGen1: %s value out of range ignored\n", word.c_str());
                } else if (word == "SyncPulseDivisor") {
                    syncPulseDivisor = *number;
                } else if (word == "IdleCurrent") {
                    // Negative values are raised to 0 before the cast; -5 would otherwise turn
                    // into 4294967291.
                    idleCurrent = static_cast<uint32_t>(std::max(*number, 0));
                } else if (word == "ThreadsPerInch") {
                    threadsPerInch = *number;
                }
            }
        } else if (SetOptionFlag(word)) {
            // one of the option flags both controller generations know
        } else if (word == "Logging") {
            m_logging = true;
        }
    }
    // A sensitivity that gives no finite force scale cannot be used: the calibration counts as
    // invalid, so that the operator is asked to calibrate.
    for (int cell = 0; cell < 2; ++cell) {
        AxisRecord& axis = axes[static_cast<std::size_t>(cell)];
        const double bridge = axis.calibration * axis.excitation;
        // The negated comparison also catches NaN, besides zero and negative products; the second
        // test catches infinity. Both cells are checked after the whole line is read, whether or
        // not the line named them.
        if (!(bridge > 0.0) || !std::isfinite(bridge)) {
            axis.calibrationChanged = 1;
            MessageLog::Printf("tvGen1: load cell %c sensitivity %g is not usable\n",
                               cell == 0 ? 'X' : 'Y', axis.calibration);
        }
    }
    if (threadsPerInch <= 0) {
        MessageLog::Printf("tvGen1: ThreadsPerInch %d counts as 1\n", threadsPerInch);
    }

    // The continuation line with the preload settings, in any of its three forms, in turn.
    entry.Next();
    std::vector<int32_t> v;
    // Three separate tests rather than a chain: after a form is read, Next brings up the following
    // word, so a later form can follow and override the earlier one. When ReadInts fails it has
    // already set token, so no further Next may be called.
    if (token == "Preload") {
        if (ReadInts(entry, 5, v, token)) {
            std::copy(v.begin(), v.end(), motion.preload.begin());
            entry.Next();
        }
    }
    auto applyGains = [&](int32_t rateLevel) {
        // Needs motion.gainDivisor to be set beforehand. A divisor of 100 leaves the gains as they
        // are; any other value is worked into them by RescaleGains.
        if (motion.gainDivisor != 100 && !motion.RescaleGains()) {
            MessageLog::Printf("tvGen1: preload gain divisor is not positive; gains kept, "
                               "divisor 100\n");
        }
        // One level serves every entry and is held to 1 to 10: 0 becomes 1 and 12 becomes 10.
        const int32_t rate = std::clamp(rateLevel, 1, 10);
        motion.rateLevel.fill(rate);
    };
    if (token == "PreloadEx") {
        if (ReadInts(entry, 7, v, token)) {
            std::copy(v.begin(), v.begin() + 5, motion.preload.begin());
            // Of the seven numbers, the first five are the preload values, v[5] the rate level and
            // v[6] the gain divisor. In "PreloadEx 10 20 30 40 50 12 100" the rate becomes 10 and
            // nothing is rescaled.
            motion.gainDivisor = v[6];
            applyGains(v[5]);
            entry.Next();
        }
    }
    if (token == "PreloadEx2") {
        if (ReadInts(entry, 8, v, token)) {
            std::copy(v.begin(), v.begin() + 5, motion.preload.begin());
            // This form puts the acceleration level at v[6], where PreloadEx has the divisor, and
            // moves the divisor to v[7].
            motion.accelerationLevel.fill(v[6]);
            motion.gainDivisor = v[7];
            applyGains(v[5]);
            entry.Next();
        }
    }
    SetupChannels(uniAxial ? static_cast<int>(ChannelListKind::UniAxial)
                           : static_cast<int>(ChannelListKind::Default));
}

// Writes the keywords that ReadConfig takes, so that a saved line restores the settings. Flags
// appear only when on, and the sync divisor, idle current and thread count only when they differ
// from -1, 0 and 1.
void tvGen1::WriteConfig(std::ostream& out)
{
    WriteDevicesLineStart(out, m_id, GetTypeName());
    // The port name comes first because ReadConfig looks for it only there. When it is empty, the
    // next word is a keyword and is recognised as such.
    std::string line = "\t" + m_portName;
    if (m_autoDetectCOM) {
        line += "\tAutoDetectCOM";
    }
    if (GetAxisCount() == 1) {
        line += "\tUniAxial";
    }
    line += "\tLoadcellX\t" + FormatDefault(axes[0].fullScale) + "\t" +
            FormatDefault(axes[0].calibration);
    if (GetAxisCount() == 2) {
        line += "\tLoadcellY\t" + FormatDefault(axes[1].fullScale) + "\t" +
                FormatDefault(axes[1].calibration);
    }
    line += "\tTemperature\t" + FormatDefault(temperatureSetPoint);
    if (syncPulseDivisor != -1) {
        line += FormatC("\tSyncPulseDivisor\t%d", syncPulseDivisor);
    }
    if (idleCurrent != 0) {
        line += FormatC("\tIdleCurrent\t%u", idleCurrent);
    }
    if (threadsPerInch != 1) {
        line += FormatC("\tThreadsPerInch %d", threadsPerInch);
    }
    if (ignoreLoadCellErrors != 0) {
        line += "\tIgnoreLoadcellErrors";
    }
    if (allowCompressionTestModes != 0) {
        line += "\tAllowCompressionTestModes";
    }
    if (noHeater != 0) {
        line += "\tNoHeater";
    }
    if (noExternalSync != 0) {
        line += "\tNoExternalSync";
    }
    if (m_logging) {
        line += "\tLogging";
    }
    // The preload settings go on a line of their own in the seven-number form. A single rate level
    // is enough, since reading spreads it over all entries.
    line += FormatC("\n\tPreloadEx %d %d %d %d %d %d %d\n", motion.preload[0], motion.preload[1],
                    motion.preload[2], motion.preload[3], motion.preload[4], motion.rateLevel[0],
                    motion.gainDivisor);
    out << line;
}

}  // namespace qm
