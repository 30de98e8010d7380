/*
 * Drives a heater controller over a serial port and keeps the set point wanted from it. Commands
 * go through Exchange, which holds the mutex from the write to the last reply line so that two
 * threads cannot take each other's answers. Open first probes the controller and then reads a
 * temperature, which also fills the control panel's field. The set point is read from and written
 * to the configuration line, and can change before the port is open.
 */
#include "devices/instruments/ThorTempControlTC200.h"

#include "devices/SerialCommands.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/UiPrompts.h"

#include <cmath>
#include <sstream>

namespace qm {

namespace {

constexpr const char* kTemperature = "Temperature";

constexpr const char* kNotDetected =
    "Thor Temperature Controller Not Detected\nPlease ensure that the device is powered on\n"
    "and all cables are properly connected\n\nPlease exit and restart this software\n";
constexpr const char* kNotCommunicating =
    "Thor Temperature Controller Not Communicating\nPlease ensure that the device is powered "
    "on\nand all cables are properly connected\n\nPlease exit and restart this software\n";

}  // namespace

ThorTempControlTC200::ThorTempControlTC200()
{
    m_id = 0;
    m_deviceType = DeviceTypes::ThorTempControlTC200;
    m_autoDetectCOM = true;
}

ThorTempControlTC200::~ThorTempControlTC200() = default;

void ThorTempControlTC200::ReadConfig(std::istream& in, int id, std::string& token)
{
    m_id = id;
    EntryLine entry(in, token);
    std::string word;
    entry.Word(word);
    std::vector<std::string> words = entry.RestOfLine();
    // The port may be absent, so the first word counts as a port only if it is neither keyword.
    // With "Temperature 37" the first word goes back to the front of the list and the loop below
    // still finds its value.
    if (IsPortWord(word, {kAutoDetectWord, kTemperature})) {
        m_portName = word;
    } else {
        // No port word was written: the keyword belongs to the rest of the line.
        m_portName.clear();
        if (!word.empty()) {
            words.insert(words.begin(), word);
        }
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == kAutoDetectWord) {
            // The index check keeps a trailing "Temperature" without a value from reading past the
            // list; the set point then stays as it was, as it does for a value that does not
            // parse.
            m_autoDetectCOM = true;
        } else if (words[i] == kTemperature && i + 1 < words.size()) {
            const ParseResult<double> parsed = ParseLeadingDouble(words[++i]);
            if (parsed.ok()) {
                m_setPointC = parsed.value;
            }
        }
    }
    entry.Next();
}

void ThorTempControlTC200::WriteConfig(std::ostream& out)
{
    WriteDevicesLineStart(out, m_id, GetTypeName());
    out << '\t' << m_portName;
    if (m_autoDetectCOM) {
        out << '\t' << kAutoDetectWord;
    }
    out << '\t' << kTemperature << '\t' << FormatDefault(m_setPointC) << "\n";
}

int ThorTempControlTC200::Open()
{
    // The status is kept because the return value is 1 on every path; GetOpenStatus is how a
    // caller learns that the port failed to open.
    m_openStatus = m_port.Open(m_portName, {.highDefaultBaud = true});
    if (m_openStatus != SerialStatus::Ok) {
        ShowMessage(kNotDetected, "Error", PromptIcon::Error);
        return 1;
    }
    if (Probe() == SerialStatus::Ok) {
        ReadTemperature();
        return 1;
    }
    ShowMessage(kNotCommunicating, "Error", PromptIcon::Error);
    return 1;
}

void ThorTempControlTC200::Close()
{
    m_port.CloseSerialPort();
}

int ThorTempControlTC200::ClearBuffers()
{
    // Waits for a running exchange, so clearing cannot fall between a command and its reply. The
    // mutex is not recursive: calling this from code that already holds it would deadlock.
    std::lock_guard lock(m_exchangeMutex);
    return Device::ClearBuffers();
}

bool ThorTempControlTC200::Detect(const std::vector<SerialPortInfo>& ports)
{
    for (const SerialPortInfo& port : ports) {
        if (port.devicePath.find("thor2002") != std::string::npos) {
            MessageLog::Printf("Thor TC200 Temperature Controller\n\tDetected on %s\n",
                               port.portName.c_str());
            m_portName = port.portName;
            return true;
        }
    }
    return false;
}

int ThorTempControlTC200::Exchange(const std::string& command, int lines, std::string& reply)
{
    std::lock_guard lock(m_exchangeMutex);
    int status = WriteCommandLine(m_port, command, true, false);
    if (status != SerialStatus::Ok) {
        return status;
    }
    for (int i = 0; i < lines; ++i) {
        // Each line is read into the same string, so after two successful reads the caller sees
        // the answer and not the echo.
        status = m_port.ReadUntil('\r', kReplyLimit, reply);
    }
    return status;
}

int ThorTempControlTC200::Probe()
{
    std::string reply;
    // Two lines are the echo and the value. Only the status counts here; the text is not checked
    // for a number.
    return Exchange("tact?", 2, reply);
}

double ThorTempControlTC200::ReadTemperature()
{
    double value = 0.0;
    // A successful read has already shown its value, so only the failure case writes the field,
    // with 0.0.
    if (!ReadTemperatureChecked(value)) {
        SetControlText(FormatC("%.1f", value), kTemperatureControlId);
    }
    return value;
}

bool ThorTempControlTC200::ReadTemperatureChecked(double& celsius)
{
    // The echo, then the value line ("24.9 C\r") into the same string: without a value line
    // the echo stays, and it reads as no number.
    std::string reply;
    const int status = Exchange("tact?", 2, reply);
    // Cuts the unit and CR: "24.9 C\r" has 7 characters and leaves "24.9". The size test keeps the
    // unsigned subtraction from wrapping on a shorter reply.
    const std::string text = reply.size() < 3 ? reply : reply.substr(0, reply.size() - 3);
    const ParseResult<double> parsed = ParseLeadingDouble(text);
    if (status != SerialStatus::Ok || !parsed.ok()) {
        return false;
    }
    celsius = parsed.value;
    SetControlText(FormatC("%.1f", celsius), kTemperatureControlId);
    return true;
}

int ThorTempControlTC200::SetTemperature(double celsius)
{
    // One decimal goes out while the stored set point keeps full precision: 37.26 is sent as
    // "tset=37.3". An infinity or NaN gives an empty command, which the next test refuses.
    const std::string command = std::isfinite(celsius) ? FormatC("tset=%.1f", celsius) : "";
    // The command, its CR and the terminating NUL must fit the command buffer.
    if (command.empty() || command.size() + 2 > static_cast<std::size_t>(kSerialLineBufferSize)) {
        MessageLog::Printf("ThorTempControlTC200: set point %g refused, not sent.\n", celsius);
        return SerialStatus::WriteFailed;
    }
    if (!m_port.IsOpen()) {
        // Not connected yet (a file is being read): the set point is kept and goes out when
        // the installation connects.
        m_setPointC = celsius;
        return SerialStatus::Ok;
    }
    std::string echo;
    // One line only: the echo is awaited, with no value line after it as for "tact?".
    const int status = Exchange(command, 1, echo);
    m_setPointC = celsius;
    return status;
}

}  // namespace qm
