// The abstract base of every instrument and tester-controller driver.
//
// The collection holds its devices by id and drives them through the nine operations below
// (it deletes them through Device pointers); the hardware-file reader makes each one from its
// type code and lets it read and write its own DEVICES line. The base also carries the
// optional device log, into which the serial port traces its traffic with millisecond stamps.
//
// Thread rules: a device is driven by one thread at a time; the base takes no lock. The
// control-text callback runs on the calling thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "devices/CancelSource.h"
#include "devices/Serial.h"
#include "devices/SerialPortInfo.h"
#include "model/Tokens.h"
#include "platform/TextFile.h"

namespace qm {

// Device type codes: one ASCII letter each in the hardware file, read as a number.
namespace DeviceTypes {
constexpr int TesterController = 36;      // '$': either generation; the factory makes 66 or 67
constexpr int ThorTempControlTC200 = 37;  // '%'
constexpr int PiezoXYZ = 39;              // '\''
constexpr int KeyenceGT = 40;             // '('
constexpr int TolvexController = 63;      // '?'
constexpr int LabviewDevice = 65;         // 'A'
constexpr int TvGen2 = 66;                // 'B'
constexpr int TvGen1 = 67;                // 'C'
constexpr int TvVirtual = 68;             // 'D'
constexpr int Quellometer = 69;           // 'E'
}  // namespace DeviceTypes

// The type name of a code ("PiezoXYZ", "TolvexController", ...); empty for 36 and unknown
// codes.
std::string DeviceTypeName(int deviceType);

// Sets the text of one control of the live views: text, control id, user data (the document).
using ControlTextCallback = void (*)(std::string text, int controlId, intptr_t userData);

// Status ids of that callback that the engines send.
enum class StatusId : int {
    FirstForce = 47,   // compression: Z force in uN; biaxial: X force
    SecondForce = 48,  // compression: X force in uN; biaxial: Y force
    Progress = 49,     // phase, cycle and set of the run; goes to the test-sequence form
    SampleTaken = 61,  // "1" once per compression sample
};
constexpr int ToInt(StatusId id)
{
    return static_cast<int>(id);
}

class Device {
public:
    Device() = default;
    // Closes the device log; does not close the port (the collection closes devices first).
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // 1. Stores id and reads the device's own words of its DEVICES line (the stream stands
    //    after the type name); on return token holds the next word read but not consumed.
    virtual void ReadConfig(std::istream& in, int id, std::string& token) = 0;
    // 2. Writes the whole DEVICES line: id, '\t', type name, tab-introduced fields, "\n".
    virtual void WriteConfig(std::ostream& out) = 0;
    // 3. Opens the device log (with Logging) and the port, checks that the instrument
    //    answers; a negative result is a failure for the collection.
    virtual int Open() = 0;
    // 4. Settings after all devices are open; -1 stops the collection's initialisation.
    virtual int Initialize() = 0;
    // 5. Motion defaults before a run.
    virtual void ApplySettings() = 0;
    // 6. Closes the port (and the device log where the class opened it).
    virtual void Close() = 0;
    // 7. Purges the link's buffers. The shared body (Device::ClearBuffers) purges the serial
    //    port, ignores its status and returns 0.
    virtual int ClearBuffers() = 0;
    // 8. The type name, as in the DEVICES line.
    virtual std::string GetTypeName() = 0;
    // 9. Finds the instrument among the ports and takes the record's port name; false with
    //    AutoDetectCOM clear.
    virtual bool Detect(const std::vector<SerialPortInfo>& ports) = 0;

    // The device log becomes base + "_" + GetTypeName() + ".log".
    void SetLogFileName(const std::string& base);
    // Opens the device log, truncating it: 1. When it is already open or cannot be opened:
    // "Cannot Create or Open Device Log file.\n" to the message log, Logging cleared, 0. The
    // class then sets its port's start clock (m_port.SetStartClock(NowMs())).
    int OpenLogFile();
    void CloseLogFile();

    int GetId() const { return m_id; }
    void SetId(int id) { m_id = id; }
    int GetDeviceType() const { return m_deviceType; }
    const std::string& GetPortName() const { return m_portName; }
    void SetPortName(const std::string& port) { m_portName = port; }
    bool GetAutoDetectCOM() const { return m_autoDetectCOM; }
    void SetAutoDetectCOM(bool on) { m_autoDetectCOM = on; }
    bool GetLogging() const { return m_logging; }
    void SetLogging(bool on) { m_logging = on; }
    const std::string& GetLogFileName() const { return m_logFileName; }
    Serial& GetPort() { return m_port; }
    std::ostream& DeviceLog() { return m_log; }

    // The engine's cancel source (devices/CancelSource.h); the device's ports take it too. Set
    // on the worker before the device is opened.
    virtual void SetCancelSource(std::shared_ptr<const CancelSource> source);
    const std::shared_ptr<const CancelSource>& GetCancelSource() const { return m_cancel; }

    void SetControlTextCallback(ControlTextCallback callback, intptr_t userData)
    {
        m_controlTextCallback = callback;
        m_userData = userData;
    }
    ControlTextCallback GetControlTextCallback() const { return m_controlTextCallback; }
    intptr_t GetUserData() const { return m_userData; }

protected:
    // Hands text for one control to the window side, when a callback is set.
    void SetControlText(const std::string& text, int controlId) const;

    // The test is closing (its document's close or the program's exit).
    bool ClosingRequested() const { return m_cancel != nullptr && m_cancel->Closing(); }
    // A wait bounded by the controller that closing ends: true, with one log line naming the
    // device and the wait, once the test is closing. The caller then stops what moves and
    // returns what it returns at its time-out.
    bool WaitCutShortByClosing(const char* what) const;
    // SleepMs in steps of at most 100 ms; false, with nothing logged, as soon as the test is
    // closing.
    bool SleepUnlessClosing(int ms) const;

    int m_id = -1;
    int m_deviceType = -1;  // DeviceTypes; set by each class's constructor
    std::string m_portName;
    Serial m_port;
    bool m_autoDetectCOM = false;
    std::string m_logFileName;
    bool m_logging = false;
    TextFileWriter m_log;  // "\r\n" line ends, as a text-mode file
    std::shared_ptr<const CancelSource> m_cancel;
    intptr_t m_userData = 0;
    ControlTextCallback m_controlTextCallback = nullptr;
};

// --- DEVICES-line support for the drivers' ReadConfig/WriteConfig ---
// Every ReadConfig takes its words through an EntryLine (model/Tokens.h), so that a short
// line keeps its defaults and never takes the words of the next entry or block.

// The port-word rule. A line written with an empty port name lacks the port word; a word in
// the port position that is one of the class's own keywords is therefore that keyword, with
// an empty port. True when word is a port name.
// The word that asks a driver to search the ports for its instrument.
inline constexpr const char* kAutoDetectWord = "AutoDetectCOM";

bool IsPortWord(std::string_view word, std::initializer_list<std::string_view> ownKeywords);

// Writes the start of a DEVICES line: id, '\t', type name.
void WriteDevicesLineStart(std::ostream& out, int id, const std::string& typeName);

}  // namespace qm
