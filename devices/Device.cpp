/*
 * Implements what the instrument drivers share: passing on cancellation, waits that closing can
 * end, the optional device log and helpers for DEVICES lines. One cancel source serves both the
 * device and its port, so driver waits and port traffic answer to the same closing state. The log
 * name has to be set before the log is opened, since opening uses the stored name.
 */
#include "devices/Device.h"

#include <algorithm>

#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"

namespace qm {

std::string DeviceTypeName(int deviceType)
{
    switch (deviceType) {
        case DeviceTypes::ThorTempControlTC200:
            return "ThorTempControlTC200";
        case DeviceTypes::PiezoXYZ:
            return "PiezoXYZ";
        case DeviceTypes::KeyenceGT:
            return "KeyenceGT";
        case DeviceTypes::TolvexController:
            return "TolvexController";
        case DeviceTypes::LabviewDevice:
            return "LabviewDevice";
        case DeviceTypes::TvGen2:
            return "tvGen2";
        case DeviceTypes::TvGen1:
            return "tvGen1";
        case DeviceTypes::TvVirtual:
            return "tvVirtual";
        case DeviceTypes::Quellometer:
            return "Quellometer";
        default:
            return std::string();  // 36 has no class of its own
    }
}

Device::~Device()
{
    m_log.Close();
}

void Device::SetCancelSource(std::shared_ptr<const CancelSource> source)
{
    // The port takes its copy first, because the move below leaves source empty.
    m_port.SetCancelSource(source);
    m_cancel = std::move(source);
}

bool Device::WaitCutShortByClosing(const char* what) const
{
    // Returning before the write keeps a polling caller from logging on every pass.
    if (!ClosingRequested()) {
        return false;
    }
    MessageLog::GetInstance()->Write(FormatC("%s: %s cut short, the test is closing\n",
                                             DeviceTypeName(m_deviceType).c_str(), what));
    return true;
}

bool Device::SleepUnlessClosing(int ms) const
{
    constexpr int kStepMs = 100;
    // A wait of 250 ms sleeps 100, 100 and 50, checking before each step; zero or less skips the
    // loop.
    for (int left = ms; left > 0; left -= kStepMs) {
        if (ClosingRequested()) {
            return false;
        }
        SleepMs(std::min(left, kStepMs));
    }
    // Catches a close that arrived during the last step.
    return !ClosingRequested();
}

int Device::ClearBuffers()
{
    // The status is of no use to the callers: a purge that fails has already been logged.
    m_port.ClearBuffers();
    return 0;
}

void Device::SetLogFileName(const std::string& base)
{
    m_logFileName = base + "_" + GetTypeName() + ".log";
}

int Device::OpenLogFile()
{
    // An already open log also counts as failure, and the short circuit keeps it from being
    // reopened.
    if (m_log.IsOpen() || !m_log.Open(m_logFileName)) {
        MessageLog::GetInstance()->Write("Cannot Create or Open Device Log file.\n");
        m_logging = false;
        return 0;
    }
    return 1;
}

void Device::CloseLogFile()
{
    m_log.Close();
}

void Device::SetControlText(const std::string& text, int controlId) const
{
    if (m_controlTextCallback != nullptr) {
        m_controlTextCallback(text, controlId, m_userData);
    }
}

bool IsPortWord(std::string_view word, std::initializer_list<std::string_view> ownKeywords)
{
    // With "AutoDetectCOM" among the keywords, that word gives false while "COM3" gives true.
    return !word.empty() && std::find(ownKeywords.begin(), ownKeywords.end(), word) == ownKeywords.end();
}

void WriteDevicesLineStart(std::ostream& out, int id, const std::string& typeName)
{
    // Not through the stream's locale: an id is never grouped.
    out << std::to_string(id) << '\t' << typeName;
}

}  // namespace qm
