/*
 * Reads a displacement either by text commands on a serial port or through the amplifier library,
 * and m_usbMode selects the path in Open, Close, ClearBuffers and ReadValueChecked. Detect settles
 * the mode and the port or amplifier index, Open connects, and only then do reads make sense. In
 * USB mode the index points into an id list shared by the whole process, so choosing, connecting
 * and closing all work under that list's mutex. The handle from ConnectUsb serves the later
 * library calls until Close disconnects it.
 */
#include "devices/instruments/KeyenceGT.h"

#include "devices/SerialCommands.h"
#include "devices/instruments/GtLibraryClient.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

constexpr const char* kAxis = "Axis";
constexpr const char* kLocation = "Location";

constexpr const char* kNotDetected =
    "Keyence GT Contact Sensor Not Detected\nPlease ensure that the device is powered on\n"
    "and all cables are properly connected\n\nPlease exit and restart this software\n";
constexpr const char* kNotCommunicating =
    "Keyence GT Contact Sensor Not Communicating\nPlease ensure that the device is powered on\n"
    "and all cables are properly connected\n\nPlease exit and restart this software\n";

// A connection that fails before the library is asked (no amplifier for the index).
constexpr int32_t kNoSuchAmplifier = -1;

std::mutex g_idsMutex;
std::vector<std::wstring> g_ids;  // guarded by g_idsMutex: the USB amplifiers of the process

}  // namespace

KeyenceGT::KeyenceGT()
{
    GtLibrary().Initialize();
    m_id = 0;
    m_deviceType = DeviceTypes::KeyenceGT;
    m_autoDetectCOM = true;
}

KeyenceGT::~KeyenceGT() = default;

std::vector<std::wstring> KeyenceGT::UsbAmplifierIds()
{
    std::lock_guard lock(g_idsMutex);
    return g_ids;
}

void KeyenceGT::ForgetUsbAmplifiers()
{
    std::lock_guard lock(g_idsMutex);
    g_ids.clear();
}

void KeyenceGT::ReadConfig(std::istream& in, int id, std::string& token)
{
    m_id = id;
    EntryLine entry(in, token);
    std::string word;
    const bool haveWord = entry.Word(word);
    // Cleared first, so an entry without a port word ends with an empty name and not the previous
    // one.
    m_portName.clear();
    if (haveWord && IsPortWord(word, {kAutoDetectWord, kAxis, kLocation})) {
        m_portName = word;
        entry.Next();
    } else if (haveWord) {
        token = word;  // no port word was written: this is already the next keyword
    } else {
        entry.Next();
    }
    // The keywords are tested once each, in the order WriteConfig writes them. With "Location Far
    // Axis 2" the Axis test has already passed by, and "Axis" is left in token for the caller.
    if (token == kAutoDetectWord) {
        m_autoDetectCOM = true;
        entry.Next();
    }
    if (token == kAxis) {
        std::string value;
        int axis = 0;
        // For "Axis 2" the axis becomes 2. For "Axis Location Far" the word read here is
        // "Location"; it goes into token, and the Location test below then handles it.
        if (!entry.Word(value)) {
            entry.Next();  // no value on the line: the axis keeps its default
        } else if (ParseWholeInt(value, axis)) {
            m_axis = axis;
            entry.Next();
        } else {
            token = value;  // a word that is no number is not swallowed: it is what follows
        }
    }
    if (token == kLocation) {
        std::string location;
        if (entry.Word(location)) {
            // Only the exact word "Far" selects the far side; another word means near, and a
            // missing word leaves the location as it was.
            m_location = location == "Far" ? kLocationFar : kLocationNear;
        }
        entry.Next();
    }
}

void KeyenceGT::WriteConfig(std::ostream& out)
{
    WriteDevicesLineStart(out, m_id, GetTypeName());
    out << '\t' << m_portName;
    if (m_autoDetectCOM) {
        out << '\t' << kAutoDetectWord;
    }
    // Axis and location are written only when they differ from the defaults, 1 and near, which a
    // freshly built device already has when it reads the line back.
    if (m_axis != 1) {
        out << '\t' << kAxis << ' ' << std::to_string(m_axis);
    }
    if (m_location == kLocationFar) {
        out << "\tLocation Far";
    }
    out << "\n";
}

