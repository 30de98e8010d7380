#include "devices/instruments/LabviewDevice.h"

#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"

namespace qm {

namespace {

constexpr const char* kLogging = "Logging";
// Written in the port's place when there is no port name, so the baud is not read as one.
constexpr const char* kNoPort = "NONE";

}  // namespace

CLabviewDevice::CLabviewDevice()
{
    m_id = 0;
    m_deviceType = DeviceTypes::LabviewDevice;
}

CLabviewDevice::~CLabviewDevice() = default;

void CLabviewDevice::ReadConfig(std::istream& in, int id, std::string& token)
{
    m_id = id;
    EntryLine entry(in, token);
    std::string word;
    entry.Word(word);
    if (!word.empty() && !IsPortWord(word, {kAutoDetectWord})) {
        m_autoDetectCOM = true;
    } else {
        m_portName = word == kNoPort ? std::string() : word;
    }

    // The baud, read as text so the stream's locale cannot regroup digits. A word that is no
    // number is not swallowed: it is what follows.
    std::string baudWord;
    int baud = 0;
    if (!entry.Word(baudWord)) {
        entry.Next();
    } else if (ParseWholeInt(baudWord, baud)) {
        m_baud = baud;
        entry.Next();
    } else {
        token = baudWord;
    }
    if (token == kLogging) {
        m_logging = true;
        entry.Next();
    }
}

void CLabviewDevice::WriteConfig(std::ostream& out)
{
    WriteDevicesLineStart(out, m_id, GetTypeName());
    if (m_autoDetectCOM) {
        out << '\t' << kAutoDetectWord;
    } else {
        out << '\t' << (m_portName.empty() ? std::string(kNoPort) : m_portName);
    }
    out << '\t' << m_baud;
    if (m_logging) {
        out << '\t' << kLogging;
    }
    out << "\n";
}

int CLabviewDevice::Open()
{
    if (m_logging && OpenLogFile() == 1) {
        m_port.SetStartClock(NowMs());
    }
    m_port.Open(m_portName, {.baud = m_baud});
    return 1;
}

void CLabviewDevice::Close()
{
    m_port.CloseSerialPort();
}

int CLabviewDevice::ClearBuffers()
{
    return Device::ClearBuffers();
}

bool CLabviewDevice::Detect(const std::vector<SerialPortInfo>& ports)
{
    if (!m_autoDetectCOM) {
        return false;
    }
    for (const SerialPortInfo& port : ports) {
        if (port.name.find("com0com") != std::string::npos) {
            MessageLog::Printf("LabviewDevice\n\tDetected on %s\n", port.portName.c_str());
            m_portName = port.portName;
            return true;
        }
    }
    return false;
}

void CLabviewDevice::SendLine(std::string text)
{
    // The whole text: a set-table text can be longer than any fixed line buffer.
    m_port.Send(text.data(), static_cast<int>(text.size()), m_logging, m_log);
}

}  // namespace qm