int KeyenceGT::Open()
{
    if (m_usbMode) {
        const int error = ConnectUsb();
        if (error != 0) {
            // Going on would run the test on zero displacements: tell the operator.
            MessageLog::Printf("Keyence GT2 USB amplifier: connection failed with error %d.\n",
                               error);
            ShowErrorBox(kNotCommunicating);
            return 1;
        }
        SetUsbSamplingPeriod();
        // Both values are dropped, so a failed read here does not make Open fail.
        ReadValue();
        ReadValue();
        return 0;
    }

    if (m_port.Open(m_portName, {.baud = 9600}) != SerialStatus::Ok) {
        ShowErrorBox(kNotDetected);
        return 1;
    }
    // A port that opens proves nothing about the amplifier, so "M0" must be answered. Without an
    // answer at 9600 baud the port is closed and tried once more at 38400, and the second Probe
    // alone decides the outcome.
    if (Probe() != 1) {
        m_port.CloseSerialPort();
        m_port.Open(m_portName, {.baud = 38400});
        if (Probe() != 1) {
            ShowErrorBox(kNotCommunicating);
            return 1;
        }
    }
    std::string reply;
    ReadValue();
    SendCommand("AW,103,0", reply);
    SendCommand("SR,00,103", reply);
    ReadValue();
    return 0;
}

void KeyenceGT::Close()
{
    if (!m_usbMode) {
        m_port.CloseSerialPort();
        return;
    }
    // A second Close finds m_connected false and does not disconnect the handle again.
    if (m_connected) {
        int32_t error = 0;
        GtLibrary().Disconnect(m_handle, error);
        m_connected = false;
        // The lock is taken after Disconnect has returned, so the library call does not hold up
        // other devices. Emptying the list makes the next ConnectUsb or FindUsbAmplifiers of
        // whichever device comes first search again.
        std::lock_guard lock(g_idsMutex);
        g_ids.clear();
    }
}

int KeyenceGT::ClearBuffers()
{
    if (m_usbMode) {
        return 0;
    }
    return Device::ClearBuffers();
}

bool KeyenceGT::Detect(const std::vector<SerialPortInfo>& ports)
{
    const char* key = m_axis == 2 ? "keygt003" : "keygt002";
    for (const SerialPortInfo& port : ports) {
        if (port.devicePath.find(key) != std::string::npos) {
            MessageLog::Printf("Keyence GT Contact Sensor\n\tDetected on %s\n",
                               port.portName.c_str());
            m_portName = port.portName;
            return true;
        }
    }
    // The USB search runs only when no serial port matched, so a serial amplifier takes
    // precedence.
    if (FindUsbAmplifiers() >= 1) {
        MessageLog::GetInstance()->Write(m_axis == 2
                                             ? "Keyence GT2 USB Shear\n\tContact Sensor Detected\n"
                                             : "Keyence GT2 USB\n\tContact Sensor Detected\n");
        m_usbMode = true;
        return true;
    }
    return false;
}

int KeyenceGT::SendCommand(const std::string& command, std::string& reply)
{
    std::lock_guard lock(m_exchangeMutex);
    std::string line;
    if (!AskLineWithRetry(m_port, command, line)) {
        return kNoAnswer;
    }
    // Drops the two line-end characters. For a line shorter than two the unsigned count wraps, and
    // substr then returns the line whole.
    reply = line.substr(0, line.size() - 2);
    return 1;
}

int KeyenceGT::Probe()
{
    std::string reply;
    return SendCommand("M0", reply);
}

double KeyenceGT::ReadValue()
{
    double um = 0.0;
    ReadValueChecked(um);
    return um;
}

bool KeyenceGT::ReadValueChecked(double& um)
{
    if (m_usbMode) {
        return ReadUsbValue(um);
    }
    std::string reply;
    const bool answered = SendCommand("M0", reply) == 1;
    const std::size_t comma = reply.find(',');
    // The number follows the first comma: "M0,1.234" gives 1.234, which becomes 1234 micrometres,
    // or -1234 at the far location. A reply without a comma is parsed from its start.
    const std::string text = comma == std::string::npos ? reply : reply.substr(comma + 1);
    const ParseResult<double> parsed = ParseLeadingDouble(text);
    if (!answered || !parsed.ok()) {
        return false;
    }
    um = m_location == kLocationFar ? -parsed.value * 1000.0 : parsed.value * 1000.0;
    return true;
}

int KeyenceGT::FindUsbAmplifiers()
{
    bool empty = false;
    {
        std::lock_guard lock(g_idsMutex);
        empty = g_ids.empty();
    }
    if (empty) {
        // The library is asked without the list's lock: the search may take its time, and
        // another device must not wait for it just to read the list.
        int32_t error = 0;
        std::vector<std::wstring> ids = GtLibrary().CGetUsbAmpIds(error);
        if (error != 0) {
            return 0;
        }
        std::lock_guard lock(g_idsMutex);
        // Checked again because another device may have filled the list during the search. The
        // first list stays, so an index already chosen from it keeps its meaning.
        if (g_ids.empty()) {
            g_ids = std::move(ids);
        }
    }
    std::lock_guard lock(g_idsMutex);
    // With an empty list the index is still set to 0; ConnectUsb checks it against the list size
    // before using it.
    if (g_ids.size() < 2) {
        m_amplifierIndex = 0;
    } else {
        // Axis 1 takes the smaller of the first two ids (by character code, a prefix first),
        // Axis 2 the larger; equal ids go first and second.
        const bool firstIsSmaller = g_ids[0].compare(g_ids[1]) <= 0;
        const bool shear = m_axis == 2;
        // With the ids "B", "A" firstIsSmaller is false: Axis 1 gets index 1 ("A") and Axis 2 gets
        // index 0 ("B"). Two devices with different axes thus never choose the same entry.
        m_amplifierIndex = (firstIsSmaller != shear) ? 0 : 1;
    }
    return static_cast<int>(g_ids.size());
}

int KeyenceGT::ConnectUsb()
{
    bool empty = false;
    {
        std::lock_guard lock(g_idsMutex);
        empty = g_ids.empty();
    }
    // The lock must be released by now, because FindUsbAmplifiers takes the same non-recursive
    // mutex.
    if (empty) {
        // Close emptied the list: find the amplifiers again rather than index nothing.
        FindUsbAmplifiers();
    }
    std::wstring id;
    {
        // The range check and the copy of the id share one lock, so another device's Close cannot
        // empty the list between them. The connection itself then works on the copy, without the
        // lock.
        std::lock_guard lock(g_idsMutex);
        if (m_amplifierIndex < 0 || static_cast<std::size_t>(m_amplifierIndex) >= g_ids.size()) {
            m_connected = false;
            return kNoSuchAmplifier;
        }
        id = g_ids[static_cast<std::size_t>(m_amplifierIndex)];
    }
    int32_t error = 0;
    m_handle = GtLibrary().CConnectUsbAmp(id, error);
    m_connected = error == 0;
    return error;
}

void KeyenceGT::SetUsbSamplingPeriod()
{
    int32_t error = 0;
    GtLibrary().SetSamplingPeriod(m_handle, m_amplifierIndex, 0, error);
}

bool KeyenceGT::ReadUsbValue(double& um)
{
    int32_t error = 0;
    const std::vector<int32_t> raw = GtLibrary().CGetRawValue(m_handle, error);
    if (error != 0 || raw.empty()) {
        return false;
    }
    // Only the last element counts, in tenths of a micrometre: 1234 reads as 123.4, or -123.4 on
    // Axis 2. The sign depends on the axis here; m_location plays no part.
    um = m_axis == 2 ? -raw.back() / 10.0 : raw.back() / 10.0;
    return true;
}

}  // namespace qm
